#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdns/mdns_daemon.hpp"

namespace sluice::mdns::test {

class ScriptedDaemon;

// What the scripted daemons do and what they were asked; shared by the test and every daemon it makes.
// Used from the test's thread only (mdns_start and mdns_stop run there).
struct Script {
  std::vector<std::string> creation_failures;         // the next creations fail with these texts, in order
  std::map<std::string, std::string> refused_browses;  // full type → the library's text
  bool throw_inside_browse = false;

  int created = 0;
  int destroyed = 0;
  std::vector<std::string> browses;
  std::vector<std::string> stops;
  ScriptedDaemon* current = nullptr;
};

// A daemon behind our interface whose events the test sends by hand.
class ScriptedDaemon final : public MdnsDaemon {
 public:
  explicit ScriptedDaemon(std::shared_ptr<Script> script) : script_(std::move(script)) {
    ++script_->created;
    script_->current = this;
  }

  ~ScriptedDaemon() override {
    end_all();
    ++script_->destroyed;
    if (script_->current == this) script_->current = nullptr;
  }

  std::variant<BrowseReceiver, MdnsError> browse(const std::string& full_type) override {
    script_->browses.push_back(full_type);
    if (script_->throw_inside_browse) throw std::runtime_error("out of memory");
    if (auto refused = script_->refused_browses.find(full_type); refused != script_->refused_browses.end()) {
      return MdnsError{refused->second};
    }
    auto [sender, receiver] = make_browse_channel();
    sender.send(SearchStarted{full_type});
    senders_[full_type] = std::move(sender);
    return std::move(receiver);
  }

  std::optional<MdnsError> stop_browse(const std::string& full_type) override {
    script_->stops.push_back(full_type);
    auto it = senders_.find(full_type);
    if (it == senders_.end()) return MdnsError{"not browsing"};
    it->second.send(SearchStopped{full_type});
    senders_.erase(it);
    return std::nullopt;
  }

  bool browsing(const std::string& full_type) override { return senders_.count(full_type) != 0; }
  bool failed() const override { return failed_; }

  // The test's hands: an event on a browse, the connection lost, the library's end dropped silently.
  void send(const std::string& full_type, BrowseEvent event) { senders_.at(full_type).send(std::move(event)); }
  void fail() {
    failed_ = true;
    end_all();
  }
  void drop_end(const std::string& full_type) { senders_.erase(full_type); }
  // The browse of one type fails by itself (the library's browser failed): search-stopped, then nothing.
  void fail_browse(const std::string& full_type) {
    senders_.at(full_type).send(SearchStopped{full_type});
    senders_.erase(full_type);
  }

 private:
  void end_all() {
    for (auto& [type, sender] : senders_) sender.send(SearchStopped{type});
    senders_.clear();
  }

  std::shared_ptr<Script> script_;
  std::map<std::string, BrowseSender> senders_;
  bool failed_ = false;
};

inline DaemonFactory scripted_factory(std::shared_ptr<Script> script) {
  return [script]() -> DaemonCreation {
    if (!script->creation_failures.empty()) {
      MdnsError error{script->creation_failures.front()};
      script->creation_failures.erase(script->creation_failures.begin());
      return error;
    }
    return std::unique_ptr<MdnsDaemon>(std::make_unique<ScriptedDaemon>(script));
  };
}

}  // namespace sluice::mdns::test
