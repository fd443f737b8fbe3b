#pragma once

#include <array>

namespace sluice::config {

// The default window icon: the 32 x 32 bundle icon as raw RGBA pixels, row by row, embedded at build time.
inline constexpr int kWindowIconSize = 32;
extern const std::array<unsigned char, kWindowIconSize * kWindowIconSize * 4> kWindowIconRgba;

}  // namespace sluice::config
