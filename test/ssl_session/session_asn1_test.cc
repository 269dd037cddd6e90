// The DER form of a session: exact encodings typed from the structure's field table, round trips
// of a session with every value set, what the decoder refuses and what it fills in, decoding
// into an existing session, the three output modes of the encoder, and the PEM label.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session_support.h"
#include "support/bio_test_util.h"
#include "support/hex.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"

namespace tsrl::test {
namespace {

using Der = std::vector<unsigned char>;

// A DER element with a one- or two-byte length.
Der tlv(unsigned char tag, const Der& body) {
  Der out{tag};
  // DER demands the shortest length form. A body of 33 bytes gets the single byte 21, 200 bytes
  // get 81 C8, and 513 bytes get 82 02 01.
  if (body.size() < 0x80) {
    out.push_back(static_cast<unsigned char>(body.size()));
  } else if (body.size() < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(body.size()));
  } else {
    // High byte first. A body over 65535 bytes would lose its upper length bits in these casts, so
    // bodies must stay below 64 KiB.
    out.push_back(0x82);
    out.push_back(static_cast<unsigned char>(body.size() >> 8));
    out.push_back(static_cast<unsigned char>(body.size()));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Joins finished elements in the order given and adds no header. Callers wrap the result with
// tlv(0x30, ...) to make the outer SEQUENCE.
Der cat(std::initializer_list<Der> parts) {
  Der out;
  for (const Der& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Passing the address of a null pointer makes the encoder allocate the buffer. The bytes are
// copied out and the buffer is released here, so callers own nothing. A refused session comes back
// as an empty vector.
Der encode(const SSL_SESSION* s) {
  unsigned char* out = nullptr;
  const int n = i2d_SSL_SESSION(s, &out);
  if (n <= 0) return {};
  Der d(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  return d;
}

// The decoder moves p past what it consumed, so a success that leaves trailing bytes fails the
// test. With into set, the result is the same object as *into and must be freed once, not twice.
SSL_SESSION* decode(const Der& der, SSL_SESSION** into = nullptr) {
  const unsigned char* p = der.data();
  SSL_SESSION* s = d2i_SSL_SESSION(into, &p, static_cast<long>(der.size()));
  if (s != nullptr) {
    EXPECT_EQ(p, der.data() + der.size());
  }
  return s;
}

// The fields of the minimal session below, in structure order.
const Der kVersion = {0x02, 0x01, 0x01};
// 0x0303, the protocol number of TLS 1.2.
const Der kSslVersion = {0x02, 0x02, 0x03, 0x03};
// The low two bytes of the cipher id 0x0300C02F. The 0x0300 prefix is not stored, and the decoder
// has to put it back.
const Der kCipher = {0x04, 0x02, 0xC0, 0x2F};
const Der kId = {0x04, 0x04, 0x01, 0x02, 0x03, 0x04};
const Der kMasterKey = {0x04, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
// The A1 wrapper is an explicit tag around a whole INTEGER: 02 02 03 E8 is 0x03E8, which is 1000.
const Der kTime = {0xA1, 0x04, 0x02, 0x02, 0x03, 0xE8};         // [1] 1000
const Der kTimeout = {0xA2, 0x04, 0x02, 0x02, 0x01, 0x2C};      // [2] 300
const Der kSidCtx = {0xA4, 0x02, 0x04, 0x00};                   // [4] empty
// DER integers are signed, so 255 needs the leading 00. A lone FF would read as -1.
const Der kMaxFragment = {0xB1, 0x04, 0x02, 0x02, 0x00, 0xFF};  // [17] 255
const Der kKexGroup = {0xB3, 0x03, 0x02, 0x01, 0x00};           // [19] 0

// Each test starts from a session whose encoding is known byte for byte and changes one thing at a
// time, so a difference in the output points at that change.
class SessionAsn1Test : public OpenerTest {
 protected:
  // A TLS 1.2 session with no optional value set.
  SessionPtr minimal() {
    SessionPtr s(SSL_SESSION_new());
    EXPECT_NE(s, nullptr);
    s->ssl_version = TLS1_2_VERSION;
    s->cipher = cipher(0x0300C02F);
    EXPECT_NE(s->cipher, nullptr);
    const unsigned char id[] = {1, 2, 3, 4};
    EXPECT_EQ(SSL_SESSION_set1_id(s.get(), id, 4), 1);
    const unsigned char key[] = {0xAA, 0xBB, 0xCC, 0xDD};
    // The key is written straight into the fixed array, so its length has to be set by hand on the
    // next line. The encoder takes the length from that field.
    std::memcpy(s->master_key, key, 4);
    s->master_key_length = 4;
    // Fixed values in place of the clock, so that kTime and kTimeout match on every run.
    EXPECT_EQ(SSL_SESSION_set_time_ex(s.get(), 1000), 1000);
    EXPECT_EQ(SSL_SESSION_set_timeout(s.get(), 300), 1);
    // Zero here and in the next field keeps both out of the encoding. The expected bodies below
    // contain no element for either of them.
    s->verify_result = 0;
    s->max_fragment_len_mode = 0;
    return s;
  }
};

TEST_F(SessionAsn1Test, MinimalSessionEncodesExactly) {
  SessionPtr s = minimal();
  // The id context and the key exchange group appear although neither was set, as an empty string
  // and as 0. Other unset values leave no element behind.
  const Der body =
      cat({kVersion, kSslVersion, kCipher, kId, kMasterKey, kTime, kTimeout, kSidCtx, kKexGroup});
  // Both sides are compared as hex text so that a failure prints readable bytes.
  EXPECT_EQ(to_hex(encode(s.get())), to_hex(tlv(0x30, body)));
  // No maximum fragment length negotiated (255) is written too.
  s->max_fragment_len_mode = 255;
  // Element [17] belongs between [4] and [19], since the fields follow the order of their tags.
  const Der with_mfl = cat({kVersion, kSslVersion, kCipher, kId, kMasterKey, kTime, kTimeout,
                            kSidCtx, kMaxFragment, kKexGroup});
  EXPECT_EQ(to_hex(encode(s.get())), to_hex(tlv(0x30, with_mfl)));
}

TEST_F(SessionAsn1Test, CipherIdWithoutRecord) {
  SessionPtr s = minimal();
  // With no suite record the encoder falls back to cipher_id and must yield the same two bytes, C0
  // 2F.
  s->cipher = nullptr;
  s->cipher_id = 0x0300C02F;
  const Der der = encode(s.get());
  const Der body =
      cat({kVersion, kSslVersion, kCipher, kId, kMasterKey, kTime, kTimeout, kSidCtx, kKexGroup});
  EXPECT_EQ(to_hex(der), to_hex(tlv(0x30, body)));
  SessionPtr back(decode(der));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->cipher_id, 0x0300C02Fu);
  // The decoder looks the id up again, so the copy has the record that the source lacked.
  EXPECT_EQ(back->cipher, cipher(0x0300C02F));

  // Neither a record nor an id: nothing to encode.
  s->cipher_id = 0;
  EXPECT_EQ(i2d_SSL_SESSION(s.get(), nullptr), 0);
  EXPECT_EQ(i2d_SSL_SESSION(nullptr, nullptr), 0);
}

TEST_F(SessionAsn1Test, EncoderOutputModes) {
  SessionPtr s = minimal();
  // A null output argument only asks for the length. The same length must come back when the bytes
  // are really written.
  const int n = i2d_SSL_SESSION(s.get(), nullptr);
  ASSERT_GT(n, 0);
  // Four spare bytes of 0xEE follow the space for the encoding. The first of them is checked
  // afterwards to show that the encoder stopped at n.
  std::vector<unsigned char> buf(static_cast<size_t>(n) + 4, 0xEE);
  unsigned char* p = buf.data();
  EXPECT_EQ(i2d_SSL_SESSION(s.get(), &p), n);
  // The encoder advances the caller's pointer past its output, which is why p is a copy and buf
  // keeps the start.
  EXPECT_EQ(p, buf.data() + n);
  EXPECT_EQ(buf[static_cast<size_t>(n)], 0xEE);
  // The third mode, allocation by the encoder, runs inside encode() and must give the same bytes.
  EXPECT_EQ(Der(buf.begin(), buf.begin() + n), encode(s.get()));
}

TEST_F(SessionAsn1Test, FullSessionRoundTrips) {
  X509Ptr peer(load_peer());
  ASSERT_NE(peer, nullptr);
  SessionPtr s(full_session(peer.get()));
  ASSERT_NE(s, nullptr);
  const Der der = encode(s.get());
  ASSERT_FALSE(der.empty());
  SessionPtr back(decode(der));
  ASSERT_NE(back, nullptr);

  EXPECT_EQ(back->ssl_version, TLS1_2_VERSION);
  EXPECT_EQ(back->cipher, s->cipher);
  EXPECT_EQ(back->cipher_id, 0x0300C02Fu);
  EXPECT_EQ(back->session_id_length, 8u);
  EXPECT_EQ(std::memcmp(back->session_id, s->session_id, 8), 0);
  EXPECT_EQ(back->sid_ctx_length, 3u);
  EXPECT_EQ(std::memcmp(back->sid_ctx, "ctx", 3), 0);
  EXPECT_EQ(back->master_key_length, 48u);
  EXPECT_EQ(std::memcmp(back->master_key, s->master_key, 48), 0);
  EXPECT_EQ(SSL_SESSION_get_time_ex(back.get()), 1700000000);
  EXPECT_EQ(SSL_SESSION_get_timeout(back.get()), 7200);
  // The expiry must agree with the decoded time and timeout: 1700000000 plus 7200 seconds.
  EXPECT_EQ(back->calc_timeout, back->time + back->timeout);
  EXPECT_EQ(back->verify_result, 20);
  EXPECT_EQ(back->kex_group, 0x1Du);
  ASSERT_NE(back->peer, nullptr);
  // X509_cmp returns 0 for equal certificates, while EVP_PKEY_eq below returns 1 for equal keys.
  EXPECT_EQ(X509_cmp(back->peer, peer.get()), 0);
  EXPECT_EQ(back->peer_chain, nullptr);  // not part of the DER form
  ASSERT_NE(back->peer_rpk, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(back->peer_rpk, X509_get0_pubkey(peer.get())), 1);
  EXPECT_STREQ(back->hostname, "peer.example");
  EXPECT_STREQ(back->psk_identity_hint, "hint");
  EXPECT_STREQ(back->psk_identity, "identity");
  EXPECT_STREQ(back->srp_username, "srp-user");
  ASSERT_EQ(back->ticklen, s->ticklen);
  EXPECT_EQ(std::memcmp(back->tick, s->tick, s->ticklen), 0);
  EXPECT_EQ(back->tick_lifetime_hint, 600u);
  // The top bit is set, so a detour through a signed 32-bit value would show up here.
  EXPECT_EQ(back->tick_age_add, 0x80000001u);
  EXPECT_EQ(back->compress_meth, 0xC1u);
  EXPECT_EQ(back->flags, static_cast<uint32_t>(SSL_SESS_FLAG_EXTMS));
  EXPECT_EQ(back->max_early_data, 16384u);
  ASSERT_EQ(back->alpn_selected_len, 2u);
  EXPECT_EQ(std::memcmp(back->alpn_selected, "h2", 2), 0);
  EXPECT_EQ(back->max_fragment_len_mode, 2);
  ASSERT_EQ(back->ticket_appdata_len, 3u);
  EXPECT_EQ(std::memcmp(back->ticket_appdata, "app", 3), 0);
  // And the same bytes once more.
  EXPECT_EQ(to_hex(encode(back.get())), to_hex(der));
}

TEST_F(SessionAsn1Test, DecoderDefaults) {
  // Without time and timeout: created now, three seconds to live.
  const time_t before = time(nullptr);
  // The body ends after the master key, so everything checked below comes from the decoder's
  // defaults and not from the input.
  SessionPtr s(decode(tlv(0x30, cat({kVersion, kSslVersion, kCipher, kId, kMasterKey}))));
  ASSERT_NE(s, nullptr);
  EXPECT_GE(SSL_SESSION_get_time_ex(s.get()), before);
  // time() may read a coarser clock that lags by a tick.
  EXPECT_LE(SSL_SESSION_get_time_ex(s.get()), time(nullptr) + 1);
  EXPECT_EQ(SSL_SESSION_get_timeout(s.get()), 3);
  EXPECT_EQ(s->sid_ctx_length, 0u);
  EXPECT_EQ(s->verify_result, 0);
  EXPECT_EQ(s->max_fragment_len_mode, 0);
  EXPECT_EQ(s->kex_group, 0u);

  // Only the low 32 bits of the time count: 2^32 + 5 is five seconds after 1970.
  const Der big_time = {0xA1, 0x07, 0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x05};
  // The five content bytes 01 00 00 00 05 are 4294967301. Dropping the bits above 32 leaves 5.
  SessionPtr t(decode(tlv(0x30, cat({kVersion, kSslVersion, kCipher, kId, kMasterKey, big_time}))));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(SSL_SESSION_get_time_ex(t.get()), 5);

  // An empty id and master key are accepted.
  const Der empty = {0x04, 0x00};
  // The same empty octet string stands once for the id and once for the master key.
  SessionPtr e(decode(tlv(0x30, cat({kVersion, kSslVersion, kCipher, empty, empty}))));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->session_id_length, 0u);
  EXPECT_EQ(e->master_key_length, 0u);
}

TEST_F(SessionAsn1Test, DecodingIntoAnExistingSession) {
  X509Ptr peer(load_peer());
  // Starting with every value set makes leftovers visible: a field the decoder forgot to reset
  // would still hold its old content.
  SSL_SESSION* target = full_session(peer.get());
  ASSERT_NE(target, nullptr);
  SSL_SESSION* keep = target;
  const Der der =
      tlv(0x30, cat({kVersion, kSslVersion, kCipher, kId, kMasterKey, kTime, kTimeout}));
  // The session is refilled in place, so keep, target and the returned pointer are one object and
  // a single free below is enough.
  ASSERT_EQ(decode(der, &target), keep);
  EXPECT_EQ(target, keep);
  // What the DER lacks is cleared.
  EXPECT_EQ(target->tick, nullptr);
  // Lengths are checked along with their pointers, because a stale length beside a null pointer
  // would mislead later readers.
  EXPECT_EQ(target->ticklen, 0u);
  EXPECT_EQ(target->alpn_selected, nullptr);
  EXPECT_EQ(target->alpn_selected_len, 0u);
  EXPECT_EQ(target->ticket_appdata, nullptr);
  EXPECT_EQ(target->hostname, nullptr);
  EXPECT_EQ(target->psk_identity, nullptr);
  EXPECT_EQ(target->psk_identity_hint, nullptr);
  EXPECT_EQ(target->srp_username, nullptr);
  EXPECT_EQ(target->peer, nullptr);
  EXPECT_EQ(target->peer_rpk, nullptr);
  EXPECT_EQ(target->compress_meth, 0u);
  // Fields that the DER does contain replace the old ones: the eight-byte id gives way to the
  // four-byte one.
  EXPECT_EQ(target->session_id_length, 4u);
  EXPECT_EQ(SSL_SESSION_get_time_ex(target), 1000);
  SSL_SESSION_free(target);

  // A null session pointer receives the new session.
  SSL_SESSION* fresh = nullptr;
  SSL_SESSION* got = decode(der, &fresh);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(fresh, got);
  SSL_SESSION_free(got);
}

TEST_F(SessionAsn1Test, RefusedValues) {
  // 33 is one byte over the 32 that TLS allows for a session id.
  const Der id33 = tlv(0x04, Der(33, 0x01));
  const Der key513 = tlv(0x04, Der(513, 0x02));
  // Two headers are nested here: the explicit tag A4 23 around the octet string 04 21 and its 33
  // bytes.
  const Der ctx33 = tlv(0xA4, tlv(0x04, Der(33, 0x03)));
  struct Case {
    const char* what;
    Der der;
    int reason;  // 0: no reason of the TLS library
  };
  const Case cases[] = {
      {"format version 2",
       tlv(0x30, cat({{0x02, 0x01, 0x02}, kSslVersion, kCipher, kId, kMasterKey})),
       SSL_R_UNKNOWN_SSL_VERSION},
      {"protocol 0x0200",
       tlv(0x30, cat({kVersion, {0x02, 0x02, 0x02, 0x00}, kCipher, kId, kMasterKey})),
       SSL_R_UNSUPPORTED_SSL_VERSION},
      {"three cipher bytes",
       tlv(0x30, cat({kVersion, kSslVersion, {0x04, 0x03, 0x00, 0xC0, 0x2F}, kId, kMasterKey})),
       SSL_R_CIPHER_CODE_WRONG_LENGTH},
      {"unknown suite",
       tlv(0x30, cat({kVersion, kSslVersion, {0x04, 0x02, 0xFE, 0xFE}, kId, kMasterKey})), 0},
      {"33-byte id", tlv(0x30, cat({kVersion, kSslVersion, kCipher, id33, kMasterKey})), 0},
      {"513-byte master key", tlv(0x30, cat({kVersion, kSslVersion, kCipher, kId, key513})), 0},
      {"33-byte id context",
       tlv(0x30, cat({kVersion, kSslVersion, kCipher, kId, kMasterKey, kTime, kTimeout, ctx33})),
       0},
      {"two-byte compression id",
       tlv(0x30, cat({kVersion,
                      kSslVersion,
                      kCipher,
                      kId,
                      kMasterKey,
                      {0xAB, 0x04, 0x04, 0x02, 0x01, 0x01}})),
       SSL_R_BAD_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The queue must hold only errors of this case, since the loop below judges every entry it
    // finds.
    ERR_clear_error();
    EXPECT_EQ(decode(c.der), nullptr);
    unsigned long e = 0;
    bool ssl_reason = false;
    // Drains the whole queue. Entries of other libraries, such as the ASN.1 codec, are passed
    // over.
    while ((e = ERR_get_error()) != 0)
      if (ERR_GET_LIB(e) == ERR_LIB_SSL) {
        EXPECT_EQ(ERR_GET_REASON(e), c.reason);
        ssl_reason = true;
      }
    // Without this check a case that expects a TLS reason would pass when none was raised, because
    // the comparison in the loop would never run.
    EXPECT_EQ(ssl_reason, c.reason != 0);
  }
  // Negative values of unsigned fields and a cut structure fail in the codec.
  EXPECT_EQ(decode(tlv(0x30, cat({{0x02, 0x01, 0xFF}, kSslVersion, kCipher, kId, kMasterKey}))),
            nullptr);
  const Der whole = tlv(0x30, cat({kVersion, kSslVersion, kCipher, kId, kMasterKey}));
  // The outer length still counts the byte that was cut off, so the structure runs past its input.
  EXPECT_EQ(decode(Der(whole.begin(), whole.end() - 1)), nullptr);
  ERR_clear_error();
}

TEST_F(SessionAsn1Test, FailedDecodeIntoExistingSessionKeepsIt) {
  SSL_SESSION* target = SSL_SESSION_new();
  ASSERT_NE(target, nullptr);
  SSL_SESSION* keep = target;
  // Only the id is at fault. Version and cipher come before it and are valid, so the decoder has
  // already stored something when it gives up.
  const Der bad =
      tlv(0x30, cat({kVersion, kSslVersion, kCipher, tlv(0x04, Der(33, 1)), kMasterKey}));
  EXPECT_EQ(decode(bad, &target), nullptr);
  EXPECT_EQ(target, keep);
  // Stored before the refused value.
  EXPECT_EQ(target->ssl_version, TLS1_2_VERSION);
  // A failed decode neither frees nor replaces the caller's session, so the test still owns it.
  SSL_SESSION_free(target);
  ERR_clear_error();
}

TEST_F(SessionAsn1Test, PemArmour) {
  SessionPtr s = minimal();
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_NE(mem, nullptr);
  ASSERT_EQ(PEM_write_bio_SSL_SESSION(mem, s.get()), 1);
  // Read without draining: the session is read back from the same stream below.
  const std::string pem = bio::pending_text(mem);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(pem.rfind("-----BEGIN SSL SESSION PARAMETERS-----\n", 0), 0u) << pem;
  EXPECT_NE(pem.find("\n-----END SSL SESSION PARAMETERS-----\n"), std::string::npos) << pem;
  SSL_SESSION* back = PEM_read_bio_SSL_SESSION(mem, nullptr, nullptr, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(encode(back), encode(s.get()));
  SSL_SESSION_free(back);
  BIO_free(mem);

  // Another label is not a session.
  std::string other = pem;
  // Both armour lines are relabelled so that they still match each other, and the label alone is
  // what the reader turns down.
  for (const char* line : {"BEGIN", "END"}) {
    const std::string from = std::string(line) + " SSL SESSION PARAMETERS";
    other.replace(other.find(from), from.size(), std::string(line) + " CERTIFICATE");
  }
  // The BIO reads from the string's own memory without copying it, so other has to stay unchanged
  // until the BIO is freed.
  BIO* in = BIO_new_mem_buf(other.data(), static_cast<int>(other.size()));
  EXPECT_EQ(PEM_read_bio_SSL_SESSION(in, nullptr, nullptr, nullptr), nullptr);
  BIO_free(in);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
