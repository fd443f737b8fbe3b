#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sluice::shell {

// The desktop session's inhibit of idleness and suspend. The shell's own asks the session manager over the
// session bus; tests put a recording one in its place. Main thread only; nothing waits on it.
class IdleInhibit {
 public:
  // Told once with the session's cookie, or 0 when the session cannot inhibit.
  using Granted = std::function<void(std::uint32_t cookie)>;

  virtual ~IdleInhibit() = default;

  // Asks the session to stay awake for `reason`; `granted` follows, later or at once.
  virtual void inhibit(const std::string& reason, Granted granted) = 0;
  // Gives back one cookie that `inhibit` granted.
  virtual void uninhibit(std::uint32_t cookie) = 0;
};

// Keeps the computer awake under tags chosen by the page ("sluice-acquisition", "sluice-fw-update"): one
// inhibit per held tag, however often the tag is held, given back when the tag is released. A tag released
// while the session has not answered yet gives its cookie back as soon as it arrives. Main thread only.
class KeepAwake {
 public:
  // Told once whether the tag is held: nothing, or the error text.
  using Held = std::function<void(std::optional<std::string> error)>;

  explicit KeepAwake(IdleInhibit& inhibit);
  ~KeepAwake() { release_all(); }
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Holds `tag`; a tag already held (or being asked for) stays as it is. `held` is told when the session has
  // answered; a refusal is the error text.
  void hold(const std::string& tag, Held held);
  // Releases `tag`; a tag that is not held is left alone.
  void release(const std::string& tag);
  // Releases every tag: the page that held them is gone (a new page, or the program ends).
  void release_all();

  // Held, or asked for and not refused yet.
  bool holds(std::string_view tag) const;

 private:
  struct Tag {
    std::uint64_t request;  // the inhibit that holds (or will hold) it
    std::uint32_t cookie;   // 0 until the session has answered
    std::vector<Held> waiting;
  };
  struct Tags {
    IdleInhibit& inhibit;
    std::map<std::string, Tag, std::less<>> held;
    std::uint64_t next_request = 1;
  };
  static void granted(const std::shared_ptr<Tags>& tags, const std::string& tag, std::uint64_t request,
                      std::uint32_t cookie);

  // Shared with the answers still to come, which may outlive this object.
  std::shared_ptr<Tags> tags_;
};

// A tag is 1 to 64 letters, digits, '-', '_' or '.': it names the hold in the session's list of inhibitors.
bool valid_keep_awake_tag(std::string_view tag);

}  // namespace sluice::shell
