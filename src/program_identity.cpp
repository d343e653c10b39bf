/*
 * Builds Windows resources in memory as little-endian bytes. An icon file is split into one
 * resource for each image and a group that refers to them by id. A version resource is a tree of
 * length-prefixed blocks made from the leaves up, since a parent copies its children's finished
 * bytes. Text passes through one UTF-8 to UTF-16LE conversion that cuts at a limit, and the
 * fitting test uses the same conversion, so both count units alike. No state is kept between
 * calls.
 */
#include "program_identity.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace {

constexpr std::uint16_t kIcon = 3, kIconGroup = 14, kVersion = 16;

void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8 & 0xFF));
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
// Does no bounds check of its own: the caller makes sure that at + 1 lies inside.
std::uint32_t get16(std::string_view in, std::size_t at) {
  return static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1]) << 8;
}
std::uint32_t get32(std::string_view in, std::size_t at) {
  return get16(in, at) | get16(in, at + 2) << 16;
}

// UTF-16LE of UTF-8 text with its ending NUL, at most `limit` units before it (a pair that would
// not fit whole is left out); a byte that begins no valid sequence is U+FFFD.
std::string utf16(std::string_view text, std::size_t limit = kLongestVersionText) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80       ? 1
                               : lead >> 5 == 6  ? 2
                               : lead >> 4 == 14 ? 3
                               : lead >> 3 == 30 ? 4
                                                 : 0;
    // The mask keeps the lead byte's payload: 0x0F for three bytes, 0x07 for four.
    std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & (0x7F >> length);
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = next >> 6 == 2;
      code = code << 6 | (next & 0x3F);
    }
    // The lower bounds reject overlong forms: C0 80 decodes to 0, which is below 0x80.
    valid = valid && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
            code >= (length == 2   ? 0x80u
                     : length == 3 ? 0x800u
                     : length == 4 ? 0x10000u
                                   : 0u);
    if (!valid) code = 0xFFFD;
    // A bad sequence uses up one byte only, so the next is tried as a lead: E2 41 gives U+FFFD,
    // then "A".
    i += valid ? length : 1;
    if (out.size() / 2 + (code >= 0x10000 ? 2 : 1) > limit) break;
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction and becomes the pair D83D DE00.
      put16(out, 0xD800 + ((code - 0x10000) >> 10));
      put16(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put16(out, code);
    }
  }
  put16(out, 0);
  return out;
}

void padTo4(std::string& bytes) {
  while (bytes.size() % 4) bytes.push_back('\0');
}

// One block of a version resource: its length, its value's length, whether the value is text, its
// key, then its value and its children, each on a 4-byte boundary.
std::string block(std::string_view key, std::string_view value, std::uint32_t valueLength,
                  bool text, const std::vector<std::string>& children = {}) {
  std::string bytes;
  // Holds the length's place until the whole block is built.
  put16(bytes, 0);
  put16(bytes, valueLength);
  put16(bytes, text ? 1 : 0);
  bytes += utf16(key);
  padTo4(bytes);
  bytes += value;
  for (const std::string& child : children) {
    padTo4(bytes);
    bytes += child;
  }
  // The length counts the padding between parts but none after the last child. It has 16 bits,
  // which the text limits respect: four texts of 8000 units with their NULs take 64008 bytes,
  // leaving room for the versions and keys.
  bytes[0] = static_cast<char>(bytes.size() & 0xFF);
  bytes[1] = static_cast<char>(bytes.size() >> 8);
  return bytes;
}

std::string textBlock(std::string_view key, std::string_view value,
                      std::size_t limit = kLongestVersionText) {
  const std::string wide = utf16(value, limit);
  // A text's value length counts UTF-16 units with the NUL, so "ab" gives 3; a binary value's
  // counts bytes.
  return block(key, wide, static_cast<std::uint32_t>(wide.size() / 2), true);
}

}  // namespace

bool FitsTheVersion(std::string_view text, std::size_t limit) {
  // No byte of UTF-8 yields more than one unit, so this limit never cuts the text and its full
  // length is compared. The added 1 is the NUL.
  return utf16(text, text.size() + 1).size() <= 2 * (limit + 1);
}

std::optional<std::vector<platform::ProgramResource>> IconResources(std::string_view icon) {
  if (icon.size() < 6 || get16(icon, 0) != 0 || get16(icon, 2) != 1 || get16(icon, 4) == 0)
    return std::nullopt;
  const std::size_t count = get16(icon, 4);
  if (icon.size() < 6 + 16 * count) return std::nullopt;
  std::vector<platform::ProgramResource> resources;
  std::string group(icon.substr(0, 6));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view entry = icon.substr(6 + 16 * i, 16);
    const std::uint64_t size = get32(entry, 8), offset = get32(entry, 12);
    // An image may not overlap the directory: with two entries it starts at 38 or later. The
    // 64-bit sum cannot wrap.
    if (size == 0 || offset < 6 + 16 * count || offset + size > icon.size()) return std::nullopt;
    const auto id = static_cast<std::uint16_t>(i + 1);
    resources.push_back({kIcon, id, std::string(icon.substr(offset, size))});
    // The group's entry keeps the first 12 bytes and puts a 2-byte id where the file has a 4-byte
    // offset, so two images make a group of 6 + 2 * 14 = 34 bytes.
    group += entry.substr(0, 12);
    put16(group, id);
  }
  resources.push_back({kIconGroup, 1, std::move(group)});
  return resources;
}

namespace {

// The fixed part's numbers of a version text: up to four numbers below 65536 from its start,
// separated by dots ("2.1 beta" is 2.1.0.0); zeros where it begins otherwise.
std::array<std::uint32_t, 4> versionNumbers(std::string_view version) {
  std::array<std::uint32_t, 4> numbers{};
  std::size_t at = 0;
  for (std::uint32_t& number : numbers) {
    const std::size_t digits = version.find_first_not_of("0123456789", at);
    const std::size_t end = digits == std::string_view::npos ? version.size() : digits;
    // Stops where no digit stands, as after the dot of "1.", and at more than five digits, which
    // keeps stoul from overflowing. Numbers already read stay: "1.70000.3" gives 1.0.0.0.
    if (end == at || end - at > 5) break;
    const std::uint32_t value =
        static_cast<std::uint32_t>(std::stoul(std::string(version.substr(at, end - at))));
    if (value > 0xFFFF) break;
    number = value;
    if (end >= version.size() || version[end] != '.') break;
    at = end + 1;
  }
  return numbers;
}

}  // namespace

platform::ProgramResource VersionResource(std::string_view title, std::string_view version,
                                          std::string_view fileName) {
  const std::string_view shown = version.empty() ? "1.0.0.0" : version;
  const std::array<std::uint32_t, 4> number = versionNumbers(shown);
  const std::uint32_t high = number[0] << 16 | number[1], low = number[2] << 16 | number[3];
  std::string fixed;
  for (const std::uint32_t field : {0xFEEF04BDu, 0x00010000u,        // signature, structure version
                                    high, low, high, low,            // file, product
                                    0x3Fu, 0u, 0x00040004u, 1u, 0u,  // flags, NT, an application
                                    0u, 0u})                         // no date
    put32(fixed, field);
  const std::vector<std::string> strings = {
      textBlock("FileDescription", title),
      textBlock("ProductName", title),
      textBlock("InternalName", title),
      textBlock("OriginalFilename", fileName),
      textBlock("FileVersion", shown, kLongestVersionNumber),
      textBlock("ProductVersion", shown, kLongestVersionNumber)};
  std::string translation;
  put16(translation, 0x0409);  // US English
  put16(translation, 0x04B0);  // Unicode
  // The key "040904B0" spells the same language and code page as the translation value, so the two
  // must change together.
  const std::string info =
      block("VS_VERSION_INFO", fixed, static_cast<std::uint32_t>(fixed.size()), false,
            {block("StringFileInfo", "", 0, true, {block("040904B0", "", 0, true, strings)}),
             block("VarFileInfo", "", 0, true, {block("Translation", translation, 4, false)})});
  return {kVersion, 1, info};
}
