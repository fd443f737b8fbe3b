// The track download flow, payload by payload, and one download through the scripted handheld.

#include <cmath>
#include <cstring>

#include "etrex/download.hpp"
#include "gfdi/builders.hpp"
#include "handheld.hpp"

namespace sluice::etrex::test {
namespace {

// Each pair is two little-endian 32-bit words; negative coordinates keep their two's-complement
// bits through the cast.
Bytes pairs(std::initializer_list<std::pair<std::int32_t, std::int32_t>> ps) {
  Bytes out;
  for (auto [lat, lon] : ps) {
    gfdi::write_u32_le(out, static_cast<std::uint32_t>(lat));
    gfdi::write_u32_le(out, static_cast<std::uint32_t>(lon));
  }
  return out;
}
// Times are packed varints written back to back with no field tags.
Bytes packed_varints(std::initializer_list<std::uint64_t> xs) {
  Bytes out;
  for (auto x : xs) gfdi::append(out, gfdi::encode_varint(x));
  return out;
}
// Elevations are the raw bits of 32-bit floats, written little-endian.
Bytes floats(std::initializer_list<float> fs) {
  Bytes out;
  for (float f : fs) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    gfdi::write_u32_le(out, u);
  }
  return out;
}
// Line data: 28 { 1: more, 2: { 8: { 2: pairs, 3: elevations, 4: times } }, 3: offset }.
Bytes line_data(const Bytes& ps, std::optional<Bytes> eles, std::optional<Bytes> times, std::optional<std::uint64_t> more,
                std::optional<std::uint64_t> offset = std::nullopt) {
  Bytes p = b(2, ps);
  if (eles) gfdi::append(p, b(3, *eles));
  if (times) gfdi::append(p, b(4, *times));
  Bytes body;
  // An absent optional field is left out rather than written as zero, so a test can tell "no more
  // flag" apart from "more = 0".
  if (more) gfdi::append(body, v(1, *more));
  gfdi::append(body, b(2, b(8, p)));
  if (offset) gfdi::append(body, v(3, *offset));
  return b(28, body);
}
// Each entry goes in field 1 of a list, the list goes in field 1, and that goes in field 24.
Bytes listing(std::initializer_list<Bytes> entries) {
  Bytes list;
  for (auto& e : entries) gfdi::append(list, b(1, e));
  return b(24, b(1, list));
}
Bytes line(const Bytes& id, std::optional<std::uint64_t> kind, std::optional<std::uint64_t> mark = std::nullopt) {
  Bytes e = b(1, id);
  if (kind) gfdi::append(e, v(2, *kind));
  if (mark) gfdi::append(e, v(3, *mark));
  return e;
}
Bytes item(const Bytes& id, std::uint64_t offset) { return gfdi::protobuf_item_message(id, offset); }

TEST(TrackDownloadFlow, ListingQueuesTracksAndCountsRoutesAndCoursesAsSkipped) {
  TrackDownloadFlow f;
  // Only id16(1) and id16(3) are queued; the 15-byte id and the entry carrying field 3 are not,
  // and two entries count as skipped. The field-25 answer asks straight away for the first queued
  // line from offset 0.
  auto answer = f.handle(listing({line(id16(1), 0), line(id16(2), 1), line(id16(3), 2), line(id16(4), 5),
                                  line(Bytes(15, 9), 0), line(id16(6), 0, 1)}));
  EXPECT_EQ(f.line_uuids, (std::vector<Bytes>{id16(1), id16(3)}));
  EXPECT_EQ(f.skipped_refs, 2u);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, b(25, cat({v(1, 0), b(2, item(id16(1), 0))})));
  // A second listing while a line is being read queues its ids without restarting anything.
  auto second = f.handle(listing({line(id16(7), 3)}));
  EXPECT_EQ(*second, b(25, v(1, 0)));
  // The queue holds what remains after the current line: id16(3) from the first listing, then
  // id16(7).
  EXPECT_EQ(f.queue, (std::deque<Bytes>{id16(3), id16(7)}));
}

TEST(TrackDownloadFlow, LineDataGivesPointsAndAsksForTheNextPage) {
  TrackDownloadFlow f;
  (void)f.handle(listing({line(id16(1), 0), line(id16(2), 0)}));
  // The second pair has no position: the third point takes the third time and the third elevation.
  auto a1 = f.handle(line_data(pairs({{1073741824, -1073741824}, {0x7FFFFFFF, 5}, {1, 0}}), floats({1.5f, 2.5f, 0.1f}),
                               packed_varints({1700000000, 1700000001, 1700000002}), 1, 400));
  // more = 1 with offset 400 asks for the same line again, starting at offset 400.
  EXPECT_EQ(*a1, b(29, b(1, item(id16(1), 400))));
  // Two pairs and one time: the second point has no time; elevations of 1e25 and NaN count as none.
  auto a2 = f.handle(line_data(pairs({{0, 0}, {0, 0}}), floats({1e25f, std::nanf("")}), packed_varints({7}), std::nullopt));
  EXPECT_EQ(*a2, b(29, b(1, item(id16(2), 0))));
  // more = 0 with an empty queue ends the reading.
  auto a3 = f.handle(line_data(pairs({{0, 0}}), floats({-INFINITY}), std::nullopt, 0));
  EXPECT_EQ(*a3, b(29, Bytes{})) << "empty queue: field 29 of length 0";
  // Five points in all: two from the first page (the pair with no position is dropped), two from
  // the second and one from the third. The float 0.1f prints as its double value,
  // 0.10000000149011612.
  EXPECT_EQ(points_json(f.points),
            "[{\"tMs\":1700000000000,\"lat\":90,\"lon\":-90,\"ele\":1.5},"
            "{\"tMs\":1700000002000,\"lat\":0.00000008381903171539307,\"lon\":0,\"ele\":0.10000000149011612},"
            "{\"tMs\":7000,\"lat\":0,\"lon\":0,\"ele\":null},"
            "{\"tMs\":null,\"lat\":0,\"lon\":0,\"ele\":null},"
            "{\"tMs\":null,\"lat\":0,\"lon\":0,\"ele\":null}]");
  auto parsed = nlohmann::json::parse(points_json(f.points));
  EXPECT_EQ(parsed.size(), 5u);
}

TEST(TrackDownloadFlow, OtherRequestsByTheirFirstField) {
  TrackDownloadFlow f;
  // An empty payload and a capability message (field 2, whose field 7 is stored) get no answer.
  EXPECT_FALSE(f.handle(Bytes{}));
  EXPECT_FALSE(f.handle(b(2, v(7, 31))));
  EXPECT_EQ(f.actual_capabilities, 31u);
  EXPECT_EQ(*f.handle(v(28, 0)), b(29, v(1, 0))) << "line data without bytes";
  // Each answer uses the request's field number plus one: 28 → 29, 41 → 42, 4 → 5, 32 → 33.
  EXPECT_EQ(*f.handle(v(41, 0)), b(42, v(1, 0)));
  // Entry list: entries echoed with their id and the value inside their field 2; field 3 only for number 1.
  auto entries = cat({b(1, cat({b(1, Bytes{0xAA}), b(2, v(1, 9))})), b(6, b(2, v(1, 4)))});
  EXPECT_EQ(*f.handle(b(4, b(1, entries))),
            b(5, cat({v(1, 0), b(2, cat({b(1, cat({b(1, Bytes{0xAA}), b(2, cat({v(1, 9), v(2, 0)})), v(3, 0)})),
                                          b(6, b(2, cat({v(1, 4), v(2, 0)})))}))})));
  EXPECT_EQ(*f.handle(b(4, Bytes{})), b(5, v(1, 0)));
  // Active lines: a = 0, b and c not 0, a 16-byte id.
  auto active = [](std::uint64_t a, std::uint64_t bb, std::uint64_t c, const Bytes& id) {
    return b(1, cat({v(1, a), v(2, bb), b(3, id), v(5, c)}));
  };
  // Only the first entry has a = 0 with b and c nonzero and a 16-byte id. So one active line is
  // counted, and its id is requested from offset 0.
  auto answer = f.handle(b(32, b(1, cat({active(0, 1, 1, id16(5)), active(1, 1, 1, id16(6)), active(0, 0, 1, id16(7)),
                                          active(0, 1, 0, id16(8))}))));
  EXPECT_EQ(f.active_lines, 1u);
  EXPECT_EQ(*answer, b(33, cat({v(1, 0), b(2, item(id16(5), 0))})));
  EXPECT_FALSE(f.done());
  // A field-3 request gets no answer and marks the flow done.
  EXPECT_FALSE(f.handle(v(3, 0)));
  EXPECT_TRUE(f.done());
  EXPECT_EQ(points_json({}), "[]");
}

TEST_F(SessionFixture, DownloadThroughTheHandheldGivesItsPointsAndTheLog) {
  handheld.script = {b(2, v(7, 2)), listing({line(id16(1), 0)}),
                     line_data(pairs({{1073741824, 536870912}}), floats({545.4f}), packed_varints({1000}), 0), v(3, 0)};
  auto r = value(finish(etrex_download_tracks(state, kHandheldId, 2, 20000, 120000)));
  EXPECT_EQ(r["finished"], true);
  EXPECT_EQ(r["lineCount"], 1);
  EXPECT_EQ(r["skipped"], 0);
  EXPECT_EQ(r["capabilities"], 2);
  // 536870912 = 2^29 gives 45 degrees; time 1000 s becomes 1000000 ms; 545.4f widens to
  // 545.4000244140625.
  EXPECT_EQ(r["pointsJson"], "[{\"tMs\":1000000,\"lat\":90,\"lon\":45,\"ele\":545.4000244140625}]");
  std::vector<std::string> keys;
  for (auto& [key, _] : r.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pointsJson", "lineCount", "skipped", "activeLines", "capabilities", "finished", "log"}));
  auto log = texts(r["log"]);
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log.front(), "registering GFDI");
  EXPECT_EQ(log[2], "sync-ready prelude");
  EXPECT_EQ(log[3], "start sync (download)");
  EXPECT_EQ(log.back(), "done: finished=true");
  // Only the listing and the line data received answers; the capability and field-3 messages get
  // none.
  EXPECT_EQ(handheld.answers.size(), 2u);
  // The incremental sync type reached the start-sync request.
  auto start_sync = handheld.received[3].payload;
  // The third argument of etrex_download_tracks, 2, appears in the fourth received message at
  // payload byte 14 + 6.
  EXPECT_EQ(start_sync[14 + 6], 2);
}

}  // namespace
}  // namespace sluice::etrex::test
