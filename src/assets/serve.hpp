#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assets/asset_table.hpp"

namespace sluice::assets {

// One answer of the asset scheme.
struct Response {
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::string path;  // the table key that answered ("/index.html" for every route of the page)
};

// The path a request names: without query and fragment, one trailing "/" removed, percent-decoded
// (invalid UTF-8 replaced by U+FFFD; a "%" without two hex digits kept as it is), leading "/" removed;
// empty becomes "index.html". Dots are not resolved: the result is only ever a key of the table.
std::string normalize_path(std::string_view url_path);

// Answers a request of the web view: tries "/" + path, then + ".html", then + "/index.html", then
// "/index.html"; the first entry that decodes wins. Fails with "asset not found: {path}".
std::variant<Response, std::string> serve(const AssetTable& table, std::string_view url_path);

}  // namespace sluice::assets
