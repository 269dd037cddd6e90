// The generic BIO layer: creation and release with reference counts, the data and control entry
// points with their callback notifications and byte counters, and chains.
#include <atomic>
#include <climits>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "tessrel/err.h"

namespace {

// Routes calls on a BIO to the slots of its method and lets an optional callback refuse them or
// change their result. Reads, writes and puts share one path: find the slot, ask the callback,
// check init, run the slot, add to the byte counter, then show the callback the result.
// bio_call_callback hides the difference between the two callback kinds from these paths. Chains
// hang on next_bio and prev_bio, and a BIO's lifetime rests on its references count.
bool has_callback(const BIO* b) { return b->callback != nullptr || b->callback_ex != nullptr; }

// Notifies the BIO's callback. The old-style callback sees int lengths and counts, so values that
// do not fit answer -1 without calling it.
long bio_call_callback(BIO* b, int oper, const char* argp, size_t len, int argi, long argl,
                       long inret, size_t* processed) {
  // The extended callback takes the size_t length and the processed pointer directly, so nothing
  // is converted; it wins when both kinds are set.
  if (b->callback_ex != nullptr)
    return tsrl::bridge::call(b->callback_ex, b, oper, argp, len, argi, argl,
                              static_cast<int>(inret), processed);

  const int bareoper = oper & ~BIO_CB_RETURN;
  // True when the byte count travels in processed and inret is only a success code. A control is
  // left out because its long result is itself the answer.
  const bool counted_return =
      (oper & BIO_CB_RETURN) != 0 && bareoper != BIO_CB_CTRL && processed != nullptr;
  // For these three the old-style callback finds the length in argi. Other operations keep the
  // argi they came with, which for a control is the command.
  if (bareoper == BIO_CB_READ || bareoper == BIO_CB_WRITE || bareoper == BIO_CB_GETS) {
    if (len > INT_MAX) return -1;
    argi = static_cast<int>(len);
  }
  // The old-style callback expects the count as the result: a read of 10 bytes arrives as inret 1
  // with 10 in processed, and the callback sees inret 10.
  if (inret > 0 && counted_return) {
    if (*processed > INT_MAX) return -1;
    inret = static_cast<long>(*processed);
  }
  long ret = tsrl::bridge::call(b->callback, b, oper, argp, argi, argl, inret);
  // The way back: an answer of 4 stores 4 in processed and yields 1. A callback can thus shorten a
  // count, or turn a failure into success with a positive answer.
  if (ret > 0 && counted_return) {
    *processed = static_cast<size_t>(ret);
    ret = 1;
  }
  return ret;
}

// Gives a positive result with the count in readbytes, or else 0 or a negative code, -2 meaning
// that the type cannot read. readbytes must not be null.
int bio_read_intern(BIO* b, void* data, size_t dlen, size_t* readbytes) {
  if (b == nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  if (b->method == nullptr || b->method->bread == nullptr)
    return TSRL_FAIL(-2, ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
  const bool cb = has_callback(b);
  int ret;
  // An answer of 0 or less becomes the result and the method is not reached. The init check comes
  // later, so the callback also hears of reads on an uninitialized BIO.
  if (cb && (ret = static_cast<int>(bio_call_callback(
                 b, BIO_CB_READ, static_cast<const char*>(data), dlen, 0, 0L, 1L, nullptr))) <= 0)
    return ret;
  if (!b->init) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  ret = tsrl::bridge::call(b->method->bread, b, static_cast<char*>(data), dlen, readbytes);
  // Added before the second notification, so num_read holds what the method delivered even if the
  // callback changes the count.
  if (ret > 0) b->num_read += *readbytes;
  if (cb)
    ret = static_cast<int>(bio_call_callback(b, BIO_CB_READ | BIO_CB_RETURN,
                                             static_cast<const char*>(data), dlen, 0, 0L, ret,
                                             readbytes));
  // Tested last because both the method and the callback can set the count; BIO_read relies on it
  // when it casts to int.
  if (ret > 0 && *readbytes > dlen) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_INTERNAL_ERROR);
  return ret;
}

// written may be null, so the count lives in a local and is copied out at the end. Clearing it
// first makes the early returns report 0.
int bio_write_intern(BIO* b, const void* data, size_t dlen, size_t* written) {
  if (written != nullptr) *written = 0;
  if (b == nullptr) return 0;
  if (b->method == nullptr || b->method->bwrite == nullptr)
    return TSRL_FAIL(-2, ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
  const bool cb = has_callback(b);
  int ret;
  if (cb && (ret = static_cast<int>(bio_call_callback(
                 b, BIO_CB_WRITE, static_cast<const char*>(data), dlen, 0, 0L, 1L, nullptr))) <= 0)
    return ret;
  if (!b->init) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  size_t local = 0;
  ret = tsrl::bridge::call(b->method->bwrite, b, static_cast<const char*>(data), dlen, &local);
  if (ret > 0) b->num_write += local;
  if (cb)
    ret = static_cast<int>(bio_call_callback(
        b, BIO_CB_WRITE | BIO_CB_RETURN, static_cast<const char*>(data), dlen, 0, 0L, ret, &local));
  if (written != nullptr) *written = local;
  return ret;
}

using MmsgSlot = int (*)(BIO*, BIO_MSG*, size_t, size_t, uint64_t, size_t*);

// Unlike the byte operations, a batch checks init before the callback is asked, and it keeps no
// byte counters.
int mmsg_intern(BIO* b, bool send, BIO_MSG* msg, size_t stride, size_t num_msg, uint64_t flags,
                size_t* msgs_processed) {
  auto fail = [&](int reason) {
    if (msgs_processed != nullptr) *msgs_processed = 0;
    return TSRL_FAIL(0, ERR_LIB_BIO, reason);
  };
  if (b == nullptr) return fail(ERR_R_PASSED_NULL_PARAMETER);
  const MmsgSlot slot = b->method == nullptr ? nullptr
                        : send               ? b->method->bsendmmsg
                                             : b->method->brecvmmsg;
  if (slot == nullptr) return fail(BIO_R_UNSUPPORTED_METHOD);
  if (!b->init) return fail(BIO_R_UNINITIALIZED);

  const int oper = send ? BIO_CB_SENDMMSG : BIO_CB_RECVMMSG;
  // The callback receives the batch arguments as a pointer to this record on the stack, so it must
  // not keep that pointer.
  BIO_MMSG_CB_ARGS args{msg, stride, num_msg, flags, msgs_processed};
  const char* argp = reinterpret_cast<const char*>(&args);
  const bool cb = has_callback(b);
  // Only an answer of exactly 0 aborts a batched call.
  if (cb && bio_call_callback(b, oper, argp, 0, 0, 0L, 1L, nullptr) == 0) return 0;
  int ret = tsrl::bridge::call(slot, b, msg, stride, num_msg, flags, msgs_processed);
  if (cb)
    ret = static_cast<int>(bio_call_callback(b, oper | BIO_CB_RETURN, argp,
                                             static_cast<size_t>(ret), 0, 0L, ret, nullptr));
  return ret;
}

}  // namespace

extern "C" {

BIO* BIO_new_ex(TSRL_LIB_CTX* libctx, const BIO_METHOD* method) {
  // A getter that has no type on this platform (the log BIO) hands out null.
  if (method == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  auto* bio = static_cast<BIO*>(TSRL_zalloc(sizeof(BIO)));
  if (bio == nullptr) return nullptr;
  bio->libctx = libctx;
  bio->method = method;
  bio->shutdown = BIO_CLOSE;
  bio->references = 1;
  // Set up before the create hook, so the hook can already use it; later failures must release it
  // too.
  if (!tsrl_crypto_new_ex_data_ex(libctx, CRYPTO_EX_INDEX_BIO, bio, &bio->ex_data)) {
    TSRL_free(bio);
    return nullptr;
  }
  // A type without a create hook is usable at once. With one, init stays 0 until the method or a
  // caller sets it.
  if (method->create == nullptr) {
    bio->init = 1;
  } else if (tsrl::bridge::call(method->create, bio) == 0) {
    ERR_raise(ERR_LIB_BIO, ERR_R_INIT_FAIL);
    // The destroy hook does not run here, so a create hook that answers 0 must first undo its own
    // partial work.
    CRYPTO_free_ex_data(CRYPTO_EX_INDEX_BIO, bio, &bio->ex_data);
    TSRL_free(bio);
    return nullptr;
  }
  return bio;
}

BIO* BIO_new(const BIO_METHOD* method) { return BIO_new_ex(nullptr, method); }

// refcount_add gives the new count, so going from 1 to 2 succeeds, while a result of 1 means no
// reference was held.
int BIO_up_ref(BIO* a) {
  if (a == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  return tsrl::refcount_add(&a->references, 1) > 1 ? 1 : 0;
}

// Drops one reference and releases the record with the last one. BIOs linked behind it are left
// alone; BIO_free_all handles those.
int BIO_free(BIO* a) {
  if (a == nullptr) return 0;
  if (tsrl::refcount_add(&a->references, -1) > 0) return 1;
  if (has_callback(a) && bio_call_callback(a, BIO_CB_FREE, nullptr, 0, 0, 0L, 1L, nullptr) <= 0)
    return 0;
  // The hook runs while the record and its extra data still exist, as it may use both.
  if (a->method != nullptr && a->method->destroy != nullptr)
    tsrl::bridge::call(a->method->destroy, a);
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_BIO, a, &a->ex_data);
  TSRL_free(a);
  return 1;
}

void BIO_vfree(BIO* a) { BIO_free(a); }

// In a chain A, B, C where B has two references, A is released, B drops to one reference, and C is
// not touched.
void BIO_free_all(BIO* bio) {
  while (bio != nullptr) {
    BIO* a = bio;
    // The count and the next link are both read before BIO_free, after which the record may be
    // gone.
    const int32_t refs = std::atomic_ref<int32_t>(a->references).load(std::memory_order_acquire);
    bio = bio->next_bio;
    BIO_free(a);
    // A BIO that someone else still holds keeps the rest of the chain alive.
    if (refs > 1) break;
  }
}

void BIO_set_data(BIO* a, void* ptr) { a->ptr = ptr; }
void* BIO_get_data(BIO* a) { return a->ptr; }
void BIO_set_init(BIO* a, int init) { a->init = init; }
int BIO_get_init(BIO* a) { return a->init; }
void BIO_set_shutdown(BIO* a, int shut) { a->shutdown = shut; }
int BIO_get_shutdown(BIO* a) { return a->shutdown; }
void BIO_set_flags(BIO* b, int flags) { b->flags |= flags; }
void BIO_clear_flags(BIO* b, int flags) { b->flags &= ~flags; }
int BIO_test_flags(const BIO* b, int flags) { return b->flags & flags; }
void BIO_set_callback(BIO* b, BIO_callback_fn callback) { b->callback = callback; }
BIO_callback_fn BIO_get_callback(const BIO* b) { return b->callback; }
void BIO_set_callback_ex(BIO* b, BIO_callback_fn_ex callback) { b->callback_ex = callback; }
BIO_callback_fn_ex BIO_get_callback_ex(const BIO* b) { return b->callback_ex; }
void BIO_set_callback_arg(BIO* b, char* arg) { b->cb_arg = arg; }
char* BIO_get_callback_arg(const BIO* b) { return b->cb_arg; }
void BIO_set_retry_reason(BIO* bio, int reason) { bio->retry_reason = reason; }
int BIO_get_retry_reason(BIO* bio) { return bio->retry_reason; }
int BIO_method_type(const BIO* b) { return b->method->type; }
const char* BIO_method_name(const BIO* b) { return b->method->name; }
BIO* BIO_next(BIO* b) { return b == nullptr ? nullptr : b->next_bio; }
// Sets the forward link only; prev_bio, which BIO_pop uses to join the neighbours, is left as it
// was.
void BIO_set_next(BIO* b, BIO* next) { b->next_bio = next; }
int BIO_set_ex_data(BIO* bio, int idx, void* data) {
  return CRYPTO_set_ex_data(&bio->ex_data, idx, data);
}
void* BIO_get_ex_data(const BIO* bio, int idx) { return CRYPTO_get_ex_data(&bio->ex_data, idx); }
uint64_t BIO_number_read(BIO* bio) { return bio == nullptr ? 0 : bio->num_read; }
uint64_t BIO_number_written(BIO* bio) { return bio == nullptr ? 0 : bio->num_write; }

// A negative length is stopped here because as a size_t it would become huge. Results of 0 or less
// pass through unchanged.
int BIO_read(BIO* b, void* data, int dlen) {
  if (dlen < 0) return 0;
  size_t readbytes = 0;
  const int ret = bio_read_intern(b, data, static_cast<size_t>(dlen), &readbytes);
  return ret > 0 ? static_cast<int>(readbytes) : ret;
}

int BIO_read_ex(BIO* b, void* data, size_t dlen, size_t* readbytes) {
  size_t n = 0;
  const int ret = bio_read_intern(b, data, dlen, &n);
  if (readbytes != nullptr) *readbytes = ret > 0 ? n : 0;
  return ret > 0 ? 1 : 0;
}

// An empty write answers 0 without reaching the callback or the method, whereas BIO_write_ex
// passes it on.
int BIO_write(BIO* b, const void* data, int dlen) {
  if (dlen <= 0) return 0;
  size_t written = 0;
  const int ret = bio_write_intern(b, data, static_cast<size_t>(dlen), &written);
  return ret > 0 ? static_cast<int>(written) : ret;
}

int BIO_write_ex(BIO* b, const void* data, size_t dlen, size_t* written) {
  // An empty write on a non-null BIO counts as success whatever the method answers, since
  // bwrite_conv, for one, gives 0 when no byte was written.
  return (bio_write_intern(b, data, dlen, written) > 0 || (b != nullptr && dlen == 0)) ? 1 : 0;
}

int BIO_puts(BIO* b, const char* buf) {
  if (b == nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  if (b->method == nullptr || b->method->bputs == nullptr)
    return TSRL_FAIL(-2, ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
  const bool cb = has_callback(b);
  int ret;
  if (cb &&
      (ret = static_cast<int>(bio_call_callback(b, BIO_CB_PUTS, buf, 0, 0, 0L, 1L, nullptr))) <= 0)
    return ret;
  if (!b->init) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  size_t written = 0;
  ret = tsrl::bridge::call(b->method->bputs, b, buf);
  // Splits the slot's count into the form bio_call_callback works with: 5 becomes written 5 and
  // ret 1, an old-style callback is shown 5, and the result is rebuilt from written.
  if (ret > 0) {
    b->num_write += static_cast<uint64_t>(ret);
    written = static_cast<size_t>(ret);
    ret = 1;
  }
  if (cb)
    ret = static_cast<int>(
        bio_call_callback(b, BIO_CB_PUTS | BIO_CB_RETURN, buf, 0, 0, 0L, ret, &written));
  if (ret > 0) {
    if (written > INT_MAX) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_LENGTH_TOO_LONG);
    ret = static_cast<int>(written);
  }
  return ret;
}

int BIO_gets(BIO* b, char* buf, int size) {
  if (b == nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  if (b->method == nullptr || b->method->bgets == nullptr)
    return TSRL_FAIL(-2, ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
  if (size < 0) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
  const bool cb = has_callback(b);
  int ret;
  if (cb && (ret = static_cast<int>(bio_call_callback(
                 b, BIO_CB_GETS, buf, static_cast<size_t>(size), 0, 0L, 1L, nullptr))) <= 0)
    return ret;
  if (!b->init) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  size_t readbytes = 0;
  ret = tsrl::bridge::call(b->method->bgets, b, buf, size);
  if (ret > 0) {
    readbytes = static_cast<size_t>(ret);
    ret = 1;
  }
  if (cb)
    ret = static_cast<int>(bio_call_callback(b, BIO_CB_GETS | BIO_CB_RETURN, buf,
                                             static_cast<size_t>(size), 0, 0L, ret, &readbytes));
  if (ret > 0) ret = readbytes > static_cast<size_t>(size) ? -1 : static_cast<int>(readbytes);
  return ret;
}

// Reads one byte at a time, so it needs no gets slot and takes nothing past the newline, which is
// kept. A size of 5 holds at most 4 characters and the terminator.
int BIO_get_line(BIO* bio, char* buf, int size) {
  if (buf == nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  if (size < 1) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
  *buf = '\0';
  if (bio == nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  if (!bio->init) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  char* ptr = buf;
  int ret = 0;
  while (--size > 0) {
    size_t readbytes = 0;
    if ((ret = bio_read_intern(bio, ptr, 1, &readbytes)) <= 0) break;
    if (*ptr++ == '\n') break;
  }
  *ptr = '\0';
  // At the end of the data a last line without a newline still returns its length. Otherwise the
  // failed read's result goes back, though buf holds the characters read so far.
  return (ret > 0 || BIO_ctrl(bio, BIO_CTRL_EOF, 0, nullptr) != 0) ? static_cast<int>(ptr - buf)
                                                                   : ret;
}

int BIO_indent(BIO* b, int indent, int max) {
  if (indent < 0) indent = 0;
  if (indent > max) indent = max;
  while (indent-- > 0)
    if (BIO_puts(b, " ") != 1) return 0;
  return 1;
}

int BIO_sendmmsg(BIO* b, BIO_MSG* msg, size_t stride, size_t num_msg, uint64_t flags,
                 size_t* msgs_processed) {
  return mmsg_intern(b, true, msg, stride, num_msg, flags, msgs_processed);
}

int BIO_recvmmsg(BIO* b, BIO_MSG* msg, size_t stride, size_t num_msg, uint64_t flags,
                 size_t* msgs_processed) {
  return mmsg_intern(b, false, msg, stride, num_msg, flags, msgs_processed);
}

long BIO_ctrl(BIO* b, int cmd, long larg, void* parg) {
  if (b == nullptr) return -1;
  if (b->method == nullptr || b->method->ctrl == nullptr)
    return TSRL_FAIL(-2, ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
  const bool cb = has_callback(b);
  const auto* argp = static_cast<const char*>(parg);
  long ret;
  // Controls reach the method whatever init says: they are how a type gets its resource.
  if (cb && (ret = bio_call_callback(b, BIO_CB_CTRL, argp, 0, cmd, larg, 1L, nullptr)) <= 0)
    return ret;
  ret = tsrl::bridge::call(b->method->ctrl, b, cmd, larg, parg);
  if (cb) ret = bio_call_callback(b, BIO_CB_CTRL | BIO_CB_RETURN, argp, 0, cmd, larg, ret, nullptr);
  return ret;
}

long BIO_callback_ctrl(BIO* b, int cmd, BIO_info_cb* fp) {
  if (b == nullptr) return -2;
  if (b->method == nullptr || b->method->callback_ctrl == nullptr || cmd != BIO_CTRL_SET_CALLBACK)
    return TSRL_FAIL(-2, ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD);
  const bool cb = has_callback(b);
  // The callback gets the address of this parameter, not the function pointer itself, so it must
  // read it before returning.
  const char* argp = reinterpret_cast<const char*>(&fp);
  long ret;
  if (cb && (ret = bio_call_callback(b, BIO_CB_CTRL, argp, 0, cmd, 0L, 1L, nullptr)) <= 0)
    return ret;
  ret = tsrl::bridge::call(b->method->callback_ctrl, b, cmd, fp);
  if (cb) ret = bio_call_callback(b, BIO_CB_CTRL | BIO_CB_RETURN, argp, 0, cmd, 0L, ret, nullptr);
  return ret;
}

long BIO_int_ctrl(BIO* b, int cmd, long larg, int iarg) {
  int i = iarg;
  return BIO_ctrl(b, cmd, larg, &i);
}

// The method stores its pointer through the address of p; an answer of 0 or less discards whatever
// was stored.
void* BIO_ptr_ctrl(BIO* b, int cmd, long larg) {
  void* p = nullptr;
  return BIO_ctrl(b, cmd, larg, &p) > 0 ? p : nullptr;
}

// Error codes, such as -2 for a type without controls, become 0 because size_t cannot carry them.
size_t BIO_ctrl_pending(BIO* b) {
  const long ret = BIO_ctrl(b, BIO_CTRL_PENDING, 0, nullptr);
  return ret < 0 ? 0 : static_cast<size_t>(ret);
}

size_t BIO_ctrl_wpending(BIO* b) {
  const long ret = BIO_ctrl(b, BIO_CTRL_WPENDING, 0, nullptr);
  return ret < 0 ? 0 : static_cast<size_t>(ret);
}

int BIO_get_rpoll_descriptor(BIO* b, BIO_POLL_DESCRIPTOR* desc) {
  return static_cast<int>(BIO_ctrl(b, BIO_CTRL_GET_RPOLL_DESCRIPTOR, 0, desc));
}

int BIO_get_wpoll_descriptor(BIO* b, BIO_POLL_DESCRIPTOR* desc) {
  return static_cast<int>(BIO_ctrl(b, BIO_CTRL_GET_WPOLL_DESCRIPTOR, 0, desc));
}

// bio may itself be a chain and is appended whole. A null b makes bio the head of the result.
BIO* BIO_push(BIO* b, BIO* bio) {
  if (b == nullptr) return bio;
  BIO* lb = b;
  while (lb->next_bio != nullptr) lb = lb->next_bio;
  lb->next_bio = bio;
  if (bio != nullptr) bio->prev_bio = lb;
  // Filters learn that a chain was appended behind lb.
  BIO_ctrl(b, BIO_CTRL_PUSH, 0, lb);
  return b;
}

BIO* BIO_pop(BIO* b) {
  if (b == nullptr) return nullptr;
  BIO* ret = b->next_bio;
  // Sent while b is still linked, so the method can still reach its neighbours.
  BIO_ctrl(b, BIO_CTRL_POP, 0, b);
  if (b->prev_bio != nullptr) b->prev_bio->next_bio = b->next_bio;
  if (b->next_bio != nullptr) b->next_bio->prev_bio = b->prev_bio;
  b->next_bio = nullptr;
  b->prev_bio = nullptr;
  return ret;
}

BIO* BIO_find_type(BIO* bio, int type) {
  if (bio == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  // Without an index the code names a kind: any shared kind bit matches.
  const bool kind_search = (type & BIO_TYPE_MASK) == 0;
  for (; bio != nullptr; bio = bio->next_bio) {
    if (bio->method == nullptr) continue;
    const int mt = bio->method->type;
    if (kind_search ? (mt & type) != 0 : mt == type) return bio;
  }
  return nullptr;
}

// Returns the deepest BIO in the unbroken run that has the retry flag. If A and B have it and C
// does not, the answer is B; if A lacks it, A itself.
BIO* BIO_get_retry_BIO(BIO* bio, int* reason) {
  BIO* last = bio;
  for (BIO* b = bio; b != nullptr && (b->flags & BIO_FLAGS_SHOULD_RETRY) != 0; b = b->next_bio)
    last = b;
  if (reason != nullptr) *reason = last->retry_reason;
  return last;
}

// Bits are only added, so a filter that wants an exact copy clears its own with clear_retry_flags
// first.
void BIO_copy_next_retry(BIO* b) {
  // Without a next BIO there is nothing to copy.
  if (b == nullptr || b->next_bio == nullptr) return;
  b->flags |= b->next_bio->flags & tsrl::bio::kRetryBits;
  b->retry_reason = b->next_bio->retry_reason;
}

// The new chain is returned only once its last link is done. A failure on the way frees the links
// already made and gives null.
BIO* BIO_dup_chain(BIO* in) {
  BIO* ret = nullptr;
  for (BIO* bio = in; bio != nullptr; bio = bio->next_bio) {
    BIO* new_bio = BIO_new(bio->method);
    if (new_bio == nullptr) break;
    new_bio->callback = bio->callback;
    new_bio->callback_ex = bio->callback_ex;
    new_bio->cb_arg = bio->cb_arg;
    new_bio->init = bio->init;
    new_bio->shutdown = bio->shutdown;
    new_bio->flags = bio->flags;
    new_bio->num = bio->num;
    // Sent to the original with the copy as its argument, after the plain fields are copied, so
    // the method can add its private state to the copy.
    if (BIO_ctrl(bio, BIO_CTRL_DUP, 0, new_bio) <= 0 ||
        !CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_BIO, &new_bio->ex_data, &bio->ex_data)) {
      BIO_free(new_bio);
      break;
    }
    ret = ret == nullptr ? new_bio : BIO_push(ret, new_bio);
    if (bio->next_bio == nullptr) return ret;
  }
  BIO_free_all(ret);
  return nullptr;
}

}  // extern "C"

void bio_free_ex_data(BIO* bio) { CRYPTO_free_ex_data(CRYPTO_EX_INDEX_BIO, bio, &bio->ex_data); }

void bio_cleanup() {
  // The socket layer has nothing to release on this platform.
  tsrl::bio::type_index_cleanup();
  tsrl::bio::lookup_lock_cleanup();
}
