#include "core/timetext.h"

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace olink::core {
namespace {

using namespace std::chrono;

// 2024-05-01T12:03:09Z
const Time kNoonish = Time(seconds(1714564989));
// India's zone as a rule, which Windows' C library reads too (it knows no zone names); it
// has no summer time, which Wine's takes from the host's zone rather than the rule.
constexpr char kIndia[] = "IST-5:30";

class TimeText : public ::testing::Test {
 protected:
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
};

TEST_F(TimeText, UtcToTheSecond) {
  EXPECT_EQ(utc_seconds(kNoonish), "2024-05-01T12:03:09Z");
  EXPECT_EQ(utc_seconds(kNoonish + milliseconds(999)), "2024-05-01T12:03:09Z");
}

TEST_F(TimeText, LocalWithOffset) {
  testing::ScopedEnv tz("TZ", kIndia);
  tzset();
  EXPECT_EQ(local_seconds(kNoonish), "2024-05-01T17:33:09+05:30");
  EXPECT_EQ(local_hours_minutes(kNoonish), "17:33");
  EXPECT_EQ(local_clock(kNoonish), "17:33:09");
  EXPECT_EQ(local_date(kNoonish), "2024-05-01");
  EXPECT_EQ(local_precise(kNoonish + milliseconds(250)), "2024-05-01T17:33:09.25+05:30");
  EXPECT_EQ(local_precise(kNoonish), "2024-05-01T17:33:09+05:30");
}

TEST_F(TimeText, LocalUtcIsWrittenZ) {
  testing::ScopedEnv tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(local_seconds(kNoonish), "2024-05-01T12:03:09Z");
}

TEST_F(TimeText, ParsesRfc3339) {
  EXPECT_EQ(parse_rfc3339("2024-05-01T12:03:09Z"), kNoonish);
  EXPECT_EQ(parse_rfc3339("2024-05-01T14:03:09+02:00"), kNoonish);
  EXPECT_EQ(parse_rfc3339("2024-05-01T12:03:09.5Z"), kNoonish + milliseconds(500));
  for (const char* bad : {"2024-05-01", "2024-05-01T12:03:09", "01/05/2024", "2024-02-30T00:00:00Z",
                          "2024-05-01T12:03:09+0200", "2024-05-01T24:00:00Z", ""}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST_F(TimeText, ParsesDates) {
  EXPECT_EQ(parse_date_utc("2024-05-01"), Time(seconds(1714521600)));
  EXPECT_FALSE(parse_date_utc("2024-5-1"));
  EXPECT_FALSE(parse_date_utc("2024-05-01x"));
  testing::ScopedEnv tz("TZ", kIndia);
  tzset();
  EXPECT_EQ(parse_date_local("2024-05-01"), Time(seconds(1714521600 - 19800)));
}

}  // namespace
}  // namespace olink::core
