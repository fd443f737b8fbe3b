#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "updater/result.hpp"
#include "updater/version.hpp"

namespace sluice::updater {

// One platform's package in the release manifest.
struct PackageEntry {
  std::string url;        // https only
  std::string signature;  // base64 of the package's .minisig file
};

// The release manifest at the endpoint:
//   { "version": "0.14.0", "notes": "…", "pub_date": "2026-03-01T10:00:00Z",
//     "platforms": { "linux-x86_64": { "url": "https://…", "signature": "<base64 .minisig>" }, … } }
// "notes" and "pub_date" may be absent or null; unknown keys are ignored.
struct ReleaseManifest {
  Version version;
  std::string version_text;  // as the manifest wrote it
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::map<std::string, PackageEntry, std::less<>> platforms;
};

// The key of this build's platform in the manifest ("linux-x86_64", "linux-aarch64" …).
std::string_view platform_key();

// Reads the manifest's text. Every entry of "platforms" must have a text "url" and "signature"; whether the
// URL is acceptable is decided by package_for, so that a manifest offering nothing newer is never refused for
// a package the host will not download.
Result<ReleaseManifest> parse_manifest(std::string_view text);

// This platform's package: refused when the manifest has none or when its URL is not https.
Result<PackageEntry> package_for(const ReleaseManifest& manifest, std::string_view platform);

}  // namespace sluice::updater
