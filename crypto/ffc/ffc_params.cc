// The finite-field parameter record: life cycle, setters, copying and comparison.
#include <cstring>

#include "internal/bn.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "internal/o_str.h"

// Manages the life of a finite-field domain record: setting it up, filling it, copying, comparing
// and releasing it. Init must run first, because the setters free the pointers they replace; it
// puts -1 in the counter and generator index to mean not set, as 0 is a usable value for both.
// Numbers passed to the set0 functions and the copied seed then belong to the record until
// cleanup, which frees them and runs init again, so a second cleanup finds only null pointers.
void tsrl_ffc_params_init(FFC_PARAMS* params) {
  std::memset(params, 0, sizeof(*params));
  params->pcounter = -1;
  params->gindex = -1;
  params->flags = FFC_PARAM_FLAG_VALIDATE_PQG;
}

void tsrl_ffc_params_cleanup(FFC_PARAMS* params) {
  BN_free(params->p);
  BN_free(params->q);
  BN_free(params->g);
  BN_free(params->j);
  TSRL_free(params->seed);
  tsrl_ffc_params_init(params);
}

// Takes ownership of each non-null number; null keeps the held one. Passing the held pointer again
// changes nothing, since freeing it first would leave the record pointing at released memory.
void tsrl_ffc_params_set0_pqg(FFC_PARAMS* d, BIGNUM* p, BIGNUM* q, BIGNUM* g) {
  if (p != nullptr && p != d->p) {
    BN_free(d->p);
    d->p = p;
  }
  if (q != nullptr && q != d->q) {
    BN_free(d->q);
    d->q = q;
  }
  if (g != nullptr && g != d->g) {
    BN_free(d->g);
    d->g = g;
  }
}

void tsrl_ffc_params_get0_pqg(const FFC_PARAMS* d, const BIGNUM** p, const BIGNUM** q,
                              const BIGNUM** g) {
  if (p != nullptr) *p = d->p;
  if (q != nullptr) *q = d->q;
  if (g != nullptr) *g = d->g;
}

// Unlike the setter for p, q and g, a null argument here clears the held number.
void tsrl_ffc_params_set0_j(FFC_PARAMS* d, BIGNUM* j) {
  BN_free(d->j);
  d->j = j;
}

int tsrl_ffc_params_set_seed(FFC_PARAMS* params, const unsigned char* seed, size_t seedlen) {
  // The record's own seed may be passed back, as generation does when it stores its result;
  // freeing it first would destroy the source of the copy.
  if (params->seed != nullptr && params->seed == seed) return 1;
  TSRL_free(params->seed);
  params->seed = nullptr;
  params->seedlen = 0;
  if (seed != nullptr && seedlen > 0) {
    params->seed = static_cast<unsigned char*>(TSRL_memdup(seed, seedlen));
    if (params->seed == nullptr) return 0;
    params->seedlen = static_cast<int32_t>(seedlen);
  }
  return 1;
}

int tsrl_ffc_params_set_validate_params(FFC_PARAMS* params, const unsigned char* seed,
                                        size_t seedlen, int counter) {
  if (!tsrl_ffc_params_set_seed(params, seed, seedlen)) return 0;
  params->pcounter = counter;
  return 1;
}

void tsrl_ffc_params_get_validate_params(const FFC_PARAMS* params, unsigned char** seed,
                                         size_t* seedlen, int* pcounter) {
  if (seed != nullptr) *seed = params->seed;
  if (seedlen != nullptr) *seedlen = static_cast<size_t>(params->seedlen);
  if (pcounter != nullptr) *pcounter = params->pcounter;
}

void tsrl_ffc_params_set_gindex(FFC_PARAMS* params, int index) { params->gindex = index; }
void tsrl_ffc_params_set_pcounter(FFC_PARAMS* params, int index) { params->pcounter = index; }
void tsrl_ffc_params_set_h(FFC_PARAMS* params, int index) { params->h = index; }
void tsrl_ffc_params_set_flags(FFC_PARAMS* params, unsigned int flags) { params->flags = flags; }

void tsrl_ffc_params_enable_flags(FFC_PARAMS* params, unsigned int flags, int enable) {
  if (enable)
    params->flags |= flags;
  else
    params->flags &= ~flags;
}

// Only the pointers are stored, so both strings must outlive the record and its copies.
void tsrl_ffc_set_digest(FFC_PARAMS* params, const char* alg, const char* props) {
  params->mdname = alg;
  params->mdprops = props;
}

namespace {

// Named-group constants are shared; anything else is duplicated.
[[nodiscard]] bool copy_number(BIGNUM** dst, const BIGNUM* src) {
  BIGNUM* a = nullptr;
  if (src != nullptr) {
    // Static data that was not allocated can be shared by pointer, because freeing such a number
    // does not release it.
    if (BN_get_flags(src, BN_FLG_STATIC_DATA) && !BN_get_flags(src, BN_FLG_MALLOCED)) {
      a = const_cast<BIGNUM*>(src);
    } else if ((a = BN_dup(src)) == nullptr) {
      return false;
    }
  }
  // The old number is released only after duplication has succeeded, so a failure leaves the
  // destination as it was.
  BN_clear_free(*dst);
  *dst = a;
  return true;
}

}  // namespace

int tsrl_ffc_params_copy(FFC_PARAMS* dst, const FFC_PARAMS* src) {
  if (!copy_number(&dst->p, src->p) || !copy_number(&dst->g, src->g) ||
      !copy_number(&dst->q, src->q) || !copy_number(&dst->j, src->j))
    return 0;
  dst->mdname = src->mdname;
  dst->mdprops = src->mdprops;
  TSRL_free(dst->seed);
  dst->seed = nullptr;
  dst->seedlen = 0;
  if (src->seed != nullptr) {
    dst->seed = static_cast<unsigned char*>(TSRL_memdup(src->seed, src->seedlen));
    if (dst->seed == nullptr) return 0;
    dst->seedlen = src->seedlen;
  }
  dst->keylength = src->keylength;
  dst->nid = src->nid;
  dst->pcounter = src->pcounter;
  dst->h = src->h;
  dst->gindex = src->gindex;
  dst->flags = src->flags;
  return 1;
}

int tsrl_ffc_params_cmp(const FFC_PARAMS* a, const FFC_PARAMS* b, int ignore_q) {
  return BN_cmp(a->p, b->p) == 0 && BN_cmp(a->g, b->g) == 0 &&
         (ignore_q || BN_cmp(a->q, b->q) == 0);
}
