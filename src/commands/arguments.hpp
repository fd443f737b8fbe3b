#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/command.hpp"
#include "commands/command_table.hpp"

namespace sluice::commands {

// Arguments the bridge could not read (nested too deep, or a string that is not Unicode text): the argument
// key where reading stopped and why. Every extraction from such a call fails with that key and reason.
struct UnreadableArgs {
  std::string key;
  std::string reason;
};

// The arguments as the page sent them: a JSON value (normally an object), raw bytes, or what could not be read.
using RawBytes = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, RawBytes, UnreadableArgs>;

// Arguments that passed extraction, by key.
class ExtractedArgs final : public Args {
 public:
  using Value = std::variant<std::string, std::vector<std::string>, std::uint32_t, std::uint64_t, bool>;

  const std::string& text(std::string_view key) const override;
  const std::vector<std::string>& texts(std::string_view key) const override;
  std::uint32_t u32(std::string_view key) const override;
  std::uint64_t u64(std::string_view key) const override;
  bool boolean(std::string_view key) const override;

  void set(std::string_view key, Value value) { values_.insert_or_assign(std::string(key), std::move(value)); }

 private:
  // Asking for a key the command table does not give the command, or with another kind, is a fault of the
  // body; it throws std::logic_error, which the dispatcher answers as the call's error.
  template <class T>
  const T& value(std::string_view key) const;

  std::map<std::string, Value, std::less<>> values_;
};

// One value of the given kind, or the reader's reason why it is not one (without the "invalid args" frame).
// Exposed for tests and the fuzzer.
std::variant<ExtractedArgs::Value, std::string> extract_value(const nlohmann::json& value, ArgKind kind);

// Extracts the command's arguments in table order. The first argument that fails gives the error
// "invalid args `{key}` for command `{name}`: {reason}". Keys the command does not take are ignored.
// Unreadable arguments fail every command, also one that takes none.
std::variant<ExtractedArgs, CommandError> extract_args(const CommandSpec& schema, const Payload& payload);

// The argument error "invalid args `{key}` for command `{command}`: {reason}".
CommandError invalid_args(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace sluice::commands
