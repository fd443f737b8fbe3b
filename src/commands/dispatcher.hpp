#pragma once

#include <exception>
#include <string_view>

#include "commands/call.hpp"
#include "commands/command.hpp"
#include "commands/command_table.hpp"

namespace sluice::commands {

// What a call whose body threw answers: the standard exception's text; anything else thrown still answers the
// call, with "command {command} failed with an unknown error" (a promise of the page left pending for ever is
// worse than a plain text).
CommandError failed_with(std::string_view command, std::exception_ptr failure);

// The application's command handler. It selects one of the 29 commands by exact name, runs inline commands
// on the caller's thread and starts task commands detached on the runtime, where they extract their own
// arguments. Answers of task commands come back in the order the tasks finish.
//
// The dispatcher, its table and the context's references must outlive every task it started (in the
// program they live until the process exits).
class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, CommandContext context) : table_(table), context_(context) {}

  // True when the call named one of the commands: its resolver has been taken over and is answered exactly
  // once. False: the call is left untouched and the caller answers it.
  bool invoke_handler(Call& call);

 private:
  const CommandTable& table_;
  CommandContext context_;
};

}  // namespace sluice::commands
