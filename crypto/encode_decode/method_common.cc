// The helpers the encoder, decoder and store-loader methods share.
#include "method_common.h"

#include "internal/cryptlib.h"

namespace tsrl::ed {

void report_fetch(int err_lib, bool unsupported, TSRL_LIB_CTX* libctx, const char* name,
                  int name_id, const char* propq) {
  if (name == nullptr && name_id != 0)
    name = tsrl_namemap_num2name(tsrl_namemap_stored(libctx), name_id, 0);
  ERR_raise_data(err_lib, unsupported ? ERR_R_UNSUPPORTED : ERR_R_FETCH_FAILED,
                 "%s, Name (%s : %d), Properties (%s)", tsrl_lib_ctx_get_descriptor(libctx),
                 name != nullptr ? name : "<null>", name_id, propq != nullptr ? propq : "<null>");
}

const char* property_value(const TSRL_PROVIDER* prov, const TSRL_PROPERTY_LIST* props,
                           const char* name) {
  TSRL_LIB_CTX* libctx = tsrl_provider_libctx(prov);
  const TSRL_PROPERTY_DEFINITION* p = tsrl_property_find(props, libctx, name);
  if (p == nullptr || tsrl_property_type(p) != TSRL_PROPERTY_TYPE_STRING) return nullptr;
  return tsrl_property_string_value(libctx, p);
}

}  // namespace tsrl::ed
