#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace sluice::shell {

// The file name a page suggested for a download, reduced to a plain name: only what follows the last slash or
// backslash, without control characters; "", "." and ".." become "download". The page's text never picks
// another folder.
std::string safe_download_name(std::string_view suggested);

// `name` in `dir`, or "stem (1).ext", "stem (2).ext" … when taken, so a download never replaces a file;
// none after 1000 tries.
std::optional<std::filesystem::path> unique_destination(const std::filesystem::path& dir, const std::string& name);

// The user's download folder (XDG), else ~/Downloads.
std::filesystem::path download_folder();

// Saves every download the page starts into the download folder under its safe, unique name.
void handle_downloads(WebKitWebContext* context);

}  // namespace sluice::shell
