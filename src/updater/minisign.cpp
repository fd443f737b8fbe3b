/*
 * Reads minisign public keys and signature files and checks a package against them with libsodium.
 * Both parsers split the text with lines_of, decode the base64 lines strictly, check exact byte
 * lengths and copy fixed-offset fields into PublicKey or Signature; the *_base64 forms first undo
 * one outer base64 layer and pass the resulting text to the file parser. verify needs both parsed
 * values: it checks the algorithm tag and key id, verifies the Ed25519 signature over the data or
 * its generichash digest, then the global signature over the signature and trusted comment.
 * ensure_sodium initialises the library before any verification.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/base64.hpp"

namespace sluice::updater {
namespace {

// Matched with starts_with, so the text after each prefix is free; only the trusted comment's text
// is kept.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

Result<Done> ensure_sodium() {
  // The function-local static is initialised once, thread-safely by the language's rules; a failed
  // initialisation is remembered, so every later call fails as well.
  static const int rc = sodium_init();  // thread-safe, and safe to call again
  if (rc < 0) return fail("the signature library could not be initialised");
  return Done{};
}

// Strict standard base64, or nothing.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto decoded = codec::decode_base64(text);
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&decoded)) return std::move(*bytes);
  return std::nullopt;
}

// The file's lines without their line ends ("\n" or "\r\n"); a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // For "a\r\nb\n" this gives "a" and "b": after the last newline the text is empty and the loop
  // ends; "a\n\nb" keeps its empty middle line.
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Copies exactly N bytes; each caller checks the decoded length first, so the source holds N bytes
// from the given offset.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign reads the id as a little-endian number and prints it without leading zeros.
  std::uint64_t value = 0;
  // Bytes are taken from last to first, so id[0] is the lowest: an id with only id[0] = 0x01
  // prints "1", one with only id[7] = 0x01 prints "100000000000000". Sixteen hex digits plus the
  // terminator fit the 17-byte buffer.
  for (std::size_t i = id.size(); i-- > 0;) value = (value << 8) | id[i];
  char digits[17];
  std::snprintf(digits, sizeof digits, "%" PRIX64, value);
  return digits;
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  // Exactly two lines: a single trailing newline is accepted, but an extra blank line makes a
  // third line and is refused.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return fail("the updater's public key is not a minisign public key");
  }
  auto bytes = decode_base64(lines[1]);
  // 42 bytes: the two-byte "Ed" tag, the 8-byte key id at offset 2 and the 32-byte key at offset
  // 10.
  if (!bytes || bytes->size() != 2 + 8 + 32 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("the updater's public key is not a minisign public key");
  }
  PublicKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 10);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  auto file = decode_base64(base64);
  if (!file) return fail("the updater's public key is not valid base64");
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  // Four lines in fixed order: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the update package's signature is not a minisign signature");
  }
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // 74 bytes: algorithm tag at 0, key id at 2 and the 64-byte signature at 10; the tag's value is
  // judged in verify, not here.
  if (!sig || sig->size() != 2 + 8 + 64 || !global || global->size() != 64) {
    return fail("the update package's signature is not a minisign signature");
  }
  Signature s;
  copy_into(s.algorithm, sig->data());
  copy_into(s.key_id, sig->data() + 2);
  copy_into(s.signature, sig->data() + 10);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(s.global_signature, global->data());
  return s;
}

Result<Signature> parse_signature_base64(std::string_view base64) {
  auto file = decode_base64(base64);
  if (!file) return fail("the update package's signature is not valid base64");
  return parse_signature_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Done> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (auto ready = ensure_sodium(); error_of(ready)) return ready;

  // The second letter's case chooses the mode: "ED" verifies over a digest of the data, "Ed" over
  // the data itself; any other tag is refused before any cryptographic work.
  const bool prehashed = signature.algorithm[0] == 'E' && signature.algorithm[1] == 'D';
  const bool plain = signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd';
  if (!prehashed && !plain) return fail("the update package's signature uses an unknown algorithm");
  // Comparing ids first gives a text naming both ids in minisign's form instead of a bare
  // verification failure.
  if (signature.key_id != key.key_id) {
    return fail("the update package is signed with another key (key id " + key_id_text(signature.key_id) +
                ", expected " + key_id_text(key.key_id) + ")");
  }

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t message_length = data.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_length, nullptr, 0);
    message = digest.data();
    message_length = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_length, key.key.data()) != 0) {
    return fail("the update package's signature does not verify");
  }

  // The trusted comment is signed together with the signature, so neither can be swapped.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The global message is the 64 signature bytes followed directly by the trusted comment's bytes,
  // with no separator.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail("the update package's trusted comment does not verify");
  }
  return Done{};
}

}  // namespace sluice::updater
