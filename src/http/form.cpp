/*
 * Turns url-encoded text into a list of name and value pairs. Both forms of ParseFormText run the
 * same splitter, parseForm, and differ only in the test put to each decoded name. GatherForm runs
 * it over the body, when there is a usable one, and then over the query into the same list, so a
 * value in the body wins over one in the query. FirstValue reads from such a list.
 */
#include "http/form.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>

#include "http/url.hpp"

namespace http {
namespace {

bool isTokenChar(char c) {
  // Bytes from 0x80 up fail here whether char is signed (they are negative) or unsigned (they
  // exceed 127).
  if (c <= ' ' || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool isToken(std::string_view text) {
  // Refusing empty text is what makes "text/" and "/plain" fail in IsUrlEncodedForm.
  if (text.empty()) return false;
  for (const char c : text)
    if (!isTokenChar(c)) return false;
  return true;
}

}  // namespace

namespace {

// Appends the pieces whose decoded name keep() takes; the values of the others are never decoded.
template <typename Keep>
void parseForm(std::string_view text, FormFields& fields, Keep keep) {
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    // The rest is set before any continue below, so each turn uses up one piece. After the last
    // piece it becomes empty and the loop ends.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    const size_t equals = piece.find('=');
    // Without "=", equals is npos and substr takes the whole piece as the name; the value is then
    // decoded from an empty view.
    auto name = PercentDecode(piece.substr(0, equals), true);
    if (!name || !keep(*name)) continue;
    auto value = PercentDecode(
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1), true);
    // A bad value leaves no field behind, so a later piece can still supply a wanted name:
    // "a=%zz&a=1" gives a the value 1.
    if (!value) continue;
    fields.emplace_back(std::move(*name), std::move(*value));
  }
}

}  // namespace

void ParseFormText(std::string_view text, FormFields& fields) {
  parseForm(text, fields, [](const std::string&) { return true; });
}

void ParseFormText(std::string_view text, FormFields& fields,
                   std::span<const std::string_view> wanted) {
  parseForm(text, fields, [&](const std::string& name) {
    // This looks at the very list parseForm is appending to, so names taken earlier in this call
    // or by a previous one are refused. The list grows by at most one entry for each distinct
    // wanted name.
    return std::find(wanted.begin(), wanted.end(), name) != wanted.end() &&
           std::none_of(fields.begin(), fields.end(),
                        [&](const auto& field) { return field.first == name; });
  });
}

bool IsUrlEncodedForm(std::string_view contentType) {
  const size_t semicolon = contentType.find(';');
  const std::string_view type = TrimBlanks(contentType.substr(0, semicolon));
  const size_t slash = type.find('/');
  // The subtype runs to the end of the type, and "/" is no token character, so "a/b/c" is refused.
  if (slash == std::string_view::npos || !isToken(type.substr(0, slash)) ||
      !isToken(type.substr(slash + 1)))
    return false;
  if (semicolon != std::string_view::npos) {
    // Each parameter must be name=value; a malformed one makes the whole field unusable.
    std::string_view params = contentType.substr(semicolon + 1);
    while (!TrimBlanks(params).empty()) {
      const size_t next = params.find(';');
      const std::string_view param = TrimBlanks(params.substr(0, next));
      const size_t equals = param.find('=');
      // An empty parameter is passed over, so a trailing ";" does no harm. Only the parameter's
      // name is checked, not its value.
      if (!param.empty() &&
          (equals == std::string_view::npos || !isToken(TrimBlanks(param.substr(0, equals)))))
        return false;
      if (next == std::string_view::npos) break;
      params.remove_prefix(next + 1);
    }
  }
  return boost::beast::iequals(type, "application/x-www-form-urlencoded");
}

FormFields GatherForm(const Request& request, std::span<const std::string_view> wanted) {
  FormFields fields;
  const std::string_view method = request.Method();
  const CappedBody::value_type& body = request.message.body();
  // A body that is too large or of another type is passed over without an error, and the query is
  // still read.
  if ((method == "POST" || method == "PUT" || method == "PATCH") && !body.tooLarge &&
      IsUrlEncodedForm(request.Field("Content-Type")))
    ParseFormText(body.text, fields, wanted);
  ParseFormText(request.rawQuery, fields, wanted);
  return fields;
}

// The view points into the list and lasts only while that list stays unchanged. A missing name and
// an empty value look alike.
std::string_view FirstValue(const FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return {};
}

}  // namespace http
