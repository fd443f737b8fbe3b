/*
 * Builds the reason texts of argument errors. describe names a JSON value by its type and content;
 * format_float prints doubles for it and quote escapes strings for it. invalid_type and
 * invalid_value wrap those names in the "invalid type/value: ..., expected ..." frame.
 * next_code_point walks UTF-8, so quote can judge whole code points while copying printable ones
 * byte for byte.
 */
#include "commands/json_reasons.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sluice::commands::json_reasons {

std::string format_float(double value) {
  // JSON text cannot hold these, but a reader may turn an out-of-range number into infinity.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0.0) return out + "0.0";

  // Shortest round-trip digits in scientific form: "d.ddde±x".
  char buf[64];
  // to_chars without a precision gives the shortest digits that read back as the same double, for
  // example 1.5 as "1.5e+00" and 100 as "1e+02".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);
  auto e_pos = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e_pos; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  // std::stoi accepts the sign after 'e', so "+02" gives 2 and "-07" gives -7.
  const int exp10 = std::stoi(sci.substr(e_pos + 1));  // value = d.ddd × 10^exp10
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;       // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;      // value = digits × 10^k

  // For 100, digits is "1", kk is 3 and k is 2, giving "1" plus "00" plus ".0". For 1.5, digits is
  // "15", kk is 1 and k is -1, so the next branch gives "1.5".
  if (k >= 0 && kk <= 16) {  // 1234e7 -> 12340000000.0
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {  // 1234e-2 -> 12.34
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {  // 1234e-6 -> 0.001234
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {  // 1e30
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {  // 1234e30 -> 1.234e33
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

// Decodes one UTF-8 code point at text[i]; answers it and advances i. Input is valid UTF-8 (the JSON
// reader guarantees it); a stray byte is answered as itself.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  // The lead byte's high bits give the number of continuation bytes, 0 to 3. Any other lead byte
  // is taken alone.
  int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 0x6 ? 1 : (b0 >> 4) == 0xE ? 2 : (b0 >> 3) == 0x1E ? 3 : 0;
  if (i + static_cast<std::size_t>(extra) >= text.size()) extra = 0;  // truncated: take the byte alone
  for (int n = 1; n <= extra; ++n) {
    // A byte after the lead that is not a continuation byte drops back to a single-byte read.
    if ((static_cast<unsigned char>(text[i + n]) & 0xC0) != 0x80) extra = 0;
  }
  char32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int n = 1; n <= extra; ++n) cp = (cp << 6) | (static_cast<unsigned char>(text[i + n]) & 0x3F);
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
          out += hex;
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  return out + "\"";
}

std::string describe(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded: return "null";
    case T::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case T::string: return "string " + quote(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
  }
  return "null";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

}  // namespace sluice::commands::json_reasons
