#pragma once

#include <string>

#include "core/event_sink.hpp"
#include "mdns/browse_channel.hpp"

namespace sluice::mdns {

// The body of one browse's thread: emits "mdns://found" for every resolution and "mdns://lost" for every
// removal, until the search stops or the daemon drops its end. It touches no state.
void mdns_browse_loop(EventSink& events, const std::string& full_type, BrowseReceiver receiver);

}  // namespace sluice::mdns
