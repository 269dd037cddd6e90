// The message-digest filter: data read or written passes through unchanged and is digested on
// the way; gets returns the digest.
#include "crypto/bio/bio_local.h"
#include "tessrel/evp.h"

namespace {

EVP_MD_CTX* md_of(BIO* b) { return static_cast<EVP_MD_CTX*>(b->ptr); }

int md_new(BIO* b) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return 0;
  b->init = 1;
  b->ptr = ctx;
  return 1;
}

// Frees whatever context the BIO holds at that time, including one handed over through
// BIO_C_SET_MD_CTX.
int md_free(BIO* b) {
  if (b == nullptr) return 0;
  EVP_MD_CTX_free(md_of(b));
  b->ptr = nullptr;
  b->init = 0;
  return 1;
}

int md_read(BIO* b, char* out, int outl) {
  EVP_MD_CTX* ctx = md_of(b);
  BIO* next = b->next_bio;
  if (out == nullptr || ctx == nullptr || next == nullptr) return 0;
  const int ret = BIO_read(next, out, outl);
  // Only the bytes actually read are digested, so a short read leaves the digest in step with what
  // the caller received.
  if (b->init && ret > 0 && EVP_DigestUpdate(ctx, out, static_cast<size_t>(ret)) <= 0) return -1;
  tsrl::bio::clear_retry_flags(b);
  BIO_copy_next_retry(b);
  return ret;
}

int md_write(BIO* b, const char* in, int inl) {
  EVP_MD_CTX* ctx = md_of(b);
  BIO* next = b->next_bio;
  if (in == nullptr || inl <= 0 || ctx == nullptr || next == nullptr) return 0;
  // The write comes before the digest because the next BIO may take only part. If it takes 60 of
  // 100 bytes, 60 are digested, and the 40 offered again later are not counted twice.
  const int ret = BIO_write(next, in, inl);
  if (b->init && ret > 0 && !EVP_DigestUpdate(ctx, in, static_cast<size_t>(ret))) {
    tsrl::bio::clear_retry_flags(b);
    return 0;
  }
  tsrl::bio::clear_retry_flags(b);
  BIO_copy_next_retry(b);
  return ret;
}

// Writes the raw digest with no terminating zero and returns its length. A buffer smaller than the
// digest gives 0 and leaves the running digest untouched; SHA-256 needs 32 bytes. The final step
// ends the computation, so a reset has to come before the next message.
int md_gets(BIO* b, char* buf, int size) {
  EVP_MD_CTX* ctx = md_of(b);
  if (ctx == nullptr) return 0;
  const int need = EVP_MD_CTX_get_size(ctx);
  if (need <= 0 || size < need) return 0;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(buf), &len) <= 0) return -1;
  return static_cast<int>(len);
}

long md_ctrl(BIO* b, int cmd, long num, void* ptr) {
  EVP_MD_CTX* ctx = md_of(b);
  BIO* next = b->next_bio;
  if (ctx == nullptr) return 0;
  // The filter's own controls work before the BIO is pushed onto a chain; the rest go on.
  switch (cmd) {
    case BIO_CTRL_RESET: {
      if (!b->init) return 0;
      // Starts again with the digest already chosen; the reset travels down the chain only if that
      // worked.
      const long ret = EVP_DigestInit_ex(ctx, EVP_MD_CTX_get0_md(ctx), nullptr);
      return ret > 0 && next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : ret;
    }
    case BIO_CTRL_DUP: {
      auto* dbio = static_cast<BIO*>(ptr);
      // Copies the running state too, so both BIOs continue from the data seen so far. The target
      // must already have a context.
      return EVP_MD_CTX_copy_ex(md_of(dbio), ctx) ? 1 : 0;
    }
    case BIO_C_DO_STATE_MACHINE: {
      if (next == nullptr) return 0;
      tsrl::bio::clear_retry_flags(b);
      const long ret = BIO_ctrl(next, cmd, num, ptr);
      BIO_copy_next_retry(b);
      return ret;
    }
    case BIO_C_SET_MD: {
      const int ret = EVP_DigestInit_ex(ctx, static_cast<const EVP_MD*>(ptr), nullptr);
      if (ret > 0) b->init = 1;
      return ret;
    }
    case BIO_C_GET_MD:
      if (!b->init) return 0;
      *static_cast<const EVP_MD**>(ptr) = EVP_MD_CTX_get0_md(ctx);
      return 1;
    case BIO_C_GET_MD_CTX:
      *static_cast<EVP_MD_CTX**>(ptr) = ctx;
      // The caller may initialise the context itself, so the BIO counts as ready from here on. The
      // context stays owned by the BIO.
      b->init = 1;
      return 1;
    case BIO_C_SET_MD_CTX:
      if (!b->init) return 0;
      // The caller's context replaces ours and is freed with the BIO.
      b->ptr = ptr;
      return 1;
    default:
      // Other controls belong to the rest of the chain; with no next BIO they give 0.
      return next != nullptr ? BIO_ctrl(next, cmd, num, ptr) : 0;
  }
}

constexpr BIO_METHOD kMdMethod = {
    BIO_TYPE_MD, "message digest", bwrite_conv, md_write,
    bread_conv,  md_read,          nullptr,     md_gets,
    md_ctrl,     md_new,           md_free,     tsrl::bio::pass_through_callback_ctrl,
    nullptr,     nullptr,
};

}  // namespace

extern "C" const BIO_METHOD* BIO_f_md(void) { return &kMdMethod; }
