// A TX record layer with a receiving level set that holds the same secrets, so that each written
// packet can be opened again: header protection removed with the receiving level's protector, the
// packet number reconstructed and the payload decrypted with the receiving key of its epoch.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "internal/packet.h"
#include "ssl/quic/quic_record_tx.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/quic_levels.h"
#include "tessrel/err.h"

namespace tsrl::test::qtx {

struct QtxFree {
  void operator()(TSRL_QTX* q) const { tsrl_qtx_free(q); }
};
using QtxPtr = std::unique_ptr<TSRL_QTX, QtxFree>;

constexpr size_t kDcidLen = 8;

// A header of the type with fixed connection ids (the destination id is also the short one).
inline QUIC_PKT_HDR make_hdr(uint32_t type, unsigned pn_len = 2) {
  QUIC_PKT_HDR h{};
  h.type = type;
  h.fixed = 1;
  h.pn_len = pn_len;
  h.version = type == kQuicPktTypeVersionNeg ? kQuicVersionNone : kQuicVersion1;
  h.dst_conn_id.id_len = kDcidLen;
  for (size_t i = 0; i < kDcidLen; ++i) h.dst_conn_id.id[i] = static_cast<unsigned char>(0xd0 + i);
  if (type != kQuicPktType1Rtt) {
    h.src_conn_id.id_len = 4;
    for (size_t i = 0; i < 4; ++i) h.src_conn_id.id[i] = static_cast<unsigned char>(0x50 + i);
  }
  return h;
}

inline uint32_t level_of(uint32_t type) { return tsrl_quic_pkt_type_to_enc_level(type); }

// A payload of n bytes that differs from packet to packet.
inline Bytes payload(size_t n, unsigned char seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + 7 * i);
  return b;
}

struct Opened {
  QUIC_PKT_HDR hdr{};  // unprotected; its data points into the copy the opener was given
  uint64_t pn = 0;
  Bytes plain;
  size_t pkt_len = 0;  // bytes of the datagram the packet took
};

// Opens the packet at the start of buf (which is changed: its header protection comes off) with
// the key slot of a receiving level; nullopt when any step fails.
inline std::optional<Opened> open_pkt(TSRL_QRL_ENC_LEVEL& rx, size_t slot, unsigned char* buf,
                                      size_t len, uint64_t largest_pn = kQuicPnInvalid) {
  Opened o;
  PACKET pkt;
  QUIC_PKT_HDR_PTRS ptrs;
  if (!PACKET_buf_init(&pkt, buf, len) ||
      !tsrl_quic_wire_decode_pkt_hdr(&pkt, kDcidLen, 1, 0, &o.hdr, &ptrs))
    return std::nullopt;
  o.pkt_len = len - PACKET_remaining(&pkt);
  if (!tsrl_quic_hdr_protector_decrypt(&rx.hpr, &ptrs)) return std::nullopt;
  if (!PACKET_buf_init(&pkt, buf, o.pkt_len) ||
      !tsrl_quic_wire_decode_pkt_hdr(&pkt, kDcidLen, 0, 0, &o.hdr, nullptr) ||
      !tsrl_quic_wire_decode_pkt_hdr_pn(o.hdr.pn, o.hdr.pn_len,
                                        largest_pn == kQuicPnInvalid ? 0 : largest_pn, &o.pn))
    return std::nullopt;
  if (o.hdr.len < rx.tag_len || rx.cctx[slot] == nullptr) return std::nullopt;
  const size_t aad_len = static_cast<size_t>(o.hdr.data - buf);
  const size_t ct_len = o.hdr.len - rx.tag_len;
  unsigned char nonce[12];
  std::memcpy(nonce, rx.iv[slot], sizeof(nonce));
  for (size_t i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<unsigned char>(o.pn >> (8 * i));
  EVP_CIPHER_CTX* c = rx.cctx[slot];
  o.plain.resize(ct_len);
  int n = 0;
  Bytes tag(o.hdr.data + ct_len, o.hdr.data + o.hdr.len);
  if (!EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, nonce, 0) ||
      !EVP_CipherUpdate(c, nullptr, &n, buf, static_cast<int>(aad_len)) ||
      !EVP_CipherUpdate(c, o.plain.data(), &n, o.hdr.data, static_cast<int>(ct_len)) ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()), tag.data()) <=
          0 ||
      !EVP_CipherFinal_ex(c, o.plain.data() + n, &n)) {
    ERR_clear_error();
    return std::nullopt;
  }
  return o;
}

// Every queued datagram, oldest first, taken out of the layer.
inline std::vector<Bytes> pop_all(TSRL_QTX* qtx) {
  std::vector<Bytes> out;
  BIO_MSG m{};
  while (tsrl_qtx_pop_net(qtx, &m) == 1) {
    const auto* p = static_cast<const unsigned char*>(m.data);
    out.emplace_back(p, p + m.data_len);
  }
  return out;
}

class QtxTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
    rx_.emplace();
    qtx_ = make(kQtxMinMdpl);
    ASSERT_NE(qtx_, nullptr);
  }
  void TearDown() override {
    qtx_.reset();
    rx_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  static QtxPtr make(size_t mdpl, BIO* bio = nullptr) {
    TSRL_QTX_ARGS args{};
    args.bio = bio;
    args.mdpl = mdpl;
    return QtxPtr(tsrl_qtx_new(&args));
  }

  static Bytes secret_for(uint32_t level, uint32_t suite) {
    Bytes s(tsrl_qrl_get_suite_secret_len(suite));
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(0x31 * (level + 1) + i);
    return s;
  }

  // Keys for a level in the layer and the same secret in the receiving set.
  void provide(uint32_t level, uint32_t suite = kQrlSuiteAes128Gcm) {
    const Bytes s = secret_for(level, suite);
    ASSERT_EQ(tsrl_qtx_provide_secret(qtx_.get(), level, suite, nullptr, s.data(), s.size()), 1);
    ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(rx_->get(), nullptr, nullptr, level, suite,
                                                    nullptr, s.data(), s.size(), 0, 0),
              1);
  }

  // Writes one packet of the type with the payload.
  int write(uint32_t type, const Bytes& body, uint64_t pn, uint32_t flags = 0,
            const BIO_ADDR* peer = nullptr, unsigned pn_len = 2) {
    QUIC_PKT_HDR hdr = make_hdr(type, pn_len);
    TSRL_QTX_IOVEC iov{body.data(), body.size()};
    TSRL_QTX_PKT pkt{};
    pkt.hdr = &hdr;
    pkt.iovec = &iov;
    pkt.num_iovec = body.empty() ? 0 : 1;
    pkt.peer = peer;
    pkt.pn = pn;
    pkt.flags = flags;
    return tsrl_qtx_write_pkt(qtx_.get(), &pkt);
  }

  std::vector<Bytes> pop_all() { return qtx::pop_all(qtx_.get()); }

  TSRL_QRL_ENC_LEVEL& rx(uint32_t level) { return (*rx_)[level]; }

  std::optional<QuicLevelSet> rx_;
  QtxPtr qtx_;
};

}  // namespace tsrl::test::qtx
