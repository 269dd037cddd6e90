// SCTs and logs built from base64 fields, as log lists and log operators publish them.
#include <cstring>

#include "crypto/ct/ct_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/evp_encode.h"
#include "tessrel/x509.h"

// Decodes base64 fields and assembles an SCT or a log from them. ct_base64_decode does the
// decoding for both builders: it returns the length and a buffer the caller owns, or a negative
// value with nothing left to free. SCT_new_from_base64 hands the decoded log id and extensions
// over to the SCT and parses the signature out of a temporary buffer. CTLOG_new_from_base64_ex
// parses a public key and gives it to the new log.
int ct_base64_decode(const char* in, unsigned char** out) {
  const size_t inlen = strlen(in);
  if (inlen == 0) {
    *out = nullptr;
    return 0;
  }
  // The block decoder takes an int length; longer texts are no field of ours.
  if (inlen > 0x7FFFFFF0) return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_BASE64_DECODE_ERROR);
  // Four characters give three bytes: "QUJDRA==" has 8, so 6 bytes are reserved and decoded, and
  // the two '=' bring the result down to 4.
  const size_t outlen = (inlen / 4) * 3;
  auto* outbuf = static_cast<unsigned char*>(TSRL_malloc(outlen > 0 ? outlen : 1));
  if (outbuf == nullptr) return -1;
  int outlen_i =
      EVP_DecodeBlock(outbuf, reinterpret_cast<const unsigned char*>(in), static_cast<int>(inlen));
  if (outlen_i < 0) {
    TSRL_free(outbuf);
    return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_BASE64_DECODE_ERROR);
  }
  // The block decoder counts padding as data: take one byte off for each '='.
  for (size_t i = inlen; i > 0 && in[i - 1] == '='; --i) {
    --outlen_i;
    // A third '=' is an error, since a base64 group ends in two at most.
    if (inlen - i + 1 > 2) {
      TSRL_free(outbuf);
      return -1;
    }
  }
  *out = outbuf;
  return outlen_i;
}

extern "C" SCT* SCT_new_from_base64(unsigned char version, const char* logid_base64,
                                    ct_log_entry_type_t entry_type, uint64_t timestamp,
                                    const char* extensions_base64, const char* signature_base64) {
  SCT* sct = SCT_new();
  if (sct == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CT, ERR_R_CT_LIB);
  auto drop = tsrl::scope_exit([&] { SCT_free(sct); });

  // The version must come first, because o2i_SCT_signature refuses an SCT that is not v1.
  if (!SCT_set_version(sct, static_cast<sct_version_t>(version)))
    return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_SCT_UNSUPPORTED_VERSION);

  unsigned char* dec = nullptr;
  int declen = ct_base64_decode(logid_base64, &dec);
  if (declen < 0) return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_BASE64_DECODE_ERROR);
  // On success the SCT owns the buffer; only a refusal leaves it to be freed here.
  if (!SCT_set0_log_id(sct, dec, static_cast<size_t>(declen))) {
    TSRL_free(dec);
    return nullptr;
  }

  declen = ct_base64_decode(extensions_base64, &dec);
  if (declen < 0) return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_BASE64_DECODE_ERROR);
  SCT_set0_extensions(sct, dec, static_cast<size_t>(declen));

  declen = ct_base64_decode(signature_base64, &dec);
  if (declen < 0) return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_BASE64_DECODE_ERROR);
  const unsigned char* p = dec;
  // The parser copies the signature bytes, so the decoded buffer can go at once. An empty text
  // gives length 0, which it rejects.
  const int siglen = o2i_SCT_signature(sct, &p, static_cast<size_t>(declen));
  TSRL_free(dec);
  if (siglen <= 0) return nullptr;

  SCT_set_timestamp(sct, timestamp);
  if (!SCT_set_log_entry_type(sct, entry_type)) return nullptr;
  drop.release();
  return sct;
}

extern "C" int CTLOG_new_from_base64_ex(CTLOG** ct_log, const char* pkey_base64, const char* name,
                                        TSRL_LIB_CTX* libctx, const char* propq) {
  if (ct_log == nullptr) return TSRL_FAIL(0, ERR_LIB_CT, ERR_R_PASSED_INVALID_ARGUMENT);
  unsigned char* der = nullptr;
  const int derlen = ct_base64_decode(pkey_base64, &der);
  if (derlen < 0) return TSRL_FAIL(0, ERR_LIB_CT, CT_R_LOG_CONF_INVALID_KEY);
  // The decoder advances p, so der keeps the start of the buffer for the free.
  const unsigned char* p = der;
  EVP_PKEY* pkey = d2i_PUBKEY_ex(nullptr, &p, derlen, libctx, propq);
  TSRL_free(der);
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_CT, CT_R_LOG_CONF_INVALID_KEY);
  *ct_log = CTLOG_new_ex(pkey, name, libctx, propq);
  // CTLOG_new_ex takes the key only when it succeeds, so after a failure it is freed here.
  if (*ct_log == nullptr) {
    EVP_PKEY_free(pkey);
    return 0;
  }
  return 1;
}

extern "C" int CTLOG_new_from_base64(CTLOG** ct_log, const char* pkey_base64, const char* name) {
  return CTLOG_new_from_base64_ex(ct_log, pkey_base64, name, nullptr, nullptr);
}
