#pragma once

// Plan upload: the plan read from the page's JSON, the flow that answers the handheld's questions about the
// plan's collection and waypoints, and the etrex_upload_plan command around it.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ble/ble_state.hpp"
#include "commands/command.hpp"
#include "etrex/session.hpp"

namespace sluice::etrex {

struct EtrexWaypoint {
  gfdi::Bytes guid;
  std::string name;
  double lat = 0;
  double lon = 0;
  std::optional<double> ele;
  std::int64_t created_s = 0;
  std::int64_t modified_s = 0;
};

struct EtrexPlan {
  gfdi::Bytes collection_guid;
  std::string collection_name;
  std::int64_t now_s = 0;
  std::uint64_t idle_ms = 20000;
  std::uint64_t max_ms = 300000;
  std::vector<EtrexWaypoint> waypoints;
};

// The plan, or the command's error text ("collectionGuid missing", "waypoint guid missing", the JSON reader's).
std::variant<EtrexPlan, std::string> read_plan(const std::string& plan_json);

// A coordinate in units of 180 / 2^31 degree: rounded half away from zero, saturated to 64 bits (NaN gives 0),
// the low 32 bits.
std::uint32_t coordinate_units(double degrees);

// WaypointUploadSession.
class PlanUploadFlow final : public Flow {
 public:
  explicit PlanUploadFlow(EtrexPlan plan) : plan_(std::move(plan)) {}
  std::optional<gfdi::Bytes> handle(gfdi::ByteView payload) override;
  bool done() const override { return done_; }

  std::size_t served() const { return served_.size(); }
  std::string diagnostics() const;

 private:
  gfdi::Bytes collection_list(const gfdi::Bytes* body);
  gfdi::Bytes content_page(const gfdi::Bytes* body);
  gfdi::Bytes waypoint_data(const gfdi::Bytes* body);
  gfdi::Bytes waypoint_metadata(const gfdi::Bytes* body) const;

  const EtrexPlan plan_;
  std::set<std::string> served_;
  std::uint64_t actual_capabilities_ = 0;
  std::set<std::uint64_t> list_kinds_;
  std::uint32_t coll_list_reqs_ = 0;
  bool finished_ = false;
  bool name_served_ = false;
  bool done_ = false;
};

asio::awaitable<commands::CommandResult> etrex_upload_plan(ble::BleState& state, const std::string& device_id,
                                                           const std::string& plan_json);

}  // namespace sluice::etrex
