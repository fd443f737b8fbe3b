/*
 * Binds the two etrex command names to task bodies. Each body reads its arguments by name and
 * passes the managed BLE state to its flow.
 */
#include "commands/command_table.hpp"
#include "core/state_registry.hpp"
#include "etrex/download.hpp"
#include "etrex/register.hpp"
#include "etrex/upload.hpp"

namespace sluice::etrex {

void register_etrex_commands(commands::CommandTable& table) {
  using commands::Args;
  using commands::CommandContext;
  table.set_task_body("etrex_upload_plan", [](CommandContext& ctx, const Args& a) {
    // get stops the program if BleState was never registered at start-up.
    return etrex_upload_plan(ctx.states.get<ble::BleState>(), a.text("deviceId"), a.text("planJson"));
  });
  table.set_task_body("etrex_download_tracks", [](CommandContext& ctx, const Args& a) {
    return etrex_download_tracks(ctx.states.get<ble::BleState>(), a.text("deviceId"), a.u32("syncType"),
                                 a.u64("idleMs"), a.u64("maxMs"));
  });
}

}  // namespace sluice::etrex
