/*
 * Tests CrashRecoveryPolicy, which decides for each page end whether to reload and what notice to
 * show. Reloads are limited to kMaxReloads within any minute. Once that limit is reached, the page
 * is left down with a notice asking to restart Sluice.
 */
#include "shell/crash_recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace sluice::shell {
namespace {

using namespace std::chrono_literals;
using Clock = CrashRecoveryPolicy::Clock;

TEST(CrashRecovery, ReloadsAndSaysWhatHappenedAndWhatIsKept) {
  CrashRecoveryPolicy policy;
  const auto t0 = Clock::time_point{} + 1h;
  const CrashResponse crashed = policy.on_page_end(PageEnd::Crashed, t0);
  EXPECT_TRUE(crashed.reload);
  EXPECT_NE(crashed.notice.find("crashed"), std::string::npos) << crashed.notice;
  EXPECT_NE(crashed.notice.find("reloaded"), std::string::npos) << crashed.notice;
  EXPECT_NE(crashed.notice.find("not saved is lost"), std::string::npos) << crashed.notice;
  const CrashResponse memory = policy.on_page_end(PageEnd::OutOfMemory, t0 + 10s);
  EXPECT_TRUE(memory.reload);
  EXPECT_NE(memory.notice.find("ran out of memory"), std::string::npos) << memory.notice;
}

// Trace with three reloads at 0s, 5s and 10s: 20s and 59s are refused. At 60s the reload from 0s
// has left the window, leaving 5s and 10s, so one more reload is allowed. That makes three again,
// so 61s is refused. Refused ends do not count toward the window.
TEST(CrashRecovery, APageThatKeepsDyingIsReloadedThreeTimesAMinuteThenLeftWithItsNotice) {
  CrashRecoveryPolicy policy;
  const auto t0 = Clock::time_point{} + 1h;
  for (int i = 0; i < CrashRecoveryPolicy::kMaxReloads; ++i) {
    EXPECT_TRUE(policy.on_page_end(PageEnd::Crashed, t0 + i * 5s).reload) << i;
  }
  const CrashResponse gave_up = policy.on_page_end(PageEnd::Crashed, t0 + 20s);
  EXPECT_FALSE(gave_up.reload);
  EXPECT_NE(gave_up.notice.find("restart Sluice"), std::string::npos) << gave_up.notice;
  // Still within a minute of the first reload: not yet.
  EXPECT_FALSE(policy.on_page_end(PageEnd::Crashed, t0 + 59s).reload);
  // A minute after the first reload, one reload is allowed again; then the window is full once more.
  EXPECT_TRUE(policy.on_page_end(PageEnd::Crashed, t0 + 60s).reload);
  EXPECT_FALSE(policy.on_page_end(PageEnd::Crashed, t0 + 61s).reload);
}

}  // namespace
}  // namespace sluice::shell
