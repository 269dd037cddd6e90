// TLS signature schemes: the built-in table and a context's copy with an availability flag per
// row, the default lists, lists from text, NID pairs and code points, the list this side sends,
// the peer's lists and the shared set, and the choice and check of a handshake's scheme.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/packet.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"

// One signature scheme. A context's rows are copies of the built-in ones (plus one per
// provider algorithm) with `enabled` cleared where the context cannot use them.
struct sigalg_lookup_st {
  const char* name;  // scheme name, also the word of list texts ("rsa_pss_rsae_sha256")
  uint16_t sigalg;   // code point
  int hash;          // NID of the digest; 0 for schemes without one (Ed25519, Ed448)
  int hash_idx;      // row of that digest in the TLS digest table; -1 without a digest
  int sig;           // NID of the signing key type
  int sig_idx;       // certificate slot whose key signs with it
  int sigandhash;    // NID of the combined signature-with-digest object, 0 when none
  int curve;         // NID of the curve an ECDSA scheme is tied to, 0 for any curve
  int enabled;
};
using TLS_SIGALG_ENTRY = sigalg_lookup_st;
using SIGALG_LOOKUP = sigalg_lookup_st;

// A signature algorithm a provider announced ("TLS-SIGALG"); every text is owned.
struct tls_sigalg_info_st {
  char* name;  // IANA name
  uint16_t code_point;
  char* sigalg_name;  // combined algorithm name
  char* sigalg_oid;
  char* sig_name;
  char* sig_oid;
  char* hash_name;
  char* hash_oid;
  char* keytype;
  char* keytype_oid;
  unsigned int secbits;
  int mintls;
  int maxtls;
};
using TLS_PROVIDER_SIGALG = tls_sigalg_info_st;

// Code points the choice of a scheme names.
inline constexpr uint16_t kTlsSigalgEd25519 = 0x0807;
inline constexpr uint16_t kTlsSigalgEd448 = 0x0808;
inline constexpr uint16_t kTlsSigalgEcdsaP256Sha256 = 0x0403;
inline constexpr uint16_t kTlsSigalgEcdsaP384Sha384 = 0x0503;
// Number of built-in rows and of built-in certificate slots they refer to.
inline constexpr size_t kTlsBuiltinSigalgs = 31;
// The longest list text element and the most code points one list holds.
inline constexpr size_t kTlsSigalgNameMax = 40;
inline constexpr size_t kTlsMaxSigalgs = 62;

// Signature-algorithm operations of the security callback.
inline constexpr int kSslSecopSigalgSupported = 0x5000B;
inline constexpr int kSslSecopSigalgShared = 0x5000C;
inline constexpr int kSslSecopSigalgCheck = 0x5000D;
inline constexpr int kSslSecopSigalgMask = 0x5000E;

// The built-in rows in table order, the legacy RSA entry (MD5 and SHA-1, before TLS 1.2), the
// default code-point list, and the scheme each slot assumes when the peer names none (0).
const TLS_SIGALG_ENTRY* tls1_builtin_sigalgs(size_t* count);
const TLS_SIGALG_ENTRY* tls1_legacy_rsa_sigalg();
const uint16_t* tls1_default_sigalg_codes(size_t* count);
const uint16_t* tls1_suiteb_sigalg_codes(size_t* count);
uint16_t tls1_slot_default_sigalg_code(size_t slot);
// The first built-in row with that name, or with that hash and signature; none otherwise.
const TLS_SIGALG_ENTRY* tls1_builtin_sigalg_by_name(const char* name);
const TLS_SIGALG_ENTRY* tls1_builtin_sigalg_by_hash_sig(int hash, int sig);

// Context creation: the providers' algorithms, then the context's table and default list.
[[nodiscard]] int ssl_ctx_load_sigalgs(SSL_CTX* ctx);
[[nodiscard]] int ssl_ctx_setup_sigalgs(SSL_CTX* ctx);
// Frees the context's rows and default list; the second also frees the provider algorithms.
void ssl_ctx_free_sigalg_table(SSL_CTX* ctx);
void ssl_ctx_free_sigalgs(SSL_CTX* ctx);

// The context's row with that code point when it is enabled (the first row decides).
const TLS_SIGALG_ENTRY* tls1_lookup_sigalg(const SSL_CTX* ctx, uint16_t sigalg);
// 0 without a row or when its digest was not fetched; else 1, with the digest (none for rows
// without one) in pmd when given.
[[nodiscard]] int tls1_sigalg_digest(SSL_CTX* ctx, const TLS_SIGALG_ENTRY* lu, const EVP_MD** pmd);
// Security bits of a row: from its digest, else the EdDSA and provider values; 0 unknown.
int tls1_sigalg_secbits(SSL_CTX* ctx, const TLS_SIGALG_ENTRY* lu);
[[nodiscard]] int tls12_sigalg_permitted(SSL_CONNECTION* s, int op, const TLS_SIGALG_ENTRY* lu);

// Lists of a certificate set (client: the list for this side's own signatures as a client, or
// a server's certificate request; else the configured list). Without a set the text is only
// checked. On failure the previous list stays.
[[nodiscard]] int tls1_set_sigalgs_list(SSL_CTX* ctx, CERT* c, const char* str, int client);
[[nodiscard]] int tls1_set_sigalg_nids(CERT* c, const int* psig_nids, size_t salglen, int client);
[[nodiscard]] int tls1_set_sigalg_codes(CERT* c, const uint16_t* codes, size_t n, int client);
// The list this side sends (sent set: in its signature_algorithms or certificate request).
size_t tls12_sent_sigalgs(SSL_CONNECTION* s, int sent, const uint16_t** psigs);
// Writes the usable code points of a list; 0 when none of them can sign a handshake.
[[nodiscard]] int tls12_copy_sigalgs(SSL_CONNECTION* s, WPACKET* pkt, const uint16_t* psig,
                                     size_t psiglen);
// The peer's lists: a non-empty even run of 16-bit values.
[[nodiscard]] int tls1_save_u16_list(PACKET* pkt, uint16_t** pdest, size_t* pdestlen);
[[nodiscard]] int tls1_save_peer_sigalgs(SSL_CONNECTION* s, PACKET* pkt, int cert);
[[nodiscard]] int tls1_compute_shared_sigalgs(SSL_CONNECTION* s);
// ORs into *pmask_a the RSA, DSS and ECDSA bits no sendable scheme serves.
void ssl_sig_disable_mask(uint32_t* pmask_a, SSL_CONNECTION* s, int op);
[[nodiscard]] int tls_sigalg_for_curve(SSL_CONNECTION* s, int curve);

// The handshake's scheme: the choice of scheme and slot, and the check of the peer's.
[[nodiscard]] int tls_slot_usable(SSL_CONNECTION* s, const TLS_SIGALG_ENTRY* lu, int idx);
const TLS_SIGALG_ENTRY* tls13_find_sigalg(SSL_CONNECTION* s, X509* x, EVP_PKEY* pkey);
const TLS_SIGALG_ENTRY* tls1_default_sigalg(SSL_CONNECTION* s, int idx);
[[nodiscard]] int tls1_set_peer_default_sigalg(SSL_CONNECTION* s, const EVP_PKEY* pkey);
[[nodiscard]] int tls1_process_peer_sigalgs(SSL_CONNECTION* s);
[[nodiscard]] int tls1_set_server_sigalgs(SSL_CONNECTION* s);
[[nodiscard]] int tls_choose_sigalg(SSL_CONNECTION* s, int fatalerrs);
[[nodiscard]] int tls12_check_peer_sigalg(SSL_CONNECTION* s, uint16_t sig, EVP_PKEY* pkey);
