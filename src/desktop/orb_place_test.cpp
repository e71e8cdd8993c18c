#include "desktop/orb_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "testing/testing.h"

namespace olink::desktop {

// For the failure messages; found by argument lookup, so outside the unnamed namespace.
std::ostream& operator<<(std::ostream& out, const Area& a) {
  return out << "(" << a.x << ", " << a.y << ", " << a.width << ", " << a.height << ")";
}

std::ostream& operator<<(std::ostream& out, const OrbSpot& s) {
  return out << "{x " << s.x << ", y " << s.y << ", v " << s.v << "}";
}

namespace {

namespace fs = std::filesystem;

constexpr Area kLaptop{0, 0, 1920, 1040};  // a 1080-pixel screen above a 40-pixel panel
constexpr Area kRightScreen{1920, 0, 1280, 1024};

TEST(OrbArea, HoldsWithTouchingEdges) {
  struct Case {
    Area inner;
    bool held;
  } cases[] = {
      {{0, 0, 68, 68}, true},       {{1852, 972, 68, 68}, true},  {{1853, 972, 68, 68}, false},
      {{1852, 973, 68, 68}, false}, {{-1, 0, 68, 68}, false},     {{0, -1, 68, 68}, false},
      {{0, 0, 1920, 1040}, true},   {{0, 0, 1921, 1040}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(kLaptop.holds(c.inner), c.held) << c.inner;
}

TEST(OrbFrame, OpensLeftwardsOnlyNearTheRightEdgeOfTheAreaHoldingTheDot) {
  struct Case {
    const char* what;
    OrbSpot spot;
    int width;
    std::vector<Area> areas;
    Area frame;
  } cases[] = {
      {"the dot", {1844, 964, 2}, 68, {kLaptop}, {1844, 964, 68, 68}},
      {"a pill with room to the right", {100, 500, 2}, 300, {kLaptop}, {100, 500, 300, 68}},
      {"a pill 100 pixels from the right edge", {1820, 500, 2}, 300, {kLaptop}, {1620, 500, 300, 68}},
      {"a pill ending exactly at the edge", {1620, 500, 2}, 300, {kLaptop}, {1620, 500, 300, 68}},
      {"a width below the dot's", {100, 500, 2}, 10, {kLaptop}, {100, 500, 68, 68}},
      {"a width above the largest", {100, 500, 2}, 5000, {kLaptop}, {100, 500, 640, 68}},
      {"a pill wider than its area stops at the left edge", {100, 10, 2}, 640, {{50, 0, 200, 500}},
       {50, 10, 640, 68}},
      {"on the second screen", {3100, 500, 2}, 300, {kLaptop, kRightScreen}, {2900, 500, 300, 68}},
      {"the first area holding the dot counts", {900, 0, 2}, 300, {{0, 0, 1000, 1000}, {0, 0, 2000, 1000}},
       {700, 0, 300, 68}},
      {"a dot in no area keeps its spot", {1900, 500, 2}, 300, {kLaptop}, {1900, 500, 300, 68}},
      {"no areas at all", {1900, 500, 2}, 300, {}, {1900, 500, 300, 68}},
  };
  for (const auto& c : cases) EXPECT_EQ(orb_frame(c.spot, c.width, c.areas), c.frame) << c.what;
}

TEST(OrbFrame, DefaultSpotIs76PixelsInFromThePrimaryWorkAreasCorner) {
  EXPECT_EQ(default_orb_spot(kLaptop), (OrbSpot{1844, 964, 2}));
  EXPECT_EQ(default_orb_spot(kRightScreen), (OrbSpot{3124, 948, 2}));
}

TEST(OrbSize, WidthFromThePagesEvent) {
  struct Case {
    const char* data;
    int width;
  } cases[] = {
      {"300", 300},   {"299.5", 300},  {"299.49", 299}, {"-0.5", 0},           {"-1.5", -1}, {"[250, 3]", 250},
      {"[250.5]", 251}, {"[]", 0},     {"[[100]]", 0},  {"\"300\"", 0},        {"true", 0},  {"null", 0},
      {"{\"w\":1}", 0}, {"1e20", std::numeric_limits<int>::max()}, {"-1e20", std::numeric_limits<int>::min()},
      {"18446744073709551615", std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(orb_size_width(nlohmann::json::parse(c.data)), c.width) << c.data;
}

TEST(OrbSpotText, ReadsTheCurrentLayoutAndConvertsTheEarlierOne) {
  struct Case {
    const char* text;
    std::optional<OrbSpot> spot;
  } cases[] = {
      {R"({"x":1812,"y":1004,"v":2})", OrbSpot{1812, 1004, 2}},
      {R"({"x":1812,"y":1004,"v":3})", OrbSpot{1812, 1004, 3}},
      {R"({"x":100,"y":200})", OrbSpot{390, 226, 2}},
      {R"({"x":100,"y":200,"v":1})", OrbSpot{390, 226, 2}},
      {R"({"x":100,"y":200,"v":0})", OrbSpot{390, 226, 2}},
      {R"({"x":-500,"y":20,"v":2,"other":true})", OrbSpot{-500, 20, 2}},
      {R"({"x":5,"v":2})", OrbSpot{5, 0, 2}},
      {R"({"x":"100","y":200})", std::nullopt},
      {R"({"x":1.5,"y":200})", std::nullopt},
      {R"({"x":4294967296,"y":200})", std::nullopt},
      {R"([100,200])", std::nullopt},
      {R"({"x":100,)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_orb_spot(c.text), c.spot) << c.text;
}

TEST(OrbSpotText, CompactWithTheVersionLeftOutWhenZero) {
  EXPECT_EQ(orb_spot_text({1812, 1004, 2}), R"({"x":1812,"y":1004,"v":2})");
  EXPECT_EQ(orb_spot_text({-3, 7, 0}), R"({"x":-3,"y":7})");
}

TEST(OrbSpotFile, InTheConfigurationFolder) {
  testing::FakeHome home;
  EXPECT_EQ(orb_spot_file(), home.config_dir() / "orb.json");
}

TEST(OrbSpotFile, SavedOwnerOnlyWithTheCurrentVersionInAMissingFolder) {
  testing::TempDir dir;
  fs::path file = dir / "config" / "orb.json";
  save_orb_spot(file, {100, 200, 0});
  EXPECT_EQ(testing::read_text(file), R"({"x":100,"y":200,"v":2})");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(load_orb_spot(file), (OrbSpot{100, 200, 2}));
}

TEST(OrbSpotFile, MissingOrDamagedMeansNoSpot) {
  testing::TempDir dir;
  EXPECT_EQ(load_orb_spot(dir / "orb.json"), std::nullopt);
  EXPECT_EQ(load_orb_spot({}), std::nullopt);
  testing::write_text(dir / "orb.json", "{\"x\":");
  EXPECT_EQ(load_orb_spot(dir / "orb.json"), std::nullopt);
  fs::create_directory(dir / "folder.json");
  EXPECT_EQ(load_orb_spot(dir / "folder.json"), std::nullopt);
}

TEST(OrbSpotFile, SavingIntoAnUnwritablePlaceIsIgnored) {
  testing::TempDir dir;
  testing::write_text(dir / "file", "");
  save_orb_spot(dir / "file" / "orb.json", {1, 2, 2});  // a file where the folder should be
  save_orb_spot({}, {1, 2, 2});
  EXPECT_FALSE(fs::exists(dir / "file" / "orb.json"));
}

class OrbPlacing : public ::testing::Test {
 protected:
  fs::path file() const { return dir / "orb.json"; }
  void save(const std::string& text) { testing::write_text(file(), text); }
  std::string saved() const { return fs::exists(file()) ? testing::read_text(file()) : "(none)"; }

  testing::TempDir dir;
  OrbPlacement orb{file()};
  Screens laptop{{kLaptop}, kLaptop};
  Screens two_screens{{kLaptop, kRightScreen}, kLaptop};
};

TEST_F(OrbPlacing, FirstStartShowsTheDotAtTheBottomRightWithoutSaving) {
  EXPECT_TRUE(orb.show());
  EXPECT_EQ(orb.fit(laptop), (Area{1844, 964, 68, 68}));
  EXPECT_EQ(orb.fit(laptop), std::nullopt);  // already there
  EXPECT_EQ(saved(), "(none)");
}

TEST_F(OrbPlacing, APillNearTheRightEdgeOpensLeftwardsAndFoldsBackToTheSpot) {
  save(R"({"x":1820,"y":500,"v":2})");
  orb.show();
  EXPECT_EQ(orb.fit(laptop), (Area{1820, 500, 68, 68}));
  EXPECT_TRUE(orb.resize(300));
  EXPECT_EQ(orb.fit(laptop), (Area{1620, 500, 300, 68}));
  EXPECT_FALSE(orb.settled({1620, 500, 300, 68}));  // the program's own move
  EXPECT_TRUE(orb.resize(68));
  EXPECT_EQ(orb.fit(laptop), (Area{1820, 500, 68, 68}));
  EXPECT_FALSE(orb.settled({1821, 499, 68, 68}));  // within a pixel
  EXPECT_EQ(saved(), R"({"x":1820,"y":500,"v":2})");
}

TEST_F(OrbPlacing, ADragToAnotherScreenIsSavedAndUsedWhenShownAnew) {
  orb.show();
  orb.fit(two_screens);
  EXPECT_TRUE(orb.settled({2500, 300, 68, 68}));
  EXPECT_EQ(saved(), R"({"x":2500,"y":300,"v":2})");
  EXPECT_EQ(orb.fit(two_screens), std::nullopt);  // the window is where the person left it
  orb.hide();
  OrbPlacement next_run{file()};
  next_run.show();
  EXPECT_EQ(next_run.fit(two_screens), (Area{2500, 300, 68, 68}));
}

TEST_F(OrbPlacing, AWidePillDraggedPastTheRightEdgeIsPulledBackInside) {
  orb.show();
  orb.fit(laptop);
  orb.resize(300);
  orb.fit(laptop);
  EXPECT_TRUE(orb.settled({1800, 500, 300, 68}));
  EXPECT_EQ(saved(), R"({"x":1800,"y":500,"v":2})");
  EXPECT_EQ(orb.fit(laptop), (Area{1620, 500, 300, 68}));
}

TEST_F(OrbPlacing, ASavedSpotThatFitsNoWorkAreaGivesTheDefault) {
  struct Case {
    const char* file;
    Area frame;
  } cases[] = {
      {R"({"x":2500,"y":300,"v":2})", {1844, 964, 68, 68}},  // on a screen no longer attached
      {R"({"x":1880,"y":300,"v":2})", {1844, 964, 68, 68}},  // half off the screen
      {R"({"x":100,"y":200})", {390, 226, 68, 68}},           // the earlier layout, converted
      {R"({"x":100,)", {1844, 964, 68, 68}},                  // damaged
      {R"({"x":0,"y":972,"v":2})", {0, 972, 68, 68}},         // touching the corner
  };
  for (const auto& c : cases) {
    save(c.file);
    OrbPlacement fresh{file()};
    fresh.show();
    EXPECT_EQ(fresh.fit(laptop), c.frame) << c.file;
  }
}

TEST_F(OrbPlacing, WithoutAPrimaryScreenTheWindowKeepsItsBounds) {
  orb.show();
  EXPECT_EQ(orb.fit({{kLaptop}, std::nullopt}), std::nullopt);
  EXPECT_EQ(orb.frame(), Area{});
  EXPECT_EQ(orb.fit(laptop), (Area{1844, 964, 68, 68}));
}

TEST_F(OrbPlacing, OnlyAChangedWidthWhileShownAsksForAFit) {
  EXPECT_FALSE(orb.resize(300));  // hidden: taken, used when shown
  EXPECT_EQ(orb.width(), 300);
  orb.show();  // shown anew: a dot again
  EXPECT_EQ(orb.width(), 68);
  EXPECT_FALSE(orb.show());
  struct Case {
    int width;
    bool fit;
    int stored;
  } cases[] = {{0, false, 68}, {-5, false, 68}, {68, false, 68}, {40, false, 68},
               {250, true, 250}, {250, false, 250}, {9999, true, 640}, {700, false, 640}};
  for (const auto& c : cases) {
    EXPECT_EQ(orb.resize(c.width), c.fit) << c.width;
    EXPECT_EQ(orb.width(), c.stored) << c.width;
  }
}

TEST_F(OrbPlacing, ShownAnewItRereadsTheSavedSpot) {
  orb.show();
  EXPECT_EQ(orb.fit(laptop), (Area{1844, 964, 68, 68}));
  save(R"({"x":10,"y":20,"v":2})");
  EXPECT_EQ(orb.fit(laptop), std::nullopt);  // placed: the file is read once per showing
  orb.hide();
  orb.show();
  EXPECT_EQ(orb.fit(laptop), (Area{10, 20, 68, 68}));
}

}  // namespace
}  // namespace olink::desktop
