// Delta revocation lists (RFC 5280 section 5.2.4): the entries of a newer list that a base list
// lacks, under a delta indicator that names the base list's number.
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// The list's only extension of that NID is equal in both lists, or absent from both.
bool extension_match(const X509_CRL* a, const X509_CRL* b, int nid) {
  // Absence and repetition stay apart here: a missing extension gives true with *v null, and only
  // a second one of the same NID gives false.
  const auto value = [nid](const X509_CRL* crl, const ASN1_OCTET_STRING** v) {
    *v = nullptr;
    for (int i = 0; i < TESSREL_sk_num(crl->crl.extensions); ++i) {
      const auto* ext =
          static_cast<const X509_EXTENSION*>(TESSREL_sk_value(crl->crl.extensions, i));
      if (OBJ_obj2nid(ext->object) != nid) continue;
      if (*v != nullptr) return false;
      *v = &ext->value;
    }
    return true;
  };
  const ASN1_OCTET_STRING* va = nullptr;
  const ASN1_OCTET_STRING* vb = nullptr;
  // A repeated extension in either list counts as a mismatch, even when its copies are equal.
  if (!value(a, &va) || !value(b, &vb)) return false;
  // With a null on either side the pointers are equal only if both are null, so an extension
  // present in just one list is a mismatch.
  if (va == nullptr || vb == nullptr) return va == vb;
  return ASN1_OCTET_STRING_cmp(va, vb) == 0;
}

// Appends ext to the list's extensions; the list then owns it.
bool add_extension(X509_CRL* crl, X509_EXTENSION* ext) {
  if (crl->crl.extensions == nullptr && (crl->crl.extensions = TESSREL_sk_new_null()) == nullptr)
    return false;
  // On failure ext still belongs to the caller, who must free it. Nothing after the push can fail,
  // so that free never hits an extension the list already holds.
  if (TESSREL_sk_push(crl->crl.extensions, ext) == 0) return false;
  crl->crl.enc.modified = 1;
  return true;
}

// The critical delta CRL indicator holding the base list's number.
bool add_delta_indicator(X509_CRL* crl, const ASN1_INTEGER* base_number) {
  X509_EXTENSION* ext = X509_EXTENSION_new();
  if (ext == nullptr) return false;
  unsigned char* der = nullptr;
  // The null der makes the encoder allocate the buffer. ASN1_STRING_set copies the bytes, so the
  // buffer is freed below on success and failure alike.
  const int len = i2d_ASN1_INTEGER(base_number, &der);
  ext->object = OBJ_nid2obj(NID_deltaCRL);
  ext->critical = 0xff;
  const bool ok = len > 0 && ext->object != nullptr && ASN1_STRING_set(&ext->value, der, len) &&
                  add_extension(crl, ext);
  TSRL_free(der);
  // Adding to the list is the last term of ok, so a false ok means the list did not take ext.
  if (!ok) X509_EXTENSION_free(ext);
  return ok;
}

// Gives the reason code that rules out a delta between the two lists, or 0 when none does. Both
// numbers are known to be present before they are compared, and the signature checks come last,
// only when a key is given.
int refusal(const X509_CRL* base, const X509_CRL* newer, EVP_PKEY* skey) {
  if (base->base_crl_number != nullptr || newer->base_crl_number != nullptr)
    return X509_R_CRL_ALREADY_DELTA;
  if (base->crl_number == nullptr || newer->crl_number == nullptr) return X509_R_NO_CRL_NUMBER;
  if (X509_NAME_cmp(base->crl.issuer, newer->crl.issuer) != 0) return X509_R_ISSUER_MISMATCH;
  if (!extension_match(base, newer, NID_authorityKeyIdentifier)) return X509_R_AKID_MISMATCH;
  if (!extension_match(base, newer, NID_issuingDistributionPoint)) return X509_R_IDP_MISMATCH;
  // With a base numbered 7, a newer list numbered 7 or 6 is refused and one numbered 8 passes.
  if (ASN1_INTEGER_cmp(newer->crl_number, base->crl_number) <= 0) return X509_R_NEWER_CRL_NOT_NEWER;
  if (skey != nullptr && (X509_CRL_verify(const_cast<X509_CRL*>(base), skey) <= 0 ||
                          X509_CRL_verify(const_cast<X509_CRL*>(newer), skey) <= 0))
    return X509_R_CRL_VERIFY_FAILURE;
  return 0;
}

}  // namespace

// The flags argument has no meaning yet and is not read.
extern "C" X509_CRL* X509_CRL_diff(X509_CRL* base, X509_CRL* newer, EVP_PKEY* skey,
                                   const EVP_MD* md, unsigned int) {
  if (const int reason = refusal(base, newer, skey); reason != 0)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, reason);
  X509_CRL* crl = X509_CRL_new_ex(base->libctx, base->propq);
  if (crl == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_X509_LIB);
  // From here on each early return frees the partly built list, until release() near the end
  // leaves it to the caller.
  auto drop = tsrl::scope_exit([&] { X509_CRL_free(crl); });
  // Version value 1 means v2, the version that allows list extensions. The issuer and both times
  // come from newer, only the indicator's number from base.
  if (!X509_CRL_set_version(crl, 1) || !X509_CRL_set_issuer_name(crl, newer->crl.issuer) ||
      !X509_CRL_set1_lastUpdate(crl, newer->crl.lastUpdate) ||
      !X509_CRL_set1_nextUpdate(crl, newer->crl.nextUpdate) ||
      !add_delta_indicator(crl, base->crl_number))
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_X509_LIB);
  // The CRL number of newer is copied with the rest. A base numbered 7 and a newer list numbered 9
  // give a delta with number 9 and indicator 7, which is_delta_of can pair with complete lists
  // numbered 7 or 8.
  for (int i = 0; i < TESSREL_sk_num(newer->crl.extensions); ++i) {
    X509_EXTENSION* ext = X509_EXTENSION_dup(
        static_cast<const X509_EXTENSION*>(TESSREL_sk_value(newer->crl.extensions, i)));
    if (ext == nullptr || !add_extension(crl, ext)) {
      X509_EXTENSION_free(ext);
      return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_X509_LIB);
    }
  }
  for (int i = 0; i < TESSREL_sk_num(newer->crl.revoked); ++i) {
    auto* rev = static_cast<X509_REVOKED*>(TESSREL_sk_value(newer->crl.revoked, i));
    X509_REVOKED* found = nullptr;
    // Entries are compared by serial number: base {5, 9} and newer {5, 9, 12} leave only 12 for
    // the delta.
    if (X509_CRL_get0_by_serial(base, &found, &rev->serialNumber) > 0) continue;
    // newer keeps its own entry, so the delta gets a duplicate, which stays ours to free if adding
    // it fails.
    X509_REVOKED* copy = X509_REVOKED_dup(rev);
    if (copy == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_ASN1_LIB);
    if (!X509_CRL_add0_revoked(crl, copy)) {
      X509_REVOKED_free(copy);
      return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_X509_LIB);
    }
  }
  // Signing comes last so that the signature covers the extensions and entries added above.
  // Without a key or a digest the delta is returned unsigned.
  if (skey != nullptr && md != nullptr && !X509_CRL_sign(crl, skey, md))
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_X509_LIB);
  drop.release();
  return crl;
}
