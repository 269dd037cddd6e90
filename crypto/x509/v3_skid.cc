// Key identifiers as octet strings: the subject key identifier (RFC 5280 section 4.2.1.2) with
// the SHA-1 of the key bits it computes, the audit identity, and octet strings as hex text.
#include <cstring>

#include "crypto/x509/v3_methods.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/o_str.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509.h"

namespace {

// Converts octet-string extensions to and from hex text, and computes a key identifier as the
// SHA-1 of a public key's bits. For the subject key identifier, s2i_skey_id handles the words
// "none" and "hash" and leaves other text to s2i_ASN1_OCTET_STRING; "hash" goes to
// tsrl_x509_pubkey_hash with the key of the subject in the context. Both extension records share
// the same hex output.
ASN1_OCTET_STRING* s2i_skey_id(X509V3_EXT_METHOD* method, X509V3_CTX* ctx, const char* str) {
  if (str != nullptr && strcmp(str, "none") == 0) return ASN1_OCTET_STRING_new();
  if (str == nullptr || strcmp(str, "hash") != 0) return s2i_ASN1_OCTET_STRING(method, ctx, str);
  // A test context has no real subject, so an empty string stands in for the hash. The order
  // matters: the next check would reject such a context.
  if (ctx != nullptr && (ctx->flags & X509V3_CTX_TEST)) return ASN1_OCTET_STRING_new();
  if (ctx == nullptr || (ctx->subject_cert == nullptr && ctx->subject_req == nullptr))
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_NO_SUBJECT_DETAILS);
  return tsrl_x509_pubkey_hash(ctx->subject_cert != nullptr
                                   ? X509_get_X509_PUBKEY(ctx->subject_cert)
                                   : X509_REQ_get_X509_PUBKEY(ctx->subject_req));
}

constexpr tsrl::v3::Conversions kSkid = {.i2s = tsrl::v3::i2s<i2s_ASN1_OCTET_STRING>,
                                         .s2i = tsrl::v3::s2i<s2i_skey_id>};
// Unlike kSkid, this set treats "hash" and "none" as ordinary hex input.
constexpr tsrl::v3::Conversions kOctets = {.i2s = tsrl::v3::i2s<i2s_ASN1_OCTET_STRING>,
                                           .s2i = tsrl::v3::s2i<s2i_ASN1_OCTET_STRING>};

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_skey_id =
    tsrl::v3::item_method(NID_subjectKeyIdentifier, 0, ASN1_OCTET_STRING_it, kSkid);
constexpr X509V3_EXT_METHOD tsrl_v3_audit_identity =
    tsrl::v3::item_method(NID_ac_auditIdentity, 0, ASN1_OCTET_STRING_it, kOctets);

// Returns a new octet string owned by the caller, or null on failure.
ASN1_OCTET_STRING* tsrl_x509_pubkey_hash(X509_PUBKEY* pubkey) {
  if (pubkey == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_NO_PUBLIC_KEY);
  TSRL_LIB_CTX* libctx = nullptr;
  const char* propq = nullptr;
  // The digest is fetched with the library context and property query of the key itself, so the
  // hash uses the providers chosen for that key.
  if (!tsrl_x509_PUBKEY_get0_libctx(&libctx, &propq, pubkey)) return nullptr;
  EVP_MD* sha1 = EVP_MD_fetch(libctx, "SHA1", propq);
  if (sha1 == nullptr) return nullptr;
  const unsigned char* pk = nullptr;
  int pklen = 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdlen = 0;
  // Stays null unless the chain below reaches its allocation. If reading the key or hashing fails,
  // the chain stops and null is returned; its body runs only when the new string could not be
  // filled.
  ASN1_OCTET_STRING* oct = nullptr;
  // The key bits of the subject public key, without the BIT STRING's unused-bits octet
  // (RFC 5280 section 4.2.1.2, method 1).
  if (X509_PUBKEY_get0_param(nullptr, &pk, &pklen, nullptr, pubkey) &&
      EVP_Digest(pk, static_cast<size_t>(pklen), md, &mdlen, sha1, nullptr) &&
      (oct = ASN1_OCTET_STRING_new()) != nullptr &&
      !ASN1_OCTET_STRING_set(oct, md, static_cast<int>(mdlen))) {
    ASN1_OCTET_STRING_free(oct);
    oct = nullptr;
  }
  // Balances the fetch on success and failure alike.
  EVP_MD_free(sha1);
  return oct;
}

extern "C" {

char* i2s_ASN1_OCTET_STRING(X509V3_EXT_METHOD* /*method*/, const ASN1_OCTET_STRING* oct) {
  if (oct == nullptr) return nullptr;
  // The result is a new string the caller must free, in the form "01:AB" for the two octets 01 and
  // AB.
  return TESSREL_buf2hexstr(oct->data, oct->length);
}

ASN1_OCTET_STRING* s2i_ASN1_OCTET_STRING(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                                         const char* str) {
  ASN1_OCTET_STRING* oct = ASN1_OCTET_STRING_new();
  if (oct == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  long length = 0;
  unsigned char* bytes = TESSREL_hexstr2buf(str, &length);
  if (bytes == nullptr) {
    ASN1_OCTET_STRING_free(oct);
    return nullptr;
  }
  // Hands the buffer over to oct without copying, so bytes must not be freed here.
  ASN1_STRING_set0(oct, bytes, static_cast<int>(length));
  return oct;
}

}  // extern "C"
