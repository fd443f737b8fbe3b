#include "platform/bluez/bus.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>

namespace sluice::platform::bluez {

std::string error_text(const sdbus::Error& e, const std::string& method, std::chrono::milliseconds timeout) {
  const auto& name = e.getName();
  const auto& message = e.getMessage();
  // sd-bus answers a call that ran out of time, and every call still pending when the connection ends, with
  // NoReply; only the message tells them apart. NoReply from the bus itself (BlueZ left it) keeps its text.
  const bool no_reply = name == "org.freedesktop.DBus.Error.NoReply";
  if ((no_reply && message == "Method call timed out") || name == "org.freedesktop.DBus.Error.Timeout" ||
      name == "org.freedesktop.DBus.Error.TimedOut") {
    return "BlueZ did not answer " + method + " within " + std::to_string(timeout.count()) + " ms";
  }
  if ((no_reply && message == "Connection terminated") || name == "org.freedesktop.DBus.Error.Disconnected" ||
      name == "System.Error.ENOTCONN" || name == "System.Error.ECONNRESET" || name == "System.Error.EPIPE") {
    return kConnectionClosed;
  }
  return name + ": " + message;
}

Bus::Bus(std::weak_ptr<void> owner, std::function<void()> lost)
    : connection_(sdbus::createSystemBusConnection()), owner_(std::move(owner)), lost_(std::move(lost)) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) throw sdbus::Error("org.sluice.Error.Failed", "cannot create the D-Bus thread's wake-up");
  thread_ = std::thread([this] { run(); });
}

Bus::~Bus() {
  alive_->store(false);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) {
    // On the D-Bus thread itself (its owner went with the thread's own reference, between rounds): the thread
    // touches nothing of ours any more and ends by itself.
    if (on_bus_thread()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  // Pending calls die with their proxies; their replies (and the senders they hold) are dropped.
  proxies_.clear();
  matches_.clear();
  fds_.clear();
  timers_.clear();
  jobs_.clear();
  ::close(wake_fd_);
}

void Bus::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

sdbus::IProxy& Bus::proxy(const std::string& path) {
  auto it = proxies_.find(path);
  if (it == proxies_.end()) {
    it = proxies_.emplace(path, sdbus::createProxy(*connection_, kBluez, path)).first;
  }
  return *it->second;
}

void Bus::call(const std::string& path, const std::string& iface, const std::string& method,
               const std::function<void(sdbus::MethodCall&)>& fill, std::chrono::milliseconds timeout, Reply done) {
  try {
    auto& p = proxy(path);
    auto msg = p.createMethodCall(iface, method);
    if (fill) fill(msg);
    p.callMethod(
        msg,
        [done, method, timeout](sdbus::MethodReply& reply, const sdbus::Error* err) {
          if (err) {
            done(nullptr, error_text(*err, method, timeout));
          } else {
            done(&reply, std::nullopt);
          }
        },
        std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  } catch (const sdbus::Error& e) {
    done(nullptr, error_text(e, method, timeout));
  }
}

void Bus::add_match(const std::string& rule, std::function<void(sdbus::Message&)> handler) {
  matches_.push_back(connection_->addMatch(rule, std::move(handler)));
}

std::uint64_t Bus::add_timer(Clock::time_point when, std::function<void()> fn) {
  auto id = next_timer_++;
  timers_.emplace(id, std::make_pair(when, std::move(fn)));
  timer_order_.emplace(when, id);
  return id;
}

void Bus::cancel_timer(std::uint64_t id) { timers_.erase(id); }

void Bus::watch_fd(int fd, std::function<void(short)> fn) { fds_[fd] = std::move(fn); }

void Bus::remove_fd(int fd) { fds_.erase(fd); }

void Bus::fail(const char* why) {
  std::fprintf(stderr, "[bluez] D-Bus connection failed: %s\n", why);
  failed_.store(true);
  std::vector<std::function<void()>> queued;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queued.swap(jobs_);
  }
  // Dropping a job or a pending call drops the reply sender it holds: its awaiter answers kConnectionClosed.
  queued.clear();
  proxies_.clear();
  if (lost_) lost_();
  timers_.clear();
  timer_order_.clear();
  fds_.clear();
}

void Bus::run() {
  pthread_setname_np(pthread_self(), "sluice-dbus");
  const auto alive = alive_;
  std::vector<pollfd> pfds;
  int timeout_ms = 0;
  for (;;) {
    bool go_on = false;
    {
      auto owner = owner_.lock();
      if (!owner) return;  // being destroyed on another thread, which joins this one
      go_on = turn(pfds, timeout_ms);
    }
    // The owner was released: if that was the last reference, it and this bus are gone now.
    if (!alive->load() || !go_on) return;
    for (auto& p : pfds) p.revents = 0;
    (void)::poll(pfds.data(), pfds.size(), timeout_ms);
  }
}

bool Bus::turn(std::vector<pollfd>& pfds, int& timeout_ms) {
  // What the last poll saw: the wake-up, and the watched descriptors.
  if (pfds.size() >= 2 && (pfds[1].revents & POLLIN)) {
    std::uint64_t v;
    (void)!::read(wake_fd_, &v, sizeof v);
  }
  for (std::size_t i = 2; i < pfds.size(); ++i) {
    if (!pfds[i].revents) continue;
    auto it = fds_.find(pfds[i].fd);
    if (it == fds_.end()) continue;
    auto fn = it->second;  // the callback may remove its own watch
    fn(pfds[i].revents);
  }

  for (;;) {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();

    try {
      while (connection_->processPendingRequest()) {
      }
    } catch (const sdbus::Error& e) {
      fail(e.getMessage().c_str());
      return false;
    }

    // Due timers, in deadline order; a timer may add or cancel others.
    auto now = Clock::now();
    while (!timer_order_.empty() && timer_order_.begin()->first <= now) {
      auto id = timer_order_.begin()->second;
      timer_order_.erase(timer_order_.begin());
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      auto fn = std::move(it->second.second);
      timers_.erase(it);
      fn();
    }
    // A job or timer may have queued more work or started calls: go round again before sleeping.
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) break;
  }

  auto pd = connection_->getEventLoopPollData();
  timeout_ms = pd.getPollTimeout();
  while (!timer_order_.empty() && !timers_.count(timer_order_.begin()->second)) timer_order_.erase(timer_order_.begin());
  if (!timer_order_.empty()) {
    auto until = std::chrono::duration_cast<std::chrono::milliseconds>(timer_order_.begin()->first - Clock::now());
    int t = static_cast<int>(std::max<std::int64_t>(0, until.count() + 1));
    timeout_ms = timeout_ms < 0 ? t : std::min(timeout_ms, t);
  }
  pfds.clear();
  pfds.push_back({pd.fd, pd.events, 0});
  pfds.push_back({wake_fd_, POLLIN, 0});
  for (auto& [fd, fn] : fds_) pfds.push_back({fd, POLLIN, 0});
  return true;
}

}  // namespace sluice::platform::bluez
