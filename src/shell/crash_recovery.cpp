/*
 * Limits automatic reloads after a web process death to kMaxReloads within a sliding kWindow, and
 * words the notice by the cause.
 */
#include "shell/crash_recovery.hpp"

namespace sluice::shell {
namespace {

std::string cause(PageEnd why) {
  return why == PageEnd::OutOfMemory ? "its web process ran out of memory" : "its web process crashed";
}

}  // namespace

CrashResponse CrashRecoveryPolicy::on_page_end(PageEnd why, Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= kWindow) reloads_.pop_front();
  // With reloads at 10, 20 and 30 s, a death at 40 s is refused; at 71 s the 10 s one has aged out
  // and the page reloads.
  if (static_cast<int>(reloads_.size()) >= kMaxReloads) {
    return {false, "The page stopped again (" + cause(why) +
                       ") and was not reloaded. Saved acquisitions and settings are kept: restart Sluice."};
  }
  reloads_.push_back(now);
  return {true, "The page stopped unexpectedly (" + cause(why) +
                    ") and was reloaded. Saved acquisitions and settings are kept; an acquisition that was not "
                    "saved is lost."};
}

}  // namespace sluice::shell
