/*
 * These tests pin the host's command table to the list the page relies on. Every spec from
 * command_specs is compared index by index with kExpected: its name, its argument keys and kinds
 * in extraction order, its state kind and its run mode. The tests also check that a fresh
 * CommandTable finds only exact names and holds no bodies, and that wiring mistakes abort the
 * process with a message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_table.hpp"

namespace sluice::commands {
namespace {

// Each argument is written as its key and kind_name's text joined by a colon, so one string
// comparison checks order, keys and kinds.
struct Row {
  const char* name;
  std::vector<std::string> args;  // "key:kind" in extraction order
  StateKind state;
  RunMode mode;
};

using S = StateKind;
// These one-letter aliases keep each row of kExpected on one line.
constexpr RunMode I = RunMode::Inline;
constexpr RunMode T = RunMode::Task;

// The host's command table as the page relies on it.
const std::vector<Row> kExpected = {
    {"ping", {"msg:text"}, S::None, I},
    {"mdns_start", {"serviceType:text"}, S::Mdns, I},
    {"mdns_stop", {}, S::Mdns, I},
    {"ble_scan", {"services:texts"}, S::Ble, T},
    {"ble_stop_scan", {}, S::Ble, T},
    {"ble_connect", {"deviceId:text"}, S::Ble, T},
    {"ble_discover", {"deviceId:text"}, S::Ble, T},
    {"ble_is_connected", {"deviceId:text"}, S::Ble, T},
    {"ble_disconnect", {"deviceId:text"}, S::Ble, T},
    {"ble_services", {"deviceId:text"}, S::Ble, T},
    {"ble_characteristics", {"deviceId:text", "service:text"}, S::Ble, T},
    {"ble_descriptors", {"deviceId:text", "service:text", "characteristic:text"}, S::Ble, T},
    {"ble_read", {"deviceId:text", "service:text", "characteristic:text"}, S::Ble, T},
    {"ble_write",
     {"deviceId:text", "service:text", "characteristic:text", "value:text", "withResponse:bool"},
     S::Ble,
     T},
    {"ble_subscribe", {"deviceId:text", "service:text", "characteristic:text"}, S::Ble, T},
    {"ble_unsubscribe", {"deviceId:text", "service:text", "characteristic:text"}, S::Ble, T},
    {"ble_read_descriptor", {"deviceId:text", "service:text", "characteristic:text", "descriptor:text"}, S::Ble, T},
    {"ble_write_descriptor",
     {"deviceId:text", "service:text", "characteristic:text", "descriptor:text", "value:text"},
     S::Ble,
     T},
    {"ble_pair", {"deviceId:text"}, S::Bond, T},
    {"ble_bond_state", {"deviceId:text"}, S::Bond, T},
    {"ble_remove_bond", {"deviceId:text"}, S::Bond, T},
    {"ble_submit_passkey", {"deviceId:text", "passkey:u32"}, S::Bond, T},
    {"ble_cancel_passkey", {"deviceId:text"}, S::Bond, T},
    {"etrex_upload_plan", {"deviceId:text", "planJson:text"}, S::Ble, T},
    {"etrex_download_tracks", {"deviceId:text", "syncType:u32", "idleMs:u64", "maxMs:u64"}, S::Ble, T},
    {"glo_start_discovery", {}, S::Spp, T},
    {"glo_stop_discovery", {}, S::Spp, T},
    {"glo_connect", {"deviceId:text"}, S::Spp, T},
    {"glo_disconnect", {}, S::Spp, T},
};

// Gives the text used for each kind in kExpected; a value outside the enum gives "?", which
// matches no row and so fails the test.
std::string kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::TextList: return "texts";
    case ArgKind::U32: return "u32";
    case ArgKind::U64: return "u64";
    case ArgKind::Bool: return "bool";
  }
  return "?";
}

// The size is asserted first so the index loop stays inside kExpected; after that, order matters
// as much as content.
TEST(CommandSchema, TheTwentyNineCommandsInTableOrder) {
  const auto specs = command_specs();
  ASSERT_EQ(specs.size(), kExpected.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    SCOPED_TRACE(kExpected[i].name);
    EXPECT_EQ(specs[i].name, kExpected[i].name);
    std::vector<std::string> args;
    for (const ArgSpec& a : specs[i].args) args.push_back(std::string(a.key) + ":" + kind_name(a.kind));
    EXPECT_EQ(args, kExpected[i].args);
    EXPECT_EQ(specs[i].state, kExpected[i].state);
    EXPECT_EQ(specs[i].mode, kExpected[i].mode);
  }
}

TEST(CommandSchema, TableFindsExactNamesOnly) {
  CommandTable table;
  for (const Row& row : kExpected) {
    const auto* entry = table.find(row.name);
    ASSERT_NE(entry, nullptr) << row.name;
    EXPECT_EQ(entry->schema->name, row.name);
    EXPECT_FALSE(entry->inline_body || entry->task_body) << "a fresh table has no bodies";
  }
  // Near misses: case changes, spaces on either side, one letter short or over, and a
  // service-style prefix all miss.
  for (const char* name : {"", "Ping", "PING", "ping ", " ping", "ble_sca", "ble_scann", "plugin:ping"}) {
    EXPECT_EQ(table.find(name), nullptr) << name;
  }
  // A five-character view ending in a NUL is not "ping", so the lookup compares the whole length
  // and does not stop at the terminator.
  EXPECT_EQ(table.find(std::string_view("ping\0", 5)), nullptr);
}

// Each wiring fault stops the program: an unknown name, an inline body for a Task command, and a
// second body for the same command.
TEST(CommandTableDeathTest, WiringFaultsStopTheProgram) {
  auto inline_body = [](CommandContext&, const Args&) -> CommandResult { return nullptr; };
  EXPECT_DEATH(CommandTable().set_inline_body("nope", inline_body), "no command named nope");
  EXPECT_DEATH(CommandTable().set_inline_body("ble_scan", inline_body), "wrong run mode");
  EXPECT_DEATH(
      {
        CommandTable t;
        t.set_inline_body("ping", inline_body);
        t.set_inline_body("ping", inline_body);
      },
      "already has a body");
}

}  // namespace
}  // namespace sluice::commands
