#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "updater/result.hpp"

namespace sluice::updater {

// How one download is made. Only https is spoken, redirects included; the server's certificate is checked
// against the system's trust, or against `ca_file` alone when it is set (the test build's loopback feed).
struct HttpsOptions {
  std::string ca_file;
  std::chrono::seconds connect_timeout{20};
  // A download that receives no byte for this long is given up. There is no limit on the whole: a large
  // package over a slow field link takes as long as it takes while it keeps arriving.
  std::chrono::milliseconds idle_timeout{30'000};
  std::size_t max_bytes = 1 << 20;
  // Checked while the download runs; set it from any thread to give up.
  const std::atomic<bool>* cancelled = nullptr;
};

// Told as the body arrives: once the response's headers are in (with the announced length, when there is
// one), then every chunk's length.
struct DownloadListener {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
};

// The body of a successful (2xx) answer to a GET of `url`.
Result<std::string> https_get(const std::string& url, const HttpsOptions& options,
                              const DownloadListener* listener = nullptr);

}  // namespace sluice::updater
