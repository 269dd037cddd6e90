// The signature-algorithm cross table: signature NID to digest and key NIDs, and back.
#include <array>
#include <iterator>
#include <utility>

#include "internal/bsearch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/objects.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

struct nid_triple {
  int sign_id;
  int hash_id;
  int pkey_id;
};

constexpr nid_triple kSigoidSrt[] = {
    {7, 3, 6},         {8, 4, 6},         {42, 41, 6},        {65, 64, 6},     {66, 41, 116},
    {70, 64, 67},      {96, 95, 6},       {104, 4, 19},       {113, 64, 116},  {115, 64, 19},
    {119, 117, 6},     {396, 257, 6},     {416, 64, 408},     {668, 672, 6},   {669, 673, 6},
    {670, 674, 6},     {671, 675, 6},     {791, 0, 408},      {792, 0, 408},   {793, 675, 408},
    {794, 672, 408},   {795, 673, 408},   {796, 674, 408},    {802, 675, 116}, {803, 672, 116},
    {807, 809, 811},   {808, 809, 812},   {852, 809, 850},    {853, 809, 851}, {912, 0, 912},
    {936, 64, 946},    {937, 675, 946},   {938, 672, 946},    {939, 673, 946}, {940, 674, 946},
    {941, 64, 947},    {942, 675, 947},   {943, 672, 947},    {944, 673, 947}, {945, 674, 947},
    {985, 982, 979},   {986, 983, 980},   {1087, 0, 1087},    {1088, 0, 1088}, {1112, 1096, 408},
    {1113, 1097, 408}, {1114, 1098, 408}, {1115, 1099, 408},  {1116, 1096, 6}, {1117, 1097, 6},
    {1118, 1098, 6},   {1119, 1099, 6},   {1204, 1143, 1172},
};
static_assert(std::size(kSigoidSrt) == 53);

int sig_cmp(const nid_triple* a, const nid_triple* b) { return a->sign_id - b->sign_id; }

// An element without a digest matches any digest of its key algorithm.
int sigx_cmp(const nid_triple* a, const nid_triple* b) {
  const int ret = a->hash_id - b->hash_id;
  if (ret != 0 && b->hash_id != NID_undef) return ret;
  return a->pkey_id - b->pkey_id;
}

// The cross index: the triples with a digest, by digest then key.
constexpr auto kSigoidSrtXref = [] {
  std::array<unsigned char, 48> idx{};
  size_t n = 0;
  for (size_t i = 0; i < std::size(kSigoidSrt); ++i)
    if (kSigoidSrt[i].hash_id != NID_undef) idx[n++] = static_cast<unsigned char>(i);
  for (size_t i = 1; i < n; ++i)
    for (size_t j = i; j > 0; --j) {
      const nid_triple& a = kSigoidSrt[idx[j - 1]];
      const nid_triple& b = kSigoidSrt[idx[j]];
      if (a.hash_id < b.hash_id || (a.hash_id == b.hash_id && a.pkey_id <= b.pkey_id)) break;
      std::swap(idx[j - 1], idx[j]);
    }
  return idx;
}();

int sig_cmp_thunk(const void* a, const void* b) {
  return sig_cmp(static_cast<const nid_triple*>(a), static_cast<const nid_triple*>(b));
}
int sigx_index_cmp(const void* a, const void* b) {
  return sigx_cmp(static_cast<const nid_triple*>(a),
                  &kSigoidSrt[*static_cast<const unsigned char*>(b)]);
}
// Stack orders receive pointers to the elements.
int sk_sig_cmp(const void* a, const void* b) {
  return sig_cmp(*static_cast<const nid_triple* const*>(a),
                 *static_cast<const nid_triple* const*>(b));
}
int sk_sigx_cmp(const void* a, const void* b) {
  return sigx_cmp(*static_cast<const nid_triple* const*>(a),
                  *static_cast<const nid_triple* const*>(b));
}

struct SigState {
  TESSREL_STACK* app;
  TESSREL_STACK* app_xref;
  CRYPTO_RWLOCK* lock;
  CRYPTO_ONCE once;
  int lock_ok;
};

TSRL_OPENER_STATIC(SigState, g_sig,
                   SigState{nullptr, nullptr, nullptr, CRYPTO_ONCE_STATIC_INIT, 0});

void do_sig_lock_init() {
  g_sig->lock = CRYPTO_THREAD_lock_new();
  g_sig->lock_ok = g_sig->lock != nullptr;
}

// The base initialisation first, so that the library cleanup that frees the lock is armed.
bool sig_lock_ready() {
  return TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr) &&
         CRYPTO_THREAD_run_once(&g_sig->once, do_sig_lock_init) && g_sig->lock_ok;
}

const nid_triple* find_added(TESSREL_STACK* st, const nid_triple* key) {
  if (st == nullptr) return nullptr;
  const int idx = TESSREL_sk_find(st, key);
  return idx >= 0 ? static_cast<const nid_triple*>(TESSREL_sk_value(st, idx)) : nullptr;
}

}  // namespace

int tsrl_obj_find_sigid_algs(int signid, int* pdig_nid, int* ppkey_nid, int lock) {
  if (signid == NID_undef) return 0;
  nid_triple tmp{signid, 0, 0};
  const auto* rv = static_cast<const nid_triple*>(
      tsrl_bsearch(&tmp, kSigoidSrt, static_cast<int>(std::size(kSigoidSrt)), sizeof(nid_triple),
                   sig_cmp_thunk, 0));
  nid_triple found{};
  if (rv != nullptr) {
    found = *rv;
  } else {
    if (!sig_lock_ready()) return 0;
    if (lock) {
      tsrl::ReadLock lk(g_sig->lock);
      if (!lk) return TSRL_FAIL(0, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_READ_LOCK);
      const nid_triple* a = find_added(g_sig->app, &tmp);
      if (a == nullptr) return 0;
      found = *a;
    } else {
      const nid_triple* a = find_added(g_sig->app, &tmp);
      if (a == nullptr) return 0;
      found = *a;
    }
  }
  if (pdig_nid != nullptr) *pdig_nid = found.hash_id;
  if (ppkey_nid != nullptr) *ppkey_nid = found.pkey_id;
  return 1;
}

extern "C" int OBJ_find_sigid_algs(int signid, int* pdig_nid, int* ppkey_nid) {
  return tsrl_obj_find_sigid_algs(signid, pdig_nid, ppkey_nid, 1);
}

extern "C" int OBJ_find_sigid_by_algs(int* psignid, int dig_nid, int pkey_nid) {
  if (pkey_nid == NID_undef) return 0;
  nid_triple tmp{0, dig_nid, pkey_nid};
  const auto* ix = static_cast<const unsigned char*>(
      tsrl_bsearch(&tmp, kSigoidSrtXref.data(), static_cast<int>(kSigoidSrtXref.size()),
                   sizeof(unsigned char), sigx_index_cmp, 0));
  int sign_id;
  if (ix != nullptr) {
    sign_id = kSigoidSrt[*ix].sign_id;
  } else {
    if (!sig_lock_ready()) return 0;
    tsrl::ReadLock lk(g_sig->lock);
    if (!lk) return TSRL_FAIL(0, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_READ_LOCK);
    const nid_triple* a = find_added(g_sig->app_xref, &tmp);
    if (a == nullptr) return 0;
    sign_id = a->sign_id;
  }
  if (psignid != nullptr) *psignid = sign_id;
  return 1;
}

extern "C" int OBJ_add_sigid(int signid, int dig_id, int pkey_id) {
  if (signid == NID_undef || pkey_id == NID_undef) return 0;
  if (!sig_lock_ready()) return 0;
  auto* ntr = static_cast<nid_triple*>(TSRL_malloc(sizeof(nid_triple)));
  if (ntr == nullptr) return 0;
  ntr->sign_id = signid;
  ntr->hash_id = dig_id;
  ntr->pkey_id = pkey_id;
  tsrl::WriteLock lk(g_sig->lock);
  if (!lk) {
    TSRL_free(ntr);
    return TSRL_FAIL(0, ERR_LIB_OBJ, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  }
  int dnid = NID_undef, pnid = NID_undef;
  if (tsrl_obj_find_sigid_algs(signid, &dnid, &pnid, 0)) {
    TSRL_free(ntr);
    return dnid == dig_id && pnid == pkey_id;
  }
  SigState& s = *g_sig;
  if (s.app == nullptr && (s.app = TESSREL_sk_new(sk_sig_cmp)) == nullptr) {
    TSRL_free(ntr);
    return 0;
  }
  if (s.app_xref == nullptr && (s.app_xref = TESSREL_sk_new(sk_sigx_cmp)) == nullptr) {
    TSRL_free(ntr);
    return 0;
  }
  if (!TESSREL_sk_push(s.app, ntr)) {
    TSRL_free(ntr);
    return 0;
  }
  if (!TESSREL_sk_push(s.app_xref, ntr)) return 0;  // the triple stays on the owning stack
  TESSREL_sk_sort(s.app);
  TESSREL_sk_sort(s.app_xref);
  return 1;
}

namespace {
void free_triple(void* p) { TSRL_free(p); }
}  // namespace

extern "C" void OBJ_sigid_free(void) {
  SigState& s = *g_sig;
  TESSREL_sk_pop_free(s.app, free_triple);
  s.app = nullptr;
  TESSREL_sk_free(s.app_xref);
  s.app_xref = nullptr;
  CRYPTO_THREAD_lock_free(s.lock);
  s.lock = nullptr;
  s.once = CRYPTO_ONCE_STATIC_INIT;
  s.lock_ok = 0;
}
