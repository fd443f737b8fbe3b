#pragma once

#include <chrono>
#include <deque>
#include <string>

namespace sluice::shell {

// Why the web view's page process ended.
enum class PageEnd { Crashed, OutOfMemory };

// What to do once the web process has died: reload the page (the page's stored state, its settings and
// its database, comes back from the website data as after a restart), and the notice the window shows.
struct CrashResponse {
  bool reload;
  std::string notice;
};

// Decides on each death of the web process. A page that keeps dying right after it loads is not reloaded
// for ever: after `kMaxReloads` reloads within `kWindow`, the next death leaves the window with its notice.
class CrashRecoveryPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxReloads = 3;
  static constexpr std::chrono::seconds kWindow{60};

  CrashResponse on_page_end(PageEnd why, Clock::time_point now);

 private:
  std::deque<Clock::time_point> reloads_;
};

}  // namespace sluice::shell
