// Encoder methods: built from a provider's dispatch table, fetched from the library context's
// encoder store, reference counted, and their accessors.
#include "internal/cryptlib.h"
#include "internal/namemap.h"
#include "method_common.h"

using tsrl::ed::take;

namespace {

// Puts one dispatch entry into the slot its id names. The entry carries an untyped function
// pointer, so the provider must supply a function with the signature that belongs to the id.
void bind(TSRL_ENCODER* e, const TSRL_DISPATCH* f) {
  void (*fn)() = f->function;
  switch (f->function_id) {
    case TSRL_FUNC_ENCODER_NEWCTX:
      take(e->newctx, fn);
      break;
    case TSRL_FUNC_ENCODER_FREECTX:
      take(e->freectx, fn);
      break;
    case TSRL_FUNC_ENCODER_GET_PARAMS:
      take(e->get_params, fn);
      break;
    case TSRL_FUNC_ENCODER_GETTABLE_PARAMS:
      take(e->gettable_params, fn);
      break;
    case TSRL_FUNC_ENCODER_SET_CTX_PARAMS:
      take(e->set_ctx_params, fn);
      break;
    case TSRL_FUNC_ENCODER_SETTABLE_CTX_PARAMS:
      take(e->settable_ctx_params, fn);
      break;
    case TSRL_FUNC_ENCODER_DOES_SELECTION:
      take(e->does_selection, fn);
      break;
    case TSRL_FUNC_ENCODER_ENCODE:
      take(e->encode, fn);
      break;
    case TSRL_FUNC_ENCODER_IMPORT_OBJECT:
      take(e->import_object, fn);
      break;
    case TSRL_FUNC_ENCODER_FREE_OBJECT:
      take(e->free_object, fn);
      break;
    // Unknown ids are ignored, so a provider's table may carry entries this code has no slot for.
    default:
      break;
  }
}

// Accepts a table only if it can encode and if whatever it creates can also be freed. A table with
// encode alone passes; one with newctx but no freectx does not. Other code depends on this:
// encoder_destruct_pkey calls free_object without testing it, since an imported object implies
// that it exists.
bool complete(const TSRL_ENCODER* e) {
  return (e->newctx == nullptr) == (e->freectx == nullptr) &&
         (e->import_object == nullptr) == (e->free_object == nullptr) && e->encode != nullptr;
}

// Hands bind and complete to the shared builder, which is common to method types; the untyped
// result fits the constructor slot in kEncoderKind.
void* encoder_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  return tsrl::ed::from_algorithm<TSRL_ENCODER>(name_id, algodef, prov, ERR_LIB_TSRL_ENCODER, bind,
                                                complete);
}

// These two adapt the typed reference functions to the untyped callbacks that the shared store
// code expects.
int up_ref_cb(void* m) { return tsrl::ed::up_ref(static_cast<TSRL_ENCODER*>(m)); }
void free_cb(void* m) { tsrl::ed::release(static_cast<TSRL_ENCODER*>(m)); }

void report(bool unsupported, TSRL_LIB_CTX* libctx, const char* name, int id, const char* propq) {
  tsrl::ed::report_fetch(ERR_LIB_TSRL_ENCODER, unsupported, libctx, name, id, propq);
}

// Ties the shared fetch and store code to encoders; the store operations below all pass it. The
// initializers are positional, so their order must follow the fields of FetchKind.
constexpr tsrl::ed::FetchKind kEncoderKind = {
    TSRL_LIB_CTX_ENCODER_STORE_INDEX,
    TSRL_OP_ENCODER,
    ERR_LIB_TSRL_ENCODER,
    false,
    encoder_from_algorithm,
    up_ref_cb,
    free_cb,
    report,
};

}  // namespace

const TSRL_PROPERTY_LIST* tsrl_encoder_parsed_properties(const TSRL_ENCODER* encoder) {
  if (encoder == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  // The list still belongs to the encoder and is valid only as long as the encoder is. It can be
  // null, which encoder_instance_new treats as an error.
  return encoder->base.parsed_propdef;
}

int tsrl_encoder_get_number(const TSRL_ENCODER* encoder) {
  if (encoder == nullptr) return TSRL_FAIL(0, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  // Comparable with numbers from the name map, which is how collect_encoder recognises encoders of
  // the key's own provider.
  return encoder->base.name_id;
}

int tsrl_encoder_store_cache_flush(TSRL_LIB_CTX* libctx) {
  return tsrl::ed::method_store_flush(kEncoderKind, libctx);
}

int tsrl_encoder_store_remove_all_provided(TSRL_PROVIDER* prov) {
  return tsrl::ed::method_store_remove_provider(kEncoderKind, prov);
}

// Calls fn for the encoders that the shared walk finds. Callers read a zero result as an
// incomplete listing, and setup_for_pkey gives up on it. A null fn counts as success with nothing
// to do.
int tsrl_encoder_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(TSRL_ENCODER*, void*),
                                 void* arg) {
  if (fn == nullptr) return 1;
  // Carries the typed callback and its argument through the single untyped pointer of the walk. It
  // lives on this stack frame, so it must not be used after the walk returns.
  struct Data {
    void (*fn)(TSRL_ENCODER*, void*);
    void* arg;
  } data{fn, arg};
  return tsrl::ed::method_do_all(
      kEncoderKind, libctx,
      [](void* m, void* a) {
        auto* d = static_cast<Data*>(a);
        tsrl::bridge::call(d->fn, static_cast<TSRL_ENCODER*>(m), d->arg);
      },
      &data);
}

extern "C" {

TSRL_ENCODER* TSRL_ENCODER_fetch(TSRL_LIB_CTX* libctx, const char* name, const char* properties) {
  // The cast holds because methods of this kind are built by encoder_from_algorithm.
  return static_cast<TSRL_ENCODER*>(tsrl::ed::method_fetch(kEncoderKind, libctx, name, properties));
}

// The result matters: encoder_instance_new treats 0 as not having obtained a reference and gives
// up.
int TSRL_ENCODER_up_ref(TSRL_ENCODER* encoder) { return tsrl::ed::up_ref(encoder); }
void TSRL_ENCODER_free(TSRL_ENCODER* encoder) { tsrl::ed::release(encoder); }

const TSRL_PROVIDER* TSRL_ENCODER_get0_provider(const TSRL_ENCODER* encoder) {
  if (encoder == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  return encoder->base.prov;
}

const char* TSRL_ENCODER_get0_properties(const TSRL_ENCODER* encoder) {
  if (encoder == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TSRL_ENCODER, ERR_R_PASSED_NULL_PARAMETER);
  return encoder->base.algodef->property_definition;
}

// Unlike the two accessors above, this one and the description below require a non-null encoder.
const char* TSRL_ENCODER_get0_name(const TSRL_ENCODER* encoder) { return encoder->base.name; }

const char* TSRL_ENCODER_get0_description(const TSRL_ENCODER* encoder) {
  return encoder->base.algodef->algorithm_description;
}

// A null encoder simply matches no name, and no error is raised.
int TSRL_ENCODER_is_a(const TSRL_ENCODER* encoder, const char* name) {
  return encoder != nullptr && tsrl::ed::method_is_a(encoder->base, name);
}

// Drops the result of the walk; a caller that must know whether the listing was complete needs
// tsrl_encoder_do_all_provided.
void TSRL_ENCODER_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(TSRL_ENCODER*, void*),
                                  void* arg) {
  (void)tsrl_encoder_do_all_provided(libctx, fn, arg);
}

int TSRL_ENCODER_names_do_all(const TSRL_ENCODER* encoder, void (*fn)(const char*, void*),
                              void* data) {
  if (encoder == nullptr) return 0;
  return tsrl::ed::method_names_do_all(encoder->base, fn, data);
}

int TSRL_ENCODER_get_params(TSRL_ENCODER* encoder, TSRL_PARAM params[]) {
  // Returns 0 both for a null encoder and for one that offers no such function, without raising an
  // error.
  if (encoder == nullptr || encoder->get_params == nullptr) return 0;
  return tsrl::bridge::call(encoder->get_params, params);
}

const TSRL_PARAM* TSRL_ENCODER_gettable_params(TSRL_ENCODER* encoder) {
  // Null here means that nothing is described, which is no error in itself.
  if (encoder == nullptr || encoder->gettable_params == nullptr) return nullptr;
  return tsrl::bridge::call(encoder->gettable_params, tsrl_provider_ctx(encoder->base.prov));
}

const TSRL_PARAM* TSRL_ENCODER_settable_ctx_params(TSRL_ENCODER* encoder) {
  if (encoder == nullptr || encoder->settable_ctx_params == nullptr) return nullptr;
  // Asks with the provider's context rather than an instance's, so the settable parameters can be
  // listed before any instance exists.
  return tsrl::bridge::call(encoder->settable_ctx_params, tsrl_provider_ctx(encoder->base.prov));
}

}  // extern "C"
