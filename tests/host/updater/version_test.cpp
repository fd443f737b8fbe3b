/*
 * Checks parse_version and the ordering and printing of its result: only three dot-separated
 * decimal numbers parse, and versions compare number by number.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace sluice::updater {
namespace {

TEST(Version, ParsesOnlyThreeDottedNumbers) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Prefixes, suffixes, signs, spaces, empty parts and an oversized part are all refused.
  const Case cases[] = {
      {"0.13.0", true},  {"10.200.3000", true}, {"0.0.0", true},          {"0.13", false},
      {"0.13.0.1", false}, {"v0.13.0", false},  {"0.13.0-beta", false},   {" 0.13.0", false},
      {"0.13.0 ", false}, {"0..0", false},      {"0.+1.0", false},        {"0.-1.0", false},
      {"", false},        {"a.b.c", false},     {"0.13.99999999999999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << c.text;
}

TEST(Version, ComparesNumberByNumber) {
  struct Case {
    const char* older;
    const char* newer;
  };
  // Text order would get the first three wrong.
  const Case cases[] = {
      {"0.13.9", "0.13.10"}, {"0.9.0", "0.13.0"}, {"9.0.0", "10.0.0"}, {"0.13.0", "0.13.1"},
      {"0.13.0", "1.0.0"},   {"0.13.5", "0.14.0"},
  };
  for (const auto& c : cases) {
    EXPECT_LT(*parse_version(c.older), *parse_version(c.newer)) << c.older << " < " << c.newer;
    EXPECT_GT(*parse_version(c.newer), *parse_version(c.older));
  }
  // Leading zeros do not count, so 00.13.0 equals 0.13.0.
  EXPECT_EQ(*parse_version("00.13.0"), *parse_version("0.13.0"));
  // Printing gives back the same dotted text that was parsed.
  EXPECT_EQ(to_string(*parse_version("1.20.300")), "1.20.300");
}

}  // namespace
}  // namespace sluice::updater
