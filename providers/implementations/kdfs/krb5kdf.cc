// "KRB5KDF": the Kerberos derivation DR/DK of RFC 3961 section 5.1 over a block cipher: the
// constant, n-folded to the block size, is encrypted under the base key again and again until
// the key length is filled; for DES-EDE3-CBC the 21 random bytes become a triple-DES key with
// parity (RFC 3961 section 6.3.1).
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/kdfs.h"
#include "internal/mem.h"
#include "internal/provider_buffers.h"
#include "internal/provider_cipher.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/wiped.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/des.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

constexpr size_t kMaxBlock = 32;  // the largest cipher block the buffers hold
// Reported as the size while no cipher has been set.
constexpr size_t kNoCipherSize = 64;
constexpr size_t kDes3KeyLen = 24, kDes3RandomLen = 21;

// Inputs of one derivation: the cipher, the base key and the constant. No progress is stored here,
// since KRB5KDF keeps its working blocks and cipher context to itself, so deriving again with the
// same settings gives the same key.
struct PROV_KRB5KDF_CTX {
  PROV_CTX* provctx;
  PROV_CIPHER cipher;
  tsrl::SecretBuf key;
  tsrl::SecretBuf constant;
};

void* krb5kdf_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_KRB5KDF_CTX>();
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

// The cipher is released before the renewal discards its record; provctx is carried over because
// later cipher loads need its library context.
void krb5kdf_reset(void* vctx) {
  auto* ctx = static_cast<PROV_KRB5KDF_CTX*>(vctx);
  PROV_CTX* provctx = ctx->provctx;
  tsrl_prov_cipher_reset(&ctx->cipher);
  tsrl::renew_record(ctx);
  ctx->provctx = provctx;
}

void krb5kdf_free(void* vctx) {
  if (vctx == nullptr) return;
  krb5kdf_reset(vctx);
  tsrl::free_record(static_cast<PROV_KRB5KDF_CTX*>(vctx));
}

void* krb5kdf_dup(void* vsrc) {
  const auto* src = static_cast<const PROV_KRB5KDF_CTX*>(vsrc);
  auto* dst = static_cast<PROV_KRB5KDF_CTX*>(krb5kdf_new(src->provctx));
  if (dst == nullptr) return nullptr;
  if (!dst->key.copy_from(src->key) || !dst->constant.copy_from(src->constant) ||
      !tsrl_prov_cipher_copy(&dst->cipher, &src->cipher)) {
    krb5kdf_free(dst);
    return nullptr;
  }
  return dst;
}

// Only the entries present are replaced. Lengths are not checked here, since cipher, key and
// constant may arrive in separate calls; KRB5KDF checks them together.
int krb5kdf_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_KRB5KDF_CTX*>(vctx);
  if (params == nullptr) return 1;
  if (!tsrl_prov_cipher_load_from_params(&ctx->cipher, params,
                                         tsrl_prov_ctx_get0_libctx(ctx->provctx)))
    return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "key"))
    if (!ctx->key.set_octets(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "constant"))
    if (!ctx->constant.set_octets(p)) return 0;
  return 1;
}

// Euclid's algorithm: gcd(8, 5) goes through the pairs (5, 3), (3, 2), (2, 1) and (1, 0) and
// returns 1.
size_t gcd(size_t a, size_t b) {
  while (b != 0) {
    const size_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The n-fold of RFC 3961 section 5.1: the constant repeated to lcm(block, constant) bytes, each
// repetition rotated right by 13 more bits, the copies added block by block in ones' complement.
void n_fold(unsigned char* block, size_t blocksize, const unsigned char* constant,
            size_t constant_len) {
  std::memset(block, 0, blocksize);
  // An empty constant leaves the block all zero; going on would divide by zero.
  if (constant_len == 0) return;
  // For an 8-byte block and a 5-byte constant this is 40: eight rotated copies of the constant,
  // added up as five blocks.
  const size_t lcm = blocksize * constant_len / gcd(blocksize, constant_len);
  unsigned int carry = 0;
  // Runs from the last byte to the first, because the sum is big-endian and carries move towards
  // lower indexes. The carry out of one block goes on into the last byte of the block before it.
  for (size_t l = lcm; l-- > 0;) {
    // Finds the byte of the rotated copy without building it. With a 5-byte constant, l = 12 lies
    // in copy 2, so rot is 26, r is 12 - 3 = 9 and s is 2: the byte joins the low 2 bits of
    // constant[3] to the high 6 bits of constant[4]. When s is 0 the left part is shifted by 8 and
    // masked away, so at l = 0 the wrapped index r - 1 does no harm.
    const size_t rot = 13 * (l / constant_len);
    const uint32_t r = static_cast<uint32_t>(l - rot / 8);
    const unsigned s = static_cast<unsigned>(rot % 8);
    const unsigned t = ((unsigned{constant[(r - 1u) % constant_len]} << (8 - s)) |
                        (unsigned{constant[r % constant_len]} >> s)) &
                       0xff;
    carry += block[l % blocksize] + t;
    block[l % blocksize] = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
  // The end-around carry.
  for (size_t b = blocksize; carry != 0 && b-- > 0;) {
    carry += block[b];
    block[b] = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
}

// RFC 3961 section 6.3.1 random-to-key: 7 random bytes give a DES key whose eighth byte collects
// their low bits, then odd parity. Works from the third key back so no input is overwritten early.
int fixup_des3_key(unsigned char* key) {
  // The buffer needs room for 24 bytes, of which the first 21 are input. Bytes 14 to 20 move to
  // 16, then 7 to 13 move to 8, and the first seven stay; source and target overlap, hence
  // memmove.
  for (int j = 2; j >= 0; --j) {
    unsigned char* cblock = key + j * 8;
    std::memmove(cblock, key + j * 7, 7);
    cblock[7] = 0;
    // The low bit of byte i goes to bit i + 1, which leaves bit 0 of the eighth byte free for
    // parity. The low bits must be collected before the parity call, which overwrites them.
    for (int i = 0; i < 7; ++i) cblock[7] |= static_cast<unsigned char>((cblock[i] & 1) << (i + 1));
    DES_set_odd_parity(reinterpret_cast<DES_cblock*>(cblock));
  }
  // Two equal neighbouring keys would make the triple-DES key a single-DES one.
  return CRYPTO_memcmp(key, key + 8, 8) != 0 && CRYPTO_memcmp(key + 8, key + 16, 8) != 0;
}

[[nodiscard]] int cipher_init(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* engine,
                              const unsigned char* key, size_t key_len) {
  if (!EVP_EncryptInit_ex(ctx, cipher, engine, key, nullptr)) return 0;
  if (static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(ctx)) != key_len &&
      EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key_len)) <= 0)
    return 0;
  // Padding is off, so one whole block in gives one block out and the final call adds nothing.
  return EVP_CIPHER_CTX_set_padding(ctx, 0);
}

// Writes okey_len bytes to okey by encrypting the folded constant and then each result in turn. A
// 32-byte AES-256 key takes two encryptions of 16 bytes, a triple-DES key three of 8.
int KRB5KDF(const EVP_CIPHER* cipher, ENGINE* engine, const unsigned char* key, size_t key_len,
            const unsigned char* constant, size_t constant_len, unsigned char* okey,
            size_t okey_len) {
  const bool des3 = EVP_CIPHER_is_a(cipher, "DES-EDE3-CBC") != 0;
  // A caller asking for 21 bytes with triple-DES gets the random bytes as they are; one asking for
  // 24 gets the finished key with parity.
  const bool des3_random = des3 && key_len == kDes3KeyLen && okey_len == kDes3RandomLen;
  if (key_len != okey_len && !des3_random)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_WRONG_OUTPUT_BUFFER_SIZE);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return 0;
  // Holds two blocks, the current input and its encryption. Both are key material, so the buffer
  // is of the wiping kind.
  tsrl::Wiped<unsigned char, 2 * kMaxBlock> buf;
  auto done = tsrl::scope_exit([&] { EVP_CIPHER_CTX_free(ctx); });
  if (!cipher_init(ctx, cipher, engine, key, key_len)) return 0;
  const int bs = EVP_CIPHER_CTX_get_block_size(ctx);
  if (bs <= 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_CIPHER);
  const size_t blocksize = static_cast<size_t>(bs);
  // The first test keeps each block within its half of buf. A constant longer than one block is
  // refused, not folded down.
  if (blocksize > kMaxBlock || constant_len > blocksize)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_CONSTANT_LENGTH);
  unsigned char* plain = buf;
  unsigned char* cipher_block = buf + kMaxBlock;
  // Folding a constant of exactly one block would give it back unchanged, as there is one copy
  // with no rotation, so it is copied directly.
  if (constant_len == blocksize)
    std::memcpy(plain, constant, blocksize);
  else
    n_fold(plain, blocksize, constant, constant_len);
  for (size_t osize = 0; osize < okey_len;) {
    int olen = 0;
    if (!EVP_EncryptUpdate(ctx, cipher_block, &olen, plain, bs)) return 0;
    int flen = 0;
    if (!EVP_EncryptFinal_ex(ctx, cipher_block + olen, &flen)) return 0;
    // Bytes from the final call would mean that the cipher does not work in whole unpadded blocks,
    // and the output could not be relied on.
    if (flen != 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_WRONG_FINAL_BLOCK_LENGTH);
    const size_t produced = static_cast<size_t>(olen);
    // The last block may be cut: 21 bytes from an 8-byte cipher take 8, 8 and 5.
    const size_t take = produced < okey_len - osize ? produced : okey_len - osize;
    std::memcpy(okey + osize, cipher_block, take);
    osize += take;
    // Skipped after the last block, when no more input is needed. Without the fresh state, CBC
    // would combine the next input with the previous ciphertext, which is the same block, and so
    // encrypt zeros.
    if (osize < okey_len) {
      // The next block encrypts this one from a fresh cipher state.
      if (!EVP_CIPHER_CTX_reset(ctx) || !cipher_init(ctx, cipher, engine, key, key_len)) return 0;
      // Swapping the pointers makes the new ciphertext the next input without a copy, and the old
      // input's half receives the next result.
      unsigned char* t = plain;
      plain = cipher_block;
      cipher_block = t;
    }
  }
  // Of the 24 bytes produced for triple-DES only the first 21 enter the key; the expansion
  // overwrites the last three. Equal neighbouring DES keys make the derivation fail.
  if (des3 && !des3_random && !fixup_des3_key(okey))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GENERATE_KEY);
  return 1;
}

// Each missing input gets its own error, with the cipher asked for first. The key and constant
// need only be held at this point; their lengths are judged in KRB5KDF.
int krb5kdf_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_KRB5KDF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !krb5kdf_set_ctx_params(ctx, params)) return 0;
  const EVP_CIPHER* cipher = tsrl_prov_cipher_get0_cipher(&ctx->cipher);
  if (cipher == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_CIPHER);
  if (!ctx->key.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_KEY);
  if (!ctx->constant.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_CONSTANT);
  return KRB5KDF(cipher, tsrl_prov_cipher_get0_engine(&ctx->cipher), ctx->key.data(),
                 ctx->key.size(), ctx->constant.data(), ctx->constant.size(), key, keylen);
}

// Unlike the setter, this does not accept a request without its one known name: it returns -2 when
// "size" is absent.
int krb5kdf_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_KRB5KDF_CTX*>(vctx);
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "size");
  if (p == nullptr) return -2;
  const EVP_CIPHER* cipher = tsrl_prov_cipher_get0_cipher(&ctx->cipher);
  // With a cipher set, the size is its key length, for example 16 for AES-128. For triple-DES that
  // is 24, although a derivation of 21 bytes is possible too.
  const size_t len =
      cipher != nullptr ? static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)) : kNoCipherSize;
  return TSRL_PARAM_set_size_t(p, len);
}

constexpr TSRL_PARAM kSettable[] = {TSRL_KDF_UTF8_PARAM("properties"),
                                    TSRL_KDF_UTF8_PARAM("cipher"), TSRL_KDF_OCTET_PARAM("key"),
                                    TSRL_KDF_OCTET_PARAM("constant"), TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {
    {"size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    TSRL_KDF_END_PARAM};

const TSRL_PARAM* krb5kdf_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* krb5kdf_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_kdf_krb5kdf_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, krb5kdf_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, krb5kdf_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, krb5kdf_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, krb5kdf_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, krb5kdf_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, krb5kdf_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, krb5kdf_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, krb5kdf_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, krb5kdf_get_ctx_params),
    {0, nullptr},
};
