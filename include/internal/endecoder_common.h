// Helpers shared by the key encoders and decoders of the built-in providers: one DER object from
// a core stream, the key-management operations a key type's dispatch table offers, and the
// "properties" parameter their contexts take.
#pragma once

#include <cstddef>

#include "internal/provider_ctx.h"
#include "tessrel/core.h"
#include "tessrel/core_dispatch.h"

// Reads one complete DER or BER object from the core stream into a new buffer (the caller frees
// it, wiping it when it may hold a private key). 0 when the stream cannot be wrapped or no
// complete object can be read.
[[nodiscard]] int tsrl_read_der(PROV_CTX* provctx, TSRL_CORE_BIO* cin, unsigned char** data,
                                long* len);

// The key-management operations of a dispatch table (new 1, free 10, import 40, export 42);
// null when the table has none.
TSRL_FUNC_keymgmt_new_fn* tsrl_prov_get_keymgmt_new(const TSRL_DISPATCH* fns);
TSRL_FUNC_keymgmt_free_fn* tsrl_prov_get_keymgmt_free(const TSRL_DISPATCH* fns);
TSRL_FUNC_keymgmt_import_fn* tsrl_prov_get_keymgmt_import(const TSRL_DISPATCH* fns);
TSRL_FUNC_keymgmt_export_fn* tsrl_prov_get_keymgmt_export(const TSRL_DISPATCH* fns);

// A new key imported from params through the table's new, import and free; null (without an
// error entry) when an operation is missing or the import fails.
void* tsrl_prov_import_key(const TSRL_DISPATCH* fns, void* provctx, int selection,
                           const TSRL_PARAM params[]);
void tsrl_prov_free_key(const TSRL_DISPATCH* fns, void* key);

// The object callback of a decoder that made a key: "type" 2 (key), "data-type" and "reference"
// (the bytes of *key, the caller's own key pointer: a key management of the same provider takes
// the key by clearing it there, so the caller frees what *key then holds); the callback's
// result.
[[nodiscard]] int tsrl_prov_report_key(TSRL_CALLBACK* data_cb, void* data_cbarg,
                                       const char* data_type, void** key);
// The export_object of a key decoder: the key of a pointer-sized reference exported through the
// table's export operation with the decoder's latest selection, everything when that is 0; 0
// for another reference size or a table without export.
[[nodiscard]] int tsrl_prov_export_key(const TSRL_DISPATCH* fns, int selection,
                                       const void* reference, size_t reference_sz,
                                       TSRL_CALLBACK* export_cb, void* export_cbarg);

namespace tsrl::prov {

// The property query of a coder context: at most 255 characters and the terminator.
inline constexpr size_t kCoderPropqSize = 256;

// The one settable parameter of the coder contexts that take a property query.
const TSRL_PARAM* coder_settable_propq(void* provctx);
// Copies "properties", when present, into propq (kCoderPropqSize bytes); 0 for a value that is
// not a UTF-8 string or does not fit.
[[nodiscard]] int coder_set_propq(char* propq, const TSRL_PARAM params[]);

}  // namespace tsrl::prov
