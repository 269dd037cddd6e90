// Cipher suites: the suite record and its masks, the constant suite tables with their lookups,
// and the cipher-string machinery that turns rule texts into ordered suite lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/ssl.h"

struct WPACKET;

// One cipher suite (or a cipher-string keyword, with valid 0). All fields are 32 bits wide.
struct ssl_cipher_st {
  uint32_t valid;
  const char* name;     // short name, or the keyword of an alias row
  const char* stdname;  // standard name; none for the GOST 2012 suites and the alias rows
  uint32_t id;          // 0x03000000 | the two-byte wire value
  uint32_t algorithm_mkey;
  uint32_t algorithm_auth;
  uint32_t algorithm_enc;
  uint32_t algorithm_mac;
  int32_t min_tls;
  int32_t max_tls;
  int32_t min_dtls;
  int32_t max_dtls;
  uint32_t algo_strength;
  uint32_t algorithm2;
  int32_t strength_bits;
  uint32_t alg_bits;
};

// Key exchange.
inline constexpr uint32_t SSL_kRSA = 0x001;
inline constexpr uint32_t SSL_kDHE = 0x002;
inline constexpr uint32_t SSL_kECDHE = 0x004;
inline constexpr uint32_t SSL_kPSK = 0x008;
inline constexpr uint32_t SSL_kGOST = 0x010;
inline constexpr uint32_t SSL_kSRP = 0x020;
inline constexpr uint32_t SSL_kRSAPSK = 0x040;
inline constexpr uint32_t SSL_kECDHEPSK = 0x080;
inline constexpr uint32_t SSL_kDHEPSK = 0x100;
inline constexpr uint32_t SSL_kGOST18 = 0x200;
inline constexpr uint32_t SSL_PSK = SSL_kPSK | SSL_kRSAPSK | SSL_kECDHEPSK | SSL_kDHEPSK;

// Authentication.
inline constexpr uint32_t SSL_aRSA = 0x01;
inline constexpr uint32_t SSL_aDSS = 0x02;
inline constexpr uint32_t SSL_aNULL = 0x04;
inline constexpr uint32_t SSL_aECDSA = 0x08;
inline constexpr uint32_t SSL_aPSK = 0x10;
inline constexpr uint32_t SSL_aGOST01 = 0x20;
inline constexpr uint32_t SSL_aSRP = 0x40;
inline constexpr uint32_t SSL_aGOST12 = 0x80;

// Bulk ciphers.
inline constexpr uint32_t SSL_DES = 0x000001;
inline constexpr uint32_t SSL_3DES = 0x000002;
inline constexpr uint32_t SSL_RC4 = 0x000004;
inline constexpr uint32_t SSL_RC2 = 0x000008;
inline constexpr uint32_t SSL_IDEA = 0x000010;
inline constexpr uint32_t SSL_eNULL = 0x000020;
inline constexpr uint32_t SSL_AES128 = 0x000040;
inline constexpr uint32_t SSL_AES256 = 0x000080;
inline constexpr uint32_t SSL_CAMELLIA128 = 0x000100;
inline constexpr uint32_t SSL_CAMELLIA256 = 0x000200;
inline constexpr uint32_t SSL_eGOST2814789CNT = 0x000400;
inline constexpr uint32_t SSL_SEED = 0x000800;
inline constexpr uint32_t SSL_AES128GCM = 0x001000;
inline constexpr uint32_t SSL_AES256GCM = 0x002000;
inline constexpr uint32_t SSL_AES128CCM = 0x004000;
inline constexpr uint32_t SSL_AES256CCM = 0x008000;
inline constexpr uint32_t SSL_AES128CCM8 = 0x010000;
inline constexpr uint32_t SSL_AES256CCM8 = 0x020000;
inline constexpr uint32_t SSL_eGOST2814789CNT12 = 0x040000;
inline constexpr uint32_t SSL_CHACHA20POLY1305 = 0x080000;
inline constexpr uint32_t SSL_ARIA128GCM = 0x100000;
inline constexpr uint32_t SSL_ARIA256GCM = 0x200000;
inline constexpr uint32_t SSL_MAGMA = 0x400000;
inline constexpr uint32_t SSL_KUZNYECHIK = 0x800000;
inline constexpr uint32_t SSL_AESGCM = SSL_AES128GCM | SSL_AES256GCM;
inline constexpr uint32_t SSL_AESCCM =
    SSL_AES128CCM | SSL_AES256CCM | SSL_AES128CCM8 | SSL_AES256CCM8;
inline constexpr uint32_t SSL_AES = SSL_AES128 | SSL_AES256 | SSL_AESGCM | SSL_AESCCM;
inline constexpr uint32_t SSL_CHACHA20 = SSL_CHACHA20POLY1305;
inline constexpr uint32_t SSL_ARIAGCM = SSL_ARIA128GCM | SSL_ARIA256GCM;

// MACs.
inline constexpr uint32_t SSL_MD5 = 0x001;
inline constexpr uint32_t SSL_SHA1 = 0x002;
inline constexpr uint32_t SSL_GOST94 = 0x004;
inline constexpr uint32_t SSL_GOST89MAC = 0x008;
inline constexpr uint32_t SSL_SHA256 = 0x010;
inline constexpr uint32_t SSL_SHA384 = 0x020;
inline constexpr uint32_t SSL_AEAD = 0x040;
inline constexpr uint32_t SSL_GOST12_256 = 0x080;
inline constexpr uint32_t SSL_GOST89MAC12 = 0x100;
inline constexpr uint32_t SSL_GOST12_512 = 0x200;
inline constexpr uint32_t SSL_MAGMAOMAC = 0x400;
inline constexpr uint32_t SSL_KUZNYECHIKOMAC = 0x800;

// Strength and default-list flags; the low five bits form the strength group.
inline constexpr uint32_t SSL_STRONG_NONE = 0x01;
inline constexpr uint32_t SSL_LOW = 0x02;
inline constexpr uint32_t SSL_MEDIUM = 0x04;
inline constexpr uint32_t SSL_HIGH = 0x08;
inline constexpr uint32_t SSL_FIPS = 0x10;
inline constexpr uint32_t SSL_NOT_DEFAULT = 0x20;
inline constexpr uint32_t SSL_STRONG_MASK = 0x1f;
inline constexpr uint32_t SSL_DEFAULT_MASK = 0x20;

// algorithm2: digest indexes and record-protection flags.
inline constexpr uint32_t SSL_HANDSHAKE_MAC_MASK = 0xff;
inline constexpr uint32_t SSL_HANDSHAKE_MAC_DEFAULT = 0x909;  // MD5-SHA1 for both
inline constexpr uint32_t SSL_HANDSHAKE_MAC_SHA256 = 0x404;
inline constexpr uint32_t SSL_HANDSHAKE_MAC_SHA384 = 0x505;
inline constexpr uint32_t TLS1_STREAM_MAC = 0x10000;
inline constexpr uint32_t TLS1_TLSTREE = 0x20000;
inline constexpr uint32_t TLS1_3_RECORD_PROTECTION = 0x40000;

// Rows of the digest table (the indexes of algorithm2).
inline constexpr int SSL_MD_MD5_IDX = 0;
inline constexpr int SSL_MD_SHA1_IDX = 1;
inline constexpr int SSL_MD_GOST94_IDX = 2;
inline constexpr int SSL_MD_GOST89MAC_IDX = 3;
inline constexpr int SSL_MD_SHA256_IDX = 4;
inline constexpr int SSL_MD_SHA384_IDX = 5;
inline constexpr int SSL_MD_GOST12_256_IDX = 6;
inline constexpr int SSL_MD_GOST89MAC12_IDX = 7;
inline constexpr int SSL_MD_GOST12_512_IDX = 8;
inline constexpr int SSL_MD_MD5_SHA1_IDX = 9;
inline constexpr int SSL_MD_SHA224_IDX = 10;
inline constexpr int SSL_MD_SHA512_IDX = 11;
inline constexpr int SSL_MD_MAGMAOMAC_IDX = 12;
inline constexpr int SSL_MD_KUZNYECHIKOMAC_IDX = 13;
inline constexpr int SSL_MAX_DIGEST = 14;
inline constexpr int SSL_ENC_NUM = 24;

// A mask value and the object it stands for; lookups compare the whole mask.
struct SslMaskNid {
  uint32_t mask;
  int nid;
};

inline constexpr std::array<SslMaskNid, 11> kSslKxNids{{
    {SSL_kRSA, NID_KxRSA},
    {SSL_kECDHE, NID_KxECDHE},
    {SSL_kDHE, NID_KxDHE},
    {SSL_kECDHEPSK, NID_KxECDHE_PSK},
    {SSL_kDHEPSK, NID_KxDHE_PSK},
    {SSL_kRSAPSK, NID_KxRSA_PSK},
    {SSL_kPSK, NID_KxPSK},
    {SSL_kSRP, NID_KxSRP},
    {SSL_kGOST, NID_KxGOST},
    {SSL_kGOST18, NID_KxGOST18},
    {0, NID_KxANY},
}};

inline constexpr std::array<SslMaskNid, 9> kSslAuthNids{{
    {SSL_aRSA, NID_AuthRSA},
    {SSL_aECDSA, NID_AuthECDSA},
    {SSL_aPSK, NID_AuthPSK},
    {SSL_aDSS, NID_AuthDSS},
    {SSL_aGOST01, NID_AuthGOST01},
    {SSL_aGOST12, NID_AuthGOST12},
    {SSL_aSRP, NID_AuthSRP},
    {SSL_aNULL, NID_AuthNULL},
    {0, NID_AuthANY},
}};

// One row per bulk-cipher bit, in bit order; eNULL has no object.
inline constexpr std::array<SslMaskNid, SSL_ENC_NUM> kSslCipherNids{{
    {SSL_DES, NID_DES_CBC},
    {SSL_3DES, NID_DES_EDE3_CBC},
    {SSL_RC4, NID_RC4},
    {SSL_RC2, NID_RC2_CBC},
    {SSL_IDEA, NID_IDEA_CBC},
    {SSL_eNULL, NID_undef},
    {SSL_AES128, NID_AES_128_CBC},
    {SSL_AES256, NID_AES_256_CBC},
    {SSL_CAMELLIA128, NID_CAMELLIA_128_CBC},
    {SSL_CAMELLIA256, NID_CAMELLIA_256_CBC},
    {SSL_eGOST2814789CNT, NID_gost89_cnt},
    {SSL_SEED, NID_SEED_CBC},
    {SSL_AES128GCM, NID_id_aes128_GCM},
    {SSL_AES256GCM, NID_id_aes256_GCM},
    {SSL_AES128CCM, NID_id_aes128_CCM},
    {SSL_AES256CCM, NID_id_aes256_CCM},
    {SSL_AES128CCM8, NID_id_aes128_CCM},
    {SSL_AES256CCM8, NID_id_aes256_CCM},
    {SSL_eGOST2814789CNT12, NID_gost89_cnt_12},
    {SSL_CHACHA20POLY1305, NID_ChaCha20_Poly1305},
    {SSL_ARIA128GCM, NID_ARIA_128_GCM},
    {SSL_ARIA256GCM, NID_ARIA_256_GCM},
    {SSL_MAGMA, NID_magma_ctr_acpkm},
    {SSL_KUZNYECHIK, NID_kuznyechik_ctr_acpkm},
}};

// The digest table: the row number is the digest index of algorithm2.
inline constexpr std::array<SslMaskNid, SSL_MAX_DIGEST> kSslDigestNids{{
    {SSL_MD5, NID_MD5},
    {SSL_SHA1, NID_SHA1},
    {SSL_GOST94, NID_md_gost94},
    {SSL_GOST89MAC, NID_gost_mac},
    {SSL_SHA256, NID_SHA256},
    {SSL_SHA384, NID_SHA384},
    {SSL_GOST12_256, NID_md_gost12_256},
    {SSL_GOST89MAC12, NID_gost_mac_12},
    {SSL_GOST12_512, NID_md_gost12_512},
    {0, NID_MD5_SHA1},
    {0, NID_SHA224},
    {0, NID_SHA512},
    {SSL_MAGMAOMAC, NID_magma_mac},
    {SSL_KUZNYECHIKOMAC, NID_kuznyechik_mac},
}};

// The suite tables, each in ascending id order.
std::span<const SSL_CIPHER> ssl3_cipher_table();
std::span<const SSL_CIPHER> tls13_cipher_table();
std::span<const SSL_CIPHER> ssl3_scsv_table();
// The cipher-string keywords, in lookup order.
std::span<const SSL_CIPHER> ssl_cipher_aliases();

struct cert_st;

// Fills a context's fetched implementations, MAC key types and sizes and disabled masks: 1, or
// 0 when a digest reports no size.
[[nodiscard]] int ssl_load_ciphers(SSL_CTX* ctx);
// Builds a cipher list from a rule text, replacing *cipher_list and *cipher_list_by_id; none
// on failure, with both left as they were. The text may change the store's Suite B mode and
// security level.
TESSREL_STACK* ssl_create_cipher_list(SSL_CTX* ctx, TESSREL_STACK* tls13_ciphersuites,
                                      TESSREL_STACK** cipher_list,
                                      TESSREL_STACK** cipher_list_by_id, const char* rule_str,
                                      cert_st* c);
// Puts the TLS 1.3 suites in front of a copy of the cipher list (1 or 0).
[[nodiscard]] int update_cipher_list(SSL_CTX* ctx, TESSREL_STACK** cipher_list,
                                     TESSREL_STACK** cipher_list_by_id,
                                     TESSREL_STACK* tls13_ciphersuites);
[[nodiscard]] int update_cipher_list_by_id(TESSREL_STACK** cipher_list_by_id,
                                           TESSREL_STACK* cipherstack);
// Replaces a TLS 1.3 suite list from a text of standard names: 1, or 0 with the old list kept.
[[nodiscard]] int set_ciphersuites(TESSREL_STACK** currciphers, const char* str);

// The context's implementations for a suite, each with a reference of its own; 1 also when the
// suite has no row (none, key type 0 and size 0 then), 0 when the implementation is missing.
[[nodiscard]] int ssl_cipher_get_evp_cipher(SSL_CTX* ctx, const SSL_CIPHER* sslc,
                                            const EVP_CIPHER** enc);
[[nodiscard]] int ssl_cipher_get_evp_md_mac(SSL_CTX* ctx, const SSL_CIPHER* sslc, const EVP_MD** md,
                                            int* mac_pkey_type, size_t* mac_secret_size);

// The implementations a session's suite runs with: the compression entry of its id (when
// comp is given), the cipher, and the MAC digest with its key type and secret size, or the
// combined cipher-and-MAC form for TLS 1.0 to 1.2 without encrypt-then-MAC. 1 or 0.
[[nodiscard]] int ssl_cipher_get_evp(SSL_CTX* ctx, const SSL_SESSION* s, const EVP_CIPHER** enc,
                                     const EVP_MD** md, int* mac_pkey_type, size_t* mac_secret_size,
                                     SSL_COMP** comp, int use_etm);

// Table access of the protocol methods.
int ssl3_num_ciphers();
const SSL_CIPHER* ssl3_get_cipher(unsigned u);
const SSL_CIPHER* ssl3_get_cipher_by_id(uint32_t id);
const SSL_CIPHER* ssl3_get_cipher_by_char(const unsigned char* p);
const SSL_CIPHER* ssl3_get_cipher_by_std_name(const char* stdname);
[[nodiscard]] int ssl3_put_cipher_by_char(const SSL_CIPHER* c, WPACKET* pkt, size_t* len);

struct ssl_connection_st;

// The method's by-wire lookup; signalling values only when all is set.
const SSL_CIPHER* ssl_get_cipher_by_char(ssl_connection_st* s, const unsigned char* ptr, int all);
// algorithm2 of the pending suite, adjusted to the method's PRF; all ones without one.
uint32_t ssl_get_algorithm2(ssl_connection_st* s);
// The context's digest for a digest index (low 8 bits), none beyond the table.
const EVP_MD* ssl_md(SSL_CTX* ctx, int idx);
const EVP_MD* ssl_handshake_md(ssl_connection_st* s);
const EVP_MD* ssl_prf_md(ssl_connection_st* s);

// The server's suite from the client's offer and its own list; none when nothing qualifies.
const SSL_CIPHER* ssl3_choose_cipher(ssl_connection_st* s, TESSREL_STACK* clnt,
                                     TESSREL_STACK* srvr);

// Row index (0-13) of a digest in the digest table, -1 if absent.
int ssl_get_md_idx(int md_nid);

// The compression method with that id in a list; none for id 0.
SSL_COMP* ssl3_comp_find(TESSREL_STACK* list, int id);

// Record-protection overhead of a suite: MAC size, internal (padding) overhead, block size and
// explicit overhead (IV, nonce, tag). 1, or 0 when it cannot be computed.
[[nodiscard]] int ssl_cipher_get_overhead(const SSL_CIPHER* c, size_t* mac_overhead,
                                          size_t* int_overhead, size_t* blocksize,
                                          size_t* ext_overhead);

// The fetches of the TLS core: an engine's implementation first, else the providers' (a
// decrypt-only cipher is refused); references are counted on fetched objects only.
const EVP_CIPHER* ssl_evp_cipher_fetch(TSRL_LIB_CTX* libctx, int nid, const char* properties);
[[nodiscard]] int ssl_evp_cipher_up_ref(const EVP_CIPHER* cipher);
void ssl_evp_cipher_free(const EVP_CIPHER* cipher);
const EVP_MD* ssl_evp_md_fetch(TSRL_LIB_CTX* libctx, int nid, const char* properties);
[[nodiscard]] int ssl_evp_md_up_ref(const EVP_MD* md);
void ssl_evp_md_free(const EVP_MD* md);

// The key-schedule KDFs a context keeps fetched.
enum class TsrlSslKdf { kTls1Prf, kTls13 };
// A new context of the KDF: of the one the SSL context fetched when it was made, else of one
// fetched now from its library context with its property query. Null when there is none.
EVP_KDF_CTX* ssl_kdf_ctx_new(SSL_CTX* ctx, TsrlSslKdf which);
