// The one-call enveloping operations: encrypt content for a list of recipient certificates, and
// obtain the content key from a private key, a KEK or a password and decrypt.
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Tries one key-agreement recipient: every encrypted key, or those for cert.
int kari_try(CMS_ContentInfo* cms, CMS_RecipientInfo* ri, EVP_PKEY* pk, X509* cert, X509* peer) {
  // Returns 1 once an encrypted key opens, -1 if the entry matching cert fails to open, and 0 if
  // no entry matched or, without cert, none opened. The caller ends its search on 1 and -1 and
  // moves to the next recipient on 0.
  TESSREL_STACK* reks = CMS_RecipientInfo_kari_get0_reks(ri);
  for (int i = 0; i < TESSREL_sk_num(reks); i++) {
    auto* rek = static_cast<CMS_RecipientEncryptedKey*>(TESSREL_sk_value(reks, i));
    if (cert != nullptr && CMS_RecipientEncryptedKey_cert_cmp(rek, cert) != 0) continue;
    CMS_RecipientInfo_kari_set0_pkey_and_peer(ri, pk, peer);
    const int rv = CMS_RecipientInfo_kari_decrypt(cms, ri, rek);
    // The key is taken off before rv is looked at, so every way out of the loop leaves ri without
    // pk.
    CMS_RecipientInfo_kari_set0_pkey(ri, nullptr);
    if (rv > 0) return 1;
    if (cert != nullptr) return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

// Returns a structure the caller must free, or null with an error raised. One recipient that
// cannot be added fails the whole call; the message is never built for only part of certs.
CMS_ContentInfo* CMS_encrypt_ex(TESSREL_STACK* certs, BIO* data, const EVP_CIPHER* cipher,
                                unsigned int flags, TSRL_LIB_CTX* libctx, const char* propq) {
  // A null cipher skips the flag lookup and takes the EnvelopedData branch. An AEAD cipher such as
  // AES-GCM carries an authentication tag, which needs the AuthEnvelopedData type.
  const bool aead =
      cipher != nullptr && (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0;
  CMS_ContentInfo* cms = aead ? CMS_AuthEnvelopedData_create_ex(cipher, libctx, propq)
                              : CMS_EnvelopedData_create_ex(cipher, libctx, propq);
  if (cms == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CMS_LIB);
  // Frees the half-built structure on every failure return below; only the release before the
  // final return disarms it.
  auto free_cms = tsrl::scope_exit([&] { CMS_ContentInfo_free(cms); });
  for (int i = 0; i < TESSREL_sk_num(certs); i++) {
    auto* recip = static_cast<X509*>(TESSREL_sk_value(certs, i));
    if (CMS_add1_recipient_for_cert(cms, recip, flags) == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_CMS, CMS_R_RECIPIENT_ERROR);
  }
  if ((flags & CMS_DETACHED) == 0) CMS_set_detached(cms, 0);
  // With CMS_STREAM or CMS_PARTIAL set, data is not touched here and the structure comes back
  // unfinished, so the caller has to write the content and finalize it. Otherwise CMS_final
  // consumes data now, after all recipients are in place.
  if ((flags & (CMS_STREAM | CMS_PARTIAL)) == 0 && !CMS_final(cms, data, nullptr, flags))
    return TSRL_FAIL(nullptr, ERR_LIB_CMS, ERR_R_CMS_LIB);
  free_cms.release();
  return cms;
}

CMS_ContentInfo* CMS_encrypt(TESSREL_STACK* certs, BIO* in, const EVP_CIPHER* cipher,
                             unsigned int flags) {
  return CMS_encrypt_ex(certs, in, cipher, flags, nullptr, nullptr);
}

// A return of 1 does not prove that pk opened anything. For key transport without the debug flag,
// failure to open is hidden on purpose, and a wrong key shows up only when the content is
// decrypted.
int CMS_decrypt_set1_pkey_and_peer(CMS_ContentInfo* cms, EVP_PKEY* pk, X509* cert, X509* peer) {
  TESSREL_STACK* ris = CMS_get0_RecipientInfos(cms);
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  int debug = 0;
  if (ris != nullptr && ec != nullptr) {
    debug = ec->debug;
    // Drops the content key of an earlier attempt, so that a failure below cannot leave the old
    // key in use.
    tsrl_cms_env_set0_content_key(ec, nullptr, 0);
  }
  const int ri_type = tsrl_cms_pkey_recipient_type(pk);
  if (ri_type == CMS_RECIPIENT_NONE)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
  bool match_ri = false;
  for (int i = 0; i < TESSREL_sk_num(ris); i++) {
    auto* ri = static_cast<CMS_RecipientInfo*>(TESSREL_sk_value(ris, i));
    const int type = CMS_RecipientInfo_get_type(ri);
    // Recipients of a kind this key cannot serve do not count as a match, which later decides
    // between the hidden failure and the no-matching-recipient error.
    if (tsrl_cms_pkey_supports_recipient_type(pk, type) == 0) continue;
    match_ri = true;
    if (type == CMS_RECIPIENT_KEY_AGREEMENT) {
      const int r = kari_try(cms, ri, pk, cert, peer);
      if (r > 0) return 1;
      // A named key-agreement recipient that fails is reported openly as 0, unlike key transport
      // below. A result of 0 from kari_try only means that the search goes on.
      if (r < 0) return 0;
      continue;
    }
    if (cert != nullptr && CMS_RecipientInfo_ktri_cert_cmp(ri, cert) != 0) continue;
    // The set0 call below takes over a reference, so an extra one is taken first and the caller
    // keeps its own.
    EVP_PKEY_up_ref(pk);
    CMS_RecipientInfo_set0_pkey(ri, pk);
    // Sampled just before the decryption and compared just after it, so that only allocations
    // refused in between count.
    const uint32_t refusals = tsrl_mem_refusals();
    const int r = CMS_RecipientInfo_decrypt(cms, ri);
    CMS_RecipientInfo_set0_pkey(ri, nullptr);
    // Short memory depends on no secret: it fails the call, where a key that does not open
    // goes on with a random content key that tells nothing.
    if (tsrl_mem_refusals() != refusals) {
      if (ec != nullptr) tsrl_cms_env_set0_content_key(ec, nullptr, 0);
      return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_MALLOC_FAILURE);
    }
    if (cert != nullptr) {
      // A named recipient: a wrong key and a damaged encrypted key look the same, the content
      // decryption going on with a random key.
      if (debug == 0) {
        // Queued errors would reveal the failure that the return value hides, so the queue is
        // emptied whatever r was.
        ERR_clear_error();
        return 1;
      }
      if (r > 0) return 1;
      return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_DECRYPT_ERROR);
    }
    // Without a certificate every key-transport recipient is tried, whichever one opens.
    if (r > 0 && (debug != 0 || ri_type != CMS_RECIPIENT_KEY_TRANSPORT)) return 1;
  }
  // Reached after the whole list has been tried. With three key-transport recipients of which the
  // second opens, the third is still tried and 1 is returned here; if none opens the result is the
  // same, so neither the result nor an early exit tells which one fitted.
  if (cert == nullptr && ri_type == CMS_RECIPIENT_KEY_TRANSPORT && match_ri && debug == 0) {
    ERR_clear_error();
    return 1;
  }
  // Also a certificate that names none of the usable recipients matches none.
  if (!match_ri || cert != nullptr) ERR_raise(ERR_LIB_CMS, CMS_R_NO_MATCHING_RECIPIENT);
  return 0;
}

int CMS_decrypt_set1_pkey(CMS_ContentInfo* cms, EVP_PKEY* pk, X509* cert) {
  if (cms == nullptr || pk == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  return CMS_decrypt_set1_pkey_and_peer(cms, pk, cert, nullptr);
}

// With id, the first KEK recipient bearing it decides the outcome. Without id, each KEK recipient
// is tried until one opens, and the errors of failed tries are cleared on the way.
int CMS_decrypt_set1_key(CMS_ContentInfo* cms, unsigned char* key, size_t keylen,
                         const unsigned char* id, size_t idlen) {
  TESSREL_STACK* ris = CMS_get0_RecipientInfos(cms);
  bool tried = false;
  for (int i = 0; i < TESSREL_sk_num(ris); i++) {
    auto* ri = static_cast<CMS_RecipientInfo*>(TESSREL_sk_value(ris, i));
    if (CMS_RecipientInfo_get_type(ri) != CMS_RECIPIENT_KEK) continue;
    if (id != nullptr && CMS_RecipientInfo_kekri_id_cmp(ri, id, idlen) != 0) continue;
    tried = true;
    // The caller's key is borrowed: set, used and taken off again.
    CMS_RecipientInfo_set0_key(ri, key, keylen);
    const int r = CMS_RecipientInfo_decrypt(cms, ri);
    CMS_RecipientInfo_set0_key(ri, nullptr, 0);
    if (r > 0) return 1;
    if (id != nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_DECRYPT_ERROR);
    ERR_clear_error();
  }
  if (!tried) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_MATCHING_RECIPIENT);
  return 0;
}

// Password recipients carry no identifier to select by here, so each is tried in turn until one
// opens. The password is attached only for the length of one try.
int CMS_decrypt_set1_password(CMS_ContentInfo* cms, unsigned char* pass, long passlen) {
  if (cms == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  TESSREL_STACK* ris = CMS_get0_RecipientInfos(cms);
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  if (ec != nullptr) tsrl_cms_env_set0_content_key(ec, nullptr, 0);
  bool tried = false;
  for (int i = 0; i < TESSREL_sk_num(ris); i++) {
    auto* ri = static_cast<CMS_RecipientInfo*>(TESSREL_sk_value(ris, i));
    if (CMS_RecipientInfo_get_type(ri) != CMS_RECIPIENT_PASSWORD) continue;
    tried = true;
    CMS_RecipientInfo_set0_password(ri, pass, passlen);
    const int r = CMS_RecipientInfo_decrypt(cms, ri);
    CMS_RecipientInfo_set0_password(ri, nullptr, 0);
    if (r > 0) return 1;
  }
  if (!tried) return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_NO_MATCHING_RECIPIENT);
  return 0;
}

// The content key comes either from pk here or, when pk is null, from an earlier CMS_decrypt_set1
// call on the same cms.
int CMS_decrypt(CMS_ContentInfo* cms, EVP_PKEY* pk, X509* cert, BIO* dcont, BIO* out,
                unsigned int flags) {
  if (cms == nullptr) return TSRL_FAIL(0, ERR_LIB_CMS, ERR_R_PASSED_NULL_PARAMETER);
  const int nid = OBJ_obj2nid(CMS_get0_type(cms));
  if (nid != NID_pkcs7_envelopedData && nid != NID_id_smime_ct_authEnvelopedData)
    return TSRL_FAIL(0, ERR_LIB_CMS, CMS_R_TYPE_NOT_ENVELOPED_DATA);
  if (dcont == nullptr && !tsrl_cms_has_content(cms)) return 0;
  CMS_EncryptedContentInfo* ec = tsrl_cms_get0_env_content_info(cms);
  if (ec == nullptr) return 0;
  // Both marks must be set before the key is tried: CMS_decrypt_set1_pkey_and_peer reads debug to
  // choose whether a failure is hidden or reported.
  ec->no_cert = cert == nullptr ? 1 : 0;
  ec->debug = (flags & CMS_DEBUG_DECRYPT) != 0 ? 1 : 0;
  // A call with only cms and flags just records the marks above, which lets a caller set the debug
  // mode before calling a set1 function itself.
  if (pk == nullptr && cert == nullptr && dcont == nullptr && out == nullptr) return 1;
  if (pk != nullptr && CMS_decrypt_set1_pkey_and_peer(cms, pk, cert, nullptr) == 0) return 0;
  BIO* chain = CMS_dataInit(cms, dcont);
  if (chain == nullptr) return 0;
  const bool ok = tsrl_cms_copy_content(out, chain, flags);
  // Frees the filters stacked by CMS_dataInit but stops at dcont, which stays with the caller.
  tsrl_cms_free_upto(chain, dcont);
  return ok ? 1 : 0;
}

}  // extern "C"
