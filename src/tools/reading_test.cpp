#include <gtest/gtest.h>

#include "core/base64.h"
#include "platform/paths.h"
#include "platform/files.h"
#include "testing/testing.h"
#include "tools/test_support.h"
#include "tools/tools.h"

namespace olink::tools {

// Whether this process may read a file whatever its mode says (one per system).
bool reads_everything();

namespace {

namespace fs = std::filesystem;
using test::json_text;
using olink::testing::write_text;

constexpr std::uintmax_t kMiB = 1024 * 1024;

class Reading : public ::testing::Test {
 protected:
  Reading() { fs::create_directories(root); }
  std::string at(const std::string& name) const { return platform::join(root.string(), name); }
  // A file of `size` zero bytes that takes no room on disk.
  std::string sparse(const std::string& name, std::uintmax_t size) const {
    write_text(root / name, "");
    fs::resize_file(root / name, size);
    return at(name);
  }

  olink::testing::FakeHome home;
  fs::path root = home.home() / "Allowed";
  Folders folders = {root.string()};
};

TEST_F(Reading, TextComesBackAsText) {
  write_text(root / "notes.txt", "héllo <b>");
  auto got = read("notes.txt", folders);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(to_json(*got).dump(), R"({"path":)" + json_text(at("notes.txt")) + R"(,"text":"héllo <b>"})");
}

TEST_F(Reading, EmptyTextGivesOnlyThePath) {
  write_text(root / "empty.txt", "");
  auto got = read(at("empty.txt"), folders);
  ASSERT_TRUE(got);
  EXPECT_EQ(to_json(*got).dump(), R"({"path":)" + json_text(at("empty.txt")) + R"(})");
}

TEST_F(Reading, NonTextIsANote) {
  write_text(root / "utf16.txt", std::string("\xff\xfeh\0i\0", 6));
  write_text(root / "program", std::string("\x7f" "ELF\x02\x01\x01\x00\xc3", 9));
  for (const char* name : {"utf16.txt", "program"}) {
    auto got = read(name, folders);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(to_json(*got).dump(), R"({"path":)" + json_text(at(name)) + R"(,"note":"not a text file"})");
  }
}

TEST_F(Reading, TextLimitIsAtMostTwoMiB) {
  auto at_limit = read(sparse("big.log", 2 * kMiB), folders);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->text.size(), 2 * kMiB);
  EXPECT_TRUE(at_limit->note.empty());

  auto over = read(sparse("bigger.md", 2 * kMiB + 1), folders);
  ASSERT_TRUE(over);
  EXPECT_EQ(to_json(*over).dump(), R"({"path":)" + json_text(at("bigger.md")) + R"(,"note":"too large to read"})");
}

TEST_F(Reading, EveryByteComesBackWhateverTheSize) {
  for (std::size_t size : {1ul, 4095ul, 65535ul, 65536ul, 65537ul, 300001ul}) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    text.back() = '!';
    write_text(root / "sized.txt", text);
    auto got = read("sized.txt", folders);
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(got->text, text) << size;
  }
}

TEST_F(Reading, DocumentLimitIsAtMostTwentyMiB) {
  const std::string png = sparse("photo.png", 20 * kMiB);
  for (auto tool : {&read, &get}) {
    auto got = tool(png, folders);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->name, "photo.png");
    EXPECT_EQ(got->mime, "image/png");
    EXPECT_EQ(got->size, static_cast<std::int64_t>(20 * kMiB));
    EXPECT_EQ(got->data.size(), 4 * ((20 * kMiB + 2) / 3));
    EXPECT_TRUE(got->text.empty() && got->note.empty());
  }

  const std::string over = sparse("photo2.png", 20 * kMiB + 1);
  auto read_over = read(over, folders);
  ASSERT_TRUE(read_over);
  EXPECT_EQ(to_json(*read_over).dump(),
            R"({"path":)" + json_text(over) + R"j(,"note":"too large to read (over 20 MB)"})j");
  auto get_over = get(over, folders);
  ASSERT_FALSE(get_over);
  EXPECT_EQ(get_over.error().text, "the file is over 20 MB, too large to send");
}

TEST_F(Reading, DocumentsComeWholeWithTheirType) {
  write_text(root / "Report.PDF", "%PDF-1.7 x");
  auto got = read("Report.PDF", folders);
  ASSERT_TRUE(got);
  EXPECT_EQ(to_json(*got).dump(), R"({"path":)" + json_text(at("Report.PDF")) +
                                      R"(,"name":"Report.PDF","mime":"application/pdf","size":10,"data":")" +
                                      core::base64_encode("%PDF-1.7 x") + "\"}");
}

TEST_F(Reading, TextTypesAreTextToReadAndDataToGet) {
  write_text(root / "table.csv", "a,b\n1,2\n");
  EXPECT_EQ(read("table.csv", folders)->text, "a,b\n1,2\n");
  auto sent = get("table.csv", folders);
  ASSERT_TRUE(sent);
  EXPECT_EQ(to_json(*sent).dump(), R"({"path":)" + json_text(at("table.csv")) +
                                       R"(,"name":"table.csv","mime":"text/csv","size":8,"data":"YSxiCjEsMgo="})");

  write_text(root / "page.html", "<p>hi</p>");
  EXPECT_EQ(read("page.html", folders)->text, "<p>hi</p>");
  auto refused = get("page.html", folders);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "only PDF, Word, Excel, PowerPoint, text, CSV, Markdown and image files can be sent");
}

TEST_F(Reading, PathErrors) {
  fs::create_directories(root / "sub");
  write_text(home.home() / "private.txt", "p");
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"sub", "is a folder"},
      {"~/Allowed", "is a folder"},
      {"~/private.txt", "outside the allowed folders"},
      {"../private.txt", "outside the allowed folders"},
      {"missing.txt", platform::resolve(at("missing.txt")).error().text},  // the system's, unchanged
  };
  for (const auto& c : cases) {
    for (auto tool : {&read, &get}) {
      auto got = tool(c.path, folders);
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().text, c.want) << c.path;
    }
  }
}

TEST_F(Reading, UnreadableFileIsTheSystemsError) {
  if (reads_everything()) GTEST_SKIP() << "no mode keeps this process from reading a file";
  write_text(root / "locked.txt", "x");
  fs::permissions(root / "locked.txt", fs::perms::none);
  auto got = read("locked.txt", folders);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "open " + at("locked.txt") + ": permission denied");
}

}  // namespace
}  // namespace olink::tools
