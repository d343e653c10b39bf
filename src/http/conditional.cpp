/*
 * Weighs a request's conditional fields against a file's modification time, and converts HTTP
 * dates to and from Unix seconds. Each helper answers None when its field is missing or does not
 * apply, which lets CheckPreconditions move on to the next; True and False say whether the stated
 * condition holds. No entity tag is compared with the file, so only "*" matches in a tag list and
 * dates decide the rest.
 */
#include "http/conditional.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "http/url.hpp"

namespace http {
namespace {

enum class Condition { None, True, False };

// Walks a list of entity tags; true when "*" is among them. A malformed list ends the walk.
bool listHasStar(std::string_view list) {
  // Quoted tags are skipped whole, so a star inside quotes does not count: W/"a", * gives true,
  // but "*" in quotes gives false. Each turn removes at least one character, so the walk ends.
  for (;;) {
    list = TrimBlanks(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    if (list.rfind("W/", 0) == 0) list.remove_prefix(2);
    if (list.empty() || list.front() != '"') return false;
    const size_t close = list.find('"', 1);
    if (close == std::string_view::npos) return false;
    list.remove_prefix(close + 1);
  }
}

bool isEntityTag(std::string_view text) {
  text = TrimBlanks(text);
  if (text.rfind("W/", 0) == 0) text.remove_prefix(2);
  // The length test keeps a single quote mark from serving as both the opening and the closing
  // one.
  return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

bool isGetOrHead(const Request& request) {
  return request.Method() == "GET" || request.Method() == "HEAD";
}

Condition ifMatch(const Request& request) {
  if (!request.HasField("If-Match")) return Condition::None;
  const std::string_view field = request.Field("If-Match");
  if (field.empty()) return Condition::None;
  // A list of tags without a star is False, which CheckPreconditions turns into a failed
  // precondition.
  return listHasStar(field) ? Condition::True : Condition::False;
}

Condition ifUnmodifiedSince(const Request& request, std::int64_t modified) {
  const std::string_view field = request.Field("If-Unmodified-Since");
  if (field.empty() || !HasModificationTime(modified)) return Condition::None;
  const auto since = ParseHttpDate(field);
  if (!since) return Condition::None;
  // Equal times count as unmodified.
  return modified <= *since ? Condition::True : Condition::False;
}

Condition ifNoneMatch(const Request& request) {
  const std::string_view field = request.Field("If-None-Match");
  if (field.empty()) return Condition::None;
  // The sense is reversed from ifMatch: a star matches the file, so the condition that none match
  // is False.
  return listHasStar(field) ? Condition::False : Condition::True;
}

Condition ifModifiedSince(const Request& request, std::int64_t modified) {
  if (!isGetOrHead(request)) return Condition::None;
  const std::string_view field = request.Field("If-Modified-Since");
  if (field.empty() || !HasModificationTime(modified)) return Condition::None;
  const auto since = ParseHttpDate(field);
  if (!since) return Condition::None;
  // False means the file is no newer than the client's copy, which leads to NotModified.
  return modified <= *since ? Condition::False : Condition::True;
}

Condition ifRange(const Request& request, std::int64_t modified) {
  if (!isGetOrHead(request)) return Condition::None;
  const std::string_view field = request.Field("If-Range");
  if (field.empty()) return Condition::None;
  // A tag cannot be confirmed, so the range is dropped and the whole file is sent.
  if (isEntityTag(field)) return Condition::False;
  if (!HasModificationTime(modified)) return Condition::False;
  const auto date = ParseHttpDate(field);
  // The times must be equal, not merely no later: a file replaced by an older one also differs
  // from the part the client holds.
  return date && *date == modified ? Condition::True : Condition::False;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The index counts from 0, and the -1 for an unknown name is what toSeconds refuses as a month.
int monthIndex(std::string_view name) {
  for (int i = 0; i < 12; ++i)
    if (name == kMonths[i]) return i;
  return -1;
}

// Seconds since the Unix epoch of a UTC calendar time; a day past the month's end, or a negative
// time of day, carries over as the C library's timegm does.
std::optional<std::int64_t> toSeconds(int year, int month, int day, int hour, int minute,
                                      int second) {
  // Second 60 is let through for leap seconds and runs on into the next minute.
  if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  using namespace std::chrono;
  // Counting days from the first of the month lets an overlong date carry over: 31 February 2023
  // becomes 3 March.
  const sys_days date =
      sys_days(std::chrono::year(year) / std::chrono::month(month + 1) / 1) + days(day - 1);
  return (date + hours(hour) + minutes(minute) + seconds(second)).time_since_epoch().count();
}

}  // namespace

bool HasModificationTime(std::int64_t modifiedSeconds) {
  // Zero stands for no time known, so a file dated exactly at the epoch is treated as having none.
  return modifiedSeconds != 0;
}

std::string FormatHttpDate(std::int64_t unixSeconds) {
  using namespace std::chrono;
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const sys_seconds time{seconds(unixSeconds)};
  // Rounding down keeps the time of day positive before 1970: -1 gives Wed, 31 Dec 1969 23:59:59,
  // where truncation would land on 1 January.
  const sys_days date = floor<days>(time);
  const year_month_day calendar(date);
  const hh_mm_ss clock(time - date);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kWeekdays[weekday(date).c_encoding()], static_cast<unsigned>(calendar.day()),
                kMonths[static_cast<unsigned>(calendar.month()) - 1],
                static_cast<int>(calendar.year()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

namespace {

// The two digits at the position, or -1.
int twoDigits(std::string_view text, std::size_t at) {
  // The caller must make sure that both positions lie within the text; parseFixedDate does so with
  // its length test.
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (!digit(at) || !digit(at + 1)) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The preferred form, exactly as servers write it ("Sun, 06 Nov 1994 08:49:37 GMT"), read without
// the C library: what revalidating clients send back. Empty for any other text.
std::optional<std::int64_t> parseFixedDate(std::string_view text) {
  const auto letter = [&](std::size_t i) {
    return (text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z');
  };
  // The length is tested first because every later position relies on it. The weekday need only be
  // three letters and is not compared with the date.
  if (text.size() != 29 || !letter(0) || !letter(1) || !letter(2) || text.substr(3, 2) != ", " ||
      text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':' ||
      text.substr(25) != " GMT")
    return std::nullopt;
  const int day = twoDigits(text, 5), century = twoDigits(text, 12), years = twoDigits(text, 14),
            hour = twoDigits(text, 17), minute = twoDigits(text, 20), second = twoDigits(text, 23);
  if (day < 0 || century < 0 || years < 0 || hour < 0 || minute < 0 || second < 0)
    return std::nullopt;
  // Century 19 and years 94 make 1994.
  return toSeconds(century * 100 + years, monthIndex(text.substr(8, 3)), day, hour, minute, second);
}

}  // namespace

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  // Text that is not in the fixed form, or whose values are out of range, goes on to the looser
  // forms below.
  if (const auto date = parseFixedDate(text)) return date;
  const std::string value(text);
  char weekday[16] = {}, month[4] = {}, zone[4] = {};
  // %n stores in used how far the scan got and is not counted in the result, so comparing it with
  // the length refuses trailing text. Two-digit years below 70 fall in the 2000s: 94 means 1994
  // and 37 means 2037.
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // Sun, 06 Nov 1994 08:49:37 GMT
  if (std::sscanf(value.c_str(), "%3[A-Za-z], %2d %3s %4d %2d:%2d:%2d %3s%n", weekday, &day, month,
                  &year, &hour, &minute, &second, zone, &used) == 8 &&
      used == static_cast<int>(value.size()) && std::strcmp(zone, "GMT") == 0)
    return toSeconds(year, monthIndex(month), day, hour, minute, second);
  // Sunday, 06-Nov-94 08:49:37 GMT
  if (std::sscanf(value.c_str(), "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d %3s%n", weekday, &day, month,
                  &year, &hour, &minute, &second, zone, &used) == 8 &&
      used == static_cast<int>(value.size()) && std::strcmp(zone, "GMT") == 0)
    return toSeconds(year + (year < 70 ? 2000 : 1900), monthIndex(month), day, hour, minute,
                     second);
  // Sun Nov  6 08:49:37 1994
  if (std::sscanf(value.c_str(), "%3[A-Za-z] %3s %2d %2d:%2d:%2d %4d%n", weekday, month, &day,
                  &hour, &minute, &second, &year, &used) == 7 &&
      used == static_cast<int>(value.size()))
    return toSeconds(year, monthIndex(month), day, hour, minute, second);
  return std::nullopt;
}

PreconditionResult CheckPreconditions(const Request& request, std::int64_t modified) {
  Condition condition = ifMatch(request);
  // The date is asked only when If-Match gave no verdict, so a matching star outweighs an older
  // date.
  if (condition == Condition::None) condition = ifUnmodifiedSince(request, modified);
  if (condition == Condition::False) return {Precondition::PreconditionFailed, false};
  switch (ifNoneMatch(request)) {
    case Condition::False:
      // A match means a reader's copy is still good, but for other methods it means the request
      // must not go ahead.
      return {isGetOrHead(request) ? Precondition::NotModified : Precondition::PreconditionFailed,
              false};
    case Condition::None:
      if (ifModifiedSince(request, modified) == Condition::False)
        return {Precondition::NotModified, false};
      break;
    // If-None-Match was present and nothing matched, so If-Modified-Since is left unread and
    // cannot turn the answer into NotModified.
    case Condition::True:
      break;
  }
  // Without If-Range the result is None and the range stands; only a False drops it.
  const bool rangeApplies =
      !request.Field("Range").empty() && ifRange(request, modified) != Condition::False;
  return {Precondition::Proceed, rangeApplies};
}

}  // namespace http
