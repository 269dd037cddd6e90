/*
 * Supplies a small provider whose single algorithm is an RSA key management able to create, free,
 * import and answer for a key. The core receives the provider table from init, asks query for key
 * management, and reaches the km_ functions through the dispatch table listed there; for other
 * operations query answers null. Imports store their result in a Key and raise the shared counter
 * g_imports, from which a test can tell a new import from a cached copy.
 */
#include "mirror_provider.h"

#include <cstring>
#include <new>

#include "tessrel/bn.h"
#include "tessrel/params.h"

namespace mirror {

std::atomic<int> g_imports{0};

namespace {

void* km_new(void*) { return new (std::nothrow) Key{}; }
void km_free(void* kd) { delete static_cast<Key*>(kd); }
int km_has(const void* kd, int) { return kd != nullptr; }

int km_import(void* kd, int selection, const TSRL_PARAM params[]) {
  auto* k = static_cast<Key*>(kd);
  // Counted before the parameters are looked at, so a refused import counts too.
  ++g_imports;
  const TSRL_PARAM* n = TSRL_PARAM_locate_const(params, "n");
  BIGNUM* bn = nullptr;
  if (n == nullptr || !TSRL_PARAM_get_BN(n, &bn)) return 0;
  const int len = BN_bn2bin(bn, k->n);
  BN_free(bn);
  // BN_bn2bin writes no bytes for zero, so a modulus of 0 is refused here.
  if (len <= 0) return 0;
  k->n_len = static_cast<size_t>(len);
  // Needs both the private bit and a "d": with selection 2 the result is false even if the array
  // has one.
  k->has_d = (selection & 1) != 0 && TSRL_PARAM_locate_const(params, "d") != nullptr;
  return 1;
}

const TSRL_PARAM kTypes[] = {
    {"n", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"e", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"d", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* km_types(int) { return kTypes; }

#define FN(f) reinterpret_cast<void (*)()>(f)
const TSRL_DISPATCH kKeymgmt[] = {
    {TSRL_FUNC_KEYMGMT_NEW, FN(km_new)},
    {TSRL_FUNC_KEYMGMT_FREE, FN(km_free)},
    {TSRL_FUNC_KEYMGMT_HAS, FN(km_has)},
    {TSRL_FUNC_KEYMGMT_IMPORT, FN(km_import)},
    {TSRL_FUNC_KEYMGMT_IMPORT_TYPES, FN(km_types)},
    {0, nullptr},
};

const TSRL_ALGORITHM kAlgorithms[] = {
    {"RSA:rsaEncryption", "provider=mirror", kKeymgmt, "mirror RSA"},
    {nullptr, nullptr, nullptr, nullptr},
};

const TSRL_ALGORITHM* query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  return operation_id == TSRL_OP_KEYMGMT ? kAlgorithms : nullptr;
}

const TSRL_DISPATCH kProvider[] = {
    {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(query)},
    {0, nullptr},
};
#undef FN

// Its address gives the provider a non-null context; the value is not used.
int g_provctx;

}  // namespace

int init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out, void** provctx) {
  *out = kProvider;
  *provctx = &g_provctx;
  return 1;
}

}  // namespace mirror
