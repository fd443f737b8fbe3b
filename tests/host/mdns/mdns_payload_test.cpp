/*
 * Tests the JSON the mDNS code sends to the page: the full service type built from a short name,
 * the payload for a found service, and the payload for a lost one. Each test calls the free
 * functions directly and compares either the exact dumped text or single fields. Comparing exact
 * text fixes both the key order and the trimming of names.
 */
#include "mdns/mdns_payload.hpp"

#include <gtest/gtest.h>

#include "mdns/full_type.hpp"

namespace sluice::mdns {
namespace {

// Leading underscores are stripped and one is put back, so "tarn", "_tarn" and "__tarn" all give
// "_tarn._tcp.local.". Trailing and inner underscores stay, and an empty or all-underscore name
// still gives "_._tcp.local.".
TEST(FullServiceType, DropsLeadingUnderscoresAndAddsTcpLocal) {
  const struct {
    const char* given;
    const char* full;
  } cases[] = {
      {"tarn", "_tarn._tcp.local."},   {"_tarn", "_tarn._tcp.local."}, {"__tarn", "_tarn._tcp.local."},
      {"", "_._tcp.local."},           {"___", "_._tcp.local."},       {"tarn_", "_tarn_._tcp.local."},
      {"_a_b", "_a_b._tcp.local."},
  };
  for (const auto& c : cases) EXPECT_EQ(full_service_type(c.given), c.full) << "given \"" << c.given << "\"";
}

// dump() is compared as text, so the keys must come out in this order: name, serviceType,
// fullname, hostName, addresses, port. The host name also loses its final dot here, turning
// "unit-07.local." into "unit-07.local".
TEST(FoundPayload, CarriesTheKeysInThePagesOrder) {
  const ResolvedService service{"unit-07._tarn._tcp.local.", "unit-07.local.", 8083, {"192.168.1.20"}};
  EXPECT_EQ(found_payload("_tarn._tcp.local.", service).dump(),
            R"({"name":"unit-07","serviceType":"_tarn._tcp.local.","fullname":"unit-07._tarn._tcp.local.",)"
            R"("hostName":"unit-07.local","addresses":["192.168.1.20"],"port":8083})");
}

// name is the fullname up to its first dot: "no-dot" stays whole and ".leading" gives "". hostName
// loses every trailing dot, so "unit-07.local..." becomes "unit-07.local" and "..." becomes "".
TEST(FoundPayload, NameAndHostNameEdges) {
  const struct {
    const char* fullname;
    const char* host_name;
    const char* name;
    const char* shown_host;
  } cases[] = {
      {"unit-07._tarn._tcp.local.", "unit-07.local", "unit-07", "unit-07.local"},
      {"unit-07._tarn._tcp.local.", "unit-07.local...", "unit-07", "unit-07.local"},
      {"no-dot", "host", "no-dot", "host"},
      {".leading", "...", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto payload = found_payload("_tarn._tcp.local.", {c.fullname, c.host_name, 1, {}});
    EXPECT_EQ(payload["name"], c.name) << c.fullname;
    EXPECT_EQ(payload["fullname"], c.fullname);
    EXPECT_EQ(payload["hostName"], c.shown_host) << c.host_name;
  }
}

// An empty address list must still come out as an array, not null. Ports 0 and 65535 are the ends
// of the 16-bit range, and IPv4 and IPv6 addresses are kept in the order given.
TEST(FoundPayload, AddressesMayBeEmptyOrManyAndPortsSpanTheRange) {
  auto empty = found_payload("_t._tcp.local.", {"a._t._tcp.local.", "a.local.", 0, {}});
  EXPECT_TRUE(empty["addresses"].is_array());
  EXPECT_TRUE(empty["addresses"].empty());
  EXPECT_EQ(empty["port"], 0);

  auto many = found_payload("_t._tcp.local.", {"a._t._tcp.local.", "a.local.", 65535, {"10.0.0.1", "fe80::1"}});
  EXPECT_EQ(many["addresses"], nlohmann::ordered_json::parse(R"(["10.0.0.1","fe80::1"])"));
  EXPECT_EQ(many["port"], 65535);
}

TEST(LostPayload, CarriesTheFullNameOnly) {
  EXPECT_EQ(lost_payload("unit-07._tarn._tcp.local.").dump(), R"({"fullname":"unit-07._tarn._tcp.local."})");
}

}  // namespace
}  // namespace sluice::mdns
