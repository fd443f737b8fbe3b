#pragma once

#include "mdns/mdns_daemon.hpp"

namespace sluice::platform::avahi {

// A daemon backed by the Avahi client library: a client of the system's avahi-daemon (over the system
// D-Bus) on a threaded poll of its own. Fails with Avahi's text when the client cannot be made.
mdns::DaemonCreation create_avahi_daemon();

}  // namespace sluice::platform::avahi
