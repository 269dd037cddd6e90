// CBC with ciphertext stealing in the three variants of the addendum to NIST SP 800-38A
// (CBC-CS1, CS2, CS3), over the CBC routine of the context's hardware table: a whole message of
// at least one block, any length, no padding, in one update.
#include <strings.h>

#include <cstring>
#include <iterator>

#include "internal/ciphers_aes.h"
#include "internal/err_raise.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"

namespace {

// The ids are also the indexes into kCtsNames and the values kept in ctx->cts_mode, so names and
// numbers must stay in the same order.
constexpr unsigned int kCs1 = 0;
constexpr unsigned int kCs2 = 1;
constexpr unsigned int kCs3 = 2;
constexpr const char* kCtsNames[] = {"CS1", "CS2", "CS3"};
constexpr size_t kBlock = 16;

// The helpers below split one message over several calls and rely on each call leaving the last
// ciphertext block in ctx->iv, so that the next call continues the chain.
int cbc(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  return ctx->hw->cipher(ctx, out, in, len);
}

// One raw block decryption: CBC with a zero IV, the context's IV kept.
int raw_decrypt_block(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in) {
  tsrl::Wiped<unsigned char, kBlock> saved;
  std::memcpy(saved.data(), ctx->iv, kBlock);
  // CBC decryption XORs the IV into the block cipher's output, so a zero IV leaves that output
  // unchanged. The call also overwrites ctx->iv, which is why the saved value is put back even on
  // failure: the caller still needs it for the block before.
  std::memset(ctx->iv, 0, kBlock);
  const int ok = cbc(ctx, out, in, kBlock);
  std::memcpy(ctx->iv, saved.data(), kBlock);
  return ok;
}

size_t cts_cs1_encrypt(PROV_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out,
                       size_t len) {
  // For 20 bytes, residue is 4 and whole is 16. The first call writes C1 to bytes 0-15, then the
  // zero-padded tail is encrypted to bytes 4-19. The output is the first 4 bytes of C1 followed by
  // all of C2, again 20 bytes.
  const size_t residue = len % kBlock;
  const size_t whole = len - residue;
  if (!cbc(ctx, out, in, whole)) return 0;
  // Without a partial block nothing is stolen, and the result is ordinary CBC.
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
  // For 36 bytes, residue is 4 and head is 16, so S lies at bytes 16-19 and T at 20-35. For 17 to
  // 31 bytes head is 0, and the CBC routine must accept an empty call as success.
  const size_t head = len - residue - kBlock;  // 16(m - 1)
  if (!cbc(ctx, out, in, head)) return 0;
  in += head;
  out += head;
  // in: the stolen block S (residue bytes), then the last whole block T.
  tsrl::Wiped<unsigned char, kBlock> last, x, prev;
  std::memcpy(last.data(), in + residue, kBlock);
  // T encrypts the zero-padded tail XORed with the previous ciphertext block. Where the padding
  // was zero, x therefore equals that block, and its last 16 - residue bytes complete the block
  // that S begins.
  if (!raw_decrypt_block(ctx, x.data(), last.data())) return 0;
  std::memcpy(prev.data(), in, residue);
  std::memcpy(prev.data() + residue, x.data() + residue, kBlock - residue);
  // The final plaintext bytes are x XOR the rebuilt block. Everything needed from the input was
  // copied to locals beforehand, so this also works when in and out are the same buffer.
  for (size_t i = 0; i < residue; ++i) out[kBlock + i] = x[i] ^ prev[i];
  // The rebuilt block is decrypted second although it comes first in the plaintext. It chains from
  // the IV that the head left and raw_decrypt_block preserved.
  if (!cbc(ctx, out, prev.data(), kBlock)) return 0;
  // Encryption ends with T in ctx->iv, so decryption stores it too, and both directions finish
  // with the same IV.
  std::memcpy(ctx->iv, last.data(), kBlock);
  return len;
}

size_t cts_cs3_encrypt_steal(PROV_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out,
                             size_t len) {
  // A single block has no predecessor to swap with, so it is plain CBC.
  if (len == kBlock) return cbc(ctx, out, in, kBlock) ? len : 0;
  size_t residue = len % kBlock;
  // A full last block counts as a residue of 16, so the last two blocks are swapped even for
  // aligned input: 32 bytes come out as C2 then C1.
  if (residue == 0) residue = kBlock;
  const size_t p = len - residue;
  if (!cbc(ctx, out, in, p)) return 0;
  tsrl::Wiped<unsigned char, kBlock> tmp;
  std::memset(tmp.data(), 0, kBlock);
  // The tail must be saved before the next copy, which overwrites it when in and out are the same
  // buffer. For 20 bytes, the first 4 bytes of C1 then move to offset 16 and C2 replaces C1 at
  // offset 0.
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
  // Both the swapped block and the residue are held back: 20 and 32 bytes give head 0, 48 gives
  // 16.
  const size_t head = len - residue - kBlock;
  if (!cbc(ctx, out, in, head)) return 0;
  in += head;
  out += head;
  // in: the last whole block T, then the stolen block S (residue bytes).
  tsrl::Wiped<unsigned char, kBlock> last, x, prev;
  std::memcpy(last.data(), in, kBlock);
  if (!raw_decrypt_block(ctx, x.data(), last.data())) return 0;
  std::memcpy(prev.data(), in + kBlock, residue);
  // With a residue of 16 the stolen block is complete and nothing has to be recovered from x.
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

// The comparison ignores case, so "cs3" gives 2. An unknown name gives -1, and name must not be
// null.
int tsrl_cts_mode_id_of(const char* name) {
  for (unsigned int i = 0; i < std::size(kCtsNames); ++i)
    if (strcasecmp(name, kCtsNames[i]) == 0) return static_cast<int>(i);
  return -1;
}

int tsrl_cbc_cts_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                        const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  // Stealing needs at least one full block, so shorter input is refused. The output size is
  // checked even when out is null.
  if (inl < kBlock || outsize < inl) return 0;
  // A size query returns before the updated flag is looked at or set, so it does not use up the
  // one permitted update.
  if (out == nullptr) {
    *outl = inl;
    return 1;
  }
  // The first update already treated its last blocks as the end of the message, so more data
  // cannot be appended and a second update fails.
  if (ctx->updated) return 0;
  size_t sz;
  // CS2 depends on the length: 32 bytes are plain CBC, as in CS1, while 20 bytes take the swapped
  // CS3 layout. Both directions must choose the same way, or aligned CS2 messages would not
  // decrypt.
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
  // Zero can only mean failure here, because a processed message has at least 16 bytes.
  if (sz == 0) return 0;
  ctx->updated = 1;
  *outl = sz;
  return 1;
}

// The update holds no data back, so there is nothing to flush.
int tsrl_cbc_cts_final(void*, unsigned char*, size_t* outl, size_t) {
  *outl = 0;
  return 1;
}

// ---- The CBC-CTS parameters: the generic ones and "cts_mode" ----

namespace {

constexpr TSRL_PARAM kCtsGettableCtx[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"ivlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"padding", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"num", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"iv", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"updated-iv", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"cts_mode", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
constexpr TSRL_PARAM kCtsSettableCtx[] = {
    {"padding", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"num", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"cts_mode", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};

}  // namespace

int tsrl_cbc_cts_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "cts_mode");
  if (p != nullptr) {
    const char* name = tsrl_cts_mode_name_of(ctx->cts_mode);
    if (name == nullptr || !TSRL_PARAM_set_utf8_string(p, name))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  // The remaining parameters are left to the generic getter, which is handed the whole array.
  return tsrl_cipher_generic_get_ctx_params(vctx, params);
}

int tsrl_cbc_cts_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "cts_mode");
  if (p != nullptr) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    // The mode is set by name, not by number. An unknown name fails before ctx->cts_mode is
    // touched, so the earlier mode stays.
    const int id = tsrl_cts_mode_id_of(static_cast<const char*>(p->data));
    if (id < 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    ctx->cts_mode = static_cast<unsigned int>(id);
  }
  return tsrl_cipher_generic_set_ctx_params(vctx, params);
}

int tsrl_cbc_cts_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                       size_t ivlen, const TSRL_PARAM params[]) {
  // The generic init gets null parameters because "cts_mode" is known only to the setter below.
  // That setter forwards the array to the generic one, so the other parameters still take effect.
  if (!tsrl_cipher_generic_einit(vctx, key, keylen, iv, ivlen, nullptr)) return 0;
  return tsrl_cbc_cts_set_ctx_params(vctx, params);
}

int tsrl_cbc_cts_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                       size_t ivlen, const TSRL_PARAM params[]) {
  if (!tsrl_cipher_generic_dinit(vctx, key, keylen, iv, ivlen, nullptr)) return 0;
  return tsrl_cbc_cts_set_ctx_params(vctx, params);
}

const TSRL_PARAM* tsrl_cbc_cts_gettable_ctx_params(void*, void*) { return kCtsGettableCtx; }
const TSRL_PARAM* tsrl_cbc_cts_settable_ctx_params(void*, void*) { return kCtsSettableCtx; }
