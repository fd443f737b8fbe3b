/*
 * Decides what the web view does with a URI by checking it against the page's origin and a short
 * list of opener prefixes. Prefixes are matched case-insensitively through GLib.
 */
#include "shell/navigation_policy.hpp"

#include <glib.h>

#include <array>
#include <string>

namespace sluice::shell {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

bool opener_allows(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"http://", "https://", "mailto:", "tel:"};
  for (std::string_view prefix : kPrefixes) {
    if (starts_with_ignoring_case(uri, prefix)) {
      // Only a URI that parses goes to the system; a web address also needs a host.
      GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
      if (parsed == nullptr) return false;
      const char* host = g_uri_get_host(parsed);
      // Prefixes ending in ':' (mailto, tel) only need to parse; http and https also need a
      // non-empty host.
      bool ok = prefix.back() == ':' || (host != nullptr && *host != '\0');
      g_uri_unref(parsed);
      return ok;
    }
  }
  return false;
}

NavigationDecision decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture,
                                     const PageOrigin& origin) {
  if (kind == NavigationKind::Frame && origin.is_own(uri)) return NavigationDecision::Allow;
  if (kind == NavigationKind::Frame && starts_with_ignoring_case(uri, "blob:") && origin.is_own(uri.substr(5)))
    return NavigationDecision::Download;
  return user_gesture && opener_allows(uri) ? NavigationDecision::OpenExternally : NavigationDecision::Refuse;
}

}  // namespace sluice::shell
