#include "codec/base64.hpp"

#include <sodium.h>

#include <algorithm>

namespace sluice::codec {
namespace {

bool in_alphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string at(std::string_view what, unsigned char c, std::size_t offset) {
  return std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

// Why the strict decoder refused `text`, in the order the rules are read: a character outside the alphabet
// (or after the padding), the length, the amount of padding, then the unused bits of the last symbol.
std::string refusal(std::string_view text) {
  const std::size_t padding_at = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (i < padding_at ? !in_alphabet(c) : c != '=') return at("Invalid symbol", c, i);
  }
  if (text.size() % 4 != 0) return "Invalid input length.";
  if (text.size() - padding_at > 2) return "Invalid padding.";
  return at("Invalid last symbol", static_cast<unsigned char>(text[padding_at - 1]), padding_at - 1);
}

}  // namespace

std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::variant<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters to ignore, padding required: the decoder accepts exactly the canonical form.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return refusal(text);
  }
  out.resize(length);
  return out;
}

}  // namespace sluice::codec
