#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>

#include "core/fatal.hpp"

namespace sluice {

// The managed states, one instance per type for the life of the process. A command receives a state by
// naming its type, never by a key sent from the page. Each state type carries `kTypeName`, the full name
// shown in messages. The registry is filled at start-up; each state guards its own fields.
class StateRegistry {
 public:
  // Registers a new T built from args (created empty when none are given) and answers it. A second
  // registration of the same type stops the program.
  template <class T, class... A>
  T& manage(A&&... args) {
    std::lock_guard lock(mutex_);
    const std::type_index type(typeid(T));
    if (states_.count(type) != 0) {
      stop_program(std::string("state for type '") + T::kTypeName + "' is already being managed");
    }
    auto state = std::make_shared<T>(std::forward<A>(args)...);
    T& ref = *state;
    states_.emplace(type, std::move(state));
    return ref;
  }

  // The managed T, or nullptr when T was never registered.
  template <class T>
  T* find() const {
    auto state = find(std::type_index(typeid(T)));
    return static_cast<T*>(state);
  }

  // The managed T; a missing state is a start-up fault and stops the program.
  template <class T>
  T& get() const {
    T* state = find<T>();
    if (state == nullptr) stop_program(std::string("state for type '") + T::kTypeName + "' is not managed");
    return *state;
  }

  bool contains(std::type_index type) const { return find(type) != nullptr; }

 private:
  void* find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second.get();
  }

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace sluice
