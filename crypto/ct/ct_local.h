// The records of the transparency module and its library-internal helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/stack.h"
#include "tessrel/ct.h"
#include "tessrel/evp.h"

struct sct_st {
  sct_version_t version;
  // An SCT of another version than v1: its whole encoding, kept as received.
  unsigned char* sct;
  size_t sct_len;
  unsigned char* log_id;
  size_t log_id_len;
  uint64_t timestamp;
  unsigned char* ext;
  size_t ext_len;
  unsigned char hash_alg;
  unsigned char sig_alg;
  unsigned char* sig;
  size_t sig_len;
  ct_log_entry_type_t entry_type;
  sct_source_t source;
  sct_validation_status_t validation_status;
};

struct ctlog_st {
  TSRL_LIB_CTX* libctx;
  char* propq;
  char* name;
  uint8_t log_id[CT_V1_HASHLEN];
  EVP_PKEY* public_key;
};

struct ctlog_store_st {
  TSRL_LIB_CTX* libctx;
  char* propq;
  tsrl::StackOf<CTLOG>* logs;
};

struct ct_policy_eval_ctx_st {
  X509* cert;
  X509* issuer;
  CTLOG_STORE* log_store;
  uint64_t epoch_time_in_ms;
  TSRL_LIB_CTX* libctx;
  char* propq;
};

// The verification context: what a log signed, rebuilt from a certificate.
struct SCT_CTX {
  EVP_PKEY* pkey;
  unsigned char* pkeyhash;
  size_t pkeyhashlen;
  unsigned char* ihash;
  size_t ihashlen;
  unsigned char* certder;
  size_t certderlen;
  unsigned char* preder;
  size_t prederlen;
  uint64_t epoch_time_in_ms;
  TSRL_LIB_CTX* libctx;
  char* propq;
};

namespace tsrl::ct {

inline tsrl::StackOf<SCT>* scts(TESSREL_STACK* st) { return tsrl::sk_typed<SCT>(st); }
inline const tsrl::StackOf<SCT>* scts(const TESSREL_STACK* st) {
  return reinterpret_cast<const tsrl::StackOf<SCT>*>(st);
}

}  // namespace tsrl::ct

[[nodiscard]] int SCT_is_complete(const SCT* sct);
[[nodiscard]] int SCT_signature_is_complete(const SCT* sct);
// The digitally-signed part alone: hash byte, signature byte, 2-byte length, signature.
[[nodiscard]] int i2o_SCT_signature(const SCT* sct, unsigned char** out);
[[nodiscard]] int o2i_SCT_signature(SCT* sct, const unsigned char** in, size_t len);
// Decodes one base64 field into a new buffer; the length, or -1 (an empty text gives 0).
[[nodiscard]] int ct_base64_decode(const char* in, unsigned char** out);

[[nodiscard]] SCT_CTX* SCT_CTX_new(TSRL_LIB_CTX* libctx, const char* propq);
void SCT_CTX_free(SCT_CTX* sctx);
[[nodiscard]] int SCT_CTX_set1_cert(SCT_CTX* sctx, X509* cert, X509* presigner);
[[nodiscard]] int SCT_CTX_set1_issuer(SCT_CTX* sctx, const X509* issuer);
[[nodiscard]] int SCT_CTX_set1_issuer_pubkey(SCT_CTX* sctx, X509_PUBKEY* pubkey);
[[nodiscard]] int SCT_CTX_set1_pubkey(SCT_CTX* sctx, X509_PUBKEY* pubkey);
void SCT_CTX_set_time(SCT_CTX* sctx, uint64_t time_in_ms);
[[nodiscard]] int SCT_CTX_verify(const SCT_CTX* sctx, const SCT* sct);
