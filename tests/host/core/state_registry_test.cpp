#include "core/state_registry.hpp"

#include <gtest/gtest.h>


namespace sluice {
namespace {

// Stand-ins that carry the device states' full type names, so that the registry's own behaviour is tested
// without building (or including) the device subsystems.
template <const char* const* Name>
struct NamedState {
  // Each distinct pointer argument makes a distinct type, so the four aliases below are four
  // separate registry keys built from one template.
  static constexpr const char* kTypeName = *Name;
};
constexpr const char* kMdns = "sluice_lib::MdnsState";
constexpr const char* kBle = "sluice_lib::ble::BleState";
constexpr const char* kBond = "sluice_lib::bond::windows_impl::BondState";
constexpr const char* kSpp = "sluice_lib::spp::windows_impl::SppState";
using Mdns = NamedState<&kMdns>;
using Ble = NamedState<&kBle>;
using Bond = NamedState<&kBond>;
using Spp = NamedState<&kSpp>;

struct Counter {
  // Supplies the name the registry prints in its stop messages.
  static constexpr const char* kTypeName = "test::Counter";
  explicit Counter(int start = 0) : value(start) {}
  int value;
};

TEST(StateRegistry, ManagesOneInstancePerType) {
  StateRegistry registry;
  EXPECT_EQ(registry.find<Counter>(), nullptr);
  // The argument is passed on to Counter's constructor. The returned reference is the stored
  // instance, which get then returns at the same address.
  Counter& c = registry.manage<Counter>(7);
  EXPECT_EQ(&registry.get<Counter>(), &c);
  EXPECT_EQ(registry.get<Counter>().value, 7);
  EXPECT_TRUE(registry.contains(typeid(Counter)));
  EXPECT_FALSE(registry.contains(typeid(Ble)));
}

TEST(StateRegistry, TheFourDeviceStatesCoexist) {
  StateRegistry registry;
  auto* mdns = &registry.manage<Mdns>();
  auto* ble = &registry.manage<Ble>();
  auto* bond = &registry.manage<Bond>();
  auto* spp = &registry.manage<Spp>();
  EXPECT_EQ(&registry.get<Mdns>(), mdns);
  EXPECT_EQ(&registry.get<Ble>(), ble);
  EXPECT_EQ(&registry.get<Bond>(), bond);
  EXPECT_EQ(&registry.get<Spp>(), spp);
}

template <class T>
void register_twice() {
  // Each call builds a fresh registry, so only the second manage in the same registry triggers the
  // stop.
  StateRegistry registry;
  registry.manage<T>();
  registry.manage<T>();
}

TEST(StateRegistryDeathTest, SecondRegistrationStopsWithTheFullTypeName) {
  EXPECT_DEATH(register_twice<Mdns>(), "state for type 'sluice_lib::MdnsState' is already being managed");
  EXPECT_DEATH(register_twice<Ble>(),
               "state for type 'sluice_lib::ble::BleState' is already being managed");
  EXPECT_DEATH(register_twice<Bond>(),
               "state for type 'sluice_lib::bond::windows_impl::BondState' is already being managed");
  EXPECT_DEATH(register_twice<Spp>(),
               "state for type 'sluice_lib::spp::windows_impl::SppState' is already being managed");
}

// Unlike find, get has no null result: a missing type ends the program with the type's name.
TEST(StateRegistryDeathTest, GettingAnUnmanagedStateStops) {
  StateRegistry registry;
  EXPECT_DEATH(registry.get<Ble>(), "state for type 'sluice_lib::ble::BleState' is not managed");
}

}  // namespace
}  // namespace sluice
