// The TX record layer against ngtcp2 (its crypto helpers over GnuTLS and its packet decoder), on
// seeded random connection ids, packet numbers and payloads for every suite: ngtcp2 reads the
// headers we write, long and short, alone and coalesced; it removes the header protection with its
// own header-protection key and opens the payload with its own key of the same secret, through
// 1-RTT key updates too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "quic_record_tx/qtx_fixture.h"
#include "ssl/quic/quic_record_tx.h"
#include "support/hex.h"
#include "support/ngtcp2_quic_crypto.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::to_hex;
using tsrl::test::ngtcp2_peer::aead_of;
using tsrl::test::ngtcp2_peer::Keys;
using tsrl::test::ngtcp2_peer::keys_of;
using tsrl::test::ngtcp2_peer::kSuites;
using tsrl::test::ngtcp2_peer::kVersion1;
using tsrl::test::ngtcp2_peer::Suite;
using tsrl::test::ngtcp2_peer::update_secret;
using tsrl::test::qtx::pop_all;
using tsrl::test::qtx::QtxPtr;

constexpr struct {
  uint32_t ours;
  uint8_t theirs;
  uint32_t level;
} kTypes[] = {{kQuicPktTypeInitial, NGTCP2_PKT_INITIAL, kQuicEncLevelInitial},
              {kQuicPktTypeHandshake, NGTCP2_PKT_HANDSHAKE, kQuicEncLevelHandshake},
              {kQuicPktType0Rtt, NGTCP2_PKT_0RTT, kQuicEncLevel0Rtt},
              {kQuicPktType1Rtt, NGTCP2_PKT_1RTT, kQuicEncLevel1Rtt}};

// ngtcp2's packet protection of one traffic secret.
class PeerKeys {
 public:
  PeerKeys(const Suite& s, const Bytes& secret) : suite_(s), keys_(keys_of(s, secret)) {}

  // The five mask bytes of a sample.
  Bytes hp_mask(const unsigned char* sample) const {
    return tsrl::test::ngtcp2_peer::hp_mask(suite_, keys_.hp, sample);
  }

  // The plaintext of a ciphertext with its tag; nullopt when it does not open.
  std::optional<Bytes> open(uint64_t pn, const unsigned char* aad, size_t aad_len,
                            const unsigned char* ct, size_t ct_len) const {
    const ngtcp2_crypto_aead aead = aead_of(suite_);
    if (ct_len < aead.max_overhead) return std::nullopt;
    Bytes nonce = keys_.iv;
    for (size_t i = 0; i < 8; ++i)
      nonce[nonce.size() - 1 - i] ^= static_cast<unsigned char>(pn >> (8 * i));
    ngtcp2_crypto_aead_ctx ctx{};
    if (ngtcp2_crypto_aead_ctx_decrypt_init(&ctx, &aead, keys_.key.data(), nonce.size()) != 0)
      return std::nullopt;
    Bytes out(ct_len - aead.max_overhead);
    const int rv = ngtcp2_crypto_decrypt(out.data(), &aead, &ctx, ct, ct_len, nonce.data(),
                                         nonce.size(), aad, aad_len);
    ngtcp2_crypto_aead_ctx_free(&ctx);
    if (rv != 0) return std::nullopt;
    return out;
  }

 private:
  Suite suite_;
  Keys keys_;
};

// What was written into one packet.
struct Written {
  uint32_t type;
  QUIC_CONN_ID dcid, scid;
  uint64_t pn;
  unsigned pn_len;
  Bytes plain;
  bool key_phase = false;
};

bool same_id(const ngtcp2_cid& cid, const QUIC_CONN_ID& id) {
  return cid.datalen == id.id_len && std::memcmp(cid.data, id.id, id.id_len) == 0;
}

uint8_t peer_type(uint32_t ours) {
  for (const auto& t : kTypes)
    if (t.ours == ours) return t.theirs;
  return 0;
}

// ngtcp2 reads the packet at the start of buf as the one written and opens it with its keys; the
// header-protection key is the one of the level's first secret, which key updates keep (RFC 9001
// section 6). Returns the packet's length, 0 after a failure.
size_t expect_peer_reads(const unsigned char* buf, size_t len, const Written& w,
                         const PeerKeys& keys, const PeerKeys& hp_keys) {
  const bool is_long = (buf[0] & 0x80) != 0;
  ngtcp2_pkt_hd hd{};
  const ngtcp2_ssize n = is_long ? ngtcp2_pkt_decode_hd_long(&hd, buf, len)
                                 : ngtcp2_pkt_decode_hd_short(&hd, buf, len, w.dcid.id_len);
  EXPECT_GT(n, 0);
  if (n <= 0) return 0;
  const size_t pn_off = static_cast<size_t>(n);
  EXPECT_EQ(hd.type, peer_type(w.type));
  EXPECT_TRUE(same_id(hd.dcid, w.dcid));
  size_t pkt_len = len;
  if (is_long) {
    EXPECT_EQ(hd.version, kVersion1);
    EXPECT_TRUE(same_id(hd.scid, w.scid));
    EXPECT_EQ(hd.token.len, 0u);
    pkt_len = pn_off + hd.len;
    EXPECT_LE(pkt_len, len);
    if (pkt_len > len) return 0;
  }
  EXPECT_GE(pkt_len, pn_off + 4 + NGTCP2_HP_SAMPLELEN);
  if (pkt_len < pn_off + 4 + NGTCP2_HP_SAMPLELEN) return 0;

  // Header protection comes off with ngtcp2's mask of the sample after a 4-byte number.
  Bytes pkt(buf, buf + pkt_len);
  const Bytes mask = hp_keys.hp_mask(pkt.data() + pn_off + 4);
  EXPECT_EQ(mask.size(), kQuicHdrProtMaskLen);
  if (mask.size() != kQuicHdrProtMaskLen) return 0;
  pkt[0] ^= mask[0] & (is_long ? 0x0f : 0x1f);
  const unsigned pn_len = (pkt[0] & 0x03) + 1u;
  for (unsigned i = 0; i < pn_len; ++i) pkt[pn_off + i] ^= mask[1 + i];

  ngtcp2_pkt_hd clear{};
  const ngtcp2_ssize n2 =
      is_long ? ngtcp2_pkt_decode_hd_long(&clear, pkt.data(), pkt.size())
              : ngtcp2_pkt_decode_hd_short(&clear, pkt.data(), pkt.size(), w.dcid.id_len);
  EXPECT_EQ(n2, n);
  // The decoder stops before the protected bits; the key phase is bit 0x04 of a short header's
  // first byte (RFC 9000 section 17.3.1).
  EXPECT_EQ(!is_long && (pkt[0] & 0x04) != 0, w.key_phase);
  EXPECT_EQ(pn_len, w.pn_len);
  uint64_t trunc = 0;
  for (unsigned i = 0; i < pn_len; ++i) trunc = trunc << 8 | pkt[pn_off + i];
  EXPECT_EQ(trunc, w.pn & ((uint64_t{1} << (8 * pn_len)) - 1));

  const size_t aad_len = pn_off + pn_len;
  const auto plain = keys.open(w.pn, pkt.data(), aad_len, pkt.data() + aad_len, pkt_len - aad_len);
  EXPECT_TRUE(plain.has_value());
  if (plain) {
    EXPECT_EQ(to_hex(*plain), to_hex(w.plain));
  }
  return pkt_len;
}

class Ngtcp2Qtx : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    ERR_clear_error();
    fresh();
  }
  // A new layer without keys.
  void fresh() {
    qtx_.reset();
    TSRL_QTX_ARGS args{};
    args.libctx = ctx_;
    args.mdpl = 1472;
    qtx_.reset(tsrl_qtx_new(&args));
    ASSERT_NE(qtx_, nullptr);
  }
  void TearDown() override {
    qtx_.reset();
    EXPECT_EQ(ERR_peek_last_error(), 0u);
    LibCtxTest::TearDown();
  }

  Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng_());
    return b;
  }
  QUIC_CONN_ID random_id(size_t len) {
    QUIC_CONN_ID id{};
    id.id_len = static_cast<unsigned char>(len);
    for (size_t i = 0; i < len; ++i) id.id[i] = static_cast<unsigned char>(rng_());
    return id;
  }
  // A random number that needs the given length at most, from the whole 62-bit range.
  uint64_t random_pn() { return rng_() & ((uint64_t{1} << 62) - 1); }

  Bytes provide(const Suite& s, uint32_t level) {
    const Bytes secret = random_bytes(tsrl_qrl_get_suite_secret_len(s.id));
    EXPECT_EQ(
        tsrl_qtx_provide_secret(qtx_.get(), level, s.id, nullptr, secret.data(), secret.size()), 1);
    return secret;
  }

  // Writes a random packet of the type; what went in.
  Written write(uint32_t type, const QUIC_CONN_ID& dcid, const QUIC_CONN_ID& scid, uint32_t flags,
                size_t max_plain = 1000) {
    Written w{};
    w.type = type;
    w.dcid = dcid;
    w.scid = type == kQuicPktType1Rtt ? QUIC_CONN_ID{} : scid;
    w.pn = random_pn();
    w.pn_len = 1 + static_cast<unsigned>(rng_() % 4);
    // At least the bytes a full header-protection sample needs after a short number.
    w.plain = random_bytes(3 + rng_() % (max_plain - 2));
    QUIC_PKT_HDR hdr{};
    hdr.type = type;
    hdr.fixed = 1;
    hdr.version = kVersion1;
    hdr.pn_len = w.pn_len;
    hdr.dst_conn_id = w.dcid;
    hdr.src_conn_id = w.scid;
    // The layer sets the key phase of a short header from its key epoch, whatever it is given.
    hdr.key_phase = rng_() & 1;
    w.key_phase = type == kQuicPktType1Rtt && (tsrl_qtx_get_key_epoch(qtx_.get()) & 1) != 0;
    TSRL_QTX_IOVEC iov[2] = {
        {w.plain.data(), w.plain.size() / 2},
        {w.plain.data() + w.plain.size() / 2, w.plain.size() - w.plain.size() / 2}};
    TSRL_QTX_PKT pkt{};
    pkt.hdr = &hdr;
    pkt.iovec = iov;
    pkt.num_iovec = 2;
    pkt.pn = w.pn;
    pkt.flags = flags;
    EXPECT_EQ(tsrl_qtx_write_pkt(qtx_.get(), &pkt), 1);
    return w;
  }

  QtxPtr qtx_;
  std::mt19937_64 rng_ = tsrl::test::seeded_rng();
};

TEST_F(Ngtcp2Qtx, OpensRandomPacketsOfEverySuiteAndType) {
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(tsrl_qrl_get_suite_cipher_name(s.id));
    fresh();
    std::vector<PeerKeys> keys;
    for (uint32_t level = 0; level < kQuicEncLevelNum; ++level)
      keys.emplace_back(s, provide(s, level));
    for (int round = 0; round < 200; ++round) {
      const auto& t = kTypes[rng_() % 4];
      SCOPED_TRACE(testing::Message() << "round " << round << " type " << t.ours);
      const QUIC_CONN_ID dcid = random_id(rng_() % (kQuicMaxConnIdLen + 1));
      const QUIC_CONN_ID scid = random_id(rng_() % (kQuicMaxConnIdLen + 1));
      const Written w = write(t.ours, dcid, scid, 0);
      const std::vector<Bytes> d = pop_all(qtx_.get());
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(expect_peer_reads(d[0].data(), d[0].size(), w, keys[t.level], keys[t.level]),
                d[0].size());
    }
  }
}

TEST_F(Ngtcp2Qtx, WalksACoalescedDatagramPacketByPacket) {
  const Suite& aes = kSuites[0];
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    fresh();
    const Suite& s = kSuites[rng_() % 3];
    std::vector<PeerKeys> keys;
    for (uint32_t level = 0; level < kQuicEncLevelNum; ++level) {
      const Suite& ls = level == kQuicEncLevelInitial ? aes : s;
      keys.emplace_back(ls, provide(ls, level));
    }
    const QUIC_CONN_ID dcid = random_id(rng_() % (kQuicMaxConnIdLen + 1));
    const QUIC_CONN_ID scid = random_id(rng_() % (kQuicMaxConnIdLen + 1));
    std::vector<Written> ws;
    for (const auto& t : kTypes) ws.push_back(write(t.ours, dcid, scid, kQtxPktFlagCoalesce, 250));
    const std::vector<Bytes> d = pop_all(qtx_.get());
    ASSERT_EQ(d.size(), 1u);
    size_t off = 0;
    for (size_t i = 0; i < ws.size(); ++i) {
      const size_t n = expect_peer_reads(d[0].data() + off, d[0].size() - off, ws[i],
                                         keys[kTypes[i].level], keys[kTypes[i].level]);
      ASSERT_GT(n, 0u);
      off += n;
    }
    EXPECT_EQ(off, d[0].size());
  }
}

TEST_F(Ngtcp2Qtx, KeyUpdatesAreReadWithTheUpdatedSecrets) {
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(tsrl_qrl_get_suite_cipher_name(s.id));
    fresh();
    Bytes secret = provide(s, kQuicEncLevel1Rtt);
    const PeerKeys first(s, secret);
    for (int epoch = 0; epoch < 5; ++epoch) {
      SCOPED_TRACE(epoch);
      const PeerKeys keys(s, secret);
      const QUIC_CONN_ID dcid = random_id(rng_() % (kQuicMaxConnIdLen + 1));
      for (int i = 0; i < 4; ++i) {
        const Written w = write(kQuicPktType1Rtt, dcid, QUIC_CONN_ID{}, 0);
        EXPECT_EQ(w.key_phase, (epoch & 1) != 0);
        const std::vector<Bytes> d = pop_all(qtx_.get());
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(expect_peer_reads(d[0].data(), d[0].size(), w, keys, first), d[0].size());
      }
      ASSERT_EQ(tsrl_qtx_trigger_key_update(qtx_.get()), 1);
      secret = update_secret(s, secret);
    }
  }
}

}  // namespace
