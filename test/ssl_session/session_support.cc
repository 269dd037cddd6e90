// Shared pieces of the session suites.
#include "session_support.h"

#include <cstring>
#include <string>

#include "ssl/ssl_cipher.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/o_str.h"
#include "tessrel/pem.h"

namespace tsrl::test {

// Supplies the session suites with a suite lookup, a peer certificate read from the source tree
// and a session whose fields hold known values. load_peer hands the caller an owned certificate,
// which full_session can take, adding references of its own instead of consuming the caller's.
// full_session fills its ticket through set_ticket. The interop suite spells out the same values
// in its expected map, so a value changed here must change there too.
const SSL_CIPHER* cipher(uint32_t id) { return ssl3_get_cipher_by_id(id); }

void set_ticket(SSL_SESSION* s, const char* text) {
  // The old ticket goes first, so a second call replaces it. The stored length leaves out the
  // terminator: "tick" gives 4.
  CRYPTO_free(s->tick, __FILE__, __LINE__);
  const size_t n = std::strlen(text);
  s->tick = static_cast<unsigned char*>(CRYPTO_memdup(text, n, __FILE__, __LINE__));
  s->ticklen = static_cast<uint32_t>(n);
}

X509* load_peer() {
  const std::string path = std::string(TESSREL_SOURCE_DIR) + "/test/ssl_session/data/peer.pem";
  BIO* b = BIO_new_file(path.c_str(), "rb");
  if (b == nullptr) return nullptr;
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return x;
}

SSL_SESSION* full_session(X509* peer) {
  SSL_SESSION* s = SSL_SESSION_new();
  if (s == nullptr) return nullptr;
  s->ssl_version = TLS1_2_VERSION;
  s->cipher = cipher(0x0300C02F);
  s->cipher_id = 0x0300C02F;
  const unsigned char id[] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
  (void)SSL_SESSION_set1_id(s, id, sizeof(id));
  (void)SSL_SESSION_set1_id_context(s, reinterpret_cast<const unsigned char*>("ctx"), 3);
  for (int i = 0; i < 48; ++i) s->master_key[i] = static_cast<unsigned char>(0xA0 + i);
  s->master_key_length = 48;
  (void)SSL_SESSION_set_time_ex(s, 1700000000);
  (void)SSL_SESSION_set_timeout(s, 7200);
  s->verify_result = 20;
  s->kex_group = 0x1D;
  if (peer != nullptr) {
    // One reference for s->peer and, below, another for the chain entry; the caller keeps its own
    // and must still free it.
    X509_up_ref(peer);
    s->peer = peer;
    s->peer_chain = TESSREL_sk_new_null();
    X509_up_ref(peer);
    TESSREL_sk_push(s->peer_chain, peer);
    s->peer_rpk = X509_get0_pubkey(peer);
    // X509_get0_pubkey only lends the key, so the session takes a reference of its own.
    EVP_PKEY_up_ref(s->peer_rpk);
  }
  (void)SSL_SESSION_set1_hostname(s, "peer.example");
  s->psk_identity_hint = CRYPTO_strdup("hint", __FILE__, __LINE__);
  s->psk_identity = CRYPTO_strdup("identity", __FILE__, __LINE__);
  s->srp_username = CRYPTO_strdup("srp-user", __FILE__, __LINE__);
  set_ticket(s, "session ticket bytes");
  s->tick_lifetime_hint = 600;
  // Above INT32_MAX, so an encoder that treated it as signed would show; it must read as
  // 2147483649.
  s->tick_age_add = 0x80000001u;
  s->compress_meth = 0xC1;
  s->flags = SSL_SESS_FLAG_EXTMS;
  s->max_early_data = 16384;
  (void)SSL_SESSION_set1_alpn_selected(s, reinterpret_cast<const unsigned char*>("h2"), 2);
  s->max_fragment_len_mode = 2;
  (void)SSL_SESSION_set1_ticket_appdata(s, "app", 3);
  return s;
}

}  // namespace tsrl::test
