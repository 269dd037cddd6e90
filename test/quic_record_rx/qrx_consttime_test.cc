// Constant time of packet protection on receive under memcheck: with the AEAD key material of the
// receiving levels marked secret (the AES key schedule with the GHASH key and table, or the
// ChaCha20 key words) and their IVs, removing header protection from and opening good and forged
// Handshake and 1-RTT packets of every suite takes no branch and no memory index on them, except
// the tag's verdict, which decides whether the packet is handed on. Openings stay secret to
// memcheck. The header-protection key stays public: the packet number it uncovers is read by the
// receiver in any case, and its mask is computed as on transmit, whose check marks that key too.
// A branch on the first byte of an opened payload, run the same way, must be caught: that shows
// the marked material is what opens the packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/ciphercommon_aead.h"
#include "internal/ciphers_chacha.h"
#include "internal/cpucap.h"
#include "internal/evp_cipher.h"
#include "support/memcheck.h"
#include "support/quic_qrx_fixture.h"
#include "tessrel/aes.h"

namespace tsrl::test {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_QUIC_QRX_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_QUIC_QRX_CT_LEAK";

// The verdict of the tag comparison is public: a forged packet is dropped and counted. Each
// entry names the one function that branches on it, called from the cipher's final step.
constexpr const char* kTagVerdict = R"(
{
   public-verdict-of-the-gcm-tag
   Memcheck:Cond
   fun:*gcm_run*
   ...
   fun:*tsrl_gcm_stream_final*
   fun:EVP_DecryptFinal_ex
   fun:*decrypt_pkt_body*
}
{
   public-verdict-of-the-poly1305-tag
   Memcheck:Cond
   fun:*chacha20_poly1305_hw_aead_cipher*
   fun:*chacha20_poly1305_final*
   fun:EVP_DecryptFinal_ex
   fun:*decrypt_pkt_body*
}
)";

TEST(QrxConstTime, UnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  mc::expect_clean_and_control_caught(kChildEnv, kLeakEnv, "QrxConstTimeChild.*",
                                      "[  PASSED  ] 1 test", kTagVerdict);
}

const Bytes kDcid = from_hex("0102030405060708");

// The AEAD key material of a level's key slots, and their IVs, made secret or public again.
void mark_key_material(TSRL_QRL_ENC_LEVEL& el, bool make_secret) {
  const auto mark = [make_secret](const void* p, size_t n) {
    make_secret ? mc::secret(p, n) : mc::reveal(p, n);
  };
  for (size_t slot = 0; slot < 2; ++slot) {
    const EVP_CIPHER_CTX* c = el.cctx[slot];
    if (c == nullptr) continue;
    if (el.suite_id == kQrlSuiteChacha20Poly1305) {
      const auto* x = static_cast<const PROV_CHACHA20_POLY1305_CTX*>(c->algctx);
      mark(x->chacha.key_words, sizeof x->chacha.key_words);
    } else {
      const auto* g = static_cast<const PROV_GCM_CTX*>(c->algctx);
      // The round keys; the round count is the key size's.
      mark(static_cast<const AES_KEY*>(g->gcm.key)->round_keys, sizeof(AES_KEY::round_keys));
      mark(&g->gcm.H, sizeof g->gcm.H);
      mark(g->gcm.Htable, sizeof g->gcm.Htable);
    }
    mark(el.iv[slot], sizeof el.iv[slot]);
  }
}

class QrxConstTimeChild : public QrxTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    QrxTest::SetUp();
    set_up_ = true;
    // The vector AES and GHASH: the table forms index their tables by the key and hash state.
    *tsrl::TESSREL_ppccap_P |= kPpcCapAltivec;
  }
  void TearDown() override {
    if (set_up_) QrxTest::TearDown();
  }
  bool set_up_ = false;

  // The packets the layer hands on, each payload made public to be compared.
  std::vector<Bytes> read_payloads(bool leak) {
    std::vector<Bytes> out;
    TSRL_QRX_PKT* p = nullptr;
    while (tsrl_qrx_read_pkt(qrx_, &p) == 1) {
      if (leak && p->hdr->len != 0 && (p->hdr->data[0] & 1) != 0) {
        volatile int v = 1;  // the control: a branch on the opened payload
        (void)v;
      }
      mc::reveal(p->hdr->data, p->hdr->len);
      out.emplace_back(p->hdr->data, p->hdr->data + p->hdr->len);
      tsrl_qrx_pkt_release(p);
    }
    return out;
  }
};

TEST_F(QrxConstTimeChild, GoodAndForgedPacketsOfEverySuite) {
  const bool leak = std::getenv(kLeakEnv) != nullptr;
  Bytes body(48);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(0x31 + 7 * i);
  for (uint32_t suite : {kQrlSuiteAes128Gcm, kQrlSuiteAes256Gcm, kQrlSuiteChacha20Poly1305}) {
    SCOPED_TRACE(suite);
    tsrl_qrx_free(qrx_);
    qrx_ = nullptr;
    make_qrx(kDcid.size());
    for (uint32_t level : {kQuicEncLevelHandshake, kQuicEncLevel1Rtt}) {
      keys(level, suite);
      mark_key_material(qrx_->el_set.el[level], true);
    }
    tsrl_qrx_allow_1rtt_processing(qrx_);
    uint64_t forged = 0;
    for (uint32_t level : {kQuicEncLevelHandshake, kQuicEncLevel1Rtt}) {
      QuicPktSpec s;
      s.type = level == kQuicEncLevel1Rtt ? kQuicPktType1Rtt : kQuicPktTypeHandshake;
      s.dcid = kDcid;
      s.payload = body;
      for (uint64_t pn = 0; pn < 3; ++pn) {
        s.pn = 10 + pn;
        Bytes p = pkt(level, s);
        // The second is forged in its tag, the third in its ciphertext.
        if (pn == 1) p.back() ^= 0x01;
        if (pn == 2) p[p.size() - body.size() - qrx_->el_set.el[level].tag_len] ^= 0x80;
        feed(p);
      }
      forged += 2;
      const std::vector<Bytes> got = read_payloads(leak);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], body);
      EXPECT_EQ(tsrl_qrx_get_cur_forged_pkt_count(qrx_), forged);
    }
    for (uint32_t level : {kQuicEncLevelHandshake, kQuicEncLevel1Rtt})
      mark_key_material(qrx_->el_set.el[level], false);
  }
}

}  // namespace
}  // namespace tsrl::test
