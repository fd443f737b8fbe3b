/*
 * These tests drive the command dispatcher through the test Host, turning each answer with show
 * into "value: <json>" or "error: <text>" and comparing that text. kCases runs on one Host and
 * covers argument extraction per kind, exact name matching and service commands that the
 * permission table admits or refuses. Commands with no body answer "is not available yet", so that
 * text marks arguments that were all accepted. The other tests set bodies on host.table and check
 * window permissions, unknown calls left to the caller, inline answers on the caller's thread,
 * arguments reaching bodies, and exceptions of any type turned into error answers.
 */
#include <gtest/gtest.h>

#include "harness.hpp"

namespace sluice::commands {
namespace {

using nlohmann::json;
using testing::Host;
using testing::show;

// This marker makes payload_of send raw bytes instead of parsing the case's args as JSON.
const std::string kBytes = "<bytes>";

struct Case {
  const char* command;
  std::string args;  // JSON text as the page sends it; kBytes for a raw-bytes payload
  std::string expected;  // "value: <json>" or "error: <text>"
};

std::string error(const std::string& text) { return "error: " + text; }
std::string arg_error(const std::string& key, const std::string& command, const std::string& reason) {
  return error("invalid args `" + key + "` for command `" + command + "`: " + reason);
}
// The reason repeats the command and key, so the full text names each twice.
std::string missing(const std::string& key, const std::string& command) {
  return arg_error(key, command, "command " + command + " missing required key " + key);
}
std::string unavailable(const std::string& command) {
  return error("command " + command + " is not available yet");
}

// Four valid text keys; each case appends its own withResponse value.
const std::string kWriteBase = R"("deviceId":"d","service":"s","characteristic":"c","value":"AQI=")";

// Extraction stops at the first failing key in table order: ble_write without service reports
// service though later keys are present, and etrex_download_tracks with syncType -1 reports
// syncType before idleMs. 18446744073709551616 is one past the u64 maximum, so the JSON parser
// stores it as a double and the error names a floating point. 2.0 is also refused because a float
// is never taken as an integer. Unknown names are echoed verbatim, so "ping " shows two spaces.
const Case kCases[] = {
    // ping
    {"ping", R"({"msg":"sluice"})", R"(value: "pong: sluice")"},
    {"ping", R"({"msg":""})", R"(value: "pong: ")"},
    {"ping", R"({"msg":"x","extra":1,"other":null})", R"(value: "pong: x")"},
    {"ping", "{}", missing("msg", "ping")},
    {"ping", R"({"msg":null})", arg_error("msg", "ping", "invalid type: null, expected a string")},
    {"ping", R"({"msg":5})", arg_error("msg", "ping", "invalid type: integer `5`, expected a string")},
    {"ping", R"({"msg":-5})", arg_error("msg", "ping", "invalid type: integer `-5`, expected a string")},
    {"ping", R"({"msg":1.5})", arg_error("msg", "ping", "invalid type: floating point `1.5`, expected a string")},
    {"ping", R"({"msg":true})", arg_error("msg", "ping", "invalid type: boolean `true`, expected a string")},
    {"ping", R"({"msg":["a"]})", arg_error("msg", "ping", "invalid type: sequence, expected a string")},
    {"ping", R"({"msg":{"a":1}})", arg_error("msg", "ping", "invalid type: map, expected a string")},
    // arguments absent, or not an object: no key can be found
    {"ping", "null", missing("msg", "ping")},
    {"ping", R"(["sluice"])", missing("msg", "ping")},
    {"ping", R"("msg")", missing("msg", "ping")},
    {"ping", "42", missing("msg", "ping")},
    {"ping", kBytes,
     arg_error("msg", "ping", "command ping expected a value for key msg but the IPC call used a bytes payload")},
    {"mdns_stop", "null", unavailable("mdns_stop")},
    {"glo_disconnect", kBytes, unavailable("glo_disconnect")},
    {"ble_stop_scan", R"({"anything":1})", unavailable("ble_stop_scan")},
    // ble_write: a wrong kind, the first failing key in table order, all valid
    {"ble_write", "{" + kWriteBase + R"(,"withResponse":"true"})",
     arg_error("withResponse", "ble_write", "invalid type: string \"true\", expected a boolean")},
    {"ble_write", "{" + kWriteBase + R"(,"withResponse":1})",
     arg_error("withResponse", "ble_write", "invalid type: integer `1`, expected a boolean")},
    {"ble_write", R"({"deviceId":"d","characteristic":"c","withResponse":true})", missing("service", "ble_write")},
    {"ble_write", R"({"deviceId":7})",
     arg_error("deviceId", "ble_write", "invalid type: integer `7`, expected a string")},
    {"ble_write", "{" + kWriteBase + R"(,"withResponse":false})", unavailable("ble_write")},
    {"ble_connect", "{}", missing("deviceId", "ble_connect")},
    {"ble_connect", R"({"deviceId":null})",
     arg_error("deviceId", "ble_connect", "invalid type: null, expected a string")},
    // u32
    {"ble_submit_passkey", R"({"deviceId":"d","passkey":-1})",
     arg_error("passkey", "ble_submit_passkey", "invalid value: integer `-1`, expected u32")},
    {"ble_submit_passkey", R"({"deviceId":"d","passkey":1.5})",
     arg_error("passkey", "ble_submit_passkey", "invalid type: floating point `1.5`, expected u32")},
    {"ble_submit_passkey", R"({"deviceId":"d","passkey":4294967296})",
     arg_error("passkey", "ble_submit_passkey", "invalid value: integer `4294967296`, expected u32")},
    {"ble_submit_passkey", R"({"deviceId":"d","passkey":2.0})",
     arg_error("passkey", "ble_submit_passkey", "invalid type: floating point `2.0`, expected u32")},
    {"ble_submit_passkey", R"({"deviceId":"d","passkey":"123456"})",
     arg_error("passkey", "ble_submit_passkey", "invalid type: string \"123456\", expected u32")},
    {"ble_submit_passkey", R"({"deviceId":"d","passkey":null})",
     arg_error("passkey", "ble_submit_passkey", "invalid type: null, expected u32")},
    {"ble_submit_passkey", R"({"deviceId":"d","passkey":0})", unavailable("ble_submit_passkey")},
    {"ble_submit_passkey", R"({"deviceId":"d","passkey":4294967295})", unavailable("ble_submit_passkey")},
    {"ble_submit_passkey", R"({"passkey":-1})", missing("deviceId", "ble_submit_passkey")},
    // u64, after the u32 before it
    {"etrex_download_tracks", R"({"deviceId":"d","syncType":0,"idleMs":-1,"maxMs":1})",
     arg_error("idleMs", "etrex_download_tracks", "invalid value: integer `-1`, expected u64")},
    {"etrex_download_tracks", R"({"deviceId":"d","syncType":0,"idleMs":18446744073709551616,"maxMs":1})",
     arg_error("idleMs", "etrex_download_tracks",
               "invalid type: floating point `1.8446744073709552e19`, expected u64")},
    {"etrex_download_tracks", R"({"deviceId":"d","syncType":-1,"idleMs":-1})",
     arg_error("syncType", "etrex_download_tracks", "invalid value: integer `-1`, expected u32")},
    {"etrex_download_tracks", R"({"deviceId":"d","syncType":1,"idleMs":18446744073709551615})",
     missing("maxMs", "etrex_download_tracks")},
    {"etrex_download_tracks",
     R"({"deviceId":"d","syncType":4294967295,"idleMs":18446744073709551615,"maxMs":0})",
     unavailable("etrex_download_tracks")},
    // list of text
    {"ble_scan", R"({"services":[]})", unavailable("ble_scan")},
    {"ble_scan", R"({"services":["5300","5301"]})", unavailable("ble_scan")},
    {"ble_scan", "{}", missing("services", "ble_scan")},
    {"ble_scan", R"({"services":["5300",1]})",
     arg_error("services", "ble_scan", "invalid type: integer `1`, expected a string")},
    {"ble_scan", R"({"services":[null]})", arg_error("services", "ble_scan", "invalid type: null, expected a string")},
    {"ble_scan", R"({"services":"5300"})",
     arg_error("services", "ble_scan", "invalid type: string \"5300\", expected a sequence")},
    {"ble_scan", R"({"services":null})", arg_error("services", "ble_scan", "invalid type: null, expected a sequence")},
    {"ble_scan", R"({"services":{}})", arg_error("services", "ble_scan", "invalid type: map, expected a sequence")},
    // names: exact only
    {"ble_scann", "{}", error("Command ble_scann not found")},
    {"BLE_SCAN", "{}", error("Command BLE_SCAN not found")},
    {"Ping", R"({"msg":"x"})", error("Command Ping not found")},
    {"ping ", R"({"msg":"x"})", error("Command ping  not found")},
    {"ble_read\n", "{}", error("Command ble_read\n not found")},
    {"", "{}", error("Command  not found")},
    {"pin", "{}", error("Command pin not found")},
    {"plugin", "{}", error("Command plugin not found")},
    // shell service commands: the permission table decides
    {"plugin:updater|check", "{}", R"(value: "plugin:updater|check@main")"},
    {"plugin:updater|download_and_install", "{}", R"(value: "plugin:updater|download_and_install@main")"},
    {"plugin:process|restart", "{}", R"(value: "plugin:process|restart@main")"},
    {"plugin:event|listen", R"({"event":"ble://scan"})", R"(value: "plugin:event|listen@main")"},
    {"plugin:opener|open_path", R"({"path":"/etc/passwd"})", error("Command plugin:opener|open_path not allowed by ACL")},
    {"plugin:fs|read_file", "{}", error("Command plugin:fs|read_file not allowed by ACL")},
    {"plugin:updater|Check", "{}", error("Command plugin:updater|Check not allowed by ACL")},
    {"plugin:ping", R"({"msg":"x"})", error("Command plugin:ping not allowed by ACL")},
    {"plugin:", "{}", error("Command plugin: not allowed by ACL")},
};

// RawBytes{1, 2, 3} stands for any bytes payload; every other args text must be valid JSON, or
// parse throws.
Payload payload_of(const std::string& args) {
  if (args == kBytes) return RawBytes{1, 2, 3};
  return json::parse(args);
}

TEST(Dispatcher, AnswersEveryCallWithItsText) {
  Host host;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(show(host.call(c.command, payload_of(c.args))), c.expected);
  }
}

// The same service command allowed in "main" is refused from "other", while the application's
// commands are checked only for arguments and bodies.
TEST(Dispatcher, ServiceCommandsAreRefusedOutsideTheGrantedWindow) {
  Host host;
  EXPECT_EQ(show(host.call("plugin:updater|check", json::object(), "other")),
            "error: Command plugin:updater|check not allowed by ACL");
  // The application's own commands need no permission entry, from any window.
  EXPECT_EQ(show(host.call("ping", json{{"msg", "a"}}, "other")), R"(value: "pong: a")");
  EXPECT_EQ(show(host.call("ble_scan", json{{"services", json::array()}}, "other")),
            "error: command ble_scan is not available yet");
}

// invoke_handler returns false for a name it does not know and leaves the resolver in the call
// unused, so the caller must still answer it.
TEST(Dispatcher, HandlerLeavesUnknownCallsUntouched) {
  Host host;
  bool resolved = false;
  Call call{"nope", json::object(), [&](CommandResult) { resolved = true; }};
  EXPECT_FALSE(host.dispatcher.invoke_handler(call));
  EXPECT_FALSE(resolved);
  ASSERT_TRUE(call.resolve) << "the resolver stays with the caller";
  call.resolve(nullptr);
  EXPECT_TRUE(resolved);
}

// An inline body's answer is resolved before invoke_handler returns, on the calling thread.
TEST(Dispatcher, InlineCommandsAnswerOnTheCallersThread) {
  Host host;
  std::thread::id answered_on;
  Call call{"ping", json{{"msg", "x"}}, [&](CommandResult) { answered_on = std::this_thread::get_id(); }};
  EXPECT_TRUE(host.dispatcher.invoke_handler(call));
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

// Bodies set after the Host is built are used by later calls. The maximum u32 and u64 pass through
// unchanged, and the extra key is ignored.
TEST(Dispatcher, BodiesReceiveTheExtractedArguments) {
  Host host;
  host.table.set_task_body("etrex_download_tracks", [](CommandContext&, const Args& a) -> asio::awaitable<CommandResult> {
    co_return json{a.text("deviceId"), a.u32("syncType"), a.u64("idleMs"), a.u64("maxMs")};
  });
  host.table.set_task_body("ble_write", [](CommandContext&, const Args& a) -> asio::awaitable<CommandResult> {
    co_return json{a.text("value"), a.boolean("withResponse")};
  });
  host.table.set_task_body("ble_scan", [](CommandContext&, const Args& a) -> asio::awaitable<CommandResult> {
    co_return json(a.texts("services"));
  });
  EXPECT_EQ(show(host.call("etrex_download_tracks",
                           json::parse(R"({"deviceId":"AA","syncType":4294967295,"idleMs":18446744073709551615,)"
                                       R"("maxMs":0,"extra":"ignored"})"))),
            R"(value: ["AA",4294967295,18446744073709551615,0])");
  EXPECT_EQ(show(host.call("ble_write", json::parse("{" + kWriteBase + R"(,"withResponse":true})"))),
            R"(value: ["AQI=",true])");
  EXPECT_EQ(show(host.call("ble_scan", json::parse(R"({"services":["a","b"]})"))), R"(value: ["a","b"])");
}

// The "throw" call throws before the bad key is read; the other call reaches a key the spec does
// not list, and Args reports it as not extracted, which the call gets as its error.
TEST(Dispatcher, ABodyThatFailsAnswersItsError) {
  Host host;
  host.table.set_task_body("ble_read", [](CommandContext&, const Args& a) -> asio::awaitable<CommandResult> {
    if (a.text("deviceId") == "throw") throw std::runtime_error("device exploded");
    a.u32("nope");  // a key the table does not give this command
    co_return nullptr;
  });
  const json base = {{"service", "s"}, {"characteristic", "c"}};
  json a = base, b = base;
  a["deviceId"] = "throw";
  b["deviceId"] = "x";
  EXPECT_EQ(show(host.call("ble_read", a)), "error: device exploded");
  EXPECT_EQ(show(host.call("ble_read", b)), "error: argument nope was not extracted");
}

// Something thrown that is not a standard exception still answers the call, in a task and inline.
TEST(Dispatcher, ABodyThatThrowsSomethingElseStillAnswers) {
  Host host;
  host.table.set_task_body("ble_read", [](CommandContext&, const Args&) -> asio::awaitable<CommandResult> {
    // The unreachable co_return is what makes this lambda a coroutine, so the throw happens inside
    // the task rather than at the call.
    throw 42;
    co_return nullptr;
  });
  // The inline body throws a string literal, not a std::exception, so the dispatcher has no text
  // to report.
  host.table.set_inline_body("mdns_stop", [](CommandContext&, const Args&) -> CommandResult { throw "text"; });
  EXPECT_EQ(show(host.call("ble_read", json{{"deviceId", "d"}, {"service", "s"}, {"characteristic", "c"}})),
            "error: command ble_read failed with an unknown error");
  EXPECT_EQ(show(host.call("mdns_stop", json::object())), "error: command mdns_stop failed with an unknown error");
}

// A shell service that throws before answering still answers the call.
TEST(Dispatcher, AServiceThatThrowsStillAnswers) {
  // A std::exception passes its what() text; anything else becomes the unknown-error text naming
  // the command.
  struct Throwing : ServiceCommands {
    void invoke(Call call, std::string_view) override {
      if (call.name == "plugin:app|name") throw std::runtime_error("no name");
      throw 7;
    }
  } throwing;
  Host host;
  Router router{host.dispatcher, host.acl, throwing};
  testing::Answers answers;
  router.dispatch(Call{"plugin:app|name", json::object(), answers.resolver("name")}, "main");
  router.dispatch(Call{"plugin:app|version", json::object(), answers.resolver("version")}, "main");
  // Answers are waited for with a bound rather than read at once; the assertion ends the test if
  // two never arrive.
  ASSERT_TRUE(answers.wait_for(2));
  auto all = answers.snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(show(all[0].second), "error: no name");
  EXPECT_EQ(show(all[1].second), "error: command plugin:app|version failed with an unknown error");
}

// A body's CommandError text is passed as is; with a missing argument the body never runs and the
// extraction error answers instead.
TEST(Dispatcher, ACommandsOwnErrorTextPassesUnchanged) {
  Host host;
  host.table.set_inline_body("mdns_start", [](CommandContext&, const Args&) -> CommandResult {
    return CommandError{"mdns daemon unavailable"};
  });
  EXPECT_EQ(show(host.call("mdns_start", json{{"serviceType", "tarn"}})), "error: mdns daemon unavailable");
  EXPECT_EQ(show(host.call("mdns_start", json::object())),
            "error: invalid args `serviceType` for command `mdns_start`: command mdns_start missing required key "
            "serviceType");
}

}  // namespace
}  // namespace sluice::commands
