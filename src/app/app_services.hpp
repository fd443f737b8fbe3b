#pragma once

#include "assets/asset_table.hpp"
#include "commands/command_table.hpp"
#include "config/config.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"

namespace sluice {

// What the start-up hands to the shell. Everything here lives until the process exits.
struct AppServices {
  Runtime& runtime;
  StateRegistry& states;
  commands::CommandTable& commands;  // every body registered
  const assets::AssetTable& assets;
  int argc;
  char** argv;  // passed through ("--automation" is the shell's)
};

namespace shell {

// The shell's part of the start-up, on the main thread: register the three services (URL and file opener,
// process exit and restart, self-updater) in that order, build the window of `config` with its web view and
// the command bridge (a commands::Dispatcher over services.commands with the shell's EventSink, behind a
// commands::Router with config.acl), then run the event loop. Answers the loop's exit code; a failure to
// build or run the application throws (std::exception) or answers non-zero.
int run_app(const config::Config& config, AppServices& services);

}  // namespace shell
}  // namespace sluice
