#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The wording of the JSON reader's failures, which the page sees as the reason of an argument error:
// "invalid type: {found}, expected {expected}" and "invalid value: {found}, expected {expected}".
namespace sluice::commands::json_reasons {

// How a found value is named: "null", "boolean `true`", "integer `-1`", "floating point `1.5`",
// "string \"true\"", "sequence", "map".
std::string describe(const nlohmann::json& value);

// A finite double the way the reader prints it: the shortest text that reads back as the same double,
// "1.5", "100.0", "1e30", "1.8446744073709552e19", "0.0001", "1e-7".
std::string format_float(double value);

// A string the way the reader quotes it: in double quotes, with \" \\ \t \r \n \0 and \u{..} escapes.
std::string quote(std::string_view text);

std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

}  // namespace sluice::commands::json_reasons
