/*
 * Builds UpdaterOptions from the configuration and the command line. Test builds may override the
 * endpoint, CA file and key from the environment before the https prefix is checked, so an
 * override is held to that check too; the running program's path is read here, before any install
 * can replace it.
 */
#include "updater/settings.hpp"

#include <cstdlib>

#include "updater/install.hpp"

namespace sluice::updater {

bool test_feed_build() {
#ifdef SLUICE_UPDATER_TEST_FEED
  return true;
#else
  return false;
#endif
}

Result<UpdaterOptions> options_from_config(const config::Config& config, int argc, char** argv) {
  UpdaterOptions o;
  o.current_version = config.version;
  if (config.updater.endpoints.empty()) return fail("no update endpoint is configured");
  o.endpoint = config.updater.endpoints.front();
  o.pubkey = config.updater.pubkey;
#ifdef SLUICE_UPDATER_TEST_FEED
  // A variable set but empty still replaces the value; an empty endpoint then fails the https
  // check below.
  if (const char* v = std::getenv("SLUICE_TEST_UPDATER_ENDPOINT")) o.endpoint = v;
  if (const char* v = std::getenv("SLUICE_TEST_UPDATER_CA")) o.ca_file = v;
  if (const char* v = std::getenv("SLUICE_TEST_UPDATER_PUBKEY")) o.pubkey = v;
#endif
  if (!o.endpoint.starts_with("https://")) return fail("the update endpoint must use https: " + o.endpoint);

  auto program = running_program_path();
  if (auto* e = error_of(program)) return *e;
  o.program = std::get<std::filesystem::path>(program);
  // argv[0] is skipped because launch_program puts the program path first.
  for (int i = 1; i < argc; ++i) o.relaunch_args.emplace_back(argv[i]);
  return o;
}

}  // namespace sluice::updater
