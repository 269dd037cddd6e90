/*
 * Implements key management over plain in-memory Key objects and offers it as two providers that
 * differ in name only. A provider's init hands out a query function, the query hands out an
 * algorithm table, and its entries point to dispatch tables of km_ functions, so the library
 * reaches those through untyped pointers. Keys travel as void pointers: km_new, km_dup or km_gen
 * creates one, import and export move its parts as parameter arrays, and km_free deletes it. Both
 * providers share g_rec, in which some functions count their calls and others read switches that a
 * test has to set beforehand.
 */
#include "toy_keymgmt.h"

#include <cstring>

#include "tessrel/params.h"

namespace toy {

// One record serves both providers, so a count is the sum over alpha and beta. The counters are
// atomic, but the switches and last_checktype are plain fields, to be set and read while no other
// thread runs these functions.
Record g_rec;

namespace {

// Selection bits, which can be combined: kPriv | kPub is 0x03, a key pair without its group. They
// have to agree with the bits the library passes in.
constexpr int kPriv = 0x01, kPub = 0x02, kDomain = 0x04;

// Only the first letter counts, so "g1" and "g2" share the mask 0xA5 ^ 0x67 = 0xC2. An empty group
// leaves plain 0xA5.
uint8_t mask_of(const std::string& group) {
  return static_cast<uint8_t>(0xA5 ^ (group.empty() ? 0 : static_cast<uint8_t>(group[0])));
}

void* km_new(void*) { return new Key; }
// The cast back to Key is needed for the group string to be destroyed; delete accepts null.
void km_free(void* kd) { delete static_cast<Key*>(kd); }

// Unselected parts are ignored, so selection 0 holds for any key but a null one.
int km_has(const void* kd, int selection) {
  const auto* k = static_cast<const Key*>(kd);
  if (k == nullptr) return 0;
  if ((selection & kDomain) && k->group.empty()) return 0;
  if ((selection & kPub) && !k->has_pub) return 0;
  if ((selection & kPriv) && !k->has_priv) return 0;
  return 1;
}

int km_validate(const void* kd, int selection, int checktype) {
  // Counted before any check, so refused keys show up in the record too.
  ++g_rec.validates;
  g_rec.last_checktype = checktype;
  const auto* k = static_cast<const Key*>(kd);
  // Also stops a null key before k is read below. The mask drops selection bits that a toy key has
  // no part for.
  if (!km_has(kd, selection & (kPriv | kPub | kDomain))) return 0;
  // Only "g1" and "g2" are groups; the quick check takes any name.
  if ((selection & kDomain) && checktype == 0 && k->group != "g1" && k->group != "g2") return 0;
  // The pair is compared only when both halves are selected; km_has has already made sure that
  // both are present. With group "g1", a private byte 0x1F needs the public byte 0x1F ^ 0xC2 =
  // 0xDD.
  if ((selection & (kPriv | kPub)) == (kPriv | kPub))
    for (int i = 0; i < 16; ++i)
      if (k->pub[i] != (k->priv[i] ^ mask_of(k->group))) return 0;
  return 1;
}

// Neither key may be null. A part that both keys lack counts as equal, because the flags agree and
// the arrays start out as zeros.
int km_match(const void* a, const void* b, int selection) {
  ++g_rec.matches;
  const auto* x = static_cast<const Key*>(a);
  const auto* y = static_cast<const Key*>(b);
  if ((selection & kDomain) && x->group != y->group) return 0;
  if ((selection & kPub) && (x->has_pub != y->has_pub || std::memcmp(x->pub, y->pub, 16) != 0))
    return 0;
  if ((selection & kPriv) && (x->has_priv != y->has_priv || std::memcmp(x->priv, y->priv, 16) != 0))
    return 0;
  return 1;
}

// Takes over the parts that are both selected and present in params. A selected part that is
// missing is no error: its flag stays as it was and the import still succeeds.
int km_import(void* kd, int selection, const TSRL_PARAM params[]) {
  ++g_rec.imports;
  auto* k = static_cast<Key*>(kd);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "group"); p && (selection & kDomain)) {
    // The name is read into this fixed buffer, so a group name has to fit in 32 bytes.
    char buf[32] = {};
    char* out = buf;
    if (!TSRL_PARAM_get_utf8_string(p, &out, sizeof(buf))) return 0;
    k->group = buf;
  }
  // Returns true both for a part that was read and for one that was skipped, and false only for a
  // bad value. The flag is set last, so a part of the wrong size is not reported as present.
  auto octets = [&](const char* name, int bit, uint8_t* dst, bool* flag) {
    const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, name);
    if (p == nullptr || !(selection & bit)) return true;
    void* out = dst;
    size_t used = 0;
    // The limit of 16 keeps the write inside dst, and the test of used turns down shorter values,
    // which would fill the array only in part.
    if (!TSRL_PARAM_get_octet_string(p, &out, 16, &used) || used != 16) return false;
    *flag = true;
    return true;
  };
  return octets("pub", kPub, k->pub, &k->has_pub) && octets("priv", kPriv, k->priv, &k->has_priv);
}

// Passes the selected parts that the key has to the callback, whose result becomes the result of
// the export. If there are none, the callback still runs, with just the end marker.
int km_export(void* kd, int selection, TSRL_CALLBACK* cb, void* cbarg) {
  ++g_rec.exports;
  auto* k = static_cast<Key*>(kd);
  // Room for the three parts and the end marker.
  TSRL_PARAM params[4];
  int n = 0;
  // Has to live until the callback returns, since the parameter is built on this string's
  // characters.
  std::string group = k->group;
  if ((selection & kDomain) && !group.empty())
    params[n++] = TSRL_PARAM_construct_utf8_string("group", group.data(), 0);
  if ((selection & kPub) && k->has_pub)
    params[n++] = TSRL_PARAM_construct_octet_string("pub", k->pub, 16);
  if ((selection & kPriv) && k->has_priv)
    params[n++] = TSRL_PARAM_construct_octet_string("priv", k->priv, 16);
  params[n] = TSRL_PARAM_construct_end();
  return cb(params, cbarg);
}

// One list for import and export, whatever the selection; the entry with a null name ends it.
const TSRL_PARAM kTypes[] = {
    {"group", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {"pub", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {"priv", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* km_types(int) { return kTypes; }

// The result is a separate Key that the caller has to release. Unselected parts stay as in a new
// key.
void* km_dup(const void* kd, int selection) {
  const auto* k = static_cast<const Key*>(kd);
  auto* d = new Key;
  if (selection & kDomain) d->group = k->group;
  if (selection & kPub) {
    // The flag is copied, not set, so a part missing in the source is missing in the copy.
    d->has_pub = k->has_pub;
    std::memcpy(d->pub, k->pub, 16);
  }
  if (selection & kPriv) {
    d->has_priv = k->has_priv;
    std::memcpy(d->priv, k->priv, 16);
  }
  return d;
}

const TSRL_PARAM kGettable[] = {
    {"bits", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {"security-bits", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {"max-size", TSRL_PARAM_INTEGER, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* km_gettable(void*) { return kGettable; }

// The figures of a key with a public part: 128 bits, 64 security bits, 16 bytes.
int km_get_params(void* kd, TSRL_PARAM params[]) {
  const auto* k = static_cast<const Key*>(kd);
  // Without a public part the figures are left unanswered, yet the call succeeds. A figure that
  // was not asked for is skipped in the same way.
  if (k->has_pub) {
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "bits"); p && !TSRL_PARAM_set_int(p, 128))
      return 0;
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "security-bits"); p && !TSRL_PARAM_set_int(p, 64))
      return 0;
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "max-size"); p && !TSRL_PARAM_set_int(p, 16))
      return 0;
  }
  // The digest names come from the test's switches and not from the key, so they apply to keys of
  // both providers.
  if (g_rec.mandatory_digest != nullptr)
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "mandatory-digest");
        p && !TSRL_PARAM_set_utf8_string(p, g_rec.mandatory_digest))
      return 0;
  if (g_rec.default_digest != nullptr)
    if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "default-digest");
        p && !TSRL_PARAM_set_utf8_string(p, g_rec.default_digest))
      return 0;
  return 1;
}

// State of one generation, from km_gen_init to km_gen_cleanup. The default group applies when
// neither a template nor a parameter replaces it.
struct GenCtx {
  int selection;
  std::string group = "g1";
  uint8_t seed = 1;
};

void* km_gen_init(void*, int selection, const TSRL_PARAM[]) {
  if (g_rec.fail_gen_init) return nullptr;
  return new GenCtx{selection};
}

// Takes only the group from the template, and refuses a template without one.
int km_gen_set_template(void* genctx, void* templ) {
  auto* g = static_cast<GenCtx*>(genctx);
  const auto* t = static_cast<const Key*>(templ);
  if (t == nullptr || t->group.empty()) return 0;
  g->group = t->group;
  return 1;
}

int km_gen_set_params(void* genctx, const TSRL_PARAM params[]) {
  auto* g = static_cast<GenCtx*>(genctx);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "group")) {
    char buf[32] = {};
    char* out = buf;
    if (!TSRL_PARAM_get_utf8_string(p, &out, sizeof(buf))) return 0;
    g->group = buf;
  }
  return 1;
}
const TSRL_PARAM kGenSettable[] = {{"group", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
                                   {nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM* km_gen_settable(void*, void*) { return kGenSettable; }

// Reports progress first and allocates the key afterwards, so a callback that stops the generation
// leaves nothing to free.
void* km_gen(void* genctx, TSRL_CALLBACK* cb, void* cbarg) {
  auto* g = static_cast<GenCtx*>(genctx);
  for (int i = 0; i < g_rec.progress_reports; ++i) {
    // Different values in each report let a test tell them apart: 7 and 0 first, then 8 and 3.
    int potential = 7 + i, iteration = 3 * i;
    TSRL_PARAM progress[] = {TSRL_PARAM_construct_int("potential", &potential),
                             TSRL_PARAM_construct_int("iteration", &iteration),
                             TSRL_PARAM_construct_end()};
    if (cb != nullptr && !cb(progress, cbarg)) return nullptr;
  }
  auto* k = new Key;
  k->group = g->group;
  // A selection without key bits yields a key with a group only. The seed moves on with each key,
  // so one context gives different keys, while two new contexts both begin with seed 1.
  if (g->selection & (kPriv | kPub)) *k = make_key(g->group, g->seed++);
  return k;
}

void km_gen_cleanup(void* genctx) { delete static_cast<GenCtx*>(genctx); }

// Dispatch tables hold one generic function type, so the compiler no longer checks signatures: a
// function must have exactly the type its slot is called with.
#define FN(f) reinterpret_cast<void (*)()>(f)
const TSRL_DISPATCH kFull[] = {
    {TSRL_FUNC_KEYMGMT_NEW, FN(km_new)},
    {TSRL_FUNC_KEYMGMT_FREE, FN(km_free)},
    {TSRL_FUNC_KEYMGMT_HAS, FN(km_has)},
    {TSRL_FUNC_KEYMGMT_VALIDATE, FN(km_validate)},
    {TSRL_FUNC_KEYMGMT_MATCH, FN(km_match)},
    {TSRL_FUNC_KEYMGMT_IMPORT, FN(km_import)},
    {TSRL_FUNC_KEYMGMT_IMPORT_TYPES, FN(km_types)},
    {TSRL_FUNC_KEYMGMT_EXPORT, FN(km_export)},
    {TSRL_FUNC_KEYMGMT_EXPORT_TYPES, FN(km_types)},
    {TSRL_FUNC_KEYMGMT_DUP, FN(km_dup)},
    {TSRL_FUNC_KEYMGMT_GET_PARAMS, FN(km_get_params)},
    {TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, FN(km_gettable)},
    {TSRL_FUNC_KEYMGMT_GEN_INIT, FN(km_gen_init)},
    {TSRL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, FN(km_gen_set_template)},
    {TSRL_FUNC_KEYMGMT_GEN_SET_PARAMS, FN(km_gen_set_params)},
    {TSRL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, FN(km_gen_settable)},
    {TSRL_FUNC_KEYMGMT_GEN, FN(km_gen)},
    {TSRL_FUNC_KEYMGMT_GEN_CLEANUP, FN(km_gen_cleanup)},
    {0, nullptr},
};
// Without validate, match and dup.
const TSRL_DISPATCH kPlain[] = {
    {TSRL_FUNC_KEYMGMT_NEW, FN(km_new)},
    {TSRL_FUNC_KEYMGMT_FREE, FN(km_free)},
    {TSRL_FUNC_KEYMGMT_HAS, FN(km_has)},
    {TSRL_FUNC_KEYMGMT_IMPORT, FN(km_import)},
    {TSRL_FUNC_KEYMGMT_IMPORT_TYPES, FN(km_types)},
    {TSRL_FUNC_KEYMGMT_EXPORT, FN(km_export)},
    {TSRL_FUNC_KEYMGMT_EXPORT_TYPES, FN(km_types)},
    {TSRL_FUNC_KEYMGMT_GET_PARAMS, FN(km_get_params)},
    {TSRL_FUNC_KEYMGMT_GETTABLE_PARAMS, FN(km_gettable)},
    {TSRL_FUNC_KEYMGMT_GEN_INIT, FN(km_gen_init)},
    {TSRL_FUNC_KEYMGMT_GEN, FN(km_gen)},
    {TSRL_FUNC_KEYMGMT_GEN_CLEANUP, FN(km_gen_cleanup)},
    {0, nullptr},
};

// Both providers use the same two dispatch tables. kPlain has no template or parameter slots for
// generation either, so a generated TOY key with key parts or without has the group "g1".
const TSRL_ALGORITHM kAlpha[] = {
    {"EC:id-ecPublicKey", "provider=alpha", kFull, "alpha toy EC"},
    {"RSA:rsaEncryption", "provider=alpha", kFull, "alpha toy RSA"},
    {"TOY:TOY-ALIAS", "provider=alpha", kPlain, "alpha toy"},
    {"X448", "provider=alpha", kFull, "alpha toy X448"},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kBeta[] = {
    {"EC:id-ecPublicKey", "provider=beta", kFull, "beta toy EC"},
    {"RSA:rsaEncryption", "provider=beta", kFull, "beta toy RSA"},
    {"TOY:TOY-ALIAS", "provider=beta", kPlain, "beta toy"},
    {"X448", "provider=beta", kFull, "beta toy X448"},
    {nullptr, nullptr, nullptr, nullptr},
};

// The table is a template argument because the query function is handed out as a bare pointer and
// its context argument is not used; each provider gets its own instance.
template <const TSRL_ALGORITHM* Table>
const TSRL_ALGORITHM* query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  return operation_id == TSRL_OP_KEYMGMT ? Table : nullptr;
}

// Only its address is used, as a provider context that is not null.
int dummy_ctx;

template <const TSRL_ALGORITHM* Table>
int init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out, void** provctx) {
  // Static because the caller keeps reading the table after init has returned.
  static const TSRL_DISPATCH dispatch[] = {
      {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(query<Table>)},
      {0, nullptr},
  };
  *out = dispatch;
  *provctx = &dummy_ctx;
  return 1;
}
#undef FN

}  // namespace

const TSRL_DISPATCH* full_dispatch() { return kFull; }

// The same group and seed give the same key, so a test can rebuild an expected key. Seed 1 in "g1"
// gives private bytes from 0x1F upwards and public bytes beginning with 0xDD.
Key make_key(const std::string& group, uint8_t seed) {
  Key k;
  k.group = group;
  k.has_pub = k.has_priv = true;
  for (int i = 0; i < 16; ++i) {
    // The cast wraps the value to a byte: seed 21 gives 651, stored as 0x8B. As 31 is odd, two
    // different seeds give different first bytes.
    k.priv[i] = static_cast<uint8_t>(seed * 31 + i);
    k.pub[i] = k.priv[i] ^ mask_of(group);
  }
  return k;
}

int alpha_init(const TSRL_CORE_HANDLE* h, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
               void** provctx) {
  return init<kAlpha>(h, in, out, provctx);
}
int beta_init(const TSRL_CORE_HANDLE* h, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
              void** provctx) {
  return init<kBeta>(h, in, out, provctx);
}

}  // namespace toy
