/*
 * Binds the four GLO commands to task bodies. Each body looks up the one SppState in the context's
 * state registry, so all four commands act on the same discovery and connection state.
 */
#include "commands/command_table.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "spp/spp_commands.hpp"

namespace sluice::spp {

void register_spp_commands(commands::CommandTable& table) {
  using commands::Args;
  using commands::CommandContext;
  auto spp = [](CommandContext& ctx) -> SppState& { return ctx.states.get<SppState>(); };
  table.set_task_body("glo_start_discovery", [spp](CommandContext& ctx, const Args&) {
    return glo_start_discovery(spp(ctx), ctx.events, ctx.runtime.executor());
  });
  table.set_task_body("glo_stop_discovery", [spp](CommandContext& ctx, const Args&) { return glo_stop_discovery(spp(ctx)); });
  table.set_task_body("glo_connect", [spp](CommandContext& ctx, const Args& a) {
    // The deviceId text is passed as given; the connection thread parses it and reports an invalid
    // address.
    return glo_connect(spp(ctx), ctx.events, a.text("deviceId"));
  });
  table.set_task_body("glo_disconnect", [spp](CommandContext& ctx, const Args&) { return glo_disconnect(spp(ctx)); });
}

}  // namespace sluice::spp
