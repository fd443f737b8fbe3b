/*
 * Binds each BLE command name to a body that reads the arguments it needs from Args by name and
 * forwards them, with the process's BleState, to the matching ble_* coroutine. Each lambda returns
 * that coroutine's awaitable unstarted; the table decides when it runs.
 */
#include "ble/ble_commands.hpp"
#include "commands/command_table.hpp"
#include "core/state_registry.hpp"

namespace sluice::ble {

namespace {
// BleState is fetched from the context's state registry at each call rather than captured when the
// commands are registered.
BleState& ble_state(commands::CommandContext& ctx) { return ctx.states.get<BleState>(); }
}  // namespace

void register_ble_commands(commands::CommandTable& table) {
  using commands::Args;
  using commands::CommandContext;
  // services arrives as a list of texts and is passed on unchanged; ble_scan lowercases it.
  table.set_task_body("ble_scan", [](CommandContext& ctx, const Args& a) {
    // The event sink is handed on by reference and used by the scan task after this command
    // returns, so it must outlive that task.
    return ble_scan(ble_state(ctx), ctx.events, a.texts("services"));
  });
  table.set_task_body("ble_stop_scan", [](CommandContext& ctx, const Args&) { return ble_stop_scan(ble_state(ctx)); });
  table.set_task_body("ble_connect", [](CommandContext& ctx, const Args& a) {
    // ble_connect also gets the event sink, unlike the other per-device commands.
    return ble_connect(ble_state(ctx), ctx.events, a.text("deviceId"));
  });
  table.set_task_body("ble_discover", [](CommandContext& ctx, const Args& a) {
    return ble_discover(ble_state(ctx), a.text("deviceId"));
  });
  table.set_task_body("ble_is_connected", [](CommandContext& ctx, const Args& a) {
    return ble_is_connected(ble_state(ctx), a.text("deviceId"));
  });
  table.set_task_body("ble_disconnect", [](CommandContext& ctx, const Args& a) {
    return ble_disconnect(ble_state(ctx), a.text("deviceId"));
  });
  table.set_task_body("ble_services", [](CommandContext& ctx, const Args& a) {
    return ble_services(ble_state(ctx), a.text("deviceId"));
  });
  table.set_task_body("ble_characteristics", [](CommandContext& ctx, const Args& a) {
    return ble_characteristics(ble_state(ctx), a.text("deviceId"), a.text("service"));
  });
  table.set_task_body("ble_descriptors", [](CommandContext& ctx, const Args& a) {
    // Service, characteristic and descriptor arguments are passed as raw text, not parsed here.
    return ble_descriptors(ble_state(ctx), a.text("deviceId"), a.text("service"), a.text("characteristic"));
  });
  table.set_task_body("ble_read", [](CommandContext& ctx, const Args& a) {
    return ble_read(ble_state(ctx), a.text("deviceId"), a.text("service"), a.text("characteristic"));
  });
  table.set_task_body("ble_write", [](CommandContext& ctx, const Args& a) {
    // withResponse is the only boolean argument; value is passed as text like the other arguments.
    return ble_write(ble_state(ctx), a.text("deviceId"), a.text("service"), a.text("characteristic"), a.text("value"),
                     a.boolean("withResponse"));
  });
  table.set_task_body("ble_subscribe", [](CommandContext& ctx, const Args& a) {
    return ble_subscribe(ble_state(ctx), a.text("deviceId"), a.text("service"), a.text("characteristic"));
  });
  table.set_task_body("ble_unsubscribe", [](CommandContext& ctx, const Args& a) {
    return ble_unsubscribe(ble_state(ctx), a.text("deviceId"), a.text("service"), a.text("characteristic"));
  });
  table.set_task_body("ble_read_descriptor", [](CommandContext& ctx, const Args& a) {
    return ble_read_descriptor(ble_state(ctx), a.text("deviceId"), a.text("service"), a.text("characteristic"),
                               a.text("descriptor"));
  });
  table.set_task_body("ble_write_descriptor", [](CommandContext& ctx, const Args& a) {
    // Descriptor writes take no withResponse flag, unlike ble_write.
    return ble_write_descriptor(ble_state(ctx), a.text("deviceId"), a.text("service"), a.text("characteristic"),
                                a.text("descriptor"), a.text("value"));
  });
}

}  // namespace sluice::ble
