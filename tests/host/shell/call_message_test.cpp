/*
 * Tests parse_call_message, which turns a text message from the page into a CallMessage or an
 * error string, and reply_text, which writes an answer as a two-element JSON array. The token is
 * checked before any other fault is named: a message without the exact token gets one refusal text
 * whatever else is wrong with it. Once the token matches, faults in the envelope get "malformed
 * call" texts. Faults inside args keep the call and come back as UnreadableArgs naming the key at
 * fault. Otherwise the arguments reach the dispatcher as JSON or as RawBytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/call_message.hpp"

namespace sluice::shell {
namespace {

// The token is compared exactly, including case, so "0123abcD" is refused below.
constexpr const char* kToken = "0123abcd";

TEST(CallMessage, ParsesNameAndArgumentsOfOurScript) {
  // Fields inside args that no command uses, such as "extra", pass through unchanged.
  auto parsed = parse_call_message(R"({"token":"0123abcd","cmd":"ping","args":{"msg":"sluice","extra":[1]}})", kToken);
  ASSERT_TRUE(std::holds_alternative<CallMessage>(parsed)) << std::get<std::string>(parsed);
  const auto& call = std::get<CallMessage>(parsed);
  EXPECT_EQ(call.name, "ping");
  EXPECT_EQ(std::get<nlohmann::json>(call.args), (nlohmann::json{{"msg", "sluice"}, {"extra", {1}}}));
}

// A missing args becomes an empty object, while null and a number are kept as given.
TEST(CallMessage, ArgumentsPassUnchangedEvenWhenNotAnObject) {
  // The dispatcher, not the bridge, decides what a non-object means for a command.
  auto absent = parse_call_message(R"({"token":"0123abcd","cmd":"ping"})", kToken);
  EXPECT_EQ(std::get<nlohmann::json>(std::get<CallMessage>(absent).args), nlohmann::json::object());
  auto null_args = parse_call_message(R"({"token":"0123abcd","cmd":"ping","args":null})", kToken);
  EXPECT_TRUE(std::get<nlohmann::json>(std::get<CallMessage>(null_args).args).is_null());
  auto number = parse_call_message(R"({"token":"0123abcd","cmd":"ping","args":5})", kToken);
  EXPECT_EQ(std::get<nlohmann::json>(std::get<CallMessage>(number).args), 5);
}

// A "bytes" array in place of args gives a RawBytes payload, with each element an integer from 0
// to 255.
TEST(CallMessage, RawBytesBecomeABytesPayload) {
  auto parsed = parse_call_message(R"({"token":"0123abcd","cmd":"ble_write","bytes":[0,1,255]})", kToken);
  ASSERT_TRUE(std::holds_alternative<CallMessage>(parsed));
  EXPECT_EQ(std::get<commands::RawBytes>(std::get<CallMessage>(parsed).args), (commands::RawBytes{0, 1, 255}));
}

// All of these get the same refusal: no token, a different token, a numeric token, a token
// differing only in case, text that is not JSON, an array, a bare string, and empty text.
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

// With the right token, cmd must be a string, and bytes must be an array whose elements are
// integers from 0 to 255. Out-of-range values, strings and fractions all get the same text.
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

// nested(3) gives "[[[]]]", that is, `levels` arrays nested inside each other.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Returns null unless the parse gave a CallMessage whose args holds UnreadableArgs.
const commands::UnreadableArgs* unreadable(const std::variant<CallMessage, std::string>& parsed) {
  const auto* call = std::get_if<CallMessage>(&parsed);
  return call != nullptr ? std::get_if<commands::UnreadableArgs>(&call->args) : nullptr;
}

// Arguments that cannot be read whole keep the call (it is ours) and name the argument at fault.
TEST(CallMessage, ArgumentsNestedTooDeeplyOrNotUnicodeNameTheirKey) {
  // args itself counts as the first level. So "deep" holding nested(256) makes 257 levels and
  // fails, while nested(255) below makes 256 and is read. When args itself is too deep, the key
  // named is "args". A lone high or low surrogate names the top-level key that contains it, such
  // as "list" for one inside an array. In an object key, the fault names "args".
  const std::string deep = "arrays and objects nest deeper than 256 levels";
  const std::string surrogate = "a string holds a lone surrogate, which is not Unicode text";
  struct Case {
    std::string args;
    std::string key;
    std::string reason;
  } cases[] = {
      {R"({"msg":"x","deep":)" + nested(1'000'000) + "}", "deep", deep},
      {R"({"deep":)" + nested(256) + R"(,"msg":"x"})", "deep", deep},  // args is the first level: 257 in all
      {nested(257), "args", deep},
      {R"({"msg":"\ud800"})", "msg", surrogate},
      {R"({"msg":"x\udc00y"})", "msg", surrogate},
      {R"({"msg":"ok","list":["a","\ud83d"]})", "list", surrogate},
      {R"({"msg":"ok","\udfff":1})", "args", surrogate},  // in a key: the arguments as a whole
  };
  for (const auto& c : cases) {
    auto parsed = parse_call_message(R"({"token":"0123abcd","cmd":"ping","args":)" + c.args + "}", kToken);
    const auto* fault = unreadable(parsed);
    // substr(0, 60) keeps the failure message short for the case nested a million levels deep.
    ASSERT_NE(fault, nullptr) << c.args.substr(0, 60);
    EXPECT_EQ(std::get<CallMessage>(parsed).name, "ping");
    EXPECT_EQ(fault->key, c.key) << c.args.substr(0, 60);
    EXPECT_EQ(fault->reason, c.reason) << c.args.substr(0, 60);
  }
}

// One plus 255 levels is exactly the limit and is still read. A proper surrogate pair is decoded
// to its four-byte UTF-8 form.
TEST(CallMessage, NestingUpToTheLimitAndSurrogatePairsAreRead) {
  auto at_limit = parse_call_message(R"({"token":"0123abcd","cmd":"ping","args":{"deep":)" + nested(255) + "}}", kToken);
  ASSERT_TRUE(std::holds_alternative<CallMessage>(at_limit));
  EXPECT_TRUE(std::holds_alternative<nlohmann::json>(std::get<CallMessage>(at_limit).args));
  auto pair = parse_call_message(R"({"token":"0123abcd","cmd":"ping","args":{"msg":"\ud83d\ude00"}})", kToken);
  ASSERT_TRUE(std::holds_alternative<CallMessage>(pair));
  EXPECT_EQ(std::get<nlohmann::json>(std::get<CallMessage>(pair).args)["msg"], "\xF0\x9F\x98\x80");
}

// A message without our token stays refused, however it is malformed; faults of our own envelope are named.
TEST(CallMessage, UnreadableMessagesWithoutOurTokenAreRefused) {
  const std::string refused = "call refused: it does not come from the application's page";
  // The refusal holds even when the token comes after the bad args, when the token itself is a
  // lone surrogate, or when args is nested 100,000 levels deep.
  for (const std::string& text : {std::string(R"({"token":"other","cmd":"ping","args":{"msg":"\ud800"}})"),
                                  std::string(R"({"cmd":"ping","args":{"msg":"\ud800"},"token":"0123abcd"})"),
                                  std::string(R"({"token":"\ud800","cmd":"ping"})"),
                                  R"({"token":"other","cmd":"ping","args":)" + nested(100'000) + "}"}) {
    auto parsed = parse_call_message(text, kToken);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text.substr(0, 60);
    EXPECT_EQ(std::get<std::string>(parsed), refused) << text.substr(0, 60);
  }
  // With our token, the envelope's own faults are named. Text cut off mid-object counts as "not
  // JSON text" here, whereas "not json" without a token above was refused.
  EXPECT_EQ(std::get<std::string>(parse_call_message(R"({"token":"0123abcd","cmd":"x","bytes":)" + nested(300) + "}", kToken)),
            "malformed call: bytes is nested too deeply");
  EXPECT_EQ(std::get<std::string>(parse_call_message(R"({"token":"0123abcd","cmd":"\udc00"})", kToken)),
            "malformed call: cmd is not Unicode text");
  EXPECT_EQ(std::get<std::string>(parse_call_message(R"({"token":"0123abcd","cmd":"ping","args":{)", kToken)),
            "malformed call: it is not JSON text");
}

// Answers are [true, value] or [false, error text]. The byte 0xff is replaced by U+FFFD (EF BF
// BD), and ordered_json keeps the keys in insertion order.
TEST(CallMessage, ReplyCarriesValueOrErrorText) {
  EXPECT_EQ(reply_text(nlohmann::json("pong: sluice")), R"([true,"pong: sluice"])");
  EXPECT_EQ(reply_text(nlohmann::json(nullptr)), "[true,null]");
  EXPECT_EQ(reply_text(commands::CommandError{"Command nope not found"}), R"([false,"Command nope not found"])");
  // A device name with bytes that are not UTF-8 must not break the answer.
  EXPECT_EQ(reply_text(nlohmann::json("dev\xff")), "[true,\"dev\xEF\xBF\xBD\"]");
  // Object keys in the order the command built them.
  EXPECT_EQ(reply_text(nlohmann::ordered_json{{"uuid", "u"}, {"properties", 2}}), R"([true,{"uuid":"u","properties":2}])");
}

}  // namespace
}  // namespace sluice::shell
