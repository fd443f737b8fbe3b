/*
 * Turns the page's plan JSON into an EtrexPlan and answers the handheld's smart-message requests
 * while that plan is uploaded. etrex_upload_plan reads the plan, builds the start-sync setup,
 * wraps the plan in a PlanUploadFlow and hands it to run_session. Each payload's first field picks
 * one of the builders: collection list, content pages, waypoint data or waypoint metadata. Along
 * the way the flow records which waypoint guids went out in full, which list kinds were asked for
 * and whether the collection name was sent. The result built after the session reports the served
 * count and that diagnostics line.
 */
#include "etrex/upload.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "etrex/fields.hpp"
#include "gfdi/builders.hpp"
#include "gfdi/smart_message.hpp"

namespace sluice::etrex {

namespace {

using gfdi::Bytes;
using gfdi::pb_bytes;
using gfdi::pb_varint;
using gfdi::protobuf_id_entry;
using json = nlohmann::json;

// Worked example: 45 degrees is 45 / kDegreesPerUnit = 2^29 = 536870912 units.
constexpr double kDegreesPerUnit = 8.381903171539307e-8;  // 180 / 2^31
// Used when a content-page request carries no limit or a limit of 0.
constexpr std::uint64_t kWaypointPageSize = 2;
// Sent as field 6 of every full waypoint record.
constexpr std::uint64_t kWaypointSymbol = 8284;

// Times are varints of their 64-bit two's complement.
std::uint64_t time_varint(std::int64_t t) { return static_cast<std::uint64_t>(t); }

Bytes cat(std::initializer_list<gfdi::ByteView> parts) { return gfdi::protobuf_concat(parts); }

// Accepts negative integers and unsigned values up to the int64 maximum. A float such as 1.5, a
// string, or an unsigned value above 2^63-1 gives nullopt, so the caller keeps its fallback.
std::optional<std::int64_t> signed_integer(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Only a non-negative integer counts. A negative one is stored as a signed integer and so gives
// nullopt, which leaves the default in place.
std::optional<std::uint64_t> unsigned_integer(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return std::nullopt;
}

// A key that is absent and a key that holds JSON null are both treated as missing.
const json* member(const json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || it->is_null() ? nullptr : &*it;
}

// Absent bytes give an empty string.
std::string hex_of(const std::optional<Bytes>& b) { return b ? gfdi::hex_encode(*b) : std::string(); }

// Least significant byte first, so 0x01020304 is appended as 04 03 02 01.
void append_u32_le(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// A parse failure returns the reader's own message. A top-level value that is not an object
// reports collectionGuid missing. A missing or non-array waypoints list yields a plan with no
// waypoints, while a single waypoint without a string guid rejects the whole plan.
std::variant<EtrexPlan, std::string> read_plan(const std::string& plan_json) {
  json root;
  try {
    root = json::parse(plan_json);
  } catch (const json::exception& e) {
    return std::string(e.what());
  }
  const json* guid = root.is_object() ? member(root, "collectionGuid") : nullptr;
  if (!guid || !guid->is_string()) return std::string("collectionGuid missing");
  EtrexPlan plan;
  plan.collection_guid = gfdi::hex_decode(guid->get<std::string>());
  if (auto* v = member(root, "collectionName"); v && v->is_string()) plan.collection_name = v->get<std::string>();
  // A nowS that is not an integer becomes 0. Bad idleMs or maxMs values keep the struct defaults
  // of 20000 and 300000.
  if (auto* v = member(root, "nowS")) plan.now_s = signed_integer(*v).value_or(0);
  if (auto* v = member(root, "idleMs")) plan.idle_ms = unsigned_integer(*v).value_or(plan.idle_ms);
  if (auto* v = member(root, "maxMs")) plan.max_ms = unsigned_integer(*v).value_or(plan.max_ms);
  const json* list = member(root, "waypoints");
  if (!list || !list->is_array()) return plan;
  for (const json& w : *list) {
    const json* g = w.is_object() ? member(w, "guid") : nullptr;
    if (!g || !g->is_string()) return std::string("waypoint guid missing");
    EtrexWaypoint wp;
    wp.guid = gfdi::hex_decode(g->get<std::string>());
    if (auto* v = member(w, "name"); v && v->is_string()) wp.name = v->get<std::string>();
    if (auto* v = member(w, "lat"); v && v->is_number()) wp.lat = v->get<double>();
    if (auto* v = member(w, "lon"); v && v->is_number()) wp.lon = v->get<double>();
    if (auto* v = member(w, "ele"); v && v->is_number()) wp.ele = v->get<double>();
    // The creation time falls back to nowS, and the modification time falls back to the creation
    // time. So a waypoint with only createdS 100 gets modifiedS 100 as well.
    wp.created_s = plan.now_s;
    if (auto* v = member(w, "createdS")) wp.created_s = signed_integer(*v).value_or(plan.now_s);
    wp.modified_s = wp.created_s;
    if (auto* v = member(w, "modifiedS")) wp.modified_s = signed_integer(*v).value_or(wp.created_s);
    plan.waypoints.push_back(std::move(wp));
  }
  return plan;
}

// Worked example: -45 degrees rounds to -536870912, whose low 32 bits are 0xE0000000. A value
// beyond the int64 range saturates first, so a huge positive input ends as 0xFFFFFFFF.
std::uint32_t coordinate_units(double degrees) {
  const double q = std::round(degrees / kDegreesPerUnit);
  std::int64_t units = 0;
  if (std::isnan(q)) units = 0;
  else if (q >= 9223372036854775807.0) units = std::numeric_limits<std::int64_t>::max();
  else if (q <= -9223372036854775808.0) units = std::numeric_limits<std::int64_t>::min();
  else units = static_cast<std::int64_t>(q);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(units) & 0xFFFFFFFFu);
}

// Only the first decoded field matters. Its bytes count as a body only when that field is
// length-delimited.
std::optional<Bytes> PlanUploadFlow::handle(gfdi::ByteView payload) {
  auto fields = gfdi::decode_fields(payload);
  if (fields.empty()) return std::nullopt;
  const auto& f = fields.front();
  const Bytes* body = f.wire == gfdi::wire_bytes && f.bytes ? &*f.bytes : nullptr;
  switch (f.field) {
    case 1:
      return pb_bytes(2, cat({pb_varint(1, 1), pb_varint(3, 2), pb_bytes(4, gfdi::app_uuid), pb_varint(5, 10)}));
    case 2:
      if (body) actual_capabilities_ = varint_of(gfdi::decode_fields(*body), 7);
      return std::nullopt;
    // The sync counts as done only once the served set holds at least as many guids as the plan
    // has waypoints. A plan with no waypoints is therefore done at the first field-3 payload.
    case 3:
      finished_ = true;
      done_ = served_.size() >= plan_.waypoints.size();
      return std::nullopt;
    case 4:
      ++coll_list_reqs_;
      return pb_bytes(5, cat({pb_varint(1, 0), pb_bytes(2, collection_list(body))}));
    case 6:
      return pb_bytes(7, content_page(body));
    case 10: {
      auto entry = cat({pb_bytes(1, plan_.collection_guid), pb_varint(2, 0), pb_varint(3, 1),
                        protobuf_id_entry(4, time_varint(plan_.now_s))});
      return pb_bytes(11, cat({pb_varint(1, 0), pb_bytes(2, pb_bytes(1, entry))}));
    }
    case 12:
      return pb_bytes(13, waypoint_data(body));
    case 16:
      return pb_bytes(17, waypoint_metadata(body));
    // The reply echoes the requested field 1 plus one, so 4 gives 5; with no body or no field 1 it
    // gives 1.
    case 18: {
      std::uint64_t n = 1;
      if (body) {
        if (auto v = varint_if(gfdi::decode_fields(*body), 1)) n = *v + 1;
      }
      return pb_bytes(19, cat({pb_varint(1, n), pb_varint(3, 1), pb_varint(4, 1), pb_varint(5, 1)}));
    }
    default:
      return plain_answer(f.field);
  }
}

// Lists each distinct byte blob collected from the request once, deduplicated by hex, with time 0.
// The plan's own collection is then appended, stamped with now_s, unless the request already named
// it.
Bytes PlanUploadFlow::collection_list(const Bytes* body) {
  Bytes list;
  std::set<std::string> seen;
  if (body) {
    std::vector<Bytes> blobs;
    gfdi::collect_byte_blobs(*body, 0, blobs);
    for (auto& b : blobs) {
      if (!seen.insert(gfdi::hex_encode(b)).second) continue;
      gfdi::append(list, pb_bytes(1, cat({pb_bytes(1, b), protobuf_id_entry(2, 0), pb_varint(3, 0)})));
    }
  }
  if (!seen.count(gfdi::hex_encode(plan_.collection_guid))) {
    gfdi::append(list, pb_bytes(1, cat({pb_bytes(1, plan_.collection_guid),
                                        protobuf_id_entry(2, time_varint(plan_.now_s)), pb_varint(3, 0)})));
  }
  return list;
}

// Worked example with 3 waypoints and limit 2: offset 0 gives end 2, page 2, more set and next
// offset 2. Offset 2 then gives end 3, page 1 and no field 3. An offset at or past the count gives
// an empty page.
Bytes PlanUploadFlow::content_page(const Bytes* body) {
  std::string guid;
  std::uint64_t kind = 0, offset = 0, limit = kWaypointPageSize;
  if (body) {
    if (auto s = bytes_of(gfdi::decode_fields(*body), 1)) {
      auto sf = gfdi::decode_fields(*s);
      auto target = inner(sf, 1);
      guid = hex_of(bytes_of(target, 1));
      kind = varint_of(target, 2);
      offset = varint_of(sf, 2);
      limit = varint_of(sf, 3);
      if (limit == 0) limit = kWaypointPageSize;
    }
  }
  list_kinds_.insert(kind);
  // A request for any other collection gets only the plan's collection guid, with no content.
  if (guid != gfdi::hex_encode(plan_.collection_guid)) {
    return cat({pb_varint(1, 0), pb_bytes(2, pb_bytes(1, plan_.collection_guid))});
  }
  if (offset == 0) name_served_ = true;
  const std::uint64_t count = plan_.waypoints.size();
  // Taking min(limit, count - offset) first keeps offset + limit from overflowing when the limit
  // is huge.
  const std::uint64_t end = offset >= count ? offset : std::min(count, offset + std::min(limit, count - offset));
  const std::uint64_t page = end - offset;
  const bool more = offset + page < count;
  Bytes refs;
  for (std::uint64_t i = offset; i < end; ++i) {
    const auto& w = plan_.waypoints[i];
    gfdi::append(refs, pb_bytes(1, cat({pb_bytes(1, w.guid), protobuf_id_entry(2, time_varint(w.modified_s)),
                                        pb_varint(3, 0), pb_varint(4, 0)})));
  }
  Bytes collection = pb_bytes(1, plan_.collection_guid);
  // The name and creation time go out only with the first page, which is also when name_served_
  // was set.
  if (offset == 0) {
    const auto* name = reinterpret_cast<const std::uint8_t*>(plan_.collection_name.data());
    gfdi::append(collection, pb_bytes(2, cat({protobuf_id_entry(1, time_varint(plan_.now_s)),
                                             pb_bytes(2, gfdi::ByteView(name, plan_.collection_name.size()))})));
  }
  gfdi::append(collection, pb_bytes(3, refs));
  Bytes out = cat({pb_varint(1, more ? 1 : 0), pb_bytes(2, collection)});
  if (more) gfdi::append(out, pb_varint(3, offset + page));
  return out;
}

// The waypoint is found by comparing hex guids. An unknown guid gets a bare status of 0. A part of
// 2 or more gets a short entry with the creation time and an empty field 2. Only the full part-1
// record adds the guid to served_, and adding the same guid twice counts once.
Bytes PlanUploadFlow::waypoint_data(const Bytes* body) {
  std::string guid;
  std::uint64_t part = 1;
  if (body) {
    auto a = inner(gfdi::decode_fields(*body), 1);
    if (auto b = bytes_of(a, 1)) {
      auto bf = gfdi::decode_fields(*b);
      guid = hex_of(bytes_of(bf, 1));
      part = varint_if(bf, 2).value_or(1);
    }
  }
  const EtrexWaypoint* w = nullptr;
  for (auto& c : plan_.waypoints) {
    if (gfdi::hex_encode(c.guid) == guid) {
      w = &c;
      break;
    }
  }
  if (!w) return pb_varint(1, 0);
  if (part >= 2) {
    auto later = cat({protobuf_id_entry(1, time_varint(w->created_s)), pb_bytes(2, Bytes{})});
    return cat({pb_varint(1, 0), pb_bytes(2, cat({pb_bytes(1, w->guid), pb_bytes(3, later)}))});
  }
  Bytes data = protobuf_id_entry(1, time_varint(w->created_s));
  data.push_back(0x11);  // field 2, fixed 64-bit: latitude then longitude
  append_u32_le(data, coordinate_units(w->lat));
  append_u32_le(data, coordinate_units(w->lon));
  const auto* name = reinterpret_cast<const std::uint8_t*>(w->name.data());
  gfdi::append(data, pb_bytes(3, gfdi::ByteView(name, w->name.size())));
  gfdi::append(data, pb_varint(4, time_varint(w->modified_s)));
  data.push_back(0x2D);  // field 5, fixed 32-bit: the elevation as a float
  // A missing elevation is sent as 0.0.
  const float ele = static_cast<float>(w->ele.value_or(0.0));
  std::uint32_t ele_bits;
  std::memcpy(&ele_bits, &ele, sizeof ele_bits);
  append_u32_le(data, ele_bits);
  gfdi::append(data, cat({pb_varint(6, kWaypointSymbol), pb_varint(7, 0), pb_varint(8, 12), pb_varint(9, 1)}));
  served_.insert(guid);
  return cat({pb_varint(1, 0), pb_bytes(2, cat({pb_bytes(1, w->guid), pb_bytes(2, data)}))});
}

// Sends one waypoint per reply, chosen by the index in field 3. With 3 waypoints, index 1 replies
// with more set and next index 2, while index 2 is the last and carries no field 3. An index past
// the end gets only status 0.
Bytes PlanUploadFlow::waypoint_metadata(const Bytes* body) const {
  const std::uint64_t index = body ? varint_of(gfdi::decode_fields(*body), 3) : 0;
  const std::uint64_t count = plan_.waypoints.size();
  if (index >= count) return pb_varint(1, 0);
  const auto& w = plan_.waypoints[index];
  const bool more = index + 1 < count;
  auto entry = cat({pb_bytes(1, w.guid), pb_varint(2, 0), protobuf_id_entry(3, time_varint(w.created_s)),
                    protobuf_id_entry(4, time_varint(w.modified_s)), pb_varint(5, 1)});
  Bytes out = cat({pb_varint(1, more ? 1 : 0), pb_bytes(2, pb_bytes(1, entry))});
  if (more) gfdi::append(out, pb_varint(3, index + 1));
  return out;
}

// The set keeps the kinds ascending, so a result looks like: coll: f4x2 f6kind=0/3 name="Trip"
// sent=true.
std::string PlanUploadFlow::diagnostics() const {
  std::string kinds;
  for (auto k : list_kinds_) kinds += (kinds.empty() ? "" : "/") + std::to_string(k);
  if (kinds.empty()) kinds = "none";
  return "coll: f4x" + std::to_string(coll_list_reqs_) + " f6kind=" + kinds + " name=\"" + plan_.collection_name +
         "\" sent=" + (name_served_ ? "true" : "false");
}

asio::awaitable<commands::CommandResult> etrex_upload_plan(ble::BleState& state, const std::string& device_id,
                                                           const std::string& plan_json) {
  auto read = read_plan(plan_json);
  // A bad plan returns its error text before any session starts.
  if (auto* e = std::get_if<std::string>(&read)) co_return commands::CommandError{*e};
  auto plan = std::get<EtrexPlan>(std::move(read));
  SessionSetup setup{"upload",
                     gfdi::build_start_sync(gfdi::SYNC_TYPE_FULL, gfdi::SYNC_CAPABILITIES_COLLECTION,
                                            gfdi::SYNC_CAPABILITY_DESCRIPTORS),
                     plan.idle_ms, plan.max_ms};
  PlanUploadFlow flow(std::move(plan));
  // Captures the flow by reference, which holds because the session is awaited inside this
  // coroutine while flow is still alive.
  std::function<nlohmann::ordered_json()> result = [&flow] {
    return nlohmann::ordered_json{{"served", flow.served()}, {"diagnostics", flow.diagnostics()}};
  };
  auto session = run_session(state, device_id, flow, std::move(setup), std::move(result));
  // Awaiting here keeps this frame, and so the flow, alive until run_session has built the result.
  co_return co_await std::move(session);
}

}  // namespace sluice::etrex
