// Calls a hostile page can make on the message channel, taken the way the bridge takes them: the text with the
// bridge's token, through the permission table, the command handler and the shell's services, to the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "assets/asset_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/ping.hpp"
#include "commands/router.hpp"
#include "config/config.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "shell/call_message.hpp"
#include "shell/shell_services.hpp"

namespace sluice::shell {
namespace {

// Passed to take_call_text as the expected token; every message built below embeds the same text.
constexpr const char* kToken = "5e55a0f1";

// Serialises every event as the delivery to the page does.
struct SerialisingSink : EventSink {
  // Each entry is the event name, a space and the compact JSON dump of its payload.
  std::vector<std::string> delivered;
  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    delivered.push_back(std::string(event) + " " + payload.dump());
  }
};

// Members are built in declaration order, so config exists before services and router, and table,
// states and runtime exist before dispatcher. The destructor body shuts the runtime down before
// any member is destroyed.
struct Channel {
  Runtime runtime{2};
  StateRegistry states;
  SerialisingSink sink;
  commands::CommandTable table;
  assets::AssetTable assets;
  config::Config config = config::generated_context(assets);
  ShellServices services{config, sink, ProcessControl{}};
  commands::Dispatcher dispatcher{table, commands::CommandContext{states, sink, runtime}};
  commands::Router router{dispatcher, config.acl, services};

  // Only the ping commands are registered, so "pong" below is unknown to the table.
  Channel() { commands::register_ping_commands(table); }
  ~Channel() { runtime.shutdown(); }

  // The answer of one message, within a bound.
  std::string send(const std::string& text) {
    // answer is written under the mutex and waited for through the condition variable, so the
    // answer may come from any thread.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::string> answer;
    take_call_text(
        text, kToken, [this](commands::Call call) { router.dispatch(std::move(call), "main"); },
        [&](commands::CommandResult result) {
          std::lock_guard lock(mutex);
          answer = reply_text(result);
          answered.notify_all();
        });
    std::unique_lock lock(mutex);
    // After ten seconds without an answer this returns "<no answer>", which no expected reply
    // equals, so a hang fails the test instead of blocking it.
    if (!answered.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); })) return "<no answer>";
    return *answer;
  }
};

// nested(3) is "[[[]]]": levels opening brackets followed by as many closing ones, a valid JSON
// array nested that deep.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(HostileCalls, AMillionLevelsDeepPayloadAnswersAnArgumentErrorAndTheHostGoesOn) {
  Channel channel;
  const std::string deep = nested(1'000'000);
  // The payload nests a million levels. The expected answer names both the argument and the
  // 256-level limit, and the sink staying empty shows that emit never ran.
  EXPECT_EQ(channel.send(std::string(R"({"token":")") + kToken +
                         R"(","cmd":"plugin:event|emit","args":{"event":"x","payload":)" + deep + "}}"),
            R"([false,"invalid args `payload` for command `emit`: arrays and objects nest deeper than 256 levels"])");
  EXPECT_EQ(channel.send(std::string(R"({"token":")") + kToken + R"(","cmd":"ping","args":{"msg":"x","more":)" + deep + "}}"),
            R"([false,"invalid args `more` for command `ping`: arrays and objects nest deeper than 256 levels"])");
  EXPECT_TRUE(channel.sink.delivered.empty());
  // A plain ping afterwards still answers, so the deep payloads left the channel working.
  EXPECT_EQ(channel.send(std::string(R"({"token":")") + kToken + R"(","cmd":"ping","args":{"msg":"after"}})"),
            R"([true,"pong: after"])");
}

TEST(HostileCalls, ALoneSurrogateIsAnArgumentErrorOfTheCommand) {
  Channel channel;
  // Shared prefix holding the token and the start of the cmd key; each case appends the command
  // name and its args.
  const std::string call = std::string(R"({"token":")") + kToken + R"(","cmd":)";
  EXPECT_EQ(channel.send(call + R"("ping","args":{"msg":"\ud800"}})"),
            R"([false,"invalid args `msg` for command `ping`: a string holds a lone surrogate, which is not Unicode text"])");
  EXPECT_EQ(channel.send(call + R"("plugin:process|exit","args":{"code":"\udc00"}})"),
            R"([false,"invalid args `code` for command `exit`: a string holds a lone surrogate, which is not Unicode text"])");
  // The name is looked up first: an unknown or refused command says so.
  EXPECT_EQ(channel.send(call + R"("pong","args":{"msg":"\ud800"}})"), R"([false,"Command pong not found"])");
  // The ACL refuses plugin:fs|read before its arguments are read, so the lone surrogate in path is
  // never reported.
  EXPECT_EQ(channel.send(call + R"("plugin:fs|read","args":{"path":"\ud800"}})"),
            R"([false,"Command plugin:fs|read not allowed by ACL"])");
}

}  // namespace
}  // namespace sluice::shell
