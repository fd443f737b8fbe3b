/*
 * Turns the release manifest's JSON text into a ReleaseManifest and picks this build's package
 * from it. parse_manifest parses without exceptions and requires a "version" text that
 * parse_version accepts, plus a "platforms" object whose every entry has a text "url" and
 * "signature". optional_text reads the optional notes and date. platform_key fixes the manifest
 * key at compile time, and package_for looks that key up and checks its scheme, so a URL is judged
 * only for the package actually wanted.
 */
#include "updater/manifest.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

namespace sluice::updater {
namespace {

using nlohmann::json;

// Absent and null both give an empty optional; any other non-text value, such as "notes": 3, fails
// the whole manifest.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("the release manifest's \"") + key + "\" is not a text");
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

// Chosen from the compiler's target macros; a target outside these four stops the build, so every
// build that compiles has a key.
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
#error "unknown platform for the release manifest"
#endif
}

Result<ReleaseManifest> parse_manifest(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value instead of throwing, and the next
  // line turns that into an error text.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("the release manifest is not valid JSON");
  if (!doc.is_object()) return fail("the release manifest is not a JSON object");

  ReleaseManifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return fail("the release manifest has no \"version\" text");
  m.version_text = version->get<std::string>();
  // version_text is kept as written for the Update shown to the page; comparisons use the parsed
  // value.
  auto parsed = parse_version(m.version_text);
  if (!parsed) return fail("the release manifest's version \"" + m.version_text + "\" is not three dotted numbers");
  m.version = *parsed;

  auto notes = optional_text(doc, "notes");
  if (auto* e = error_of(notes)) return *e;
  m.notes = std::get<0>(notes);
  auto date = optional_text(doc, "pub_date");
  if (auto* e = error_of(date)) return *e;
  m.date = std::get<0>(date);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return fail("the release manifest has no \"platforms\" object");
  }
  // One malformed entry refuses the whole manifest, even an entry for another platform; the map's
  // transparent comparator lets package_for look up a string_view without building a string.
  for (const auto& [key, entry] : platforms->items()) {
    const auto url = entry.is_object() ? entry.find("url") : entry.end();
    const auto signature = entry.is_object() ? entry.find("signature") : entry.end();
    if (!entry.is_object() || url == entry.end() || !url->is_string() || signature == entry.end() ||
        !signature->is_string()) {
      return fail("the release manifest's entry for " + key + " needs a \"url\" and a \"signature\" text");
    }
    m.platforms.emplace(key, PackageEntry{url->get<std::string>(), signature->get<std::string>()});
  }
  return m;
}

Result<PackageEntry> package_for(const ReleaseManifest& manifest, std::string_view platform) {
  auto it = manifest.platforms.find(platform);
  if (it == manifest.platforms.end()) {
    return fail("the release manifest offers no package for " + std::string(platform));
  }
  // The scheme is compared without regard to case, as URLs are; curl is held to https as well.
  const std::string& url = it->second.url;
  static constexpr std::string_view kHttps = "https://";
  bool https = url.size() > kHttps.size();
  for (std::size_t i = 0; https && i < kHttps.size(); ++i) {
    https = static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) == kHttps[i];
  }
  if (!https) return fail("the update package's URL must use https: " + url);
  return it->second;
}

}  // namespace sluice::updater
