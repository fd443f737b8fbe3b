#include "mdns/mdns_browse_loop.hpp"

#include <exception>

#include "mdns/mdns_payload.hpp"

namespace sluice::mdns {
namespace {

// A page that cannot take an event right now must not end the browse: the event is dropped.
void emit_ignoring_failure(EventSink& events, const char* event, const nlohmann::ordered_json& payload) {
  try {
    events.emit(event, payload);
  } catch (const std::exception&) {
  }
}

}  // namespace

void mdns_browse_loop(EventSink& events, const std::string& full_type, BrowseReceiver receiver) {
  while (auto event = receiver.next()) {
    if (auto* resolved = std::get_if<ServiceResolved>(&*event)) {
      emit_ignoring_failure(events, kFoundEvent, found_payload(full_type, resolved->service));
    } else if (auto* removed = std::get_if<ServiceRemoved>(&*event)) {
      emit_ignoring_failure(events, kLostEvent, lost_payload(removed->fullname));
    } else if (std::holds_alternative<SearchStopped>(*event)) {
      return;
    }
    // Search started and found-but-unresolved carry nothing for the page.
  }
}

}  // namespace sluice::mdns
