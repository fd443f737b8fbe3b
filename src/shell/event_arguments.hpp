#pragma once

#include <glib.h>

#include <memory>
#include <string>

namespace sluice::shell {

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using OwnedVariant = std::unique_ptr<GVariant, VariantUnref>;

// The arguments of the page's event delivery function (a{sv}: "event" and "payload", both strings), held by
// the caller. The web view reads them during the call and takes no floating reference, so a floating
// dictionary handed to it would never be freed: one for every event, several a second while an instrument
// streams.
OwnedVariant event_arguments(const std::string& event, const std::string& payload_text);

}  // namespace sluice::shell
