/*
 * Drives UpdaterService as the page would: commands go in through invoke, answers come back
 * through a callback, and progress goes out through the EventSink. Page records events and answers
 * under one mutex in the order they arrive, so a test can check that every progress event precedes
 * the answer. A Feed serves the manifest and the package over loopback HTTPS to an Updater built
 * from its options. The updater and the page are declared before the service so that both outlive
 * it. The Material shared by all tests is built once per suite.
 */
#include "updater/updater_service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "feed.hpp"

namespace sluice::updater {
namespace {

using commands::CommandError;
using commands::CommandResult;
using test::Feed;
using test::Material;

// The page's view: every event and every answer, in the order they happened.
struct Page : EventSink {
  // Guards seen, which emit and the answer callback write and the test reads; those callbacks may
  // run off the test thread.
  std::mutex mutex;
  std::vector<nlohmann::json> seen;  // {"event": …} or {"answer": …} / {"error": …}

  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    std::lock_guard lock(mutex);
    // The ordered payload goes through dump and parse to become a plain json, so comparisons below
    // ignore key order.
    seen.push_back({{"event", std::string(event)}, {"payload", nlohmann::json::parse(payload.dump())}});
  }

  // Calls the service and waits (bounded) for the answer: the value, or {"error": text}.
  nlohmann::json call(UpdaterService& service, const std::string& name, nlohmann::json args) {
    // Shared ownership keeps the promise alive if the answer arrives after a timed-out call has
    // already returned.
    auto answered = std::make_shared<std::promise<CommandResult>>();
    commands::Call call{name, commands::Payload(std::move(args)), [this, answered](CommandResult r) {
                          std::lock_guard lock(mutex);
                          seen.push_back({{"answer", true}});
                          answered->set_value(std::move(r));
                        }};
    // invoke returns true when the service takes the call as its own.
    EXPECT_TRUE(service.invoke(call));
    auto future = answered->get_future();
    // The 30-second bound turns a lost answer into a test failure instead of a hang; null then
    // stands for no answer.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return nullptr;
    }
    CommandResult r = future.get();
    if (auto* e = std::get_if<CommandError>(&r)) return {{"error", e->text}};
    // On success the value is returned as is, so a command that answers null yields null here.
    return std::get<nlohmann::ordered_json>(r);
  }
};

class Service : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { material_ = new Material; }
  static void TearDownTestSuite() { delete material_; }
  static Material* material_;
};
Material* Service::material_ = nullptr;

TEST_F(Service, ChecksThenDownloadsAndInstallsWithProgressEventsBeforeTheAnswer) {
  const Material& m = *material_;
  Feed feed(m);
  feed.offer("0.14.0", m.package, m.signature);
  Updater updater(feed.options());
  Page page;
  UpdaterService service(updater, page);

  const nlohmann::json update = page.call(service, "plugin:updater|check", nlohmann::json::object());
  ASSERT_TRUE(update.is_object()) << update;
  // rid is copied from the answer itself because its value is up to the service; only its type is
  // checked below.
  EXPECT_EQ(update, (nlohmann::json{{"rid", update["rid"]},
                                    {"version", "0.14.0"},
                                    {"currentVersion", "0.13.0"},
                                    {"body", "Faster spreadsheet export.\nMap fixes."},
                                    {"date", "2026-03-01T10:00:00Z"}}));
  ASSERT_TRUE(update["rid"].is_number_unsigned());

  // Dropping the check's entries leaves seen with just the download's events and its answer.
  page.seen.clear();
  // download_and_install answers null on success, and afterwards the program file holds exactly
  // the package bytes.
  EXPECT_EQ(page.call(service, "plugin:updater|download_and_install", {{"rid", update["rid"]}}), nullptr);
  EXPECT_EQ(test::read_file(feed.program()), m.package);

  // Started, one Progress per chunk adding up to the length, Finished, and only then the answer.
  ASSERT_GE(page.seen.size(), 4u);
  const auto rid = update["rid"];
  EXPECT_EQ(page.seen.front(), (nlohmann::json{{"event", "updater://progress"},
                                               {"payload", {{"rid", rid}, {"event", "Started"},
                                                            {"data", {{"contentLength", m.package.size()}}}}}}));
  std::uint64_t received = 0;
  // Every entry between the first and the last two must be a Progress event; with 6 entries, for
  // example, indices 1 to 3 are checked.
  for (std::size_t i = 1; i + 2 < page.seen.size(); ++i) {
    const auto& p = page.seen[i]["payload"];
    ASSERT_EQ(p["event"], "Progress") << p;
    EXPECT_EQ(p["rid"], rid);
    received += p["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, m.package.size());
  EXPECT_EQ(page.seen[page.seen.size() - 2]["payload"], (nlohmann::json{{"rid", rid}, {"event", "Finished"}}));
  EXPECT_EQ(page.seen.back(), (nlohmann::json{{"answer", true}}));
}

TEST_F(Service, AnswersNothingNewerWithNullAndBadCallsWithTheirTexts) {
  const Material& m = *material_;
  Feed feed(m);
  // Offering the running version 0.13.0 means nothing is newer, so check answers null and no rid
  // exists for the later calls.
  feed.offer("0.13.0", m.package, m.signature);
  Updater updater(feed.options());
  Page page;
  UpdaterService service(updater, page);

  EXPECT_EQ(page.call(service, "plugin:updater|check", nlohmann::json::object()), nullptr);
  EXPECT_EQ(page.call(service, "plugin:updater|download_and_install", {{"rid", 1}}),
            (nlohmann::json{{"error", "No update available to install"}}));
  EXPECT_EQ(page.call(service, "plugin:updater|install", {{"rid", 1}}),
            (nlohmann::json{{"error", "No update available to install"}}));
  // Argument errors name the command without its plugin prefix.
  EXPECT_EQ(page.call(service, "plugin:updater|download", nlohmann::json::object()),
            (nlohmann::json{{"error", "invalid args `rid` for command `download`: command download missing required key rid"}}));
  const auto wrong = page.call(service, "plugin:updater|download_and_install", {{"rid", "1"}});
  // rfind at position 0 tests for a prefix, since the rest of the type-error text is not pinned.
  EXPECT_EQ(wrong["error"].get<std::string>().rfind("invalid args `rid` for command `download_and_install`: invalid type", 0), 0u)
      << wrong;
  EXPECT_EQ(page.call(service, "plugin:updater|restart", nlohmann::json::object()),
            (nlohmann::json{{"error", "Command plugin:updater|restart not found"}}));
  // None of the refused calls ever requested the package.
  EXPECT_EQ(feed.server.count(test::kPackagePath), 0u);

  // Not an updater call: left untouched for the shell.
  bool answered = false;
  commands::Call other{"plugin:process|restart", commands::Payload(nlohmann::json::object()),
                       [&](CommandResult) { answered = true; }};
  // A name outside plugin:updater makes invoke return false, and the callback is not called.
  EXPECT_FALSE(service.invoke(other));
  EXPECT_FALSE(answered);
}

TEST_F(Service, StoppingAnswersEveryCallStillWaiting) {
  const Material& m = *material_;
  Feed feed(m);
  feed.offer("0.14.0", m.package, m.signature);
  // The package route stalls after its first piece, so the download is still in flight when the
  // service is stopped.
  feed.server.serve(test::kPackagePath, test::Response{200, m.package, true, {}, /*stall=*/true});
  Updater updater(feed.options());
  Page page;
  std::vector<std::shared_ptr<std::promise<CommandResult>>> answers;
  {
    // The service lives only in this block, and leaving the block destroys it while both calls are
    // still waiting.
    UpdaterService service(updater, page);
    const auto update = page.call(service, "plugin:updater|check", nlohmann::json::object());
    // A download and a second check are sent without waiting; their answers arrive only when the
    // service stops.
    for (const char* name : {"plugin:updater|download_and_install", "plugin:updater|check"}) {
      auto answered = std::make_shared<std::promise<CommandResult>>();
      answers.push_back(answered);
      commands::Call call{name, commands::Payload(nlohmann::json{{"rid", update["rid"]}}),
                          [answered](CommandResult r) { answered->set_value(std::move(r)); }};
      ASSERT_TRUE(service.invoke(call));
    }
    // Wait (bounded) until the stalled download has begun, then stop the service.
    for (int i = 0; i < 100 && feed.server.count(test::kPackagePath) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Both promises must already be set when the destructor returns: the download reports
  // cancellation and the waiting check reports shutdown.
  std::vector<std::string> texts;
  for (auto& a : answers) {
    auto f = a->get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    texts.push_back(std::get<CommandError>(f.get()).text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"the download of " + feed.server.url(test::kPackagePath) + " was cancelled",
                                             "the updater is shutting down"}));
  // The cancelled install left the old program unchanged.
  EXPECT_EQ(test::read_file(feed.program()), test::kOldProgram);
}

}  // namespace
}  // namespace sluice::updater
