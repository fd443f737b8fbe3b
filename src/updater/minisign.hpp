#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/result.hpp"

namespace sluice::updater {

// A minisign public key: "Ed", an 8-byte key id and the Ed25519 key.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file:
//   untrusted comment: <text>
//   <base64: algorithm "Ed" (the file itself signed) or "ED" (its BLAKE2b-512 signed), key id, signature>
//   trusted comment: <text>
//   <base64: signature of the signature above followed by the trusted comment's text>
struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (a comment line and the key line).
Result<PublicKey> parse_public_key_file(std::string_view text);
// The configured form: base64 of a public-key file.
Result<PublicKey> parse_public_key_base64(std::string_view base64);

// The text of a .minisig file.
Result<Signature> parse_signature_file(std::string_view text);
// The manifest's form: base64 of a .minisig file.
Result<Signature> parse_signature_base64(std::string_view base64);

// Checks the key id, the signature of `data` and the trusted comment's signature; any failure is refused
// with its own text.
Result<Done> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The key id as minisign prints it (upper-case hexadecimal, without leading zeros).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace sluice::updater
