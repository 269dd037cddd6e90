// Chain checks against the connection's settings: the validity word of each certificate slot,
// telling whether its chain fits what the peer announced (signature schemes, groups and point
// formats, certificate types and CA names, Suite B), and the same test for a caller's chain.
#include <cstring>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_sigalgs.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509.h"

namespace {

// Bits of a slot's validity word.
constexpr uint32_t kValid = 0x1;
constexpr uint32_t kSign = 0x2;
constexpr uint32_t kEeSignature = 0x10;
constexpr uint32_t kCaSignature = 0x20;
constexpr uint32_t kEeParam = 0x40;
constexpr uint32_t kCaParam = 0x80;
constexpr uint32_t kExplicitSign = 0x100;
constexpr uint32_t kIssuerName = 0x200;
constexpr uint32_t kCertType = 0x400;
constexpr uint32_t kSuiteB = 0x800;
constexpr uint32_t kRpk = 0x1000;
// The chain checks do not compute these two bits. tls1_check_slot_chain carries them over from the
// stored word for TLS 1.2 and later and sets both for older versions.
constexpr uint32_t kSignBits = kSign | kExplicitSign;
// What the caller's form asks for, in normal and in strict mode.
constexpr uint32_t kValidChecks = kEeSignature | kEeParam;
constexpr uint32_t kStrictChecks =
    kEeSignature | kCaSignature | kEeParam | kCaParam | kIssuerName | kCertType;

// Slot forms of the index argument.
constexpr int kCallerForm = -1;
constexpr int kCurrentSlot = -2;

// Certificate type codes of a CertificateRequest (RFC 5246 section 7.4.4, RFC 8422).
constexpr unsigned char kCtRsaSign = 1;
constexpr unsigned char kCtDssSign = 2;
constexpr unsigned char kCtEcdsaSign = 64;
constexpr unsigned char kCertTypeRpk = 2;

constexpr int kPointUncompressed = 4;
constexpr uint16_t kGroupP256 = 0x0017;
constexpr uint16_t kGroupP384 = 0x0018;

// The signature a slot's certificate is taken to carry when the peer named no schemes; -1 for
// slots whose certificates' signatures are not tested.
int slot_default_signature(size_t idx) {
  switch (idx) {
    case kSslPkeyRsa:
      return NID_sha1WithRSAEncryption;
    case kSslPkeyDsa:
      return NID_dsaWithSHA1;
    case kSslPkeyEcc:
      return NID_ecdsa_with_SHA1;
    case kSslPkeyGost01:
      return NID_id_GostR3411_94_with_GostR3410_2001;
    case kSslPkeyGost12_256:
      return NID_id_tc26_signwithdigest_gost3410_2012_256;
    case kSslPkeyGost12_512:
      return NID_id_tc26_signwithdigest_gost3410_2012_512;
    default:
      return -1;
  }
}

bool rpk_negotiated(const SSL_CONNECTION* s) {
  return (s->server ? s->ext_server_cert_type : s->ext_client_cert_type) == kCertTypeRpk;
}

bool tls12_or_above(const SSL_CONNECTION* s) {
  // The high byte keeps DTLS out: TLS 1.2 is 0x0303 and passes, while DTLS 1.2 is 0xFEFD, fails
  // the first test and is handled like the older versions.
  return (s->version >> 8) == (TLS1_VERSION >> 8) && s->version >= TLS1_2_VERSION;
}

X509* chain_cert(TESSREL_STACK* chain, int i) {
  return static_cast<X509*>(TESSREL_sk_value(chain, i));
}

// The point-format test of an EC key: 1 when the peer may receive it.
bool point_format_acceptable(const SSL_CONNECTION* s, const EVP_PKEY* pkey) {
  const int form = EVP_PKEY_get_ec_point_conv_form(pkey);
  if (form == 0) return false;
  unsigned char format = kTlsPointFormatUncompressed;
  if (form != kPointUncompressed) {
    // Under TLS 1.3 a compressed key passes without a look at the peer's list; an uncompressed one
    // still goes through the list test below.
    if (tsrl_ssl_connection_is_tls13(s)) return true;
    const int field = EVP_PKEY_get_field_type(pkey);
    if (field == NID_prime_field)
      format = kTlsPointFormatCompressedPrime;
    else if (field == NID_characteristic_two_field)
      format = kTlsPointFormatCompressedChar2;
    else
      return false;
  }
  const unsigned char* formats = s->ext.peer_ecpointformats;
  if (formats == nullptr) return true;
  return memchr(formats, format, s->ext.peer_ecpointformats_len) != nullptr;
}

// A certificate's signature fits the default (positive), or with default 0 the peer's lists.
bool signature_acceptable(SSL_CONNECTION* s, X509* x, int default_nid) {
  // The default has three meanings: -1 accepts the certificate untested, a positive value must
  // equal its signature exactly, and 0 turns to the peer's schemes.
  if (default_nid == -1) return true;
  const int sig_nid = X509_get_signature_nid(x);
  if (default_nid > 0) return sig_nid == default_nid;
  // Schemes the peer named for certificates take precedence in TLS 1.3 and are final: no match
  // there means refusal, with no second try against the shared list. Codes the lookup does not
  // know are skipped.
  if (tsrl_ssl_connection_is_tls13(s) && s->s3.peer_cert_sigalgs != nullptr) {
    for (size_t i = 0; i < s->s3.peer_cert_sigalgslen; ++i) {
      const TLS_SIGALG_ENTRY* lu = tls1_lookup_sigalg(s->ssl.ctx, s->s3.peer_cert_sigalgs[i]);
      if (lu != nullptr && lu->sigandhash == sig_nid) return true;
    }
    return false;
  }
  for (size_t i = 0; i < s->shared_sigalgslen; ++i)
    if (s->shared_sigalgs[i]->sigandhash == sig_nid) return true;
  return false;
}

// The configured list holds an enabled SHA-1 scheme of the slot's key type.
bool conf_sigalgs_have_sha1(SSL_CONNECTION* s, size_t idx) {
  const SSL_CERT_LOOKUP* clu = ssl_cert_type_by_index(idx, s->ssl.ctx);
  if (clu == nullptr) return false;
  const CERT* c = s->cert;
  for (size_t i = 0; i < c->conf_sigalgslen; ++i) {
    const TLS_SIGALG_ENTRY* lu = tls1_lookup_sigalg(s->ssl.ctx, c->conf_sigalgs[i]);
    if (lu != nullptr && lu->hash == NID_sha1 && lu->sig == clu->nid) return true;
  }
  return false;
}

unsigned char request_type_of(const EVP_PKEY* pk) {
  switch (EVP_PKEY_get_id(pk)) {
    case NID_rsaEncryption:
      return kCtRsaSign;
    case NID_dsa:
      return kCtDssSign;
    case NID_X9_62_id_ecPublicKey:
      return kCtEcdsaSign;
    default:
      // No code for this key type; client_requirements then passes the certificate type without
      // consulting the request.
      return 0;
  }
}

// The slot's validity word, allocated (zeroed) on first use; none when allocation fails.
uint32_t* slot_word(SSL_CONNECTION* s, size_t idx) {
  if (idx >= s->ssl_pkey_num) return nullptr;
  if (s->s3.valid_flags == nullptr) {
    s->s3.valid_flags =
        static_cast<uint32_t*>(TSRL_zalloc(s->ssl_pkey_num * sizeof(*s->s3.valid_flags)));
    if (s->s3.valid_flags == nullptr) return nullptr;
  }
  return &s->s3.valid_flags[idx];
}

// The checks of one chain: bits as far as they go; `ok` false means stop (step 7).
struct ChainCheck {
  SSL_CONNECTION* s;
  X509* x;
  EVP_PKEY* pk;
  TESSREL_STACK* chain;
  size_t idx;
  // Bits the caller's form must reach. Zero marks the slot form, where a failed test generally
  // ends the run without kValid; otherwise testing goes on after a failure, so the result shows
  // which bits are missing.
  uint32_t check_flags;
  bool strict;

  uint32_t run() {
    uint32_t rv = 0;
    const CERT* c = s->cert;
    if ((c->cert_flags & kCertFlagSuiteBMask) != 0) {
      // In the caller's form Suite B becomes one more required bit, so a failure below withholds
      // kValid but the remaining tests still run.
      if (check_flags != 0) check_flags |= kSuiteB;
      int depth = 0;
      if (X509_chain_check_suiteb(&depth, x, chain, c->cert_flags) == X509_V_OK)
        rv |= kSuiteB;
      else if (check_flags == 0)
        return rv;
    }
    if (tls12_or_above(s) && strict) {
      if (!signatures(rv)) return rv;
    } else if (check_flags != 0) {
      // The caller's form is always strict, so it gets here only when tls12_or_above fails. The
      // signature bits are granted untested because the required mask could not be met otherwise.
      rv |= kEeSignature | kCaSignature;
    }
    if (tls1_check_cert_params(s, x, 1))
      rv |= kEeParam;
    else if (check_flags == 0)
      return rv;
    if (!s->server) {
      rv |= kCaParam;
      if (strict) {
        if (!client_requirements(rv)) return rv;
      } else {
        rv |= kIssuerName | kCertType;
      }
    } else {
      if (strict) {
        rv |= kCaParam;
        for (int i = 0; i < TESSREL_sk_num(chain); ++i) {
          if (!tls1_check_cert_params(s, chain_cert(chain, i), 0)) {
            if (check_flags == 0) return rv;
            rv &= ~kCaParam;
            break;
          }
        }
      }
      rv |= kIssuerName | kCertType;
    }
    // In the slot form, reaching this line means success. In the caller's form the required bits
    // decide: with 0x50 required and only 0x10 reached, 0x10 is not 0x50 and kValid stays clear.
    if (check_flags == 0 || (rv & check_flags) == check_flags) rv |= kValid;
    return rv;
  }

  // The end-entity and CA signatures; false stops the checks.
  bool signatures(uint32_t& rv) {
    int default_nid = -1;
    if (s->s3.peer_sigalgs == nullptr && s->s3.peer_cert_sigalgs == nullptr)
      default_nid = slot_default_signature(idx);
    else
      default_nid = 0;
    // With a slot default in force, configured schemes that include no SHA-1 for this key type
    // rule the signature out, whatever the certificate carries.
    if (default_nid > 0 && s->cert->conf_sigalgs != nullptr && !conf_sigalgs_have_sha1(s, idx))
      return check_flags != 0;  // no signature bits, on to the parameters
    if (tsrl_ssl_connection_is_tls13(s)) {
      if (tls13_find_sigalg(s, x, pk) != nullptr) rv |= kEeSignature;
    } else if (signature_acceptable(s, x, default_nid)) {
      rv |= kEeSignature;
    } else if (check_flags == 0) {
      return false;
    }
    // The bit is set first and withdrawn at the first CA certificate that fails, so an empty chain
    // keeps it.
    rv |= kCaSignature;
    for (int i = 0; i < TESSREL_sk_num(chain); ++i) {
      if (!signature_acceptable(s, chain_cert(chain, i), default_nid)) {
        if (check_flags == 0) return false;
        rv &= ~kCaSignature;
        break;
      }
    }
    return true;
  }

  // A client's certificate type and issuer names against the peer's request.
  bool client_requirements(uint32_t& rv) {
    const unsigned char want = request_type_of(pk);
    if (want == 0) {
      rv |= kCertType;
    } else if (s->s3.ctype != nullptr && memchr(s->s3.ctype, want, s->s3.ctype_len) != nullptr) {
      rv |= kCertType;
    }
    if ((rv & kCertType) == 0 && check_flags == 0) return false;
    TESSREL_STACK* names = s->s3.peer_ca_names;
    // An absent or empty list of CA names accepts an issuer of whatever name. Otherwise one match
    // suffices, from the certificate's issuer or that of a chain member, so an intermediate signed
    // by a named root satisfies the request without the root in the chain.
    if (names == nullptr || TESSREL_sk_num(names) == 0 || ssl_issuer_in_names(names, x)) {
      rv |= kIssuerName;
    } else {
      for (int i = 0; i < TESSREL_sk_num(chain); ++i) {
        if (ssl_issuer_in_names(names, chain_cert(chain, i))) {
          rv |= kIssuerName;
          break;
        }
      }
    }
    return (rv & kIssuerName) != 0 || check_flags != 0;
  }
};

}  // namespace

int ssl_issuer_in_names(TESSREL_STACK* names, X509* x) {
  const X509_NAME* issuer = X509_get_issuer_name(x);
  for (int i = 0; i < TESSREL_sk_num(names); ++i) {
    if (X509_NAME_cmp(issuer, static_cast<const X509_NAME*>(TESSREL_sk_value(names, i))) == 0)
      return 1;
  }
  return 0;
}

int tls1_check_cert_params(SSL_CONNECTION* s, X509* x, int check_ee_md) {
  EVP_PKEY* pkey = X509_get0_pubkey(x);
  if (pkey == nullptr) return 0;
  if (!EVP_PKEY_is_a(pkey, "EC")) return 1;
  if (!point_format_acceptable(s, pkey)) return 0;
  const uint16_t group_id = tls1_get_group_id(pkey);
  // A server accepts a certificate curve that is not among its own groups.
  if (!tls1_group_acceptable(s, group_id, s->server ? 0 : 1)) return 0;
  // Suite B ties the digest to the curve: a P-256 key needs ECDSA with SHA-256 among the shared
  // schemes, P-384 needs SHA-384, and another curve fails. CA certificates come with check_ee_md 0
  // and skip this.
  if (check_ee_md != 0 && tls1_suiteb(s)) {
    int md_nid = 0;
    if (group_id == kGroupP256)
      md_nid = NID_ecdsa_with_SHA256;
    else if (group_id == kGroupP384)
      md_nid = NID_ecdsa_with_SHA384;
    else
      return 0;
    for (size_t i = 0; i < s->shared_sigalgslen; ++i)
      if (s->shared_sigalgs[i]->sigandhash == md_nid) return 1;
    return 0;
  }
  return 1;
}

// With kCallerForm, x, pk and chain are tested and the stored word is only read. With a slot index
// or kCurrentSlot those three arguments are ignored in favour of the slot's own, and the outcome
// is stored in its word. In the caller's form a nonzero result can still lack kValid, so callers
// have to test that bit.
int tls1_check_slot_chain(SSL_CONNECTION* s, X509* x, EVP_PKEY* pk, TESSREL_STACK* chain, int idx) {
  CERT* c = s->cert;
  ChainCheck check{s, x, pk, chain, 0, 0, false};
  const bool caller_form = idx == kCallerForm;
  if (caller_form) {
    size_t type_idx = 0;
    if (x == nullptr || pk == nullptr || ssl_cert_type_by_key(pk, &type_idx, s->ssl.ctx) == nullptr)
      return 0;
    check.idx = type_idx;
    check.strict = true;
    check.check_flags = (c->cert_flags & kCertFlagStrictMask) != 0 ? kStrictChecks : kValidChecks;
  } else {
    check.idx = idx == kCurrentSlot ? ssl_cert_slot_index(c, c->key) : static_cast<size_t>(idx);
    if (check.idx >= s->ssl_pkey_num) return 0;
    const CERT_PKEY& cpk = c->pkeys[check.idx];
    check.x = cpk.x509;
    check.pk = cpk.privatekey;
    check.chain = cpk.chain;
    check.strict = (c->cert_flags & kCertFlagStrictMask) != 0;
    // A raw public key has no chain to test: only the point format of an EC key counts, and the
    // word becomes kRpk alone, without kValid or the signing bits.
    if (rpk_negotiated(s) && cpk.privatekey != nullptr && cpk.x509 == nullptr) {
      if (EVP_PKEY_is_a(cpk.privatekey, "EC") && !point_format_acceptable(s, cpk.privatekey))
        return 0;
      uint32_t* word = slot_word(s, check.idx);
      if (word == nullptr) return 0;
      *word = kRpk;
      return static_cast<int>(kRpk);
    }
  }
  uint32_t* word = slot_word(s, check.idx);
  if (word == nullptr) return 0;

  uint32_t rv = check.x != nullptr && check.pk != nullptr ? check.run() : 0;
  // From TLS 1.2 on the signing bits come from the stored word, so a fresh, zeroed word yields
  // none.
  rv |= tls12_or_above(s) ? (*word & kSignBits) : kSignBits;
  if (!caller_form) {
    // The failed slot loses its earlier check results but keeps its signing bits, which a later
    // run reads back.
    if ((rv & kValid) == 0) {
      *word &= kSignBits;
      return 0;
    }
    *word = rv;
  }
  return static_cast<int>(rv);
}

// The null arguments are unused in the slot form, and the results can be dropped because they are
// stored in the words. The words reflect the peer's lists at the time of the call and have to be
// computed again when those lists change.
void tls1_set_slot_validity(SSL_CONNECTION* s) {
  for (int i = 0; i < static_cast<int>(kSslPkeyNum); ++i)
    (void)tls1_check_slot_chain(s, nullptr, nullptr, nullptr, i);
}

extern "C" int SSL_check_cert_chain(SSL* s, X509* x, EVP_PKEY* pk, TESSREL_STACK* chain) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  return tls1_check_slot_chain(sc, x, pk, chain, kCallerForm);
}
