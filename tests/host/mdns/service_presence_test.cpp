/*
 * Tests ServicePresence, which tracks on which links each service instance is seen and which
 * address each link resolved. appear answers true only when an instance gains its first link, and
 * vanish only when it loses its last one. resolve answers the union of the addresses of the
 * instance's current links.
 */
#include "platform/avahi/service_presence.hpp"

#include <gtest/gtest.h>

namespace sluice::platform::avahi {
namespace {

const std::string kUnit = "unit-07._tarn._tcp.local.";
constexpr ServiceLink kLoV4{1, 0};
// Same first member as kLoV4, different second, so it counts as a separate link of the same
// instance.
constexpr ServiceLink kLoV6{1, 1};
constexpr ServiceLink kEthV4{2, 0};

// Trace: the first appear is true; a second link or a repeat is false. Vanishing kLoV4 is false
// while kLoV6 remains; vanishing kLoV6 is true, and vanishing it again is false. After that, a new
// appear is true again.
TEST(ServicePresence, FoundWithTheFirstLinkAndGoneWithTheLast) {
  ServicePresence presence;
  EXPECT_TRUE(presence.appear(kUnit, kLoV4));
  EXPECT_FALSE(presence.appear(kUnit, kLoV6));
  EXPECT_FALSE(presence.appear(kUnit, kLoV6));  // reported twice on one link
  EXPECT_FALSE(presence.vanish(kUnit, kLoV4));
  EXPECT_FALSE(presence.vanish(kUnit, kLoV4));  // already gone there
  EXPECT_TRUE(presence.vanish(kUnit, kLoV6));
  EXPECT_FALSE(presence.vanish(kUnit, kLoV6));
  EXPECT_TRUE(presence.appear(kUnit, kLoV6));  // back again: found again
}

// Presence is kept per fullname. Vanishing an unknown name answers false and leaves the other
// instances as they were.
TEST(ServicePresence, InstancesAreKeptApart) {
  ServicePresence presence;
  EXPECT_TRUE(presence.appear(kUnit, kLoV4));
  EXPECT_TRUE(presence.appear("unit-08._tarn._tcp.local.", kLoV4));
  EXPECT_FALSE(presence.vanish("unknown._tarn._tcp.local.", kLoV4));
  EXPECT_TRUE(presence.vanish(kUnit, kLoV4));
  EXPECT_EQ(presence.resolve("unit-08._tarn._tcp.local.", kLoV4, "10.0.0.8"), std::vector<std::string>{"10.0.0.8"});
}

TEST(ServicePresence, ResolutionsGiveTheUnionOfTheLinksAddresses) {
  ServicePresence presence;
  presence.appear(kUnit, kLoV4);
  presence.appear(kUnit, kLoV6);
  presence.appear(kUnit, kEthV4);
  EXPECT_EQ(presence.resolve(kUnit, kLoV4, "127.0.0.20"), std::vector<std::string>{"127.0.0.20"});
  EXPECT_EQ(presence.resolve(kUnit, kLoV6, "127.0.0.20"), std::vector<std::string>{"127.0.0.20"});  // once
  EXPECT_EQ(presence.resolve(kUnit, kEthV4, "192.168.1.20"),
            (std::vector<std::string>{"127.0.0.20", "192.168.1.20"}));

  // A link's new address replaces its old one.
  EXPECT_EQ(presence.resolve(kUnit, kEthV4, "192.168.1.21"),
            (std::vector<std::string>{"127.0.0.20", "192.168.1.21"}));

  // A link that went takes its address with it.
  presence.vanish(kUnit, kLoV4);
  // With both loopback links gone, only the kEthV4 address remains in the union.
  presence.vanish(kUnit, kLoV6);
  EXPECT_EQ(presence.resolve(kUnit, kEthV4, "192.168.1.21"), std::vector<std::string>{"192.168.1.21"});
}

}  // namespace
}  // namespace sluice::platform::avahi
