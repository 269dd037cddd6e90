// The encoder and decoder methods, contexts and instances as the library's modules see them,
// and the method fetch they share with the store loaders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/passphrase.h"
#include "internal/property.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/decoder.h"
#include "tessrel/encoder.h"
#include "tessrel/stack.h"

namespace tsrl::ed {

// One kind of provider method fetched from a store of its own in the library context.
struct FetchKind {
  int store_index;  // tsrl_lib_ctx_get_data index of the kind's method store
  int operation_id;
  int err_lib;      // the library of the kind's errors
  bool whole_name;  // the name is one name (a scheme), not a colon-separated list
  // Builds the method from an entry whose names stand under name_id; null refuses it.
  void* (*from_algorithm)(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
  int (*up_ref)(void* method);
  void (*free)(void* method);
  // Raises the error of a fetch that found nothing.
  void (*report)(bool unsupported, TSRL_LIB_CTX* libctx, const char* name, int name_id,
                 const char* propq);
};

[[nodiscard]] void* method_fetch(const FetchKind& kind, TSRL_LIB_CTX* libctx, const char* name,
                                 const char* propq);
// 0 when the methods could not all be listed (fn may have seen some).
int method_do_all(const FetchKind& kind, TSRL_LIB_CTX* libctx, void (*fn)(void* method, void* arg),
                  void* arg);
int method_store_flush(const FetchKind& kind, TSRL_LIB_CTX* libctx);
int method_store_remove_provider(const FetchKind& kind, TSRL_PROVIDER* prov);

// The shared fields of a fetched encoder or decoder.
struct MethodBase {
  TSRL_PROVIDER* prov;
  int name_id;
  char* name;
  const TSRL_ALGORITHM* algodef;
  TSRL_PROPERTY_LIST* parsed_propdef;
  int32_t refcnt;  // changed by tsrl::refcount_add
};

}  // namespace tsrl::ed

struct tsrl_encoder_st {
  tsrl::ed::MethodBase base;
  TSRL_FUNC_encoder_newctx_fn* newctx;
  TSRL_FUNC_encoder_freectx_fn* freectx;
  TSRL_FUNC_encoder_get_params_fn* get_params;
  TSRL_FUNC_encoder_gettable_params_fn* gettable_params;
  TSRL_FUNC_encoder_set_ctx_params_fn* set_ctx_params;
  TSRL_FUNC_encoder_settable_ctx_params_fn* settable_ctx_params;
  TSRL_FUNC_encoder_does_selection_fn* does_selection;
  TSRL_FUNC_encoder_encode_fn* encode;
  TSRL_FUNC_encoder_import_object_fn* import_object;
  TSRL_FUNC_encoder_free_object_fn* free_object;
};

struct tsrl_encoder_instance_st {
  TSRL_ENCODER* encoder;
  void* encoderctx;  // null for an encoder without newctx
  const char* output_type;
  const char* output_structure;
};

struct tsrl_encoder_ctx_st {
  int selection;
  const char* output_type;
  const char* output_structure;
  TESSREL_STACK* encoder_insts;
  TSRL_ENCODER_CONSTRUCT* construct;
  TSRL_ENCODER_CLEANUP* cleanup;
  void* construct_data;
  TSRL_PASSPHRASE_DATA pwdata;
};

struct tsrl_decoder_st {
  tsrl::ed::MethodBase base;
  TSRL_FUNC_decoder_newctx_fn* newctx;
  TSRL_FUNC_decoder_freectx_fn* freectx;
  TSRL_FUNC_decoder_get_params_fn* get_params;
  TSRL_FUNC_decoder_gettable_params_fn* gettable_params;
  TSRL_FUNC_decoder_set_ctx_params_fn* set_ctx_params;
  TSRL_FUNC_decoder_settable_ctx_params_fn* settable_ctx_params;
  TSRL_FUNC_decoder_does_selection_fn* does_selection;
  TSRL_FUNC_decoder_decode_fn* decode;
  TSRL_FUNC_decoder_export_object_fn* export_object;
};

struct tsrl_decoder_instance_st {
  TSRL_DECODER* decoder;
  void* decoderctx;  // null for a decoder without newctx
  const char* input_type;
  const char* input_structure;
  int input_type_id;
  unsigned flag_input_structure_was_set : 1;
};

struct tsrl_decoder_ctx_st {
  const char* start_input_type;
  const char* input_structure;
  int selection;
  TESSREL_STACK* decoder_insts;
  TSRL_DECODER_CONSTRUCT* construct;
  TSRL_DECODER_CLEANUP* cleanup;
  void* construct_data;
  TSRL_PASSPHRASE_DATA pwdata;
};

// Encoders.
const TSRL_PROPERTY_LIST* tsrl_encoder_parsed_properties(const TSRL_ENCODER* encoder);
int tsrl_encoder_get_number(const TSRL_ENCODER* encoder);
int tsrl_encoder_store_cache_flush(TSRL_LIB_CTX* libctx);
int tsrl_encoder_store_remove_all_provided(TSRL_PROVIDER* prov);
void tsrl_encoder_instance_free(TSRL_ENCODER_INSTANCE* encoder_inst);
// TSRL_DECODER_do_all_provided that tells whether every decoder could be listed.
[[nodiscard]] int tsrl_decoder_do_all_provided(TSRL_LIB_CTX* libctx,
                                               void (*fn)(TSRL_DECODER*, void*), void* arg);
// TSRL_ENCODER_do_all_provided that tells whether every encoder could be listed.
[[nodiscard]] int tsrl_encoder_do_all_provided(TSRL_LIB_CTX* libctx,
                                               void (*fn)(TSRL_ENCODER*, void*), void* arg);
// Whether one of the context's encoders writes its output type in its output structure (either
// unset: any); without one, the form is not offered at all.
[[nodiscard]] bool tsrl_encoder_ctx_offers_output(const TSRL_ENCODER_CTX* ctx);

// Decoders.
// A decoder method built from one algorithm row; a null provider makes a decoder of the library's
// own, as the store loaders' local decoders are.
void* tsrl_decoder_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov);
const TSRL_PROPERTY_LIST* tsrl_decoder_parsed_properties(const TSRL_DECODER* decoder);
int tsrl_decoder_get_number(const TSRL_DECODER* decoder);
int tsrl_decoder_fast_is_a(TSRL_DECODER* decoder, const char* name, int* id_cache);
int tsrl_decoder_store_cache_flush(TSRL_LIB_CTX* libctx);
int tsrl_decoder_store_remove_all_provided(TSRL_PROVIDER* prov);
TSRL_DECODER_INSTANCE* tsrl_decoder_instance_new(TSRL_DECODER* decoder, void* decoderctx);
TSRL_DECODER_INSTANCE* tsrl_decoder_instance_dup(const TSRL_DECODER_INSTANCE* src);
void tsrl_decoder_instance_free(TSRL_DECODER_INSTANCE* decoder_inst);
[[nodiscard]] int tsrl_decoder_ctx_add_decoder_inst(TSRL_DECODER_CTX* ctx,
                                                    TSRL_DECODER_INSTANCE* di);

// The decoder-template cache of a library context (its decoder-cache slot).
[[nodiscard]] void* tsrl_decoder_cache_new(TSRL_LIB_CTX* libctx);
void tsrl_decoder_cache_free(void* cache);
int tsrl_decoder_cache_flush(TSRL_LIB_CTX* libctx);
// The number of templates the cache holds (0 without a cache).
int tsrl_decoder_cache_count(TSRL_LIB_CTX* libctx);
// Templates beyond this many are built for the request and not kept.
inline constexpr int kDecoderCacheMaxEntries = 64;
