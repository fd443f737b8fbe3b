/*
 * Binds the five pairing command names to their bodies, passing the process's BondState from the
 * registry and the arguments read by name.
 */
#include "bond/bond_commands.hpp"
#include "commands/command_table.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"

namespace sluice::bond {

namespace {
BondState& bond_state(commands::CommandContext& ctx) { return ctx.states.get<BondState>(); }
// Wraps a result computed synchronously in an awaitable, so the two passkey commands fit
// set_task_body like the coroutine ones.
asio::awaitable<CommandResult> ready(CommandResult r) { co_return r; }
}  // namespace

void register_bond_commands(commands::CommandTable& table) {
  using commands::Args;
  using commands::CommandContext;
  table.set_task_body("ble_pair", [](CommandContext& ctx, const Args& a) {
    // The runtime's executor goes to ble_pair so the passkey waits it spawns run there.
    return ble_pair(bond_state(ctx), ctx.events, ctx.runtime.executor(), a.text("deviceId"));
  });
  table.set_task_body("ble_bond_state", [](CommandContext& ctx, const Args& a) {
    return ble_bond_state(bond_state(ctx), a.text("deviceId"));
  });
  table.set_task_body("ble_remove_bond", [](CommandContext& ctx, const Args& a) {
    return ble_remove_bond(bond_state(ctx), a.text("deviceId"));
  });
  table.set_task_body("ble_submit_passkey", [](CommandContext& ctx, const Args& a) {
    // The passkey is read as an unsigned 32-bit argument.
    return ready(ble_submit_passkey(bond_state(ctx), a.text("deviceId"), a.u32("passkey")));
  });
  table.set_task_body("ble_cancel_passkey", [](CommandContext& ctx, const Args& a) {
    return ready(ble_cancel_passkey(bond_state(ctx), a.text("deviceId")));
  });
}

}  // namespace sluice::bond
