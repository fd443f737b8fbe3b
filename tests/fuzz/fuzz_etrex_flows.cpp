// Both eTrex flows against arbitrary payload sequences: every answer must be exactly one length-delimited field,
// and the download's pointsJson must stay JSON whatever the points.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "etrex/download.hpp"
#include "etrex/upload.hpp"
#include "gfdi/protobuf.hpp"

using namespace sluice;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

void check_answer(const std::optional<gfdi::Bytes>& answer) {
  if (!answer) return;
  auto fields = gfdi::decode_fields(*answer);
  check(fields.size() == 1 && fields[0].wire == gfdi::wire_bytes, "an answer is one length-delimited field");
  check(gfdi::pb_bytes(fields[0].field, *fields[0].bytes) == *answer, "an answer has nothing after its field");
}

// Payloads: each a length byte and that many bytes (cut at the end of the input).
template <typename F>
void each_payload(const std::uint8_t* data, std::size_t size, F f) {
  std::size_t at = 0;
  while (at < size) {
    std::size_t n = data[at++];
    n = std::min(n, size - at);
    f(gfdi::ByteView(data + at, n));
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    etrex::TrackDownloadFlow flow;
    each_payload(data + 1, size - 1, [&](gfdi::ByteView p) { check_answer(flow.handle(p)); });
    auto text = etrex::points_json(flow.points);
    check(nlohmann::json::accept(text), "pointsJson parses");
  } else {
    etrex::EtrexPlan plan;
    plan.collection_guid = gfdi::Bytes(16, 0xAB);
    plan.collection_name = "fuzz";
    for (int i = 0; i < 3; ++i) {
      etrex::EtrexWaypoint w;
      w.guid = gfdi::Bytes(16, static_cast<std::uint8_t>(i));
      w.lat = i * 1e10;
      w.created_s = -i;
      plan.waypoints.push_back(w);
    }
    etrex::PlanUploadFlow flow(plan);
    each_payload(data + 1, size - 1, [&](gfdi::ByteView p) { check_answer(flow.handle(p)); });
    check(flow.served() <= 3, "served counts only plan waypoints");
  }
  return 0;
}
