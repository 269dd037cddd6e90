// The message forms of the RSA signatures: digest-sign and digest-verify of "RSA", the
// fixed-digest "RSA-SHA*" algorithms with sign-message and verify-message, the call-order
// flags, the locked digest during a streaming operation and context copies.
#include <gtest/gtest.h>

#include <string>

#include "rsa_sig_support.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::test::rsasig {
namespace {

TSRL_PARAM utf8(const char* key, const char* value) {
  return TSRL_PARAM_construct_utf8_string(key, const_cast<char*>(value), 0);
}

class RsaSigMsgTest : public LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    const auto files = wycheproof_files("rsa_pkcs1_2048_sig_gen");
    if (files.empty()) GTEST_SKIP() << "no shared vectors";
    std::string err;
    auto doc = json::parse_file(files.front(), &err);
    ASSERT_TRUE(doc) << err;
    const json::Value* k = doc->find("testGroups")->array().front().find("privateKey");
    ASSERT_NE(
        pk_ = rsa_pkey(ctx_, "RSA", from_hex(k->str("modulus")), from_hex(k->str("publicExponent")),
                       from_hex(k->str("privateExponent"))),
        nullptr);
    ASSERT_NE(sha256_ = EVP_SIGNATURE_fetch(ctx_, "RSA-SHA2-256", nullptr), nullptr);
  }
  void TearDown() override {
    EVP_PKEY_CTX_free(pctx_);
    EVP_SIGNATURE_free(sha256_);
    EVP_PKEY_free(pk_);
    LibCtxTest::TearDown();
  }

  EVP_PKEY_CTX* fresh() {
    EVP_PKEY_CTX_free(pctx_);
    return pctx_ = EVP_PKEY_CTX_new_from_pkey(ctx_, pk_, nullptr);
  }

  // PKCS#1 v1.5 signature of a ready digest through "RSA".
  Bytes sign_digest(const char* md, const Bytes& h) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx_, pk_, nullptr);
    TSRL_PARAM p[] = {utf8("digest", md), TSRL_PARAM_construct_end()};
    Bytes sig(256);
    size_t len = sig.size();
    const bool ok = EVP_PKEY_sign_init_ex(c, p) == 1 &&
                    EVP_PKEY_sign(c, sig.data(), &len, h.data(), h.size()) == 1;
    EVP_PKEY_CTX_free(c);
    return ok ? sig : Bytes{};
  }

  Bytes sha256(const Bytes& m) {
    unsigned char out[32];
    unsigned int len = 0;
    EVP_MD* h = EVP_MD_fetch(ctx_, "SHA2-256", nullptr);
    EXPECT_EQ(EVP_Digest(m.data(), m.size(), out, &len, h, nullptr), 1);
    EVP_MD_free(h);
    return Bytes(out, out + 32);
  }

  EVP_PKEY* pk_ = nullptr;
  EVP_SIGNATURE* sha256_ = nullptr;
  EVP_PKEY_CTX* pctx_ = nullptr;
};

// Sign-message over "abc" equals the PKCS#1 signature of SHA-256("abc"); one-shot sign of the
// same message agrees; the sign operation of the algorithm takes the ready digest.
TEST_F(RsaSigMsgTest, FixedDigestMatchesDigestSignature) {
  const Bytes abc = bytes_of("abc");
  const Bytes want = sign_digest("SHA2-256", sha256(abc));
  ASSERT_EQ(want.size(), 256u);
  ASSERT_EQ(EVP_PKEY_sign_message_init(fresh(), sha256_, nullptr), 1);
  ASSERT_EQ(EVP_PKEY_sign_message_update(pctx_, abc.data(), 1), 1);
  ASSERT_EQ(EVP_PKEY_sign_message_update(pctx_, abc.data() + 1, 2), 1);
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_sign_message_final(pctx_, nullptr, &len), 1);
  EXPECT_EQ(len, 256u);
  Bytes sig(256);
  ASSERT_EQ(EVP_PKEY_sign_message_final(pctx_, sig.data(), &len), 1);
  EXPECT_EQ(sig, want);

  ASSERT_EQ(EVP_PKEY_sign_message_init(fresh(), sha256_, nullptr), 1);
  len = 0;
  ASSERT_EQ(EVP_PKEY_sign(pctx_, nullptr, &len, abc.data(), abc.size()), 1);
  EXPECT_EQ(len, 256u);
  ASSERT_EQ(EVP_PKEY_sign(pctx_, sig.data(), &len, abc.data(), abc.size()), 1);
  EXPECT_EQ(sig, want);

  ASSERT_EQ(EVP_PKEY_sign_init_ex2(fresh(), sha256_, nullptr), 1);
  const Bytes h = sha256(abc);
  len = sig.size();
  ASSERT_EQ(EVP_PKEY_sign(pctx_, sig.data(), &len, h.data(), h.size()), 1);
  EXPECT_EQ(sig, want);
  // One init serves several one-shot calls of the sign operation.
  ASSERT_EQ(EVP_PKEY_sign(pctx_, sig.data(), &len, h.data(), h.size()), 1);
  EXPECT_NE(EVP_PKEY_sign(pctx_, sig.data(), &len, h.data(), 20), 1);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_DIGEST_LENGTH);

  // Verify and verify-recover of the algorithm take the digest as well.
  ASSERT_EQ(EVP_PKEY_verify_init_ex2(fresh(), sha256_, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_verify(pctx_, want.data(), want.size(), h.data(), h.size()), 1);
  ASSERT_EQ(EVP_PKEY_verify_recover_init_ex2(fresh(), sha256_, nullptr), 1);
  Bytes out(32);
  len = out.size();
  ASSERT_EQ(EVP_PKEY_verify_recover(pctx_, out.data(), &len, want.data(), want.size()), 1);
  EXPECT_EQ(out, h);
  // Its AlgorithmIdentifier is sha256WithRSAEncryption (RFC 8017 appendix A.2.4).
  unsigned char der[64];
  TSRL_PARAM g[] = {TSRL_PARAM_construct_octet_string("algorithm-id", der, sizeof(der)),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_CTX_get_params(pctx_, g), 1);
  EXPECT_EQ(to_hex(der, g[0].return_size), "300d06092a864886f70d01010b0500");
}

// Every fixed-digest algorithm signs a message as "RSA" signs its digest.
TEST_F(RsaSigMsgTest, EveryFixedDigestAlgorithm) {
  const char* kDigests[] = {"RIPEMD160", "SHA1",         "SHA2-224",     "SHA2-256", "SHA2-384",
                            "SHA2-512",  "SHA2-512/224", "SHA2-512/256", "SHA3-224", "SHA3-256",
                            "SHA3-384",  "SHA3-512",     "SM3"};
  const Bytes msg = bytes_of("fixed digest algorithms");
  for (const char* md : kDigests) {
    SCOPED_TRACE(md);
    EVP_SIGNATURE* alg = EVP_SIGNATURE_fetch(ctx_, (std::string("RSA-") + md).c_str(), nullptr);
    ASSERT_NE(alg, nullptr);
    const Bytes ours = digest_sign(ctx_, pk_, md, msg);
    ASSERT_EQ(ours.size(), 256u);
    ASSERT_EQ(EVP_PKEY_sign_message_init(fresh(), alg, nullptr), 1);
    Bytes sig(256);
    size_t len = sig.size();
    ASSERT_EQ(EVP_PKEY_sign(pctx_, sig.data(), &len, msg.data(), msg.size()), 1);
    EXPECT_EQ(sig, ours);
    EXPECT_TRUE(digest_verify(ctx_, pk_, md, msg, sig));
    EVP_SIGNATURE_free(alg);
  }
}

// The fixed-digest inits take an empty parameter array as none, and parameters only in
// verify-message ("signature"); no digest change is accepted.
TEST_F(RsaSigMsgTest, FixedDigestParameters) {
  TSRL_PARAM empty[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_PKEY_sign_message_init(fresh(), sha256_, empty), 1);
  EXPECT_EQ(EVP_PKEY_sign_message_init(fresh(), sha256_, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_sign_init_ex2(fresh(), sha256_, empty), 1);
  TSRL_PARAM digest[] = {utf8("digest", "SHA2-384"), TSRL_PARAM_construct_end()};
  EXPECT_NE(EVP_PKEY_sign_message_init(fresh(), sha256_, digest), 1);
  ASSERT_EQ(EVP_PKEY_sign_message_init(fresh(), sha256_, nullptr), 1);
  EXPECT_NE(EVP_PKEY_CTX_set_params(pctx_, digest), 1);

  const Bytes msg = bytes_of("verify message");
  const Bytes sig = sign_digest("SHA2-256", sha256(msg));
  TSRL_PARAM with_sig[] = {TSRL_PARAM_construct_octet_string(
                               "signature", const_cast<unsigned char*>(sig.data()), sig.size()),
                           TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_verify_message_init(fresh(), sha256_, with_sig), 1);
  ASSERT_EQ(EVP_PKEY_verify_message_update(pctx_, msg.data(), msg.size()), 1);
  EXPECT_EQ(EVP_PKEY_verify_message_final(pctx_), 1);
  // Set through the setter after init.
  ASSERT_EQ(EVP_PKEY_verify_message_init(fresh(), sha256_, nullptr), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_signature(pctx_, sig.data(), sig.size()), 1);
  ASSERT_EQ(EVP_PKEY_verify_message_update(pctx_, msg.data(), msg.size()), 1);
  EXPECT_EQ(EVP_PKEY_verify_message_final(pctx_), 1);
  // The one-shot verify replaces the stored signature with its own.
  Bytes wrong = sig;
  wrong[7] ^= 0x80;
  TSRL_PARAM with_wrong[] = {
      TSRL_PARAM_construct_octet_string("signature", wrong.data(), wrong.size()),
      TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_verify_message_init(fresh(), sha256_, with_wrong), 1);
  EXPECT_EQ(EVP_PKEY_verify(pctx_, sig.data(), sig.size(), msg.data(), msg.size()), 1);
  ASSERT_EQ(EVP_PKEY_verify_message_init(fresh(), sha256_, with_sig), 1);
  EXPECT_NE(EVP_PKEY_verify(pctx_, wrong.data(), wrong.size(), msg.data(), msg.size()), 1);
  // Without a signature verify-message fails.
  ASSERT_EQ(EVP_PKEY_verify_message_init(fresh(), sha256_, nullptr), 1);
  ASSERT_EQ(EVP_PKEY_verify_message_update(pctx_, msg.data(), msg.size()), 1);
  EXPECT_NE(EVP_PKEY_verify_message_final(pctx_), 1);
}

// One-shot calls only before the first update, no update or final after a final.
TEST_F(RsaSigMsgTest, CallOrder) {
  const Bytes m = bytes_of("order");
  Bytes sig(256);
  size_t len = sig.size();
  ASSERT_EQ(EVP_PKEY_sign_message_init(fresh(), sha256_, nullptr), 1);
  ASSERT_EQ(EVP_PKEY_sign_message_update(pctx_, m.data(), m.size()), 1);
  EXPECT_NE(EVP_PKEY_sign(pctx_, sig.data(), &len, m.data(), m.size()), 1);
  EXPECT_EQ(last_reason(), PROV_R_ONESHOT_CALL_OUT_OF_ORDER);
  // A size query changes nothing.
  ASSERT_EQ(EVP_PKEY_sign_message_final(pctx_, nullptr, &len), 1);
  ASSERT_EQ(EVP_PKEY_sign_message_final(pctx_, nullptr, &len), 1);
  ASSERT_EQ(EVP_PKEY_sign_message_final(pctx_, sig.data(), &len), 1);
  EXPECT_NE(EVP_PKEY_sign_message_final(pctx_, sig.data(), &len), 1);
  EXPECT_EQ(last_reason(), PROV_R_FINAL_CALL_OUT_OF_ORDER);
  EXPECT_NE(EVP_PKEY_sign_message_update(pctx_, m.data(), m.size()), 1);
  EXPECT_EQ(last_reason(), PROV_R_UPDATE_CALL_OUT_OF_ORDER);
  EXPECT_NE(EVP_PKEY_sign(pctx_, sig.data(), &len, m.data(), m.size()), 1);
  EXPECT_EQ(last_reason(), PROV_R_ONESHOT_CALL_OUT_OF_ORDER);
  // A new init opens the operation again.
  ASSERT_EQ(EVP_PKEY_sign_message_init(pctx_, sha256_, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_sign(pctx_, sig.data(), &len, m.data(), m.size()), 1);

  ASSERT_EQ(EVP_PKEY_verify_message_init(fresh(), sha256_, nullptr), 1);
  ASSERT_EQ(EVP_PKEY_verify_message_update(pctx_, m.data(), m.size()), 1);
  EXPECT_NE(EVP_PKEY_verify(pctx_, sig.data(), sig.size(), m.data(), m.size()), 1);
  EXPECT_EQ(last_reason(), PROV_R_ONESHOT_CALL_OUT_OF_ORDER);
}

// Digest-sign on "RSA": the digest named at init is locked until the final, then free again.
TEST_F(RsaSigMsgTest, DigestLockedDuringTheOperation) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit_ex(mctx, &pctx, "SHA2-256", ctx_, nullptr, pk_, nullptr), 1);
  // The final runs on this context itself, not on a copy.
  EVP_MD_CTX_set_flags(mctx, EVP_MD_CTX_FLAG_FINALISE);
  TSRL_PARAM other[] = {utf8("digest", "SHA2-384"), TSRL_PARAM_construct_end()};
  ERR_clear_error();
  EXPECT_NE(EVP_PKEY_CTX_set_params(pctx, other), 1);
  EXPECT_EQ(last_reason(), PROV_R_DIGEST_NOT_ALLOWED);
  const Bytes m = bytes_of("abc");
  ASSERT_EQ(EVP_DigestSignUpdate(mctx, m.data(), m.size()), 1);
  // A copy of the context carries the running digest independently.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, mctx), 1);
  Bytes sig(256), sig2(256);
  size_t len = sig.size(), len2 = sig2.size();
  ASSERT_EQ(EVP_DigestSignFinal(mctx, sig.data(), &len), 1);
  EXPECT_EQ(sig, sign_digest("SHA2-256", sha256(m)));
  ASSERT_EQ(EVP_DigestSignFinal(copy, sig2.data(), &len2), 1);
  EXPECT_EQ(sig2, sig);
  EXPECT_EQ(EVP_PKEY_CTX_set_params(pctx, other), 1);
  EVP_MD_CTX_free(copy);
  EVP_MD_CTX_free(mctx);

  // Digest-verify with the streaming final.
  mctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit_ex(mctx, &pctx, "SHA2-256", ctx_, nullptr, pk_, nullptr), 1);
  ASSERT_EQ(EVP_DigestVerifyUpdate(mctx, m.data(), m.size()), 1);
  EXPECT_EQ(EVP_DigestVerifyFinal(mctx, sig.data(), sig.size()), 1);
  EVP_MD_CTX_free(mctx);
}

// PSS through digest-sign, checked by a second context with the same rule and refused by one
// that insists on another salt length.
TEST_F(RsaSigMsgTest, DigestSignWithPss) {
  int salt = 32;
  TSRL_PARAM p[] = {utf8("pad-mode", "pss"), utf8("mgf1-digest", "SHA2-512"),
                    TSRL_PARAM_construct_int("saltlen", &salt), TSRL_PARAM_construct_end()};
  const Bytes m = bytes_of("pss message");
  const Bytes sig = digest_sign(ctx_, pk_, "SHA2-256", m, p);
  ASSERT_EQ(sig.size(), 256u);
  EXPECT_TRUE(digest_verify(ctx_, pk_, "SHA2-256", m, sig, p));
  TSRL_PARAM any[] = {utf8("pad-mode", "pss"), utf8("mgf1-digest", "SHA2-512"),
                      utf8("saltlen", "auto"), TSRL_PARAM_construct_end()};
  EXPECT_TRUE(digest_verify(ctx_, pk_, "SHA2-256", m, sig, any));
  int other = 20;
  TSRL_PARAM wrong[] = {utf8("pad-mode", "pss"), utf8("mgf1-digest", "SHA2-512"),
                        TSRL_PARAM_construct_int("saltlen", &other), TSRL_PARAM_construct_end()};
  EXPECT_FALSE(digest_verify(ctx_, pk_, "SHA2-256", m, sig, wrong));
  TSRL_PARAM mgf[] = {utf8("pad-mode", "pss"), TSRL_PARAM_construct_end()};
  EXPECT_FALSE(digest_verify(ctx_, pk_, "SHA2-256", m, sig, mgf));
}

}  // namespace
}  // namespace tsrl::test::rsasig
