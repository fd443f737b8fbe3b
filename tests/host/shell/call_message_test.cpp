#include <gtest/gtest.h>

#include <string>

#include "shell/call_message.hpp"

namespace sluice::shell {
namespace {

constexpr const char* kToken = "0123abcd";

TEST(CallMessage, ParsesNameAndArgumentsOfOurScript) {
  auto parsed = parse_call_message(R"({"token":"0123abcd","cmd":"ping","args":{"msg":"sluice","extra":[1]}})", kToken);
  ASSERT_TRUE(std::holds_alternative<CallMessage>(parsed)) << std::get<std::string>(parsed);
  const auto& call = std::get<CallMessage>(parsed);
  EXPECT_EQ(call.name, "ping");
  EXPECT_EQ(std::get<nlohmann::json>(call.args), (nlohmann::json{{"msg", "sluice"}, {"extra", {1}}}));
}

TEST(CallMessage, ArgumentsPassUnchangedEvenWhenNotAnObject) {
  // The dispatcher, not the bridge, decides what a non-object means for a command.
  auto absent = parse_call_message(R"({"token":"0123abcd","cmd":"ping"})", kToken);
  EXPECT_EQ(std::get<nlohmann::json>(std::get<CallMessage>(absent).args), nlohmann::json::object());
  auto null_args = parse_call_message(R"({"token":"0123abcd","cmd":"ping","args":null})", kToken);
  EXPECT_TRUE(std::get<nlohmann::json>(std::get<CallMessage>(null_args).args).is_null());
  auto number = parse_call_message(R"({"token":"0123abcd","cmd":"ping","args":5})", kToken);
  EXPECT_EQ(std::get<nlohmann::json>(std::get<CallMessage>(number).args), 5);
}

TEST(CallMessage, RawBytesBecomeABytesPayload) {
  auto parsed = parse_call_message(R"({"token":"0123abcd","cmd":"ble_write","bytes":[0,1,255]})", kToken);
  ASSERT_TRUE(std::holds_alternative<CallMessage>(parsed));
  EXPECT_EQ(std::get<commands::RawBytes>(std::get<CallMessage>(parsed).args), (commands::RawBytes{0, 1, 255}));
}

TEST(CallMessage, RefusesMessagesThatDidNotComeFromOurScript) {
  const std::string refused = "call refused: it does not come from the application's page";
  for (const char* text : {R"({"cmd":"ping","args":{}})", R"({"token":"other","cmd":"ping"})",
                           R"({"token":1,"cmd":"ping"})", R"({"token":"0123abcD","cmd":"ping"})", "not json", "[]",
                           "\"0123abcd\"", ""}) {
    auto parsed = parse_call_message(text, kToken);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    EXPECT_EQ(std::get<std::string>(parsed), refused) << text;
  }
}

TEST(CallMessage, MalformedCallsOfOurScriptGetAnErrorText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"token":"0123abcd"})", "malformed call: no command name"},
      {R"({"token":"0123abcd","cmd":7})", "malformed call: no command name"},
      {R"({"token":"0123abcd","cmd":"x","bytes":{}})", "malformed call: bytes is not an array"},
      {R"({"token":"0123abcd","cmd":"x","bytes":[256]})", "malformed call: bytes holds a value that is not an octet"},
      {R"({"token":"0123abcd","cmd":"x","bytes":[-1]})", "malformed call: bytes holds a value that is not an octet"},
      {R"({"token":"0123abcd","cmd":"x","bytes":["a"]})", "malformed call: bytes holds a value that is not an octet"},
      {R"({"token":"0123abcd","cmd":"x","bytes":[1.5]})", "malformed call: bytes holds a value that is not an octet"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_call_message(c.text, kToken);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
    EXPECT_EQ(std::get<std::string>(parsed), c.error) << c.text;
  }
}

TEST(CallMessage, ReplyCarriesValueOrErrorText) {
  EXPECT_EQ(reply_text(nlohmann::json("pong: sluice")), R"([true,"pong: sluice"])");
  EXPECT_EQ(reply_text(nlohmann::json(nullptr)), "[true,null]");
  EXPECT_EQ(reply_text(commands::CommandError{"Command nope not found"}), R"([false,"Command nope not found"])");
  // A device name with bytes that are not UTF-8 must not break the answer.
  EXPECT_EQ(reply_text(nlohmann::json("dev\xff")), "[true,\"dev\xEF\xBF\xBD\"]");
}

}  // namespace
}  // namespace sluice::shell
