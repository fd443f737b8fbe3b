#pragma once

#include <string_view>

#include "shell/page_origin.hpp"

namespace sluice::shell {

// A navigation of the window's main frame or of one of its frames (the web view does not tell which), or a
// request for a new window.
enum class NavigationKind { Frame, NewWindow };

enum class NavigationDecision {
  Allow,           // the application's own page, in the window
  Refuse,          // nothing loads
  OpenExternally,  // nothing loads in the window; the URI goes to the system's handler
  Download,        // nothing loads in the window; the content is saved as a download
};

// What the web view may do with a navigation or a new-window request. Only the application's own page
// loads, in the one window; any other URI is refused. A refused http, https, mailto or tel URI goes to the
// system's handler when the user asked for it (a click or a key press): an iframe or a script that
// navigates on its own never opens anything. A new window never opens, not even for our own page. A blob the
// page itself made ("blob:" + our origin) is saved as a download: that is how the page hands out its files.
NavigationDecision decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture,
                                     const PageOrigin& origin);

// True for the URIs the opener hands to the system: "http://…", "https://…", "mailto:…" and "tel:…".
bool opener_allows(std::string_view uri);

}  // namespace sluice::shell
