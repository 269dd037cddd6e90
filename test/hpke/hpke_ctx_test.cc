// The HPKE context against RFC 9180 appendix A (every suite of the vector file, the four modes
// and export-only): enc, every sealed ciphertext in sequence, opening them, and every exported
// value; then the context's argument, mode, role and sequence rules, key generation and grease.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hpke_test_util.h"
#include "internal/hpke_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/hpke.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace json = tsrl::test::json;

using HpkePtr = std::unique_ptr<TSRL_HPKE_CTX, decltype(&TSRL_HPKE_CTX_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Fixture whose helpers turn results of the C interface into owning pointers. The tests build a
// sender and a recipient with make, give them keys from keypair, and read refusals through reason.
class HpkeCtx : public tsrl::test::LibCtxTest {
 protected:
  // Looks at the newest queued error without removing it, so a test clears the queue before a call
  // whose reason it wants to check.
  static unsigned long reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  // A key pair for the suite from ikm (or at random); the encoded public key in pub.
  PkeyPtr keypair(TSRL_HPKE_SUITE s, const Bytes& ikm, Bytes* pub) {
    EVP_PKEY* priv = nullptr;
    // 512 bytes is well above the longest encoded key, the 133 bytes of a P-521 point. keygen
    // returns the true length in publen, and the resize below trims to it.
    pub->assign(512, 0);
    size_t publen = pub->size();
    // An empty ikm becomes a null pointer with length 0, the form that asks for a random key. A
    // non-null pointer with length 0 is refused, as KeygenAndGrease checks. On failure pub keeps
    // its 512 bytes, so callers test the key first.
    if (TSRL_HPKE_keygen(s, pub->data(), &publen, &priv, ikm.empty() ? nullptr : ikm.data(),
                         ikm.size(), ctx_, nullptr) != 1)
      return PkeyPtr(nullptr, EVP_PKEY_free);
    pub->resize(publen);
    return PkeyPtr(priv, EVP_PKEY_free);
  }
  // Returns an empty pointer when the mode, suite or role is refused, which CreationAndSetters
  // relies on.
  HpkePtr make(int mode, TSRL_HPKE_SUITE s, int role) {
    return HpkePtr(TSRL_HPKE_CTX_new(mode, s, role, ctx_, nullptr), TSRL_HPKE_CTX_free);
  }
};

// Each vector runs a sender and a recipient side by side: keys and mode inputs are set first, then
// encap and decap fix the shared state, then messages go through in file order, and exports come
// last.
TEST_F(HpkeCtx, Rfc9180Vectors) {
  std::string why;
  auto doc = tsrl::test::hpke::load_vectors(&why);
  if (!doc && why.rfind("no vector", 0) == 0) GTEST_SKIP() << why;
  ASSERT_TRUE(doc) << why;
  int checked = 0;
  for (const json::Value& v : doc->array()) {
    const int mode = static_cast<int>(v.integer("mode"));
    const TSRL_HPKE_SUITE s{static_cast<uint16_t>(v.integer("kem_id")),
                            static_cast<uint16_t>(v.integer("kdf_id")),
                            static_cast<uint16_t>(v.integer("aead_id"))};
    SCOPED_TRACE("mode " + std::to_string(mode) + " suite " + std::to_string(s.kem_id) + "," +
                 std::to_string(s.kdf_id) + "," + std::to_string(s.aead_id));
    Bytes pkR, pkS;
    PkeyPtr skR = keypair(s, from_hex(v.str("ikmR")), &pkR);
    ASSERT_TRUE(skR);
    EXPECT_EQ(to_hex(pkR), v.str("pkRm"));
    PkeyPtr skS(nullptr, EVP_PKEY_free);
    // The comparison covers both authenticated modes, with and without a pre-shared key, as they
    // are the two highest mode values.
    if (mode >= TSRL_HPKE_MODE_AUTH) {
      skS = keypair(s, from_hex(v.str("ikmS")), &pkS);
      ASSERT_TRUE(skS);
    }
    HpkePtr sender = make(mode, s, TSRL_HPKE_ROLE_SENDER);
    HpkePtr recipient = make(mode, s, TSRL_HPKE_ROLE_RECEIVER);
    ASSERT_TRUE(sender && recipient);
    const Bytes ikmE = from_hex(v.str("ikmE"));
    // Only the sender has an ephemeral key. Fixing its input makes enc, and so each value derived
    // from it, reproducible.
    ASSERT_EQ(TSRL_HPKE_CTX_set1_ikme(sender.get(), ikmE.data(), ikmE.size()), 1);
    if (mode == TSRL_HPKE_MODE_PSK || mode == TSRL_HPKE_MODE_PSKAUTH) {
      const Bytes psk = from_hex(v.str("psk"));
      const Bytes id = from_hex(v.str("psk_id"));
      // The file stores the identifier as hex, while the setter takes a C string, so the decoded
      // bytes go through a std::string to gain the final zero.
      const std::string pskid(id.begin(), id.end());
      ASSERT_EQ(TSRL_HPKE_CTX_set1_psk(sender.get(), pskid.c_str(), psk.data(), psk.size()), 1);
      ASSERT_EQ(TSRL_HPKE_CTX_set1_psk(recipient.get(), pskid.c_str(), psk.data(), psk.size()), 1);
    }
    if (mode >= TSRL_HPKE_MODE_AUTH) {
      // The sender needs its private key to authenticate, while the recipient gets only the
      // encoded public half.
      ASSERT_EQ(TSRL_HPKE_CTX_set1_authpriv(sender.get(), skS.get()), 1);
      ASSERT_EQ(TSRL_HPKE_CTX_set1_authpub(recipient.get(), pkS.data(), pkS.size()), 1);
    }
    const Bytes info = from_hex(v.str("info"));
    // 200 is just a capacity above the longest enc; the resize below cuts it to the length
    // written.
    Bytes enc(200);
    size_t enclen = enc.size();
    ASSERT_EQ(TSRL_HPKE_encap(sender.get(), enc.data(), &enclen, pkR.data(), pkR.size(),
                              info.data(), info.size()),
              1);
    enc.resize(enclen);
    EXPECT_EQ(to_hex(enc), v.str("enc"));
    const int decap = TSRL_HPKE_decap(recipient.get(), enc.data(), enc.size(), skR.get(),
                                      info.data(), info.size());
    ASSERT_EQ(decap, 1);
    // No sequence number is passed to seal or open. Each context counts its own calls and derives
    // the nonce from the count, so the entries must run in file order, each sealed and opened
    // once.
    uint64_t seq = 0;
    for (const json::Value& e : v.find("encryptions")->array()) {
      const Bytes pt = from_hex(e.str("pt")), aad = from_hex(e.str("aad"));
      // The 16 extra bytes hold the authentication tag, the same length for each AEAD that RFC
      // 9180 defines.
      Bytes ct(pt.size() + 16);
      size_t ctlen = ct.size();
      ASSERT_EQ(TSRL_HPKE_seal(sender.get(), ct.data(), &ctlen, aad.data(), aad.size(), pt.data(),
                               pt.size()),
                1);
      ct.resize(ctlen);
      ASSERT_EQ(to_hex(ct), e.str("ct")) << "seq " << seq;
      Bytes out(pt.size());
      size_t outlen = out.size();
      ASSERT_EQ(TSRL_HPKE_open(recipient.get(), out.data(), &outlen, aad.data(), aad.size(),
                               ct.data(), ct.size()),
                1);
      out.resize(outlen);
      ASSERT_EQ(out, pt);
      ++seq;
    }
    uint64_t got = 0;
    // The recipient's counter must equal the number of messages opened; an entry with no
    // encryptions leaves both at 0.
    ASSERT_EQ(TSRL_HPKE_CTX_get_seq(recipient.get(), &got), 1);
    EXPECT_EQ(got, seq);
    for (const json::Value& x : v.find("exports")->array()) {
      const Bytes context = from_hex(x.str("exporter_context"));
      // Export does not depend on the role: both sides must produce the vector's value from the
      // same context and length L.
      for (TSRL_HPKE_CTX* side : {sender.get(), recipient.get()}) {
        Bytes out(static_cast<size_t>(x.integer("L")));
        ASSERT_EQ(TSRL_HPKE_export(side, out.data(), out.size(), context.data(), context.size()),
                  1);
        EXPECT_EQ(to_hex(out), x.str("exported_value"));
      }
    }
    ++checked;
  }
  // An exact count, so an entry missing from the file is noticed as well as one that fails.
  EXPECT_EQ(checked, 128);
}

TEST_F(HpkeCtx, CreationAndSetters) {
  const TSRL_HPKE_SUITE s{0x20, 1, 1};
  ERR_clear_error();
  // Each call has one bad value, first the mode, then the role, then the AEAD id, while the other
  // arguments stay valid.
  EXPECT_FALSE(make(4, s, 0));
  EXPECT_FALSE(make(0, s, 2));
  EXPECT_FALSE(make(0, {0x20, 1, 4}, 0));
  ERR_clear_error();
  HpkePtr base = make(TSRL_HPKE_MODE_BASE, s, TSRL_HPKE_ROLE_SENDER);
  HpkePtr psk = make(TSRL_HPKE_MODE_PSK, s, TSRL_HPKE_ROLE_SENDER);
  ASSERT_TRUE(base && psk);
  // One byte longer than the 66-byte limit, so the rows below can try lengths on both sides of it
  // from a single buffer.
  const Bytes key(67, 0x11);
  struct Row {
    TSRL_HPKE_CTX* ctx;
    const char* id;
    size_t len;
    int result;
  };
  // A pre-shared key needs 32 to 66 bytes, a non-empty id and a context in a PSK mode. Thus 31 and
  // 67 fail, and 32 and 66 pass. The good rows come last on the same context, showing that the
  // refusals do not spoil it.
  for (const Row& r :
       {Row{psk.get(), "id", 31, 0}, Row{psk.get(), "id", 67, 0}, Row{psk.get(), "", 32, 0},
        Row{base.get(), "id", 32, 0}, Row{psk.get(), "id", 32, 1}, Row{psk.get(), "id", 66, 1}}) {
    SCOPED_TRACE(r.len);
    EXPECT_EQ(TSRL_HPKE_CTX_set1_psk(r.ctx, r.id, key.data(), r.len), r.result);
  }
  ERR_clear_error();
  HpkePtr recipient = make(TSRL_HPKE_MODE_BASE, s, TSRL_HPKE_ROLE_RECEIVER);
  // Three refusals for three reasons: the recipient role, a length of 67, and a null pointer with
  // a non-zero length. The reason check below sees the last one.
  EXPECT_EQ(TSRL_HPKE_CTX_set1_ikme(recipient.get(), key.data(), 32), 0);
  EXPECT_EQ(TSRL_HPKE_CTX_set1_ikme(base.get(), key.data(), 67), 0);
  EXPECT_EQ(TSRL_HPKE_CTX_set1_ikme(base.get(), nullptr, 32), 0);
  EXPECT_EQ(reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  // A sender never rewinds its sequence; a recipient may.
  EXPECT_EQ(TSRL_HPKE_CTX_set_seq(base.get(), 5), 0);
  // Allowed even before decap, as the counter can be set on a new recipient context.
  EXPECT_EQ(TSRL_HPKE_CTX_set_seq(recipient.get(), 5), 1);
  uint64_t seq = 0;
  EXPECT_EQ(TSRL_HPKE_CTX_get_seq(recipient.get(), &seq), 1);
  EXPECT_EQ(seq, 5u);
  ERR_clear_error();
}

// One exchange of a random key pair: the refusals around encap, seal, open and export.
TEST_F(HpkeCtx, ExchangeRules) {
  const TSRL_HPKE_SUITE s{0x10, 1, 1};
  Bytes pkR;
  PkeyPtr skR = keypair(s, {}, &pkR);
  ASSERT_TRUE(skR);
  // An uncompressed P-256 point: one prefix byte and two 32-byte coordinates.
  EXPECT_EQ(pkR.size(), 65u);
  HpkePtr sender = make(0, s, TSRL_HPKE_ROLE_SENDER);
  HpkePtr recipient = make(0, s, TSRL_HPKE_ROLE_RECEIVER);
  // 1025 is one byte over the longest info accepted; later calls pass 1024 bytes of the same
  // buffer.
  Bytes enc(65), info(1025, 'i');
  // One byte short of the 65 that enc needs.
  size_t enclen = 64;
  ERR_clear_error();
  EXPECT_EQ(TSRL_HPKE_encap(sender.get(), enc.data(), &enclen, pkR.data(), pkR.size(), nullptr, 0),
            0);
  enclen = enc.size();
  EXPECT_EQ(TSRL_HPKE_encap(sender.get(), enc.data(), &enclen, pkR.data(), pkR.size(), info.data(),
                            info.size()),
            0);
  EXPECT_EQ(
      TSRL_HPKE_decap(recipient.get(), enc.data(), enc.size(), skR.get(), info.data(), info.size()),
      0);
  unsigned char exp[32];
  // There is no exporter secret until encap has succeeded, and the two refused attempts above do
  // not count.
  EXPECT_EQ(TSRL_HPKE_export(sender.get(), exp, sizeof exp, nullptr, 0), 0);
  EXPECT_EQ(reason(), ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  ERR_clear_error();
  ASSERT_EQ(
      TSRL_HPKE_encap(sender.get(), enc.data(), &enclen, pkR.data(), pkR.size(), info.data(), 1024),
      1);
  // A context takes one encap only. A second would replace the keys under a sequence already
  // started, so it is refused.
  EXPECT_EQ(
      TSRL_HPKE_encap(sender.get(), enc.data(), &enclen, pkR.data(), pkR.size(), info.data(), 1024),
      0);
  EXPECT_EQ(reason(), ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  ERR_clear_error();
  // One byte shorter than the sender's info. Decap still succeeds with it, because info only feeds
  // the key schedule and the recipient cannot see a mismatch until it opens a message.
  Bytes wrong_info(info.begin(), info.begin() + 1023);
  HpkePtr wrong = make(0, s, TSRL_HPKE_ROLE_RECEIVER);
  ASSERT_EQ(TSRL_HPKE_decap(recipient.get(), enc.data(), enclen, skR.get(), info.data(), 1024), 1);
  ASSERT_EQ(TSRL_HPKE_decap(wrong.get(), enc.data(), enclen, skR.get(), wrong_info.data(),
                            wrong_info.size()),
            1);
  const Bytes pt = tsrl::test::bytes_of("a message"), aad = tsrl::test::bytes_of("aad");
  Bytes ct1(pt.size() + 16), ct2(pt.size() + 16);
  size_t l1 = ct1.size(), l2 = ct2.size();
  ASSERT_EQ(
      TSRL_HPKE_seal(sender.get(), ct1.data(), &l1, aad.data(), aad.size(), pt.data(), pt.size()),
      1);
  ASSERT_EQ(
      TSRL_HPKE_seal(sender.get(), ct2.data(), &l2, aad.data(), aad.size(), pt.data(), pt.size()),
      1);
  // Plaintext and aad are the same, so the difference comes from the sequence number, 0 and then
  // 1, which changes the nonce.
  EXPECT_NE(ct1, ct2);
  // The wrong info gives another key: the open fails and the output is wiped.
  Bytes out(pt.size(), 0xEE);
  size_t outlen = out.size();
  EXPECT_EQ(TSRL_HPKE_open(wrong.get(), out.data(), &outlen, aad.data(), aad.size(), ct1.data(),
                           ct1.size()),
            0);
  // The buffer was filled with 0xEE, so zeros can only come from the failed open writing them.
  EXPECT_EQ(out, Bytes(pt.size(), 0));
  // A changed last byte fails and leaves the sequence; the true one then opens.
  Bytes bad = ct1;
  // The tag is at the end of the ciphertext, so this changes the tag and not the encrypted text.
  bad.back() ^= 1;
  outlen = out.size();
  EXPECT_EQ(TSRL_HPKE_open(recipient.get(), out.data(), &outlen, aad.data(), aad.size(), bad.data(),
                           bad.size()),
            0);
  EXPECT_EQ(reason(), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));
  // Starts at 9 so that the 0 expected below must have been written by the call.
  uint64_t seq = 9;
  ASSERT_EQ(TSRL_HPKE_CTX_get_seq(recipient.get(), &seq), 1);
  EXPECT_EQ(seq, 0u);
  outlen = out.size();
  ASSERT_EQ(TSRL_HPKE_open(recipient.get(), out.data(), &outlen, aad.data(), aad.size(), ct1.data(),
                           ct1.size()),
            1);
  EXPECT_EQ(out, pt);
  // The last sequence number is unusable.
  ASSERT_EQ(TSRL_HPKE_CTX_set_seq(recipient.get(), UINT64_MAX), 1);
  // Setting the maximum is accepted; it is open that refuses to use it. One more step would wrap
  // the counter to 0 and repeat nonces.
  ERR_clear_error();
  outlen = out.size();
  EXPECT_EQ(TSRL_HPKE_open(recipient.get(), out.data(), &outlen, aad.data(), aad.size(), ct2.data(),
                           ct2.size()),
            0);
  EXPECT_EQ(reason(), ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  // A recipient does not seal.
  EXPECT_EQ(TSRL_HPKE_seal(recipient.get(), ct1.data(), &l1, nullptr, 0, pt.data(), pt.size()), 0);
  // The wrong private key: another shared secret, the open fails.
  Bytes other_pub;
  PkeyPtr other = keypair(s, {}, &other_pub);
  HpkePtr third = make(0, s, TSRL_HPKE_ROLE_RECEIVER);
  // Decap gives 1 even with the wrong key, since DHKEM has no check of its own and just derives a
  // different secret. Only the AEAD tag reveals it.
  ASSERT_EQ(TSRL_HPKE_decap(third.get(), enc.data(), enclen, other.get(), info.data(), 1024), 1);
  outlen = out.size();
  EXPECT_EQ(TSRL_HPKE_open(third.get(), out.data(), &outlen, aad.data(), aad.size(), ct1.data(),
                           ct1.size()),
            0);
  ERR_clear_error();
}

// With AEAD id 0xFFFF the exchange and the exporter work, but there is no cipher, so seal must be
// refused.
TEST_F(HpkeCtx, ExportOnlySuite) {
  const TSRL_HPKE_SUITE s{0x20, 1, 0xFFFF};
  Bytes pkR;
  PkeyPtr skR = keypair(s, {}, &pkR);
  ASSERT_TRUE(skR);
  HpkePtr sender = make(0, s, TSRL_HPKE_ROLE_SENDER);
  HpkePtr recipient = make(0, s, TSRL_HPKE_ROLE_RECEIVER);
  Bytes enc(32);
  size_t enclen = enc.size();
  ASSERT_EQ(TSRL_HPKE_encap(sender.get(), enc.data(), &enclen, pkR.data(), pkR.size(), nullptr, 0),
            1);
  ASSERT_EQ(TSRL_HPKE_decap(recipient.get(), enc.data(), enclen, skR.get(), nullptr, 0), 1);
  const unsigned char pt[4] = {1, 2, 3, 4};
  // 4 bytes of text and 16 for a tag would fit exactly, so lack of room is not what makes seal
  // fail.
  unsigned char ct[20];
  size_t ctlen = sizeof ct;
  ERR_clear_error();
  EXPECT_EQ(TSRL_HPKE_seal(sender.get(), ct, &ctlen, nullptr, 0, pt, sizeof pt), 0);
  EXPECT_EQ(reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  ERR_clear_error();
  unsigned char a[40], b[40];
  // pt serves here as the exporter context. The refused seal must not have harmed the sender, and
  // both sides must agree on all 40 bytes.
  ASSERT_EQ(TSRL_HPKE_export(sender.get(), a, sizeof a, pt, sizeof pt), 1);
  ASSERT_EQ(TSRL_HPKE_export(recipient.get(), b, sizeof b, pt, sizeof pt), 1);
  EXPECT_EQ(Bytes(a, a + 40), Bytes(b, b + 40));
  // One byte over the 66-byte limit that the pre-shared key and ikme also have.
  Bytes long_context(67, 'c');
  EXPECT_EQ(TSRL_HPKE_export(sender.get(), a, sizeof a, long_context.data(), 67), 0);
  ERR_clear_error();
}

TEST_F(HpkeCtx, KeygenAndGrease) {
  const TSRL_HPKE_SUITE s{0x21, 3, 3};
  const Bytes ikm(56, 0x33);
  Bytes p1, p2;
  // The same ikm must give the same key pair each time, unlike the random keys made from an empty
  // ikm.
  PkeyPtr k1 = keypair(s, ikm, &p1), k2 = keypair(s, ikm, &p2);
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(p1.size(), 56u);
  unsigned char pub[64];
  size_t publen = sizeof pub;
  EVP_PKEY* priv = nullptr;
  ERR_clear_error();
  // The ikm pointer and its length must agree: non-null with length 0 and null with length 4 are
  // both refused. The third call asks for a random key correctly but names an unknown AEAD id.
  EXPECT_EQ(TSRL_HPKE_keygen(s, pub, &publen, &priv, ikm.data(), 0, ctx_, nullptr), 0);
  EXPECT_EQ(TSRL_HPKE_keygen(s, pub, &publen, &priv, nullptr, 4, ctx_, nullptr), 0);
  EXPECT_EQ(TSRL_HPKE_keygen({0x21, 3, 9}, pub, &publen, &priv, nullptr, 0, ctx_, nullptr), 0);
  ERR_clear_error();

  // With no suite given, one is picked at random, so several rounds give different suites a chance
  // to come up. The 133-byte enc has room for a P-521 point, 1 + 66 + 66.
  for (int round = 0; round < 8; ++round) {
    TSRL_HPKE_SUITE chosen{};
    unsigned char enc[133], ct[40];
    // Reset each round, because the call replaces the capacity with the size for the chosen suite,
    // which may be shorter than the next one needs.
    size_t enclen = sizeof enc;
    ASSERT_EQ(
        TSRL_HPKE_get_grease_value(nullptr, &chosen, enc, &enclen, ct, sizeof ct, ctx_, nullptr),
        1);
    EXPECT_EQ(TSRL_HPKE_suite_check(chosen), 1);
    // An export-only suite has no ciphertext to imitate, so it must not be picked.
    EXPECT_NE(chosen.aead_id, 0xFFFF);
    EXPECT_EQ(enclen, TSRL_HPKE_get_public_encap_size(chosen));
    // The value is a public key of the suite: it makes a key.
    EVP_PKEY* pk = tsrl_hpke_pubkey_from_bytes(
        ctx_, nullptr, tsrl_HPKE_KEM_INFO_find_id(chosen.kem_id), enc, enclen);
    EXPECT_NE(pk, nullptr);
    EVP_PKEY_free(pk);
  }
  const TSRL_HPKE_SUITE p256{0x10, 1, 1};
  TSRL_HPKE_SUITE out{};
  unsigned char enc[133], ct[17];
  size_t enclen = sizeof enc;
  // 16 bytes would hold only a tag with no text, so 17 is the smallest ciphertext accepted.
  EXPECT_EQ(TSRL_HPKE_get_grease_value(&p256, &out, enc, &enclen, ct, 16, ctx_, nullptr), 0);
  enclen = 64;
  EXPECT_EQ(TSRL_HPKE_get_grease_value(&p256, &out, enc, &enclen, ct, 16 + 1, ctx_, nullptr), 0);
  enclen = 65;
  // Both lengths are now at their minimum, 65 for enc and 17 for the ciphertext, so this shows the
  // two limits are exact.
  EXPECT_EQ(TSRL_HPKE_get_grease_value(&p256, &out, enc, &enclen, ct, 17, ctx_, nullptr), 1);
  // 0x04 marks an uncompressed point; without it the value would not pass for a P-256 public key.
  EXPECT_EQ(enc[0], 0x04);
  ERR_clear_error();
}

}  // namespace
