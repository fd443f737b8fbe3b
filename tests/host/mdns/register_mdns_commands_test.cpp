/*
 * Tests the mDNS commands the way the page calls them, through the real command table and
 * dispatcher. MdnsState is managed in the StateRegistry and built by the scripted factory, so each
 * test reads from the shared Script what the daemon was asked. A command's answer arrives through
 * a callback, and the tests rely on it coming before invoke_handler returns.
 */
#include <gtest/gtest.h>

#include <optional>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "mdns/mdns_commands.hpp"
#include "recording_sink.hpp"
#include "scripted_daemon.hpp"

namespace sluice::mdns {
namespace {

// The commands as the page calls them: through the dispatcher, inline, with the managed state.
class MdnsThroughTheDispatcher : public ::testing::Test {
 protected:
  MdnsThroughTheDispatcher() {
    // The factory and the tests hold the same Script, so script->browses, stops and created show
    // exactly what the commands did.
    states.manage<MdnsState>(test::scripted_factory(script));
    register_mdns_commands(table);
  }

  // Returns nullopt if the callback never ran. A false return from invoke_handler fails the test
  // at once.
  std::optional<commands::CommandResult> call(const char* name, nlohmann::json args) {
    std::optional<commands::CommandResult> answer;
    commands::Call call{name, std::move(args), [&](commands::CommandResult result) { answer = std::move(result); }};
    EXPECT_TRUE(dispatcher.invoke_handler(call));
    return answer;  // inline: answered before invoke_handler returns
  }

  test::RecordingSink sink;
  std::shared_ptr<test::Script> script = std::make_shared<test::Script>();
  Runtime runtime{1};
  StateRegistry states;
  commands::CommandTable table;
  // Members are constructed in declaration order, so table, states, sink and runtime already exist
  // when the dispatcher is built from them.
  commands::Dispatcher dispatcher{table, commands::CommandContext{states, sink, runtime}};
};

// A successful start or stop answers a null ordered_json. The short type "tarn" reaches the daemon
// as "_tarn._tcp.local.", and stop uses the same full type.
TEST_F(MdnsThroughTheDispatcher, StartAndStopRunInlineOnTheManagedState) {
  auto started = call("mdns_start", {{"serviceType", "tarn"}});
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(*started));
  EXPECT_TRUE(std::get<nlohmann::ordered_json>(*started).is_null());
  EXPECT_EQ(script->browses, std::vector<std::string>{"_tarn._tcp.local."});

  auto stopped = call("mdns_stop", nlohmann::json::object());
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(*stopped));
  EXPECT_EQ(script->stops, std::vector<std::string>{"_tarn._tcp.local."});
}

// The argument check fails before the state asks the factory for a daemon, which is why created
// stays 0. The error text names both the key and the command.
TEST_F(MdnsThroughTheDispatcher, AMissingServiceTypeNeverReachesTheDaemon) {
  auto answer = call("mdns_start", nlohmann::json::object());
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<commands::CommandError>(*answer));
  EXPECT_EQ(std::get<commands::CommandError>(*answer).text,
            "invalid args `serviceType` for command `mdns_start`: command mdns_start missing required key serviceType");
  EXPECT_EQ(script->created, 0);
}

}  // namespace
}  // namespace sluice::mdns
