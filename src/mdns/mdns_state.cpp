/*
 * The default constructor delegates with the Avahi daemon factory as the way to create daemons.
 */
#include "mdns/mdns_state.hpp"

#include <utility>

#include "platform/avahi/avahi_daemon.hpp"

namespace sluice::mdns {

MdnsState::MdnsState() : MdnsState(&platform::avahi::create_avahi_daemon) {}

MdnsState::MdnsState(DaemonFactory create) : create_daemon(std::move(create)) {}

MdnsState::~MdnsState() = default;

}  // namespace sluice::mdns
