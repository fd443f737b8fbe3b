/*
 * Saves downloads the page starts. handle_downloads hooks the context's download-started signal,
 * which in turn hooks each download's decide-destination and failed signals. decide_destination
 * creates the download folder, reduces the suggested name and picks one not yet taken, and cancels
 * the download when it finds none.
 */
#include "shell/downloads.hpp"

#include <cstdio>
#include <system_error>

namespace sluice::shell {

std::string safe_download_name(std::string_view suggested) {
  // Only the text after the last separator survives, so "../x/report.csv" becomes "report.csv".
  if (const auto cut = suggested.find_last_of("/\\"); cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
  std::string name;
  for (const char c : suggested) {
    // Bytes below 0x20 and DEL are dropped; bytes from 0x80 up are kept, so UTF-8 names pass
    // through.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::optional<std::filesystem::path> unique_destination(const std::filesystem::path& dir, const std::string& name) {
  const std::filesystem::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string ext = plain.extension().string();
  for (int n = 0; n <= 1000; ++n) {
    // n = 0 tries the name as given. Stem and extension split at the last dot, so "data.tar.gz"
    // next tries "data.tar (1).gz".
    const auto candidate = dir / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    std::error_code ec;
    // A candidate whose existence check reports an error is skipped, not taken.
    if (!std::filesystem::exists(candidate, ec) && !ec) return candidate;
  }
  return std::nullopt;
}

std::filesystem::path download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

namespace {

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const auto dir = download_folder();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // If the folder cannot be created there is no destination, and the download is cancelled just as
  // when no name is free.
  const auto destination = ec ? std::nullopt : unique_destination(dir, safe_download_name(suggested ? suggested : ""));
  if (!destination) {
    std::fprintf(stderr, "download not saved: no free file name in %s\n", dir.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  // With overwrite off, a file that appears at the chosen path after the check makes the download
  // fail instead of being replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination->c_str());
  return TRUE;
}

void report_failure(WebKitDownload*, GError* error, gpointer) {
  std::fprintf(stderr, "download failed: %s\n", error ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(report_failure), nullptr);
}

}  // namespace

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace sluice::shell
