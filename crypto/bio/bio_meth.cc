// Methods built at run time: fresh type indexes, the method record and its slots, and the
// adapters that put int-count operations behind the size-and-count slots.
#include <climits>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

// Builds the BIO_METHOD records that BIO_new_ex takes, starting from an empty one whose slots are
// filled by setters. The generic layer calls the size-and-count slots only, so an int-count read
// or write function is kept in an _old slot and reached through bread_conv or bwrite_conv. Type
// numbers come from one shared counter, set up once on first use and advanced under a lock.
// Setters and getters raise an error on a null record and answer 0 or null.
struct TypeIndex {
  CRYPTO_RWLOCK* lock;  // guards the counter's atomic add
  int32_t count;        // the last index handed out
  int32_t init_ok;      // the one-time set-up succeeded
};

TSRL_OPENER_STATIC(CRYPTO_ONCE, g_bio_type_once, CRYPTO_ONCE_STATIC_INIT);
TSRL_OPENER_STATIC(TypeIndex, g_bio_type, TypeIndex{});

// Runs once, on the first request for an index. It cannot return a result, so init_ok carries it.
// The first index handed out is BIO_TYPE_START + 1, because the add comes before the use.
void do_bio_type_init() {
  g_bio_type->lock = CRYPTO_THREAD_lock_new();
  g_bio_type->count = BIO_TYPE_START;
  g_bio_type->init_ok = g_bio_type->lock != nullptr;
}

// Both adapters cut the count to what an int can carry.
size_t cut_to_int(size_t n) { return n > INT_MAX ? static_cast<size_t>(INT_MAX) : n; }

}  // namespace

namespace tsrl::bio {

void type_index_cleanup() {
  CRYPTO_THREAD_lock_free(g_bio_type->lock);
  g_bio_type->lock = nullptr;
}

}  // namespace tsrl::bio

// Needs bwrite_old to be set. A request for 3000000000 bytes is offered as 2147483647, so the
// caller must look at written and send the rest itself. A count of 0 is passed on as a result of
// 0, not as success.
int bwrite_conv(BIO* bio, const char* data, size_t datal, size_t* written) {
  const int ret =
      tsrl::bridge::call(bio->method->bwrite_old, bio, data, static_cast<int>(cut_to_int(datal)));
  if (ret <= 0) {
    *written = 0;
    return ret;
  }
  *written = static_cast<size_t>(ret);
  return 1;
}

// The reading twin of bwrite_conv, with the same cut; a short count is an ordinary partial read.
int bread_conv(BIO* bio, char* data, size_t datal, size_t* read) {
  const int ret =
      tsrl::bridge::call(bio->method->bread_old, bio, data, static_cast<int>(cut_to_int(datal)));
  if (ret <= 0) {
    *read = 0;
    return ret;
  }
  *read = static_cast<size_t>(ret);
  return 1;
}

extern "C" {

int BIO_get_new_index(void) {
  // The set-up is not tried again, so if the lock could not be made, later calls keep failing
  // through init_ok.
  if (!CRYPTO_THREAD_run_once(&*g_bio_type_once, do_bio_type_init) || !g_bio_type->init_ok)
    return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_CRYPTO_LIB);
  int newval = 0;
  // The counter only grows, so once past the last index every request answers -1.
  if (!CRYPTO_atomic_add(&g_bio_type->count, 1, &newval, g_bio_type->lock)) return -1;
  // BIO_TYPE_MASK is the last usable index, because BIO_find_type compares against that mask to
  // tell an index from a kind.
  return newval > BIO_TYPE_MASK ? -1 : newval;
}

BIO_METHOD* BIO_meth_new(int type, const char* name) {
  // Zeroed, so a slot that is not set later stays null and the generic layer reports it as
  // unsupported.
  auto* biom = static_cast<BIO_METHOD*>(TSRL_zalloc(sizeof(BIO_METHOD)));
  if (biom == nullptr) return nullptr;
  biom->type = type;
  if (name == nullptr) return biom;  // nothing to copy
  const size_t len = std::strlen(name);
  auto* copy = static_cast<char*>(TSRL_malloc(len + 1));
  if (copy == nullptr) {
    TSRL_free(biom);
    return nullptr;
  }
  std::memcpy(copy, name, len + 1);
  biom->name = copy;
  return biom;
}

// Frees the name as well, so the record must come from BIO_meth_new. BIOs keep a pointer to their
// method, so they have to be released first.
void BIO_meth_free(BIO_METHOD* biom) {
  if (biom == nullptr) return;
  TSRL_free(const_cast<char*>(biom->name));
  TSRL_free(biom);
}

int (*BIO_meth_get_write(const BIO_METHOD* biom))(BIO*, const char*, int) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->bwrite_old;
}
// Sets the pair together: the adapter in bwrite calls whatever bwrite_old holds at that moment.
int BIO_meth_set_write(BIO_METHOD* biom, int (*write)(BIO*, const char*, int)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->bwrite_old = write;
  biom->bwrite = bwrite_conv;
  return 1;
}

// After BIO_meth_set_write this gives bwrite_conv. Handing that to BIO_meth_set_write_ex on
// another record leaves the adapter without a function to call, since that setter clears
// bwrite_old.
int (*BIO_meth_get_write_ex(const BIO_METHOD* biom))(BIO*, const char*, size_t, size_t*) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->bwrite;
}
int BIO_meth_set_write_ex(BIO_METHOD* biom, int (*bwrite)(BIO*, const char*, size_t, size_t*)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  // Cleared so that BIO_meth_get_write does not report a function that is no longer used.
  biom->bwrite_old = nullptr;
  biom->bwrite = bwrite;
  return 1;
}

int (*BIO_meth_get_read(const BIO_METHOD* biom))(BIO*, char*, int) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->bread_old;
}
int BIO_meth_set_read(BIO_METHOD* biom, int (*read)(BIO*, char*, int)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->bread_old = read;
  biom->bread = bread_conv;
  return 1;
}

int (*BIO_meth_get_read_ex(const BIO_METHOD* biom))(BIO*, char*, size_t, size_t*) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->bread;
}
int BIO_meth_set_read_ex(BIO_METHOD* biom, int (*bread)(BIO*, char*, size_t, size_t*)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->bread_old = nullptr;
  biom->bread = bread;
  return 1;
}

int (*BIO_meth_get_puts(const BIO_METHOD* biom))(BIO*, const char*) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->bputs;
}
// The function returns the number of bytes written, which BIO_puts adds to num_write.
int BIO_meth_set_puts(BIO_METHOD* biom, int (*puts)(BIO*, const char*)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->bputs = puts;
  return 1;
}

int (*BIO_meth_get_gets(const BIO_METHOD* biom))(BIO*, char*, int) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->bgets;
}
int BIO_meth_set_gets(BIO_METHOD* biom, int (*gets)(BIO*, char*, int)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->bgets = gets;
  return 1;
}

long (*BIO_meth_get_ctrl(const BIO_METHOD* biom))(BIO*, int, long, void*) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->ctrl;
}
// BIO_ctrl calls this function even before init is set, so it must cope with a BIO that has no
// resource yet.
int BIO_meth_set_ctrl(BIO_METHOD* biom, long (*ctrl)(BIO*, int, long, void*)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->ctrl = ctrl;
  return 1;
}

int (*BIO_meth_get_create(const BIO_METHOD* biom))(BIO*) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->create;
}
// An answer of 0 makes BIO_new_ex fail. Without a create function a new BIO starts with init 1.
int BIO_meth_set_create(BIO_METHOD* biom, int (*create)(BIO*)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->create = create;
  return 1;
}

int (*BIO_meth_get_destroy(const BIO_METHOD* biom))(BIO*) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->destroy;
}
// BIO_free ignores the result and frees the record itself, so the function releases only what the
// type added.
int BIO_meth_set_destroy(BIO_METHOD* biom, int (*destroy)(BIO*)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->destroy = destroy;
  return 1;
}

long (*BIO_meth_get_callback_ctrl(const BIO_METHOD* biom))(BIO*, int, BIO_info_cb*) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->callback_ctrl;
}
// BIO_callback_ctrl reaches this function for BIO_CTRL_SET_CALLBACK only.
int BIO_meth_set_callback_ctrl(BIO_METHOD* biom, long (*callback_ctrl)(BIO*, int, BIO_info_cb*)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->callback_ctrl = callback_ctrl;
  return 1;
}

int (*BIO_meth_get_sendmmsg(const BIO_METHOD* biom))(BIO*, BIO_MSG*, size_t, size_t, uint64_t,
                                                     size_t*) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->bsendmmsg;
}
int BIO_meth_set_sendmmsg(BIO_METHOD* biom,
                          int (*f)(BIO*, BIO_MSG*, size_t, size_t, uint64_t, size_t*)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->bsendmmsg = f;
  return 1;
}

int (*BIO_meth_get_recvmmsg(const BIO_METHOD* biom))(BIO*, BIO_MSG*, size_t, size_t, uint64_t,
                                                     size_t*) {
  return biom == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER)
                         : biom->brecvmmsg;
}
int BIO_meth_set_recvmmsg(BIO_METHOD* biom,
                          int (*f)(BIO*, BIO_MSG*, size_t, size_t, uint64_t, size_t*)) {
  if (biom == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  biom->brecvmmsg = f;
  return 1;
}

}  // extern "C"
