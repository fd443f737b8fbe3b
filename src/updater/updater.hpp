#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "updater/https_get.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/result.hpp"
#include "updater/version.hpp"

namespace sluice::updater {

// Everything the updater acts on. None of it comes from the page.
struct UpdaterOptions {
  std::string current_version;                  // the running version ("0.13.0")
  std::string endpoint;                         // https URL of the release manifest
  std::string pubkey;                           // base64 of the minisign public-key file
  std::filesystem::path program;                // the installed program file that an update replaces
  std::vector<std::string> relaunch_args;       // the arguments the program was started with (without argv[0])
  std::string ca_file;                          // empty: the system's trust (set by the test build only)
  std::string platform{platform_key()};         // the manifest's key for this build
  std::size_t max_package_bytes = 512u << 20;   // a package may not be larger
  std::chrono::milliseconds idle_timeout{30'000};  // a download with no byte for this long is given up
};

// An update offered by the server, newer than the running version.
struct Update {
  std::uint32_t rid;  // the handle the page names to install it; new for every check that finds one
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
};

// What a download reports, in this order: started (with the announced length or none), a chunk per piece
// received, finished once the whole package is in (before it is verified).
struct ProgressListener {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;
};

// The self-updater: checks the release manifest, downloads this platform's package, verifies its minisign
// signature against the configured key and only then installs it over the program file; relaunches the
// installed program. Each entry point blocks until it is done (network waits are bounded by the options) and
// answers a value or the updater's error text. Calls are taken one at a time; `cancel` may come from any
// thread and gives up the running download.
class Updater {
 public:
  explicit Updater(UpdaterOptions options);

  // The update the server offers, or none when its version is not newer than the running one. A check that
  // finds nothing forgets the update found before, so installing it afterwards fails.
  Result<std::optional<Update>> check();

  // Downloads and verifies the package of the update `rid`; it is kept for `install`.
  Result<Done> download(std::uint32_t rid, const ProgressListener& progress);

  // Installs the downloaded and verified package of `rid` over the program file.
  Result<Done> install(std::uint32_t rid);

  // Both in one step; nothing is installed unless the package verified.
  Result<Done> download_and_install(std::uint32_t rid, const ProgressListener& progress);

  // Starts the program installed at the program path with the arguments it was started with and answers its
  // pid; the caller then ends this process.
  Result<pid_t> relaunch();

  // Gives up a running download (it fails with "… was cancelled"); later calls run normally.
  void cancel() { cancelled_ = true; }

  const UpdaterOptions& options() const { return options_; }

 private:
  struct Pending {
    std::uint32_t rid;
    PackageEntry package;
    std::optional<std::string> verified;  // the package, once downloaded and verified
  };

  Result<Pending*> pending(std::uint32_t rid);
  Result<Done> download_locked(std::uint32_t rid, const ProgressListener& progress);
  Result<Done> install_locked(std::uint32_t rid);
  HttpsOptions https_options(std::size_t max_bytes) const;

  UpdaterOptions options_;
  std::mutex busy_;  // one call at a time
  std::atomic<bool> cancelled_{false};
  std::optional<Pending> pending_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace sluice::updater
