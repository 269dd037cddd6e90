// The temporary-number pool: numbers handed out in frames, 16 records to a block, their word
// arrays kept from frame to frame so that a warmed-up pool allocates nothing.
#include <cstring>

#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"

namespace {

// Serves temporary numbers in nested frames from a growing list of blocks. BN_CTX_start records
// how many numbers are in use, BN_CTX_get hands out the next one, and BN_CTX_end takes back those
// handed out since the matching start, so starts and ends must pair up. Returned numbers stay in
// their blocks for reuse until the context is freed. After a failure, err_stack and too_many make
// further gets return null until the frames concerned have closed.
void pool_release(BN_POOL* p) {
  while (p->head != nullptr) {
    bignum_pool_item* item = p->head;
    for (BIGNUM& bn : item->vals) {
      if (bn.d != nullptr) BN_clear_free(&bn);
    }
    p->current = p->head->next;
    TSRL_free(p->head);
    p->head = p->current;
  }
}

BIGNUM* pool_get(BN_POOL* p, int flags) {
  if (p->used == p->size) {
    auto* item = static_cast<bignum_pool_item*>(TSRL_malloc(sizeof(bignum_pool_item)));
    if (item == nullptr) return nullptr;
    for (BIGNUM& bn : item->vals) {
      bn_init(&bn);
      if (flags & BN_FLG_SECURE) BN_set_flags(&bn, BN_FLG_SECURE);
    }
    item->prev = p->tail;
    item->next = nullptr;
    if (p->head == nullptr) {
      p->head = p->current = p->tail = item;
    } else {
      p->tail->next = item;
      p->tail = item;
      p->current = item;
    }
    p->size += kBnCtxPoolSize;
    p->used++;
    return item->vals;
  }
  // While numbers are out, current is the block of the last one. At used = 16 in a pool of 32 it
  // moves on to the second block, whose slot 0 is returned.
  if (p->used == 0)
    p->current = p->head;
  else if ((p->used % kBnCtxPoolSize) == 0)
    p->current = p->current->next;
  return p->current->vals + ((p->used++) % kBnCtxPoolSize);
}

// Walks current back along with the count; num must not exceed used. Releasing 3 from used = 18
// takes offset through 1, 0, 15 and 14, stepping to the previous block once. Releasing everything
// leaves current null, which pool_get resets when used is 0.
void pool_release_n(BN_POOL* p, unsigned num) {
  unsigned offset = (p->used - 1) % kBnCtxPoolSize;
  p->used -= num;
  while (num--) {
    if (offset == 0) {
      offset = kBnCtxPoolSize - 1;
      p->current = p->current->prev;
    } else {
      offset--;
    }
  }
}

// Pushes a frame; 0 when the frame array cannot grow.
int stack_push(BN_STACK* st, unsigned idx) {
  if (st->depth == st->size) {
    const unsigned newsize = st->size ? st->size * 3 / 2 : kBnCtxStartFrames;
    auto* newitems = static_cast<unsigned*>(TSRL_malloc(sizeof(unsigned) * newsize));
    // The old array is still in place here, so a failed growth loses no frames.
    if (newitems == nullptr) return 0;
    if (st->depth) std::memcpy(newitems, st->indexes, sizeof(unsigned) * st->depth);
    TSRL_free(st->indexes);
    st->indexes = newitems;
    st->size = newsize;
  }
  st->indexes[st->depth++] = idx;
  return 1;
}

unsigned stack_pop(BN_STACK* st) { return st->indexes[--st->depth]; }

}  // namespace

TSRL_LIB_CTX* tsrl_bn_get_libctx(BN_CTX* ctx) { return ctx == nullptr ? nullptr : ctx->libctx; }

extern "C" {

BN_CTX* BN_CTX_new_ex(TSRL_LIB_CTX* libctx) {
  auto* ret = static_cast<BN_CTX*>(TSRL_zalloc(sizeof(BN_CTX)));
  if (ret == nullptr) return nullptr;
  ret->libctx = libctx;
  return ret;
}

BN_CTX* BN_CTX_new(void) { return BN_CTX_new_ex(nullptr); }

BN_CTX* BN_CTX_secure_new_ex(TSRL_LIB_CTX* libctx) {
  BN_CTX* ret = BN_CTX_new_ex(libctx);
  // Must be set before the first get, since pool_get marks numbers secure only when it creates
  // their block.
  if (ret != nullptr) ret->flags = BN_FLG_SECURE;
  return ret;
}

BN_CTX* BN_CTX_secure_new(void) { return BN_CTX_secure_new_ex(nullptr); }

void BN_CTX_free(BN_CTX* ctx) {
  if (ctx == nullptr) return;
  TSRL_free(ctx->stack.indexes);
  pool_release(&ctx->pool);
  TSRL_free(ctx);
}

void BN_CTX_start(BN_CTX* ctx) {
  if (ctx->err_stack || ctx->too_many) {
    // A frame opened after a failure is counted, not pushed, so that its BN_CTX_end does not pop
    // an outer frame's index.
    ctx->err_stack++;
  } else if (!stack_push(&ctx->stack, ctx->used)) {
    ERR_raise(ERR_LIB_BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
    ctx->err_stack++;
  }
}

void BN_CTX_end(BN_CTX* ctx) {
  if (ctx == nullptr) return;
  if (ctx->err_stack) {
    ctx->err_stack--;
    return;
  }
  const unsigned fp = stack_pop(&ctx->stack);
  if (fp < ctx->used) pool_release_n(&ctx->pool, ctx->used - fp);
  ctx->used = fp;
  // Closing the frame in which a get failed lets the enclosing frame get numbers again.
  ctx->too_many = 0;
}

BIGNUM* BN_CTX_get(BN_CTX* ctx) {
  if (ctx->err_stack || ctx->too_many) return nullptr;
  BIGNUM* ret = pool_get(&ctx->pool, ctx->flags);
  if (ret == nullptr) {
    // Blocked until the frame closes; later gets fail without a further entry.
    ctx->too_many = 1;
    return TSRL_FAIL(nullptr, ERR_LIB_BN, BN_R_TOO_MANY_TEMPORARY_VARIABLES);
  }
  BN_zero(ret);
  // A reused record may still carry this flag from an earlier frame.
  ret->flags &= ~BN_FLG_CONSTTIME;
  ctx->used++;
  return ret;
}

}  // extern "C"
