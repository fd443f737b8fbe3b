// The eTrex session's reader against arbitrary handheld bytes: after a valid registration, the input arrives as
// notifications of at most 20 bytes (the first byte of each the handle as given); the session must end within
// its limits with a result, whatever the bytes.

#include <asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "etrex/download.hpp"
#include "platform/sim/sim_backend.hpp"

using namespace sluice;
namespace pble = platform::ble;
namespace sim = platform::sim;
using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  auto clock = std::make_shared<async::VirtualClock>();
  auto world = sim::SimWorld::create(*clock);
  const auto receive = etrex::ml_characteristic_uuid(0x2810);
  sim::SimDeviceSpec d;
  d.address = 0xC45BBE12037FULL;
  d.services = {{std::get<pble::Uuid>(pble::Uuid::parse("6a4e2800-667b-11e3-949a-0800200c9a66")),
                 {{receive, pble::prop::kNotify, {}, {}},
                  {etrex::ml_characteristic_uuid(0x2820), pble::prop::kWriteWithoutResponse, {}, {}}}}};
  world->add_device(d);
  ble::BleState state;
  state.backend = world->backend();
  state.clock = clock;
  auto result = std::make_shared<std::optional<commands::CommandResult>>();
  async::spawn(io.get_executor(), [](ble::BleState& s, std::shared_ptr<std::optional<commands::CommandResult>> out)
                                      -> asio::awaitable<void> {
    const std::string id = "C4:5B:BE:12:03:7F";
    auto session = etrex::etrex_download_tracks(s, id, 1, 1000, 4000);
    auto r = co_await std::move(session);
    *out = std::move(r);
  }(state, result));
  auto settle = [&] {
    for (int i = 0; i < 10000 && (io.restart(), io.poll() > 0); ++i) {
    }
  };
  settle();
  pble::Bytes reg(15, 0);
  reg[1] = 1;
  reg[13] = 0x21;
  world->notify(d.address, receive, reg);
  settle();
  for (std::size_t at = 0; at < size;) {
    std::size_t n = std::min<std::size_t>(20, size - at);
    world->notify(d.address, receive, pble::Bytes(data + at, data + at + n));
    at += n;
    settle();
  }
  for (int i = 0; i < 200 && !result->has_value(); ++i) clock->advance(100ms, settle);
  if (!result->has_value()) std::abort();  // the limits end every session
  return 0;
}
