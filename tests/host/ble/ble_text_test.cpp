/*
 * Unit tests for the text conversions the BLE commands rely on: device addresses between 48-bit
 * integers and colon-separated hex, UUID parsing, and base64 in both directions. Most tests are
 * table-driven, and each case's input is streamed into its failure message so a failing row names
 * itself.
 */
#include <gtest/gtest.h>

#include "ble/base64.hpp"
#include "ble/device_address.hpp"
#include "ble/lookup.hpp"

namespace sluice::ble {
namespace {

// Every octet is padded to two digits, so an address with high zero octets still has six parts.
TEST(DeviceAddress, IsWrittenAsSixUpperCaseOctetsMostSignificantFirst) {
  EXPECT_EQ(format_device_address(0xC45BBE12037FULL), "C4:5B:BE:12:03:7F");
  EXPECT_EQ(format_device_address(0x0000000000A1ULL), "00:00:00:00:00:A1");
}

// Each of the six colon-separated parts must be a hex number that fits an octet. Leading zeros and
// a single leading "+" are allowed. Lower-case digits parse, but a lookup by id still compares
// text.
TEST(DeviceAddress, ParsesBackByTheSixPartRule) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> address;
  };
  const Case cases[] = {
      {"C4:5B:BE:12:03:7F", 0xC45BBE12037FULL},
      {"c4:5b:be:12:03:7f", 0xC45BBE12037FULL},  // either case parses (lookups still compare text)
      {"4:5:6:7:8:9", 0x040506070809ULL},
      {"0C4:005B:BE:12:03:7F", 0xC45BBE12037FULL},  // leading zeros
      {"+C4:5B:BE:12:03:7F", 0xC45BBE12037FULL},    // one leading "+"
      {"++C4:5B:BE:12:03:7F", std::nullopt},
      {"+:5B:BE:12:03:7F", std::nullopt},
      {"-1:5B:BE:12:03:7F", std::nullopt},
      {"100:5B:BE:12:03:7F", std::nullopt},  // does not fit an octet
      {"C4:5B:BE:12:03", std::nullopt},      // five parts
      {"C4:5B:BE:12:03:7F:00", std::nullopt},
      {"C4:5B:BE::03:7F", std::nullopt},  // empty part
      {"C4:5B:BE:12:03:7F:", std::nullopt},
      {"C4 :5B:BE:12:03:7F", std::nullopt},
      {"G4:5B:BE:12:03:7F", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_device_address(c.text), c.address) << c.text;
}

// The accepted forms are hyphenated in either case, 32 bare digits, braces, and a lower-case
// "urn:uuid:" prefix. All of them parse to the same value, which prints in lower-case hyphenated
// form.
TEST(ParseUuid, AcceptsTheStandardFormsAsOneUuid) {
  const std::string canonical = "00005300-0000-1000-8000-00805f9b34fb";
  for (const char* text : {"00005300-0000-1000-8000-00805f9b34fb", "00005300-0000-1000-8000-00805F9B34FB",
                           "0000530000001000800000805f9b34fb", "{00005300-0000-1000-8000-00805f9b34fb}",
                           "urn:uuid:00005300-0000-1000-8000-00805f9b34fb"}) {
    auto u = parse_uuid(text);
    ASSERT_TRUE(u) << text << ": " << u.error().text;
    EXPECT_EQ(u.value().to_string(), canonical) << text;
    EXPECT_EQ(u.value(), pble::Uuid::from_u16(0x5300)) << text;
  }
}

// The refused texts are short forms, wrong separators or digits, parentheses, an upper-case URN
// prefix and a leading space. Each error starts "invalid uuid '<text>': " and carries the parser's
// own message after it.
TEST(ParseUuid, RefusesOtherTextsNamingTheArgument) {
  for (const char* text : {"5300", "", "00005300-0000-1000-8000-00805f9b34f", "00005300-0000-1000-8000_00805f9b34fb",
                           "0000530g-0000-1000-8000-00805f9b34fb", "(00005300-0000-1000-8000-00805f9b34fb)",
                           "URN:UUID:00005300-0000-1000-8000-00805f9b34fb", " 00005300-0000-1000-8000-00805f9b34f"}) {
    auto u = parse_uuid(text);
    ASSERT_FALSE(u) << text;
    const std::string prefix = std::string("invalid uuid '") + text + "': ";
    EXPECT_EQ(u.error().text.substr(0, prefix.size()), prefix);
    EXPECT_GT(u.error().text.size(), prefix.size()) << "the parser's message follows";
  }
}

// The encoded length is (n + 2) / 3 * 4. For example, 5 bytes give 8 characters and 0 bytes give
// an empty text.
TEST(Base64, RoundTripsWithPadding) {
  for (const std::vector<std::uint8_t>& bytes : std::vector<std::vector<std::uint8_t>>{
           {}, {0x00}, {0xff, 0xfe}, {1, 2, 3}, {0xde, 0xad, 0xbe, 0xef}, {0xfb, 0xff, 0xbf, 0x00, 0x10}}) {
    auto text = encode_base64(bytes);
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    auto back = decode_base64(text);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(back)) << text;
    EXPECT_EQ(std::get<0>(back), bytes);
  }
  // The standard alphabet uses '+' and '/', with '=' padding.
  EXPECT_EQ(encode_base64({0xfb, 0xff}), "+/8=");
}

// Input length must be a multiple of four. '=' may appear only as trailing padding, and the bits
// left unused in the last symbol must be zero. Symbols are reported as character codes at
// zero-based offsets.
TEST(Base64, DecodingIsStrict) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"AQ", "Invalid input length."},      // padding missing
      {"AQI", "Invalid input length."},
      {"AQ==\n", "Invalid symbol 10, offset 4."},  // a line break
      {"A Q==", "Invalid symbol 32, offset 1."},
      {"AQ=I", "Invalid symbol 73, offset 3."},
      {"A===", "Invalid padding."},
      {"====", "Invalid padding."},
      {"AR==", "Invalid last symbol 82, offset 1."},  // unused bits not zero
      {"AQJ=", "Invalid last symbol 74, offset 2."},
      {"-_8=", "Invalid symbol 45, offset 0."},  // the URL-safe alphabet is not this one
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
    EXPECT_EQ(std::get<std::string>(r), c.message) << c.text;
  }
  // An empty text decodes to zero bytes, not to an error.
  auto empty = decode_base64("");
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(empty));
  EXPECT_TRUE(std::get<0>(empty).empty());
}

}  // namespace
}  // namespace sluice::ble
