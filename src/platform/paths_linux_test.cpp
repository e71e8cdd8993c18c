#include "platform/paths.h"

#include <gtest/gtest.h>

namespace olink::platform {
namespace {

struct Case {
  std::string in, out;
};

TEST(PathsLinux, Clean) {
  const Case cases[] = {
      {"", "."},           {"abc", "abc"},       {"abc/def", "abc/def"}, {".", "."},
      {"..", ".."},        {"../..", "../.."},   {"/", "/"},             {"//abc", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},          {"abc/./def", "abc/def"}, {"/./abc/def", "/abc/def"},
      {"abc/../../..", "../.."},                 {"/abc/../..", "/"},      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/", "abc"},     {"a:b/../c:", "c:"},  {"C:\\x", "C:\\x"},  // no volumes, no other separator
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

TEST(PathsLinux, JoinParentBase) {
  EXPECT_EQ(join("", ""), "");
  EXPECT_EQ(join("a", ""), "a");
  EXPECT_EQ(join("", "b/"), "b");
  EXPECT_EQ(join("a/", "/b"), "a/b");
  EXPECT_EQ(join("/", "b"), "/b");
  EXPECT_EQ(join("a:", "b"), "a:/b");
  EXPECT_EQ(parent("/a/b"), "/a");
  EXPECT_EQ(parent("/a"), "/");
  EXPECT_EQ(parent("/"), "/");
  EXPECT_EQ(parent("a"), ".");
  EXPECT_EQ(parent("a//b/"), "a/b");
  for (const char* path : {"/a/b", "/a", "/a/b.txt", "/a b/-c"}) EXPECT_EQ(folder_of(path), parent(path)) << path;
  EXPECT_EQ(base_name(""), ".");
  EXPECT_EQ(base_name("///"), "/");
  EXPECT_EQ(base_name("/a/b/"), "b");
  EXPECT_EQ(base_name("a\\b"), "a\\b");
  EXPECT_EQ(extension("/a.b/c"), "");
  EXPECT_EQ(extension("/a/c.tar.gz"), ".gz");
}

struct RelCase {
  std::string base, target;
  std::optional<std::string> rel;
};

TEST(PathsLinux, Relative) {
  const RelCase cases[] = {
      {"a/b", "a/b", "."},          {"a/b/.", "a/b", "."},          {"a/b", "a/b/c", "c"},
      {"a/b", "a/c", "../c"},       {"a/b/c", "a/d/e", "../../d/e"}, {".", "a/b", "a/b"},
      {"/a", "/b/c", "../b/c"},     {"/", "/a/b", "a/b"},           {"/a/b", "/A/b", "../../A/b"},
      {"../a", "b", std::nullopt},  {"/a", "a", std::nullopt},      {"a", "/a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relative(c.base, c.target), c.rel) << c.base << " -> " << c.target;
}

TEST(PathsLinux, Within) {
  EXPECT_TRUE(within_folder("/home/me", "/home/me"));
  EXPECT_TRUE(within_folder("/home/me/", "/home/me/docs/x"));
  EXPECT_FALSE(within_folder("/home/me", "/home/meow"));
  EXPECT_FALSE(within_folder("/home/me", "/home/me/../you"));
  EXPECT_FALSE(within_folder("/home/me", "/HOME/me/x"));
  EXPECT_FALSE(within_folder("/home/me", "me/x"));
  EXPECT_TRUE(within_folder("/home/me", "/home/me/..x"));
  EXPECT_FALSE(strictly_within_folder("/home/me", "/home/me/."));
  EXPECT_TRUE(strictly_within_folder("/home/me", "/home/me/x"));
}

TEST(PathsLinux, NamesRealFolder) {
  const struct {
    std::string folder, real;
    bool names;
  } cases[] = {
      {"/home/me", "/home/me/docs/x", true},
      {"/home/me", "/home/me", true},
      {"/", "/home/me", true},
      {"/home/me", "/home/meow/x", false},
      {"/home/me/", "/home/me/x", false},  // not written cleaned: resolve it
      {"/home//me", "/home/me/x", false},
      {"/home/x/../me", "/home/me/x", false},
      {"/home/./me", "/home/me/x", false},
      {"home/me", "home/me/x", false},
      {"/HOME/me", "/home/me/x", false},
      {"/home/me/docs/x/y", "/home/me/docs/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_real_folder(c.folder, c.real), c.names) << c.folder << " / " << c.real;
}

}  // namespace
}  // namespace olink::platform
