/*
 * Tests KeepAwake over a recording IdleInhibit, then the keep-awake commands reached through
 * ShellServices. KeepAwake asks the session for one inhibit per tag and treats further holds of
 * that tag as already held. It gives the session's cookie back on release, on release_all or when
 * it is destroyed. The session may answer at once or later; a tag released before its answer
 * arrives still has its cookie returned once the answer lands. The service tests check that tags
 * are validated before the session is asked, and that services built without a KeepAwake refuse
 * the call.
 */
#include "shell/keep_awake.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"
#include "config/config.hpp"
#include "shell/shell_services.hpp"

namespace sluice::shell {
namespace {

// Records every inhibit and uninhibit; grants cookies 1, 2, 3 … at once, or refuses (cookie 0) while `refuse` is
// set, or keeps the answer for later while `defer` is set (as the session bus answers).
struct RecordingInhibit : IdleInhibit {
  // One reason per inhibit request, in order; tests count these to know how often the session was
  // asked.
  std::vector<std::string> reasons;
  // Cookies given back, in the order they were released.
  std::vector<std::uint32_t> uninhibited;
  // Answers held back while defer is set; a test calls deferred[i](cookie) to answer the i-th
  // deferred request.
  std::vector<Granted> deferred;
  // Next cookie to grant. It starts at 1 so tests can predict 1, 2, 3 …, leaving 0 free to mean
  // refusal.
  std::uint32_t next = 1;
  bool refuse = false;
  bool defer = false;

  void inhibit(const std::string& reason, Granted granted) override {
    reasons.push_back(reason);
    // A deferred request still records its reason first, so reasons counts every request, answered
    // or not.
    if (defer) return deferred.push_back(std::move(granted));
    // A refusal does not use up a cookie number, so the first grant after refusals still gets the
    // next number in sequence.
    granted(refuse ? 0 : next++);
  }
  void uninhibit(std::uint32_t cookie) override { uninhibited.push_back(cookie); }
};

using Cookies = std::vector<std::uint32_t>;

// What a hold was answered; "(no answer)" while the session has not answered.
struct Answer {
  // Outer optional empty means no answer yet; inner nullopt means held; an inner string is the
  // error text.
  std::optional<std::optional<std::string>> value;
  // The callback captures this, so the Answer must outlive any answer the session delivers later.
  KeepAwake::Held held() {
    return [this](std::optional<std::string> error) { value = std::move(error); };
  }
  std::string text() const { return !value ? "(no answer)" : *value ? **value : "held"; }
};

// Reads the answer right after hold returns, so it reports "(no answer)" unless the session
// answered inside hold. The deferred test keeps its own Answer objects alive instead.
std::string hold(KeepAwake& keep, const std::string& tag) {
  Answer answer;
  keep.hold(tag, answer.held());
  return answer.text();
}

TEST(KeepAwake, OneInhibitPerTagHoweverOftenItIsHeld) {
  RecordingInhibit session;
  KeepAwake keep(session);
  EXPECT_EQ(hold(keep, "sluice-acquisition"), "held");
  // The second hold of the same tag is answered held without a new request to the session.
  EXPECT_EQ(hold(keep, "sluice-acquisition"), "held");
  EXPECT_EQ(session.reasons.size(), 1u);
  // The reason handed to the session contains the tag.
  EXPECT_NE(session.reasons[0].find("sluice-acquisition"), std::string::npos) << session.reasons[0];
  EXPECT_TRUE(keep.holds("sluice-acquisition"));

  keep.release("sluice-acquisition");
  // Release returns cookie 1, the one granted to the first and only inhibit.
  EXPECT_EQ(session.uninhibited, Cookies{1});
  EXPECT_FALSE(keep.holds("sluice-acquisition"));
  // Released once is released: a second release gives nothing back again.
  keep.release("sluice-acquisition");
  EXPECT_EQ(session.uninhibited, Cookies{1});

  // Held again after the release: a new inhibit.
  EXPECT_EQ(hold(keep, "sluice-acquisition"), "held");
  EXPECT_EQ(session.reasons.size(), 2u);
}

TEST(KeepAwake, TagsAreHeldAndReleasedEachOnItsOwn) {
  RecordingInhibit session;
  KeepAwake keep(session);
  ASSERT_EQ(hold(keep, "sluice-acquisition"), "held");  // cookie 1
  ASSERT_EQ(hold(keep, "sluice-fw-update"), "held");    // cookie 2

  keep.release("sluice-fw-update");
  EXPECT_EQ(session.uninhibited, Cookies{2});
  EXPECT_TRUE(keep.holds("sluice-acquisition"));

  // Releasing a tag that was never held returns no cookie and leaves the other tags alone.
  keep.release("never-held");
  EXPECT_EQ(session.uninhibited, Cookies{2});
  EXPECT_TRUE(keep.holds("sluice-acquisition"));

  keep.release("sluice-acquisition");
  // Cookie 1 comes back last because its tag was released last; the order of releases decides, not
  // the order of grants.
  EXPECT_EQ(session.uninhibited, (Cookies{2, 1}));
}

TEST(KeepAwake, ReleaseAllAndTheEndGiveEverythingBack) {
  RecordingInhibit session;
  {
    KeepAwake keep(session);
    ASSERT_EQ(hold(keep, "a"), "held");
    ASSERT_EQ(hold(keep, "b"), "held");
    // Cookies 1 and 2 both come back; only their count is checked, not their order.
    keep.release_all();
    EXPECT_EQ(session.uninhibited.size(), 2u);
    EXPECT_FALSE(keep.holds("a"));
    EXPECT_FALSE(keep.holds("b"));
    ASSERT_EQ(hold(keep, "c"), "held");  // cookie 3
  }
  // Destroyed while holding "c".
  EXPECT_EQ(session.uninhibited.back(), 3u);
  // Three in all: two from release_all and cookie 3 from destruction, with nothing returned twice.
  EXPECT_EQ(session.uninhibited.size(), 3u);
}

TEST(KeepAwake, ASessionThatRefusesIsReportedAndNothingIsHeld) {
  RecordingInhibit session;
  session.refuse = true;
  KeepAwake keep(session);
  // Cookie 0 counts as a refusal and reaches the caller as this error text.
  EXPECT_EQ(hold(keep, "sluice-acquisition"), "the desktop session cannot keep the computer awake");
  EXPECT_FALSE(keep.holds("sluice-acquisition"));
  // Nothing was held, so release has no cookie to give back.
  keep.release("sluice-acquisition");
  EXPECT_TRUE(session.uninhibited.empty());

  // A later hold asks again.
  session.refuse = false;
  EXPECT_EQ(hold(keep, "sluice-acquisition"), "held");
  // The refusal was not remembered: the second hold asked the session again.
  EXPECT_EQ(session.reasons.size(), 2u);
  EXPECT_TRUE(keep.holds("sluice-acquisition"));
}

// The session answers later: holds wait for it, one inhibit serves them all, and a tag released before the
// answer gives its cookie back as soon as it arrives.
TEST(KeepAwake, AnswersThatComeLaterAreWaitedForAndNeverLeaveATagHeld) {
  RecordingInhibit session;
  session.defer = true;
  KeepAwake keep(session);
  Answer first, second;
  keep.hold("sluice-acquisition", first.held());
  keep.hold("sluice-acquisition", second.held());
  EXPECT_EQ(first.text(), "(no answer)");
  // The tag counts as held while its request is still pending.
  EXPECT_TRUE(keep.holds("sluice-acquisition"));
  // Two holds of one tag made a single request.
  ASSERT_EQ(session.deferred.size(), 1u);
  // Answering with cookie 7 resolves both waiting holds.
  session.deferred[0](7);
  EXPECT_EQ(first.text(), "held");
  EXPECT_EQ(second.text(), "held");
  keep.release("sluice-acquisition");
  EXPECT_EQ(session.uninhibited, Cookies{7});

  Answer released;
  keep.hold("sluice-fw-update", released.held());
  keep.release("sluice-fw-update");
  EXPECT_EQ(released.text(), "held");  // told at the release; nothing is held any more
  EXPECT_FALSE(keep.holds("sluice-fw-update"));
  ASSERT_EQ(session.deferred.size(), 2u);
  // The answer for a tag already released is handed straight back: cookie 8 is uninhibited on
  // arrival and the tag stays unheld.
  session.deferred[1](8);
  EXPECT_EQ(session.uninhibited, (Cookies{7, 8}));
  EXPECT_FALSE(keep.holds("sluice-fw-update"));

  // Held again while the old answer is still out: the old cookie goes back, the new one holds.
  Answer dropped, again;
  keep.hold("sluice-fw-update", dropped.held());
  keep.release("sluice-fw-update");
  keep.hold("sluice-fw-update", again.held());
  // Four requests so far: the hold after the release made its own request instead of waiting on
  // the one still out.
  ASSERT_EQ(session.deferred.size(), 4u);
  session.deferred[2](9);
  session.deferred[3](10);
  // Cookie 9 answers the released hold and goes straight back; cookie 10 answers the new hold and
  // is kept.
  EXPECT_EQ(session.uninhibited, (Cookies{7, 8, 9}));
  EXPECT_EQ(again.text(), "held");
  EXPECT_TRUE(keep.holds("sluice-fw-update"));
}

TEST(KeepAwake, TagsAreShortNamesOfSafeCharacters) {
  // Valid tags are 1 to 64 letters, digits, "-", "_" or "."; the last good entry is exactly 64
  // characters long.
  for (const char* good : {"sluice-acquisition", "sluice-fw-update", "a", "v1.2_x",
                           "0123456789012345678901234567890123456789012345678901234567890123"}) {
    EXPECT_TRUE(valid_keep_awake_tag(good)) << good;
  }
  // Rejected: empty, a space, a newline, a semicolon, a non-ASCII letter, and 65 characters.
  for (const char* bad : {"", "a b", "a\nb", "tag;rm", "ä", "01234567890123456789012345678901234567890123456789012345678901234"}) {
    EXPECT_FALSE(valid_keep_awake_tag(bad)) << bad;
  }
}

// The page's road: "plugin:keep-awake|activate" and "|deactivate" with a `tag`.
class KeepAwakeServiceTest : public ::testing::Test {
 protected:
  struct NoEvents : EventSink {
    void emit(std::string_view, nlohmann::ordered_json) override {}
  };

  // Returns the result only if the services answered inside invoke; otherwise it returns a "no
  // answer" error, which no expectation here matches.
  commands::CommandResult call(ShellServices& services, const std::string& name, nlohmann::json args) {
    std::optional<commands::CommandResult> answer;
    services.invoke(commands::Call{name, std::move(args), [&](commands::CommandResult r) { answer = std::move(r); }},
                    "main");
    return answer.value_or(commands::CommandError{"no answer"});
  }
  static std::string error_of(const commands::CommandResult& r) {
    auto* e = std::get_if<commands::CommandError>(&r);
    // Turns a success into readable text, so a failed expectation shows what came back.
    return e != nullptr ? e->text : "(no error: " + std::get<nlohmann::ordered_json>(r).dump() + ")";
  }

  assets::AssetTable assets_;
  config::Config config_ = config::generated_context(assets_);
  NoEvents events_;
  RecordingInhibit session_;
  KeepAwake keep_{session_};
  // The last argument gives the services a pointer to keep_. keep_ is declared earlier, so it
  // outlives services_.
  ShellServices services_{config_, events_, ProcessControl{}, UpdaterCalls{}, &keep_};
};

TEST_F(KeepAwakeServiceTest, ActivateAndDeactivateHoldAndReleaseTheTag) {
  const nlohmann::json tag{{"tag", "sluice-acquisition"}};
  // Success answers null, and activating twice still makes only one inhibit request.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call(services_, "plugin:keep-awake|activate", tag)), nullptr);
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call(services_, "plugin:keep-awake|activate", tag)), nullptr);
  EXPECT_EQ(session_.reasons.size(), 1u);
  EXPECT_TRUE(keep_.holds("sluice-acquisition"));
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call(services_, "plugin:keep-awake|deactivate", tag)), nullptr);
  EXPECT_EQ(session_.uninhibited, Cookies{1});
  // Deactivating a tag that was never activated succeeds and returns no cookie.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call(services_, "plugin:keep-awake|deactivate", {{"tag", "other"}})), nullptr);
  EXPECT_EQ(session_.uninhibited, Cookies{1});

  // The tag was released above, so this activate asks again; the refusal comes back as KeepAwake's
  // error text.
  session_.refuse = true;
  EXPECT_EQ(error_of(call(services_, "plugin:keep-awake|activate", tag)),
            "the desktop session cannot keep the computer awake");
}

TEST_F(KeepAwakeServiceTest, ArgumentsAreCheckedBeforeAnythingIsHeld) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* error;
  };
  // Covers a missing tag, a non-string tag, two tags that break the tag rule, and an unknown
  // command name; in none of them may the session be asked.
  const Case cases[] = {
      {"plugin:keep-awake|activate", nlohmann::json::object(),
       "invalid args `tag` for command `activate`: command activate missing required key tag"},
      {"plugin:keep-awake|deactivate", {{"tag", 5}},
       "invalid args `tag` for command `deactivate`: invalid type: integer `5`, expected a string"},
      {"plugin:keep-awake|activate", {{"tag", "a b"}},
       "invalid args `tag` for command `activate`: Keep-awake tag must be 1 to 64 letters, digits, `-`, `_` or `.`."},
      {"plugin:keep-awake|activate", {{"tag", ""}},
       "invalid args `tag` for command `activate`: Keep-awake tag must be 1 to 64 letters, digits, `-`, `_` or `.`."},
      {"plugin:keep-awake|hold", {{"tag", "x"}}, "Command plugin:keep-awake|hold not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(services_, c.command, c.args)), c.error) << c.command;
  // No case reached the session.
  EXPECT_TRUE(session_.reasons.empty());
}

TEST_F(KeepAwakeServiceTest, WithoutTheServiceTheCallSaysSo) {
  // Built without a KeepAwake pointer.
  ShellServices bare(config_, events_, ProcessControl{});
  EXPECT_EQ(error_of(call(bare, "plugin:keep-awake|activate", {{"tag", "sluice-acquisition"}})),
            "keep-awake is not available");
}

}  // namespace
}  // namespace sluice::shell
