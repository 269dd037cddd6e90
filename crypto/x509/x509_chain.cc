// Chain building: extends the target upwards through the untrusted certificates and the trust
// store until it reaches a trust anchor, with trusted-first search, alternative chains, the depth
// limit and partial chains; and the chain builder without verification, the self-signed test and
// the issuer search over a caller's stack of anchors.
#include "crypto/x509/x509_checks.h"
#include "crypto/x509/x509_vfy_local.h"
#include "internal/dane.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/err.h"

namespace {

// tsrl_x509_build_chain starts from a chain that holds just the target, gathers the untrusted
// candidates in a scratch stack and lets search append issuers to ctx->chain. After an addition
// from the store, check_chain_trust decides: X509_TRUST_UNTRUSTED means keep looking, any other
// answer ends the loop. The steps share ctx->chain, which owns a reference to each element,
// ctx->num_untrusted, which counts the leading elements treated as untrusted, and the match depths
// in ctx->dane. A negative result stands for a failure, not a verdict. A chain left undecided is
// turned into an error code at the end.
constexpr int kSearchUntrusted = 1;
constexpr int kSearchTrusted = 2;
// Used only together with kSearchTrusted: the store is then asked about a lower element of the
// chain instead of its top.
constexpr int kSearchAlternate = 4;

X509* chain_at(const X509_STORE_CTX* ctx, int i) {
  return static_cast<X509*>(TESSREL_sk_value(ctx->chain, i));
}

// X509_cmp compares contents, so a second copy of the same certificate counts as present even at
// another address.
bool in_chain(const X509_STORE_CTX* ctx, const X509* x) {
  for (int i = 0; i < TESSREL_sk_num(ctx->chain); ++i)
    if (X509_cmp(chain_at(ctx, i), x) == 0) return true;
  return false;
}

// The first qualifying issuer of x in sk that is valid now; else the one whose validity ends
// last; null when none qualifies.
X509* find_issuer(X509_STORE_CTX* ctx, TESSREL_STACK* sk, X509* x) {
  // The result carries no reference of its own; it still belongs to sk, so a caller that keeps it
  // must take one.
  X509* rv = nullptr;
  for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
    auto* issuer = static_cast<X509*>(TESSREL_sk_value(sk, i));
    if (!ctx->check_issued(ctx, x, issuer)) continue;
    // A self-issued target may be its own issuer; otherwise no certificate is used twice,
    // which ends cycles of cross-signed certificates.
    const bool self_issued_leaf = (x->ex_flags & kExflagSi) != 0 && TESSREL_sk_num(ctx->chain) == 1;
    if (!self_issued_leaf && in_chain(ctx, issuer)) continue;
    if (tsrl_x509_check_cert_time(ctx, issuer, -1)) return issuer;
    // Reached only by candidates that failed the time check. The strict comparison keeps the
    // earlier of equals: with ends on day 5, 9 and 9, the second candidate is returned.
    if (rv == nullptr || ASN1_TIME_compare(X509_get0_notAfter(issuer), X509_get0_notAfter(rv)) > 0)
      rv = issuer;
  }
  return rv;
}

// keep is a count, not an index: with five elements and keep 2, the elements at 4, 3 and 2 are
// popped and their references dropped.
void release_chain_above(X509_STORE_CTX* ctx, int keep) {
  while (TESSREL_sk_num(ctx->chain) > keep)
    X509_free(static_cast<X509*>(TESSREL_sk_pop(ctx->chain)));
}

// A report that returns non-zero overrides the rejection; the certificate then counts as merely
// untrusted and the search may go on.
int rejected(X509_STORE_CTX* ctx, X509* x, int depth) {
  return tsrl_x509_report_cert_error(ctx, x, depth, X509_V_ERR_CERT_REJECTED) == 0
             ? X509_TRUST_REJECTED
             : X509_TRUST_UNTRUSTED;
}

// PKIX trust alone does not satisfy DANE: a TLSA match must also have been recorded.
int trusted(X509_STORE_CTX* ctx, int num_untrusted) {
  SSL_DANE* dane = ctx->dane;
  if (!tsrl_dane_enabled(dane)) return X509_TRUST_TRUSTED;
  // The first depth at which PKIX trust was reached stands until search resets it to -1 because
  // the chain was cut below it.
  if (dane->pdpth < 0) dane->pdpth = num_untrusted;
  return dane->mdpth >= 0 ? X509_TRUST_TRUSTED : X509_TRUST_UNTRUSTED;
}

// A DANE-TA match of the chain element at depth makes the chain trusted there.
int check_dane_issuer(X509_STORE_CTX* ctx, int depth) {
  // Depth 0 is the target itself, which cannot act as its own DANE-TA anchor, so only elements
  // above it are tried.
  if (!tsrl_dane_enabled(ctx->dane) || (ctx->dane->umask & kDaneMaskTa) == 0 || depth <= 0 ||
      depth >= TESSREL_sk_num(ctx->chain))
    return X509_TRUST_UNTRUSTED;
  const int matched = tsrl_x509_dane_match_cert(ctx, chain_at(ctx, depth), depth);
  if (matched < 0) return matched;
  if (matched > 0) {
    ctx->num_untrusted = depth - 1;
    return X509_TRUST_TRUSTED;
  }
  return X509_TRUST_UNTRUSTED;
}

// num_untrusted is the depth from which elements are tested. search passes the index of the newest
// store element, so trusted elements below it are not tested again.
int check_chain_trust(X509_STORE_CTX* ctx, int num_untrusted) {
  const int num = TESSREL_sk_num(ctx->chain);
  const int trust = ctx->param->trust;
  if (num_untrusted > 0 && num_untrusted < num) {
    const int dane_trust = check_dane_issuer(ctx, num_untrusted);
    if (dane_trust != X509_TRUST_UNTRUSTED) return dane_trust;
  }
  // The first definite answer wins. When num_untrusted equals the chain length this loop does not
  // run, and only the partial-chain lookup of the leaf below can still give trust.
  for (int i = num_untrusted; i < num; ++i) {
    X509* x = chain_at(ctx, i);
    const int t = X509_check_trust(x, trust, 0);
    if (t == X509_TRUST_TRUSTED) return trusted(ctx, num_untrusted);
    if (t == X509_TRUST_REJECTED) return rejected(ctx, x, i);
  }
  const bool partial = (ctx->param->flags & X509_V_FLAG_PARTIAL_CHAIN) != 0;
  // An element from the store without explicit trust settings is enough for a partial chain;
  // otherwise search has to climb further.
  if (num_untrusted < num) return partial ? trusted(ctx, num_untrusted) : X509_TRUST_UNTRUSTED;
  if (num_untrusted != num || !partial) return X509_TRUST_UNTRUSTED;
  // Last resort: the leaf itself may be in the trust store.
  X509* leaf = chain_at(ctx, 0);
  (void)ERR_set_mark();
  TESSREL_STACK* certs = ctx->lookup_certs(ctx, X509_get_subject_name(leaf));
  (void)ERR_pop_to_mark();
  // Null means the lookup itself failed. A lookup that finds nothing, as in
  // tsrl_x509_lookup_certs_in_stack, gives an empty stack and ends as untrusted.
  if (certs == nullptr) return -1;
  X509* mx = nullptr;
  for (int i = 0; i < TESSREL_sk_num(certs); ++i) {
    auto* c = static_cast<X509*>(TESSREL_sk_value(certs, i));
    if (X509_cmp(c, leaf) == 0) {
      mx = c;
      break;
    }
  }
  // mx is only borrowed from certs, so it needs its own reference before the stack and its
  // references are released.
  const bool ref = mx != nullptr && X509_up_ref(mx);
  TESSREL_sk_pop_free(certs, [](void* p) { X509_free(static_cast<X509*>(p)); });
  if (mx == nullptr) return X509_TRUST_UNTRUSTED;
  if (!ref) return -1;
  if (X509_check_trust(mx, trust, 0) == X509_TRUST_REJECTED) {
    X509_free(mx);
    return rejected(ctx, leaf, 0);
  }
  (void)TESSREL_sk_set(ctx->chain, 0, mx);
  // Setting the slot only replaced the pointer, so the chain's reference to the old leaf is
  // dropped here, after its last use.
  X509_free(leaf);
  ctx->num_untrusted = 0;
  return trusted(ctx, 0);
}

// A DANE-TA record's bare public key (selector SPKI, full value) that signed the top untrusted
// certificate stands in for the missing trust anchor.
bool bare_trust_anchor(X509_STORE_CTX* ctx) {
  SSL_DANE* dane = ctx->dane;
  if (ctx->num_untrusted < 1) return false;
  X509* cert = chain_at(ctx, ctx->num_untrusted - 1);
  for (int i = 0; i < TESSREL_sk_num(dane->trecs); ++i) {
    auto* t = static_cast<danetls_record*>(TESSREL_sk_value(dane->trecs, i));
    // All conditions must hold, and the signature check comes last so that it runs only for
    // records that carry a usable key.
    if (t->usage != kDaneUsageDaneTa || t->selector != kDaneSelectorSpki ||
        t->mtype != kDaneMatchFull || t->spki == nullptr || X509_verify(cert, t->spki) <= 0)
      continue;
    // A bare key has no certificate to show, so one kept from an earlier match must not remain
    // beside the new mtlsa.
    X509_free(dane->mcert);
    dane->mcert = nullptr;
    ctx->bare_ta_signed = 1;
    dane->mdpth = ctx->num_untrusted - 1;
    dane->mtlsa = t;
    // Anything above the certificate that the key signed is not part of the proven path.
    release_chain_above(ctx, ctx->num_untrusted);
    return true;
  }
  return false;
}

int internal_error(X509_STORE_CTX* ctx) {
  ERR_raise(ERR_LIB_X509, ERR_R_INTERNAL_ERROR);
  ctx->error = X509_V_ERR_UNSPECIFIED;
  return -1;
}

int out_of_memory(X509_STORE_CTX* ctx, int reason) {
  ERR_raise(ERR_LIB_X509, reason);
  ctx->error = X509_V_ERR_OUT_OF_MEM;
  return -1;
}

// The search loop of build_chain; the trust decision, or -1.
int search(X509_STORE_CTX* ctx, TESSREL_STACK* sk_untrusted, int max_depth) {
  SSL_DANE* dane = ctx->dane;
  const bool dane_on = tsrl_dane_enabled(dane);
  int search = ctx->untrusted != nullptr ? kSearchUntrusted : 0;
  const bool trusted_first = (ctx->param->flags & X509_V_FLAG_TRUSTED_FIRST) != 0;
  bool may_alternate = false;
  bool may_trusted = false;
  // With DANE usages only, the trust store is never searched.
  if (!(dane != nullptr && (dane->umask & kDaneMaskPkix) == 0 &&
        (dane->umask & kDaneMaskDane) != 0)) {
    // Without untrusted certificates, or with trusted-first, the store is asked from the start.
    // Otherwise the untrusted ones are used up first, and alternatives are tried later unless the
    // flag forbids them.
    if (search == 0 || trusted_first) {
      search |= kSearchTrusted;
    } else if ((ctx->param->flags & X509_V_FLAG_NO_ALT_CHAINS) == 0) {
      may_alternate = true;
    }
    may_trusted = true;
  }
  int alt_untrusted = 0;
  int trust = X509_TRUST_UNTRUSTED;

  while (search != 0) {
    int num = TESSREL_sk_num(ctx->chain);
    ctx->error_depth = num - 1;
    if ((search & kSearchTrusted) != 0) {
      // A normal pass asks for the issuer of the top element; an alternate pass asks for that of
      // element alt_untrusted - 1, leaving the chain whole until an issuer is found.
      const int i = (search & kSearchAlternate) != 0 ? alt_untrusted : num;
      X509* curr = chain_at(ctx, i - 1);
      X509* issuer = nullptr;
      int ok = 0;
      if (num <= max_depth) {
        // The issuer search does not look at the chain.
        TESSREL_STACK* saved = ctx->chain;
        // The saved chain must be put back before any return, since the code below and the callers
        // go on using it.
        ctx->chain = nullptr;
        ok = ctx->get_issuer(&issuer, ctx, curr);
        ctx->chain = saved;
      }
      if (ok < 0) {
        ctx->error = X509_V_ERR_STORE_LOOKUP;
        return -1;
      }
      if (ok > 0) {
        int self_signed = X509_self_signed(curr, 0);
        if (self_signed < 0) {
          X509_free(issuer);
          return internal_error(ctx);
        }
        if ((search & kSearchAlternate) != 0) {
          // An alternate pass must really shorten the chain, and its starting element must still
          // need an issuer.
          if (!(num > i && i > 0 && !self_signed)) {
            X509_free(issuer);
            return internal_error(ctx);
          }
          search &= ~kSearchAlternate;
          release_chain_above(ctx, i);
          num = i;
          ctx->num_untrusted = i;
          // A DANE match on an element just cut off no longer supports this chain. After a cut to
          // 2 elements, a match at depth 2 or 3 is forgotten and one at depth 1 stays.
          if (dane_on && dane->mdpth >= ctx->num_untrusted) {
            dane->mdpth = -1;
            X509_free(dane->mcert);
            dane->mcert = nullptr;
          }
          if (dane_on && dane->pdpth >= ctx->num_untrusted) dane->pdpth = -1;
        }
        bool stands = true;
        if (!self_signed) {
          // num is now the depth of the new trusted element.
          if (!TESSREL_sk_push(ctx->chain, issuer)) {
            X509_free(issuer);
            return out_of_memory(ctx, ERR_R_CRYPTO_LIB);
          }
          // self_signed now describes the new top. The chain already owns issuer, so a failure
          // here must not free it.
          if ((self_signed = X509_self_signed(issuer, 0)) < 0) return internal_error(ctx);
        } else if (X509_cmp(curr, issuer) != 0) {
          // An untrusted self-signed certificate that only shares an anchor's name.
          X509_free(issuer);
          stands = false;
        } else {
          // The trust store's copy takes the place of the offered one.
          --num;
          // The element stays in place but now comes from the store, so it leaves the untrusted
          // count.
          --ctx->num_untrusted;
          X509_free(curr);
          (void)TESSREL_sk_set(ctx->chain, num, issuer);
        }
        if (stands) {
          if (ctx->num_untrusted > num) return internal_error(ctx);
          // Once a store certificate is on the chain, untrusted ones may no longer be added above
          // it.
          search &= ~kSearchUntrusted;
          trust = check_chain_trust(ctx, num);
          if (trust != X509_TRUST_UNTRUSTED) break;
          // A top that is not self-signed may have a trusted issuer higher up; a self-signed one
          // leaves only the alternatives below.
          if (!self_signed) continue;
        }
      }
      if ((search & kSearchUntrusted) == 0) {
        // With num_untrusted 4, alt_untrusted starts at 3 and the passes ask about elements 2, 1
        // and 0; when it reaches 0 the next test ends the search.
        if ((search & kSearchAlternate) != 0 && --alt_untrusted > 0) continue;
        if (!may_alternate || (search & kSearchAlternate) != 0 || ctx->num_untrusted < 2) break;
        search |= kSearchAlternate;
        alt_untrusted = ctx->num_untrusted - 1;
      }
    }
    if ((search & kSearchUntrusted) != 0) {
      num = TESSREL_sk_num(ctx->chain);
      // This phase relies on the chain holding no store certificate yet.
      if (num != ctx->num_untrusted) return internal_error(ctx);
      X509* curr = chain_at(ctx, num - 1);
      X509* issuer = nullptr;
      if (num <= max_depth && X509_self_signed(curr, 0) <= 0)
        issuer = find_issuer(ctx, sk_untrusted, curr);
      if (issuer == nullptr) {
        // The untrusted candidates are exhausted, so the store becomes the only source, if it may
        // be used at all; otherwise search is 0 and the loop ends.
        search &= ~kSearchUntrusted;
        if (may_trusted) search |= kSearchTrusted;
        continue;
      }
      (void)TESSREL_sk_delete_ptr(sk_untrusted, issuer);
      // The scratch stack only borrowed issuer, so the chain takes its own reference.
      if (!X509_add_cert(ctx->chain, issuer, X509_ADD_FLAG_UP_REF)) return internal_error(ctx);
      ++ctx->num_untrusted;
      // A DANE-TA match of the new issuer ends the search trusted.
      const int dane_trust = check_dane_issuer(ctx, ctx->num_untrusted - 1);
      if (dane_trust == X509_TRUST_TRUSTED) return dane_trust;
      if (dane_trust < 0) trust = dane_trust;
    }
  }
  return trust;
}

}  // namespace

int tsrl_x509_get_issuer_in_stack(X509** issuer, X509_STORE_CTX* ctx, X509* x) {
  *issuer = find_issuer(ctx, static_cast<TESSREL_STACK*>(ctx->other_ctx), x);
  if (*issuer == nullptr) return 0;
  return X509_up_ref(*issuer) ? 1 : -1;
}

// Returns a new stack that holds a reference to each match. No match gives an empty stack, which
// callers must tell apart from null.
TESSREL_STACK* tsrl_x509_lookup_certs_in_stack(X509_STORE_CTX* ctx, const X509_NAME* name) {
  TESSREL_STACK* sk = TESSREL_sk_new_null();
  if (sk == nullptr) return nullptr;
  auto* trusted = static_cast<TESSREL_STACK*>(ctx->other_ctx);
  for (int i = 0; i < TESSREL_sk_num(trusted); ++i) {
    auto* x = static_cast<X509*>(TESSREL_sk_value(trusted, i));
    if (X509_NAME_cmp(name, X509_get_subject_name(x)) != 0) continue;
    if (!X509_add_cert(sk, x, X509_ADD_FLAG_UP_REF)) {
      TESSREL_sk_pop_free(sk, [](void* p) { X509_free(static_cast<X509*>(p)); });
      ctx->error = X509_V_ERR_OUT_OF_MEM;
      return nullptr;
    }
  }
  return sk;
}

int tsrl_x509_build_chain(X509_STORE_CTX* ctx) {
  // The caller must have put exactly the target on the chain and counted it as untrusted.
  if (TESSREL_sk_num(ctx->chain) != 1 || ctx->num_untrusted != 1) return internal_error(ctx);
  TESSREL_STACK* sk_untrusted = TESSREL_sk_new_null();
  if (sk_untrusted == nullptr) return out_of_memory(ctx, ERR_R_CRYPTO_LIB);
  // Only the container is freed. It is a copy because search deletes used certificates from it,
  // which must not change the caller's stack.
  auto free_untrusted = tsrl::scope_exit([&] { TESSREL_sk_free(sk_untrusted); });
  const bool dane_on = tsrl_dane_enabled(ctx->dane);
  TESSREL_STACK* dane_certs = dane_on ? ctx->dane->certs : nullptr;
  // DANE certificates go in first, and find_issuer takes the first currently valid match, so they
  // are preferred.
  for (TESSREL_STACK* from : {dane_certs, ctx->untrusted})
    for (int i = 0; i < TESSREL_sk_num(from); ++i)
      if (!TESSREL_sk_push(sk_untrusted, TESSREL_sk_value(from, i)))
        return out_of_memory(ctx, ERR_R_X509_LIB);
  // The cap keeps the addition below from overflowing.
  if (ctx->param->depth > 0x3fffffff) ctx->param->depth = 0x3fffffff;
  // One element past the limit, so that an over-long chain is reported as such.
  const int max_depth = ctx->param->depth + 1;

  const int trust = search(ctx, sk_untrusted, max_depth);
  if (trust < 0) return trust;
  int num = TESSREL_sk_num(ctx->chain);
  int decision = trust;
  if (decision == X509_TRUST_UNTRUSTED && num <= max_depth && dane_on &&
      (ctx->dane->umask & (1U << kDaneUsageDaneTa)) != 0 && bare_trust_anchor(ctx))
    return 1;
  // A chain with no store certificate has not been through check_chain_trust yet; this gives the
  // partial-chain lookup of the leaf its turn.
  if (decision == X509_TRUST_UNTRUSTED && num <= max_depth && num == ctx->num_untrusted)
    decision = check_chain_trust(ctx, num);
  if (decision < 0) return decision;
  if (decision == X509_TRUST_TRUSTED) return 1;
  if (decision == X509_TRUST_REJECTED) return 0;

  num = TESSREL_sk_num(ctx->chain);
  // The date codes end here without another report, other codes already set are reported as they
  // are, and X509_V_OK goes on to find the reason below.
  switch (ctx->error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return 0;
    case X509_V_OK:
      break;
    default:
      return tsrl_x509_report_cert_error(ctx, nullptr, num - 1, ctx->error);
  }
  // With depth 2, max_depth is 3, so a chain of three may still gain a fourth element. If that one
  // is trusted the function has already returned 1; if not, the chain is too long. A report that
  // returns non-zero lets the next test run.
  if (num > max_depth &&
      tsrl_x509_report_cert_error(ctx, nullptr, num - 1, X509_V_ERR_CERT_CHAIN_TOO_LONG) == 0)
    return 0;
  if (dane_on && ((ctx->dane->umask & kDaneMaskPkix) == 0 || ctx->dane->pdpth >= 0) &&
      tsrl_x509_report_cert_error(ctx, nullptr, num - 1, X509_V_ERR_DANE_NO_MATCH) == 0)
    return 0;
  X509* top = chain_at(ctx, num - 1);
  int code = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
  if (X509_self_signed(top, 0) > 0) {
    code = num == 1 ? X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
  } else if (ctx->num_untrusted < num) {
    // The chain did reach the store but stopped at a certificate whose own issuer was not found.
    code = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
  }
  return tsrl_x509_report_cert_error(ctx, top, num - 1, code);
}

// Gives 1, 0, or -1 on failure. Without verify_signature the answer rests on the cached flag
// alone, so the cache must be filled before ex_flags is read.
extern "C" int X509_self_signed(X509* cert, int verify_signature) {
  EVP_PKEY* pkey = X509_get0_pubkey(cert);
  if (pkey == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509, X509_R_UNABLE_TO_GET_CERTS_PUBLIC_KEY);
  if (!tsrl_x509v3_cache_extensions(cert)) return -1;
  if ((cert->ex_flags & kExflagSs) == 0) return 0;
  if (!verify_signature) return 1;
  return X509_verify(cert, pkey);
}

extern "C" TESSREL_STACK* X509_build_chain(X509* target, TESSREL_STACK* certs, X509_STORE* store,
                                           int with_self_signed, TSRL_LIB_CTX* libctx,
                                           const char* propq) {
  if (target == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new_ex(libctx, propq);
  if (ctx == nullptr) return nullptr;
  auto free_ctx = tsrl::scope_exit([&] { X509_STORE_CTX_free(ctx); });
  // With a store, certs are only untrusted helpers. Without one they serve as the trusted stack,
  // and no untrusted certificates are given.
  if (!X509_STORE_CTX_init(ctx, store, target, store != nullptr ? certs : nullptr)) return nullptr;
  if (store == nullptr) X509_STORE_CTX_set0_trusted_stack(ctx, certs);
  if ((ctx->chain = TESSREL_sk_new_null()) == nullptr ||
      !X509_add_cert(ctx->chain, target, X509_ADD_FLAG_UP_REF)) {
    ctx->error = X509_V_ERR_OUT_OF_MEM;
    return nullptr;
  }
  ctx->num_untrusted = 1;
  const int built = tsrl_x509_build_chain(ctx);
  // With a store, an unverifiable chain or an internal error gives no result; without one,
  // the chain is returned as far as it was built.
  if (store != nullptr && built <= 0) return nullptr;
  // ctx and its chain are freed on return, so the result takes its own references.
  TESSREL_STACK* result = TESSREL_sk_new_null();
  if (result == nullptr) return nullptr;
  const int num = TESSREL_sk_num(ctx->chain);
  for (int i = 0; i < num; ++i) {
    X509* x = chain_at(ctx, i);
    // A lone self-signed target is kept, so the result is not empty. From leaf, intermediate and
    // self-signed root, only the root is left out.
    if (num > 1 && !with_self_signed && X509_self_signed(x, 0) > 0) continue;
    if (!X509_add_cert(result, x, X509_ADD_FLAG_UP_REF)) {
      TESSREL_sk_pop_free(result, [](void* p) { X509_free(static_cast<X509*>(p)); });
      return nullptr;
    }
  }
  return result;
}
