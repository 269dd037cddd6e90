// The certificate set of a context or connection: one slot per certificate type with its key,
// chain and server info, the signature-algorithm lists, the chain and verify stores, the
// temporary DH settings, the custom extensions and the security policy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssl/ssl_custom_ext.h"
#include "tessrel/ssl.h"

struct ssl_connection_st;

// Suite B modes and strict checking in the set's flags.
inline constexpr uint32_t kCertFlagTls1Strict = 0x1;
inline constexpr uint32_t kCertFlagSuiteB128LosOnly = 0x10000;
inline constexpr uint32_t kCertFlagSuiteB192Los = 0x20000;
inline constexpr uint32_t kCertFlagSuiteB128Los = 0x30000;
inline constexpr uint32_t kCertFlagSuiteBMask = 0x30000;
inline constexpr uint32_t kCertFlagStrictMask = kCertFlagSuiteBMask | kCertFlagTls1Strict;

// The built-in certificate types (slot indexes).
inline constexpr size_t kSslPkeyRsa = 0;
inline constexpr size_t kSslPkeyRsaPss = 1;
inline constexpr size_t kSslPkeyDsa = 2;
inline constexpr size_t kSslPkeyEcc = 3;
inline constexpr size_t kSslPkeyGost01 = 4;
inline constexpr size_t kSslPkeyGost12_256 = 5;
inline constexpr size_t kSslPkeyGost12_512 = 6;
inline constexpr size_t kSslPkeyEd25519 = 7;
inline constexpr size_t kSslPkeyEd448 = 8;
inline constexpr size_t kSslPkeyNum = 9;

// Security operations: the upper half tells what the object argument is.
inline constexpr int kSslSecOpCipherSupported = 0x10001;
inline constexpr int kSslSecOpCipherShared = 0x10002;
inline constexpr int kSslSecOpCipherCheck = 0x10003;
inline constexpr int kSslSecOpCurveSupported = 0x20004;
inline constexpr int kSslSecOpCurveShared = 0x20005;
inline constexpr int kSslSecOpCurveCheck = 0x20006;
inline constexpr int kSslSecOpTmpDh = 0x40007;
inline constexpr int kSslSecOpVersion = 9;
inline constexpr int kSslSecOpTicket = 10;
inline constexpr int kSslSecOpSigalgSupported = 0x5000B;
inline constexpr int kSslSecOpSigalgShared = 0x5000C;
inline constexpr int kSslSecOpSigalgCheck = 0x5000D;
inline constexpr int kSslSecOpSigalgMask = 0x5000E;
inline constexpr int kSslSecOpCompression = 15;
inline constexpr int kSslSecOpEeKey = 0x60010;
inline constexpr int kSslSecOpCaKey = 0x60011;
inline constexpr int kSslSecOpCaMd = 0x60012;
inline constexpr int kSslSecOpPeer = 0x1000;

// Flags of ssl_build_cert_chain.
inline constexpr int kSslBuildChainFlagUntrusted = 0x1;
inline constexpr int kSslBuildChainFlagNoRoot = 0x2;
inline constexpr int kSslBuildChainFlagCheck = 0x4;
inline constexpr int kSslBuildChainFlagIgnoreError = 0x8;
inline constexpr int kSslBuildChainFlagClearError = 0x10;

// Operations of ssl_cert_step_slot.
inline constexpr int kSslCertSetFirst = 1;
inline constexpr int kSslCertSetNext = 2;

// The security callback: non-zero allows.
using ssl_security_cb = int (*)(const SSL* s, const SSL_CTX* ctx, int op, int bits, int nid,
                                void* other, void* ex);
using ssl_cert_cb = int (*)(SSL* s, void* arg);
using ssl_tmp_dh_cb = EVP_PKEY* (*)(SSL* s, int is_export, int keylength);

// One certificate slot; every reference is the slot's own.
struct cert_pkey_st {
  X509* x509;
  EVP_PKEY* privatekey;
  TESSREL_STACK* chain;  // of X509
  unsigned char* serverinfo;
  uint32_t serverinfo_length;
};
using CERT_PKEY = cert_pkey_st;
using TLS_CERT_SLOT = cert_pkey_st;

struct cert_st {
  CERT_PKEY* key;  // the current slot; always one of pkeys
  EVP_PKEY* dh_tmp;
  ssl_tmp_dh_cb dh_tmp_cb;
  int32_t dh_tmp_auto;
  uint32_t cert_flags;
  CERT_PKEY* pkeys;
  uint32_t ssl_pkey_num;
  unsigned char* ctype;
  uint32_t ctype_len;
  uint16_t* conf_sigalgs;
  uint32_t conf_sigalgslen;
  uint16_t* client_sigalgs;
  uint32_t client_sigalgslen;
  ssl_cert_cb cert_cb;
  void* cert_cb_arg;
  X509_STORE* chain_store;
  X509_STORE* verify_store;
  custom_ext_methods custext;
  ssl_security_cb sec_cb;
  int32_t sec_level;
  void* sec_ex;
  char* psk_identity_hint;
  int32_t references;
};
using CERT = cert_st;
using TLS_CERT_SET = cert_st;

// A certificate-type record: the key type and the authentication bit it gives a suite.
struct ssl_cert_lookup_st {
  int nid;
  uint32_t amask;
};
using SSL_CERT_LOOKUP = ssl_cert_lookup_st;
using TLS_CERT_TYPE_ENTRY = ssl_cert_lookup_st;

// The set itself. A new set has n slots (none below the 9 built-in ones), slot 0 current,
// security level 2 and the built-in security callback.
[[nodiscard]] CERT* ssl_cert_new(size_t n);
[[nodiscard]] CERT* ssl_cert_dup(CERT* c);
void ssl_cert_free(CERT* c);
void ssl_cert_clear_slots(CERT* c);
[[nodiscard]] int ssl_cert_select_slot(CERT* c, const X509* x);
[[nodiscard]] int ssl_cert_step_slot(CERT* c, int op);
void ssl_cert_set_cert_callback(CERT* c, ssl_cert_cb cb, void* arg);
int ssl_cert_set_store(CERT* c, X509_STORE* store, int chain, int ref);
int ssl_cert_get_store(CERT* c, X509_STORE** pstore, int chain);
// The index of a slot inside its set.
inline size_t ssl_cert_slot_index(const CERT* c, const CERT_PKEY* cpk) {
  return static_cast<size_t>(cpk - c->pkeys);
}

// Certificate types: the 9 built-in rows, then one per provider signature algorithm.
[[nodiscard]] int ssl_cert_type_by_nid(int nid, size_t* pidx, const SSL_CTX* ctx);
[[nodiscard]] const SSL_CERT_LOOKUP* ssl_cert_type_by_key(const EVP_PKEY* pk, size_t* pidx,
                                                          const SSL_CTX* ctx);
[[nodiscard]] const SSL_CERT_LOOKUP* ssl_cert_type_by_index(size_t idx, const SSL_CTX* ctx);

// Chains of the current slot of a connection's set, or with no connection of a context's.
[[nodiscard]] int ssl_cert_set0_chain(ssl_connection_st* s, SSL_CTX* ctx, TESSREL_STACK* chain);
[[nodiscard]] int ssl_cert_set1_chain(ssl_connection_st* s, SSL_CTX* ctx, TESSREL_STACK* chain);
[[nodiscard]] int ssl_cert_add0_chain_cert(ssl_connection_st* s, SSL_CTX* ctx, X509* x);
[[nodiscard]] int ssl_cert_add1_chain_cert(ssl_connection_st* s, SSL_CTX* ctx, X509* x);
[[nodiscard]] int ssl_build_cert_chain(ssl_connection_st* s, SSL_CTX* ctx, int flags);

// Security policy.
int ssl_security_check(const ssl_connection_st* s, int op, int bits, int nid, void* other);
int ssl_ctx_security_check(const SSL_CTX* ctx, int op, int bits, int nid, void* other);
int ssl_security_level_bits(const ssl_connection_st* s, const SSL_CTX* ctx, int* levelp);
int ssl_default_security_callback(const SSL* s, const SSL_CTX* ctx, int op, int bits, int nid,
                                  void* other, void* ex);
int ssl_security_check_cert(const ssl_connection_st* s, const SSL_CTX* ctx, X509* x, int vfy,
                            int is_ee);
int ssl_security_check_chain(const ssl_connection_st* s, TESSREL_STACK* sk, X509* x, int vfy);

// The peer's chain or raw public key against the verify store.
[[nodiscard]] int ssl_verify_internal(ssl_connection_st* s, TESSREL_STACK* sk, EVP_PKEY* rpk);
[[nodiscard]] int ssl_verify_cert_chain(ssl_connection_st* s, TESSREL_STACK* sk);
[[nodiscard]] int ssl_verify_raw_key(ssl_connection_st* s, EVP_PKEY* rpk);

// The certificate-type index is one of the context's disabled authentication types.
int ssl_cert_is_disabled(const SSL_CTX* ctx, size_t idx);

// The server's key-exchange and authentication masks from its slots' validity words, and the
// check that its ECDSA certificate may sign for the chosen suite.
void ssl_set_masks(ssl_connection_st* s);
[[nodiscard]] int ssl_check_srvr_ecc_cert_and_alg(X509* x, ssl_connection_st* s);

// Chain checks against the connection's settings. tls1_check_slot_chain gives the validity bits
// of a caller's chain (index -1), of the current slot (-2) or of a slot (0 or more), whose word
// it then sets (0 when the slot is not valid); tls1_set_slot_validity runs it on the built-in
// slots. tls1_check_cert_params tests a certificate's key against the peer's point formats and
// groups (and Suite B for an end entity).
int tls1_check_slot_chain(ssl_connection_st* s, X509* x, EVP_PKEY* pk, TESSREL_STACK* chain,
                          int idx);
void tls1_set_slot_validity(ssl_connection_st* s);
[[nodiscard]] int tls1_check_cert_params(ssl_connection_st* s, X509* x, int check_ee_md);
// 1 when the certificate's issuer is one of the names (a stack of X509_NAME).
[[nodiscard]] int ssl_issuer_in_names(TESSREL_STACK* names, X509* x);

// The set-up, reset and teardown slots of the TLS method tables.
[[nodiscard]] int tls1_new(SSL* s);
[[nodiscard]] int tls1_connection_clear(SSL* s);
void tls1_connection_deinit(SSL* s);

// 1 when the suite must not be used on the connection (disabled, outside the enabled versions
// or refused by the security policy for op); ecdhe lets TLS 1.0 ECDHE suites serve SSL 3.0.
int ssl_cipher_unusable(ssl_connection_st* s, const SSL_CIPHER* c, int op, int ecdhe);
// Built-in DH domain parameters sized for the suite, the certificate or the security level.
[[nodiscard]] EVP_PKEY* ssl_auto_dh_params(ssl_connection_st* s);
