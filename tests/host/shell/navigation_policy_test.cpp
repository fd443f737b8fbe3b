#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/navigation_policy.hpp"
#include "shell/page_origin.hpp"

namespace sluice::shell {
namespace {

using D = NavigationDecision;
using K = NavigationKind;

// One navigation to judge: gesture says whether the user started it, expected is the decision
// wanted.
struct Case {
  const char* uri;
  K kind;
  bool gesture;
  D expected;
};

TEST(NavigationPolicy, OnlyTheApplicationsPageLoadsAndClickedWebLinksOpenOutside) {
  // Default origin: no development server, so only the embedded scheme's localhost page is its
  // own.
  const PageOrigin origin;
  // The upper-case rows show that schemes and hosts compare without regard to case. A web URL
  // leaves the app only with a gesture. A blob is judged by the origin written inside it and
  // downloads with or without a gesture, but never in a new window.
  const Case cases[] = {
      {"sluice://localhost/index.html", K::Frame, false, D::Allow},
      {"sluice://localhost/settings", K::Frame, false, D::Allow},
      {"sluice://localhost/campaign/7?x=1#top", K::Frame, true, D::Allow},
      {"SLUICE://LOCALHOST/", K::Frame, false, D::Allow},
      // another host or a port of our scheme is not our page
      {"sluice://evil/index.html", K::Frame, false, D::Refuse},
      {"sluice://localhost:8080/index.html", K::Frame, false, D::Refuse},
      // web pages: refused; handed to the system only when somebody clicked
      {"http://127.0.0.1:45678/", K::Frame, false, D::Refuse},
      {"http://127.0.0.1:45678/", K::Frame, true, D::OpenExternally},
      {"https://example.org/a?b", K::Frame, true, D::OpenExternally},
      {"HTTPS://example.org/", K::Frame, true, D::OpenExternally},
      {"mailto:someone@example.org", K::Frame, true, D::OpenExternally},
      {"tel:+41000000000", K::Frame, true, D::OpenExternally},
      // never opened anywhere
      {"file:///etc/passwd", K::Frame, true, D::Refuse},
      {"javascript:alert(1)", K::Frame, true, D::Refuse},
      {"data:text/html,<script>1</script>", K::Frame, true, D::Refuse},
      {"about:blank", K::Frame, true, D::Refuse},
      {"http:example.org", K::Frame, true, D::Refuse},
      {"http://", K::Frame, true, D::Refuse},
      {"", K::Frame, true, D::Refuse},
      {"::::", K::Frame, true, D::Refuse},
      // the page's own blobs are saved as downloads; anyone else's blob is refused
      {"blob:sluice://localhost/5f0c0e8e-1b7a-4c1e-9d7e-3a1f2b4c5d6e", K::Frame, true, D::Download},
      {"blob:sluice://localhost/5f0c0e8e-1b7a-4c1e-9d7e-3a1f2b4c5d6e", K::Frame, false, D::Download},
      {"blob:https://example.org/5f0c0e8e", K::Frame, true, D::Refuse},
      {"blob:sluice://evil/5f0c0e8e", K::Frame, true, D::Refuse},
      {"blob:sluice://localhost/5f0c0e8e", K::NewWindow, true, D::Refuse},
      // no new window opens, not even for our page
      {"sluice://localhost/index.html", K::NewWindow, true, D::Refuse},
      {"https://example.org/", K::NewWindow, true, D::OpenExternally},
      {"https://example.org/", K::NewWindow, false, D::Refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_navigation(c.uri, c.kind, c.gesture, origin), c.expected)
        << c.uri << " kind " << static_cast<int>(c.kind) << " gesture " << c.gesture;
  }
}

TEST(NavigationPolicy, DevelopmentBuildAlsoAllowsTheDevelopmentServerOnly) {
  // Passing a string sets the development server, and start_url then returns it unchanged.
  const PageOrigin origin(std::string("http://localhost:8082"));
  EXPECT_EQ(origin.start_url(), "http://localhost:8082");
  EXPECT_EQ(decide_navigation("http://localhost:8082/", K::Frame, false, origin), D::Allow);
  EXPECT_EQ(decide_navigation("http://localhost:8082/live?x", K::Frame, false, origin), D::Allow);
  // The embedded page stays allowed alongside the server.
  EXPECT_EQ(decide_navigation("sluice://localhost/index.html", K::Frame, false, origin), D::Allow);
  // The server is matched on scheme, host and port exactly, so another port, https, the numeric
  // loopback address or a missing port are all refused.
  EXPECT_EQ(decide_navigation("http://localhost:8083/", K::Frame, false, origin), D::Refuse);
  EXPECT_EQ(decide_navigation("https://localhost:8082/", K::Frame, false, origin), D::Refuse);
  EXPECT_EQ(decide_navigation("http://127.0.0.1:8082/", K::Frame, false, origin), D::Refuse);
  EXPECT_EQ(decide_navigation("http://localhost/", K::Frame, false, origin), D::Refuse);
}

TEST(NavigationPolicy, StartUrlIsTheEmbeddedPageWithoutDevelopmentServer) {
  EXPECT_EQ(PageOrigin().start_url(), "sluice://localhost/index.html");
  // is_own accepts the start URL, so the first load passes the policy.
  EXPECT_TRUE(PageOrigin().is_own(PageOrigin().start_url()));
}

TEST(Opener, AllowsExactlyTheFourUrlPatterns) {
  // The scheme check ignores case, as "Mailto:x" passes.
  for (const char* ok : {"http://a.example/", "https://a.example/x", "mailto:x@y.example", "tel:123", "Mailto:x"}) {
    EXPECT_TRUE(opener_allows(ok)) << ok;
  }
  // Refused: other schemes, bare paths, empty text, a lookalike prefix such as "httpx", and http
  // or https without "//" and a host, such as "http:/a" and "https:".
  for (const char* no : {"file:///home", "/etc/passwd", "ftp://a.example/", "sluice://localhost/", "smb://host/share",
                         "httpx://a", "http:/a", "https:", "", "javascript:void(0)"}) {
    EXPECT_FALSE(opener_allows(no)) << no;
  }
}

}  // namespace
}  // namespace sluice::shell
