// The key schedule's extracted secret and the per-message nonce are held in scoped buffers that
// wipe themselves, and neither is left on the stack once encapsulation, decapsulation, seal or
// open returns (RFC 9180 appendix A, the first base and PSK vectors).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hpke_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/wipe_check.h"
#include "tessrel/err.h"
#include "tessrel/hpke.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
namespace json = tsrl::test::json;
using HpkePtr = std::unique_ptr<TSRL_HPKE_CTX, decltype(&TSRL_HPKE_CTX_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Runs encapsulation, decapsulation, seal and open while looking for one known secret value, both
// in the wiped buffers and on the stack that the operation used. The values looked for come from
// the vector file, so the keys are derived from the vector's ikmR and ikmE; with random keys the
// searched bytes would not occur. The steps depend on their order: decap needs the sender's enc,
// and open needs the ciphertext from seal.
class HpkeWipe : public tsrl::test::LibCtxTest {
 protected:
  // Runs fn on a stack of its own under a watch for the bytes: they went through a scoped wiped
  // buffer, and the stack holds none of them afterwards.
  void expect_wiped(const char* what, const Bytes& bytes, const std::function<void()>& fn) {
    // The watch must exist before fn runs, or the buffers wiped during fn would go unnoticed.
    tsrl::test::WipedBufferWatch watch(bytes);
    const auto scan = tsrl::test::stack_after(opener(), fn, bytes);
    // Guards against an empty success: a stack without the bytes proves nothing if the operation
    // never computed them.
    EXPECT_TRUE(watch.seen()) << what << ": no scoped wiped buffer held it";
    EXPECT_TRUE(tsrl::test::stack_clean(scan)) << what;
  }
};

TEST_F(HpkeWipe, SecretAndNonceLeaveNoCopyOnTheStack) {
  std::string why;
  auto doc = tsrl::test::hpke::load_vectors(&why);
  if (!doc && why.rfind("no vector", 0) == 0) GTEST_SKIP() << why;
  ASSERT_TRUE(doc) << why;
  int checked = 0;
  for (const int want_mode : {TSRL_HPKE_MODE_BASE, TSRL_HPKE_MODE_PSK}) {
    const json::Value* vec = nullptr;
    // Takes the first vector of this mode that encrypts. An export-only vector has no nonce to
    // look for.
    for (const json::Value& v : doc->array())
      if (v.integer("mode") == want_mode && v.integer("aead_id") != TSRL_HPKE_AEAD_ID_EXPORTONLY) {
        vec = &v;
        break;
      }
    ASSERT_NE(vec, nullptr);
    const json::Value& v = *vec;
    SCOPED_TRACE("mode " + std::to_string(want_mode));
    const TSRL_HPKE_SUITE s{static_cast<uint16_t>(v.integer("kem_id")),
                            static_cast<uint16_t>(v.integer("kdf_id")),
                            static_cast<uint16_t>(v.integer("aead_id"))};
    // Larger than the longest public key, 133 bytes for P-521. publen goes in as the capacity and
    // comes back as the length.
    Bytes pkR(512);
    size_t publen = pkR.size();
    EVP_PKEY* priv = nullptr;
    const Bytes ikmR = from_hex(v.str("ikmR"));
    ASSERT_EQ(
        TSRL_HPKE_keygen(s, pkR.data(), &publen, &priv, ikmR.data(), ikmR.size(), ctx_, nullptr),
        1);
    PkeyPtr skR(priv, EVP_PKEY_free);
    pkR.resize(publen);
    HpkePtr sender(TSRL_HPKE_CTX_new(want_mode, s, TSRL_HPKE_ROLE_SENDER, ctx_, nullptr),
                   TSRL_HPKE_CTX_free);
    HpkePtr recipient(TSRL_HPKE_CTX_new(want_mode, s, TSRL_HPKE_ROLE_RECEIVER, ctx_, nullptr),
                      TSRL_HPKE_CTX_free);
    ASSERT_TRUE(sender && recipient);
    const Bytes ikmE = from_hex(v.str("ikmE"));
    // Fixes the sender's ephemeral key. Without it the key would be random and the secret would
    // differ from the vector's.
    ASSERT_EQ(TSRL_HPKE_CTX_set1_ikme(sender.get(), ikmE.data(), ikmE.size()), 1);
    if (want_mode == TSRL_HPKE_MODE_PSK) {
      const Bytes psk = from_hex(v.str("psk")), id = from_hex(v.str("psk_id"));
      const std::string pskid(id.begin(), id.end());
      ASSERT_EQ(TSRL_HPKE_CTX_set1_psk(sender.get(), pskid.c_str(), psk.data(), psk.size()), 1);
      ASSERT_EQ(TSRL_HPKE_CTX_set1_psk(recipient.get(), pskid.c_str(), psk.data(), psk.size()), 1);
    }
    const Bytes info = from_hex(v.str("info"));
    const Bytes secret = from_hex(v.str("secret"));
    Bytes enc(200);
    size_t enclen = enc.size();
    // The lambdas return nothing, so they report through this variable. The assertion stands
    // outside because an ASSERT inside a lambda would leave just the lambda.
    int ok = 0;
    expect_wiped("the sender's secret", secret, [&] {
      ok = TSRL_HPKE_encap(sender.get(), enc.data(), &enclen, pkR.data(), pkR.size(), info.data(),
                           info.size());
    });
    ASSERT_EQ(ok, 1);
    enc.resize(enclen);
    expect_wiped("the recipient's secret", secret, [&] {
      ok = TSRL_HPKE_decap(recipient.get(), enc.data(), enc.size(), skR.get(), info.data(),
                           info.size());
    });
    ASSERT_EQ(ok, 1);

    // The first message's nonce is the base nonce (sequence 0).
    const json::Value& first = v.find("encryptions")->array()[0];
    const Bytes pt = from_hex(first.str("pt")), aad = from_hex(first.str("aad"));
    // This holds for the first message of each context alone, so no other seal or open may come
    // before the ones below.
    const Bytes nonce = from_hex(v.str("base_nonce"));
    Bytes ct(pt.size() + 16);
    size_t ctlen = ct.size();
    expect_wiped("the seal's nonce", nonce, [&] {
      ok = TSRL_HPKE_seal(sender.get(), ct.data(), &ctlen, aad.data(), aad.size(), pt.data(),
                          pt.size());
    });
    ASSERT_EQ(ok, 1);
    ct.resize(ctlen);
    // A matching ciphertext also confirms that the nonce searched for was the one in use.
    EXPECT_EQ(tsrl::test::to_hex(ct), first.str("ct"));
    Bytes out(pt.size());
    size_t outlen = out.size();
    expect_wiped("the open's nonce", nonce, [&] {
      ok = TSRL_HPKE_open(recipient.get(), out.data(), &outlen, aad.data(), aad.size(), ct.data(),
                          ct.size());
    });
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(out, pt);
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}

}  // namespace
