/*
 * Checks the release-manifest parser against a fixture document: the normal case with a real
 * minisign signature over a package file, optional notes and date, the exact error texts for
 * malformed documents, and the rule that only an https package for the requested platform is
 * taken. Each broken case starts from a fresh parse of the fixture and changes one field through
 * nlohmann::json, so only that field can cause the error. Results are variants: error_of tests as
 * a bool and exposes ->text, and std::get takes the value once no error is present.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "updater/minisign.hpp"

namespace sluice::updater {
namespace {

// Root of the updater fixtures; SLUICE_FIXTURES_DIR must be defined when this file is compiled.
const test::fs::path kFixtures = test::fs::path(SLUICE_FIXTURES_DIR) / "updater";

// The file is read anew on every call, so edits one test makes through nlohmann::json never reach
// another test.
std::string fixture_text() { return test::read_file(kFixtures / "latest.json"); }

TEST(Manifest, ReadsTheFixtureAndItsLinuxPackage) {
  auto parsed = parse_manifest(fixture_text());
  // gtest evaluates the streamed message only when the assertion fails, so the error is
  // dereferenced only when one exists.
  ASSERT_FALSE(error_of(parsed)) << error_of(parsed)->text;
  const auto& m = std::get<ReleaseManifest>(parsed);
  EXPECT_EQ(m.version_text, "0.14.0");
  EXPECT_EQ(m.notes, "Faster spreadsheet export.\nMap fixes.");
  EXPECT_EQ(m.date, "2026-03-01T10:00:00Z");

  // The platform key is pinned here, so this test expects an x86_64 Linux host.
  EXPECT_EQ(platform_key(), "linux-x86_64");
  auto package = package_for(m, platform_key());
  ASSERT_FALSE(error_of(package));
  EXPECT_EQ(std::get<PackageEntry>(package).url, "https://releases.sluice.invalid/download/sluice-0.14.0-linux-x86_64");

  // The fixture's signature is a real one, made by minisign, over package.bin.
  auto key = parse_public_key_file(test::read_file(kFixtures / "minisign.pub"));
  // The entry's signature field holds a whole minisign signature file as base64.
  auto signature = parse_signature_base64(std::get<PackageEntry>(package).signature);
  ASSERT_FALSE(error_of(key));
  ASSERT_FALSE(error_of(signature));
  // No error comes back only when the key, the signature and the bytes of package.bin all match.
  EXPECT_FALSE(error_of(verify(std::get<PublicKey>(key), std::get<Signature>(signature),
                               test::read_file(kFixtures / "package.bin"))));
}

TEST(Manifest, NotesAndDateMayBeAbsentOrNull) {
  nlohmann::json doc = nlohmann::json::parse(fixture_text());
  // Null and absence are both read as missing: notes becomes JSON null while pub_date is removed,
  // and both end as empty optionals.
  doc["notes"] = nullptr;
  doc.erase("pub_date");
  auto parsed = parse_manifest(doc.dump());
  ASSERT_FALSE(error_of(parsed));
  EXPECT_FALSE(std::get<ReleaseManifest>(parsed).notes.has_value());
  EXPECT_FALSE(std::get<ReleaseManifest>(parsed).date.has_value());
}

TEST(Manifest, RefusesBrokenDocumentsWithTheirText) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    const char* text;
  };
  // A number where text belongs gets the same message as a missing key, and a platform entry that
  // is not an object gets the same message as one without a signature.
  const Case cases[] = {
      {"no version", [](nlohmann::json& d) { d.erase("version"); }, "the release manifest has no \"version\" text"},
      {"numeric version", [](nlohmann::json& d) { d["version"] = 14; }, "the release manifest has no \"version\" text"},
      {"two-part version", [](nlohmann::json& d) { d["version"] = "0.14"; },
       "the release manifest's version \"0.14\" is not three dotted numbers"},
      {"notes not text", [](nlohmann::json& d) { d["notes"] = 3; }, "the release manifest's \"notes\" is not a text"},
      {"no platforms", [](nlohmann::json& d) { d.erase("platforms"); }, "the release manifest has no \"platforms\" object"},
      {"entry without signature", [](nlohmann::json& d) { d["platforms"]["linux-x86_64"].erase("signature"); },
       "the release manifest's entry for linux-x86_64 needs a \"url\" and a \"signature\" text"},
      {"entry not an object", [](nlohmann::json& d) { d["platforms"]["linux-x86_64"] = "https://x"; },
       "the release manifest's entry for linux-x86_64 needs a \"url\" and a \"signature\" text"},
  };
  for (const auto& c : cases) {
    nlohmann::json doc = nlohmann::json::parse(fixture_text());
    c.change(doc);
    auto parsed = parse_manifest(doc.dump());
    ASSERT_TRUE(error_of(parsed)) << c.what;
    EXPECT_EQ(error_of(parsed)->text, c.text) << c.what;
  }
  // A truncated document fails JSON parsing itself, while "[]" parses but is not an object, and
  // the two get different texts.
  EXPECT_EQ(error_of(parse_manifest("{\"version\":"))->text, "the release manifest is not valid JSON");
  EXPECT_EQ(error_of(parse_manifest("[]"))->text, "the release manifest is not a JSON object");
}

TEST(Manifest, OnlyAnHttpsPackageOfThisPlatformIsTaken) {
  auto m = std::get<ReleaseManifest>(parse_manifest(fixture_text()));
  // A platform absent from the platforms object is its own error, raised before any URL check.
  EXPECT_EQ(error_of(package_for(m, "linux-riscv64"))->text, "the release manifest offers no package for linux-riscv64");

  // Plain http, file, ftp, a scheme with one slash and no scheme at all each fail, and the error
  // quotes the URL as given.
  for (const char* url : {"http://releases.sluice.invalid/sluice", "file:///home/me/sluice", "ftp://x/sluice",
                          "https:/x", "sluice"}) {
    m.platforms["linux-x86_64"].url = url;
    auto package = package_for(m, "linux-x86_64");
    ASSERT_TRUE(error_of(package)) << url;
    EXPECT_EQ(error_of(package)->text, std::string("the update package's URL must use https: ") + url);
  }
  // The scheme match ignores case, so an upper-case HTTPS URL is taken.
  m.platforms["linux-x86_64"].url = "HTTPS://releases.sluice.invalid/sluice";
  EXPECT_FALSE(error_of(package_for(m, "linux-x86_64")));
}

}  // namespace
}  // namespace sluice::updater
