#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sluice::shell {

// The desktop session's inhibit of idleness and suspend. The shell's own uses the GTK application's inhibit;
// tests put a recording one in its place.
class IdleInhibit {
 public:
  virtual ~IdleInhibit() = default;

  // Asks the session to stay awake for `reason`; answers the session's cookie, or 0 when it cannot.
  virtual std::uint32_t inhibit(const std::string& reason) = 0;
  // Gives back one cookie that `inhibit` answered.
  virtual void uninhibit(std::uint32_t cookie) = 0;
};

// Keeps the computer awake under tags chosen by the page ("sluice-acquisition", "sluice-fw-update"): one
// inhibit per held tag, however often the tag is held, given back when the tag is released. Main thread only.
class KeepAwake {
 public:
  explicit KeepAwake(IdleInhibit& inhibit) : inhibit_(inhibit) {}
  ~KeepAwake() { release_all(); }
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Holds `tag`; a tag already held stays as it is. Answers the error text when the session refused.
  std::optional<std::string> hold(const std::string& tag);
  // Releases `tag`; a tag that is not held is left alone.
  void release(const std::string& tag);
  // Releases every tag: the page that held them is gone (a new page, or the program ends).
  void release_all();

  bool holds(std::string_view tag) const { return held_.find(tag) != held_.end(); }

 private:
  IdleInhibit& inhibit_;
  std::map<std::string, std::uint32_t, std::less<>> held_;
};

// A tag is 1 to 64 letters, digits, '-', '_' or '.': it names the hold in the session's list of inhibitors.
bool valid_keep_awake_tag(std::string_view tag);

}  // namespace sluice::shell
