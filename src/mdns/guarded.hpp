#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace sluice::mdns {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// A value behind its own blocking mutex. A holder that leaves by an exception poisons it: the value may be
// half-changed, so every later lock() answers nullopt and the caller fails with kPoisonedLock.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}

  // The held lock, or nullopt when an earlier holder failed inside.
  std::optional<Lock> lock() {
    Lock held(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Lock>(std::move(held));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only with mutex_ held
  T value_;
};

}  // namespace sluice::mdns
