#pragma once

#include "config/config.hpp"
#include "updater/result.hpp"
#include "updater/updater.hpp"

namespace sluice::updater {

// The updater's options from the configuration record: the running version, the first endpoint, the public
// key, the running program's path (read now, before anything replaces it) and the arguments to start it
// again with. Refused when the endpoint is not https or the program's path cannot be read.
//
// Only a Debug build configured with SLUICE_UPDATER_TEST_FEED=ON (never one that is installed) also reads
// SLUICE_TEST_UPDATER_ENDPOINT, SLUICE_TEST_UPDATER_CA (a PEM file: the only authority then trusted) and
// SLUICE_TEST_UPDATER_PUBKEY from the environment, so that tests can point it at a loopback server.
Result<UpdaterOptions> options_from_config(const config::Config& config, int argc, char** argv);

// Whether this build honours the test feed's environment.
bool test_feed_build();

}  // namespace sluice::updater
