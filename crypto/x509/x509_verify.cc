// Chain verification: the driver and every check it runs on the built chain in their fixed
// order, the validity-time checks and time comparisons, and the raw-public-key path.
// Revocation checking is in x509_crl_check.cc.
#include <array>
#include <ctime>

#include "crypto/x509/x509_checks.h"
#include "crypto/x509/x509_vfy_local.h"
#include "internal/dane.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/o_time.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

// Depth 0 is the target and higher depths are issuers. The pointer is borrowed from the chain.
X509* chain_at(const X509_STORE_CTX* ctx, int i) {
  return static_cast<X509*>(TESSREL_sk_value(ctx->chain, i));
}

// The profile checks of RFC 5280 that strict mode adds for x at depth i of a chain of num, each
// breach reported in turn; 0 when the callback stops the verification.
int check_strict(X509_STORE_CTX* ctx, X509* x, int i, int num) {
  const uint32_t fl = x->ex_flags;
  const bool ca = (fl & EXFLAG_CA) != 0;
  const bool has_san = x->altname != nullptr;
  const bool empty_subject = X509_NAME_entry_count(x->cert_info.subject) == 0;
  // Encoded versions count from 0, so version 3 is stored as 2 and passes the test > 1.
  const bool v3 = X509_get_version(x) > 1;
  // True when the verification must stop: the rule is broken and the callback did not accept it. A
  // rule that holds and an accepted breach both give false.
  auto stops = [&](bool breach, int code) {
    return breach && !tsrl_x509_report_cert_error(ctx, x, i, code);
  };
  // The || chain fixes the order of the reports and ends at the first breach that is not accepted.
  // An ex_pathlen of -1 means no path length, while 0 is a real limit and counts as present. The
  // top certificate may lack an authority key identifier, as no issuer follows it in the chain.
  const bool stopped =
      stops(x->ex_pathlen != -1 && !ca, X509_V_ERR_PATHLEN_INVALID_FOR_NON_CA) ||
      stops(x->ex_pathlen != -1 && (x->ex_kusage & KU_KEY_CERT_SIGN) == 0,
            X509_V_ERR_PATHLEN_WITHOUT_KU_KEY_CERT_SIGN) ||
      stops(ca && (fl & EXFLAG_BCONS) != 0 && (fl & EXFLAG_BCONS_CRITICAL) == 0,
            X509_V_ERR_CA_BCONS_NOT_CRITICAL) ||
      stops(ca && (fl & EXFLAG_KUSAGE) == 0, X509_V_ERR_CA_CERT_MISSING_KEY_USAGE) ||
      stops(!ca && (fl & EXFLAG_KUSAGE) != 0 && (x->ex_kusage & KU_KEY_CERT_SIGN) != 0,
            X509_V_ERR_KU_KEY_CERT_SIGN_INVALID_FOR_NON_CA) ||
      stops(X509_NAME_entry_count(x->cert_info.issuer) == 0, X509_V_ERR_ISSUER_NAME_EMPTY) ||
      stops(empty_subject &&
                (ca || (x->ex_kusage & KU_CRL_SIGN) != 0 || TESSREL_sk_num(x->altname) <= 0),
            X509_V_ERR_SUBJECT_NAME_EMPTY) ||
      stops(empty_subject && has_san && (fl & EXFLAG_SAN_CRITICAL) == 0,
            X509_V_ERR_EMPTY_SUBJECT_SAN_NOT_CRITICAL) ||
      stops(has_san && TESSREL_sk_num(x->altname) <= 0, X509_V_ERR_EMPTY_SUBJECT_ALT_NAME) ||
      stops(X509_ALGOR_cmp(&x->sig_alg, &x->cert_info.signature) != 0,
            X509_V_ERR_SIGNATURE_ALGORITHM_INCONSISTENCY) ||
      stops(x->akid != nullptr && (fl & EXFLAG_AKID_CRITICAL) != 0,
            X509_V_ERR_AUTHORITY_KEY_IDENTIFIER_CRITICAL) ||
      stops(x->skid != nullptr && (fl & EXFLAG_SKID_CRITICAL) != 0,
            X509_V_ERR_SUBJECT_KEY_IDENTIFIER_CRITICAL) ||
      stops(v3 && i + 1 < num && (x->akid == nullptr || x->akid->keyid == nullptr),
            X509_V_ERR_MISSING_AUTHORITY_KEY_IDENTIFIER) ||
      stops(v3 && ca && x->skid == nullptr, X509_V_ERR_MISSING_SUBJECT_KEY_IDENTIFIER) ||
      stops(!v3 && X509_get_ext_count(x) > 0, X509_V_ERR_EXTENSIONS_REQUIRE_VERSION_3);
  return stopped ? 0 : 1;
}

// Walks from the target upward and carries state along: what kind the next certificate must be,
// how many count towards path lengths, and how many proxies were passed. A problem the callback
// accepts does not end the walk; one it refuses returns 0.
int check_extensions(X509_STORE_CTX* ctx) {
  const int num = TESSREL_sk_num(ctx->chain);
  const unsigned long flags = ctx->param->flags;
  const bool strict = (flags & X509_V_FLAG_X509_STRICT) != 0;
  // A CRL issuer's own path is checked for list signing, and proxies have no part in it.
  const bool allow_proxy = ctx->parent == nullptr && (flags & X509_V_FLAG_ALLOW_PROXY_CERTS) != 0;
  // With a parent the purpose is fixed instead of taken from the parameters. The trust settings
  // further down are then consulted just when the parameters name that same purpose.
  const int purpose = ctx->parent != nullptr ? 6 : ctx->param->purpose;
  // -1 accepts either kind, 0 demands a non-CA and 1 demands a CA. The target starts at -1 because
  // a CA may itself be verified; after that, the certificate below decides.
  int must_be_ca = -1;
  int plen = 0;
  int proxy_path_length = 0;
  for (int i = 0; i < num; ++i) {
    X509* x = chain_at(ctx, i);
    if ((flags & X509_V_FLAG_IGNORE_CRITICAL) == 0 && (x->ex_flags & EXFLAG_CRITICAL) != 0 &&
        !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION))
      return 0;
    if (!allow_proxy && (x->ex_flags & EXFLAG_PROXY) != 0 &&
        !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_PROXY_CERTIFICATES_NOT_ALLOWED))
      return 0;
    // 0 means no CA and 1 a proper CA. Other values stand for certificates taken as CAs on weaker
    // grounds, such as a self-signed one of version 1.
    const int ret = X509_check_ca(x);
    bool bad_ca = false;
    if (must_be_ca == -1) {
      bad_ca = strict && ret != 0 && ret != 1;
    } else if (must_be_ca == 0) {
      if (ret != 0 && !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_INVALID_NON_CA)) return 0;
    } else {
      // The weaker CA answers pass at the top of the chain outside strict mode. In a chain of 3,
      // an answer of 3 is refused at depth 1 and accepted at depth 2.
      bad_ca = ret == 0 || (ret != 1 && (i + 1 < num || strict));
    }
    if (bad_ca && !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_INVALID_CA)) return 0;
    if (num > 1) {
      EVP_PKEY* pkey = X509_get0_pubkey(x);
      int explicit_params = 0;
      if (pkey == nullptr) {
        if (!tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_UNSPECIFIED)) return 0;
      } else if (EVP_PKEY_is_a(pkey, "EC")) {
        // Two different failures are told apart: the parameter cannot be read, or it is non-zero,
        // meaning that the key spells out its curve's parameters instead of naming the curve.
        if (!EVP_PKEY_get_int_param(pkey, "decoded-from-explicit", &explicit_params)) {
          if (!tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_UNSPECIFIED)) return 0;
        } else if (explicit_params != 0 &&
                   !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_EC_KEY_EXPLICIT_PARAMS)) {
          return 0;
        }
      }
    }
    if (strict && num > 1 && !check_strict(ctx, x, i, num)) return 0;
    if (purpose > 0) {
      // A trust anchor's own trust settings can decide before its extensions do.
      int trust = X509_TRUST_UNTRUSTED;
      // Depths from num_untrusted upward are the trusted part of the chain. The flag keeps a
      // certificate from counting as trusted merely for being self-signed.
      if (i >= ctx->num_untrusted && purpose == ctx->param->purpose)
        trust = X509_check_trust(x, ctx->param->trust, X509_TRUST_NO_SS_COMPAT);
      if (trust == X509_TRUST_REJECTED) {
        if (!tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_INVALID_PURPOSE)) return 0;
      } else if (trust != X509_TRUST_TRUSTED) {
        // Reached when the trust settings leave the matter open; an explicit trust skips this
        // check. A result other than 0 and 1 is a deviation that strict mode refuses and normal
        // mode lets pass.
        const int pr = X509_check_purpose(x, purpose, must_be_ca == 1 ? 1 : 0);
        if ((pr == 0 || (pr != 1 && strict)) &&
            !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_INVALID_PURPOSE))
          return 0;
      }
    }
    // For a target, two intermediates and a root, none self-issued, plen is 1 at depth 2, so a
    // limit of 0 there is exceeded. Proxies extend the limit: with a proxy target, its end entity
    // at depth 1 and a CA at depth 2, plen is 1 but proxy_path_length is also 1, and a limit of 0
    // still holds.
    if (i > 1 && x->ex_pathlen != -1 && plen > x->ex_pathlen + proxy_path_length &&
        !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_PATH_LENGTH_EXCEEDED))
      return 0;
    // Counted after the limit check, so a certificate is not held against its own limit. The
    // target and self-issued certificates do not count.
    if (i > 0 && (x->ex_flags & EXFLAG_SI) == 0) ++plen;
    if ((x->ex_flags & EXFLAG_PROXY) != 0) {
      // The next certificate may be another proxy or the end entity that issued this one.
      if (x->ex_pcpathlen != -1) {
        // The count holds the proxies below this one, which is not included yet: it is incremented
        // further down.
        if (proxy_path_length > x->ex_pcpathlen &&
            !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED))
          return 0;
        proxy_path_length = x->ex_pcpathlen;
      }
      ++proxy_path_length;
      must_be_ca = 0;
    } else {
      must_be_ca = 1;
    }
  }
  return 1;
}

// Holds issuer keys and signatures to the strength of the authentication level. The two checks
// cover different depths: in a chain of 3, keys at depths 1 and 2 and signatures at depths 0 and
// 1.
int check_auth_level(X509_STORE_CTX* ctx) {
  const int min_bits = tsrl_x509_auth_level_bits(ctx->param->auth_level);
  if (min_bits == 0) return 1;
  const int num = TESSREL_sk_num(ctx->chain);
  for (int i = 0; i < num; ++i) {
    X509* x = chain_at(ctx, i);
    // The target's key is skipped here because tsrl_x509_verify_x509 measures it before any chain
    // is built.
    if (i > 0) {
      EVP_PKEY* pkey = X509_get0_pubkey(x);
      if ((pkey == nullptr || EVP_PKEY_get_security_bits(pkey) < min_bits) &&
          !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_CA_KEY_TOO_SMALL))
        return 0;
    }
    // The top certificate's signature is left out, as no certificate in the chain above it made
    // it.
    if (i < num - 1) {
      // Signature information that is not marked valid gives -1, which is below any level's
      // requirement and so is reported as too weak.
      const int secbits = (x->siginf.flags & X509_SIG_INFO_VALID) != 0 ? x->siginf.secbits : -1;
      if (secbits < min_bits && !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_CA_MD_TOO_WEAK))
        return 0;
    }
  }
  return 1;
}

// The target against the host names (any one may match), e-mail address and IP address the
// parameters ask for.
int check_peer_identity(X509_STORE_CTX* ctx) {
  X509_VERIFY_PARAM* vpm = ctx->param;
  X509* x = ctx->cert;
  if (vpm->hosts != nullptr) {
    // A name matched in an earlier run is released first, because X509_check_host stores a new one
    // through this pointer.
    TSRL_free(vpm->peername);
    vpm->peername = nullptr;
    const int n = TESSREL_sk_num(vpm->hosts);
    bool matched = false;
    for (int i = 0; i < n && !matched; ++i) {
      const auto* host = static_cast<const char*>(TESSREL_sk_value(vpm->hosts, i));
      // Length 0 makes host count as a zero-terminated string. The test > 0 treats error results
      // as no match.
      matched = X509_check_host(x, host, 0, vpm->hostflags, &vpm->peername) > 0;
    }
    // An empty host list asks for nothing, so it is no mismatch.
    if (n > 0 && !matched && !tsrl_x509_report_cert_error(ctx, x, 0, X509_V_ERR_HOSTNAME_MISMATCH))
      return 0;
  }
  // Each identity asked for must hold on its own: a matching host name does not excuse a wrong
  // address. Results of 0 and below, errors included, are reported as a mismatch.
  if (vpm->email != nullptr && X509_check_email(x, vpm->email, vpm->emaillen, 0) <= 0 &&
      !tsrl_x509_report_cert_error(ctx, x, 0, X509_V_ERR_EMAIL_MISMATCH))
    return 0;
  if (vpm->ip != nullptr && X509_check_ip(x, vpm->ip, vpm->iplen, 0) <= 0 &&
      !tsrl_x509_report_cert_error(ctx, x, 0, X509_V_ERR_IP_ADDRESS_MISMATCH))
    return 0;
  return 1;
}

// Whether the target's alternative names hold a DNS name (then its common names are no host
// names to constrain).
bool has_san_dns(X509* x) {
  // The decoded names are a new structure that has to be freed below. Without the extension the
  // result is null and found stays false.
  auto* gens =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subjectAltName, nullptr, nullptr));
  bool found = false;
  for (int i = 0; i < TESSREL_sk_num(gens) && !found; ++i)
    found = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(gens, i))->type == GEN_DNS;
  GENERAL_NAMES_free(gens);
  return found;
}

// A proxy certificate's subject is its issuer's name with one more common name (RFC 3820
// section 3.4): 1 when it is, 0 when not, -1 when the name cannot be copied.
int proxy_subject_ok(const X509* x) {
  const X509_NAME* subject = x->cert_info.subject;
  const X509_NAME* issuer = x->cert_info.issuer;
  // last is both the index of the added entry and the number of entries the issuer must have: a
  // subject of 4 entries gives 3, so the issuer needs 3. Below 1, nothing would be left to compare
  // with the issuer.
  const int last = X509_NAME_entry_count(subject) - 1;
  if (last < 1 || last != X509_NAME_entry_count(issuer)) return 0;
  // The added entry stands in a relative name of its own.
  if (X509_NAME_ENTRY_set(X509_NAME_get_entry(subject, last)) ==
      X509_NAME_ENTRY_set(X509_NAME_get_entry(subject, last - 1)))
    return 0;
  // X509_NAME_cmp compares whole names, so the last entry is taken off a copy and the certificate
  // stays untouched.
  X509_NAME* base = X509_NAME_dup(subject);
  if (base == nullptr) return -1;
  X509_NAME_ENTRY* added = X509_NAME_delete_entry(base, last);
  const bool ok = added != nullptr && X509_NAME_cmp(base, issuer) == 0 &&
                  OBJ_obj2nid(X509_NAME_ENTRY_get_object(added)) == NID_commonName;
  // The deleted entry no longer belongs to base, so it is freed separately, after its object has
  // been examined.
  X509_NAME_ENTRY_free(added);
  X509_NAME_free(base);
  return ok ? 1 : 0;
}

// Every certificate below a CA with name constraints against them; self-issued CAs are
// exempt (RFC 5280 section 6.1.3 (b)), the target never. Proxies must also name themselves
// after their issuers.
int check_name_constraints(X509_STORE_CTX* ctx) {
  const int num = TESSREL_sk_num(ctx->chain);
  for (int i = num - 1; i >= 0; --i) {
    X509* x = chain_at(ctx, i);
    if (i != 0 && (x->ex_flags & kExflagSi) != 0) continue;
    if ((x->ex_flags & EXFLAG_PROXY) != 0) {
      const int ok = proxy_subject_ok(x);
      // A negative answer is a failure to decide, not a verdict on the certificate, so it ends the
      // verification without asking the callback.
      if (ok < 0) {
        ERR_raise(ERR_LIB_X509, ERR_R_ASN1_LIB);
        ctx->error = X509_V_ERR_OUT_OF_MEM;
        return -1;
      }
      if (ok == 0 &&
          !tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_PROXY_SUBJECT_NAME_VIOLATION))
        return 0;
    }
    // Compares x with the constraints of each certificate above it, from the top down, so limits
    // set by several CAs apply together.
    for (int j = num - 1; j > i; --j) {
      NAME_CONSTRAINTS* nc = chain_at(ctx, j)->nc;
      if (nc == nullptr) continue;
      int rv = NAME_CONSTRAINTS_check(x, nc);
      // Common names are examined for the target alone, once its other names have passed. One flag
      // rules this out and another forces it; with neither, it happens when no DNS alternative
      // name exists. Testing the flags first spares decoding the names when a flag settles the
      // question.
      if (rv == X509_V_OK && i == 0 &&
          (ctx->param->hostflags & X509_CHECK_FLAG_NEVER_CHECK_SUBJECT) == 0 &&
          ((ctx->param->hostflags & X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT) != 0 || !has_san_dns(x)))
        rv = NAME_CONSTRAINTS_check_CN(x, nc);
      if (rv == X509_V_ERR_OUT_OF_MEM) {
        ctx->error = rv;
        return -1;
      }
      if (rv != X509_V_OK && !tsrl_x509_report_cert_error(ctx, x, i, rv)) return 0;
    }
  }
  return 1;
}

// Runs the steps in order and hands on the first result that is not positive: 0 when a problem was
// not accepted, negative when a step could not be carried out. Later steps rely on ctx->chain as
// the first one built it.
int verify_built_chain(X509_STORE_CTX* ctx) {
  int ok = tsrl_x509_build_chain(ctx);
  if (ok <= 0) return ok;
  if ((ok = check_extensions(ctx)) <= 0) return ok;
  if ((ok = check_auth_level(ctx)) <= 0) return ok;
  if ((ok = check_peer_identity(ctx)) <= 0) return ok;
  // Keys may omit parameters and inherit them from an issuer's key. They are filled in before the
  // revocation and signature steps, which need complete keys.
  if (!X509_get_pubkey_parameters(nullptr, ctx->chain)) return -1;
  if ((ok = ctx->check_revocation(ctx)) <= 0) return ok;
  // The check writes the offending depth to error_depth, which is then passed back with the
  // report. If the callback accepts the breach, the steps go on.
  const int code =
      X509_chain_check_suiteb(&ctx->error_depth, nullptr, ctx->chain, ctx->param->flags);
  if (code != X509_V_OK &&
      (ok = tsrl_x509_report_cert_error(ctx, nullptr, ctx->error_depth, code)) == 0)
    return ok;
  // A verify function set in the context replaces the whole signature and validity walk, including
  // its callbacks for each certificate. The checks after it run either way.
  ok = ctx->verify != nullptr ? ctx->verify(ctx) : tsrl_x509_verify_chain_signatures(ctx);
  if (ok <= 0) return ok;
  if ((ok = check_name_constraints(ctx)) <= 0) return ok;
  if ((ok = X509v3_asid_validate_path(ctx)) <= 0) return ok;
  if ((ok = X509v3_addr_validate_path(ctx)) <= 0) return ok;
  if ((ctx->param->flags & X509_V_FLAG_POLICY_CHECK) != 0) return ctx->check_policy(ctx);
  return ok;
}

// The Suite B rules for the target alone, reported at depth 0; the callback's answer.
int check_leaf_suiteb(X509_STORE_CTX* ctx) {
  int depth = 0;
  const int code = X509_chain_check_suiteb(&depth, ctx->cert, nullptr, ctx->param->flags);
  if (code == X509_V_OK) return 1;
  return tsrl_x509_report_cert_error(ctx, ctx->cert, 0, code);
}

// The target against the TLSA records: a DANE-EE match settles the verification without a
// chain, and so does the absence of any record that a chain could satisfy.
int dane_verify(X509_STORE_CTX* ctx) {
  SSL_DANE* dane = ctx->dane;
  tsrl_x509_dane_reset(dane);
  const int matched = tsrl_x509_dane_match_cert(ctx, ctx->cert, 0);
  // Settled means a match, a failure, or no match with nothing left to hope for: no trust-anchor
  // record exists and mdpth is negative. A record that matched the target but still needs a valid
  // chain leaves mdpth at 0 or more, so the chain is built.
  const bool settled = matched != 0 || ((dane->umask & kDaneMaskTa) == 0 && dane->mdpth < 0);
  if (!settled) return verify_built_chain(ctx);
  if (!X509_get_pubkey_parameters(nullptr, ctx->chain)) return -1;
  if (matched > 0) {
    // The record vouches for the target directly, so chain signatures and validity dates are not
    // examined. The Suite B rules still apply, and so do the names unless the flag lifts them.
    if (!check_leaf_suiteb(ctx)) return 0;
    if ((dane->flags & kDaneFlagNoDaneEeNamechecks) == 0 && !check_peer_identity(ctx)) return 0;
    ctx->error_depth = 0;
    ctx->current_cert = ctx->cert;
    // Success is announced once, at depth 0, and the callback's answer becomes the result.
    return ctx->verify_cb(1, ctx);
  }
  if (matched < 0) {
    ctx->error_depth = 0;
    ctx->current_cert = ctx->cert;
    ctx->error = X509_V_ERR_OUT_OF_MEM;
    return -1;
  }
  if (!check_leaf_suiteb(ctx)) return 0;
  // Without a match the callback has the last word: accepting the error makes the verification
  // succeed.
  return tsrl_x509_report_cert_error(ctx, ctx->cert, 0, X509_V_ERR_DANE_NO_MATCH);
}

// The reference time of the checks: the parameter's, or now; null with X509_V_FLAG_NO_CHECK_TIME.
bool reference_time(const X509_VERIFY_PARAM* vpm, time_t* t) {
  // A fixed check time wins if both flags are set, so the no-check flag takes effect only without
  // one. A null vpm means the current time.
  if (vpm != nullptr && (vpm->flags & X509_V_FLAG_USE_CHECK_TIME) != 0) {
    *t = vpm->check_time;
    return true;
  }
  if (vpm != nullptr && (vpm->flags & X509_V_FLAG_NO_CHECK_TIME) != 0) return false;
  *t = std::time(nullptr);
  return true;
}

}  // namespace

// Maps a level to the least security bits it demands. Level 0 and below demand nothing, and levels
// above 5 are held at the fifth value: level 2 gives 112, level 9 gives 256.
int tsrl_x509_auth_level_bits(int level) {
  constexpr std::array<int, 5> kBits = {80, 112, 128, 192, 256};
  if (level <= 0) return 0;
  return kBits[static_cast<size_t>(level > 5 ? 4 : level - 1)];
}

// Puts the target at depth 0, measures its key, then takes the DANE or the plain path. ctx->cert
// must be set and ctx->chain must still be null. The result is positive on success, 0 on a refused
// certificate and negative when the verification could not be carried out.
int tsrl_x509_verify_x509(X509_STORE_CTX* ctx) {
  if (ctx->cert == nullptr) {
    ERR_raise(ERR_LIB_X509, X509_R_NO_CERT_SET_FOR_US_TO_VERIFY);
    ctx->error = X509_V_ERR_INVALID_CALL;
    return -1;
  }
  if (ctx->chain != nullptr) {
    // A context verifies once per initialisation.
    ERR_raise(ERR_LIB_X509, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    ctx->error = X509_V_ERR_INVALID_CALL;
    return -1;
  }
  // The chain takes a reference of its own to the target, so releasing the chain leaves ctx->cert
  // valid.
  if ((ctx->chain = TESSREL_sk_new_null()) == nullptr ||
      !X509_add_cert(ctx->chain, ctx->cert, X509_ADD_FLAG_UP_REF)) {
    ctx->error = X509_V_ERR_OUT_OF_MEM;
    return -1;
  }
  ctx->num_untrusted = 1;
  int ret = 1;
  const int min_bits = tsrl_x509_auth_level_bits(ctx->param->auth_level);
  // Done before the chain is built, so a weak key can end the verification without that work. A
  // key that cannot be decoded counts as too weak.
  if (min_bits > 0) {
    EVP_PKEY* pkey = X509_get0_pubkey(ctx->cert);
    if ((pkey == nullptr || EVP_PKEY_get_security_bits(pkey) < min_bits) &&
        !tsrl_x509_report_cert_error(ctx, ctx->cert, 0, X509_V_ERR_EE_KEY_TOO_SMALL))
      ret = 0;
  }
  if (ret > 0) ret = tsrl_dane_enabled(ctx->dane) ? dane_verify(ctx) : verify_built_chain(ctx);
  // A failed verification never reads as success.
  if (ret <= 0 && ctx->error == X509_V_OK) ctx->error = X509_V_ERR_UNSPECIFIED;
  return ret;
}

// Verifies a key that comes without a certificate: first its strength, then the DANE records, then
// the final word of the context's verify function or callback. ctx->rpk must be set.
int tsrl_x509_verify_raw_public_key(X509_STORE_CTX* ctx) {
  int ret = 1;
  const int min_bits = tsrl_x509_auth_level_bits(ctx->param->auth_level);
  if (min_bits > 0 && EVP_PKEY_get_security_bits(ctx->rpk) < min_bits) {
    // No certificate exists to report, so the error fields are set directly, with current_cert
    // null.
    ctx->error_depth = 0;
    ctx->current_cert = nullptr;
    ctx->error = X509_V_ERR_EE_KEY_TOO_SMALL;
    if (ctx->verify_cb(0, ctx) == 0) ret = 0;
  }
  if (ret > 0) {
    // Without a matching DANE-EE record nothing vouches for a bare key: only the callback can
    // accept it.
    ctx->error = X509_V_ERR_RPK_UNTRUSTED;
    if (tsrl_dane_enabled(ctx->dane)) {
      const int matched = tsrl_x509_dane_match_rpk(ctx);
      ctx->error_depth = 0;
      if (matched < 0) {
        ctx->error = X509_V_ERR_UNSPECIFIED;
        return -1;
      }
      // Replaces the preset untrusted error, so X509_V_OK stands here for a match and for nothing
      // else.
      ctx->error = matched > 0 ? X509_V_OK : X509_V_ERR_DANE_NO_MATCH;
    }
    ctx->error_depth = 0;
    // A verify function finds the verdict in ctx->error. Otherwise the callback is told 1 for a
    // match and 0 for an error, and its answer, reduced to 0 or 1, is the result.
    if (ctx->verify != nullptr)
      ret = ctx->verify(ctx);
    else
      ret = ctx->verify_cb(ctx->error == X509_V_OK ? 1 : 0, ctx) != 0 ? 1 : 0;
  }
  if (ret <= 0 && ctx->error == X509_V_OK) ctx->error = X509_V_ERR_UNSPECIFIED;
  return ret;
}

int tsrl_x509_check_policy(X509_STORE_CTX* ctx) {
  // The path of a CRL issuer has a parent context and passes without policy processing.
  if (ctx->parent != nullptr) return 1;
  // The bare key of a missing anchor stands at the top of the chain as an empty level.
  const bool pushed = ctx->bare_ta_signed;
  if (pushed && !TESSREL_sk_push(ctx->chain, nullptr)) {
    ERR_raise(ERR_LIB_X509, ERR_R_CRYPTO_LIB);
    ctx->error = X509_V_ERR_OUT_OF_MEM;
    return -1;
  }
  // A tree left by an earlier call is released first, since X509_policy_check stores a new one
  // through the same pointer.
  X509_policy_tree_free(ctx->tree);
  ctx->tree = nullptr;
  const int ret = X509_policy_check(&ctx->tree, &ctx->explicit_policy, ctx->chain,
                                    ctx->param->policies, ctx->param->flags);
  // The empty level has to go before the results are handled: the loop below reads ex_flags of
  // each chain entry and would fail on a null one.
  if (pushed) (void)TESSREL_sk_pop(ctx->chain);
  switch (ret) {
    case X509_PCY_TREE_VALID:
      if ((ctx->param->flags & X509_V_FLAG_NOTIFY_POLICY) != 0) {
        ctx->current_cert = nullptr;
        // The value 2 lets the callback tell this notice from the 1 of a passed certificate and
        // the 0 of an error.
        if (!ctx->verify_cb(2, ctx)) return 0;
      }
      return 1;
    case X509_PCY_TREE_INTERNAL:
      ERR_raise(ERR_LIB_X509, ERR_R_X509_LIB);
      ctx->error = X509_V_ERR_OUT_OF_MEM;
      return -1;
    case X509_PCY_TREE_INVALID: {
      // The certificates with unusable policy extensions are found by their flag and reported in
      // turn; if the callback accepts them, the result is 1. found covers an invalid tree without
      // a flagged certificate: the callback was asked about nothing, so this must not pass.
      bool found = false;
      for (int i = 0; i < TESSREL_sk_num(ctx->chain); ++i) {
        X509* x = chain_at(ctx, i);
        if ((x->ex_flags & kExflagInvalidPolicy) == 0) continue;
        found = true;
        if (!tsrl_x509_report_cert_error(ctx, x, i, X509_V_ERR_INVALID_POLICY_EXTENSION)) return 0;
      }
      if (!found) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_INTERNAL_ERROR);
      return 1;
    }
    case X509_PCY_TREE_FAILURE:
      // The failure concerns the chain as a whole, so no certificate is named.
      ctx->current_cert = nullptr;
      ctx->error = X509_V_ERR_NO_EXPLICIT_POLICY;
      return ctx->verify_cb(0, ctx);
    default:
      return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_INTERNAL_ERROR);
  }
}

// Walks the chain from the top down with xi as issuer and xs as the subject being checked. For a
// self-issued root at depth 2 the pairs are 2 and 2, 2 and 1, then 1 and 0, so a key is used after
// its own certificate has been examined.
int tsrl_x509_verify_chain_signatures(X509_STORE_CTX* ctx) {
  if (ctx->rpk != nullptr) return ctx->verify_cb(ctx->error == X509_V_OK ? 1 : 0, ctx) != 0 ? 1 : 0;
  int n = TESSREL_sk_num(ctx->chain) - 1;
  X509* xi = chain_at(ctx, n);
  X509* xs = xi;
  ctx->error_depth = n;
  // The top certificate was signed by a bare anchor key that no certificate in the chain holds. A
  // null xi skips the signature check for that certificate; the ones below get an issuer again.
  if (ctx->bare_ta_signed) {
    xi = nullptr;
  } else if (tsrl_x509_likely_issued(xi, xi) != X509_V_OK &&
             (ctx->param->flags & X509_V_FLAG_PARTIAL_CHAIN) == 0) {
    // A top certificate that did not issue itself serves just as an issuer here, so the walk
    // begins one below it. If the target is the whole chain, nothing can verify its signature, and
    // that is reported.
    if (n > 0) {
      --n;
      ctx->error_depth = n;
      xs = chain_at(ctx, n);
    } else if (!tsrl_x509_report_cert_error(ctx, xi, 0,
                                            X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE)) {
      return 0;
    }
  }
  while (n >= 0) {
    // When subject and issuer are the same certificate, the signature is checked only if the flag
    // asks for it and the certificate is self-signed, since such a signature says nothing about
    // trust.
    if (xi != nullptr && (xs != xi || ((ctx->param->flags & X509_V_FLAG_CHECK_SS_SIGNATURE) != 0 &&
                                       (xi->ex_flags & kExflagSs) != 0))) {
      // Faults of the issuer are reported at the issuer's depth, one above n unless it is the
      // subject itself. A bad signature is reported for the subject at n.
      const int issuer_depth = n + (xs != xi ? 1 : 0);
      // A self-signed certificate that is no CA is spared the question whether it may sign others.
      if (!(xs == xi && (xi->ex_flags & kExflagCa) == 0)) {
        const int code = tsrl_x509_signing_allowed(xi, xs);
        if (code != X509_V_OK && !tsrl_x509_report_cert_error(ctx, xi, issuer_depth, code))
          return 0;
      }
      EVP_PKEY* pkey = X509_get0_pubkey(xi);
      if (pkey == nullptr) {
        if (!tsrl_x509_report_cert_error(ctx, xi, issuer_depth,
                                         X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY))
          return 0;
      } else if (X509_verify(xs, pkey) <= 0 &&
                 !tsrl_x509_report_cert_error(ctx, xs, n, X509_V_ERR_CERT_SIGNATURE_FAILURE)) {
        return 0;
      }
    }
    // Validity is checked for each certificate the walk visits, even if its signature check was
    // skipped.
    if (!tsrl_x509_check_cert_time(ctx, xs, n)) return 0;
    ctx->current_issuer = xi;
    ctx->current_cert = xs;
    ctx->error_depth = n;
    // Success is signalled for each visited certificate, from the top down to the target. A 0 from
    // the callback stops the verification even though nothing was wrong.
    if (!ctx->verify_cb(1, ctx)) return 0;
    if (--n >= 0) {
      xi = xs;
      xs = chain_at(ctx, n);
    }
  }
  return 1;
}

// A negative depth asks for a quiet answer: any problem returns 0 without the callback. Otherwise
// problems are reported, and an accepted one lets the check go on, so notAfter is still tested
// after an accepted notBefore error.
int tsrl_x509_check_cert_time(X509_STORE_CTX* ctx, X509* x, int depth) {
  time_t ref = 0;
  if (!reference_time(ctx->param, &ref)) return 1;
  // X509_cmp_time gives -1 for a time at or before ref, 1 for a later one and 0 for one it cannot
  // read. A certificate is therefore already valid in the very second of its notBefore.
  int i = X509_cmp_time(X509_get0_notBefore(x), &ref);
  if (depth < 0 && i >= 0) return 0;
  if (i == 0 &&
      !tsrl_x509_report_cert_error(ctx, x, depth, X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD))
    return 0;
  if (i > 0 && !tsrl_x509_report_cert_error(ctx, x, depth, X509_V_ERR_CERT_NOT_YET_VALID)) return 0;
  // Here 1 is the good answer. In the exact second of notAfter the comparison gives -1, and the
  // certificate counts as expired.
  i = X509_cmp_time(X509_get0_notAfter(x), &ref);
  if (depth < 0 && i <= 0) return 0;
  if (i == 0 &&
      !tsrl_x509_report_cert_error(ctx, x, depth, X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD))
    return 0;
  if (i < 0 && !tsrl_x509_report_cert_error(ctx, x, depth, X509_V_ERR_CERT_HAS_EXPIRED)) return 0;
  return 1;
}

extern "C" int X509_cmp_time(const ASN1_TIME* s, time_t* t) {
  size_t want = 0;
  if (s == nullptr) return 0;
  if (s->type == V_ASN1_UTCTIME) want = 13;
  if (s->type == V_ASN1_GENERALIZEDTIME) want = 15;
  // The lengths allow one form per type, YYMMDDHHMMSSZ with 13 characters and YYYYMMDDHHMMSSZ with
  // 15. Times without seconds, with fractions or with a zone offset are refused, as is any other
  // type, for which want stays 0.
  if (want == 0 || static_cast<size_t>(s->length) != want) return 0;
  // Covers the characters before the last one, which must be Z and is tested next.
  for (size_t i = 0; i + 1 < want; ++i)
    if (s->data[i] < '0' || s->data[i] > '9') return 0;
  if (s->data[want - 1] != 'Z') return 0;
  // The reference time is broken down directly rather than written out as a time value and read
  // back; it must still be one that a time value can hold (a four-digit year).
  const time_t when = t != nullptr ? *t : std::time(nullptr);
  std::tm ref{};
  if (TESSREL_gmtime(&when, &ref) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ERROR_GETTING_TIME);
  // tm_year counts from 1900, so the bounds -1900 and 8099 stand for the years 0 and 9999.
  if (ref.tm_year < -1900 || ref.tm_year > 9999 - 1900) return 0;
  std::tm from{};
  int day = 0;
  int sec = 0;
  if (!ASN1_TIME_to_tm(s, &from) || !TESSREL_gmtime_diff(&day, &sec, &from, &ref)) return 0;
  // The difference runs from s to the reference time, and both parts carry the same sign. A time
  // ten seconds past gives day 0, sec 10 and so -1; one ten seconds ahead gives sec -10 and so 1.
  // Equal times give -1, because 0 is reserved for failure.
  return day >= 0 && sec >= 0 ? -1 : 1;
}

extern "C" int X509_cmp_current_time(const ASN1_TIME* s) { return X509_cmp_time(s, nullptr); }

// Gives 1 when the period is over, -1 when it has not begun, and 0 inside it or when time checks
// are off. A null bound is open, and the end is tested first.
extern "C" int X509_cmp_timeframe(const X509_VERIFY_PARAM* vpm, const ASN1_TIME* start,
                                  const ASN1_TIME* end) {
  time_t ref = 0;
  if (!reference_time(vpm, &ref)) return 0;
  if (end != nullptr && X509_cmp_time(end, &ref) < 0) return 1;
  if (start != nullptr && X509_cmp_time(start, &ref) > 0) return -1;
  return 0;
}

extern "C" ASN1_TIME* X509_time_adj_ex(ASN1_TIME* s, int offset_day, long offset_sec,
                                       time_t* in_tm) {
  const time_t t = in_tm != nullptr ? *in_tm : std::time(nullptr);
  // A string fixed to one time type keeps that type. With a null s, or one flagged as able to hold
  // several types, ASN1_TIME_adj chooses the type to suit the date.
  if (s != nullptr && (s->flags & ASN1_STRING_FLAG_MSTRING) == 0) {
    if (s->type == V_ASN1_UTCTIME) return ASN1_UTCTIME_adj(s, t, offset_day, offset_sec);
    if (s->type == V_ASN1_GENERALIZEDTIME)
      return ASN1_GENERALIZEDTIME_adj(s, t, offset_day, offset_sec);
  }
  return ASN1_TIME_adj(s, t, offset_day, offset_sec);
}

extern "C" ASN1_TIME* X509_time_adj(ASN1_TIME* s, long adj, time_t* t) {
  // The whole offset is given in seconds with no days, so one day ahead is an adj of 86400.
  return X509_time_adj_ex(s, 0, adj, t);
}

extern "C" ASN1_TIME* X509_gmtime_adj(ASN1_TIME* s, long adj) {
  return X509_time_adj(s, adj, nullptr);
}

// Completes keys that lack parameters from the nearest certificate higher in the chain that has
// them. If the keys at depths 0 and 1 lack them and the one at 2 has them, src is 2, and depths 1
// and 0 are filled in. pkey, if given, is completed last; if it lacks nothing, the chain is not
// touched.
extern "C" int X509_get_pubkey_parameters(EVP_PKEY* pkey, TESSREL_STACK* chain) {
  if (pkey != nullptr && !EVP_PKEY_missing_parameters(pkey)) return 1;
  int src = -1;
  for (int i = 0; i < TESSREL_sk_num(chain); ++i) {
    EVP_PKEY* k = X509_get0_pubkey(static_cast<X509*>(TESSREL_sk_value(chain, i)));
    // Stopping at a missing key here means that the copy loop below can use the keys under src
    // without testing them again.
    if (k == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, X509_R_UNABLE_TO_GET_CERTS_PUBLIC_KEY);
    if (!EVP_PKEY_missing_parameters(k)) {
      src = i;
      break;
    }
  }
  // Also reached for an empty chain, which has no key to copy from.
  if (src < 0) return TSRL_FAIL(0, ERR_LIB_X509, X509_R_UNABLE_TO_FIND_PARAMETERS_IN_CHAIN);
  EVP_PKEY* from = X509_get0_pubkey(static_cast<X509*>(TESSREL_sk_value(chain, src)));
  for (int j = src - 1; j >= 0; --j)
    if (!EVP_PKEY_copy_parameters(X509_get0_pubkey(static_cast<X509*>(TESSREL_sk_value(chain, j))),
                                  from))
      return 0;
  if (pkey != nullptr) return EVP_PKEY_copy_parameters(pkey, from);
  return 1;
}
