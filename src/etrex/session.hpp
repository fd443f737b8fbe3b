#pragma once

// The eTrex session engine shared by the track download and the plan upload: it takes the handheld over
// Bluetooth LE under the GATT operation lock, registers GFDI on the Garmin ML link, and holds the conversation
// with three tasks (writer, reader, supervisor) until the handheld completes the sync, falls silent for too
// long or the time allowed is spent. A flow answers the handheld's smart-message payloads.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ble/ble_state.hpp"
#include "commands/command.hpp"
#include "gfdi/bytes.hpp"

namespace sluice::etrex {

// What differs between the commands. Called by the session's reader under the flow lock, one payload at a time.
class Flow {
 public:
  virtual ~Flow() = default;
  // The answer to one field-22 payload of the handheld (protobuf bytes), or nothing.
  virtual std::optional<gfdi::Bytes> handle(gfdi::ByteView payload) = 0;
  // Set once the handheld has completed the sync as the flow needs it.
  virtual bool done() const = 0;
};

struct SessionSetup {
  std::string kind;         // "download" or "upload", for the log
  gfdi::Bytes start_sync;   // the start-sync payload, built before the session
  std::uint64_t idle_ms = 0;
  std::uint64_t max_ms = 0;
};

// Runs the common road on `device_id`. After the session, `result` is built under the flow lock; the answer is
// that object with `finished` (the flow's done flag) and `log` (the session log, "done: finished={}" last while it
// has room) added, or the one error text of a failure before the session (nothing was started then).
asio::awaitable<commands::CommandResult> run_session(ble::BleState& state, const std::string& device_id, Flow& flow,
                                                     SessionSetup setup,
                                                     std::function<nlohmann::ordered_json()> result);

// The 16-bit code's Garmin ML characteristic UUID: "6a4e" + code + "-667b-11e3-949a-0800200c9a66".
platform::ble::Uuid ml_characteristic_uuid(std::uint16_t code);

// The 13-byte ML management message: handle 0, type (0 REGISTER, 5 CLOSE_ALL), client id 2, service, 0.
gfdi::Bytes ml_message(std::uint8_t type, std::uint16_t service);

// The pieces a GFDI message goes out in: the handle, then up to 19 bytes of the framed message each.
std::vector<gfdi::Bytes> gfdi_pieces(gfdi::ByteView framed, std::uint8_t handle);

// The answer to DEVICE_INFORMATION: 38 bytes.
const gfdi::Bytes& device_information_reply();

}  // namespace sluice::etrex
