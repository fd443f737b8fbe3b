#pragma once

// A loopback update feed for the updater's tests: the test CA's HTTPS server, a program file to update,
// minisign keys, and manifests built from the shared fixture.

#include <nlohmann/json.hpp>

#include <random>

#include "support.hpp"
#include "updater/updater.hpp"

namespace sluice::updater::test {

inline constexpr const char* kManifestPath = "/download/latest.json";
inline constexpr const char* kPackagePath = "/download/sluice-0.14.0-linux-x86_64";
inline constexpr const char* kOldProgram = "#!/bin/sh\necho 0.13.0\n";

// What every test of the suite shares: made once, by openssl and minisign.
struct Material {
  Material() {
    write_file(package_file, package);
    signature = minisign_sign(key, package_file, "timestamp:1772359200\tfile:sluice\thashed");
  }

  // Signs other bytes with `with` and answers the .minisig file's text.
  std::string sign(const std::string& bytes, const MinisignKey& with, const std::string& comment = "t",
                   bool legacy = false) const {
    const fs::path file = dir / ("signed-" + std::to_string(counter++));
    write_file(file, bytes);
    return minisign_sign(with, file, comment, legacy);
  }

  static std::string random_bytes(std::size_t n) {
    std::mt19937 gen(1013);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
  }

  TempDir dir;
  TestPki pki = make_pki(dir.path(), "trusted");
  TestPki other_pki = make_pki(dir.path(), "other");
  MinisignKey key = make_minisign_key(dir.path(), "release");
  MinisignKey other_key = make_minisign_key(dir.path(), "other");
  std::string package = random_bytes(200 * 1024);
  fs::path package_file = dir / "package";
  std::string signature;  // package_file signed by key (prehashed)
  mutable int counter = 0;
};

// The fixture manifest with this platform's entry replaced.
inline std::string manifest(const std::string& version, const std::string& url, const std::string& signature_file) {
  nlohmann::json doc = nlohmann::json::parse(read_file(fs::path(SLUICE_FIXTURES_DIR) / "updater" / "latest.json"));
  doc["version"] = version;
  doc["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", base64(signature_file)}};
  return doc.dump(2);
}

// One test's feed: a server, a program folder and an updater pointed at both.
struct Feed {
  explicit Feed(const Material& m, const TestPki* server_pki = nullptr)
      : material(m), server((server_pki ? *server_pki : m.pki).server_pem, (server_pki ? *server_pki : m.pki).server_key) {
    fs::create_directory(folder.path() / "bin");
    write_file(program(), kOldProgram);
    fs::permissions(program(), fs::perms(0755));
  }

  fs::path program() const { return folder / "bin" / "sluice"; }

  UpdaterOptions options() const {
    UpdaterOptions o;
    o.current_version = "0.13.0";
    o.endpoint = server.url(kManifestPath);
    o.pubkey = material.key.pubkey_base64();
    o.program = program();
    o.ca_file = material.pki.ca_pem;
    o.platform = "linux-x86_64";
    o.idle_timeout = std::chrono::seconds(8);
    return o;
  }

  // Serves a manifest for `version` offering `body` at the package path, signed by `signature_file`.
  void offer(const std::string& version, const std::string& body, const std::string& signature_file, bool send_length = true) {
    server.serve(kManifestPath, Response{200, manifest(version, server.url(kPackagePath), signature_file)});
    server.serve(kPackagePath, Response{200, body, send_length});
  }

  std::vector<std::string> bin_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder / "bin")) names.push_back(e.path().filename().string());
    return names;
  }

  const Material& material;
  TempDir folder;
  HttpsServer server;
};

// What a download reported, in order.
struct ProgressLog {
  std::vector<std::string> events;
  std::optional<std::uint64_t> content_length;
  std::uint64_t received = 0;

  ProgressListener listener() {
    return ProgressListener{
        [this](std::optional<std::uint64_t> length) {
          content_length = length;
          events.push_back("Started");
        },
        [this](std::size_t chunk) {
          received += chunk;
          if (events.empty() || events.back() != "Progress") events.push_back("Progress");
        },
        [this] { events.push_back("Finished"); },
    };
  }
};

}  // namespace sluice::updater::test
