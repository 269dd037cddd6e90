// The HPKE context of RFC 9180 section 5: one side of an exchange for one suite and mode. The
// sender encapsulates to the recipient's public key and seals; the recipient decapsulates and
// opens; both export secrets from the shared key schedule.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/hpke_util.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"

// Runs one side of an HPKE exchange on a context that moves through fixed stages. Creation checks
// the mode, role and suite, and the set1 calls store optional inputs that must be in place before
// encapsulation or decapsulation. That step runs once per context: it fills shared_secret, and the
// key schedule then derives nonce, key and exportersec from it. Seal and open combine the base
// nonce with seq for each message and advance seq on success, while export reads just the exporter
// secret. A null pointer in the context means that its stage or input is absent, and later calls
// test for that.
struct tsrl_hpke_ctx_st {
  // Borrowed from the caller and not released with the context, so it must outlive it.
  TSRL_LIB_CTX* libctx;
  char* propq;
  int mode;
  TSRL_HPKE_SUITE suite;
  // The three info pointers come from id lookups and are not freed with the context.
  const TSRL_HPKE_KEM_INFO* kem_info;
  const TSRL_HPKE_KDF_INFO* kdf_info;
  const TSRL_HPKE_AEAD_INFO* aead_info;
  // Null for an export-only suite, which has no cipher to fetch.
  EVP_CIPHER* aead_ciph;
  int role;
  // Number of the next message to seal or open; zero in a new context.
  uint64_t seq;
  // Non-null once encapsulation or decapsulation has succeeded; that is what blocks a second one.
  unsigned char* shared_secret;
  size_t shared_secretlen;
  // Key and nonce stay null for an export-only suite, and seal and open refuse to run without
  // them.
  unsigned char* key;
  size_t keylen;
  unsigned char* nonce;
  size_t noncelen;
  // Derived last in the key schedule, so its presence also marks the schedule as complete.
  unsigned char* exportersec;
  size_t exporterseclen;
  char* pskid;
  unsigned char* psk;
  size_t psklen;
  EVP_PKEY* authpriv;
  // Held as encoded bytes and turned back into a key at decapsulation.
  unsigned char* authpub;
  size_t authpublen;
  unsigned char* ikme;
  size_t ikmelen;
};

namespace {

constexpr size_t kMaxParmLen = 66;  // psk, psk id, ikme, export context
constexpr size_t kMinPskLen = 32;
constexpr size_t kMaxInfoLen = 1024;
// The key-schedule context takes 1 + 2 Nh bytes of this: 65 for Nh = 32, 129 for Nh = 64.
constexpr size_t kMaxBuf = 512;  // key-schedule buffers and the re-encoded auth public key
constexpr size_t kNonceLen = 12;
constexpr size_t kMaxTagLen = 16;
constexpr uint64_t kSeqLimit = UINT64_MAX;  // the last usable number is one below
constexpr char kProtocol[] = "HPKE";

// The combined mode PSKAUTH counts as both a PSK and an auth mode, so it must satisfy the rules of
// both.
bool is_psk_mode(int mode) { return mode == TSRL_HPKE_MODE_PSK || mode == TSRL_HPKE_MODE_PSKAUTH; }
bool is_auth_mode(int mode) {
  return mode == TSRL_HPKE_MODE_AUTH || mode == TSRL_HPKE_MODE_PSKAUTH;
}

// Both helpers record an error and return 0, so a caller can fail with a single return statement.
int invalid() { return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT); }
int internal() { return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR); }

// Wipes and frees an owned secret and clears its length.
void drop_secret(unsigned char** p, size_t* len) {
  // The length decides how much is wiped, so it must still describe the allocation when this runs.
  // Clearing pointer and length afterwards makes a repeated call harmless.
  if (*p != nullptr) TSRL_clear_free(*p, *len);
  *p = nullptr;
  *len = 0;
}

// suite_id = "HPKE" || I2OSP(kem_id, 2) || I2OSP(kdf_id, 2) || I2OSP(aead_id, 2); the "HPKE"
// travels as the protocol label.
void suite_id(const TSRL_HPKE_SUITE& s, unsigned char out[6]) {
  // For example, ids 0x0020, 0x0001 and 0x0001 give the bytes 00 20 00 01 00 01. Both sides must
  // produce the same six bytes, since they enter each labelled extract and expand.
  tsrl::bytes::store_be16(out, s.kem_id);
  tsrl::bytes::store_be16(out + 2, s.kdf_id);
  tsrl::bytes::store_be16(out + 4, s.aead_id);
}

// Sender side of the KEM. On success enc holds the encapsulated key, *enclen its length, and the
// context owns the shared secret. On failure shared_secret is still null, so the caller may try
// again.
int hpke_encap(TSRL_HPKE_CTX* ctx, unsigned char* enc, size_t* enclen, const unsigned char* pub,
               size_t publen) {
  EVP_PKEY* pkR = tsrl_hpke_pubkey_from_bytes(ctx->libctx, ctx->propq, ctx->kem_info, pub, publen);
  EVP_PKEY_CTX* pctx = nullptr;
  // The lambda captures by reference, so the pctx created further down is released too, on every
  // return path.
  auto release = tsrl::scope_exit([&] {
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(pkR);
  });
  if (pkR == nullptr) return 0;
  pctx = EVP_PKEY_CTX_new_from_pkey(ctx->libctx, pkR, ctx->propq);
  if (pctx == nullptr) return internal();
  // Room for the operation, the optional ikme and the terminator.
  TSRL_PARAM params[3];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>("DHKEM"), 0);
  if (ctx->ikme != nullptr)
    *p++ = TSRL_PARAM_construct_octet_string("ikme", ctx->ikme, ctx->ikmelen);
  *p = TSRL_PARAM_construct_end();
  // Auth modes also feed the sender's private key into the KEM, which is what lets the recipient
  // authenticate the sender.
  const int init = is_auth_mode(ctx->mode)
                       ? EVP_PKEY_auth_encapsulate_init(pctx, ctx->authpriv, params)
                       : EVP_PKEY_encapsulate_init(pctx, params);
  if (init != 1) return internal();
  size_t lenenc = *enclen, lenss = 0;
  // The first call passes null buffers and just asks for the two lengths; the second one below
  // does the work.
  if (EVP_PKEY_encapsulate(pctx, nullptr, &lenenc, nullptr, &lenss) != 1) return internal();
  // Checked before anything is allocated or written, so a short buffer leaves the context
  // unchanged.
  if (*enclen < lenenc) return invalid();
  ctx->shared_secret = static_cast<unsigned char*>(TSRL_malloc(lenss));
  if (ctx->shared_secret == nullptr) return 0;
  // Set before the second call, which takes it as the buffer's capacity and may update it to the
  // length written.
  ctx->shared_secretlen = lenss;
  if (EVP_PKEY_encapsulate(pctx, enc, enclen, ctx->shared_secret, &ctx->shared_secretlen) != 1) {
    // Returns the pointer to null as well; otherwise the context would look as if it had already
    // been used.
    drop_secret(&ctx->shared_secret, &ctx->shared_secretlen);
    return internal();
  }
  return 1;
}

// Recipient side of the KEM, the mirror of hpke_encap: the same two-call pattern, and the same
// null shared_secret after a failure. The private key skR stays the caller's.
int hpke_decap(TSRL_HPKE_CTX* ctx, const unsigned char* enc, size_t enclen, EVP_PKEY* skR) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(ctx->libctx, skR, ctx->propq);
  EVP_PKEY* spub = nullptr;
  auto release = tsrl::scope_exit([&] {
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(spub);
  });
  if (pctx == nullptr) return internal();
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>("DHKEM"), 0),
      TSRL_PARAM_construct_end()};
  int init = 0;
  if (is_auth_mode(ctx->mode)) {
    // Auth modes cannot decapsulate until TSRL_HPKE_CTX_set1_authpub has supplied the sender's
    // public key.
    if (ctx->authpub == nullptr) return internal();
    spub = tsrl_hpke_pubkey_from_bytes(ctx->libctx, ctx->propq, ctx->kem_info, ctx->authpub,
                                       ctx->authpublen);
    if (spub == nullptr) return 0;
    init = EVP_PKEY_auth_decapsulate_init(pctx, spub, params);
  } else {
    init = EVP_PKEY_decapsulate_init(pctx, params);
  }
  if (init != 1) return internal();
  size_t lenss = 0;
  if (EVP_PKEY_decapsulate(pctx, nullptr, &lenss, enc, enclen) != 1) return internal();
  ctx->shared_secret = static_cast<unsigned char*>(TSRL_malloc(lenss));
  if (ctx->shared_secret == nullptr) return 0;
  ctx->shared_secretlen = lenss;
  if (EVP_PKEY_decapsulate(pctx, ctx->shared_secret, &ctx->shared_secretlen, enc, enclen) != 1) {
    drop_secret(&ctx->shared_secret, &ctx->shared_secretlen);
    return internal();
  }
  return 1;
}

// An owned copy of len labelled-expand output bytes into *out.
int expand_into(EVP_KDF_CTX* kctx, unsigned char** out, size_t* outlen, size_t len,
                const unsigned char* secret, size_t secretlen, const unsigned char* suite,
                const char* label, const unsigned char* context, size_t contextlen) {
  // The output pointer and length are assigned only after the expand succeeds, so the context
  // never takes ownership of a half-derived secret.
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(len));
  if (buf == nullptr) return 0;
  if (!tsrl_hpke_labeled_expand(kctx, buf, len, secret, secretlen, kProtocol, suite, 6, label,
                                context, contextlen)) {
    TSRL_clear_free(buf, len);
    return internal();
  }
  *out = buf;
  *outlen = len;
  return 1;
}

// The key schedule (RFC 9180 section 5.1): key, base nonce and exporter secret.
int hpke_do_middle(TSRL_HPKE_CTX* ctx, const unsigned char* info, size_t infolen) {
  // A second run would overwrite the owned key, nonce and exporter secret without freeing them.
  if (ctx->exportersec != nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  const TSRL_HPKE_KDF_INFO* kdf = tsrl_HPKE_KDF_INFO_find_id(ctx->suite.kdf_id);
  const TSRL_HPKE_AEAD_INFO* aead = tsrl_HPKE_AEAD_INFO_find_id(ctx->suite.aead_id);
  if (tsrl_HPKE_KEM_INFO_find_id(ctx->suite.kem_id) == nullptr || kdf == nullptr || aead == nullptr)
    return internal();
  const size_t nh = kdf->Nh;
  // Only the first 1 + 2 Nh bytes of the context and Nh of the secret are ever written.
  tsrl::WipedPrefix<unsigned char, kMaxBuf> ks_context(1 + 2 * nh);
  tsrl::WipedPrefix<unsigned char, kMaxBuf> secret(nh);
  EVP_KDF_CTX* kctx = nullptr;
  auto release = tsrl::scope_exit([&] { EVP_KDF_CTX_free(kctx); });
  // Keeps 1 + 2 Nh within the buffers before anything is derived into them; the largest Nh that
  // passes is 255.
  if (2 * nh > kMaxBuf - 1) return internal();
  // In the other modes TSRL_HPKE_CTX_set1_psk refuses its input, so psk and pskid are null there
  // and the extracts below run on empty values.
  if (is_psk_mode(ctx->mode) && (ctx->pskid == nullptr || ctx->psk == nullptr || ctx->psklen == 0))
    return invalid();
  kctx = tsrl_kdf_ctx_create("HKDF", kdf->mdname, ctx->libctx, ctx->propq);
  if (kctx == nullptr) return internal();
  unsigned char suite[6];
  suite_id(ctx->suite, suite);
  const size_t pskidlen = ctx->psk != nullptr ? std::strlen(ctx->pskid) : 0;
  // The context is mode || psk_id_hash || info_hash. With Nh = 32 the mode is byte 0, the first
  // hash fills bytes 1 to 32 and the second bytes 33 to 64.
  ks_context[0] = static_cast<unsigned char>(ctx->mode);
  // The first two extracts have no salt. The third takes the shared secret as salt and the PSK as
  // input, so the result depends on both. A different info, PSK id or mode on the other side
  // changes the context and therefore every derived value.
  if (!tsrl_hpke_labeled_extract(kctx, ks_context + 1, nh, nullptr, 0, kProtocol, suite, 6,
                                 "psk_id_hash", reinterpret_cast<const unsigned char*>(ctx->pskid),
                                 pskidlen) ||
      !tsrl_hpke_labeled_extract(kctx, ks_context + 1 + nh, nh, nullptr, 0, kProtocol, suite, 6,
                                 "info_hash", info, infolen) ||
      !tsrl_hpke_labeled_extract(kctx, secret, nh, ctx->shared_secret, ctx->shared_secretlen,
                                 kProtocol, suite, 6, "secret", ctx->psk, ctx->psklen))
    return internal();
  const size_t ks_contextlen = 1 + 2 * nh;
  // An export-only suite skips this and gets just the exporter secret. The labels are fixed by the
  // RFC and keep the outputs independent of each other.
  if (aead->aead_id != TSRL_HPKE_AEAD_ID_EXPORTONLY &&
      (!expand_into(kctx, &ctx->nonce, &ctx->noncelen, aead->Nn, secret, nh, suite, "base_nonce",
                    ks_context, ks_contextlen) ||
       !expand_into(kctx, &ctx->key, &ctx->keylen, aead->Nk, secret, nh, suite, "key", ks_context,
                    ks_contextlen)))
    return 0;
  // Last on purpose: exportersec becomes non-null when the other outputs are already in place.
  return expand_into(kctx, &ctx->exportersec, &ctx->exporterseclen, nh, secret, nh, suite, "exp",
                     ks_context, ks_contextlen);
}

// nonce = base_nonce XOR I2OSP(seq, Nn).
void seqnonce(const TSRL_HPKE_CTX* ctx, unsigned char nonce[kNonceLen]) {
  // The counter is placed big-endian in the last 8 of 12 bytes, so the first 4 always equal the
  // base nonce. For seq = 258 (0x0102), byte 10 is xored with 0x01 and byte 11 with 0x02. Sequence
  // 0 gives the base nonce itself.
  std::memset(nonce, 0, kNonceLen);
  tsrl::bytes::store_be64(nonce + kNonceLen - 8, ctx->seq);
  for (size_t i = 0; i < kNonceLen; ++i) nonce[i] ^= ctx->nonce[i];
}

// The checks shared by seal and open after their arguments: sequence, key and nonce.
int message_ready(const TSRL_HPKE_CTX* ctx) {
  // Stopping here keeps the counter from wrapping to 0, which would repeat nonces under the same
  // key.
  if (ctx->seq == kSeqLimit) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  // True before encapsulation or decapsulation, and for export-only suites at any time.
  if (ctx->key == nullptr || ctx->nonce == nullptr) return invalid();
  // seqnonce reads exactly kNonceLen bytes of the base nonce, so this must be checked before it
  // runs.
  if (ctx->noncelen != kNonceLen) return internal();
  return 1;
}

using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Writes the ciphertext followed by the tag. *ctlen is the capacity on entry and the total length
// on success; it is left unchanged on failure.
int hpke_aead_enc(TSRL_HPKE_CTX* ctx, const unsigned char* iv, const unsigned char* aad,
                  size_t aadlen, const unsigned char* pt, size_t ptlen, unsigned char* ct,
                  size_t* ctlen) {
  const size_t taglen = ctx->aead_info->taglen;
  // Comparing by subtraction avoids overflow in ptlen + taglen, and the first test keeps the
  // subtraction from going below zero. With a 16-byte tag, 100 bytes of plaintext need a capacity
  // of at least 116.
  if (taglen >= *ctlen || *ctlen - taglen < ptlen || taglen > kMaxTagLen) return invalid();
  const size_t room = *ctlen;
  CipherCtxPtr c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  // The chain stops at the first failure and its order matters: the cipher is chosen, then the IV
  // length set, then key and IV loaded, then the additional data goes in before the plaintext. The
  // tag exists only after the final call. The INT32_MAX limits protect the casts to int.
  const bool ok = c != nullptr && ptlen <= INT32_MAX && aadlen <= INT32_MAX &&
                  EVP_EncryptInit_ex(c.get(), ctx->aead_ciph, nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN,
                                      static_cast<int>(ctx->noncelen), nullptr) == 1 &&
                  EVP_EncryptInit_ex(c.get(), nullptr, nullptr, ctx->key, iv) == 1 &&
                  (aad == nullptr || aadlen == 0 ||
                   EVP_EncryptUpdate(c.get(), nullptr, &len, aad, static_cast<int>(aadlen)) == 1) &&
                  EVP_EncryptUpdate(c.get(), ct, &len, pt, static_cast<int>(ptlen)) == 1 &&
                  EVP_EncryptFinal_ex(c.get(), ct + len, &fin) == 1 &&
                  static_cast<size_t>(len + fin) + taglen <= room &&
                  EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(taglen),
                                      ct + len + fin) == 1;
  if (!ok) {
    // Clears the caller's whole buffer, since some ciphertext may already have been written.
    TESSREL_cleanse(ct, room);
    return internal();
  }
  *ctlen = static_cast<size_t>(len + fin) + taglen;
  return 1;
}

// Expects the tag in the last taglen bytes of ct: 116 bytes with a 16-byte tag are 100 of body and
// the tag from offset 100. *ptlen is capacity on entry and plaintext length on success.
int hpke_aead_dec(TSRL_HPKE_CTX* ctx, const unsigned char* iv, const unsigned char* aad,
                  size_t aadlen, const unsigned char* ct, size_t ctlen, unsigned char* pt,
                  size_t* ptlen) {
  const size_t taglen = ctx->aead_info->taglen;
  // At least one body byte is required, which also keeps ctlen - taglen from underflowing.
  if (taglen >= ctlen || *ptlen < ctlen - taglen) return invalid();
  const size_t room = *ptlen;
  const size_t bodylen = ctlen - taglen;
  CipherCtxPtr c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  // The same order as for encryption, except that the expected tag must be set before the final
  // call, which is where it is verified.
  const bool ok = c != nullptr && ctlen <= INT32_MAX && aadlen <= INT32_MAX &&
                  EVP_DecryptInit_ex(c.get(), ctx->aead_ciph, nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN,
                                      static_cast<int>(ctx->noncelen), nullptr) == 1 &&
                  EVP_DecryptInit_ex(c.get(), nullptr, nullptr, ctx->key, iv) == 1 &&
                  (aad == nullptr || aadlen == 0 ||
                   EVP_DecryptUpdate(c.get(), nullptr, &len, aad, static_cast<int>(aadlen)) == 1) &&
                  EVP_DecryptUpdate(c.get(), pt, &len, ct, static_cast<int>(bodylen)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(taglen),
                                      const_cast<unsigned char*>(ct + bodylen)) == 1 &&
                  EVP_DecryptFinal_ex(c.get(), pt + len, &fin) == 1;
  if (!ok) {
    // Plaintext reaches pt before the tag is verified, so a failed check must erase it; the caller
    // must not see unauthenticated data.
    TESSREL_cleanse(pt, room);
    return internal();
  }
  *ptlen = static_cast<size_t>(len + fin);
  return 1;
}

}  // namespace

extern "C" {

// The range check relies on PSKAUTH and RECEIVER being the highest values of their kinds. All
// three suite ids must be known before anything is allocated.
TSRL_HPKE_CTX* TSRL_HPKE_CTX_new(int mode, TSRL_HPKE_SUITE suite, int role, TSRL_LIB_CTX* libctx,
                                 const char* propq) {
  if (mode < 0 || mode > TSRL_HPKE_MODE_PSKAUTH || role < 0 || role > TSRL_HPKE_ROLE_RECEIVER)
    return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
  const TSRL_HPKE_KEM_INFO* kem = tsrl_HPKE_KEM_INFO_find_id(suite.kem_id);
  const TSRL_HPKE_KDF_INFO* kdf = tsrl_HPKE_KDF_INFO_find_id(suite.kdf_id);
  const TSRL_HPKE_AEAD_INFO* aead = tsrl_HPKE_AEAD_INFO_find_id(suite.aead_id);
  if (kem == nullptr || kdf == nullptr || aead == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
  auto* ctx = static_cast<TSRL_HPKE_CTX*>(TSRL_zalloc(sizeof(TSRL_HPKE_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->libctx = libctx;
  // The block starts zeroed, so a partly built context can go to the normal free function.
  if (propq != nullptr && (ctx->propq = TSRL_strdup(propq)) == nullptr) {
    TSRL_HPKE_CTX_free(ctx);
    return nullptr;
  }
  if (aead->aead_id != TSRL_HPKE_AEAD_ID_EXPORTONLY &&
      (ctx->aead_ciph = EVP_CIPHER_fetch(libctx, aead->cipher_name, propq)) == nullptr) {
    TSRL_HPKE_CTX_free(ctx);
    return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_FETCH_FAILED);
  }
  ctx->role = role;
  ctx->mode = mode;
  ctx->suite = suite;
  ctx->kem_info = kem;
  ctx->kdf_info = kdf;
  ctx->aead_info = aead;
  return ctx;
}

TSRL_HPKE_CTX* TSRL_HPKE_CTX_new_by_ptr(int mode, const TSRL_HPKE_SUITE* suite, int role,
                                        TSRL_LIB_CTX* libctx, const char* propq) {
  // A null suite becomes all-zero ids and is left to the id lookups in TSRL_HPKE_CTX_new.
  const TSRL_HPKE_SUITE copy = suite != nullptr ? *suite : TSRL_HPKE_SUITE{0, 0, 0};
  return TSRL_HPKE_CTX_new(mode, copy, role, libctx, propq);
}

void TSRL_HPKE_CTX_free(TSRL_HPKE_CTX* ctx) {
  if (ctx == nullptr) return;
  EVP_CIPHER_free(ctx->aead_ciph);
  TSRL_free(ctx->propq);
  // Secrets are wiped as they are freed; the PSK id and the public key are released without
  // wiping.
  drop_secret(&ctx->exportersec, &ctx->exporterseclen);
  TSRL_free(ctx->pskid);
  drop_secret(&ctx->psk, &ctx->psklen);
  drop_secret(&ctx->key, &ctx->keylen);
  drop_secret(&ctx->nonce, &ctx->noncelen);
  drop_secret(&ctx->shared_secret, &ctx->shared_secretlen);
  drop_secret(&ctx->ikme, &ctx->ikmelen);
  EVP_PKEY_free(ctx->authpriv);
  TSRL_free(ctx->authpub);
  TSRL_free(ctx);
}

int TSRL_HPKE_CTX_set1_psk(TSRL_HPKE_CTX* ctx, const char* pskid, const unsigned char* psk,
                           size_t psklen) {
  if (ctx == nullptr || pskid == nullptr || psk == nullptr || psklen == 0) return invalid();
  // The scan stops after 67 bytes: an id of 66 passes, and anything longer reads as 67 and is
  // refused without being read to its end.
  const size_t idlen = TESSREL_strnlen(pskid, kMaxParmLen + 1);
  // The PSK must be 32 to 66 bytes long and the mode must use one.
  if (psklen > kMaxParmLen || psklen < kMinPskLen || idlen > kMaxParmLen || idlen == 0 ||
      !is_psk_mode(ctx->mode))
    return invalid();
  // The old PSK goes before the new copy is made, so a failed allocation leaves none.
  drop_secret(&ctx->psk, &ctx->psklen);
  if ((ctx->psk = static_cast<unsigned char*>(TSRL_memdup(psk, psklen))) == nullptr) return 0;
  ctx->psklen = psklen;
  TSRL_free(ctx->pskid);
  if ((ctx->pskid = TSRL_strdup(pskid)) == nullptr) {
    // A PSK is not kept without its id, because the key schedule takes strlen of pskid whenever
    // psk is set.
    drop_secret(&ctx->psk, &ctx->psklen);
    return 0;
  }
  return 1;
}

int TSRL_HPKE_CTX_set1_ikme(TSRL_HPKE_CTX* ctx, const unsigned char* ikme, size_t ikmelen) {
  if (ctx == nullptr || ikme == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  // Takes 1 to 66 bytes, for senders only; hpke_encap hands them to the KEM, so set them before
  // encapsulating.
  if (ikmelen == 0 || ikmelen > kMaxParmLen || ctx->role != TSRL_HPKE_ROLE_SENDER) return invalid();
  drop_secret(&ctx->ikme, &ctx->ikmelen);
  if ((ctx->ikme = static_cast<unsigned char*>(TSRL_memdup(ikme, ikmelen))) == nullptr) return 0;
  ctx->ikmelen = ikmelen;
  return 1;
}

int TSRL_HPKE_CTX_set1_authpriv(TSRL_HPKE_CTX* ctx, EVP_PKEY* priv) {
  if (ctx == nullptr || priv == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (!is_auth_mode(ctx->mode) || ctx->role != TSRL_HPKE_ROLE_SENDER) return invalid();
  EVP_PKEY_free(ctx->authpriv);
  // The context owns a duplicate and the caller keeps its key. If duplication fails, the previous
  // key is already gone.
  ctx->authpriv = EVP_PKEY_dup(priv);
  return ctx->authpriv != nullptr ? 1 : 0;
}

int TSRL_HPKE_CTX_set1_authpub(TSRL_HPKE_CTX* ctx, const unsigned char* pub, size_t publen) {
  if (ctx == nullptr || pub == nullptr || publen == 0)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (!is_auth_mode(ctx->mode) || ctx->role != TSRL_HPKE_ROLE_RECEIVER) return invalid();
  // Decoding first rejects a malformed key here rather than at decapsulation; what is stored is
  // the library's own encoding of it.
  EVP_PKEY* pkey = tsrl_hpke_pubkey_from_bytes(ctx->libctx, ctx->propq, ctx->kem_info, pub, publen);
  if (pkey == nullptr) return invalid();
  unsigned char buf[kMaxBuf];
  size_t buflen = sizeof buf;
  const int ok = tsrl_hpke_encoded_pubkey(pkey, buf, &buflen);
  EVP_PKEY_free(pkey);
  if (!ok) return internal();
  auto* copy = static_cast<unsigned char*>(TSRL_memdup(buf, buflen));
  if (copy == nullptr) return 0;
  // The old key is released only once the new copy exists, so every failure above leaves it in
  // place.
  TSRL_free(ctx->authpub);
  ctx->authpub = copy;
  ctx->authpublen = buflen;
  return 1;
}

int TSRL_HPKE_CTX_get_seq(TSRL_HPKE_CTX* ctx, uint64_t* seq) {
  if (ctx == nullptr || seq == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  *seq = ctx->seq;
  return 1;
}

int TSRL_HPKE_CTX_set_seq(TSRL_HPKE_CTX* ctx, uint64_t seq) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  // A sender never rewinds its nonce sequence.
  if (ctx->role == TSRL_HPKE_ROLE_SENDER) return invalid();
  ctx->seq = seq;
  return 1;
}

int TSRL_HPKE_encap(TSRL_HPKE_CTX* ctx, unsigned char* enc, size_t* enclen,
                    const unsigned char* pub, size_t publen, const unsigned char* info,
                    size_t infolen) {
  if (ctx == nullptr || enc == nullptr || enclen == nullptr || *enclen == 0 || pub == nullptr ||
      publen == 0 || ctx->role != TSRL_HPKE_ROLE_SENDER || infolen > kMaxInfoLen ||
      (infolen > 0 && info == nullptr))
    return invalid();
  // Asks for sizes with a clear length of 0, because just the encapsulated key's length is needed
  // here.
  size_t minenc = 0, unused = 0;
  if (hpke_expansion(ctx->suite, &minenc, 0, &unused) != 1 || minenc == 0 || *enclen < minenc)
    return invalid();
  // One context serves one encapsulation. If the key schedule fails afterwards, the shared secret
  // remains, so the caller needs a new context.
  if (ctx->shared_secret != nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  if (hpke_encap(ctx, enc, enclen, pub, publen) != 1) return internal();
  return hpke_do_middle(ctx, info, infolen);
}

int TSRL_HPKE_decap(TSRL_HPKE_CTX* ctx, const unsigned char* enc, size_t enclen,
                    EVP_PKEY* recippriv, const unsigned char* info, size_t infolen) {
  if (ctx == nullptr || enc == nullptr || enclen == 0 || recippriv == nullptr ||
      ctx->role != TSRL_HPKE_ROLE_RECEIVER || infolen > kMaxInfoLen ||
      (infolen > 0 && info == nullptr))
    return invalid();
  size_t minenc = 0, unused = 0;
  if (hpke_expansion(ctx->suite, &minenc, 0, &unused) != 1 || minenc == 0 || enclen < minenc)
    return invalid();
  // As for the sender, a context decapsulates successfully once; a failed hpke_decap can be
  // repeated.
  if (ctx->shared_secret != nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  if (hpke_decap(ctx, enc, enclen, recippriv) != 1) return internal();
  return hpke_do_middle(ctx, info, infolen);
}

int TSRL_HPKE_seal(TSRL_HPKE_CTX* ctx, unsigned char* ct, size_t* ctlen, const unsigned char* aad,
                   size_t aadlen, const unsigned char* pt, size_t ptlen) {
  if (ctx == nullptr || ct == nullptr || ctlen == nullptr || *ctlen == 0 || pt == nullptr ||
      ptlen == 0 || ctx->role != TSRL_HPKE_ROLE_SENDER)
    return invalid();
  // Must precede seqnonce, which reads the base nonce unchecked.
  if (message_ready(ctx) != 1) return 0;
  tsrl::Wiped<unsigned char, kNonceLen> nonce;
  seqnonce(ctx, nonce);
  if (hpke_aead_enc(ctx, nonce, aad, aadlen, pt, ptlen, ct, ctlen) != 1) return internal();
  // Advances only after success, so the next message gets a fresh nonce and the two sides stay in
  // step.
  ++ctx->seq;
  return 1;
}

int TSRL_HPKE_open(TSRL_HPKE_CTX* ctx, unsigned char* pt, size_t* ptlen, const unsigned char* aad,
                   size_t aadlen, const unsigned char* ct, size_t ctlen) {
  if (ctx == nullptr || pt == nullptr || ptlen == nullptr || *ptlen == 0 || ct == nullptr ||
      ctlen == 0 || ctx->role != TSRL_HPKE_ROLE_RECEIVER)
    return invalid();
  if (message_ready(ctx) != 1) return 0;
  tsrl::Wiped<unsigned char, kNonceLen> nonce;
  seqnonce(ctx, nonce);
  if (hpke_aead_dec(ctx, nonce, aad, aadlen, ct, ctlen, pt, ptlen) != 1) return internal();
  // A message that fails to open does not use up its number, so a forged one cannot push the
  // recipient out of step with the sender.
  ++ctx->seq;
  return 1;
}

// Works for either role and for export-only suites. It leaves seq alone, and the same label and
// length give the same secret each time; the label may be empty.
int TSRL_HPKE_export(TSRL_HPKE_CTX* ctx, unsigned char* secret, size_t secretlen,
                     const unsigned char* label, size_t labellen) {
  if (ctx == nullptr || secret == nullptr || secretlen == 0 || labellen > kMaxParmLen ||
      (labellen > 0 && label == nullptr))
    return invalid();
  // The exporter secret exists only after a successful encapsulation or decapsulation.
  if (ctx->exportersec == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  EVP_KDF_CTX* kctx = tsrl_kdf_ctx_create("HKDF", ctx->kdf_info->mdname, ctx->libctx, ctx->propq);
  if (kctx == nullptr) return internal();
  unsigned char suite[6];
  suite_id(ctx->suite, suite);
  const int ok =
      tsrl_hpke_labeled_expand(kctx, secret, secretlen, ctx->exportersec, ctx->exporterseclen,
                               kProtocol, suite, 6, "sec", label, labellen);
  EVP_KDF_CTX_free(kctx);
  return ok == 1 ? 1 : internal();
}

}  // extern "C"
