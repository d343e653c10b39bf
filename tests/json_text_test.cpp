/*
 * Compares the exact output of JsonString and JsonStringArray, whose texts must be fit for HTML
 * and scripts as well as JSON.
 */
#include <gtest/gtest.h>

#include "common/json_text.hpp"

TEST(JsonText, EscapesForHtmlAndScriptAndReplacesInvalidBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain/text\x7F", "\"plain/text\x7F\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\x1b\x01", R"("\n\r\t\u001b\u0001")"},
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xFF\xFE"
       "b",
       R"("a\ufffd\ufffdb")"},
      {"\xC3", R"("\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // an overlong form
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << json;
}

TEST(JsonText, ListsOfTexts) {
  EXPECT_EQ(JsonStringArray({}), "[]");
  EXPECT_EQ(JsonStringArray({"a", "<"}), R"(["a","\u003c"])");
}
