// The "asn1" filter: each write of n bytes goes out as one primitive OCTET STRING of length n,
// and the whole output is framed by a prefix and a suffix that callbacks produce. Only the
// chunk header is buffered, so content of any size streams straight through.
#include <algorithm>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/bridge.h"
#include "internal/mem.h"
#include "tessrel/asn1.h"

namespace {

// The position in the output, kept between calls so that a write or flush cut short by the next
// BIO resumes where it stopped. Writes go from kStart through the prefix to kHeader, then circle
// through kHeaderCopy and kDataCopy once per chunk. Only a flush leaves that circle, from kHeader
// to the suffix and kDone.
enum State : int32_t {
  kStart = 0,
  kPrefixCopy = 1,
  kHeader = 2,
  kHeaderCopy = 3,
  kDataCopy = 4,
  kSuffixCopy = 5,
  kDone = 6,
};

constexpr int kHeaderSize = 20;  // the largest tag and length

// buf, bufpos and buflen describe the chunk header still to be sent, and copylen the content bytes
// that header has promised but that are not yet out. The ex_ fields serve the prefix first and the
// suffix later. ex_buf and ex_arg belong to the callbacks: the filter itself never frees either.
struct BIO_ASN1_BUF_CTX {
  int32_t state;
  unsigned char* buf;
  int32_t bufsize;
  int32_t bufpos;
  int32_t buflen;
  int32_t copylen;
  int32_t asn1_class;
  int32_t asn1_tag;
  asn1_ps_func* prefix;
  asn1_ps_func* prefix_free;
  asn1_ps_func* suffix;
  asn1_ps_func* suffix_free;
  unsigned char* ex_buf;
  int32_t ex_len;
  int32_t ex_pos;
  void* ex_arg;
};

// The pair record of the prefix and suffix controls.
struct BIO_ASN1_EX_FUNCS {
  asn1_ps_func* ex_func;
  asn1_ps_func* ex_free_func;
};

BIO_ASN1_BUF_CTX* ctx_of(BIO* b) { return static_cast<BIO_ASN1_BUF_CTX*>(b->ptr); }

// Passes the addresses of the ex_ fields, so a callback can set the buffer and length, and its
// free counterpart can clear them and even ex_arg.
int call_ps(asn1_ps_func* fn, BIO* b, BIO_ASN1_BUF_CTX* ctx) {
  return tsrl::bridge::call(fn, b, &ctx->ex_buf, &ctx->ex_len, &ctx->ex_arg);
}

int asn1_bio_new(BIO* b) {
  auto* ctx = static_cast<BIO_ASN1_BUF_CTX*>(TSRL_zalloc(sizeof(BIO_ASN1_BUF_CTX)));
  if (ctx == nullptr) return 0;
  ctx->buf = static_cast<unsigned char*>(TSRL_malloc(kHeaderSize));
  // b->ptr is not set yet, so nothing else could release ctx after this failure.
  if (ctx->buf == nullptr) {
    TSRL_free(ctx);
    return 0;
  }
  ctx->bufsize = kHeaderSize;
  ctx->asn1_class = V_ASN1_UNIVERSAL;
  ctx->asn1_tag = V_ASN1_OCTET_STRING;
  ctx->state = kStart;
  b->ptr = ctx;
  b->init = 1;
  return 1;
}

int asn1_bio_free(BIO* b) {
  if (b == nullptr) return 0;
  BIO_ASN1_BUF_CTX* ctx = ctx_of(b);
  if (ctx == nullptr) return 0;
  // These run even if the same callbacks already ran when the prefix or suffix was fully written,
  // so they must accept a second call. They come before the frees because they work on fields
  // inside ctx.
  if (ctx->prefix_free != nullptr) call_ps(ctx->prefix_free, b, ctx);
  if (ctx->suffix_free != nullptr) call_ps(ctx->suffix_free, b, ctx);
  TSRL_free(ctx->buf);
  TSRL_free(ctx);
  b->ptr = nullptr;
  b->init = 0;
  return 1;
}

// Runs a prefix or suffix callback: with bytes to write the filter moves to copy_state, else
// straight on to next_state. 0 when the callback fails.
int setup_extra(BIO* b, BIO_ASN1_BUF_CTX* ctx, asn1_ps_func* setup, State copy_state,
                State next_state) {
  if (setup != nullptr && !call_ps(setup, b, ctx)) {
    tsrl::bio::clear_retry_flags(b);
    return 0;
  }
  // Without a callback ex_len is still 0, from the zeroed allocation or the drained prefix, so the
  // copy state is skipped.
  ctx->state = ctx->ex_len > 0 ? copy_state : next_state;
  return 1;
}

// Writes what is left of the prefix or suffix; once all of it is out, releases it through
// cleanup and moves to next_state. The result of the last write.
int flush_extra(BIO* b, BIO_ASN1_BUF_CTX* ctx, asn1_ps_func* cleanup, State next_state) {
  if (ctx->ex_len <= 0) return 1;
  for (;;) {
    const int ret = BIO_write(b->next_bio, ctx->ex_buf + ctx->ex_pos, ctx->ex_len);
    if (ret <= 0) return ret;
    // ex_len counts what remains and ex_pos where it starts: if 4 of 10 bytes go out, they become
    // 6 and 4. A failed write changes neither, so the next call sends the rest.
    ctx->ex_len -= ret;
    if (ctx->ex_len > 0) {
      ctx->ex_pos += ret;
      continue;
    }
    if (cleanup != nullptr) call_ps(cleanup, b, ctx);
    ctx->state = next_state;
    ctx->ex_pos = 0;
    return ret;
  }
}

int asn1_bio_write(BIO* b, const char* in, int inl) {
  BIO_ASN1_BUF_CTX* ctx = ctx_of(b);
  BIO* next = b->next_bio;
  if (in == nullptr || inl < 0 || ctx == nullptr || next == nullptr) return 0;
  int written = 0;
  int ret = -1;
  for (bool more = true; more;) {
    switch (ctx->state) {
      case kStart:
        if (!setup_extra(b, ctx, ctx->prefix, kPrefixCopy, kHeader)) return -1;
        break;
      case kPrefixCopy:
        ret = flush_extra(b, ctx, ctx->prefix_free, kHeader);
        if (ret <= 0) more = false;
        break;
      case kHeader: {
        // The total size less the content leaves the header alone: for 300 bytes under the default
        // tag, 304 - 300 = 4, sent as 04 82 01 2C.
        ctx->buflen = ASN1_object_size(0, inl, ctx->asn1_tag) - inl;
        if (ctx->buflen <= 0 || ctx->buflen > ctx->bufsize) return -1;
        unsigned char* p = ctx->buf;
        ASN1_put_object(&p, 0, inl, ctx->asn1_tag, ctx->asn1_class);
        ctx->copylen = inl;
        ctx->bufpos = 0;
        ctx->state = kHeaderCopy;
        break;
      }
      case kHeaderCopy:
        ret = BIO_write(next, ctx->buf + ctx->bufpos, ctx->buflen);
        if (ret <= 0) {
          more = false;
          break;
        }
        ctx->buflen -= ret;
        if (ctx->buflen > 0) {
          ctx->bufpos += ret;
        } else {
          ctx->bufpos = 0;
          ctx->state = kDataCopy;
        }
        break;
      case kDataCopy:
        // A header already sent fixes the chunk's length, whatever the caller passes on resuming.
        // With 200 bytes still promised and 500 offered, 200 finish the old chunk and the other
        // 300 get a header of their own.
        ret = BIO_write(next, in, std::min(inl, ctx->copylen));
        if (ret <= 0) {
          more = false;
          break;
        }
        written += ret;
        ctx->copylen -= ret;
        in += ret;
        inl -= ret;
        if (ctx->copylen == 0) ctx->state = kHeader;
        if (inl == 0) more = false;
        break;
      default:  // the suffix is being written or is out: nothing more may be written
        tsrl::bio::clear_retry_flags(b);
        return 0;
    }
  }
  tsrl::bio::clear_retry_flags(b);
  BIO_copy_next_retry(b);
  // Content already accepted outweighs a later failure, so the caller moves on by that count and
  // meets the failure on its next call. Header and prefix bytes are never counted.
  return written > 0 ? written : ret;
}

int asn1_bio_read(BIO* b, char* out, int outl) {
  return b->next_bio == nullptr ? 0 : BIO_read(b->next_bio, out, outl);
}

int asn1_bio_puts(BIO* b, const char* str) {
  return asn1_bio_write(b, str, static_cast<int>(std::strlen(str)));
}

long asn1_bio_flush(BIO* b, BIO_ASN1_BUF_CTX* ctx, int cmd, long num, void* ptr) {
  // The suffix can start only between chunks. Before the first write or with a chunk incomplete,
  // the state matches no branch here and the flush answers 0. A suffix cut short stays in
  // kSuffixCopy, and another flush continues it.
  if (ctx->state == kHeader && !setup_extra(b, ctx, ctx->suffix, kSuffixCopy, kDone)) return 0;
  if (ctx->state == kSuffixCopy) {
    const int ret = flush_extra(b, ctx, ctx->suffix_free, kDone);
    if (ret <= 0) return ret;
  }
  if (ctx->state == kDone) return BIO_ctrl(b->next_bio, cmd, num, ptr);
  tsrl::bio::clear_retry_flags(b);
  return 0;
}

long asn1_bio_ctrl(BIO* b, int cmd, long num, void* ptr) {
  BIO_ASN1_BUF_CTX* ctx = ctx_of(b);
  if (ctx == nullptr) return 0;
  auto* pair = static_cast<BIO_ASN1_EX_FUNCS*>(ptr);
  // The pair commands and BIO_C_GET_EX_ARG write or read through ptr, so null is refused.
  // BIO_C_SET_EX_ARG stores the pointer itself, and null is a valid value there.
  if (pair == nullptr && cmd >= BIO_C_SET_PREFIX && cmd <= BIO_C_GET_EX_ARG &&
      cmd != BIO_C_SET_EX_ARG)
    return 0;
  switch (cmd) {
    case BIO_C_SET_PREFIX:
      ctx->prefix = pair->ex_func;
      ctx->prefix_free = pair->ex_free_func;
      return 1;
    case BIO_C_GET_PREFIX:
      pair->ex_func = ctx->prefix;
      pair->ex_free_func = ctx->prefix_free;
      return 1;
    case BIO_C_SET_SUFFIX:
      ctx->suffix = pair->ex_func;
      ctx->suffix_free = pair->ex_free_func;
      return 1;
    case BIO_C_GET_SUFFIX:
      pair->ex_func = ctx->suffix;
      pair->ex_free_func = ctx->suffix_free;
      return 1;
    case BIO_C_SET_EX_ARG:
      ctx->ex_arg = ptr;
      return 1;
    case BIO_C_GET_EX_ARG:
      *static_cast<void**>(ptr) = ctx->ex_arg;
      return 1;
    case BIO_CTRL_FLUSH:
      if (b->next_bio == nullptr) return 0;
      return asn1_bio_flush(b, ctx, cmd, num, ptr);
    default:
      return b->next_bio == nullptr ? 0 : BIO_ctrl(b->next_bio, cmd, num, ptr);
  }
}

constexpr BIO_METHOD kAsn1FilterMethod = {
    BIO_TYPE_ASN1, "asn1",        bwrite_conv,   asn1_bio_write,
    bread_conv,    asn1_bio_read, asn1_bio_puts, tsrl::bio::pass_through_gets,
    asn1_bio_ctrl, asn1_bio_new,  asn1_bio_free, tsrl::bio::pass_through_callback_ctrl,
    nullptr,       nullptr,
};

int set_pair(BIO* b, int cmd, asn1_ps_func* fn, asn1_ps_func* free_fn) {
  // The pair can live on the stack because the control copies both pointers out before it returns.
  BIO_ASN1_EX_FUNCS pair{fn, free_fn};
  return static_cast<int>(BIO_ctrl(b, cmd, 0, &pair));
}

int get_pair(BIO* b, int cmd, asn1_ps_func** fn, asn1_ps_func** free_fn) {
  BIO_ASN1_EX_FUNCS pair{};
  const int ret = static_cast<int>(BIO_ctrl(b, cmd, 0, &pair));
  // On failure the caller's two pointers are left as they were.
  if (ret > 0) {
    *fn = pair.ex_func;
    *free_fn = pair.ex_free_func;
  }
  return ret;
}

}  // namespace

extern "C" {

const BIO_METHOD* BIO_f_asn1(void) { return &kAsn1FilterMethod; }

// The prefix callback runs at the first write, so it must be set before then.
int BIO_asn1_set_prefix(BIO* b, asn1_ps_func* prefix, asn1_ps_func* prefix_free) {
  return set_pair(b, BIO_C_SET_PREFIX, prefix, prefix_free);
}

int BIO_asn1_get_prefix(BIO* b, asn1_ps_func** pprefix, asn1_ps_func** pprefix_free) {
  return get_pair(b, BIO_C_GET_PREFIX, pprefix, pprefix_free);
}

// The suffix callback runs at the first flush that finds all chunks complete, so it may still be
// set after content has been written.
int BIO_asn1_set_suffix(BIO* b, asn1_ps_func* suffix, asn1_ps_func* suffix_free) {
  return set_pair(b, BIO_C_SET_SUFFIX, suffix, suffix_free);
}

int BIO_asn1_get_suffix(BIO* b, asn1_ps_func** psuffix, asn1_ps_func** psuffix_free) {
  return get_pair(b, BIO_C_GET_SUFFIX, psuffix, psuffix_free);
}

}  // extern "C"
