#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sluice::assets {

// The content type of a response: first from the body's leading bytes (common binary formats), else from
// the path's extension, else "text/html".
std::string_view content_type(std::span<const std::uint8_t> body, std::string_view path);

}  // namespace sluice::assets
