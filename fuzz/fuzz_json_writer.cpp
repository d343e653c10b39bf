// The JSON writer: its output always parses, and decodes back to the input with each byte that is
// not part of valid UTF-8 read as U+FFFD.
#include <boost/json/parse.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_text.hpp"

namespace {

// The length of the valid UTF-8 sequence at the start of the text, 0 if there is none.
std::size_t validSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  const unsigned char second = byte(1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

std::string withReplacements(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t length = validSequence(text);
    out += length ? text.substr(0, length) : std::string_view("\xEF\xBF\xBD");
    text.remove_prefix(length ? length : 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const boost::json::value written = boost::json::parse(JsonString(input));
  if (!written.is_string() || written.as_string() != withReplacements(input)) std::abort();
  const std::string_view half = input.substr(0, size / 2);
  const boost::json::value list =
      boost::json::parse(JsonStringArray({std::string(half), std::string(input.substr(size / 2))}));
  if (list.as_array().at(0).as_string() != withReplacements(half)) std::abort();
  return 0;
}
