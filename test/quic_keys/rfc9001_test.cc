// QUIC packet-protection keys against RFC 9001 appendix A (read at run time from the shared
// vectors): the Initial secrets and the keys, IVs and header-protection keys of both sides,
// checked also by sealing the appendix's Initial packets with the installed keys, and the
// ChaCha20-Poly1305 short-header example with its key-update secret.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ssl/quic/quic_initial_secret.h"
#include "ssl/quic/quic_record_shared.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/quic_layers.h"
#include "support/quic_levels.h"
#include "support/vectors.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::hp_mask;
using tsrl::test::quic_seal;
using tsrl::test::QuicLevelSet;
using tsrl::test::short_hdr_mask;
using tsrl::test::slot_iv;
using tsrl::test::to_hex;

bool is_hex_text(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ' ') return false;
  return true;
}

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

class Rfc9001 : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    const std::string dir = tsrl::test::vectors_dir();
    if (dir.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
    std::ifstream in(dir + "/standards/rfc9001.txt");
    ASSERT_TRUE(in) << "rfc9001.txt missing from " << dir;
    std::stringstream ss;
    ss << in.rdbuf();
    text_ = ss.str();
  }

  // The hex value of the first line starting with `name` after `anchor`: the text after the
  // line's last "= " when it is hex, else the "= ..." line below, with hex continuation lines.
  Bytes value(const std::string& anchor, const std::string& name) const {
    size_t pos = text_.find(anchor);
    EXPECT_NE(pos, std::string::npos) << anchor;
    std::istringstream in(text_.substr(pos));
    std::string line, hex;
    bool found = false;
    while (std::getline(in, line)) {
      const std::string t = trim(line);
      if (!found) {
        if (t.rfind(name + " ", 0) != 0 && t.rfind(name + "\t", 0) != 0 && t != name) continue;
        found = true;
      }
      const size_t eq = t.rfind("= ");
      const std::string rest = eq == std::string::npos ? t : trim(t.substr(eq + 2));
      if (hex.empty()) {
        if (eq != std::string::npos && is_hex_text(rest)) hex = rest;
        continue;
      }
      if (!is_hex_text(t)) break;
      hex += t;
    }
    EXPECT_FALSE(hex.empty()) << name << " after " << anchor;
    return from_hex(hex);
  }

  // The hex of the first ~~~ block after `anchor`.
  Bytes block(const std::string& anchor) const {
    const size_t pos = text_.find(anchor);
    EXPECT_NE(pos, std::string::npos) << anchor;
    const size_t open = text_.find("~~~\n", pos);
    const size_t close = text_.find("\n~~~", open + 4);
    return from_hex(text_.substr(open + 4, close - open - 4));
  }

  Bytes salt() const {
    const std::string key = "initial_salt = 0x";
    const size_t pos = text_.find(key);
    EXPECT_NE(pos, std::string::npos);
    return from_hex(text_.substr(pos + key.size(), 40));
  }

  std::string text_;
};

constexpr const char* kClient = "The secrets for protecting client packets";
constexpr const char* kServer = "The secrets for protecting server packets";
constexpr const char* kClientPkt = "## Client Initial";
constexpr const char* kServerPkt = "## Server Initial";
constexpr const char* kChacha = "## ChaCha20-Poly1305 Short Header Packet";

QUIC_CONN_ID conn_id(const Bytes& b) {
  QUIC_CONN_ID id{};
  id.id_len = static_cast<unsigned char>(b.size());
  std::memcpy(id.id, b.data(), b.size());
  return id;
}

TEST_F(Rfc9001, InitialSecretIsTheExtractOfTheConnectionId) {
  const Bytes cid = from_hex("8394c8f03e515708");
  EVP_MD* md = EVP_MD_fetch(ctx_, "SHA256", nullptr);
  ASSERT_NE(md, nullptr);
  const Bytes s = salt();
  unsigned char out[32];
  ASSERT_EQ(tsrl_quic_hkdf_extract(ctx_, nullptr, md, s.data(), s.size(), cid.data(), cid.size(),
                                   out, sizeof(out)),
            1);
  EVP_MD_free(md);
  EXPECT_EQ(to_hex(out, sizeof(out)),
            to_hex(value("The initial secret is common", "initial_secret")));
}

// Both sides from the destination connection id: the receiving and sending Initial levels hold
// the appendix's IV and header-protection key, and their AEAD keys seal the appendix's packets.
TEST_F(Rfc9001, InitialKeysOfBothSides) {
  const Bytes cid_bytes = from_hex("8394c8f03e515708");
  const QUIC_CONN_ID cid = conn_id(cid_bytes);
  // Client Initial: the CRYPTO frame padded to 1162 bytes, packet number 2.
  Bytes client_plain = block("contains the following CRYPTO frame");
  client_plain.resize(1162, 0);
  const Bytes client_hdr = block("includes the connection ID and a packet number of 2");
  const Bytes client_pkt = block("The resulting protected packet is");
  const Bytes client_ct(client_pkt.begin() + static_cast<long>(client_hdr.size()),
                        client_pkt.end());
  // Server Initial: no padding, packet number 1.
  const Bytes server_plain = block("The server sends the following payload");
  const Bytes server_hdr = block("The header from the server");
  const Bytes server_pkt = block("The final protected packet is then");
  const Bytes server_ct(server_pkt.begin() + static_cast<long>(server_hdr.size()),
                        server_pkt.end());
  struct Side {
    const char* anchor;
    const char* pkt_anchor;  // where the packet's header-protection sample and mask are
    uint64_t pn;
    const Bytes& hdr;
    const Bytes& plain;
    const Bytes& ct;
  };
  const Side client{kClient, kClientPkt, 2, client_hdr, client_plain, client_ct};
  const Side server{kServer, kServerPkt, 1, server_hdr, server_plain, server_ct};
  for (int is_server = 0; is_server <= 1; ++is_server) {
    SCOPED_TRACE(is_server ? "server" : "client");
    tsrl::test::QuicRecordLayers layers(ctx_);
    ASSERT_TRUE(layers.ok());
    ASSERT_EQ(
        tsrl_quic_provide_initial_secret(ctx_, nullptr, &cid, is_server, layers.qrx, layers.qtx),
        1);
    TSRL_QRL_ENC_LEVEL_SET* rx = layers.rx();
    TSRL_QRL_ENC_LEVEL_SET* tx = layers.tx();
    const Side& rx_side = is_server ? client : server;
    const Side& tx_side = is_server ? server : client;
    for (auto [set, side] : {std::pair{rx, &rx_side}, std::pair{tx, &tx_side}}) {
      TSRL_QRL_ENC_LEVEL& el = set->el[kQuicEncLevelInitial];
      SCOPED_TRACE(side->anchor);
      EXPECT_EQ(el.state, kQrlElStateProvNormal);
      EXPECT_EQ(el.suite_id, kQrlSuiteAes128Gcm);
      EXPECT_EQ(el.is_tx, set == tx ? 1 : 0);
      EXPECT_EQ(to_hex(slot_iv(el, 0)), to_hex(value(side->anchor, "iv")));
      EXPECT_EQ(el.hpr.cipher_id, kQuicHdrProtCipherAes128);
      EXPECT_EQ(to_hex(hp_mask(el, value(side->pkt_anchor, "sample"))),
                to_hex(short_hdr_mask(value(side->pkt_anchor, "mask"))));
      EXPECT_EQ(to_hex(quic_seal(el, 0, side->pn, side->hdr, side->plain)), to_hex(side->ct));
    }
  }
}

// The appendix's client and server secrets, provided as traffic secrets, give the same keys:
// the secrets the connection id gave were those.
TEST_F(Rfc9001, InitialSecretsOfEachSideGiveTheirKeys) {
  for (auto [anchor, pkt_anchor] :
       {std::pair{kClient, kClientPkt}, std::pair{kServer, kServerPkt}}) {
    SCOPED_TRACE(anchor);
    const Bytes secret =
        value(anchor, anchor == kClient ? "client_initial_secret" : "server_initial_secret");
    QuicLevelSet set;
    ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(set.get(), ctx_, nullptr, kQuicEncLevelInitial,
                                                    kQrlSuiteAes128Gcm, nullptr, secret.data(),
                                                    secret.size(), 0, 1),
              1);
    EXPECT_EQ(to_hex(slot_iv(set[0], 0)), to_hex(value(anchor, "iv")));
    EXPECT_EQ(to_hex(hp_mask(set[0], value(pkt_anchor, "sample"))),
              to_hex(short_hdr_mask(value(pkt_anchor, "mask"))));
  }
}

// The short-header example: its key seals the PING packet, its IV and header-protection key
// are the appendix's, and the next secret is its "quic ku" value.
TEST_F(Rfc9001, ChachaShortHeaderExampleAndItsKeyUpdateSecret) {
  const Bytes secret = value(kChacha, "secret");
  const Bytes ku = value(kChacha, "ku");
  ASSERT_EQ(secret.size(), 32u);
  QuicLevelSet tx;
  ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(tx.get(), ctx_, nullptr, kQuicEncLevel1Rtt,
                                                  kQrlSuiteChacha20Poly1305, nullptr, secret.data(),
                                                  secret.size(), 0, 1),
            1);
  TSRL_QRL_ENC_LEVEL& el = tx[kQuicEncLevel1Rtt];
  EXPECT_EQ(to_hex(slot_iv(el, 0)), to_hex(value(kChacha, "iv")));
  EXPECT_EQ(el.hpr.cipher_id, kQuicHdrProtCipherChacha);
  const Bytes sample = value(kChacha, "sample");
  const Bytes mask = short_hdr_mask(value(kChacha, "mask"));
  EXPECT_EQ(to_hex(hp_mask(el, sample)), to_hex(mask));
  EXPECT_EQ(to_hex(el.ku, ku.size()), to_hex(ku));
  EXPECT_EQ(to_hex(quic_seal(el, 0, 654360564, value(kChacha, "unprotected header"),
                             value(kChacha, "payload plaintext"))),
            to_hex(value(kChacha, "payload ciphertext")));

  // After a key update the sending key is the one of the "quic ku" secret, and the receiving
  // side holds that key ready in its other slot from the start.
  QuicLevelSet next, rx;
  ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(next.get(), ctx_, nullptr, kQuicEncLevel1Rtt,
                                                  kQrlSuiteChacha20Poly1305, nullptr, ku.data(),
                                                  ku.size(), 0, 1),
            1);
  ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(rx.get(), ctx_, nullptr, kQuicEncLevel1Rtt,
                                                  kQrlSuiteChacha20Poly1305, nullptr, secret.data(),
                                                  secret.size(), 0, 0),
            1);
  const Bytes probe = from_hex("01");
  const Bytes hdr = from_hex("4200bff4");
  const Bytes want = quic_seal(next[3], 0, 7, hdr, probe);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(to_hex(slot_iv(rx[3], 1)), to_hex(slot_iv(next[3], 0)));
  EXPECT_EQ(to_hex(quic_seal(rx[3], 1, 7, hdr, probe)), to_hex(want));
  ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx.get(), kQuicEncLevel1Rtt), 1);
  EXPECT_EQ(el.key_epoch, 1u);
  EXPECT_EQ(to_hex(slot_iv(el, 0)), to_hex(slot_iv(next[3], 0)));
  EXPECT_EQ(to_hex(quic_seal(el, 0, 7, hdr, probe)), to_hex(want));
  // The header-protection key does not change with the key phase (RFC 9001 section 6).
  EXPECT_EQ(to_hex(hp_mask(el, sample)), to_hex(mask));
}

}  // namespace
