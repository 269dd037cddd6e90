// The legacy public-key method registry: the built-in records by key type, the records an
// application registers, and the functions that make, fill, copy, inspect and free a record.
#include <cstring>
#include <iterator>

#include "internal/dh.h"
#include "internal/dsa.h"
#include "internal/ec_backend.h"
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/stack.h"

namespace {

// The built-in records of the key-type modules, one row per key type in id order (checked at
// compile time; the getters are checked against their rows by a test).
struct BuiltinRow {
  int nid;  // the key type
  // The record is fetched by a call at lookup time, so the table holds only constants and can be
  // checked while compiling.
  const EVP_PKEY_METHOD* (*get)();
};

// clang-format off
constexpr BuiltinRow kBuiltins[] = {
    {EVP_PKEY_RSA, tsrl_rsa_pkey_method},
    {EVP_PKEY_DH, tsrl_dh_pkey_method},
    {EVP_PKEY_DSA, tsrl_dsa_pkey_method},
    {EVP_PKEY_EC, tsrl_ec_pkey_method},
    {EVP_PKEY_RSA_PSS, tsrl_rsa_pss_pkey_method},
    {EVP_PKEY_DHX, tsrl_dhx_pkey_method},
    {EVP_PKEY_X25519, tsrl_ecx25519_pkey_method},
    {EVP_PKEY_X448, tsrl_ecx448_pkey_method},
    {EVP_PKEY_ED25519, tsrl_ed25519_pkey_method},
    {EVP_PKEY_ED448, tsrl_ed448_pkey_method},
};
// clang-format on
constexpr int kBuiltinCount = static_cast<int>(std::size(kBuiltins));

// Each row is compared with the one before it. Equal ids fail as well as descending ones, so a key
// type cannot be listed twice: ids 6, 28, 28 give false at i = 2.
constexpr bool builtins_sorted() {
  for (int i = 1; i < kBuiltinCount; ++i)
    if (kBuiltins[i - 1].nid >= kBuiltins[i].nid) return false;
  return true;
}
// A row in the wrong place stops the build. Without this check find_builtin could turn the wrong
// way and miss a type that is in the table.
static_assert(builtins_sorted(), "the bisection needs the list in id order");

// Marks a record allocated by EVP_PKEY_meth_new, the only kind EVP_PKEY_meth_free releases. It
// shares the flags word with the caller's own flags, so bit 0 is taken.
constexpr unsigned kFlagDynamic = 0x1;

// app_methods stays null until the first EVP_PKEY_meth_add0, and the readers treat null as an
// empty list.
struct Registry {
  TESSREL_STACK* app_methods;  // sorted by pkey_id
};
TSRL_OPENER_STATIC(Registry, g_registry, Registry{});

// The stack passes pointers to its slots rather than to the records, hence the double indirection.
// The sign of the difference gives the order: id 28 against id 116 yields -88, so 28 comes first.
int pmeth_cmp(const void* a, const void* b) {
  const auto* x = *static_cast<const EVP_PKEY_METHOD* const*>(a);
  const auto* y = *static_cast<const EVP_PKEY_METHOD* const*>(b);
  return x->pkey_id - y->pkey_id;
}

// Bisects the rows from lo up to but not including hi. With ten rows, a search for EVP_PKEY_EC in
// row 3 tries row 5 and sets hi to 5, row 2 and sets lo to 3, row 4 and sets hi to 4, then hits
// row 3. An unknown type ends with lo equal to hi and gives null.
const EVP_PKEY_METHOD* find_builtin(int type) {
  int lo = 0, hi = kBuiltinCount;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const BuiltinRow& row = kBuiltins[static_cast<size_t>(mid)];
    if (row.nid == type) return row.get();
    if (type < row.nid)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

}  // namespace

const EVP_PKEY_METHOD* evp_pkey_meth_find_added(int type) {
  TESSREL_STACK* st = g_registry->app_methods;
  if (st == nullptr) return nullptr;
  // A stand-alone key record is enough for the search, because pmeth_cmp reads nothing but
  // pkey_id.
  EVP_PKEY_METHOD key{};
  key.pkey_id = type;
  const EVP_PKEY_METHOD* keyp = &key;
  const int idx = TESSREL_sk_find(st, keyp);
  // A negative index means that the type is not registered. The record returned still belongs to
  // the registry, so the caller does not free it.
  return idx >= 0 ? static_cast<const EVP_PKEY_METHOD*>(TESSREL_sk_value(st, idx)) : nullptr;
}

// Releases the records still registered, then the list that held them. Records without the dynamic
// mark are passed over by EVP_PKEY_meth_free. Clearing the pointer makes a second call return at
// once and lets a later registration start a new list.
void evp_app_cleanup_int() {
  TESSREL_STACK* st = g_registry->app_methods;
  if (st == nullptr) return;
  const int n = TESSREL_sk_num(st);
  for (int i = 0; i < n; ++i)
    EVP_PKEY_meth_free(static_cast<EVP_PKEY_METHOD*>(TESSREL_sk_value(st, i)));
  TESSREL_sk_free(st);
  g_registry->app_methods = nullptr;
}

extern "C" {

// Application records are searched first, so a registered record takes the place of a built-in one
// of the same type until it is removed.
const EVP_PKEY_METHOD* EVP_PKEY_meth_find(int type) {
  if (const EVP_PKEY_METHOD* m = evp_pkey_meth_find_added(type)) return m;
  return find_builtin(type);
}

// The new record has every callback null, and the setters below or EVP_PKEY_meth_copy fill it. It
// belongs to the caller until EVP_PKEY_meth_add0 succeeds. Flags of 0x4 are stored as 0x5, with
// the dynamic mark added.
EVP_PKEY_METHOD* EVP_PKEY_meth_new(int id, int flags) {
  auto* m = static_cast<EVP_PKEY_METHOD*>(TSRL_zalloc(sizeof(EVP_PKEY_METHOD)));
  if (m == nullptr) return nullptr;
  m->pkey_id = id;
  m->flags = static_cast<unsigned>(flags) | kFlagDynamic;
  return m;
}

// Built-in and other static records lack the mark, so passing one here does nothing.
void EVP_PKEY_meth_free(EVP_PKEY_METHOD* m) {
  if (m != nullptr && (m->flags & kFlagDynamic) != 0) TSRL_free(m);
}

void EVP_PKEY_meth_copy(EVP_PKEY_METHOD* dst, const EVP_PKEY_METHOD* src) {
  // The assignment below overwrites the whole record, so identity and ownership are saved around
  // it. Taking over the flags of a static source would lose dst's dynamic mark and it would never
  // be freed; the reverse would pass static storage to TSRL_free.
  const int id = dst->pkey_id;
  const unsigned flags = dst->flags;
  *dst = *src;
  dst->pkey_id = id;
  dst->flags = flags;
}

// The flags include the mark added by EVP_PKEY_meth_new, so they can differ from those the caller
// gave. Either out pointer may be null.
void EVP_PKEY_meth_get0_info(int* ppkey_id, int* pflags, const EVP_PKEY_METHOD* m) {
  if (ppkey_id != nullptr) *ppkey_id = m->pkey_id;
  if (pflags != nullptr) *pflags = static_cast<int>(m->flags);
}

// On success the registry takes the record over and evp_app_cleanup_int frees it later, so the
// caller must not free it while it is listed. On a return of 0 the caller still owns it.
int EVP_PKEY_meth_add0(const EVP_PKEY_METHOD* m) {
  Registry& r = *g_registry;
  if (r.app_methods == nullptr && (r.app_methods = TESSREL_sk_new(pmeth_cmp)) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_CRYPTO_LIB);
  if (TESSREL_sk_push(r.app_methods, m) <= 0) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_CRYPTO_LIB);
  // A push can break the pkey_id order that lookups and indexes rely on, so the list is sorted
  // again after each one.
  TESSREL_sk_sort(r.app_methods);
  return 1;
}

// The record is found by its address, not by its type, so another record with the same id stays.
// It is not freed: ownership goes back to the caller.
int EVP_PKEY_meth_remove(const EVP_PKEY_METHOD* m) {
  TESSREL_STACK* st = g_registry->app_methods;
  return st != nullptr && TESSREL_sk_delete_ptr(st, m) != nullptr;
}

// Gives the upper bound for EVP_PKEY_meth_get0: with the ten built-in rows and three registered
// records it is 13, and the valid indexes are 0 to 12.
size_t EVP_PKEY_meth_get_count(void) {
  TESSREL_STACK* st = g_registry->app_methods;
  return kBuiltinCount + (st != nullptr ? static_cast<size_t>(TESSREL_sk_num(st)) : 0);
}

// Built-in records come first, then the application's in id order. With ten built-in rows, index
// 12 becomes 2, the third registered record. An index keeps its meaning only while nothing is
// added or removed.
const EVP_PKEY_METHOD* EVP_PKEY_meth_get0(size_t idx) {
  if (idx < static_cast<size_t>(kBuiltinCount)) return kBuiltins[idx].get();
  TESSREL_STACK* st = g_registry->app_methods;
  if (st == nullptr) return nullptr;
  idx -= kBuiltinCount;
  if (idx >= static_cast<size_t>(TESSREL_sk_num(st))) return nullptr;
  TESSREL_sk_sort(st);
  return static_cast<const EVP_PKEY_METHOD*>(TESSREL_sk_value(st, static_cast<int>(idx)));
}

// Slot setters and getters, one pair per slot group.
void EVP_PKEY_meth_set_init(EVP_PKEY_METHOD* m, int (*init)(EVP_PKEY_CTX*)) { m->init = init; }
// The out pointer is written without a null test, here and in the copy and cleanup getters; the
// getters further down go through put and accept null.
void EVP_PKEY_meth_get_init(const EVP_PKEY_METHOD* m, int (**pinit)(EVP_PKEY_CTX*)) {
  *pinit = m->init;
}
// EVP_PKEY_CTX_dup calls this slot with the new context first and counts only a result above zero
// as success. A null slot makes the duplication of a context with this method fail.
void EVP_PKEY_meth_set_copy(EVP_PKEY_METHOD* m, int (*copy)(EVP_PKEY_CTX*, const EVP_PKEY_CTX*)) {
  m->copy = copy;
}
void EVP_PKEY_meth_get_copy(const EVP_PKEY_METHOD* m,
                            int (**pcopy)(EVP_PKEY_CTX*, const EVP_PKEY_CTX*)) {
  *pcopy = m->copy;
}
// EVP_PKEY_CTX_free calls this before it releases anything else in the context. It is skipped for
// a context that init refused or whose copy failed, so those callbacks must undo their own partial
// work.
void EVP_PKEY_meth_set_cleanup(EVP_PKEY_METHOD* m, void (*cleanup)(EVP_PKEY_CTX*)) {
  m->cleanup = cleanup;
}
void EVP_PKEY_meth_get_cleanup(const EVP_PKEY_METHOD* m, void (**pcleanup)(EVP_PKEY_CTX*)) {
  *pcleanup = m->cleanup;
}

}  // extern "C"

namespace {

// A getter's out pointer may be null: that slot is not wanted.
template <typename F>
void put(F* out, F value) {
  // F is deduced from both arguments, so a getter that pairs an out pointer with a slot of another
  // signature does not compile.
  if (out != nullptr) *out = value;
}

}  // namespace

extern "C" {

// Both slots are replaced together, as in the other paired setters. To change just one, read the
// pair first and pass the other callback back in, since a null argument clears its slot.
void EVP_PKEY_meth_set_paramgen(EVP_PKEY_METHOD* m, int (*paramgen_init)(EVP_PKEY_CTX*),
                                int (*paramgen)(EVP_PKEY_CTX*, EVP_PKEY*)) {
  m->paramgen_init = paramgen_init;
  m->paramgen = paramgen;
}
void EVP_PKEY_meth_get_paramgen(const EVP_PKEY_METHOD* m, int (**pparamgen_init)(EVP_PKEY_CTX*),
                                int (**pparamgen)(EVP_PKEY_CTX*, EVP_PKEY*)) {
  put(pparamgen_init, m->paramgen_init);
  put(pparamgen, m->paramgen);
}
// The generation callback gets the key to fill as its second argument, while the init callback
// sees only the context.
void EVP_PKEY_meth_set_keygen(EVP_PKEY_METHOD* m, int (*keygen_init)(EVP_PKEY_CTX*),
                              int (*keygen)(EVP_PKEY_CTX*, EVP_PKEY*)) {
  m->keygen_init = keygen_init;
  m->keygen = keygen;
}
void EVP_PKEY_meth_get_keygen(const EVP_PKEY_METHOD* m, int (**pkeygen_init)(EVP_PKEY_CTX*),
                              int (**pkeygen)(EVP_PKEY_CTX*, EVP_PKEY*)) {
  put(pkeygen_init, m->keygen_init);
  put(pkeygen, m->keygen);
}
// The output length is passed by pointer so that the callback can report how much it wrote.
void EVP_PKEY_meth_set_sign(EVP_PKEY_METHOD* m, int (*sign_init)(EVP_PKEY_CTX*),
                            int (*sign)(EVP_PKEY_CTX*, unsigned char*, size_t*,
                                        const unsigned char*, size_t)) {
  m->sign_init = sign_init;
  m->sign = sign;
}
void EVP_PKEY_meth_get_sign(const EVP_PKEY_METHOD* m, int (**psign_init)(EVP_PKEY_CTX*),
                            int (**psign)(EVP_PKEY_CTX*, unsigned char*, size_t*,
                                          const unsigned char*, size_t)) {
  put(psign_init, m->sign_init);
  put(psign, m->sign);
}
// Here the first buffer is input, so it is const and its length is a plain value, unlike in sign.
void EVP_PKEY_meth_set_verify(EVP_PKEY_METHOD* m, int (*verify_init)(EVP_PKEY_CTX*),
                              int (*verify)(EVP_PKEY_CTX*, const unsigned char*, size_t,
                                            const unsigned char*, size_t)) {
  m->verify_init = verify_init;
  m->verify = verify;
}
void EVP_PKEY_meth_get_verify(const EVP_PKEY_METHOD* m, int (**pverify_init)(EVP_PKEY_CTX*),
                              int (**pverify)(EVP_PKEY_CTX*, const unsigned char*, size_t,
                                              const unsigned char*, size_t)) {
  put(pverify_init, m->verify_init);
  put(pverify, m->verify);
}
// Recovery produces output, so its callback has the shape of sign and not that of verify.
void EVP_PKEY_meth_set_verify_recover(EVP_PKEY_METHOD* m, int (*verify_recover_init)(EVP_PKEY_CTX*),
                                      int (*verify_recover)(EVP_PKEY_CTX*, unsigned char*, size_t*,
                                                            const unsigned char*, size_t)) {
  m->verify_recover_init = verify_recover_init;
  m->verify_recover = verify_recover;
}
void EVP_PKEY_meth_get_verify_recover(
    const EVP_PKEY_METHOD* m, int (**pverify_recover_init)(EVP_PKEY_CTX*),
    int (**pverify_recover)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t)) {
  put(pverify_recover_init, m->verify_recover_init);
  put(pverify_recover, m->verify_recover);
}
// Both callbacks receive the digest context, where sign receives finished input bytes.
void EVP_PKEY_meth_set_signctx(EVP_PKEY_METHOD* m, int (*signctx_init)(EVP_PKEY_CTX*, EVP_MD_CTX*),
                               int (*signctx)(EVP_PKEY_CTX*, unsigned char*, size_t*,
                                              EVP_MD_CTX*)) {
  m->signctx_init = signctx_init;
  m->signctx = signctx;
}
void EVP_PKEY_meth_get_signctx(const EVP_PKEY_METHOD* m,
                               int (**psignctx_init)(EVP_PKEY_CTX*, EVP_MD_CTX*),
                               int (**psignctx)(EVP_PKEY_CTX*, unsigned char*, size_t*,
                                                EVP_MD_CTX*)) {
  put(psignctx_init, m->signctx_init);
  put(psignctx, m->signctx);
}
// The signature length is an int here but a size_t in verify, so one function cannot fill both
// slots.
void EVP_PKEY_meth_set_verifyctx(EVP_PKEY_METHOD* m,
                                 int (*verifyctx_init)(EVP_PKEY_CTX*, EVP_MD_CTX*),
                                 int (*verifyctx)(EVP_PKEY_CTX*, const unsigned char*, int,
                                                  EVP_MD_CTX*)) {
  m->verifyctx_init = verifyctx_init;
  m->verifyctx = verifyctx;
}
void EVP_PKEY_meth_get_verifyctx(const EVP_PKEY_METHOD* m,
                                 int (**pverifyctx_init)(EVP_PKEY_CTX*, EVP_MD_CTX*),
                                 int (**pverifyctx)(EVP_PKEY_CTX*, const unsigned char*, int,
                                                    EVP_MD_CTX*)) {
  put(pverifyctx_init, m->verifyctx_init);
  put(pverifyctx, m->verifyctx);
}
// The encrypt, decrypt, sign and verify_recover callbacks share one signature, so the compiler
// does not notice a function put into the wrong one of these slots.
void EVP_PKEY_meth_set_encrypt(EVP_PKEY_METHOD* m, int (*encrypt_init)(EVP_PKEY_CTX*),
                               int (*encrypt)(EVP_PKEY_CTX*, unsigned char*, size_t*,
                                              const unsigned char*, size_t)) {
  m->encrypt_init = encrypt_init;
  m->encrypt = encrypt;
}
void EVP_PKEY_meth_get_encrypt(const EVP_PKEY_METHOD* m, int (**pencrypt_init)(EVP_PKEY_CTX*),
                               int (**pencrypt)(EVP_PKEY_CTX*, unsigned char*, size_t*,
                                                const unsigned char*, size_t)) {
  put(pencrypt_init, m->encrypt_init);
  put(pencrypt, m->encrypt);
}
void EVP_PKEY_meth_set_decrypt(EVP_PKEY_METHOD* m, int (*decrypt_init)(EVP_PKEY_CTX*),
                               int (*decrypt)(EVP_PKEY_CTX*, unsigned char*, size_t*,
                                              const unsigned char*, size_t)) {
  m->decrypt_init = decrypt_init;
  m->decrypt = decrypt;
}
void EVP_PKEY_meth_get_decrypt(const EVP_PKEY_METHOD* m, int (**pdecrypt_init)(EVP_PKEY_CTX*),
                               int (**pdecrypt)(EVP_PKEY_CTX*, unsigned char*, size_t*,
                                                const unsigned char*, size_t)) {
  put(pdecrypt_init, m->decrypt_init);
  put(pdecrypt, m->decrypt);
}
// No peer argument is passed to derive, so the callback has to find the other side's key through
// the context.
void EVP_PKEY_meth_set_derive(EVP_PKEY_METHOD* m, int (*derive_init)(EVP_PKEY_CTX*),
                              int (*derive)(EVP_PKEY_CTX*, unsigned char*, size_t*)) {
  m->derive_init = derive_init;
  m->derive = derive;
}
void EVP_PKEY_meth_get_derive(const EVP_PKEY_METHOD* m, int (**pderive_init)(EVP_PKEY_CTX*),
                              int (**pderive)(EVP_PKEY_CTX*, unsigned char*, size_t*)) {
  put(pderive_init, m->derive_init);
  put(pderive, m->derive);
}
// evp_pkey_ctx_ctrl_int calls ctrl and turns its -2 into a recorded unsupported-command error.
// evp_pkey_ctx_ctrl_str_int calls ctrl_str, except for the name "digest", which ends up in ctrl as
// a numeric command; a method that takes a digest by name therefore needs both.
void EVP_PKEY_meth_set_ctrl(EVP_PKEY_METHOD* m, int (*ctrl)(EVP_PKEY_CTX*, int, int, void*),
                            int (*ctrl_str)(EVP_PKEY_CTX*, const char*, const char*)) {
  m->ctrl = ctrl;
  m->ctrl_str = ctrl_str;
}
void EVP_PKEY_meth_get_ctrl(const EVP_PKEY_METHOD* m, int (**pctrl)(EVP_PKEY_CTX*, int, int, void*),
                            int (**pctrl_str)(EVP_PKEY_CTX*, const char*, const char*)) {
  put(pctrl, m->ctrl);
  put(pctrl_str, m->ctrl_str);
}
// The first argument is the digest context rather than the key context, and the input is handed
// over in one piece. The slot has no init partner.
void EVP_PKEY_meth_set_digestsign(EVP_PKEY_METHOD* m,
                                  int (*digestsign)(EVP_MD_CTX*, unsigned char*, size_t*,
                                                    const unsigned char*, size_t)) {
  m->digestsign = digestsign;
}
void EVP_PKEY_meth_get_digestsign(const EVP_PKEY_METHOD* m,
                                  int (**pdigestsign)(EVP_MD_CTX*, unsigned char*, size_t*,
                                                      const unsigned char*, size_t)) {
  put(pdigestsign, m->digestsign);
}
void EVP_PKEY_meth_set_digestverify(EVP_PKEY_METHOD* m,
                                    int (*digestverify)(EVP_MD_CTX*, const unsigned char*, size_t,
                                                        const unsigned char*, size_t)) {
  m->digestverify = digestverify;
}
void EVP_PKEY_meth_get_digestverify(const EVP_PKEY_METHOD* m,
                                    int (**pdigestverify)(EVP_MD_CTX*, const unsigned char*, size_t,
                                                          const unsigned char*, size_t)) {
  put(pdigestverify, m->digestverify);
}
// The three check slots take the key itself and no context. They share one signature, and setting
// one leaves the other two as they were.
void EVP_PKEY_meth_set_check(EVP_PKEY_METHOD* m, int (*check)(EVP_PKEY*)) { m->check = check; }
void EVP_PKEY_meth_get_check(const EVP_PKEY_METHOD* m, int (**pcheck)(EVP_PKEY*)) {
  put(pcheck, m->check);
}
void EVP_PKEY_meth_set_public_check(EVP_PKEY_METHOD* m, int (*check)(EVP_PKEY*)) {
  m->public_check = check;
}
void EVP_PKEY_meth_get_public_check(const EVP_PKEY_METHOD* m, int (**pcheck)(EVP_PKEY*)) {
  put(pcheck, m->public_check);
}
void EVP_PKEY_meth_set_param_check(EVP_PKEY_METHOD* m, int (*check)(EVP_PKEY*)) {
  m->param_check = check;
}
void EVP_PKEY_meth_get_param_check(const EVP_PKEY_METHOD* m, int (**pcheck)(EVP_PKEY*)) {
  put(pcheck, m->param_check);
}
// The mere presence of this callback changes evp_pkey_ctx_ctrl_int, which then skips its operation
// checks, so controls can reach the method before an operation is set.
void EVP_PKEY_meth_set_digest_custom(EVP_PKEY_METHOD* m,
                                     int (*digest_custom)(EVP_PKEY_CTX*, EVP_MD_CTX*)) {
  m->digest_custom = digest_custom;
}
void EVP_PKEY_meth_get_digest_custom(const EVP_PKEY_METHOD* m,
                                     int (**pdigest_custom)(EVP_PKEY_CTX*, EVP_MD_CTX*)) {
  put(pdigest_custom, m->digest_custom);
}

}  // extern "C"
