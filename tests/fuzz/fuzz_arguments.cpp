// Argument extraction against arbitrary payloads: the first byte picks the command, the rest is the JSON text
// the page would send (or, when it does not parse, a raw-bytes payload). Extraction must either give every
// argument of the command with the kind of the table or fail with the frame "invalid args `{key}` for
// command `{name}`: {reason}"; the reader's float text must read back as the same number.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/arguments.hpp"
#include "commands/command_table.hpp"
#include "commands/json_reasons.hpp"

using namespace sluice::commands;
using nlohmann::json;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

void check_value(const json& v, const ArgSpec& arg, const ExtractedArgs& args) {
  switch (arg.kind) {
    case ArgKind::Text: check(v.is_string() && args.text(arg.key) == v.get<std::string>(), "text"); break;
    case ArgKind::TextList: check(v.is_array() && args.texts(arg.key).size() == v.size(), "texts"); break;
    case ArgKind::U32: check(v.is_number_integer() && v.get<std::uint64_t>() == args.u32(arg.key), "u32"); break;
    case ArgKind::U64: check(v.is_number_integer() && v.get<std::uint64_t>() == args.u64(arg.key), "u64"); break;
    case ArgKind::Bool: check(v.is_boolean() && v.get<bool>() == args.boolean(arg.key), "bool"); break;
  }
}

void check_floats(const json& v) {
  if (v.is_number_float() && std::isfinite(v.get<double>())) {
    const double d = v.get<double>();
    const std::string text = json_reasons::format_float(d);
    check(std::strtod(text.c_str(), nullptr) == d && std::signbit(std::strtod(text.c_str(), nullptr)) == std::signbit(d),
          "float text reads back");
  }
  if (v.is_structured()) {
    for (const json& child : v) check_floats(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto specs = command_specs();
  const CommandSpec& schema = specs[data[0] % specs.size()];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  Payload payload = parsed.is_discarded() ? Payload(RawBytes(data + 1, data + size)) : Payload(parsed);
  if (!parsed.is_discarded()) check_floats(parsed);

  auto result = extract_args(schema, payload);
  if (auto* error = std::get_if<CommandError>(&result)) {
    bool framed = false;
    for (const ArgSpec& arg : schema.args) {
      const std::string prefix =
          "invalid args `" + std::string(arg.key) + "` for command `" + std::string(schema.name) + "`: ";
      framed = framed || error->text.rfind(prefix, 0) == 0;
    }
    check(framed, "error frame");
    return 0;
  }
  if (schema.args.empty()) return 0;  // nothing to extract: any payload is accepted
  const auto& args = std::get<ExtractedArgs>(result);
  check(std::holds_alternative<json>(payload), "arguments come from a JSON payload");
  const json& object = std::get<json>(payload);
  for (const ArgSpec& arg : schema.args) check_value(object.at(std::string(arg.key)), arg, args);
  return 0;
}
