#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace sluice::commands {

// What the page must send for one argument.
enum class ArgKind { Text, TextList, U32, U64, Bool };

// The managed state a command receives (not sent by the page). The body takes it from the registry by
// type; the start-up registers all four before the first call.
enum class StateKind { None, Mdns, Ble, Bond, Spp };

// Inline commands run inside the handler on the main thread; task commands run detached on the runtime.
enum class RunMode { Inline, Task };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// One command of the host: its name, its arguments in extraction order, its state and how it runs.
struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  StateKind state;
  RunMode mode;
};

// The host's 29 commands, in table order.
std::span<const CommandSpec> command_specs();

// The command table: the fixed schema of every command plus the body each subsystem registers. A command
// without a body is still selected and its arguments extracted; it then answers "command {} is not available
// yet". Bodies are set during start-up, before the first call.
class CommandTable {
 public:
  struct Entry {
    const CommandSpec* schema;
    InlineBody inline_body;
    TaskBody task_body;
  };

  CommandTable();

  // The command of exactly this name, or nullptr. Names are compared byte for byte.
  const Entry* find(std::string_view name) const;

  // Sets the body of an inline (task) command. Naming an unknown command, a command of the other run mode
  // or a command that already has a body is a start-up wiring fault and stops the program.
  void set_inline_body(std::string_view name, InlineBody body);
  void set_task_body(std::string_view name, TaskBody body);

 private:
  Entry& entry_for(std::string_view name, RunMode mode);

  std::array<Entry, 29> entries_;
};

}  // namespace sluice::commands
