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
    // A service that throws still answers (the page's answer is sent once, whoever sends it first).
    Resolver resolve = call.resolve;
    const std::string name = call.name;
    try {
      services_.invoke(std::move(call), window_label);
    } catch (...) {
      resolve(failed_with(name, std::current_exception()));
    }
    return;
  }
  if (!dispatcher_.invoke_handler(call)) call.resolve(CommandError{"Command " + call.name + " not found"});
}

}  // namespace sluice::commands
