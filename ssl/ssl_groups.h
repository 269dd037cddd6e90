// TLS groups: a context's group table (built from what the providers announce), the fixed
// group-id to object table, group lists, the choice of a shared group, point formats, and the
// key exchanges the handshake runs over a group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"

// One row of a context's group table; the row owns its three texts.
struct tls_group_info_st {
  char* tlsname;    // the name of group lists ("secp256r1", or an alias such as "P-256")
  char* realname;   // the provider's group name, handed to key generation ("prime256v1")
  char* algorithm;  // the key type: "EC", "X25519", "X448", "DH"
  unsigned int secbits;
  uint16_t group_id;
  // Version bounds: 0 no bound, -1 not usable with that protocol family.
  int mintls;
  int maxtls;
  int mindtls;
  int maxdtls;
  char is_kem;  // 1: key encapsulation rather than a key exchange
};
using TLS_GROUP_ENTRY = tls_group_info_st;
using TLS_GROUP_INFO = tls_group_info_st;

// NIDs of groups outside the fixed table carry their id in the low bits of this flag.
inline constexpr int kTlsGroupUnknownNidFlag = 0x1000000;

// Point formats of ec_point_formats (RFC 8422 section 5.1.2).
inline constexpr unsigned char kTlsPointFormatUncompressed = 0;
inline constexpr unsigned char kTlsPointFormatCompressedPrime = 1;
inline constexpr unsigned char kTlsPointFormatCompressedChar2 = 2;

// Group security operations of the security callback.
inline constexpr int kSslSecopCurveSupported = 0x20004;
inline constexpr int kSslSecopCurveShared = 0x20005;
inline constexpr int kSslSecopCurveCheck = 0x20006;

// The option bit that lets a server's order of groups, suites and schemes decide.
inline constexpr uint64_t kSslOpServerPreference = 0x00400000;
// The connection's certificate set is in a Suite B mode.
inline bool tls1_suiteb(const SSL_CONNECTION* s) {
  return (s->cert->cert_flags & kCertFlagSuiteB128Los) != 0;
}

// tls1_pick_shared_group: the number of shared groups, or the group of a server's ECDHE.
inline constexpr int kTlsSharedGroupCount = -1;
inline constexpr int kTlsSharedGroupForEcdhe = -2;

// Discovery at context creation: the providers' "TLS-GROUP" records, then the default list.
[[nodiscard]] int ssl_ctx_load_groups(SSL_CTX* ctx);
// Frees the context's group table.
void ssl_ctx_free_groups(SSL_CTX* ctx);

// The first row of the context's table with that id, or none; its TLS name.
const TLS_GROUP_ENTRY* tls1_group_by_id(SSL_CTX* ctx, uint16_t group_id);
const char* tls1_group_name_of(SSL_CTX* ctx, uint16_t group_id);

// The fixed group table: NID of an id (ids outside it give 0, or the flag ORed with the id
// when include_unknown is set), and the id of a NID (0 when absent).
int tls1_group_id_to_nid(uint16_t group_id, int include_unknown);
uint16_t tls1_nid_to_group_id(int nid);

// Group lists from text ("x25519:?P-256") and from NIDs. Without an out list the text is only
// checked. On failure the previous list stays.
[[nodiscard]] int tls1_set_groups_list(SSL_CTX* ctx, uint16_t** pext, size_t* pextlen,
                                       const char* str);
[[nodiscard]] int tls1_set_groups(uint16_t** pext, size_t* pextlen, const int* groups,
                                  size_t ngroups);

// The element of a list text (groups, signature algorithms) that failed it, cut to the buffer,
// for the error's data; returns 0, the element's failure.
template <size_t N>
int tls1_keep_failed_element(char (&failed)[N], const char* elem, int len) {
  size_t kept = len > 0 ? static_cast<size_t>(len) : 0;
  if (kept > N - 1) kept = N - 1;
  if (elem != nullptr) std::memcpy(failed, elem, kept);
  failed[kept] = '\0';
  return 0;
}

// Negative, zero or positive as version a is older than, equal to or newer than b, in the
// connection's protocol family.
int tls1_version_cmp(const SSL_CONNECTION* s, int a, int b);

// The groups this side offers: the Suite B set, the configured list or the default one.
void tls1_own_groups(SSL_CONNECTION* s, const uint16_t** pgroups, size_t* pgroupslen);
// The group may be used within [minversion, maxversion]; okfortls13 (optional) tells whether
// it may be used with TLS 1.3 when maxversion is TLS 1.3.
[[nodiscard]] int tls_group_valid_for(SSL_CONNECTION* s, uint16_t group_id, int minversion,
                                      int maxversion, int isec, int* okfortls13);
[[nodiscard]] int tls_group_permitted(SSL_CONNECTION* s, uint16_t group_id, int op);
// Server: the nmatch-th shared group, or the count (-1), or the ECDHE group (-2).
uint16_t tls1_pick_shared_group(SSL_CONNECTION* s, int nmatch);
[[nodiscard]] int tls1_group_acceptable(SSL_CONNECTION* s, uint16_t group_id, int check_own);
[[nodiscard]] int tls1_ecdhe_possible(SSL_CONNECTION* s, unsigned long cid);
void tls1_point_formats(SSL_CONNECTION* s, const unsigned char** pformats, size_t* num_formats);

// Sets a received TLS 1.3 key share as the public key of a key with the group's parameters.
[[nodiscard]] int tls13_set_peer_share(EVP_PKEY* pkey, const unsigned char* share, size_t len);
// NID of the key's group name, 0 without one; the group id of a key.
int ssl_key_curve_nid(const EVP_PKEY* pkey);
uint16_t tls1_get_group_id(const EVP_PKEY* pkey);

// A fatal handshake failure: records the reason and fails the connection with the alert
// (through the state machine's fatal-error call).
void ssl_handshake_fatal(SSL_CONNECTION* s, int alert, int reason);

// Key exchange over a group. Failures end in the handshake's fatal alert.
EVP_PKEY* ssl_generate_pkey_group(SSL_CONNECTION* s, uint16_t group_id);
EVP_PKEY* ssl_generate_param_group(SSL_CONNECTION* s, uint16_t group_id);
EVP_PKEY* ssl_generate_pkey(SSL_CONNECTION* s, EVP_PKEY* pm);
[[nodiscard]] int ssl_derive(SSL_CONNECTION* s, EVP_PKEY* privkey, EVP_PKEY* pubkey, int gensecret);
[[nodiscard]] int ssl_encapsulate(SSL_CONNECTION* s, EVP_PKEY* pubkey, unsigned char** ctp,
                                  size_t* ctlenp, int gensecret);
[[nodiscard]] int ssl_decapsulate(SSL_CONNECTION* s, EVP_PKEY* privkey, const unsigned char* ct,
                                  size_t ctlen, int gensecret);
// The next secret of the key schedule from a shared secret.
[[nodiscard]] int ssl_gensecret(SSL_CONNECTION* s, unsigned char* pms, size_t pmslen);
// The master secret below TLS 1.3 (with the PSK premaster layout of RFC 4279 section 2).
[[nodiscard]] int ssl_generate_master_secret(SSL_CONNECTION* s, unsigned char* pms, size_t pmslen,
                                             int free_pms);
