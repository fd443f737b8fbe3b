#pragma once

// The four GLO commands. Each function is the body of one command, with its arguments extracted.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <string>

#include "commands/command.hpp"
#include "core/event_sink.hpp"
#include "spp/spp_state.hpp"

namespace sluice::commands {
class CommandTable;
}

namespace sluice::spp {

using commands::CommandResult;

// `executor` runs the task that turns discovery reports into glo://found.
asio::awaitable<CommandResult> glo_start_discovery(SppState& state, EventSink& events, asio::any_io_executor executor);
asio::awaitable<CommandResult> glo_stop_discovery(SppState& state);
// `events` must outlive the connection's thread (the app's sink lives until the process exits).
asio::awaitable<CommandResult> glo_connect(SppState& state, EventSink& events, const std::string& device_id);
asio::awaitable<CommandResult> glo_disconnect(SppState& state);

void register_spp_commands(commands::CommandTable& table);

}  // namespace sluice::spp
