/*
 * Runs one device session for a Flow over a receive/send characteristic pair. run_session takes
 * the GATT lock, finds and connects the peripheral, picks the pair, subscribes, and starts three
 * tasks that share one Session. The writer moves pieces from a bounded queue onto the send
 * characteristic. The reader reassembles notifications, records the registration handle, and feeds
 * messages to the flow, queueing its replies. The supervisor registers, sends a prelude and the
 * start sync, then watches the idle and total limits. Each of them can notify session_done, after
 * which run_session aborts the tasks, closes the queue, disconnects and builds the result.
 */
#include "etrex/session.hpp"

#include <atomic>
#include <mutex>

#include "async/async_mutex.hpp"
#include "async/deadline.hpp"
#include "async/notify.hpp"
#include "async/queue.hpp"
#include "async/task.hpp"
#include "ble/lookup.hpp"
#include "etrex/limits.hpp"
#include "gfdi/builders.hpp"
#include "gfdi/gfdi.hpp"
#include "gfdi/protobuf.hpp"
#include "gfdi/smart_message.hpp"

#include <asio/this_coro.hpp>

namespace sluice::etrex {

namespace pble = platform::ble;
namespace msg = gfdi::GarminMessage;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kRegister = 0;
constexpr std::uint8_t kCloseAll = 5;
constexpr std::uint16_t kGfdiService = 1;
constexpr std::uint64_t kClientId = 2;
// Caps the session log: lines after the 200th are dropped, not rotated.
constexpr std::size_t kLogLines = 200;
// Room in the outgoing queue; senders wait while it is full.
constexpr std::size_t kQueuePieces = 256;
// Each piece carries 19 bytes of a framed message after its one-byte handle, so each write is at
// most 20 bytes.
constexpr std::size_t kPieceData = 19;
// Receive codes are tried in order from 0x2810 to 0x2814. Each one's send partner is the code plus
// 0x10, so 0x2810 pairs with 0x2820.
constexpr std::uint16_t kFirstReceiveCode = 0x2810;
constexpr std::uint16_t kLastReceiveCode = 0x2814;
constexpr std::uint16_t kSendOffset = 0x10;
// If no registration is seen within this much session time, the session ends.
constexpr std::uint64_t kRegistrationLimitMs = 59999;
constexpr auto kRegistrationTick = 150ms;
// Close-all and register are queued again after 1200 ms without a registration.
constexpr std::uint64_t kRegistrationRetryMs = 1200;
constexpr auto kSettleTick = 100ms;
constexpr auto kSupervisionTick = 500ms;
// run_session waits until max_ms plus this grace, counted from the session start, before giving up
// on session_done.
constexpr std::uint64_t kCommandGraceMs = 20000;
constexpr auto kTaskEndBound = 5s;  // aborted tasks end at their next wait; this only bounds the wait for it

const gfdi::Bytes kDeviceSettings = gfdi::hex_decode("03060101070101080100");
const gfdi::Bytes kSystemEvent = {0x08, 0x00};

// State shared by the three tasks and run_session. Each group of fields is guarded by the mutex
// declared just before it.
struct Session {
  Session(async::Clock& c, Flow& f, SessionSetup s)
      : clock(c), started(c.now()), flow(f), setup(std::move(s)), last_activity(started) {}

  async::Clock& clock;
  const async::Clock::time_point started;

  // The flow part.
  std::mutex flow_mutex;
  Flow& flow;
  const SessionSetup setup;
  gfdi::SmartMessageAssembler assembler;
  // Starts at 1, numbers the start sync, and wraps at 16 bits.
  std::uint16_t request_counter = 1;

  std::mutex activity_mutex;
  async::Clock::time_point last_activity;

  std::mutex log_mutex;
  std::vector<std::string> log;

  std::mutex link_mutex;
  bool registered = false;
  std::uint8_t gfdi_handle = 0;

  std::atomic<bool> finished{false};

  async::Queue<gfdi::Bytes> channel{kQueuePieces};
  async::AsyncMutex send_lock;  // held while one message's pieces are queued, so they stay together
  async::Notify session_done;

  static std::uint64_t whole_ms(async::Clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A negative duration clamps to 0 instead of wrapping to a huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  std::uint64_t elapsed_millis() const { return whole_ms(clock.now() - started); }
  std::uint64_t idle_millis() {
    std::lock_guard lock(activity_mutex);
    return whole_ms(clock.now() - last_activity);
  }
  void touch() {
    // The clock is read before the lock is taken, which keeps the locked part short.
    auto now = clock.now();
    std::lock_guard lock(activity_mutex);
    last_activity = now;
  }
  void session_log(const std::string& text) {
    auto line = "+" + std::to_string(elapsed_millis()) + "ms " + text;
    std::lock_guard lock(log_mutex);
    if (log.size() < kLogLines) log.push_back(std::move(line));
  }
  std::optional<std::uint8_t> registration() {
    std::lock_guard lock(link_mutex);
    // nullopt until the reader records a registration. After that, the handle never changes.
    if (!registered) return std::nullopt;
    return gfdi_handle;
  }
};

// Queues one piece, waiting for room; a closed queue drops it.
asio::awaitable<void> queue_piece(Session& s, gfdi::Bytes piece) {
  auto sent = s.channel.send(std::move(piece));
  (void)co_await std::move(sent);
}

// Builds the message and queues its pieces in order, with no piece of another message between them.
asio::awaitable<void> gfdi_send(Session& s, std::uint16_t type, const gfdi::Bytes& payload, std::uint8_t handle) {
  auto framed = gfdi::encode_message(type, payload);
  // encode_message returns nothing for a payload that is too large; such a message is logged and
  // dropped, not split.
  if (!framed) {
    s.session_log("message " + std::to_string(type) + " of " + std::to_string(payload.size()) +
                  " bytes not sent: too long for one GFDI message");
    co_return;
  }
  auto pieces = gfdi_pieces(*framed, handle);
  auto guard = co_await s.send_lock.lock();
  for (auto& piece : pieces) {
    auto queued = queue_piece(s, std::move(piece));
    co_await std::move(queued);
  }
}

asio::awaitable<void> queue_ml(Session& s, std::uint8_t type, std::uint16_t service) {
  // ML messages also take send_lock, so they never land between the pieces of a GFDI message.
  auto guard = co_await s.send_lock.lock();
  auto queued = queue_piece(s, ml_message(type, service));
  co_await std::move(queued);
}

// The frame-level answers to one message, under the flow lock.
std::vector<gfdi::OutgoingMessage> handle_message(Session& s, const gfdi::GfdiMessage& m) {
  std::vector<gfdi::OutgoingMessage> replies;
  // A message with a bad CRC gets no reply at all.
  if (!m.crc_ok) return replies;
  if (m.type == msg::PROTOBUF_REQUEST || m.type == msg::PROTOBUF_RESPONSE) {
    // Each protobuf chunk is acknowledged at once with its chunk status, whether or not the smart
    // message is complete yet.
    replies.push_back(gfdi::build_response_body(m.type, gfdi::smart_chunk_status_for(m.payload)));
    if (auto whole = s.assembler.push(m.payload)) {
      // A complete smart message may hold several field-22 payloads. Each answer goes back as
      // field 22 of a response under the same request id, and a flow that returns nothing adds no
      // reply.
      for (auto& payload : gfdi::smart_field22_payloads(whole->data)) {
        auto answer = s.flow.handle(payload);
        if (!answer) continue;
        auto body = gfdi::pb_bytes(22, *answer);
        replies.push_back({msg::PROTOBUF_RESPONSE, gfdi::smart_message_wrap(whole->request_id, body)});
      }
    }
    return replies;
  }
  // Plain responses from the device are not answered.
  if (m.type == msg::RESPONSE) return replies;
  if (m.type == msg::DEVICE_INFORMATION) {
    replies.push_back(gfdi::build_response_body(m.type, device_information_reply()));
    return replies;
  }
  // Any other message type gets a response with no body.
  replies.push_back(gfdi::build_response_body(m.type));
  return replies;
}

asio::awaitable<void> ml_writer(std::shared_ptr<Session> s, std::shared_ptr<pble::Peripheral> p, pble::Characteristic send) {
  for (;;) {
    auto next = s->channel.receive();
    auto piece = co_await std::move(next);
    // An empty receive ends the writer; run_session closes the queue at shutdown.
    if (!piece) co_return;
    auto written = p->write(send, *piece, pble::WriteType::WithoutResponse);
    (void)co_await std::move(written);  // outcomes are ignored
  }
}

asio::awaitable<void> gfdi_session_reader(std::shared_ptr<Session> s, std::shared_ptr<pble::Peripheral> p,
                                          pble::Uuid receive_uuid) {
  auto subscribed = p->notifications();
  auto stream = co_await std::move(subscribed);
  // Without a notification stream there is nothing to read, so the session ends at once.
  if (!stream) {
    s->session_done.notify();
    co_return;
  }
  gfdi::GfdiReassembler reassembler;
  for (;;) {
    auto next = stream.value()->next();
    auto n = co_await std::move(next);
    if (!n) {  // the link is gone
      s->session_done.notify();
      co_return;
    }
    if (n->characteristic != receive_uuid) continue;
    // Every notification on the receive characteristic counts as activity, even one that is
    // ignored afterwards.
    s->touch();
    const auto& v = n->value;
    if (v.empty()) continue;
    const std::uint8_t handle = v[0];
    if (handle == 0) {
      // Handle 0 carries ML control messages. A registration is at least 15 bytes long, with byte
      // 1 = 1 and byte 12 = 0, and its handle is byte 13. Only the first one is kept.
      if (v.size() >= 15 && v[1] == 1 && v[12] == 0) {
        std::lock_guard lock(s->link_mutex);
        if (!s->registered) {
          s->registered = true;
          s->gfdi_handle = v[13];
        }
      }
      continue;
    }
    auto reg = s->registration();
    // Data on any other handle is dropped, and so is all data received before registration.
    if (!reg || *reg != handle) continue;
    for (auto& m : reassembler.push(gfdi::ByteView(v).subspan(1))) {
      std::vector<gfdi::OutgoingMessage> replies;
      {
        std::lock_guard lock(s->flow_mutex);
        // Replies are built under the flow lock and sent only after it is released, so the lock is
        // never held across a co_await.
        replies = handle_message(*s, m);
      }
      for (auto& r : replies) {
        auto sent = gfdi_send(*s, r.type, r.payload, handle);
        co_await std::move(sent);
      }
      bool done;
      {
        std::lock_guard lock(s->flow_mutex);
        done = s->flow.done();
      }
      // The check runs after every message, so the session ends on the message that finishes the
      // flow.
      if (done) {
        s->finished = true;
        s->session_done.notify();
      }
    }
  }
}

// Returns after quiet_ms without activity, or once bound_ms has passed, checking every 100 ms. For
// example, settle(s, 1500, 8000) returns within about 8.1 s.
asio::awaitable<void> settle(Session& s, std::uint64_t quiet_ms, std::uint64_t bound_ms) {
  const auto start = s.clock.now();
  for (;;) {
    if (s.idle_millis() >= quiet_ms) co_return;
    if (Session::whole_ms(s.clock.now() - start) >= bound_ms) co_return;
    co_await s.clock.sleep_for(kSettleTick);
  }
}

asio::awaitable<void> gfdi_sync_supervisor(std::shared_ptr<Session> s) {
  s->session_log("registering GFDI");
  std::optional<async::Clock::time_point> last_attempt;
  std::uint8_t handle = 0;
  for (;;) {
    if (auto reg = s->registration()) {
      handle = *reg;
      break;
    }
    // This is measured from the session start, so time spent connecting inside run_session is not
    // counted but everything after is.
    if (s->elapsed_millis() > kRegistrationLimitMs) {
      s->session_log("GFDI registration timed out");
      s->session_done.notify();
      co_return;
    }
    // The first attempt goes out at once. Later attempts follow every 1200 ms, while the handle is
    // polled every 150 ms.
    if (!last_attempt || Session::whole_ms(s->clock.now() - *last_attempt) >= kRegistrationRetryMs) {
      auto close_all = queue_ml(*s, kCloseAll, 0);
      co_await std::move(close_all);
      auto reg = queue_ml(*s, kRegister, kGfdiService);
      co_await std::move(reg);
      last_attempt = s->clock.now();
    }
    co_await s->clock.sleep_for(kRegistrationTick);
  }
  s->session_log("registered handle=" + std::to_string(handle));
  // The link must be quiet for 1.5 s (8 s at most) before the prelude, and for 0.8 s (3 s at most)
  // before the start sync.
  auto quiet1 = settle(*s, 1500, 8000);
  co_await std::move(quiet1);
  s->session_log("sync-ready prelude");
  const gfdi::Bytes empty;
  auto sent1 = gfdi_send(*s, msg::SUPPORTED_FILE_TYPES_REQUEST, empty, handle);
  co_await std::move(sent1);
  auto sent2 = gfdi_send(*s, msg::DEVICE_SETTINGS, kDeviceSettings, handle);
  co_await std::move(sent2);
  auto sent3 = gfdi_send(*s, msg::SYSTEM_EVENT, kSystemEvent, handle);
  co_await std::move(sent3);
  auto quiet2 = settle(*s, 800, 3000);
  co_await std::move(quiet2);
  gfdi::Bytes wrapped;
  {
    std::lock_guard lock(s->flow_mutex);
    // Read and advanced under the flow lock, like the rest of the flow part.
    const std::uint16_t id = s->request_counter;
    s->request_counter = static_cast<std::uint16_t>(s->request_counter + 1);
    wrapped = gfdi::smart_message_wrap(id, s->setup.start_sync);
  }
  s->session_log("start sync (" + s->setup.kind + ")");
  auto sent4 = gfdi_send(*s, msg::PROTOBUF_REQUEST, wrapped, handle);
  co_await std::move(sent4);
  for (;;) {
    // Ends when the flow finishes, after idle_ms without notifications, or after max_ms of session
    // time, checking every 500 ms.
    if (s->finished || s->idle_millis() >= s->setup.idle_ms || s->elapsed_millis() >= s->setup.max_ms) {
      s->session_done.notify();
      co_return;
    }
    co_await s->clock.sleep_for(kSupervisionTick);
  }
}

// Runs a task body and gives `ended` when it ends, however it ends (an abort unwinds through here).
asio::awaitable<void> tracked(asio::awaitable<void> body, std::shared_ptr<async::Notify> ended) {
  struct Mark {
    std::shared_ptr<async::Notify> n;
    // The notify happens in a destructor, so `ended` fires on a normal return, on an exception,
    // and when an abort destroys the frame.
    ~Mark() { n->notify(); }
  } mark{ended};
  co_await std::move(body);
}

struct Task {
  async::TaskHandle handle;
  // Shared with the tracked coroutine, so run_session can still wait on it after aborting the
  // handle.
  std::shared_ptr<async::Notify> ended = std::make_shared<async::Notify>();
};

Task start_task(const asio::any_io_executor& ex, asio::awaitable<void> body) {
  Task t;
  t.handle = async::spawn(ex, tracked(std::move(body), t.ended));
  return t;
}

std::optional<std::pair<pble::Characteristic, pble::Characteristic>> find_ml_characteristics(const pble::Peripheral& p) {
  auto all = ble::sorted_characteristics(p);
  auto find = [&](const pble::Uuid& u) -> std::optional<pble::Characteristic> {
    for (auto& c : all)
      if (c.uuid == u) return c;
    return std::nullopt;
  };
  for (std::uint16_t code = kFirstReceiveCode; code <= kLastReceiveCode; ++code) {
    auto receive = find(ml_characteristic_uuid(code));
    auto send = find(ml_characteristic_uuid(static_cast<std::uint16_t>(code + kSendOffset)));
    if (receive && send) return std::make_pair(*receive, *send);
  }
  return std::nullopt;
}

}  // namespace

pble::Uuid ml_characteristic_uuid(std::uint16_t code) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = "6a4e";
  // Four hex digits of code, high nibble first, fill the gap between "6a4e" and the fixed rest of
  // the UUID.
  for (int shift = 12; shift >= 0; shift -= 4) text.push_back(digits[(code >> shift) & 0xF]);
  text += "-667b-11e3-949a-0800200c9a66";
  return std::get<pble::Uuid>(pble::Uuid::parse(text));
}

gfdi::Bytes ml_message(std::uint8_t type, std::uint16_t service) {
  // Layout: 0, type, the 8-byte client id little-endian, the service as 2 little-endian bytes,
  // then 0, for 13 bytes in all.
  gfdi::Bytes m = {0, type};
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<std::uint8_t>((kClientId >> (8 * i)) & 0xFF));
  gfdi::write_u16_le(m, service);
  m.push_back(0);
  return m;
}

std::vector<gfdi::Bytes> gfdi_pieces(gfdi::ByteView framed, std::uint8_t handle) {
  std::vector<gfdi::Bytes> pieces;
  // Example: a 45-byte framed message becomes pieces of 19, 19 and 7 data bytes, each prefixed
  // with the handle.
  for (std::size_t at = 0; at < framed.size(); at += kPieceData) {
    auto part = framed.subspan(at, std::min(kPieceData, framed.size() - at));
    gfdi::Bytes piece{handle};
    piece.insert(piece.end(), part.begin(), part.end());
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

const gfdi::Bytes& device_information_reply() {
  static const gfdi::Bytes reply =
      gfdi::hex_decode("9600ffffffffffff632bffff08506978656c20386106476f6f676c6508506978656c20386101");
  return reply;
}

asio::awaitable<commands::CommandResult> run_session(ble::BleState& state, const std::string& device_id, Flow& flow,
                                                     SessionSetup setup,
                                                     std::function<nlohmann::ordered_json()> result) {
  // Other holders of gatt_lock wait until this session's result has been built.
  auto gatt = co_await state.gatt_lock->lock();  // until the result is built
  auto lookup = ble::find_peripheral(state, device_id);
  auto found = co_await std::move(lookup);
  if (!found) co_return commands::CommandError{found.error().text};
  auto p = found.value();
  auto connected = co_await p->is_connected();
  if (!connected) co_return commands::CommandError{connected.error().text};
  // An already connected peripheral is reused without reconnecting.
  if (!connected.value()) {
    auto linked = co_await p->connect();
    if (!linked) co_return commands::CommandError{linked.error().text};
  }
  auto discovered = co_await p->discover_services();
  if (!discovered) co_return commands::CommandError{discovered.error().text};
  auto ml = find_ml_characteristics(*p);
  if (!ml) co_return commands::CommandError{"Garmin ML characteristics not found"};
  auto subscribed = co_await p->subscribe(ml->first);
  if (!subscribed) co_return commands::CommandError{subscribed.error().text};

  auto& clock = *state.clock;
  // Copied out before setup is moved into the Session.
  const auto max_ms = setup.max_ms;
  auto s = std::make_shared<Session>(clock, flow, std::move(setup));
  auto ex = co_await asio::this_coro::executor;
  Task writer = start_task(ex, ml_writer(s, p, ml->second));
  Task reader = start_task(ex, gfdi_session_reader(s, p, ml->first.uuid));
  Task supervisor = start_task(ex, gfdi_sync_supervisor(s));

  // Example: max_ms 600000 gives a deadline 620000 ms after the start. A max_ms near 2^64
  // saturates to the clock's last instant instead of wrapping.
  const auto deadline = saturating_deadline(clock, s->started, saturating_add(max_ms, kCommandGraceMs));
  auto ended = s->session_done.wait();
  (void)co_await async::with_deadline(clock, deadline, std::move(ended));

  // All three tasks are aborted before any is waited on. Each wait afterwards is bounded by
  // kTaskEndBound, and a task that has not ended by then is not waited for.
  for (Task* t : {&reader, &supervisor, &writer}) t->handle.abort();
  s->channel.close();  // pieces still queued are dropped
  for (Task* t : {&reader, &supervisor, &writer}) {
    auto wait = t->ended->wait();
    (void)co_await async::with_deadline(clock, clock.now() + kTaskEndBound, std::move(wait));
  }
  // The outcome of the disconnect is ignored.
  auto disconnected = p->disconnect();
  (void)co_await std::move(disconnected);

  // Keys in the order the result is built: the page reads them by name, a reader of the text in this order.
  nlohmann::ordered_json out;
  bool finished = false;
  {
    std::lock_guard lock(s->flow_mutex);
    // result reads the flow, so it runs under the same lock the reader used.
    out = result();
    finished = flow.done();
  }
  s->session_log(std::string("done: finished=") + (finished ? "true" : "false"));
  // finished and log are added after the keys built by result.
  out["finished"] = finished;
  {
    std::lock_guard lock(s->log_mutex);
    out["log"] = s->log;
  }
  co_return out;
}

}  // namespace sluice::etrex
