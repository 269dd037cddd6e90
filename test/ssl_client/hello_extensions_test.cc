// What the client's hello says about OCSP stapling and SRTP, read back from the bytes: the
// status request with the responders the client trusts and its request extensions, the SRTP
// profiles it offers, and the checks on the server's SRTP answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/packet.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "support/err_peek.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/ocsp.h"
#include "tessrel/pem.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/ssl_reasons.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tsrl::test::from_hex;
using tsrl::test::last_reason;

constexpr unsigned kStatusRequest = 5;
constexpr unsigned kUseSrtp = 14;
constexpr long kStatusTypeOcsp = 1;
constexpr int kAlertDecodeError = 50;
constexpr int kAlertIllegalParameter = 47;
constexpr int kAlertInternalError = 80;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A DER length-prefixed value: tag, short or one-byte long form length, contents.
Bytes tlv(unsigned char tag, const Bytes& body) {
  Bytes out{tag};
  if (body.size() >= 0x80) out.push_back(0x81);
  out.push_back(static_cast<unsigned char>(body.size()));
  return cat({out, body});
}

Bytes be16(size_t v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }

// The extensions of a ClientHello record: type to body, in order of appearance.
std::vector<std::pair<unsigned, Bytes>> hello_extensions(const Bytes& record) {
  std::vector<std::pair<unsigned, Bytes>> out;
  PACKET rec, hs, sid, suites, comp, exts;
  const unsigned char* skipped = nullptr;  // version and random
  unsigned type = 0, ver = 0, mt = 0;
  size_t len = 0;
  if (!PACKET_buf_init(&rec, record.data(), record.size()) || !PACKET_get_1(&rec, &type) ||
      type != 22 || !PACKET_get_net_2(&rec, &ver) || !PACKET_get_length_prefixed_2(&rec, &hs) ||
      !PACKET_get_1(&hs, &mt) || mt != 1 || !PACKET_get_net_3_len(&hs, &len) ||
      len != PACKET_remaining(&hs) || !PACKET_get_bytes(&hs, &skipped, 2 + 32) ||
      !PACKET_get_length_prefixed_1(&hs, &sid) || !PACKET_get_length_prefixed_2(&hs, &suites) ||
      !PACKET_get_length_prefixed_1(&hs, &comp) || !PACKET_get_length_prefixed_2(&hs, &exts) ||
      PACKET_remaining(&hs) != 0)
    return out;
  while (PACKET_remaining(&exts) > 0) {
    unsigned et = 0;
    PACKET body;
    if (!PACKET_get_net_2(&exts, &et) || !PACKET_get_length_prefixed_2(&exts, &body)) return {};
    out.emplace_back(et, Bytes(PACKET_data(&body), PACKET_data(&body) + PACKET_remaining(&body)));
  }
  return out;
}

std::optional<Bytes> find(const std::vector<std::pair<unsigned, Bytes>>& exts, unsigned type) {
  for (const auto& [t, body] : exts)
    if (t == type) return body;
  return std::nullopt;
}

X509* read_cert(const char* name) {
  const std::string path =
      std::string(TESSREL_SOURCE_DIR) + "/test/ssl_client_interop/data/" + name;
  BIO* in = BIO_new_file(path.c_str(), "r");
  if (in == nullptr) return nullptr;
  X509* x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return x;
}

class ClientHelloExtensions : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // The first flight's extensions, the connection waiting for the server.
  std::vector<std::pair<unsigned, Bytes>> hello() {
    EXPECT_EQ(SSL_connect(ssl_), -1);
    EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
    BIO* w = SSL_get_wbio(ssl_);
    Bytes out(static_cast<size_t>(BIO_ctrl_pending(w)));
    EXPECT_EQ(BIO_read(w, out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    return hello_extensions(out);
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

TEST_F(ClientHelloExtensions, TheStatusRequestListsTheTrustedRespondersAndExtensions) {
  X509* root = read_cert("root.pem");
  ASSERT_NE(root, nullptr);
  // One responder by name (the root's subject), one by the hash of its key.
  OCSP_RESPID* by_name = OCSP_RESPID_new();
  OCSP_RESPID* by_key = OCSP_RESPID_new();
  ASSERT_NE(by_name, nullptr);
  ASSERT_NE(by_key, nullptr);
  by_name->type = 0;
  by_name->value.byName = X509_NAME_dup(X509_get_subject_name(root));
  const Bytes hash = from_hex("0102030405060708090a0b0c0d0e0f1011121314");
  by_key->type = 1;
  by_key->value.byKey = ASN1_OCTET_STRING_new();
  ASSERT_EQ(ASN1_OCTET_STRING_set(by_key->value.byKey, hash.data(), 20), 1);
  TESSREL_STACK* ids = TESSREL_sk_new_null();
  ASSERT_EQ(TESSREL_sk_push(ids, by_name), 1);
  ASSERT_EQ(TESSREL_sk_push(ids, by_key), 2);

  // A nonce request extension (RFC 6960 section 4.4.1).
  const Bytes nonce = from_hex("0410a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
  ASN1_OBJECT* nonce_oid = OBJ_txt2obj("1.3.6.1.5.5.7.48.1.2", 1);
  ASN1_OCTET_STRING* nonce_value = ASN1_OCTET_STRING_new();
  ASSERT_EQ(ASN1_OCTET_STRING_set(nonce_value, nonce.data(), static_cast<int>(nonce.size())), 1);
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, nonce_oid, 0, nonce_value);
  ASSERT_NE(ext, nullptr);
  ASN1_OBJECT_free(nonce_oid);
  ASN1_OCTET_STRING_free(nonce_value);
  TESSREL_STACK* exts = TESSREL_sk_new_null();
  ASSERT_EQ(TESSREL_sk_push(exts, ext), 1);

  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_STATUS_TYPE, kStatusTypeOcsp, nullptr), 1);
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_STATUS_RESPONDER_IDS, 0, ids), 1);
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_STATUS_EXTENSIONS, 0, exts), 1);

  // ResponderID ::= CHOICE { byName [1] Name, byKey [2] KeyHash } (explicit tags).
  unsigned char* name_der = nullptr;
  const int name_len = i2d_X509_NAME(X509_get_subject_name(root), &name_der);
  ASSERT_GT(name_len, 0);
  const Bytes name_id = tlv(0xa1, Bytes(name_der, name_der + name_len));
  TSRL_free(name_der);
  X509_free(root);
  const Bytes key_id = tlv(0xa2, tlv(0x04, hash));
  // Extensions ::= SEQUENCE OF SEQUENCE { id-pkix-ocsp-nonce, OCTET STRING }.
  const Bytes nonce_oid_der = from_hex("06092b0601050507300102");
  const Bytes ext_der = tlv(0x30, tlv(0x30, cat({nonce_oid_der, tlv(0x04, nonce)})));
  const Bytes id_list = cat({be16(name_id.size()), name_id, be16(key_id.size()), key_id});
  const Bytes want = cat({{0x01}, be16(id_list.size()), id_list, be16(ext_der.size()), ext_der});

  const auto got = find(hello(), kStatusRequest);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(tsrl::test::to_hex(*got), tsrl::test::to_hex(want));
}

TEST_F(ClientHelloExtensions, AStatusRequestWithNothingConfiguredHasEmptyLists) {
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_STATUS_TYPE, kStatusTypeOcsp, nullptr), 1);
  const auto got = find(hello(), kStatusRequest);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(tsrl::test::to_hex(*got), "0100000000");
}

TEST_F(ClientHelloExtensions, ReplacedRespondersAreTheConnections) {
  // Each stack set is owned by the connection: the one it replaces is freed (the leak check of
  // the fixture would see it otherwise), and the last one goes with the connection.
  for (int i = 0; i < 2; ++i) {
    TESSREL_STACK* ids = TESSREL_sk_new_null();
    OCSP_RESPID* id = OCSP_RESPID_new();
    id->type = 1;
    id->value.byKey = ASN1_OCTET_STRING_new();
    ASSERT_EQ(TESSREL_sk_push(ids, id), 1);
    ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_STATUS_RESPONDER_IDS, 0, ids), 1);
    TESSREL_STACK* back = nullptr;
    ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_GET_STATUS_RESPONDER_IDS, 0, &back), 1);
    EXPECT_EQ(back, ids);
  }
}

TEST_F(ClientHelloExtensions, SrtpProfilesAreOfferedWhenConfigured) {
  // The offer follows the profile list on any connection; the row's datagram-only context
  // limits what an answer may carry.
  ASSERT_EQ(SSL_set_tlsext_use_srtp(ssl_, "SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM"), 0);
  const auto got = find(hello(), kUseSrtp);
  ASSERT_TRUE(got.has_value());
  // A 4-byte list of 0x0001 and 0x0007, an empty MKI (RFC 5764 section 4.1.1).
  EXPECT_EQ(tsrl::test::to_hex(*got), "00040001000700");
}

// A DTLS client connection with a profile list, for the constructor and parser themselves (a
// DTLS handshake does not run yet).
class SrtpExtension : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    fresh();
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  void fresh() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ctx_ = SSL_CTX_new(DTLS_client_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    s_ = tsrl_ssl_connection(ssl_);
    ASSERT_NE(s_, nullptr);
  }
  // The constructor's bytes, or none when it failed.
  std::optional<Bytes> construct() {
    BUF_MEM* buf = BUF_MEM_new();
    WPACKET pkt;
    std::optional<Bytes> out;
    if (buf == nullptr || !WPACKET_init(&pkt, buf)) {
      BUF_MEM_free(buf);
      return out;
    }
    size_t len = 0;
    const int r = tls_construct_ctos_use_srtp(s_, &pkt, SSL_EXT_CLIENT_HELLO, nullptr, 0);
    if (r == EXT_SENT && WPACKET_get_total_written(&pkt, &len) && WPACKET_finish(&pkt)) {
      out = Bytes(buf->data, buf->data + len);
    } else {
      if (r == EXT_NOT_SENT) out = Bytes{};
      WPACKET_cleanup(&pkt);
    }
    BUF_MEM_free(buf);
    return out;
  }
  int parse(const Bytes& body) {
    PACKET pkt;
    EXPECT_TRUE(PACKET_buf_init(&pkt, body.data(), body.size()));
    return tls_parse_stoc_use_srtp(s_, &pkt, SSL_EXT_TLS1_2_SERVER_HELLO, nullptr, 0);
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* s_ = nullptr;
};

TEST_F(SrtpExtension, TheOfferListsEachProfileWithoutMki) {
  EXPECT_EQ(construct(), Bytes{}) << "nothing without profiles";
  ASSERT_EQ(SSL_set_tlsext_use_srtp(ssl_, "SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_256_GCM"), 0);
  const auto got = construct();
  ASSERT_TRUE(got.has_value());
  // Type 14, length 7: a 4-byte list of 0x0001 and 0x0008, an empty MKI (RFC 5764 4.1.1).
  EXPECT_EQ(tsrl::test::to_hex(*got),
            "000e0007000400010008"
            "00");
}

TEST_F(SrtpExtension, TheContextsProfilesServeAConnectionWithoutItsOwn) {
  ASSERT_EQ(SSL_CTX_set_tlsext_use_srtp(ctx_, "SRTP_AES128_CM_SHA1_32"), 0);
  const auto got = construct();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(tsrl::test::to_hex(*got), "000e00050002000200");
}

TEST_F(SrtpExtension, AnEmptySlotInTheListIsAnInternalError) {
  ASSERT_EQ(SSL_set_tlsext_use_srtp(ssl_, "SRTP_AES128_CM_SHA1_80"), 0);
  ASSERT_EQ(TESSREL_sk_push(SSL_get_srtp_profiles(ssl_), nullptr), 2);
  EXPECT_FALSE(construct().has_value());
  EXPECT_EQ(s_->s3.send_alert[1], kAlertInternalError);
  // The list is the connection's to free: take the empty slot out again.
  TESSREL_sk_pop(SSL_get_srtp_profiles(ssl_));
}

TEST_F(SrtpExtension, TheServersAnswerNamesOneOfferedProfile) {
  struct Case {
    const char* name;
    const char* body;
    bool profiles;
    int alert;  // 0: accepted
    int reason;
    const char* chosen;
  };
  const Case cases[] = {
      {"offered profile", "0002000700", true, 0, 0, "SRTP_AEAD_AES_128_GCM"},
      {"the other one", "0002000100", true, 0, 0, "SRTP_AES128_CM_SHA1_80"},
      {"profile not offered", "0002000200", true, kAlertDecodeError,
       SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST, nullptr},
      {"two profiles", "00040001000700", true, kAlertDecodeError,
       SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST, nullptr},
      {"short", "00020007", true, kAlertDecodeError, SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST,
       nullptr},
      {"trailing byte", "000200070000", true, kAlertDecodeError,
       SSL_R_BAD_SRTP_PROTECTION_PROFILE_LIST, nullptr},
      {"an MKI", "0002000701", true, kAlertIllegalParameter, SSL_R_BAD_SRTP_MKI_VALUE, nullptr},
      {"nothing offered", "0002000700", false, kAlertDecodeError, SSL_R_NO_SRTP_PROFILES, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fresh());
    if (c.profiles) {
      ASSERT_EQ(SSL_set_tlsext_use_srtp(ssl_, "SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM"), 0);
    }
    ERR_clear_error();
    const int r = parse(from_hex(c.body));
    if (c.alert == 0) {
      EXPECT_EQ(r, 1);
      ASSERT_NE(SSL_get_selected_srtp_profile(ssl_), nullptr);
      EXPECT_STREQ(SSL_get_selected_srtp_profile(ssl_)->name, c.chosen);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(s_->s3.send_alert[1], c.alert);
      EXPECT_EQ(last_reason(), c.reason);
      EXPECT_EQ(SSL_get_selected_srtp_profile(ssl_), nullptr);
    }
  }
}

}  // namespace
