// What a program that the host opens (the browser for a link, the file manager for a folder) finds in its
// environment: the host's own, without the collector options that are meant for the web process alone.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "shell/opener.hpp"
#include "shell/web_process_collector.hpp"

namespace sluice::shell {
namespace {

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OpenerEnvironment, AProgramTheHostOpensGetsNoCollectorOption) {
  char dir_template[] = "/tmp/sluice-opener-env-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string recorder = dir + "/record-environment";
  write_file(recorder, "#!/bin/sh\nenv > \"$0.tmp\" && mv \"$0.tmp\" \"$0.env\"\n", 0755);

  // The system's default handler for https links, as the desktop finds it: a handler of this test's own.
  ASSERT_EQ(g_mkdir_with_parents((dir + "/data/applications").c_str(), 0755), 0);
  ASSERT_EQ(g_mkdir_with_parents((dir + "/config").c_str(), 0755), 0);
  write_file(dir + "/data/applications/sluice-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + recorder + " %u\n");
  write_file(dir + "/config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=sluice-test-browser.desktop\n");
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir + "/none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir + "/none").c_str(), 1);

  unsetenv("JSC_useGenerationalGC");
  unsetenv("JSC_percentCPUPerMBForEdenTimer");
  set_web_process_collector();
  // The web process still inherits them from the host.
  ASSERT_STREQ(std::getenv("JSC_useGenerationalGC"), "false");
  ASSERT_STREQ(std::getenv("JSC_percentCPUPerMBForEdenTimer"), "0");

  for (const bool through_stub : {true, false}) {
    SCOPED_TRACE(through_stub ? "the opener's stub" : "the desktop's default handler");
    std::remove((recorder + ".env").c_str());
    if (through_stub) {
      setenv("SLUICE_OPENER_STUB", recorder.c_str(), 1);
    } else {
      unsetenv("SLUICE_OPENER_STUB");
    }
    std::optional<std::optional<std::string>> answer;
    open_url("https://example.org/", [&](std::optional<std::string> error) { answer = std::move(error); });

    // The opened program runs detached: the main loop runs until it has written its environment, within a bound.
    std::optional<std::string> environment;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(answer && environment) && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      if (!environment) environment = read_file(recorder + ".env");
      if (!environment) g_usleep(10'000);
    }
    ASSERT_TRUE(answer.has_value()) << "the opener did not answer";
    ASSERT_EQ(*answer, std::nullopt) << **answer;
    ASSERT_TRUE(environment.has_value()) << "the opened program did not run";
    EXPECT_NE(environment->find("XDG_CONFIG_HOME=" + dir + "/config\n"), std::string::npos) << *environment;
    EXPECT_EQ(environment->find("JSC_"), std::string::npos) << *environment;
  }
  unsetenv("SLUICE_OPENER_STUB");
  g_autofree char* quoted = g_shell_quote(dir.c_str());
  ASSERT_EQ(std::system((std::string("rm -rf ") + quoted).c_str()), 0);
}

}  // namespace
}  // namespace sluice::shell
