// Wait contexts: the descriptors a job publishes for its caller to wait on.
#include "internal/async.h"
#include "internal/bridge.h"
#include "internal/mem.h"
#include "tessrel/async.h"

namespace {

using CleanupFn = void (*)(ASYNC_WAIT_CTX*, const void*, TSRL_ASYNC_FD, void*);

// Holds a singly linked list of descriptor records, newest first, together with a callback and a
// status. Records carry marks for what changed since the last reset, so a caller can ask for the
// differences instead of the whole set. Setting and clearing descriptors update the marks and the
// two counters together, and async_wait_ctx_reset_counts turns the present state into the new
// baseline. A deleted record that was already known stays in the list until that reset, hidden
// from the ordinary look-ups.
struct fd_lookup_st {
  const void* key;
  TSRL_ASYNC_FD fd;
  void* custom_data;
  CleanupFn cleanup;
  // With del this gives the record's state: add alone is new since the reset, neither is known and
  // unchanged, del alone is a removal still to be reported.
  bool add;
  bool del;
  fd_lookup_st* next;
};

}  // namespace

struct async_wait_ctx_st {
  fd_lookup_st* fds;
  // Equals the number of records with add set, as numdel does for del; code that changes a mark
  // must change its counter too.
  size_t numadd;
  size_t numdel;
  ASYNC_callback_fn callback;
  void* callback_arg;
  int status;
};

extern "C" {

ASYNC_WAIT_CTX* ASYNC_WAIT_CTX_new() {
  return static_cast<ASYNC_WAIT_CTX*>(TSRL_zalloc(sizeof(ASYNC_WAIT_CTX)));
}

// Runs the cleanup of live records only. A record cleared earlier gets no cleanup call, so whoever
// cleared it looks after its descriptor.
void ASYNC_WAIT_CTX_free(ASYNC_WAIT_CTX* ctx) {
  if (!ctx) return;
  for (fd_lookup_st* curr = ctx->fds; curr;) {
    if (!curr->del && curr->cleanup)
      tsrl::bridge::call(curr->cleanup, ctx, curr->key, curr->fd, curr->custom_data);
    fd_lookup_st* next = curr->next;
    TSRL_free(curr);
    curr = next;
  }
  TSRL_free(ctx);
}

// Keys are not checked for duplicates. Setting key K to 3 and then to 5 makes get_fd return 5;
// clearing K once removes that record and 3 shows again.
int ASYNC_WAIT_CTX_set_wait_fd(ASYNC_WAIT_CTX* ctx, const void* key, TSRL_ASYNC_FD fd,
                               void* custom_data, CleanupFn cleanup) {
  auto* f = static_cast<fd_lookup_st*>(TSRL_zalloc(sizeof(fd_lookup_st)));
  if (!f) return 0;
  *f = fd_lookup_st{key, fd, custom_data, cleanup, true, false, ctx->fds};
  ctx->fds = f;
  ++ctx->numadd;
  return 1;
}

int ASYNC_WAIT_CTX_get_fd(ASYNC_WAIT_CTX* ctx, const void* key, TSRL_ASYNC_FD* fd,
                          void** custom_data) {
  for (fd_lookup_st* curr = ctx->fds; curr; curr = curr->next) {
    if (curr->del || curr->key != key) continue;
    *fd = curr->fd;
    *custom_data = curr->custom_data;
    return 1;
  }
  return 0;
}

// Can be called twice: with a null fd to learn the count, then with an array of at least that many
// entries.
int ASYNC_WAIT_CTX_get_all_fds(ASYNC_WAIT_CTX* ctx, TSRL_ASYNC_FD* fd, size_t* numfds) {
  *numfds = 0;
  for (fd_lookup_st* curr = ctx->fds; curr; curr = curr->next) {
    if (curr->del) continue;
    if (fd) *fd++ = curr->fd;
    ++*numfds;
  }
  return 1;
}

int ASYNC_WAIT_CTX_get_changed_fds(ASYNC_WAIT_CTX* ctx, TSRL_ASYNC_FD* addfd, size_t* numaddfds,
                                   TSRL_ASYNC_FD* delfd, size_t* numdelfds) {
  *numaddfds = ctx->numadd;
  *numdelfds = ctx->numdel;
  // With both arrays null this is a query for the counts, from which the caller sizes the arrays.
  if (!addfd && !delfd) return 1;
  for (fd_lookup_st* curr = ctx->fds; curr; curr = curr->next) {
    // A record both added and deleted since the last reset is in neither array.
    if (curr->add && !curr->del && addfd) *addfd++ = curr->fd;
    if (curr->del && !curr->add && delfd) *delfd++ = curr->fd;
  }
  return 1;
}

int ASYNC_WAIT_CTX_clear_fd(ASYNC_WAIT_CTX* ctx, const void* key) {
  // Points at whichever pointer leads to curr, the list head or a next field, so unlinking needs
  // no special case for the first record.
  fd_lookup_st** link = &ctx->fds;
  for (fd_lookup_st* curr = *link; curr; link = &curr->next, curr = *link) {
    if (curr->del || curr->key != key) continue;
    if (curr->add) {
      // Added since the last reset: nobody has seen it yet, so it simply goes.
      *link = curr->next;
      TSRL_free(curr);
      --ctx->numadd;
    } else {
      // The caller already knows this descriptor, so the record stays to be reported through delfd
      // until the next reset.
      curr->del = true;
      ++ctx->numdel;
    }
    return 1;
  }
  return 0;
}

// A null callback unregisters: get_callback then returns 0 and leaves its outputs unwritten.
int ASYNC_WAIT_CTX_set_callback(ASYNC_WAIT_CTX* ctx, ASYNC_callback_fn callback, void* arg) {
  if (!ctx) return 0;
  ctx->callback = callback;
  ctx->callback_arg = arg;
  return 1;
}

int ASYNC_WAIT_CTX_get_callback(ASYNC_WAIT_CTX* ctx, ASYNC_callback_fn* callback, void** arg) {
  if (!ctx->callback) return 0;
  *callback = ctx->callback;
  *arg = ctx->callback_arg;
  return 1;
}

int ASYNC_WAIT_CTX_set_status(ASYNC_WAIT_CTX* ctx, int status) {
  ctx->status = status;
  return 1;
}

int ASYNC_WAIT_CTX_get_status(ASYNC_WAIT_CTX* ctx) { return ctx->status; }

}  // extern "C"

void async_wait_ctx_reset_counts(ASYNC_WAIT_CTX* ctx) {
  ctx->numadd = 0;
  ctx->numdel = 0;
  fd_lookup_st** link = &ctx->fds;
  while (fd_lookup_st* curr = *link) {
    if (curr->del) {
      *link = curr->next;
      TSRL_free(curr);
      // link stays put, since it now leads to the record after the freed one.
      continue;
    }
    curr->add = false;
    link = &curr->next;
  }
}
