// The client's extensions: what a ClientHello block holds for a given configuration, byte for
// byte where the standards fix it, and how the answers of a server are checked.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "ext_fixture.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/timer.h"
#include "ssl/ssl_session.h"
#include "tessrel/buffer.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/ssl_reasons.h"

namespace {

using tsrl::test::cat;
using tsrl::test::ext;
using tsrl::test::ExtBytes;

// A WPACKET over its own buffer.
class Writer {
 public:
  // The constructor can't report failure, so ok_ records whether the packet was really opened. A
  // failed allocation leaves it false, and the destructor then skips the packet.
  Writer() : buf_(BUF_MEM_new()) { ok_ = buf_ != nullptr && WPACKET_init(&pkt_, buf_); }
  // The packet is released before the buffer it writes into. After a successful finish() ok_ is
  // false, so just the buffer is freed.
  ~Writer() {
    if (ok_) WPACKET_cleanup(&pkt_);
    BUF_MEM_free(buf_);
  }
  WPACKET* get() { return &pkt_; }
  // Reads the length before WPACKET_finish closes the packet, then copies the bytes out, so the
  // result outlives the Writer. An empty result means either that nothing was written or that
  // closing failed; in the second case ok_ stays true and the destructor still cleans up.
  ExtBytes finish() {
    size_t len = 0;
    if (!WPACKET_get_total_written(&pkt_, &len) || !WPACKET_finish(&pkt_)) return {};
    ok_ = false;
    const auto* p = reinterpret_cast<const unsigned char*>(buf_->data);
    return ExtBytes(p, p + len);
  }

 private:
  BUF_MEM* buf_;
  WPACKET pkt_{};
  // True from a successful WPACKET_init until a successful finish(), the span in which the packet
  // needs a cleanup.
  bool ok_ = false;
};

using ExtMap = std::map<unsigned, ExtBytes>;

// The extensions of a block with its 2-byte length; empty on a framing error.
ExtMap split(const ExtBytes& block, std::vector<unsigned>* order = nullptr) {
  ExtMap out;
  // The prefix must count exactly the bytes after it: 00 04 00 17 00 00 has six bytes and a length
  // of 4, and yields type 23 with an empty body.
  if (block.size() < 2 || static_cast<size_t>((block[0] << 8) | block[1]) != block.size() - 2)
    return out;
  size_t i = 2;
  while (i + 4 <= block.size()) {
    const unsigned type = (block[i] << 8) | block[i + 1];
    const size_t len = (block[i + 2] << 8) | block[i + 3];
    // A body running past the block drops the entries collected so far, though types already
    // pushed to order stay there.
    if (i + 4 + len > block.size()) return {};
    // A repeated type overwrites the earlier body in the map, while order receives both
    // occurrences.
    out[type] = ExtBytes(block.begin() + i + 4, block.begin() + i + 4 + len);
    if (order != nullptr) order->push_back(type);
    i += 4 + len;
  }
  return out;
}

// Tests configure the connection, call build() and look up bodies by extension number in the map
// from split(). The connection persists between builds, so state left by one, above all the key
// share's private key, affects the next.
class ClientHelloBlock : public tsrl::test::ExtTest {
 protected:
  // A failed ASSERT here returns from this helper only; the calling test carries on with whatever
  // range was in force.
  void versions(int min, int max) {
    ASSERT_EQ(SSL_ctrl(ssl(), SSL_CTRL_SET_MIN_PROTO_VERSION, min, nullptr), 1);
    ASSERT_EQ(SSL_ctrl(ssl(), SSL_CTRL_SET_MAX_PROTO_VERSION, max, nullptr), 1);
  }
  SSL* ssl() {
    // Called for its side effect: ssl_ is read only after conn() has had the chance to set it up.
    conn();
    return ssl_;
  }
  // Builds a ClientHello block; empty when the framework failed.
  ExtBytes build() {
    SSL_CONNECTION* s = conn();
    // Filled in only when still zero, so a version set by a test or an earlier build is kept.
    if (s->client_version == 0) s->client_version = TLS1_2_VERSION;
    Writer w;
    if (!tls_construct_extensions(s, w.get(), SSL_EXT_CLIENT_HELLO, nullptr, 0)) return {};
    return w.finish();
  }
};

TEST_F(ClientHelloBlock, SupportedVersionsListsTheRangeFromTheTop) {
  versions(TLS1_2_VERSION, TLS1_3_VERSION);
  ExtMap m = split(build());
  ASSERT_TRUE(m.count(43));
  // One length byte, 4, then two-byte versions in order of preference: 0x0304 for TLS 1.3 and
  // 0x0303 for TLS 1.2.
  EXPECT_EQ(m[43], (ExtBytes{0x04, 0x03, 0x04, 0x03, 0x03}));
  EXPECT_NE(conn()->ext.ext_request_flags[TLSEXT_IDX_supported_versions] & EXT_REQUESTED, 0);
}

TEST_F(ClientHelloBlock, ATls12ClientOffersNoTls13Extensions) {
  versions(TLS1_2_VERSION, TLS1_2_VERSION);
  ExtMap m = split(build());
  ASSERT_FALSE(m.empty());
  // In order: supported_versions, psk_key_exchange_modes, key_share, pre_shared_key and
  // early_data, which have no meaning when TLS 1.2 is the highest version.
  for (unsigned type : {43u, 45u, 51u, 41u, 42u}) EXPECT_FALSE(m.count(type)) << type;
  EXPECT_TRUE(m.count(13));  // signature_algorithms
  EXPECT_TRUE(m.count(10));  // supported_groups
  // ec_point_formats: a 1-byte-prefixed list starting with uncompressed points.
  ASSERT_GE(m[11].size(), 2u);
  EXPECT_EQ(m[11][0], m[11].size() - 1);
  EXPECT_EQ(m[11][1], 0);
}

TEST_F(ClientHelloBlock, PskModesFollowTheNoDheOption) {
  versions(TLS1_2_VERSION, TLS1_3_VERSION);
  ExtMap m = split(build());
  // A count of one, then mode 1, a PSK with a (EC)DHE exchange. With the option set below, mode 0,
  // the PSK alone, is added after it and the count becomes 2.
  EXPECT_EQ(m[45], (ExtBytes{0x01, 0x01}));
  EXPECT_EQ(conn()->ext.psk_modes, kPskModeDheKe);
  SSL_set_options(ssl(), kSslOpAllowNoDheKex);
  // The first build left its key share key on the connection. The key share constructor refuses to
  // run over such a key, so a second build would come back empty.
  EVP_PKEY_free(conn()->s3.tmp_key);
  conn()->s3.tmp_key = nullptr;
  conn()->s3.group_id = 0;
  m = split(build());
  EXPECT_EQ(m[45], (ExtBytes{0x02, 0x01, 0x00}));
  EXPECT_EQ(conn()->ext.psk_modes, kPskModeDheKe | kPskModeKe);
}

TEST_F(ClientHelloBlock, OneKeyShareOfTheFirstTls13Group) {
  versions(TLS1_3_VERSION, TLS1_3_VERSION);
  ExtMap m = split(build());
  ASSERT_TRUE(m.count(51));
  const ExtBytes& ks = m[51];
  ASSERT_GE(ks.size(), 6u);
  // The body is a two-byte list length, a two-byte group, a two-byte key length and the key. A
  // 32-byte key makes 38 bytes in all, with 36 as list length and 32 as key length; the two
  // equalities together show that there is exactly one entry.
  EXPECT_EQ(static_cast<size_t>((ks[0] << 8) | ks[1]), ks.size() - 2);
  const unsigned group = (ks[2] << 8) | ks[3];
  EXPECT_EQ(group, conn()->s3.group_id);
  ASSERT_NE(conn()->s3.tmp_key, nullptr);
  EXPECT_EQ(static_cast<size_t>((ks[4] << 8) | ks[5]), ks.size() - 6);
  // The key is kept only while a HelloRetryRequest is pending.
  Writer w;
  // tmp_key is still set from the build above, so a second share is an internal error and the
  // existing key is not silently replaced.
  EXPECT_EQ(tls_construct_ctos_key_share(conn(), w.get(), SSL_EXT_CLIENT_HELLO, nullptr, 0),
            EXT_FAIL);
  EXPECT_TRUE(failed_with(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR));
}

TEST_F(ClientHelloBlock, RenegotiationInfoGivesWayToTheScsvWhereTls10MayBeOffered) {
  // Level 0 keeps the security level from ruling out the old protocol versions this test needs.
  SSL_set_security_level(ssl(), 0);
  versions(TLS1_VERSION, TLS1_2_VERSION);
  EXPECT_FALSE(split(build()).count(0xff01));
  versions(TLS1_1_VERSION, TLS1_2_VERSION);
  ExtMap m = split(build());
  ASSERT_TRUE(m.count(0xff01));
  // The single zero byte is the length of an empty renegotiated_connection, the form used in a
  // first handshake.
  EXPECT_EQ(m[0xff01], ExtBytes{0x00});
  versions(TLS1_3_VERSION, TLS1_3_VERSION);
  EVP_PKEY_free(conn()->s3.tmp_key);
  conn()->s3.tmp_key = nullptr;
  EXPECT_FALSE(split(build()).count(0xff01));
}

TEST_F(ClientHelloBlock, ServerNameAlpnAndTheOptionalOnes) {
  versions(TLS1_2_VERSION, TLS1_2_VERSION);
  conn()->ext.hostname = TSRL_strdup("a.example");
  const unsigned char alpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  // This setter returns 0 on success, unlike the SSL_ctrl style calls around it that return 1.
  ASSERT_EQ(SSL_set_alpn_protos(ssl(), alpn, sizeof(alpn)), 0);
  ASSERT_EQ(SSL_set_tlsext_max_fragment_length(ssl(), TLSEXT_max_fragment_length_1024), 1);
  // These two options account for the absence of 23 (extended_master_secret) and 22
  // (encrypt_then_mac) checked below.
  SSL_set_options(ssl(), kSslOpNoExtendedMasterSecret | kSslOpNoEncryptThenMac);
  // The map sorts by extension number, so the order on the wire has to be recorded separately.
  std::vector<unsigned> order;
  ExtMap m = split(build(), &order);
  // List length 12 is one byte of name type (0, host_name), two of name length (9) and the nine
  // bytes of the name.
  EXPECT_EQ(m[0], cat({ExtBytes{0x00, 0x0c, 0x00, 0x00, 0x09},
                       ExtBytes{'a', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e'}}));
  EXPECT_EQ(m[1], ExtBytes{0x02});
  EXPECT_EQ(m[16], cat({ExtBytes{0x00, sizeof(alpn)}, ExtBytes(alpn, alpn + sizeof(alpn))}));
  EXPECT_EQ(conn()->ext.alpn_offered, 1);
  EXPECT_FALSE(m.count(22));
  EXPECT_FALSE(m.count(23));
  // Table order: server_name before max_fragment_length before ALPN.
  auto pos = [&](unsigned t) { return std::find(order.begin(), order.end(), t) - order.begin(); };
  EXPECT_LT(pos(0), pos(1));
  EXPECT_LT(pos(1), pos(16));
}

// Padding brings a ClientHello of 256 to 511 bytes to 512 (RFC 7685).
TEST_F(ClientHelloBlock, PaddingSizes) {
  SSL_set_options(ssl(), kSslOpTlsextPadding);
  struct Case {
    size_t before;
    long pad;  // body length, -1 for no extension
  };
  // The extension's own header takes 4 bytes: 300 + 4 + 208 = 512. At 509 only 3 bytes remain, too
  // few for a header, so a one-byte body is sent and the total passes 512 to 514. 255 and 512 lie
  // just outside the padded range.
  for (const Case& c :
       {Case{300, 208}, Case{509, 1}, Case{507, 1}, Case{506, 2}, Case{255, -1}, Case{512, -1}}) {
    Writer w;
    unsigned char* junk = nullptr;
    // Filler stands for the part of the hello already written; the constructor derives the padding
    // from the packet's current length. It is non-zero, so it can't be mistaken for the zero
    // padding.
    ASSERT_TRUE(WPACKET_allocate_bytes(w.get(), c.before, &junk));
    std::memset(junk, 0xaa, c.before);
    // EXT_SENT is expected even where no padding is due, so the return value doesn't tell the
    // cases apart; the output size does.
    ASSERT_EQ(tls_construct_ctos_padding(conn(), w.get(), SSL_EXT_CLIENT_HELLO, nullptr, 0),
              EXT_SENT);
    const ExtBytes out = w.finish();
    if (c.pad < 0) {
      EXPECT_EQ(out.size(), c.before) << c.before;
      continue;
    }
    ASSERT_EQ(out.size(), c.before + 4 + static_cast<size_t>(c.pad)) << c.before;
    EXPECT_EQ(out[c.before], 0x00);
    EXPECT_EQ(out[c.before + 1], 21);
    EXPECT_EQ(static_cast<long>((out[c.before + 2] << 8) | out[c.before + 3]), c.pad);
    for (size_t i = c.before + 4; i < out.size(); i++) EXPECT_EQ(out[i], 0) << i;
  }
}

TEST_F(ClientHelloBlock, ACookieIsEchoedOnce) {
  versions(TLS1_3_VERSION, TLS1_3_VERSION);
  conn()->ext.tls13_cookie = static_cast<unsigned char*>(TSRL_memdup("\x01\x02\x03", 3));
  conn()->ext.tls13_cookie_len = 3;
  ExtMap m = split(build());
  EXPECT_EQ(m[44], (ExtBytes{0x00, 0x03, 0x01, 0x02, 0x03}));
  // Sending consumes the cookie: the constructor clears the pointer, which is why the next block
  // has none.
  EXPECT_EQ(conn()->ext.tls13_cookie, nullptr);
  // Without this the second build would fail on the leftover key, and its empty map would satisfy
  // the check below for the wrong reason.
  EVP_PKEY_free(conn()->s3.tmp_key);
  conn()->s3.tmp_key = nullptr;
  EXPECT_FALSE(split(build()).count(44));
}

// A stale ticket is left out; the external PSK still goes, as the only identity.
TEST_F(ClientHelloBlock, AnExpiredTicketIsNotOffered) {
  static constexpr unsigned char kId[] = "client-psk";
  SSL_SESSION* sess = conn()->session;
  const unsigned char tls13_aes128[] = {0x13, 0x01};
  const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl(), tls13_aes128);
  ASSERT_NE(cipher, nullptr);
  // Version and cipher are made valid for TLS 1.3 so that age is what disqualifies the ticket: it
  // is 100 seconds old against a lifetime of 10.
  ASSERT_TRUE(SSL_SESSION_set_protocol_version(sess, TLS1_3_VERSION));
  ASSERT_TRUE(SSL_SESSION_set_cipher(sess, cipher));
  sess->tick = static_cast<unsigned char*>(TSRL_memdup("ticket", 6));
  sess->ticklen = 6;
  sess->tick_lifetime_hint = 10;
  sess->time = tsrl_time_now() - tsrl_ssl_seconds(100);
  SSL_SESSION* psk = SSL_SESSION_new();
  const unsigned char key[32] = {1};
  ASSERT_TRUE(SSL_SESSION_set1_master_key(psk, key, sizeof(key)));
  ASSERT_TRUE(SSL_SESSION_set_cipher(psk, cipher));
  ASSERT_TRUE(SSL_SESSION_set_protocol_version(psk, TLS1_3_VERSION));
  conn()->psksession = psk;
  conn()->psksession_id = static_cast<unsigned char*>(TSRL_memdup(kId, sizeof(kId) - 1));
  conn()->psksession_id_len = sizeof(kId) - 1;

  Writer w;
  ASSERT_EQ(tls_construct_ctos_psk(conn(), w.get(), SSL_EXT_CLIENT_HELLO, nullptr, 0), EXT_SENT);
  const ExtBytes out = w.finish();
  EXPECT_EQ(conn()->ext.psk_identities_sent, 1u);
  // type, length, identities (2 + 2 + id + 4), binders (2 + 1 + 32).
  ASSERT_EQ(out.size(), 4 + 2 + 2 + (sizeof(kId) - 1) + 4 + 2 + 1 + 32);
  EXPECT_EQ(out[1], 41);
  // The identity starts at byte 8, after the 4-byte extension header, the 2-byte list length and
  // its own 2-byte length.
  EXPECT_EQ(std::memcmp(out.data() + 8, kId, sizeof(kId) - 1), 0);
  // A server choosing identity 1 picks one that was not sent.
  PACKET body;
  const unsigned char one[] = {0x00, 0x01};
  ASSERT_TRUE(PACKET_buf_init(&body, one, sizeof(one)));
  // The server's choice is a zero-based index, so with one identity sent only 0 can be accepted.
  EXPECT_EQ(tls_parse_stoc_psk(conn(), &body, SSL_EXT_TLS1_3_SERVER_HELLO, nullptr, 0), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_PSK_IDENTITY));
}

TEST_F(ClientHelloBlock, AServerBlockWithNothingInItHasNoLengthInTls12Hellos) {
  SSL_CONNECTION* s = conn();
  s->server = 1;  // the server's constructors are not on this connection's rows yet
  Writer w;
  ASSERT_TRUE(tls_construct_extensions(s, w.get(), SSL_EXT_TLS1_2_SERVER_HELLO, nullptr, 0));
  // A TLS 1.2 ServerHello may omit the extensions block altogether, length included, whereas
  // EncryptedExtensions must carry its length even when that is zero.
  EXPECT_TRUE(w.finish().empty());
  Writer ee;
  ASSERT_TRUE(
      tls_construct_extensions(s, ee.get(), SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS, nullptr, 0));
  EXPECT_EQ(ee.finish(), (ExtBytes{0x00, 0x00}));
}

// The server's answers, one parser at a time.
class ServerAnswers : public tsrl::test::ExtTest {
 protected:
  // Runs one parser over a body after clearing the error queue and the recorded failure, so
  // failed_with() reports on this call alone. Other connection state carries over, and tests build
  // on that. The -1 keeps a setup failure distinct from a parser's 0.
  int parse(int (*parser)(SSL_CONNECTION*, PACKET*, unsigned, X509*, size_t), const ExtBytes& body,
            unsigned context) {
    ERR_clear_error();
    tsrl_statem_clear(conn());
    PACKET pkt;
    if (!PACKET_buf_init(&pkt, body.data(), body.size())) return -1;
    return parser(conn(), &pkt, context, nullptr, 0);
  }
  static constexpr unsigned kSh = SSL_EXT_TLS1_3_SERVER_HELLO;
  static constexpr unsigned kEe = SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS;
  static constexpr unsigned kHrr = SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST;
};

TEST_F(ServerAnswers, AlpnMustNameOneOfferedProtocol) {
  const unsigned char alpn[] = {2, 'h', '2', 3, 'f', 'o', 'o'};
  // The comma expression makes conn() run before ssl_ is read when no connection exists yet.
  ASSERT_EQ(SSL_set_alpn_protos(ssl_ != nullptr ? ssl_ : (conn(), ssl_), alpn, sizeof(alpn)), 0);
  EXPECT_EQ(parse(tls_parse_stoc_alpn, {0, 3, 2, 'h', '2'}, kEe), 0);
  EXPECT_TRUE(failed_with(kTlsAdUnsupportedExtension, SSL_R_BAD_EXTENSION));  // not offered
  conn()->ext.alpn_offered = 1;
  // In order: a protocol that was not offered, two names where one is allowed, a list length of 4
  // with 3 bytes following, and an empty name. All four give the same alert and reason.
  for (const ExtBytes& bad :
       {ExtBytes{0, 3, 2, 'h', '3'}, ExtBytes{0, 7, 2, 'h', '2', 3, 'f', 'o', 'o'},
        ExtBytes{0, 4, 2, 'h', '2'}, ExtBytes{0, 1, 0}}) {
    EXPECT_EQ(parse(tls_parse_stoc_alpn, bad, kEe), 0);
    EXPECT_TRUE(failed_with(TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION)) << bad.size();
  }
  conn()->ext.early_data_ok = 1;
  EXPECT_EQ(parse(tls_parse_stoc_alpn, {0, 4, 3, 'f', 'o', 'o'}, kEe), 1);
  ASSERT_EQ(conn()->s3.alpn_selected_len, 3u);
  EXPECT_EQ(std::memcmp(conn()->s3.alpn_selected, "foo", 3), 0);
  EXPECT_EQ(conn()->session->alpn_selected_len, 3u);
  EXPECT_EQ(conn()->ext.early_data_ok, 0);  // the session had another protocol (none)
}

TEST_F(ServerAnswers, MaxFragmentLengthMustEchoTheRequest) {
  conn()->ext.max_fragment_len_mode = TLSEXT_max_fragment_length_512;
  // Mode 2 is well formed but differs from the requested 1, hence illegal_parameter; the two-byte
  // body below is malformed, hence decode_error.
  EXPECT_EQ(parse(tls_parse_stoc_maxfragmentlen, {2}, kEe), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_SSL3_EXT_INVALID_MAX_FRAGMENT_LENGTH));
  EXPECT_EQ(parse(tls_parse_stoc_maxfragmentlen, {1, 1}, kEe), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_DECODE_ERROR, SSL_R_BAD_EXTENSION));
  EXPECT_EQ(parse(tls_parse_stoc_maxfragmentlen, {1}, kEe), 1);
  EXPECT_EQ(conn()->session->max_fragment_len_mode, 1);
}

TEST_F(ServerAnswers, HelloRetryRequestKeyShare) {
  ASSERT_EQ(SSL_ctrl((conn(), ssl_), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_3_VERSION, nullptr), 1);
  Writer w;
  // Offering a share first sets group_id and tmp_key, the state against which the retry request is
  // checked.
  ASSERT_EQ(tls_construct_ctos_key_share(conn(), w.get(), SSL_EXT_CLIENT_HELLO, nullptr, 0),
            EXT_SENT);
  const unsigned g = conn()->s3.group_id;
  const ExtBytes same{static_cast<unsigned char>(g >> 8), static_cast<unsigned char>(g)};
  // A retry asking for the group already offered would change nothing in the next hello, so it is
  // refused.
  EXPECT_EQ(parse(tls_parse_stoc_key_share, same, kHrr), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_SHARE));
  EXPECT_EQ(parse(tls_parse_stoc_key_share, {0x00, 0x17, 0x00}, kHrr), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH));
  EXPECT_EQ(parse(tls_parse_stoc_key_share, {0x12, 0x34}, kHrr), 0);  // not offered
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_SHARE));
  // secp256r1 (23) is among the default groups and differs from the first one.
  ASSERT_NE(g, 0x17u);
  EXPECT_EQ(parse(tls_parse_stoc_key_share, {0x00, 0x17}, kHrr), 1);
  // An accepted retry switches group_id and drops the old key, which lets the constructor below
  // run again and make a share for the new group.
  EXPECT_EQ(conn()->s3.group_id, 0x17u);
  EXPECT_EQ(conn()->s3.tmp_key, nullptr);
  // A ServerHello share for a group other than the one offered.
  ASSERT_EQ(tls_construct_ctos_key_share(conn(), w.get(), SSL_EXT_CLIENT_HELLO, nullptr, 0),
            EXT_SENT);
  EXPECT_EQ(parse(tls_parse_stoc_key_share, {0x00, 0x18, 0x00, 0x01, 0x04}, kSh), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_KEY_SHARE));
  // The group now matches, but the one-byte share 0x04 is only the prefix of an uncompressed
  // point, so it fails later, when the point is decoded.
  EXPECT_EQ(parse(tls_parse_stoc_key_share, {0x00, 0x17, 0x00, 0x01, 0x04}, kSh), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_ECPOINT));
}

TEST_F(ServerAnswers, SupportedVersionsSelectsOnlyTls13) {
  // 0x0303 is refused because a server selects TLS 1.2 through the older version field, not
  // through this extension.
  EXPECT_EQ(parse(tls_parse_stoc_supported_versions, {0x03, 0x03}, kHrr), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_PROTOCOL_VERSION_NUMBER));
  EXPECT_EQ(parse(tls_parse_stoc_supported_versions, {0x03, 0x04, 0x00}, kHrr), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH));
  EXPECT_EQ(parse(tls_parse_stoc_supported_versions, {0x03, 0x04}, kHrr), 1);
}

TEST_F(ServerAnswers, AnEmptyCookieLeavesNone) {
  EXPECT_EQ(parse(tls_parse_stoc_cookie, {0x00, 0x00}, kHrr), 1);
  EXPECT_EQ(conn()->ext.tls13_cookie, nullptr);
  EXPECT_EQ(conn()->ext.tls13_cookie_len, 0u);
  // The length announces 2 bytes and only 1 follows.
  EXPECT_EQ(parse(tls_parse_stoc_cookie, {0x00, 0x02, 0x01}, kHrr), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH));
}

TEST_F(ServerAnswers, RenegotiationInfoMustMatchThePreviousFinished) {
  // With no earlier Finished values the expected content is empty, so a lone zero length byte is
  // the match.
  EXPECT_EQ(parse(tls_parse_stoc_renegotiate, {0x00}, SSL_EXT_TLS1_2_SERVER_HELLO), 1);
  EXPECT_EQ(conn()->s3.send_connection_binding, 1);
  EXPECT_EQ(parse(tls_parse_stoc_renegotiate, {0x00, 0x00}, SSL_EXT_TLS1_2_SERVER_HELLO), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_DECODE_ERROR, SSL_R_RENEGOTIATION_ENCODING_ERR));
  SSL_CONNECTION* s = conn();
  // From here the body must hold the client's value followed by the server's: length 4, then 0a 0b
  // 0c 0d. The first attempt differs in its last byte alone.
  s->s3.previous_client_finished_len = 2;
  s->s3.previous_server_finished_len = 2;
  std::memcpy(s->s3.previous_client_finished, "\x0a\x0b", 2);
  std::memcpy(s->s3.previous_server_finished, "\x0c\x0d", 2);
  EXPECT_EQ(
      parse(tls_parse_stoc_renegotiate, {4, 0x0a, 0x0b, 0x0c, 0x0e}, SSL_EXT_TLS1_2_SERVER_HELLO),
      0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_RENEGOTIATION_MISMATCH));
  EXPECT_EQ(
      parse(tls_parse_stoc_renegotiate, {4, 0x0a, 0x0b, 0x0c, 0x0d}, SSL_EXT_TLS1_2_SERVER_HELLO),
      1);
}

TEST_F(ServerAnswers, EarlyDataInEncryptedExtensionsNeedsConsistency) {
  conn()->hit = 1;
  conn()->ext.early_data_ok = 0;
  // In EncryptedExtensions the body is empty and its presence means acceptance, which contradicts
  // early_data_ok being 0. In a NewSessionTicket the same extension carries a four-byte limit,
  // here 9.
  EXPECT_EQ(parse(tls_parse_stoc_early_data, {}, kEe), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_EXTENSION));
  EXPECT_EQ(parse(tls_parse_stoc_early_data, {0, 0, 0, 9}, SSL_EXT_TLS1_3_NEW_SESSION_TICKET), 1);
  EXPECT_EQ(conn()->session->max_early_data, 9u);
  EXPECT_EQ(parse(tls_parse_stoc_early_data, {0, 0, 9}, SSL_EXT_TLS1_3_NEW_SESSION_TICKET), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_DECODE_ERROR, SSL_R_INVALID_MAX_EARLY_DATA));
  // final_early_data: accepted although the client had lost eligibility.
  ERR_clear_error();
  tsrl_statem_clear(conn());
  // Called directly and not through parse(), so the errors and failure state of the previous case
  // had to be cleared by hand. The last argument says that the extension was present.
  EXPECT_EQ(final_early_data(conn(), kEe, 1), 0);
  EXPECT_TRUE(failed_with(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_EARLY_DATA));
}

}  // namespace
