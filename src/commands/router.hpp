#pragma once

#include <string_view>

#include "commands/call.hpp"
#include "commands/dispatcher.hpp"
#include "commands/service_commands.hpp"
#include "config/acl.hpp"

namespace sluice::commands {

// Where the shell sends every call of the page. A name with the "plugin:" prefix is a shell service command:
// it is refused with "Command {} not allowed by ACL" unless the permission table grants it to the calling
// window, and then handed to the shell's services. Every other name goes to the command handler; a name it
// does not know fails with "Command {} not found".
class Router {
 public:
  Router(Dispatcher& dispatcher, const config::Acl& acl, ServiceCommands& services)
      : dispatcher_(dispatcher), acl_(acl), services_(services) {}

  void dispatch(Call call, std::string_view window_label);

 private:
  Dispatcher& dispatcher_;
  const config::Acl& acl_;
  ServiceCommands& services_;
};

}  // namespace sluice::commands
