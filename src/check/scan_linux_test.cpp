#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>

#include "check/check.h"
#include "testing/testing.h"

namespace olink::check {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stand-ins for ClamAV's two scanners, alone on PATH.
class Scanning : public ::testing::Test {
 protected:
  olink::testing::TempDir bin, folder;
  olink::testing::ScopedEnv path_env{"PATH", bin.str()};
  std::string target = (folder / "file.pdf").string();
  tools::Folders folders = {folder.str()};

  void SetUp() override { olink::testing::write_text(target, "content"); }

  // A scanner that prints its name and arguments, then runs `body`.
  void stand_in(const std::string& name, const std::string& body) {
    fs::path path = bin / name;
    olink::testing::write_text(path, "#!/bin/sh\necho \"" + name + " $*\"\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }
};

TEST_F(Scanning, ChoosesTheScannerAndReadsItsExitCode) {
  struct Case {
    std::string name;
    std::optional<int> daemon;  // clamdscan's exit code; none: not installed
    std::optional<int> alone;   // clamscan's
    std::string used;           // the scanner whose output comes back
    bool threat;
    std::string note;
  } cases[] = {
      {"alone clean", std::nullopt, 0, "clamscan --no-summary", false, ""},
      {"alone threat", std::nullopt, 1, "clamscan --no-summary", true, ""},
      {"alone error", std::nullopt, 40, "clamscan --no-summary", false,
       "ClamAV could not finish the scan (exit code 40)"},
      {"alone code 2", std::nullopt, 2, "clamscan --no-summary", false,
       "ClamAV could not finish the scan (exit code 2)"},
      {"daemon clean", 0, 1, "clamdscan --no-summary --fdpass", false, ""},
      {"daemon threat", 1, 0, "clamdscan --no-summary --fdpass", true, ""},
      {"no daemon", 2, 1, "clamscan --no-summary", true, ""},
      {"no daemon, no fallback", 2, std::nullopt, "clamdscan --no-summary --fdpass", false,
       "ClamAV could not finish the scan (exit code 2)"},
  };
  for (const auto& c : cases) {
    fs::remove(bin / "clamdscan");
    fs::remove(bin / "clamscan");
    if (c.daemon) stand_in("clamdscan", "exit " + std::to_string(*c.daemon));
    if (c.alone) stand_in("clamscan", "exit " + std::to_string(*c.alone));
    auto result = scan(target, folders);
    ASSERT_TRUE(result) << c.name << ": " << result.error().text;
    EXPECT_EQ(result->path, target) << c.name;
    EXPECT_EQ(result->scanner, "ClamAV") << c.name;
    EXPECT_EQ(result->output, c.used + " " + target) << c.name;
    EXPECT_EQ(result->threat, c.threat) << c.name;
    EXPECT_EQ(result->note, c.note) << c.name;
  }
}

TEST_F(Scanning, OutputIsTrimmedToItsLast4096Bytes) {
  stand_in("clamscan",
           "i=0; while [ $i -lt 50 ]; do echo "
           "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxy"
           "z; i=$((i+1)); done; echo 'last line'; echo '   '");
  auto result = scan(target, folders);
  ASSERT_TRUE(result) << result.error().text;
  ASSERT_EQ(result->output.size(), 4096u);
  EXPECT_TRUE(result->output.ends_with("xyz\nlast line"));
}

TEST_F(Scanning, AScannerPastTheLimitIsKilledAndFindsNothing) {
  stand_in("clamscan", "exec /bin/sleep 30");
  const auto started = std::chrono::steady_clock::now();
  auto result = scan(target, folders, 300ms);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(result->threat);
  EXPECT_EQ(result->note, "ClamAV could not finish the scan (exit code 1)");
}

TEST_F(Scanning, WithoutAScannerOrOutsideTheFolders) {
  auto none = scan(target, folders);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(no_scanner_error()));
  EXPECT_EQ(none.error().text, "no antivirus scanner is installed on this computer");

  olink::testing::write_text(bin / "clamscan", "not executable");
  EXPECT_TRUE(scan(target, folders).error().is(no_scanner_error()));

  stand_in("clamscan", "exit 0");
  olink::testing::TempDir elsewhere;
  auto outside = scan(elsewhere.str(), folders);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().is(tools::outside_error()));
}

TEST_F(Scanning, ResultJsonCarriesTheDownloadMark) {
  stand_in("clamscan", "exit 1");
  const std::string address = "https://example.com/file.pdf";
  if (::setxattr(target.c_str(), "user.xdg.origin.url", address.data(), address.size(), 0) != 0) {
    GTEST_SKIP() << "the temporary file system refuses user attributes";
  }
  auto result = scan(target, folders);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(to_json(*result).dump(), R"({"path":")" + target +
                                         R"(","scanner":"ClamAV","threat":true,"output":"clamscan --no-summary )" +
                                         target + R"(","downloadedFrom":"https://example.com/file.pdf"})");
}

TEST(ScanJson, LeavesOutEmptyFields) {
  EXPECT_EQ(to_json(ScanResult{.path = "/p", .scanner = "ClamAV"}).dump(),
            R"({"path":"/p","scanner":"ClamAV","threat":false})");
  EXPECT_EQ(to_json(ScanResult{.path = "/p", .scanner = "ClamAV", .note = "n"}).dump(),
            R"({"path":"/p","scanner":"ClamAV","threat":false,"note":"n"})");
}

}  // namespace
}  // namespace olink::check
