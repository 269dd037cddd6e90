// The extension cache of a certificate: its flags, key usages, path lengths, key identifiers,
// distribution points, names and address resources, the SHA-1 of its encoding and its signature
// information, decoded once under the certificate's lock. Also the CA test, the issuer tests and
// the getters that read the cache.
#include <algorithm>
#include <array>
#include <atomic>

#include "crypto/x509/x509_checks.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

// The extensions verification understands, by NID: a critical one of any other kind is
// unhandled.
constexpr std::array<int, 15> kSupported = {NID_nsCertType,
                                            NID_keyUsage,
                                            NID_subjectAltName,
                                            NID_basicConstraints,
                                            NID_certificatePolicies,
                                            NID_crlDistributionPoints,
                                            NID_extendedKeyUsage,
                                            NID_sbgp_ipAddrBlock,
                                            NID_sbgp_autonomousSysNum,
                                            NID_noCheck,
                                            NID_policyConstraints,
                                            NID_proxyCertInfo,
                                            NID_nameConstraints,
                                            NID_policyMappings,
                                            NID_inhibitAnyPolicy};
// X509_supported_extension searches this table by halves, which needs ascending NIDs. A new entry
// goes in at its numeric place; one out of order stops the build here.
static_assert(std::is_sorted(kSupported.begin(), kSupported.end()));

// Pairs an extended key usage NID with the XKU_ bit it sets. Two NIDs may share a bit: both SGC
// kinds set XKU_SGC.
struct XkuBit {
  int nid;
  uint32_t bit;
};

constexpr std::array<XkuBit, 10> kXkuBits = {{{NID_serverAuth, XKU_SSL_SERVER},
                                              {NID_clientAuth, XKU_SSL_CLIENT},
                                              {NID_emailProtection, XKU_SMIME},
                                              {NID_codeSigning, XKU_CODE_SIGN},
                                              {NID_msSGC, XKU_SGC},
                                              {NID_nsSGC, XKU_SGC},
                                              {NID_OCSPSigning, XKU_OCSP_SIGN},
                                              {NID_timeStamping, XKU_TIMESTAMP},
                                              {NID_DVCS, XKU_DVCS},
                                              {NID_anyExtendedKeyUsage, XKU_ANYEKU}}};

// The decoded extension of that NID, or null; one that is present but repeated or undecodable
// marks x invalid.
template <typename T>
T* decode(X509* x, int nid) {
  // The decoder leaves -1 here when the extension is absent, which is allowed. Any other value
  // beside a null result means the extension is there but gave nothing usable. The caller owns
  // what is returned.
  int crit = 0;
  void* value = X509_get_ext_d2i(x, nid, &crit, nullptr);
  if (value == nullptr && crit != -1) x->ex_flags |= EXFLAG_INVALID;
  return static_cast<T*>(value);
}

// The first two octets of a bit string as the usage word: bit 0 is the top bit of the first.
uint32_t usage_bits(const ASN1_BIT_STRING* bits) {
  // The octets 0x06 0x80 give 0x8006: the second one lands in bits 8 to 15. Missing octets count
  // as zero, so an empty string gives 0, and octets past the second are ignored.
  uint32_t v = 0;
  if (bits->length > 0) v = bits->data[0];
  if (bits->length > 1) v |= static_cast<uint32_t>(bits->data[1]) << 8;
  return v;
}

// Fills ex_pathlen, where -1 stands for no limit, and the CA flags. EXFLAG_BCONS records only that
// the extension was decoded, while EXFLAG_CA holds its answer; tsrl_x509_check_ca needs both to
// tell "not a CA" from "nothing said".
void cache_bcons(X509* x) {
  x->ex_pathlen = -1;
  auto* bs = decode<BASIC_CONSTRAINTS>(x, NID_basicConstraints);
  if (bs == nullptr) return;
  if (bs->ca) x->ex_flags |= EXFLAG_CA;
  if (bs->pathlen != nullptr) {
    // A negative length is refused and leaves ex_pathlen at -1. A large one that still fits a long
    // is held at INT32_MAX, so that the cast to 32 bits cannot wrap it to a small or negative
    // limit.
    if (bs->pathlen->type == V_ASN1_NEG_INTEGER) {
      ERR_raise(ERR_LIB_X509V3, X509V3_R_NEGATIVE_PATHLEN);
      x->ex_flags |= EXFLAG_INVALID;
    } else {
      x->ex_pathlen =
          static_cast<int32_t>(std::min<long>(ASN1_INTEGER_get(bs->pathlen), INT32_MAX));
    }
  }
  BASIC_CONSTRAINTS_free(bs);
  x->ex_flags |= EXFLAG_BCONS;
}

// RFC 3820 section 3.8: a proxy is no CA and names no one but itself by its subject.
void cache_proxy(X509* x) {
  // Must run after cache_bcons, because the test below reads the EXFLAG_CA bit set there.
  auto* pci = decode<PROXY_CERT_INFO_EXTENSION>(x, NID_proxyCertInfo);
  if (pci == nullptr) return;
  // The alternative names are looked up by presence alone: fill decodes x->altname only later, and
  // the issuer's alternative name is not cached at all.
  if ((x->ex_flags & EXFLAG_CA) != 0 || X509_get_ext_by_NID(x, NID_subjectAltName, -1) >= 0 ||
      X509_get_ext_by_NID(x, NID_issuerAltName, -1) >= 0)
    x->ex_flags |= EXFLAG_INVALID;
  // -1 again means no limit. When the extension is present, this also replaces a length stored
  // earlier by X509_set_proxy_pathlen.
  x->ex_pcpathlen = -1;
  if (const ASN1_INTEGER* len = pci->pcPathLengthConstraint; len != nullptr) {
    // A negative constraint would read as none at all.
    if (len->type == V_ASN1_NEG_INTEGER)
      x->ex_flags |= EXFLAG_INVALID;
    else
      x->ex_pcpathlen = static_cast<int32_t>(std::min<long>(ASN1_INTEGER_get(len), INT32_MAX));
  }
  PROXY_CERT_INFO_EXTENSION_free(pci);
  x->ex_flags |= EXFLAG_PROXY;
}

void cache_kusage(X509* x) {
  auto* usage = decode<ASN1_BIT_STRING>(x, NID_keyUsage);
  if (usage == nullptr) return;
  x->ex_kusage = usage_bits(usage);
  x->ex_flags |= EXFLAG_KUSAGE;
  ASN1_BIT_STRING_free(usage);
  // RFC 5280 wants at least one bit set when the extension is present. EXFLAG_KUSAGE is already
  // set by now, so the zero usage also counts as present and not as missing.
  if (x->ex_kusage == 0) {
    ERR_raise(ERR_LIB_X509V3, X509V3_R_EMPTY_KEY_USAGE);
    x->ex_flags |= EXFLAG_INVALID;
  }
}

void cache_xkusage(X509* x) {
  x->ex_xkusage = 0;
  auto* eku = decode<EXTENDED_KEY_USAGE>(x, NID_extendedKeyUsage);
  if (eku == nullptr) return;
  x->ex_flags |= EXFLAG_XKUSAGE;
  for (int i = 0; i < TESSREL_sk_num(eku); ++i) {
    // A purpose outside kXkuBits adds no bit. A certificate that lists only such purposes
    // therefore has EXFLAG_XKUSAGE set and ex_xkusage 0, which is stricter than having no
    // extension. serverAuth with clientAuth gives XKU_SSL_SERVER | XKU_SSL_CLIENT.
    const int nid = OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(eku, i)));
    for (const XkuBit& b : kXkuBits)
      if (b.nid == nid) x->ex_xkusage |= b.bit;
  }
  EXTENDED_KEY_USAGE_free(eku);
}

void cache_nscert(X509* x) {
  auto* ns = decode<ASN1_BIT_STRING>(x, NID_nsCertType);
  if (ns == nullptr) return;
  // Only the first octet carries certificate type bits; an empty string gives 0, with
  // EXFLAG_NSCERT still set.
  x->ex_nscert = ns->length > 0 ? ns->data[0] : 0;
  x->ex_flags |= EXFLAG_NSCERT;
  ASN1_BIT_STRING_free(ns);
}

// Each distribution point's reasons as a mask, and a relative name completed under its CRL
// issuer's (or the certificate issuer's) name.
void setup_dps(X509* x) {
  // x->crldp is null when the extension is absent; the loop counts on TESSREL_sk_num giving no
  // positive number for it.
  for (int i = 0; i < TESSREL_sk_num(x->crldp); ++i) {
    auto* dp = static_cast<DIST_POINT*>(TESSREL_sk_value(x->crldp, i));
    // A point with neither a name nor a CRL issuer says nothing about where its list is, so the
    // certificate is marked invalid and the walk ends.
    if (dp->distpoint == nullptr && TESSREL_sk_num(dp->CRLissuer) <= 0) {
      ERR_raise(ERR_LIB_X509, X509_R_INVALID_DISTPOINT);
      x->ex_flags |= EXFLAG_INVALID;
      return;
    }
    // Without a reasons field the point covers every reason. With one it covers just the named
    // reasons, and bits outside CRLDP_ALL_REASONS are dropped.
    dp->dp_reasons = CRLDP_ALL_REASONS;
    if (dp->reasons != nullptr)
      dp->dp_reasons = static_cast<int>(usage_bits(dp->reasons) & CRLDP_ALL_REASONS);
    // Type 1 is the name relative to the CRL issuer. A full name, or none, needs no completion, so
    // the mask is all such a point gets.
    if (dp->distpoint == nullptr || dp->distpoint->type != 1) continue;
    const X509_NAME* iname = nullptr;
    for (int j = 0; iname == nullptr && j < TESSREL_sk_num(dp->CRLissuer); ++j) {
      const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(dp->CRLissuer, j));
      if (gen->type == GEN_DIRNAME) iname = gen->d.directoryName;
    }
    if (iname == nullptr) iname = x->cert_info.issuer;
    // A name that cannot be completed ends the walk; the certificate stays usable.
    if (!DIST_POINT_set_dpname(dp->distpoint, iname)) return;
  }
}

// The key of issuer fits the signature algorithm of subject.
int check_sig_alg_match(const EVP_PKEY* issuer_key, const X509* subject) {
  if (issuer_key == nullptr) return X509_V_ERR_NO_ISSUER_PUBLIC_KEY;
  // The signature algorithm is split into a digest and a key type, and only the key type is asked
  // for. An ECDSA signature with SHA-256, for instance, yields the EC key type, so an RSA issuer
  // key ends in the mismatch code.
  int pknid = NID_undef;
  if (OBJ_find_sigid_algs(OBJ_obj2nid(subject->cert_info.signature.algorithm), nullptr, &pknid) ==
      0)
    return X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM;
  // A plain RSA key can also make PSS signatures, so it is accepted for that algorithm as well;
  // this is the one exception to an exact key type match.
  if (EVP_PKEY_is_a(issuer_key, OBJ_nid2sn(pknid)) ||
      (pknid == NID_rsassaPss && EVP_PKEY_is_a(issuer_key, "RSA")))
    return X509_V_OK;
  return X509_V_ERR_SIGNATURE_ALGORITHM_MISMATCH;
}

// Decodes everything into x. The caller holds x->lock and has freed the pointers of an earlier
// fill, which are overwritten here. Flags are only added, never cleared, so an EXFLAG_PROXY set
// beforehand by X509_set_proxy_flag stays.
void fill(X509* x) {
  unsigned int len = 0;
  if (!X509_digest(x, EVP_sha1(), x->sha1_hash, &len)) x->ex_flags |= EXFLAG_NO_FINGERPRINT;
  if (X509_get_version(x) == 0) x->ex_flags |= EXFLAG_V1;
  x->ex_kusage = 0;
  x->ex_nscert = 0;
  cache_bcons(x);
  cache_proxy(x);
  cache_kusage(x);
  cache_xkusage(x);
  cache_nscert(x);
  // Both identifiers have to be in place before the self-signed test below: X509_check_akid reads
  // x->skid for the issuer side and x->akid for the subject side, here of the same certificate.
  x->skid = decode<ASN1_OCTET_STRING>(x, NID_subjectKeyIdentifier);
  x->akid = decode<AUTHORITY_KEYID>(x, NID_authorityKeyIdentifier);
  // Equal names alone give EXFLAG_SI. EXFLAG_SS also asks that the authority key identifier does
  // not contradict the certificate itself and that its own key fits its signature algorithm. No
  // signature is verified here, so the flag means "self-signed by all appearances".
  if (X509_NAME_cmp(x->cert_info.subject, x->cert_info.issuer) == 0) {
    x->ex_flags |= EXFLAG_SI;
    if (X509_check_akid(x, x->akid) == X509_V_OK &&
        check_sig_alg_match(X509_get0_pubkey(x), x) == X509_V_OK)
      x->ex_flags |= EXFLAG_SS;
  }
  x->altname = decode<GENERAL_NAMES>(x, NID_subjectAltName);
  x->nc = decode<NAME_CONSTRAINTS>(x, NID_nameConstraints);
  x->crldp = decode<CRL_DIST_POINTS>(x, NID_crlDistributionPoints);
  setup_dps(x);
  x->rfc3779_addr = decode<TESSREL_STACK>(x, NID_sbgp_ipAddrBlock);
  x->rfc3779_asid = decode<ASIdentifiers>(x, NID_sbgp_autonomousSysNum);
  const TESSREL_STACK* exts = x->cert_info.extensions;
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    auto* ext = static_cast<X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    const int nid = OBJ_obj2nid(ext->object);
    if (nid == NID_freshestCRL) x->ex_flags |= EXFLAG_FRESHEST;
    // Unknown extensions matter only when critical. The first such one ends the walk, so the flags
    // for extensions after it, EXFLAG_FRESHEST among them, are not recorded.
    if (!ext->critical) continue;
    if (!X509_supported_extension(ext)) {
      x->ex_flags |= EXFLAG_CRITICAL;
      break;
    }
    if (nid == NID_basicConstraints) x->ex_flags |= EXFLAG_BCONS_CRITICAL;
    if (nid == NID_subjectAltName) x->ex_flags |= EXFLAG_SAN_CRITICAL;
  }
  (void)x509_sig_info_init(x);
}

// The acquire load pairs with the release store in tsrl_x509v3_cache_extensions, so a thread that
// reads 1 may read the cached fields without the lock. The const_cast only serves atomic_ref;
// nothing is written.
int32_t cached(const X509* x) {
  return std::atomic_ref<int32_t>(const_cast<X509*>(x)->ex_cached).load(std::memory_order_acquire);
}

// The cache filled, for the getters: 1 when it holds a valid certificate's values.
bool filled(X509* x) { return X509_check_purpose(x, -1, 0) == 1; }

}  // namespace

// Resets each pointer after freeing it, because it runs more than once on the same certificate:
// before every fill and again when a fill is undone. A stale pointer would then be freed twice.
void tsrl_x509v3_cache_free(X509* x) {
  ASN1_OCTET_STRING_free(x->skid);
  AUTHORITY_KEYID_free(x->akid);
  CRL_DIST_POINTS_free(x->crldp);
  GENERAL_NAMES_free(x->altname);
  NAME_CONSTRAINTS_free(x->nc);
  // The address blocks are held as a bare stack, so they are freed through their ASN.1 item, which
  // also frees the elements.
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(x->rfc3779_addr), IPAddrBlocks_it());
  ASIdentifiers_free(x->rfc3779_asid);
  x->skid = nullptr;
  x->akid = nullptr;
  x->crldp = nullptr;
  x->altname = nullptr;
  x->nc = nullptr;
  x->rfc3779_addr = nullptr;
  x->rfc3779_asid = nullptr;
}

// Returns 1 when the cache is filled and the certificate valid, 0 when it is invalid or the fill
// could not be done. The first test takes no lock. The second, under the lock, catches a fill
// finished by another thread while this one waited.
int tsrl_x509v3_cache_extensions(X509* x) {
  if (cached(x)) return (x->ex_flags & EXFLAG_INVALID) == 0;
  tsrl::WriteLock lk(x->lock);
  if (!lk) return 0;
  if ((x->ex_flags & EXFLAG_SET) != 0) return (x->ex_flags & EXFLAG_INVALID) == 0;
  (void)ERR_set_mark();
  // A body changed since the last fill left its old values behind.
  tsrl_x509v3_cache_free(x);
  // Both values are taken before the fill, one to restore and one to compare. A refused allocation
  // inside a decoder looks just like an undecodable extension, and without the count it would mark
  // a good certificate invalid for the rest of its life.
  const uint32_t flags_before = x->ex_flags;
  const uint32_t refusals = tsrl_mem_refusals();
  fill(x);
  if (tsrl_mem_refusals() != refusals) {
    // Short of memory, the fill tells nothing of the certificate: it is undone, so that the
    // next call fills it again, and the allocation's reason stays on the queue.
    tsrl_x509v3_cache_free(x);
    // The old flags lack EXFLAG_SET, as tested above, and ex_cached is still 0, so the next call
    // starts afresh.
    x->ex_flags = flags_before;
    (void)ERR_clear_last_mark();
    return 0;
  }
  // An invalid certificate is marked as filled too: later calls read the verdict from the flags
  // and do not decode again.
  x->ex_flags |= EXFLAG_SET;
  // Published last: a reader that sees it set sees every cached field.
  std::atomic_ref<int32_t>(x->ex_cached).store(1, std::memory_order_release);
  // The reasons recorded while decoding give way to the one verdict.
  (void)ERR_pop_to_mark();
  if ((x->ex_flags & EXFLAG_INVALID) != 0)
    return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_INVALID_CERTIFICATE);
  return 1;
}

extern "C" int X509_supported_extension(X509_EXTENSION* ex) {
  const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ex));
  // An object identifier without a registered NID gives NID_undef and is never supported.
  return nid != NID_undef && std::binary_search(kSupported.begin(), kSupported.end(), nid) ? 1 : 0;
}

// Reads the flags only, so the cache must be filled. The result names the ground: 1 for
// basicConstraints, 3 for a version 1 root, 4 for key usage, 5 for the Netscape type, 0 for no CA.
// Order matters: a key usage without certificate signing rules out all the rest, and
// basicConstraints, once present, decides alone.
int tsrl_x509_check_ca(const X509* x) {
  if ((x->ex_flags & EXFLAG_KUSAGE) != 0 && (x->ex_kusage & KU_KEY_CERT_SIGN) == 0) return 0;
  if ((x->ex_flags & EXFLAG_BCONS) != 0) return (x->ex_flags & EXFLAG_CA) != 0 ? 1 : 0;
  // A version 1 self-signed root, then the weaker signs of a CA.
  if ((x->ex_flags & (EXFLAG_V1 | EXFLAG_SS)) == (EXFLAG_V1 | EXFLAG_SS)) return 3;
  // The first test has already turned away a key usage without KU_KEY_CERT_SIGN, so its presence
  // here means that the bit is set.
  if ((x->ex_flags & EXFLAG_KUSAGE) != 0) return 4;
  if ((x->ex_flags & EXFLAG_NSCERT) != 0 && (x->ex_nscert & NS_ANY_CA) != 0) return 5;
  return 0;
}

extern "C" int X509_check_ca(X509* x) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  if (!tsrl_x509v3_cache_extensions(x)) return 0;
  return tsrl_x509_check_ca(x);
}

// Looks for contradictions, not proof: a part missing on either side counts as a match, and so
// does a null akid. It reads issuer->skid from the cache without filling it.
extern "C" int X509_check_akid(const X509* issuer, const AUTHORITY_KEYID* akid) {
  if (akid == nullptr) return X509_V_OK;
  if (akid->keyid != nullptr && issuer->skid != nullptr &&
      ASN1_OCTET_STRING_cmp(akid->keyid, issuer->skid) != 0)
    return X509_V_ERR_AKID_SKID_MISMATCH;
  if (akid->serial != nullptr &&
      ASN1_INTEGER_cmp(&issuer->cert_info.serialNumber, akid->serial) != 0)
    return X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH;
  // The first directory name, if any, names the issuer's own issuer.
  for (int i = 0; i < TESSREL_sk_num(akid->issuer); ++i) {
    const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(akid->issuer, i));
    if (gen->type != GEN_DIRNAME) continue;
    if (X509_NAME_cmp(gen->d.directoryName, issuer->cert_info.issuer) != 0)
      return X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH;
    break;
  }
  return X509_V_OK;
}

int tsrl_x509_likely_issued(X509* issuer, X509* subject) {
  // The names are compared first because that needs no cache; most unrelated pairs end here
  // without any decoding.
  if (X509_NAME_cmp(issuer->cert_info.subject, subject->cert_info.issuer) != 0)
    return X509_V_ERR_SUBJECT_ISSUER_MISMATCH;
  if (!tsrl_x509v3_cache_extensions(issuer) || !tsrl_x509v3_cache_extensions(subject))
    return X509_V_ERR_UNSPECIFIED;
  // No signature is checked on this path. X509_V_OK says that names, key identifiers and key type
  // agree, so the issuer is a candidate.
  const int ret = X509_check_akid(issuer, subject->akid);
  if (ret != X509_V_OK) return ret;
  return check_sig_alg_match(X509_get0_pubkey(issuer), subject);
}

// Expects both caches filled. A proxy certificate is issued by an ordinary end entity key, so
// digital signature is the usage asked for in place of certificate signing. An issuer without a
// key usage extension is not restricted.
int tsrl_x509_signing_allowed(const X509* issuer, const X509* subject) {
  if ((subject->ex_flags & EXFLAG_PROXY) != 0) {
    if ((issuer->ex_flags & EXFLAG_KUSAGE) != 0 && (issuer->ex_kusage & KU_DIGITAL_SIGNATURE) == 0)
      return X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE;
  } else if ((issuer->ex_flags & EXFLAG_KUSAGE) != 0 &&
             (issuer->ex_kusage & KU_KEY_CERT_SIGN) == 0) {
    return X509_V_ERR_KEYUSAGE_NO_CERTSIGN;
  }
  return X509_V_OK;
}

extern "C" int X509_check_issued(X509* issuer, X509* subject) {
  // Success is X509_V_OK, which is 0, so a null argument must give a nonzero code here, unlike in
  // X509_check_ca.
  if (issuer == nullptr || subject == nullptr)
    return TSRL_FAIL(X509_V_ERR_UNSPECIFIED, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  const int ret = tsrl_x509_likely_issued(issuer, subject);
  if (ret != X509_V_OK) return ret;
  return tsrl_x509_signing_allowed(issuer, subject);
}

extern "C" void X509_set_proxy_flag(X509* x) {
  // fill changes the same flag word under this lock; an unlocked update could lose bits.
  tsrl::WriteLock lk(x->lock);
  if (!lk) return;
  x->ex_flags |= EXFLAG_PROXY;
}

extern "C" void X509_set_proxy_pathlen(X509* x, long l) {
  // A long may be wider than the field: 5000000000 is stored as INT32_MAX instead of wrapping.
  x->ex_pcpathlen = static_cast<int32_t>(std::clamp<long>(l, INT32_MIN, INT32_MAX));
}

extern "C" long X509_get_proxy_pathlen(X509* x) {
  // -1 covers three cases: an unusable certificate, one that is no proxy, and a proxy without a
  // limit.
  if (!filled(x) || (x->ex_flags & EXFLAG_PROXY) == 0) return -1;
  return x->ex_pcpathlen;
}

extern "C" uint32_t X509_get_extension_flags(X509* x) {
  (void)X509_check_purpose(x, -1, 0);
  // The result of the check is ignored, so the flags of an invalid certificate can be read too,
  // EXFLAG_INVALID included.
  return x->ex_flags;
}

extern "C" uint32_t X509_get_key_usage(X509* x) {
  if (!filled(x)) return 0;
  // Without the extension every bit is set, so a test for any usage passes. An unusable
  // certificate gives 0, so the same test fails.
  return (x->ex_flags & EXFLAG_KUSAGE) != 0 ? x->ex_kusage : UINT32_MAX;
}

extern "C" uint32_t X509_get_extended_key_usage(X509* x) {
  if (!filled(x)) return 0;
  return (x->ex_flags & EXFLAG_XKUSAGE) != 0 ? x->ex_xkusage : UINT32_MAX;
}

// This getter and the three after it return pointers into the cache. They belong to x and must not
// be freed by the caller.
extern "C" const ASN1_OCTET_STRING* X509_get0_subject_key_id(X509* x) {
  return filled(x) ? x->skid : nullptr;
}

extern "C" const ASN1_OCTET_STRING* X509_get0_authority_key_id(X509* x) {
  return filled(x) && x->akid != nullptr ? x->akid->keyid : nullptr;
}

extern "C" const GENERAL_NAMES* X509_get0_authority_issuer(X509* x) {
  return filled(x) && x->akid != nullptr ? x->akid->issuer : nullptr;
}

extern "C" const ASN1_INTEGER* X509_get0_authority_serial(X509* x) {
  return filled(x) && x->akid != nullptr ? x->akid->serial : nullptr;
}

extern "C" long X509_get_pathlen(X509* x) {
  // -1 means an unusable certificate, no basicConstraints, or no limit in them; a limit of 0 is
  // returned as 0.
  if (!filled(x) || (x->ex_flags & EXFLAG_BCONS) == 0) return -1;
  return x->ex_pathlen;
}

extern "C" int X509_get_signature_info(X509* x, int* mdnid, int* pknid, int* secbits,
                                       uint32_t* flags) {
  (void)X509_check_purpose(x, -1, -1);
  return X509_SIG_INFO_get(&x->siginf, mdnid, pknid, secbits, flags);
}
