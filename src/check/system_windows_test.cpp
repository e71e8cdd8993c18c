// The check's Windows parts: the Zone.Identifier stream, the signature verdict, and
// Defender's scanner found where it keeps its versions. Wine has no Defender: this test
// program itself stands in for MpCmdRun.exe, copied where the scanner would be.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "check/check.h"
#include "check/detail.h"
#include "check/test_support.h"
#include "core/files.h"
#include "core/system_windows.h"
#include "testing/testing.h"

namespace olink::check {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set in the copies started as the scanner: their exit code, or "wait" to run until killed.
constexpr char kStandInExit[] = "OLINK_SCAN_EXIT";

// Started as the scanner, the program prints its command line and ends before any test.
[[maybe_unused]] const bool kStandIn = [] {
  const char* code = std::getenv(kStandInExit);
  if (code == nullptr) return false;
  std::printf("%s\n", core::from_wide(GetCommandLineW()).c_str());
  std::fflush(stdout);
  if (std::string_view(code) == "wait") Sleep(INFINITE);
  std::exit(std::atoi(code));
}();

std::string self() {
  std::wstring path(32'768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return core::from_wide(path);
}

// Writes the file's Zone.Identifier stream.
void write_zone(const fs::path& file, const std::string& text) {
  olink::testing::write_text(fs::path(file.wstring() + L":Zone.Identifier"), text);
}

TEST(DownloadMark, ReadFromTheZoneIdentifierStream) {
  olink::testing::TempDir dir;
  struct Case {
    std::string name;
    std::optional<std::string> zone;  // none: no stream
    std::optional<std::string> mark;
  } cases[] = {
      {"referrer only", "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/page\r\n",
       "https://example.com/page"},
      {"host and referrer", "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://r.example/\r\nHostUrl=https://h.example/f\r\n",
       "https://h.example/f"},
      {"restricted, no address", "[ZoneTransfer]\r\nZoneId=4\r\n", ""},
      {"trusted zone", "[ZoneTransfer]\r\nZoneId=2\r\nHostUrl=https://h.example/\r\n", std::nullopt},
      {"no stream", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / (c.name + ".exe");
    olink::testing::write_text(file, "MZ");
    if (c.zone) write_zone(file, *c.zone);
    EXPECT_EQ(detail::download_mark(file.string()), c.mark) << c.name;
  }
  EXPECT_EQ(detail::download_mark((dir / "missing.exe").string()), std::nullopt);
  EXPECT_EQ(detail::download_mark(dir.str() + std::string("\0x.exe", 6)), std::nullopt);
}

TEST(DownloadMark, NamesBeyondAsciiReachTheStream) {
  olink::testing::TempDir dir;
  const fs::path file = dir.path() / core::utf8_path("facture été.pdf.exe");
  olink::testing::write_text(file, "MZ");
  write_zone(file, "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/f\r\n");
  EXPECT_EQ(detail::download_mark(file.string()), "https://example.com/f");
}

TEST(Signature, ToldForSignableExtensionsOnly) {
  olink::testing::TempDir dir;
  struct Case {
    std::string name;
    bool told;
  } cases[] = {
      {"setup.exe", true}, {"tool.DLL", true}, {"script.ps1", true}, {"driver.sys", true},
      {"notes.txt", false}, {"run.bat", false}, {"README", false},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / c.name;
    olink::testing::write_text(file, "MZ not really a program");
    auto verdict = detail::signature(file.string());
    EXPECT_EQ(verdict.told, c.told) << c.name;
    EXPECT_FALSE(verdict.is_signed) << c.name;  // nothing here carries a signature
  }
  // A real program without a signature: this one.
  auto verdict = detail::signature(self());
  EXPECT_TRUE(verdict.told);
  EXPECT_FALSE(verdict.is_signed);
  EXPECT_FALSE(detail::signature(dir.str() + std::string("\0x.exe", 6)).told);
}

// Defender's folders in a program data and a program files folder of the test's own.
class Defender : public ::testing::Test {
 protected:
  olink::testing::TempDir data, programs, folder;
  olink::testing::ScopedEnv data_env{"ProgramData", data.str()};
  olink::testing::ScopedEnv programs_env{"ProgramFiles", programs.str()};
  std::string target = (folder / "file.pdf").string();
  tools::Folders folders = {folder.str()};

  void SetUp() override { olink::testing::write_text(target, "content"); }

  fs::path platform_version(const std::string& version) const {
    return data / "Microsoft" / "Windows Defender" / "Platform" / version;
  }

  // The stand-in scanner at `folder`; its path.
  std::string install(const fs::path& at) const {
    fs::create_directories(at);
    fs::copy_file(self(), at / "MpCmdRun.exe", fs::copy_options::overwrite_existing);
    return (at / "MpCmdRun.exe").string();
  }
};

TEST_F(Defender, TheNewestPlatformByTextElseProgramFiles) {
  EXPECT_EQ(detail::find_scanner(target), std::nullopt);
  const std::string fallback = install(programs / "Windows Defender");
  auto scanner = detail::find_scanner(target);
  ASSERT_TRUE(scanner.has_value());
  EXPECT_EQ(scanner->commands.at(0).at(0), fallback);

  install(platform_version("4.18.10-0"));
  const std::string newest = install(platform_version("4.18.9-0"));  // "9" sorts after "1"
  fs::create_directories(platform_version("5.0-empty"));               // no scanner in it
  scanner = detail::find_scanner(target);
  ASSERT_TRUE(scanner.has_value());
  EXPECT_EQ(scanner->name, "Microsoft Defender");
  EXPECT_EQ(scanner->commands,
            (std::vector<std::vector<std::string>>{{newest, "-Scan", "-ScanType", "3", "-File", target}}));
}

TEST_F(Defender, ExitCodesAndTheLimit) {
  install(platform_version("4.18.1-0"));
  struct Case {
    std::string exit;
    bool threat;
    std::string note;
  } cases[] = {
      {"0", false, ""},
      {"2", true, ""},
      {"5", false, "Defender could not finish the scan (exit code 5)"},
      {"1", false, "Defender could not finish the scan (exit code 1)"},
  };
  for (const auto& c : cases) {
    olink::testing::ScopedEnv exit_env(kStandInExit, c.exit);
    auto result = scan(target, folders);
    ASSERT_TRUE(result.has_value()) << c.exit << ": " << result.error().text;
    EXPECT_EQ(result->path, target);
    EXPECT_EQ(result->scanner, "Microsoft Defender");
    EXPECT_EQ(result->threat, c.threat) << c.exit;
    EXPECT_EQ(result->note, c.note) << c.exit;
    EXPECT_NE(result->output.find("-Scan -ScanType 3 -File " + target), std::string::npos) << result->output;
  }
  // Killed at the limit, as a terminated process it ends with exit code 1.
  olink::testing::ScopedEnv exit_env(kStandInExit, "wait");
  auto result = scan(target, folders, 2s);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->threat);
  EXPECT_EQ(result->note, "Defender could not finish the scan (exit code 1)");
}

TEST_F(Defender, NoScannerAndTheDownloadMark) {
  auto none = scan(target, folders);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().is(no_scanner_error()));

  install(platform_version("4.18.1-0"));
  ASSERT_TRUE(test::mark_downloaded(target, "https://example.com/file.pdf"));
  olink::testing::ScopedEnv exit_env(kStandInExit, "0");
  auto result = scan(target, folders);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->downloaded_from, "https://example.com/file.pdf");
  EXPECT_EQ(to_json(*result)["downloadedFrom"], "https://example.com/file.pdf");
}

}  // namespace
}  // namespace olink::check
