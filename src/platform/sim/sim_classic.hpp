#pragma once

// Simulated classic Bluetooth for host tests: devices that discovery reports, and serial links as socket pairs
// whose far end the test holds (it writes what the device sends and closes it to end the link).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/oneshot.hpp"
#include "platform/ble/stream.hpp"
#include "platform/bt/classic.hpp"

namespace sluice::platform::sim {

namespace bt = sluice::platform::bt;

struct SimClassicDeviceSpec {
  std::uint64_t address = 0;
  std::optional<std::string> name;
  bool serial_port = true;  // offers the serial-port service
};

class SimClassic final : public bt::Classic, public std::enable_shared_from_this<SimClassic> {
 public:
  static std::shared_ptr<SimClassic> create() { return std::shared_ptr<SimClassic>(new SimClassic()); }
  ~SimClassic() override;

  void add_device(SimClassicDeviceSpec profile);
  // A change of the device while discovery runs (reported again).
  void update(std::uint64_t address);
  std::size_t running_discoveries() const;

  void fail_connect(std::optional<std::string> text);
  // Connections to `address` wait until release().
  void hold(std::uint64_t address);
  void release(std::uint64_t address);
  // The device's end of the latest link to `address` (-1 when none); the test owns it from then on.
  int take_device_end(std::uint64_t address);

  asio::awaitable<ble::Result<std::shared_ptr<bt::ClassicDiscovery>>> start_discovery() override;
  asio::awaitable<ble::Result<std::shared_ptr<bt::SerialLink>>> connect_serial(std::uint64_t address) override;

  // Internal.
  void discovery_ended();

 private:
  SimClassic() = default;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, SimClassicDeviceSpec> devices_;
  std::shared_ptr<ble::Broadcast<bt::ClassicDeviceReport>> reports_ = std::make_shared<ble::Broadcast<bt::ClassicDeviceReport>>();
  std::size_t running_ = 0;
  std::optional<std::string> connect_failure_;
  std::map<std::uint64_t, std::vector<async::OneShot<int>::Sender>> holds_;
  std::map<std::uint64_t, int> device_ends_;
};

}  // namespace sluice::platform::sim
