#include "platform/avahi/avahi_daemon.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/avahi/service_presence.hpp"

namespace sluice::platform::avahi {
namespace {

using mdns::BrowseEvent;
using mdns::MdnsError;

// "_tarn._tcp.local." as Avahi takes it: the type "_tarn._tcp" and the domain "local".
struct AvahiType {
  std::string type;
  std::string domain;
};

AvahiType split_full_type(const std::string& full_type) {
  std::string name = full_type;
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (const char* protocol : {"._tcp.", "._udp."}) {
    const auto at = name.find(protocol);
    if (at != std::string::npos) {
      const auto domain_start = at + std::char_traits<char>::length(protocol);
      return {name.substr(0, domain_start - 1), name.substr(domain_start)};
    }
  }
  return {name, ""};  // Avahi judges it
}

std::string full_name(const char* name, const char* type, const char* domain) {
  return std::string(name) + "." + type + "." + domain + ".";
}

MdnsError avahi_error(int code) { return {avahi_strerror(code)}; }

class AvahiDaemon final : public mdns::MdnsDaemon {
 public:
  static mdns::DaemonCreation create();
  ~AvahiDaemon() override;

  std::variant<mdns::BrowseReceiver, MdnsError> browse(const std::string& full_type) override;
  std::optional<MdnsError> stop_browse(const std::string& full_type) override;
  bool browsing(const std::string& full_type) override;
  bool failed() const override { return failed_.load(); }

 private:
  // One running browse. Touched only with the poll's lock held (or once the poll has stopped).
  struct Browse {
    AvahiDaemon* owner = nullptr;
    std::string full_type;
    AvahiServiceBrowser* browser = nullptr;
    bool browser_failed = false;
    mdns::BrowseSender sender;
    ServicePresence presence;
    // One open resolver per instance and link: Avahi reports through it every change of the service.
    std::map<std::pair<std::string, ServiceLink>, AvahiServiceResolver*> resolvers;
  };

  AvahiDaemon() = default;

  // Frees the browse's Avahi objects and tells its receiver that the search stopped.
  static void end(Browse& browse);
  void end_all();

  static void on_client_state(AvahiClient* client, AvahiClientState state, void* userdata);
  static void on_browse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags flags, void* userdata);
  static void on_resolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* host_name, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags flags, void* userdata);

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool poll_running_ = false;
  std::atomic<bool> failed_{false};
  std::map<std::string, std::unique_ptr<Browse>> browses_;
};

// Holds the poll's lock: the poll thread runs the callbacks with it held, every other thread takes it.
class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~PollLock() { avahi_threaded_poll_unlock(poll_); }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

mdns::DaemonCreation AvahiDaemon::create() {
  std::unique_ptr<AvahiDaemon> daemon(new AvahiDaemon());
  daemon->poll_ = avahi_threaded_poll_new();
  if (daemon->poll_ == nullptr) return avahi_error(AVAHI_ERR_NO_MEMORY);

  int error = 0;
  daemon->client_ = avahi_client_new(avahi_threaded_poll_get(daemon->poll_), static_cast<AvahiClientFlags>(0),
                                     &AvahiDaemon::on_client_state, daemon.get(), &error);
  if (daemon->client_ == nullptr) return avahi_error(error);

  if (avahi_threaded_poll_start(daemon->poll_) < 0) return avahi_error(AVAHI_ERR_FAILURE);
  daemon->poll_running_ = true;
  return std::unique_ptr<mdns::MdnsDaemon>(std::move(daemon));
}

AvahiDaemon::~AvahiDaemon() {
  if (poll_running_) avahi_threaded_poll_stop(poll_);  // joins the poll thread: no callback runs after this
  end_all();
  if (client_ != nullptr) avahi_client_free(client_);
  if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
}

std::variant<mdns::BrowseReceiver, MdnsError> AvahiDaemon::browse(const std::string& full_type) {
  const AvahiType avahi_type = split_full_type(full_type);
  PollLock lock(poll_);
  if (failed_.load()) return avahi_error(AVAHI_ERR_DISCONNECTED);

  if (auto running = browses_.find(full_type); running != browses_.end()) {
    end(*running->second);
    browses_.erase(running);
  }

  auto browse = std::make_unique<Browse>();
  browse->owner = this;
  browse->full_type = full_type;
  browse->browser = avahi_service_browser_new(
      client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, avahi_type.type.c_str(),
      avahi_type.domain.empty() ? nullptr : avahi_type.domain.c_str(), static_cast<AvahiLookupFlags>(0),
      &AvahiDaemon::on_browse, browse.get());
  if (browse->browser == nullptr) return avahi_error(avahi_client_errno(client_));

  auto [sender, receiver] = mdns::make_browse_channel();
  browse->sender = std::move(sender);
  browse->sender.send(mdns::SearchStarted{full_type});
  browses_.emplace(full_type, std::move(browse));
  return std::move(receiver);
}

std::optional<MdnsError> AvahiDaemon::stop_browse(const std::string& full_type) {
  PollLock lock(poll_);
  auto running = browses_.find(full_type);
  if (running == browses_.end()) return avahi_error(AVAHI_ERR_NOT_FOUND);
  end(*running->second);
  browses_.erase(running);
  return std::nullopt;
}

bool AvahiDaemon::browsing(const std::string& full_type) {
  PollLock lock(poll_);
  auto running = browses_.find(full_type);
  return !failed_.load() && running != browses_.end() && !running->second->browser_failed;
}

void AvahiDaemon::end(Browse& browse) {
  for (auto& [_, resolver] : browse.resolvers) avahi_service_resolver_free(resolver);
  browse.resolvers.clear();
  if (browse.browser != nullptr) avahi_service_browser_free(browse.browser);
  browse.browser = nullptr;
  if (browse.sender.open()) browse.sender.send(mdns::SearchStopped{browse.full_type});
  browse.sender.close();
}

void AvahiDaemon::end_all() {
  for (auto& [_, browse] : browses_) end(*browse);
  browses_.clear();
}

void AvahiDaemon::on_client_state(AvahiClient*, AvahiClientState state, void* userdata) {
  if (state != AVAHI_CLIENT_FAILURE) return;
  // The connection to avahi-daemon is gone for good (it stopped or restarted): every browse ends now.
  auto* daemon = static_cast<AvahiDaemon*>(userdata);
  daemon->failed_.store(true);
  daemon->end_all();
}

void AvahiDaemon::on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                            AvahiLookupResultFlags, void* userdata) {
  auto& browse = *static_cast<Browse*>(userdata);
  const ServiceLink link{interface, protocol};
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      const std::string fullname = full_name(name, type, domain);
      if (browse.presence.appear(fullname, link)) browse.sender.send(mdns::ServiceFound{browse.full_type, fullname});
      auto key = std::make_pair(fullname, link);
      if (browse.resolvers.count(key) != 0) break;
      AvahiServiceResolver* resolver = avahi_service_resolver_new(
          browse.owner->client_, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
          static_cast<AvahiLookupFlags>(0), &AvahiDaemon::on_resolve, &browse);
      // Without a resolver the instance is known but never resolved, as with a resolution that failed.
      if (resolver != nullptr) browse.resolvers.emplace(std::move(key), resolver);
      break;
    }
    case AVAHI_BROWSER_REMOVE: {
      const std::string fullname = full_name(name, type, domain);
      if (auto it = browse.resolvers.find({fullname, link}); it != browse.resolvers.end()) {
        avahi_service_resolver_free(it->second);
        browse.resolvers.erase(it);
      }
      if (browse.presence.vanish(fullname, link)) browse.sender.send(mdns::ServiceRemoved{browse.full_type, fullname});
      break;
    }
    case AVAHI_BROWSER_FAILURE:
      // The browse is dead; its thread ends like on a stop, and browsing() no longer counts it, so the next
      // start browses the type again. The browser is freed by that browse, a stop or destruction.
      browse.browser_failed = true;
      browse.sender.send(mdns::SearchStopped{browse.full_type});
      browse.sender.close();
      break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
      break;
  }
}

void AvahiDaemon::on_resolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                             const char* host_name, const AvahiAddress* address, uint16_t port, AvahiStringList*,
                             AvahiLookupResultFlags, void* userdata) {
  auto& browse = *static_cast<Browse*>(userdata);
  const std::string fullname = full_name(name, type, domain);
  const ServiceLink link{interface, protocol};
  if (event == AVAHI_RESOLVER_FOUND) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    if (address != nullptr) avahi_address_snprint(text, sizeof text, address);
    mdns::ResolvedService service;
    service.fullname = fullname;
    service.host_name = host_name != nullptr ? host_name : "";
    service.port = port;
    service.addresses = address != nullptr ? browse.presence.resolve(fullname, link, text)
                                           : std::vector<std::string>{};
    browse.sender.send(mdns::ServiceResolved{std::move(service)});
    return;
  }
  // A resolution that ran out (the address record is not on the network yet) is not reported. The resolver
  // stays open: it reports the instance as soon as the missing records arrive, until the instance is removed
  // or the browse ends.
  (void)resolver;
}

}  // namespace

mdns::DaemonCreation create_avahi_daemon() { return AvahiDaemon::create(); }

}  // namespace sluice::platform::avahi
