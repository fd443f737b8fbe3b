/*
 * Holds the fixed schema of the host's commands and the bodies that subsystems attach to them
 * during start-up. kCommands gives each command's name, its argument specs in extraction order,
 * its state kind and its run mode. The CommandTable constructor pairs entry i with kCommands[i]
 * and leaves both bodies empty. set_inline_body and set_task_body reach an entry through
 * entry_for, which stops the program on an unknown name, a run-mode mismatch or a second body, so
 * each command gets at most one body of its own mode. find is the per-call lookup.
 */
#include "commands/command_table.hpp"

#include <string>

#include "core/fatal.hpp"

namespace sluice::commands {
namespace {

using K = ArgKind;
using S = StateKind;
using R = RunMode;

// A C array cannot have zero elements, so one dummy spec gives none() storage to point at. The
// span built from it has length zero, so the dummy is never extracted.
constexpr ArgSpec kNone[] = {{"", K::Text}};  // placeholder storage for commands without arguments
constexpr ArgSpec kMsg[] = {{"msg", K::Text}};
constexpr ArgSpec kServiceType[] = {{"serviceType", K::Text}};
constexpr ArgSpec kServices[] = {{"services", K::TextList}};
constexpr ArgSpec kDevice[] = {{"deviceId", K::Text}};
constexpr ArgSpec kDeviceService[] = {{"deviceId", K::Text}, {"service", K::Text}};
constexpr ArgSpec kDeviceChar[] = {{"deviceId", K::Text}, {"service", K::Text}, {"characteristic", K::Text}};
constexpr ArgSpec kWrite[] = {{"deviceId", K::Text},
                              {"service", K::Text},
                              {"characteristic", K::Text},
                              {"value", K::Text},
                              {"withResponse", K::Bool}};
constexpr ArgSpec kDescriptor[] = {
    {"deviceId", K::Text}, {"service", K::Text}, {"characteristic", K::Text}, {"descriptor", K::Text}};
constexpr ArgSpec kWriteDescriptor[] = {{"deviceId", K::Text},
                                        {"service", K::Text},
                                        {"characteristic", K::Text},
                                        {"descriptor", K::Text},
                                        {"value", K::Text}};
constexpr ArgSpec kPasskey[] = {{"deviceId", K::Text}, {"passkey", K::U32}};
constexpr ArgSpec kPlan[] = {{"deviceId", K::Text}, {"planJson", K::Text}};
constexpr ArgSpec kTracks[] = {
    {"deviceId", K::Text}, {"syncType", K::U32}, {"idleMs", K::U64}, {"maxMs", K::U64}};

constexpr std::span<const ArgSpec> none() { return std::span<const ArgSpec>(kNone, 0); }

const CommandSpec kCommands[] = {
    {"ping", kMsg, S::None, R::Inline},
    {"mdns_start", kServiceType, S::Mdns, R::Inline},
    {"mdns_stop", none(), S::Mdns, R::Inline},
    {"ble_scan", kServices, S::Ble, R::Task},
    {"ble_stop_scan", none(), S::Ble, R::Task},
    {"ble_connect", kDevice, S::Ble, R::Task},
    {"ble_discover", kDevice, S::Ble, R::Task},
    {"ble_is_connected", kDevice, S::Ble, R::Task},
    {"ble_disconnect", kDevice, S::Ble, R::Task},
    {"ble_services", kDevice, S::Ble, R::Task},
    {"ble_characteristics", kDeviceService, S::Ble, R::Task},
    {"ble_descriptors", kDeviceChar, S::Ble, R::Task},
    {"ble_read", kDeviceChar, S::Ble, R::Task},
    {"ble_write", kWrite, S::Ble, R::Task},
    {"ble_subscribe", kDeviceChar, S::Ble, R::Task},
    {"ble_unsubscribe", kDeviceChar, S::Ble, R::Task},
    {"ble_read_descriptor", kDescriptor, S::Ble, R::Task},
    {"ble_write_descriptor", kWriteDescriptor, S::Ble, R::Task},
    {"ble_pair", kDevice, S::Bond, R::Task},
    {"ble_bond_state", kDevice, S::Bond, R::Task},
    {"ble_remove_bond", kDevice, S::Bond, R::Task},
    {"ble_submit_passkey", kPasskey, S::Bond, R::Task},
    {"ble_cancel_passkey", kDevice, S::Bond, R::Task},
    {"etrex_upload_plan", kPlan, S::Ble, R::Task},
    {"etrex_download_tracks", kTracks, S::Ble, R::Task},
    {"glo_start_discovery", none(), S::Spp, R::Task},
    {"glo_stop_discovery", none(), S::Spp, R::Task},
    {"glo_connect", kDevice, S::Spp, R::Task},
    {"glo_disconnect", none(), S::Spp, R::Task},
};
// The constructor indexes kCommands by position up to entries_.size(), which is 29, so this keeps
// the list and that array the same length.
static_assert(std::size(kCommands) == 29);

}  // namespace

std::span<const CommandSpec> command_specs() { return kCommands; }

CommandTable::CommandTable() {
  for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].schema = &kCommands[i];
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  for (const Entry& e : entries_) {
    // Linear scan with exact byte comparison; the first entry of that name is returned.
    if (e.schema->name == name) return &e;
  }
  return nullptr;
}

CommandTable::Entry& CommandTable::entry_for(std::string_view name, RunMode mode) {
  const Entry* found = find(name);
  if (found == nullptr) stop_program("no command named " + std::string(name) + " in the command table");
  // find returns a const pointer, but the entry belongs to this table, which entry_for holds
  // non-const, so the entry may be written through it.
  Entry& e = const_cast<Entry&>(*found);
  if (e.schema->mode != mode) {
    stop_program("command " + std::string(name) + " is registered with the wrong run mode");
  }
  // Either body counts, so registering a command twice stops the program instead of replacing the
  // first body.
  if (e.inline_body || e.task_body) stop_program("command " + std::string(name) + " already has a body");
  return e;
}

void CommandTable::set_inline_body(std::string_view name, InlineBody body) {
  entry_for(name, RunMode::Inline).inline_body = std::move(body);
}

void CommandTable::set_task_body(std::string_view name, TaskBody body) {
  entry_for(name, RunMode::Task).task_body = std::move(body);
}

}  // namespace sluice::commands
