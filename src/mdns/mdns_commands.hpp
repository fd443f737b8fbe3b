#pragma once

#include <string>

#include "commands/command.hpp"
#include "core/event_sink.hpp"
#include "mdns/mdns_state.hpp"

namespace sluice::commands {
class CommandTable;
}

namespace sluice::mdns {

// Begins browsing the full type built from `service_type`, with a thread of its own that emits the page's
// events; answers null, or the library's error text. A type already browsed is not browsed again.
commands::CommandResult mdns_start(MdnsState& state, EventSink& events, const std::string& service_type);

// Stops browsing every listed type (the daemon stays); answers null.
commands::CommandResult mdns_stop(MdnsState& state);

// Sets the bodies of the inline commands mdns_start and mdns_stop.
void register_mdns_commands(commands::CommandTable& table);

}  // namespace sluice::mdns
