// Helpers shared by the key encoders and decoders of the built-in providers.
#include "internal/endecoder_common.h"

#include <cstring>

#include "internal/asn1.h"
#include "internal/keymgmts.h"
#include "internal/mem.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/params.h"

namespace {

// The function of the given id in a {0, null}-terminated dispatch table.
void (*keymgmt_fn(const TSRL_DISPATCH* fns, int id))() {
  // A null table counts as an empty one, so the getters below return null for it instead of
  // reading through it.
  if (fns == nullptr) return nullptr;
  for (; fns->function_id != 0; ++fns)
    if (fns->function_id == id) return fns->function;
  return nullptr;
}

// The object type of a key in the object callback, and every key part.
constexpr int kObjectTypeKey = 2;
constexpr int kSelectAll = kKeymgmtPrivate | kKeymgmtPublic | kKeymgmtAllParams;

constexpr TSRL_PARAM kSettablePropq[] = {
    {"properties", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};

}  // namespace

// Reads one DER object from the core BIO into a fresh buffer. On 1 the caller owns *data and must
// free it; on 0 neither *data nor *len has been written.
int tsrl_read_der(PROV_CTX* provctx, TSRL_CORE_BIO* cin, unsigned char** data, long* len) {
  BIO* in = cin != nullptr ? tsrl_prov_bio_from_core(provctx, cin) : nullptr;
  if (in == nullptr) return 0;
  BUF_MEM* mem = nullptr;
  const int n = asn1_d2i_read_bio(in, &mem);
  BIO_free(in);
  // A failed read may still leave a partly filled buffer behind, so both the bytes and the record
  // are released here, the bytes wiped first because they may be key material.
  if (n < 0 || mem == nullptr) {
    if (mem != nullptr) {
      TSRL_clear_free(mem->data, mem->max);
      TSRL_free(mem);
    }
    return 0;
  }
  *data = reinterpret_cast<unsigned char*>(mem->data);
  *len = static_cast<long>(mem->length);
  TSRL_free(mem);  // the record only: its bytes now belong to the caller
  return 1;
}

// The four getters cast the untyped table entry back to its real signature. The cast is sound as
// long as the id matches the type, and null comes back when the table has no such entry.
TSRL_FUNC_keymgmt_new_fn* tsrl_prov_get_keymgmt_new(const TSRL_DISPATCH* fns) {
  return reinterpret_cast<TSRL_FUNC_keymgmt_new_fn*>(keymgmt_fn(fns, TSRL_FUNC_KEYMGMT_NEW));
}

TSRL_FUNC_keymgmt_free_fn* tsrl_prov_get_keymgmt_free(const TSRL_DISPATCH* fns) {
  return reinterpret_cast<TSRL_FUNC_keymgmt_free_fn*>(keymgmt_fn(fns, TSRL_FUNC_KEYMGMT_FREE));
}

TSRL_FUNC_keymgmt_import_fn* tsrl_prov_get_keymgmt_import(const TSRL_DISPATCH* fns) {
  return reinterpret_cast<TSRL_FUNC_keymgmt_import_fn*>(keymgmt_fn(fns, TSRL_FUNC_KEYMGMT_IMPORT));
}

TSRL_FUNC_keymgmt_export_fn* tsrl_prov_get_keymgmt_export(const TSRL_DISPATCH* fns) {
  return reinterpret_cast<TSRL_FUNC_keymgmt_export_fn*>(keymgmt_fn(fns, TSRL_FUNC_KEYMGMT_EXPORT));
}

// Builds a provider key from params through the key manager's own functions. The caller owns the
// result and releases it with tsrl_prov_free_key and the same table; null means nothing is left to
// free.
void* tsrl_prov_import_key(const TSRL_DISPATCH* fns, void* provctx, int selection,
                           const TSRL_PARAM params[]) {
  TSRL_FUNC_keymgmt_new_fn* kmgmt_new = tsrl_prov_get_keymgmt_new(fns);
  TSRL_FUNC_keymgmt_free_fn* kmgmt_free = tsrl_prov_get_keymgmt_free(fns);
  TSRL_FUNC_keymgmt_import_fn* kmgmt_import = tsrl_prov_get_keymgmt_import(fns);
  // All three functions are required before a key is made: without the free function, a key whose
  // import failed could not be released.
  if (kmgmt_new == nullptr || kmgmt_free == nullptr || kmgmt_import == nullptr) return nullptr;
  void* key = kmgmt_new(provctx);
  if (key == nullptr || !kmgmt_import(key, selection, params)) {
    kmgmt_free(key);
    return nullptr;
  }
  return key;
}

// Does nothing when the table lacks a free function.
void tsrl_prov_free_key(const TSRL_DISPATCH* fns, void* key) {
  if (TSRL_FUNC_keymgmt_free_fn* kmgmt_free = tsrl_prov_get_keymgmt_free(fns)) kmgmt_free(key);
}

// Hands a decoded key to the callback by reference. The octet string is the pointer variable
// itself, sizeof(void*) bytes at key, not the key's contents, so *key must stay valid during the
// call. The callback's result is returned as is.
int tsrl_prov_report_key(TSRL_CALLBACK* data_cb, void* data_cbarg, const char* data_type,
                         void** key) {
  int object_type = kObjectTypeKey;
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_int("type", &object_type),
      TSRL_PARAM_construct_utf8_string("data-type", const_cast<char*>(data_type), 0),
      TSRL_PARAM_construct_octet_string("reference", key, sizeof(*key)),
      TSRL_PARAM_construct_end(),
  };
  return data_cb(params, data_cbarg);
}

// The counterpart of tsrl_prov_report_key: reference holds the bytes of a key pointer, so any size
// other than sizeof(void*) is refused before it is read.
int tsrl_prov_export_key(const TSRL_DISPATCH* fns, int selection, const void* reference,
                         size_t reference_sz, TSRL_CALLBACK* export_cb, void* export_cbarg) {
  TSRL_FUNC_keymgmt_export_fn* kmgmt_export = tsrl_prov_get_keymgmt_export(fns);
  if (reference_sz != sizeof(void*) || kmgmt_export == nullptr) return 0;
  void* keydata = nullptr;
  // Copied bytewise, as the reference need not be aligned for a pointer.
  std::memcpy(&keydata, reference, sizeof(keydata));
  // Selection 0 asks for nothing in particular and is widened to the private key, public key and
  // all parameters.
  return kmgmt_export(keydata, selection == 0 ? kSelectAll : selection, export_cb, export_cbarg);
}

namespace tsrl::prov {

const TSRL_PARAM* coder_settable_propq(void*) { return kSettablePropq; }

// The buffer at propq must hold kCoderPropqSize bytes. A missing "properties" entry is a success
// that leaves it unchanged; an entry of another type fails.
int coder_set_propq(char* propq, const TSRL_PARAM params[]) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "properties");
  if (p == nullptr) return 1;
  char* out = propq;
  return p->data_type == TSRL_PARAM_UTF8_STRING &&
         TSRL_PARAM_get_utf8_string(p, &out, kCoderPropqSize);
}

}  // namespace tsrl::prov
