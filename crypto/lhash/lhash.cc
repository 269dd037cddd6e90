// Linear hashing: the bucket count grows and shrinks by one bucket per insert or delete, splitting
// or merging one chain, so no operation rehashes the whole table.
#include "internal/lhash.h"

#include <cstdint>
#include <cstring>

#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"

namespace {

using Node = lhash_node_st;

// The first size of the bucket array, and the bucket count at or below which a delete no longer
// merges.
constexpr uint32_t kMinNodes = 16;
// Loads are items per bucket times 256, so a split starts at 2 items per bucket and a merge at 1.
// The gap keeps alternating inserts and deletes from splitting and merging in turn.
constexpr uint32_t kUpLoad = 2 * 256;
constexpr uint32_t kDownLoad = 256;

int default_compare(const void* a, const void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

unsigned long default_hash(const void* v) {
  return TESSREL_LH_strhash(static_cast<const char*>(v));
}

void plain_doall(void* item, TESSREL_LH_DOALL_FUNC fn) { tsrl::bridge::call(fn, item); }
void plain_doall_arg(void* item, void* arg, TESSREL_LH_DOALL_FUNCARG fn) {
  tsrl::bridge::call(fn, item, arg);
}

// Must run again whenever hash, comp or their thunks change, because hash_of and equal rely on the
// stored answers instead of asking on each call.
void settle_targets(TESSREL_LHASH* lh) {
  using tsrl::bridge::all_native;
  lh->hash_native = lh->hashw ? all_native(lh->hashw) : all_native(lh->hash);
  lh->comp_native = lh->compw ? all_native(lh->compw) : all_native(lh->comp);
}

uint32_t hash_of(const TESSREL_LHASH* lh, const void* data) {
  using tsrl::bridge::call_settled;
  unsigned long h = lh->hashw ? call_settled(lh->hash_native, lh->hashw, data, lh->hash)
                              : call_settled(lh->hash_native, lh->hash, data);
  // The stored hash and the bucket choice both use this 32-bit value, so higher bits of a
  // callback's result play no part.
  return static_cast<uint32_t>(h);
}

// The stored item is passed first and the searched one second.
bool equal(const TESSREL_LHASH* lh, const void* stored, const void* searched) {
  using tsrl::bridge::call_settled;
  int r = lh->compw ? call_settled(lh->comp_native, lh->compw, stored, searched, lh->comp)
                    : call_settled(lh->comp_native, lh->comp, stored, searched);
  return r == 0;
}

// The link that points at the node equal to data, or at the end of its chain.
Node** getrn(TESSREL_LHASH* lh, const void* data, uint32_t* rhash) {
  uint32_t hash = hash_of(lh, data);
  *rhash = hash;
  // Buckets below p are already split and need the wider modulus. With pmax 8, num_alloc_nodes 16
  // and p 3, hash 10 gives 2 and then 10, while hash 13 gives 5 and stays there.
  uint32_t i = hash % lh->pmax;
  if (i < lh->p) i = hash % lh->num_alloc_nodes;
  Node** ret = &lh->b[i];
  for (Node* n = *ret; n; n = n->next) {
    // The hashes are compared first, so the callback runs only for equal ones.
    if (n->hash == hash && equal(lh, n->data, data)) break;
    ret = &n->next;
  }
  return ret;
}

// Splits bucket p into itself and bucket p + pmax. The table keeps num_alloc_nodes = 2 * pmax and
// num_nodes = pmax + p throughout.
bool expand(TESSREL_LHASH* lh) {
  const uint32_t nni = lh->num_alloc_nodes;
  const uint32_t p0 = lh->p;
  const uint32_t pmax0 = lh->pmax;
  // Splitting the last bucket of a round doubles the array and starts the next round at p = 0.
  if (p0 + 1 >= pmax0) {
    if (nni > UINT32_MAX / 2) {
      ++lh->error;
      return false;
    }
    // The sizes change only after this succeeds, so a refused allocation leaves the buckets as
    // they were.
    auto** n = static_cast<Node**>(TSRL_realloc(lh->b, sizeof(Node*) * nni * 2));
    if (!n) {
      ++lh->error;
      return false;
    }
    lh->b = n;
    std::memset(n + nni, 0, sizeof(Node*) * nni);
    lh->pmax = nni;
    lh->num_alloc_nodes = nni * 2;
    lh->p = 0;
  } else {
    ++lh->p;
  }
  ++lh->num_nodes;
  Node** n1 = &lh->b[p0];
  Node** n2 = &lh->b[p0 + pmax0];
  *n2 = nullptr;
  for (Node* np = *n1; np; np = *n1) {
    // nni is the array size from before any doubling. With pmax 8 and p0 2, hash 18 stays in
    // bucket 2 and hash 10 moves to bucket 10.
    if (np->hash % nni != p0) {
      *n1 = np->next;
      np->next = *n2;
      *n2 = np;
    } else {
      n1 = &np->next;
    }
  }
  return true;
}

// Undoes the latest split: with pmax 16 and p 3 the last bucket, 18, is joined to bucket 2.
void contract(TESSREL_LHASH* lh) {
  Node* np = lh->b[lh->p + lh->pmax - 1];
  lh->b[lh->p + lh->pmax - 1] = nullptr;
  if (lh->p == 0) {
    auto** n = static_cast<Node**>(TSRL_realloc(lh->b, sizeof(Node*) * lh->pmax));
    if (n)
      lh->b = n;
    else
      ++lh->error;  // the larger array stays
    // Done even if the shrink was refused, since the addressing depends on these sizes.
    lh->num_alloc_nodes /= 2;
    lh->pmax /= 2;
    lh->p = lh->pmax - 1;
  } else {
    --lh->p;
  }
  --lh->num_nodes;
  Node** tail = &lh->b[lh->p];
  while (*tail) tail = &(*tail)->next;
  *tail = np;
}

// The library's string hash: each byte, tagged with its position, squared and folded in with a
// data-dependent rotation.
uint32_t string_hash(const char* c, unsigned mask) {
  // Null and the empty string share the hash 0.
  if (!c || !*c) return 0;
  uint32_t r = 0;
  uint32_t n = 256;
  for (; *c; ++c) {
    uint32_t v = n | (static_cast<unsigned char>(*c) & mask);
    n += 256;
    // A rotation of 0 is handled apart below, since shifting a 32-bit value by 32 is undefined.
    // For "a" with mask 0xFF, v is 353 and k is 9; the square 124609 then folds to 124608.
    uint32_t k = ((v >> 2) ^ v) & 15;
    r = (k ? (r << k) | (r >> (32 - k)) : r) ^ (v * v);
  }
  // pmax is a power of two, so the low bits choose the bucket; this brings the high half into
  // them.
  return r ^ (r >> 16);
}

}  // namespace

extern "C" {

// Null functions select string hashing and strcmp. The zeroed record starts with p, the item count
// and the thunks at 0, and 8 of 16 buckets in use.
TESSREL_LHASH* TESSREL_LH_new(TESSREL_LH_HASHFUNC h, TESSREL_LH_COMPFUNC c) {
  auto* lh = static_cast<TESSREL_LHASH*>(TSRL_zalloc(sizeof(TESSREL_LHASH)));
  if (!lh) return nullptr;
  lh->b = static_cast<Node**>(TSRL_zalloc(sizeof(Node*) * kMinNodes));
  if (!lh->b) {
    TSRL_free(lh);
    return nullptr;
  }
  lh->comp = c ? c : default_compare;
  lh->hash = h ? h : default_hash;
  lh->daw = plain_doall;
  lh->daaw = plain_doall_arg;
  lh->num_nodes = kMinNodes / 2;
  lh->num_alloc_nodes = kMinNodes;
  lh->pmax = kMinNodes / 2;
  lh->up_load = kUpLoad;
  lh->down_load = kDownLoad;
  settle_targets(lh);
  return lh;
}

// A null hash or compare thunk means the function is called directly; the traversal thunks replace
// the plain ones without such a fallback.
TESSREL_LHASH* TESSREL_LH_set_thunks(TESSREL_LHASH* lh, TESSREL_LH_HASHFUNCTHUNK hw,
                                     TESSREL_LH_COMPFUNCTHUNK cw, TESSREL_LH_DOALL_FUNC_THUNK daw,
                                     TESSREL_LH_DOALL_FUNCARG_THUNK daaw) {
  if (!lh) return nullptr;
  lh->hashw = hw;
  lh->compw = cw;
  lh->daw = daw;
  lh->daaw = daaw;
  settle_targets(lh);
  return lh;
}

// Frees the nodes but not the items, which stay the caller's. The bucket count is kept.
void TESSREL_LH_flush(TESSREL_LHASH* lh) {
  if (!lh) return;
  for (uint32_t i = 0; i < lh->num_nodes; ++i) {
    Node* n = lh->b[i];
    while (n) {
      Node* next = n->next;
      TSRL_free(n);
      n = next;
    }
    lh->b[i] = nullptr;
  }
  lh->num_items = 0;
}

void TESSREL_LH_free(TESSREL_LHASH* lh) {
  if (!lh) return;
  TESSREL_LH_flush(lh);
  TSRL_free(lh->b);
  TSRL_free(lh);
}

// Returns the item it replaced. Null means either a new entry or a failure, which TESSREL_LH_error
// tells apart.
void* TESSREL_LH_insert(TESSREL_LHASH* lh, void* data) {
  if (!lh) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  lh->error = 0;
  // Splitting comes before the lookup because it may move the array that getrn's link points into.
  // At 16 items in 8 buckets the load is 512, so a ninth is added; the 64-bit product cannot
  // overflow.
  if (lh->up_load <= static_cast<uint32_t>(uint64_t{lh->num_items} * 256 / lh->num_nodes) &&
      !expand(lh))
    return nullptr;
  uint32_t hash;
  Node** rn = getrn(lh, data, &hash);
  if (*rn) {
    void* old = (*rn)->data;
    (*rn)->data = data;
    return old;
  }
  auto* nn = static_cast<Node*>(TSRL_malloc(sizeof(Node)));
  if (!nn) {
    ++lh->error;
    return nullptr;
  }
  *nn = Node{data, nullptr, hash};
  *rn = nn;
  ++lh->num_items;
  return nullptr;
}

// Hands the removed item back to the caller, or null if none matched. A refused shrink sets the
// error count although the delete succeeded.
void* TESSREL_LH_delete(TESSREL_LHASH* lh, const void* data) {
  if (!lh) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  lh->error = 0;
  uint32_t hash;
  Node** rn = getrn(lh, data, &hash);
  if (!*rn) return nullptr;
  Node* nn = *rn;
  *rn = nn->next;
  void* ret = nn->data;
  TSRL_free(nn);
  --lh->num_items;
  // A down load of 0 turns contraction off, so that a traversal may delete every item.
  if (lh->num_nodes > kMinNodes && lh->down_load != 0 &&
      lh->down_load >= static_cast<uint32_t>(uint64_t{lh->num_items} * 256 / lh->num_nodes))
    contract(lh);
  return ret;
}

void* TESSREL_LH_retrieve(TESSREL_LHASH* lh, const void* data) {
  if (!lh) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  // Written only when set, so a lookup without an earlier error leaves the table unwritten.
  if (lh->error != 0) lh->error = 0;
  uint32_t hash;
  Node** rn = getrn(lh, data, &hash);
  return *rn ? (*rn)->data : nullptr;
}

// Walks from the last bucket down. A function that deletes items needs the down load set to 0
// first, or a merge may move chains during the walk.
void TESSREL_LH_doall(TESSREL_LHASH* lh, TESSREL_LH_DOALL_FUNC func) {
  if (!lh) return;
  for (uint32_t i = lh->num_nodes; i-- > 0;) {
    for (Node* a = lh->b[i]; a;) {
      Node* next = a->next;  // the function may delete the current item
      tsrl::bridge::call(lh->daw, a->data, func);
      a = next;
    }
  }
}

void TESSREL_LH_doall_arg_thunk(TESSREL_LHASH* lh, TESSREL_LH_DOALL_FUNCARG_THUNK daaw,
                                TESSREL_LH_DOALL_FUNCARG fn, void* arg) {
  if (!lh) return;
  for (uint32_t i = lh->num_nodes; i-- > 0;) {
    for (Node* a = lh->b[i]; a;) {
      Node* next = a->next;
      tsrl::bridge::call(daaw, a->data, arg, fn);
      a = next;
    }
  }
}

void TESSREL_LH_doall_arg(TESSREL_LHASH* lh, TESSREL_LH_DOALL_FUNCARG func, void* arg) {
  if (!lh) return;
  TESSREL_LH_doall_arg_thunk(lh, lh->daaw, func, arg);
}

unsigned long TESSREL_LH_strhash(const char* c) { return string_hash(c, 0xFF); }

unsigned long TESSREL_LH_num_items(const TESSREL_LHASH* lh) { return lh ? lh->num_items : 0; }
unsigned long TESSREL_LH_get_down_load(const TESSREL_LHASH* lh) { return lh ? lh->down_load : 0; }
void TESSREL_LH_set_down_load(TESSREL_LHASH* lh, unsigned long down_load) {
  // In the same 1/256 units as kDownLoad.
  if (lh) lh->down_load = static_cast<uint32_t>(down_load);
}
// Each insert, delete and retrieve clears the count, so it must be read directly after the call in
// question.
int TESSREL_LH_error(TESSREL_LHASH* lh) { return lh ? lh->error : 0; }

}  // extern "C"

// Masking bit 0x20 makes ASCII letters hash alike in both cases.
unsigned long tsrl_lh_strcasehash(const char* c) { return string_hash(c, 0xDF); }
