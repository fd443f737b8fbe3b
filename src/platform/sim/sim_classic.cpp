/*
 * Simulates classic Bluetooth: discovery sessions that first replay every device added so far and
 * then read reports published by update(), and serial connections made as Unix socket pairs.
 * start_discovery counts a running session, and SimDiscovery::end lowers that count once, whether
 * it is reached through stop() or through destruction. connect_serial may first wait on a
 * per-address gate opened by release(), then checks the scripted failure, the device and its
 * serial-port flag before making the pair. The host keeps one end inside a SimSerialLink, and the
 * test collects the other with take_device_end(). All shared state sits behind one mutex.
 */
#include "platform/sim/sim_classic.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <deque>

namespace sluice::platform::sim {

namespace {

class SimDiscovery final : public bt::ClassicDiscovery {
 public:
  SimDiscovery(std::shared_ptr<SimClassic> owner, std::deque<bt::ClassicDeviceReport> known,
               std::shared_ptr<ble::Stream<bt::ClassicDeviceReport>> stream)
      : owner_(std::move(owner)), known_(std::move(known)), stream_(std::move(stream)) {}
  ~SimDiscovery() override { end(); }

  // The snapshot taken at start is handed out first, in map order (ascending address), and only
  // then does the session read from its broadcast subscription.
  asio::awaitable<std::optional<bt::ClassicDeviceReport>> next() override {
    if (!known_.empty()) {
      auto r = known_.front();
      known_.pop_front();
      co_return r;
    }
    auto n = stream_->next();
    co_return co_await std::move(n);
  }
  asio::awaitable<ble::Status> stop() override {
    end();
    co_return ble::Ok{};
  }

 private:
  // ended_ makes this idempotent: stop() followed by destruction closes the stream and calls
  // discovery_ended() only once, so running_ drops by one per session.
  void end() {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
    }
    // Outside the lock: closing the stream resumes its reader, at once and on another worker.
    stream_->close();
    owner_->discovery_ended();
  }
  std::shared_ptr<SimClassic> owner_;
  std::deque<bt::ClassicDeviceReport> known_;
  std::shared_ptr<ble::Stream<bt::ClassicDeviceReport>> stream_;
  std::mutex mutex_;
  bool ended_ = false;
};

class SimSerialLink final : public bt::SerialLink {
 public:
  explicit SimSerialLink(int fd) : fd_(fd) {}
  // This is the host's end of the socket pair; the device end stays with SimClassic or the test.
  ~SimSerialLink() override { ::close(fd_); }
  int fd() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Device ends the test never took are still owned here and are closed together with the simulator.
SimClassic::~SimClassic() {
  for (auto& [a, fd] : device_ends_) ::close(fd);
}

void SimClassic::add_device(SimClassicDeviceSpec profile) {
  std::lock_guard lock(mutex_);
  devices_[profile.address] = std::move(profile);
}

void SimClassic::update(std::uint64_t address) {
  bt::ClassicDeviceReport r;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(address);
    if (it == devices_.end()) return;
    r = {address, it->second.name};
  }
  reports_->publish(r);
}

std::size_t SimClassic::running_discoveries() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// The check keeps the unsigned count from wrapping below zero.
void SimClassic::discovery_ended() {
  std::lock_guard lock(mutex_);
  if (running_ > 0) --running_;
}

void SimClassic::fail_connect(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  connect_failure_ = std::move(text);
}

void SimClassic::hold(std::uint64_t address) {
  std::lock_guard lock(mutex_);
  // operator[] creates an empty gate list for the address, and its presence alone makes
  // connect_serial wait; calling hold again keeps the gates already queued.
  holds_[address];
}

void SimClassic::release(std::uint64_t address) {
  // The gates are moved out under the lock and fired after it, so the resumed connects can take
  // the mutex themselves; erasing the entry lets later connects pass straight through.
  std::vector<async::OneShot<int>::Sender> gates;
  {
    std::lock_guard lock(mutex_);
    auto it = holds_.find(address);
    if (it == holds_.end()) return;
    gates = std::move(it->second);
    holds_.erase(it);
  }
  for (auto& g : gates) g.send(0);
}

// After this call the simulator no longer closes the descriptor, and a second call returns -1
// until another connect succeeds.
int SimClassic::take_device_end(std::uint64_t address) {
  std::lock_guard lock(mutex_);
  auto it = device_ends_.find(address);
  if (it == device_ends_.end()) return -1;
  int fd = it->second;
  device_ends_.erase(it);
  return fd;
}

asio::awaitable<ble::Result<std::shared_ptr<bt::ClassicDiscovery>>> SimClassic::start_discovery() {
  std::deque<bt::ClassicDeviceReport> known;
  {
    std::lock_guard lock(mutex_);
    ++running_;
    for (auto& [a, d] : devices_) known.push_back({a, d.name});
  }
  co_return std::shared_ptr<bt::ClassicDiscovery>(
      std::make_shared<SimDiscovery>(shared_from_this(), std::move(known), reports_->subscribe()));
}

asio::awaitable<ble::Result<std::shared_ptr<bt::SerialLink>>> SimClassic::connect_serial(std::uint64_t address) {
  std::optional<async::OneShot<int>::Receiver> gate;
  {
    std::lock_guard lock(mutex_);
    // A gate is registered only if the address is already held when the call starts; a hold placed
    // later does not stop this call.
    if (auto it = holds_.find(address); it != holds_.end()) {
      auto [tx, rx] = async::OneShot<int>::make();
      it->second.push_back(std::move(tx));
      gate = std::move(rx);
    }
  }
  if (gate) (void)co_await gate->receive();
  std::lock_guard lock(mutex_);
  // The scripted failure wins over every other check, even for an address that was never added.
  if (connect_failure_) co_return ble::Error{*connect_failure_};
  auto it = devices_.find(address);
  if (it == devices_.end()) co_return ble::Error{"Page Timeout"};
  if (!it->second.serial_port) co_return ble::Error{bt::kNoSerialPort};
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) co_return ble::Error{"socketpair failed"};
  // A newer link replaces the device end of an earlier one the test did not take, closing it so
  // that reads on the old host end see end-of-file.
  if (auto old = device_ends_.find(address); old != device_ends_.end()) ::close(old->second);
  device_ends_[address] = pair[1];
  co_return std::shared_ptr<bt::SerialLink>(std::make_shared<SimSerialLink>(pair[0]));
}

}  // namespace sluice::platform::sim
