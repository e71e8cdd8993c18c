#include "core/timetext.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

#include "core/local_time.h"

namespace olink::core {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct Split {
  std::time_t secs;
  long nanos;  // 0..999999999
};

Split split(Time t) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  return {static_cast<std::time_t>(secs), static_cast<long>(rest)};
}

std::string date_time(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string zone(long offset_seconds) {
  if (offset_seconds == 0) return "Z";
  char sign = offset_seconds < 0 ? '-' : '+';
  long a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60);
}

std::string fraction(long nanos) {
  if (nanos == 0) return "";
  std::string digits = fmt::format("{:09}", nanos);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}

// Seconds since the epoch of a valid broken-down UTC time: timegm, which not every C
// library has.
std::time_t utc_time_of(const std::tm& tm) {
  using namespace std::chrono;
  sys_days day = year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday;
  auto t = sys_seconds(day) + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
  return static_cast<std::time_t>(t.time_since_epoch().count());
}

std::tm utc_tm(std::time_t secs) {
  using namespace std::chrono;
  auto t = sys_seconds(seconds(secs));
  auto day = floor<days>(t);
  year_month_day date(day);
  hh_mm_ss time_of_day(t - day);
  std::tm tm{};
  tm.tm_year = static_cast<int>(date.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  tm.tm_hour = static_cast<int>(time_of_day.hours().count());
  tm.tm_min = static_cast<int>(time_of_day.minutes().count());
  tm.tm_sec = static_cast<int>(time_of_day.seconds().count());
  return tm;
}

// The local offset from UTC at `secs`, for a local time `local` of that moment.
long offset_of(const std::tm& local, std::time_t secs) { return static_cast<long>(utc_time_of(local) - secs); }

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool valid_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

struct Date {
  int year, month, day;
};

std::optional<Date> date_at_start(std::string_view text) {
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  if (!year || !month || !day || text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!valid_date(*year, *month, *day)) return std::nullopt;
  return Date{*year, *month, *day};
}

std::tm tm_of(const Date& d, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return tm;
}

}  // namespace

std::string utc_seconds(Time t) {
  return date_time(utc_tm(split(t).secs)) + "Z";
}

std::string local_seconds(Time t) {
  std::time_t secs = split(t).secs;
  std::tm tm = local_tm(secs);
  return date_time(tm) + zone(offset_of(tm, secs));
}

std::string local_precise(Time t) {
  Split s = split(t);
  std::tm tm = local_tm(s.secs);
  return date_time(tm) + fraction(s.nanos) + zone(offset_of(tm, s.secs));
}

std::string local_hours_minutes(Time t) {
  std::tm tm = local_tm(split(t).secs);
  return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

std::string local_clock(Time t) {
  std::tm tm = local_tm(split(t).secs);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string local_date(Time t) {
  std::tm tm = local_tm(split(t).secs);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::optional<Time> parse_rfc3339(std::string_view text) {
  auto date = date_at_start(text);
  if (!date || text.size() < 20 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!hour || !minute || !second || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::size_t pos = 19;
  long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long scale = 100'000'000;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  long offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    auto oh = digits(text, pos + 1, 2);
    auto om = digits(text, pos + 4, 2);
    if (!oh || !om || pos + 3 >= text.size() || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  }
  if (pos != text.size()) return std::nullopt;
  std::tm tm = tm_of(*date, *hour, *minute, *second);
  std::time_t secs = utc_time_of(tm) - offset;
  return Time(duration_cast<Clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

std::optional<Time> parse_date_utc(std::string_view text) {
  auto date = date_at_start(text);
  if (!date || text.size() != 10) return std::nullopt;
  std::tm tm = tm_of(*date);
  return Clock::from_time_t(utc_time_of(tm));
}

std::optional<Time> parse_date_local(std::string_view text) {
  auto date = date_at_start(text);
  if (!date || text.size() != 10) return std::nullopt;
  std::tm tm = tm_of(*date);
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

}  // namespace olink::core
