/*
 * Finds a content type in two independent ways: by extension, through a table built on first use
 * and not changed afterwards, or by the leading bytes, through ordered tests. The table starts
 * from the built-in entries and then takes the system's registered ones, each of which must first
 * parse as a media type. The parsing helpers share one convention: they take the remaining text by
 * reference and cut what they consumed off its front. Both lookups return views of storage that
 * lasts as long as the program, the table or string literals, so callers need not copy them.
 */
#include "http/content_types.hpp"

#include <boost/beast/core/string.hpp>

#include "platform/path_rules.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace http {
namespace {

// Extensions are in lower case because the fallback lookup lowers only the file name's extension,
// not the keys. The array size must equal the number of rows: a larger one would add an empty
// extension to the table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension{{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
}};

// The table in force: the built-in entries with the system's registry laid over them, built once.
const ContentTypeTable& tableInForce() {
  // Initialisation of a function-local static runs once even when several threads arrive together,
  // and later calls only read the table, so it needs no lock.
  static const ContentTypeTable table = [] {
    ContentTypeTable built;
    for (const auto& [extension, type] : kByExtension) built.emplace(extension, type);
    // Must come after the built-in entries: this step overwrites existing keys, while emplace
    // leaves them alone, so the reverse order would let the built-in types win.
    LayRegisteredTypes(built, platform::RegisteredContentTypes());
    return built;
  }();
  return table;
}

std::string_view lookup(std::string_view extension) {
  const ContentTypeTable& table = tableInForce();
  const auto found = table.find(extension);
  return found == table.end() ? std::string_view() : std::string_view(found->second);
}

// The range test comes first for a reason: strchr also finds the terminating zero, so c == 0 must
// be turned away before it is reached.
bool isTokenCharacter(unsigned char c) {
  return c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?=", c);
}

// Moves past a token; false when none stands there.
bool skipToken(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && isTokenCharacter(static_cast<unsigned char>(text[length])))
    ++length;
  text.remove_prefix(length);
  return length > 0;
}

void skipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Moves past a quoted string; false when it is not closed.
bool skipQuoted(std::string_view& text) {
  // Starts at 1 because the caller has seen the opening quote at 0. A backslash skips the
  // character after it, so "a\"b";x is cut to ;x rather than ending at the inner quote. An
  // unclosed string leaves the text untouched.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

bool isWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}
bool isTagTerminator(unsigned char c) {
  return c == ' ' || c == '>';
}
// Tab, line feed, form feed, carriage return and escape (0x1B) are left out, as are 0x7F and all
// bytes above it, so UTF-8 text without a byte-order mark still counts as text.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A signature with a mask: data & mask must equal pattern; optionally after leading whitespace.
struct MaskedSignature {
  // Must be at least as long as the pattern, whose length drives the comparison. A zero mask byte
  // accepts any data byte, and the pattern must then hold zero there or it could never match.
  std::string_view mask;
  std::string_view pattern;
  bool skipWhitespace;
  std::string_view type;
};

bool matchesMasked(std::string_view data, const MaskedSignature& sig) {
  size_t start = 0;
  if (sig.skipWhitespace)
    while (start < data.size() && isWhitespace(static_cast<unsigned char>(data[start]))) ++start;
  // start never exceeds the size, so the subtraction cannot wrap, even for empty or all-blank
  // data.
  if (data.size() - start < sig.pattern.size()) return false;
  for (size_t i = 0; i < sig.pattern.size(); ++i) {
    const auto masked =
        static_cast<unsigned char>(data[start + i]) & static_cast<unsigned char>(sig.mask[i]);
    if (masked != static_cast<unsigned char>(sig.pattern[i])) return false;
  }
  return true;
}

// "<TAG" matched without regard to ASCII case after leading whitespace, then a tag terminator.
bool matchesHtml(std::string_view data, std::string_view tag) {
  size_t start = 0;
  while (start < data.size() && isWhitespace(static_cast<unsigned char>(data[start]))) ++start;
  // The extra byte is the terminator: data that ends right after "<HTML" does not match.
  if (data.size() - start < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[start + i]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done only where the tag has a
    // letter, since it would also turn '<' (0x3C) into 0x1C and spoil the match.
    if (tag[i] >= 'A' && tag[i] <= 'Z') c &= 0xDF;
    if (c != static_cast<unsigned char>(tag[i])) return false;
  }
  // Without this test the short tags would match longer names, as "<A" would match "<ARTICLE>".
  return isTagTerminator(static_cast<unsigned char>(data[start + tag.size()]));
}

bool matchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
  // The box size is big-endian: 00 00 00 18 gives 24. The first byte is widened before its shift
  // because a value of 0x80 or more shifted by 24 does not fit a 32-bit int.
  const size_t boxSize = (size_t{byte(0)} << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  if (data.size() < boxSize || boxSize % 4 != 0 || data.substr(4, 4) != "ftyp") return false;
  // For a box size of 24 this looks at offsets 8, 16 and 20. Only three characters are compared,
  // so "mp41" and "mp42" both match. A size of 0 or 8 runs no turn and gives false.
  for (size_t offset = 8; offset < boxSize; offset += 4) {
    if (offset == 12) continue;  // the minor version
    if (data.substr(offset, 3) == "mp4") return true;
  }
  return false;
}

using namespace std::string_view_literals;

// Letters must be upper case here, since matchesHtml raises the data's letters before comparing.
constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                          "<HTML",
                                          "<HEAD",
                                          "<SCRIPT",
                                          "<IFRAME",
                                          "<H1",
                                          "<DIV",
                                          "<FONT",
                                          "<TABLE",
                                          "<A",
                                          "<STYLE",
                                          "<TITLE",
                                          "<B",
                                          "<BODY",
                                          "<BR",
                                          "<P",
                                          "<!--"};

// The sv suffix keeps the zero bytes, at which a plain literal's view would end. Some literals are
// split because a hex escape takes every hex digit that follows, so the "A" of "AIFF" would join
// the \x00 before it. The byte-order marks are padded with masked-out bytes and so need four bytes
// of data.
const MaskedSignature kMasked[] = {
    {"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, true, "text/xml; charset=utf-8"},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "%PDF-"sv, false, "application/pdf"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "%!PS-Adobe-"sv, false,
     "application/postscript"},
    {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, false, "text/plain; charset=utf-8"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x01\x00"sv, false, "image/x-icon"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x02\x00"sv, false, "image/x-icon"},
    {"\xFF\xFF"sv, "BM"sv, false, "image/bmp"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF87a"sv, false, "image/gif"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF89a"sv, false, "image/gif"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv,
     false, "image/webp"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "\x89PNG\x0D\x0A\x1A\x0A"sv, false, "image/png"},
    {"\xFF\xFF\xFF"sv, "\xFF\xD8\xFF"sv, false, "image/jpeg"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "FORM\x00\x00\x00\x00"
     "AIFF"sv,
     false, "audio/aiff"},
    {"\xFF\xFF\xFF"sv, "ID3"sv, false, "audio/mpeg"},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, false, "application/ogg"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, false, "audio/midi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "RIFF\x00\x00\x00\x00"
     "AVI "sv,
     false, "video/avi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, false,
     "audio/wave"},
    {"\xFF\xFF\xFF\xFF"sv, "\x1A\x45\xDF\xA3"sv, false, "video/webm"},
    {"\xFF\xFF\xFF\xFF"sv, "wOFF"sv, false, "font/woff"},
    {"\xFF\xFF\xFF\xFF"sv, "wOF2"sv, false, "font/woff2"},
    {"\xFF\xFF\xFF\xFF"sv, "OTTO"sv, false, "font/otf"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x01\x00\x00"sv, false, "font/ttf"},
    {"\xFF\xFF\xFF\xFF"sv, "ttcf"sv, false, "font/collection"},
    {"\xFF\xFF\xFF"sv, "\x1F\x8B\x08"sv, false, "application/x-gzip"},
    {"\xFF\xFF\xFF\xFF"sv, "PK\x03\x04"sv, false, "application/zip"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x00"sv, false, "application/x-rar-compressed"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x01\x00"sv, false,
     "application/x-rar-compressed"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x61\x73\x6D"sv, false, "application/wasm"},
};

}  // namespace

// The essence is a view into the given text, which must outlive the result.
std::optional<MediaType> ParseMediaType(std::string_view text) {
  MediaType parsed;
  skipBlanks(text);
  const std::string_view whole = text;
  if (!skipToken(text)) return std::nullopt;
  // The subtype is optional, so "text" alone parses, but "text/" does not.
  if (!text.empty() && text.front() == '/') {
    text.remove_prefix(1);
    if (!skipToken(text)) return std::nullopt;
  }
  // What was consumed is the whole less what remains: for "text/html;q=1", 13 - 4 = 9 characters,
  // "text/html".
  parsed.essence = whole.substr(0, whole.size() - text.size());
  for (;;) {
    skipBlanks(text);
    if (text.empty()) return parsed;
    if (text.front() != ';') return std::nullopt;
    text.remove_prefix(1);
    skipBlanks(text);
    if (text.empty()) return parsed;  // a closing ";" alone is allowed
    const std::string_view rest = text;
    if (!skipToken(text)) return std::nullopt;
    const std::string_view name = rest.substr(0, rest.size() - text.size());
    if (text.empty() || text.front() != '=') return std::nullopt;
    text.remove_prefix(1);
    // An empty value goes to skipToken, which fails, so "charset=" is rejected. Blanks around "="
    // are rejected too.
    if (!(text.empty() || text.front() != '"' ? skipToken(text) : skipQuoted(text)))
      return std::nullopt;
    if (boost::beast::iequals(name, "charset")) parsed.hasCharset = true;
  }
}

void LayRegisteredTypes(ContentTypeTable& table,
                        const std::vector<std::pair<std::string, std::string>>& registered) {
  // The types a page needs to load at all: a registry that calls scripts "text/plain" (editors
  // leave that behind) would stop every module script.
  static constexpr std::string_view kPagesOwn[] = {".html", ".htm",  ".js",   ".mjs",
                                                   ".css",  ".json", ".wasm", ".svg"};
  for (const auto& [extension, type] : registered) {
    if (extension.size() < 2 || extension.front() != '.') continue;
    const std::string_view name = extension;
    if (std::any_of(std::begin(kPagesOwn), std::end(kPagesOwn),
                    [name](std::string_view own) { return boost::beast::iequals(name, own); }))
      continue;
    const std::optional<MediaType> parsed = ParseMediaType(type);
    if (!parsed) continue;
    std::string entry = type;
    // The essence views the registered type, not the copy being extended, so appending cannot
    // invalidate it.
    if (parsed->essence.substr(0, 5) == "text/" && !parsed->hasCharset) entry += "; charset=utf-8";
    table[extension] = std::move(entry);
  }
}

std::string_view ContentTypeByExtension(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  const size_t slash = fileName.find_last_of("/\\");
  // A dot before the last separator belongs to a directory: "conf.d/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return {};
  const std::string_view extension = fileName.substr(dot);
  if (std::string_view type = lookup(extension); !type.empty()) return type;
  return lookup(platform::AsciiLowered(extension));
}

std::string_view SniffContentType(std::string_view data) {
  // Bounds every test below, so an MP4 whose first box is longer than 512 bytes is not recognised
  // by it.
  data = data.substr(0, 512);
  for (std::string_view tag : kHtmlTags)
    if (matchesHtml(data, tag)) return "text/html; charset=utf-8";
  for (const MaskedSignature& sig : kMasked)
    if (matchesMasked(data, sig)) return sig.type;
  if (matchesMp4(data)) return "video/mp4";
  // Has to come after the signatures: PNG data and UTF-16 text, for example, contain bytes that
  // would end the search here. Empty data passes every test and is reported as text.
  for (const char c : data)
    if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace http
