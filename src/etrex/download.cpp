/*
 * Answers the handheld's track-download requests and decodes the track points it sends. handle
 * decodes each payload and dispatches on the number of its first field. List requests (24, and 32
 * for active lines) add 16-byte line ids to `queue`. Read replies (28) are decoded into `points`
 * and answered with a request for the next page of the current line or the first page of the next
 * queued line. Field 3 marks the flow done. etrex_download_tracks runs the flow in a session and
 * turns the collected state into the command's JSON result.
 */
#include "etrex/download.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "etrex/fields.hpp"
#include "gfdi/builders.hpp"
#include "gfdi/smart_message.hpp"

namespace sluice::etrex {

namespace {

constexpr std::size_t kLineIdSize = 16;
// Example: a raw value of 2^30 gives 2^30 × 180 / 2^31 = 90 degrees.
constexpr double kDegreesPerUnit = 8.381903171539307e-8;  // 180 / 2^31
// A pair with this value in either coordinate has no position and is skipped.
constexpr std::int32_t kNoPosition = 0x7FFFFFFF;
// Elevations at or above this limit are dropped, which leaves ele empty.
constexpr float kElevationLimit = 1e25f;  // compared as the 32-bit float it is

std::int32_t read_i32_le(const gfdi::Bytes& b, std::size_t at) {
  // Little-endian: the bytes 01 00 00 00 read as 1. The caller makes sure all four bytes exist.
  std::uint32_t u = static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                    static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  return static_cast<std::int32_t>(u);
}

// Only 16-byte ids count as line ids; ids of any other length are ignored by both collectors.
bool is_line_id(const std::optional<gfdi::Bytes>& id) { return id && id->size() == kLineIdSize; }

void append_number(std::string& out, double v) {
  char buf[512];
  // Fixed notation with the fewest digits that read back: 0.5 gives "0.5" and 1e-7 gives
  // "0.0000001".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void append_optional(std::string& out, std::optional<double> v) {
  if (!v || !std::isfinite(*v)) out += "null";
  else append_number(out, *v);
}

}  // namespace

std::optional<gfdi::Bytes> TrackDownloadFlow::handle(gfdi::ByteView payload) {
  auto fields = gfdi::decode_fields(payload);
  // A payload that decodes to no fields gets no answer.
  if (fields.empty()) return std::nullopt;
  const auto& f = fields.front();
  switch (f.field) {
    case 2:
      // Field 2 carries the capabilities as varint 7 inside its bytes. It is recorded and needs no
      // answer.
      if (f.bytes) actual_capabilities = varint_of(gfdi::decode_fields(*f.bytes), 7);
      return std::nullopt;
    case 3:
      done_ = true;
      return std::nullopt;
    case 4:
      // Each request n is answered under field n + 1, as plain_answer does for the other field
      // numbers.
      return gfdi::pb_bytes(5, entry_list(f));
    case 24:
      collect_lines(f);
      return gfdi::pb_bytes(25, gfdi::start_read_body(queue, current));
    case 28:
      // A field 28 without bytes has nothing to absorb, so it gets the plain answer 29 {1: 0}.
      if (!f.bytes) return plain_answer(28);
      return gfdi::pb_bytes(29, absorb(*f.bytes));
    case 32:
      collect_active_lines(f);
      return gfdi::pb_bytes(33, gfdi::start_read_body(queue, current));
    default:
      return plain_answer(f.field);
  }
}

gfdi::Bytes TrackDownloadFlow::entry_list(const gfdi::ProtoField& f) const {
  // The answer always starts with status field 1 = 0; entries follow only when the request carries
  // a list.
  gfdi::Bytes content = gfdi::pb_varint(1, 0);
  if (!f.bytes) return content;
  auto s = bytes_of(gfdi::decode_fields(*f.bytes), 1);
  if (!s) return content;
  gfdi::Bytes entries;
  for (auto& e : gfdi::decode_fields(*s)) {
    if (e.wire != gfdi::wire_bytes || !e.bytes) continue;
    auto ef = gfdi::decode_fields(*e.bytes);
    gfdi::Bytes entry;
    if (auto id = bytes_of(ef, 1)) gfdi::append(entry, gfdi::pb_bytes(1, *id));
    // Each entry echoes its id and the varint 1 of its field 2, with field 2 = 0 next to it.
    // Entries under field 1 also get field 3 = 0, and each entry keeps its own field number.
    auto v = varint_of(inner(ef, 2), 1);
    gfdi::append(entry, gfdi::pb_bytes(2, gfdi::protobuf_concat({gfdi::pb_varint(1, v), gfdi::pb_varint(2, 0)})));
    if (e.field == 1) gfdi::append(entry, gfdi::pb_varint(3, 0));
    gfdi::append(entries, gfdi::pb_bytes(e.field, entry));
  }
  gfdi::append(content, gfdi::pb_bytes(2, entries));
  return content;
}

namespace {
// The decoded entries of a list request: every field 1 with bytes inside the first field 1 of the request's bytes.
std::vector<Fields> list_entries(const gfdi::ProtoField& f) {
  std::vector<Fields> out;
  if (!f.bytes) return out;
  auto list = bytes_of(gfdi::decode_fields(*f.bytes), 1);
  if (!list) return out;
  for (auto& entry : gfdi::decode_fields(*list))
    if (entry.field == 1 && entry.bytes) out.push_back(gfdi::decode_fields(*entry.bytes));
  return out;
}
}  // namespace

void TrackDownloadFlow::collect_lines(const gfdi::ProtoField& f) {
  for (auto& e : list_entries(f)) {
    auto id = bytes_of(e, 1);
    // An entry is skipped when it has no 16-byte id under field 1 or when its varint 3 is
    // non-zero. A missing field 3 reads as 0 and passes.
    if (!is_line_id(id) || varint_of(e, 3) != 0) continue;
    auto kind = varint_of(e, 2);
    // Kinds 0, 2 and 3 are queued for reading, and every other kind is counted in skipped_refs. A
    // missing kind reads as 0, so it is queued.
    if (kind == 0 || kind == 2 || kind == 3) {
      line_uuids.push_back(*id);
      queue.push_back(*id);
    } else {
      ++skipped_refs;
    }
  }
}

void TrackDownloadFlow::collect_active_lines(const gfdi::ProtoField& f) {
  for (auto& e : list_entries(f)) {
    auto id = bytes_of(e, 3);
    // Active-line entries hold their id under field 3. One is taken only when varint 1 is 0 and
    // varints 2 and 5 are both non-zero.
    if (varint_of(e, 1) == 0 && varint_of(e, 2) != 0 && varint_of(e, 5) != 0 && is_line_id(id)) {
      line_uuids.push_back(*id);
      queue.push_back(*id);
      ++active_lines;
    }
  }
}

gfdi::Bytes TrackDownloadFlow::absorb(const gfdi::Bytes& bytes) {
  auto d = gfdi::decode_fields(bytes);
  // more == 1 asks for another page of the current line, starting at `offset`.
  const auto more = varint_of(d, 1);
  const auto offset = varint_of(d, 3);
  if (auto data = bytes_of(d, 2)) {
    auto p = inner(gfdi::decode_fields(*data), 8);
    if (auto pairs = bytes_of(p, 2)) {
      auto t = bytes_of(p, 4);
      auto times = t ? gfdi::decode_packed_varints(*t) : std::vector<std::uint64_t>{};
      auto e = bytes_of(p, 3);
      auto raw_eles = e ? gfdi::decode_packed_fixed32(*e) : std::vector<std::uint32_t>{};
      // The pairs hold 8 bytes per point, latitude then longitude, and a trailing partial pair is
      // ignored. Point k uses times[k] and elevation k. A skipped pair still uses up its index, so
      // the three arrays stay aligned.
      for (std::size_t j = 0; j + 8 <= pairs->size(); j += 8) {
        const std::size_t k = j / 8;
        const auto lat_raw = read_i32_le(*pairs, j);
        const auto lon_raw = read_i32_le(*pairs, j + 4);
        if (lat_raw == kNoPosition || lon_raw == kNoPosition) continue;
        TrackPoint pt;
        // Times are whole seconds, scaled to milliseconds. A point beyond the end of the times
        // list gets NaN, which is later written as null.
        pt.t_ms = k < times.size() ? static_cast<double>(times[k]) * 1000.0 : std::nan("");
        pt.lat = lat_raw * kDegreesPerUnit;
        pt.lon = lon_raw * kDegreesPerUnit;
        if (k < raw_eles.size()) {
          float ele;
          // The fixed32 bits are read as a float. A NaN fails the < test, so it is dropped as
          // well.
          std::memcpy(&ele, &raw_eles[k], sizeof ele);
          if (ele < kElevationLimit) pt.ele = ele;
        }
        points.push_back(pt);
      }
    }
  }
  std::optional<gfdi::Bytes> item;
  // With more pages and a current line, the same line is asked for again at the reported offset.
  // Otherwise the next queued line is asked for from offset 0. When the queue is empty the answer
  // is empty, and handle still wraps it as field 29.
  if (more == 1 && current) {
    item = gfdi::protobuf_item_message(*current, offset);
  } else {
    current.reset();
    if (!queue.empty()) {
      current = std::move(queue.front());
      queue.pop_front();
      item = gfdi::protobuf_item_message(*current, 0);
    }
  }
  return item ? gfdi::pb_bytes(1, *item) : gfdi::Bytes{};
}

std::string points_json(const std::vector<TrackPoint>& points) {
  std::string out = "[";
  // About 64 characters are reserved per point; the extra 2 cover the brackets.
  out.reserve(points.size() * 64 + 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    if (i) out += ',';
    out += "{\"tMs\":";
    append_optional(out, std::isnan(p.t_ms) ? std::nullopt : std::optional<double>(p.t_ms));
    out += ",\"lat\":";
    append_number(out, p.lat);
    out += ",\"lon\":";
    append_number(out, p.lon);
    out += ",\"ele\":";
    append_optional(out, p.ele);
    out += '}';
  }
  out += ']';
  return out;
}

asio::awaitable<commands::CommandResult> etrex_download_tracks(ble::BleState& state, const std::string& device_id,
                                                               std::uint32_t sync_type, std::uint64_t idle_ms,
                                                               std::uint64_t max_ms) {
  TrackDownloadFlow flow;
  // The start sync always adds the active-lines capability to the page's sync type.
  SessionSetup setup{"download", gfdi::build_start_sync(sync_type, gfdi::SYNC_CAPABILITY_ACTIVE_LINES), idle_ms, max_ms};
  // The lambda holds flow by reference. run_session calls it under the flow lock before this frame
  // ends, so flow is still alive then.
  std::function<nlohmann::ordered_json()> result = [&flow] {
    return nlohmann::ordered_json{{"pointsJson", points_json(flow.points)},
                          {"lineCount", flow.line_uuids.size()},
                          {"skipped", flow.skipped_refs},
                          {"activeLines", flow.active_lines},
                          {"capabilities", flow.actual_capabilities}};
  };
  auto session = run_session(state, device_id, flow, std::move(setup), std::move(result));
  co_return co_await std::move(session);
}

}  // namespace sluice::etrex
