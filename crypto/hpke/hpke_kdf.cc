// The HKDF steps of RFC 9180 section 4: raw extract and expand, and the labelled forms that put
// "HPKE-v1", a protocol label, the suite id and the step's label in front of the input.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/hpke_util.h"
#include "internal/mem.h"
#include "internal/packet.h"
#include "internal/scope_exit.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

// sizeof counts the terminating NUL, so one is taken off: "HPKE-v1" occupies 8 bytes and gives 7.
// This only works while kTsrlHpkeVersion is an array; with a pointer, sizeof would give the
// pointer's size.
constexpr size_t kVersionLen = sizeof(kTsrlHpkeVersion) - 1;
constexpr int kModeExtract = 1;
constexpr int kModeExpand = 2;

// One HKDF derivation; the salt, key and info enter only when given.
int kdf_derive(EVP_KDF_CTX* kctx, unsigned char* out, size_t outlen, int mode,
               const unsigned char* salt, size_t saltlen, const unsigned char* ikm, size_t ikmlen,
               const unsigned char* info, size_t infolen) {
  // Room for mode, salt, key, info and the end marker, which is exactly five. A further parameter
  // needs a larger array.
  TSRL_PARAM params[5];
  // The entries hold pointers to the caller's buffers and to the local mode, so all of them must
  // stay alive until EVP_KDF_derive returns.
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_int("mode", &mode);
  // The pointer decides, not the length: a non-null salt of length 0 is still passed on, as an
  // empty string.
  if (salt != nullptr)
    *p++ = TSRL_PARAM_construct_octet_string("salt", const_cast<unsigned char*>(salt), saltlen);
  if (ikm != nullptr)
    *p++ = TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(ikm), ikmlen);
  if (info != nullptr)
    *p++ = TSRL_PARAM_construct_octet_string("info", const_cast<unsigned char*>(info), infolen);
  *p = TSRL_PARAM_construct_end();
  // Zero and negative results both count as failure and come back to the callers as 0 with an
  // error recorded.
  if (EVP_KDF_derive(kctx, out, outlen, params) <= 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_DURING_DERIVATION);
  return 1;
}

// Writes the parts in order into buf of exactly len bytes, after the output length as two bytes
// when one is given; false when they do not fit.
bool put_labelled(unsigned char* buf, size_t len, const size_t* outlen, const char* protocol_label,
                  const unsigned char* suiteid, size_t suiteidlen, const char* label,
                  const unsigned char* tail, size_t taillen) {
  // The packet writes straight into buf and allocates no output of its own. The callers later hand
  // len, not a written count, to the KDF, so their length sum and the parts written here must
  // change together.
  WPACKET pkt;
  if (!WPACKET_init_static_len(&pkt, buf, len, 0)) return false;
  // The chain stops at the first part that fails, and the packet is finished only after the last
  // one. The order of the parts is fixed by the RFC; changing it would derive different secrets
  // from those of a peer.
  const bool ok = (outlen == nullptr || WPACKET_put_bytes(&pkt, *outlen, 2)) &&
                  WPACKET_memcpy(&pkt, kTsrlHpkeVersion, kVersionLen) &&
                  WPACKET_memcpy(&pkt, protocol_label, std::strlen(protocol_label)) &&
                  WPACKET_memcpy(&pkt, suiteid, suiteidlen) &&
                  WPACKET_memcpy(&pkt, label, std::strlen(label)) &&
                  WPACKET_memcpy(&pkt, tail, taillen) && WPACKET_finish(&pkt);
  // A packet that was not finished still has to be cleaned up.
  if (!ok) WPACKET_cleanup(&pkt);
  return ok;
}

}  // namespace

// Returns a context that the caller must free, or null. With a null mdname the context comes back
// with no digest set, and propq is then used for the fetch alone.
EVP_KDF_CTX* tsrl_kdf_ctx_create(const char* kdfname, const char* mdname, TSRL_LIB_CTX* libctx,
                                 const char* propq) {
  EVP_KDF* kdf = EVP_KDF_fetch(libctx, kdfname, propq);
  if (kdf == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_FETCH_FAILED);
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  // The context keeps the algorithm alive by itself, so the fetched reference is dropped at once,
  // whether or not the context was created.
  EVP_KDF_free(kdf);
  if (kctx == nullptr || mdname == nullptr) return kctx;
  TSRL_PARAM params[3];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(mdname), 0);
  if (propq != nullptr)
    *p++ = TSRL_PARAM_construct_utf8_string("properties", const_cast<char*>(propq), 0);
  *p = TSRL_PARAM_construct_end();
  if (EVP_KDF_CTX_set_params(kctx, params) <= 0) {
    // A context without the requested digest must not reach the caller, so it is freed here.
    EVP_KDF_CTX_free(kctx);
    return nullptr;
  }
  return kctx;
}

// Plain extract: ikm goes in as the KDF's key, and the null info leaves that parameter out.
int tsrl_hpke_kdf_extract(EVP_KDF_CTX* kctx, unsigned char* prk, size_t prklen,
                          const unsigned char* salt, size_t saltlen, const unsigned char* ikm,
                          size_t ikmlen) {
  return kdf_derive(kctx, prk, prklen, kModeExtract, salt, saltlen, ikm, ikmlen, nullptr, 0);
}

// Plain expand: prk takes the key slot that ikm has in the extract step, and no salt is passed.
int tsrl_hpke_kdf_expand(EVP_KDF_CTX* kctx, unsigned char* okm, size_t okmlen,
                         const unsigned char* prk, size_t prklen, const unsigned char* info,
                         size_t infolen) {
  return kdf_derive(kctx, okm, okmlen, kModeExpand, nullptr, 0, prk, prklen, info, infolen);
}

int tsrl_hpke_labeled_extract(EVP_KDF_CTX* kctx, unsigned char* prk, size_t prklen,
                              const unsigned char* salt, size_t saltlen, const char* protocol_label,
                              const unsigned char* suiteid, size_t suiteidlen, const char* label,
                              const unsigned char* ikm, size_t ikmlen) {
  // labeled_ikm = "HPKE-v1" || suite_id || label || ikm: it carries the secret, so it is wiped.
  const size_t len =
      kVersionLen + std::strlen(protocol_label) + suiteidlen + std::strlen(label) + ikmlen;
  // For example, an empty protocol label, a 5-byte suite id, a 7-character label and 32 bytes of
  // ikm need 7 + 0 + 5 + 7 + 32 = 51 bytes.
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(len));
  if (buf == nullptr) return 0;
  // Set up only once buf is known to be non-null. It runs on each return below, after the
  // derivation in the return statement has finished reading buf.
  auto wipe = tsrl::scope_exit([&] { TSRL_clear_free(buf, len); });
  if (!put_labelled(buf, len, nullptr, protocol_label, suiteid, suiteidlen, label, ikm, ikmlen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  return kdf_derive(kctx, prk, prklen, kModeExtract, salt, saltlen, buf, len, nullptr, 0);
}

int tsrl_hpke_labeled_expand(EVP_KDF_CTX* kctx, unsigned char* okm, size_t okmlen,
                             const unsigned char* prk, size_t prklen, const char* protocol_label,
                             const unsigned char* suiteid, size_t suiteidlen, const char* label,
                             const unsigned char* info, size_t infolen) {
  // labeled_info = I2OSP(L, 2) || "HPKE-v1" || suite_id || label || info.
  const size_t len =
      2 + kVersionLen + std::strlen(protocol_label) + suiteidlen + std::strlen(label) + infolen;
  // For example, an empty protocol label, a 10-byte suite id, a 3-character label and 32 bytes of
  // info need 2 + 7 + 0 + 10 + 3 + 32 = 54 bytes.
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(len));
  if (buf == nullptr) return 0;
  // prk is never copied into this buffer but goes to the KDF separately, so a plain free is used
  // instead of the wipe in the extract step.
  auto release = tsrl::scope_exit([&] { TSRL_free(buf); });
  // The requested length is part of the input, so asking for 16 bytes does not give the first 16
  // bytes of a 32-byte request.
  if (!put_labelled(buf, len, &okmlen, protocol_label, suiteid, suiteidlen, label, info, infolen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  return kdf_derive(kctx, okm, okmlen, kModeExpand, nullptr, 0, prk, prklen, buf, len);
}
