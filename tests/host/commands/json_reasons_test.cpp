/*
 * Checks the two text helpers behind JSON error reasons: format_float, which writes a double in
 * the shortest form that reads back to the same value, and describe, which names a parsed JSON
 * value by its kind and, for scalars, its value. Each test walks a table of cases and tags any
 * failure with the case's text.
 */
#include "commands/json_reasons.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sluice::commands::json_reasons {
namespace {

TEST(JsonReasons, FloatsPrintTheShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  // Integral values keep ".0". Plain notation holds up to 1e15 and down to 0.00001; beyond that
  // the exponent is written bare, as in 1e16 or 1e-6. Negative zero keeps its sign, and infinities
  // print as inf and -inf.
  const Case cases[] = {
      {1.5, "1.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {4294967296.5, "4294967296.5"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.234e-7, "1.234e-7"},
      {1e300, "1e300"},
      {-9223372036854775808.0, "-9.223372036854776e18"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(JsonReasons, FoundValuesAreNamedLikeTheReader) {
  using nlohmann::json;
  struct Case {
    const char* json_text;
    const char* described;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"1.0", "floating point `1.0`"},
      {"1e2", "floating point `100.0`"},
      {"\"true\"", "string \"true\""},
      {R"("a\"b\\c\n\t\r")", R"(string "a\"b\\c\n\t\r")"},
      {R"("\u0000\u0001\u007f")", R"(string "\0\u{1}\u{7f}")"},
      {R"("h\u00e9 \u2603 it's")", "string \"h\xC3\xA9 \xE2\x98\x83 it's\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(json::parse(c.json_text)), c.described) << c.json_text;
}

}  // namespace
}  // namespace sluice::commands::json_reasons
