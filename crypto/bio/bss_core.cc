// The core BIO. Core side: a counted wrapper that owns one reference of a BIO, so that a provider
// may keep the handle after the caller has let the BIO go. Receiving side: "BIO to Core filter"
// turns such a handle back into a BIO of a context that was made from a core dispatch table.
#include "crypto/bio/bio_local.h"
#include "internal/bridge.h"
#include "internal/core_bio.h"
#include "internal/cryptlib.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "tessrel/core_dispatch.h"

// Lends a BIO out as a counted record and, in the other direction, drives such a record through a
// BIO whose operations are function pointers kept per library context.
// tsrl_core_bio_init_from_dispatch fills those pointers and has to run before
// BIO_new_from_core_bio, which takes one count on the record and stores it in the new BIO's ptr.
// From then on a read, write or control looks the pointers up through the BIO's libctx and passes
// the stored record along. Freeing that BIO gives its count back through c_bio_free; the last
// tsrl_core_bio_free lets go of the wrapped BIO.
struct tsrl_core_bio_st {
  int32_t ref_cnt;  // changed only by tsrl::refcount_add
  BIO* bio;
};

namespace {

// The record takes over the BIO's reference; on failure the BIO is freed.
TSRL_CORE_BIO* wrap_owned(BIO* bio) {
  // A null BIO passes straight through, so the constructors below can hand over the result of
  // BIO_new_file or BIO_new_mem_buf unchecked.
  if (bio == nullptr) return nullptr;
  auto* cb = static_cast<TSRL_CORE_BIO*>(TSRL_malloc(sizeof(TSRL_CORE_BIO)));
  if (cb == nullptr) {
    BIO_free(bio);
    return nullptr;
  }
  cb->ref_cnt = 1;
  cb->bio = bio;
  return cb;
}

BIO_CORE_GLOBALS* globals_of(TSRL_LIB_CTX* libctx) {
  return static_cast<BIO_CORE_GLOBALS*>(tsrl_lib_ctx_get_data(libctx, TSRL_LIB_CTX_BIO_CORE_INDEX));
}

BIO_CORE_GLOBALS* globals_of(BIO* bio) { return globals_of(bio->libctx); }

TSRL_CORE_BIO* handle_of(BIO* bio) { return static_cast<TSRL_CORE_BIO*>(bio->ptr); }

// The first table to offer a function wins: a slot already set is left alone, so a later table
// cannot change the pointers under live BIOs. The cast drops the type check, so the caller has to
// pair each function ID with the slot of the matching signature.
template <typename F>
void bind_first(F& slot, void (*fn)()) {
  if (slot == nullptr) slot = reinterpret_cast<F>(fn);
}

int bio_core_read_ex(BIO* bio, char* data, size_t data_len, size_t* bytes_read) {
  BIO_CORE_GLOBALS* g = globals_of(bio);
  // An unbound function is reported as a failure: 0 here and in the write, -1 in the control, gets
  // and puts functions below.
  if (g == nullptr || g->c_bio_read_ex == nullptr) return 0;
  return tsrl::bridge::call(g->c_bio_read_ex, handle_of(bio), data, data_len, bytes_read);
}

int bio_core_write_ex(BIO* bio, const char* data, size_t data_len, size_t* written) {
  BIO_CORE_GLOBALS* g = globals_of(bio);
  if (g == nullptr || g->c_bio_write_ex == nullptr) return 0;
  return tsrl::bridge::call(g->c_bio_write_ex, handle_of(bio), data, data_len, written);
}

long bio_core_ctrl(BIO* bio, int cmd, long num, void* ptr) {
  BIO_CORE_GLOBALS* g = globals_of(bio);
  if (g == nullptr || g->c_bio_ctrl == nullptr) return -1;
  return tsrl::bridge::call(g->c_bio_ctrl, handle_of(bio), cmd, num, ptr);
}

int bio_core_gets(BIO* bio, char* buf, int size) {
  BIO_CORE_GLOBALS* g = globals_of(bio);
  if (g == nullptr || g->c_bio_gets == nullptr) return -1;
  return tsrl::bridge::call(g->c_bio_gets, handle_of(bio), buf, size);
}

int bio_core_puts(BIO* bio, const char* str) {
  BIO_CORE_GLOBALS* g = globals_of(bio);
  if (g == nullptr || g->c_bio_puts == nullptr) return -1;
  return tsrl::bridge::call(g->c_bio_puts, handle_of(bio), str);
}

int bio_core_new(BIO* bio) {
  bio->init = 1;
  return 1;
}

// Releases the reference that BIO_new_from_core_bio took.
int bio_core_free(BIO* bio) {
  BIO_CORE_GLOBALS* g = globals_of(bio);
  // Without the globals there is no c_bio_free to call, so they must outlive the context's core
  // BIOs for the count to be given back.
  if (g == nullptr) return 0;
  bio->init = 0;
  if (g->c_bio_free != nullptr) tsrl::bridge::call(g->c_bio_free, handle_of(bio));
  return 1;
}

constexpr bio_method_st kCoreMethod = {
    BIO_TYPE_CORE_TO_PROV,
    "BIO to Core filter",
    bio_core_write_ex,
    nullptr,
    bio_core_read_ex,
    nullptr,
    bio_core_puts,
    bio_core_gets,
    bio_core_ctrl,
    bio_core_new,
    bio_core_free,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

TSRL_CORE_BIO* tsrl_core_bio_new_file(const char* filename, const char* mode) {
  return wrap_owned(BIO_new_file(filename, mode));
}

TSRL_CORE_BIO* tsrl_core_bio_new_mem_buf(const void* buf, int len) {
  return wrap_owned(BIO_new_mem_buf(buf, len));
}

TSRL_CORE_BIO* tsrl_core_bio_new_from_bio(BIO* bio) {
  auto* cb = static_cast<TSRL_CORE_BIO*>(TSRL_malloc(sizeof(TSRL_CORE_BIO)));
  if (cb == nullptr) return nullptr;
  cb->ref_cnt = 1;
  // The record is allocated before the reference is taken, so a failed allocation has no reference
  // to undo. On failure here cb->bio is still unset, which is why the record goes to TSRL_free and
  // not to tsrl_core_bio_free.
  if (bio == nullptr || !BIO_up_ref(bio)) {
    TSRL_free(cb);
    return nullptr;
  }
  cb->bio = bio;
  return cb;
}

int tsrl_core_bio_read_ex(TSRL_CORE_BIO* cb, void* data, size_t dlen, size_t* readbytes) {
  return BIO_read_ex(cb->bio, data, dlen, readbytes);
}

int tsrl_core_bio_write_ex(TSRL_CORE_BIO* cb, const void* data, size_t dlen, size_t* written) {
  return BIO_write_ex(cb->bio, data, dlen, written);
}

int tsrl_core_bio_up_ref(TSRL_CORE_BIO* cb) {
  tsrl::refcount_add(&cb->ref_cnt, 1);
  return 1;
}

int tsrl_core_bio_free(TSRL_CORE_BIO* cb) {
  if (cb == nullptr) return 1;
  // refcount_add yields the new count: from 2 it gives 1 and the record lives on, from 1 it gives
  // 0 and the BIO reference and the record go together.
  if (tsrl::refcount_add(&cb->ref_cnt, -1) > 0) return 1;
  int res = BIO_free(cb->bio);
  TSRL_free(cb);
  return res;
}

int tsrl_core_bio_vprintf(TSRL_CORE_BIO* cb, const char* format, va_list args) {
  return BIO_vprintf(cb->bio, format, args);
}

int tsrl_core_bio_puts(TSRL_CORE_BIO* cb, const char* buf) { return BIO_puts(cb->bio, buf); }

int tsrl_core_bio_gets(TSRL_CORE_BIO* cb, char* buf, int size) {
  return BIO_gets(cb->bio, buf, size);
}

int tsrl_core_bio_ctrl(TSRL_CORE_BIO* cb, int cmd, long larg, void* parg) {
  return static_cast<int>(BIO_ctrl(cb->bio, cmd, larg, parg));
}

// The memory must be zero-filled: bind_first and the null checks take a null slot to mean not
// bound.
void* tsrl_bio_core_globals_new(TSRL_LIB_CTX*) { return TSRL_zalloc(sizeof(BIO_CORE_GLOBALS)); }

void tsrl_bio_core_globals_free(void* vbcg) { TSRL_free(vbcg); }

int tsrl_core_bio_init_from_dispatch(TSRL_LIB_CTX* libctx, const TSRL_DISPATCH* fns) {
  BIO_CORE_GLOBALS* g = globals_of(libctx);
  if (g == nullptr) return 0;
  // ID 0 ends the table. Unknown IDs are skipped, and the result is 1 even when nothing was bound;
  // the check for usable pointers comes in BIO_new_from_core_bio.
  for (; fns->function_id != 0; ++fns) {
    switch (fns->function_id) {
      case TSRL_FUNC_BIO_READ_EX:
        bind_first(g->c_bio_read_ex, fns->function);
        break;
      case TSRL_FUNC_BIO_WRITE_EX:
        bind_first(g->c_bio_write_ex, fns->function);
        break;
      case TSRL_FUNC_BIO_GETS:
        bind_first(g->c_bio_gets, fns->function);
        break;
      case TSRL_FUNC_BIO_PUTS:
        bind_first(g->c_bio_puts, fns->function);
        break;
      case TSRL_FUNC_BIO_CTRL:
        bind_first(g->c_bio_ctrl, fns->function);
        break;
      case TSRL_FUNC_BIO_UP_REF:
        bind_first(g->c_bio_up_ref, fns->function);
        break;
      case TSRL_FUNC_BIO_FREE:
        bind_first(g->c_bio_free, fns->function);
        break;
      default:
        break;
    }
  }
  return 1;
}

const BIO_METHOD* BIO_s_core(void) { return &kCoreMethod; }

BIO* BIO_new_from_core_bio(TSRL_LIB_CTX* libctx, TSRL_CORE_BIO* corebio) {
  BIO_CORE_GLOBALS* g = globals_of(libctx);
  // A BIO that can neither read nor write is of no use.
  if (g == nullptr || (g->c_bio_read_ex == nullptr && g->c_bio_write_ex == nullptr)) return nullptr;
  BIO* outbio = BIO_new_ex(libctx, BIO_s_core());
  if (outbio == nullptr) return nullptr;
  // The new BIO needs a count of its own, since bio_core_free gives one back; a context without an
  // up-ref function therefore cannot make core BIOs.
  if (g->c_bio_up_ref == nullptr || !tsrl::bridge::call(g->c_bio_up_ref, corebio)) {
    // Nothing to release yet: the destroy must not free a reference that was never taken.
    outbio->ptr = nullptr;
    outbio->method = nullptr;
    BIO_free(outbio);
    return nullptr;
  }
  BIO_set_data(outbio, corebio);
  return outbio;
}
