#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sluice::shell {

// The application's scheme; the page is served from sluice://localhost/.
inline constexpr std::string_view kScheme = "sluice";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kStartUrl = "sluice://localhost/index.html";

// Where the application's own page may come from: the asset scheme and, in development builds, the
// development server's origin.
class PageOrigin {
 public:
  explicit PageOrigin(std::optional<std::string> dev_url = std::nullopt);

  // True for a URI of the application's own page: sluice://localhost/... or the development server's
  // scheme, host and port. Anything that does not parse is not ours.
  bool is_own(std::string_view uri) const;

  // The URL the window loads first.
  const std::string& start_url() const { return start_url_; }

 private:
  std::string start_url_;
  // The development server as scheme, host and port (port -1 when the URL names none).
  struct Origin {
    std::string scheme;
    std::string host;
    int port;
  };
  std::optional<Origin> dev_;
};

}  // namespace sluice::shell
