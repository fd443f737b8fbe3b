#pragma once

// Test support for the updater: a temporary folder, the openssl and minisign command-line tools, and a
// loopback HTTPS server.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sluice::updater::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view contents);

// Runs a program (looked up on PATH) and answers its exit status, with what it wrote to its standard error
// in `errors`; it is killed after 60 s.
int run_tool(const std::vector<std::string>& argv, std::string* errors = nullptr);

// A certificate authority and a server certificate for 127.0.0.1 signed by it, made by openssl.
struct TestPki {
  fs::path ca_pem;
  fs::path server_pem;
  fs::path server_key;
};
TestPki make_pki(const fs::path& folder, std::string_view name);

// A minisign key pair made by `minisign -G`.
struct MinisignKey {
  fs::path pub;
  fs::path sec;
  std::string pubkey_base64() const;  // the configured form: base64 of the public-key file
};
MinisignKey make_minisign_key(const fs::path& folder, std::string_view name);
// Signs `file` with `minisign -S` (prehashed, or the legacy format) and answers the .minisig file's text.
std::string minisign_sign(const MinisignKey& key, const fs::path& file, std::string_view trusted_comment,
                          bool legacy = false);

std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);
std::vector<std::string> split_lines(std::string_view text);  // without their "\n"

// What the server answers for one path.
struct Response {
  int status = 200;
  std::string body;
  bool send_length = true;  // false: no Content-Length, the body ends when the connection closes
  std::string location;     // for a redirect
  bool stall = false;       // send the headers and the first 4096 bytes, then nothing until the bound ends it
  std::chrono::milliseconds pause{0};  // between two 4096-byte pieces of the body: a slow link
};

// An HTTPS server on 127.0.0.1 with a port of its own, serving fixed responses by path (404 for others) and
// recording every request's path. Each connection has a 10 s bound; the destructor stops it.
class HttpsServer {
 public:
  HttpsServer(const fs::path& cert_pem, const fs::path& key_pem);
  ~HttpsServer();

  std::uint16_t port() const;
  std::string url(std::string_view path) const;
  void serve(const std::string& path, Response response);
  std::vector<std::string> requests() const;
  std::size_t count(std::string_view path) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sluice::updater::test
