/*
 * Fetches one URL over https into memory with libcurl. A Transfer shared by the write and progress
 * callbacks collects the body and records why a callback aborted: too large, or idle. The progress
 * callback also honours cancellation. After curl_easy_perform, those flags and curl's code become
 * one failure message. The listener's started fires once, at the first body data, or after a
 * successful empty transfer.
 */
#include "updater/https_get.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace sluice::updater {
namespace {

// Per-call state. too_large and idle let the caller tell its own aborts apart from a plain
// cancellation.
struct Transfer {
  CURL* curl;
  const HttpsOptions& options;
  const DownloadListener* listener;
  std::string body;
  bool started = false;
  bool too_large = false;
  bool idle = false;
  curl_off_t received = 0;
  std::chrono::steady_clock::time_point last_received = std::chrono::steady_clock::now();
};

// The started flag makes the listener's started fire once. curl reports -1 for an unknown length,
// which becomes nullopt.
void start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (t.listener == nullptr || !t.listener->started) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.listener->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                  : std::nullopt);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  start(t);
  // Checked before appending: with max_bytes 1000, 900 held and a 200-byte chunk, 1100 exceeds the
  // limit and the transfer aborts. This catches bodies with no declared length.
  if (t.body.size() + length > t.options.max_bytes) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.body.append(data, length);
  // Zero-length writes are not reported as chunks.
  if (t.listener != nullptr && t.listener->chunk && length > 0) t.listener->chunk(length);
  return length;
}

// Called at least once a second while the transfer runs, also when nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // Cancellation is checked first on every call. Returning nonzero makes curl end with
  // CURLE_ABORTED_BY_CALLBACK.
  if (t.options.cancelled != nullptr && t.options.cancelled->load()) return 1;
  const auto now = std::chrono::steady_clock::now();
  // Idle time runs from the last increase in received bytes, starting at construction, so a
  // transfer that never gets data also times out. With a 30 s timeout and the last byte at 10 s, a
  // call at 40 s aborts.
  if (received > t.received) {
    t.received = received;
    t.last_received = now;
  } else if (now - t.last_received >= t.options.idle_timeout) {
    t.idle = true;
    return 1;
  }
  return 0;
}

// The address a transfer was refused for leaving https: where the redirect it was not allowed to follow
// pointed, or the address asked for when that was not https itself.
std::string refused_address(CURL* curl, const std::string& url) {
  // REDIRECT_URL is set when a redirect was not followed; otherwise the effective address, then
  // the requested one.
  const char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) return location;
  const char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) return effective;
  return url;
}

// Initialised once through a static local; a failure is remembered for every later call.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

Result<std::string> https_get(const std::string& url, const HttpsOptions& options, const DownloadListener* listener) {
  if (!curl_ready()) return fail("the download library could not be initialised");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return fail("the download library could not be initialised");
  CURL* curl = handle.get();
  Transfer t{curl, options, listener, {}};
  // Zeroed, so an empty first byte means curl wrote no detail.
  char message[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The request and any redirect are both limited to https; anything else fails as an unsupported
  // protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // A given CA file replaces the default store; clearing CAPATH leaves that file as the only
  // source.
  if (!options.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // an error status ends the transfer before its body
  // Keeps libcurl from using signals for its timeouts, as needed when other threads run.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl reads this option in seconds.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  // Rejects early a transfer whose declared size is over the limit; on_body covers undeclared
  // sizes.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "sluice-updater");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Without this, the progress callback, and with it cancellation and the idle check, would never
  // run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    // Covers both curl refusing a declared size and on_body's own abort.
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      return fail("the download of " + url + " is larger than " + std::to_string(options.max_bytes) + " bytes");
    }
    // Checked before the plain cancellation case, since both end with the same curl code.
    if (rc == CURLE_ABORTED_BY_CALLBACK && t.idle) {
      return fail("the download of " + url + " stopped: nothing arrived for " +
                  std::to_string(options.idle_timeout.count()) + " ms");
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("the download of " + url + " was cancelled");
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      return fail("the update server answered HTTP " + std::to_string(status) + " for " + url);
    }
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) return fail("the update server may only be reached over https: " + refused_address(curl, url));
    // curl's own error text is preferred; the generic text for the code is the fallback.
    const std::string detail = message[0] != '\0' ? message : curl_easy_strerror(rc);
    return fail("the download of " + url + " failed: " + detail);
  }
  start(t);  // an empty body still starts (and then finishes) the download
  return std::move(t.body);
}

}  // namespace sluice::updater
