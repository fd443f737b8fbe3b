/*
 * Compares URIs to the application's origin by parsing them with GLib's GUri. Scheme and host are
 * compared case-insensitively, the port exactly.
 */
#include "shell/page_origin.hpp"

#include <glib.h>

#include <memory>

namespace sluice::shell {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr parse(std::string_view text) {
  return UriPtr(g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, nullptr));
}

bool same_text(const char* a, std::string_view b) {
  return a != nullptr && std::string_view(a).size() == b.size() &&
         g_ascii_strncasecmp(a, b.data(), b.size()) == 0;
}

}  // namespace

PageOrigin::PageOrigin(std::optional<std::string> dev_url) {
  if (!dev_url) {
    start_url_ = std::string(kStartUrl);
    return;
  }
  start_url_ = *dev_url;
  // A development URL without a host is still the start URL but adds no second origin.
  if (UriPtr uri = parse(*dev_url); uri && g_uri_get_host(uri.get()) != nullptr) {
    dev_ = Origin{g_uri_get_scheme(uri.get()), g_uri_get_host(uri.get()), g_uri_get_port(uri.get())};
  }
}

bool PageOrigin::is_own(std::string_view text) const {
  UriPtr uri = parse(text);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  // The sluice scheme matches only with host localhost and no explicit port, since g_uri_get_port
  // gives -1 when none is given.
  if (same_text(scheme, kScheme)) return same_text(host, kHost) && g_uri_get_port(uri.get()) == -1;
  return dev_ && same_text(scheme, dev_->scheme) && same_text(host, dev_->host) &&
         g_uri_get_port(uri.get()) == dev_->port;
}

}  // namespace sluice::shell
