#pragma once

#include <string_view>

#include "commands/call.hpp"

namespace sluice::commands {

// The shell's own service commands ("plugin:<service>|<command>", for example "plugin:updater|check",
// "plugin:event|listen", "plugin:opener|open_url"). The shell implements this; the router hands it only
// calls that the permission table allows for the calling window.
class ServiceCommands {
 public:
  virtual ~ServiceCommands() = default;

  // Runs one allowed service command called from the window `window_label`. Must answer the call exactly
  // once (with an error text for a service command it does not know).
  virtual void invoke(Call call, std::string_view window_label) = 0;
};

}  // namespace sluice::commands
