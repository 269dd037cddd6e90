// The signature-algorithm cross table: signature NID to digest and key NIDs, and back.
#include <array>
#include <iterator>
#include <utility>

#include "internal/bsearch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/objects.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

// Maps a signature algorithm to its digest and key algorithm and back. Both directions search the
// constant table first, directly by signature NID or through an index sorted by digest and key,
// and turn to the triples registered at run time when that finds nothing. OBJ_add_sigid puts each
// new triple on two stacks of g_sig, one for each direction, under the write lock. OBJ_sigid_free
// drops the stacks and the lock and lets the next use start afresh.
struct nid_triple {
  int sign_id;
  int hash_id;
  int pkey_id;
};

constexpr nid_triple kSigoidSrt[] = {
    {NID_RSA_MD2, NID_MD2, NID_rsaEncryption},
    {NID_RSA_MD5, NID_MD5, NID_rsaEncryption},
    {NID_RSA_SHA, NID_SHA, NID_rsaEncryption},
    {NID_RSA_SHA1, NID_SHA1, NID_rsaEncryption},
    {NID_DSA_SHA, NID_SHA, NID_DSA},
    {NID_DSA_SHA1_old, NID_SHA1, NID_DSA_old},
    {NID_RSA_MDC2, NID_MDC2, NID_rsaEncryption},
    {NID_RSA_NP_MD5, NID_MD5, NID_RSA},
    {NID_DSA_SHA1, NID_SHA1, NID_DSA},
    {NID_RSA_SHA1_2, NID_SHA1, NID_RSA},
    {NID_RSA_RIPEMD160, NID_RIPEMD160, NID_rsaEncryption},
    {NID_RSA_MD4, NID_MD4, NID_rsaEncryption},
    {NID_ecdsa_with_SHA1, NID_SHA1, NID_id_ecPublicKey},
    {NID_RSA_SHA256, NID_SHA256, NID_rsaEncryption},
    {NID_RSA_SHA384, NID_SHA384, NID_rsaEncryption},
    {NID_RSA_SHA512, NID_SHA512, NID_rsaEncryption},
    {NID_RSA_SHA224, NID_SHA224, NID_rsaEncryption},
    {NID_ecdsa_with_Recommended, NID_undef, NID_id_ecPublicKey},
    {NID_ecdsa_with_Specified, NID_undef, NID_id_ecPublicKey},
    {NID_ecdsa_with_SHA224, NID_SHA224, NID_id_ecPublicKey},
    {NID_ecdsa_with_SHA256, NID_SHA256, NID_id_ecPublicKey},
    {NID_ecdsa_with_SHA384, NID_SHA384, NID_id_ecPublicKey},
    {NID_ecdsa_with_SHA512, NID_SHA512, NID_id_ecPublicKey},
    {NID_dsa_with_SHA224, NID_SHA224, NID_DSA},
    {NID_dsa_with_SHA256, NID_SHA256, NID_DSA},
    {NID_id_GostR3411_94_with_GostR3410_2001, NID_md_gost94, NID_gost2001},
    {NID_id_GostR3411_94_with_GostR3410_94, NID_md_gost94, NID_gost94},
    {NID_id_GostR3411_94_with_GostR3410_94_cc, NID_md_gost94, NID_gost94cc},
    {NID_id_GostR3411_94_with_GostR3410_2001_cc, NID_md_gost94, NID_gost2001cc},
    {NID_RSASSA_PSS, NID_undef, NID_RSASSA_PSS},
    {NID_dhSinglePass_stdDH_sha1kdf_scheme, NID_SHA1, NID_dh_std_kdf},
    {NID_dhSinglePass_stdDH_sha224kdf_scheme, NID_SHA224, NID_dh_std_kdf},
    {NID_dhSinglePass_stdDH_sha256kdf_scheme, NID_SHA256, NID_dh_std_kdf},
    {NID_dhSinglePass_stdDH_sha384kdf_scheme, NID_SHA384, NID_dh_std_kdf},
    {NID_dhSinglePass_stdDH_sha512kdf_scheme, NID_SHA512, NID_dh_std_kdf},
    {NID_dhSinglePass_cofactorDH_sha1kdf_scheme, NID_SHA1, NID_dh_cofactor_kdf},
    {NID_dhSinglePass_cofactorDH_sha224kdf_scheme, NID_SHA224, NID_dh_cofactor_kdf},
    {NID_dhSinglePass_cofactorDH_sha256kdf_scheme, NID_SHA256, NID_dh_cofactor_kdf},
    {NID_dhSinglePass_cofactorDH_sha384kdf_scheme, NID_SHA384, NID_dh_cofactor_kdf},
    {NID_dhSinglePass_cofactorDH_sha512kdf_scheme, NID_SHA512, NID_dh_cofactor_kdf},
    {NID_id_tc26_signwithdigest_gost3410_2012_256, NID_md_gost12_256, NID_gost2012_256},
    {NID_id_tc26_signwithdigest_gost3410_2012_512, NID_md_gost12_512, NID_gost2012_512},
    {NID_ED25519, NID_undef, NID_ED25519},
    {NID_ED448, NID_undef, NID_ED448},
    {NID_id_ecdsa_with_sha3_224, NID_SHA3_224, NID_id_ecPublicKey},
    {NID_id_ecdsa_with_sha3_256, NID_SHA3_256, NID_id_ecPublicKey},
    {NID_id_ecdsa_with_sha3_384, NID_SHA3_384, NID_id_ecPublicKey},
    {NID_id_ecdsa_with_sha3_512, NID_SHA3_512, NID_id_ecPublicKey},
    {NID_id_rsassa_pkcs1_v1_5_with_sha3_224, NID_SHA3_224, NID_rsaEncryption},
    {NID_id_rsassa_pkcs1_v1_5_with_sha3_256, NID_SHA3_256, NID_rsaEncryption},
    {NID_id_rsassa_pkcs1_v1_5_with_sha3_384, NID_SHA3_384, NID_rsaEncryption},
    {NID_id_rsassa_pkcs1_v1_5_with_sha3_512, NID_SHA3_512, NID_rsaEncryption},
    {NID_SM2_SM3, NID_SM3, NID_SM2},
};
static_assert(std::size(kSigoidSrt) == 53);
// Equal neighbours are rejected too, so no signature NID can occur twice and the binary search has
// a single answer.
static_assert(
    [] {
      for (size_t i = 1; i < std::size(kSigoidSrt); ++i)
        if (kSigoidSrt[i - 1].sign_id >= kSigoidSrt[i].sign_id) return false;
      return true;
    }(),
    "the table is searched by signature NID");

int sig_cmp(const nid_triple* a, const nid_triple* b) { return a->sign_id - b->sign_id; }

// An element without a digest matches any digest of its key algorithm.
int sigx_cmp(const nid_triple* a, const nid_triple* b) {
  const int ret = a->hash_id - b->hash_id;
  // Only b's missing digest acts as a wildcard, so b has to be the table element and a the key. A
  // search for NID_SHA256 with some key NID thus matches an added triple that has NID_undef and
  // the same key NID.
  if (ret != 0 && b->hash_id != NID_undef) return ret;
  return a->pkey_id - b->pkey_id;
}

// The cross index: the triples with a digest, by digest then key.
constexpr auto kSigoidSrtXref = [] {
  // 48 is the 53 rows less the five without a digest. A new row with a digest needs a larger
  // array: writing past the end stops the compilation, while spare elements would stay 0 and break
  // the order. Row numbers are stored as bytes, so they must not exceed 255.
  std::array<unsigned char, 48> idx{};
  size_t n = 0;
  for (size_t i = 0; i < std::size(kSigoidSrt); ++i)
    if (kSigoidSrt[i].hash_id != NID_undef) idx[n++] = static_cast<unsigned char>(i);
  // An insertion sort that moves only the row numbers; kSigoidSrt itself stays in signature order.
  // Each number moves down until the row before it has a smaller digest NID, or the same digest
  // and a key NID that is not greater.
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
// The left argument is the search key and the right one a byte of the index, which is turned into
// its table row here so that sigx_cmp gets the element as b.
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
  // Owns the triples. app_xref holds the same pointers in another order, so a triple must be freed
  // through this stack alone.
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
  // The once call does not report a failed allocation, so lock_ok is tested as well; such a
  // failure lasts until OBJ_sigid_free resets the once.
  return TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr) &&
         CRYPTO_THREAD_run_once(&g_sig->once, do_sig_lock_init) && g_sig->lock_ok;
}

// The order given to the stack decides what is matched: the signature NID in app, digest and key
// in app_xref. The caller must hold the lock, because OBJ_add_sigid pushes and sorts under it.
const nid_triple* find_added(TESSREL_STACK* st, const nid_triple* key) {
  if (st == nullptr) return nullptr;
  const int idx = TESSREL_sk_find(st, key);
  return idx >= 0 ? static_cast<const nid_triple*>(TESSREL_sk_value(st, idx)) : nullptr;
}

}  // namespace

// Returns 1 and fills those outputs that are not null, or returns 0 and leaves them untouched. The
// lock argument is 0 when the caller holds the lock already, as OBJ_add_sigid does.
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
      // Copied while the lock is held, so the outputs can be written after its release without
      // touching the shared triple.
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

// The built-in triples without a digest are not in the cross index, so NID_ED25519 or
// NID_RSASSA_PSS as pkey_nid finds nothing in the constant table.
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

// Registering a signature NID that is already known, built in or added, succeeds if digest and key
// agree and returns 0 if they differ. dig_id may be NID_undef, while the other two must be set.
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
  // Tested under the write lock, so no other thread can add the same signature NID before the
  // push. The final 0 keeps the search from taking the lock again.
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
  // A push appends without regard to the order, so both stacks are sorted again before the lock is
  // released to readers.
  TESSREL_sk_sort(s.app);
  TESSREL_sk_sort(s.app_xref);
  return 1;
}

namespace {
void free_triple(void* p) { TSRL_free(p); }
}  // namespace

extern "C" void OBJ_sigid_free(void) {
  SigState& s = *g_sig;
  // Frees each triple once, through the owning stack; app_xref then gives up only its own storage.
  // No lock is taken, so other threads must be done with the stacks.
  TESSREL_sk_pop_free(s.app, free_triple);
  s.app = nullptr;
  TESSREL_sk_free(s.app_xref);
  s.app_xref = nullptr;
  CRYPTO_THREAD_lock_free(s.lock);
  s.lock = nullptr;
  s.once = CRYPTO_ONCE_STATIC_INIT;
  s.lock_ok = 0;
}
