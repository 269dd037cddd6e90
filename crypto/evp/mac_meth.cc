// MAC method records: built from a provider's dispatch table, fetched and walked through the
// generic fetch, reference counted, and their descriptor and parameter calls.
#include "method_record.h"

namespace rec = tsrl::evp_record;
using rec::take;

// Turns a provider's dispatch table into an EVP_MAC record and gives callers access to it.
// evp_mac_from_algorithm is the constructor callback that both the fetch and the walk over
// provided MACs hand to the shared templates. Those run its two lambdas: one offers each table
// entry to its slot, the other decides from two counters whether the record is complete. The
// exported functions forward to the same templates, where the null handling and the reference
// counting are done.
void* evp_mac_from_algorithm(int name_id, const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov) {
  // A counter goes up only when take fills an empty slot. A table with init twice, update once and
  // no final therefore ends with mac_ops at 2, not 3, and is refused.
  int mac_ops = 0, ctx_ops = 0;
  return rec::from_algorithm<EVP_MAC>(
      name_id, algodef, prov,
      [&](EVP_MAC* mac, const TSRL_DISPATCH* f) {
        switch (f->function_id) {
          case TSRL_FUNC_MAC_NEWCTX:
            ctx_ops += take(mac->newctx, f->function);
            break;
          // Optional, like the parameter calls below: the result of take is dropped, so a record
          // without this slot still completes.
          case TSRL_FUNC_MAC_DUPCTX:
            take(mac->dupctx, f->function);
            break;
          case TSRL_FUNC_MAC_FREECTX:
            ctx_ops += take(mac->freectx, f->function);
            break;
          case TSRL_FUNC_MAC_INIT:
            mac_ops += take(mac->init, f->function);
            break;
          case TSRL_FUNC_MAC_UPDATE:
            mac_ops += take(mac->update, f->function);
            break;
          case TSRL_FUNC_MAC_FINAL:
            mac_ops += take(mac->final, f->function);
            break;
          case TSRL_FUNC_MAC_GET_PARAMS:
            take(mac->get_params, f->function);
            break;
          case TSRL_FUNC_MAC_GET_CTX_PARAMS:
            take(mac->get_ctx_params, f->function);
            break;
          case TSRL_FUNC_MAC_SET_CTX_PARAMS:
            take(mac->set_ctx_params, f->function);
            break;
          case TSRL_FUNC_MAC_GETTABLE_PARAMS:
            take(mac->gettable_params, f->function);
            break;
          case TSRL_FUNC_MAC_GETTABLE_CTX_PARAMS:
            take(mac->gettable_ctx_params, f->function);
            break;
          case TSRL_FUNC_MAC_SETTABLE_CTX_PARAMS:
            take(mac->settable_ctx_params, f->function);
            break;
          // An id without a slot here is skipped, so it does not make the record fail.
          default:
            break;
        }
      },
      [&](EVP_MAC*) { return mac_ops == 3 && ctx_ops == 2; });
}

// Reads the field directly, so mac must not be null, unlike in the accessors below.
int evp_mac_get_number(const EVP_MAC* mac) { return mac->name_id; }

extern "C" {

EVP_MAC* EVP_MAC_fetch(TSRL_LIB_CTX* libctx, const char* algorithm, const char* properties) {
  return rec::fetch<EVP_MAC>(libctx, TSRL_OP_MAC, algorithm, properties, evp_mac_from_algorithm);
}

int EVP_MAC_up_ref(EVP_MAC* mac) { return rec::up_ref(mac); }
void EVP_MAC_free(EVP_MAC* mac) { rec::release(mac); }
const TSRL_PROVIDER* EVP_MAC_get0_provider(const EVP_MAC* mac) { return rec::provider(mac); }
const char* EVP_MAC_get0_name(const EVP_MAC* mac) { return rec::name(mac); }
const char* EVP_MAC_get0_description(const EVP_MAC* mac) { return rec::description(mac); }
int EVP_MAC_is_a(const EVP_MAC* mac, const char* name) { return rec::is_a(mac, name); }

int EVP_MAC_names_do_all(const EVP_MAC* mac, void (*fn)(const char* name, void* data), void* data) {
  return rec::names_do_all(mac, fn, data);
}

void EVP_MAC_do_all_provided(TSRL_LIB_CTX* libctx, void (*fn)(EVP_MAC* mac, void* arg), void* arg) {
  rec::do_all_provided(libctx, TSRL_OP_MAC, fn, arg, evp_mac_from_algorithm);
}

// A MAC without this slot yields 1 and leaves params as they were, so success alone does not show
// that a value was filled in.
int EVP_MAC_get_params(EVP_MAC* mac, TSRL_PARAM params[]) { return rec::get_params(mac, params); }
const TSRL_PARAM* EVP_MAC_gettable_params(const EVP_MAC* mac) { return rec::gettable_params(mac); }

const TSRL_PARAM* EVP_MAC_gettable_ctx_params(const EVP_MAC* mac) {
  return rec::gettable_ctx_params(mac);
}

const TSRL_PARAM* EVP_MAC_settable_ctx_params(const EVP_MAC* mac) {
  return rec::settable_ctx_params(mac);
}

}  // extern "C"
