#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testing/testing.h"
#include "tools/test_support.h"
#include "tools/tools.h"

namespace olink::tools {

using Argv = std::vector<std::string>;
// The command lines this system opens a file or address and starts an app with (one
// per system).
Argv opener_line(const std::string& target);
Argv launcher_line(const std::string& name);

namespace {

namespace fs = std::filesystem;
using olink::testing::write_text;

template <class T>
std::string failure(const core::Result<T>& result) {
  return result ? "(no error)" : result.error().text;
}

std::string times(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

constexpr std::string_view kNotAWebAddress = "only https and http web addresses can be opened";
constexpr std::string_view kNotViewable =
    "only documents, images, audio and video can be opened, not programs or scripts";
constexpr std::string_view kNotAnAppName = "give the app's name, not a path";

class Opening : public ::testing::Test {
 protected:
  Opening() { fs::create_directories(root); }
  std::string at(const std::string& name) const { return platform::join(root.string(), name); }

  olink::testing::FakeHome home;
  fs::path root = home.home() / "Allowed";
  Folders folders = {root.string()};
};

TEST_F(Opening, WebAddresses) {
  const std::string base = "https://example.com/";
  const std::string longest = base + std::string(2048 - base.size(), 'a');
  struct Case {
    std::string target;
    std::string planned;  // empty: refused
  } cases[] = {
      {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
      {"  http://example.com:8080/x  ", "http://example.com:8080/x"},
      {"HTTPS://Example.com/Path", "https://Example.com/Path"},
      {"HtTp://example.com", "http://example.com"},
      {"https://example.com/my file.pdf", "https://example.com/my%20file.pdf"},
      {"https://de.wikipedia.org/wiki/Straße", "https://de.wikipedia.org/wiki/Stra%C3%9Fe"},
      {longest, longest},
      {longest + "a", ""},
      {"https://user:secret@example.com/", ""},
      {"https://user@example.com/", ""},
      {"ftp://example.com/file", ""},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"mailto:someone@example.com", ""},
      {"example.com", ""},
      {"https:///no-host", ""},
      {"https://exa mple.com/", ""},
      {"https://example.com/%zz", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto planned = plan({"url", c.target}, folders);
    if (c.planned.empty()) {
      EXPECT_EQ(failure(planned), kNotAWebAddress) << c.target;
      continue;
    }
    ASSERT_TRUE(planned) << c.target << ": " << planned.error().text;
    EXPECT_EQ(planned->target, c.planned);
    EXPECT_EQ(planned->argv, opener_line(c.planned));
  }
}

TEST_F(Opening, AppNames) {
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {"Firefox", true},
      {"gnome-calculator", true},
      {"LibreOffice Writer 7.6", true},
      {"org.gnome.Nautilus", true},
      {"Notepad++", true},
      {"7zip_File-Manager", true},
      {"Ärzte Kalender", true},
      {"計算機", true},
      {std::string(60, 'a'), true},
      {times("é", 60), true},
      {std::string(61, 'a'), false},
      {times("é", 61), false},
      {"/usr/bin/firefox", false},
      {"bin/firefox", false},
      {"C:\\Program Files\\app", false},
      {"app:1", false},
      {"say \"hi\"", false},
      {"it's", false},
      {"-rf", false},
      {".hidden", false},
      {"a;reboot", false},
      {"a|b", false},
      {"a$b", false},
      {"a\tb", false},
      {"bad\xff", false},
      {"   ", false},
  };
  for (const auto& c : cases) {
    auto planned = plan({"app", c.name}, folders);
    if (!c.accepted) {
      EXPECT_EQ(failure(planned), kNotAnAppName) << c.name;
      continue;
    }
    ASSERT_TRUE(planned) << c.name << ": " << planned.error().text;
    EXPECT_EQ(planned->target, c.name);
    EXPECT_EQ(planned->argv, launcher_line(c.name));
  }
  auto trimmed = plan({"app", "  Firefox \n"}, folders);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->argv, launcher_line("Firefox"));
}

TEST_F(Opening, OnlyViewableFilesInTheAllowedFolders) {
  for (const char* name :
       {"report.PDF", "song.mp3", "clip.webm", "tool.exe", "run.sh", "setup.bat", "README", ".pdf"}) {
    write_text(root / name, "x");
  }
  fs::create_directories(root / "photos.png");
  write_text(root / "script.sh", "#!/bin/sh\n");
  // The rows about links are checked where the system makes them.
  const bool links = test::make_link(root / "script.sh", root / "disguised.pdf") &&
                     test::make_link(root / "report.PDF", root / "shortcut.txt");
  write_text(home.home() / "outside.pdf", "x");

  struct Case {
    std::string target;
    std::string planned;  // the resolved file; empty when refused with `error`
    std::string error;
    bool link = false;
  } cases[] = {
      {"report.PDF", at("report.PDF"), ""},
      {at("song.mp3"), at("song.mp3"), ""},
      {"clip.webm", at("clip.webm"), ""},
      {".pdf", at(".pdf"), ""},
      {"shortcut.txt", at("report.PDF"), "", true},
      {"tool.exe", "", std::string(kNotViewable)},
      {"run.sh", "", std::string(kNotViewable)},
      {"setup.bat", "", std::string(kNotViewable)},
      {"README", "", std::string(kNotViewable)},
      {"photos.png", "", std::string(kNotViewable)},
      {"disguised.pdf", "", std::string(kNotViewable), true},
      {"../outside.pdf", "", "outside the allowed folders"},
      {" ", "", "empty path"},
  };
  for (const auto& c : cases) {
    if (c.link && !links) continue;
    auto planned = plan({"file", c.target}, folders);
    if (c.planned.empty()) {
      EXPECT_EQ(failure(planned), c.error) << c.target;
      continue;
    }
    ASSERT_TRUE(planned) << c.target << ": " << planned.error().text;
    EXPECT_EQ(planned->target, c.planned);
    EXPECT_EQ(planned->argv, opener_line(c.planned));
  }
  auto missing = plan({"file", "missing.pdf"}, folders);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys, ENOENT);
}

TEST_F(Opening, KindsAreExact) {
  for (const char* kind : {"URL", "File", "App", "", "folder"}) {
    EXPECT_EQ(failure(plan({kind, "https://example.com"}, folders)), "kind must be url, file or app") << kind;
  }
}

}  // namespace
}  // namespace olink::tools
