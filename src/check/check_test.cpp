#include "check/check.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "check/detail.h"
#include "check/test_support.h"
#include "core/files.h"
#include "core/timetext.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "testing/testing.h"

namespace olink::check {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reasons = std::vector<std::string>;

const core::Time kBase = core::Clock::from_time_t(1'714'564'989);  // 2024-05-01T12:03:09Z

// Writes a ZIP archive holding the named members, each with a little text.
void write_zip(const fs::path& path, const std::vector<std::string>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  static const char kText[] = "content";
  for (const auto& member : members) {
    zip_source_t* source = zip_source_buffer(archive, kText, sizeof kText - 1, 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, member.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(archive);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// A path written with '/' as this system writes it.
std::string native(const std::string& path) { return core::utf8_path(path).make_preferred().string(); }

class Checking : public ::testing::Test {
 protected:
  olink::testing::TempDir dir;
  std::shared_ptr<index::Snapshot> snapshot = std::make_shared<index::Snapshot>();

  // The reasons followed by the signature's, where this system tells that the file has none.
  static Reasons signed_as_here(Reasons reasons, const std::string& path) {
    const auto verdict = detail::signature(path);
    if (verdict.told && !verdict.is_signed) reasons.emplace_back("no publisher signature");
    return reasons;
  }

  // Starts again from an empty index.
  void clear() { snapshot = std::make_shared<index::Snapshot>(); }

  // The file `name` (folders joined with '/') in the test folder.
  fs::path at(const std::string& name) const { return dir.path() / core::utf8_path(name).make_preferred(); }

  // Creates the file (and its folders) and indexes it, `age` seconds older than kBase.
  std::string add(const std::string& name, const std::string& content = "plain text", int age = 0) {
    fs::path path = at(name);
    fs::create_directories(path.parent_path());
    olink::testing::write_text(path, content);
    return index_only(name, static_cast<std::int64_t>(content.size()), age);
  }
  // Indexes a file that need not exist.
  std::string index_only(const std::string& name, std::int64_t size = 10, int age = 0) {
    const std::string path = at(name).string();
    snapshot->entries.push_back({.path = path, .size = size, .modified = kBase - std::chrono::seconds(age)});
    return path;
  }
};

TEST_F(Checking, NameAndContentRules) {
  // Programs of other systems are programs here only away from Windows.
  const Reasons elsewhere =
      detail::is_program(platform::os_name(), "sh") ? Reasons{"a program or script"} : Reasons{};
  const std::string elf(
      "\x7f"
      "ELF\x02\x01",
      6);
  struct Case {
    std::string name;
    std::string content;
    Reasons reasons;
  } cases[] = {
      {"invoice.pdf.exe", "x", {"a disguised name: it looks like a .pdf but is a .exe"}},
      {"Invoice.PDF.Exe", "x", {"a disguised name: it looks like a .pdf but is a .exe"}},
      {"invoice.pdf.sh", "x", {"a disguised name: it looks like a .pdf but is a .sh"}},
      {"invoice\u202efdp.exe", "MZ", {"a name with hidden right-to-left characters that disguise its real extension"}},
      {"song\u2066.pdf.exe", "x", {"a name with hidden right-to-left characters that disguise its real extension"}},
      {"setup.EXE", "x", {"a program or script"}},
      {"script.sh", "x", elsewhere},
      {"installer.pkg", "x", elsewhere},
      {"invoice.exe", "x", {"a program or script"}},
      {"budget.xlsm", "MZ", {"an Office file with macros"}},
      {"report.pdf", "MZ\x90", {"named like a .pdf but contains a program"}},
      {"two.txt", "MZ", {"named like a .txt but contains a program"}},
      {"run.TXT", "#!/bin/sh\n", {"named like a .txt but contains a program"}},
      {"picture.png", elf, {"named like a .png but contains a program"}},
      {"Main.jpg", "\xca\xfe\xba\xbe", {"named like a .jpg but contains a program"}},
      {"tool.gif", "\xfe\xed\xfa\xcf", {"named like a .gif but contains a program"}},
      {"tool.mp3", "\xcf\xfa\xed\xfe\x07", {"named like a .mp3 but contains a program"}},
      {"report.docx", "MZ", {"named like a .docx but contains a program"}},
      {"one.txt", "M", {}},
      {"short.png",
       std::string("\x7f"
                   "EL",
                   3),
       {}},
      {"empty.pdf", "", {}},
      {"near.png", "\xca\xfe\xba\xbf", {}},
      {"notes.txt", "plain words", {}},
      {"readme.md", "MZ", {}},
      {"library.dll", "MZ", {}},
      {"pdf.exe.txt", "x", {}},
      {"archive.zip", "MZ", {"named like a .zip but contains a program"}},
  };
  for (const auto& c : cases) {
    clear();
    std::string path = add(c.name, c.content);
    Report report = files(snapshot, "");
    EXPECT_EQ(report.checked, 1) << c.name;
    if (c.reasons.empty()) {
      EXPECT_TRUE(report.findings.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(report.findings.size(), 1u) << c.name;
    EXPECT_EQ(report.findings[0].path, path);
    EXPECT_EQ(report.findings[0].reasons, signed_as_here(c.reasons, path)) << c.name;
    EXPECT_EQ(report.findings[0].size, static_cast<std::int64_t>(c.content.size())) << c.name;
  }
}

TEST_F(Checking, MacrosHiddenInOfficeArchives) {
  const std::string hidden = "an Office file with macros inside, under a name that hides them";
  struct Case {
    std::string name;
    std::vector<std::string> members;
    Reasons reasons;
  } cases[] = {
      {"report.docx", {"[Content_Types].xml", "word/document.xml", "word/vbaProject.bin"}, {hidden}},
      {"sheet.xlsx", {"xl/VBAPROJECT.BIN"}, {hidden}},
      {"clean.docx", {"[Content_Types].xml", "word/document.xml"}, {}},
      {"near.pptx", {"ppt/vbaProject.bin.bak"}, {}},
      {"archive.zip", {"word/vbaProject.bin"}, {}},  // a plain archive is no Office file
  };
  for (const auto& c : cases) {
    clear();
    write_zip(dir / c.name, c.members);
    index_only(c.name, static_cast<std::int64_t>(fs::file_size(dir / c.name)));
    Report report = files(snapshot, "");
    if (c.reasons.empty()) {
      EXPECT_TRUE(report.findings.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(report.findings.size(), 1u) << c.name;
    EXPECT_EQ(report.findings[0].reasons, c.reasons) << c.name;
  }
}

TEST_F(Checking, HasMacrosRefusesLargeFilesAndNonArchives) {
  write_zip(dir / "big.docx", {"word/vbaProject.bin"});
  const std::string path = (dir / "big.docx").string();
  EXPECT_TRUE(detail::has_macros(path, 52'428'800));
  EXPECT_FALSE(detail::has_macros(path, 52'428'801));
  olink::testing::write_text(dir / "text.docx", "no archive");
  EXPECT_FALSE(detail::has_macros((dir / "text.docx").string(), 10));
  EXPECT_FALSE(detail::has_macros((dir / "missing.docx").string(), 10));
}

TEST_F(Checking, MacroExtensionIsReportedWithoutOpeningTheFile) {
  std::string path = index_only("report.docm");  // no such file on disk
  Report report = files(snapshot, "");
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].path, path);
  EXPECT_EQ(report.findings[0].reasons, Reasons{"an Office file with macros"});
}

TEST_F(Checking, OneFindingPerAppBundleWithItsNewestFile) {
  add("Tools.app/Contents/Info.plist", "plist", 30);
  add("Tools.app/Contents/MacOS/tool", "newest tool", 10);
  add("Tools.app/Contents/Resources/invoice.pdf.exe", "x", 20);
  add("Other.APP/run.sh", "#!", 40);
  add("Tools.apps/setup.exe", "x", 50);
  Report report = files(snapshot, "");
  EXPECT_EQ(report.checked, 5);
  ASSERT_EQ(report.findings.size(), 3u);
  EXPECT_EQ(report.findings[0].path, (dir / "Tools.app").string());
  EXPECT_EQ(report.findings[0].reasons, Reasons{"an app"});
  EXPECT_EQ(report.findings[0].size, 11);
  EXPECT_EQ(report.findings[0].modified, core::utc_seconds(kBase - 10s));
  EXPECT_EQ(report.findings[1].path, (dir / "Other.APP").string());
  EXPECT_EQ(report.findings[1].reasons, Reasons{"an app"});
  EXPECT_EQ(report.findings[2].path, at("Tools.apps/setup.exe").string());
  EXPECT_EQ(report.findings[2].reasons, signed_as_here({"a program or script"}, report.findings[2].path));
}

TEST_F(Checking, BundleLooksAtEveryFolderAboveButNotTheFileItself) {
  EXPECT_EQ(detail::bundle(native("/home/a/Tools.app/Contents/MacOS/tool")), native("/home/a/Tools.app"));
  EXPECT_EQ(detail::bundle(native("/home/a/Outer.app/Inner.app/x")), native("/home/a/Outer.app/Inner.app"));
  EXPECT_EQ(detail::bundle(native("/home/a/Tools.app")), "");
  EXPECT_EQ(detail::bundle(native("/home/a/b/c.txt")), "");
  EXPECT_EQ(detail::bundle(native("/x")), "");
}

TEST_F(Checking, NewestFirstAndAtMost100Findings) {
  for (int i = 0; i < 150; ++i) add("setup" + std::to_string(i) + ".exe", "x", i);
  for (int i = 0; i < 10; ++i) add("notes" + std::to_string(i) + ".txt", "plain", i);
  Report report = files(snapshot, "");
  EXPECT_EQ(report.checked, 160);
  ASSERT_EQ(report.findings.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(report.findings[i].path, (dir / ("setup" + std::to_string(i) + ".exe")).string());
  }
}

TEST_F(Checking, ContentBudgetCountsWhatWasNotOpened) {
  add("report.pdf", "MZ");
  write_zip(dir / "report.docx", {"word/vbaProject.bin"});
  index_only("report.docx", static_cast<std::int64_t>(fs::file_size(dir / "report.docx")));
  add("notes.txt", "plain");
  std::string script = add("script.bat", "#!");
  add("readme.md", "MZ");
  Report report = files(snapshot, "", 0ms);
  EXPECT_EQ(report.checked, 5);
  EXPECT_EQ(report.not_checked, 3);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].path, script);
  EXPECT_EQ(to_json(report)["notChecked"], 3);
}

TEST_F(Checking, OnlyNamesAFolderOrOneFile) {
  std::string top = add("a/x.exe", "x", 1);
  std::string deep = add("a/b/y.exe", "x", 2);
  add("ab/z.exe", "x", 3);
  add("a.exe", "x", 4);
  struct Case {
    std::string only;
    std::vector<std::string> paths;
  } cases[] = {
      {(dir / "a").string(), {top, deep}},
      {(dir / "a").string() + platform::kSeparator, {top, deep}},
      {top, {top}},
      {at("a/x").string(), {}},
      {(dir / "none").string(), {}},
  };
  for (const auto& c : cases) {
    Report report = files(snapshot, c.only);
    std::vector<std::string> paths;
    for (const auto& finding : report.findings) paths.push_back(finding.path);
    EXPECT_EQ(paths, c.paths) << c.only;
    EXPECT_EQ(report.checked, static_cast<std::int64_t>(c.paths.size())) << c.only;
  }
  EXPECT_EQ(files(snapshot, "").checked, 4);
}

// Only Windows tells signatures; there, these files carry none.
TEST_F(Checking, AtMostThirtySignatureChecks) {
  for (int i = 0; i < 31; ++i) add("setup" + std::to_string(i) + ".exe", "MZ", i);
  const bool told = detail::signature(at("setup0.exe").string()).told;
  EXPECT_EQ(told, platform::os_name() == "windows");
  auto findings = files(snapshot, "").findings;
  ASSERT_EQ(findings.size(), 31u);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    Reasons expected{"a program or script"};
    if (told && i < 30) expected.emplace_back("no publisher signature");
    EXPECT_EQ(findings[i].reasons, expected) << findings[i].path;
  }
}

TEST_F(Checking, DownloadMarkOfFindings) {
  std::string disguised = add("invoice.pdf.exe", "x", 1);
  std::string nameless = add("setup.exe", "x", 2);
  std::string harmless = add("notes.txt", "plain", 3);
  if (!test::mark_downloaded(core::utf8_path(disguised), "https://example.com/invoice.pdf.exe")) {
    GTEST_SKIP() << "the temporary file system refuses download marks";
  }
  ASSERT_TRUE(test::mark_downloaded(core::utf8_path(nameless), ""));
  ASSERT_TRUE(test::mark_downloaded(core::utf8_path(harmless), "https://example.com/notes.txt"));
  // Where signatures are told, these programs carry none.
  const Reasons unsigned_program =
      detail::signature(nameless).told ? Reasons{"no publisher signature"} : Reasons{};
  Report report = files(snapshot, "");
  ASSERT_EQ(report.findings.size(), 2u);
  Reasons disguised_reasons{"a disguised name: it looks like a .pdf but is a .exe"};
  Reasons nameless_reasons{"a program or script"};
  for (Reasons* reasons : {&disguised_reasons, &nameless_reasons}) {
    reasons->insert(reasons->end(), unsigned_program.begin(), unsigned_program.end());
    reasons->emplace_back("downloaded from the internet");
  }
  EXPECT_EQ(report.findings[0].reasons, disguised_reasons);
  EXPECT_EQ(report.findings[0].downloaded_from, "https://example.com/invoice.pdf.exe");
  EXPECT_EQ(report.findings[1].reasons, nameless_reasons);
  EXPECT_EQ(report.findings[1].downloaded_from, "");
  EXPECT_EQ(to_json(report).dump(),
            R"({"findings":[{"path":)" + test::json_text(disguised) + R"(,"reasons":)" +
                nlohmann::json(disguised_reasons).dump() +
                R"(,"size":1,"modified":"2024-05-01T12:03:08Z","downloadedFrom":"https://example.com/invoice.pdf.exe"},)"
                R"({"path":)" +
                test::json_text(nameless) + R"(,"reasons":)" + nlohmann::json(nameless_reasons).dump() +
                R"(,"size":1,"modified":"2024-05-01T12:03:07Z"}],"checked":3})");
}

TEST_F(Checking, UnreadableEntriesAreNeverAnError) {
  index_only("gone.pdf");
  index_only("gone.docx");
  std::string program = index_only("gone.exe");
  Report report = files(snapshot, "");
  EXPECT_EQ(report.checked, 3);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].path, program);
}

TEST(CheckJson, EmptyReportHasAnEmptyListAndNoNotChecked) {
  EXPECT_EQ(to_json(Report{}).dump(), R"({"findings":[],"checked":0})");
  EXPECT_EQ(to_json(files({}, "")).dump(), R"({"findings":[],"checked":0})");
}

TEST(CheckNames, ProgramListDependsOnTheSystem) {
  struct Case {
    std::string system;
    std::string extension;
    bool program;
  } cases[] = {
      {"windows", "exe", true}, {"windows", "lnk", true}, {"windows", "sh", false},       {"windows", "jar", false},
      {"linux", "exe", true},   {"linux", "sh", true},    {"linux", "applescript", true}, {"linux", "dll", false},
      {"linux", "app", false},  {"linux", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::is_program(c.system, c.extension), c.program) << c.system << " " << c.extension;
  }
}

TEST(CheckNames, ExtensionsAndDisguise) {
  EXPECT_EQ(index::ext("Report.PDF"), "pdf");
  EXPECT_EQ(index::ext("archive.tar.GZ"), "gz");
  EXPECT_EQ(index::ext("README"), "");
  struct Case {
    std::string name;
    bool disguised;
  } cases[] = {
      {"invoice.pdf.exe", true}, {"a.JPEG.Scr", true}, {"x.docx.jar", true}, {"invoice.exe", false},
      {"pdf.exe", false},        {"a.pdf.dll", false}, {"a.exe.pdf", false}, {"a.md.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::disguised(c.name), c.disguised) << c.name;
}

TEST(ZoneIdentifier, Rules) {
  const std::string long_value(65'536 - 8, 'a');  // "HostUrl=" plus this is 65,536 bytes
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> mark;
  } cases[] = {
      {"referrer only", "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/page\r\n",
       "https://example.com/page"},
      {"host first", "[ZoneTransfer]\nZoneId=3\nReferrerUrl=https://r.example/\nHostUrl=https://h.example/f.exe\n",
       "https://h.example/f.exe"},
      {"trusted zone", "[ZoneTransfer]\nZoneId=2\nHostUrl=https://h.example/\n", std::nullopt},
      {"restricted zone", "ZoneId=4", ""},
      {"later lines override", "ZoneId=3\nHostUrl=https://a.example/\nZoneId=1\n", std::nullopt},
      {"later address overrides", "ZoneId=1\nZoneId=3\nHostUrl=https://a.example/\nHostUrl=https://b.example/",
       "https://b.example/"},
      {"trimmed lines", "  ZoneId=3  \n\tHostUrl=https://a.example/ \n", "https://a.example/"},
      {"keys are exact", "zoneid=3\nZoneId =3\n", std::nullopt},
      {"no integer", "ZoneId=three\n", std::nullopt},
      {"signed", "ZoneId=+3\n", ""},
      {"value with equals", "ZoneId=3\nHostUrl=https://a.example/?q=1\n", "https://a.example/?q=1"},
      {"empty", "", std::nullopt},
      {"line at the limit", "ZoneId=3\nHostUrl=" + long_value + "\n", long_value},
      {"longer line ends reading", "ZoneId=3\nHostUrl=" + long_value + "a\nHostUrl=https://late.example/\n", ""},
      {"zone after a long line", "HostUrl=x\n" + std::string(65'537, ' ') + "\nZoneId=3\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::parse_zone_identifier(c.text), c.mark) << c.name;
}

}  // namespace
}  // namespace olink::check
