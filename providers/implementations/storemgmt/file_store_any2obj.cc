// The loader's own decoder "obj": one DER or BER object read whole and reported untyped, so that
// the store sees it even when no provider decoder makes a typed object of it.
#include "internal/asn1.h"
#include "internal/core_dispatch.h"
#include "internal/file_store.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "tessrel/buffer.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace {

void* any2obj_newctx(void* provctx) { return provctx; }

void any2obj_freectx(void*) {}

// Reports the bytes as an object of no particular type; a null buffer is no object.
int any2obj_report(BUF_MEM* mem, TSRL_CALLBACK* data_cb, void* data_cbarg) {
  if (mem == nullptr) return 1;
  int type = 0;
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_int("type", &type),
      TSRL_PARAM_construct_octet_string("data", mem->data, mem->length),
      TSRL_PARAM_construct_end(),
  };
  const int ret = data_cb(params, data_cbarg);
  BUF_MEM_free(mem);
  return ret;
}

int der2obj_decode(void* provctx, TSRL_CORE_BIO* cin, int, TSRL_CALLBACK* data_cb, void* data_cbarg,
                   TSRL_PASSPHRASE_CALLBACK*, void*) {
  BIO* in = tsrl_prov_bio_from_core(static_cast<PROV_CTX*>(provctx), cin);
  if (in == nullptr) return 0;
  BUF_MEM* mem = nullptr;
  // Input that is not DER is no error of this decoder's.
  ERR_set_mark();
  const int ok = asn1_d2i_read_bio(in, &mem) >= 0;
  (void)ERR_pop_to_mark();
  if (!ok) {
    BUF_MEM_free(mem);
    mem = nullptr;
  }
  BIO_free(in);
  return any2obj_report(mem, data_cb, data_cbarg);
}

const TSRL_DISPATCH kDer2Obj[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_NEWCTX, any2obj_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_FREECTX, any2obj_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DECODE, der2obj_decode),
    {0, nullptr},
};

}  // namespace

const TSRL_ALGORITHM tsrl_file_store_any2obj_algorithms[] = {
    {"obj", "input=DER", kDer2Obj, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
