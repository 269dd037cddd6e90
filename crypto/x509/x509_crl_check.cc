// Revocation checking during chain verification (RFC 5280 section 6.3): for each certificate to
// check, the best revocation list of the context and the store by score, its delta list, the
// list's issuer, scope, times and signature, and the lookup of the certificate in it, until the
// lists checked cover every reason.
#include <ctime>

#include "crypto/x509/x509_checks.h"
#include "crypto/x509/x509_vfy_local.h"
#include "internal/x509.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

// Score bits of a candidate list: a higher number is a better list.
constexpr int kScoreNoCritical = 0x100;
constexpr int kScoreScope = 0x080;
constexpr int kScoreTime = 0x040;
constexpr int kScoreIssuerName = 0x020;
constexpr int kScoreIssuerCert = 0x018;
constexpr int kScoreSamePath = 0x008;
constexpr int kScoreAkid = 0x004;
constexpr int kScoreTimeDelta = 0x002;
// A usable list has no unhandled critical extension, is within its times and covers the
// certificate.
constexpr int kScoreValid = kScoreNoCritical | kScoreTime | kScoreScope;

constexpr unsigned kAllReasons = kCrldpAllReasons;

X509* chain_at(const X509_STORE_CTX* ctx, int i) {
  return static_cast<X509*>(TESSREL_sk_value(ctx->chain, i));
}

X509_CRL* crl_at(const TESSREL_STACK* sk, int i) {
  return static_cast<X509_CRL*>(TESSREL_sk_value(sk, i));
}

// A list finding is reported without moving the depth or the current certificate.
[[nodiscard]] int report_crl(X509_STORE_CTX* ctx, int code) {
  ctx->error = code;
  return ctx->verify_cb(0, ctx);
}

bool has_flag(const X509_STORE_CTX* ctx, unsigned long flag) {
  return (ctx->param->flags & flag) != 0;
}

// 1 when the list is within its times. Without notify nothing is reported and any problem
// gives 0; with it, each problem is reported and the callback's answer decides.
int check_crl_time(X509_STORE_CTX* ctx, X509_CRL* crl, bool notify) {
  time_t* ptime = nullptr;
  if (has_flag(ctx, X509_V_FLAG_USE_CHECK_TIME))
    ptime = &ctx->param->check_time;
  else if (has_flag(ctx, X509_V_FLAG_NO_CHECK_TIME))
    return 1;
  if (notify) ctx->current_crl = crl;
  int i = X509_cmp_time(X509_CRL_get0_lastUpdate(crl), ptime);
  if (i == 0 && (!notify || !report_crl(ctx, X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD))) return 0;
  if (i > 0 && (!notify || !report_crl(ctx, X509_V_ERR_CRL_NOT_YET_VALID))) return 0;
  if (const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl); next != nullptr) {
    i = X509_cmp_time(next, ptime);
    if (i == 0 && (!notify || !report_crl(ctx, X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD)))
      return 0;
    // An expired base list is accepted beside a delta list that is in time.
    if (i < 0 && (ctx->current_crl_score & kScoreTimeDelta) == 0 &&
        (!notify || !report_crl(ctx, X509_V_ERR_CRL_HAS_EXPIRED)))
      return 0;
  }
  if (notify) ctx->current_crl = nullptr;
  return 1;
}

// The value of the list's only extension of that NID: *value null when absent; false when it
// occurs more than once.
bool sole_extension(const X509_CRL* crl, int nid, const ASN1_OCTET_STRING** value) {
  *value = nullptr;
  const TESSREL_STACK* exts = crl->crl.extensions;
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    const auto* ext = static_cast<const X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    if (OBJ_obj2nid(ext->object) != nid) continue;
    if (*value != nullptr) return false;
    *value = &ext->value;
  }
  return true;
}

bool extensions_match(const X509_CRL* a, const X509_CRL* b, int nid) {
  const ASN1_OCTET_STRING* va = nullptr;
  const ASN1_OCTET_STRING* vb = nullptr;
  if (!sole_extension(a, nid, &va) || !sole_extension(b, nid, &vb)) return false;
  if (va == nullptr || vb == nullptr) return va == vb;
  return ASN1_OCTET_STRING_cmp(va, vb) == 0;
}

// delta is a delta list of base: same issuer, key identifier and distribution point, a base
// number no later than base's number, and a number of its own after it.
bool is_delta_of(const X509_CRL* delta, const X509_CRL* base) {
  if (delta->base_crl_number == nullptr || base->crl_number == nullptr) return false;
  if (X509_NAME_cmp(delta->crl.issuer, base->crl.issuer) != 0) return false;
  if (!extensions_match(delta, base, NID_authorityKeyIdentifier) ||
      !extensions_match(delta, base, NID_issuingDistributionPoint))
    return false;
  if (ASN1_INTEGER_cmp(delta->base_crl_number, base->crl_number) > 0) return false;
  return ASN1_INTEGER_cmp(delta->crl_number, base->crl_number) > 0;
}

void find_delta(X509_STORE_CTX* ctx, X509_CRL** pdcrl, int* pscore, X509_CRL* base,
                const TESSREL_STACK* crls) {
  if (!has_flag(ctx, X509_V_FLAG_USE_DELTAS)) return;
  if (((ctx->current_cert->ex_flags | static_cast<uint32_t>(base->flags)) & kExflagFreshest) == 0)
    return;
  for (int i = 0; i < TESSREL_sk_num(crls); ++i) {
    X509_CRL* delta = crl_at(crls, i);
    if (!is_delta_of(delta, base)) continue;
    if (check_crl_time(ctx, delta, false)) *pscore |= kScoreTimeDelta;
    if (X509_CRL_up_ref(delta)) *pdcrl = delta;
    return;
  }
}

bool names_hold_dirname(const TESSREL_STACK* gens, const X509_NAME* nm) {
  for (int i = 0; i < TESSREL_sk_num(gens); ++i) {
    const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(gens, i));
    if (gen->type == GEN_DIRNAME && X509_NAME_cmp(gen->d.directoryName, nm) == 0) return true;
  }
  return false;
}

// A certificate's distribution-point name against a list's issuing distribution-point name.
bool dp_names_match(const DIST_POINT_NAME* a, const DIST_POINT_NAME* b) {
  if (a == nullptr || b == nullptr) return true;
  const X509_NAME* nm = nullptr;
  const TESSREL_STACK* gens = nullptr;
  if (a->type == 1) {
    if (a->dpname == nullptr) return false;
    if (b->type == 1) return b->dpname != nullptr && X509_NAME_cmp(a->dpname, b->dpname) == 0;
    nm = a->dpname;
    gens = b->name.fullname;
  } else if (b->type == 1) {
    if (b->dpname == nullptr) return false;
    nm = b->dpname;
    gens = a->name.fullname;
  }
  if (nm != nullptr) return names_hold_dirname(gens, nm);
  for (int i = 0; i < TESSREL_sk_num(a->name.fullname); ++i) {
    const auto* ga = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(a->name.fullname, i));
    for (int j = 0; j < TESSREL_sk_num(b->name.fullname); ++j)
      if (GENERAL_NAME_cmp(
              ga, static_cast<const GENERAL_NAME*>(TESSREL_sk_value(b->name.fullname, j))) == 0)
        return true;
  }
  return false;
}

bool dp_issuer_fits(const DIST_POINT* dp, const X509_CRL* crl, int score) {
  if (dp->CRLissuer == nullptr) return (score & kScoreIssuerName) != 0;
  return names_hold_dirname(dp->CRLissuer, crl->crl.issuer);
}

// Whether the list's scope covers x, with the reasons it covers for x in *preasons.
bool scope_covers(const X509* x, const X509_CRL* crl, int score, unsigned* preasons) {
  if ((crl->idp_flags & kIdpOnlyAttr) != 0) return false;
  if ((x->ex_flags & kExflagCa) != 0) {
    if ((crl->idp_flags & kIdpOnlyUser) != 0) return false;
  } else if ((crl->idp_flags & kIdpOnlyCa) != 0) {
    return false;
  }
  *preasons = static_cast<unsigned>(crl->idp_reasons);
  for (int i = 0; i < TESSREL_sk_num(x->crldp); ++i) {
    const auto* dp = static_cast<const DIST_POINT*>(TESSREL_sk_value(x->crldp, i));
    if (!dp_issuer_fits(dp, crl, score)) continue;
    if (crl->idp == nullptr || dp_names_match(dp->distpoint, crl->idp->distpoint)) {
      *preasons &= static_cast<unsigned>(dp->dp_reasons);
      return true;
    }
  }
  return (crl->idp == nullptr || crl->idp->distpoint == nullptr) && (score & kScoreIssuerName) != 0;
}

bool fits_akid(X509* candidate, const X509_CRL* crl) {
  return tsrl_x509v3_cache_extensions(candidate) &&
         X509_check_akid(candidate, crl->akid) == X509_V_OK;
}

// The certificate that issued the list: the certificate's issuer, another element of the
// chain, or (with extended support) an untrusted certificate; the score bits that say which.
void find_crl_issuer(X509_STORE_CTX* ctx, const X509_CRL* crl, X509** pissuer, int* pscore) {
  const int num = TESSREL_sk_num(ctx->chain);
  int cidx = ctx->error_depth;
  if (cidx != num - 1) ++cidx;
  X509* candidate = chain_at(ctx, cidx);
  if (fits_akid(candidate, crl) && (*pscore & kScoreIssuerName) != 0) {
    *pscore |= kScoreAkid | kScoreIssuerCert;
    *pissuer = candidate;
    return;
  }
  for (++cidx; cidx < num; ++cidx) {
    candidate = chain_at(ctx, cidx);
    if (X509_NAME_cmp(X509_get_subject_name(candidate), crl->crl.issuer) != 0) continue;
    if (fits_akid(candidate, crl)) {
      *pscore |= kScoreAkid | kScoreSamePath;
      *pissuer = candidate;
      return;
    }
  }
  if (!has_flag(ctx, X509_V_FLAG_EXTENDED_CRL_SUPPORT)) return;
  for (int i = 0; i < TESSREL_sk_num(ctx->untrusted); ++i) {
    candidate = static_cast<X509*>(TESSREL_sk_value(ctx->untrusted, i));
    if (X509_NAME_cmp(X509_get_subject_name(candidate), crl->crl.issuer) != 0) continue;
    if (fits_akid(candidate, crl)) {
      *pscore |= kScoreAkid;
      *pissuer = candidate;
      return;
    }
  }
}

// The score of one list for x; *preasons gains the reasons it covers when it covers x.
int score_crl(X509_STORE_CTX* ctx, X509** pissuer, unsigned* preasons, X509_CRL* crl, X509* x) {
  unsigned reasons = *preasons;
  if ((crl->idp_flags & kIdpInvalid) != 0) return 0;
  // A delta list holds only the changes since its base: it is taken up beside the base, never
  // chosen as a complete list (RFC 5280 section 5.2.4).
  if (crl->base_crl_number != nullptr) return 0;
  if (!has_flag(ctx, X509_V_FLAG_EXTENDED_CRL_SUPPORT)) {
    if ((crl->idp_flags & (kIdpIndirect | kIdpReasons)) != 0) return 0;
  } else if ((crl->idp_flags & kIdpReasons) != 0) {
    if ((static_cast<unsigned>(crl->idp_reasons) & ~reasons) == 0) return 0;
  }
  int score = 0;
  if (X509_NAME_cmp(X509_get_issuer_name(x), crl->crl.issuer) != 0) {
    if ((crl->idp_flags & kIdpIndirect) == 0) return 0;
  } else {
    score |= kScoreIssuerName;
  }
  if ((crl->flags & kExflagCritical) == 0) score |= kScoreNoCritical;
  if (check_crl_time(ctx, crl, false)) score |= kScoreTime;
  find_crl_issuer(ctx, crl, pissuer, &score);
  if ((score & kScoreAkid) == 0) return 0;
  unsigned crl_reasons = 0;
  if (scope_covers(x, crl, score, &crl_reasons)) {
    if ((crl_reasons & ~reasons) == 0) return 0;
    reasons |= crl_reasons;
    score |= kScoreScope;
  }
  *preasons = reasons;
  return score;
}

// The best list of crls for the current certificate, replacing the caller's choice when it
// scores at least as high; true when the best reaches a usable score.
bool select_best_crl(X509_STORE_CTX* ctx, X509_CRL** pcrl, X509_CRL** pdcrl, X509** pissuer,
                     int* pscore, unsigned* preasons, const TESSREL_STACK* crls) {
  X509* x = ctx->current_cert;
  X509_CRL* best = nullptr;
  X509* best_issuer = nullptr;
  int best_score = *pscore;
  unsigned best_reasons = 0;
  for (int i = 0; i < TESSREL_sk_num(crls); ++i) {
    X509_CRL* crl = crl_at(crls, i);
    X509* issuer = nullptr;
    unsigned reasons = *preasons;
    const int score = score_crl(ctx, &issuer, &reasons, crl, x);
    if (score == 0 || score < best_score) continue;
    if (score == best_score && best != nullptr) {
      // Of two equal lists the later one is used.
      int day = 0;
      int sec = 0;
      if (!ASN1_TIME_diff(&day, &sec, X509_CRL_get0_lastUpdate(best),
                          X509_CRL_get0_lastUpdate(crl)))
        continue;
      if (day <= 0 && sec <= 0) continue;
    }
    best = crl;
    best_issuer = issuer;
    best_score = score;
    best_reasons = reasons;
  }
  if (best != nullptr && X509_CRL_up_ref(best)) {
    X509_CRL_free(*pcrl);
    *pcrl = best;
    *pissuer = best_issuer;
    *pscore = best_score;
    *preasons = best_reasons;
    X509_CRL_free(*pdcrl);
    *pdcrl = nullptr;
    find_delta(ctx, pdcrl, pscore, best, crls);
  }
  return best_score >= kScoreValid;
}

void free_crl(void* p) { X509_CRL_free(static_cast<X509_CRL*>(p)); }

// The built-in search: the context's own lists first, then the store's for x's issuer.
bool search_crl(X509_STORE_CTX* ctx, X509_CRL** pcrl, X509_CRL** pdcrl, X509* x) {
  X509* issuer = nullptr;
  int score = 0;
  unsigned reasons = ctx->current_reasons;
  X509_CRL* crl = nullptr;
  X509_CRL* dcrl = nullptr;
  if (!select_best_crl(ctx, &crl, &dcrl, &issuer, &score, &reasons, ctx->crls)) {
    TESSREL_STACK* found = ctx->lookup_crls(ctx, X509_get_issuer_name(x));
    if (found != nullptr || crl == nullptr) {
      (void)select_best_crl(ctx, &crl, &dcrl, &issuer, &score, &reasons, found);
      TESSREL_sk_pop_free(found, free_crl);
    }
  }
  if (crl == nullptr) return false;
  ctx->current_issuer = issuer;
  ctx->current_crl_score = score;
  ctx->current_reasons = reasons;
  *pcrl = crl;
  *pdcrl = dcrl;
  return true;
}

// A list the application's callback handed over is scored like a searched one, so that a
// fitting list passes the scope, issuer and time tests (it has no delta list).
void score_supplied(X509_STORE_CTX* ctx, X509_CRL* crl, X509* x) {
  X509* issuer = nullptr;
  unsigned reasons = ctx->current_reasons;
  const int score = score_crl(ctx, &issuer, &reasons, crl, x);
  if (score == 0) return;
  ctx->current_issuer = issuer;
  ctx->current_crl_score = score;
  ctx->current_reasons = reasons;
}

// Validates the list issuer's own chain in a child context; 1 when it ends at the same top
// certificate as the chain being verified.
int check_crl_path(X509_STORE_CTX* ctx, X509* x) {
  if (ctx->parent != nullptr) return 0;
  X509_STORE_CTX child{};
  if (!X509_STORE_CTX_init(&child, ctx->store, x, ctx->untrusted)) {
    X509_STORE_CTX_cleanup(&child);
    return -1;
  }
  child.crls = ctx->crls;
  X509_STORE_CTX_set0_param(&child, ctx->param);
  child.parent = ctx;
  child.verify_cb = ctx->verify_cb;
  int ret = X509_verify_cert(&child);
  if (ret > 0) {
    const int a = TESSREL_sk_num(ctx->chain) - 1;
    const int b = TESSREL_sk_num(child.chain) - 1;
    ret = X509_cmp(chain_at(ctx, a), static_cast<X509*>(TESSREL_sk_value(child.chain, b))) == 0;
  }
  X509_STORE_CTX_cleanup(&child);
  return ret;
}

// The revocation check of the chain element at error_depth.
int check_cert(X509_STORE_CTX* ctx) {
  X509* x = chain_at(ctx, ctx->error_depth);
  ctx->current_cert = x;
  ctx->current_issuer = nullptr;
  ctx->current_crl_score = 0;
  ctx->current_reasons = 0;
  if ((x->ex_flags & kExflagProxy) != 0) return 1;
  int ok = 1;
  X509_CRL* crl = nullptr;
  X509_CRL* dcrl = nullptr;
  while (ctx->current_reasons != kAllReasons) {
    const unsigned last = ctx->current_reasons;
    bool got = false;
    if (ctx->get_crl != nullptr) {
      // Nor is a delta list the application hands over a complete one.
      got = ctx->get_crl(ctx, &crl, x) != 0 && crl != nullptr && crl->base_crl_number == nullptr;
      if (got) score_supplied(ctx, crl, x);
    } else {
      got = search_crl(ctx, &crl, &dcrl, x);
    }
    if (!got) {
      ok = report_crl(ctx, X509_V_ERR_UNABLE_TO_GET_CRL);
      break;
    }
    ctx->current_crl = crl;
    if ((ok = ctx->check_crl(ctx, crl)) == 0) break;
    if (dcrl != nullptr) {
      if ((ok = ctx->check_crl(ctx, dcrl)) == 0) break;
      if ((ok = ctx->cert_crl(ctx, dcrl, x)) == 0) break;
    } else {
      ok = 1;
    }
    // An entry of the delta list that removes the certificate settles it.
    if (ok != 2 && (ok = ctx->cert_crl(ctx, crl, x)) == 0) break;
    X509_CRL_free(crl);
    X509_CRL_free(dcrl);
    crl = nullptr;
    dcrl = nullptr;
    if (last == ctx->current_reasons) {
      ok = report_crl(ctx, X509_V_ERR_UNABLE_TO_GET_CRL);
      break;
    }
  }
  X509_CRL_free(crl);
  X509_CRL_free(dcrl);
  ctx->current_crl = nullptr;
  return ok;
}

}  // namespace

int tsrl_x509_default_check_revocation(X509_STORE_CTX* ctx) {
  if (!has_flag(ctx, X509_V_FLAG_CRL_CHECK)) return 1;
  int last = 0;
  if (has_flag(ctx, X509_V_FLAG_CRL_CHECK_ALL)) {
    last = TESSREL_sk_num(ctx->chain) - 1;
  } else if (ctx->parent != nullptr) {
    // A list issuer's path is not itself checked for revocation.
    return 1;
  }
  for (int i = 0; i <= last; ++i) {
    ctx->error_depth = i;
    const int ok = check_cert(ctx);
    if (ok == 0) return 0;
  }
  return 1;
}

int tsrl_x509_default_check_crl(X509_STORE_CTX* ctx, X509_CRL* crl) {
  const int top = TESSREL_sk_num(ctx->chain) - 1;
  X509* issuer = nullptr;
  if (ctx->current_issuer != nullptr) {
    issuer = ctx->current_issuer;
  } else if (ctx->error_depth < top) {
    issuer = chain_at(ctx, ctx->error_depth + 1);
  } else {
    issuer = chain_at(ctx, top);
    if (!ctx->check_issued(ctx, issuer, issuer) &&
        !report_crl(ctx, X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER))
      return 0;
  }
  if (crl->base_crl_number == nullptr) {
    if ((issuer->ex_flags & kExflagKusage) != 0 && (issuer->ex_kusage & kKuCrlSign) == 0 &&
        !report_crl(ctx, X509_V_ERR_KEYUSAGE_NO_CRL_SIGN))
      return 0;
    if ((ctx->current_crl_score & kScoreScope) == 0 &&
        !report_crl(ctx, X509_V_ERR_DIFFERENT_CRL_SCOPE))
      return 0;
    if ((ctx->current_crl_score & kScoreSamePath) == 0 &&
        check_crl_path(ctx, ctx->current_issuer) <= 0 &&
        !report_crl(ctx, X509_V_ERR_CRL_PATH_VALIDATION_ERROR))
      return 0;
    if ((crl->idp_flags & kIdpInvalid) != 0 && !report_crl(ctx, X509_V_ERR_INVALID_EXTENSION))
      return 0;
  }
  if ((ctx->current_crl_score & kScoreTime) == 0 && !check_crl_time(ctx, crl, true)) return 0;
  EVP_PKEY* ikey = X509_get0_pubkey(issuer);
  if (ikey == nullptr) return report_crl(ctx, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY);
  const int rv = X509_CRL_check_suiteb(crl, ikey, ctx->param->flags);
  if (rv != X509_V_OK && !report_crl(ctx, rv)) return 0;
  if (X509_CRL_verify(crl, ikey) <= 0 && !report_crl(ctx, X509_V_ERR_CRL_SIGNATURE_FAILURE))
    return 0;
  return 1;
}

int tsrl_x509_default_cert_crl(X509_STORE_CTX* ctx, X509_CRL* crl, X509* x) {
  if (!has_flag(ctx, X509_V_FLAG_IGNORE_CRITICAL) && (crl->flags & kExflagCritical) != 0 &&
      !report_crl(ctx, X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION))
    return 0;
  X509_REVOKED* rev = nullptr;
  if (X509_CRL_get0_by_cert(crl, &rev, x) == 0) return 1;
  if (rev->reason == kCrlReasonRemoveFromCrl) return 2;
  return report_crl(ctx, X509_V_ERR_CERT_REVOKED) != 0 ? 1 : 0;
}
