// The extension cache of a certificate, as far as chain building and revocation checking need
// it: the SHA-1 of the encoding, basic constraints, key usage, the key identifiers, the CRL
// distribution points, the alternative names and name constraints, the RFC 3779 resources, the
// self-issued and self-signed marks and the unhandled critical extensions; filled once under the
// certificate's lock.
// Also the CA test and the issuer tests that read it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "crypto/x509/pcy_local.h"
#include "crypto/x509/x509_checks.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/packet.h"
#include "internal/threads.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

// The extensions verification understands (a critical one of any other kind is unhandled).
constexpr std::array<const char*, 15> kSupported = {"nsCertType",
                                                    "keyUsage",
                                                    "subjectAltName",
                                                    "basicConstraints",
                                                    "certificatePolicies",
                                                    "crlDistributionPoints",
                                                    "extendedKeyUsage",
                                                    "sbgp-ipAddrBlock",
                                                    "sbgp-autonomousSysNum",
                                                    "noCheck",
                                                    "policyConstraints",
                                                    "proxyCertInfo",
                                                    "nameConstraints",
                                                    "policyMappings",
                                                    "inhibitAnyPolicy"};

bool supported_nid(int nid) {
  if (nid == NID_undef) return false;
  return std::any_of(kSupported.begin(), kSupported.end(),
                     [nid](const char* sn) { return OBJ_sn2nid(sn) == nid; });
}

// One DER element with a one-byte tag and a definite length of at most four bytes.
[[nodiscard]] bool read_tlv(PACKET* pkt, unsigned* tag, PACKET* content, PACKET* whole = nullptr) {
  const PACKET start = *pkt;
  unsigned t = 0;
  unsigned l = 0;
  if (!PACKET_get_1(pkt, &t) || (t & 0x1f) == 0x1f || !PACKET_get_1(pkt, &l)) return false;
  size_t len = l;
  if (l & 0x80) {
    const unsigned n = l & 0x7f;
    if (n == 0 || n > 4) return false;
    len = 0;
    for (unsigned i = 0; i < n; ++i) {
      unsigned b = 0;
      if (!PACKET_get_1(pkt, &b)) return false;
      len = (len << 8) | b;
    }
  }
  if (!PACKET_get_sub_packet(pkt, content, len)) return false;
  *tag = t;
  if (whole != nullptr) *whole = PACKET{start.curr, static_cast<size_t>(pkt->curr - start.curr)};
  return true;
}

// The extension of that NID: null when absent; *count says how many there are.
X509_EXTENSION* find_ext(const X509* x, int nid, int* count) {
  X509_EXTENSION* found = nullptr;
  *count = 0;
  const TESSREL_STACK* exts = x->cert_info.extensions;
  if (nid == NID_undef) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    auto* ext = static_cast<X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    if (OBJ_obj2nid(ext->object) != nid) continue;
    if (found == nullptr) found = ext;
    ++*count;
  }
  return found;
}

PACKET ext_value(const X509_EXTENSION* ext) {
  return PACKET{ext->value.data, static_cast<size_t>(ext->value.length)};
}

// An INTEGER element with any tag, as an ASN1_INTEGER.
ASN1_INTEGER* integer_of(PACKET whole) {
  unsigned char buf[64];
  if (whole.remaining < 2 || whole.remaining > sizeof(buf)) return nullptr;
  std::memcpy(buf, whole.curr, whole.remaining);
  buf[0] = V_ASN1_INTEGER;
  const unsigned char* p = buf;
  return d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(whole.remaining));
}

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
[[nodiscard]] bool decode_bcons(X509* x, const X509_EXTENSION* ext) {
  PACKET v = ext_value(ext), seq, elem, whole;
  unsigned tag = 0;
  if (!read_tlv(&v, &tag, &seq) || tag != 0x30 || PACKET_remaining(&v) != 0) return false;
  if (PACKET_remaining(&seq) > 0 && *PACKET_data(&seq) == V_ASN1_BOOLEAN) {
    unsigned b = 0;
    if (!read_tlv(&seq, &tag, &elem) || PACKET_remaining(&elem) != 1 || !PACKET_get_1(&elem, &b))
      return false;
    if (b != 0) x->ex_flags |= kExflagCa;
  }
  if (PACKET_remaining(&seq) > 0) {
    if (!read_tlv(&seq, &tag, &elem, &whole) || tag != V_ASN1_INTEGER) return false;
    ASN1_INTEGER* len = integer_of(whole);
    if (len == nullptr) return false;
    const bool negative = len->type == V_ASN1_NEG_INTEGER;
    const long n = ASN1_INTEGER_get(len);
    ASN1_INTEGER_free(len);
    if (negative || n < 0 || n > INT32_MAX)
      return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_NEGATIVE_PATHLEN);
    x->ex_pathlen = static_cast<int32_t>(n);
  }
  return PACKET_remaining(&seq) == 0;
}

// KeyUsage ::= BIT STRING; bits 0-7 in the first octet, bit 8 in the second.
[[nodiscard]] bool decode_kusage(X509* x, const X509_EXTENSION* ext) {
  const unsigned char* p = ext->value.data;
  ASN1_BIT_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, ext->value.length);
  if (bits == nullptr || p != ext->value.data + ext->value.length) {
    ASN1_BIT_STRING_free(bits);
    return false;
  }
  x->ex_kusage = 0;
  if (bits->length > 0) x->ex_kusage = bits->data[0];
  if (bits->length > 1) x->ex_kusage |= static_cast<uint32_t>(bits->data[1]) << 8;
  ASN1_BIT_STRING_free(bits);
  if (x->ex_kusage == 0) return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_EMPTY_KEY_USAGE);
  return true;
}

[[nodiscard]] bool decode_skid(X509* x, const X509_EXTENSION* ext) {
  const unsigned char* p = ext->value.data;
  x->skid = d2i_ASN1_OCTET_STRING(nullptr, &p, ext->value.length);
  return x->skid != nullptr && p == ext->value.data + ext->value.length;
}

// AuthorityKeyIdentifier ::= SEQUENCE { keyIdentifier [0] IMPLICIT OCTET STRING OPTIONAL,
//   authorityCertIssuer [1] IMPLICIT GeneralNames OPTIONAL,
//   authorityCertSerialNumber [2] IMPLICIT INTEGER OPTIONAL } (RFC 5280 section 4.2.1.1)
[[nodiscard]] bool fill_akid(AUTHORITY_KEYID_st* akid, const X509_EXTENSION* ext) {
  PACKET v = ext_value(ext), seq, elem, whole;
  unsigned tag = 0;
  if (!read_tlv(&v, &tag, &seq) || tag != 0x30 || PACKET_remaining(&v) != 0) return false;
  if (PACKET_remaining(&seq) > 0 && *PACKET_data(&seq) == 0x80) {
    if (!read_tlv(&seq, &tag, &elem) || (akid->keyid = ASN1_OCTET_STRING_new()) == nullptr ||
        !ASN1_OCTET_STRING_set(akid->keyid, PACKET_data(&elem),
                               static_cast<int>(PACKET_remaining(&elem))))
      return false;
  }
  if (PACKET_remaining(&seq) > 0 && *PACKET_data(&seq) == 0xa1) {
    PACKET names, name;
    if (!read_tlv(&seq, &tag, &names)) return false;
    akid->has_issuer = 1;
    while (PACKET_remaining(&names) > 0) {
      if (!read_tlv(&names, &tag, &name)) return false;
      // directoryName [4] EXPLICIT Name: the first one names the issuer's issuer.
      if (tag != 0xa4 || akid->dirname != nullptr) continue;
      const unsigned char* p = PACKET_data(&name);
      akid->dirname = d2i_X509_NAME(nullptr, &p, static_cast<long>(PACKET_remaining(&name)));
      if (akid->dirname == nullptr) return false;
    }
  }
  if (PACKET_remaining(&seq) > 0 && *PACKET_data(&seq) == 0x82) {
    if (!read_tlv(&seq, &tag, &elem, &whole) || (akid->serial = integer_of(whole)) == nullptr)
      return false;
  }
  return PACKET_remaining(&seq) == 0;
}

[[nodiscard]] bool decode_akid(X509* x, const X509_EXTENSION* ext) {
  x->akid = static_cast<AUTHORITY_KEYID_st*>(TSRL_zalloc(sizeof(AUTHORITY_KEYID_st)));
  return x->akid != nullptr && fill_akid(x->akid, ext);
}

// A whole extension value decoded with item into *out.
template <typename T>
[[nodiscard]] bool decode_item(const X509_EXTENSION* ext, const ASN1_ITEM* it, T** out) {
  const unsigned char* p = ext->value.data;
  *out = reinterpret_cast<T*>(ASN1_item_d2i(nullptr, &p, ext->value.length, it));
  return *out != nullptr && p == ext->value.data + ext->value.length;
}

[[nodiscard]] bool decode_altname(X509* x, const X509_EXTENSION* ext) {
  return decode_item(ext, GENERAL_NAMES_it(), &x->altname);
}

[[nodiscard]] bool decode_nc(X509* x, const X509_EXTENSION* ext) {
  return decode_item(ext, NAME_CONSTRAINTS_it(), &x->nc);
}

[[nodiscard]] bool decode_addr(X509* x, const X509_EXTENSION* ext) {
  return decode_item(ext, IPAddrBlocks_it(), &x->rfc3779_addr);
}

[[nodiscard]] bool decode_asid(X509* x, const X509_EXTENSION* ext) {
  return decode_item(ext, ASIdentifiers_it(), &x->rfc3779_asid);
}

// The key of issuer fits the signature algorithm of subject.
int check_sig_alg_match(const EVP_PKEY* issuer_key, const X509* subject) {
  if (issuer_key == nullptr) return X509_V_ERR_NO_ISSUER_PUBLIC_KEY;
  int pknid = NID_undef;
  if (OBJ_find_sigid_algs(OBJ_obj2nid(subject->cert_info.signature.algorithm), nullptr, &pknid) ==
      0)
    return X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM;
  if (EVP_PKEY_is_a(issuer_key, OBJ_nid2sn(pknid)) ||
      (pknid == NID_rsassaPss && EVP_PKEY_is_a(issuer_key, "RSA")))
    return X509_V_OK;
  return X509_V_ERR_SIGNATURE_ALGORITHM_MISMATCH;
}

// CRL distribution points (RFC 5280 section 4.2.1.13), each with its reasons as a mask and a
// relative name completed under its CRL issuer's (or the certificate issuer's) name.
[[nodiscard]] bool decode_crldp(X509* x, const X509_EXTENSION* ext) {
  const unsigned char* p = ext->value.data;
  x->crldp = d2i_CRL_DIST_POINTS(nullptr, &p, ext->value.length);
  if (x->crldp == nullptr || p != ext->value.data + ext->value.length) return false;
  for (int i = 0; i < TESSREL_sk_num(x->crldp); ++i) {
    auto* dp = static_cast<DIST_POINT*>(TESSREL_sk_value(x->crldp, i));
    if (dp->distpoint == nullptr && TESSREL_sk_num(dp->CRLissuer) <= 0)
      return TSRL_FAIL(false, ERR_LIB_X509, X509_R_INVALID_DISTPOINT);
    if (dp->reasons != nullptr) {
      dp->dp_reasons = 0;
      if (dp->reasons->length > 0) dp->dp_reasons = dp->reasons->data[0];
      if (dp->reasons->length > 1) dp->dp_reasons |= dp->reasons->data[1] << 8;
      dp->dp_reasons &= CRLDP_ALL_REASONS;
    } else {
      dp->dp_reasons = CRLDP_ALL_REASONS;
    }
    if (dp->distpoint == nullptr || dp->distpoint->type != 1) continue;
    const X509_NAME* iname = nullptr;
    for (int j = 0; iname == nullptr && j < TESSREL_sk_num(dp->CRLissuer); ++j) {
      const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(dp->CRLissuer, j));
      if (gen->type == GEN_DIRNAME) iname = gen->d.directoryName;
    }
    if (iname == nullptr) iname = x->cert_info.issuer;
    // A name that cannot be completed ends the walk; the certificate stays usable.
    if (!DIST_POINT_set_dpname(dp->distpoint, iname)) break;
  }
  return true;
}

// Decodes one extension kind into the cache; a repeated or undecodable one marks x invalid.
template <bool (*Decode)(X509*, const X509_EXTENSION*)>
bool cache_one(X509* x, const char* sn, uint32_t present_flag) {
  int count = 0;
  const X509_EXTENSION* ext = find_ext(x, OBJ_sn2nid(sn), &count);
  if (ext == nullptr) return true;
  if (count > 1 || !Decode(x, ext)) {
    x->ex_flags |= kExflagInvalid;
    return false;
  }
  x->ex_flags |= present_flag;
  return true;
}

void fill(X509* x) {
  unsigned int len = 0;
  if (!X509_digest(x, EVP_sha1(), x->sha1_hash, &len)) x->ex_flags |= kExflagNoFingerprint;
  if (X509_get_version(x) == 0) x->ex_flags |= kExflagV1;
  x->ex_pathlen = -1;
  (void)cache_one<decode_bcons>(x, "basicConstraints", kExflagBcons);
  (void)cache_one<decode_kusage>(x, "keyUsage", kExflagKusage);
  (void)cache_one<decode_skid>(x, "subjectKeyIdentifier", 0);
  (void)cache_one<decode_akid>(x, "authorityKeyIdentifier", 0);
  (void)cache_one<decode_crldp>(x, "crlDistributionPoints", 0);
  (void)cache_one<decode_altname>(x, "subjectAltName", 0);
  (void)cache_one<decode_nc>(x, "nameConstraints", 0);
  (void)cache_one<decode_addr>(x, "sbgp-ipAddrBlock", 0);
  (void)cache_one<decode_asid>(x, "sbgp-autonomousSysNum", 0);
  if (X509_NAME_cmp(x->cert_info.subject, x->cert_info.issuer) == 0) {
    x->ex_flags |= kExflagSi;
    if (tsrl_x509_check_akid(x, x->akid) == X509_V_OK &&
        check_sig_alg_match(X509_get0_pubkey(x), x) == X509_V_OK)
      x->ex_flags |= kExflagSs;
  }
  const int freshest = OBJ_sn2nid("freshestCRL");
  const int bcons = OBJ_sn2nid("basicConstraints");
  const int san = OBJ_sn2nid("subjectAltName");
  const TESSREL_STACK* exts = x->cert_info.extensions;
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    const auto* ext = static_cast<const X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    const int nid = OBJ_obj2nid(ext->object);
    if (nid == freshest) x->ex_flags |= kExflagFreshest;
    if (!ext->critical) continue;
    if (!supported_nid(nid)) {
      x->ex_flags |= kExflagCritical;
      break;
    }
    if (nid == bcons) x->ex_flags |= kExflagBconsCritical;
    if (nid == san) x->ex_flags |= kExflagSanCritical;
  }
  (void)x509_sig_info_init(x);
}

int32_t cached(const X509* x) {
  return std::atomic_ref<int32_t>(const_cast<X509*>(x)->ex_cached).load(std::memory_order_acquire);
}

}  // namespace

void tsrl_x509_akid_free(AUTHORITY_KEYID_st* akid) {
  if (akid == nullptr) return;
  ASN1_OCTET_STRING_free(akid->keyid);
  X509_NAME_free(akid->dirname);
  ASN1_INTEGER_free(akid->serial);
  TSRL_free(akid);
}

AUTHORITY_KEYID_st* tsrl_x509_akid_decode(const X509_EXTENSION* ext) {
  auto* akid = static_cast<AUTHORITY_KEYID_st*>(TSRL_zalloc(sizeof(AUTHORITY_KEYID_st)));
  if (akid != nullptr && !fill_akid(akid, ext)) {
    tsrl_x509_akid_free(akid);
    return nullptr;
  }
  return akid;
}

int tsrl_x509_check_akid(const X509* issuer, const AUTHORITY_KEYID_st* akid) {
  if (akid == nullptr) return X509_V_OK;
  if (akid->keyid != nullptr && issuer->skid != nullptr &&
      ASN1_OCTET_STRING_cmp(akid->keyid, issuer->skid) != 0)
    return X509_V_ERR_AKID_SKID_MISMATCH;
  if (akid->serial != nullptr &&
      ASN1_INTEGER_cmp(&issuer->cert_info.serialNumber, akid->serial) != 0)
    return X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH;
  if (akid->dirname != nullptr && X509_NAME_cmp(akid->dirname, issuer->cert_info.issuer) != 0)
    return X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH;
  return X509_V_OK;
}

void tsrl_x509v3_cache_free(X509* x) {
  ASN1_OCTET_STRING_free(x->skid);
  tsrl_x509_akid_free(x->akid);
  CRL_DIST_POINTS_free(x->crldp);
  GENERAL_NAMES_free(x->altname);
  NAME_CONSTRAINTS_free(x->nc);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(x->rfc3779_addr), IPAddrBlocks_it());
  ASIdentifiers_free(x->rfc3779_asid);
  x->rfc3779_addr = nullptr;
  x->rfc3779_asid = nullptr;
  x->skid = nullptr;
  x->akid = nullptr;
  x->crldp = nullptr;
  x->altname = nullptr;
  x->nc = nullptr;
}

int tsrl_x509v3_cache_extensions(X509* x) {
  if (cached(x)) return (x->ex_flags & kExflagInvalid) == 0;
  {
    tsrl::WriteLock lk(x->lock);
    if (!lk) return 0;
    if ((x->ex_flags & kExflagSet) == 0) {
      (void)ERR_set_mark();
      // A body changed since the last fill left its old values behind.
      tsrl_x509v3_cache_free(x);
      x->ex_flags = 0;
      x->ex_kusage = 0;
      fill(x);
      // The policy cache is built once and outlives a re-fill: its mark stays.
      if (x->policy_cache != nullptr && x->policy_cache->invalid)
        x->ex_flags |= kExflagInvalidPolicy;
      x->ex_flags |= kExflagSet;
      (void)ERR_pop_to_mark();
      // Published last: a reader that sees it set sees every cached field.
      std::atomic_ref<int32_t>(x->ex_cached).store(1, std::memory_order_release);
    }
  }
  if ((x->ex_flags & kExflagInvalid) != 0)
    return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_INVALID_CERTIFICATE);
  return 1;
}

extern "C" int X509_check_ca(X509* x) {
  if (!tsrl_x509v3_cache_extensions(x)) return 0;
  if ((x->ex_flags & kExflagKusage) != 0 && (x->ex_kusage & kKuKeyCertSign) == 0) return 0;
  if ((x->ex_flags & kExflagBcons) != 0) return (x->ex_flags & kExflagCa) != 0 ? 1 : 0;
  if ((x->ex_flags & (kExflagV1 | kExflagSs)) == (kExflagV1 | kExflagSs)) return 3;
  if ((x->ex_flags & kExflagKusage) != 0) return 4;
  // The Netscape certificate type is not decoded here; it only counts without basic constraints
  // and key usage, which no certificate this cache marks a CA relies on.
  return 0;
}

int tsrl_x509_likely_issued(X509* issuer, X509* subject) {
  if (X509_NAME_cmp(issuer->cert_info.subject, subject->cert_info.issuer) != 0)
    return X509_V_ERR_SUBJECT_ISSUER_MISMATCH;
  if (!tsrl_x509v3_cache_extensions(issuer) || !tsrl_x509v3_cache_extensions(subject))
    return X509_V_ERR_UNSPECIFIED;
  const int ret = tsrl_x509_check_akid(issuer, subject->akid);
  if (ret != X509_V_OK) return ret;
  return check_sig_alg_match(X509_get0_pubkey(issuer), subject);
}

int tsrl_x509_signing_allowed(const X509* issuer, const X509* subject) {
  if ((subject->ex_flags & kExflagProxy) != 0) {
    if ((issuer->ex_flags & kExflagKusage) != 0 && (issuer->ex_kusage & kKuDigitalSignature) == 0)
      return X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE;
  } else if ((issuer->ex_flags & kExflagKusage) != 0 && (issuer->ex_kusage & kKuKeyCertSign) == 0) {
    return X509_V_ERR_KEYUSAGE_NO_CERTSIGN;
  }
  return X509_V_OK;
}

extern "C" int X509_check_issued(X509* issuer, X509* subject) {
  const int ret = tsrl_x509_likely_issued(issuer, subject);
  if (ret != X509_V_OK) return ret;
  return tsrl_x509_signing_allowed(issuer, subject);
}
