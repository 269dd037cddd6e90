// RSA key material and RSA-PSS restrictions exchanged as parameters, and the duplication of a
// key by selection.
#include <strings.h>

#include <cstring>

#include "internal/err_raise.h"
#include "internal/object_ids.h"
#include "internal/params.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"

namespace {

// These are bits of the selection argument of tsrl_rsa_dup. The private bit also brings n and e
// along, so a selection of 1 copies a complete key, while 2 copies n and e alone.
constexpr int kSelectPrivate = 1;
constexpr int kSelectPublic = 2;

// A name's position is the index of its value in the factors stack, so the order must not change.
// The first two entries double as p and q when a key is derived, and the closing nullptr ends the
// loop in tsrl_rsa_fromdata.
constexpr const char* kFactorNames[] = {"rsa-factor1", "rsa-factor2",  "rsa-factor3", "rsa-factor4",
                                        "rsa-factor5", "rsa-factor6",  "rsa-factor7", "rsa-factor8",
                                        "rsa-factor9", "rsa-factor10", nullptr};
// These run parallel to the factor names, one CRT exponent for each prime.
constexpr const char* kExponentNames[] = {"rsa-exponent1",  "rsa-exponent2", "rsa-exponent3",
                                          "rsa-exponent4",  "rsa-exponent5", "rsa-exponent6",
                                          "rsa-exponent7",  "rsa-exponent8", "rsa-exponent9",
                                          "rsa-exponent10", nullptr};
// One name fewer than the factors, because a coefficient relates a prime to those before it: two
// primes have one coefficient, ten have nine.
constexpr const char* kCoefficientNames[] = {"rsa-coefficient1", "rsa-coefficient2",
                                             "rsa-coefficient3", "rsa-coefficient4",
                                             "rsa-coefficient5", "rsa-coefficient6",
                                             "rsa-coefficient7", "rsa-coefficient8",
                                             "rsa-coefficient9", nullptr};

// The result points into the parameter's own data and must not be freed. It is null when the
// parameter is of neither string kind.
const char* utf8_of(const TSRL_PARAM* p) {
  const char* s = nullptr;
  if (TSRL_PARAM_get_utf8_string_ptr(p, &s) || TSRL_PARAM_get_utf8_ptr(p, &s)) return s;
  return nullptr;
}

// The NID of a digest name fetched from the context; 0 after the error when the digest is not
// one of the restriction's table (its NID could not be written back out).
int restricted_digest_nid(const TSRL_PARAM* p, TSRL_LIB_CTX* libctx, const char* propq,
                          int reason) {
  const char* name = utf8_of(p);
  if (name == nullptr) return 0;
  // The fetch yields a reference that has to be released, which is done as soon as the NID is
  // known and before it is judged. The reason code is raised only for a digest that was fetched
  // but is missing from the table.
  EVP_MD* md = EVP_MD_fetch(libctx, name, propq);
  if (md == nullptr) return 0;
  int nid = tsrl_rsa_pss_digest_md2nid(md);
  EVP_MD_free(md);
  if (nid == 0) return TSRL_FAIL(0, ERR_LIB_RSA, reason);
  return nid;
}

// For stacks that own secret numbers: each number is wiped as it is freed, then the emptied stack
// goes. A null stack is accepted because the cleanup in tsrl_rsa_fromdata also runs when an
// allocation failed.
void clear_free_stack(BignumStack* st) {
  if (st == nullptr) return;
  while (tsrl::sk_num(st) > 0) BN_clear_free(tsrl::sk_pop(st));
  tsrl::sk_free(st);
}

// Only the static type changes. The result is the same stack, so it must not be freed separately
// or used after st is gone.
const tsrl::StackOf<const BIGNUM>* as_const(BignumStack* st) {
  return tsrl::sk_typed<const BIGNUM>(tsrl::sk_raw(st));
}

}  // namespace

int tsrl_rsa_pss_params_int_todata(const RSA_PSS_PARAMS_INT* pss, TSRL_PARAM_BLD* bld,
                                   TSRL_PARAM params[]) {
  // An unrestricted key writes no parameter at all and still succeeds, so the reader can tell it
  // from a restricted one by their absence.
  if (tsrl_rsa_pss_params_int_is_unrestricted(pss)) return 1;
  int hash = tsrl_rsa_pss_params_int_hashalg(pss);
  int mgf1 = tsrl_rsa_pss_params_int_maskgenhashalg(pss);
  // SHA-1 is left out for both digests, and the reader fills the gap from its defaults. A
  // restriction with SHA-1 twice is therefore written as the salt length alone.
  const char* hash_name = hash != NID_SHA1 ? tsrl_rsa_pss_digest_nid2name(hash) : nullptr;
  const char* mgf1_name = mgf1 != NID_SHA1 ? tsrl_rsa_pss_digest_nid2name(mgf1) : nullptr;
  if (hash_name != nullptr && !tsrl_param_build_set_utf8_string(bld, params, "digest", hash_name))
    return 0;
  if (mgf1_name != nullptr &&
      !tsrl_param_build_set_utf8_string(bld, params, "mgf1-digest", mgf1_name))
    return 0;
  // The salt length is written for each restricted key, even when both digests were left out. That
  // one parameter is enough to make tsrl_rsa_pss_params_int_fromdata set the defaults.
  return tsrl_param_build_set_int(bld, params, "saltlen", tsrl_rsa_pss_params_int_saltlen(pss));
}

// Parameters that are absent leave their field alone, and a call with none of them succeeds
// without touching pss. A failure can leave pss partly updated, since the fields are set one after
// another.
int tsrl_rsa_pss_params_int_fromdata(RSA_PSS_PARAMS_INT* pss, int* defaults_set,
                                     const TSRL_PARAM params[], TSRL_LIB_CTX* libctx) {
  const TSRL_PARAM* propq_p = TSRL_PARAM_locate_const(params, "properties");
  const TSRL_PARAM* md_p = TSRL_PARAM_locate_const(params, "digest");
  const TSRL_PARAM* mgf_p = TSRL_PARAM_locate_const(params, "mgf");
  const TSRL_PARAM* mgf1md_p = TSRL_PARAM_locate_const(params, "mgf1-digest");
  const TSRL_PARAM* saltlen_p = TSRL_PARAM_locate_const(params, "saltlen");
  const char* propq = nullptr;
  if (propq_p != nullptr && propq_p->data_type == TSRL_PARAM_UTF8_STRING)
    propq = static_cast<const char*>(propq_p->data);
  // The defaults go in before any field is set, or they would overwrite the values given. The flag
  // belongs to the caller and carries over between calls, so a later call with only a salt length
  // does not reset a digest set earlier.
  if (*defaults_set == 0 &&
      (md_p != nullptr || mgf_p != nullptr || mgf1md_p != nullptr || saltlen_p != nullptr)) {
    if (!tsrl_rsa_pss_params_int_set_defaults(pss)) return 0;
    *defaults_set = 1;
  }
  // The mask function is only checked, ignoring case, and not stored. Any other name, or a value
  // that is not a string, fails the call.
  if (mgf_p != nullptr) {
    const char* name = utf8_of(mgf_p);
    if (name == nullptr || strcasecmp(name, tsrl_rsa_pss_mgf_nid2name(911)) != 0) return 0;
  }
  // Both digests go through the same lookup, with the same property query, and differ in the
  // reason raised when the digest is not in the table.
  if (md_p != nullptr) {
    int nid = restricted_digest_nid(md_p, libctx, propq, RSA_R_DIGEST_NOT_ALLOWED);
    if (nid == 0 || !tsrl_rsa_pss_params_int_set_hashalg(pss, nid)) return 0;
  }
  if (mgf1md_p != nullptr) {
    int nid = restricted_digest_nid(mgf1md_p, libctx, propq, RSA_R_MGF1_DIGEST_NOT_ALLOWED);
    if (nid == 0 || !tsrl_rsa_pss_params_int_set_maskgenhashalg(pss, nid)) return 0;
  }
  if (saltlen_p != nullptr) {
    int saltlen = 0;
    if (!TSRL_PARAM_get_int(saltlen_p, &saltlen) ||
        !tsrl_rsa_pss_params_int_set_saltlen(pss, saltlen))
      return 0;
  }
  return 1;
}

int tsrl_rsa_todata(RSA* rsa, TSRL_PARAM_BLD* bld, TSRL_PARAM params[], int include_private) {
  // The three stacks borrow the key's own numbers, so the guard frees the stacks but not their
  // elements. Using clear_free_stack here would destroy the key.
  BignumStack* factors = tsrl::sk_new_null<BIGNUM>();
  BignumStack* exps = tsrl::sk_new_null<BIGNUM>();
  BignumStack* coeffs = tsrl::sk_new_null<BIGNUM>();
  auto done = tsrl::scope_exit([&] {
    tsrl::sk_free(factors);
    tsrl::sk_free(exps);
    tsrl::sk_free(coeffs);
  });
  if (factors == nullptr || exps == nullptr || coeffs == nullptr ||
      !tsrl_rsa_get0_all_params(rsa, factors, exps, coeffs))
    return 0;
  if (!tsrl_param_build_set_bn(bld, params, "n", RSA_get0_n(rsa)) ||
      !tsrl_param_build_set_bn(bld, params, "e", RSA_get0_e(rsa)))
    return 0;
  // A key without d is written as a public key and the call still succeeds, even when the private
  // part was asked for.
  if (include_private && RSA_get0_d(rsa) != nullptr) {
    // The name tables hold 10, 10 and 9 names: what a stack holds beyond them is not written.
    while (tsrl::sk_num(factors) > 10) tsrl::sk_pop(factors);
    while (tsrl::sk_num(exps) > 10) tsrl::sk_pop(exps);
    while (tsrl::sk_num(coeffs) > 9) tsrl::sk_pop(coeffs);
    // Each stack is paired with its name table by index, so the first two factors go out under the
    // names that tsrl_rsa_fromdata reads back as p and q.
    if (!tsrl_param_build_set_bn(bld, params, "d", RSA_get0_d(rsa)) ||
        !tsrl_param_build_set_multi_key_bn(bld, params, const_cast<const char**>(kFactorNames),
                                           as_const(factors)) ||
        !tsrl_param_build_set_multi_key_bn(bld, params, const_cast<const char**>(kExponentNames),
                                           as_const(exps)) ||
        !tsrl_param_build_set_multi_key_bn(bld, params, const_cast<const char**>(kCoefficientNames),
                                           as_const(coeffs)))
      return 0;
  }
  return 1;
}

// On failure rsa may already hold the new n, e and d, because the later steps work on the key
// itself. The caller should discard it then.
int tsrl_rsa_fromdata(RSA* rsa, const TSRL_PARAM params[], int include_private) {
  if (rsa == nullptr) return 0;
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  BIGNUM* d = nullptr;
  BIGNUM* p = nullptr;
  BIGNUM* q = nullptr;
  BignumStack* factors = tsrl::sk_new_null<BIGNUM>();
  BignumStack* exps = tsrl::sk_new_null<BIGNUM>();
  BignumStack* coeffs = tsrl::sk_new_null<BIGNUM>();
  BN_CTX* ctx = nullptr;
  // The guard owns whatever has not been handed to the key. Variables are set to null, and stacks
  // emptied, at the moment the key takes their numbers over, which prevents a double free.
  auto done = tsrl::scope_exit([&] {
    BN_free(n);
    BN_free(e);
    BN_clear_free(d);
    BN_clear_free(p);
    BN_clear_free(q);
    clear_free_stack(factors);
    clear_free_stack(exps);
    clear_free_stack(coeffs);
    BN_CTX_free(ctx);
  });
  if (factors == nullptr || exps == nullptr || coeffs == nullptr) return 0;
  const TSRL_PARAM* pn = TSRL_PARAM_locate_const(params, "n");
  const TSRL_PARAM* pe = TSRL_PARAM_locate_const(params, "e");
  if (pn == nullptr || pe == nullptr || !TSRL_PARAM_get_BN(pn, &n) || !TSRL_PARAM_get_BN(pe, &e))
    return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_PASSED_NULL_PARAMETER);
  int derive = 0;
  if (include_private) {
    const TSRL_PARAM* pderive = TSRL_PARAM_locate_const(params, "rsa-derive-from-pq");
    if (pderive != nullptr && !TSRL_PARAM_get_int(pderive, &derive)) return 0;
    const TSRL_PARAM* pd = TSRL_PARAM_locate_const(params, "d");
    // A missing d is no error and makes a public key, but a d that cannot be read fails the call.
    if (pd != nullptr && !TSRL_PARAM_get_BN(pd, &d))
      return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_PASSED_NULL_PARAMETER);
    if (derive) {
      ctx = BN_CTX_new_ex(rsa->libctx);
      // This only establishes that the first two factors are present and readable. The numbers
      // that enter the key are read again into the factors stack below, and these copies are freed
      // by the guard.
      const TSRL_PARAM* pp = TSRL_PARAM_locate_const(params, kFactorNames[0]);
      const TSRL_PARAM* pq = TSRL_PARAM_locate_const(params, kFactorNames[1]);
      if (ctx == nullptr || pp == nullptr || pq == nullptr || !TSRL_PARAM_get_BN(pp, &p) ||
          !TSRL_PARAM_get_BN(pq, &q))
        return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_PASSED_NULL_PARAMETER);
    }
  }
  // The key owns the three numbers only after success, so they are cleared here just afterwards
  // and the guard still frees them if the call fails.
  if (!RSA_set0_key(rsa, n, e, d)) return 0;
  n = e = d = nullptr;
  // Without d the factors, exponents and coefficients are not even read.
  if (RSA_get0_d(rsa) != nullptr && include_private) {
    auto read_all = [&](const char* const* names, BignumStack* st) {
      for (const char* const* name = names; *name != nullptr; ++name) {
        const TSRL_PARAM* prm = TSRL_PARAM_locate_const(params, *name);
        // A missing name is skipped and does not end the search, so the table is walked to its
        // nullptr.
        if (prm == nullptr) continue;
        BIGNUM* v = nullptr;
        if (!TSRL_PARAM_get_BN(prm, &v)) return false;
        // Until the push succeeds v belongs to nobody else, so it is wiped and freed here.
        if (!tsrl::sk_push(st, v)) {
          BN_clear_free(v);
          return false;
        }
      }
      return true;
    };
    if (!read_all(kFactorNames, factors) || !read_all(kExponentNames, exps) ||
        !read_all(kCoefficientNames, coeffs))
      return 0;
    int nbits = BN_num_bits(RSA_get0_n(rsa));
    // Derivation is used only when neither exponents nor coefficients came with the key; otherwise
    // the given values are taken as they are.
    if (derive && tsrl::sk_num(exps) == 0 && tsrl::sk_num(coeffs) == 0) {
      if (tsrl::sk_num(factors) < 2) return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_PASSED_NULL_PARAMETER);
      if (tsrl::sk_num(factors) == 2) {
        // On success the key owns both factors, so the two shifts below drop the pointers from the
        // stack without freeing them. On failure the stack still owns them.
        if (!RSA_set0_factors(rsa, tsrl::sk_value(factors, 0), tsrl::sk_value(factors, 1)))
          return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
        tsrl::sk_shift(factors);
        tsrl::sk_shift(factors);
        if (tsrl_rsa_sp800_56b_derive_params_from_pq(rsa, nbits, nullptr, ctx) != 1)
          return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
      } else {
        // With three or more primes the empty exps and coeffs stacks are filled first, and then
        // all three are handed to the key together.
        if (!tsrl_rsa_multiprime_derive(rsa, nbits, tsrl::sk_num(factors), rsa->e, factors, exps,
                                        coeffs) ||
            !tsrl_rsa_set0_all_params(rsa, factors, exps, coeffs))
          return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
      }
    } else if (tsrl::sk_num(factors) > 0) {
      if (!tsrl_rsa_set0_all_params(rsa, factors, exps, coeffs)) return 0;
    }
    // Numbers still on a stack were not taken by the key. Two exponents sent without factors, for
    // example, skip the branch above and arrive here as 0, 2, 0, which is refused.
    if (tsrl::sk_num(factors) != 0 || tsrl::sk_num(exps) != 0 || tsrl::sk_num(coeffs) != 0) {
      ERR_raise_data(ERR_LIB_RSA, ERR_R_INTERNAL_ERROR,
                     "There are %d, %d, %d elements left on our factors, exps, coeffs stacks\n",
                     tsrl::sk_num(factors), tsrl::sk_num(exps), tsrl::sk_num(coeffs));
      return 0;
    }
  }
  // This runs for public keys too, as the last test before success.
  if (!tsrl_rsa_check_factors(rsa)) {
    ERR_raise_data(ERR_LIB_RSA, RSA_R_INVALID_KEYPAIR,
                   "RSA factors/exponents are too big for for n-modulus\n");
    return 0;
  }
  return 1;
}

RSA* tsrl_rsa_dup(const RSA* rsa, int selection) {
  if (tsrl_rsa_is_foreign(rsa)) return nullptr;
  RSA* dupkey = tsrl_rsa_new_with_ctx(rsa->libctx);
  if (dupkey == nullptr) return nullptr;
  auto fail = [&]() -> RSA* {
    RSA_free(dupkey);
    return nullptr;
  };
  // A null source counts as success and leaves the target null, so false means only that an
  // allocation failed.
  auto copy = [](const BIGNUM* b, BIGNUM** out) {
    return b == nullptr || (*out = BN_dup(b)) != nullptr;
  };
  if ((selection & (kSelectPrivate | kSelectPublic)) != 0) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // RSA_set0_key takes the copies only when it succeeds. After a failure they still belong here
    // and are freed before the new key is.
    if (!copy(rsa->n, &n) || !copy(rsa->e, &e) ||
        ((n != nullptr || e != nullptr) && !RSA_set0_key(dupkey, n, e, nullptr))) {
      BN_free(n);
      BN_free(e);
      return fail();
    }
  }
  if ((selection & kSelectPrivate) != 0) {
    BIGNUM* v[6] = {};
    // The order fixes the indices used below: 0 is d, 1 and 2 are the factors, 3 to 5 the CRT
    // values.
    const BIGNUM* src[6] = {rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1, rsa->iqmp};
    bool ok = true;
    for (int i = 0; ok && i < 6; ++i) ok = copy(src[i], &v[i]);
    if (ok && v[0] != nullptr) ok = RSA_set0_key(dupkey, nullptr, nullptr, v[0]);
    if (ok && v[1] != nullptr) ok = RSA_set0_factors(dupkey, v[1], v[2]);
    if (ok && v[3] != nullptr) ok = RSA_set0_crt_params(dupkey, v[3], v[4], v[5]);
    if (!ok) {
      for (BIGNUM* b : v) BN_clear_free(b);
      return fail();
    }
    int pnum = RSA_get_multi_prime_extra_count(rsa);
    if (pnum > 0) {
      auto* infos = tsrl::sk_new_reserve<RSA_PRIME_INFO>(nullptr, pnum);
      if (infos == nullptr) return fail();
      // The list is attached while still empty, so that fail() has only dupkey to release if a
      // later entry cannot be copied.
      dupkey->prime_infos = infos;
      for (int i = 0; i < pnum; ++i) {
        const RSA_PRIME_INFO* from = tsrl::sk_value(rsa->prime_infos, i);
        RSA_PRIME_INFO* pinfo = tsrl_rsa_multip_info_new();
        if (pinfo == nullptr) return fail();
        // Only r, d and t are copied. The Montgomery context m is a cache that is rebuilt on use,
        // and the products are computed again after the loop.
        if (!BN_copy(pinfo->r, from->r) || !BN_copy(pinfo->d, from->d) ||
            !BN_copy(pinfo->t, from->t) || !tsrl::sk_push(infos, pinfo)) {
          tsrl_rsa_multip_info_free(pinfo);
          return fail();
        }
      }
      if (!tsrl_rsa_multip_calc_product(dupkey)) return fail();
    }
  }
  dupkey->pss_params = rsa->pss_params;
  dupkey->version = rsa->version;
  dupkey->flags = rsa->flags;
  if (rsa->pss != nullptr) {
    dupkey->pss = RSA_PSS_PARAMS_dup(rsa->pss);
    if (dupkey->pss == nullptr) return fail();
    // The decoded mask hash is rebuilt from the source's algorithm, and a mask algorithm that
    // cannot be decoded fails the duplication.
    if (rsa->pss->maskGenAlgorithm != nullptr &&
        (dupkey->pss->maskHash = tsrl_x509_algor_mgf1_decode(rsa->pss->maskGenAlgorithm)) ==
            nullptr)
      return fail();
  }
  // The application data comes last, when the copy is otherwise complete.
  if (!CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_RSA, &dupkey->ex_data, &rsa->ex_data)) return fail();
  return dupkey;
}
