#pragma once

// The parking lot shared by every primitive of this folder: suspended waiters in a list, each completed at most
// once, either by the primitive (with a value) or by its own cancellation slot (with operation_aborted). The
// cancellation slot is what makes an aborted task leave any wait at once.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace sluice::async::detail {

template <typename T>
class WaitList;

template <typename T>
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Posts the waiter's completion to its own executor; never runs it inline.
  virtual void complete(std::error_code ec, T value) = 0;

 private:
  friend class WaitList<T>;
  typename std::list<std::shared_ptr<Waiter>>::iterator pos_{};
  std::int64_t key_ = 0;
  bool queued_ = false;
};

template <typename T, typename Handler>
class HandlerWaiter final : public Waiter<T> {
 public:
  explicit HandlerWaiter(Handler&& h) : handler_(std::move(h)) {}

  void complete(std::error_code ec, T value) override {
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, [h = std::move(handler_), ec, v = std::move(value)]() mutable { std::move(h)(ec, std::move(v)); });
  }

 private:
  Handler handler_;
};

// A list of waiters ordered by key (equal keys in arrival order) under one std::mutex, which the owning primitive
// also uses for its own fields. Held by shared_ptr so a cancellation handler can outlive the owner safely.
template <typename T>
class WaitList : public std::enable_shared_from_this<WaitList<T>> {
 public:
  using WaiterPtr = std::shared_ptr<Waiter<T>>;

  explicit WaitList(std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>()) : mutex_(std::move(m)) {}

  // Guards the list, and the owner's own fields (several lists of one owner may share it).
  std::mutex& mutex() { return *mutex_; }

  // Under mutex(): parks the handler. Its cancellation slot, if connected, removes it again and completes it with
  // operation_aborted.
  template <typename Handler>
  void park(Handler&& handler, std::int64_t key = 0) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<HandlerWaiter<T, std::decay_t<Handler>>>(std::forward<Handler>(handler));
    insert(waiter, key);
    if (slot.is_connected()) {
      slot.assign([weak_list = this->weak_from_this(), weak_waiter = std::weak_ptr<Waiter<T>>(waiter)](
                      asio::cancellation_type) {
        auto list = weak_list.lock();
        auto w = weak_waiter.lock();
        if (!list || !w) return;
        std::lock_guard lock(list->mutex());
        if (list->remove(w)) w->complete(asio::error::operation_aborted, T{});
      });
    }
  }

  // Under mutex().
  bool empty() const { return waiters_.empty(); }
  std::int64_t front_key() const { return waiters_.front()->key_; }
  WaiterPtr pop() {
    if (waiters_.empty()) return nullptr;
    WaiterPtr w = waiters_.front();
    remove(w);
    return w;
  }

 private:
  void insert(const WaiterPtr& w, std::int64_t key) {
    auto it = waiters_.end();
    while (it != waiters_.begin() && (*std::prev(it))->key_ > key) --it;
    w->key_ = key;
    w->pos_ = waiters_.insert(it, w);
    w->queued_ = true;
  }

  bool remove(const WaiterPtr& w) {
    if (!w->queued_) return false;
    waiters_.erase(w->pos_);
    w->queued_ = false;
    return true;
  }

  std::shared_ptr<std::mutex> mutex_;
  std::list<WaiterPtr> waiters_;
};

}  // namespace sluice::async::detail
