// The registry of public-key ASN.1 methods: the constant list of built-in entries, sorted by
// key id, an application list per opener that is searched first, lookups by id (following alias
// entries) and by PEM name, and the constructors and setters of application methods.
#include <cstring>

#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/opener_static.h"
#include "tessrel/ameth.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/stack.h"

namespace {

// Builds an alias record at compile time. The empty braces leave the function slots and both
// strings null, and ASN1_PKEY_DYNAMIC is not set, so EVP_PKEY_asn1_free leaves such a constant
// alone. Having no PEM name, an alias is found by id only.
constexpr EVP_PKEY_ASN1_METHOD alias(int id, int base) {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = id;
  m.pkey_base_id = base;
  m.pkey_flags = ASN1_PKEY_ALIAS;
  return m;
}

constexpr EVP_PKEY_ASN1_METHOD kRsaAlias = alias(NID_RSA, NID_rsaEncryption);
constexpr EVP_PKEY_ASN1_METHOD kDsaOldAlias = alias(NID_DSA_old, NID_DSA);
constexpr EVP_PKEY_ASN1_METHOD kDsaSha1OldAlias = alias(NID_DSA_SHA1_old, NID_DSA_SHA);
constexpr EVP_PKEY_ASN1_METHOD kDsaSha1Alias = alias(NID_DSA_SHA1, NID_DSA_SHA);
constexpr EVP_PKEY_ASN1_METHOD kSm2Alias = alias(NID_SM2, NID_id_ecPublicKey);

// One row per entry, in id order: the id is repeated here so that the order can be checked at
// compile time (a test checks each row against its record). The key-type modules define their
// records (declared in internal/asn1_ameth.h).
struct BuiltinRow {
  int id;
  const EVP_PKEY_ASN1_METHOD* method;
};

// clang-format off
constexpr BuiltinRow kBuiltin[] = {
    {NID_rsaEncryption, &tsrl_rsa_asn1_meth},
    {NID_RSA, &kRsaAlias},
    {NID_dhKeyAgreement, &tsrl_dh_asn1_meth},
    {NID_DSA_old, &kDsaOldAlias},
    {NID_DSA_SHA1_old, &kDsaSha1OldAlias},
    {NID_DSA_SHA1, &kDsaSha1Alias},
    {NID_DSA, &tsrl_dsa_asn1_meth},
    {NID_id_ecPublicKey, &tsrl_eckey_asn1_meth},
    {NID_RSASSA_PSS, &tsrl_rsa_pss_asn1_meth},
    {NID_dhpublicnumber, &tsrl_dhx_asn1_meth},
    {NID_X25519, &tsrl_ecx25519_asn1_meth},
    {NID_X448, &tsrl_ecx448_asn1_meth},
    {NID_ED25519, &tsrl_ed25519_asn1_meth},
    {NID_ED448, &tsrl_ed448_asn1_meth},
    {NID_SM2, &kSm2Alias},
};
// clang-format on
constexpr int kBuiltinCount = sizeof(kBuiltin) / sizeof(kBuiltin[0]);

// The order must be strictly ascending: the >= also turns down two rows with the same id, where
// the bisection in find_one could land on either of them.
constexpr bool builtin_sorted() {
  for (int i = 1; i < kBuiltinCount; ++i)
    if (kBuiltin[i - 1].id >= kBuiltin[i].id) return false;
  return true;
}
static_assert(builtin_sorted(), "the bisection needs the list in id order");

// An application may register aliases that point at each other; the walk stops after this many
// steps (the built-in aliases all end in one).
constexpr int kMaxAliasSteps = 10;

// Null until the first EVP_PKEY_asn1_add0 creates the stack, and null again after
// tsrl_asn1_ameth_cleanup, so readers test for null before using it.
TSRL_OPENER_STATIC(TESSREL_STACK*, g_app_methods, nullptr);

// The stack passes pointers to its slots, and a slot holds a method pointer, hence the double
// indirection. Nothing but the id is compared, so a search key needs only pkey_id filled in.
int ameth_cmp(const void* a, const void* b) {
  const auto* x = *static_cast<const EVP_PKEY_ASN1_METHOD* const*>(a);
  const auto* y = *static_cast<const EVP_PKEY_ASN1_METHOD* const*>(b);
  return x->pkey_id - y->pkey_id;
}

// Finds the entry for exactly one id and returns an alias entry as it is; following it is left to
// EVP_PKEY_asn1_find. Because the application list is asked first, an application entry with the
// id of a built-in one hides the built-in.
const EVP_PKEY_ASN1_METHOD* find_one(int type) {
  if (TESSREL_STACK* app = *g_app_methods; app != nullptr) {
    EVP_PKEY_ASN1_METHOD key{};
    key.pkey_id = type;
    const EVP_PKEY_ASN1_METHOD* keyp = &key;
    const int i = TESSREL_sk_find(app, const_cast<EVP_PKEY_ASN1_METHOD*>(keyp));
    if (i >= 0) return static_cast<const EVP_PKEY_ASN1_METHOD*>(TESSREL_sk_value(app, i));
  }
  // Bisection over the half-open range [lo, hi). With 15 rows the first probe is row 7, then row 3
  // or 11, and at most four probes settle the answer. An empty range means the id is unknown.
  int lo = 0;
  int hi = kBuiltinCount;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (kBuiltin[mid].id == type) return kBuiltin[mid].method;
    if (kBuiltin[mid].id < type)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

}  // namespace

// Frees the stack and its methods. EVP_PKEY_asn1_free releases only those made by
// EVP_PKEY_asn1_new, so a constant record that was registered survives.
void tsrl_asn1_ameth_cleanup() {
  TESSREL_STACK*& app = *g_app_methods;
  TESSREL_sk_pop_free(app,
                      [](void* m) { EVP_PKEY_asn1_free(static_cast<EVP_PKEY_ASN1_METHOD*>(m)); });
  // The slot is reset through the reference so that later lookups don't read the freed stack and a
  // later add0 starts a new one.
  app = nullptr;
}

extern "C" {

int EVP_PKEY_asn1_get_count(void) {
  TESSREL_STACK* app = *g_app_methods;
  return kBuiltinCount + (app != nullptr ? TESSREL_sk_num(app) : 0);
}

// Indices 0 to 14 are the built-in rows, and 15 is the first application entry. Application
// entries are numbered in id order, so adding one with a lower id shifts those behind it; an index
// is not a lasting handle.
const EVP_PKEY_ASN1_METHOD* EVP_PKEY_asn1_get0(int idx) {
  if (idx < 0) return nullptr;
  if (idx < kBuiltinCount) return kBuiltin[idx].method;
  TESSREL_STACK* app = *g_app_methods;
  if (app == nullptr) return nullptr;
  TESSREL_sk_sort(app);
  return static_cast<const EVP_PKEY_ASN1_METHOD*>(TESSREL_sk_value(app, idx - kBuiltinCount));
}

// Resolves aliases first and asks for an engine afterwards. For NID_RSA the first step finds the
// alias and changes type to NID_rsaEncryption, and the second step finds the RSA record and ends
// the loop.
const EVP_PKEY_ASN1_METHOD* EVP_PKEY_asn1_find(ENGINE** pe, int type) {
  const EVP_PKEY_ASN1_METHOD* t = nullptr;
  for (int step = 0; step < kMaxAliasSteps; ++step) {
    t = find_one(type);
    if (t == nullptr || (t->pkey_flags & ASN1_PKEY_ALIAS) == 0) break;
    type = t->pkey_base_id;
    // Clearing t keeps an alias entry from being returned when the steps run out: a loop of
    // aliases ends as not found.
    t = nullptr;
  }
  // With pe given, the search goes on even without a table entry, since an engine may implement an
  // id the tables don't know.
  if (t == nullptr && pe == nullptr) return nullptr;
  if (pe != nullptr) {
    // By now type is the id the aliases led to, so engines are asked for the base id and not for
    // the alias the caller passed.
    ENGINE* e = ENGINE_get_pkey_asn1_meth_engine(type);
    *pe = e;
    // An engine's method takes precedence over the table entry found above.
    if (e != nullptr) return ENGINE_get_pkey_asn1_meth(e, type);
  }
  return t;
}

// Finds a method by PEM name, comparing without regard to letter case. The name need not be
// null-terminated when len is given; -1 means measure it. Engines are searched only if the caller
// passes pe to receive one.
const EVP_PKEY_ASN1_METHOD* EVP_PKEY_asn1_find_str(ENGINE** pe, const char* str, int len) {
  if (str == nullptr) return nullptr;
  if (len == -1) len = static_cast<int>(std::strlen(str));
  if (pe != nullptr) {
    ENGINE* e = nullptr;
    const EVP_PKEY_ASN1_METHOD* ameth = ENGINE_pkey_asn1_find_str(&e, str, len);
    if (ameth != nullptr) {
      // The structural reference becomes the functional one handed to the caller.
      const int inited = ENGINE_init(e);
      ENGINE_free(e);
      // If the engine can't be initialized the search ends with null, and the tables are not tried
      // as a fallback.
      if (!inited) ameth = nullptr;
      *pe = inited ? e : nullptr;
      return ameth;
    }
    *pe = nullptr;
  }
  // Counting down visits the application entries before the built-in ones, so an application
  // method wins over a built-in one with the same PEM name.
  for (int i = EVP_PKEY_asn1_get_count() - 1; i >= 0; --i) {
    const EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_asn1_get0(i);
    // The null test also protects the strlen below.
    if ((m->pkey_flags & ASN1_PKEY_ALIAS) != 0 || m->pem_str == nullptr) continue;
    // The lengths must be equal first; otherwise a name that is only the beginning of a longer one
    // would match it.
    if (static_cast<int>(std::strlen(m->pem_str)) == len &&
        TESSREL_strncasecmp(m->pem_str, str, static_cast<size_t>(len)) == 0)
      return m;
  }
  return nullptr;
}

// Registers the pointer itself, without a copy. On success the registry keeps it and frees it at
// cleanup if it is dynamic, so the caller must not free it; on failure it still belongs to the
// caller.
int EVP_PKEY_asn1_add0(const EVP_PKEY_ASN1_METHOD* ameth) {
  const bool is_alias = (ameth->pkey_flags & ASN1_PKEY_ALIAS) != 0;
  // An alias must have no PEM name and any other method must have one. The two flags are equal
  // exactly in the two forbidden cases: alias with a name, or plain method without one.
  if (is_alias == (ameth->pem_str != nullptr))
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_INVALID_ARGUMENT);
  TESSREL_STACK*& app = *g_app_methods;
  if (app == nullptr && (app = TESSREL_sk_new(ameth_cmp)) == nullptr) return 0;
  // Only the application list is checked for duplicates, so registering the id of a built-in entry
  // is allowed and overrides it.
  if (TESSREL_sk_find(app, const_cast<EVP_PKEY_ASN1_METHOD*>(ameth)) >= 0)
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PKEY_APPLICATION_ASN1_METHOD_ALREADY_REGISTERED);
  if (!TESSREL_sk_push(app, const_cast<EVP_PKEY_ASN1_METHOD*>(ameth))) return 0;
  // The push appends, so the sort restores the id order after each addition.
  TESSREL_sk_sort(app);
  return 1;
}

// Makes from an alias of to. Whether to exists is not checked here; if it doesn't, a later lookup
// of from finds no table entry.
int EVP_PKEY_asn1_add_alias(int to, int from) {
  EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_asn1_new(from, ASN1_PKEY_ALIAS, nullptr, nullptr);
  if (ameth == nullptr) return 0;
  ameth->pkey_base_id = to;
  // add0 takes the record over only on success, so it is freed here on failure.
  if (!EVP_PKEY_asn1_add0(ameth)) {
    EVP_PKEY_asn1_free(ameth);
    return 0;
  }
  return 1;
}

// Each output pointer may be null if the caller doesn't want that value. The strings returned are
// the method's own and must not be freed by the caller.
int EVP_PKEY_asn1_get0_info(int* ppkey_id, int* ppkey_base_id, int* ppkey_flags, const char** pinfo,
                            const char** ppem_str, const EVP_PKEY_ASN1_METHOD* ameth) {
  if (ameth == nullptr) return 0;
  if (ppkey_id != nullptr) *ppkey_id = ameth->pkey_id;
  if (ppkey_base_id != nullptr) *ppkey_base_id = ameth->pkey_base_id;
  if (ppkey_flags != nullptr) *ppkey_flags = static_cast<int>(ameth->pkey_flags);
  if (pinfo != nullptr) *pinfo = ameth->info;
  if (ppem_str != nullptr) *ppem_str = ameth->pem_str;
  return 1;
}

// Makes a heap record with its own copies of both strings. The base id equals the id until
// add_alias changes it.
EVP_PKEY_ASN1_METHOD* EVP_PKEY_asn1_new(int id, int flags, const char* pem_str, const char* info) {
  // Zero filling leaves the slots unset and lets the failure path below free a record whose
  // strings are not both copied yet.
  auto* ameth = static_cast<EVP_PKEY_ASN1_METHOD*>(TSRL_zalloc(sizeof(EVP_PKEY_ASN1_METHOD)));
  if (ameth == nullptr) return nullptr;
  ameth->pkey_id = id;
  ameth->pkey_base_id = id;
  // The dynamic bit marks the record as one EVP_PKEY_asn1_free may release, whatever flags the
  // caller passed.
  ameth->pkey_flags = static_cast<uint32_t>(flags) | ASN1_PKEY_DYNAMIC;
  if ((info != nullptr && (ameth->info = TESSREL_strdup(info)) == nullptr) ||
      (pem_str != nullptr && (ameth->pem_str = TESSREL_strdup(pem_str)) == nullptr)) {
    EVP_PKEY_asn1_free(ameth);
    return nullptr;
  }
  return ameth;
}

// Copies the function slots only. The ids, flags and strings of dst are put back, because taking
// over the string pointers of src would have both records free the same memory, and its flags
// could change whether dst is freed at all.
void EVP_PKEY_asn1_copy(EVP_PKEY_ASN1_METHOD* dst, const EVP_PKEY_ASN1_METHOD* src) {
  const EVP_PKEY_ASN1_METHOD keep = *dst;
  *dst = *src;
  dst->pkey_id = keep.pkey_id;
  dst->pkey_base_id = keep.pkey_base_id;
  dst->pkey_flags = keep.pkey_flags;
  dst->pem_str = keep.pem_str;
  dst->info = keep.info;
}

void EVP_PKEY_asn1_free(EVP_PKEY_ASN1_METHOD* ameth) {
  if (ameth == nullptr || (ameth->pkey_flags & ASN1_PKEY_DYNAMIC) == 0) return;
  TSRL_free(ameth->pem_str);
  TSRL_free(ameth->info);
  TSRL_free(ameth);
}

// This and the other setters store what they are given, so null clears a slot. The registry holds
// the same record, so a change made after add0 is seen by later lookups.
void EVP_PKEY_asn1_set_public(EVP_PKEY_ASN1_METHOD* ameth,
                              decltype(EVP_PKEY_ASN1_METHOD::pub_decode) pub_decode,
                              decltype(EVP_PKEY_ASN1_METHOD::pub_encode) pub_encode,
                              decltype(EVP_PKEY_ASN1_METHOD::pub_cmp) pub_cmp,
                              decltype(EVP_PKEY_ASN1_METHOD::pub_print) pub_print,
                              decltype(EVP_PKEY_ASN1_METHOD::pkey_size) pkey_size,
                              decltype(EVP_PKEY_ASN1_METHOD::pkey_bits) pkey_bits) {
  ameth->pub_decode = pub_decode;
  ameth->pub_encode = pub_encode;
  ameth->pub_cmp = pub_cmp;
  ameth->pub_print = pub_print;
  ameth->pkey_size = pkey_size;
  ameth->pkey_bits = pkey_bits;
}

void EVP_PKEY_asn1_set_private(EVP_PKEY_ASN1_METHOD* ameth,
                               decltype(EVP_PKEY_ASN1_METHOD::priv_decode) priv_decode,
                               decltype(EVP_PKEY_ASN1_METHOD::priv_encode) priv_encode,
                               decltype(EVP_PKEY_ASN1_METHOD::priv_print) priv_print) {
  ameth->priv_decode = priv_decode;
  ameth->priv_encode = priv_encode;
  ameth->priv_print = priv_print;
}

void EVP_PKEY_asn1_set_param(EVP_PKEY_ASN1_METHOD* ameth,
                             decltype(EVP_PKEY_ASN1_METHOD::param_decode) param_decode,
                             decltype(EVP_PKEY_ASN1_METHOD::param_encode) param_encode,
                             decltype(EVP_PKEY_ASN1_METHOD::param_missing) param_missing,
                             decltype(EVP_PKEY_ASN1_METHOD::param_copy) param_copy,
                             decltype(EVP_PKEY_ASN1_METHOD::param_cmp) param_cmp,
                             decltype(EVP_PKEY_ASN1_METHOD::param_print) param_print) {
  ameth->param_decode = param_decode;
  ameth->param_encode = param_encode;
  ameth->param_missing = param_missing;
  ameth->param_copy = param_copy;
  ameth->param_cmp = param_cmp;
  ameth->param_print = param_print;
}

// Defines one setter per slot; decltype takes the parameter type from the record, so a function
// with the wrong signature fails to compile.
#define TSRL_AMETH_SETTER(name, slot)                                               \
  void name(EVP_PKEY_ASN1_METHOD* ameth, decltype(EVP_PKEY_ASN1_METHOD::slot) fn) { \
    ameth->slot = fn;                                                               \
  }

TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_free, pkey_free)
TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_ctrl, pkey_ctrl)
TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_security_bits, pkey_security_bits)
TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_siginf, siginf_set)
TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_check, pkey_check)
TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_public_check, pkey_public_check)
TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_param_check, pkey_param_check)
TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_set_priv_key, set_priv_key)
TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_set_pub_key, set_pub_key)
TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_get_priv_key, get_priv_key)
TSRL_AMETH_SETTER(EVP_PKEY_asn1_set_get_pub_key, get_pub_key)

void EVP_PKEY_asn1_set_item(EVP_PKEY_ASN1_METHOD* ameth,
                            decltype(EVP_PKEY_ASN1_METHOD::item_verify) item_verify,
                            decltype(EVP_PKEY_ASN1_METHOD::item_sign) item_sign) {
  ameth->item_verify = item_verify;
  ameth->item_sign = item_sign;
}

}  // extern "C"
