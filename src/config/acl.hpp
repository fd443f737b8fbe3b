#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sluice::config {

// The resolved permission table: each shell service command ("plugin:<service>|<command>") the page may
// call, with the windows allowed to call it. A service command that is not in the table is refused.
class Acl {
 public:
  Acl() = default;
  explicit Acl(std::map<std::string, std::vector<std::string>, std::less<>> grants) : grants_(std::move(grants)) {}

  bool allows(std::string_view command, std::string_view window_label) const;
  const std::map<std::string, std::vector<std::string>, std::less<>>& grants() const { return grants_; }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> grants_;
};

// The service commands our shell offers, each granted to the window "main": the core's event, app and
// read-only window queries, the opener (URL and reveal), the process service, keep-awake and the updater.
Acl default_acl();

}  // namespace sluice::config
