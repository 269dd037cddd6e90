// KDF method records: built from a provider's dispatch table, fetched and walked through the
// generic fetch, reference counted, and their descriptor and parameter calls.
#include "method_record.h"

namespace rec = tsrl::evp_record;
using rec::take;

// Turns a provider's dispatch table into a method record: the first lambda fills the slots and
// tallies the mandatory functions, and the second accepts the record only with derive, newctx and
// freectx all present.
void* evp_kdf_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  // kdf_ops tallies derive and must end at 1; ctx_ops tallies newctx and freectx and must end at
  // 2. A table with newctx and derive but no freectx ends at 1 and 1 and is refused, since its
  // contexts could never be released.
  int kdf_ops = 0, ctx_ops = 0;
  return rec::from_algorithm<EVP_KDF>(
      name_id, algodef, prov,
      [&](EVP_KDF* kdf, const TSRL_DISPATCH* f) {
        switch (f->function_id) {
          case TSRL_FUNC_KDF_NEWCTX:
            ctx_ops += take(kdf->newctx, f->function);
            break;
          case TSRL_FUNC_KDF_DUPCTX:
            // Not tallied, so a record may lack it. EVP_KDF_CTX_dup tests the pointer and gives
            // null in that case.
            take(kdf->dupctx, f->function);
            break;
          case TSRL_FUNC_KDF_FREECTX:
            ctx_ops += take(kdf->freectx, f->function);
            break;
          case TSRL_FUNC_KDF_RESET:
            take(kdf->reset, f->function);
            break;
          case TSRL_FUNC_KDF_DERIVE:
            kdf_ops += take(kdf->derive, f->function);
            break;
          case TSRL_FUNC_KDF_GETTABLE_PARAMS:
            take(kdf->gettable_params, f->function);
            break;
          case TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS:
            take(kdf->gettable_ctx_params, f->function);
            break;
          case TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS:
            take(kdf->settable_ctx_params, f->function);
            break;
          case TSRL_FUNC_KDF_GET_PARAMS:
            take(kdf->get_params, f->function);
            break;
          case TSRL_FUNC_KDF_GET_CTX_PARAMS:
            take(kdf->get_ctx_params, f->function);
            break;
          case TSRL_FUNC_KDF_SET_CTX_PARAMS:
            // Also optional, like the rest of the parameter functions. The context calls test
            // these pointers before use, and a missing setter or getter counts there as success.
            take(kdf->set_ctx_params, f->function);
            break;
          default:
            break;
        }
      },
      [&](EVP_KDF*) { return kdf_ops == 1 && ctx_ops == 2; });
}

// Reads the record directly, so kdf must not be null.
int evp_kdf_get_number(const EVP_KDF* kdf) { return kdf->name_id; }

extern "C" {

// Records reach callers through evp_kdf_from_algorithm, which is why code that uses a fetched
// method may call the mandatory functions without testing them.
EVP_KDF* EVP_KDF_fetch(TSRL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  return rec::fetch<EVP_KDF>(libctx, TSRL_OP_KDF, algorithm, properties, evp_kdf_from_algorithm);
}

// Each EVP_KDF_CTX holds one of these references, so a method stays alive while a context uses it,
// even after the fetching caller has released its own.
int EVP_KDF_up_ref(EVP_KDF* kdf) { return rec::up_ref(kdf); }
void EVP_KDF_free(EVP_KDF* kdf) { rec::release(kdf); }
const TSRL_PROVIDER* EVP_KDF_get0_provider(const EVP_KDF* kdf) { return rec::provider(kdf); }
const char* EVP_KDF_get0_name(const EVP_KDF* kdf) { return rec::name(kdf); }
const char* EVP_KDF_get0_description(const EVP_KDF* kdf) { return rec::description(kdf); }
int EVP_KDF_is_a(const EVP_KDF* kdf, const char* name) { return rec::is_a(kdf, name); }

int EVP_KDF_names_do_all(const EVP_KDF* kdf, void (*fn)(const char* name, void* data), void* data) {
  return rec::names_do_all(kdf, fn, data);
}

// Passes the same constructor as the fetch, so the methods visited meet the same requirements as
// fetched ones.
void EVP_KDF_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_KDF* kdf, void* arg), void* arg) {
  rec::do_all_provided(libctx, TSRL_OP_KDF, fn, arg, evp_kdf_from_algorithm);
}

// Works on the method without a context. EVP_KDF_CTX_get_kdf_size relies on the same provider
// function when the context cannot give a size.
int EVP_KDF_get_params(EVP_KDF* kdf, TSRL_PARAM params[]) { return rec::get_params(kdf, params); }
const TSRL_PARAM* EVP_KDF_gettable_params(const EVP_KDF* kdf) { return rec::gettable_params(kdf); }

const TSRL_PARAM* EVP_KDF_gettable_ctx_params(const EVP_KDF* kdf) {
  return rec::gettable_ctx_params(kdf);
}

const TSRL_PARAM* EVP_KDF_settable_ctx_params(const EVP_KDF* kdf) {
  return rec::settable_ctx_params(kdf);
}

}  // extern "C"
