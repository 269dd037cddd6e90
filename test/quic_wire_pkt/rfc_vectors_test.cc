// The published QUIC samples: header protection of RFC 9001 appendix A (both Initial packets and
// the ChaCha20-Poly1305 short-header packet), the Retry integrity tag, and the packet-number
// examples of RFC 9000 appendix A.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quic_wire_pkt/pkt_test_util.h"
#include "quic_wire_pkt/rfc9001_text.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::Rfc9001Text;
using tsrl::test::to_hex;

class Rfc9001 : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    const std::string path = Rfc9001Text::path();
    if (path.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
    rfc_ = std::make_unique<Rfc9001Text>(path);
    ERR_clear_error();
  }
  std::unique_ptr<Rfc9001Text> rfc_;
};

QUIC_CONN_ID conn_id(const Bytes& b) {
  QUIC_CONN_ID id{};
  id.id_len = static_cast<unsigned char>(b.size());
  std::memcpy(id.id, b.data(), b.size());
  return id;
}

// The RFC's text with every run of white space as one space: its sentences break across lines.
std::string collapsed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!space) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// The values of the first place in the text that reads as the pattern, where each "{}" stands
// for a run of hex digits; empty when no place does.
std::vector<std::string> scan(const std::string& text, const std::string& pattern) {
  std::vector<std::string> literals;
  for (size_t at = 0;;) {
    const size_t hole = pattern.find("{}", at);
    literals.push_back(pattern.substr(at, hole == std::string::npos ? hole : hole - at));
    if (hole == std::string::npos) break;
    at = hole + 2;
  }
  const std::string t = collapsed(text);
  for (size_t start = t.find(literals[0]); start != std::string::npos;
       start = t.find(literals[0], start + 1)) {
    std::vector<std::string> values;
    size_t pos = start + literals[0].size();
    bool ok = true;
    for (size_t i = 1; i < literals.size() && ok; ++i) {
      const size_t first = pos;
      while (pos < t.size() && std::isxdigit(static_cast<unsigned char>(t[pos])) != 0) ++pos;
      values.push_back(t.substr(first, pos - first));
      ok = pos > first && t.compare(pos, literals[i].size(), literals[i]) == 0;
      pos += literals[i].size();
    }
    if (ok) return values;
  }
  return {};
}

struct Protector {
  QUIC_HDR_PROTECTOR hpr{};
  Protector(uint32_t id, const Bytes& key) {
    EXPECT_EQ(tsrl_quic_hdr_protector_init(&hpr, nullptr, nullptr, id, key.data(), key.size()), 1);
  }
  ~Protector() { tsrl_quic_hdr_protector_cleanup(&hpr); }
};

// One Initial packet of appendix A: its section, where its hp key and blocks are, and where its
// packet number sits in the header.
struct InitialCase {
  const char* name;
  const char* section;
  const char* hp_key;
  const char* unprotected_marker;
  const char* packet_marker;
  size_t pn_offset;
  size_t pn_len;
  uint64_t pn;
};

constexpr InitialCase kInitials[] = {
    {"client", "## Client Initial", "hp  = HKDF-Expand-Label(client_initial_secret",
     "packet number of 2:", "The resulting protected packet is:", 18, 4, 2},
    {"server", "## Server Initial", "hp  = HKDF-Expand-Label(server_initial_secret",
     "packet number of 1:", "The final protected packet is then:", 18, 2, 1},
};

TEST_F(Rfc9001, InitialHeaderProtection) {
  for (const auto& c : kInitials) {
    SCOPED_TRACE(c.name);
    const size_t section = rfc_->at(c.section);
    const Bytes hp = rfc_->value(c.hp_key);
    const Bytes unprotected = rfc_->block(c.unprotected_marker);
    const Bytes sample = rfc_->value("sample = ", section);
    const Bytes mask = rfc_->value("\nmask", section);
    const Bytes protected_hdr = rfc_->value("\nheader = ", section);
    Bytes packet = rfc_->block(c.packet_marker);
    ASSERT_EQ(unprotected.size(), protected_hdr.size());
    ASSERT_EQ(unprotected.size(), c.pn_offset + c.pn_len);

    // Protecting the published header with the published sample gives the published header,
    // and the bits that changed are the mask's, four of the first byte.
    Protector p(kQuicHdrProtCipherAes128, hp);
    Bytes hdr = unprotected;
    ASSERT_EQ(tsrl_quic_hdr_protector_encrypt_fields(&p.hpr, sample.data(), sample.size(), &hdr[0],
                                                     &hdr[c.pn_offset]),
              1);
    EXPECT_EQ(to_hex(hdr), to_hex(protected_hdr));
    EXPECT_EQ(hdr[0] ^ unprotected[0], mask[0] & 0x0f);
    for (size_t i = 0; i < c.pn_len; ++i)
      EXPECT_EQ(hdr[c.pn_offset + i] ^ unprotected[c.pn_offset + i], mask[1 + i]);
    ASSERT_EQ(tsrl_quic_hdr_protector_decrypt_fields(&p.hpr, sample.data(), sample.size(), &hdr[0],
                                                     &hdr[c.pn_offset]),
              1);
    EXPECT_EQ(to_hex(hdr), to_hex(unprotected));

    // The whole protected packet: a partial decode finds the sample, removing protection there
    // gives the unprotected header, and a full decode then reads the packet number.
    PACKET pkt;
    QUIC_PKT_HDR h{};
    QUIC_PKT_HDR_PTRS ptrs{};
    ASSERT_EQ(PACKET_buf_init(&pkt, packet.data(), packet.size()), 1);
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 1, 0, &h, &ptrs), 1);
    EXPECT_EQ(h.type, kQuicPktTypeInitial);
    EXPECT_EQ(h.pn_len, 0u);
    EXPECT_EQ(PACKET_remaining(&pkt), 0u);
    EXPECT_EQ(ptrs.raw_start, packet.data());
    ASSERT_EQ(ptrs.raw_pn, packet.data() + c.pn_offset);
    ASSERT_GE(ptrs.raw_sample_len, sample.size());
    EXPECT_EQ(to_hex(ptrs.raw_sample, sample.size()), to_hex(sample));
    ASSERT_EQ(tsrl_quic_hdr_protector_decrypt(&p.hpr, &ptrs), 1);
    EXPECT_EQ(to_hex(packet.data(), unprotected.size()), to_hex(unprotected));

    ASSERT_EQ(PACKET_buf_init(&pkt, packet.data(), packet.size()), 1);
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 0, 0, &h, nullptr), 1);
    EXPECT_EQ(h.pn_len, c.pn_len);
    uint64_t pn = 0;
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr_pn(h.pn, h.pn_len, 0, &pn), 1);
    EXPECT_EQ(pn, c.pn);
    EXPECT_EQ(h.data + h.len, packet.data() + packet.size());

    // Encoding the decoded header gives the published unprotected header again.
    QUIC_PKT_HDR_PTRS wptrs{};
    const Bytes out = tsrl::test::encode_hdr(h, 0, &wptrs);
    EXPECT_EQ(to_hex(out), to_hex(unprotected));
    EXPECT_EQ(wptrs.raw_pn, out.data() + c.pn_offset);
    EXPECT_EQ(wptrs.raw_sample, out.data() + c.pn_offset + 4);
    EXPECT_EQ(wptrs.raw_sample_len, packet.size() - c.pn_offset - 4);
    EXPECT_EQ(tsrl_quic_wire_get_encoded_pkt_hdr_len(0, &h), unprotected.size());
  }
  EXPECT_EQ(ERR_peek_last_error(), 0u);
}

TEST_F(Rfc9001, RetryIntegrityTag) {
  Bytes packet = rfc_->block("included in the final Retry packet:");
  const std::vector<std::string> m = scan(rfc_->text(), "connection ID value of 0x{}");
  ASSERT_EQ(m.size(), 1u);
  const QUIC_CONN_ID odcid = conn_id(tsrl::test::from_hex(m[0]));

  PACKET pkt;
  QUIC_PKT_HDR h{};
  ASSERT_EQ(PACKET_buf_init(&pkt, packet.data(), packet.size()), 1);
  ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 0, 0, &h, nullptr), 1);
  EXPECT_EQ(h.type, kQuicPktTypeRetry);
  EXPECT_EQ(h.version, kQuicVersion1);
  EXPECT_EQ(h.dst_conn_id.id_len, 0u);
  EXPECT_EQ(to_hex(h.src_conn_id.id, h.src_conn_id.id_len), "f067a5502a4262b5");
  EXPECT_EQ(h.unused, packet[0] & 0x0fu);
  // The body after the fixed fields (15 bytes here): the token and the tag.
  ASSERT_EQ(h.len, packet.size() - 15);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data), h.len - 16), "token");

  unsigned char tag[16];
  ASSERT_EQ(tsrl_quic_calculate_retry_integrity_tag(nullptr, nullptr, &h, &odcid, tag), 1);
  EXPECT_EQ(to_hex(tag, 16), to_hex(packet.data() + packet.size() - 16, 16));
  EXPECT_EQ(tsrl_quic_validate_retry_integrity_tag(nullptr, nullptr, &h, &odcid), 1);

  // Any other client id, a changed token, a changed header byte or tag bit fails.
  QUIC_CONN_ID other = odcid;
  other.id[7] ^= 1;
  EXPECT_EQ(tsrl_quic_validate_retry_integrity_tag(nullptr, nullptr, &h, &other), 0);
  for (const size_t at : {size_t{0}, size_t{9}, packet.size() - 20, packet.size() - 1}) {
    SCOPED_TRACE(at);
    Bytes bad = packet;
    bad[at] ^= 0x01;
    QUIC_PKT_HDR bh{};
    ASSERT_EQ(PACKET_buf_init(&pkt, bad.data(), bad.size()), 1);
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 0, 0, &bh, nullptr), 1);
    EXPECT_EQ(tsrl_quic_validate_retry_integrity_tag(nullptr, nullptr, &bh, &odcid), 0);
  }
  // A body shorter than the tag never validates, nor is a tag computed for it.
  QUIC_PKT_HDR shortened = h;
  shortened.len = 15;
  EXPECT_EQ(tsrl_quic_validate_retry_integrity_tag(nullptr, nullptr, &shortened, &odcid), 0);
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_calculate_retry_integrity_tag(nullptr, nullptr, &shortened, &odcid, tag), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
}

TEST_F(Rfc9001, ChaChaShortHeader) {
  const size_t section = rfc_->at("## ChaCha20-Poly1305 Short Header Packet");
  const Bytes hp = rfc_->value("hp  = HKDF-Expand-Label(secret", section);
  const Bytes unprotected = rfc_->value("unprotected header", section);
  const Bytes sample = rfc_->value("sample = ", section);
  const Bytes mask = rfc_->value("\nmask", section);
  const Bytes protected_hdr = rfc_->value("\nheader = ", section);
  Bytes packet = rfc_->value("packet = ", section);
  const std::vector<std::string> m = scan(rfc_->text().substr(section), "pn = {}");
  ASSERT_EQ(m.size(), 1u);
  const uint64_t full_pn = std::strtoull(m[0].c_str(), nullptr, 10);
  ASSERT_EQ(hp.size(), 32u);
  ASSERT_EQ(packet.size(), kQuicMinValidPktLen);

  // The header is built from its fields: 1-RTT, empty id, 3-byte packet number.
  QUIC_PKT_HDR h{};
  h.type = kQuicPktType1Rtt;
  h.pn_len = 3;
  ASSERT_EQ(tsrl_quic_wire_encode_pkt_hdr_pn(full_pn, h.pn, 3), 1);
  h.len = packet.size() - unprotected.size();
  QUIC_PKT_HDR_PTRS wptrs{};
  const Bytes out = tsrl::test::encode_hdr(h, 0, &wptrs);
  EXPECT_EQ(to_hex(out), to_hex(unprotected));
  // One byte is skipped to reach the sample.
  EXPECT_EQ(wptrs.raw_sample, out.data() + 5);
  EXPECT_EQ(wptrs.raw_sample_len, sample.size());

  Protector p(kQuicHdrProtCipherChacha, hp);
  Bytes hdr = unprotected;
  ASSERT_EQ(tsrl_quic_hdr_protector_encrypt_fields(&p.hpr, sample.data(), sample.size(), &hdr[0],
                                                   &hdr[1]),
            1);
  EXPECT_EQ(to_hex(hdr), to_hex(protected_hdr));
  EXPECT_EQ(hdr[0] ^ unprotected[0], mask[0] & 0x1f);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(hdr[1 + i] ^ unprotected[1 + i], mask[1 + i]);

  // The received packet: decode while protected, unprotect, decode again.
  PACKET pkt;
  QUIC_PKT_HDR_PTRS ptrs{};
  ASSERT_EQ(PACKET_buf_init(&pkt, packet.data(), packet.size()), 1);
  ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 1, 0, &h, &ptrs), 1);
  EXPECT_EQ(h.type, kQuicPktType1Rtt);
  EXPECT_EQ(h.pn_len, 0u);
  EXPECT_EQ(to_hex(ptrs.raw_sample, ptrs.raw_sample_len), to_hex(sample));
  ASSERT_EQ(tsrl_quic_hdr_protector_decrypt(&p.hpr, &ptrs), 1);
  EXPECT_EQ(to_hex(packet.data(), unprotected.size()), to_hex(unprotected));
  ASSERT_EQ(PACKET_buf_init(&pkt, packet.data(), packet.size()), 1);
  ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 0, 0, &h, nullptr), 1);
  EXPECT_EQ(h.pn_len, 3u);
  uint64_t pn = 0;
  ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr_pn(h.pn, 3, full_pn - 1, &pn), 1);
  EXPECT_EQ(pn, full_pn);
  EXPECT_EQ(h.len, packet.size() - 4);
}

uint64_t hex_number(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 16); }

TEST_F(Rfc9001, PacketNumberExamples) {
  const std::string& t = rfc_->text();
  // Encoding: the number of bytes for a new packet given the largest acknowledged one.
  std::vector<std::string> m =
      scan(t, "acknowledgment for packet 0x{} and is sending a packet with a number of 0x{}");
  ASSERT_EQ(m.size(), 2u);
  const uint64_t acked = hex_number(m[0]);
  EXPECT_EQ(tsrl_quic_wire_determine_pn_len(hex_number(m[1]), acked), 2);
  m = scan(t, "sending a packet with a number of 0x{} uses the 24-bit");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(tsrl_quic_wire_determine_pn_len(hex_number(m[0]), acked), 3);

  // Decoding: a 16-bit value after the highest authenticated packet.
  m = scan(t,
           "packet number of 0x{}, then a packet containing a 16-bit value of 0x{} will be "
           "decoded as 0x{}");
  ASSERT_EQ(m.size(), 3u);
  unsigned char enc[2];
  ASSERT_EQ(tsrl_quic_wire_encode_pkt_hdr_pn(hex_number(m[1]), enc, 2), 1);
  uint64_t pn = 0;
  ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr_pn(enc, 2, hex_number(m[0]), &pn), 1);
  EXPECT_EQ(pn, hex_number(m[2]));
  // The full number truncated to two bytes is what was sent.
  unsigned char again[2];
  ASSERT_EQ(tsrl_quic_wire_encode_pkt_hdr_pn(pn, again, 2), 1);
  EXPECT_EQ(to_hex(again, 2), to_hex(enc, 2));
}

}  // namespace
