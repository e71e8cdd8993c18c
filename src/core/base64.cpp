#include "core/base64.h"

#include <array>
#include <cstdint>

namespace olink::core {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

using Values = std::array<std::int8_t, 256>;

// Each symbol's value in `alphabet`; -1 for bytes outside it.
constexpr Values values_of(std::string_view alphabet) {
  Values values{};
  for (auto& value : values) value = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}

constexpr Values kStdValues = values_of(kStd);
constexpr Values kUrlValues = values_of(kUrl);

// One pass, straight into the bytes: decoding sits on the way of every passkey check.
std::optional<std::string> decode(std::string_view text, const Values& values, bool padded) {
  std::string out(text.size() / 4 * 3 + 2, '\0');
  std::size_t size = 0;
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (!padded) return std::nullopt;
      ++padding;
      continue;
    }
    const int value = values[static_cast<unsigned char>(c)];
    if (padding > 0 || value < 0) return std::nullopt;
    ++symbols;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[size++] = static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  if (padded) {
    if ((symbols + padding) % 4 != 0 || padding > 2) return std::nullopt;
    if (padding != (4 - symbols % 4) % 4) return std::nullopt;
  }
  if (symbols % 4 == 1) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::optional<std::string> base64_decode(std::string_view text) { return decode(text, kStdValues, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }
std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, kUrlValues, false); }

}  // namespace olink::core
