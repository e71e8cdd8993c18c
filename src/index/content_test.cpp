#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "index/index.h"
#include "testing/testing.h"

namespace olink::index {
namespace {

namespace fs = std::filesystem;

struct Member {
  std::string name;
  std::string data;
};

// A ZIP archive with the members in the order given; `stored` members are not compressed.
void make_zip(const fs::path& path, const std::vector<Member>& members, bool stored = false) {
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& m : members) {
    zip_source_t* source = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
    zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    if (stored) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

TEST(ContentsTest, TextFiles) {
  olink::testing::TempDir tmp;
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"ten.txt", "0123456789", "0123456789"},
      {"empty.txt", "", ""},
      {"utf16.txt", std::string("\xff\xfeh\0i\0", 6), ""},
      {"accents.md", "Città", "Città"},
  };
  for (const auto& c : cases) {
    olink::testing::write_text(tmp / c.name, c.bytes);
    EXPECT_EQ(contents((tmp / c.name).string()), c.text) << c.name;
  }
  EXPECT_EQ(contents((tmp / "missing.txt").string()), "");
}

TEST(ContentsTest, PlainFilesAreReadOnlyUpTo256KiB) {
  olink::testing::TempDir tmp;
  olink::testing::write_text(tmp / "big.log", std::string(262'144, 'a') + "tail");
  EXPECT_EQ(contents((tmp / "big.log").string()), std::string(262'144, 'a'));
}

TEST(ContentsTest, ACutInsideACharacterDropsOnlyThatCharacter) {
  olink::testing::TempDir tmp;
  const std::size_t cut = 262'144;
  auto as = [](std::size_t n) { return std::string(n, 'a'); };
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"two bytes, one before the cut", as(cut - 1) + "\u00e9 rest", as(cut - 1)},
      {"three bytes, one before the cut", as(cut - 1) + "\u20ac rest", as(cut - 1)},
      {"three bytes, two before the cut", as(cut - 2) + "\u20ac rest", as(cut - 2)},
      {"four bytes, three before the cut", as(cut - 3) + "\U0001F600 rest", as(cut - 3)},
      {"a character ending at the cut", as(cut - 2) + "\u00e9 rest", as(cut - 2) + "\u00e9"},
      {"an invalid byte before the cut", as(cut - 2) + "\xff\xc3\xa9", ""},
      {"a short file ending in half a character", "ab\xc3", ""},
  };
  for (const auto& c : cases) {
    olink::testing::write_text(tmp / "cut.txt", c.bytes);
    EXPECT_EQ(contents((tmp / "cut.txt").string()), c.text) << c.name;
  }
}

TEST(ContentsTest, OfficeFiles) {
  olink::testing::TempDir tmp;
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::string text;
  };
  const Case cases[] = {
      {"report.docx",
       {{"[Content_Types].xml", "<Types>skip</Types>"},
        {"word/document.xml", "<w:p><w:r><w:t>Rela</w:t></w:r><w:r><w:t>zione &amp; a<>b <x</w:t></w:r></w:p> 1 < 2"},
        {"word/styles.xml", "<s>skip</s>"}},
       "   Rela    zione &amp; a<>b     1 < 2 "},
      {"deck.pptx",
       {{"ppt/slides/slide2.xml", "<a>two</a>"},
        {"ppt/slides/slide10.xml", "<a>ten</a>"},
        {"ppt/slides/slide1.xml", "<a>one</a>"},
        {"ppt/slides/_rels/slide1.xml.rels", "<r>skip</r>"},
        {"ppt/notesSlides/notesSlide1.xml", "<n>skip</n>"}},
       " one   ten   two  "},
      {"book.xlsx",
       {{"xl/worksheets/sheet1.xml", "<c><v>42</v><is><t>inline</t></is></c>"},
        {"xl/sharedStrings.xml", "<sst><si><t>shared</t></si></sst>"},
        {"xl/styles.xml", "<s>skip</s>"}},
       "   shared      42   inline    "},
      {"Upper.DOCX", {{"word/document.xml", "<p>x</p>"}}, " x  "},
  };
  for (const auto& c : cases) {
    make_zip(tmp / c.name, c.members);
    EXPECT_EQ(contents((tmp / c.name).string()), c.text) << c.name;
  }
}

TEST(ContentsTest, OfficeFailuresGiveEmptyText) {
  olink::testing::TempDir tmp;
  olink::testing::write_text(tmp / "fake.docx", "plain text, no archive");
  EXPECT_EQ(contents((tmp / "fake.docx").string()), "");
  EXPECT_EQ(contents((tmp / "missing.pptx").string()), "");
  // A real presentation of 60 MiB is over the limit.
  make_zip(tmp / "huge.pptx",
           {{"ppt/slides/slide1.xml", "<a>one</a>"}, {"ppt/media/big.bin", std::string(60 << 20, 'x')}}, true);
  ASSERT_GT(fs::file_size(tmp / "huge.pptx"), 52'428'800u);
  EXPECT_EQ(contents((tmp / "huge.pptx").string()), "");
}

TEST(ContentsTest, OfficeMembersAreReadUpToOneMebibyte) {
  olink::testing::TempDir tmp;
  make_zip(tmp / "long.docx", {{"word/document.xml", std::string(1'048'576, 'a') + "tail"}});
  EXPECT_EQ(contents((tmp / "long.docx").string()), std::string(262'144, 'a'));
  make_zip(tmp / "cut.xlsx", {{"xl/sharedStrings.xml", std::string(1'048'576, 'a') + "<t>tail</t>"}});
  EXPECT_EQ(contents((tmp / "cut.xlsx").string()).find("tail"), std::string::npos);
}

TEST(ContentsTest, OfficeFilesOpenAtMostAThousandTextParts) {
  olink::testing::TempDir tmp;
  std::vector<Member> members;
  for (int i = 0; i < 1'001; ++i) {
    std::string n = std::to_string(10'000 + i);
    members.push_back({"ppt/slides/slide" + n + ".xml", "<a>w" + n + "</a>"});
    members.push_back({"ppt/media/image" + n + ".png", "not text"});
  }
  members[members.size() - 2].data = "<a>needle</a>";
  make_zip(tmp / "many.pptx", members);
  std::string text = contents((tmp / "many.pptx").string());
  EXPECT_NE(text.find("w10999"), std::string::npos);
  EXPECT_EQ(text.find("needle"), std::string::npos);
}

// An archive declaring more members than any real document is not opened at all: libzip
// would read its whole member list first.
TEST(ContentsTest, OfficeFilesWithCountlessMembersAreNotOpened) {
  olink::testing::TempDir tmp;
  for (int count : {20'000, 20'001}) {
    std::vector<Member> members{{"word/document.xml", "<w>needle</w>"}};
    for (int i = 1; i < count; ++i) members.push_back({"m/" + std::to_string(i), ""});
    make_zip(tmp / "many.docx", members, true);
    EXPECT_EQ(contents((tmp / "many.docx").string()).find("needle") != std::string::npos, count == 20'000) << count;
  }
}

TEST(ContentsTest, OfficeReadingStopsOnceTheDeadlineHasPassed) {
  olink::testing::TempDir tmp;
  make_zip(tmp / "deck.pptx", {{"ppt/slides/slide1.xml", "<a>one</a>"}, {"ppt/slides/slide2.xml", "<a>two</a>"}});
  const std::string path = (tmp / "deck.pptx").string();
  TextReader late(core::SteadyClock::now() - std::chrono::seconds(1));
  EXPECT_EQ(late.read(path), "");
  EXPECT_TRUE(late.cut_short());
  TextReader reader;
  EXPECT_EQ(reader.read(path), " one   two  ");
  EXPECT_FALSE(reader.cut_short());
}

TEST(ContentsTest, OfficeParts) {
  struct Case {
    const char* ext;
    const char* member;
    bool text;
  };
  const Case cases[] = {
      {"docx", "word/document.xml", true},       {"docx", "word/document2.xml", false},
      {"pptx", "ppt/slides/slide7.xml", true},   {"pptx", "ppt/slides/slide7.xml.rels", false},
      {"xlsx", "xl/sharedStrings.xml", true},    {"xlsx", "xl/worksheets/sheet3.xml", true},
      {"xlsx", "xl/worksheets/_rels/x", false},  {"txt", "word/document.xml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(office_part(c.ext, c.member), c.text) << c.ext << " " << c.member;
}

}  // namespace
}  // namespace olink::index
