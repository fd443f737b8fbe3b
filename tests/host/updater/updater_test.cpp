/*
 * Drives the Updater end to end against a loopback HTTPS feed and the program file it replaces.
 * Each test builds a Feed from the suite-wide Material, offers a manifest and package on its
 * server, builds an Updater from feed.options(), then calls check, download, install,
 * download_and_install or cancel. Results are variants: error_of gives the error or null, and
 * otherwise the value is read with std::get. Tests assert on exact error texts, on whether the
 * program still holds kOldProgram, on the server's request log and on listener events, so any
 * change to an updater message must be matched here.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include <future>

#include "feed.hpp"

namespace sluice::updater {
namespace {

using test::Feed;
using test::kManifestPath;
using test::kOldProgram;
using test::kPackagePath;
using test::Material;
using test::ProgressLog;
namespace fs = std::filesystem;

class UpdaterFeed : public ::testing::Test {
 protected:
  // The Material is made once for the whole suite and shared by all its tests; m() hands out only
  // a const reference, so no test can change what the next one sees.
  static void SetUpTestSuite() { material_ = new Material; }
  static void TearDownTestSuite() { delete material_; }
  static const Material& m() { return *material_; }

  // Checks and answers the handle of the update found (the test fails when there is none).
  static std::uint32_t found(Updater& u) {
    auto checked = u.check();
    // The error is only recorded and the lookup goes on, so a failed check still ends in the
    // no-update branch below.
    if (auto* e = error_of(checked)) ADD_FAILURE() << e->text;
    const auto* update = std::get_if<std::optional<Update>>(&checked);
    if (update == nullptr || !update->has_value()) {
      ADD_FAILURE() << "no update found";
      // Answering 0 lets the calling test continue instead of aborting; the failure has already
      // been recorded.
      return 0;
    }
    return (*update)->rid;
  }

  static Material* material_;
};

Material* UpdaterFeed::material_ = nullptr;

TEST_F(UpdaterFeed, AValidPackageIsFoundDownloadedVerifiedAndInstalled) {
  struct Case {
    const char* what;
    bool legacy;
    bool send_length;
  };
  // Each case changes one thing: the signature format passed to sign, or whether the server sends
  // Content-Length. The expectations are the same for all three except the announced length.
  for (const Case& c : {Case{"prehashed, with a length", false, true}, Case{"legacy format", true, true},
                        Case{"no length announced", false, false}}) {
    SCOPED_TRACE(c.what);
    Feed feed(m());
    feed.offer("0.14.0", m().package, m().sign(m().package, m().key, "timestamp:1\tfile:sluice", c.legacy),
               c.send_length);
    Updater updater(feed.options());

    auto checked = updater.check();
    ASSERT_FALSE(error_of(checked)) << error_of(checked)->text;
    const auto& update = std::get<std::optional<Update>>(checked);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->version, "0.14.0");
    EXPECT_EQ(update->current_version, "0.13.0");
    EXPECT_EQ(update->notes, "Faster spreadsheet export.\nMap fixes.");
    EXPECT_EQ(update->date, "2026-03-01T10:00:00Z");

    ProgressLog log;
    auto installed = updater.download_and_install(update->rid, log.listener());
    ASSERT_FALSE(error_of(installed)) << error_of(installed)->text;
    EXPECT_EQ(test::read_file(feed.program()), m().package);
    // 0755 means read, write and execute for the owner and read and execute for everyone else.
    EXPECT_EQ(fs::status(feed.program()).permissions(), fs::perms(0755));
    EXPECT_EQ(feed.bin_names(), std::vector<std::string>{"sluice"});

    EXPECT_EQ(log.events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(log.received, m().package.size());
    // Without Content-Length the listener is told no length at all, std::nullopt rather than 0.
    EXPECT_EQ(log.content_length, c.send_length ? std::optional<std::uint64_t>(m().package.size()) : std::nullopt);
    // One request for the package, so downloading and installing in a single call fetches it only
    // once.
    EXPECT_EQ(feed.server.count(kPackagePath), 1u);
  }
}

TEST_F(UpdaterFeed, APackageThatDoesNotVerifyIsRefusedAndNothingIsInstalled) {
  const std::string& good = m().package;
  std::string altered = good;
  // Flips the lowest bit of the middle byte, index 50 for a 100-byte package, so the size stays
  // the same and only the signature check can notice.
  altered[altered.size() / 2] ^= 0x01;

  // Another key's signature carrying the configured key's id: only the signature check can catch it.
  auto with_configured_key_id = [&] {
    std::vector<std::string> theirs = test::split_lines(m().sign(good, m().other_key));
    // The second line of a minisign file is the base64 signature; once decoded, bytes 2 to 9 are
    // the key id, and they are overwritten with the id from the configured key's signature.
    std::string line = test::unbase64(theirs[1]);
    line.replace(2, 8, test::unbase64(test::split_lines(m().signature)[1]).substr(2, 8));
    theirs[1] = test::base64(line);
    std::string file;
    // The lines are joined again with "\n", because split_lines drops it.
    for (const auto& l : theirs) file += l + "\n";
    return file;
  };
  auto changed_comment = [&] {
    std::string file = m().signature;
    // The signature over the package stays intact and only one digit of the trusted comment
    // changes, so only the check that covers the comment can fail. The replaced span is exactly
    // the 20 characters searched for.
    const auto at = file.find("timestamp:1772359200");
    return file.replace(at, 20, "timestamp:1772359201");
  };

  struct Case {
    const char* what;
    std::string body;
    std::string signature_file;
    std::string text;
  };
  const Case cases[] = {
      {"an altered byte", altered, m().signature, "the update package's signature does not verify"},
      {"another key", good, m().sign(good, m().other_key), "the update package is signed with another key"},
      {"another key under the configured key id", good, with_configured_key_id(),
       "the update package's signature does not verify"},
      {"a changed trusted comment", good, changed_comment(), "the update package's trusted comment does not verify"},
      {"not a signature", good, "untrusted comment: x\nnothing\n", "the update package's signature is not a minisign signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Feed feed(m());
    feed.offer("0.14.0", c.body, c.signature_file);
    Updater updater(feed.options());
    const auto rid = found(updater);

    ProgressLog log;
    auto installed = updater.download_and_install(rid, log.listener());
    ASSERT_TRUE(error_of(installed));
    // Only the start of the text is compared, so the updater may append detail after the fixed
    // wording.
    EXPECT_EQ(error_of(installed)->text.substr(0, c.text.size()), c.text) << error_of(installed)->text;
    EXPECT_EQ(test::read_file(feed.program()), kOldProgram);
    EXPECT_EQ(feed.bin_names(), std::vector<std::string>{"sluice"});
    // A refused package is not kept for a later install either.
    EXPECT_EQ(error_of(updater.install(rid))->text, "the update " + std::to_string(rid) + " has not been downloaded yet");
    EXPECT_EQ(test::read_file(feed.program()), kOldProgram);
  }
}

TEST_F(UpdaterFeed, AnHttpPackageIsRefusedAndNeverFetched) {
  Feed feed(m());
  // The manifest names a plain http package URL; the check must refuse it, and the package path is
  // never requested.
  const std::string http_url = "http://127.0.0.1:" + std::to_string(feed.server.port()) + kPackagePath;
  feed.server.serve(kManifestPath, test::Response{200, test::manifest("0.14.0", http_url, m().signature)});
  Updater updater(feed.options());

  auto checked = updater.check();
  ASSERT_TRUE(error_of(checked));
  EXPECT_EQ(error_of(checked)->text, "the update package's URL must use https: " + http_url);
  ProgressLog log;
  // The failed check leaves no update held, so handle 1 is refused with the generic text.
  EXPECT_EQ(error_of(updater.download_and_install(1, log.listener()))->text, "No update available to install");
  EXPECT_EQ(feed.server.requests(), std::vector<std::string>{kManifestPath});
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(test::read_file(feed.program()), kOldProgram);
}

TEST_F(UpdaterFeed, ARedirectToHttpIsNotFollowed) {
  Feed feed(m());
  feed.offer("0.14.0", m().package, m().signature);
  const std::string http_url = "http://127.0.0.1:" + std::to_string(feed.server.port()) + "/plain";
  // The package path answers 302 with an http address on the same server. /plain is never served,
  // and the count below shows it was never asked for either.
  feed.server.serve(kPackagePath, test::Response{302, "", true, http_url});
  Updater updater(feed.options());
  const auto rid = found(updater);

  ProgressLog log;
  auto installed = updater.download_and_install(rid, log.listener());
  ASSERT_TRUE(error_of(installed));
  // The text names the address refused, not the one asked for.
  EXPECT_EQ(error_of(installed)->text, "the update server may only be reached over https: " + http_url);
  EXPECT_EQ(feed.server.count("/plain"), 0u);
  EXPECT_EQ(test::read_file(feed.program()), kOldProgram);
}

TEST_F(UpdaterFeed, AnOlderOrEqualVersionIsNoUpdateAndDownloadsNothing) {
  // 0.9.99 would sort after 0.13.0 in text order, so this case shows the comparison is numeric;
  // 0.13.0 shows that an equal version is not an update.
  for (const char* version : {"0.13.0", "0.12.9", "0.9.99", "0.0.1"}) {
    SCOPED_TRACE(version);
    Feed feed(m());
    feed.offer(version, m().package, m().signature);
    Updater updater(feed.options());
    auto checked = updater.check();
    ASSERT_FALSE(error_of(checked)) << error_of(checked)->text;
    EXPECT_FALSE(std::get<std::optional<Update>>(checked).has_value());
    ProgressLog log;
    EXPECT_EQ(error_of(updater.download_and_install(1, log.listener()))->text, "No update available to install");
    // Only the manifest was fetched.
    EXPECT_EQ(feed.server.requests(), std::vector<std::string>{kManifestPath});
    EXPECT_EQ(test::read_file(feed.program()), kOldProgram);
  }
  // Numbers, not text: 0.13.10 is newer than 0.13.9.
  Feed feed(m());
  feed.offer("0.13.10", m().package, m().signature);
  auto options = feed.options();
  // Overriding the running version is the only change from the feed's defaults.
  options.current_version = "0.13.9";
  Updater updater(options);
  EXPECT_NE(found(updater), 0u);
}

TEST_F(UpdaterFeed, HandlesFollowTheLastCheck) {
  Feed feed(m());
  feed.offer("0.14.0", m().package, m().signature);
  Updater updater(feed.options());
  const auto first = found(updater);
  const auto second = found(updater);
  // Every check issues a fresh handle, even for the same offer, and only the latest one is
  // accepted.
  EXPECT_NE(first, second);
  ProgressLog log;
  EXPECT_EQ(error_of(updater.download(first, log.listener()))->text,
            "the update " + std::to_string(first) + " is not the one last found; check again");
  // A handle that is current but has not been downloaded cannot be installed.
  EXPECT_EQ(error_of(updater.install(second))->text,
            "the update " + std::to_string(second) + " has not been downloaded yet");

  // Download and install as two steps.
  ASSERT_FALSE(error_of(updater.download(second, log.listener())));
  EXPECT_EQ(test::read_file(feed.program()), kOldProgram);  // downloading installs nothing
  ASSERT_FALSE(error_of(updater.install(second)));
  EXPECT_EQ(test::read_file(feed.program()), m().package);
  // A successful install uses up the handle, so installing again finds nothing.
  EXPECT_EQ(error_of(updater.install(second))->text, "No update available to install");

  // A check that finds nothing forgets the update found before.
  const auto third = found(updater);
  // Offering 0.13.0, equal to the running version, makes the next check find no update, and that
  // also drops third.
  feed.offer("0.13.0", m().package, m().signature);
  ASSERT_FALSE(error_of(updater.check()));
  EXPECT_EQ(error_of(updater.download_and_install(third, log.listener()))->text, "No update available to install");
}

TEST_F(UpdaterFeed, FeedFailuresAreErrorTexts) {
  {
    SCOPED_TRACE("a certificate from another authority");
    // The server presents a certificate from other_pki, which the updater's configured authority
    // did not sign; the handshake fails before any HTTP request, so the request log stays empty.
    Feed feed(m(), &m().other_pki);
    feed.offer("0.14.0", m().package, m().signature);
    Updater updater(feed.options());
    auto checked = updater.check();
    ASSERT_TRUE(error_of(checked));
    EXPECT_NE(error_of(checked)->text.find("SSL certificate problem"), std::string::npos) << error_of(checked)->text;
    EXPECT_TRUE(feed.server.requests().empty());
  }
  {
    SCOPED_TRACE("no manifest");
    Feed feed(m());
    Updater updater(feed.options());
    // A path that was never served answers 404, and the text names the full URL.
    EXPECT_EQ(error_of(updater.check())->text, "the update server answered HTTP 404 for " + feed.server.url(kManifestPath));
  }
  {
    SCOPED_TRACE("an http endpoint");
    Feed feed(m());
    auto options = feed.options();
    options.endpoint = "http://127.0.0.1:" + std::to_string(feed.server.port()) + kManifestPath;
    Updater updater(options);
    EXPECT_EQ(error_of(updater.check())->text, "the update server may only be reached over https: " + options.endpoint);
  }
  {
    SCOPED_TRACE("a package larger than allowed");
    Feed feed(m());
    feed.offer("0.14.0", m().package, m().signature);
    auto options = feed.options();
    // 64 * 1024 = 65536, the number shown in the error text; the package must be larger than this
    // for the case to hold.
    options.max_package_bytes = 64 * 1024;
    Updater updater(options);
    ProgressLog log;
    auto installed = updater.download_and_install(found(updater), log.listener());
    ASSERT_TRUE(error_of(installed));
    EXPECT_EQ(error_of(installed)->text,
              "the download of " + feed.server.url(kPackagePath) + " is larger than 65536 bytes");
    EXPECT_EQ(test::read_file(feed.program()), kOldProgram);
  }
  {
    SCOPED_TRACE("a running version that does not parse");
    Feed feed(m());
    auto options = feed.options();
    options.current_version = "dev";
    Updater updater(options);
    EXPECT_EQ(error_of(updater.check())->text, "the running version \"dev\" is not three dotted numbers");
  }
}

TEST_F(UpdaterFeed, CancelGivesUpARunningDownload) {
  Feed feed(m());
  feed.offer("0.14.0", m().package, m().signature);
  // The package sends its headers and first 4096 bytes, then stalls, so the download stays in
  // progress until it is cancelled.
  feed.server.serve(kPackagePath, test::Response{200, m().package, true, {}, /*stall=*/true});
  Updater updater(feed.options());
  const auto rid = found(updater);

  std::promise<void> started;
  // Only the first callback is set; it fulfils started, so the test knows the download is under
  // way before it cancels. The other two are null.
  ProgressListener listener{[&](std::optional<std::uint64_t>) { started.set_value(); }, nullptr, nullptr};
  // download_and_install blocks, so it runs on another thread while this one calls cancel.
  auto running = std::async(std::launch::async, [&] { return updater.download_and_install(rid, listener); });
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto asked = std::chrono::steady_clock::now();
  updater.cancel();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The server would hold the connection for 10 s; ending within 3 s shows that cancel stops the
  // download itself rather than waiting for the server.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  auto result = running.get();
  ASSERT_TRUE(error_of(result));
  EXPECT_EQ(error_of(result)->text, "the download of " + feed.server.url(kPackagePath) + " was cancelled");
  EXPECT_EQ(test::read_file(feed.program()), kOldProgram);
}

// The download's limit is on silence, not on the whole: a slow package that keeps arriving is installed even
// when it takes several times the limit; one that stops is given up once the limit has passed.
TEST_F(UpdaterFeed, ADownloadIsGivenUpOnlyWhenNothingArrivesForTheIdleLimit) {
  // 12 pieces of 4096 bytes, 49152 in all, taken from the shared package.
  const std::string slow_package = m().package.substr(0, 12 * 4096);
  const std::string slow_signature = m().sign(slow_package, m().key);
  {
    Feed feed(m());
    feed.offer("0.14.0", slow_package, slow_signature);
    test::Response slow{200, slow_package};
    slow.pause = std::chrono::milliseconds(250);  // 11 pauses: 2.75 s in all
    feed.server.serve(kPackagePath, slow);
    auto options = feed.options();
    // Each 250 ms gap is under the 1 s limit, while the whole transfer takes longer than the
    // limit.
    options.idle_timeout = std::chrono::seconds(1);
    Updater updater(options);
    ProgressLog log;
    auto installed = updater.download_and_install(found(updater), log.listener());
    ASSERT_FALSE(error_of(installed)) << error_of(installed)->text;
    EXPECT_EQ(test::read_file(feed.program()), slow_package);
  }
  {
    Feed feed(m());
    feed.offer("0.14.0", m().package, m().signature);
    feed.server.serve(kPackagePath, test::Response{200, m().package, true, {}, /*stall=*/true});
    auto options = feed.options();
    options.idle_timeout = std::chrono::seconds(1);
    Updater updater(options);
    const auto rid = found(updater);
    const auto start = std::chrono::steady_clock::now();
    ProgressLog log;
    auto installed = updater.download_and_install(rid, log.listener());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(error_of(installed));
    EXPECT_EQ(error_of(installed)->text,
              "the download of " + feed.server.url(kPackagePath) + " stopped: nothing arrived for 1000 ms");
    EXPECT_LT(took, std::chrono::seconds(5));  // the server holds the connection for 10 s
    EXPECT_EQ(test::read_file(feed.program()), kOldProgram);
  }
}

}  // namespace
}  // namespace sluice::updater
