// The provider's copy of the core BIO functions: imported once per opener, first table wins,
// and a BIO method through which an implementation uses a core BIO handle as a BIO.
#include <cstdarg>

#include "internal/bridge.h"
#include "internal/opener_static.h"
#include "internal/provider_ctx.h"
#include "tessrel/core_dispatch.h"

namespace {

// Gives provider code two ways to use a core BIO handle: wrappers that call the core through a
// table of function pointers, and a BIO_METHOD whose callbacks pass on to those same wrappers.
// tsrl_prov_core_bio_import has to fill the table first, since a wrapper with a null slot returns
// its failure value without calling anything. A BIO made by tsrl_prov_bio_from_core keeps the core
// handle as its data pointer and holds one reference to it, which the destroy callback gives back.
struct CoreBioFns {
  TSRL_CORE_BIO* (*new_file)(const char*, const char*);
  TSRL_CORE_BIO* (*new_membuf)(const void*, int);
  int (*read_ex)(TSRL_CORE_BIO*, void*, size_t, size_t*);
  int (*write_ex)(TSRL_CORE_BIO*, const void*, size_t, size_t*);
  int (*up_ref)(TSRL_CORE_BIO*);
  int (*free)(TSRL_CORE_BIO*);
  int (*vprintf)(TSRL_CORE_BIO*, const char*, va_list);
  int (*puts)(TSRL_CORE_BIO*, const char*);
  int (*gets)(TSRL_CORE_BIO*, char*, int);
  int (*ctrl)(TSRL_CORE_BIO*, int, long, void*);
};
// Starts with every slot null, which bind_first reads as free and the wrappers read as not
// supplied by the core.
TSRL_OPENER_STATIC(CoreBioFns, g_core_bio, CoreBioFns{});

// Writes a slot only while it is null, so a repeated id or a later import cannot replace a
// function already in use. F has to match the real signature of the core's function for that id:
// the cast is unchecked, and calling through a wrong type is undefined behaviour.
template <typename F>
void bind_first(F& slot, void (*fn)()) {
  if (slot == nullptr) slot = reinterpret_cast<F>(fn);
}

TSRL_CORE_BIO* handle_of(BIO* bio) { return static_cast<TSRL_CORE_BIO*>(BIO_get_data(bio)); }

int bio_core_read_ex(BIO* bio, char* data, size_t data_len, size_t* bytes_read) {
  return tsrl_prov_core_bio_read_ex(handle_of(bio), data, data_len, bytes_read);
}

int bio_core_write_ex(BIO* bio, const char* data, size_t data_len, size_t* written) {
  return tsrl_prov_core_bio_write_ex(handle_of(bio), data, data_len, written);
}

long bio_core_ctrl(BIO* bio, int cmd, long num, void* ptr) {
  return tsrl_prov_core_bio_ctrl(handle_of(bio), cmd, num, ptr);
}

int bio_core_gets(BIO* bio, char* buf, int size) {
  return tsrl_prov_core_bio_gets(handle_of(bio), buf, size);
}

int bio_core_puts(BIO* bio, const char* str) {
  return tsrl_prov_core_bio_puts(handle_of(bio), str);
}

// Marks the BIO as initialised at creation, although the core handle is attached only afterwards
// by tsrl_prov_bio_from_core.
int bio_core_new(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Drops the reference that tsrl_prov_bio_from_core took. The core's result is ignored, so the
// destroy reports success even when no free function was imported.
int bio_core_free(BIO* bio) {
  BIO_set_init(bio, 0);
  (void)tsrl_prov_core_bio_free(handle_of(bio));
  return 1;
}

}  // namespace

// Reads entries up to the one with id 0, so fns must not be null and must be terminated. Unknown
// ids are skipped and absent ones leave their slot null; the result is 1 either way, and a missing
// function shows up only when its wrapper is called.
int tsrl_prov_core_bio_import(const TSRL_DISPATCH* fns) {
  CoreBioFns& f = *g_core_bio;
  for (; fns->function_id != 0; ++fns) {
    switch (fns->function_id) {
      case TSRL_FUNC_BIO_NEW_FILE:
        bind_first(f.new_file, fns->function);
        break;
      case TSRL_FUNC_BIO_NEW_MEMBUF:
        bind_first(f.new_membuf, fns->function);
        break;
      case TSRL_FUNC_BIO_READ_EX:
        bind_first(f.read_ex, fns->function);
        break;
      case TSRL_FUNC_BIO_WRITE_EX:
        bind_first(f.write_ex, fns->function);
        break;
      case TSRL_FUNC_BIO_UP_REF:
        bind_first(f.up_ref, fns->function);
        break;
      case TSRL_FUNC_BIO_FREE:
        bind_first(f.free, fns->function);
        break;
      case TSRL_FUNC_BIO_VPRINTF:
        bind_first(f.vprintf, fns->function);
        break;
      case TSRL_FUNC_BIO_PUTS:
        bind_first(f.puts, fns->function);
        break;
      case TSRL_FUNC_BIO_GETS:
        bind_first(f.gets, fns->function);
        break;
      case TSRL_FUNC_BIO_CTRL:
        bind_first(f.ctrl, fns->function);
        break;
      default:
        break;
    }
  }
  return 1;
}

TSRL_CORE_BIO* tsrl_prov_core_bio_new_file(const char* filename, const char* mode) {
  if (g_core_bio->new_file == nullptr) return nullptr;
  return tsrl::bridge::call(g_core_bio->new_file, filename, mode);
}

// The argument called filename is passed on as the start of a memory block of len bytes, not as a
// path.
TSRL_CORE_BIO* tsrl_prov_core_bio_new_membuf(const char* filename, int len) {
  if (g_core_bio->new_membuf == nullptr) return nullptr;
  return tsrl::bridge::call(g_core_bio->new_membuf, filename, len);
}

int tsrl_prov_core_bio_read_ex(TSRL_CORE_BIO* bio, void* data, size_t data_len,
                               size_t* bytes_read) {
  // Without an imported function *bytes_read is not written, so a caller may use the count only
  // after success.
  if (g_core_bio->read_ex == nullptr) return 0;
  return tsrl::bridge::call(g_core_bio->read_ex, bio, data, data_len, bytes_read);
}

int tsrl_prov_core_bio_write_ex(TSRL_CORE_BIO* bio, const void* data, size_t data_len,
                                size_t* written) {
  if (g_core_bio->write_ex == nullptr) return 0;
  return tsrl::bridge::call(g_core_bio->write_ex, bio, data, data_len, written);
}

int tsrl_prov_core_bio_gets(TSRL_CORE_BIO* bio, char* buf, int size) {
  // A missing function gives -1 here and in puts, ctrl and vprintf, but 0 in read_ex, write_ex,
  // up_ref and free.
  if (g_core_bio->gets == nullptr) return -1;
  return tsrl::bridge::call(g_core_bio->gets, bio, buf, size);
}

int tsrl_prov_core_bio_puts(TSRL_CORE_BIO* bio, const char* str) {
  if (g_core_bio->puts == nullptr) return -1;
  return tsrl::bridge::call(g_core_bio->puts, bio, str);
}

int tsrl_prov_core_bio_ctrl(TSRL_CORE_BIO* bio, int cmd, long num, void* ptr) {
  if (g_core_bio->ctrl == nullptr) return -1;
  return tsrl::bridge::call(g_core_bio->ctrl, bio, cmd, num, ptr);
}

int tsrl_prov_core_bio_up_ref(TSRL_CORE_BIO* bio) {
  if (g_core_bio->up_ref == nullptr) return 0;
  return tsrl::bridge::call(g_core_bio->up_ref, bio);
}

int tsrl_prov_core_bio_free(TSRL_CORE_BIO* bio) {
  if (g_core_bio->free == nullptr) return 0;
  return tsrl::bridge::call(g_core_bio->free, bio);
}

int tsrl_prov_core_bio_vprintf(TSRL_CORE_BIO* bio, const char* format, va_list ap) {
  if (g_core_bio->vprintf == nullptr) return -1;
  return tsrl::bridge::call(g_core_bio->vprintf, bio, format, ap);
}

int tsrl_prov_core_bio_printf(TSRL_CORE_BIO* bio, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The variable arguments can only be forwarded as a va_list, and the result is held in ret so
  // that va_end runs before the return.
  int ret = tsrl_prov_core_bio_vprintf(bio, format, ap);
  va_end(ap);
  return ret;
}

// The caller owns the returned method; the provider context stores it and
// tsrl_prov_builtin_teardown frees it.
BIO_METHOD* tsrl_prov_core_bio_method_new() {
  BIO_METHOD* corebiometh = BIO_meth_new(BIO_TYPE_CORE_TO_PROV, "BIO to Core filter");
  if (corebiometh == nullptr || !BIO_meth_set_write_ex(corebiometh, bio_core_write_ex) ||
      !BIO_meth_set_read_ex(corebiometh, bio_core_read_ex) ||
      !BIO_meth_set_puts(corebiometh, bio_core_puts) ||
      !BIO_meth_set_gets(corebiometh, bio_core_gets) ||
      !BIO_meth_set_ctrl(corebiometh, bio_core_ctrl) ||
      !BIO_meth_set_create(corebiometh, bio_core_new) ||
      !BIO_meth_set_destroy(corebiometh, bio_core_free)) {
    BIO_meth_free(corebiometh);
    return nullptr;
  }
  return corebiometh;
}

// The new BIO takes its own reference, so the caller still has to release the one it holds on
// corebio. The method is borrowed from provctx and freed at teardown, so the BIO must be gone
// before then. Returns null if the context has no method, the allocation fails or the reference
// cannot be taken.
BIO* tsrl_prov_bio_from_core(PROV_CTX* provctx, TSRL_CORE_BIO* corebio) {
  BIO_METHOD* corebiometh = tsrl_prov_ctx_get0_core_bio_method(provctx);
  if (corebiometh == nullptr) return nullptr;
  BIO* outbio = BIO_new(corebiometh);
  if (outbio == nullptr) return nullptr;
  if (!tsrl_prov_core_bio_up_ref(corebio)) {
    // The destroy must not release the reference that was never taken.
    BIO_set_data(outbio, nullptr);
    BIO_free(outbio);
    return nullptr;
  }
  BIO_set_data(outbio, corebio);
  return outbio;
}
