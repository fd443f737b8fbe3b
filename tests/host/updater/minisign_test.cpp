/*
 * Exercises minisign key and signature parsing and verification, using a key pair and signatures
 * made on the spot by the minisign command-line tool. The key and the signed data file are created
 * once per suite in a temporary folder and shared through static pointers, which SetUpTestSuite
 * must fill before any test body uses them. TearDownTestSuite deletes the key before the folder
 * holding it. public_key() parses the .pub file again on every call, so each test compares against
 * what is on disk.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace sluice::updater {
namespace {

using test::TempDir;

// The suite's key and folder are static because gtest's suite-level setup and teardown are static
// functions.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder must exist before the key pair and the data file are written into it.
    dir_ = new TempDir;
    key_ = new test::MinisignKey(test::make_minisign_key(dir_->path(), "key"));
    test::write_file(*dir_ / "data", "the program, version 0.14.0\n");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete dir_;
  }

  // std::get throws if parsing failed, so a bad key file surfaces as an exception rather than as
  // an assertion.
  static PublicKey public_key() { return std::get<PublicKey>(parse_public_key_file(test::read_file(key_->pub))); }

  static TempDir* dir_;
  static test::MinisignKey* key_;
};

TempDir* Minisign::dir_ = nullptr;
test::MinisignKey* Minisign::key_ = nullptr;

TEST_F(Minisign, TheConfiguredFormIsBase64OfThePublicKeyFile) {
  // pubkey_base64 encodes the whole .pub file, comment line included, not just the key line.
  const std::string configured = key_->pubkey_base64();
  EXPECT_EQ(configured.size(), 152u);  // as the build setting requires
  auto from_config = parse_public_key_base64(configured);
  ASSERT_FALSE(error_of(from_config)) << error_of(from_config)->text;
  // Only the raw key bytes are compared: the configured form and the file form must yield the same
  // key.
  EXPECT_EQ(std::get<PublicKey>(from_config).key, public_key().key);
  // minisign names the key by its id in the file's comment line.
  EXPECT_NE(test::read_file(key_->pub).find("minisign public key " + key_id_text(public_key().key_id)),
            std::string::npos);
  // minisign wrote "minisign public key C44C4EC86A1F309" for this id: little-endian, no leading zeros.
  EXPECT_EQ(key_id_text({0x09, 0xF3, 0xA1, 0x86, 0xEC, 0xC4, 0x44, 0x0C}), "C44C4EC86A1F309");
}

TEST_F(Minisign, VerifiesBothSignatureFormats) {
  // One pass uses prehashed signatures and one uses legacy ones (minisign -l); the algorithm tag
  // tells them apart.
  for (bool legacy : {false, true}) {
    const std::string file = test::minisign_sign(*key_, *dir_ / "data", "timestamp:1\tfile:data", legacy);
    auto signature = parse_signature_file(file);
    ASSERT_FALSE(error_of(signature)) << error_of(signature)->text;
    const auto& s = std::get<Signature>(signature);
    EXPECT_EQ(std::string(s.algorithm.begin(), s.algorithm.end()), legacy ? "Ed" : "ED");
    EXPECT_EQ(s.trusted_comment, "timestamp:1\tfile:data");
    const std::string data = test::read_file(*dir_ / "data");
    EXPECT_FALSE(error_of(verify(public_key(), s, data))) << (legacy ? "legacy" : "prehashed");
    // Appending a single byte to the data must make verification fail with the fixed text.
    EXPECT_EQ(error_of(verify(public_key(), s, data + "x"))->text, "the update package's signature does not verify");

    // The manifest carries the file as base64, and a file written with CRLF line ends reads the same.
    EXPECT_FALSE(error_of(parse_signature_base64(test::base64(file))));
    // Every LF becomes CRLF, to show that parse_signature_file accepts a CR before each line end.
    std::string crlf;
    for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_FALSE(error_of(verify(public_key(), std::get<Signature>(parse_signature_file(crlf)), data)));
  }
}

TEST_F(Minisign, RefusesWhatIsNotAKeyOrASignature) {
  const std::string key_text = test::read_file(key_->pub);
  const std::string sig_text = test::minisign_sign(*key_, *dir_ / "data", "t");
  const std::string not_key = "the updater's public key is not a minisign public key";
  const std::string not_sig = "the update package's signature is not a minisign signature";

  EXPECT_EQ(error_of(parse_public_key_file(""))->text, not_key);
  // Dropping the first line leaves the key without its comment line, and that is refused.
  EXPECT_EQ(error_of(parse_public_key_file(key_text.substr(key_text.find('\n') + 1)))->text, not_key);
  // The layout is right, but the key line is far too short to hold a key.
  EXPECT_EQ(error_of(parse_public_key_file("untrusted comment: x\nRWQ=\n"))->text, not_key);
  EXPECT_EQ(error_of(parse_public_key_base64("not base64!"))->text, "the updater's public key is not valid base64");
  // A signature file is not a key.
  EXPECT_EQ(error_of(parse_public_key_file(sig_text))->text, not_key);

  EXPECT_EQ(error_of(parse_signature_file(""))->text, not_sig);
  EXPECT_EQ(error_of(parse_signature_file(key_text))->text, not_sig);
  // Trailing extra lines make an otherwise valid signature file invalid.
  EXPECT_EQ(error_of(parse_signature_file(sig_text + "extra line\n"))->text, not_sig);
  EXPECT_EQ(error_of(parse_signature_base64("%%%"))->text, "the update package's signature is not valid base64");

  // An algorithm other than "Ed" and "ED" is refused even when everything else is in order.
  auto s = std::get<Signature>(parse_signature_file(sig_text));
  // The parsed algorithm tag is changed after parsing, so this shows that verify checks the tag
  // itself.
  s.algorithm = {'E', 'X'};
  EXPECT_EQ(error_of(verify(public_key(), s, test::read_file(*dir_ / "data")))->text,
            "the update package's signature uses an unknown algorithm");
}

}  // namespace
}  // namespace sluice::updater
