/*
 * Turns bytes into base64 text and back, in a padded standard form and an unpadded URL form. Both
 * encoders share one loop and differ only in the alphabet and padding they pass it. The decoders
 * work through groups of four characters, and one bad group rejects the whole text, so a caller
 * gets no partial result.
 */
#include "zorva/base/base64.h"

namespace zorva::base64 {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The alphabets agree on their first 62 characters, so only the last two are looked up. '=' gives
// -1, which rejects padding wherever decode has not cut it off.
int value_of(char c, const char* alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == alphabet[62]) return 62;
  if (c == alphabet[63]) return 63;
  return -1;
}

std::string encode_with(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte 0xFF gives v = 0xFF0000 and so the indexes 63 and 48: "/w==" padded, "_w" in the URL
  // form.
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes one group of 2 to 4 characters (`count`) into count - 1 bytes; false for a
// character outside the alphabet or bits left over below the last whole byte, so that
// every byte string has exactly one text.
bool decode_group(std::string_view group, const char* alphabet, std::vector<std::uint8_t>& out) {
  std::uint32_t v = 0;
  // Missing characters count as zero bits, so a short group keeps the 24-bit layout of a full one.
  for (std::size_t k = 0; k < 4; ++k) {
    int d = 0;
    if (k < group.size()) {
      d = value_of(group[k], alphabet);
      if (d < 0) return false;
    }
    v = (v << 6) | static_cast<std::uint32_t>(d);
  }
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  if (group.size() >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
  if (group.size() == 4) out.push_back(static_cast<std::uint8_t>(v));
  if (group.size() == 3 && (v & 0xff) != 0) return false;
  // "/w" decodes to 0xFF, but "/x" leaves 0x1000 in the low 16 bits and is refused.
  if (group.size() == 2 && (v & 0xffff) != 0) return false;
  return true;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return encode_with(bytes, kStandard, true); }

std::string encode_url(std::span<const std::uint8_t> bytes) { return encode_with(bytes, kUrl, false); }

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t count = 4;
    if (last && text[i + 3] == '=') count = text[i + 2] == '=' ? 2 : 3;
    if (!decode_group(text.substr(i, count), kStandard, out)) return std::nullopt;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_url(std::string_view text) {
  // A lone trailing character holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    if (!decode_group(text.substr(i, 4), kUrl, out)) return std::nullopt;
  }
  return out;
}

}  // namespace zorva::base64
