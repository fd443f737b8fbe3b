// The plan reader, the coordinate units, the plan upload flow request by request, and an upload through the
// scripted handheld.

#include <cmath>

#include "etrex/upload.hpp"
#include "gfdi/builders.hpp"
#include "handheld.hpp"

namespace sluice::etrex::test {
namespace {

// Tests the upload side on three levels: plan JSON parsing with its errors and defaults, the
// coordinate unit conversion, and PlanUploadFlow answering one protobuf request at a time. It then
// runs whole uploads through the scripted handheld session. plan_of builds plan JSON that read()
// parses into an EtrexPlan. The request helpers (content_request, data_request) build the nested
// b/v fields the flow expects, and expected replies are assembled from the same builders.
const std::string kColl = "00112233445566778899aabbccddeeff";
// Gives 32 hex digits whose second-to-last digit is i, for example "...ae20" for i = 2. Indexing
// "0123456789" limits i to 0..9.
std::string wp_guid(int i) { return "a0a1a2a3a4a5a6a7a8a9aaabacadae" + std::string(1, "0123456789"[i]) + "0"; }

// Waypoint i is named "P<i+1>", with createdS 1600000000 + i and the same coordinates for every
// waypoint. update() overwrites any top-level key also given in extra.
nlohmann::json plan_of(int waypoints, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json p = {{"collectionGuid", kColl}, {"collectionName", "Campaign A"}, {"nowS", 1700000000}};
  p["waypoints"] = nlohmann::json::array();
  for (int i = 0; i < waypoints; ++i)
    p["waypoints"].push_back({{"guid", wp_guid(i)}, {"name", "P" + std::to_string(i + 1)}, {"lat", 45.464425},
                              {"lon", 9.18951}, {"createdS", 1600000000 + i}});
  p.update(extra);
  return p;
}
// std::get throws std::bad_variant_access when read_plan returns an error string, so this suits
// only plans that are valid.
EtrexPlan read(const nlohmann::json& j) { return std::get<EtrexPlan>(read_plan(j.dump())); }

TEST(PlanReader, ErrorsAndDefaults) {
  EXPECT_EQ(std::get<std::string>(read_plan("{}")), "collectionGuid missing");
  EXPECT_EQ(std::get<std::string>(read_plan("[1]")), "collectionGuid missing");
  EXPECT_EQ(std::get<std::string>(read_plan(R"({"collectionGuid": 5})")), "collectionGuid missing");
  // The first waypoint has a guid but the second lacks one, so one bad waypoint is enough to fail
  // the whole plan. A non-object waypoint fails the same way.
  EXPECT_EQ(std::get<std::string>(read_plan(R"({"collectionGuid": "ab", "waypoints": [{"guid": "01"}, {"name": 1}]})")),
            "waypoint guid missing");
  EXPECT_EQ(std::get<std::string>(read_plan(R"({"collectionGuid": "ab", "waypoints": [3]})")), "waypoint guid missing");
  EXPECT_NE(std::get<std::string>(read_plan("{nope")).find("parse error"), std::string::npos);
  // Numbers with a fraction or an exponent, or negative limits, take the defaults; null is absent.
  auto p = read(nlohmann::json::parse(
      R"({"collectionGuid": "ab", "nowS": 1.7e9, "idleMs": 20000.0, "maxMs": -5, "waypoints":
          [{"guid": "01", "lat": null, "ele": null, "createdS": 2e3}], "collectionName": 7})"));
  // nowS written as 1.7e9 falls back to 0, and maxMs -5 falls back to 300000. A null elevation
  // stays absent, and createdS 2e3 becomes 0.
  EXPECT_EQ(p.now_s, 0);
  EXPECT_EQ(p.idle_ms, 20000u);
  EXPECT_EQ(p.max_ms, 300000u);
  EXPECT_EQ(p.collection_name, "");
  ASSERT_EQ(p.waypoints.size(), 1u);
  EXPECT_FALSE(p.waypoints[0].ele);
  EXPECT_EQ(p.waypoints[0].created_s, 0);
  // A negative nowS is kept and small limits are taken as given. modifiedS, when absent, takes
  // createdS: 4 here.
  auto q = read(nlohmann::json::parse(R"({"collectionGuid": "ab", "nowS": -5, "idleMs": 7, "maxMs": 9,
                                          "waypoints": [{"guid": "01", "createdS": 4}]})"));
  EXPECT_EQ(q.now_s, -5);
  EXPECT_EQ(q.idle_ms, 7u);
  EXPECT_EQ(q.waypoints[0].modified_s, 4);
}

TEST(CoordinateUnits, RoundHalvesAwayFromZeroAndSaturate) {
  struct Case {
    double degrees;
    std::string le_hex;
  } cases[] = {
      {45.464425, "c68b5420"},
      {0.5 * 8.381903171539307e-8, "01000000"},
      {-0.5 * 8.381903171539307e-8, "ffffffff"},
      {std::nan(""), "00000000"},
      {1e300, "ffffffff"},
      {-1e300, "00000000"},
      {180.0, "00000080"},
      {-180.0, "00000080"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    Bytes le;
    gfdi::write_u32_le(le, coordinate_units(c.degrees));
    EXPECT_EQ(gfdi::hex_encode(le), c.le_hex);
  }
}

Bytes guid(const std::string& hex) { return gfdi::hex_decode(hex); }
Bytes id(std::uint32_t n, std::uint64_t x) { return gfdi::protobuf_id_entry(n, x); }

TEST(PlanUploadFlow, AnswersByRequestNumber) {
  PlanUploadFlow f(read(plan_of(3)));
  // handle() returns nullopt when there is no answer, as for an empty request or request 2.
  EXPECT_FALSE(f.handle(Bytes{}));
  EXPECT_EQ(*f.handle(b(1, Bytes{})), b(2, cat({v(1, 1), v(3, 2), b(4, Bytes(gfdi::app_uuid.begin(), gfdi::app_uuid.end())), v(5, 10)})));
  EXPECT_FALSE(f.handle(b(2, v(7, 30))));
  EXPECT_EQ(*f.handle(b(10, Bytes{})),
            b(11, cat({v(1, 0), b(2, b(1, cat({b(1, guid(kColl)), v(2, 0), v(3, 1), id(4, 1700000000)})))})));
  // Field 1 of reply 19 is the request's field 1 plus one, so 4 gives 5.
  EXPECT_EQ(*f.handle(b(18, v(1, 4))), b(19, cat({v(1, 5), v(3, 1), v(4, 1), v(5, 1)})));
  EXPECT_EQ(*f.handle(v(18, 4)), b(19, cat({v(1, 1), v(3, 1), v(4, 1), v(5, 1)}))) << "no body: n = 1";
  EXPECT_EQ(*f.handle(b(40, Bytes{})), b(41, v(1, 0)));
  // Metadata by index: the last has more 0 and no field 3; past the end the plain answer.
  EXPECT_EQ(*f.handle(b(16, v(3, 2))),
            b(17, cat({v(1, 0), b(2, b(1, cat({b(1, guid(wp_guid(2))), v(2, 0), id(3, 1600000002), id(4, 1600000002), v(5, 1)})))})));
  // For index 0 of three waypoints the reply ends with field 3 = 1, whose value byte is the last
  // one.
  EXPECT_EQ(f.handle(b(16, v(3, 0)))->back(), 1) << "more: field 3 = 1";
  // Index 3 is past the three waypoints, so only field 1 = 0 comes back.
  EXPECT_EQ(*f.handle(b(16, v(3, 3))), b(17, v(1, 0)));
}

TEST(PlanUploadFlow, CollectionListEchoesTheHandheldsAndAddsThePlansOnce) {
  PlanUploadFlow f(read(plan_of(1)));
  auto theirs = id16(0x55);
  auto body = b(1, b(1, b(1, theirs)));  // nested
  // The handheld's id is found at any nesting depth. It is echoed with time 0, and the plan's
  // collection follows with nowS as its time.
  EXPECT_EQ(*f.handle(b(4, body)),
            b(5, cat({v(1, 0), b(2, cat({b(1, cat({b(1, theirs), id(2, 0), v(3, 0)})),
                                          b(1, cat({b(1, guid(kColl)), id(2, 1700000000), v(3, 0)}))}))})));
  // The handheld already names the plan's collection: listed once, with time 0.
  EXPECT_EQ(*f.handle(b(4, b(1, guid(kColl)))),
            b(5, cat({v(1, 0), b(2, b(1, cat({b(1, guid(kColl)), id(2, 0), v(3, 0)})))})));
}

Bytes content_request(const std::string& g, std::uint64_t kind, std::uint64_t offset, std::uint64_t limit) {
  // Field 1 names the collection guid and kind, field 2 is the offset, field 3 the limit.
  return b(6, b(1, cat({b(1, cat({b(1, guid(g)), v(2, kind)})), v(2, offset), v(3, limit)})));
}

TEST(PlanUploadFlow, ContentPagesOfTwoWithTheNameOnTheFirst) {
  PlanUploadFlow f(read(plan_of(3)));
  auto ref = [](int i) { return b(1, cat({b(1, guid(wp_guid(i))), id(2, 1600000000 + i), v(3, 0), v(4, 0)})); };
  auto name = b(2, cat({id(1, 1700000000), b(2, Bytes{'C', 'a', 'm', 'p', 'a', 'i', 'g', 'n', ' ', 'A'})}));
  // A limit of 0 still yields a page of two. The first page carries the collection name with nowS,
  // field 1 = 1 since more follow, and field 3 = 2.
  EXPECT_EQ(*f.handle(content_request(kColl, 9, 0, 0)),
            b(7, cat({v(1, 1), b(2, cat({b(1, guid(kColl)), name, b(3, cat({ref(0), ref(1)}))})), v(3, 2)})));
  // Offset 2 gives the last waypoint with more = 0. An offset past the end, like 7, gives an empty
  // list.
  EXPECT_EQ(*f.handle(content_request(kColl, 9, 2, 2)), b(7, cat({v(1, 0), b(2, cat({b(1, guid(kColl)), b(3, ref(2))}))})));
  EXPECT_EQ(*f.handle(content_request(kColl, 9, 7, 2)), b(7, cat({v(1, 0), b(2, cat({b(1, guid(kColl)), b(3, Bytes{})}))})));
  // Another collection: the plan's id alone; its kind still counts.
  EXPECT_EQ(*f.handle(content_request(std::string(32, 'f'), 4, 0, 2)), b(7, cat({v(1, 0), b(2, b(1, guid(kColl)))})));
  // The diagnostics record that request 4 was never handled (x0), the kinds seen in order, the
  // name and whether content was sent.
  EXPECT_EQ(f.diagnostics(), "coll: f4x0 f6kind=4/9 name=\"Campaign A\" sent=true");
  PlanUploadFlow untouched(read(plan_of(1)));
  EXPECT_EQ(untouched.diagnostics(), "coll: f4x0 f6kind=none name=\"Campaign A\" sent=false");
}

Bytes data_request(const std::string& g, std::optional<std::uint64_t> part) {
  Bytes inner = b(1, guid(g));
  if (part) gfdi::append(inner, v(2, *part));
  return b(12, b(1, b(1, inner)));
}

TEST(PlanUploadFlow, WaypointDataCountsFirstPartsOnceAndDoneNeedsEveryWaypoint) {
  auto j = plan_of(2);
  j["waypoints"][1]["ele"] = 545.4;
  PlanUploadFlow f(read(j));
  auto data = *f.handle(data_request(wp_guid(1), std::nullopt));
  // 0x11 and 0x2D are raw protobuf keys: field 2 as a 64-bit value holding latitude then longitude
  // units, and field 5 as a 32-bit float elevation.
  auto expected_data = cat({id(1, 1600000001), Bytes{0x11}, gfdi::hex_decode("c68b5420"),
                            [] { Bytes le; gfdi::write_u32_le(le, coordinate_units(9.18951)); return le; }(),
                            b(3, Bytes{'P', '2'}), v(4, 1600000001), Bytes{0x2D},
                            [] { float e = 545.4f; Bytes le(4); std::memcpy(le.data(), &e, 4); return le; }(),
                            v(6, 8284), v(7, 0), v(8, 12), v(9, 1)});
  EXPECT_EQ(data, b(13, cat({v(1, 0), b(2, cat({b(1, guid(wp_guid(1))), b(2, expected_data)}))})));
  (void)f.handle(data_request(wp_guid(1), 1));  // twice: counts once
  // Part 2 of waypoint 0 answers with an empty data field and does not count as serving it;
  // served() stays 1.
  EXPECT_EQ(*f.handle(data_request(wp_guid(0), 2)),
            b(13, cat({v(1, 0), b(2, cat({b(1, guid(wp_guid(0))), b(3, cat({id(1, 1600000000), b(2, Bytes{})}))}))})));
  // An unknown guid gets only field 1 = 0.
  EXPECT_EQ(*f.handle(data_request(std::string(32, '0'), 1)), b(13, v(1, 0)));
  EXPECT_EQ(f.served(), 1u);
  (void)f.handle(v(3, 0));
  EXPECT_FALSE(f.done()) << "one waypoint was never fetched";
  (void)f.handle(data_request(wp_guid(0), 0));
  (void)f.handle(v(3, 0));
  EXPECT_TRUE(f.done());
  // No elevation: 0.0.
  PlanUploadFlow g(read(plan_of(1)));
  auto d = *g.handle(data_request(wp_guid(0), 1));
  // Without elevation, the four bytes after the 0x2D key are all zero.
  auto at = std::find(d.begin(), d.end(), std::uint8_t{0x2D});
  ASSERT_NE(at, d.end());
  EXPECT_EQ(Bytes(at + 1, at + 5), Bytes(4, 0));
}

TEST(PlanUploadFlow, AnEmptyPlanIsDoneAtTheFirstSyncComplete) {
  PlanUploadFlow f(read(plan_of(0)));
  // With no waypoints the first page has the name and an empty list, and the first sync complete
  // ends the flow.
  EXPECT_EQ(*f.handle(content_request(kColl, 0, 0, 2)),
            b(7, cat({v(1, 0), b(2, cat({b(1, guid(kColl)), b(2, cat({id(1, 1700000000), b(2, Bytes{'C', 'a', 'm', 'p', 'a', 'i', 'g', 'n', ' ', 'A'})})), b(3, Bytes{})}))})));
  (void)f.handle(v(3, 0));
  EXPECT_TRUE(f.done());
}

TEST_F(SessionFixture, FiveWaypointUploadServesAllAndFinishes) {
  std::vector<Bytes> script = {b(1, Bytes{}), b(2, v(7, 30)), b(4, Bytes{}), content_request(kColl, 1, 0, 2),
                               content_request(kColl, 1, 2, 2), content_request(kColl, 1, 4, 2), b(10, Bytes{})};
  for (int i = 0; i < 5; ++i) script.push_back(b(16, v(3, static_cast<std::uint64_t>(i))));
  for (int i = 0; i < 5; ++i) script.push_back(data_request(wp_guid(i), 1));
  script.push_back(data_request(wp_guid(0), 2));
  script.push_back(b(18, v(1, 0)));
  script.push_back(v(3, 0));
  handheld.script = script;
  auto r = value(finish(etrex_upload_plan(state, kHandheldId, plan_of(5).dump())));
  EXPECT_EQ(r["served"], 5);
  EXPECT_EQ(r["finished"], true);
  EXPECT_EQ(r["diagnostics"], "coll: f4x1 f6kind=1 name=\"Campaign A\" sent=true");
  std::vector<std::string> keys;
  for (auto& [key, _] : r.items()) keys.push_back(key);
  // The result keys come out in this fixed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"served", "diagnostics", "finished", "log"}));
  auto log = texts(r["log"]);
  EXPECT_EQ(log[3], "start sync (upload)");
  EXPECT_EQ(log.back(), "done: finished=true");
  // Every request but the 2 and 3 entries gets an answer, so two fewer answers than script
  // entries.
  EXPECT_EQ(handheld.answers.size(), script.size() - 2);  // requests 2 and 3 have no answer
}

TEST_F(SessionFixture, PlanErrorsComeBeforeAnyBluetoothWork) {
  world->clear_record();
  EXPECT_EQ(error(finish(etrex_upload_plan(state, kHandheldId, R"({"waypoints": []})"))), "collectionGuid missing");
  // An invalid plan fails in parsing, before any operation reaches the simulated world.
  EXPECT_TRUE(world->record().empty());
}

TEST_F(SessionFixture, AReplyTooBigForOneMessageIsLoggedNotSentAndTheLogStopsAt200Lines) {
  auto j = plan_of(1);
  // A 70000-character name makes the data reply exceed the largest GFDI payload, so it is logged
  // and not sent.
  j["waypoints"][0]["name"] = std::string(70000, 'x');
  j["idleMs"] = 20000;
  handheld.script.assign(210, data_request(wp_guid(0), 1));
  handheld.script.push_back(v(3, 0));
  // The handheld gets no answer to the oversized replies, so it moves on at every acknowledgement.
  handheld.advance_on_ack = true;
  auto r = value(finish(etrex_upload_plan(state, kHandheldId, j.dump())));
  // 210 requests produce more lines than the 200-line cap, which also cuts off the final "done"
  // line.
  EXPECT_EQ(r["log"].size(), 200u);
  EXPECT_NE(texts(r["log"]).at(4).find("not sent: too long for one GFDI message"), std::string::npos);
  EXPECT_NE(texts(r["log"]).back(), "done: finished=true") << "no room left for the last line";
  // All 210 requests name the same waypoint, which counts once.
  EXPECT_EQ(r["served"], 1) << "the request was handled even though its answer could not be sent";
}

}  // namespace
}  // namespace sluice::etrex::test
