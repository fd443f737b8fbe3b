/*
 * Holds the application's fixed configuration record and builds it on a dedicated big-stack
 * thread. generated_context fills every field from literals and build-time macros, then points the
 * record at the caller's asset table. build_config passes a builder and that table to a worker
 * thread through a Job, joins it, and then either moves the built Config out or exits the process.
 * The two threads use the Job in turn, never together: the worker writes it before returning, and
 * the caller reads it only after pthread_join.
 */
#include "config/config.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "config/window_icon.hpp"
#include "core/fatal.hpp"

#ifndef SLUICE_VERSION
#error "SLUICE_VERSION is set by the build"
#endif
#ifndef SLUICE_UPDATER_ENDPOINT
#error "SLUICE_UPDATER_ENDPOINT is set by the build"
#endif
#ifndef SLUICE_UPDATER_PUBKEY
#error "SLUICE_UPDATER_PUBKEY is set by the build"
#endif

namespace sluice::config {

Config generated_context(const assets::AssetTable& assets) {
  Config c;
  c.product_name = "Sluice";
  c.version = SLUICE_VERSION;
  c.identifier = "com.sluice.app";
  c.description = "Sluice - Desktop Application";
  c.package_name = "sluice";
  c.window = WindowConfig{
      .label = "main",
      .title = "Sluice",
      .url = "index.html",
      .width = 1200,
      .height = 800,
      .resizable = true,
      .visible = true,
      .focused = true,
      .decorations = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .fullscreen = false,
      .maximized = false,
      .always_on_top = false,
      .file_drop = true,
      .zoom_hotkeys = false,
      .private_browsing = false,
  };
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.window_icon_rgba = kWindowIconRgba;
  c.updater.endpoints = {SLUICE_UPDATER_ENDPOINT};
  c.updater.pubkey = SLUICE_UPDATER_PUBKEY;
#ifdef SLUICE_DEV_SERVER_URL
  // Compiled in only when the build defines SLUICE_DEV_SERVER_URL; otherwise dev_url stays empty.
  c.dev_url = SLUICE_DEV_SERVER_URL;
#endif
  c.acl = default_acl();
  // Only the address is stored, so the asset table must outlive the returned Config.
  c.assets = &assets;
  return c;
}

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct Job {
  const assets::AssetTable* assets;
  ConfigBuilder builder;
  Config config;
  bool failed = false;
  std::string error;
};

void* build_on_thread(void* p) {
  // The thread names itself before anything runs on it: a name set by the parent after pthread_create would
  // race the builder.
  pthread_setname_np(pthread_self(), "sluice-config");
  auto* job = static_cast<Job*>(p);
  try {
    // An exception is caught here rather than left to leave the thread routine, so a failed build
    // reaches the caller as data in the Job.
    job->config = job->builder(*job->assets);
  } catch (const std::exception& e) {
    job->failed = true;
    job->error = e.what();
  } catch (...) {
    job->failed = true;
    job->error = "unknown error";
  }
  return nullptr;
}

}  // namespace

Config build_config(const assets::AssetTable& assets) { return build_config(assets, generated_context); }

Config build_config(const assets::AssetTable& assets, ConfigBuilder builder) {
  Job job{&assets, builder, {}, false, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread{};
  // The thread is created only if the stack size was accepted, so rc ends up holding the first
  // call that failed.
  if (rc == 0) rc = pthread_create(&thread, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop_program(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // Job lives on this stack, so the join must come before any read of it or any return.
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fprintf(stderr, "the configuration failed during creation: %s\n", job.error.c_str());
    std::exit(101);
  }
  return std::move(job.config);
}

}  // namespace sluice::config
