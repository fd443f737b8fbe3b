#pragma once

#include <functional>
#include <optional>
#include <string>

namespace sluice::shell {

// Told once, on the main thread, when an opener's request is done: nothing on success, or the error text.
using Opened = std::function<void(std::optional<std::string> error)>;

// The URL and file opener. Both run on the main thread and wait for nothing there: the file system, the
// session bus and the system's handler are asked with asynchronous calls, and `done` follows.
//
// Hands an http, https, mailto or tel URL to the system's default handler. When SLUICE_OPENER_STUB names a
// program, that program is run with the URL as its one argument instead (tests record what would open).
void open_url(const std::string& url, Opened done);

// Shows an existing file or folder (an absolute path) selected in the system's file manager, or opens its
// folder when no file manager answers.
void reveal_item_in_dir(const std::string& path, Opened done);

}  // namespace sluice::shell
