#include "config/acl.hpp"

#include <algorithm>

namespace sluice::config {

bool Acl::allows(std::string_view command, std::string_view window_label) const {
  auto it = grants_.find(command);
  if (it == grants_.end()) return false;
  return std::find(it->second.begin(), it->second.end(), window_label) != it->second.end();
}

Acl default_acl() {
  static constexpr const char* kGranted[] = {
      // events
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:event|emit",
      // the application's identity
      "plugin:app|name",
      "plugin:app|version",
      // read-only window queries
      "plugin:window|title",
      "plugin:window|inner_size",
      "plugin:window|outer_size",
      "plugin:window|scale_factor",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximized",
      "plugin:window|is_minimized",
      "plugin:window|is_focused",
      "plugin:window|is_visible",
      // the opener: URLs (mailto:, tel:, http://, https:// only; the shell checks the pattern) and revealing
      // a file in its folder. Opening a local path is not granted.
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      // the process service
      "plugin:process|exit",
      "plugin:process|restart",
      // keep-awake: the session's idle and suspend inhibit under a tag of the page
      "plugin:keep-awake|activate",
      "plugin:keep-awake|deactivate",
      // the self-updater
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|install",
      "plugin:updater|download_and_install",
  };
  std::map<std::string, std::vector<std::string>, std::less<>> grants;
  for (const char* command : kGranted) grants[command] = {"main"};
  return Acl(std::move(grants));
}

}  // namespace sluice::config
