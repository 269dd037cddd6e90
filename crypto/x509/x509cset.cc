// The setters and getters of revocation lists and their entries. A setter that changes the body
// marks its kept encoding stale, so that the next encoding and signature are made afresh.
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

extern "C" int X509_CRL_set_version(X509_CRL* x, long version) {
  if (x == nullptr) return 0;
  // The version is optional in a revocation list, so the integer may have to be created on the
  // first call. Version 2 is set with the number 1.
  if (x->crl.version == nullptr && (x->crl.version = ASN1_INTEGER_new()) == nullptr) return 0;
  if (!ASN1_INTEGER_set(x->crl.version, version)) return 0;
  // Marked after the change has succeeded, so a failed set does not force a new encoding.
  x->crl.enc.modified = 1;
  return 1;
}

extern "C" int X509_CRL_set_issuer_name(X509_CRL* x, const X509_NAME* name) {
  // The list gets its own copy, and name stays with the caller.
  if (x == nullptr || !X509_NAME_set(&x->crl.issuer, name)) return 0;
  x->crl.enc.modified = 1;
  return 1;
}

extern "C" int X509_CRL_set1_lastUpdate(X509_CRL* x, const ASN1_TIME* tm) {
  if (x == nullptr || tm == nullptr) return 0;
  // The helper receives the addresses of both the stale mark and the field, so no separate marking
  // follows here.
  return tsrl_x509_set1_time(&x->crl.enc.modified, &x->crl.lastUpdate, tm);
}

extern "C" int X509_CRL_set1_nextUpdate(X509_CRL* x, const ASN1_TIME* tm) {
  // Unlike for lastUpdate, a null tm is not refused here but reaches the helper.
  if (x == nullptr) return 0;
  return tsrl_x509_set1_time(&x->crl.enc.modified, &x->crl.nextUpdate, tm);
}

extern "C" long X509_CRL_get_version(const X509_CRL* crl) {
  return ASN1_INTEGER_get(crl->crl.version);
}

extern "C" const ASN1_TIME* X509_CRL_get0_lastUpdate(const X509_CRL* crl) {
  return crl->crl.lastUpdate;
}

// nextUpdate is an optional field, so callers must expect null.
extern "C" const ASN1_TIME* X509_CRL_get0_nextUpdate(const X509_CRL* crl) {
  return crl->crl.nextUpdate;
}

// Lends the same object as the get0 form, but writable. A change made through this pointer does
// not set the stale mark as the setters do; the same goes for the next two getters.
extern "C" ASN1_TIME* X509_CRL_get_lastUpdate(X509_CRL* crl) { return crl->crl.lastUpdate; }

extern "C" ASN1_TIME* X509_CRL_get_nextUpdate(X509_CRL* crl) { return crl->crl.nextUpdate; }

extern "C" X509_NAME* X509_CRL_get_issuer(const X509_CRL* crl) { return crl->crl.issuer; }

extern "C" const TESSREL_STACK* X509_CRL_get0_extensions(const X509_CRL* crl) {
  return crl->crl.extensions;
}

// Lends the list's own stack of entries, which may be null when nothing is revoked.
extern "C" TESSREL_STACK* X509_CRL_get_REVOKED(X509_CRL* crl) { return crl->crl.revoked; }

extern "C" void X509_CRL_get0_signature(const X509_CRL* crl, const ASN1_BIT_STRING** psig,
                                        const X509_ALGOR** palg) {
  // Null outputs are skipped; the pointers lead into crl and live as long as it does.
  if (psig != nullptr) *psig = &crl->signature;
  if (palg != nullptr) *palg = &crl->sig_alg;
}

extern "C" int X509_CRL_get_signature_nid(const X509_CRL* crl) {
  return OBJ_obj2nid(crl->sig_alg.algorithm);
}

extern "C" const ASN1_INTEGER* X509_REVOKED_get0_serialNumber(const X509_REVOKED* x) {
  return &x->serialNumber;
}

extern "C" const ASN1_TIME* X509_REVOKED_get0_revocationDate(const X509_REVOKED* x) {
  return x->revocationDate;
}

extern "C" const TESSREL_STACK* X509_REVOKED_get0_extensions(const X509_REVOKED* r) {
  return r->extensions;
}

extern "C" int X509_REVOKED_set_serialNumber(X509_REVOKED* x, ASN1_INTEGER* serial) {
  if (x == nullptr) return 0;
  // An entry handed its own serial has nothing to copy and succeeds.
  if (serial != &x->serialNumber && !ASN1_STRING_copy(&x->serialNumber, serial)) return 0;
  return 1;
}

extern "C" int X509_REVOKED_set_revocationDate(X509_REVOKED* r, ASN1_TIME* tm) {
  if (r == nullptr || tm == nullptr) return 0;
  // The null says there is no stale mark to set. Neither entry setter marks the list that holds
  // the entry.
  return tsrl_x509_set1_time(nullptr, &r->revocationDate, tm);
}
