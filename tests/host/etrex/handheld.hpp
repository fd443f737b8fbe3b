#pragma once

// A scripted handheld on the simulated central for the session tests: it answers ML registration, acknowledges
// the host's messages as the host expects nothing of them, and sends its script of smart-message payloads one
// after the other, each once the host has acknowledged the previous one. It reads the host's writes from the
// world's record, so the fixture pumps it between turns of the io_context.

#include <deque>
#include <optional>
#include <vector>

#include "../ble/ble_fixture.hpp"
#include "etrex/session.hpp"
#include "gfdi/gfdi.hpp"
#include "gfdi/protobuf.hpp"
#include "gfdi/smart_message.hpp"

namespace sluice::etrex::test {

namespace sim = sluice::platform::sim;
namespace pble = sluice::platform::ble;
using gfdi::Bytes;

inline constexpr std::uint64_t kHandheld = 0xC45BBE12037FULL;
inline const std::string kHandheldId = "C4:5B:BE:12:03:7F";

inline sim::SimDeviceSpec handheld_spec(std::uint16_t receive_code = 0x2810) {
  sim::SimDeviceSpec d;
  d.address = kHandheld;
  d.name = "eTrex SE";
  auto service = std::get<pble::Uuid>(pble::Uuid::parse("6a4e2800-667b-11e3-949a-0800200c9a66"));
  d.services = {{service,
                 {{ml_characteristic_uuid(receive_code), pble::prop::kNotify, {}, {}},
                  {ml_characteristic_uuid(static_cast<std::uint16_t>(receive_code + 0x10)),
                   pble::prop::kWriteWithoutResponse, {}, {}}}}};
  return d;
}

struct ScriptedHandheld {
  sim::SimWorld& world;
  pble::Uuid receive = ml_characteristic_uuid(0x2810);
  std::uint8_t handle = 0x21;
  bool answer_registration = true;
  std::optional<std::size_t> register_response_size;  // a short (malformed) response instead
  std::vector<Bytes> script;                           // field-22 bodies, sent as PROTOBUF_REQUEST in order
  std::optional<std::size_t> drop_link_after;          // the link goes once this many script items were sent
  std::vector<Bytes> extra_messages;                   // raw GFDI messages (type, payload) sent after registration
  // A real handheld asks its next question once the answer to the last came (or, for the requests that get
  // none, 2 and 3, once it was acknowledged); `advance_on_ack` moves on at every acknowledgement instead.
  bool advance_on_ack = false;

  std::size_t next = 0;
  std::uint16_t request_id = 100;
  std::vector<gfdi::GfdiMessage> received;  // every message of the host
  std::vector<Bytes> answers;               // field-22 bodies of the host's PROTOBUF_RESPONSEs
  std::vector<Bytes> management;            // the ML management writes
  std::size_t seen = 0;
  gfdi::GfdiReassembler reassembler;
  gfdi::SmartMessageAssembler smart;

  bool pump() {
    auto writes = world.record_of(sim::Op::Write);
    bool any = false;
    for (; seen < writes.size(); ++seen) {
      any = true;
      on_write(writes[seen].value);
    }
    return any;
  }

  void notify(const Bytes& piece) { world.notify(kHandheld, receive, piece); }

  void send(std::uint16_t type, const Bytes& payload) {
    auto framed = gfdi::encode_message(type, payload);
    for (auto& piece : gfdi_pieces(*framed, handle)) notify(piece);
  }

  bool last_was_answerless() const {
    if (next == 0) return true;
    auto f = gfdi::decode_fields(script[next - 1]);
    return f.empty() || f[0].field == 2 || f[0].field == 3;
  }

  void send_next() {
    if (drop_link_after && next >= *drop_link_after) {
      world.drop_link(kHandheld, false);
      return;
    }
    if (next >= script.size()) return;
    auto body = gfdi::pb_bytes(22, script[next++]);
    send(gfdi::GarminMessage::PROTOBUF_REQUEST, gfdi::smart_message_wrap(request_id++, body));
  }

  void on_write(const Bytes& piece) {
    if (piece.empty()) return;
    if (piece[0] == 0) {
      management.push_back(piece);
      if (piece.size() >= 2 && piece[1] == 0 && answer_registration) {
        Bytes r(register_response_size.value_or(15), 0);
        if (r.size() > 1) r[1] = 1;
        if (r.size() > 13) r[13] = handle;
        notify(r);
      }
      return;
    }
    if (piece[0] != handle) return;
    for (auto& m : reassembler.push(gfdi::ByteView(piece).subspan(1))) {
      received.push_back(m);
      if (m.type == gfdi::GarminMessage::PROTOBUF_REQUEST) {  // the start-sync request
        for (auto& raw : extra_messages) send(gfdi::read_u16_le(raw, 0).value(), Bytes(raw.begin() + 2, raw.end()));
        send_next();
      } else if (m.type == gfdi::GarminMessage::PROTOBUF_RESPONSE) {
        if (auto whole = smart.push(m.payload)) {
          for (auto& p : gfdi::smart_field22_payloads(whole->data)) answers.push_back(p);
          if (!advance_on_ack) send_next();
        }
      } else if (m.type == gfdi::GarminMessage::RESPONSE && m.payload.size() >= 2 &&
                 gfdi::read_u16_le(m.payload, 0) == gfdi::GarminMessage::PROTOBUF_REQUEST) {
        if (advance_on_ack || last_was_answerless()) send_next();  // the host acknowledged our request
      }
    }
  }
};

struct SessionFixture : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
  std::shared_ptr<sim::SimWorld> world = sim::SimWorld::create(*clock);
  ble::BleState state;
  ScriptedHandheld handheld{*world};

  SessionFixture() {
    state.backend = world->backend();
    state.clock = clock;
    world->add_device(handheld_spec());
  }

  void settle() {
    for (int i = 0; i < 100000; ++i) {
      io.restart();
      bool ran = io.poll() > 0;
      bool pumped = handheld.pump();
      if (!ran && !pumped) return;
    }
    ADD_FAILURE() << "never became idle";
  }
  void advance(async::Clock::duration d) { clock->advance(d, [this] { settle(); }); }

  struct Pending {
    std::shared_ptr<std::optional<commands::CommandResult>> result =
        std::make_shared<std::optional<commands::CommandResult>>();
    bool done() const { return result->has_value(); }
  };
  Pending start(asio::awaitable<commands::CommandResult> command) {
    Pending p;
    async::spawn(io.get_executor(), [](asio::awaitable<commands::CommandResult> c,
                                       std::shared_ptr<std::optional<commands::CommandResult>> out) -> asio::awaitable<void> {
      auto r = co_await std::move(c);
      *out = std::move(r);
    }(std::move(command), p.result));
    settle();
    return p;
  }
  // Runs the command, advancing the clock in steps until it answers (at most `bound`).
  commands::CommandResult finish(asio::awaitable<commands::CommandResult> command,
                                 async::Clock::duration bound = std::chrono::hours(2)) {
    auto p = start(std::move(command));
    auto until = clock->now() + bound;
    while (!p.done() && clock->now() < until) advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(p.done()) << "the command did not answer";
    if (!p.done()) return commands::CommandError{"<no answer>"};
    return **p.result;
  }
  // The result as built, keys in their order.
  static nlohmann::ordered_json value(const commands::CommandResult& r) {
    if (auto* e = std::get_if<commands::CommandError>(&r)) {
      ADD_FAILURE() << "unexpected error: " << e->text;
      return nullptr;
    }
    return std::get<nlohmann::ordered_json>(r);
  }
  static std::string error(const commands::CommandResult& r) {
    auto* e = std::get_if<commands::CommandError>(&r);
    return e ? e->text : "<no error>";
  }
  // The log lines without their "+{}ms " stamps.
  static std::vector<std::string> texts(const nlohmann::json& log) {
    std::vector<std::string> out;
    for (auto& l : log) {
      auto s = l.get<std::string>();
      out.push_back(s.substr(s.find(' ') + 1));
    }
    return out;
  }
};

// Protobuf shorthands for scripts and expected answers.
inline Bytes v(std::uint32_t f, std::uint64_t x) { return gfdi::pb_varint(f, x); }
inline Bytes b(std::uint32_t f, const Bytes& x) { return gfdi::pb_bytes(f, x); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes id16(std::uint8_t fill) { return Bytes(16, fill); }

}  // namespace sluice::etrex::test
