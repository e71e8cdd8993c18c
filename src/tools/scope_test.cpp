#include <gtest/gtest.h>

#include <functional>

#include "platform/paths.h"
#include "platform/process.h"
#include "testing/testing.h"
#include "tools/detail.h"
#include "tools/test_support.h"
#include "tools/tools.h"

namespace olink::tools {

// Whether the known folders follow the test's home and its user-dirs file (one per
// system).
bool places_from_test_home();

namespace {

constexpr std::string_view kPlacesFromTheShell =
    "the known folders are the shell's, from the registry, not the test home's user-dirs file";

namespace fs = std::filesystem;
using test::json_text;
using olink::testing::write_text;

class Scope : public ::testing::Test {
 protected:
  Scope() {
    fs::create_directories(first);
    fs::create_directories(second);
  }
  std::string in_home(const std::string& rest) const { return platform::join(home.home().string(), rest); }
  void write_user_dirs(const std::string& text) const {
    write_text(home.config_dir().parent_path() / "user-dirs.dirs", text);
  }

  olink::testing::FakeHome home;
  olink::testing::TempDir outside;
  fs::path first = home.home() / "First";
  fs::path second = home.home() / "Second";
  Folders folders = {first.string(), second.string()};
};

TEST_F(Scope, ExpandWritings) {
  const std::string a = first.string();
  const std::string h = home.home().string();
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"~", h},
      {"~/a/b", in_home("a/b")},
      {"~/", h},
      {"%USERPROFILE%", h},
      {"%userprofile%/a", in_home("a")},
      {"$env:USERPROFILE/a", in_home("a")},
      {"$Env:UserProfile", h},
      {"$HOME/a//./b/..", in_home("a")},
      {"$home", h},
      {"${HOME}/a", in_home("a")},
      // A back slash is a separator on Windows, elsewhere a character of a name.
      {"${home}\\a", platform::join(h, "\\a")},
      {"$HOMEfoo", platform::join(a, "$HOMEfoo")},
      {"~user/a", platform::join(a, "~user/a")},
      {"  notes.txt \t", platform::join(a, "notes.txt")},
      {"sub/../x.md", platform::join(a, "x.md")},
      {outside.str() + "//data/./x", platform::join(outside.str(), "data/x")},
  };
  for (const auto& c : cases) {
    auto got = expand(c.path, folders);
    ASSERT_TRUE(got) << c.path << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.path;
  }
}

TEST_F(Scope, ExpandRefusals) {
  for (std::string blank : {"", "   ", "\t\n", "\u00a0 \u3000"}) {
    auto got = expand(blank, folders);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "empty path");
  }
  auto bare = expand("notes.txt", {});
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().is(outside_error()));
  EXPECT_EQ(bare.error().text, "outside the allowed folders");
  EXPECT_EQ(expand(outside.str() + "/x", {}).value_or("?"), platform::join(outside.str(), "x"));
}

TEST_F(Scope, MustExpandKeepsWhatCannotBeExpanded) {
  EXPECT_EQ(must_expand("notes.txt", {}), "notes.txt");
  EXPECT_EQ(must_expand(" ", folders), " ");
  EXPECT_EQ(must_expand("notes.txt", folders), platform::join(first.string(), "notes.txt"));
}

// Works in `folder` until destroyed.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

template <class T>
std::string failure(const core::Result<T>& result) {
  return result ? "(no error)" : result.error().text;
}

TEST_F(Scope, EveryToolRefusesABlankPath) {
  // A blank path must never stand for the current folder, here one inside the allowed folder.
  const fs::path work = first / "work";
  write_text(work / "a.txt", "a");
  ScopedCwd cwd(work);
  using Tool = std::function<std::string(const std::string&)>;
  const auto writing = [&](std::string action) -> Tool {
    return [this, action](const std::string& path) {
      return failure(write(folders, {.action = action, .path = path, .content = "x", .to = "moved"}));
    };
  };
  const std::pair<std::string, Tool> tools[] = {
      {"within", [&](const std::string& p) { return failure(within(p, folders)); }},
      {"within_new", [&](const std::string& p) { return failure(within_new(p, folders)); }},
      {"read", [&](const std::string& p) { return failure(read(p, folders)); }},
      {"get", [&](const std::string& p) { return failure(get(p, folders)); }},
      {"open", [&](const std::string& p) { return failure(plan({.kind = "file", .target = p}, folders)); }},
      {"create", writing("create")},
      {"overwrite", writing("overwrite")},
      {"move", writing("move")},
      {"copy", writing("copy")},
      {"folder", writing("folder")},
      {"delete", writing("delete")},
  };
  for (const auto& [name, tool] : tools) {
    for (std::string blank : {"", " ", "\t \n"}) EXPECT_EQ(tool(blank), "empty path") << name << " \"" << blank << '"';
  }
  EXPECT_EQ(olink::testing::read_text(work / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(first / "moved"));
}

TEST_F(Scope, MovedKnownFolderIsFollowed) {
  if (!places_from_test_home()) GTEST_SKIP() << kPlacesFromTheShell;
  const fs::path moved = outside / "Docs";
  fs::create_directories(moved);
  write_user_dirs("XDG_DOCUMENTS_DIR=\"" + moved.string() + "\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
  write_text(home.home() / "Documents" / "kept.txt", "still at the usual place");
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"~/Documents", moved.string()},
      {"~/Documents/", moved.string()},
      {"~/Documents/report.pdf", (moved / "report.pdf").string()},
      {"~/Documents/a/b.txt", (moved / "a/b.txt").string()},
      {"~/Documents/kept.txt", in_home("Documents/kept.txt")},
      {"~/Documentsx/a", in_home("Documentsx/a")},
      {"~/documents/a", in_home("documents/a")},
      {"~/Music/a.mp3", in_home("Music/a.mp3")},  // not moved
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.path, folders).value_or("?"), c.want) << c.path;
}

TEST_F(Scope, WithinFollowsLinksToTheRealItem) {
  write_text(first / "a.txt", "a");
  write_text(second / "b.txt", "b");
  write_text(outside / "secret.txt", "s");
  if (!test::make_link(outside / "secret.txt", first / "escape.txt")) GTEST_SKIP() << test::kNoLinks;
  if (!test::make_link(outside.path(), first / "escape")) GTEST_SKIP() << test::kNoLinks;
  if (!test::make_link(second / "b.txt", first / "to-b.txt")) GTEST_SKIP() << test::kNoLinks;

  EXPECT_EQ(within((first / "a.txt").string(), folders).value_or("?"), (first / "a.txt").string());
  EXPECT_EQ(within(first.string(), folders).value_or("?"), first.string());
  EXPECT_EQ(within((first / "to-b.txt").string(), folders).value_or("?"), (second / "b.txt").string());
  const std::string climbed = first.string() + "/../../../../../../../.." + outside.str() + "/secret.txt";
  for (const std::string& path : {(first / "escape.txt").string(), (first / "escape/secret.txt").string(), climbed}) {
    auto got = within(path, folders);
    ASSERT_FALSE(got) << path;
    EXPECT_TRUE(got.error().is(outside_error())) << path;
  }
}

TEST_F(Scope, WithinReportsMissingItemsAndSkipsMissingFolders) {
  auto missing = within((first / "nothing.txt").string(), folders);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, core::ErrorCode::kSystem);
  EXPECT_EQ(missing.error().sys, ENOENT);
  EXPECT_EQ(missing.error().text, platform::resolve((first / "nothing.txt").string()).error().text);
  write_text(first / "a.txt", "a");
  const std::string with_nul = (first / "a.txt").string() + std::string(1, '\0') + "x";
  EXPECT_EQ(within(with_nul, folders).error().sys, EINVAL);

  write_text(second / "b.txt", "b");
  Folders with_gone = {(home.home() / "Gone").string(), second.string()};
  EXPECT_EQ(within((second / "b.txt").string(), with_gone).value_or("?"), (second / "b.txt").string());
  EXPECT_TRUE(within((second / "b.txt").string(), {}).error().is(outside_error()));
}

TEST_F(Scope, WithinTakesTheFoldersAsTheyAreAtEachCall) {
  write_text(first / "a.txt", "a");
  write_text(second / "b.txt", "b");
  write_text(outside / "secret.txt", "s");
  if (!test::make_link(second, home.home() / "to-second")) GTEST_SKIP() << test::kNoLinks;
  // Written otherwise than cleaned, or through a link: still the folders they name.
  const Folders written = {first.string() + "/", (home.home() / "./to-second").string()};
  EXPECT_EQ(within((first / "a.txt").string(), written).value_or("?"), (first / "a.txt").string());
  EXPECT_EQ(within((second / "b.txt").string(), written).value_or("?"), (second / "b.txt").string());

  // The allowed folder renamed and its name taken by a link to elsewhere: the next call
  // goes where the name leads now, and no longer into the folder under its new name.
  fs::rename(first, home.home() / "First-old");
  if (!test::make_link(outside.path(), first)) GTEST_SKIP() << test::kNoLinks;
  EXPECT_EQ(within((first / "secret.txt").string(), folders).value_or("?"),
            platform::resolve((outside / "secret.txt").string()).value_or("!"));
  EXPECT_TRUE(within((home.home() / "First-old/a.txt").string(), folders).error().is(outside_error()));
}

TEST_F(Scope, WithinNewResolvesTheExistingPart) {
  if (!test::make_link(first, home.home() / "linked")) GTEST_SKIP() << test::kNoLinks;
  Folders through_link = {(home.home() / "linked").string()};
  auto got = within_new("x/y/z/new.txt", through_link);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, (first / "x/y/z/new.txt").string());

  EXPECT_EQ(within_new(first.string(), folders).value_or("?"), first.string());
  EXPECT_TRUE(within_new((outside / "new/file.txt").string(), folders).error().is(outside_error()));
  EXPECT_TRUE(within_new("/no-such-top/new.txt", folders).error().is(outside_error()));
  EXPECT_EQ(within_new(" ", folders).error().text, "empty path");
}

TEST_F(Scope, IsRootOnlyForTheFolderItself) {
  if (!test::make_link(first, home.home() / "linked")) GTEST_SKIP() << test::kNoLinks;
  fs::create_directories(first / "sub");
  Folders through_link = {(home.home() / "Gone").string(), (home.home() / "linked").string()};
  EXPECT_TRUE(is_root(first.string(), through_link));
  EXPECT_FALSE(is_root((first / "sub").string(), through_link));
  EXPECT_FALSE(is_root((home.home() / "linked").string(), through_link));
  EXPECT_FALSE(is_root(home.home().string(), through_link));
}

TEST_F(Scope, HomeAndPlaces) {
  if (!places_from_test_home()) GTEST_SKIP() << kPlacesFromTheShell;
  fs::create_directories(home.home() / "Desktop");
  fs::create_directories(home.home() / "Documents");
  fs::create_directories(home.home() / "Music");
  write_text(home.home() / "Pictures", "a file, not a folder");
  const fs::path moved = outside / "Films";
  fs::create_directories(moved);
  write_user_dirs("XDG_DESKTOP_DIR=\"$HOME\"\nXDG_VIDEOS_DIR=\"" + moved.string() + "\"\n");

  EXPECT_EQ(tools::home().value_or("?"), home.home().string());
  auto got = places();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(to_json(got[0]).dump(), R"({"name":"Documents","path":)" + json_text(in_home("Documents")) + "}");
  EXPECT_EQ(got[1].name, "Music");
  EXPECT_EQ(got[2].name, "Videos");
  EXPECT_EQ(got[2].path, moved.string());
}

TEST_F(Scope, HomeFailsWithoutOne) {
  if (!places_from_test_home()) GTEST_SKIP() << kPlacesFromTheShell;
  olink::testing::ScopedEnv gone("HOME", (outside / "gone").string());
  EXPECT_FALSE(tools::home());
  EXPECT_TRUE(places().empty());
}

TEST_F(Scope, ProtectedPlaces) {
  const std::string h = home.home().string();
  const std::string own = in_home("Apps/olink");
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {h, false},
      {in_home("Documents/report.pdf"), false},
      {in_home("Documents"), false},
      {in_home(".config"), true},
      {in_home(".config/orvane-link/config.json"), true},
      {in_home("Documents/.git/config"), true},
      {in_home("Apps/olink"), true},
      {in_home("Apps/olink/bin/olink"), true},
      {in_home("Apps/olinkx"), false},
      {home.home().parent_path().string(), true},
      {(outside / "x").string(), true},
      {"/etc/passwd", true},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::is_protected_in(c.path, h, own), c.want) << c.path;
  EXPECT_FALSE(detail::is_protected_in(in_home("Apps/olink/x"), h, std::nullopt));
}

TEST_F(Scope, TheProgramsOwnFolderIsProtected) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe);
  auto real = detail::resolve(*exe);
  ASSERT_TRUE(real);
  // The whole volume as the home folder: only the program's own folder is left.
  const std::string volume = outside.path().root_path().string();
  EXPECT_TRUE(is_protected(*real, volume));
  EXPECT_FALSE(is_protected((outside / "x").string(), volume));
}

TEST_F(Scope, OwnFolders) {
  if (!places_from_test_home()) GTEST_SKIP() << kPlacesFromTheShell;
  fs::create_directories(home.home() / "Documents" / "Taxes");
  fs::create_directories(home.home() / "Projects");
  write_text(home.home() / "notes.txt", "n");
  const fs::path moved = outside / "Pictures";
  fs::create_directories(moved);
  write_user_dirs("XDG_PICTURES_DIR=\"" + moved.string() + "\"\n");
  const std::string h = home.home().string();
  struct Case {
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {in_home("Documents"), true},
      {in_home("Projects"), true},
      {moved.string(), true},
      {in_home("Documents/Taxes"), false},
      {in_home("notes.txt"), false},
      {in_home("Missing"), false},
      {h, false},
      {outside.str(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_folder(c.path, h), c.want) << c.path;
}

}  // namespace
}  // namespace olink::tools
