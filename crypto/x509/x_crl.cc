// The certificate revocation list (RFC 5280 section 5): its items, the decode-time cache of its
// extensions and entry extensions, the replaceable list method with the built-in lookup and
// signature check, and the entry list that is sorted once, on the first lookup.
#include <cstddef>
#include <cstring>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/x509_checks.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/stack.h"
#include "internal/threads.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

// Compares the serial alone. In an indirect list two issuers may have revoked the same serial;
// such entries compare equal and lie next to each other after sorting, which the forward walk in
// def_crl_lookup relies on.
int revoked_cmp(const X509_REVOKED* const* a, const X509_REVOKED* const* b) {
  return ASN1_STRING_cmp(&(*a)->serialNumber, &(*b)->serialNumber);
}
constexpr auto kRevokedCmp = tsrl::sk_compare<X509_REVOKED, revoked_cmp>;

// The issuer, reason and sequence members of X509_REVOKED have no template: they are worked out or
// assigned in memory and are not part of the encoding.
constexpr ASN1_TEMPLATE kRevokedFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(X509_REVOKED, serialNumber), "serialNumber", ASN1_INTEGER_it},
    {0, 0, offsetof(X509_REVOKED, revocationDate), "revocationDate", ASN1_TIME_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(X509_REVOKED, extensions),
     "extensions", X509_EXTENSION_it},
};

// Follows the TBSCertList order. The version is optional because version 1 lists leave it out, and
// the extensions sit under the explicit tag [0].
constexpr ASN1_TEMPLATE kCrlInfoFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(X509_CRL_INFO, version), "version", ASN1_INTEGER_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_CRL_INFO, sig_alg), "sig_alg", X509_ALGOR_it},
    {0, 0, offsetof(X509_CRL_INFO, issuer), "issuer", X509_NAME_it},
    {0, 0, offsetof(X509_CRL_INFO, lastUpdate), "lastUpdate", ASN1_TIME_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(X509_CRL_INFO, nextUpdate), "nextUpdate", ASN1_TIME_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(X509_CRL_INFO, revoked), "revoked",
     X509_REVOKED_it},
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0,
     offsetof(X509_CRL_INFO, extensions), "extensions", X509_EXTENSION_it},
};

// A decoded entry list compares by serial; it is sorted on the first lookup.
int crl_inf_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  // A list that revokes nothing may omit the entries altogether, which leaves revoked null and
  // needs no comparison function.
  auto* info = reinterpret_cast<X509_CRL_INFO*>(*pval);
  if (operation == ASN1_OP_D2I_POST && info->revoked != nullptr)
    (void)TESSREL_sk_set_cmp_func(info->revoked, kRevokedCmp);
  return 1;
}

// The body keeps its received DER, so that the signature is checked over the bytes as signed.
constexpr ASN1_AUX kCrlInfoAux = {nullptr,    ASN1_AFLG_ENCODING,           0,      0,
                                  crl_inf_cb, offsetof(X509_CRL_INFO, enc), nullptr};

constexpr ASN1_TEMPLATE kCrlFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(X509_CRL, crl), "crl", X509_CRL_INFO_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_CRL, sig_alg), "sig_alg", X509_ALGOR_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_CRL, signature), "signature", ASN1_BIT_STRING_it},
};

// Declared ahead because kBuiltinMethod needs their addresses, while the bodies use helpers
// defined further down.
int def_crl_lookup(X509_CRL* crl, X509_REVOKED** ret, const ASN1_INTEGER* serial,
                   const X509_NAME* issuer);
int def_crl_verify(X509_CRL* crl, EVP_PKEY* key);

// The built-in method has no init or free hook, so users of those two pointers test them for null
// first. Its flags of 0 make X509_CRL_METHOD_free leave this static object alone.
constexpr X509_CRL_METHOD kBuiltinMethod = {0, nullptr, nullptr, def_crl_lookup, def_crl_verify};

// The method every list takes when it is created or decoded.
TSRL_OPENER_STATIC(const X509_CRL_METHOD*, g_default_method, &kBuiltinMethod);

void free_issuer_names(void* p) { GENERAL_NAMES_free(static_cast<GENERAL_NAMES*>(p)); }

// Overwrites the pointers without freeing them, so on a list already in use free_cache has to run
// first. The method is copied from the default at this moment; a later change of default does not
// reach the list until it is decoded again.
void reset_cache(X509_CRL* crl) {
  crl->idp = nullptr;
  crl->akid = nullptr;
  crl->crl_number = nullptr;
  crl->base_crl_number = nullptr;
  crl->issuers = nullptr;
  crl->meth_data = nullptr;
  crl->flags = 0;
  crl->idp_flags = 0;
  // A list without a reason restriction covers all reasons; cache_idp narrows this when
  // onlysomereasons is present.
  crl->idp_reasons = kCrldpAllReasons;
  crl->meth = *g_default_method;
}

// Leaves the freed pointers in place, so either reset_cache must follow or the list itself must be
// going away. The issuer pointers in the entries refer to the name lists freed here.
void free_cache(X509_CRL* crl) {
  AUTHORITY_KEYID_free(crl->akid);
  ISSUING_DIST_POINT_free(crl->idp);
  ASN1_INTEGER_free(crl->crl_number);
  ASN1_INTEGER_free(crl->base_crl_number);
  TESSREL_sk_pop_free(crl->issuers, free_issuer_names);
}

// The extension of that NID among exts: null when absent, *count how often it occurs.
const X509_EXTENSION* find_ext(const TESSREL_STACK* exts, int nid, int* count) {
  const X509_EXTENSION* found = nullptr;
  *count = 0;
  // The scan runs to the end even after a match, since a repeated extension shows up in the count
  // alone.
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    const auto* ext = static_cast<const X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    if (OBJ_obj2nid(ext->object) != nid) continue;
    if (found == nullptr) found = ext;
    ++*count;
  }
  return found;
}

// Decodes a once-only extension with item it: the value, or null with *invalid set when the
// extension is present but cannot be read or occurs twice.
void* decode_once(const TESSREL_STACK* exts, int nid, const ASN1_ITEM* it, bool* invalid) {
  int count = 0;
  const X509_EXTENSION* ext = find_ext(exts, nid, &count);
  if (ext == nullptr) return nullptr;
  void* value = nullptr;
  // With a count of 2 or more nothing is decoded: value stays null and the extension is reported
  // as invalid, so neither copy is preferred.
  if (count == 1) {
    const unsigned char* p = ext->value.data;
    value = ASN1_item_d2i(nullptr, &p, ext->value.length, it);
    // The decoder must use up the extension's whole value. A 4-byte value holding the 3-byte
    // INTEGER 02 01 05 and one more byte leaves p one short of the end, and the decoded number is
    // thrown away.
    if (value != nullptr && p != ext->value.data + ext->value.length) {
      ASN1_item_free(static_cast<ASN1_VALUE*>(value), it);
      value = nullptr;
    }
  }
  // The flag is set here but never cleared, so a caller can pass one flag through several calls
  // and test it once at the end.
  if (value == nullptr) *invalid = true;
  return value;
}

// Turns the issuing distribution point into flag bits and a reason mask. Problems are recorded in
// the flags and do not stop the decode, so users of the list have to look at them.
void cache_idp(X509_CRL* crl) {
  bool invalid = false;
  auto* idp = static_cast<ISSUING_DIST_POINT*>(decode_once(
      crl->crl.extensions, NID_issuingDistributionPoint, ISSUING_DIST_POINT_it(), &invalid));
  if (invalid) crl->flags |= kExflagInvalid;
  // Without the extension idp_flags stays 0 and idp_reasons keeps the full mask from reset_cache.
  if (idp == nullptr) return;
  crl->idp = idp;
  crl->idp_flags |= kIdpPresent;
  int only = 0;
  if (idp->onlyuser > 0) {
    ++only;
    crl->idp_flags |= kIdpOnlyUser;
  }
  if (idp->onlyCA > 0) {
    ++only;
    crl->idp_flags |= kIdpOnlyCa;
  }
  if (idp->onlyattr > 0) {
    ++only;
    crl->idp_flags |= kIdpOnlyAttr;
  }
  // The three restrictions exclude one another: a list limited to user certificates and to CA
  // certificates at once has only equal to 2 and is marked invalid.
  if (only > 1) crl->idp_flags |= kIdpInvalid;
  if (idp->indirectCRL > 0) crl->idp_flags |= kIdpIndirect;
  if (idp->onlysomereasons != nullptr) {
    crl->idp_flags |= kIdpReasons;
    const ASN1_BIT_STRING* r = idp->onlysomereasons;
    // The first octet fills the low eight bits and the second the next eight: octets 60 80 give
    // 0x60 | 0x8000 = 0x8060 before the mask drops bits outside kCrldpAllReasons. An empty bit
    // string leaves the full mask in place.
    if (r->length > 0) crl->idp_reasons = r->data[0];
    if (r->length > 1) crl->idp_reasons |= r->data[1] << 8;
    crl->idp_reasons &= kCrldpAllReasons;
  }
  // A distribution point may be named relative to the list's issuer, so the issuer name is needed
  // to complete it. Failure marks the list invalid.
  if (!DIST_POINT_set_dpname(idp->distpoint, crl->crl.issuer)) crl->flags |= kExflagInvalid;
}

// Walks the entries: each takes the certificate issuer of the last entry that named one (an
// indirect list) and its own reason code. false only when memory runs out.
bool cache_entries(X509_CRL* crl) {
  // The issuer carries over from entry to entry. If entry 0 names none, entry 1 names X, entry 2
  // none and entry 3 names Y, they get null, X, X and Y. This depends on the received order, so it
  // has to happen before the first lookup sorts the entries.
  TESSREL_STACK* current = nullptr;
  TESSREL_STACK* revoked = crl->crl.revoked;
  for (int i = 0; i < TESSREL_sk_num(revoked); ++i) {
    auto* rev = static_cast<X509_REVOKED*>(TESSREL_sk_value(revoked, i));
    bool invalid = false;
    auto* names = static_cast<GENERAL_NAMES*>(
        decode_once(rev->extensions, NID_certificateIssuer, GENERAL_NAMES_it(), &invalid));
    // A bad entry ends the walk but not the decode: the list is marked invalid and true is
    // returned. Entries after it are not given an issuer or a reason here.
    if (invalid) {
      crl->flags |= kExflagInvalid;
      return true;
    }
    if (names != nullptr) {
      // The outer stack is created when the first entry names an issuer. A successful push hands
      // names over to it; before that names is still owned here and must be freed on failure.
      if ((crl->issuers == nullptr && (crl->issuers = TESSREL_sk_new_null()) == nullptr) ||
          TESSREL_sk_push(crl->issuers, names) == 0) {
        GENERAL_NAMES_free(names);
        return false;
      }
      current = names;
    }
    // Borrowed from crl->issuers, and several entries may share one name list, so an entry must
    // not free it.
    rev->issuer = current;
    auto* reason = static_cast<ASN1_ENUMERATED*>(
        decode_once(rev->extensions, NID_CRLReason, ASN1_ENUMERATED_it(), &invalid));
    if (invalid) {
      crl->flags |= kExflagInvalid;
      return true;
    }
    // An entry without a reason code gets kCrlReasonNone, which keeps it apart from an entry that
    // states a reason.
    rev->reason =
        reason != nullptr ? static_cast<int>(ASN1_ENUMERATED_get(reason)) : kCrlReasonNone;
    ASN1_ENUMERATED_free(reason);
    for (int j = 0; j < TESSREL_sk_num(rev->extensions); ++j) {
      const auto* e = static_cast<const X509_EXTENSION*>(TESSREL_sk_value(rev->extensions, j));
      // Certificate issuer is the one critical entry extension handled here. Any other marks the
      // whole list, because an entry with an unknown critical extension cannot be interpreted
      // reliably.
      if (e->critical && OBJ_obj2nid(e->object) != NID_certificateIssuer) {
        crl->flags |= kExflagCritical;
        break;
      }
    }
  }
  return true;
}

// The decode-time analysis; 0 fails the decode.
int cache_crl(X509_CRL* crl) {
  // Runs after reset_cache has cleared the flags, so X509_CRL_digest computes the hash instead of
  // copying sha1_hash onto itself. Failure is not fatal: the flag just keeps the stored hash from
  // being used.
  unsigned int len = 0;
  if (!X509_CRL_digest(crl, EVP_sha1(), crl->sha1_hash, &len)) crl->flags |= kExflagNoFingerprint;
  const TESSREL_STACK* exts = crl->crl.extensions;
  cache_idp(crl);
  int count = 0;
  const X509_EXTENSION* ext = find_ext(exts, NID_authorityKeyIdentifier, &count);
  if (ext != nullptr) {
    // Like decode_once, this refuses an identifier that occurs twice, and the null akid then marks
    // the list invalid.
    crl->akid =
        count == 1 ? static_cast<AUTHORITY_KEYID*>(X509V3_EXT_d2i(const_cast<X509_EXTENSION*>(ext)))
                   : nullptr;
    if (crl->akid == nullptr) crl->flags |= kExflagInvalid;
  }
  // One flag serves both numbers, so a malformed or repeated CRL number or delta indicator marks
  // the list invalid.
  bool invalid = false;
  crl->crl_number =
      static_cast<ASN1_INTEGER*>(decode_once(exts, NID_crlNumber, ASN1_INTEGER_it(), &invalid));
  crl->base_crl_number =
      static_cast<ASN1_INTEGER*>(decode_once(exts, NID_deltaCRL, ASN1_INTEGER_it(), &invalid));
  if (invalid) crl->flags |= kExflagInvalid;
  // A delta list is applied relative to a base number, which makes sense only if the delta carries
  // a CRL number of its own.
  if (crl->base_crl_number != nullptr && crl->crl_number == nullptr) crl->flags |= kExflagInvalid;
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    const auto* e = static_cast<const X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    const int nid = OBJ_obj2nid(e->object);
    if (nid == NID_freshestCRL) crl->flags |= kExflagFreshest;
    // The handled critical extensions; a critical CRL number or freshest CRL is not one.
    if (e->critical && nid != NID_issuingDistributionPoint && nid != NID_authorityKeyIdentifier &&
        nid != NID_deltaCRL) {
      crl->flags |= kExflagCritical;
      break;
    }
  }
  // The two failures that reject the decode are lack of memory here and a refusal by the method's
  // init hook below. Malformed extensions just set flags.
  if (!cache_entries(crl)) return 0;
  // The hook runs after the extensions and entries have been analysed, so it can read the cached
  // values.
  if (crl->meth->crl_init != nullptr && crl->meth->crl_init(crl) == 0) return 0;
  // Set last, and on invalid lists too: it means that the analysis was done, not that the list is
  // acceptable. From here on X509_CRL_digest may answer from sha1_hash.
  crl->flags |= kExflagSet;
  return 1;
}

// Ties the cache to the life of the list: set up on creation, dropped and reset before a decode,
// filled after it, and released with the object.
int crl_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void* exarg) {
  auto* crl = reinterpret_cast<X509_CRL*>(*pval);
  switch (operation) {
    case ASN1_OP_NEW_POST:
      reset_cache(crl);
      return 1;
    case ASN1_OP_D2I_PRE:
      // Decoding into an existing list first gives up its old state. The old method's free hook
      // has to run before reset_cache, which clears meth_data and may install a different method.
      if (crl->meth->crl_free != nullptr && crl->meth->crl_free(crl) == 0) return 0;
      free_cache(crl);
      reset_cache(crl);
      return 1;
    case ASN1_OP_D2I_POST:
      return cache_crl(crl);
    case ASN1_OP_FREE_POST:
      // Here meth itself is tested for null as well, unlike before a decode. The hook runs before
      // free_cache, so it still finds the cached values.
      if (crl->meth != nullptr && crl->meth->crl_free != nullptr && crl->meth->crl_free(crl) == 0)
        return 0;
      free_cache(crl);
      TSRL_free(crl->propq);
      crl->propq = nullptr;
      return 1;
    case ASN1_OP_DUP_POST: {
      const auto* src = static_cast<const X509_CRL*>(exarg);
      // The library context and property string are not part of the DER, so they have to be
      // carried over from the source separately.
      return crl == nullptr || tsrl_x509_crl_set0_libctx(crl, src->libctx, src->propq);
    }
    case ASN1_OP_GET0_LIBCTX:
      *static_cast<TSRL_LIB_CTX**>(exarg) = crl->libctx;
      return 1;
    case ASN1_OP_GET0_PROPQ:
      *static_cast<const char**>(exarg) = crl->propq;
      return 1;
    default:
      return 1;
  }
}

// The reference count and lock offsets let the generic item code share one list between owners;
// X509_CRL_up_ref raises that count.
constexpr ASN1_AUX kCrlAux = {nullptr,
                              ASN1_AFLG_REFCOUNT,
                              offsetof(X509_CRL, references),
                              offsetof(X509_CRL, lock),
                              crl_cb,
                              0,
                              nullptr};

// An entry without a certificate issuer belongs to the list's issuer; one with a certificate
// issuer to each directory name in it.
bool issuer_matches(const X509_CRL* crl, const X509_REVOKED* rev, const X509_NAME* nm) {
  if (rev->issuer == nullptr) return nm == nullptr || X509_NAME_cmp(nm, crl->crl.issuer) == 0;
  // With no issuer given, the question is about certificates of the list's own issuer, so that
  // name is looked for among the entry's directory names.
  if (nm == nullptr) nm = crl->crl.issuer;
  for (int i = 0; i < TESSREL_sk_num(rev->issuer); ++i) {
    const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(rev->issuer, i));
    if (gen->type == GEN_DIRNAME && X509_NAME_cmp(nm, gen->d.directoryName) == 0) return true;
  }
  return false;
}

int def_crl_lookup(X509_CRL* crl, X509_REVOKED** ret, const ASN1_INTEGER* serial,
                   const X509_NAME* issuer) {
  // Returns 1 for a revoked serial, 2 for an entry that takes a serial off the list, and 0 when
  // nothing matches. A lock that cannot be taken also gives 0.
  TESSREL_STACK* revoked = crl->crl.revoked;
  if (revoked == nullptr) return 0;
  // Lists shared between tasks are sorted once, by whichever lookup comes first; the order mark
  // is read under the lock that its writer holds.
  bool sorted = false;
  {
    tsrl::ReadLock lk(crl->lock);
    if (!lk) return 0;
    sorted = TESSREL_sk_is_sorted(revoked) != 0;
  }
  if (!sorted) {
    tsrl::WriteLock lk(crl->lock);
    if (!lk) return 0;
    TESSREL_sk_sort(revoked);
  }
  // The key borrows the bytes of serial and owns nothing, so it needs no cleanup. Its other
  // members can stay zero because revoked_cmp reads just the serial number.
  X509_REVOKED key{};
  key.serialNumber.type = serial->type;
  key.serialNumber.length = serial->length;
  key.serialNumber.data = serial->data;
  const int idx = TESSREL_sk_find(revoked, &key);
  if (idx < 0) return 0;
  // The walk goes forward only, so it counts on idx being the first of the entries with this
  // serial. With serials 5, 7, 7, 9 and a search for 7 it tries indexes 1 and 2 for the issuer and
  // stops with 0 at the 9.
  for (int i = idx; i < TESSREL_sk_num(revoked); ++i) {
    auto* rev = static_cast<X509_REVOKED*>(TESSREL_sk_value(revoked, i));
    if (ASN1_INTEGER_cmp(&rev->serialNumber, serial) != 0) return 0;
    if (issuer_matches(crl, rev, issuer)) {
      if (ret != nullptr) *ret = rev;
      // The reason removeFromCRL appears in delta lists and lifts an earlier hold, so the caller
      // has to tell it apart from a revocation.
      return rev->reason == kCrlReasonRemoveFromCrl ? 2 : 1;
    }
  }
  return 0;
}

// Checks the signature with the outer algorithm identifier, using the library context bound to the
// list.
int def_crl_verify(X509_CRL* crl, EVP_PKEY* key) {
  return ASN1_item_verify_ex(X509_CRL_INFO_it(), &crl->sig_alg, &crl->signature, &crl->crl, nullptr,
                             key, crl->libctx, crl->propq);
}

}  // namespace

extern "C" const ASN1_ITEM* X509_REVOKED_it(void) {
  // The 3 is the number of templates in kRevokedFields. There is no aux, because the derived
  // members of an entry are filled in by the list's own callback.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,  V_ASN1_SEQUENCE, kRevokedFields, 3, nullptr,
      sizeof(X509_REVOKED), "X509_REVOKED"};
  return &kItem;
}

extern "C" const ASN1_ITEM* X509_CRL_INFO_it(void) {
  // The 7 counts the templates in kCrlInfoFields. The aux supplies both the saved encoding and the
  // callback that sets the comparison function.
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE,       kCrlInfoFields, 7,
                                      &kCrlInfoAux,        sizeof(X509_CRL_INFO), "X509_CRL_INFO"};
  return &kItem;
}

extern "C" const ASN1_ITEM* X509_CRL_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kCrlFields, 3, &kCrlAux,
                                      sizeof(X509_CRL),    "X509_CRL"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(X509_CRL)
TSRL_ASN1_ITEM_FUNCTIONS(X509_CRL_INFO)
TSRL_ASN1_ITEM_FUNCTIONS(X509_REVOKED)

extern "C" X509_CRL* X509_CRL_dup(const X509_CRL* crl) {
  return static_cast<X509_CRL*>(ASN1_item_dup(X509_CRL_it(), crl));
}

extern "C" X509_REVOKED* X509_REVOKED_dup(const X509_REVOKED* rev) {
  return static_cast<X509_REVOKED*>(ASN1_item_dup(X509_REVOKED_it(), rev));
}

// A null list counts as success, so there is nothing for a caller to check beforehand.
int tsrl_x509_crl_set0_libctx(X509_CRL* crl, TSRL_LIB_CTX* libctx, const char* propq) {
  return crl == nullptr || tsrl_x509_bind_libctx(&crl->libctx, &crl->propq, libctx, propq);
}

// A list that cannot be bound to its context is freed, so the caller gets either a fully set up
// list or null.
extern "C" X509_CRL* X509_CRL_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  X509_CRL* crl = X509_CRL_new();
  if (crl != nullptr && !tsrl_x509_crl_set0_libctx(crl, libctx, propq)) {
    X509_CRL_free(crl);
    return nullptr;
  }
  return crl;
}

extern "C" int X509_CRL_up_ref(X509_CRL* crl) {
  // The call yields the new count, and raising a live object's count gives at least 2: a fresh
  // list goes from 1 to 2 and returns 1. An error or a smaller count returns 0.
  return tsrl_asn1_do_lock(reinterpret_cast<ASN1_VALUE**>(&crl), 1, X509_CRL_it()) > 1 ? 1 : 0;
}

// A null list gives -1 and a method without a verify function gives 0, so only a result above 0
// may be taken as a good signature.
extern "C" int X509_CRL_verify(X509_CRL* crl, EVP_PKEY* pkey) {
  if (crl == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (crl->meth->crl_verify == nullptr) return 0;
  return crl->meth->crl_verify(crl, pkey);
}

extern "C" int X509_CRL_get0_by_serial(X509_CRL* crl, X509_REVOKED** ret,
                                       const ASN1_INTEGER* serial) {
  if (crl == nullptr || serial == nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (crl->meth->crl_lookup == nullptr) return 0;
  // The null issuer limits the search to certificates of the list's own issuer; entries of an
  // indirect list that belong to others do not match.
  return crl->meth->crl_lookup(crl, ret, serial, nullptr);
}

extern "C" int X509_CRL_get0_by_cert(X509_CRL* crl, X509_REVOKED** ret, X509* x) {
  if (crl == nullptr || x == nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (crl->meth->crl_lookup == nullptr) return 0;
  // Passing the certificate's issuer matters for indirect lists, where the same serial may stand
  // for certificates of different issuers.
  return crl->meth->crl_lookup(crl, ret, X509_get0_serialNumber(x), X509_get_issuer_name(x));
}

// Affects lists created or decoded after the call. They store the pointer itself, so meth must
// outlive each list that took it; null brings back the built-in method.
extern "C" void X509_CRL_set_default_method(const X509_CRL_METHOD* meth) {
  *g_default_method = meth != nullptr ? meth : &kBuiltinMethod;
}

// Callbacks may be null: missing init and free hooks are skipped, and a missing lookup or verify
// function makes the public calls return 0.
extern "C" X509_CRL_METHOD* X509_CRL_METHOD_new(int (*crl_init)(X509_CRL* crl),
                                                int (*crl_free)(X509_CRL* crl),
                                                int (*crl_lookup)(X509_CRL* crl, X509_REVOKED** ret,
                                                                  const ASN1_INTEGER* ser,
                                                                  const X509_NAME* issuer),
                                                int (*crl_verify)(X509_CRL* crl, EVP_PKEY* pk)) {
  auto* m = static_cast<X509_CRL_METHOD*>(TSRL_malloc(sizeof(X509_CRL_METHOD)));
  if (m == nullptr) return nullptr;
  *m = {X509_CRL_METHOD_DYNAMIC, crl_init, crl_free, crl_lookup, crl_verify};
  return m;
}

extern "C" void X509_CRL_METHOD_free(X509_CRL_METHOD* m) {
  // The flag set by X509_CRL_METHOD_new marks heap memory, so a static method passed here is left
  // untouched.
  if (m == nullptr || (m->flags & X509_CRL_METHOD_DYNAMIC) == 0) return;
  TSRL_free(m);
}

extern "C" void X509_CRL_set_meth_data(X509_CRL* crl, void* dat) { crl->meth_data = dat; }

extern "C" void* X509_CRL_get_meth_data(X509_CRL* crl) { return crl->meth_data; }

// On success the list owns rev; on failure the caller still does. The entry is stored as given:
// issuer and reason are not worked out here, since that happens only while decoding.
extern "C" int X509_CRL_add0_revoked(X509_CRL* crl, X509_REVOKED* rev) {
  X509_CRL_INFO* inf = &crl->crl;
  // The comparison function has to be supplied at creation, because crl_inf_cb sets it just for
  // entries that came from a decode.
  if (inf->revoked == nullptr) inf->revoked = TESSREL_sk_new(kRevokedCmp);
  if (inf->revoked == nullptr || TESSREL_sk_push(inf->revoked, rev) == 0)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_CRYPTO_LIB);
  inf->enc.modified = 1;
  return 1;
}

// Puts the entries themselves in serial order and numbers them from 0 in sequence. Entry order is
// part of the encoding, so the saved DER no longer fits and is marked as changed.
extern "C" int X509_CRL_sort(X509_CRL* c) {
  TESSREL_sk_sort(c->crl.revoked);
  for (int i = 0; i < TESSREL_sk_num(c->crl.revoked); ++i)
    static_cast<X509_REVOKED*>(TESSREL_sk_value(c->crl.revoked, i))->sequence = i;
  c->crl.enc.modified = 1;
  return 1;
}

// Gives the body encoded from its current fields, not the bytes received. The mark stays on the
// list after the call, so later encodings are rebuilt as well.
extern "C" int i2d_re_X509_CRL_tbs(X509_CRL* crl, unsigned char** pp) {
  crl->crl.enc.modified = 1;
  return i2d_X509_CRL_INFO(&crl->crl, pp);
}
