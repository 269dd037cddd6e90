// The certificate-set commands, temporary DH keys and their security check, group NIDs of the
// peer, PSK hints, options and record padding, the callback-control setters, the engine hooks
// and the private-key checks.
#include <gtest/gtest.h>

#include <string>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_deprecated.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/dh.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace {

// The DH test stores this callback and compares its address; what it returns plays no part there.
DH* tmp_dh(SSL*, int, int) { return nullptr; }
void msg_cb(int, int, int, const void*, size_t, SSL*, void*) {}
int cert_cb(SSL*, void*) { return 1; }
// The engine test needs an engine that has such a function at all. Its presence is what decides
// whether the context accepts the engine.
int load_client_cert(ENGINE*, SSL*, STACK_OF_X509_NAME*, X509**, EVP_PKEY**, STACK_OF_X509**,
                     UI_METHOD*, void*) {
  return 0;
}

// The tests drive context and connection through the numbered control commands and the named
// setters, then look into cert, ext and rlayer to see what was stored. A connection has a
// certificate set of its own beside the context's, so many checks are made on both, and a change
// to one must not be expected in the other.
class SslSettingsCtrl : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    sc_ = tsrl_ssl_connection(ssl_);
  }
  // The engine test frees both objects early and sets the pointers to null, so these calls must
  // accept null.
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
  // Just its address is used, as the argument registered with a callback.
  int arg_ = 0;
};

TEST_F(SslSettingsCtrl, TemporaryDhKeysPassTheSecurityLevel) {
  // A null key is refused with an error of its own, before there is anything to measure.
  EXPECT_EQ(SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_TMP_DH, 0, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(ssl_dh_to_pkey(nullptr), nullptr);
  DH* dh = DH_new_by_nid(NID_ffdhe2048);  // 112 security bits
  ASSERT_NE(dh, nullptr);
  ERR_clear_error();
  // Level 2 asks for 112 bits: the key is taken; the command keeps no reference on dh.
  EXPECT_EQ(SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_TMP_DH, 0, dh), 1);
  ASSERT_NE(ctx_->cert->dh_tmp, nullptr);
  // The same dh serves the context and the connection, and the test still frees it once at the
  // end.
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_TMP_DH, 0, dh), 1);
  // Each set holds its own key object, so replacing the key of one leaves the other as it was.
  EXPECT_NE(sc_->cert->dh_tmp, ctx_->cert->dh_tmp);
  // Level 3 asks for 128 bits: refused, and the set keeps its key.
  EVP_PKEY* kept = sc_->cert->dh_tmp;
  // Raising the level does not look back at a key already stored. The check is made when a key is
  // set, which is why the old key is still there below.
  SSL_set_security_level(ssl_, 3);
  EXPECT_EQ(SSL_get_security_level(ssl_), 3);
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_TMP_DH, 0, dh), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_DH_KEY_TOO_SMALL);
  EXPECT_EQ(sc_->cert->dh_tmp, kept);
  // A refused key of the direct setter stays the caller's.
  EVP_PKEY* pk = ssl_dh_to_pkey(dh);
  ASSERT_NE(pk, nullptr);
  // The level set before was the connection's; the context has its own and must be raised
  // separately for its setter to refuse the key.
  SSL_CTX_set_security_level(ctx_, 3);
  EXPECT_EQ(SSL_CTX_set0_tmp_dh_pkey(ctx_, pk), 0);
  // This setter takes ownership on success alone. It has just failed, so without this call the key
  // would leak.
  EVP_PKEY_free(pk);
  DH_free(dh);

  SSL_CTX_set_tmp_dh_callback(ctx_, tmp_dh);
  // The casts bring both sides to one plain function-pointer type for the comparison.
  EXPECT_EQ(reinterpret_cast<void (*)()>(ctx_->cert->dh_tmp_cb),
            reinterpret_cast<void (*)()>(tmp_dh));
  SSL_set_tmp_dh_callback(ssl_, tmp_dh);
  EXPECT_EQ(reinterpret_cast<void (*)()>(sc_->cert->dh_tmp_cb),
            reinterpret_cast<void (*)()>(tmp_dh));
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_DH_AUTO, 1, nullptr), 1);
  EXPECT_EQ(sc_->cert->dh_tmp_auto, 1);
  EXPECT_EQ(SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_DH_AUTO, 2, nullptr), 1);
  EXPECT_EQ(ctx_->cert->dh_tmp_auto, 2);
}

TEST_F(SslSettingsCtrl, CertificateSetCommands) {
  // Slot stepping and the stores.
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_CURRENT_CERT, kSslCertSetFirst, nullptr), 0);  // empty
  X509_STORE* store = X509_STORE_new();
  ASSERT_NE(store, nullptr);
  // The argument 1 makes the set take a reference of its own, while the 0 used on the context
  // below hands over the test's. That is why the test has no X509_STORE_free.
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_VERIFY_CERT_STORE, 1, store), 1);
  X509_STORE* got = nullptr;
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_GET_VERIFY_CERT_STORE, 0, &got), 1);
  // The command gives out the stored pointer without a reference for the caller, so got is not
  // freed.
  EXPECT_EQ(got, store);
  EXPECT_EQ(SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_CHAIN_CERT_STORE, 0, store), 1);  // taken over
  EXPECT_EQ(SSL_CTX_ctrl(ctx_, SSL_CTRL_GET_CHAIN_CERT_STORE, 0, &got), 1);
  EXPECT_EQ(got, store);
  // The pointer starts as a non-null value to show that the command writes null for an empty
  // chain.
  TESSREL_STACK* chain = reinterpret_cast<TESSREL_STACK*>(1);
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_GET_CHAIN_CERTS, 0, &chain), 1);
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(SSL_CTX_ctrl(ctx_, SSL_CTRL_GET_EXTRA_CHAIN_CERTS, 0, &chain), 1);
  EXPECT_EQ(chain, nullptr);

  // Command 117 with 3 asks the handshake's pick, on servers only.
  sc_->server = 0;
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_CURRENT_CERT, 3, nullptr), 0);
  sc_->server = 1;
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_CURRENT_CERT, 3, nullptr), 0);  // no suite yet
  SSL_CIPHER anon{};
  anon.algorithm_auth = SSL_aNULL;
  sc_->s3.new_cipher = &anon;
  // The three answers are 2 for a suite without authentication, which needs no certificate, 1 for
  // a pick that was made current, and 0 for none.
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_CURRENT_CERT, 3, nullptr), 2);
  SSL_CIPHER rsa{};
  rsa.algorithm_auth = SSL_aRSA;
  sc_->s3.new_cipher = &rsa;
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_CURRENT_CERT, 3, nullptr), 0);  // nothing picked
  // The pick is read from s3.cert and not worked out from the suite: the suite here authenticates
  // with RSA, and the ECC slot is taken all the same.
  sc_->s3.cert = &sc_->cert->pkeys[kSslPkeyEcc];
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_CURRENT_CERT, 3, nullptr), 1);
  EXPECT_EQ(sc_->cert->key, &sc_->cert->pkeys[kSslPkeyEcc]);
  // The suites are locals of this test and TearDown runs after it returns, so the connection must
  // not keep pointers to them.
  sc_->s3.new_cipher = nullptr;
  sc_->s3.cert = nullptr;

  // Requested certificate types: servers and contexts only, at most 255, copied.
  const unsigned char types[] = {1, 64};
  sc_->server = 0;
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_CLIENT_CERT_TYPES, 2, const_cast<unsigned char*>(types)),
            0);
  sc_->server = 1;
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_CLIENT_CERT_TYPES, 2, const_cast<unsigned char*>(types)),
            1);
  ASSERT_EQ(sc_->cert->ctype_len, 2u);
  EXPECT_EQ(sc_->cert->ctype[1], 64);
  // The array has two bytes, so the length of 256 has to be refused before anything is copied.
  EXPECT_EQ(
      SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_CLIENT_CERT_TYPES, 256, const_cast<unsigned char*>(types)),
      0);
  // Length 0 is accepted and removes the stored list.
  EXPECT_EQ(SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_CLIENT_CERT_TYPES, 0, nullptr), 1);
  EXPECT_EQ(ctx_->cert->ctype, nullptr);
}

TEST_F(SslSettingsCtrl, PeerGroupsAsNids) {
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_GET_GROUPS, 0, nullptr), 0);  // no session
  // The command answers 0 until a session is present, even if groups were stored.
  sc_->session = SSL_SESSION_new();
  ASSERT_NE(sc_->session, nullptr);
  static uint16_t kGroups[] = {0x001D, 0x0017, 0xFAFA};
  sc_->ext.peer_supportedgroups = kGroups;
  sc_->ext.peer_supportedgroups_len = 3;
  int nids[3] = {};
  // A null array asks for the count alone; the next call fills in the NIDs.
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_GET_GROUPS, 0, nullptr), 3);
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_GET_GROUPS, 0, nids), 3);
  EXPECT_EQ(nids[0], NID_X25519);
  EXPECT_EQ(nids[1], NID_X9_62_prime256v1);
  // A group without a NID is reported by its number with a marker bit above the 16-bit range:
  // 0xFAFA becomes 0x100FAFA.
  EXPECT_EQ(nids[2], 0x1000000 | 0xFAFA);
  // The list is a static array that the connection did not allocate, so it is detached before
  // SSL_free can reach it.
  sc_->ext.peer_supportedgroups = nullptr;
}

TEST_F(SslSettingsCtrl, PskHintsOptionsAndPadding) {
  // The limit is 256 characters without the terminator. The 257-character hint is refused and the
  // earlier one stays; null removes it.
  const std::string longest(256, 'h');
  const std::string too_long(257, 'h');
  EXPECT_EQ(SSL_CTX_use_psk_identity_hint(ctx_, longest.c_str()), 1);
  EXPECT_EQ(SSL_CTX_use_psk_identity_hint(ctx_, too_long.c_str()), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_DATA_LENGTH_TOO_LONG);
  EXPECT_EQ(std::string(ctx_->cert->psk_identity_hint), longest);
  EXPECT_EQ(SSL_CTX_use_psk_identity_hint(ctx_, nullptr), 1);
  EXPECT_EQ(ctx_->cert->psk_identity_hint, nullptr);
  EXPECT_EQ(SSL_use_psk_identity_hint(ssl_, "hint"), 1);
  EXPECT_STREQ(sc_->cert->psk_identity_hint, "hint");
  EXPECT_EQ(SSL_use_psk_identity_hint(nullptr, "hint"), 0);

  const uint64_t opts = SSL_get_options(ssl_);
  EXPECT_EQ(SSL_set_options(ssl_, 0), opts);
  // Bit 40 shows that options are carried in 64 bits. Both set and clear return the value after
  // the change, so setting 0 is a plain read.
  EXPECT_EQ(SSL_set_options(ssl_, 1ULL << 40), opts | (1ULL << 40));
  EXPECT_EQ(SSL_clear_options(ssl_, 1ULL << 40), opts);
  // A context may have other options on by default, so the result is masked to the one bit under
  // test.
  EXPECT_EQ(SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET) & SSL_OP_NO_TICKET, SSL_OP_NO_TICKET);
  EXPECT_EQ(SSL_CTX_clear_options(ctx_, SSL_OP_NO_TICKET) & SSL_OP_NO_TICKET, 0u);
  EXPECT_EQ(SSL_get_options(nullptr), 0u);

  struct Row {
    size_t size;
    int result;
    size_t stored;
  };
  // The rows run on one context and their order matters. A size of 1 pads nothing and is stored as
  // 0, 16384 is the largest size taken, 16385 is refused and leaves 16384 in place, and 0 switches
  // padding off.
  for (const Row& r : {Row{1, 1, 0}, Row{16384, 1, 16384}, Row{16385, 0, 16384}, Row{0, 1, 0}}) {
    EXPECT_EQ(SSL_CTX_set_block_padding(ctx_, r.size), r.result) << r.size;
    EXPECT_EQ(ctx_->block_padding, r.stored) << r.size;
    EXPECT_EQ(ctx_->hs_padding, r.stored) << r.size;
  }
  // The two sizes are handled one after the other: 512 is already stored when 20000 is refused, so
  // a result of 0 does not mean that nothing changed.
  EXPECT_EQ(SSL_set_block_padding_ex(ssl_, 512, 20000), 0);
  EXPECT_EQ(sc_->rlayer.block_padding, 512u);
  EXPECT_EQ(SSL_set_block_padding_ex(ssl_, 64, 1), 1);
  // As with the record size, a handshake padding of 1 is stored as 0.
  EXPECT_EQ(sc_->rlayer.hs_padding, 0u);
  // Block padding is refused for a QUIC object, even with size 0. The type is put back before the
  // connection is used as TLS again.
  ssl_->type = kSslTypeQuicStream;
  EXPECT_EQ(SSL_set_block_padding(ssl_, 0), 0);
  ssl_->type = kSslTypeTls;
  int arg = 0;
  SSL_set_record_padding_callback_arg(ssl_, &arg);
  EXPECT_EQ(SSL_get_record_padding_callback_arg(ssl_), &arg);
  SSL_CTX_set_record_padding_callback_arg(ctx_, &arg);
  EXPECT_EQ(SSL_CTX_get_record_padding_callback_arg(ctx_), &arg);
}

TEST_F(SslSettingsCtrl, CallbackSettersAndKeyChecks) {
  SSL_set_msg_callback(ssl_, msg_cb);
  EXPECT_EQ(sc_->msg_callback, &msg_cb);
  SSL_set_read_ahead(ssl_, 1);
  EXPECT_EQ(SSL_get_read_ahead(ssl_), 1);
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_GET_READ_AHEAD, 0, nullptr), 1);
  SSL_set_cert_cb(ssl_, cert_cb, &arg_);
  EXPECT_EQ(sc_->cert->cert_cb, &cert_cb);
  EXPECT_EQ(sc_->cert->cert_cb_arg, &arg_);
  SSL_CTX_set_cert_cb(ctx_, cert_cb, nullptr);
  EXPECT_EQ(ctx_->cert->cert_cb, &cert_cb);

  // The check looks for a certificate first and for a private key second, so an empty slot reports
  // the missing certificate.
  EXPECT_EQ(SSL_CTX_check_private_key(ctx_), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_NO_CERTIFICATE_ASSIGNED);
  EXPECT_EQ(SSL_CTX_check_private_key(nullptr), 0);
  EXPECT_EQ(SSL_check_private_key(ssl_), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_NO_CERTIFICATE_ASSIGNED);
  // The certificate is placed straight into the current slot, which then owns it; SSL_certs_clear
  // below releases it and empties the slot.
  sc_->cert->key->x509 = X509_new();
  ASSERT_NE(sc_->cert->key->x509, nullptr);
  EXPECT_EQ(SSL_get_certificate(ssl_), sc_->cert->key->x509);
  EXPECT_EQ(SSL_get_privatekey(ssl_), nullptr);
  // The context's set does not see the certificate placed in the connection's.
  EXPECT_EQ(SSL_CTX_get0_certificate(ctx_), nullptr);
  EXPECT_EQ(SSL_CTX_get0_privatekey(ctx_), nullptr);
  EXPECT_EQ(SSL_get_certificate(nullptr), nullptr);
  EXPECT_EQ(SSL_check_private_key(ssl_), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_NO_PRIVATE_KEY_ASSIGNED);
  SSL_certs_clear(ssl_);
  EXPECT_EQ(sc_->cert->key->x509, nullptr);
  EXPECT_EQ(SSL_check_private_key(nullptr), 0);
  // Both sides go through ERR_GET_REASON because the general ERR_R_ constants can carry more than
  // the bare reason.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()),
            ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));

  // The default locations may be missing: their lookups are added and the errors dropped.
  ERR_clear_error();
  EXPECT_EQ(SSL_CTX_set_default_verify_dir(ctx_), 1);
  EXPECT_EQ(SSL_CTX_set_default_verify_file(ctx_), 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SslSettingsCtrl, EngineHooksAndTheClientCertificateEngine) {
  ERR_clear_error();
  // When no engine offers the algorithm, the lookup gives null and queues no error, so a caller
  // can simply go on to another source.
  EXPECT_EQ(tls_get_cipher_from_engine(NID_AES_128_CBC), nullptr);
  EXPECT_EQ(tls_get_digest_from_engine(NID_sha256), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);

  ENGINE* e = ENGINE_new();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ENGINE_set_id(e, "test-client-cert"), 1);
  // The engine has no function to load a client certificate yet, so it is refused and the
  // context's field stays null.
  EXPECT_EQ(SSL_CTX_set_client_cert_engine(ctx_, e), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_NO_CLIENT_CERT_METHOD);
  EXPECT_EQ(ctx_->client_cert_engine, nullptr);
  ASSERT_EQ(ENGINE_set_load_ssl_client_cert_function(e, load_client_cert), 1);
  EXPECT_EQ(SSL_CTX_set_client_cert_engine(ctx_, e), 1);
  EXPECT_EQ(ctx_->client_cert_engine, e);
  // The context's functional reference goes with the context.
  SSL_free(ssl_);
  // TearDown frees both pointers again, so they are set to null here.
  ssl_ = nullptr;
  SSL_CTX_free(ctx_);
  ctx_ = nullptr;
  // This drops the test's own reference from ENGINE_new, which is separate from the one the
  // context held.
  EXPECT_EQ(ENGINE_free(e), 1);
}

}  // namespace
