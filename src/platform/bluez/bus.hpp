#pragma once

// The D-Bus thread. sd-bus is not thread-safe, so one thread of ours owns the connection: it runs posted jobs,
// dispatches replies and signals, fires timers and watches file descriptors (the AcquireNotify sockets). Other
// threads reach it only through post(); coroutines await results through async::OneShot (see submit()).
//
// In this folder a co_await never has a call with arguments as its operand: the call is made into a named
// awaitable first (`auto pending = f(args); co_await std::move(pending);`). g++ 12 destroys temporaries of the
// full-expression of a co_await twice (lambdas turned into std::function, aggregates, by-value parameters).

#include <sdbus-c++/sdbus-c++.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>

#include "async/oneshot.hpp"
#include "platform/ble/ble_central.hpp"

namespace sluice::platform::bluez {

namespace ble = sluice::platform::ble;

inline constexpr const char* kBluez = "org.bluez";
// What every call and job answers once the connection to the bus is gone.
inline constexpr const char* kConnectionClosed = "the BlueZ connection is closed";

// The text of a failed D-Bus call: "<error name>: <message>", our own text when the call timed out, or
// kConnectionClosed when the connection ended under it.
std::string error_text(const sdbus::Error& e, const std::string& method, std::chrono::milliseconds timeout);

class Bus {
 public:
  using Clock = std::chrono::steady_clock;
  using Reply = std::function<void(sdbus::MethodReply*, const std::optional<std::string>& error)>;

  // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set); throws sdbus::Error when it cannot.
  // `owner` is the object that owns this bus: the D-Bus thread holds it while it runs callbacks, so that a
  // callback dropping the last other reference cannot destroy the bus under it (the owner is then destroyed on
  // the D-Bus thread, between rounds). `lost` runs once on the D-Bus thread when the connection fails, after
  // every call in flight and every queued job was dropped (their awaiters answer kConnectionClosed) and before
  // the thread ends.
  Bus(std::weak_ptr<void> owner, std::function<void()> lost);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Any thread. Jobs run on the D-Bus thread in the order posted; jobs still queued at shutdown or when the
  // connection fails are dropped, and so is a job posted afterwards.
  void post(std::function<void()> job);
  bool on_bus_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Any thread: true once the connection has failed for good. A failed bus takes no more jobs; a new Bus (a new
  // connection) is needed to reach BlueZ again.
  bool failed() const { return failed_.load(); }

  // Runs `job(reply)` on the D-Bus thread and waits for reply(...) from there; a job that drops its reply
  // answers "the BlueZ connection is closed".
  template <typename T>
  asio::awaitable<ble::Result<T>> submit(std::function<void(std::shared_ptr<typename async::OneShot<ble::Result<T>>::Sender>)> job) {
    auto [tx, rx] = async::OneShot<ble::Result<T>>::make();
    post([job = std::move(job), tx = std::make_shared<typename async::OneShot<ble::Result<T>>::Sender>(std::move(tx))] {
      job(tx);
    });
    auto r = co_await rx.receive();
    if (!r) co_return ble::Error{kConnectionClosed};
    co_return std::move(*r);
  }

  // --- D-Bus thread only
  sdbus::IConnection& connection() { return *connection_; }
  // An asynchronous method call on org.bluez; `fill` appends the arguments. `done` runs on the D-Bus thread
  // with the reply, or with the error text (timeouts included).
  void call(const std::string& path, const std::string& iface, const std::string& method,
            const std::function<void(sdbus::MethodCall&)>& fill, std::chrono::milliseconds timeout, Reply done);
  void add_match(const std::string& rule, std::function<void(sdbus::Message&)> handler);
  // Runs `fn` once at `when` unless cancelled; answers the timer's id.
  std::uint64_t add_timer(Clock::time_point when, std::function<void()> fn);
  void cancel_timer(std::uint64_t id);
  // Watches `fd` for input or hang-up; `fn` gets poll's revents. The watch stays until remove_fd().
  void watch_fd(int fd, std::function<void(short revents)> fn);
  void remove_fd(int fd);

 private:
  void run();
  bool turn(std::vector<struct pollfd>& pfds, int& timeout_ms);  // D-Bus thread, owner held
  void fail(const char* why);                                    // D-Bus thread
  sdbus::IProxy& proxy(const std::string& path);

  std::unique_ptr<sdbus::IConnection> connection_;
  std::weak_ptr<void> owner_;
  std::function<void()> lost_;
  // False once the destructor ran; the D-Bus thread keeps its own copy, to know after releasing the owner.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> failed_{false};
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::vector<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_

  // D-Bus thread only.
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::vector<sdbus::Slot> matches_;
  std::multimap<Clock::time_point, std::uint64_t> timer_order_;
  std::map<std::uint64_t, std::pair<Clock::time_point, std::function<void()>>> timers_;
  std::uint64_t next_timer_ = 1;
  std::map<int, std::function<void(short)>> fds_;

  std::thread thread_;
};

}  // namespace sluice::platform::bluez
