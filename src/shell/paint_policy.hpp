#pragma once

#include <filesystem>

namespace sluice::shell {

// Whether the machine has a GPU the web view can draw with: a DRM render node ("renderD…") in `dri`. Without
// one, the only GL there is Mesa's software rasteriser (a display-only "card…" node, such as a firmware frame
// buffer's, renders nothing).
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace sluice::shell
