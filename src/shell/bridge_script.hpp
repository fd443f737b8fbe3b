#pragma once

#include <string>
#include <string_view>

namespace sluice::shell {

// The name of the script-message channel that carries the page's calls.
inline constexpr const char* kMessageChannel = "sluice";

// The function that hands one event to the page's listeners; called with the arguments `event` (the name)
// and `payload` (the payload as JSON text), never with either spliced into the script.
inline constexpr std::string_view kDeliverEventBody =
    "const deliver = window.__SLUICE_DELIVER__; if (deliver) deliver(event, payload);";

// The script injected at document start into the top frame, before any script of the page: it defines
// window.__SLUICE_INTERNALS__ ({invoke, listen}) and the opener's link-click rule. Every call carries
// `token`, a secret of this process that only this script knows, so the host can tell its calls from
// messages of any other script.
std::string bridge_script(std::string_view token);

}  // namespace sluice::shell
