#include "shell/paint_policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sluice::shell {
namespace {

namespace fs = std::filesystem;

struct DriCase {
  const char* name;
  std::vector<std::string> nodes;  // entries of the folder; none at all: the folder is missing
  bool folder;
  bool gpu;
};

class PaintPolicyTest : public ::testing::TestWithParam<DriCase> {};

TEST_P(PaintPolicyTest, AGpuIsARenderNode) {
  const DriCase& c = GetParam();
  const fs::path dir = fs::path(::testing::TempDir()) / ("dri-" + std::string(c.name));
  fs::remove_all(dir);
  if (c.folder) fs::create_directories(dir);
  for (const std::string& node : c.nodes) std::ofstream(dir / node).put('\0');
  EXPECT_EQ(has_gpu_render_node(dir), c.gpu);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, PaintPolicyTest,
    ::testing::Values(DriCase{"missing", {}, false, false},  // a virtual machine or a container: no DRM at all
                      DriCase{"empty", {}, true, false},
                      DriCase{"display_only", {"card0", "by-path"}, true, false},  // a firmware frame buffer
                      DriCase{"gpu", {"card0", "renderD128"}, true, true},
                      DriCase{"second_gpu", {"card0", "card1", "renderD129"}, true, true}),
    [](const ::testing::TestParamInfo<DriCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sluice::shell
