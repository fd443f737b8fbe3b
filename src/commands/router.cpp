#include "commands/router.hpp"

#include <string>
#include <utility>

namespace sluice::commands {

void Router::dispatch(Call call, std::string_view window_label) {
  if (call.name.starts_with("plugin:")) {
    if (!acl_.allows(call.name, window_label)) {
      call.resolve(CommandError{"Command " + call.name + " not allowed by ACL"});
      return;
    }
    services_.invoke(std::move(call), window_label);
    return;
  }
  if (!dispatcher_.invoke_handler(call)) call.resolve(CommandError{"Command " + call.name + " not found"});
}

}  // namespace sluice::commands
