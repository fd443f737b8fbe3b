/*
 * Runs one page call against the command table. invoke_handler finds the entry. Inline commands
 * then extract their arguments and run their body on the calling thread. Task commands are spawned
 * as detached coroutines on the runtime's executor, which do the same and resolve when they
 * finish. Exceptions from a body, including the std::logic_error of an argument accessor, become a
 * CommandError through failed_with.
 */
#include "commands/dispatcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <string>
#include <utility>

#include "core/runtime.hpp"

namespace sluice::commands {
namespace {

CommandError not_available(const CommandSpec& schema) {
  return CommandError{"command " + std::string(schema.name) + " is not available yet"};
}

CommandResult run_inline(const CommandTable::Entry& entry, CommandContext& context, const Payload& payload) {
  auto prepared = extract_args(*entry.schema, payload);
  if (auto* error = std::get_if<CommandError>(&prepared)) return std::move(*error);
  // Arguments are extracted before the body check, so a command without a body still reports bad
  // arguments first.
  if (!entry.inline_body) return not_available(*entry.schema);
  try {
    return entry.inline_body(context, std::get<ExtractedArgs>(prepared));
  } catch (...) {
    return failed_with(entry.schema->name, std::current_exception());
  }
}

// Parameters are taken by value or by pointer because the coroutine keeps running after
// invoke_handler and its Call have returned.
asio::awaitable<void> run_task(const CommandSpec* schema, TaskBody body, CommandContext* context, Payload payload,
                               Resolver resolve) {
  CommandResult result = CommandError{};
  auto prepared = extract_args(*schema, payload);
  if (auto* error = std::get_if<CommandError>(&prepared)) {
    result = std::move(*error);
  } else if (!body) {
    result = not_available(*schema);
  } else {
    std::exception_ptr failure;
    try {
      result = co_await body(*context, std::get<ExtractedArgs>(prepared));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) result = failed_with(schema->name, failure);
  }
  resolve(std::move(result));
}

}  // namespace

CommandError failed_with(std::string_view command, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return CommandError{e.what()};
  } catch (...) {
    return CommandError{"command " + std::string(command) + " failed with an unknown error"};
  }
}

bool Dispatcher::invoke_handler(Call& call) {
  const CommandTable::Entry* entry = table_.find(call.name);
  if (entry == nullptr) return false;

  // The resolver is moved out before running, so a true result leaves call.resolve empty. The
  // Router answers "not found" only on false, when the resolver is still intact.
  Resolver resolve = std::move(call.resolve);
  if (entry->schema->mode == RunMode::Inline) {
    resolve(run_inline(*entry, context_, call.args));
    return true;
  }
  asio::co_spawn(context_.runtime.executor(),
                 run_task(entry->schema, entry->task_body, &context_, std::move(call.args), std::move(resolve)),
                 asio::detached);
  return true;
}

}  // namespace sluice::commands
