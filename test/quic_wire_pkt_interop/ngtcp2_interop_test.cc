// The packet-header codec against ngtcp2 over seeded random headers: ngtcp2 reads the headers we
// write, we read the Version Negotiation and Retry packets ngtcp2 writes and check its Retry
// tags, and both give the same header-protection masks for every suite.
#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <regex>

#include "quic_wire_pkt/pkt_test_util.h"
#include "quic_wire_pkt/rfc9001_text.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::random_data;
using tsrl::test::to_hex;

// Each test gets a fresh fixture with an empty error queue and its own seeded generator, and must
// leave the queue empty. The tests in this class draw everything from rng_ in sequence, so adding,
// dropping or moving one draw changes the values of all later ones in that test.
class Ngtcp2 : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // Drops whatever the base set-up may have queued, so that the check in TearDown speaks for the
    // test body alone.
    ERR_clear_error();
  }
  void TearDown() override {
    // Runs before the base tear-down. Codec calls that are expected to fail must therefore leave
    // nothing queued either, such as the validation with a wrong id in RetryTagsAgree.
    EXPECT_EQ(ERR_peek_last_error(), 0u);
    OpenerTest::TearDown();
  }
  std::mt19937_64 rng_ = tsrl::test::seeded_rng();

  // The modulo by max + 1 makes both the empty id and one of max bytes possible. Bytes past id_len
  // stay zero, so a caller that raises id_len afterwards extends the id with zeros. max must not
  // exceed the room in the id array.
  QUIC_CONN_ID random_id(size_t max = kQuicMaxConnIdLen) {
    QUIC_CONN_ID id{};
    id.id_len = static_cast<unsigned char>(rng_() % (max + 1));
    for (size_t i = 0; i < id.id_len; ++i) id.id[i] = static_cast<unsigned char>(rng_());
    return id;
  }
};

ngtcp2_cid ng_cid(const QUIC_CONN_ID& id) {
  ngtcp2_cid cid;
  ngtcp2_cid_init(&cid, id.id, id.id_len);
  return cid;
}

// The lengths are compared first, so memcmp stays within both ids; two empty ids are equal.
bool same_id(const ngtcp2_cid& cid, const QUIC_CONN_ID& id) {
  return cid.datalen == id.id_len && std::memcmp(cid.data, id.id, id.id_len) == 0;
}

// Headers of every type with a packet number, written here and read by ngtcp2 (up to the
// protected packet number): type, version, ids, token, Length and where the packet number
// starts agree.
TEST_F(Ngtcp2, ReadsTheHeadersWeWrite) {
  // Pairs our type constants with ngtcp2's, since the two libraries number the types
  // independently. The loop indexes the table by trial % 4, which gives each type 100 of the 400
  // trials.
  constexpr struct {
    uint32_t ours;
    uint8_t theirs;
  } kTypes[] = {{kQuicPktTypeInitial, NGTCP2_PKT_INITIAL},
                {kQuicPktType0Rtt, NGTCP2_PKT_0RTT},
                {kQuicPktTypeHandshake, NGTCP2_PKT_HANDSHAKE},
                {kQuicPktType1Rtt, NGTCP2_PKT_1RTT}};
  for (int trial = 0; trial < 400; ++trial) {
    const auto& t = kTypes[trial % 4];
    SCOPED_TRACE(testing::Message() << "trial " << trial << " type " << t.ours);
    QUIC_PKT_HDR h{};
    h.type = t.ours;
    // Set by hand because the header starts zeroed; the check of NGTCP2_PKT_FLAG_FIXED_BIT_CLEAR
    // further down depends on it.
    h.fixed = 1;
    // Gives 1 to 4 bytes, the lengths a QUIC packet number can have on the wire. The bytes are
    // filled in directly as wire bytes, with no full packet number behind them.
    h.pn_len = 1 + rng_() % 4;
    for (unsigned i = 0; i < h.pn_len; ++i) h.pn[i] = static_cast<unsigned char>(rng_());
    h.dst_conn_id = random_id();
    // Every other trial takes the longest ids.
    if (trial % 8 < 4) h.dst_conn_id.id_len = kQuicMaxConnIdLen;
    Bytes token;
    // Only short headers have the spin and key phase bits; version, source id and token belong to
    // long headers, and the token to Initial alone.
    if (t.ours == kQuicPktType1Rtt) {
      h.spin_bit = rng_() & 1;
      h.key_phase = rng_() & 1;
    } else {
      h.version = kQuicVersion1;
      h.src_conn_id = random_id();
      // The choice goes by blocks of four trials because the type goes by trial % 4: trials 0 to 3
      // cover each type with the longest ids, 4 to 7 with random ones. Using trial % 2 instead
      // would tie the longest ids to Initial and Handshake.
      if (trial % 8 < 4) h.src_conn_id.id_len = kQuicMaxConnIdLen;
      if (t.ours == kQuicPktTypeInitial) {
        // Every third trial forces an empty token, passed as a null pointer with length 0; the
        // others take 0 to 99 bytes. The token vector lives outside this block because h only
        // points into it.
        token = random_data(rng_, trial % 3 == 0 ? 0 : rng_() % 100);
        h.token = token.empty() ? nullptr : token.data();
        h.token_len = token.size();
      }
    }
    // At least the 4 bytes a header-protection sample starts behind, and the 16 of the sample.
    const Bytes payload = random_data(rng_, 20 + rng_() % (trial % 5 == 0 ? 20000 : 200));
    // The length of the payload alone, without the packet number, and needed before encoding
    // because long headers carry a Length. Sizes run from 20 to 219 bytes, and to 20019 in every
    // fifth trial, which can take Length past 16383, the most a two-byte QUIC varint holds.
    h.len = payload.size();
    // A short header does not carry the length of its destination id, so the encoder and both
    // readers have to be told it.
    const size_t short_len = h.dst_conn_id.id_len;
    QUIC_PKT_HDR_PTRS ptrs{};
    // The encoder reserves room for the payload as well, so the buffer must hold up to 20019 bytes
    // plus the header; the helper's default of 2048 would be too small.
    Bytes wire = tsrl::test::encode_hdr(h, short_len, &ptrs, 32768);
    ASSERT_FALSE(wire.empty());
    // Kept as an offset and taken before the payload is appended, because inserting into a vector
    // may move its storage and leave the pointers in ptrs dangling.
    const auto pn_offset = static_cast<size_t>(ptrs.raw_pn - ptrs.raw_start);
    wire.insert(wire.end(), payload.begin(), payload.end());

    ngtcp2_pkt_hd hd;
    const ngtcp2_ssize n =
        t.ours == kQuicPktType1Rtt
            ? ngtcp2_pkt_decode_hd_short(&hd, wire.data(), wire.size(), short_len)
            : ngtcp2_pkt_decode_hd_long(&hd, wire.data(), wire.size());
    ASSERT_GT(n, 0);
    // ngtcp2 returns the bytes it read and stops before the packet number, which is still masked
    // in a real packet. For a short header with an 8-byte id that is 1 + 8 = 9.
    EXPECT_EQ(static_cast<size_t>(n), pn_offset);
    EXPECT_EQ(hd.type, t.theirs);
    EXPECT_TRUE(same_id(hd.dcid, h.dst_conn_id));
    EXPECT_EQ((hd.flags & NGTCP2_PKT_FLAG_FIXED_BIT_CLEAR) != 0, false);
    if (t.ours != kQuicPktType1Rtt) {
      EXPECT_EQ(hd.version, NGTCP2_PROTO_VER_V1);
      EXPECT_TRUE(same_id(hd.scid, h.src_conn_id));
      // ngtcp2's Length counts the packet number with the payload.
      EXPECT_EQ(hd.len, h.pn_len + payload.size());
      EXPECT_EQ(hd.token.len, token.size());
      if (!token.empty()) {
        EXPECT_EQ(to_hex(hd.token.base, hd.token.len), to_hex(token));
      }
    }
    // Both find the same version and destination id without a full decode.
    ngtcp2_version_cid vc;
    ASSERT_EQ(ngtcp2_pkt_decode_version_cid(&vc, wire.data(), wire.size(), short_len), 0);
    QUIC_CONN_ID dcid{};
    ASSERT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(wire.data(), wire.size(), short_len, &dcid),
              1);
    EXPECT_EQ(vc.dcidlen, dcid.id_len);
    EXPECT_EQ(to_hex(vc.dcid, vc.dcidlen), to_hex(dcid.id, dcid.id_len));
  }
}

// Version Negotiation packets ngtcp2 writes, with random unused bits, read here.
TEST_F(Ngtcp2, VersionNegotiationWeRead) {
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const QUIC_CONN_ID dcid = random_id(), scid = random_id();
    // 0 to 7 versions, so an empty list is covered too and must decode to a body of length 0.
    const size_t nsv = rng_() % 8;
    uint32_t versions[8];
    for (size_t i = 0; i < nsv; ++i) versions[i] = static_cast<uint32_t>(rng_());
    const auto unused = static_cast<uint8_t>(rng_());
    unsigned char buf[256];
    const ngtcp2_ssize n = ngtcp2_pkt_write_version_negotiation(
        buf, sizeof(buf), unused, dcid.id, dcid.id_len, scid.id, scid.id_len, versions, nsv);
    ASSERT_GT(n, 0);
    PACKET pkt;
    QUIC_PKT_HDR h{};
    ASSERT_EQ(PACKET_buf_init(&pkt, buf, static_cast<size_t>(n)), 1);
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 0, 0, &h, nullptr), 1);
    EXPECT_EQ(h.type, kQuicPktTypeVersionNeg);
    EXPECT_EQ(h.version, kQuicVersionNone);
    // The first byte's low seven bits are unused in Version Negotiation, so this bit may be either
    // value and the decoder has to report it as it stands. The expected value is read from the
    // byte ngtcp2 wrote.
    EXPECT_EQ(h.fixed, (buf[0] & 0x40) != 0 ? 1u : 0u);
    EXPECT_TRUE(tsrl_quic_conn_id_eq(h.dst_conn_id, dcid));
    EXPECT_TRUE(tsrl_quic_conn_id_eq(h.src_conn_id, scid));
    ASSERT_EQ(h.len, 4 * nsv);
    for (size_t i = 0; i < nsv; ++i) {
      const unsigned char* v = h.data + 4 * i;
      // Versions are big-endian on the wire. The widening to uint32_t comes before the shift
      // because a byte of 0x80 or more shifted left by 24 would not fit a signed int.
      EXPECT_EQ((uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3],
                versions[i]);
    }
  }
}

// Retry packets ngtcp2 writes and tags, read and validated here; our tag over the same fields is
// ngtcp2's, and our encoding of the header is its bytes.
TEST_F(Ngtcp2, RetryTagsAgree) {
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const QUIC_CONN_ID dcid = random_id(), scid = random_id();
    // A client's first destination id is at least 8 bytes long (RFC 9000 section 7.2).
    QUIC_CONN_ID odcid = random_id();
    // Maps the length to 8 to 20: 5 becomes 13, 12 becomes 20 and 13 becomes 8. It has to happen
    // before the ngtcp2 copy of the id is made, so that both sides tag with the same id.
    odcid.id_len = static_cast<unsigned char>(8 + odcid.id_len % 13);
    // At least one byte, since a client discards a Retry packet whose token is empty.
    const Bytes token = random_data(rng_, 1 + rng_() % 80);
    const ngtcp2_cid ndcid = ng_cid(dcid), nscid = ng_cid(scid), nodcid = ng_cid(odcid);
    unsigned char buf[512];
    const ngtcp2_ssize n = ngtcp2_crypto_write_retry(buf, sizeof(buf), NGTCP2_PROTO_VER_V1, &ndcid,
                                                     &nscid, &nodcid, token.data(), token.size());
    ASSERT_GT(n, 0) << int(dcid.id_len) << " " << int(scid.id_len) << " " << int(odcid.id_len);
    const auto len = static_cast<size_t>(n);
    PACKET pkt;
    QUIC_PKT_HDR h{};
    ASSERT_EQ(PACKET_buf_init(&pkt, buf, len), 1);
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 0, 0, &h, nullptr), 1);
    EXPECT_EQ(h.type, kQuicPktTypeRetry);
    EXPECT_TRUE(tsrl_quic_conn_id_eq(h.dst_conn_id, dcid));
    EXPECT_TRUE(tsrl_quic_conn_id_eq(h.src_conn_id, scid));
    // The decoder hands over token and tag as one body, so the token is what precedes the last
    // kQuicRetryIntegrityTagLen bytes.
    ASSERT_EQ(h.len, token.size() + kQuicRetryIntegrityTagLen);
    EXPECT_EQ(to_hex(h.data, token.size()), to_hex(token));
    EXPECT_EQ(tsrl_quic_validate_retry_integrity_tag(nullptr, nullptr, &h, &odcid), 1);
    QUIC_CONN_ID other = odcid;
    // Changes only the length and keeps the bytes, which is enough to fail because the tag also
    // covers the id's length. The modulo wraps the longest id to an empty one rather than going
    // past the maximum.
    other.id_len = static_cast<unsigned char>((odcid.id_len + 1) % (kQuicMaxConnIdLen + 1));
    EXPECT_EQ(tsrl_quic_validate_retry_integrity_tag(nullptr, nullptr, &h, &other), 0);

    QUIC_PKT_HDR mine{};
    mine.type = kQuicPktTypeRetry;
    mine.version = kQuicVersion1;
    mine.fixed = 1;
    // These bits of a Retry's first byte are free for the sender to choose, so they are copied
    // from ngtcp2's packet; otherwise the byte-for-byte comparison at the end could not hold.
    mine.unused = h.unused;
    mine.dst_conn_id = dcid;
    mine.src_conn_id = scid;
    // A Retry header has no Length or packet number, so it can be encoded before the body is set.
    // Token and tag are then appended in wire order.
    Bytes wire = tsrl::test::encode_hdr(mine, 0);
    ASSERT_FALSE(wire.empty());
    wire.insert(wire.end(), token.begin(), token.end());
    // The body as received: the token and room for the tag, which computing does not read.
    Bytes body = token;
    body.resize(token.size() + kQuicRetryIntegrityTagLen);
    mine.data = body.data();
    mine.len = body.size();
    unsigned char tag[kQuicRetryIntegrityTagLen];
    ASSERT_EQ(tsrl_quic_calculate_retry_integrity_tag(nullptr, nullptr, &mine, &odcid, tag), 1);
    wire.insert(wire.end(), tag, tag + sizeof(tag));
    EXPECT_EQ(to_hex(wire), to_hex(buf, len));
  }
}

// A gnutls header-protection context as ngtcp2's gnutls back end takes it: the cipher id in the
// cipher handle and an open cipher in the context.
struct GnutlsHp {
  ngtcp2_crypto_cipher cipher{};
  ngtcp2_crypto_cipher_ctx ctx{};
  gnutls_cipher_hd_t hd = nullptr;
  GnutlsHp(gnutls_cipher_algorithm_t alg, const Bytes& key) {
    // The handle carries the algorithm's number cast to a pointer, not an address, so it must not
    // be dereferenced or freed.
    cipher.native_handle = reinterpret_cast<void*>(static_cast<intptr_t>(alg));
    // With a zero iv, CBC over a single block equals the bare block cipher, which is how RFC 9001
    // defines the AES mask. For ChaCha20 the 16-byte sample supplies the counter and nonce.
    unsigned char iv[16] = {};
    gnutls_datum_t k{const_cast<unsigned char*>(key.data()), static_cast<unsigned>(key.size())};
    gnutls_datum_t v{iv, sizeof(iv)};
    // An expectation rather than an assertion, because a constructor cannot use gtest's fatal
    // form. After a failure hd may still be null, which the destructor allows for. hd owns the
    // cipher and ctx only refers to it, so a copy of this object would close it twice.
    EXPECT_EQ(gnutls_cipher_init(&hd, alg, &k, &v), 0);
    ctx.native_handle = hd;
  }
  ~GnutlsHp() {
    if (hd != nullptr) gnutls_cipher_deinit(hd);
  }
};

TEST_F(Ngtcp2, HeaderProtectionMasksAgree) {
  constexpr struct {
    uint32_t ours;
    gnutls_cipher_algorithm_t theirs;
    size_t key_len;
  } kSuites[] = {{kQuicHdrProtCipherAes128, GNUTLS_CIPHER_AES_128_CBC, 16},
                 {kQuicHdrProtCipherAes256, GNUTLS_CIPHER_AES_256_CBC, 32},
                 {kQuicHdrProtCipherChacha, GNUTLS_CIPHER_CHACHA20_32, 32}};
  for (const auto& s : kSuites) {
    SCOPED_TRACE(s.ours);
    for (int k = 0; k < 8; ++k) {
      const Bytes key = random_data(rng_, s.key_len);
      GnutlsHp theirs(s.theirs, key);
      QUIC_HDR_PROTECTOR ours{};
      ASSERT_EQ(
          tsrl_quic_hdr_protector_init(&ours, nullptr, nullptr, s.ours, key.data(), key.size()), 1);
      // Both contexts are kept for all 50 samples of a key, so state left over from one mask would
      // show up as a mismatch in the next.
      for (int i = 0; i < 50; ++i) {
        const Bytes sample = random_data(rng_, kQuicHdrProtSampleLen);
        unsigned char mask[kQuicHdrProtMaskLen];
        ASSERT_EQ(ngtcp2_crypto_hp_mask(mask, &theirs.cipher, &theirs.ctx, sample.data()), 0);
        // Protecting a zero packet number shows our mask; long and short headers take four and
        // five bits of its first byte.
        for (const unsigned char first : {0xc3, 0x43}) {
          // The top bit makes 0xc3 a long header and 0x43 a short one. Both end in binary 11, a
          // 4-byte packet number, so that all of pn gets masked. With a mask byte of 0xff, 0xc3
          // would become 0xcc and 0x43 would become 0x5c.
          unsigned char b = first;
          unsigned char pn[4] = {};
          ASSERT_EQ(
              tsrl_quic_hdr_protector_encrypt_fields(&ours, sample.data(), sample.size(), &b, pn),
              1);
          EXPECT_EQ(to_hex(pn, 4), to_hex(mask + 1, 4));
          EXPECT_EQ(b ^ first, mask[0] & (first & 0x80 ? 0x0f : 0x1f));
        }
      }
      tsrl_quic_hdr_protector_cleanup(&ours);
    }
  }
}

// A client connection of ngtcp2 over a gnutls session, which writes its first Initial packet.
struct Ngtcp2Client {
  // The three handles start out null so that the destructor can clean up after a start that
  // stopped partway.
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t cred = nullptr;
  // The session keeps a pointer to this member, and ref points back to the object, so the object
  // must stay where it is once start has run.
  ngtcp2_crypto_conn_ref ref{};
  sockaddr_in local{}, remote{};
  std::mt19937_64* rng;

  // Feeds ngtcp2 from the test's seeded generator, reached through settings.rand_ctx. GnuTLS still
  // draws its own random values, so the ClientHello is not the same from run to run.
  static void rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx* ctx) {
    auto* r = static_cast<std::mt19937_64*>(ctx->native_handle);
    for (size_t i = 0; i < len; ++i) dest[i] = static_cast<uint8_t>((*r)());
  }
  // ngtcp2 decides the id length; self is the pointer given to ngtcp2_conn_client_new. Returning 0
  // reports success.
  static int new_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len, void* self) {
    auto* c = static_cast<Ngtcp2Client*>(self);
    cid->datalen = len;
    for (size_t i = 0; i < len; ++i) cid->data[i] = static_cast<uint8_t>((*c->rng)());
    for (size_t i = 0; i < NGTCP2_STATELESS_RESET_TOKENLEN; ++i)
      token[i] = static_cast<uint8_t>((*c->rng)());
    return 0;
  }
  // Looks conn up at call time, which is why ref can be attached to the session before the
  // connection exists.
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* r) {
    return static_cast<Ngtcp2Client*>(r->user_data)->conn;
  }

  // 1 when the connection is set up.
  int start(const ngtcp2_cid& dcid, const ngtcp2_cid& scid, std::mt19937_64& r) {
    rng = &r;
    // Stops at the first failing step and leaves what was already made to the destructor. QUIC
    // needs TLS 1.3, and uses neither its middlebox compatibility mode nor the EndOfEarlyData
    // message, hence the priority string and flags.
    if (gnutls_certificate_allocate_credentials(&cred) != 0 ||
        gnutls_init(&session,
                    GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0 ||
        gnutls_priority_set_direct(
            session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr) != 0 ||
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, cred) != 0 ||
        ngtcp2_crypto_gnutls_configure_client_session(session) != 0)
      return 0;
    // The length passed below is sizeof minus one, 10 bytes, since the terminating zero is not
    // part of the protocol name.
    static constexpr unsigned char kAlpn[] = "hq-interop";
    const gnutls_datum_t alpn{const_cast<unsigned char*>(kAlpn), sizeof(kAlpn) - 1};
    if (gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY) != 0) return 0;
    ref.get_conn = get_conn;
    ref.user_data = this;
    gnutls_session_set_ptr(session, &ref);

    // ngtcp2 requires a client to supply its mandatory callbacks when the connection is created,
    // even those that writing the first packet does not reach.
    ngtcp2_callbacks cb{};
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    cb.rand = rand;
    cb.get_new_connection_id = new_cid;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.rand_ctx.native_handle = &r;
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = 3;
    params.initial_max_data = 1 << 20;
    // No socket is opened: the addresses only describe the path, and packets are written to a
    // buffer.
    for (sockaddr_in* a : {&local, &remote}) {
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    local.sin_port = htons(40000);
    remote.sin_port = htons(40001);
    const ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local), sizeof(local)},
                           {reinterpret_cast<ngtcp2_sockaddr*>(&remote), sizeof(remote)},
                           nullptr};
    if (ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                               &params, nullptr, this) != 0)
      return 0;
    // Must come before the first write, when the client_initial callback uses the session to
    // produce the ClientHello.
    ngtcp2_conn_set_tls_native_handle(conn, session);
    return 1;
  }
  // Released in reverse order of use: the connection refers to the session, and the session refers
  // to the credentials without owning them.
  ~Ngtcp2Client() {
    if (conn != nullptr) ngtcp2_conn_del(conn);
    if (session != nullptr) gnutls_deinit(session);
    if (cred != nullptr) gnutls_certificate_free_credentials(cred);
  }
};

// The client header-protection key of an Initial packet (RFC 9001 section 5.2), derived with
// ngtcp2's HKDF.
Bytes initial_client_hp(const Bytes& salt, const ngtcp2_cid& dcid) {
  ngtcp2_crypto_md md{reinterpret_cast<void*>(static_cast<intptr_t>(GNUTLS_DIG_SHA256))};
  uint8_t initial[32], client[32];
  Bytes hp(16);
  // The labels leave out the "tls13 " prefix, which the expand function adds itself; sizeof minus
  // one keeps the terminating zero out.
  static constexpr uint8_t kClientIn[] = "client in", kQuicHp[] = "quic hp";
  if (ngtcp2_crypto_hkdf_extract(initial, &md, dcid.data, dcid.datalen, salt.data(), salt.size()) !=
          0 ||
      ngtcp2_crypto_hkdf_expand_label(client, sizeof(client), &md, initial, sizeof(initial),
                                      kClientIn, sizeof(kClientIn) - 1) != 0 ||
      ngtcp2_crypto_hkdf_expand_label(hp.data(), hp.size(), &md, client, sizeof(client), kQuicHp,
                                      sizeof(kQuicHp) - 1) != 0)
    return {};
  return hp;
}

// ngtcp2's first client Initial, protected and padded into its datagram, read here: the header
// decodes while protected, our header protection comes off with the Initial key, and the header
// then reads as ngtcp2 built it.
TEST_F(Ngtcp2, ReadsItsInitialPackets) {
  const std::string path = tsrl::test::Rfc9001Text::path();
  if (path.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
  const tsrl::test::Rfc9001Text rfc(path);
  std::smatch m;
  // The match holds iterators into the text, so rfc has to outlive m. The salt is read here
  // because the Initial key cannot be derived without it.
  ASSERT_TRUE(std::regex_search(rfc.text(), m, std::regex("initial_salt = 0x([0-9a-f]+)")));
  const Bytes salt = tsrl::test::from_hex(m[1].str());

  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    QUIC_CONN_ID dcid = random_id(), scid = random_id();
    // Done before the ngtcp2 copy is made, since the Initial keys come from exactly this id and
    // ours must match the one the client uses.
    dcid.id_len = static_cast<unsigned char>(8 + dcid.id_len % 13);
    const ngtcp2_cid ndcid = ng_cid(dcid), nscid = ng_cid(scid);
    Ngtcp2Client client;
    ASSERT_EQ(client.start(ndcid, nscid, rng_), 1);
    unsigned char buf[1500];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    // Offers 1200 bytes of the buffer, the size to which a client must pad a datagram carrying an
    // Initial packet. The last argument is the time in nanoseconds, here one second. A result of 0
    // would mean nothing was written, a negative one is an error.
    const ngtcp2_ssize n =
        ngtcp2_conn_write_pkt(client.conn, &ps.path, nullptr, buf, 1200, 1000000000ull);
    ASSERT_GT(n, 0) << ngtcp2_strerror(static_cast<int>(n));
    const Bytes datagram(buf, buf + n);

    QUIC_CONN_ID found{};
    ASSERT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(datagram.data(), datagram.size(), 0, &found),
              1);
    EXPECT_TRUE(tsrl_quic_conn_id_eq(found, dcid));

    // Protection is removed in place through ptrs, so the work is done on a copy and datagram
    // stays as sent for the comparison at the end.
    Bytes pkt_bytes = datagram;
    PACKET pkt;
    QUIC_PKT_HDR h{};
    QUIC_PKT_HDR_PTRS ptrs{};
    ASSERT_EQ(PACKET_buf_init(&pkt, pkt_bytes.data(), pkt_bytes.size()), 1);
    // Partial mode, since the packet number's length is itself masked. It fills ptrs with the
    // places the protector needs.
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 1, 0, &h, &ptrs), 1);
    EXPECT_EQ(h.type, kQuicPktTypeInitial);
    EXPECT_EQ(h.version, kQuicVersion1);
    EXPECT_TRUE(tsrl_quic_conn_id_eq(h.dst_conn_id, dcid));
    EXPECT_TRUE(tsrl_quic_conn_id_eq(h.src_conn_id, scid));
    EXPECT_EQ(h.token_len, 0u);

    const Bytes hp = initial_client_hp(salt, ndcid);
    ASSERT_EQ(hp.size(), 16u);
    QUIC_HDR_PROTECTOR hpr{};
    ASSERT_EQ(tsrl_quic_hdr_protector_init(&hpr, nullptr, nullptr, kQuicHdrProtCipherAes128,
                                           hp.data(), hp.size()),
              1);
    // The result is held back until after the cleanup, because a failing assertion returns from
    // the test at once.
    const int unprotected = tsrl_quic_hdr_protector_decrypt(&hpr, &ptrs);
    tsrl_quic_hdr_protector_cleanup(&hpr);
    ASSERT_EQ(unprotected, 1);
    // The reserved bits are zero once protection is off (RFC 9000 section 17.2).
    EXPECT_EQ(pkt_bytes[0] & 0x0c, 0);

    // The first decode used up pkt, so it is set to the start again; the packet number and its
    // length can now be read.
    ASSERT_EQ(PACKET_buf_init(&pkt, pkt_bytes.data(), pkt_bytes.size()), 1);
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 0, 0, &h, nullptr), 1);
    ASSERT_GE(h.pn_len, 1u);
    // Starts as the invalid number so that the 0 expected below can only come from the decoder.
    // Passing the same value as the largest number seen stands for no packet received yet.
    uint64_t pn = kQuicPnInvalid;
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr_pn(h.pn, h.pn_len, kQuicPnInvalid, &pn), 1);
    EXPECT_EQ(pn, 0u);  // the first packet of the Initial space
    EXPECT_EQ(h.reserved, 0u);
    // The Initial fills the datagram (or is followed by more packets of it).
    EXPECT_LE(static_cast<size_t>(h.data + h.len - pkt_bytes.data()), pkt_bytes.size());
    EXPECT_GE(h.len, 16u + 16u);
    // Everything but the unprotected first byte and packet number is as ngtcp2 sent it.
    const size_t pn_off = static_cast<size_t>(ptrs.raw_pn - pkt_bytes.data());
    // Starts at 1 because the first byte did change when its mask came off; the next comparison
    // skips the packet number for the same reason.
    EXPECT_EQ(to_hex(pkt_bytes.data() + 1, pn_off - 1), to_hex(datagram.data() + 1, pn_off - 1));
    EXPECT_EQ(to_hex(pkt_bytes.data() + pn_off + h.pn_len, pkt_bytes.size() - pn_off - h.pn_len),
              to_hex(datagram.data() + pn_off + h.pn_len, datagram.size() - pn_off - h.pn_len));
  }
}

}  // namespace
