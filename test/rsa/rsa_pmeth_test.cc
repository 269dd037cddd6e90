// The legacy key-operation methods of RSA and RSA-PSS, reached the ways a context allows: a
// foreign key (an RSA object with a method of its own) and an application record registered
// with EVP_PKEY_meth_add0. Signatures, verification and encryption give what the provider path
// gives on the same key; the controls and context settings keep their edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "rsa_support.h"
#include "tessrel/ameth.h"
#include "tessrel/engine.h"
#include "tessrel/rsa.h"

namespace tsrl::test::rsa {
namespace {

// SHA-256("abc") (FIPS 180-2 appendix B.1).
constexpr const char* kDigestAbc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Fixture holding one 1024-bit key in two forms: foreign() wraps a copy for the legacy path and
// provided() imports the same numbers into the provider. Sharing the numbers lets a test compare
// bytes, or make with one path and check with the other. The helpers return an empty Bytes when a
// step fails.
class RsaPmeth : public LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    rsa_ = generated_key(1024, 2, 0x5eed53a);
    ASSERT_NE(rsa_, nullptr);
    // The copy behaves like the default method but has its own address, and that difference is
    // what marks a key as foreign.
    no_check_ = RSA_meth_dup(RSA_get_default_method());
    ASSERT_NE(no_check_, nullptr);
  }
  void TearDown() override {
    // The keys go before the method: a foreign key's RSA object still points at no_check_, and
    // freeing an RSA object consults its method.
    foreign_.reset();
    provided_.reset();
    rsa_.reset();
    RSA_meth_free(no_check_);
    ERR_clear_error();
    LibCtxTest::TearDown();
  }

  // The test key as a foreign legacy key: its RSA object carries a method of its own, so its
  // contexts take the legacy path.
  EVP_PKEY* foreign(int id = EVP_PKEY_RSA) {
    // Works on a duplicate, so rsa_ keeps the default method and type flags for later calls.
    RSA* r = RSAPrivateKey_dup(rsa_.get());
    if (r == nullptr || !RSA_set_method(r, no_check_)) return nullptr;
    if (id == EVP_PKEY_RSA_PSS) {
      // The key type is a value within a mask, not a single flag, and setting flags merely ORs
      // bits in. The old type has to be cleared first, and the new one must agree with the id
      // given to EVP_PKEY_assign.
      RSA_clear_flags(r, RSA_FLAG_TYPE_MASK);
      RSA_set_flags(r, RSA_FLAG_TYPE_RSASSAPSS);
    }
    // foreign_ owns the result and callers borrow it. A second call in the same test replaces the
    // key, so an earlier pointer must not be relied on afterwards.
    foreign_.reset(EVP_PKEY_new());
    // Assignment takes over r only when it succeeds; on failure r still belongs to this method and
    // is freed here.
    if (EVP_PKEY_assign(foreign_.get(), id, r) != 1) {
      RSA_free(r);
      return nullptr;
    }
    return foreign_.get();
  }

  // The same key held by the default provider.
  EVP_PKEY* provided() {
    // The key travels by value: a plain legacy EVP_PKEY is exported to a parameter array, which is
    // then imported through a context made by name in ctx_. The temporary key is released on
    // return.
    PkeyPtr legacy(EVP_PKEY_new());
    RSA* r = RSAPrivateKey_dup(rsa_.get());
    if (EVP_PKEY_assign(legacy.get(), EVP_PKEY_RSA, r) != 1) return nullptr;
    TSRL_PARAM* params = nullptr;
    if (EVP_PKEY_todata(legacy.get(), EVP_PKEY_KEYPAIR, &params) != 1) return nullptr;
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(ctx_, "RSA", nullptr));
    EVP_PKEY* pk = nullptr;
    if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pk, EVP_PKEY_KEYPAIR, params) != 1)
      pk = nullptr;
    // Reached whether or not the import worked. On failure pk is null here, so provided_ becomes
    // empty and the caller gets null.
    TSRL_PARAM_free(params);
    provided_.reset(pk);
    return pk;
  }

  // Each call makes a fresh context, so padding, digest and salt settings do not carry over from
  // one operation to the next.
  CtxPtr ctx_for(EVP_PKEY* pk) { return CtxPtr(EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr)); }

  // A signature of SHA-256("abc") with the given padding (and PSS salt length).
  Bytes sign(EVP_PKEY* pk, int padding, int saltlen = 32) {
    CtxPtr c = ctx_for(pk);
    Md sha256("SHA2-256");
    const Bytes dgst = from_hex(kDigestAbc);
    if (c == nullptr || EVP_PKEY_sign_init(c.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(c.get(), padding) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(c.get(), sha256.get()) <= 0)
      return {};
    // The salt length belongs to PSS, so it is set after the padding mode and skipped for PKCS#1
    // v1.5. The default of 32 equals the SHA-256 digest length.
    if (padding == RSA_PKCS1_PSS_PADDING && EVP_PKEY_CTX_set_rsa_pss_saltlen(c.get(), saltlen) <= 0)
      return {};
    size_t len = 0;
    // A null output buffer asks for the size; the second call signs, and len then holds the octets
    // really written.
    if (EVP_PKEY_sign(c.get(), nullptr, &len, dgst.data(), dgst.size()) != 1) return {};
    Bytes sig(len);
    if (EVP_PKEY_sign(c.get(), sig.data(), &len, dgst.data(), dgst.size()) != 1) return {};
    sig.resize(len);
    return sig;
  }

  // Gives EVP_PKEY_verify's own result, or -100 when the context could not be set up, so a setup
  // failure is not mistaken for a rejected signature. No PSS salt length is set, which leaves the
  // context's default in force.
  int verify(EVP_PKEY* pk, int padding, const Bytes& sig) {
    CtxPtr c = ctx_for(pk);
    Md sha256("SHA2-256");
    const Bytes dgst = from_hex(kDigestAbc);
    if (c == nullptr || EVP_PKEY_verify_init(c.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(c.get(), padding) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(c.get(), sha256.get()) <= 0)
      return -100;
    return EVP_PKEY_verify(c.get(), sig.data(), sig.size(), dgst.data(), dgst.size());
  }

  Bytes crypt(EVP_PKEY* pk, bool encrypt, int padding, const Bytes& in) {
    CtxPtr c = ctx_for(pk);
    if (c == nullptr ||
        (encrypt ? EVP_PKEY_encrypt_init(c.get()) : EVP_PKEY_decrypt_init(c.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(c.get(), padding) <= 0)
      return {};
    // 256 octets is twice the 128-octet modulus, so either direction fits. len carries the
    // capacity in and the produced length out.
    Bytes out(256);
    size_t len = out.size();
    const int r = encrypt ? EVP_PKEY_encrypt(c.get(), out.data(), &len, in.data(), in.size())
                          : EVP_PKEY_decrypt(c.get(), out.data(), &len, in.data(), in.size());
    if (r != 1) return {};
    out.resize(len);
    return out;
  }

  RsaPtr rsa_;
  // Owned by the fixture and borrowed by the foreign RSA objects, so it has to outlive them.
  RSA_METHOD* no_check_ = nullptr;
  PkeyPtr foreign_;
  PkeyPtr provided_;
};

TEST_F(RsaPmeth, AForeignKeyTakesTheLegacyPath) {
  EVP_PKEY* pk = foreign();
  ASSERT_NE(pk, nullptr);
  EXPECT_TRUE(pk->foreign);
  CtxPtr c = ctx_for(pk);
  ASSERT_NE(c, nullptr);
  // A null keymgmt together with a non-null pmeth is how a context shows that it took the legacy
  // path.
  EXPECT_EQ(c->keymgmt, nullptr);
  ASSERT_NE(c->pmeth, nullptr);
  EXPECT_EQ(c->pmeth->pkey_id, EVP_PKEY_RSA);
}

TEST_F(RsaPmeth, SignaturesMatchTheProviderPath) {
  EVP_PKEY* legacy = foreign();
  EVP_PKEY* prov = provided();
  ASSERT_NE(legacy, nullptr);
  ASSERT_NE(prov, nullptr);
  // PKCS#1 v1.5 is deterministic: both paths give the same bytes.
  const Bytes l = sign(legacy, RSA_PKCS1_PADDING);
  const Bytes p = sign(prov, RSA_PKCS1_PADDING);
  // A signature is as long as the modulus: 1024 / 8 = 128 octets. The check also catches the empty
  // result of a failed sign().
  ASSERT_EQ(l.size(), 128u);
  EXPECT_EQ(to_hex(l), to_hex(p));
  EXPECT_EQ(verify(legacy, RSA_PKCS1_PADDING, p), 1);
  EXPECT_EQ(verify(prov, RSA_PKCS1_PADDING, l), 1);
  // PSS is randomised: each path verifies the other's signature.
  const Bytes lpss = sign(legacy, RSA_PKCS1_PSS_PADDING);
  const Bytes ppss = sign(prov, RSA_PKCS1_PSS_PADDING);
  ASSERT_EQ(lpss.size(), 128u);
  EXPECT_EQ(verify(prov, RSA_PKCS1_PSS_PADDING, lpss), 1);
  EXPECT_EQ(verify(legacy, RSA_PKCS1_PSS_PADDING, ppss), 1);
  Bytes bad = lpss;
  bad[5] ^= 1;
  // A damaged PSS signature must give exactly 0, a mismatch. The PKCS#1 v1.5 case below accepts
  // any result but 1, so an error code passes there too.
  EXPECT_EQ(verify(legacy, RSA_PKCS1_PSS_PADDING, bad), 0);
  bad = l;
  bad[7] ^= 1;
  EXPECT_NE(verify(legacy, RSA_PKCS1_PADDING, bad), 1);
}

// An engine's RSA method: a copy of the built-in one whose signing counts its calls, handed out
// by the engine's selector and freed with the engine.
struct EngineRsa {
  // The state is static because the method and selector callbacks are plain function pointers with
  // no argument for user data. A test has to set meth and inner and zero signs before use.
  static inline EVP_PKEY_METHOD* meth = nullptr;
  static inline int signs = 0;
  static inline int (*inner)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*,
                             size_t) = nullptr;
  static int sign(EVP_PKEY_CTX* c, unsigned char* sig, size_t* len, const unsigned char* tbs,
                  size_t n) {
    ++signs;
    return inner(c, sig, len, tbs, n);
  }
  // Answers two kinds of call. With a null out it lists the supported key types and returns their
  // number, 1; otherwise it looks up nid, storing null and returning 0 for a type other than RSA.
  // The list is static because the caller reads it after the return.
  static int select(ENGINE*, EVP_PKEY_METHOD** out, const int** nids, int nid) {
    static constexpr int kNids[] = {EVP_PKEY_RSA};
    if (out == nullptr) {
      *nids = kNids;
      return 1;
    }
    *out = nid == EVP_PKEY_RSA ? meth : nullptr;
    return *out != nullptr;
  }
};

TEST_F(RsaPmeth, AnEnginesMethodTakesTheLegacyPath) {
  EVP_PKEY* legacy = foreign();
  EVP_PKEY* prov = provided();
  ASSERT_NE(legacy, nullptr);
  ASSERT_NE(prov, nullptr);
  const EVP_PKEY_METHOD* builtin = EVP_PKEY_meth_find(EVP_PKEY_RSA);
  ASSERT_NE(builtin, nullptr);
  EngineRsa::meth = EVP_PKEY_meth_new(EVP_PKEY_RSA, 0);
  ASSERT_NE(EngineRsa::meth, nullptr);
  // The copy comes before the sign slot is replaced; done afterwards, it would overwrite the
  // counting function with the built-in one.
  EVP_PKEY_meth_copy(EngineRsa::meth, builtin);
  int (*sign_init)(EVP_PKEY_CTX*) = nullptr;
  // Saves the built-in sign function in inner, which EngineRsa::sign forwards to after counting.
  EVP_PKEY_meth_get_sign(builtin, &sign_init, &EngineRsa::inner);
  EVP_PKEY_meth_set_sign(EngineRsa::meth, sign_init, EngineRsa::sign);
  EngineRsa::signs = 0;
  ENGINE* e = ENGINE_new();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ENGINE_set_id(e, "rsa-counting"), 1);
  ASSERT_EQ(ENGINE_set_pkey_meths(e, EngineRsa::select), 1);

  // The engine is not added to the engine list or made a default here, so passing it explicitly is
  // what selects its method.
  CtxPtr c(EVP_PKEY_CTX_new(legacy, e));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pmeth, EngineRsa::meth);
  EXPECT_EQ(c->keymgmt, nullptr);
  Md sha256("SHA2-256");
  const Bytes dgst = from_hex(kDigestAbc);
  ASSERT_EQ(EVP_PKEY_sign_init(c.get()), 1);
  ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING), 0);
  ASSERT_GT(EVP_PKEY_CTX_set_signature_md(c.get(), sha256.get()), 0);
  // The buffer is sized up front instead of by a query, so there is one EVP_PKEY_sign call and the
  // count must be exactly 1.
  Bytes sig(128);
  size_t len = sig.size();
  ASSERT_EQ(EVP_PKEY_sign(c.get(), sig.data(), &len, dgst.data(), dgst.size()), 1);
  sig.resize(len);
  EXPECT_EQ(EngineRsa::signs, 1);
  // PKCS#1 v1.5 is deterministic: the engine's path gives the provider path's bytes.
  EXPECT_EQ(to_hex(sig), to_hex(sign(prov, RSA_PKCS1_PADDING)));
  EXPECT_EQ(verify(prov, RSA_PKCS1_PADDING, sig), 1);
  // The context holds a reference to the engine, so it must go first for ENGINE_free to be the
  // release that destroys the engine.
  c.reset();
  // The engine frees the method it handed out when it is destroyed (the opener's leak check).
  EXPECT_EQ(ENGINE_free(e), 1);
  // The method went with the engine, so the static pointer would dangle if it were kept.
  EngineRsa::meth = nullptr;
}

TEST_F(RsaPmeth, EncryptionMatchesTheProviderPath) {
  EVP_PKEY* legacy = foreign();
  EVP_PKEY* prov = provided();
  ASSERT_NE(legacy, nullptr);
  ASSERT_NE(prov, nullptr);
  // 14 octets fit both modes with a 128-octet modulus: PKCS#1 v1.5 leaves room for 128 - 11 = 117,
  // and OAEP with SHA-1 for 128 - 42 = 86.
  const Bytes msg = from_hex("54657373726c2073656372657421");
  for (int padding : {RSA_PKCS1_PADDING, RSA_PKCS1_OAEP_PADDING}) {
    SCOPED_TRACE(padding);
    // Both paddings are randomised, so ciphertexts cannot be compared; each path decrypts what the
    // other encrypted.
    const Bytes c1 = crypt(legacy, true, padding, msg);
    ASSERT_EQ(c1.size(), 128u);
    EXPECT_EQ(to_hex(crypt(prov, false, padding, c1)), to_hex(msg));
    const Bytes c2 = crypt(prov, true, padding, msg);
    EXPECT_EQ(to_hex(crypt(legacy, false, padding, c2)), to_hex(msg));
  }
}

TEST_F(RsaPmeth, ImplicitRejectionOfABadPkcs1Ciphertext) {
  EVP_PKEY* legacy = foreign();
  ASSERT_NE(legacy, nullptr);
  // A raw block that is not a type 2 padding.
  Bytes block(128, 0x11);
  // The leading zero keeps the block's value below the modulus, as raw RSA requires. The next
  // octet stays 0x11 where type 2 padding has 0x02, so the padding check must fail.
  block[0] = 0;
  // Without padding the input has to be exactly as long as the modulus, hence the 128-octet block.
  const Bytes c = crypt(legacy, true, RSA_NO_PADDING, block);
  ASSERT_EQ(c.size(), 128u);
  CtxPtr ctx = ctx_for(legacy);
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  Bytes out(128);
  size_t len = out.size();
  // Implicit rejection answers with a synthetic message.
  EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), out.data(), &len, c.data(), c.size()), 1);
  // The -1 arguments put no limit on key type or operation. After this control with value 0, the
  // same ciphertext must be reported as a failure.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, 0x100E, 0, nullptr), 1);
  // The first decryption overwrote len with the length of its synthetic message, so the capacity
  // is restored.
  len = out.size();
  EXPECT_LE(EVP_PKEY_decrypt(ctx.get(), out.data(), &len, c.data(), c.size()), 0);
}

TEST_F(RsaPmeth, PaddingAndSaltControls) {
  EVP_PKEY* pss = foreign(EVP_PKEY_RSA_PSS);
  ASSERT_NE(pss, nullptr);
  CtxPtr c = ctx_for(pss);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(EVP_PKEY_sign_init(c.get()), 1);
  int mode = 0;
  int saltlen = 0;
  // No padding was set: an RSA-PSS key starts in PSS mode, and switching it to PKCS#1 v1.5 is
  // refused below.
  ASSERT_EQ(EVP_PKEY_CTX_get_rsa_padding(c.get(), &mode), 1);
  EXPECT_EQ(mode, RSA_PKCS1_PSS_PADDING);
  ASSERT_EQ(EVP_PKEY_CTX_get_rsa_pss_saltlen(c.get(), &saltlen), 1);
  EXPECT_EQ(saltlen, RSA_PSS_SALTLEN_AUTO);
  // ERR_peek_error reads the oldest entry in the queue, so anything left from earlier would hide
  // the reason being checked.
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING), -2);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), RSA_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
  // The three words map to the negative special values, while a decimal string stands for itself:
  // "17" reads back as 17.
  for (const auto& [text, want] :
       {std::pair{"max", -3}, {"auto", -2}, {"digest", -1}, {"17", 17}}) {
    ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(c.get(), "rsa_pss_saltlen", text), 1) << text;
    ASSERT_EQ(EVP_PKEY_CTX_get_rsa_pss_saltlen(c.get(), &saltlen), 1);
    EXPECT_EQ(saltlen, want) << text;
  }
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(c.get(), "rsa_padding_mode", "bogus"), -2);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), RSA_R_UNKNOWN_PADDING_TYPE);

  // This resets foreign_, ending the fixture's hold on the PSS key; pss is not used past this
  // point.
  EVP_PKEY* plain = foreign();
  CtxPtr e = ctx_for(plain);
  ASSERT_EQ(EVP_PKEY_encrypt_init(e.get()), 1);
  // OAEP without a digest takes SHA-1; the OAEP digest control replaces it.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(e.get(), "rsa_padding_mode", "oaep"), 1);
  const EVP_MD* md = nullptr;
  ASSERT_EQ(EVP_PKEY_CTX_get_rsa_oaep_md(e.get(), &md), 1);
  EXPECT_EQ(EVP_MD_get_type(md), 64);  // SHA-1
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(e.get(), "rsa_oaep_md", "SHA256"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_get_rsa_oaep_md(e.get(), &md), 1);
  EXPECT_EQ(EVP_MD_get_type(md), 672);  // SHA-256
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(e.get(), "rsa_oaep_label", "0102ff"), 1);
  unsigned char* label = nullptr;
  // The string control decoded the hex digits into three octets, so this control returns 3. It
  // points label at the context's own buffer, which is why label is not freed.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(e.get(), -1, -1, 0x100C, 0, &label), 3);
  EXPECT_EQ(to_hex(label, 3), "0102ff");
  // Signature padding on an encryption context is refused.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(e.get(), RSA_PKCS1_PSS_PADDING), -2);
}

TEST_F(RsaPmeth, RestrictionsBindTheSaltAndDigests) {
  Md sha256("SHA2-256");
  Md sha384("SHA2-384");
  RSA* r = RSAPrivateKey_dup(rsa_.get());
  // Restricts the key to SHA-256 and a salt of at least 32 octets. The RSA object takes over the
  // parameters. The key is built here because foreign() copies rsa_, which has no restrictions.
  ASSERT_EQ(tsrl_rsa_set0_pss_params(r, tsrl_rsa_pss_params_create(sha256.get(), nullptr, 32)), 1);
  ASSERT_EQ(RSA_set_method(r, no_check_), 1);
  RSA_clear_flags(r, RSA_FLAG_TYPE_MASK);
  RSA_set_flags(r, RSA_FLAG_TYPE_RSASSAPSS);
  PkeyPtr pk(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_assign(pk.get(), EVP_PKEY_RSA_PSS, r), 1);
  for (bool verifying : {false, true}) {
    SCOPED_TRACE(verifying);
    CtxPtr c = ctx_for(pk.get());
    ASSERT_EQ(verifying ? EVP_PKEY_verify_init(c.get()) : EVP_PKEY_sign_init(c.get()), 1);
    int saltlen = 0;
    ASSERT_EQ(EVP_PKEY_CTX_get_rsa_pss_saltlen(c.get(), &saltlen), 1);
    // The key's minimum becomes the starting salt length, where an unrestricted PSS key starts
    // with RSA_PSS_SALTLEN_AUTO.
    EXPECT_EQ(saltlen, 32);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(c.get(), 20), 0);
    EXPECT_EQ(last_rsa_reason(), RSA_R_PSS_SALTLEN_TOO_SMALL);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(c.get(), 32), 1);
    // -1 means the digest length, which is 32 for SHA-256 and so just meets the minimum.
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(c.get(), -1), 1);
    // Automatic length when verifying would accept whatever salt the signature holds and so bypass
    // the minimum; it is refused there but allowed for signing.
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(c.get(), -2), verifying ? -2 : 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(c.get(), sha384.get()), 0);
    EXPECT_EQ(last_rsa_reason(), RSA_R_DIGEST_NOT_ALLOWED);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(c.get(), sha384.get()), 0);
    EXPECT_EQ(last_rsa_reason(), RSA_R_MGF1_DIGEST_NOT_ALLOWED);

    // A duplicated context keeps the restrictions: the minimum salt length is copied.
    CtxPtr d(EVP_PKEY_CTX_dup(c.get()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(d.get(), 20), 0);
    EXPECT_EQ(last_rsa_reason(), RSA_R_PSS_SALTLEN_TOO_SMALL);
  }
}

// An application record copied from the built-in one takes contexts made by key type.
class RsaAppMethod : public RsaPmeth {
 protected:
  void SetUp() override {
    RsaPmeth::SetUp();
    meth_ = EVP_PKEY_meth_new(EVP_PKEY_RSA, 0);
    ASSERT_NE(meth_, nullptr);
    // The built-in record is looked up before meth_ is registered, since afterwards a lookup for
    // RSA finds meth_ itself.
    EVP_PKEY_meth_copy(meth_, EVP_PKEY_meth_find(EVP_PKEY_RSA));
    ASSERT_EQ(EVP_PKEY_meth_add0(meth_), 1);
  }
  void TearDown() override {
    // Registration is global to the process, so the record is taken off the list before it is
    // freed; otherwise later lookups would reach freed memory.
    EVP_PKEY_meth_remove(meth_);
    EVP_PKEY_meth_free(meth_);
    RsaPmeth::TearDown();
  }
  EVP_PKEY_METHOD* meth_ = nullptr;
};

TEST_F(RsaAppMethod, KeyGenerationSettingsAndCopies) {
  CtxPtr c(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pmeth, meth_);
  EXPECT_EQ(c->keymgmt, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(c.get()), 1);
  ERR_clear_error();
  // 511 is one bit below the smallest accepted size; 512 is accepted next and then replaced by
  // 1024.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(c.get(), -1, EVP_PKEY_OP_KEYGEN, 0x1003, 511, nullptr), -2);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), RSA_R_KEY_SIZE_TOO_SMALL);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(c.get(), 512), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(c.get(), 1024), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_primes(c.get(), 3), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(c.get(), "rsa_keygen_pubexp", "0x10001"), 1);
  ERR_clear_error();
  // An even exponent such as 4 shares the factor 2 with (p-1)(q-1) and so has no private
  // counterpart.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(c.get(), "rsa_keygen_pubexp", "4"), -2);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), RSA_R_BAD_E_VALUE);
  // The record's copy keeps the prime count (a generation context is not duplicated by
  // EVP_PKEY_CTX_dup, so the slot is called on a second generation context).
  CtxPtr d(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(d.get()), 1);
  // Initialising d already gave it method data of its own. The copy slot sets up new data, so the
  // old is released first or it would leak.
  meth_->cleanup(d.get());
  ASSERT_EQ(meth_->copy(d.get(), c.get()), 1);
  SeededDraws draws(0x53a);
  EVP_PKEY* key = nullptr;
  // Neither size nor prime count was set on d directly, so a 1024-bit key with three primes shows
  // that both came from c.
  ASSERT_EQ(EVP_PKEY_keygen(d.get(), &key), 1);
  PkeyPtr owned(key);
  EXPECT_EQ(EVP_PKEY_get_id(key), EVP_PKEY_RSA);
  EXPECT_TRUE(evp_pkey_is_legacy(key));
  EXPECT_EQ(EVP_PKEY_get_bits(key), 1024);
  // The count covers primes beyond the usual two: 3 - 2 = 1.
  EXPECT_EQ(RSA_get_multi_prime_extra_count(static_cast<RSA*>(EVP_PKEY_get0(key))), 1);
}

TEST_F(RsaAppMethod, SettersGuardTheKeyTypeAndOperation) {
  CtxPtr c(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  ASSERT_EQ(EVP_PKEY_keygen_init(c.get()), 1);
  // The PSS key generation salt applies to RSA-PSS keys, and this context generates plain RSA. The
  // OAEP digest below fails for another reason: it needs an encryption operation.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(c.get(), 20), -1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md_name(c.get(), "SHA256", nullptr), -2);
  // A legacy context of another key type is refused before anything is called.
  EVP_PKEY_METHOD* other = EVP_PKEY_meth_new(EVP_PKEY_X448, 0);
  // Registering a record for X448 gives the context made by that id a legacy method, so the
  // setter's key type check is reached on the legacy path.
  ASSERT_EQ(EVP_PKEY_meth_add0(other), 1);
  CtxPtr x(EVP_PKEY_CTX_new_id(EVP_PKEY_X448, nullptr));
  ASSERT_NE(x, nullptr);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(x.get(), RSA_PKCS1_PADDING), -1);
  // The refusal must also leave the error queue empty.
  EXPECT_EQ(ERR_peek_error(), 0u);
  // The context points at the record, so it is released before the record is removed and freed.
  x.reset();
  EVP_PKEY_meth_remove(other);
  EVP_PKEY_meth_free(other);
}

TEST_F(RsaPmeth, OaepLabelOnAProviderContext) {
  EVP_PKEY* prov = provided();
  ASSERT_NE(prov, nullptr);
  CtxPtr c = ctx_for(prov);
  ASSERT_EQ(EVP_PKEY_encrypt_init(c.get()), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_OAEP_PADDING), 1);
  // A null label of length 0 is accepted as the empty label, and the getter then reports length 0.
  EXPECT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(c.get(), nullptr, 0), 1);
  unsigned char* label = nullptr;
  EXPECT_EQ(EVP_PKEY_CTX_get0_rsa_oaep_label(c.get(), &label), 0);
  // The setter takes ownership and frees the buffer with the library's allocator, so the label
  // must come from TSRL_malloc and not from the stack or a literal.
  auto* mine = static_cast<unsigned char*>(TSRL_malloc(4));
  std::memcpy(mine, "\x01\x02\x03\x04", 4);
  ASSERT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(c.get(), mine, 4), 1);  // taken and freed
  ASSERT_EQ(EVP_PKEY_CTX_get0_rsa_oaep_label(c.get(), &label), 4);
  EXPECT_EQ(to_hex(label, 4), "01020304");
  char name[32] = {};
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md_name(c.get(), "SHA2-256", nullptr), 1);
  ASSERT_EQ(EVP_PKEY_CTX_get_rsa_oaep_md_name(c.get(), name, sizeof(name)), 1);
  EXPECT_STREQ(name, "SHA2-256");
  // The signing-only setters are refused on an encryption context.
  EXPECT_LE(EVP_PKEY_CTX_set_rsa_pss_saltlen(c.get(), 20), 0);
}

}  // namespace
}  // namespace tsrl::test::rsa
