// DHKEM through the public-key front end against RFC 9180 appendix A: with "ikme" set to the
// vector's ikmE, encapsulation gives its enc and shared secret, in base and auth modes, and
// decapsulation of enc gives the same secret. Then the KEM's refusals and RSASVE.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hpke_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rsa.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace json = tsrl::test::json;
namespace hpke = tsrl::test::hpke;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PctxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Fixture for the EC and X25519/X448 cases. Each test encapsulates on one context and decapsulates
// on a second one made from the same recipient key, so the two sides share only that key, the
// parameters and the enc bytes.
class DhkemVectors : public tsrl::test::LibCtxTest {
 protected:
  // Builds a new operation context on each call, bound to the fixture's library context. The
  // pointer is empty if creation fails; otherwise the caller owns the context.
  PctxPtr ctx_for(EVP_PKEY* key) {
    return PctxPtr(EVP_PKEY_CTX_new_from_pkey(ctx_, key, nullptr), EVP_PKEY_CTX_free);
  }
};

// For each base or auth vector, the recipient and sender keys are derived from ikmR and ikmS, the
// ephemeral key is fixed by ikmE, and the outputs are compared as hex with the vector.
TEST_F(DhkemVectors, EncapsulateAndDecapsulateBaseAndAuth) {
  std::string why;
  auto doc = hpke::load_vectors(&why);
  // rfind with position 0 is a prefix test. A message that starts with "no vector" skips the test,
  // while another load failure falls through to the assertion and fails it.
  if (!doc && why.rfind("no vector", 0) == 0) GTEST_SKIP() << why;
  ASSERT_TRUE(doc) << why;
  int checked = 0;
  for (const json::Value& v : doc->array()) {
    const long mode = v.integer("mode");
    // Modes 1 and 3 are the pre-shared-key forms of 0 and 2. That key enters only in the later
    // HPKE key schedule, so those entries would repeat the same KEM steps.
    if (mode != 0 && mode != 2) continue;  // the KEM does not see the pre-shared key
    const hpke::KemName* kem = hpke::kem_name(v.integer("kem_id"));
    ASSERT_NE(kem, nullptr);
    SCOPED_TRACE("kem " + std::to_string(kem->kem_id) + " mode " + std::to_string(mode) + " kdf " +
                 std::to_string(v.integer("kdf_id")) + " aead " +
                 std::to_string(v.integer("aead_id")));
    PkeyPtr recipient(hpke::derived_key(ctx_, *kem, from_hex(v.str("ikmR"))), EVP_PKEY_free);
    ASSERT_TRUE(recipient);
    // In base mode there is no sender key, and the pointer stays null.
    PkeyPtr sender(mode == 2 ? hpke::derived_key(ctx_, *kem, from_hex(v.str("ikmS"))) : nullptr,
                   EVP_PKEY_free);
    if (mode == 2) {
      ASSERT_TRUE(sender);
    }
    // The parameter array below points into this buffer, so it must stay alive for both init calls
    // in this iteration.
    Bytes ikme = from_hex(v.str("ikmE"));
    TSRL_PARAM params[] = {
        TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>("DHKEM"), 0),
        TSRL_PARAM_construct_octet_string("ikme", ikme.data(), ikme.size()),
        TSRL_PARAM_construct_end()};
    auto enc_ctx = ctx_for(recipient.get());
    ASSERT_TRUE(enc_ctx);
    // The sender authenticates with a copy of its key: a copy keeps the key type that the
    // authenticated set-up compares with the recipient's.
    PkeyPtr sender_copy(mode == 2 ? EVP_PKEY_dup(sender.get()) : nullptr, EVP_PKEY_free);
    if (mode == 2) {
      ASSERT_TRUE(sender_copy);
      EXPECT_EQ(EVP_PKEY_get_id(sender_copy.get()), EVP_PKEY_get_id(sender.get()));
    }
    ASSERT_EQ(mode == 2 ? EVP_PKEY_auth_encapsulate_init(enc_ctx.get(), sender_copy.get(), params)
                        : EVP_PKEY_encapsulate_init(enc_ctx.get(), params),
              1);
    size_t enclen = 0, secretlen = 0;
    // With null buffers the call only reports the sizes, which then set the lengths of enc and
    // secret.
    ASSERT_EQ(EVP_PKEY_encapsulate(enc_ctx.get(), nullptr, &enclen, nullptr, &secretlen), 1);
    Bytes enc(enclen), secret(secretlen);
    // Both lengths go in as capacities and come back as the bytes written, which is why the
    // comparisons below use them.
    ASSERT_EQ(EVP_PKEY_encapsulate(enc_ctx.get(), enc.data(), &enclen, secret.data(), &secretlen),
              1);
    EXPECT_EQ(to_hex(enc.data(), enclen), v.str("enc"));
    EXPECT_EQ(to_hex(secret.data(), secretlen), v.str("shared_secret"));

    auto dec_ctx = ctx_for(recipient.get());
    ASSERT_TRUE(dec_ctx);
    PkeyPtr sender_pub(nullptr, EVP_PKEY_free);
    ASSERT_EQ(mode == 2 ? EVP_PKEY_auth_decapsulate_init(dec_ctx.get(), sender.get(), params)
                        : EVP_PKEY_decapsulate_init(dec_ctx.get(), params),
              1);
    // The enc from the vector is used rather than the one just made. A mismatch above does not
    // stop the test, so decapsulation is still checked against a known input.
    Bytes venc = from_hex(v.str("enc"));
    Bytes out(secretlen);
    size_t outlen = out.size();
    ASSERT_EQ(EVP_PKEY_decapsulate(dec_ctx.get(), out.data(), &outlen, venc.data(), venc.size()),
              1);
    EXPECT_EQ(to_hex(out.data(), outlen), v.str("shared_secret"));
    // One byte short of Nenc is refused before any arithmetic.
    ERR_clear_error();
    // outlen still holds the length of the secret just written, so the output buffer is large
    // enough and only the input length is wrong, for example 31 bytes where Nenc is 32.
    EXPECT_EQ(
        EVP_PKEY_decapsulate(dec_ctx.get(), out.data(), &outlen, venc.data(), venc.size() - 1), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_INVALID_KEY);
    ERR_clear_error();
    ++checked;
  }
  // Without this count, a file that holds no base or auth entries would pass with the loop body
  // never run.
  EXPECT_GE(checked, 32);
}

// Every DHKEM curve: the operation must be set; a short secret buffer and a short enc buffer
// are refused; without "ikme" two encapsulations differ and each decapsulates.
TEST_F(DhkemVectors, ModeLengthsAndRandomEphemeral) {
  for (const hpke::KemName& kem : hpke::kKemNames) {
    SCOPED_TRACE(kem.kem_id);
    // 66 bytes is the private key length of P-521, the longest in RFC 9180, so one input keying
    // material is long enough for each of its KEMs.
    Bytes ikm(66, 0x42);
    PkeyPtr recipient(hpke::derived_key(ctx_, kem, ikm), EVP_PKEY_free);
    ASSERT_TRUE(recipient);
    auto c = ctx_for(recipient.get());
    // Init accepts a missing operation; it is the encapsulate call, even as a size query, that
    // reports it.
    ASSERT_EQ(EVP_PKEY_encapsulate_init(c.get(), nullptr), 1);
    size_t enclen = 0, secretlen = 0;
    ERR_clear_error();
    // The result is -2 here, distinct from the 0 that the length refusals below return.
    EXPECT_EQ(EVP_PKEY_encapsulate(c.get(), nullptr, &enclen, nullptr, &secretlen), -2);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_INVALID_MODE);
    // Lower case on purpose: the vector test passes "DHKEM", so the two together show that the
    // case of the name does not matter. Setting it on c also shows that the context survives the
    // failed call.
    TSRL_PARAM op[] = {TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>("dhkem"), 0),
                       TSRL_PARAM_construct_end()};
    ASSERT_EQ(EVP_PKEY_CTX_set_params(c.get(), op), 1);
    ASSERT_EQ(EVP_PKEY_encapsulate(c.get(), nullptr, &enclen, nullptr, &secretlen), 1);
    Bytes enc1(enclen), enc2(enclen), s1(secretlen), s2(secretlen);
    // One length is wrong at a time. Here enc has its full size and the secret is one byte short,
    // for example 31 for a 32-byte secret.
    size_t e = enclen, s = secretlen - 1;
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_encapsulate(c.get(), enc1.data(), &e, s1.data(), &s), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_BAD_LENGTH);
    // Now the other way round: enc is one byte short and the secret has its full size.
    e = enclen - 1;
    s = secretlen;
    EXPECT_EQ(EVP_PKEY_encapsulate(c.get(), enc1.data(), &e, s1.data(), &s), 0);
    ERR_clear_error();
    e = enclen;
    // Only e is reset. This call relies on the refused one above having left s large enough for
    // the secret.
    ASSERT_EQ(EVP_PKEY_encapsulate(c.get(), enc1.data(), &e, s1.data(), &s), 1);
    e = enclen;
    s = secretlen;
    ASSERT_EQ(EVP_PKEY_encapsulate(c.get(), enc2.data(), &e, s2.data(), &s), 1);
    // No "ikme" was given, so each call draws its own ephemeral key. Equal values here would mean
    // that the key was reused between calls on one context.
    EXPECT_NE(enc1, enc2);
    EXPECT_NE(s1, s2);
    auto d = ctx_for(recipient.get());
    ASSERT_EQ(EVP_PKEY_decapsulate_init(d.get(), op), 1);
    // The pairs hold pointers, so no buffer is copied. Both values are opened on the same context
    // d, which shows that one init serves several decapsulations.
    for (const auto& [enc, sec] : {std::pair{&enc1, &s1}, std::pair{&enc2, &s2}}) {
      Bytes out(secretlen);
      size_t outlen = out.size();
      ASSERT_EQ(EVP_PKEY_decapsulate(d.get(), out.data(), &outlen, enc->data(), enc->size()), 1);
      EXPECT_EQ(out, *sec);
    }
  }
}

// P-224 is a valid EC group, so key generation succeeds, but RFC 9180 defines no DHKEM for it. The
// refusal must come from init itself, before an operation is named.
TEST_F(DhkemVectors, CurveWithoutSuiteIsRefusedAtInit) {
  EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(ctx_, "EC", nullptr);
  ASSERT_NE(g, nullptr);
  TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("group", const_cast<char*>("P-224"), 0),
                    TSRL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(g), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(g, p), 1);
  ASSERT_EQ(EVP_PKEY_generate(g, &key), 1);
  // The generated key does not depend on the generation context, which can go at once; k then
  // takes ownership of the key, and the raw pointer is only borrowed.
  EVP_PKEY_CTX_free(g);
  PkeyPtr k(key, EVP_PKEY_free);
  auto c = ctx_for(key);
  EXPECT_EQ(EVP_PKEY_encapsulate_init(c.get(), nullptr), -2);
  ERR_clear_error();
}

// Adds nothing to the base fixture; it gives the RSA cases their own suite name.
class Rsasve : public tsrl::test::LibCtxTest {};

// z^e mod n round trips through the private key; the mode must be set ("RSASVE" in any case);
// the size query gives the modulus size twice; short buffers and inputs are refused.
TEST_F(Rsasve, RoundTripAndRefusals) {
  EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(ctx_, "RSA", nullptr);
  ASSERT_NE(g, nullptr);
  EVP_PKEY* key = nullptr;
  // The lengths below follow from this: 2048 bits / 8 = 256 bytes.
  size_t bits = 2048;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("bits", &bits), TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_keygen_init(g), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(g, p), 1);
  ASSERT_EQ(EVP_PKEY_generate(g, &key), 1);
  EVP_PKEY_CTX_free(g);
  PkeyPtr k(key, EVP_PKEY_free);
  PctxPtr c(EVP_PKEY_CTX_new_from_pkey(ctx_, key, nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_encapsulate_init(c.get(), nullptr), 1);
  size_t outlen = 0, secretlen = 0;
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_encapsulate(c.get(), nullptr, &outlen, nullptr, &secretlen), -2);
  // Unlike the DHKEM case above, which queues PROV_R_INVALID_MODE, an unset RSA mode leaves the
  // error queue empty.
  EXPECT_EQ(ERR_peek_error(), 0u);
  TSRL_PARAM op[] = {TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>("rsaSVE"), 0),
                     TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_CTX_set_params(c.get(), op), 1);
  ASSERT_EQ(EVP_PKEY_encapsulate(c.get(), nullptr, &outlen, nullptr, &secretlen), 1);
  // Both z and z^e mod n are numbers below n and are written at the full width of the modulus, so
  // the two sizes agree.
  EXPECT_EQ(outlen, 256u);
  EXPECT_EQ(secretlen, 256u);
  Bytes wrapped(outlen), secret(secretlen);
  size_t w = outlen - 1, s = secretlen;
  EXPECT_EQ(EVP_PKEY_encapsulate(c.get(), wrapped.data(), &w, secret.data(), &s), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_INVALID_OUTPUT_LENGTH);
  ERR_clear_error();
  w = outlen;
  ASSERT_EQ(EVP_PKEY_encapsulate(c.get(), wrapped.data(), &w, secret.data(), &s), 1);
  EXPECT_EQ(w, 256u);
  EXPECT_EQ(s, 256u);
  // Guards against z being copied to the output without the exponentiation; the round trip below
  // would not explain such a fault.
  EXPECT_NE(wrapped, secret);
  PctxPtr d(EVP_PKEY_CTX_new_from_pkey(ctx_, key, nullptr), EVP_PKEY_CTX_free);
  ASSERT_EQ(EVP_PKEY_decapsulate_init(d.get(), op), 1);
  Bytes out(256);
  size_t olen = out.size();
  ASSERT_EQ(EVP_PKEY_decapsulate(d.get(), out.data(), &olen, wrapped.data(), wrapped.size()), 1);
  EXPECT_EQ(olen, 256u);
  EXPECT_EQ(out, secret);
  EXPECT_EQ(EVP_PKEY_decapsulate(d.get(), out.data(), &olen, wrapped.data(), wrapped.size() - 1),
            0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PROV_R_BAD_LENGTH);
  ERR_clear_error();
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>("DHKEM"), 0),
                      TSRL_PARAM_construct_end()};
  // DHKEM is an operation of the EC and X25519/X448 keys, so the name is refused when it is set,
  // not later at decapsulation. The test asks only for a result other than 1.
  EXPECT_NE(EVP_PKEY_CTX_set_params(d.get(), bad), 1);
  ERR_clear_error();
}

// When z has been drawn into the caller's secret buffer and wrapping it then fails (a public
// exponent above the modulus), the call fails and the buffer holds nothing of z; the wrapped
// output is not written either.
TEST_F(Rsasve, FailedWrappingLeavesNoSecret) {
  EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(ctx_, "RSA", nullptr);
  ASSERT_NE(g, nullptr);
  EVP_PKEY* gen = nullptr;
  size_t bits = 2048;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("bits", &bits), TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_keygen_init(g), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(g, p), 1);
  ASSERT_EQ(EVP_PKEY_generate(g, &gen), 1);
  EVP_PKEY_CTX_free(g);
  PkeyPtr genkey(gen, EVP_PKEY_free);
  BIGNUM* n = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(gen, "n", &n), 1);
  // The exponent is n + 2. As n is odd, the sum is odd too (15 would give 17), so it is above the
  // modulus without also being even.
  BIGNUM* e = BN_dup(n);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(BN_add_word(e, 2), 1);
  Bytes nb(256), eb(256);
  // The parameter type wants native byte order. The padded form gives exactly 256 bytes, or an
  // error if the number does not fit, which the assertion would catch.
  ASSERT_EQ(BN_bn2nativepad(n, nb.data(), 256), 256);
  ASSERT_EQ(BN_bn2nativepad(e, eb.data(), 256), 256);
  BN_free(n);
  BN_free(e);
  TSRL_PARAM pub[] = {TSRL_PARAM_construct_BN("n", nb.data(), nb.size()),
                      TSRL_PARAM_construct_BN("e", eb.data(), eb.size()),
                      TSRL_PARAM_construct_end()};
  EVP_PKEY_CTX* f = EVP_PKEY_CTX_new_from_name(ctx_, "RSA", nullptr);
  ASSERT_NE(f, nullptr);
  EVP_PKEY* bad = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(f), 1);
  // Importing the key must succeed: the oversized exponent has to get through here so that it is
  // the wrapping step that fails.
  ASSERT_EQ(EVP_PKEY_fromdata(f, &bad, EVP_PKEY_PUBLIC_KEY, pub), 1);
  EVP_PKEY_CTX_free(f);
  PkeyPtr badkey(bad, EVP_PKEY_free);
  PctxPtr c(EVP_PKEY_CTX_new_from_pkey(ctx_, bad, nullptr), EVP_PKEY_CTX_free);
  TSRL_PARAM op[] = {TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>("RSASVE"), 0),
                     TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_encapsulate_init(c.get(), op), 1);
  // The 0xaa fill tells the outcomes apart: 0xaa means untouched, zero means wiped, and other
  // contents could be left over from z.
  Bytes wrapped(256, 0xaa), secret(256, 0xaa);
  size_t w = wrapped.size(), s = secret.size();
  EXPECT_EQ(EVP_PKEY_encapsulate(c.get(), wrapped.data(), &w, secret.data(), &s), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), RSA_R_BAD_E_VALUE);
  // Either outcome is accepted, a buffer that was wiped or one that was never written, but it must
  // be uniform over all 256 bytes.
  EXPECT_TRUE(secret == Bytes(256, 0) || secret == Bytes(256, 0xaa)) << to_hex(secret);
  EXPECT_EQ(wrapped, Bytes(256, 0xaa));
  EXPECT_EQ(w, 256u);
  EXPECT_EQ(s, 256u);
  ERR_clear_error();
}

}  // namespace
