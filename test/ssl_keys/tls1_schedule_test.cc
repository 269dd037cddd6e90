// The TLS 1.0-1.2 key schedule's own rules: the key-block layout and tag length of each kind of
// suite, the refused exporter labels and context lengths, the alert mappings of every version,
// the transcript's buffer and digest, and the operations of the key-schedule tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/ssl_reasons.h"

namespace {

using tsrl::test::KeyConn;

using Tls1Schedule = tsrl::test::OpenerTest;

// All sizes are in bytes. block counts both directions, 2 × (mac + key + iv), so AES-128-CBC with
// SHA-1 gives 2 × (20 + 16 + 16) = 104 and ChaCha20-Poly1305 gives 2 × (0 + 32 + 12) = 88. tag
// takes no room in the block: it is the record's tag or MAC length.
struct Layout {
  const char* suite;
  size_t block, mac, key, iv, tag;
};

TEST_F(Tls1Schedule, KeyBlockIsSplitPerDirectionWithTheSuitesTagLength) {
  // The AEAD suites have no MAC secret. The two CCM rows share the 40-byte layout and differ only
  // in the tag, 8 against 16, so a tag length taken from the cipher's sizes alone would fail here.
  const Layout kLayouts[] = {
      {"TLS_RSA_WITH_AES_128_GCM_SHA256", 40, 0, 16, 4, 16},
      {"TLS_RSA_WITH_AES_128_CBC_SHA", 104, 20, 16, 16, 20},
      {"TLS_RSA_WITH_AES_128_CCM_8", 40, 0, 16, 4, 8},
      {"TLS_RSA_WITH_AES_128_CCM", 40, 0, 16, 4, 16},
      {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", 88, 0, 32, 12, 16},
  };
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.suite);
    KeyConn conn(tlsv1_2_server_method(), true);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.set_suite(l.suite));
    SSL_CONNECTION* sc = conn.sc();
    // Only the length is set, since the test checks sizes and positions and never the derived
    // bytes.
    sc->session->master_key_length = 48;
    ASSERT_TRUE(tls1_setup_key_block(sc));
    ASSERT_EQ(sc->s3.key_block_length, l.block);
    const unsigned char* kb = sc->s3.key_block;
    // Once made, the block stays for both directions.
    ASSERT_TRUE(tls1_setup_key_block(sc));
    // The pointer must not change, because the addresses expected below are computed from kb.
    EXPECT_EQ(sc->s3.key_block, kb);
    struct Dir {
      int which;
      bool client;
    };
    // One server connection is asked for all four directions. Client write and server read must
    // yield the same half, as must server write and client read, or the two peers could not read
    // each other's records.
    for (const Dir d : {Dir{kSslCcsClientWrite, true}, Dir{kSslCcsServerRead, true},
                        Dir{kSslCcsServerWrite, false}, Dir{kSslCcsClientRead, false}}) {
      SCOPED_TRACE(d.which);
      Tls1DirectionKeys k{};
      ASSERT_TRUE(tls1_direction_keys(sc, d.which, &k));
      EXPECT_EQ(k.mac_secret_size, l.mac);
      EXPECT_EQ(k.key_len, l.key);
      EXPECT_EQ(k.iv_len, l.iv);
      EXPECT_EQ(k.tag_len, l.tag);
      const size_t side = d.client ? 0 : 1;
      // The block holds both MAC secrets, then both keys, then both IVs, the client's first in
      // each pair. For the CBC suite the server's parts start at 20, 40 + 16 = 56 and 40 + 32 + 16
      // = 88, and the last ends at 104. With a MAC size of 0 both sides expect kb itself.
      EXPECT_EQ(k.mac_secret, kb + side * l.mac);
      EXPECT_EQ(k.key, kb + 2 * l.mac + side * l.key);
      EXPECT_EQ(k.iv, kb + 2 * l.mac + 2 * l.key + side * l.iv);
    }
  }
}

TEST_F(Tls1Schedule, ShortKeyBlockIsAFatalInternalError) {
  KeyConn conn(tlsv1_2_client_method(), false);
  ASSERT_TRUE(conn.set_suite("TLS_RSA_WITH_AES_128_CBC_SHA"));
  SSL_CONNECTION* sc = conn.sc();
  ASSERT_TRUE(tls1_setup_key_block(sc));
  // One byte less than the 104 this suite needs, so the check is tested right at its limit.
  sc->s3.key_block_length = 103;
  Tls1DirectionKeys k{};
  ERR_clear_error();
  EXPECT_FALSE(tls1_direction_keys(sc, kSslCcsClientWrite, &k));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));
  EXPECT_EQ(sc->statem.state, 1);  // the connection is in its error state
  // Puts back the length the block was made with before conn is destroyed.
  sc->s3.key_block_length = 104;
  ERR_clear_error();
}

TEST_F(Tls1Schedule, ExporterRefusesScheduleLabelsAndLongContexts) {
  KeyConn conn(tlsv1_2_client_method(), false);
  ASSERT_TRUE(conn.set_suite("TLS_RSA_WITH_AES_128_GCM_SHA256"));
  SSL_CONNECTION* sc = conn.sc();
  sc->session->master_key_length = 48;
  unsigned char out[16];
  // The last two labels only begin with a refused label, which shows that the match is on the
  // prefix and not on the whole string.
  for (const char* label :
       {"key expansion", "client finished", "server finished", "master secret",
        "extended master secret", "master secretive", "key expansion and more"}) {
    SCOPED_TRACE(label);
    // Empties the queue on each pass; otherwise the same error left by the previous label could
    // satisfy the check below.
    ERR_clear_error();
    EXPECT_FALSE(tls1_export_keying_material(sc, out, sizeof(out), label, std::strlen(label),
                                             nullptr, 0, 0));
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_TLS_ILLEGAL_EXPORTER_LABEL);
  }
  // A label that is a prefix of a refused one is allowed.
  EXPECT_TRUE(tls1_export_keying_material(sc, out, sizeof(out), "master", 6, nullptr, 0, 0));
  // The context length is encoded in two bytes, so 65535 is the largest that fits. 65536 is
  // refused, and the same buffer passed one byte shorter is accepted.
  std::string context(65536, 'c');
  ERR_clear_error();
  EXPECT_FALSE(tls1_export_keying_material(sc, out, sizeof(out), "EXPERIMENTAL", 12,
                                           reinterpret_cast<const unsigned char*>(context.data()),
                                           context.size(), 1));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_TRUE(tls1_export_keying_material(sc, out, sizeof(out), "EXPERIMENTAL", 12,
                                          reinterpret_cast<const unsigned char*>(context.data()),
                                          65535, 1));
  // Export failures leave the connection usable.
  EXPECT_EQ(sc->statem.state, 0);
  ERR_clear_error();
}

TEST_F(Tls1Schedule, AlertCodesOfEachVersion) {
  // code is the alert to be sent, and the other fields are what each version's mapping must return
  // for it; -1 means that the version has no value for it.
  struct Row {
    int code, tls1, tls13, ssl3;
  };
  // The rows to watch are those where versions differ: 109 and 116 stay as they are in TLS 1.3 but
  // become 40 in the other two, 48 becomes 42 only in SSL 3.0, and 41 exists only there. 1 and 255
  // have no mapping in any version.
  const Row kRows[] = {
      {0, 0, 0, 0},        {10, 10, 10, 10},     {20, 20, 20, 20},    {21, 21, 21, 20},
      {22, 22, 22, 20},    {30, 30, 30, 30},     {40, 40, 40, 40},    {41, -1, -1, 41},
      {42, 42, 42, 42},    {47, 47, 47, 47},     {48, 48, 48, 42},    {50, 50, 50, 40},
      {80, 80, 80, 40},    {86, 86, 86, 86},     {100, 100, 100, -1}, {109, 40, 109, 40},
      {110, 110, 110, 40}, {115, 115, 115, 115}, {116, 40, 116, 40},  {120, 120, 120, 120},
      {1, -1, -1, -1},     {255, -1, -1, -1},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(tls1_alert_code(r.code), r.tls1);
    EXPECT_EQ(tls13_alert_code(r.code), r.tls13);
    EXPECT_EQ(ssl3_alert_code(r.code), r.ssl3);
  }
}

// Compares function addresses, which catches an entry that has the right signature but belongs to
// another version, something the compiler would accept.
TEST_F(Tls1Schedule, TablesPointAtTheirVersionsOperations) {
  const ssl3_enc_method* t12 = tlsv1_2_client_method()->ssl3_enc;
  const ssl3_enc_method* t13 = tlsv1_3_client_method()->ssl3_enc;
  const ssl3_enc_method* d12 = dtlsv1_2_client_method()->ssl3_enc;
  EXPECT_EQ(t12->setup_key_block, tls1_setup_key_block);
  EXPECT_EQ(t12->change_cipher_state, tls1_change_cipher_state);
  EXPECT_EQ(t12->export_keying_material, tls1_export_keying_material);
  EXPECT_EQ(d12->final_finish_mac, tls1_final_finish_mac);
  EXPECT_EQ(t13->generate_master_secret, tls13_generate_master_secret);
  EXPECT_EQ(t13->change_cipher_state, tls13_change_cipher_state);
  EXPECT_EQ(t13->alert_value, tls13_alert_code);
  const ssl3_enc_method* s3 = ssl3_enc_method_sslv3();
  EXPECT_STREQ(s3->client_finished_label, "CLNT");
  EXPECT_EQ(s3->server_finished_label_len, 4u);
  EXPECT_EQ(s3->final_finish_mac, ssl3_final_finish_mac);
  EXPECT_EQ(s3->enc_flags, 0u);
  // The exporter of SSL 3.0 and every operation of the undefined table refuse to run.
  ERR_clear_error();
  // The null connection is fine only because this operation refuses without using its arguments;
  // the calls on the undefined table below rely on the same.
  EXPECT_EQ(s3->export_keying_material(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()),
            ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  const ssl3_enc_method* u = ssl3_enc_method_undefined();
  EXPECT_EQ(u->setup_key_block(nullptr), 0);
  EXPECT_EQ(u->change_cipher_state(nullptr, kSslCcsClientWrite), 0);
  // This operation returns a length, so refusal shows as zero bytes written.
  EXPECT_EQ(u->final_finish_mac(nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(u->client_finished_label_len, 0u);
  ERR_clear_error();
}

TEST_F(Tls1Schedule, TranscriptBufferAndDigest) {
  KeyConn conn(tlsv1_2_client_method(), false);
  ASSERT_TRUE(conn.set_suite("TLS_RSA_WITH_AES_128_GCM_SHA256"));
  SSL_CONNECTION* sc = conn.sc();
  // Starting the digest from an empty buffer is refused.
  ASSERT_TRUE(ssl3_init_finished_mac(sc));
  ERR_clear_error();
  // Initialising alone adds no message, so the buffer is still empty here.
  EXPECT_FALSE(ssl3_digest_cached_records(sc, 1));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_BAD_HANDSHAKE_LENGTH);
  ERR_clear_error();

  // A second connection, so that nothing left by the refused call affects the digest.
  KeyConn ok(tlsv1_2_client_method(), false);
  ASSERT_TRUE(ok.set_suite("TLS_RSA_WITH_AES_128_GCM_SHA256"));
  SSL_CONNECTION* s = ok.sc();
  const unsigned char abc[] = {'a', 'b', 'c'};
  ASSERT_TRUE(ssl3_init_finished_mac(s));
  // Before the digest starts, a message is only buffered; the next call feeds this byte to the
  // digest and, with 1, keeps the buffer.
  ASSERT_TRUE(ssl3_finish_mac(s, abc, 1));
  ASSERT_TRUE(ssl3_digest_cached_records(s, 1));
  EXPECT_NE(s->s3.handshake_buffer, nullptr);
  ASSERT_TRUE(ssl3_finish_mac(s, abc + 1, 2));
  // The digest is already running, so this call only drops the buffer. Feeding the buffered bytes
  // again would change the hash checked below.
  ASSERT_TRUE(ssl3_digest_cached_records(s, 0));
  EXPECT_EQ(s->s3.handshake_buffer, nullptr);
  unsigned char h[64];
  size_t hl = 0;
  ASSERT_TRUE(ssl_handshake_hash(s, h, sizeof(h), &hl));
  // SHA-256("abc") from FIPS 180-2 appendix B.1: each byte was hashed exactly once.
  const unsigned char kSha256Abc[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                      0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                                      0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c,
                                      0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  ASSERT_EQ(hl, 32u);
  EXPECT_EQ(std::memcmp(h, kSha256Abc, 32), 0);
  // The running digest goes on after a hash is taken, and a short output is refused.
  ASSERT_TRUE(ssl_handshake_hash(s, h, sizeof(h), &hl));
  // An equal second result shows that taking the hash does not finish the running digest itself.
  EXPECT_EQ(std::memcmp(h, kSha256Abc, 32), 0);
  // One byte short of the 32 that SHA-256 needs.
  EXPECT_FALSE(ssl_handshake_hash(s, h, 31, &hl));
  ERR_clear_error();
}

}  // namespace
