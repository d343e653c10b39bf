// Properties that must hold for any input, checked on many random ones (a fixed seed, so a failure
// repeats).
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <random>

#include "common/json_text.hpp"
#include "http/ranges.hpp"
#include "http/router.hpp"

namespace {

// The length runs from 0 to maxLength inclusive. The alphabet must not be empty, and a character
// repeated in it comes up more often. Plain remainders keep the sequence the same with any
// standard library, which its distributions do not promise.
std::string randomText(std::mt19937& random, std::string_view alphabet, size_t maxLength) {
  std::string text(random() % (maxLength + 1), '\0');
  for (char& c : text) c = alphabet[random() % alphabet.size()];
  return text;
}

// Keeps the low byte of each number, so zero bytes and invalid UTF-8 occur too.
std::string randomBytes(std::mt19937& random, size_t maxLength) {
  std::string text(random() % (maxLength + 1), '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

}  // namespace

TEST(Properties, CleanUrlPathsAreRootedCanonicalAndStable) {
  std::mt19937 random(11);
  for (int i = 0; i < 20000; ++i) {
    const std::string path = randomText(random, "/./..ab\\", 24);
    const std::string cleaned = http::CleanUrlPath(path);
    ASSERT_EQ(cleaned.front(), '/') << path;
    EXPECT_EQ(cleaned.find("//"), std::string::npos) << path;
    // The added slash lets a path that ends in "/." or "/.." be caught by the same search.
    EXPECT_EQ((cleaned + "/").find("/./"), std::string::npos) << path;
    EXPECT_EQ((cleaned + "/").find("/../"), std::string::npos) << path;
    // Cleaning twice changes nothing, so a redirect to a cleaned path does not lead to another.
    EXPECT_EQ(http::CleanUrlPath(cleaned), cleaned) << path;
  }
}

TEST(Properties, RangesStayInsideTheResource) {
  std::mt19937 random(12);
  for (int i = 0; i < 20000; ++i) {
    // From 0 to 49, so an empty resource is tried as well.
    const std::int64_t size = random() % 50;
    const std::string field = "bytes=" + randomText(random, "0123456789-, ", 16);
    const http::RangeRequest request = http::ParseRange(field, size);
    std::int64_t total = 0;
    for (const http::ByteRange& range : request.ranges) {
      EXPECT_GE(range.start, 0) << field;
      EXPECT_GT(range.length, 0) << field;
      EXPECT_LE(range.start + range.length, size) << field;
      total += range.length;
    }
    EXPECT_EQ(request.outcome == http::RangeOutcome::Ranges, !request.ranges.empty()) << field;
    // Overlapping ranges must not add up to more than the resource itself.
    EXPECT_LE(total, size) << field;
  }
}

TEST(Properties, JsonTextIsValidJsonThatKeepsValidText) {
  std::mt19937 random(13);
  for (int i = 0; i < 20000; ++i) {
    // Odd rounds use arbitrary bytes. Even rounds mix characters that need escaping with the
    // single bytes of two UTF-8 characters, which fall into whole and broken sequences.
    const std::string bytes = i % 2 ? randomBytes(random, 16)
                                    : randomText(random, "a<>&\"\\\n\x01\xC3\xA9\xE2\x80\xA8", 16);
    const std::string json = JsonString(bytes);
    boost::json::error_code ec;
    const boost::json::value value = boost::json::parse(json, ec);
    ASSERT_FALSE(ec) << json;
    EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
    // Valid text comes back unchanged; every invalid byte became U+FFFD.
    const std::string decoded(value.as_string());
    // A replacement character means that something was replaced, or stood there already, so only
    // texts without one are compared.
    if (decoded.find("\xEF\xBF\xBD") == std::string::npos) {
      EXPECT_EQ(decoded, bytes) << json;
    }
  }
}
