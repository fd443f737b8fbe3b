/*
 * Drives the update flow: check fetches and parses the manifest and, for a newer version, stores a
 * Pending under a fresh rid; download fetches that package and keeps its bytes only once its
 * signature verifies; install writes them over the program and clears the pending entry. Each
 * public entry point holds busy_ for its whole run, so calls run one at a time. cancelled_ reaches
 * https_get through the pointer https_options hands it, and cancel may set it from any thread.
 */
#include "updater/updater.hpp"

#include "updater/install.hpp"

namespace sluice::updater {
namespace {

constexpr std::size_t kMaxManifestBytes = 1 << 20;

}  // namespace

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {
  // An install cut off by a kill before this start may have left its temporary file beside the program.
  remove_leftover_updates(options_.program);
}

HttpsOptions Updater::https_options(std::size_t max_bytes) const {
  HttpsOptions o;
  o.ca_file = options_.ca_file;
  o.idle_timeout = options_.idle_timeout;
  o.max_bytes = max_bytes;
  o.cancelled = &cancelled_;
  return o;
}

Result<std::optional<Update>> Updater::check() {
  std::lock_guard lock(busy_);
  // Reset at the start of each locked call, so a cancel that arrived while idle or during an
  // earlier call does not give up this one.
  cancelled_ = false;
  auto current = parse_version(options_.current_version);
  if (!current) return fail("the running version \"" + options_.current_version + "\" is not three dotted numbers");

  auto text = https_get(options_.endpoint, https_options(kMaxManifestBytes));
  if (auto* e = error_of(text)) return *e;
  auto manifest = parse_manifest(std::get<std::string>(text));
  if (auto* e = error_of(manifest)) return *e;
  const ReleaseManifest& m = std::get<ReleaseManifest>(manifest);

  // Compared as parsed versions: running 0.13.0 against a manifest 0.13.0 answers no update and
  // forgets any earlier pending entry.
  if (m.version <= *current) {
    pending_.reset();
    return std::optional<Update>{};
  }
  // The package URL is judged only when the version is newer, so a bad URL in a manifest offering
  // nothing newer is never an error.
  auto package = package_for(m, options_.platform);
  if (auto* e = error_of(package)) {
    pending_.reset();
    return *e;
  }
  // A new rid for every check that finds an update, so a page still holding an older rid is
  // refused by pending().
  const std::uint32_t rid = next_rid_++;
  pending_ = Pending{rid, std::get<PackageEntry>(package), std::nullopt};
  return std::optional<Update>{Update{rid, m.version_text, options_.current_version, m.notes, m.date}};
}

Result<Updater::Pending*> Updater::pending(std::uint32_t rid) {
  if (!pending_) return fail("No update available to install");
  if (pending_->rid != rid) return fail("the update " + std::to_string(rid) + " is not the one last found; check again");
  return &*pending_;
}

Result<Done> Updater::download(std::uint32_t rid, const ProgressListener& progress) {
  std::lock_guard lock(busy_);
  return download_locked(rid, progress);
}

Result<Done> Updater::install(std::uint32_t rid) {
  std::lock_guard lock(busy_);
  return install_locked(rid);
}

Result<Done> Updater::download_and_install(std::uint32_t rid, const ProgressListener& progress) {
  std::lock_guard lock(busy_);
  if (auto done = download_locked(rid, progress); error_of(done)) return done;
  return install_locked(rid);
}

Result<Done> Updater::download_locked(std::uint32_t rid, const ProgressListener& progress) {
  cancelled_ = false;
  auto found = pending(rid);
  if (auto* e = error_of(found)) return *e;
  Pending& p = *std::get<Pending*>(found);
  // Cleared before anything can fail, so a failed re-download leaves nothing that install would
  // accept.
  p.verified.reset();

  // Everything that can refuse the package without downloading it comes first.
  auto key = parse_public_key_base64(options_.pubkey);
  if (auto* e = error_of(key)) return *e;
  auto signature = parse_signature_base64(p.package.signature);
  if (auto* e = error_of(signature)) return *e;

  // finished has no slot in DownloadListener; it is called below once the body is whole, before
  // verification.
  DownloadListener listener{progress.started, progress.chunk};
  auto body = https_get(p.package.url, https_options(options_.max_package_bytes), &listener);
  if (auto* e = error_of(body)) return *e;
  if (progress.finished) progress.finished();

  std::string& bytes = std::get<std::string>(body);
  auto verified = verify(std::get<PublicKey>(key), std::get<Signature>(signature), bytes);
  if (auto* e = error_of(verified)) return *e;
  // Stored only after verify succeeds; install_locked refuses a Pending without it.
  p.verified = std::move(bytes);
  return Done{};
}

Result<Done> Updater::install_locked(std::uint32_t rid) {
  auto found = pending(rid);
  if (auto* e = error_of(found)) return *e;
  Pending& p = *std::get<Pending*>(found);
  if (!p.verified) return fail("the update " + std::to_string(rid) + " has not been downloaded yet");
  auto installed = replace_program_file(options_.program, *p.verified);
  if (auto* e = error_of(installed)) return *e;
  // Installed once: the same package is not written again, and a later check starts afresh.
  pending_.reset();
  return Done{};
}

// Takes no lock and needs no pending update: it starts whatever file is at the program path.
Result<pid_t> Updater::relaunch() { return launch_program(options_.program, options_.relaunch_args); }

}  // namespace sluice::updater
