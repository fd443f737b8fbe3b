#include "shell/call_message.hpp"

namespace sluice::shell {

std::variant<CallMessage, std::string> parse_call_message(std::string_view text, std::string_view token) {
  static const std::string kRefused = "call refused: it does not come from the application's page";
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return kRefused;
  auto sent_token = message.find("token");
  if (sent_token == message.end() || !sent_token->is_string() || sent_token->get_ref<const std::string&>() != token) {
    return kRefused;
  }
  auto name = message.find("cmd");
  if (name == message.end() || !name->is_string()) return std::string("malformed call: no command name");

  CallMessage call{name->get<std::string>(), nlohmann::json::object()};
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

std::string reply_text(const commands::CommandResult& result) {
  if (const auto* error = std::get_if<commands::CommandError>(&result)) {
    return nlohmann::json::array({false, error->text}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return nlohmann::json::array({true, std::get<nlohmann::json>(result)})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sluice::shell
