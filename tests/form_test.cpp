/*
 * Checks how form fields are read from query text and from request bodies. ParseFormText splits
 * and decodes one text, IsUrlEncodedForm decides whether a body counts as a form, and GatherForm
 * joins the two, with the body's fields ahead of the query's. FirstValue then picks the winner, so
 * the order of the fields decides which value a caller sees.
 */
#include <gtest/gtest.h>

#include "http/form.hpp"

namespace {

// A null contentType leaves the header out altogether, which is a different case from an empty
// one.
http::Request formRequest(const char* method, const char* query, const char* contentType,
                          std::string body) {
  http::Request request;
  request.message.method_string(method);
  request.rawQuery = query;
  if (contentType) request.message.set("Content-Type", contentType);
  request.message.body().text = std::move(body);
  return request;
}

}  // namespace

TEST(FormParsing, PiecesOfOneText) {
  // A fault costs only its own piece between two "&": a bare ";" or a broken escape such as %zz
  // drops that piece and keeps its neighbours. The split is at the first "=", so "k=a=b" has the
  // value "a=b". Plus signs become spaces before escapes are decoded, so "1+2%2B3" gives "1 2+3".
  const std::pair<const char*, http::FormFields> cases[] = {
      {"func=save&name=memo&value=hello", {{"func", "save"}, {"name", "memo"}, {"value", "hello"}}},
      {"func=save;name=a", {}},
      {"a=1;x&b=2", {{"b", "2"}}},
      {"&&a=&b&=c", {{"a", ""}, {"b", ""}, {"", "c"}}},
      {"value=1+2%2B3", {{"value", "1 2+3"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"func=save&name=%zz&value=x", {{"func", "save"}, {"value", "x"}}},
      {"n%41me=%e9%E9", {{"nAme", "\xE9\xE9"}}},
      {"x=%4", {}},
  };
  for (const auto& [text, expected] : cases) {
    http::FormFields fields;
    http::ParseFormText(text, fields);
    EXPECT_EQ(fields, expected) << text;
  }
}

TEST(FormParsing, MediaTypeOfTheBody) {
  EXPECT_TRUE(http::IsUrlEncodedForm("application/x-www-form-urlencoded"));
  EXPECT_TRUE(http::IsUrlEncodedForm("Application/X-WWW-Form-URLEncoded; charset=UTF-8"));
  EXPECT_FALSE(http::IsUrlEncodedForm(""));
  EXPECT_FALSE(http::IsUrlEncodedForm("multipart/form-data; boundary=x"));
  EXPECT_FALSE(http::IsUrlEncodedForm("text/plain"));
  // A parameter without a value spoils the whole field, even though the type before it is right.
  EXPECT_FALSE(http::IsUrlEncodedForm("application/x-www-form-urlencoded; charset"));
}

constexpr std::string_view kApiFields[] = {"func", "name", "value"};

TEST(FormParsing, BodyFieldsComeFirstAndOnlyForMethodsWithABody) {
  const char* kForm = "application/x-www-form-urlencoded";
  struct Case {
    http::Request request;
    const char* func;
  };
  Case cases[] = {
      {formRequest("POST", "func=save", kForm, "func=load"), "load"},
      {formRequest("PUT", "", kForm, "func=load"), "load"},
      {formRequest("PATCH", "", kForm, "func=load"), "load"},
      {formRequest("GET", "func=save", kForm, "func=load"), "save"},
      {formRequest("DELETE", "", kForm, "func=load"), ""},
      {formRequest("POST", "", nullptr, "func=load"), ""},
      {formRequest("POST", "", "multipart/form-data; boundary=b", "func=load"), ""},
      {formRequest("POST", "func=a&func=b", "text/plain", "func=load"), "a"},
  };
  for (Case& c : cases)
    EXPECT_EQ(http::FirstValue(http::GatherForm(c.request, kApiFields), "func"), c.func)
        << c.request.Method() << " " << c.request.rawQuery;

  // A body marked as too large does not stop the query's fields from being read.
  http::Request oversize = formRequest("POST", "name=q", kForm, "");
  oversize.message.body().tooLarge = true;
  const http::FormFields fields = http::GatherForm(oversize, kApiFields);
  EXPECT_EQ(http::FirstValue(fields, "func"), "");
  EXPECT_EQ(http::FirstValue(fields, "name"), "q");
}

TEST(FormParsing, OnlyTheFirstValueOfEachWantedNameIsKept) {
  // "fun%63" decodes to "func", so names are compared after decoding. Being first, it wins over
  // the 100000 later func=x pieces, none of which may be stored.
  std::string flood = "fun%63=load&";
  for (int i = 0; i < 100000; ++i) flood += "a&func=x&";
  flood += "name=n&value=v1&value=v2";
  http::FormFields fields;
  http::ParseFormText(flood, fields, kApiFields);
  const http::FormFields expected = {{"func", "load"}, {"name", "n"}, {"value", "v1"}};
  EXPECT_EQ(fields, expected);
}
