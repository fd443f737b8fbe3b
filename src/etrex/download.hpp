#pragma once

// Track download: the flow that lists the handheld's lines, reads every track line page by page and decodes its
// points, and the etrex_download_tracks command around it.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ble/ble_state.hpp"
#include "commands/command.hpp"
#include "etrex/session.hpp"
#include "gfdi/protobuf.hpp"

namespace sluice::etrex {

struct TrackPoint {
  double t_ms = 0;  // NaN when the handheld gave no time
  double lat = 0;
  double lon = 0;
  std::optional<double> ele;
};

// ExploreSyncSession.
class TrackDownloadFlow final : public Flow {
 public:
  std::optional<gfdi::Bytes> handle(gfdi::ByteView payload) override;
  bool done() const override { return done_; }

  std::vector<TrackPoint> points;
  std::vector<gfdi::Bytes> line_uuids;
  std::deque<gfdi::Bytes> queue;
  std::optional<gfdi::Bytes> current;
  std::uint64_t actual_capabilities = 0;
  std::uint32_t skipped_refs = 0;
  std::uint32_t active_lines = 0;

 private:
  gfdi::Bytes entry_list(const gfdi::ProtoField& f) const;
  void collect_lines(const gfdi::ProtoField& f);
  void collect_active_lines(const gfdi::ProtoField& f);
  gfdi::Bytes absorb(const gfdi::Bytes& data);
  bool done_ = false;
};

// "[" {"tMs":T,"lat":A,"lon":O,"ele":E} ... "]": plain decimal with the fewest digits that read back, "null" for
// a missing time or elevation (and for an elevation that has no JSON number, such as -infinity).
std::string points_json(const std::vector<TrackPoint>& points);

asio::awaitable<commands::CommandResult> etrex_download_tracks(ble::BleState& state, const std::string& device_id,
                                                               std::uint32_t sync_type, std::uint64_t idle_ms,
                                                               std::uint64_t max_ms);

}  // namespace sluice::etrex
