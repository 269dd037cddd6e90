/*
 * Implements a provider whose store loader turns the letters of a URI into objects, one per load.
 * The `init` function hands out the dispatch table holding `query`, which returns the loader table
 * for the store operation. A successful open allocates a context, loads step through its letters
 * until eof reports the end, and close frees it. Counts and parameters go to the global `g_rec`,
 * which outlives the contexts and also supplies the data of the 'd' object.
 */
#include "toy_store.h"

#include <cstring>

#include "tessrel/params.h"
#include "toy_provider.h"

namespace toystore {

Record g_rec;

namespace {

// State of one open store, owned by the caller from `st_open` to `st_close`. `next` is the index
// of the next letter and never passes `objects.size()`.
struct LoaderCtx {
  std::string objects;
  size_t next = 0;
  std::string der;  // the bytes of the last key by value
};

void* st_open(void*, const char* uri) {
  // Only the exact text "toy:!" is refused: "toy:!n" opens, and its '!' then fails as a load. A
  // refused open is not counted, so `opens` and `closes` match once each opened context is closed.
  if (std::strncmp(uri, "toy:", 4) != 0 || std::strcmp(uri, "toy:!") == 0) return nullptr;
  ++g_rec.opens;
  auto* c = new LoaderCtx;
  c->objects = uri + 4;
  return c;
}

const TSRL_PARAM kSettable[] = {{"subject", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
                                {"alias", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
                                {"expect", TSRL_PARAM_INTEGER, nullptr, 0, 0},
                                {nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM* st_settable(void*) { return kSettable; }

int st_set_ctx_params(void*, const TSRL_PARAM params[]) {
  const TSRL_PARAM* p;
  // Converted first, so a bad "expect" returns 0 before any of the strings below is recorded.
  if ((p = TSRL_PARAM_locate_const(params, "expect")) != nullptr &&
      !TSRL_PARAM_get_int(p, &g_rec.expect))
    return 0;
  if ((p = TSRL_PARAM_locate_const(params, "subject")) != nullptr)
    g_rec.last_subject_der.assign(static_cast<const char*>(p->data), p->data_size);
  if ((p = TSRL_PARAM_locate_const(params, "alias")) != nullptr)
    g_rec.last_alias.assign(static_cast<const char*>(p->data), p->data_size);
  if ((p = TSRL_PARAM_locate_const(params, "properties")) != nullptr)
    g_rec.last_properties.assign(static_cast<const char*>(p->data), p->data_size);
  return 1;
}

int st_load(void* lc, TSRL_CALLBACK* object_cb, void* object_cbarg, TSRL_PASSPHRASE_CALLBACK*,
            void*) {
  auto* c = static_cast<LoaderCtx*>(lc);
  if (c->next >= c->objects.size()) return 0;
  // The position moves on before the letter is examined, so a failed load uses up its letter too.
  // With "toy:xn" the first load returns 0 and the second yields "name/1".
  const size_t i = c->next++;
  const char what = c->objects[i];
  int type = TSRL_OBJECT_UNKNOWN;
  std::string name = "name/" + std::to_string(i);
  size_t ref = i;
  switch (what) {
    case 'n': {
      type = TSRL_OBJECT_NAME;
      // Room for type, data, the optional description and the terminator.
      TSRL_PARAM params[4];
      int n = 0;
      params[n++] = TSRL_PARAM_construct_int("type", &type);
      params[n++] = TSRL_PARAM_construct_utf8_string("data", name.data(), 0);
      if (i % 2 == 0)
        params[n++] = TSRL_PARAM_construct_utf8_string("desc", const_cast<char*>("even"), 0);
      params[n] = TSRL_PARAM_construct_end();
      return object_cb(params, object_cbarg);
    }
    case 'r': {
      type = TSRL_OBJECT_PKEY;
      TSRL_PARAM params[] = {
          TSRL_PARAM_construct_int("type", &type),
          TSRL_PARAM_construct_utf8_string("data-type", const_cast<char*>("TOY"), 0),
          TSRL_PARAM_construct_octet_string("reference", &ref, sizeof(ref)),
          TSRL_PARAM_construct_end()};
      return object_cb(params, object_cbarg);
    }
    case 'v':
    case 'p': {
      const bool priv = what == 'v';
      // Kept in the context because the parameters only point at the bytes; the next by-value key
      // overwrites them. The position is cut to 8 bits, so position 256 gives `make_key` the same
      // argument as position 0.
      c->der = toyed::der_of(toyed::make_key(static_cast<uint8_t>(i), priv), priv);
      type = TSRL_OBJECT_PKEY;
      TSRL_PARAM params[] = {
          TSRL_PARAM_construct_int("type", &type),
          TSRL_PARAM_construct_utf8_string("data-type", const_cast<char*>("TOY"), 0),
          TSRL_PARAM_construct_utf8_string(
              "data-structure", const_cast<char*>(priv ? "PrivateKeyInfo" : "SubjectPublicKeyInfo"),
              0),
          TSRL_PARAM_construct_octet_string("data", c->der.data(), c->der.size()),
          TSRL_PARAM_construct_end()};
      return object_cb(params, object_cbarg);
    }
    case 'd': {
      // Type, label and bytes are read from `g_rec` at load time, not at open, so a test must set
      // them before this load.
      type = g_rec.data_object_type;
      TSRL_PARAM params[] = {
          TSRL_PARAM_construct_int("type", &type),
          TSRL_PARAM_construct_utf8_string("data-type", g_rec.data_type.data(), 0),
          TSRL_PARAM_construct_octet_string("data", g_rec.data.data(), g_rec.data.size()),
          TSRL_PARAM_construct_end()};
      return object_cb(params, object_cbarg);
    }
    case 'c': {
      type = TSRL_OBJECT_CERT;
      TSRL_PARAM params[] = {
          TSRL_PARAM_construct_int("type", &type),
          TSRL_PARAM_construct_octet_string("data", const_cast<char*>("junk"), 4),
          TSRL_PARAM_construct_end()};
      return object_cb(params, object_cbarg);
    }
    default:
      return 0;
  }
}

int st_eof(void* lc) {
  auto* c = static_cast<LoaderCtx*>(lc);
  // True straight after opening an empty list, and after the last letter even if its load failed.
  return c->next >= c->objects.size();
}

int st_close(void* lc) {
  ++g_rec.closes;
  delete static_cast<LoaderCtx*>(lc);
  return 1;
}

// The key a reference stands for: the toy key of that position.
int st_export(void*, const void* ref, size_t ref_sz, TSRL_CALLBACK* cb, void* cbarg) {
  // A reference is the raw bytes of the `size_t` position that the 'r' object hands out, so any
  // other size is refused.
  if (ref_sz != sizeof(size_t)) return 0;
  size_t i = 0;
  std::memcpy(&i, ref, sizeof(i));
  toyed::Key k = toyed::make_key(static_cast<uint8_t>(i));
  TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("pub", k.pub, 8),
                         TSRL_PARAM_construct_octet_string("priv", k.priv, 8),
                         TSRL_PARAM_construct_end()};
  return cb(params, cbarg);
}

int st_delete(void*, const char* uri, const TSRL_PARAM[], TSRL_PASSPHRASE_CALLBACK*, void*) {
  // Reports success for this one URI only; nothing is removed and `g_rec` is not changed.
  return std::strcmp(uri, "toy:deletable") == 0;
}

// The cast drops the signature, so the compiler cannot check that an entry fits its function id;
// the caller must cast back to the true type.
#define FN(f) reinterpret_cast<void (*)()>(f)
const TSRL_DISPATCH kLoader[] = {
    {TSRL_FUNC_STORE_OPEN, FN(st_open)},
    {TSRL_FUNC_STORE_SETTABLE_CTX_PARAMS, FN(st_settable)},
    {TSRL_FUNC_STORE_SET_CTX_PARAMS, FN(st_set_ctx_params)},
    {TSRL_FUNC_STORE_LOAD, FN(st_load)},
    {TSRL_FUNC_STORE_EOF, FN(st_eof)},
    {TSRL_FUNC_STORE_CLOSE, FN(st_close)},
    {TSRL_FUNC_STORE_EXPORT_OBJECT, FN(st_export)},
    {TSRL_FUNC_STORE_DELETE, FN(st_delete)},
    {0, nullptr},
};
// Without eof: refused.
const TSRL_DISPATCH kIncomplete[] = {
    {TSRL_FUNC_STORE_OPEN, FN(st_open)},
    {TSRL_FUNC_STORE_LOAD, FN(st_load)},
    {TSRL_FUNC_STORE_CLOSE, FN(st_close)},
    {0, nullptr},
};
const TSRL_ALGORITHM kLoaders[] = {
    {"toy", "provider=toystore", kLoader, "toy store"},
    {"half", "provider=toystore", kIncomplete, "incomplete"},
    {nullptr, nullptr, nullptr, nullptr},
};

const TSRL_ALGORITHM* query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  // Any other operation gets a null table.
  return operation_id == TSRL_OP_STORE ? kLoaders : nullptr;
}

// Only its address is used, as a non-null provider context; the functions here ignore that
// argument.
int dummy_ctx;
const TSRL_DISPATCH kDispatch[] = {{TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(query)}, {0, nullptr}};

}  // namespace

int init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out, void** provctx) {
  *out = kDispatch;
  *provctx = &dummy_ctx;
  return 1;
}

}  // namespace toystore
