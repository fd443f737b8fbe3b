/*
 * Tests ShellServices by calling its plugin commands directly through invoke, with a fixture that
 * records exits, restarts and emitted events instead of acting on them. Each call is expected to
 * answer exactly once through its callback, with JSON or a CommandError. Argument errors name the
 * argument and the command, and unknown names answer "not found". The opener tests run a shell
 * script named by SLUICE_OPENER_STUB and wait for it and the main loop. The event-order test goes
 * through take_call_text, so key order is checked from the raw message text onward.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_table.hpp"
#include "config/config.hpp"
#include "shell/call_message.hpp"
#include "shell/shell_services.hpp"

namespace sluice::shell {
namespace {

// Keeps each event name with its payload, in the order emitted.
struct RecordingSink : EventSink {
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  void emit(std::string_view event, nlohmann::ordered_json payload) override { events.emplace_back(event, payload); }
};

class ShellServicesTest : public ::testing::Test {
 protected:
  // config_ is built from assets_, which is declared first and so already exists. ProcessControl
  // gets two callbacks: the first records each exit code instead of exiting; the second counts a
  // restart and returns restart_error_, where nullopt means success.
  ShellServicesTest()
      : config_(config::generated_context(assets_)),
        services_(config_, sink_,
                  ProcessControl{[this](int code) { exits_.push_back(code); },
                                 [this]() -> std::optional<std::string> {
                                   ++restarts_;
                                   return restart_error_;
                                 }}) {}

  commands::CommandResult call(const std::string& name, commands::Payload args = nlohmann::json::object()) {
    std::optional<commands::CommandResult> answer;
    // Counts answers so the check below fails both when a command never answers and when it
    // answers twice.
    int answers = 0;
    services_.invoke(commands::Call{name, std::move(args),
                                    [&](commands::CommandResult r) {
                                      ++answers;
                                      answer = std::move(r);
                                    }},
                     "main");
    // The opener answers once the desktop has: the main loop runs until then, within a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answers == 0 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(answers, 1) << name;
    // A missing answer becomes a "no answer" error, which no expected value matches.
    return answer.value_or(commands::CommandError{"no answer"});
  }

  static std::string error_of(const commands::CommandResult& r) {
    auto* e = std::get_if<commands::CommandError>(&r);
    return e != nullptr ? e->text : "(no error: " + std::get<nlohmann::ordered_json>(r).dump() + ")";
  }
  // An error becomes a string value, so a comparison against JSON still shows what went wrong.
  static nlohmann::json value_of(const commands::CommandResult& r) {
    auto* v = std::get_if<nlohmann::ordered_json>(&r);
    return v != nullptr ? nlohmann::json(*v) : nlohmann::json("(error: " + std::get<commands::CommandError>(r).text + ")");
  }

  // Declared before config_ because config_ is built from it.
  assets::AssetTable assets_;
  config::Config config_;
  RecordingSink sink_;
  std::vector<int> exits_;
  int restarts_ = 0;
  std::optional<std::string> restart_error_;
  // Declared last, so every member its callbacks use already exists when it is built.
  ShellServices services_;
};

TEST_F(ShellServicesTest, AppIdentity) {
  EXPECT_EQ(value_of(call("plugin:app|name")), "Sluice");
  EXPECT_EQ(value_of(call("plugin:app|version")), "0.13.0");
}

TEST_F(ShellServicesTest, UpdaterCallsGoToTheUpdaterOrAnswerWhyItIsMissing) {
  // Without an updater, each updater command answers that it is not available yet rather than "not
  // found".
  for (const char* command : {"check", "download", "install", "download_and_install"}) {
    EXPECT_EQ(error_of(call(std::string("plugin:updater|") + command)),
              std::string("command plugin:updater|") + command + " is not available yet");
  }

  std::vector<std::string> taken;
  // Here the handler resolves the call itself and returns true; the test checks that invoke hands
  // it the call with its full name.
  ShellServices with_updater(config_, sink_, ProcessControl{},
                             UpdaterCalls{[&](commands::Call& c) {
                                            taken.push_back(c.name);
                                            c.resolve(nlohmann::json("from the updater"));
                                            return true;
                                          },
                                          {}});
  int answers = 0;
  with_updater.invoke(commands::Call{"plugin:updater|check", nlohmann::json::object(),
                                     [&](commands::CommandResult r) {
                                       ++answers;
                                       EXPECT_EQ(std::get<nlohmann::ordered_json>(r), "from the updater");
                                     }},
                      "main");
  // Answered exactly once, by the updater's own resolve.
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(taken, (std::vector<std::string>{"plugin:updater|check"}));

  // Built with only an error text, the check call answers with that text.
  ShellServices broken(config_, sink_, ProcessControl{}, UpdaterCalls{{}, "the updater's endpoint is not https"});
  std::string text;
  broken.invoke(commands::Call{"plugin:updater|check", nlohmann::json::object(),
                               [&](commands::CommandResult r) { text = std::get<commands::CommandError>(r).text; }},
                "main");
  EXPECT_EQ(text, "the updater's endpoint is not https");
}

TEST_F(ShellServicesTest, UnknownServiceCommandsAreNotFound) {
  // Unknown plugins, unknown commands of a known plugin, and a name with no "|" all answer the
  // same "not found" form with the full name.
  EXPECT_EQ(error_of(call("plugin:fs|read_file")), "Command plugin:fs|read_file not found");
  EXPECT_EQ(error_of(call("plugin:app|nope")), "Command plugin:app|nope not found");
  EXPECT_EQ(error_of(call("plugin:opener")), "Command plugin:opener not found");
}

TEST_F(ShellServicesTest, ProcessExitTakesAnI32Code) {
  // exit answers null and passes the code to the ProcessControl exit callback, which here only
  // records it.
  EXPECT_EQ(value_of(call("plugin:process|exit", nlohmann::json{{"code", 3}})), nullptr);
  EXPECT_EQ(value_of(call("plugin:process|exit", nlohmann::json{{"code", -1}})), nullptr);
  EXPECT_EQ(exits_, (std::vector<int>{3, -1}));

  EXPECT_EQ(error_of(call("plugin:process|exit")),
            "invalid args `code` for command `exit`: command exit missing required key code");
  // A numeric string is not coerced to a number.
  EXPECT_EQ(error_of(call("plugin:process|exit", nlohmann::json{{"code", "1"}})),
            "invalid args `code` for command `exit`: invalid type: string \"1\", expected i32");
  // 4294967296 is 2^32, outside i32 whether it is built in C++ or parsed from text; -2147483649
  // below is one less than the i32 minimum.
  EXPECT_EQ(error_of(call("plugin:process|exit", nlohmann::json{{"code", 4294967296}})),
            "invalid args `code` for command `exit`: invalid value: integer `4294967296`, expected i32");
  EXPECT_EQ(error_of(call("plugin:process|exit", nlohmann::json::parse(R"({"code":4294967296})"))),
            "invalid args `code` for command `exit`: invalid value: integer `4294967296`, expected i32");
  EXPECT_EQ(error_of(call("plugin:process|exit", nlohmann::json{{"code", -2147483649LL}})),
            "invalid args `code` for command `exit`: invalid value: integer `-2147483649`, expected i32");
  // A float is a type error and is not rounded.
  EXPECT_EQ(error_of(call("plugin:process|exit", nlohmann::json{{"code", 1.5}})),
            "invalid args `code` for command `exit`: invalid type: floating point `1.5`, expected i32");
  // A bytes payload has no keys, so the message says the value for code could not be read from it.
  EXPECT_EQ(error_of(call("plugin:process|exit", commands::RawBytes{1})),
            "invalid args `code` for command `exit`: command exit expected a value for key code but the IPC call "
            "used a bytes payload");
  // Only the two valid calls reached exit.
  EXPECT_EQ(exits_.size(), 2u);

  EXPECT_EQ(value_of(call("plugin:process|restart")), nullptr);
  restart_error_ = "cannot start /opt/sluice: no such file";
  // The restart callback's error text becomes the command's error.
  EXPECT_EQ(error_of(call("plugin:process|restart")), "cannot start /opt/sluice: no such file");
  // Restart ran both times, whether it failed or not.
  EXPECT_EQ(restarts_, 2);
}

TEST_F(ShellServicesTest, EventListenGrantsIdsAndEmitReachesTheSink) {
  // Each listen of the same event gets a fresh unsigned id.
  auto first = value_of(call("plugin:event|listen", nlohmann::json{{"event", "ble://notify"}}));
  auto second = value_of(call("plugin:event|listen", nlohmann::json{{"event", "ble://notify"}}));
  ASSERT_TRUE(first.is_number_unsigned());
  EXPECT_NE(first, second);
  // unlisten takes the event together with the id that listen returned.
  EXPECT_EQ(value_of(call("plugin:event|unlisten", nlohmann::json{{"event", "ble://notify"}, {"eventId", first}})),
            nullptr);

  EXPECT_EQ(error_of(call("plugin:event|listen")),
            "invalid args `event` for command `listen`: command listen missing required key event");
  // Event names allow only alphanumerics, "-", "/", ":" and "_", so the space fails.
  EXPECT_EQ(error_of(call("plugin:event|listen", nlohmann::json{{"event", "a b"}})),
            "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, "
            "`/`, `:` and `_`.");

  // emit passes the payload to the sink unchanged and answers null.
  EXPECT_EQ(value_of(call("plugin:event|emit", nlohmann::json{{"event", "page:hello"}, {"payload", {{"n", 1}}}})),
            nullptr);
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].first, "page:hello");
  EXPECT_EQ(sink_.events[0].second, (nlohmann::ordered_json{{"n", 1}}));
}

TEST_F(ShellServicesTest, AnEventThePageEmitsKeepsItsKeysInTheOrderSent) {
  // Keys out of alphabetical order at every level, as a page writes them.
  const std::string payload =
      R"({"zeta":1,"alpha":{"y":true,"b":[{"k2":null,"k1":"x"}],"a":2},"mid":"m","__proto__":0,"Zed":[]})";
  // The second variant puts payload before event, so the position of the keys inside args does not
  // matter.
  for (const std::string args : {R"({"event":"page:order","payload":)" + payload + "}",
                                 R"({"payload":)" + payload + R"(,"event":"page:order"})"}) {
    SCOPED_TRACE(args);
    sink_.events.clear();
    std::optional<commands::CommandResult> answer;
    // take_call_text checks the message's token against "t0k" and hands the call to invoke; the
    // answer must arrive before it returns.
    take_call_text(R"({"token":"t0k","cmd":"plugin:event|emit","args":)" + args + "}", "t0k",
                   [this](commands::Call call) { services_.invoke(std::move(call), "main"); },
                   [&](commands::CommandResult r) { answer = std::move(r); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(value_of(*answer), nullptr);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].first, "page:order");
    // Comparing dumps checks order as well as content: every nested object keeps its keys in the
    // order sent.
    EXPECT_EQ(sink_.events[0].second.dump(), payload);
  }
}

TEST_F(ShellServicesTest, WindowQueriesNeedTheWindow) {
  // With no window, this query fails with this text rather than "not found".
  EXPECT_EQ(error_of(call("plugin:window|title")), "the window does not exist");
}

// The opener hands allowed URLs to the program named by SLUICE_OPENER_STUB and refuses every other URL.
TEST_F(ShellServicesTest, OpenerOpensOnlyWebMailAndPhoneUrls) {
  char dir_template[] = "/tmp/sluice-opener-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string record = dir + "/opened";
  const std::string stub = dir + "/stub";
  {
    std::ofstream script(stub);
    // The stub appends its first argument to record, one line per call, so the test can see which
    // URLs reached it.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
  }
  ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
  setenv("SLUICE_OPENER_STUB", stub.c_str(), 1);

  // The space in the URL shows that it reaches the stub as one argument, unescaped.
  EXPECT_EQ(value_of(call("plugin:opener|open_url", nlohmann::json{{"url", "https://example.org/a?b=c d"}})), nullptr);
  EXPECT_EQ(value_of(call("plugin:opener|open_url", nlohmann::json{{"url", "mailto:x@example.org"}})), nullptr);
  // A refused URL answers "Not allowed" with the URL quoted as given.
  EXPECT_EQ(error_of(call("plugin:opener|open_url", nlohmann::json{{"url", "file:///etc/passwd"}})),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(error_of(call("plugin:opener|open_url", nlohmann::json{{"url", "/etc/passwd"}})),
            "Not allowed to open url /etc/passwd");
  EXPECT_EQ(error_of(call("plugin:opener|open_url", nlohmann::json{{"url", 5}})),
            "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string");

  // The stub runs detached; wait (bounded) for both lines.
  std::string opened;
  // Polls up to 100 times at 50 ms, about five seconds in all, for two newline-ended lines.
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    opened = text.str();
    if (opened.size() >= 2 && std::count(opened.begin(), opened.end(), '\n') == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Order between two detached stubs is not fixed.
  EXPECT_NE(opened.find("https://example.org/a?b=c d\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("mailto:x@example.org\n"), std::string::npos) << opened;
  // Unsets the stub so later tests in this process do not use it, then removes both files and the
  // now empty folder.
  unsetenv("SLUICE_OPENER_STUB");
  std::remove(record.c_str());
  std::remove(stub.c_str());
  rmdir(dir.c_str());
}

TEST_F(ShellServicesTest, RevealNeedsAnExistingAbsolutePath) {
  // A relative path is refused outright, while an absolute but missing path fails with its own
  // text.
  EXPECT_EQ(error_of(call("plugin:opener|reveal_item_in_dir", nlohmann::json{{"path", "relative/file"}})),
            "Not allowed to reveal relative/file: the path is not absolute");
  EXPECT_EQ(error_of(call("plugin:opener|reveal_item_in_dir", nlohmann::json{{"path", "/no/such/sluice/file"}})),
            "failed to reveal /no/such/sluice/file: no such file or folder");
}

}  // namespace
}  // namespace sluice::shell
