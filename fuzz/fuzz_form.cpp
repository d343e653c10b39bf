// Form fields from a url-encoded text, and a request's form from its query and body.
#include <cstdint>
#include <string>

#include "http/form.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  http::FormFields fields;
  http::ParseFormText(text, fields);
  http::IsUrlEncodedForm(text);
  http::Request request;
  request.message.method_string("POST");
  request.message.set("Content-Type", "application/x-www-form-urlencoded");
  request.message.body().text = text;
  request.rawQuery = text.substr(0, text.size() / 3);
  static constexpr std::string_view kWanted[] = {"func", "name", "value"};
  const http::FormFields gathered = http::GatherForm(request, kWanted);
  http::FirstValue(gathered, "func");
  return 0;
}
