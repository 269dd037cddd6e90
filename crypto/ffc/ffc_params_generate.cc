// Generation and verification of finite-field domains: FIPS 186-4 appendix A.1.1.2 (p and q),
// A.2.1 (an unverifiable g) and A.2.3 (a canonical g), and the older FIPS 186-2 appendix 2.2.
// One routine per standard either generates (mode non-zero) or re-derives and compares (mode 0).
#include <cstring>
#include <memory>

#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/evp.h"
#include "tessrel/rand.h"

namespace {

// Generates a finite-field domain or checks a held one by running the same derivation again. Each
// standard's routine settles digest and sizes, derives q from a seed, searches for p from that
// seed and q, then finds or checks g with the exponent (p - 1) / q. Generation writes the numbers,
// seed, counter and h to the record only at the end; verification compares against it instead.
// Both routines share the p search and the g helpers, so a change there affects both standards and
// the verification of existing domains.
struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct MontFree {
  void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
struct BytesFree {
  void operator()(unsigned char* p) const { TSRL_free(p); }
};
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;
using BytesPtr = std::unique_ptr<unsigned char, BytesFree>;

// q of more than 512 bits would need more than the largest digest's output; refused.
constexpr size_t kMaxQBits = 512;
// "ggen", the label of canonical generator derivation (FIPS 186-4 A.2.3).
constexpr unsigned char kGgen[] = {0x67, 0x67, 0x65, 0x6e};

// Picks the digest whose output has exactly N bits; for another N there is no default, and the
// record must name a digest itself.
const char* default_mdname(size_t N) {
  switch (N) {
    case 160:
      return "SHA1";
    case 224:
      return "SHA-224";
    case 256:
      return "SHA-256";
    default:
      return nullptr;
  }
}

// The record's digest, or the default for N (N = 0: chosen from L, and set from the digest).
MdPtr fetch_digest(TSRL_LIB_CTX* libctx, const FFC_PARAMS* params, size_t L, size_t* N, int* res) {
  MdPtr md;
  if (params->mdname != nullptr) {
    md.reset(EVP_MD_fetch(libctx, params->mdname, params->mdprops));
  } else {
    // For example, L = 2048 with N = 0 gives N = 256 and SHA-256, and L = 1024 gives 160 and SHA1.
    // When the record names a digest, N stays 0 and the caller takes it from the digest size.
    if (*N == 0) *N = L >= 2048 ? 256 : 160;
    const char* name = default_mdname(*N);
    if (name == nullptr) {
      *res = FFC_CHECK_INVALID_Q_VALUE;
      return md;
    }
    md.reset(EVP_MD_fetch(libctx, name, params->mdprops));
  }
  return md;
}

// Puts a general parameter error on the error queue for the two known types; the precise reason
// travels in the caller's result bits.
void raise_bad_ffc(int type) {
  if (type == FFC_PARAM_TYPE_DH)
    ERR_raise(ERR_LIB_DH, DH_R_BAD_FFC_PARAMETERS);
  else if (type == FFC_PARAM_TYPE_DSA)
    ERR_raise(ERR_LIB_DSA, DSA_R_BAD_FFC_PARAMETERS);
}

// The (L, N) pairs each parameter type accepts.
bool ffc_validate_LN(size_t L, size_t N, int type) {
  if (type == FFC_PARAM_TYPE_DH)
    return (L == 1024 && N == 160) || (L == 2048 && (N == 224 || N == 256));
  // DSA has only lower bounds here; the caller adds that N is below L and at most 512.
  if (type == FFC_PARAM_TYPE_DSA) return L >= 1024 && N >= 160;
  return false;
}

// Adds one to the buffer taken as a big-endian integer, wrapping on overflow.
void increment_be(unsigned char* buf, size_t len) {
  // Carries from the last byte towards the first and stops at the first byte that does not wrap:
  // 00 ff becomes 01 00, and ff ff becomes 00 00.
  for (size_t i = len; i-- > 0;)
    if (++buf[i] != 0) break;
}

// The output length is not returned, so the buffer must hold the digest's full size; callers pass
// EVP_MAX_MD_SIZE bytes.
[[nodiscard]] bool digest(const EVP_MD* md, const unsigned char* in, size_t len,
                          unsigned char* out) {
  return EVP_Digest(in, len, out, nullptr, md, nullptr) != 0;
}

// FIPS 186-4 A.1.1.2 steps 11.1 to 11.9: p from the seed buffer (incremented here) and q.
// 1 found, 0 not found within max_counter, -1 error.
int generate_p(BN_CTX* ctx, const EVP_MD* evpmd, int max_counter, int n, unsigned char* buf,
               size_t buf_len, const BIGNUM* q, BIGNUM* p, int L, BN_GENCB* cb, int* counter,
               int* res) {
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* W = BN_CTX_get(ctx);
  BIGNUM* X = BN_CTX_get(ctx);
  BIGNUM* c = BN_CTX_get(ctx);
  BIGNUM* test = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  // Once BN_CTX_get has failed, later calls fail too, so testing the last number covers them all.
  // The value test = 2^(L-1) serves both as the top bit of X and as the lower bound for p.
  if (tmp == nullptr || !BN_lshift(test, BN_value_one(), L - 1)) return -1;
  const int mdsize = EVP_MD_get_size(evpmd);
  if (mdsize <= 0) return -1;
  // A negative limit allows no candidate at all, which counts as not found and not as an error.
  if (max_counter < 0) {
    *res |= FFC_CHECK_P_NOT_PRIME;
    return 0;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  for (int i = 0; i <= max_counter; ++i) {
    if (i != 0 && !BN_GENCB_call(cb, 0, i)) return -1;
    BN_zero(W);
    // W = V_0 + V_1 2^outlen + ... + V_n 2^(n outlen)
    for (int j = 0; j <= n; ++j) {
      // The buffer is never reset between candidates, so each takes the next n + 1 values. With n
      // = 6, candidate 0 digests start + 1 to start + 7 and candidate 1 start + 8 to start + 14.
      // Skipping or repeating an increment would change each p that follows.
      increment_be(buf, buf_len);
      if (!digest(evpmd, buf, buf_len, md) || BN_bin2bn(md, mdsize, tmp) == nullptr ||
          !BN_lshift(tmp, tmp, mdsize * 8 * j) || !BN_add(W, W, tmp))
        return -1;
    }
    // X = W mod 2^(L-1) + 2^(L-1); p = X - (X mod 2q - 1)
    if (!BN_mask_bits(W, L - 1) && BN_num_bits(W) > L - 1) return -1;
    // Subtracting c makes p leave remainder 1 modulo 2q, so p is odd and q divides p - 1. With q =
    // 11 and X = 150, X mod 22 is 18, c is 17 and p is 133 = 6 * 22 + 1.
    if (BN_copy(X, W) == nullptr || !BN_add(X, X, test) || !BN_lshift1(tmp, q) ||
        !BN_mod(c, X, tmp, ctx) || !BN_sub_word(c, 1) || !BN_sub(p, X, c))
      return -1;
    // The subtraction can take p below 2^(L-1), leaving it shorter than L bits. Such a candidate
    // is skipped untested but still uses up a counter value, which verification must reproduce.
    if (BN_cmp(p, test) >= 0) {
      const int r = BN_check_prime(p, ctx, cb);
      if (r > 0) {
        *counter = i;
        return 1;
      }
      if (r < 0) return -1;
    }
  }
  *res |= FFC_CHECK_P_NOT_PRIME;
  return 0;
}

// FIPS 186-4 A.2.1: g = h^e mod p for the first h from 2 with g > 1.
int generate_unverifiable_g(BN_CTX* ctx, BN_MONT_CTX* mont, BIGNUM* g, BIGNUM* hbn, const BIGNUM* p,
                            const BIGNUM* e, const BIGNUM* pm1, int* hret) {
  // The exponent e is (p - 1) / q, so g^q = h^(p-1) = 1 mod p, and any g other than 1 has order q.
  // With p = 23, q = 11 and e = 2, h = 2 gives g = 4. The plain h counts along with the number so
  // that it can be stored in the record.
  int h = 2;
  if (!BN_set_word(hbn, h)) return 0;
  for (;;) {
    if (!BN_mod_exp_mont(g, hbn, e, p, ctx, mont)) return 0;
    if (!BN_is_one(g)) break;
    if (!BN_add_word(hbn, 1)) return 0;
    ++h;
    // The base must stay below p - 1; reaching it ends the search as a failure.
    if (BN_cmp(hbn, pm1) >= 0) return 0;
  }
  *hret = h;
  return 1;
}

// FIPS 186-4 A.2.3: the canonical generator for gindex from the domain seed. 1 found, 0 none
// (or a digest failure), -1 a number failure.
int generate_canonical_g(BN_CTX* ctx, BN_MONT_CTX* mont, const EVP_MD* evpmd, BIGNUM* g,
                         BIGNUM* tmp, const BIGNUM* p, const BIGNUM* e, int gindex,
                         const unsigned char* seed, size_t seedlen) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> mctx(EVP_MD_CTX_new());
  const int mdsize = EVP_MD_get_size(evpmd);
  if (mctx == nullptr || mdsize <= 0) return 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  // The counter is wider than the two bytes that are hashed, so the loop can pass 0xFFFF and end
  // instead of wrapping to 0.
  for (unsigned counter = 1; counter <= 0xFFFF; ++counter) {
    // Only the low byte of the index enters the digest, followed by the counter in big-endian
    // order: index 1 and counter 258 give 01 01 02. Order and widths are part of the derivation,
    // and changing them gives another g.
    const unsigned char tail[3] = {static_cast<unsigned char>(gindex & 0xff),
                                   static_cast<unsigned char>(counter >> 8),
                                   static_cast<unsigned char>(counter & 0xff)};
    if (!EVP_DigestInit_ex(mctx.get(), evpmd, nullptr) ||
        !EVP_DigestUpdate(mctx.get(), seed, seedlen) ||
        !EVP_DigestUpdate(mctx.get(), kGgen, sizeof(kGgen)) ||
        !EVP_DigestUpdate(mctx.get(), tail, sizeof(tail)) ||
        !EVP_DigestFinal_ex(mctx.get(), md, nullptr))
      return 0;
    if (BN_bin2bn(md, mdsize, tmp) == nullptr || !BN_mod_exp_mont(g, tmp, e, p, ctx, mont))
      return -1;
    // Rejects 1 and also 0, which results when the digest value is a multiple of p.
    if (BN_cmp(g, BN_value_one()) > 0) return 1;
  }
  return 0;
}

// Stores p, q and g (copies) where they differ from the held numbers.
[[nodiscard]] bool store_pqg(FFC_PARAMS* params, const BIGNUM* p, const BIGNUM* q,
                             const BIGNUM* g) {
  // The comparison is of pointers, not values. The sources are temporaries of the number context,
  // so the record needs copies of its own.
  BIGNUM* np = params->p != p ? BN_dup(p) : nullptr;
  BIGNUM* nq = params->q != q ? BN_dup(q) : nullptr;
  BIGNUM* ng = params->g != g ? BN_dup(g) : nullptr;
  // All copies are made before any is installed, so running out of memory leaves the record's
  // numbers unchanged.
  if ((params->p != p && np == nullptr) || (params->q != q && nq == nullptr) ||
      (params->g != g && ng == nullptr)) {
    BN_free(np);
    BN_free(nq);
    BN_free(ng);
    return false;
  }
  // A null copy stands for a number the record already holds, and the setter keeps that one.
  tsrl_ffc_params_set0_pqg(params, np, nq, ng);
  return true;
}

// The checks both standards share before p and q (FIPS 186-4 step 7).
bool precheck_mode(const FFC_PARAMS* params, int mode, uint32_t flags, int* res) {
  if (mode != FFC_PARAM_MODE_VERIFY) {
    // Generation accepts both p and q, for which only a new g is made, or neither; one without the
    // other cannot be completed.
    if ((params->p == nullptr) != (params->q == nullptr)) {
      *res = FFC_CHECK_INVALID_P_Q_PAIR;
      return false;
    }
    return true;
  }
  // The seed and counter are what p and q are re-derived from, so checking these is impossible
  // without both.
  if ((flags & FFC_PARAM_FLAG_VALIDATE_PQ) != 0 &&
      (params->seed == nullptr || params->pcounter < 0)) {
    *res = FFC_CHECK_MISSING_SEED_OR_COUNTER;
    return false;
  }
  if ((flags & FFC_PARAM_FLAG_VALIDATE_G) != 0 && params->g == nullptr) {
    *res = FFC_CHECK_INVALID_G;
    return false;
  }
  return true;
}

}  // namespace

// Returns 0 both for an unsuitable g and for a failed exponentiation, but sets the error bit only
// for the former. The caller's Montgomery context must be set for p, and tmp is overwritten.
int tsrl_ffc_params_validate_unverifiable_g(BN_CTX* ctx, BN_MONT_CTX* mont, const BIGNUM* p,
                                            const BIGNUM* q, const BIGNUM* g, BIGNUM* tmp,
                                            int* ret) {
  // 1 < g < p and g^q mod p = 1 (FIPS 186-4 A.2.2)
  if (BN_cmp(g, BN_value_one()) <= 0 || BN_cmp(g, p) >= 0) {
    *ret |= FFC_ERROR_NOT_SUITABLE_GENERATOR;
    return 0;
  }
  if (!BN_mod_exp_mont(tmp, g, q, p, ctx, mont)) return 0;
  if (!BN_is_one(tmp)) {
    *ret |= FFC_ERROR_NOT_SUITABLE_GENERATOR;
    return 0;
  }
  return 1;
}

// In generate mode a held p and q are kept and only g is made. In verify mode the record's flags
// choose the checks, and the status tells a g that could only be partly checked from full success.
int tsrl_ffc_params_FIPS186_4_gen_verify(TSRL_LIB_CTX* libctx, FFC_PARAMS* params, int mode,
                                         int type, size_t L, size_t N, int* res, BN_GENCB* cb) {
  *res = 0;
  // Generation ignores the record's validation flags, so the flag tests below act in verify mode
  // only.
  const uint32_t flags = mode == FFC_PARAM_MODE_VERIFY ? params->flags : 0;
  const bool verify = mode == FFC_PARAM_MODE_VERIFY;
  MdPtr md = fetch_digest(libctx, params, L, &N, res);
  if (md == nullptr) return FFC_PARAM_RET_STATUS_FAILED;
  const int mdsize = EVP_MD_get_size(md.get());
  if (mdsize <= 0) return FFC_PARAM_RET_STATUS_FAILED;
  // N is still 0 only when the record names its digest; a 32-byte digest then gives N = 256.
  if (N == 0) N = static_cast<size_t>(mdsize) * 8;
  if (N > kMaxQBits) {
    *res = FFC_CHECK_INVALID_Q_VALUE;
    return FFC_PARAM_RET_STATUS_FAILED;
  }
  if (N >= L || !ffc_validate_LN(L, N, type)) {
    if (N < L) raise_bad_ffc(type);
    *res = FFC_CHECK_BAD_LN_PAIR;
    return FFC_PARAM_RET_STATUS_FAILED;
  }
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new_ex(libctx));
  if (ctx == nullptr) return FFC_PARAM_RET_STATUS_FAILED;
  // Declared after the context, so it is destroyed before it, while the context still exists.
  tsrl::bn::CtxFrame frame(ctx.get());
  BIGNUM* g = BN_CTX_get(ctx.get());
  BIGNUM* pm1 = BN_CTX_get(ctx.get());
  BIGNUM* e = BN_CTX_get(ctx.get());
  BIGNUM* tmp = BN_CTX_get(ctx.get());
  BIGNUM* p = BN_CTX_get(ctx.get());
  BIGNUM* q = BN_CTX_get(ctx.get());
  if (q == nullptr) return FFC_PARAM_RET_STATUS_FAILED;

  // Without a stored length the seed is as long as the digest output, which is also the length of
  // a freshly drawn one.
  const size_t seedlen =
      params->seedlen != 0 ? static_cast<size_t>(params->seedlen) : static_cast<size_t>(mdsize);
  const unsigned char* seed = params->seed;
  BytesPtr own_seed;
  if (!precheck_mode(params, mode, flags, res)) return FFC_PARAM_RET_STATUS_FAILED;

  int pcounter = 0;
  int hret = 0;
  // Taking the numbers as given skips the whole search; the counter stays 0 and only g is left to
  // make or check.
  if (params->p != nullptr && (flags & FFC_PARAM_FLAG_VALIDATE_PQ) == 0) {
    if (BN_copy(p, params->p) == nullptr || BN_copy(q, params->q) == nullptr)
      return FFC_PARAM_RET_STATUS_FAILED;
  } else {
    // The seed must carry at least N bits: for N = 256, 31 bytes are refused and 32 accepted.
    if (seedlen * 8 < N) {
      *res = FFC_CHECK_INVALID_SEED_SIZE;
      return FFC_PARAM_RET_STATUS_FAILED;
    }
    BytesPtr buf(static_cast<unsigned char*>(TSRL_malloc(seedlen)));
    if (buf == nullptr) return FFC_PARAM_RET_STATUS_FAILED;
    const bool random_seed = seed == nullptr;
    if (random_seed) {
      if (verify) {
        *res = FFC_CHECK_MISSING_SEED_OR_COUNTER;
        return FFC_PARAM_RET_STATUS_FAILED;
      }
      own_seed.reset(static_cast<unsigned char*>(TSRL_malloc(seedlen)));
      if (own_seed == nullptr) return FFC_PARAM_RET_STATUS_FAILED;
      seed = own_seed.get();
    }
    // The limit is 4L - 1, so L = 2048 allows counters 0 to 8191.
    int max_counter = 4 * static_cast<int>(L) - 1;
    if (verify) {
      if (params->pcounter > max_counter) {
        *res = FFC_CHECK_COUNTER_INVALID;
        return FFC_PARAM_RET_STATUS_FAILED;
      }
      // Verification searches no further than the held counter. A prime found earlier shows up as
      // a counter mismatch, and none by then as p not prime.
      max_counter = params->pcounter;
    }
    // n + 1 digests must cover L - 1 bits: L = 2048 with a 32-byte digest gives n = 2047 / 256 =
    // 7, thus eight digests of 2048 bits together.
    const int n = static_cast<int>((L - 1) / (static_cast<size_t>(mdsize) * 8));
    const size_t qsize = N / 8;
    unsigned char qbuf[kMaxQBits / 8];
    unsigned char md_out[EVP_MAX_MD_SIZE];
    int m = 0;
    // Only a random seed goes round again after a failure; a held seed would give the same q and p
    // each time, so it fails at once.
    for (;;) {
      // q (steps 5 to 9)
      for (;;) {
        if (!BN_GENCB_call(cb, 0, m++)) return FFC_PARAM_RET_STATUS_FAILED;
        if (random_seed && RAND_bytes_ex(libctx, own_seed.get(), seedlen, 0) <= 0)
          return FFC_PARAM_RET_STATUS_FAILED;
        if (!digest(md.get(), seed, seedlen, md_out)) return FFC_PARAM_RET_STATUS_FAILED;
        // U = H mod 2^(N-1); q = 2^(N-1) + U + 1 - (U mod 2), over the last N/8 bytes of H (or H
        // followed by zero bytes when N exceeds the digest size).
        std::memset(qbuf, 0, qsize);
        // With N = 224 and a 32-byte digest, qsize is 28 and the copy starts at byte 4, keeping
        // the low-order end as the reduction modulo a power of two requires.
        if (qsize <= static_cast<size_t>(mdsize))
          std::memcpy(qbuf, md_out + (mdsize - qsize), qsize);
        else
          std::memcpy(qbuf, md_out, mdsize);
        // The top bit gives q exactly N bits and the bottom bit makes it odd: a first byte 12
        // becomes 92 and a last byte 34 becomes 35.
        qbuf[0] |= 0x80;
        qbuf[qsize - 1] |= 0x01;
        if (BN_bin2bn(qbuf, static_cast<int>(qsize), q) == nullptr)
          return FFC_PARAM_RET_STATUS_FAILED;
        const int r = BN_check_prime(q, ctx.get(), cb);
        if (r > 0) break;
        if (r < 0) return FFC_PARAM_RET_STATUS_FAILED;
        if (!random_seed) {
          *res |= FFC_CHECK_Q_NOT_PRIME;
          return FFC_PARAM_RET_STATUS_FAILED;
        }
      }
      // Compared before the search for p, which is costly and could not match with another q.
      if (verify && BN_cmp(q, params->q) != 0) {
        *res = FFC_CHECK_Q_MISMATCH;
        return FFC_PARAM_RET_STATUS_FAILED;
      }
      if (!BN_GENCB_call(cb, 2, 0) || !BN_GENCB_call(cb, 3, 0)) return FFC_PARAM_RET_STATUS_FAILED;
      // The search increments its buffer, while the original seed is still needed for the
      // canonical g and for the record.
      std::memcpy(buf.get(), seed, seedlen);
      const int r = generate_p(ctx.get(), md.get(), max_counter, n, buf.get(), seedlen, q, p,
                               static_cast<int>(L), cb, &pcounter, res);
      if (r > 0) break;
      if (r < 0) return FFC_PARAM_RET_STATUS_FAILED;
      if (!random_seed) {
        *res = FFC_CHECK_P_NOT_PRIME;
        return FFC_PARAM_RET_STATUS_FAILED;
      }
    }
    if (!BN_GENCB_call(cb, 2, 1)) return FFC_PARAM_RET_STATUS_FAILED;
    if (verify) {
      // A re-derived domain that differs from the held one is reported, not passed quietly.
      if (pcounter != params->pcounter) *res |= FFC_CHECK_COUNTER_MISMATCH;
      if (BN_cmp(p, params->p) != 0) *res |= FFC_CHECK_P_MISMATCH;
      if (*res != 0) {
        raise_bad_ffc(type);
        return FFC_PARAM_RET_STATUS_FAILED;
      }
    }
    // This is an equality and not a bit test: any further flag takes verification on to g.
    if (flags == FFC_PARAM_FLAG_VALIDATE_PQ) return FFC_PARAM_RET_STATUS_SUCCESS;
  }

  // g (step 10)
  std::unique_ptr<BN_MONT_CTX, MontFree> mont(BN_MONT_CTX_new());
  if (mont == nullptr || !BN_MONT_CTX_set(mont.get(), p, ctx.get()))
    return FFC_PARAM_RET_STATUS_FAILED;
  // Runs before the canonical derivation, so a g outside the subgroup is reported as unsuitable
  // and not as a mismatch.
  if ((flags & FFC_PARAM_FLAG_VALIDATE_G) != 0 &&
      !tsrl_ffc_params_validate_unverifiable_g(ctx.get(), mont.get(), p, q, params->g, tmp, res)) {
    *res |= FFC_ERROR_NOT_SUITABLE_GENERATOR;
    return FFC_PARAM_RET_STATUS_FAILED;
  }
  // e = (p - 1) / q is the exponent that sends a base into the subgroup of order q.
  if (BN_copy(pm1, p) == nullptr || !BN_sub_word(pm1, 1) || !BN_div(e, nullptr, pm1, q, ctx.get()))
    return FFC_PARAM_RET_STATUS_FAILED;
  bool canonical = false;
  // A canonical g needs a seed, held or just drawn, and an index other than -1. Otherwise
  // generation searches for h, while verification has nothing to re-derive.
  if (seed != nullptr && params->gindex != -1) {
    const int r = generate_canonical_g(ctx.get(), mont.get(), md.get(), g, tmp, p, e,
                                       params->gindex, seed, seedlen);
    if (r < 0) return FFC_PARAM_RET_STATUS_FAILED;
    if (r == 0) {
      *res |= FFC_CHECK_INVALID_G;
      return FFC_PARAM_RET_STATUS_FAILED;
    }
    if (verify && BN_cmp(g, params->g) != 0) {
      *res = FFC_CHECK_G_MISMATCH;
      return FFC_PARAM_RET_STATUS_FAILED;
    }
    canonical = true;
  } else if (!verify) {
    if (!generate_unverifiable_g(ctx.get(), mont.get(), g, tmp, p, e, pm1, &hret))
      return FFC_PARAM_RET_STATUS_FAILED;
  }
  if (!BN_GENCB_call(cb, 3, 1)) return FFC_PARAM_RET_STATUS_FAILED;

  if (!verify) {
    // Must be read before the numbers are stored, because afterwards p is non-null in either case.
    // When only g was made, no counter belongs to this run and 0 is stored.
    const bool only_g = params->p != nullptr;
    if (!store_pqg(params, p, q, g)) return FFC_PARAM_RET_STATUS_FAILED;
    if (!tsrl_ffc_params_set_validate_params(params, seed, seedlen, only_g ? 0 : pcounter))
      return FFC_PARAM_RET_STATUS_FAILED;
    // A canonical g does not come from a small base, so h is 0 for it.
    params->h = canonical ? 0 : hret;
  }
  // The order of g was checked, but without a seed and index its origin could not be, and the
  // status says so.
  if ((flags & FFC_PARAM_FLAG_VALIDATE_G) != 0 && !canonical)
    return FFC_PARAM_RET_STATUS_UNVERIFIABLE_G;
  return FFC_PARAM_RET_STATUS_SUCCESS;
}

// Follows the older standard: q comes from two digests, the generator is never derived from the
// seed, and the type is not used. Modes, flags and result bits work as in the newer routine.
int tsrl_ffc_params_FIPS186_2_gen_verify(TSRL_LIB_CTX* libctx, FFC_PARAMS* params, int mode,
                                         int type, size_t L, size_t N, int* res, BN_GENCB* cb) {
  (void)type;
  *res = 0;
  const uint32_t flags = mode == FFC_PARAM_MODE_VERIFY ? params->flags : 0;
  const bool verify = mode == FFC_PARAM_MODE_VERIFY;
  MdPtr md = fetch_digest(libctx, params, L, &N, res);
  if (md == nullptr) return FFC_PARAM_RET_STATUS_FAILED;
  const int mdsize = EVP_MD_get_size(md.get());
  if (mdsize <= 0) return FFC_PARAM_RET_STATUS_FAILED;
  // With no N, q is as long as the digest output; the next checks then admit only 20, 28 or 32
  // bytes, which the fixed seed buffers below rely on.
  const size_t qsize = N != 0 ? N / 8 : static_cast<size_t>(mdsize);
  if (L < 512) {
    *res = FFC_CHECK_BAD_LN_PAIR;
    return FFC_PARAM_RET_STATUS_FAILED;
  }
  if ((qsize != 20 && qsize != 28 && qsize != 32) || qsize > static_cast<size_t>(mdsize)) {
    *res = FFC_CHECK_INVALID_Q_VALUE;
    return FFC_PARAM_RET_STATUS_FAILED;
  }
  // Rounds L up to a multiple of 64: 1000 becomes 1024, while 1024 stays.
  L = (L + 63) / 64 * 64;
  const unsigned char* seed_in = params->seed;
  // A longer seed is accepted, but only its first qsize bytes are used.
  if (seed_in != nullptr && static_cast<size_t>(params->seedlen) < qsize) {
    *res = FFC_CHECK_INVALID_SEED_SIZE;
    return FFC_PARAM_RET_STATUS_FAILED;
  }
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new_ex(libctx));
  if (ctx == nullptr) return FFC_PARAM_RET_STATUS_FAILED;
  tsrl::bn::CtxFrame frame(ctx.get());
  BIGNUM* g = BN_CTX_get(ctx.get());
  BIGNUM* pm1 = BN_CTX_get(ctx.get());
  BIGNUM* e = BN_CTX_get(ctx.get());
  BIGNUM* tmp = BN_CTX_get(ctx.get());
  BIGNUM* p = BN_CTX_get(ctx.get());
  BIGNUM* q = BN_CTX_get(ctx.get());
  if (q == nullptr) return FFC_PARAM_RET_STATUS_FAILED;
  if (!precheck_mode(params, mode, flags, res)) return FFC_PARAM_RET_STATUS_FAILED;

  unsigned char seed[32];
  unsigned char pseed[32];
  int pcounter = 0;
  int hret = 0;
  // True for a fresh domain and for a requested check of p and q. It also decides below whether
  // the seed and counter are this run's own.
  const bool derive_pq = params->p == nullptr || (flags & FFC_PARAM_FLAG_VALIDATE_PQ) != 0;
  if (!derive_pq) {
    if (BN_copy(p, params->p) == nullptr || BN_copy(q, params->q) == nullptr)
      return FFC_PARAM_RET_STATUS_FAILED;
  } else {
    bool random_seed = seed_in == nullptr;
    if (!random_seed) std::memcpy(seed, seed_in, qsize);
    int max_counter = 4 * static_cast<int>(L) - 1;
    // The divisor is a fixed 160 bits whatever the digest. With a longer one, more digests are
    // taken than L needs, and the surplus bits are masked off in the search for p.
    const int n = static_cast<int>((L - 1) / 160);
    unsigned char u[EVP_MAX_MD_SIZE];
    unsigned char u2[EVP_MAX_MD_SIZE];
    int m = 0;
    for (;;) {
      if (!BN_GENCB_call(cb, 0, m++)) return FFC_PARAM_RET_STATUS_FAILED;
      if (random_seed && RAND_bytes_ex(libctx, seed, qsize, 0) <= 0)
        return FFC_PARAM_RET_STATUS_FAILED;
      // U = SHA(seed) xor SHA(seed + 1 mod 2^g); q = U with its top and bottom bits set.
      std::memcpy(pseed, seed, qsize);
      // This buffer goes on to the search for p already holding seed + 1, so the first digest
      // there is of seed + 2; in the newer routine it is of seed + 1.
      increment_be(pseed, qsize);
      if (!digest(md.get(), seed, qsize, u) || !digest(md.get(), pseed, qsize, u2))
        return FFC_PARAM_RET_STATUS_FAILED;
      for (size_t i = 0; i < qsize; ++i) u[i] ^= u2[i];
      u[0] |= 0x80;
      u[qsize - 1] |= 0x01;
      if (BN_bin2bn(u, static_cast<int>(qsize), q) == nullptr) return FFC_PARAM_RET_STATUS_FAILED;
      const int rq = BN_check_prime(q, ctx.get(), cb);
      if (rq < 0) return FFC_PARAM_RET_STATUS_FAILED;
      if (rq == 0) {
        // A held seed that gives no prime q cannot verify; retrying with random seeds would
        // only search for some other domain.
        if (verify) {
          *res = FFC_CHECK_Q_NOT_PRIME;
          return FFC_PARAM_RET_STATUS_FAILED;
        }
        // When generating, a held seed that gives no prime q is replaced by random ones, whereas
        // the newer routine fails at that point.
        random_seed = true;
        continue;
      }
      if (!BN_GENCB_call(cb, 2, 0) || !BN_GENCB_call(cb, 3, 0)) return FFC_PARAM_RET_STATUS_FAILED;
      if (verify) {
        if (params->pcounter > max_counter) {
          *res = FFC_CHECK_COUNTER_INVALID;
          return FFC_PARAM_RET_STATUS_FAILED;
        }
        max_counter = params->pcounter;
      }
      const int rp = generate_p(ctx.get(), md.get(), max_counter, n, pseed, qsize, q, p,
                                static_cast<int>(L), cb, &pcounter, res);
      if (rp > 0) break;
      if (rp < 0) return FFC_PARAM_RET_STATUS_FAILED;
      if (verify) {
        *res = FFC_CHECK_P_NOT_PRIME;
        return FFC_PARAM_RET_STATUS_FAILED;
      }
      *res = 0;
      // The failed search left a result bit, cleared just above, so that a later success does not
      // return with it set.
      random_seed = true;
    }
    if (!BN_GENCB_call(cb, 2, 1)) return FFC_PARAM_RET_STATUS_FAILED;
    if (verify) {
      // The differences are collected before failing, so the caller learns of each one.
      if (pcounter != params->pcounter) *res |= FFC_CHECK_COUNTER_MISMATCH;
      if (BN_cmp(p, params->p) != 0) *res |= FFC_CHECK_P_MISMATCH;
      if (BN_cmp(q, params->q) != 0) *res |= FFC_CHECK_Q_MISMATCH;
      if (*res != 0) return FFC_PARAM_RET_STATUS_FAILED;
    }
    if (flags == FFC_PARAM_FLAG_VALIDATE_PQ) return FFC_PARAM_RET_STATUS_SUCCESS;
  }

  std::unique_ptr<BN_MONT_CTX, MontFree> mont(BN_MONT_CTX_new());
  if (mont == nullptr || !BN_MONT_CTX_set(mont.get(), p, ctx.get()))
    return FFC_PARAM_RET_STATUS_FAILED;
  // Generation searches for g from h = 2; verification, when asked, checks only the range and
  // order of the held g.
  if (!verify) {
    if (BN_copy(pm1, p) == nullptr || !BN_sub_word(pm1, 1) ||
        !BN_div(e, nullptr, pm1, q, ctx.get()) ||
        !generate_unverifiable_g(ctx.get(), mont.get(), g, tmp, p, e, pm1, &hret))
      return FFC_PARAM_RET_STATUS_FAILED;
  } else if ((flags & FFC_PARAM_FLAG_VALIDATE_G) != 0 &&
             !tsrl_ffc_params_validate_unverifiable_g(ctx.get(), mont.get(), p, q, params->g, tmp,
                                                      res)) {
    return FFC_PARAM_RET_STATUS_FAILED;
  }
  if (!BN_GENCB_call(cb, 3, 1)) return FFC_PARAM_RET_STATUS_FAILED;

  if (!verify) {
    if (!store_pqg(params, p, q, g)) return FFC_PARAM_RET_STATUS_FAILED;
    if (derive_pq) {
      // Stores the seed that finally worked, which may differ from the one supplied, cut to qsize
      // bytes so that verification derives the same q and p.
      if (!tsrl_ffc_params_set_validate_params(params, seed, qsize, pcounter))
        return FFC_PARAM_RET_STATUS_FAILED;
    } else {
      params->pcounter = 0;
    }
    params->h = hret;
  }
  // This standard gives no way to re-derive g, so a passed check of it is reported as partial.
  if ((flags & FFC_PARAM_FLAG_VALIDATE_G) != 0) return FFC_PARAM_RET_STATUS_UNVERIFIABLE_G;
  return FFC_PARAM_RET_STATUS_SUCCESS;
}

int tsrl_ffc_params_FIPS186_4_generate(TSRL_LIB_CTX* libctx, FFC_PARAMS* params, int type, size_t L,
                                       size_t N, int* res, BN_GENCB* cb) {
  return tsrl_ffc_params_FIPS186_4_gen_verify(libctx, params, FFC_PARAM_MODE_GENERATE, type, L, N,
                                              res, cb);
}

int tsrl_ffc_params_FIPS186_2_generate(TSRL_LIB_CTX* libctx, FFC_PARAMS* params, int type, size_t L,
                                       size_t N, int* res, BN_GENCB* cb) {
  if (!tsrl_ffc_params_FIPS186_2_gen_verify(libctx, params, FFC_PARAM_MODE_GENERATE, type, L, N,
                                            res, cb))
    return 0;
  // Marks the record as made by the older method, and only after generation has succeeded.
  tsrl_ffc_params_enable_flags(params, FFC_PARAM_FLAG_VALIDATE_LEGACY, 1);
  return 1;
}

// The sizes come from the held numbers themselves, so a p or q of an unaccepted length fails the
// size check before any derivation.
int tsrl_ffc_params_FIPS186_4_validate(TSRL_LIB_CTX* libctx, const FFC_PARAMS* params, int type,
                                       int* res, BN_GENCB* cb) {
  if (params == nullptr || params->p == nullptr || params->q == nullptr) return 0;
  // Verify mode reads the record only.
  return tsrl_ffc_params_FIPS186_4_gen_verify(libctx, const_cast<FFC_PARAMS*>(params),
                                              FFC_PARAM_MODE_VERIFY, type,
                                              static_cast<size_t>(BN_num_bits(params->p)),
                                              static_cast<size_t>(BN_num_bits(params->q)), res, cb);
}

int tsrl_ffc_params_FIPS186_2_validate(TSRL_LIB_CTX* libctx, const FFC_PARAMS* params, int type,
                                       int* res, BN_GENCB* cb) {
  if (params == nullptr || params->p == nullptr || params->q == nullptr) {
    *res = FFC_CHECK_INVALID_P_Q_PAIR;
    return 0;
  }
  return tsrl_ffc_params_FIPS186_2_gen_verify(libctx, const_cast<FFC_PARAMS*>(params),
                                              FFC_PARAM_MODE_VERIFY, type,
                                              static_cast<size_t>(BN_num_bits(params->p)),
                                              static_cast<size_t>(BN_num_bits(params->q)), res, cb);
}
