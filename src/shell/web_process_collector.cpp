#include "shell/web_process_collector.hpp"

#include <cstdlib>

namespace sluice::shell {

void set_web_process_collector() {
  constexpr int overwrite = 0;
  setenv("JSC_useGenerationalGC", "false", overwrite);
  setenv("JSC_percentCPUPerMBForEdenTimer", "0", overwrite);
}

}  // namespace sluice::shell
