// Decoder methods: built from a provider's dispatch table, fetched from the library context's
// decoder store, reference counted, and their accessors.
#include "internal/cryptlib.h"
#include "internal/namemap.h"
#include "method_common.h"

using tsrl::ed::take;

namespace {

// Turns a provider's dispatch table into a decoder method and gives callers access to it. The
// shared builder gets bind and complete from tsrl_decoder_from_algorithm: bind sorts the table's
// functions into typed fields and skips ids it does not know, and complete judges whether the
// result is usable. kDecoderKind carries that constructor and the reference callbacks into the
// shared fetch, flush and walk helpers, which handle methods as void pointers. Functions a
// provider may leave out are tested for null before they are called through tsrl::bridge.
void bind(TSRL_DECODER* d, const TSRL_DISPATCH* f) {
  void (*fn)() = f->function;
  switch (f->function_id) {
    case TSRL_FUNC_DECODER_NEWCTX:
      take(d->newctx, fn);
      break;
    case TSRL_FUNC_DECODER_FREECTX:
      take(d->freectx, fn);
      break;
    case TSRL_FUNC_DECODER_GET_PARAMS:
      take(d->get_params, fn);
      break;
    case TSRL_FUNC_DECODER_GETTABLE_PARAMS:
      take(d->gettable_params, fn);
      break;
    case TSRL_FUNC_DECODER_SET_CTX_PARAMS:
      take(d->set_ctx_params, fn);
      break;
    case TSRL_FUNC_DECODER_SETTABLE_CTX_PARAMS:
      take(d->settable_ctx_params, fn);
      break;
    case TSRL_FUNC_DECODER_DOES_SELECTION:
      take(d->does_selection, fn);
      break;
    case TSRL_FUNC_DECODER_DECODE:
      take(d->decode, fn);
      break;
    case TSRL_FUNC_DECODER_EXPORT_OBJECT:
      take(d->export_object, fn);
      break;
    default:
      break;
  }
}

// newctx and freectx must come together or not at all, because a context without its destructor
// could not be released; decode is required. A table with decode alone passes, while one with
// newctx and decode but no freectx is refused.
bool complete(const TSRL_DECODER* d) {
  return (d->newctx == nullptr) == (d->freectx == nullptr) && d->decode != nullptr;
}

int up_ref_cb(void* m) { return tsrl::ed::up_ref(static_cast<TSRL_DECODER*>(m)); }
void free_cb(void* m) { tsrl::ed::release(static_cast<TSRL_DECODER*>(m)); }

void report(bool unsupported, TSRL_LIB_CTX* libctx, const char* name, int id, const char* propq) {
  tsrl::ed::report_fetch(ERR_LIB_TSRL_DECODER, unsupported, libctx, name, id, propq);
}

// Ties the decoder store and operation to the casts above. The callbacks turn void pointers
// straight back into TSRL_DECODER, so nothing but decoders may be handled under this kind.
constexpr tsrl::ed::FetchKind kDecoderKind = {
    TSRL_LIB_CTX_DECODER_STORE_INDEX,
    TSRL_OP_DECODER,
    ERR_LIB_TSRL_DECODER,
    false,
    tsrl_decoder_from_algorithm,
    up_ref_cb,
    free_cb,
    report,
};

}  // namespace

void* tsrl_decoder_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  return tsrl::ed::from_algorithm<TSRL_DECODER>(name_id, algodef, prov, ERR_LIB_TSRL_DECODER, bind,
                                                complete);
}

const TSRL_PROPERTY_LIST* tsrl_decoder_parsed_properties(const TSRL_DECODER* decoder) {
  if (decoder == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  return decoder->base.parsed_propdef;
}

// The number stands for the name in the library context's name map; collect_decoder compares it
// with a key management's number to pair the two.
int tsrl_decoder_get_number(const TSRL_DECODER* decoder) {
  if (decoder == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  return decoder->base.name_id;
}

int tsrl_decoder_store_cache_flush(TSRL_LIB_CTX* libctx) {
  return tsrl::ed::method_store_flush(kDecoderKind, libctx);
}

int tsrl_decoder_store_remove_all_provided(TSRL_PROVIDER* prov) {
  return tsrl::ed::method_store_remove_provider(kDecoderKind, prov);
}

extern "C" {
TSRL_DECODER* TSRL_DECODER_fetch(TSRL_LIB_CTX* libctx, const char* name, const char* properties) {
  return static_cast<TSRL_DECODER*>(tsrl::ed::method_fetch(kDecoderKind, libctx, name, properties));
}

int TSRL_DECODER_up_ref(TSRL_DECODER* decoder) { return tsrl::ed::up_ref(decoder); }
void TSRL_DECODER_free(TSRL_DECODER* decoder) { tsrl::ed::release(decoder); }

const TSRL_PROVIDER* TSRL_DECODER_get0_provider(const TSRL_DECODER* decoder) {
  if (decoder == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  return decoder->base.prov;
}

const char* TSRL_DECODER_get0_properties(const TSRL_DECODER* decoder) {
  if (decoder == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  // This is the definition as the provider wrote it; the parsed form comes from
  // tsrl_decoder_parsed_properties.
  return decoder->base.algodef->property_definition;
}

const char* TSRL_DECODER_get0_name(const TSRL_DECODER* decoder) { return decoder->base.name; }

const char* TSRL_DECODER_get0_description(const TSRL_DECODER* decoder) {
  return decoder->base.algodef->algorithm_description;
}

}  // extern "C"

// Looks the name up once per cache: the chain search asks the same question many times.
int tsrl_decoder_fast_is_a(TSRL_DECODER* decoder, const char* name, int* id_cache) {
  if (decoder == nullptr || decoder->base.prov == nullptr) return 0;
  // Zero or less means not looked up yet. If the cache starts at 0 and the name maps to 12, 12 is
  // stored and later calls just compare numbers. A name that is not found is looked up again next
  // time. One cache must serve one name and one library context, as neither is checked here.
  if (*id_cache <= 0) {
    TSRL_NAMEMAP* namemap = tsrl_namemap_stored(tsrl_provider_libctx(decoder->base.prov));
    *id_cache = tsrl_namemap_name2num(namemap, name);
  }
  // The test for a positive number keeps an unknown name from matching a decoder.
  return *id_cache > 0 && *id_cache == decoder->base.name_id;
}

extern "C" {

int TSRL_DECODER_is_a(const TSRL_DECODER* decoder, const char* name) {
  return decoder != nullptr && tsrl::ed::method_is_a(decoder->base, name);
}

// The public form drops the result; setup_for_pkey calls the internal one because it has to notice
// a walk that failed.
void TSRL_DECODER_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(TSRL_DECODER*, void*),
                                  void* arg) {
  (void)tsrl_decoder_do_all_provided(libctx, fn, arg);
}

}  // extern "C"

int tsrl_decoder_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(TSRL_DECODER*, void*),
                                 void* arg) {
  // With nothing to call, the walk counts as a success and the store is not touched.
  if (fn == nullptr) return 1;
  // Carries the typed callback and its argument through the single void pointer of the shared
  // walk. It lives on this stack frame, so it is valid only until method_do_all returns.
  struct Data {
    void (*fn)(TSRL_DECODER*, void*);
    void* arg;
  } data{fn, arg};
  return tsrl::ed::method_do_all(
      kDecoderKind, libctx,
      [](void* m, void* a) {
        auto* d = static_cast<Data*>(a);
        tsrl::bridge::call(d->fn, static_cast<TSRL_DECODER*>(m), d->arg);
      },
      &data);
}

extern "C" {

// Hands the object behind a decoder's reference to export_cb in a form another provider can
// import. The callback argument is required too, unlike in most callback interfaces.
int TSRL_DECODER_export(TSRL_DECODER_INSTANCE* decoder_inst, const void* reference,
                        size_t reference_sz, TSRL_CALLBACK* export_cb, void* export_cbarg) {
  if (decoder_inst == nullptr || reference == nullptr || export_cb == nullptr ||
      export_cbarg == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TSRL_DECODER, ERR_R_PASSED_NULL_PARAMETER);
  TSRL_DECODER* decoder = decoder_inst->decoder;
  // No error is raised here, so a decoder that cannot export looks to the caller like an export
  // that failed.
  if (decoder->export_object == nullptr) return 0;
  return tsrl::bridge::call(decoder->export_object, decoder_inst->decoderctx, reference,
                            reference_sz, export_cb, export_cbarg);
}

int TSRL_DECODER_names_do_all(const TSRL_DECODER* decoder, void (*fn)(const char*, void*),
                              void* data) {
  if (decoder == nullptr) return 0;
  return tsrl::ed::method_names_do_all(decoder->base, fn, data);
}

int TSRL_DECODER_get_params(TSRL_DECODER* decoder, TSRL_PARAM params[]) {
  if (decoder == nullptr || decoder->get_params == nullptr) return 0;
  return tsrl::bridge::call(decoder->get_params, params);
}

const TSRL_PARAM* TSRL_DECODER_gettable_params(TSRL_DECODER* decoder) {
  if (decoder == nullptr || decoder->gettable_params == nullptr) return nullptr;
  // The provider's context is passed, not a decoder context, so the list can be read before any
  // decoder context exists.
  return tsrl::bridge::call(decoder->gettable_params, tsrl_provider_ctx(decoder->base.prov));
}

const TSRL_PARAM* TSRL_DECODER_settable_ctx_params(TSRL_DECODER* decoder) {
  if (decoder == nullptr || decoder->settable_ctx_params == nullptr) return nullptr;
  return tsrl::bridge::call(decoder->settable_ctx_params, tsrl_provider_ctx(decoder->base.prov));
}

}  // extern "C"
