#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace sluice::mdns::test {

// A program the test starts (avahi-daemon, avahi-publish) with its output appended to a log file. Stopped
// with SIGTERM, then SIGKILL after a grace period, and always reaped: no child outlives its test.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts argv[0], looked up in PATH. Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const std::string& log_path);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool running();
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
  // Kills it at once (SIGKILL, no chance to say goodbye) and reaps it.
  void kill_now();

 private:
  pid_t pid_ = -1;
};

}  // namespace sluice::mdns::test
