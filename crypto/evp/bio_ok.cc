// The reliable filter: frames what is written into blocks of at most 4096 bytes, each with a
// digest check value chained from the previous one, after a signature block of a random nonce
// and the digest of that nonce and a fixed text; the reader delivers a block only once its check
// value matches. The digest is unkeyed: the framing detects accidental damage, not tampering.
//
// Check values: the signature is H(nonce || fixed text); block i is H(check of block i-1 ||
// payload of block i), the first block chaining from the signature's check value.
#include <algorithm>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/byte_order.h"
#include "internal/mem.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/rand.h"

namespace {

constexpr uint32_t kPayload = 4096;
constexpr uint32_t kHeader = 4;
// Room for a full block with its header and check value, plus the two digests of a signature, so a
// reader can hold both at once.
constexpr uint32_t kBufSize = kPayload + kHeader + 3 * EVP_MAX_MD_SIZE;

constexpr char kFixedText[] = "Tessrel reliable stream framing, writer and reader..";
// The terminating zero is not hashed. Writer and reader must hash the same bytes, so a change to
// the text makes existing streams unreadable.
static_assert(sizeof(kFixedText) - 1 == 52);

// The writer collects payload in buf behind 4 bytes of header room, and block_ready then means a
// signature or finished block waits to be sent. In the reader block_ready means buf_off to buf_len
// is checked payload, while saved_off to saved_len marks bytes read beyond that block.
struct BIO_RELIABLE_STATE {
  uint32_t buf_len;
  uint32_t buf_off;
  uint32_t saved_len;
  uint32_t saved_off;
  int32_t cont_state;
  EVP_MD_CTX* md_ctx;
  int32_t block_ready;
  // Set at the start and by a reset: the writer still has to send a signature, or the reader still
  // has to check one.
  int32_t expect_signature;
  unsigned char buf[kBufSize];
  unsigned char prev[EVP_MAX_MD_SIZE];  // the last check value, which the next one chains from
};

BIO_RELIABLE_STATE* state_of(BIO* b) { return static_cast<BIO_RELIABLE_STATE*>(b->ptr); }

int ok_new(BIO* b) {
  auto* ctx = static_cast<BIO_RELIABLE_STATE*>(TSRL_zalloc(sizeof(BIO_RELIABLE_STATE)));
  if (ctx == nullptr) return 0;
  if ((ctx->md_ctx = EVP_MD_CTX_new()) == nullptr) {
    TSRL_free(ctx);
    return 0;
  }
  ctx->cont_state = 1;
  ctx->expect_signature = 1;
  b->ptr = ctx;
  b->init = 0;  // not before a digest is set
  return 1;
}

int ok_free(BIO* b) {
  if (b == nullptr || b->ptr == nullptr) return 0;
  BIO_RELIABLE_STATE* ctx = state_of(b);
  EVP_MD_CTX_free(ctx->md_ctx);
  TSRL_clear_free(ctx, sizeof(BIO_RELIABLE_STATE));
  b->ptr = nullptr;
  b->init = 0;
  return 1;
}

int md_size(const BIO_RELIABLE_STATE* ctx) {
  const EVP_MD* md = EVP_MD_CTX_get0_md(ctx->md_ctx);
  return md != nullptr ? EVP_MD_get_size(md) : 0;
}

// H(a || b) with the context's digest into out.
bool digest2(BIO_RELIABLE_STATE* ctx, const unsigned char* a, size_t alen, const unsigned char* p,
             size_t plen, unsigned char* out) {
  unsigned int n = 0;
  // Each call starts the digest anew, so md_ctx carries nothing from one block to the next; the
  // chain lives in prev alone.
  return EVP_DigestInit_ex(ctx->md_ctx, EVP_MD_CTX_get0_md(ctx->md_ctx), nullptr) > 0 &&
         EVP_DigestUpdate(ctx->md_ctx, a, alen) > 0 && EVP_DigestUpdate(ctx->md_ctx, p, plen) > 0 &&
         EVP_DigestFinal_ex(ctx->md_ctx, out, &n) > 0;
}

bool signature_check(BIO_RELIABLE_STATE* ctx, const unsigned char* nonce, size_t n,
                     unsigned char* out) {
  return digest2(ctx, nonce, n, reinterpret_cast<const unsigned char*>(kFixedText),
                 sizeof(kFixedText) - 1, out);
}

// Forms the block of what buf holds after its header room.
bool block_out(BIO* b, BIO_RELIABLE_STATE* ctx) {
  const int n = md_size(ctx);
  if (n <= 0 || ctx->buf_len < kHeader) {
    tsrl::bio::clear_retry_flags(b);
    return false;
  }
  // The length goes into the header room and the check value right behind the payload. With 10
  // payload bytes and a 32-byte digest, buf_len is 14, the header says 10, the check starts at
  // offset 14 and the block ends at 46.
  const uint32_t len = ctx->buf_len - kHeader;
  tsrl::bytes::store_be32(ctx->buf, len);
  if (!digest2(ctx, ctx->prev, static_cast<size_t>(n), ctx->buf + kHeader, len,
               ctx->buf + ctx->buf_len)) {
    tsrl::bio::clear_retry_flags(b);
    return false;
  }
  // The next block chains from this value, so it is stored only after the digest succeeded.
  std::memcpy(ctx->prev, ctx->buf + ctx->buf_len, static_cast<size_t>(n));
  ctx->buf_len += static_cast<uint32_t>(n);
  ctx->block_ready = 1;
  return true;
}

// Gathers input until a block is full, then forms and sends it; a partial block waits for more
// input or a flush. After the signature, a write of 5000 bytes sends one block of 4096 and keeps
// 904. A null in sends only what is ready, which is how the flush control calls it.
int ok_write(BIO* b, const char* in, int inl) {
  if (in != nullptr && inl <= 0) return inl;
  BIO_RELIABLE_STATE* ctx = state_of(b);
  BIO* next = b->next_bio;
  if (ctx == nullptr || next == nullptr || !b->init) return 0;
  const int n = md_size(ctx);
  if (n <= 0) return 0;
  if (ctx->expect_signature && ctx->buf_len + 2 * static_cast<uint32_t>(n) <= kPayload) {
    unsigned char* nonce = ctx->buf + ctx->buf_len;
    // The nonce and its check value are built in place. On failure buf_len and expect_signature
    // are unchanged, so the next write tries again with a new nonce.
    if (RAND_bytes(nonce, n) <= 0 ||
        !signature_check(ctx, nonce, static_cast<size_t>(n), nonce + n)) {
      tsrl::bio::clear_retry_flags(b);
      return 0;
    }
    std::memcpy(ctx->prev, nonce + n, static_cast<size_t>(n));
    ctx->buf_len += 2 * static_cast<uint32_t>(n);
    ctx->expect_signature = 0;
    // Marks the signature as ready so that the loop below sends it like a block.
    ctx->block_ready = 1;
  }
  const int total = inl;
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  do {
    tsrl::bio::clear_retry_flags(b);
    while (ctx->block_ready && ctx->buf_off < ctx->buf_len) {
      const int i =
          BIO_write(next, ctx->buf + ctx->buf_off, static_cast<int>(ctx->buf_len - ctx->buf_off));
      if (i <= 0) {
        BIO_copy_next_retry(b);
        if (!BIO_should_retry(next)) ctx->cont_state = 0;
        return i;
      }
      // buf_off keeps the progress of a partial write, so a later call goes on from there and
      // sends no byte twice.
      ctx->buf_off += static_cast<uint32_t>(i);
    }
    if (ctx->block_ready) {
      ctx->block_ready = 0;
      // New payload starts behind the header room, which block_out fills once the length is known.
      ctx->buf_len = kHeader;
      ctx->buf_off = 0;
    }
    if (p == nullptr) return 0;
    if (ctx->buf_len < kHeader) ctx->buf_len = kHeader;
    const uint32_t room = kPayload + kHeader - ctx->buf_len;
    const uint32_t take = std::min(room, static_cast<uint32_t>(inl));
    std::memcpy(ctx->buf + ctx->buf_len, p, take);
    ctx->buf_len += take;
    p += take;
    inl -= static_cast<int>(take);
    if (ctx->buf_len == kPayload + kHeader && !block_out(b, ctx)) return 0;
  } while (inl > 0 || ctx->block_ready);
  tsrl::bio::clear_retry_flags(b);
  BIO_copy_next_retry(b);
  return total;
}

// Checks what buf holds: the signature first, then one block; false when a check failed or a
// digest step did not run (cont_state tells which).
bool parse(BIO* b, BIO_RELIABLE_STATE* ctx, bool* digest_failed) {
  const uint32_t n = static_cast<uint32_t>(md_size(ctx));
  unsigned char check[EVP_MAX_MD_SIZE];
  if (ctx->expect_signature) {
    // Returning true with block_ready clear tells ok_read that more bytes are needed.
    if (ctx->buf_len - ctx->buf_off < 2 * n) return true;
    const unsigned char* nonce = ctx->buf + ctx->buf_off;
    if (!signature_check(ctx, nonce, n, check)) {
      tsrl::bio::clear_retry_flags(b);
      *digest_failed = true;
      return false;
    }
    if (CRYPTO_memcmp(check, nonce + n, n) != 0) {
      // Clearing cont_state stops reading until a reset, since nothing after a failed check can be
      // chained.
      ctx->cont_state = 0;
      return false;
    }
    std::memcpy(ctx->prev, check, n);
    ctx->expect_signature = 0;
    const uint32_t rest = ctx->buf_len - ctx->buf_off - 2 * n;
    // The first block header must sit at the start of buf, so bytes read along with the signature
    // move to the front.
    std::memmove(ctx->buf, ctx->buf + ctx->buf_off + 2 * n, rest);
    ctx->buf_len = rest;
    ctx->buf_off = 0;
  }
  if (ctx->buf_len < kHeader) return true;
  const uint32_t len = tsrl::bytes::load_be32(ctx->buf);
  // The length is checked before it is used: a value near the top of the 32-bit range would wrap
  // the sum below, and a block of more than 4096 bytes might never fit in buf.
  if (len > kPayload) {
    ctx->cont_state = 0;
    return false;
  }
  if (ctx->buf_len < kHeader + len + n) return true;
  if (!digest2(ctx, ctx->prev, n, ctx->buf + kHeader, len, check)) {
    tsrl::bio::clear_retry_flags(b);
    *digest_failed = true;
    return false;
  }
  if (CRYPTO_memcmp(check, ctx->buf + kHeader + len, n) != 0) {
    ctx->cont_state = 0;
    return false;
  }
  std::memcpy(ctx->prev, check, n);
  // Limits the readable range to the payload and remembers where the following bytes begin. With
  // 100 bytes held, a length of 10 and a 32-byte digest, offsets 4 to 14 are delivered and the 54
  // bytes from offset 46 are kept.
  ctx->saved_off = kHeader + len + n;
  ctx->saved_len = ctx->buf_len;
  ctx->buf_off = kHeader;
  ctx->buf_len = kHeader + len;
  ctx->block_ready = 1;
  return true;
}

// Alternates between three steps: deliver checked payload, let parse look for a complete signature
// or block, and read more when it finds none. Blocks are delivered across calls if the caller's
// buffer is small.
int ok_read(BIO* b, char* out, int outl) {
  BIO_RELIABLE_STATE* ctx = state_of(b);
  BIO* next = b->next_bio;
  if (out == nullptr || ctx == nullptr || next == nullptr || !b->init) return 0;
  if (md_size(ctx) <= 0) return 0;
  int ret = 0;
  while (outl > 0 && ctx->cont_state > 0) {
    if (ctx->block_ready) {
      const int i = std::min(static_cast<int>(ctx->buf_len - ctx->buf_off), outl);
      std::memcpy(out, ctx->buf + ctx->buf_off, static_cast<size_t>(i));
      out += i;
      outl -= i;
      ret += i;
      ctx->buf_off += static_cast<uint32_t>(i);
      // The caller's buffer is full, so the block stays ready and the next call continues at
      // buf_off.
      if (ctx->buf_off < ctx->buf_len) break;
      // The bytes of the following block that were already read move to the front.
      const uint32_t rest = ctx->saved_len - ctx->saved_off;
      std::memmove(ctx->buf, ctx->buf + ctx->saved_off, rest);
      ctx->buf_len = rest;
      ctx->buf_off = 0;
      ctx->saved_len = ctx->saved_off = 0;
      ctx->block_ready = 0;
      continue;
    }
    bool digest_failed = false;
    if (!parse(b, ctx, &digest_failed)) {
      if (digest_failed) return 0;
      break;
    }
    if (ctx->block_ready) continue;
    const int n =
        BIO_read(next, ctx->buf + ctx->buf_len, static_cast<int>(kBufSize - ctx->buf_len));
    if (n <= 0) break;
    ctx->buf_len += static_cast<uint32_t>(n);
  }
  tsrl::bio::clear_retry_flags(b);
  BIO_copy_next_retry(b);
  return ret;
}

long ok_ctrl(BIO* b, int cmd, long num, void* ptr) {
  BIO_RELIABLE_STATE* ctx = state_of(b);
  BIO* next = b->next_bio;
  if (ctx == nullptr) return 0;
  switch (cmd) {
    case BIO_CTRL_RESET:
      // Starts a new stream in either direction. The old prev can stay, since the next signature
      // replaces it before a block uses it.
      ctx->buf_len = ctx->buf_off = ctx->saved_len = ctx->saved_off = 0;
      ctx->cont_state = 1;
      ctx->block_ready = 0;
      ctx->expect_signature = 1;
      return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
    case BIO_CTRL_EOF:
      if (ctx->cont_state <= 0) return 1;
      return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
    case BIO_CTRL_INFO:
      // Lets a caller tell a failed check, which gives 0, from a stream that is still good, which
      // gives 1.
      return ctx->cont_state;
    case BIO_CTRL_PENDING:
    case BIO_CTRL_WPENDING:
      // Bytes of an unfinished or unchecked block are not counted, as they cannot be delivered
      // yet.
      if (ctx->block_ready && ctx->buf_len > ctx->buf_off) return ctx->buf_len - ctx->buf_off;
      return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
    // Closes a partial block so that the reader can check it: 904 waiting bytes become a block
    // with length 904. A block left ready by an earlier blocked write is sent as it stands and not
    // formed again. If nothing was written before, the signature alone goes out.
    case BIO_CTRL_FLUSH: {
      if (next == nullptr || !b->init) return 0;
      // A block needs its header room: nothing buffered since the last block forms none.
      if (!ctx->block_ready && !ctx->expect_signature && ctx->buf_len > kHeader &&
          !block_out(b, ctx))
        return 0;
      const int i = ok_write(b, nullptr, 0);
      // Records a negative write result as it is, 0 if a block still waits, and 1 once everything
      // went out. A waiting block keeps its offsets for the next attempt.
      ctx->cont_state = i < 0 || ctx->block_ready ? (i < 0 ? i : 0) : 1;
      if (!ctx->block_ready) {
        ctx->buf_len = kHeader;
        ctx->buf_off = 0;
      }
      const long ret = BIO_ctrl(next, cmd, num, ptr);
      BIO_copy_next_retry(b);
      return ret;
    }
    case BIO_C_DO_STATE_MACHINE: {
      if (next == nullptr) return 0;
      tsrl::bio::clear_retry_flags(b);
      const long ret = BIO_ctrl(next, cmd, num, ptr);
      BIO_copy_next_retry(b);
      return ret;
    }
    case BIO_C_SET_MD: {
      if (EVP_DigestInit_ex(ctx->md_ctx, static_cast<const EVP_MD*>(ptr), nullptr) <= 0) return 0;
      // The first point at which the BIO becomes usable; reads, writes and flushes give up while
      // init is 0.
      b->init = 1;
      return 1;
    }
    case BIO_C_GET_MD:
      if (!b->init) return 0;
      *static_cast<const EVP_MD**>(ptr) = EVP_MD_CTX_get0_md(ctx->md_ctx);
      return 1;
    default:
      return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
  }
}

// Shares BIO_TYPE_CIPHER with the cipher filter, so the type alone does not tell the two apart.
constexpr BIO_METHOD kReliableMethod = {
    BIO_TYPE_CIPHER, "reliable", bwrite_conv, ok_write,
    bread_conv,      ok_read,    nullptr,     nullptr,
    ok_ctrl,         ok_new,     ok_free,     tsrl::bio::pass_through_callback_ctrl,
    nullptr,         nullptr,
};

}  // namespace

extern "C" const BIO_METHOD* BIO_f_reliable(void) { return &kReliableMethod; }
