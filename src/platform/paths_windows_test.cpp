#include "platform/paths.h"

#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/system_windows.h"
#include "testing/testing.h"

namespace olink::platform {
namespace {

struct Case {
  std::string in, out;
};

TEST(PathsWindows, Clean) {
  const Case cases[] = {
      {"", "."},
      {"c:", "c:."},
      {"c:\\", "c:\\"},
      {"c:/abc//def/", "c:\\abc\\def"},
      {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
      {"c:\\abc\\def\\..\\..", "c:\\"},
      {"c:\\..\\abc", "c:\\abc"},
      {"c:..\\abc", "c:..\\abc"},
      {"/", "\\"},
      {"\\a/b", "\\a\\b"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host\\share\\", "\\\\host\\share\\"},
      {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
      {"\\\\host\\share\\foo\\..\\..\\..\\bar", "\\\\host\\share\\bar"},
      {"\\\\i\\..\\c$", "\\\\i\\..\\c$"},  // ".." is the share's name here
      {"\\\\?\\C:\\a\\..\\..\\bar", "\\\\?\\C:\\bar"},
      {"a\\..\\c:", ".\\c:"},  // stays relative, not the drive
      {"a/../c:/a", ".\\c:\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

TEST(PathsWindows, IsAbsolute) {
  const std::pair<std::string, bool> cases[] = {
      {"C:\\", true},  {"c:/x", true},       {"C:", false},          {"C:x", false},
      {"\\x", false},  {"/x", false},        {"x", false},           {"", false},
      {"\\\\host\\share", true},  {"//host/share/x", true},
  };
  for (const auto& [path, absolute] : cases) EXPECT_EQ(is_absolute(path), absolute) << path;
}

TEST(PathsWindows, JoinParentBaseExtension) {
  EXPECT_EQ(join("C:", "a"), "C:a");
  EXPECT_EQ(join("C:", "\\a"), "C:\\a");
  EXPECT_EQ(join("C:\\", "a/b"), "C:\\a\\b");
  EXPECT_EQ(join("\\", "\\\\x"), "\\x");  // two plain parts never make a share
  EXPECT_EQ(join("\\\\host\\share", "foo"), "\\\\host\\share\\foo");
  EXPECT_EQ(join("", "Orvane Link"), "Orvane Link");
  EXPECT_EQ(parent("C:\\a\\b"), "C:\\a");
  EXPECT_EQ(parent("C:/a/b/"), "C:\\a\\b");
  EXPECT_EQ(parent("C:\\a"), "C:\\");
  EXPECT_EQ(parent("C:\\"), "C:\\");  // a drive's root is its own parent
  EXPECT_EQ(parent("\\\\host\\share\\a"), "\\\\host\\share\\");
  EXPECT_EQ(parent("\\\\host\\share"), "\\\\host\\share");
  EXPECT_EQ(parent("a"), ".");
  for (const char* path : {"C:\\a\\b", "C:\\a", "\\\\host\\share\\a", "\\\\host\\share\\a\\b.txt"}) {
    EXPECT_EQ(folder_of(path), parent(path)) << path;
  }
  EXPECT_EQ(base_name("C:\\a\\b"), "b");
  EXPECT_EQ(base_name("C:/a/"), "a");
  EXPECT_EQ(base_name("C:\\"), "\\");
  EXPECT_EQ(base_name("\\\\host\\share"), "\\");
  EXPECT_EQ(extension("C:\\a.b\\c"), "");
  EXPECT_EQ(extension("C:/a.b/c"), "");
  EXPECT_EQ(extension("C:\\a\\c.TXT"), ".TXT");
}

struct RelCase {
  std::string base, target;
  std::optional<std::string> rel;
};

TEST(PathsWindows, RelativeIgnoresLetterCase) {
  const RelCase cases[] = {
      {"C:\\Users\\Me", "c:\\users\\me\\Docs", "Docs"},
      {"C:\\Users\\Me", "C:/USERS/ME", "."},
      {"C:\\a\\b", "C:\\a\\c\\d", "..\\c\\d"},
      {"C:\\Ärger", "c:\\ärger\\x", "x"},
      {"C:\\a", "D:\\a", std::nullopt},
      {"C:\\a", "C:a", std::nullopt},
      {"C:\\a", "\\a", std::nullopt},
      {"\\\\host\\share", "\\\\HOST\\Share\\file.txt", "file.txt"},
      {"\\\\host\\share", "\\\\host\\share\\", "."},
      {"\\\\host\\share\\a", "\\\\host\\share", ".."},
      {"\\\\host\\share", "\\\\other\\share\\x", std::nullopt},
      {"\\\\host\\share", "C:\\x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relative(c.base, c.target), c.rel) << c.base << " -> " << c.target;
}

TEST(PathsWindows, Within) {
  const struct {
    std::string folder, path;
    bool within, strictly;
  } cases[] = {
      {"C:\\Users\\Me", "c:\\USERS\\me\\x", true, true},
      {"C:\\Users\\Me", "C:\\Users\\me\\", true, false},
      {"C:\\Users\\Me", "C:\\Users\\Mee", false, false},
      {"C:\\Users\\Me", "D:\\Users\\Me\\x", false, false},
      {"C:\\a", "C:\\a\\..\\b", false, false},
      {"C:\\a", "C:\\a\\..x", true, true},
      {"C:\\a", "a\\x", false, false},
      {"\\\\server\\share", "\\\\server\\share\\x\\y", true, true},
      {"C:\\", "C:\\x", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(within_folder(c.folder, c.path), c.within) << c.folder << " / " << c.path;
    EXPECT_EQ(strictly_within_folder(c.folder, c.path), c.strictly) << c.folder << " / " << c.path;
  }
}

TEST(PathsWindows, NamesRealFolderNever) {
  // "C:\\a." names C:\\a here: only resolving tells what a path names.
  EXPECT_FALSE(names_real_folder("C:\\Users\\Me", "C:\\Users\\Me\\x"));
  EXPECT_FALSE(names_real_folder("C:\\Users\\Me", "C:\\Users\\Me"));
}

TEST(PathsWindows, AbsoluteFromCurrentFolder) {
  olink::testing::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string here = core::from_wide(dir.path().native());
  auto relative_one = absolute("x\\..\\y/z");
  auto drive_rooted = absolute("\\top");
  auto already = absolute("D:/a/../b");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(relative_one) << relative_one.error().text;
  EXPECT_EQ(*relative_one, here + "\\y\\z");
  ASSERT_TRUE(drive_rooted);
  EXPECT_EQ(*drive_rooted, here.substr(0, 2) + "\\top");
  EXPECT_EQ(already, "D:\\b");
}

}  // namespace
}  // namespace olink::platform
