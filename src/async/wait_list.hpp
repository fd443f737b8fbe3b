#pragma once

// The parking lot shared by every primitive of this folder: suspended waiters in a list, each completed at most
// once, either by the primitive (with a value) or by its own cancellation slot (with operation_aborted). The
// cancellation slot is what makes an aborted task leave any wait at once.
//
// A completion handed to an executor may run at once on another worker, and the task it resumes may drop the
// primitive, its lock included. So a primitive decides under its lock which waiters complete and with what
// (collecting them in a Ready), releases the lock, and only then posts them; after posting it touches nothing
// of its own.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace sluice::async::detail {

// Posts a completion to the handler's own executor; never runs it inline.
template <typename Handler, typename... Values>
void post_completion(Handler&& handler, std::error_code ec, Values&&... values) {
  auto ex = asio::get_associated_executor(handler);
  asio::post(ex, [h = std::forward<Handler>(handler), ec, ... v = std::forward<Values>(values)]() mutable {
    std::move(h)(ec, std::move(v)...);
  });
}

// A waiter whose outcome is decided and which only waits to be posted.
class Settled {
 public:
  virtual ~Settled() = default;
  virtual void post() = 0;
};

template <typename T>
class WaitList;

template <typename T>
class Waiter : public Settled {
 private:
  friend class WaitList<T>;
  friend class Ready;
  typename std::list<std::shared_ptr<Waiter>>::iterator pos_{};
  std::int64_t key_ = 0;
  bool queued_ = false;

 protected:
  std::error_code ec_;
  std::optional<T> value_;
};

template <typename T, typename Handler>
class HandlerWaiter final : public Waiter<T> {
 public:
  explicit HandlerWaiter(Handler&& h) : handler_(std::move(h)) {}

  void post() override { post_completion(std::move(handler_), this->ec_, std::move(*this->value_)); }

 private:
  Handler handler_;
};

// The waiters completed under a lock, posted once it is released:
//   Ready ready;
//   { std::lock_guard lock(m); ready.add(list.pop(), value); }
//   ready.post();
class Ready {
 public:
  Ready() = default;
  Ready(const Ready&) = delete;
  Ready& operator=(const Ready&) = delete;
  // Forgetting to post would leave a task waiting for good.
  ~Ready() { post(); }

  // Under the lock. A null waiter (an empty list's pop) is ignored.
  template <typename T>
  void add(std::shared_ptr<Waiter<T>> w, T value, std::error_code ec = {}) {
    if (!w) return;
    w->ec_ = ec;
    w->value_.emplace(std::move(value));
    settled_.push_back(std::move(w));
  }

  // After the lock is released; the primitive must not be touched once this has begun.
  void post() {
    auto settled = std::move(settled_);
    for (auto& w : settled) w->post();
  }

 private:
  std::vector<std::shared_ptr<Settled>> settled_;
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
        Ready ready;
        {
          std::lock_guard lock(list->mutex());
          if (list->remove(w)) ready.add(std::move(w), T{}, asio::error::operation_aborted);
        }
        ready.post();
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
