/*
 * Binds both inline command bodies to the MdnsState taken from the context's state registry;
 * mdns_start also passes the context's event sink and the serviceType argument as text.
 */
#include "commands/command_table.hpp"
#include "core/state_registry.hpp"
#include "mdns/mdns_commands.hpp"

namespace sluice::mdns {

void register_mdns_commands(commands::CommandTable& table) {
  table.set_inline_body("mdns_start", [](commands::CommandContext& context, const commands::Args& args) {
    return mdns_start(context.states.get<MdnsState>(), context.events, args.text("serviceType"));
  });
  table.set_inline_body("mdns_stop", [](commands::CommandContext& context, const commands::Args&) {
    return mdns_stop(context.states.get<MdnsState>());
  });
}

}  // namespace sluice::mdns
