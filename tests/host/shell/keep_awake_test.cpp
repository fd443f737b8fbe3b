#include "shell/keep_awake.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"
#include "config/config.hpp"
#include "shell/shell_services.hpp"

namespace sluice::shell {
namespace {

// Records every inhibit and uninhibit; hands out cookies 1, 2, 3 … or refuses (cookie 0) while `refuse` is set.
struct RecordingInhibit : IdleInhibit {
  std::vector<std::string> reasons;
  std::vector<std::uint32_t> uninhibited;
  std::uint32_t next = 1;
  bool refuse = false;

  std::uint32_t inhibit(const std::string& reason) override {
    reasons.push_back(reason);
    return refuse ? 0 : next++;
  }
  void uninhibit(std::uint32_t cookie) override { uninhibited.push_back(cookie); }
};

using Cookies = std::vector<std::uint32_t>;

TEST(KeepAwake, OneInhibitPerTagHoweverOftenItIsHeld) {
  RecordingInhibit session;
  KeepAwake keep(session);
  EXPECT_EQ(keep.hold("sluice-acquisition"), std::nullopt);
  EXPECT_EQ(keep.hold("sluice-acquisition"), std::nullopt);
  EXPECT_EQ(session.reasons.size(), 1u);
  EXPECT_NE(session.reasons[0].find("sluice-acquisition"), std::string::npos) << session.reasons[0];
  EXPECT_TRUE(keep.holds("sluice-acquisition"));

  keep.release("sluice-acquisition");
  EXPECT_EQ(session.uninhibited, Cookies{1});
  EXPECT_FALSE(keep.holds("sluice-acquisition"));
  // Released once is released: a second release gives nothing back again.
  keep.release("sluice-acquisition");
  EXPECT_EQ(session.uninhibited, Cookies{1});

  // Held again after the release: a new inhibit.
  EXPECT_EQ(keep.hold("sluice-acquisition"), std::nullopt);
  EXPECT_EQ(session.reasons.size(), 2u);
}

TEST(KeepAwake, TagsAreHeldAndReleasedEachOnItsOwn) {
  RecordingInhibit session;
  KeepAwake keep(session);
  ASSERT_EQ(keep.hold("sluice-acquisition"), std::nullopt);  // cookie 1
  ASSERT_EQ(keep.hold("sluice-fw-update"), std::nullopt);    // cookie 2

  keep.release("sluice-fw-update");
  EXPECT_EQ(session.uninhibited, Cookies{2});
  EXPECT_TRUE(keep.holds("sluice-acquisition"));

  keep.release("never-held");
  EXPECT_EQ(session.uninhibited, Cookies{2});
  EXPECT_TRUE(keep.holds("sluice-acquisition"));

  keep.release("sluice-acquisition");
  EXPECT_EQ(session.uninhibited, (Cookies{2, 1}));
}

TEST(KeepAwake, ReleaseAllAndTheEndGiveEverythingBack) {
  RecordingInhibit session;
  {
    KeepAwake keep(session);
    ASSERT_EQ(keep.hold("a"), std::nullopt);
    ASSERT_EQ(keep.hold("b"), std::nullopt);
    keep.release_all();
    EXPECT_EQ(session.uninhibited.size(), 2u);
    EXPECT_FALSE(keep.holds("a"));
    EXPECT_FALSE(keep.holds("b"));
    ASSERT_EQ(keep.hold("c"), std::nullopt);  // cookie 3
  }
  // Destroyed while holding "c".
  EXPECT_EQ(session.uninhibited.back(), 3u);
  EXPECT_EQ(session.uninhibited.size(), 3u);
}

TEST(KeepAwake, ASessionThatRefusesIsReportedAndNothingIsHeld) {
  RecordingInhibit session;
  session.refuse = true;
  KeepAwake keep(session);
  EXPECT_EQ(keep.hold("sluice-acquisition"), "the desktop session cannot keep the computer awake");
  EXPECT_FALSE(keep.holds("sluice-acquisition"));
  keep.release("sluice-acquisition");
  EXPECT_TRUE(session.uninhibited.empty());

  // A later hold asks again.
  session.refuse = false;
  EXPECT_EQ(keep.hold("sluice-acquisition"), std::nullopt);
  EXPECT_EQ(session.reasons.size(), 2u);
  EXPECT_TRUE(keep.holds("sluice-acquisition"));
}

TEST(KeepAwake, TagsAreShortNamesOfSafeCharacters) {
  for (const char* good : {"sluice-acquisition", "sluice-fw-update", "a", "v1.2_x",
                           "0123456789012345678901234567890123456789012345678901234567890123"}) {
    EXPECT_TRUE(valid_keep_awake_tag(good)) << good;
  }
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

  commands::CommandResult call(ShellServices& services, const std::string& name, nlohmann::json args) {
    std::optional<commands::CommandResult> answer;
    services.invoke(commands::Call{name, std::move(args), [&](commands::CommandResult r) { answer = std::move(r); }},
                    "main");
    return answer.value_or(commands::CommandError{"no answer"});
  }
  static std::string error_of(const commands::CommandResult& r) {
    auto* e = std::get_if<commands::CommandError>(&r);
    return e != nullptr ? e->text : "(no error: " + std::get<nlohmann::ordered_json>(r).dump() + ")";
  }

  assets::AssetTable assets_;
  config::Config config_ = config::generated_context(assets_);
  NoEvents events_;
  RecordingInhibit session_;
  KeepAwake keep_{session_};
  ShellServices services_{config_, events_, ProcessControl{}, UpdaterCalls{}, &keep_};
};

TEST_F(KeepAwakeServiceTest, ActivateAndDeactivateHoldAndReleaseTheTag) {
  const nlohmann::json tag{{"tag", "sluice-acquisition"}};
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call(services_, "plugin:keep-awake|activate", tag)), nullptr);
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call(services_, "plugin:keep-awake|activate", tag)), nullptr);
  EXPECT_EQ(session_.reasons.size(), 1u);
  EXPECT_TRUE(keep_.holds("sluice-acquisition"));
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call(services_, "plugin:keep-awake|deactivate", tag)), nullptr);
  EXPECT_EQ(session_.uninhibited, Cookies{1});
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call(services_, "plugin:keep-awake|deactivate", {{"tag", "other"}})), nullptr);
  EXPECT_EQ(session_.uninhibited, Cookies{1});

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
  EXPECT_TRUE(session_.reasons.empty());
}

TEST_F(KeepAwakeServiceTest, WithoutTheServiceTheCallSaysSo) {
  ShellServices bare(config_, events_, ProcessControl{});
  EXPECT_EQ(error_of(call(bare, "plugin:keep-awake|activate", {{"tag", "sluice-acquisition"}})),
            "keep-awake is not available");
}

}  // namespace
}  // namespace sluice::shell
