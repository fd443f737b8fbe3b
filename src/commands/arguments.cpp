/*
 * Turns the page's call arguments into typed values checked against a command's argument specs,
 * and hands them back to command bodies by key. extract_args walks the spec list in order, reads
 * each key from the JSON object and passes it to extract_value, which checks the kind and words
 * each failure with json_reasons. The first failure becomes the "invalid args" error. Results go
 * into ExtractedArgs, whose accessors throw std::logic_error when a body asks for a key or kind
 * that was not extracted.
 */
#include "commands/arguments.hpp"

#include <limits>
#include <stdexcept>

#include "commands/json_reasons.hpp"

namespace sluice::commands {

template <class T>
const T& ExtractedArgs::value(std::string_view key) const {
  // values_ uses a transparent comparator, so the string_view key is looked up without building a
  // std::string.
  auto it = values_.find(key);
  if (it == values_.end()) throw std::logic_error("argument " + std::string(key) + " was not extracted");
  const T* v = std::get_if<T>(&it->second);
  if (v == nullptr) throw std::logic_error("argument " + std::string(key) + " has another kind");
  return *v;
}

const std::string& ExtractedArgs::text(std::string_view key) const { return value<std::string>(key); }
const std::vector<std::string>& ExtractedArgs::texts(std::string_view key) const {
  return value<std::vector<std::string>>(key);
}
std::uint32_t ExtractedArgs::u32(std::string_view key) const { return value<std::uint32_t>(key); }
std::uint64_t ExtractedArgs::u64(std::string_view key) const { return value<std::uint64_t>(key); }
bool ExtractedArgs::boolean(std::string_view key) const { return value<bool>(key); }

namespace {

using json = nlohmann::json;
using Extracted = std::variant<ExtractedArgs::Value, std::string>;

Extracted extract_unsigned(const json& v, std::uint64_t max, std::string_view expected) {
  // nlohmann reports unsigned values as integers too, so this admits every non-negative integer,
  // stored signed or unsigned. A float such as 1.5 falls through to invalid_type.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return json_reasons::invalid_value("integer `" + std::to_string(n) + "`", expected);
    // The bound picks the variant alternative, so u32() later finds a std::uint32_t. For U32,
    // 5000000000 has already failed above with "invalid value: integer `5000000000`, expected
    // u32".
    if (max == std::numeric_limits<std::uint32_t>::max()) return ExtractedArgs::Value(static_cast<std::uint32_t>(n));
    return ExtractedArgs::Value(n);
  }
  if (v.is_number_integer()) {  // negative
    return json_reasons::invalid_value("integer `" + std::to_string(v.get<std::int64_t>()) + "`", expected);
  }
  return json_reasons::invalid_type(v, expected);
}

}  // namespace

Extracted extract_value(const json& v, ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      if (v.is_string()) return ExtractedArgs::Value(v.get<std::string>());
      return json_reasons::invalid_type(v, "a string");
    case ArgKind::TextList: {
      if (!v.is_array()) return json_reasons::invalid_type(v, "a sequence");
      std::vector<std::string> texts;
      texts.reserve(v.size());
      for (const json& element : v) {
        // The reason names the offending element, not the array: ["a", 1] gives "invalid type:
        // integer `1`, expected a string".
        if (!element.is_string()) return json_reasons::invalid_type(element, "a string");
        texts.push_back(element.get<std::string>());
      }
      return ExtractedArgs::Value(std::move(texts));
    }
    case ArgKind::U32: return extract_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    case ArgKind::U64: return extract_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgKind::Bool:
      if (v.is_boolean()) return ExtractedArgs::Value(v.get<bool>());
      return json_reasons::invalid_type(v, "a boolean");
  }
  // Only reached for a kind value outside the enumeration.
  return std::string("unknown argument kind");
}

CommandError invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return CommandError{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                      "`: " + std::string(reason)};
}

std::variant<ExtractedArgs, CommandError> extract_args(const CommandSpec& schema, const Payload& payload) {
  // Checked before the argument loop, so a command that takes no arguments fails here too.
  if (const auto* unreadable = std::get_if<UnreadableArgs>(&payload)) {
    return invalid_args(unreadable->key, schema.name, unreadable->reason);
  }
  ExtractedArgs args;
  const std::string name(schema.name);
  for (const ArgSpec& arg : schema.args) {
    const std::string key(arg.key);
    auto fail = [&](const std::string& reason) { return invalid_args(key, name, reason); };
    const json* object = std::get_if<json>(&payload);
    // Checked inside the loop, so a bytes payload passes for a command that takes no arguments.
    if (object == nullptr) {
      return fail("command " + name + " expected a value for key " + key +
                  " but the IPC call used a bytes payload");
    }
    // Anything but an object (null, an array, a number ...) holds no keys.
    const json* value = nullptr;
    if (object->is_object()) {
      auto it = object->find(key);
      if (it != object->end()) value = &*it;
    }
    // With the payload {}, ping fails with "invalid args `msg` for command `ping`: command ping
    // missing required key msg".
    if (value == nullptr) return fail("command " + name + " missing required key " + key);
    Extracted extracted = extract_value(*value, arg.kind);
    if (auto* reason = std::get_if<std::string>(&extracted)) return fail(*reason);
    args.set(key, std::get<ExtractedArgs::Value>(std::move(extracted)));
  }
  return args;
}

}  // namespace sluice::commands
