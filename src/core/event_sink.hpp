#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace sluice {

// Where commands and long-lived tasks send events to the page ("ble://notify", "mdns://found" ...).
// May be called from any thread; events reach the page in the order they were emitted, with their
// payload keys in the order they were built.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
};

}  // namespace sluice
