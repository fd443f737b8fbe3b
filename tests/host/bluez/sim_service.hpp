#pragma once

// The BlueZ-compatible test service (tools/sim/bluez) on a private dbus-daemon, started per test, and a client
// of its control socket. Every wait is bounded.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace sluice::test {

class SimService {
 public:
  // Starts the bus and the service with `profile`; sets DBUS_SYSTEM_BUS_ADDRESS for this process.
  explicit SimService(const nlohmann::json& profile);
  ~SimService();
  SimService(const SimService&) = delete;
  SimService& operator=(const SimService&) = delete;

  // One request on the control socket; throws std::runtime_error with the service's error text.
  nlohmann::json call(const std::string& op, nlohmann::json fields = nlohmann::json::object());
  // The first record whose fields include `match`, or a null json after `timeout`.
  nlohmann::json wait_record(const nlohmann::json& match, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The records whose fields include `match`, now.
  nlohmann::json records(const nlohmann::json& match);
  // Faults of the bus itself: the bus daemon and the service killed (SIGKILL); a new bus at the same address
  // with a new service (the profile's world from its start); the service alone killed and started again, so
  // org.bluez comes back on a new unique name. Each waits (bounded) until done; the control socket follows.
  void kill_bus();
  void start_bus();
  void restart_service();

  // Polls `state` until pred(state) holds or `timeout` passes.
  bool wait_state(const std::function<bool(const nlohmann::json&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  std::string dir_;
  pid_t launcher_ = -1;
  nlohmann::json launcher(const std::string& command);  // one command line, one JSON line back
  nlohmann::json read_launcher_line(std::chrono::milliseconds timeout);
  void connect_control(const std::string& path);

  int to_launcher_ = -1;  // closing it stops the launcher, which stops the bus and the service
  int from_launcher_ = -1;
  std::string launcher_buffer_;
  int control_ = -1;
  std::string buffer_;
  int next_id_ = 0;
};

}  // namespace sluice::test
