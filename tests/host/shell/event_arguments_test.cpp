#include <gtest/gtest.h>

#include <string>

#include "shell/event_arguments.hpp"

namespace sluice::shell {
namespace {

std::string string_entry(GVariant* dict, const char* key) {
  const char* text = nullptr;
  if (!g_variant_lookup(dict, key, "&s", &text)) return "<missing>";
  return text;
}

TEST(EventArguments, AreOwnedByTheCallerAndCarryTheEventAndItsPayload) {
  OwnedVariant arguments = event_arguments("instrument.readings", R"({"53aa":401.5,"note":"é \"q\""})");
  // Not floating: released by the caller once the web view has read them, whatever the web view does.
  EXPECT_FALSE(g_variant_is_floating(arguments.get()));
  EXPECT_TRUE(g_variant_is_of_type(arguments.get(), G_VARIANT_TYPE("a{sv}")));
  EXPECT_EQ(g_variant_n_children(arguments.get()), 2u);
  EXPECT_EQ(string_entry(arguments.get(), "event"), "instrument.readings");
  EXPECT_EQ(string_entry(arguments.get(), "payload"), R"({"53aa":401.5,"note":"é \"q\""})");
}

}  // namespace
}  // namespace sluice::shell
