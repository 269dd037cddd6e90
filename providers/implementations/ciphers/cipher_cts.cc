// CBC with ciphertext stealing in the three variants of the addendum to NIST SP 800-38A
// (CBC-CS1, CS2, CS3), over the CBC routine of the context's hardware table: a whole message of
// at least one block, any length, no padding, in one update.
#include <strings.h>

#include <cstring>
#include <iterator>

#include "internal/ciphers_aes.h"
#include "internal/wiped.h"

namespace {

constexpr unsigned int kCs1 = 0;
constexpr unsigned int kCs2 = 1;
constexpr unsigned int kCs3 = 2;
constexpr const char* kCtsNames[] = {"CS1", "CS2", "CS3"};
constexpr size_t kBlock = 16;

int cbc(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  return ctx->hw->cipher(ctx, out, in, len);
}

// One raw block decryption: CBC with a zero IV, the context's IV kept.
int raw_decrypt_block(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in) {
  tsrl::Wiped<unsigned char, kBlock> saved;
  std::memcpy(saved.data(), ctx->iv, kBlock);
  std::memset(ctx->iv, 0, kBlock);
  const int ok = cbc(ctx, out, in, kBlock);
  std::memcpy(ctx->iv, saved.data(), kBlock);
  return ok;
}

size_t cts_cs1_encrypt(PROV_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out,
                       size_t len) {
  const size_t residue = len % kBlock;
  const size_t whole = len - residue;
  if (!cbc(ctx, out, in, whole)) return 0;
  if (residue == 0) return len;
  tsrl::Wiped<unsigned char, kBlock> tmp;
  std::memset(tmp.data(), 0, kBlock);
  std::memcpy(tmp.data(), in + whole, residue);
  // Overwrites all but the first `residue` bytes of the last whole ciphertext block.
  if (!cbc(ctx, out + len - kBlock, tmp.data(), kBlock)) return 0;
  return len;
}

size_t cts_cs1_decrypt(PROV_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out,
                       size_t len) {
  const size_t residue = len % kBlock;
  if (residue == 0) return cbc(ctx, out, in, len) ? len : 0;
  const size_t head = len - residue - kBlock;  // 16(m - 1)
  if (!cbc(ctx, out, in, head)) return 0;
  in += head;
  out += head;
  // in: the stolen block S (residue bytes), then the last whole block T.
  tsrl::Wiped<unsigned char, kBlock> last, x, prev;
  std::memcpy(last.data(), in + residue, kBlock);
  if (!raw_decrypt_block(ctx, x.data(), last.data())) return 0;
  std::memcpy(prev.data(), in, residue);
  std::memcpy(prev.data() + residue, x.data() + residue, kBlock - residue);
  for (size_t i = 0; i < residue; ++i) out[kBlock + i] = x[i] ^ prev[i];
  if (!cbc(ctx, out, prev.data(), kBlock)) return 0;
  std::memcpy(ctx->iv, last.data(), kBlock);
  return len;
}

size_t cts_cs3_encrypt_steal(PROV_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out,
                             size_t len) {
  if (len == kBlock) return cbc(ctx, out, in, kBlock) ? len : 0;
  size_t residue = len % kBlock;
  if (residue == 0) residue = kBlock;
  const size_t p = len - residue;
  if (!cbc(ctx, out, in, p)) return 0;
  tsrl::Wiped<unsigned char, kBlock> tmp;
  std::memset(tmp.data(), 0, kBlock);
  std::memcpy(tmp.data(), in + p, residue);
  std::memcpy(out + p, out + p - kBlock, residue);
  if (!cbc(ctx, out + p - kBlock, tmp.data(), kBlock)) return 0;
  return len;
}

size_t cts_cs3_decrypt_steal(PROV_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out,
                             size_t len) {
  if (len == kBlock) return cbc(ctx, out, in, kBlock) ? len : 0;
  size_t residue = len % kBlock;
  if (residue == 0) residue = kBlock;
  const size_t head = len - residue - kBlock;
  if (!cbc(ctx, out, in, head)) return 0;
  in += head;
  out += head;
  // in: the last whole block T, then the stolen block S (residue bytes).
  tsrl::Wiped<unsigned char, kBlock> last, x, prev;
  std::memcpy(last.data(), in, kBlock);
  if (!raw_decrypt_block(ctx, x.data(), last.data())) return 0;
  std::memcpy(prev.data(), in + kBlock, residue);
  if (residue < kBlock) std::memcpy(prev.data() + residue, x.data() + residue, kBlock - residue);
  for (size_t i = 0; i < residue; ++i) out[kBlock + i] = x[i] ^ prev[i];
  if (!cbc(ctx, out, prev.data(), kBlock)) return 0;
  std::memcpy(ctx->iv, last.data(), kBlock);
  return len;
}

}  // namespace

const char* tsrl_cts_mode_name_of(unsigned int id) {
  return id < std::size(kCtsNames) ? kCtsNames[id] : nullptr;
}

int tsrl_cts_mode_id_of(const char* name) {
  for (unsigned int i = 0; i < std::size(kCtsNames); ++i)
    if (strcasecmp(name, kCtsNames[i]) == 0) return static_cast<int>(i);
  return -1;
}

int tsrl_cbc_cts_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                        const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (inl < kBlock || outsize < inl) return 0;
  if (out == nullptr) {
    *outl = inl;
    return 1;
  }
  if (ctx->updated) return 0;
  size_t sz;
  if (ctx->enc) {
    if (ctx->cts_mode == kCs1)
      sz = cts_cs1_encrypt(ctx, in, out, inl);
    else if (ctx->cts_mode == kCs2 && inl % kBlock == 0)
      sz = cbc(ctx, out, in, inl) ? inl : 0;
    else if (ctx->cts_mode == kCs2 || ctx->cts_mode == kCs3)
      sz = cts_cs3_encrypt_steal(ctx, in, out, inl);
    else
      return 0;
  } else {
    if (ctx->cts_mode == kCs1)
      sz = cts_cs1_decrypt(ctx, in, out, inl);
    else if (ctx->cts_mode == kCs2 && inl % kBlock == 0)
      sz = cbc(ctx, out, in, inl) ? inl : 0;
    else if (ctx->cts_mode == kCs2 || ctx->cts_mode == kCs3)
      sz = cts_cs3_decrypt_steal(ctx, in, out, inl);
    else
      return 0;
  }
  if (sz == 0) return 0;
  ctx->updated = 1;
  *outl = sz;
  return 1;
}

int tsrl_cbc_cts_final(void*, unsigned char*, size_t* outl, size_t) {
  *outl = 0;
  return 1;
}
