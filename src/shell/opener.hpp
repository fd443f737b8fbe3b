#pragma once

#include <optional>
#include <string>

namespace sluice::shell {

// The URL and file opener. Both answer nothing on success, or the error text.
//
// Hands an http, https, mailto or tel URL to the system's default handler. When SLUICE_OPENER_STUB names a
// program, that program is run with the URL as its one argument instead (tests record what would open).
std::optional<std::string> open_url(const std::string& url);

// Shows an existing file or folder (an absolute path) selected in the system's file manager, or opens its
// folder when no file manager answers.
std::optional<std::string> reveal_item_in_dir(const std::string& path);

}  // namespace sluice::shell
