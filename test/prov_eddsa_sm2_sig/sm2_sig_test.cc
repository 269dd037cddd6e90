// SM2 signatures through the provider: the GB/T 32918.2 example (its identifier, Z, e and, from
// its nonce, r and s) on the implementation's table, and through the public-key API the two
// paths (digest-sign of the message and plain sign of e = SM3(Z || M)) against each other, the
// identifier's timing, the digest and digest-size parameters, the AlgorithmIdentifier, the input
// length of plain signing and a copied running digest.
#include <gtest/gtest.h>

#include <string>

#include "internal/prov_sm2_sig.h"
#include "internal/provider_ctx.h"
#include "prov_eddsa_sm2_sig/sm2_sig_support.h"
#include "sm2/sm2_test_support.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::test::sm2 {
namespace {

using sm2sig::Pkey;

// Finds the entry for id in the implementation's dispatch table. The cast to F is unchecked, so
// the caller must name the function type that belongs to that id.
template <typename F>
F* table_fn(int id) {
  // An entry with function_id 0 ends the table, so 0 can never be looked up.
  for (const TSRL_DISPATCH* d = tsrl_sm2_signature_functions; d->function_id != 0; ++d)
    if (d->function_id == id) return reinterpret_cast<F*>(d->function);
  return nullptr;
}

// The DER (r, s) of two 32-byte values with the high bit clear or set.
Bytes der_sig(const Bytes& r, const Bytes& s) {
  // Encodes one DER INTEGER. Leading zero bytes are kept, so the values passed in should not start
  // with a zero byte if the result is to be minimal DER.
  auto integer = [](const Bytes& v) {
    Bytes out{0x02};
    // A set top bit would read as a negative INTEGER, so a zero byte goes in front and the length
    // grows from 32 to 33: a value starting 0x80 becomes 02 21 00 80 and so on.
    const bool pad = (v[0] & 0x80) != 0;
    out.push_back(static_cast<unsigned char>(v.size() + (pad ? 1 : 0)));
    if (pad) out.push_back(0);
    out.insert(out.end(), v.begin(), v.end());
    return out;
  };
  Bytes body = integer(r), si = integer(s);
  body.insert(body.end(), si.begin(), si.end());
  // One length byte is enough: two padded integers take 2 * (2 + 33) = 70 bytes, below the 128
  // where DER switches to the long length form.
  Bytes out{0x30, static_cast<unsigned char>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Adds a provider context to the SM2 fixture for the test that calls the dispatch table directly;
// the tests that go through the public-key API do not use it.
class Sm2Sig : public Sm2Test {
 protected:
  void SetUp() override {
    Sm2Test::SetUp();
    provctx_ = tsrl_prov_ctx_new();
    ASSERT_NE(provctx_, nullptr);
    // The null library context is also what the API tests below pass.
    tsrl_prov_ctx_set0_libctx(provctx_, nullptr);
  }
  void TearDown() override {
    tsrl_prov_ctx_free(provctx_);
    Sm2Test::TearDown();
  }
  PROV_CTX* provctx_ = nullptr;

  const std::string id_ = "1234567812345678";
  // e = SM3(Z || msg) for the key's identifier.
  Bytes e_of(EVP_PKEY* pk, const std::string& id, const Bytes& msg) {
    // Takes the EC_KEY straight out of the provider key, so pk must be an SM2 key held by this
    // provider. Calling the hash function directly gives an e that does not depend on the
    // signature context under test.
    Num e(tsrl_sm2_compute_msg_hash(sm3(), static_cast<EC_KEY*>(pk->keydata),
                                    reinterpret_cast<const unsigned char*>(id.data()), id.size(),
                                    msg.data(), msg.size()));
    EXPECT_TRUE(e);
    // Written at the full 32 bytes, because plain signing refuses an input of any other length.
    return num_bytes(e.get(), 32);
  }
};

// The standard's example on its test curve, through the implementation's table: digest-sign
// with the standard's nonce gives its r and s, and digest-verify and plain verify accept them.
TEST_F(Sm2Sig, StandardExampleOnTheTable) {
  auto v = standard_examples();
  if (!v) GTEST_SKIP() << "no shared vectors";
  const auto newctx = table_fn<TSRL_FUNC_signature_newctx_fn>(TSRL_FUNC_SIGNATURE_NEWCTX);
  const auto freectx = table_fn<TSRL_FUNC_signature_freectx_fn>(TSRL_FUNC_SIGNATURE_FREECTX);
  const auto ds_init =
      table_fn<TSRL_FUNC_signature_digest_sign_init_fn>(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT);
  const auto dv_init =
      table_fn<TSRL_FUNC_signature_digest_verify_init_fn>(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT);
  const auto update =
      table_fn<TSRL_FUNC_signature_digest_sign_update_fn>(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE);
  const auto sign_final =
      table_fn<TSRL_FUNC_signature_digest_sign_final_fn>(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL);
  const auto verify_final =
      table_fn<TSRL_FUNC_signature_digest_verify_final_fn>(TSRL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL);
  const auto set_params =
      table_fn<TSRL_FUNC_signature_set_ctx_params_fn>(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS);
  const auto sign = table_fn<TSRL_FUNC_signature_sign_fn>(TSRL_FUNC_SIGNATURE_SIGN);
  const auto verify_init =
      table_fn<TSRL_FUNC_signature_verify_init_fn>(TSRL_FUNC_SIGNATURE_VERIFY_INIT);
  const auto verify = table_fn<TSRL_FUNC_signature_verify_fn>(TSRL_FUNC_SIGNATURE_VERIFY);
  for (const json::Value& c : v->find("signature")->array()) {
    // The curve comes from the vector and need not be the named SM2 group, so the key is built on
    // an explicit group and handed to the table as it is, without an EVP_PKEY.
    Group g = group_of(*c.find("curve"));
    ASSERT_TRUE(g);
    Num d = hex_num(c.str("private_key"));
    Key key = key_on(g.get(), d.get());
    ASSERT_TRUE(key);
    std::string id = c.str("id");
    const Bytes msg = from_hex(c.str("message_hex"));
    const Bytes want = der_sig(from_hex(c.str("r")), from_hex(c.str("s")));
    // The parameter refers to the bytes of id without copying them, so id has to outlive each
    // set_params call that uses distid.
    TSRL_PARAM distid[] = {TSRL_PARAM_construct_octet_string("distid", id.data(), id.size()),
                           TSRL_PARAM_construct_end()};

    void* sctx = newctx(provctx_, nullptr);
    ASSERT_NE(sctx, nullptr);
    ASSERT_EQ(ds_init(sctx, "SM3", key.get(), nullptr), 1);
    // Set between init and the first update, because Z, which depends on the identifier, is hashed
    // ahead of the message.
    ASSERT_EQ(set_params(sctx, distid), 1);
    // The message is fed in two pieces to exercise streaming; it has to be at least 3 bytes long,
    // or the second length would wrap.
    ASSERT_EQ(update(sctx, msg.data(), 3), 1);
    ASSERT_EQ(update(sctx, msg.data() + 3, msg.size() - 3), 1);
    Bytes sig(80);
    size_t len = 0;
    {
      // The guard lives in its own block so that the fixed nonce covers just this one signature.
      NonceGuard nonce(c.str("k"));
      // At table level the capacity is a separate last argument and len is output alone, unlike
      // the EVP calls, where len carries the capacity in.
      ASSERT_EQ(sign_final(sctx, sig.data(), &len, sig.size()), 1);
    }
    sig.resize(len);
    EXPECT_EQ(to_hex(sig), to_hex(want));

    // The same context turns from signing to verifying. The digest name is null this time and the
    // operation still runs with SM3.
    ASSERT_EQ(dv_init(sctx, nullptr, key.get(), nullptr), 1);
    ASSERT_EQ(set_params(sctx, distid), 1);
    // The digest-sign update entry feeds the verify operation as well.
    ASSERT_EQ(update(sctx, msg.data(), msg.size()), 1);
    EXPECT_EQ(verify_final(sctx, want.data(), want.size()), 1);
    // The identifier stays with the context until replaced; the empty one gives another Z.
    ASSERT_EQ(dv_init(sctx, nullptr, key.get(), nullptr), 1);
    ASSERT_EQ(update(sctx, msg.data(), msg.size()), 1);
    EXPECT_EQ(verify_final(sctx, want.data(), want.size()), 1);
    // A zero length with a valid pointer sets an empty identifier, which is different from leaving
    // distid out as in the round before.
    TSRL_PARAM none[] = {TSRL_PARAM_construct_octet_string("distid", id.data(), 0),
                         TSRL_PARAM_construct_end()};
    ASSERT_EQ(dv_init(sctx, nullptr, key.get(), nullptr), 1);
    ASSERT_EQ(set_params(sctx, none), 1);
    ASSERT_EQ(update(sctx, msg.data(), msg.size()), 1);
    // The result is 0, a signature that does not match: the calls all succeed, but the different Z
    // changes e.
    EXPECT_EQ(verify_final(sctx, want.data(), want.size()), 0);

    // Plain verify of the standard's e, and plain sign of it with its nonce.
    const Bytes e = from_hex(c.str("e"));
    // The context still holds the empty identifier from the step above. That has no effect here,
    // because e already includes Z.
    ASSERT_EQ(verify_init(sctx, key.get(), nullptr), 1);
    EXPECT_EQ(verify(sctx, want.data(), want.size(), e.data(), e.size()), 1);
    Bytes again(80);
    {
      NonceGuard nonce(c.str("k"));
      ASSERT_EQ(sign(sctx, again.data(), &len, again.size(), e.data(), e.size()), 1);
    }
    again.resize(len);
    EXPECT_EQ(to_hex(again), to_hex(want));
    freectx(sctx);
  }
}

// Digest-sign of a message and plain sign of SM3(Z || message) verify by each other's path;
// a changed message or identifier does not.
TEST_F(Sm2Sig, DigestAndPlainPathsAgree) {
  Pkey pk = sm2sig::generated_sm2_pkey(nullptr);
  ASSERT_TRUE(pk);
  // digest_sign halves each message: "abc" goes in as 1 and 2 bytes, the empty message as two
  // empty updates, and the long one as 500 and 500.
  for (const Bytes& msg : {bytes_of("abc"), Bytes(), Bytes(1000, 0x5a)}) {
    const Bytes e = e_of(pk.get(), id_, msg);
    const auto by_digest = sm2sig::digest_sign(nullptr, pk.get(), &id_, msg);
    // Each signature uses a fresh nonce, so the two cannot be compared byte for byte; each is
    // checked through the other path instead.
    const auto by_plain = sm2sig::sign_digest(nullptr, pk.get(), e);
    ASSERT_TRUE(by_digest && by_plain);
    EXPECT_EQ(sm2sig::verify_digest(nullptr, pk.get(), e, *by_digest), 1);
    EXPECT_EQ(sm2sig::digest_verify(nullptr, pk.get(), &id_, msg, *by_plain), 1);
    EXPECT_EQ(sm2sig::digest_verify(nullptr, pk.get(), &id_, msg, *by_digest), 1);
    Bytes other = msg;
    other.push_back(1);
    // 0 means the check ran and refused the signature; the helper's -100 would mean that the
    // set-up failed before it.
    EXPECT_EQ(sm2sig::digest_verify(nullptr, pk.get(), &id_, other, *by_digest), 0);
    EXPECT_EQ(sm2sig::digest_verify(nullptr, pk.get(), nullptr, msg, *by_digest), 0);
    // No identifier is the empty one.
    const auto no_id = sm2sig::digest_sign(nullptr, pk.get(), nullptr, msg);
    ASSERT_TRUE(no_id);
    EXPECT_EQ(sm2sig::verify_digest(nullptr, pk.get(), e_of(pk.get(), "", msg), *no_id), 1);
    ERR_clear_error();
  }
}

// "distid" is taken only between a digest init and the first data.
TEST_F(Sm2Sig, IdentifierOnlyBeforeTheFirstData) {
  Pkey pk = sm2sig::generated_sm2_pkey(nullptr);
  ASSERT_TRUE(pk);
  std::string id = id_;
  TSRL_PARAM distid[] = {TSRL_PARAM_construct_octet_string("distid", id.data(), id.size()),
                         TSRL_PARAM_construct_end()};
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Giving the identifier among the init's own parameters is too early, and the whole init fails.
  // The steps below start again with a new context.
  EXPECT_NE(EVP_DigestSignInit_ex(md, nullptr, "SM3", nullptr, nullptr, pk.get(), distid), 1);
  EVP_MD_CTX_free(md);
  ERR_clear_error();
  md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, pk.get(), nullptr), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_params(pctx, distid), 1);
  const Bytes msg = bytes_of("abc");
  ASSERT_EQ(EVP_DigestSignUpdate(md, msg.data(), msg.size()), 1);
  // The first update has already put Z into the running hash, so a later identifier could no
  // longer take effect and is refused.
  EXPECT_NE(EVP_PKEY_CTX_set_params(pctx, distid), 1);
  Bytes sig(80);
  size_t len = sig.size();
  ASSERT_EQ(EVP_DigestSignFinal(md, sig.data(), &len), 1);
  sig.resize(len);
  EVP_MD_CTX_free(md);
  // The refused call leaves the running digest intact: the signature still matches e for the
  // identifier set in time.
  EXPECT_EQ(sm2sig::verify_digest(nullptr, pk.get(), e_of(pk.get(), id_, msg), sig), 1);
  ERR_clear_error();
}

// The digest is SM3 by any of its names; "digest-size" must be its size.
TEST_F(Sm2Sig, DigestAndDigestSize) {
  Pkey pk = sm2sig::generated_sm2_pkey(nullptr);
  ASSERT_TRUE(pk);
  for (const char* name : {"SM3", "sm3", "1.2.156.10197.1.401"}) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestSignInit_ex(md, nullptr, name, nullptr, nullptr, pk.get(), nullptr), 1)
        << name;
    EVP_MD_CTX_free(md);
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Emptied first, so that the error read below comes from this init.
  ERR_clear_error();
  EXPECT_NE(EVP_DigestSignInit_ex(md, nullptr, "SHA2-256", nullptr, nullptr, pk.get(), nullptr), 1);
  // Read before the context is freed and the queue cleared, so that neither step can disturb it.
  const unsigned long err = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_REASON(err), PROV_R_INVALID_DIGEST);
  EVP_MD_CTX_free(md);
  ERR_clear_error();

  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, pk.get(), nullptr);
  // No digest is named on this context, yet the parameters read back below already report SM3 and
  // 32.
  ASSERT_EQ(EVP_PKEY_sign_init(c), 1);
  size_t size = 32;
  TSRL_PARAM good[] = {TSRL_PARAM_construct_size_t("digest-size", &size),
                       TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_PKEY_CTX_set_params(c, good), 1);
  size_t wrong = 20;
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_size_t("digest-size", &wrong),
                      TSRL_PARAM_construct_end()};
  EXPECT_NE(EVP_PKEY_CTX_set_params(c, bad), 1);
  char name[50] = {};
  size_t got = 0;
  TSRL_PARAM get[] = {TSRL_PARAM_construct_utf8_string("digest", name, sizeof(name)),
                      TSRL_PARAM_construct_size_t("digest-size", &got), TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_PKEY_CTX_get_params(c, get), 1);
  EXPECT_STREQ(name, "SM3");
  // Also shows that the refused size of 20 did not replace the stored one.
  EXPECT_EQ(got, 32u);
  // Plain signing takes exactly the digest's size.
  Bytes sig(80);
  size_t len = sig.size();
  const Bytes e31(31, 7), e32(32, 7);
  EXPECT_NE(EVP_PKEY_sign(c, sig.data(), &len, e31.data(), e31.size()), 1);
  // With a null output the call just reports the largest size: 2 header bytes plus two integers of
  // 2 + 33 bytes give 72. The real signature can be shorter, hence the resize after signing.
  len = 0;
  ASSERT_EQ(EVP_PKEY_sign(c, nullptr, &len, e32.data(), e32.size()), 1);
  EXPECT_EQ(len, 72u);
  // One byte below that maximum is refused, even though a particular signature might have fitted.
  len = 71;
  EXPECT_NE(EVP_PKEY_sign(c, sig.data(), &len, e32.data(), e32.size()), 1);
  len = sig.size();
  ASSERT_EQ(EVP_PKEY_sign(c, sig.data(), &len, e32.data(), e32.size()), 1);
  sig.resize(len);
  EXPECT_EQ(sm2sig::verify_digest(nullptr, pk.get(), e32, sig), 1);
  // Unlike signing, which reports an error, verifying a digest of the wrong length counts as a
  // plain mismatch.
  EXPECT_EQ(sm2sig::verify_digest(nullptr, pk.get(), e31, sig), 0);
  EVP_PKEY_CTX_free(c);
  ERR_clear_error();
}

// SM2-with-SM3 (1.2.156.10197.1.501) once a digest init has run, and not before.
TEST_F(Sm2Sig, AlgorithmIdentifier) {
  Pkey pk = sm2sig::generated_sm2_pkey(nullptr);
  ASSERT_TRUE(pk);
  unsigned char der[64];
  TSRL_PARAM ps[] = {TSRL_PARAM_construct_octet_string("algorithm-id", der, sizeof(der)),
                     TSRL_PARAM_construct_end()};
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, pk.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_sign_init(c), 1);
  // A plain sign init is not enough to make the identifier available.
  EXPECT_NE(EVP_PKEY_CTX_get_params(c, ps), 1);
  EVP_PKEY_CTX_free(c);
  ERR_clear_error();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, pk.get(), nullptr), 1);
  // pctx belongs to md, so it is queried before md is freed and is not freed itself.
  ASSERT_EQ(EVP_PKEY_CTX_get_params(pctx, ps), 1);
  // return_size is the number of bytes written, here 12, so the unused rest of the 64-byte buffer
  // stays out of the comparison.
  EXPECT_EQ(to_hex(der, ps[0].return_size), "300a06082a811ccf55018375");
  EVP_MD_CTX_free(md);
}

// A copy of a running digest-sign context finishes independently of the original.
TEST_F(Sm2Sig, CopiedContextFinishesOnItsOwn) {
  Pkey pk = sm2sig::generated_sm2_pkey(nullptr);
  ASSERT_TRUE(pk);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, pk.get(), nullptr), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set1_id(pctx, id_.data(), static_cast<int>(id_.size())), 1);
  const Bytes head = bytes_of("message "), a = bytes_of("one"), b = bytes_of("two");
  // Hashed before the copy, so both contexts inherit Z and this common prefix.
  ASSERT_EQ(EVP_DigestSignUpdate(md, head.data(), head.size()), 1);
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, md), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(md, a.data(), a.size()), 1);
  ASSERT_EQ(EVP_DigestSignUpdate(copy, b.data(), b.size()), 1);
  // md now stands for "message one" and copy for "message two". md is finished first, which must
  // leave the state in copy untouched.
  for (const auto& [ctx, tail] : {std::pair{md, a}, std::pair{copy, b}}) {
    Bytes sig(80);
    size_t len = sig.size();
    ASSERT_EQ(EVP_DigestSignFinal(ctx, sig.data(), &len), 1);
    sig.resize(len);
    // Rebuilds the whole message for this context, so that e is computed in one go and compared
    // with the streamed result.
    Bytes msg = head;
    msg.insert(msg.end(), tail.begin(), tail.end());
    EXPECT_EQ(sm2sig::verify_digest(nullptr, pk.get(), e_of(pk.get(), id_, msg), sig), 1);
  }
  EVP_MD_CTX_free(copy);
  EVP_MD_CTX_free(md);
}

}  // namespace
}  // namespace tsrl::test::sm2
