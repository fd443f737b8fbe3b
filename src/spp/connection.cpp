// glo_connect and glo_disconnect: each connection on a thread of its own (owned by SppState::connections, with a
// runtime of its own) that opens the serial link, answers the waiting glo_connect, and reads lines until the link
// ends or it is told to stop.

#include <poll.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "async/oneshot.hpp"
#include "ble/device_address.hpp"
#include "spp/lines.hpp"
#include "spp/spp_commands.hpp"

namespace sluice::spp {

namespace {

namespace bt = platform::bt;
namespace pble = platform::ble;

constexpr std::size_t kReadSize = 1024;
// How long a new connection waits for the previous connection's thread to close its link; the thread is woken
// at once by the stop, so this bounds only a slow "disconnected" on its way out.
constexpr auto kPreviousLinkBound = std::chrono::seconds(5);

// What the thread tells glo_connect: nothing for success, or the error text.
struct Outcome {
  std::optional<std::string> error;
};
using OutcomeChannel = async::OneShot<Outcome>;

void emit_state(EventSink& events, const char* state) {
  nlohmann::ordered_json payload;
  payload["state"] = state;
  events.emit("glo://state", std::move(payload));
}

asio::awaitable<void> open_link(bt::Classic* classic, std::uint64_t address,
                                pble::Result<std::shared_ptr<bt::SerialLink>>* out) {
  auto connecting = classic->connect_serial(address);
  *out = co_await std::move(connecting);
}

// Reads until the link closes or fails, or the stop signal is raised (which also wakes a silent link).
void read_lines(int fd, const StopSignal& stop, EventSink& events) {
  LineSplitter splitter;
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
  const nfds_t count = stop.fd() >= 0 ? 2 : 1;
  char buf[kReadSize];
  for (;;) {
    if (stop.raised()) return;
    int n = ::poll(fds, count, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || stop.raised()) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    auto got = ::read(fd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;  // closed or failed
    for (auto& line : splitter.push(utf8_lossy(std::string_view(buf, static_cast<std::size_t>(got))))) {
      nlohmann::ordered_json payload;
      payload["line"] = line;
      events.emit("glo://line", std::move(payload));
    }
  }
}

void run_connection(asio::io_context& io, EventSink& events, bt::Classic& classic, const std::string& device_id,
                    const StopSignal& stop, OutcomeChannel::Sender result) {
  auto address = ble::parse_device_address(device_id);
  if (!address) {
    result.send(Outcome{"invalid address '" + device_id + "'"});
    return;
  }
  pble::Result<std::shared_ptr<bt::SerialLink>> link = pble::Error{"connection thread ended"};
  asio::co_spawn(io, open_link(&classic, *address, &link), asio::detached);
  io.run();
  if (!link) {
    result.send(Outcome{link.error().text});
    return;
  }
  result.send(Outcome{});
  emit_state(events, "connected");
  read_lines(link.value()->fd(), stop, events);
  emit_state(events, "disconnected");
  // The link closes as it goes; text after the last line break is dropped.
}

void connection_thread_main(asio::io_context& io, EventSink& events, std::shared_ptr<bt::Classic> classic,
                            std::string device_id, std::shared_ptr<StopSignal> stop, OutcomeChannel::Sender result) {
  run_connection(io, events, *classic, device_id, *stop, std::move(result));
  stop->mark_ended();
}

// Raises the signal taken out of current_connection, if any.
asio::awaitable<void> stop_current(SppState& state) {
  std::shared_ptr<StopSignal> old;
  {
    auto current = co_await state.current_connection.lock();
    old = std::exchange(*current, nullptr);
  }
  if (old) old->raise();
}

}  // namespace

// Waits, bounded, until the last established connection's thread has closed its link: BlueZ refuses a serial
// connection to a receiver whose previous link is still open.
asio::awaitable<void> wait_for_last_link(SppState& state) {
  std::shared_ptr<StopSignal> last;
  {
    auto guard = co_await state.last_connection.lock();
    last = *guard;
  }
  if (!last || !last->raised()) co_return;
  async::SteadyClock clock;
  (void)co_await last->ended_within(clock, kPreviousLinkBound);
}

asio::awaitable<CommandResult> glo_connect(SppState& state, EventSink& events, const std::string& device_id) {
  co_await stop_current(state);  // asks a previous connection to stop
  if (!state.classic) co_return commands::CommandError{"no BLE adapter found"};
  co_await wait_for_last_link(state);
  auto stop = std::make_shared<StopSignal>();
  auto [tx, rx] = OutcomeChannel::make();
  try {
    state.connections.start(stop, [&events, classic = state.classic, device_id, stop,
                                   tx = std::move(tx)](asio::io_context& io) mutable {
      connection_thread_main(io, events, std::move(classic), std::move(device_id), std::move(stop), std::move(tx));
    });
  } catch (const std::system_error& e) {
    co_return commands::CommandError{e.what()};
  }
  auto outcome = co_await rx.receive();
  if (!outcome) co_return commands::CommandError{"connection thread ended"};
  if (outcome->error) co_return commands::CommandError{*outcome->error};
  std::shared_ptr<StopSignal> older;
  {
    auto current = co_await state.current_connection.lock();
    older = std::exchange(*current, stop);
  }
  {
    auto last = co_await state.last_connection.lock();
    *last = stop;
  }
  // An overlapping glo_connect stored its signal meanwhile: stop that link, so none is left that no command can
  // stop.
  if (older) older->raise();
  co_return nlohmann::json(nullptr);
}

asio::awaitable<CommandResult> glo_disconnect(SppState& state) {
  co_await stop_current(state);
  co_return nlohmann::json(nullptr);
}

}  // namespace sluice::spp
