#include "shell/call_message.hpp"

#include <optional>

namespace sluice::shell {
namespace {

using json = nlohmann::json;

const std::string kRefused = "call refused: it does not come from the application's page";

// Where and why a message could not be read whole.
struct UnreadableAt {
  std::string field;  // the envelope's key
  std::string key;    // the argument key inside "args", or "args"
  std::string reason;
};

// What the reader saw of the envelope {"token", "cmd", "args" | "bytes"} while it read, so that a message it
// gives up on part-way (a lone surrogate stops the reader) can still be told apart: not ours, or ours with
// arguments that cannot be read.
struct Reading {
  std::string field;     // the envelope's key being read
  std::string arg_key;   // the argument key being read inside "args" (empty between two arguments)
  std::optional<std::string> token;
  std::optional<std::string> cmd;
  std::optional<UnreadableAt> too_deep;  // the first container nested beyond the limit

  // The reader's callback: records the envelope's fields and the argument being read, and keeps no container
  // nested deeper than kMaxArgumentNesting (the nested rest is read but not built).
  bool see(int depth, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    if (event == E::key && depth == 1) field = parsed.get<std::string>();
    if (event == E::key && depth == 2 && field == "args") arg_key = parsed.get<std::string>();
    if (event == E::value && depth == 1 && parsed.is_string()) {
      if (field == "token") token = parsed.get<std::string>();
      if (field == "cmd") cmd = parsed.get<std::string>();
    }
    if ((event == E::object_start || event == E::array_start) && depth > kMaxArgumentNesting) {
      if (!too_deep) {
        too_deep = UnreadableAt{field, where(),
                                "arrays and objects nest deeper than " + std::to_string(kMaxArgumentNesting) + " levels"};
      }
      return false;
    }
    // An argument's value is complete: what comes next is another key, or the end of the arguments.
    if ((event == E::value || event == E::object_end || event == E::array_end) && depth == 2) arg_key.clear();
    return true;
  }

  // The argument named in an error: the key being read, or "args" when the arguments as a whole are at fault.
  std::string where() const { return arg_key.empty() ? "args" : arg_key; }
};

// Whether the reader gave up on a string that is not Unicode text: an escaped surrogate without its partner.
bool lone_surrogate(const json::parse_error& e) { return std::string_view(e.what()).find("surrogate") != std::string_view::npos; }

std::variant<CallMessage, std::string> call_of(json& message, Reading& reading, std::string_view token) {
  if (!message.is_object()) return kRefused;
  auto sent_token = message.find("token");
  if (sent_token == message.end() || !sent_token->is_string() || sent_token->get_ref<const std::string&>() != token) {
    return kRefused;
  }
  auto name = message.find("cmd");
  if (name == message.end() || !name->is_string()) return std::string("malformed call: no command name");

  CallMessage call{name->get<std::string>(), json::object()};
  if (reading.too_deep) {
    if (reading.too_deep->field != "args") return "malformed call: " + reading.too_deep->field + " is nested too deeply";
    call.args = commands::UnreadableArgs{reading.too_deep->key, reading.too_deep->reason};
    return call;
  }
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_array()) return std::string("malformed call: bytes is not an array");
    commands::RawBytes raw;
    raw.reserve(bytes->size());
    for (const auto& octet : *bytes) {
      if (!octet.is_number_unsigned() || octet.get<std::uint64_t>() > 255) {
        return std::string("malformed call: bytes holds a value that is not an octet");
      }
      raw.push_back(static_cast<std::uint8_t>(octet.get<std::uint64_t>()));
    }
    call.args = std::move(raw);
  } else if (auto args = message.find("args"); args != message.end()) {
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace

std::variant<CallMessage, std::string> parse_call_message(std::string_view text, std::string_view token) {
  Reading reading;
  json message;
  try {
    message = json::parse(text, [&reading](int depth, json::parse_event_t event, json& parsed) {
      return reading.see(depth, event, parsed);
    });
  } catch (const json::parse_error& e) {
    // Only what was read before the reader stopped is known; the bridge script sends the token and the name
    // before the arguments.
    if (reading.token != token) return kRefused;
    if (!lone_surrogate(e)) return std::string("malformed call: it is not JSON text");
    if (!reading.cmd || reading.field != "args") {
      return "malformed call: " + reading.field + " is not Unicode text";
    }
    return CallMessage{*reading.cmd,
                       commands::UnreadableArgs{reading.where(), "a string holds a lone surrogate, which is not Unicode text"}};
  }
  auto call = call_of(message, reading, token);
  // An event the page emits goes back to the page as it was written: read again, keeping the keys' order
  // (the text has been read whole once, so it is JSON of bounded nesting).
  if (auto* emit = std::get_if<CallMessage>(&call); emit != nullptr && emit->name == kEmitCommand &&
                                                     std::holds_alternative<json>(emit->args)) {
    auto ordered = nlohmann::ordered_json::parse(text, nullptr, false);
    if (ordered.is_object() && ordered.contains("args")) emit->args_in_order = std::move(ordered["args"]);
  }
  return call;
}

void take_call_text(std::string_view text, std::string_view token, const std::function<void(commands::Call)>& dispatch,
                    commands::Resolver resolve) {
  auto parsed = parse_call_message(text, token);
  if (auto* refusal = std::get_if<std::string>(&parsed)) {
    resolve(commands::CommandError{*refusal});
    return;
  }
  auto& message = std::get<CallMessage>(parsed);
  dispatch(commands::Call{std::move(message.name), std::move(message.args), std::move(resolve),
                          std::move(message.args_in_order)});
}

std::string reply_text(const commands::CommandResult& result) {
  using ordered = nlohmann::ordered_json;
  if (const auto* error = std::get_if<commands::CommandError>(&result)) {
    return ordered::array({false, error->text}).dump(-1, ' ', false, ordered::error_handler_t::replace);
  }
  return ordered::array({true, std::get<ordered>(result)}).dump(-1, ' ', false, ordered::error_handler_t::replace);
}

}  // namespace sluice::shell
