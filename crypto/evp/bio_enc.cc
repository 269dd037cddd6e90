// The cipher filter: encrypts or decrypts what passes through an EVP_CIPHER_CTX. Reading runs
// the final step when the next BIO reports the end of its data, writing runs it at flush; the
// status control tells whether that step (the padding check) succeeded.
#include <algorithm>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/mem.h"
#include "tessrel/evp.h"

namespace {

// On the read path the cipher writes at most kOutRoom bytes plus one block at the front of buf,
// while its input sits behind them. The two rooms make 288 bytes, which is where the read-ahead
// area begins, so output cannot run over input that is still waiting.
constexpr int kOutRoom = 256;
constexpr int kBlockRoom = 32;  // an update can give up to one block more than it is given
constexpr int kReadAhead = 4096;

// Bytes from buf_off to buf_len are cipher output not yet handed on, either to the reader or to
// the next BIO. Bytes from ahead_start to ahead_end were read from the next BIO and have not been
// through the cipher. Reads and writes share buf, so it serves one direction at a time.
struct BIO_CIPHER_STATE {
  int32_t buf_len;
  int32_t buf_off;
  // Positive while the next BIO may still give data. At the end of that data it takes the result
  // of the last read, zero or negative, and enc_read stops asking.
  int32_t cont_state;
  // Set by a flush before it runs the final step, so a repeated flush does not run that step
  // twice; a reset clears it.
  int32_t final_done;
  int32_t status;
  EVP_CIPHER_CTX* cipher_ctx;
  unsigned char* ahead_start;
  unsigned char* ahead_end;
  unsigned char buf[kOutRoom + kBlockRoom + kReadAhead];
};

BIO_CIPHER_STATE* state_of(BIO* b) { return static_cast<BIO_CIPHER_STATE*>(b->ptr); }
unsigned char* ahead_area(BIO_CIPHER_STATE* ctx) { return ctx->buf + kOutRoom + kBlockRoom; }

int enc_new(BIO* b) {
  auto* ctx = static_cast<BIO_CIPHER_STATE*>(TSRL_zalloc(sizeof(BIO_CIPHER_STATE)));
  if (ctx == nullptr) return 0;
  if ((ctx->cipher_ctx = EVP_CIPHER_CTX_new()) == nullptr) {
    TSRL_free(ctx);
    return 0;
  }
  ctx->status = 1;
  ctx->cont_state = 1;
  ctx->ahead_start = ctx->ahead_end = ahead_area(ctx);
  b->ptr = ctx;
  b->init = 1;
  return 1;
}

int enc_free(BIO* b) {
  if (b == nullptr || b->ptr == nullptr) return 0;
  BIO_CIPHER_STATE* ctx = state_of(b);
  EVP_CIPHER_CTX_free(ctx->cipher_ctx);
  // The buffer can hold plaintext, so the state goes through the clearing free and not through
  // TSRL_free.
  TSRL_clear_free(ctx, sizeof(BIO_CIPHER_STATE));
  b->ptr = nullptr;
  b->init = 0;
  return 1;
}

// Serves output left over from an earlier call first, then loops: refill the read-ahead area when
// it is empty, run part of it through the cipher, copy out what fits. What does not fit stays in
// buf for the next call.
int enc_read(BIO* b, char* out, int outl) {
  BIO_CIPHER_STATE* ctx = state_of(b);
  BIO* next = b->next_bio;
  if (out == nullptr || ctx == nullptr || next == nullptr) return 0;
  int ret = 0;
  if (ctx->buf_len > 0) {
    const int i = std::min(ctx->buf_len - ctx->buf_off, outl);
    std::memcpy(out, ctx->buf + ctx->buf_off, static_cast<size_t>(i));
    ret = i;
    out += i;
    outl -= i;
    ctx->buf_off += i;
    if (ctx->buf_len == ctx->buf_off) ctx->buf_len = ctx->buf_off = 0;
  }
  int blocksize = EVP_CIPHER_CTX_get_block_size(ctx->cipher_ctx);
  if (blocksize == 0) return 0;
  // A stream cipher reports a block size of 1 and holds nothing back, so the direct path below
  // need not keep a spare block free in the caller's buffer.
  if (blocksize == 1) blocksize = 0;
  int read_result = 0;
  auto* uout = reinterpret_cast<unsigned char*>(out);
  while (outl > 0 && ctx->cont_state > 0) {
    int window = static_cast<int>(ctx->ahead_end - ctx->ahead_start);
    if (window == 0) {
      ctx->ahead_start = ctx->ahead_end = ahead_area(ctx);
      const int n = BIO_read(next, ahead_area(ctx), kReadAhead);
      if (n > 0) {
        ctx->ahead_end += n;
        window = n;
      } else {
        read_result = n;
      }
    }
    if (window <= 0) {
      // A retry condition is not the end of the data: running the final step here would close the
      // cipher in the middle of the stream.
      if (BIO_should_retry(next)) break;
      // The final step can still give a last block, so control falls through to the copy below.
      // Whatever does not fit is served at the top of the next call, even though cont_state no
      // longer lets the loop run.
      ctx->cont_state = read_result;
      int fl = 0;
      ctx->status = EVP_CipherFinal_ex(ctx->cipher_ctx, ctx->buf, &fl);
      ctx->buf_len = fl;
      ctx->buf_off = 0;
    } else {
      int produced = 0;
      if (outl > kOutRoom) {
        // With a large request the cipher writes straight into the caller's buffer. An update can
        // give one block more than its input, so that block is held back: with outl 1000 and a
        // 16-byte block at most 984 bytes go in, and the output stays within 1000.
        const int j = std::min(outl - blocksize, window);
        if (j > 0) {
          int n = 0;
          if (!EVP_CipherUpdate(ctx->cipher_ctx, uout, &n, ctx->ahead_start, j)) {
            tsrl::bio::clear_retry_flags(b);
            return 0;
          }
          ctx->ahead_start += j;
          ret += n;
          uout += n;
          outl -= n;
          window -= j;
          if (window == 0) continue;
        }
      }
      // Small requests, and input the direct path left over, go through buf in pieces of at most
      // 256 bytes.
      const int j = std::min(window, kOutRoom);
      if (!EVP_CipherUpdate(ctx->cipher_ctx, ctx->buf, &produced, ctx->ahead_start, j)) {
        tsrl::bio::clear_retry_flags(b);
        ctx->status = 0;
        return 0;
      }
      ctx->ahead_start += j;
      ctx->cont_state = 1;
      ctx->buf_len = produced;
      ctx->buf_off = 0;
      // The cipher may keep the whole input back, for example less than a block, or the last block
      // when decrypting with padding. Going round again fetches more input, where stopping would
      // look like the end of the data.
      if (produced == 0) continue;
    }
    const int i = std::min(ctx->buf_len, outl);
    if (i <= 0) break;
    std::memcpy(uout, ctx->buf, static_cast<size_t>(i));
    ret += i;
    ctx->buf_off = i;
    outl -= i;
    uout += i;
    if (ctx->buf_off == ctx->buf_len) ctx->buf_len = ctx->buf_off = 0;
  }
  tsrl::bio::clear_retry_flags(b);
  BIO_copy_next_retry(b);
  // Bytes already delivered are reported before an error from the next BIO. A negative cont_state
  // repeats that error on later calls once buf is empty.
  if (ret > 0) return ret;
  if (read_result < 0) return read_result;
  return ctx->cont_state;
}

// Writes out what buf holds; false with *ret set when the next BIO took nothing.
bool drain(BIO* b, BIO* next, BIO_CIPHER_STATE* ctx, int* ret) {
  while (ctx->buf_len > ctx->buf_off) {
    const int i = BIO_write(next, ctx->buf + ctx->buf_off, ctx->buf_len - ctx->buf_off);
    if (i <= 0) {
      BIO_copy_next_retry(b);
      *ret = i;
      return false;
    }
    ctx->buf_off += i;
  }
  ctx->buf_len = ctx->buf_off = 0;
  return true;
}

// Output left from an earlier call goes out before new input is taken, which keeps the stream in
// order. With a null in the call only drains, and that is how the flush control uses it.
int enc_write(BIO* b, const char* in, int inl) {
  BIO_CIPHER_STATE* ctx = state_of(b);
  BIO* next = b->next_bio;
  if (ctx == nullptr || next == nullptr) return 0;
  tsrl::bio::clear_retry_flags(b);
  int wr = 0;
  if (!drain(b, next, ctx, &wr)) return wr;
  if (in == nullptr || inl <= 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  const int total = inl;
  while (inl > 0) {
    const int n = std::min(inl, kReadAhead);
    int outl = 0;
    // The output room takes the read-ahead area too: an update gives at most n plus a block.
    if (!EVP_CipherUpdate(ctx->cipher_ctx, ctx->buf, &outl, p, n)) {
      tsrl::bio::clear_retry_flags(b);
      ctx->status = 0;
      return 0;
    }
    inl -= n;
    p += n;
    ctx->buf_len = outl;
    ctx->buf_off = 0;
    if (!drain(b, next, ctx, &wr)) {
      // Input that went through the cipher counts as taken even if its output still waits in buf,
      // because a second pass would advance the cipher state twice. If 10000 bytes are offered and
      // the second chunk blocks, 8192 are reported and the caller offers the other 1808 later.
      const int taken = total - inl;
      return taken > 0 ? taken : wr;
    }
  }
  BIO_copy_next_retry(b);
  return total;
}

long enc_ctrl(BIO* b, int cmd, long num, void* ptr) {
  BIO_CIPHER_STATE* ctx = state_of(b);
  BIO* next = b->next_bio;
  if (ctx == nullptr) return 0;
  switch (cmd) {
    case BIO_CTRL_RESET:
      ctx->status = 1;
      ctx->final_done = 0;
      // Null cipher, key and IV keep the ones already set, and the direction is passed back in
      // unchanged, so only the running state starts again.
      if (!EVP_CipherInit_ex(ctx->cipher_ctx, nullptr, nullptr, nullptr, nullptr,
                             EVP_CIPHER_CTX_is_encrypting(ctx->cipher_ctx)))
        return 0;
      return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
    case BIO_CTRL_EOF:
      if (ctx->cont_state <= 0) return 1;
      return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
    case BIO_CTRL_PENDING:
    case BIO_CTRL_WPENDING:
      if (ctx->buf_len - ctx->buf_off > 0) return ctx->buf_len - ctx->buf_off;
      return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
    case BIO_CTRL_FLUSH: {
      if (next == nullptr) return 0;
      // The first pass drains waiting output and runs the final step, the second drains what that
      // step gave. If the next BIO blocks in between, a later flush resumes with the drain, and
      // final_done keeps the step from running again.
      for (bool final_pass = false;; final_pass = true) {
        while (ctx->buf_len != ctx->buf_off) {
          const int pending = ctx->buf_len - ctx->buf_off;
          const int i = enc_write(b, nullptr, 0);
          if (i < 0) return i;
          // No progress means the next BIO takes nothing now; without this test a result of 0
          // would loop forever.
          if (ctx->buf_len - ctx->buf_off == pending) return i;
        }
        if (final_pass || ctx->final_done) break;
        ctx->final_done = 1;
        ctx->buf_off = 0;
        int fl = 0;
        ctx->status = EVP_CipherFinal_ex(ctx->cipher_ctx, ctx->buf, &fl);
        ctx->buf_len = fl;
        if (ctx->status <= 0) return ctx->status;
      }
      const long ret = BIO_ctrl(next, cmd, num, ptr);
      BIO_copy_next_retry(b);
      return ret;
    }
    case BIO_CTRL_DUP: {
      auto* dbio = static_cast<BIO*>(ptr);
      BIO_CIPHER_STATE* dctx = state_of(dbio);
      // The target must already have its own state, since the copy goes into its existing context.
      const int ret = EVP_CIPHER_CTX_copy(dctx->cipher_ctx, ctx->cipher_ctx);
      if (ret) dbio->init = 1;
      return ret;
    }
    case BIO_C_DO_STATE_MACHINE: {
      if (next == nullptr) return 0;
      tsrl::bio::clear_retry_flags(b);
      const long ret = BIO_ctrl(next, cmd, num, ptr);
      BIO_copy_next_retry(b);
      return ret;
    }
    case BIO_C_GET_CIPHER_STATUS:
      return ctx->status;
    case BIO_C_GET_CIPHER_CTX:
      *static_cast<EVP_CIPHER_CTX**>(ptr) = ctx->cipher_ctx;
      // The caller may set up the context directly, without BIO_set_cipher, so the BIO is marked
      // ready here. The BIO still owns the context and frees it.
      b->init = 1;
      return 1;
    default:
      return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
  }
}

constexpr BIO_METHOD kCipherMethod = {
    BIO_TYPE_CIPHER, "cipher", bwrite_conv, enc_write,
    bread_conv,      enc_read, nullptr,     nullptr,
    enc_ctrl,        enc_new,  enc_free,    tsrl::bio::pass_through_callback_ctrl,
    nullptr,         nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_f_cipher(void) { return &kCipherMethod; }

// Sets cipher, key, IV and direction, with e 1 to encrypt and 0 to decrypt. A callback is asked
// first and can refuse with a result of 0 or less; it is called again after the setup, and that
// second result becomes the return value. When both callback kinds are set, only the extended one
// is called.
int BIO_set_cipher(BIO* b, const EVP_CIPHER* c, const unsigned char* k, const unsigned char* i,
                   int e) {
  BIO_CIPHER_STATE* ctx = static_cast<BIO_CIPHER_STATE*>(BIO_get_data(b));
  if (ctx == nullptr) return 0;
  BIO_callback_fn_ex cb_ex = BIO_get_callback_ex(b);
  BIO_callback_fn cb = BIO_get_callback(b);
  if (cb_ex != nullptr) {
    if (cb_ex(b, BIO_CB_CTRL, reinterpret_cast<const char*>(c), 0, BIO_CTRL_SET, e, 1, nullptr) <=
        0)
      return 0;
  } else if (cb != nullptr) {
    if (cb(b, BIO_CB_CTRL, reinterpret_cast<const char*>(c), BIO_CTRL_SET, e, 0L) <= 0) return 0;
  }
  BIO_set_init(b, 1);
  if (!EVP_CipherInit_ex(ctx->cipher_ctx, c, nullptr, k, i, e)) return 0;
  if (cb_ex != nullptr)
    return static_cast<int>(cb_ex(b, BIO_CB_CTRL | BIO_CB_RETURN, reinterpret_cast<const char*>(c),
                                  0, BIO_CTRL_SET, e, 1, nullptr));
  if (cb != nullptr)
    return static_cast<int>(
        cb(b, BIO_CB_CTRL, reinterpret_cast<const char*>(c), BIO_CTRL_SET, e, 1L));
  return 1;
}

}  // extern "C"
