// The plan reader against arbitrary text: an error text or a plan, never a crash; a plan's flow answers a
// request for every waypoint.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "etrex/upload.hpp"
#include "gfdi/protobuf.hpp"

using namespace sluice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto read = etrex::read_plan(text);
  auto* plan = std::get_if<etrex::EtrexPlan>(&read);
  if (!plan) {
    if (std::get<std::string>(read).empty()) std::abort();
    return 0;
  }
  etrex::PlanUploadFlow flow(*plan);
  for (std::size_t i = 0; i < plan->waypoints.size() && i < 8; ++i) {
    auto req = gfdi::pb_bytes(16, gfdi::pb_varint(3, i));
    if (!flow.handle(req)) std::abort();
    auto data_req = gfdi::pb_bytes(12, gfdi::pb_bytes(1, gfdi::pb_bytes(1, gfdi::pb_bytes(1, plan->waypoints[i].guid))));
    if (!flow.handle(data_req)) std::abort();
  }
  (void)flow.diagnostics();
  return 0;
}
