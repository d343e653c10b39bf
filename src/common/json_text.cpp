/*
 * Writes byte strings as JSON text, or measures them without writing. One template does the
 * escaping for both, going through the text a character at a time and checking multi-byte
 * sequences as it goes. The sink it is given, a string or a counter, decides whether the output is
 * kept, so the measured size always agrees with the written text.
 */
#include "common/json_text.hpp"

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the byte there starts none.
size_t validSequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const size_t left = text.size() - i;
  const auto continuation = [&](size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return k < text.size() && byte(k) >= low && byte(k) <= high;
  };
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out as leads: they could only spell ASCII characters in an overlong
  // form.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After 0xE0 a second byte below 0xA0 would be an overlong form of a two-byte character.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // The same guard against overlong forms; after 0xF4, the limit 0x8F stops at U+10FFFF, the
    // last code point.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
  }
  return 0;
}

// Counts the bytes it is given instead of keeping them.
struct ByteCounter {
  // Has just the three calls writeJsonString makes on its sink, so it can stand in for a
  // std::string.
  std::size_t size = 0;
  void push_back(char) { ++size; }
  void append(std::string_view text) { size += text.size(); }
  ByteCounter& operator+=(std::string_view text) {
    size += text.size();
    return *this;
  }
};

template <typename Out>
void writeJsonString(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        // With "<", ">" and "&" escaped, a text holding "</script>" cannot end the script element
        // it is embedded in.
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const size_t length = validSequenceLength(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
    } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; the mask 0xFE ignores the last bit, which is
      // all that differs. Older JavaScript takes both as line ends inside a string literal.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out.push_back('"');
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  writeJsonString(out, text);
}

// Counts the quotes and escapes too: "a<" measures 1 + 6 + 2 = 9.
std::size_t JsonStringSize(std::string_view text) {
  ByteCounter counter;
  writeJsonString(counter, text);
  return counter.size;
}

std::string JsonString(std::string_view text) {
  std::string out;
  // Enough for a text without escapes; a longer result makes the string grow.
  out.reserve(text.size() + 2);
  AppendJsonString(out, text);
  return out;
}

std::string JsonStringArray(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out.push_back(',');
    AppendJsonString(out, texts[i]);
  }
  out.push_back(']');
  return out;
}
