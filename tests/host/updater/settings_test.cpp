/*
 * Checks how options_from_config builds UpdaterOptions from the configuration, the process
 * arguments and, only in builds made for a test feed, three environment variables. configured()
 * makes a minimal configuration with one endpoint and a placeholder key, so each test varies only
 * the endpoint.
 */
#include "updater/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sluice::updater {
namespace {

config::Config configured(std::string endpoint) {
  config::Config c{};
  c.version = "0.13.0";
  c.updater.endpoints = {std::move(endpoint)};
  c.updater.pubkey = "configured-key";
  return c;
}

TEST(Settings, TakesTheConfigurationAndTheRunningProgram) {
  // argv[0] does not name the program: the expected filename is the test binary's, so the path
  // comes from the running executable, and only the arguments after argv[0] become relaunch_args.
  char arg0[] = "sluice", arg1[] = "--automation";
  char* argv[] = {arg0, arg1, nullptr};
  auto options = options_from_config(configured("https://releases.sluice.invalid/download/latest.json"), 2, argv);
  ASSERT_FALSE(error_of(options)) << error_of(options)->text;
  const auto& o = std::get<UpdaterOptions>(options);
  EXPECT_EQ(o.current_version, "0.13.0");
  EXPECT_EQ(o.endpoint, "https://releases.sluice.invalid/download/latest.json");
  EXPECT_EQ(o.pubkey, "configured-key");
  EXPECT_EQ(o.program.filename(), "sluice_updater_test");
  EXPECT_TRUE(o.program.is_absolute());
  EXPECT_EQ(o.relaunch_args, std::vector<std::string>{"--automation"});
  EXPECT_TRUE(o.ca_file.empty());  // the system's trust
  EXPECT_EQ(o.platform, "linux-x86_64");

  // An http endpoint is refused, here with argc 0 and a null argv.
  EXPECT_EQ(error_of(options_from_config(configured("http://releases.sluice.invalid/download/latest.json"), 0, nullptr))->text,
            "the update endpoint must use https: http://releases.sluice.invalid/download/latest.json");
}

// Only a build configured for the loopback feed reads the environment; any other build ignores it.
TEST(Settings, TheTestFeedEnvironmentCountsOnlyInTheTestFeedBuild) {
  // The variables are removed right after the call, so later tests run without them.
  setenv("SLUICE_TEST_UPDATER_ENDPOINT", "https://127.0.0.1:4443/download/latest.json", 1);
  setenv("SLUICE_TEST_UPDATER_CA", "/tmp/ca.pem", 1);
  setenv("SLUICE_TEST_UPDATER_PUBKEY", "test-key", 1);
  auto options = options_from_config(configured("https://releases.sluice.invalid/download/latest.json"), 0, nullptr);
  unsetenv("SLUICE_TEST_UPDATER_ENDPOINT");
  unsetenv("SLUICE_TEST_UPDATER_CA");
  unsetenv("SLUICE_TEST_UPDATER_PUBKEY");
  ASSERT_FALSE(error_of(options));
  const auto& o = std::get<UpdaterOptions>(options);
  // test_feed_build() picks which set of expectations applies, so this test passes in both kinds
  // of build.
  if (test_feed_build()) {
    EXPECT_EQ(o.endpoint, "https://127.0.0.1:4443/download/latest.json");
    EXPECT_EQ(o.ca_file, "/tmp/ca.pem");
    EXPECT_EQ(o.pubkey, "test-key");
  } else {
    EXPECT_EQ(o.endpoint, "https://releases.sluice.invalid/download/latest.json");
    EXPECT_TRUE(o.ca_file.empty());
    EXPECT_EQ(o.pubkey, "configured-key");
  }
}

}  // namespace
}  // namespace sluice::updater
