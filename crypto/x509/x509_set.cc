// The certificate's field getters and setters, its signature information and its type
// classification. Every setter that changes the body marks it modified, which also drops the
// extension cache so that the cached digest never describes an older certificate.
#include <iterator>

#include "crypto/x509/pcy_local.h"
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/ameth.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

// Reads and changes the fields of a certificate, and derives from them the strength of its
// signature and the classes of its key and signer. The body setters store the new value first and
// come here last, so a failed set leaves the encoding and caches alone. The flag forces a fresh
// DER, and ex_cached and ex_flags are cleared together so that the next user of the extension
// cache fills it again. The policy pointer is nulled because a second call would otherwise free it
// twice. The distinguishing identifier is not part of the body, so its setter skips this step.
void tsrl_x509_mark_modified(X509* x) {
  x->cert_info.enc.modified = 1;
  // The cached extension data, SHA-1 and policies are derived from the old body; refilled on
  // demand.
  x->ex_cached = 0;
  x->ex_flags = 0;
  tsrl_policy_cache_free(x->policy_cache);
  x->policy_cache = nullptr;
}

extern "C" long X509_get_version(const X509* x) {
  // The version field has v1 as its default in X.509, so an absent one reads as 0, the number that
  // stands for v1.
  if (x->cert_info.version == nullptr) return 0;
  return ASN1_INTEGER_get(x->cert_info.version);
}

extern "C" int X509_set_version(X509* x, long version) {
  if (x == nullptr) return 0;
  // Setting the value already there keeps the encoding and the caches.
  if (version == X509_get_version(x)) return 1;
  // DER omits a field equal to its default, so v1 is stored as no integer at all. Going from 0 to
  // 2 (v3) allocates one, and going back to 0 frees it.
  if (version == 0) {
    ASN1_INTEGER_free(x->cert_info.version);
    x->cert_info.version = nullptr;
  } else {
    ASN1_INTEGER* v = x->cert_info.version;
    if (v == nullptr && (v = ASN1_INTEGER_new()) == nullptr) return 0;
    if (!ASN1_INTEGER_set(v, version)) {
      // Free v only if it was allocated here; an integer the certificate already held is still in
      // use.
      if (x->cert_info.version == nullptr) ASN1_INTEGER_free(v);
      return 0;
    }
    x->cert_info.version = v;
  }
  tsrl_x509_mark_modified(x);
  return 1;
}

// The serial is embedded in the certificate, so the pointer must not be freed and lasts as long as
// x.
extern "C" ASN1_INTEGER* X509_get_serialNumber(X509* x) { return &x->cert_info.serialNumber; }

extern "C" const ASN1_INTEGER* X509_get0_serialNumber(const X509* x) {
  return &x->cert_info.serialNumber;
}

extern "C" int X509_set_serialNumber(X509* x, ASN1_INTEGER* serial) {
  if (x == nullptr || serial == nullptr) return 0;
  ASN1_INTEGER* in = &x->cert_info.serialNumber;
  // A caller may edit the serial through X509_get_serialNumber and pass the same pointer back: the
  // copy onto itself is skipped, but the mark below still follows.
  if (in != serial && !ASN1_STRING_copy(in, serial)) return 0;
  tsrl_x509_mark_modified(x);
  return 1;
}

extern "C" X509_NAME* X509_get_issuer_name(const X509* a) { return a->cert_info.issuer; }

extern "C" X509_NAME* X509_get_subject_name(const X509* a) { return a->cert_info.subject; }

extern "C" int X509_set_issuer_name(X509* x, const X509_NAME* name) {
  if (x == nullptr || !X509_NAME_set(&x->cert_info.issuer, name)) return 0;
  tsrl_x509_mark_modified(x);
  return 1;
}

extern "C" int X509_set_subject_name(X509* x, const X509_NAME* name) {
  if (x == nullptr || !X509_NAME_set(&x->cert_info.subject, name)) return 0;
  tsrl_x509_mark_modified(x);
  return 1;
}

// Replaces *ptm with a copy of tm, where a null tm clears the field. When pmodified is given it is
// set to 1 on a change, which suits structures that keep a plain flag.
int tsrl_x509_set1_time(int* pmodified, ASN1_TIME** ptm, const ASN1_TIME* tm) {
  if (*ptm == tm) return 1;
  ASN1_TIME* copy = nullptr;
  // Duplicate before freeing, so a failed allocation leaves the old time in place.
  if (tm != nullptr && (copy = ASN1_TIME_dup(tm)) == nullptr) return 0;
  ASN1_TIME_free(*ptm);
  *ptm = copy;
  if (pmodified != nullptr) *pmodified = 1;
  return 1;
}

namespace {

// Refuses a null time, which tsrl_x509_set1_time would take as a request to clear, because a
// certificate's validity needs both ends.
int set1_cert_time(X509* x, ASN1_TIME** ptm, const ASN1_TIME* tm) {
  if (x == nullptr || tm == nullptr) return 0;
  // The helper also returns 1 for the same pointer, so without this test an unchanged certificate
  // would lose its caches.
  if (*ptm == tm) return 1;
  // No flag is passed, because setting enc.modified alone would leave the caches that
  // tsrl_x509_mark_modified drops.
  if (!tsrl_x509_set1_time(nullptr, ptm, tm)) return 0;
  tsrl_x509_mark_modified(x);
  return 1;
}

}  // namespace

extern "C" int X509_set1_notBefore(X509* x, const ASN1_TIME* tm) {
  // x is tested here too, because the address of its field is formed before the call.
  return x == nullptr ? 0 : set1_cert_time(x, &x->cert_info.validity.notBefore, tm);
}

extern "C" int X509_set1_notAfter(X509* x, const ASN1_TIME* tm) {
  return x == nullptr ? 0 : set1_cert_time(x, &x->cert_info.validity.notAfter, tm);
}

extern "C" const ASN1_TIME* X509_get0_notBefore(const X509* x) {
  return x->cert_info.validity.notBefore;
}

extern "C" const ASN1_TIME* X509_get0_notAfter(const X509* x) {
  return x->cert_info.validity.notAfter;
}

// The same object as X509_get0_notBefore returns, but writable; it still belongs to the
// certificate.
extern "C" ASN1_TIME* X509_getm_notBefore(const X509* x) { return x->cert_info.validity.notBefore; }

extern "C" ASN1_TIME* X509_getm_notAfter(const X509* x) { return x->cert_info.validity.notAfter; }

extern "C" X509_PUBKEY* X509_get_X509_PUBKEY(const X509* x) { return x->cert_info.key; }

// The certificate keeps this key, while X509_get_pubkey returns a reference the caller must free.
extern "C" EVP_PKEY* X509_get0_pubkey(const X509* x) {
  return x == nullptr ? nullptr : X509_PUBKEY_get0(x->cert_info.key);
}

extern "C" EVP_PKEY* X509_get_pubkey(X509* x) {
  return x == nullptr ? nullptr : X509_PUBKEY_get(x->cert_info.key);
}

extern "C" int X509_set_pubkey(X509* x, EVP_PKEY* pkey) {
  if (x == nullptr || !X509_PUBKEY_set(&x->cert_info.key, pkey)) return 0;
  tsrl_x509_mark_modified(x);
  return 1;
}

extern "C" ASN1_BIT_STRING* X509_get0_pubkey_bitstr(const X509* x) {
  return x == nullptr ? nullptr : x->cert_info.key->public_key;
}

extern "C" const TESSREL_STACK* X509_get0_extensions(const X509* x) {
  return x->cert_info.extensions;
}

extern "C" void X509_get0_uids(const X509* x, const ASN1_BIT_STRING** piuid,
                               const ASN1_BIT_STRING** psuid) {
  if (piuid != nullptr) *piuid = x->cert_info.issuerUID;
  if (psuid != nullptr) *psuid = x->cert_info.subjectUID;
}

// The algorithm named inside the signed body. X509_get0_signature gives the outer one stored
// beside the signature; RFC 5280 requires the two to match, and neither getter compares them.
extern "C" const X509_ALGOR* X509_get0_tbs_sigalg(const X509* x) { return &x->cert_info.signature; }

extern "C" void X509_get0_signature(const ASN1_BIT_STRING** psig, const X509_ALGOR** palg,
                                    const X509* x) {
  if (psig != nullptr) *psig = &x->signature;
  if (palg != nullptr) *palg = &x->sig_alg;
}

extern "C" int X509_get_signature_nid(const X509* x) { return OBJ_obj2nid(x->sig_alg.algorithm); }

extern "C" int X509_get_signature_type(const X509* x) {
  return EVP_PKEY_type(X509_get_signature_nid(x));
}

extern "C" void X509_set0_distinguishing_id(X509* x, ASN1_OCTET_STRING* d_id) {
  ASN1_OCTET_STRING_free(x->distinguishing_id);
  x->distinguishing_id = d_id;
}

extern "C" ASN1_OCTET_STRING* X509_get0_distinguishing_id(X509* x) { return x->distinguishing_id; }

// The fields are copied out even when they are not valid, so the return value decides whether they
// may be relied on.
extern "C" int X509_SIG_INFO_get(const X509_SIG_INFO* siginf, int* mdnid, int* pknid, int* secbits,
                                 uint32_t* flags) {
  if (mdnid != nullptr) *mdnid = siginf->mdnid;
  if (pknid != nullptr) *pknid = siginf->pknid;
  if (secbits != nullptr) *secbits = siginf->secbits;
  if (flags != nullptr) *flags = siginf->flags;
  return (siginf->flags & X509_SIG_INFO_VALID) != 0;
}

// Stores the flags as given, so they must include X509_SIG_INFO_VALID for X509_SIG_INFO_get to
// return 1.
extern "C" void X509_SIG_INFO_set(X509_SIG_INFO* siginf, int mdnid, int pknid, int secbits,
                                  uint32_t flags) {
  siginf->mdnid = mdnid;
  siginf->pknid = pknid;
  siginf->secbits = secbits;
  siginf->flags = flags;
}

namespace {

// Security bits of the digests whose collision resistance is below half their length.
struct WeakDigest {
  int nid;
  int secbits;
};
constexpr WeakDigest kWeakDigests[] = {{NID_md5, 39}, {NID_sha1, 63}, {NID_id_GostR3411_94, 105}};

// A digest outside this set, such as MD5, can still get a strength but not X509_SIG_INFO_TLS.
bool tls_digest(int mdnid) {
  return mdnid == NID_sha1 || mdnid == NID_sha256 || mdnid == NID_sha384 || mdnid == NID_sha512;
}

}  // namespace

// Fills x->siginf from the outer signature algorithm. The strength comes from the key type when
// there is no separate digest, else from the weak-digest table, else from the digest size. ECDSA
// with SHA-256 has a 32-byte digest, so it gets 32 * 4 = 128 bits and the TLS flag; SHA-1 gets 63
// from the table, not 20 * 4 = 80.
int x509_sig_info_init(X509* x) {
  X509_SIG_INFO* siginf = &x->siginf;
  const EVP_PKEY* pubkey = x->cert_info.key != nullptr ? x->cert_info.key->pkey : nullptr;
  // Defaults come first, so an unknown signature algorithm leaves secbits at -1 and no valid flag
  // from an earlier run.
  siginf->pknid = 0;
  siginf->secbits = -1;
  siginf->mdnid = 0;
  siginf->flags = 0;
  int mdnid = 0;
  int pknid = 0;
  if (!OBJ_find_sigid_algs(OBJ_obj2nid(x->sig_alg.algorithm), &mdnid, &pknid) || pknid == NID_undef)
    return TSRL_FAIL(0, ERR_LIB_X509, X509_R_UNKNOWN_SIGID_ALGS);
  siginf->mdnid = mdnid;
  siginf->pknid = pknid;
  bool done = false;
  // Some schemes, such as Ed25519, name no separate digest. The key type's siginf_set is tried
  // first and may fill the fields itself; failing that, the security bits of the key in this
  // certificate are used, and a missing key or a result of 0 is an error.
  if (mdnid == NID_undef) {
    const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_asn1_find(nullptr, pknid);
    if (ameth != nullptr && ameth->siginf_set != nullptr &&
        ameth->siginf_set(siginf, &x->sig_alg, &x->signature)) {
      done = true;
    } else if (int bits = pubkey != nullptr ? EVP_PKEY_get_security_bits(pubkey) : 0; bits != 0) {
      siginf->secbits = bits;
      done = true;
    } else {
      return TSRL_FAIL(0, ERR_LIB_X509, X509_R_ERROR_USING_SIGINF_SET);
    }
  }
  if (!done) {
    for (const WeakDigest& w : kWeakDigests) {
      if (w.nid == mdnid) {
        siginf->secbits = w.secbits;
        done = true;
      }
    }
  }
  if (!done) {
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(mdnid));
    if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, X509_R_ERROR_GETTING_MD_BY_NID);
    const int size = EVP_MD_get_size(md);
    if (size <= 0) return 0;
    // Collision resistance: half the digest length in bits.
    siginf->secbits = size * 4;
  }
  // Or-ed in, because siginf_set may already have put flags there. The test uses the local mdnid,
  // so a digest that siginf_set reports does not count here.
  if (tls_digest(mdnid)) siginf->flags |= X509_SIG_INFO_TLS;
  siginf->flags |= X509_SIG_INFO_VALID;
  return 1;
}

namespace {

struct KeyClass {
  int nid;
  int bits;
};
constexpr KeyClass kKeyClasses[] = {
    {NID_rsaEncryption, EVP_PK_RSA | EVP_PKT_SIGN | EVP_PKT_ENC},
    {NID_dhKeyAgreement, EVP_PK_DH | EVP_PKT_EXCH},
    {NID_dsa, EVP_PK_DSA | EVP_PKT_SIGN},
    {NID_X9_62_id_ecPublicKey, EVP_PK_EC | EVP_PKT_SIGN | EVP_PKT_EXCH},
    {NID_id_GostR3410_2001, EVP_PKT_SIGN | EVP_PKT_EXCH},
    {NID_id_GostR3410_2012_256, EVP_PKT_SIGN | EVP_PKT_EXCH},
    {NID_id_GostR3410_2012_512, EVP_PKT_SIGN | EVP_PKT_EXCH},
    {NID_rsassaPss, EVP_PK_RSA | EVP_PKT_SIGN},
    {NID_ED25519, EVP_PKT_SIGN},
    {NID_ED448, EVP_PKT_SIGN},
};

// Keyed by the key algorithm half of the signature algorithm, so these bits describe the signer's
// key, which can be of another type than the certificate's own.
constexpr KeyClass kSignerClasses[] = {
    {NID_rsaEncryption, EVP_PKS_RSA},
    {NID_rsa, EVP_PKS_RSA},
    {NID_dsa_2, EVP_PKS_DSA},
    {NID_dsa, EVP_PKS_DSA},
    {NID_X9_62_id_ecPublicKey, EVP_PKS_EC},
};

// An unlisted NID gives 0, which adds no bits to the caller's result.
int class_of(const KeyClass* first, const KeyClass* last, int nid) {
  for (; first != last; ++first)
    if (first->nid == nid) return first->bits;
  return 0;
}

}  // namespace

// An RSA certificate signed by an EC issuer yields EVP_PK_RSA | EVP_PKT_SIGN | EVP_PKT_ENC from
// its key and EVP_PKS_EC from its signature.
extern "C" int X509_certificate_type(const X509* x, const EVP_PKEY* pkey) {
  if (x == nullptr) return 0;
  // A pkey from the caller replaces the certificate's key for the first lookup; the signer bits
  // still come from x.
  const EVP_PKEY* pk = pkey != nullptr ? pkey : X509_get0_pubkey(x);
  if (pk == nullptr) return 0;
  int ret = class_of(std::begin(kKeyClasses), std::end(kKeyClasses), EVP_PKEY_get_id(pk));
  int pknid = 0;
  if (const int signid = X509_get_signature_nid(x);
      signid != NID_undef && OBJ_find_sigid_algs(signid, nullptr, &pknid))
    ret |= class_of(std::begin(kSignerClasses), std::end(kSignerClasses), pknid);
  return ret;
}
