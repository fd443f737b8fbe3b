/*
 * Builds the a{sv} dictionary for event delivery and sinks its floating reference, so the returned
 * OwnedVariant owns it.
 */
#include "shell/event_arguments.hpp"

namespace sluice::shell {

OwnedVariant event_arguments(const std::string& event, const std::string& payload_text) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", event.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload_text.c_str());
  return OwnedVariant(g_variant_ref_sink(g_variant_dict_end(&arguments)));
}

}  // namespace sluice::shell
