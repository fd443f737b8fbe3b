#pragma once

#include "codec/base64.hpp"

namespace sluice::ble {

// Byte values travel as standard base64 with the strict decoding rules of the shared codec.
using codec::decode_base64;
using codec::encode_base64;

}  // namespace sluice::ble
