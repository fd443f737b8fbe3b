#include "shell/web_process_collector.hpp"

#include <array>
#include <cstdlib>

namespace sluice::shell {
namespace {

struct Option {
  const char* name;
  const char* value;
  // Set by the host, not found in the environment it was started with. Written only by
  // `set_web_process_collector`, before any thread runs; read-only afterwards.
  bool set_here = false;
};

std::array<Option, 2> options{{{"JSC_useGenerationalGC", "false"}, {"JSC_percentCPUPerMBForEdenTimer", "0"}}};

}  // namespace

void set_web_process_collector() {
  for (auto& option : options) {
    if (std::getenv(option.name) != nullptr) continue;
    setenv(option.name, option.value, 0);
    option.set_here = true;
  }
}

char** environment_for_programs() {
  char** environment = g_get_environ();
  for (const auto& option : options) {
    if (option.set_here) environment = g_environ_unsetenv(environment, option.name);
  }
  return environment;
}

void leave_collector_options_out(GAppLaunchContext* context) {
  for (const auto& option : options) {
    if (option.set_here) g_app_launch_context_unsetenv(context, option.name);
  }
}

}  // namespace sluice::shell
