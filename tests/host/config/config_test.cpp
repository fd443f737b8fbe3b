/*
 * Checks the generated application configuration: identity and main-window fields, the bundled
 * icons and the decoded 32-pixel window icon, the updater feed, the optional development-server
 * URL, and the default ACL. build_config runs a builder on a thread of its own. Two replacement
 * builders either record that thread's stack size and name or throw, which checks the thread
 * set-up and the exit on failure.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "assets/asset_table.hpp"

namespace sluice::config {
namespace {

TEST(Config, IdentityAndWindow) {
  const assets::AssetTable assets;
  const Config c = build_config(assets);
  EXPECT_EQ(c.product_name, "Sluice");
  EXPECT_EQ(c.version, "0.13.0");
  EXPECT_EQ(c.identifier, "com.sluice.app");
  EXPECT_EQ(c.description, "Sluice - Desktop Application");
  EXPECT_EQ(c.package_name, "sluice");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Sluice");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.width, 1200);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_TRUE(c.window.resizable);
  EXPECT_TRUE(c.window.visible);
  EXPECT_TRUE(c.window.decorations);
  EXPECT_TRUE(c.window.file_drop);
  EXPECT_FALSE(c.window.fullscreen);
  EXPECT_FALSE(c.window.maximized);
  EXPECT_FALSE(c.window.zoom_hotkeys);
  // The config points at the caller's asset table instead of holding a copy, so the table must
  // outlive the config.
  EXPECT_EQ(c.assets, &assets);
}

TEST(Config, BundleIconsExistAndTheWindowIconIsTheirThirtyTwoPixelOneAsRawPixels) {
  const Config c = generated_context(assets::AssetTable{});
  ASSERT_EQ(c.bundle_icons.size(), 5u);
  for (const auto& icon : c.bundle_icons)
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(SLUICE_TEST_SOURCE_DIR) / icon)) << icon;
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  ASSERT_EQ(c.window_icon_rgba.size(), 4096u);
  // Decoded pixels, not the file's bytes: the corner is outside the rounded square (transparent), the centre is
  // the dot in the accent colour, fully opaque.
  const auto pixel = [&](int x, int y) { return c.window_icon_rgba.subspan((y * 32 + x) * 4, 4); };
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(16, 16)[0], 0x6e);
  EXPECT_EQ(pixel(16, 16)[1], 0x37);
  EXPECT_EQ(pixel(16, 16)[2], 0x59);
  EXPECT_EQ(pixel(16, 16)[3], 255);
  // Between the edge and the outline: the tinted backdrop, faint.
  EXPECT_GT(pixel(4, 16)[3], 0);
  EXPECT_LT(pixel(4, 16)[3], 64);
}

TEST(Config, UpdaterFeedAndKeyComeFromTheBuild) {
  const Config c = generated_context(assets::AssetTable{});
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_EQ(c.updater.endpoints[0], SLUICE_TEST_ENDPOINT);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/download/latest.json"));
  EXPECT_EQ(c.updater.pubkey, SLUICE_TEST_PUBKEY);
  // Both values come from build-time macros, so only the endpoint's scheme and suffix and the
  // key's length are fixed by the test itself.
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
}

// Records the stack the builder ran on; the configuration itself is the generated one.
std::size_t g_builder_stack = 0;
std::string g_builder_thread;
// Stores the running thread's stack size and name in the globals, then returns the ordinary
// generated config so the caller's result can still be checked.
Config measuring_builder(const assets::AssetTable& assets) {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &g_builder_stack);
  pthread_attr_destroy(&attr);
  // Linux thread names hold at most 15 characters plus the terminator, so 16 bytes are enough.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  g_builder_thread = name;
  return generated_context(assets);
}

// Throws the text that the death test expects to follow the fixed prefix on standard error.
Config failing_builder(const assets::AssetTable&) { throw std::runtime_error("window table is empty"); }

TEST(Config, BuiltOnAThreadOfItsOwnWithAnEightMebibyteStack) {
  const assets::AssetTable assets;
  const Config c = build_config(assets, measuring_builder);
  EXPECT_EQ(c.product_name, "Sluice");
  // 8 MiB is 8 × 1024 × 1024 = 8388608 bytes.
  EXPECT_EQ(g_builder_stack, 8u * 1024 * 1024);
  EXPECT_EQ(g_builder_thread, "sluice-config");
}

TEST(ConfigDeathTest, AFailedBuildExitsWith101AndSaysSoOnStandardError) {
  // The threadsafe style re-runs the test binary for the child process, which suits build_config
  // because it starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const assets::AssetTable assets;
  EXPECT_EXIT(build_config(assets, failing_builder), ::testing::ExitedWithCode(101),
              "the configuration failed during creation: window table is empty");
}

// The URL is expected only when the build defines SLUICE_DEV_URL_BUILD; otherwise the field must
// hold no value.
TEST(Config, DevelopmentServerOnlyInDevelopmentBuilds) {
  const Config c = generated_context(assets::AssetTable{});
#ifdef SLUICE_DEV_URL_BUILD
  EXPECT_EQ(c.dev_url, "http://localhost:8082");
#else
  EXPECT_FALSE(c.dev_url.has_value());
#endif
}

TEST(Acl, GrantsExactlyTheShellsServiceCommandsToMain) {
  const Acl acl = default_acl();
  // Each of these 18 commands is allowed from "main" alone; any other label, including an empty
  // one, is refused.
  for (const char* allowed :
       {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install", "plugin:process|exit", "plugin:process|restart",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir", "plugin:app|name", "plugin:app|version", "plugin:window|title",
        "plugin:window|inner_size", "plugin:window|scale_factor", "plugin:keep-awake|activate",
        "plugin:keep-awake|deactivate"}) {
    EXPECT_TRUE(acl.allows(allowed, "main")) << allowed;
    EXPECT_FALSE(acl.allows(allowed, "other")) << allowed;
    EXPECT_FALSE(acl.allows(allowed, "")) << allowed;
  }
  // Matching is exact: a case change or a trailing space refuses the command, and non-plugin
  // commands such as ping have no grant.
  for (const char* refused :
       {"plugin:opener|open_path", "plugin:fs|read_file", "plugin:shell|execute", "plugin:window|close",
        "plugin:window|set_title", "plugin:updater|CHECK", "plugin:updater|check ", "plugin:keep-awake|release_all",
        "ping", "ble_scan", ""}) {
    EXPECT_FALSE(acl.allows(refused, "main")) << refused;
  }
  // Every grant must carry the plugin: prefix and list "main" as its only window.
  for (const auto& [command, windows] : acl.grants()) {
    EXPECT_TRUE(command.starts_with("plugin:")) << command;
    EXPECT_EQ(windows, std::vector<std::string>{"main"}) << command;
  }
}

}  // namespace
}  // namespace sluice::config
