/*
 * Checks the rules that turn request text into decisions about an answer, mostly as tables of
 * input and expected result. Targets are decoded and cleaned into paths, names and leading bytes
 * choose a content type, and header fields select ranges or a conditional outcome. The functions
 * are called directly with fixed sizes and times, so no server or file on disk is involved.
 */
#include <gtest/gtest.h>

#include "http/conditional.hpp"
#include "http/content_types.hpp"
#include "http/ranges.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"
#include "http/url.hpp"

using namespace std::string_literals;

TEST(UrlPaths, CleaningKeepsTrailingSlash) {
  // Dot elements are resolved and cannot climb above the root. A slash at the end survives, but a
  // final "." leaves none: "/webapp/." becomes "/webapp", while "/webapp/sub/../" becomes
  // "/webapp/". A backslash is no separator here, so "..\b" is kept as an ordinary name.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"webapp", "/webapp"},
      {"//webapp//a.js", "/webapp/a.js"},
      {"/webapp/./a.js", "/webapp/a.js"},
      {"/webapp/../secret.txt", "/secret.txt"},
      {"/../..", "/"},
      {"/webapp/x/", "/webapp/x/"},
      {"/webapp/.", "/webapp"},
      {"/a/..\\b", "/a/..\\b"},
      {"/webapp/sub/../", "/webapp/"},
  };
  for (const auto& [input, cleaned] : cases) EXPECT_EQ(http::CleanUrlPath(input), cleaned) << input;
}

TEST(UrlPaths, EscapingAndDecoding) {
  EXPECT_EQ(http::EscapePath("/webapp/a b?#%\xC3\xA9"), "/webapp/a%20b%3F%23%25%C3%A9");
  EXPECT_EQ(http::EscapePath("$&+,/:;=@-_.~!'()*"), "$&+,/:;=@-_.~%21%27%28%29%2A");
  // Without the "./" a browser would take the "a:" at the start of the link for a scheme.
  EXPECT_EQ(http::RelativeLink("a:b"), "./a:b");
  EXPECT_EQ(http::RelativeLink("sub dir/"), "sub%20dir/");
  // The second argument decides whether a plus sign means a space, as it does in form data but not
  // in a path.
  EXPECT_EQ(PercentDecode("a%2fb+c", true), "a/b c");
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  EXPECT_FALSE(PercentDecode("100%", false));
  EXPECT_FALSE(PercentDecode("%zz", false));
  // Only the path is decoded. The query stays raw, so its broken escape %zz does no harm here,
  // while the same fault in a path refuses the whole target.
  auto target = http::ParseTarget("/webapp/a%20b.js?x=1&y=%zz");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, "/webapp/a b.js");
  EXPECT_EQ(target->rawQuery, "x=1&y=%zz");
  EXPECT_EQ(http::ParseTarget("http://127.0.0.1:1/api?func=load")->path, "/api");
  EXPECT_FALSE(http::ParseTarget("/bad%2"));
  EXPECT_FALSE(http::ParseTarget("*"));
}

// Cleaning a path keeps a backslash as part of a name, but Windows treats it as a separator, so
// this check splits at both. Only an element that is exactly ".." counts: "..a", "b.." and "..."
// are ordinary names.
TEST(StaticFiles, DotDotElementsAtEitherSeparator) {
  EXPECT_TRUE(http::ContainsDotDot("/webapp/..\\secret.txt"));
  EXPECT_TRUE(http::ContainsDotDot("/webapp/a/../b"));
  EXPECT_TRUE(http::ContainsDotDot(".."));
  EXPECT_FALSE(http::ContainsDotDot("/webapp/..a/b.."));
  EXPECT_FALSE(http::ContainsDotDot("/webapp/.../x"));
}

TEST(StaticFiles, ListingSortsByBytesAndEscapesBothWays) {
  constexpr auto kFile = platform::EntryKind::File;
  constexpr auto kDirectory = platform::EntryKind::Directory;
  // By bytes the order is "%", "<", "S", "a", "b", so the capital letter puts Sub ahead of the
  // lower-case names.
  const std::string page = http::ListingPage({{"b.txt", kFile},
                                              {"a&b.txt", kFile},
                                              {"Sub", kDirectory},
                                              {"<x>\"'", kFile},
                                              {"%25", kFile}});
  // The link is percent-encoded and the visible text is HTML-escaped, each from the raw name. A
  // file really called "%25" therefore links to "%2525", which decodes back to its name, and is
  // shown as "%25".
  EXPECT_EQ(page,
            "<pre>\n"
            "<a href=\"%2525\">%25</a>\n"
            "<a href=\"%3Cx%3E%22%27\">&lt;x&gt;&#34;&#39;</a>\n"
            "<a href=\"Sub/\">Sub/</a>\n"
            "<a href=\"a&b.txt\">a&amp;b.txt</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "</pre>\n");
}

// Only the last extension of the last path element counts: "a.tar.json" is JSON, and the dot in
// the folder "w.d" gives README no type.
TEST(ContentTypes, ByExtensionAsWrittenThenLowered) {
  EXPECT_EQ(http::ContentTypeByExtension("/w/app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(http::ContentTypeByExtension("/w/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(http::ContentTypeByExtension("/w/a.tar.json"), "application/json");
  EXPECT_EQ(http::ContentTypeByExtension("/w.d/README"), "");
  EXPECT_EQ(http::ContentTypeByExtension("/w/x.unknown"), "");
}

TEST(ContentTypes, RegisteredTypesAreLaidOverTheTableButNotOverThePagesOwnTypes) {
  http::ContentTypeTable table{{".js", "text/javascript; charset=utf-8"}, {".png", "image/png"}};
  // The types for .js, .mjs and .css are refused in any letter case, and even when the table has
  // no entry for them yet. Entries with an unfinished type or parameter are dropped, as are
  // extensions that lack a dot or a name after it.
  http::LayRegisteredTypes(table, {
                                      // Editors leave these behind; a page cannot load with them.
                                      {".js", "text/plain"},
                                      {".MJS", "text/plain"},
                                      {".css", "text/plain"},
                                      {".png", "image/x-png"},
                                      {".txt", "text/plain"},
                                      {".csv", "text/csv; Charset=windows-1252"},
                                      {".q", R"(text/x-q; a="b;c")"},
                                      {".bad", "text/html; lonely"},
                                      {".slash", "text/"},
                                      {".blank", ""},
                                      {".", "text/plain"},
                                      {"txt2", "text/plain"},
                                  });
  // Text types gain a UTF-8 charset unless they already name one in any letter case. The semicolon
  // inside the quotes of a="b;c" does not end that parameter.
  const http::ContentTypeTable expected{
      {".js", "text/javascript; charset=utf-8"},     {".png", "image/x-png"},
      {".txt", "text/plain; charset=utf-8"},         {".csv", "text/csv; Charset=windows-1252"},
      {".q", R"(text/x-q; a="b;c"; charset=utf-8)"},
  };
  EXPECT_EQ(table, expected);
}

TEST(ContentTypes, SniffingAfterTheMimeSniffingStandard) {
  // The s suffix keeps the NUL bytes, where a plain literal would end at the first. The MP4 sample
  // is split after \x18 because the "f" that follows would be read as another hex digit; 0x18 is
  // 24, the sample's full length. A tag name must also end properly, so "<htmlx" stays plain text.
  const std::pair<std::string, const char*> cases[] = {
      {"hello world\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"  <!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<htmlx", "text/plain; charset=utf-8"},
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\x89PNG\r\n\x1a\n\0\0"s, "image/png"},
      {"GIF89a...", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
      {"PK\x03\x04rest", "application/zip"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"\0asm\x01\0\0\0"s, "application/wasm"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0mp42isom"s,
       "video/mp4"},
      {"binary\x01\x02", "application/octet-stream"},
  };
  for (const auto& [data, type] : cases) EXPECT_EQ(http::SniffContentType(data), type) << data;
  // The control byte at index 600 lies past the part that is examined. Within it, the byte would
  // make the data binary, as in the last case above.
  EXPECT_EQ(http::SniffContentType(std::string(600, 'a') + "\x01"), "text/plain; charset=utf-8");
}

struct RangeCase {
  const char* field;
  http::RangeOutcome outcome;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // start, length
};

TEST(Ranges, ParsedAgainstTheResourceSize) {
  using http::RangeOutcome;
  // The resource has 10 bytes. A suffix counts from the end, so "-3" starts at 7, and "-30" is cut
  // to the whole length; "8-100" ends at the last byte, giving 2. A range past the end is dropped
  // while another remains, and only when none does is the request unsatisfiable. Ranges that
  // merely touch, such as 0-1 and 2-3, stay separate.
  const RangeCase cases[] = {
      {"", RangeOutcome::Whole, {}},
      {"bytes=0-4", RangeOutcome::Ranges, {{0, 5}}},
      {"bytes=5-", RangeOutcome::Ranges, {{5, 5}}},
      {"bytes=-3", RangeOutcome::Ranges, {{7, 3}}},
      {"bytes=-30", RangeOutcome::Ranges, {{0, 10}}},
      {"bytes=8-100", RangeOutcome::Ranges, {{8, 2}}},
      {"bytes=0-1, 4-5", RangeOutcome::Ranges, {{0, 2}, {4, 2}}},
      {"bytes=0-1,,20-30", RangeOutcome::Ranges, {{0, 2}}},
      {"bytes=10-", RangeOutcome::Unsatisfiable, {}},
      {"bytes=-0", RangeOutcome::Unsatisfiable, {}},
      {"bytes=0-9,0-9", RangeOutcome::Whole, {}},
      // Overlapping and out-of-order ranges cost more than the whole.
      {"bytes=0-1,1-2", RangeOutcome::Whole, {}},
      {"bytes=0-0,0-0", RangeOutcome::Whole, {}},
      {"bytes=4-5,0-1", RangeOutcome::Whole, {}},
      {"bytes=0-1,2-3", RangeOutcome::Ranges, {{0, 2}, {2, 2}}},
      {"items=0-1", RangeOutcome::Malformed, {}},
      {"bytes=5-1", RangeOutcome::Malformed, {}},
      {"bytes=a-b", RangeOutcome::Malformed, {}},
      {"bytes=1", RangeOutcome::Malformed, {}},
      {"bytes=--1", RangeOutcome::Malformed, {}},
      {"bytes=+1-2", RangeOutcome::Malformed, {}},
  };
  for (const RangeCase& c : cases) {
    const http::RangeRequest parsed = http::ParseRange(c.field, 10);
    EXPECT_EQ(parsed.outcome, c.outcome) << c.field;
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& range : parsed.ranges) got.emplace_back(range.start, range.length);
    EXPECT_EQ(got, c.ranges) << c.field;
  }
  // The last byte is start plus length minus one: 7 + 3 - 1 = 9. The extra parentheses keep the
  // macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ((http::ByteRange{7, 3}.ContentRange(10)), "bytes 7-9/10");
}

TEST(Ranges, ManyRangesAreAnsweredWithTheWhole) {
  // Builds one-byte ranges at even offsets, "0-0,2-2,4-4,", in order and with gaps, so that only
  // their number can be the reason for refusing them. The comma at the end adds an empty item,
  // which is not counted.
  const auto ranges = [](std::size_t count) {
    std::string field = "bytes=";
    for (std::size_t i = 0; i < count; ++i)
      field += std::to_string(2 * i) + "-" + std::to_string(2 * i) + ",";
    return field;
  };
  EXPECT_EQ(http::ParseRange(ranges(http::kMaxRanges), 1000).ranges.size(), http::kMaxRanges);
  EXPECT_EQ(http::ParseRange(ranges(http::kMaxRanges + 1), 1000).outcome,
            http::RangeOutcome::Whole);
}

TEST(Conditional, HttpDatesInAllThreeForms) {
  constexpr std::int64_t kDate = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(http::FormatHttpDate(kDate), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), kDate);
  // The two-digit year 94 must be read as 1994.
  EXPECT_EQ(http::ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), kDate);
  EXPECT_EQ(http::ParseHttpDate("Sun Nov  6 08:49:37 1994"), kDate);
  EXPECT_FALSE(http::ParseHttpDate("yesterday"));
  EXPECT_FALSE(http::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 CET"));
  // The preferred form's near misses read as the lenient reader reads them.
  for (const char* same : {"Sun,  6 Nov 1994 08:49:37 GMT", "Xyz, 06 Nov 1994 08:49:37 GMT",
                           "Sun,06 Nov 1994 08:49:37 GMT"})
    EXPECT_EQ(http::ParseHttpDate(same), kDate) << same;
  // The weekday is not compared with the date, but it must be made of letters: "Xyz" passes above
  // and "S1n" fails here. The other cases break the month, the hour's range, the end of the text,
  // a digit and the colons.
  for (const char* refused : {"Sun, 06 Nox 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:49:37 GMT",
                              "Sun, 06 Nov 1994 08:49:37 GMTx", "Sun, 0a Nov 1994 08:49:37 GMT",
                              "Sun, 06 Nov 1994 08-49-37 GMT", "S1n, 06 Nov 1994 08:49:37 GMT"})
    EXPECT_FALSE(http::ParseHttpDate(refused)) << refused;
  // The last second of a year: one more would be 1798761600, the start of 2027.
  EXPECT_EQ(http::ParseHttpDate("Thu, 31 Dec 2026 23:59:59 GMT"), 1798761599);
}

namespace {
http::Request requestWith(const char* method,
                          std::vector<std::pair<const char*, std::string>> fields) {
  http::Request request;
  request.message.method_string(method);
  for (const auto& [name, value] : fields) request.message.set(name, value);
  return request;
}
}  // namespace

TEST(Conditional, ModificationTimeIsTheOnlyValidator) {
  using http::Precondition;
  constexpr std::int64_t kModified = 784111777;
  const std::string same = http::FormatHttpDate(kModified);
  // HTTP dates carry whole seconds, so one second is the smallest difference a field can express.
  const std::string earlier = http::FormatHttpDate(kModified - 1);
  struct Case {
    const char* method;
    std::vector<std::pair<const char*, std::string>> fields;
    Precondition outcome;
    bool rangeApplies;
  };
  // There is no entity tag to match, so "abc" never matches and "*" always does. If-None-Match,
  // when present, takes the place of If-Modified-Since, and If-Match that of If-Unmodified-Since.
  // A matching If-None-Match gives NotModified for GET but PreconditionFailed for PUT. If-Range
  // needs the exact date; with any other value the range is ignored and the request still
  // proceeds.
  const Case cases[] = {
      {"GET", {}, Precondition::Proceed, false},
      {"GET", {{"If-Modified-Since", same}}, Precondition::NotModified, false},
      {"HEAD", {{"If-Modified-Since", same}}, Precondition::NotModified, false},
      {"GET", {{"If-Modified-Since", earlier}}, Precondition::Proceed, false},
      {"POST", {{"If-Modified-Since", same}}, Precondition::Proceed, false},
      {"GET", {{"If-Modified-Since", "garbage"}}, Precondition::Proceed, false},
      {"GET",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", same}},
       Precondition::Proceed,
       false},
      {"GET", {{"If-None-Match", "*"}}, Precondition::NotModified, false},
      {"PUT", {{"If-None-Match", "*"}}, Precondition::PreconditionFailed, false},
      {"GET", {{"If-Match", "\"abc\""}}, Precondition::PreconditionFailed, false},
      {"GET", {{"If-Match", "*"}, {"If-Unmodified-Since", earlier}}, Precondition::Proceed, false},
      {"GET", {{"If-Unmodified-Since", earlier}}, Precondition::PreconditionFailed, false},
      {"GET", {{"If-Unmodified-Since", same}}, Precondition::Proceed, false},
      {"GET", {{"Range", "bytes=0-1"}}, Precondition::Proceed, true},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", same}}, Precondition::Proceed, true},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", earlier}}, Precondition::Proceed, false},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"etag\""}}, Precondition::Proceed, false},
  };
  for (const Case& c : cases) {
    const http::PreconditionResult result =
        http::CheckPreconditions(requestWith(c.method, c.fields), kModified);
    // Many cases share a method, so the label spells out the fields as well to tell a failing one
    // from the rest.
    std::string label = c.method;
    for (const auto& [name, value] : c.fields) label += std::string(" ") + name + "=" + value;
    EXPECT_EQ(result.outcome, c.outcome) << label;
    EXPECT_EQ(result.rangeApplies, c.rangeApplies) << label;
  }
}
