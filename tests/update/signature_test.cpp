/*
 * Checks update signatures against a real file: a signer signs bytes held in memory, the same
 * bytes lie in a temporary folder, and the parsed signature is verified with the public key, the
 * file and the expected version. Parsing and verifying report their own error kinds, and the tests
 * match each fault to its kind. Two tests without the fixture cover the public key setting and the
 * marker that names the packaging format.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "support/sandbox.hpp"
#include "support/update_signer.hpp"
#include "update/settings.hpp"
#include "update/signature.hpp"

namespace {

namespace fs = std::filesystem;
using K = tv::UpdaterErrorKind;
using tvtest::UpdateSigner;

std::string b64(const std::string& s) {
  // The encoded length includes a terminating zero, which the resize below cuts off again.
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

class UpdateSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessivar-sig-XXXXXX";
    dir = ::mkdtemp(tmpl);
    file = dir / "package";
    tvtest::write_text(file, body);
    key = *tv::update_public_key_parse(signer.public_key_setting());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Joins both stages into one result: the error kind of whichever stage fails first, or nullopt
  // when the signature is good.
  std::optional<K> verify(const std::string& signature, const std::string& version = "0.3.0") {
    auto sig = tv::update_signature_parse(signature);
    if (!sig) return sig.error().kind;
    auto r = tv::update_signature_verify(key, *sig, file, version);
    if (!r) return r.error().kind;
    return std::nullopt;
  }

  fs::path dir, file;
  std::string body = std::string(100000, 'x') + "the package";
  UpdateSigner signer;
  tv::UpdatePublicKey key;
};

TEST_F(UpdateSignatureTest, GoodSignaturesVerify) {
  EXPECT_EQ(verify(signer.sign(body, UpdateSigner::comment_for("0.3.0"))), std::nullopt);
  EXPECT_EQ(verify(signer.sign(body, UpdateSigner::comment_for("0.3.0"), false)), std::nullopt);
  EXPECT_EQ(verify(signer.sign(body, "version:0.3.0")), std::nullopt);
}

TEST_F(UpdateSignatureTest, FaultsAreSignatureErrors) {
  const std::string good = signer.sign(body, UpdateSigner::comment_for("0.3.0"));
  UpdateSigner other;
  EXPECT_EQ(verify(other.sign(body, UpdateSigner::comment_for("0.3.0"))), K::SignatureVerify);
  EXPECT_EQ(verify(signer.sign(body + "!", UpdateSigner::comment_for("0.3.0"))), K::SignatureVerify);
  EXPECT_EQ(verify(signer.sign(body, UpdateSigner::comment_for("0.3.1"))), K::SignatureOtherVersion);
  EXPECT_EQ(verify(signer.sign(body, "timestamp:1 file:x")), K::SignatureNoVersion);
  EXPECT_EQ(verify(good, "0.3.1"), K::SignatureOtherVersion);
  EXPECT_EQ(verify("not base64 at all!"), K::SignatureDecode);
  EXPECT_EQ(verify(b64("two\nlines\n")), K::SignatureText);
  // The length is passed because the text holds a zero byte, at which a plain literal would end.
  EXPECT_EQ(verify(b64(std::string("\xff\x00\x01", 3))), K::SignatureText);

  // A trusted comment changed after signing (to claim another version) breaks the global signature.
  auto sig = tv::update_signature_parse(good);
  ASSERT_TRUE(sig);
  // The comment now names the very version asked for, so the version check alone would pass and
  // the signature over the comment has to refuse it.
  sig->trusted_comment = UpdateSigner::comment_for("9.9.9");
  auto r = tv::update_signature_verify(key, *sig, file, "9.9.9");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::SignatureVerify);

  // A tampered file.
  tvtest::write_text(file, "y" + body.substr(1));
  // The length is unchanged at 100011 bytes, so only the content can give the change away.
  EXPECT_EQ(verify(good), K::SignatureVerify);
}

TEST(UpdatePublicKey, Setting) {
  const std::string built_in = tv::built_in_update_pubkey();
  EXPECT_EQ(built_in.size(), 152u);
  std::string why;
  EXPECT_TRUE(tv::update_public_key_parse(built_in, &why)) << why;
  EXPECT_FALSE(tv::update_public_key_parse("", &why));
  EXPECT_FALSE(tv::update_public_key_parse(b64("untrusted comment: x\nAAAA\n"), &why));
  // 100 of 152 characters are still whole groups of four, so the text has a valid base64 length
  // but the key is incomplete.
  EXPECT_FALSE(tv::update_public_key_parse(built_in.substr(0, 100), &why));
}

TEST(UpdateBundle, MarkerNamesTheFormat) {
  EXPECT_EQ(tv::bundle_kind_from_marker("TESSIVAR-BUNDLE-KIND:appimage"), tv::BundleKind::AppImage);
  EXPECT_EQ(tv::bundle_kind_from_marker("TESSIVAR-BUNDLE-KIND:deb"), tv::BundleKind::Deb);
  EXPECT_EQ(tv::bundle_kind_from_marker("TESSIVAR-BUNDLE-KIND:rpm"), tv::BundleKind::Rpm);
  EXPECT_EQ(tv::bundle_kind_from_marker("TESSIVAR-BUNDLE-KIND:none"), tv::BundleKind::None);
  // An unknown format counts as no package instead of being an error.
  EXPECT_EQ(tv::bundle_kind_from_marker("TESSIVAR-BUNDLE-KIND:snap"), tv::BundleKind::None);
  EXPECT_EQ(tv::build_bundle_kind(), tv::BundleKind::None);  // this build was made for no package
}

}  // namespace
