// SM2 public-key encryption (GB/T 32918.4): C1 = k*G, the key stream from the X9.63 derivation
// over the shared point k*P, C2 = M xor t, C3 = H(x2 || M || y2); the DER ciphertext holds C1,
// C3 and C2 in that order.
#include <climits>
#include <cstring>

#include "crypto/ec/ec_local.h"
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/sm2.h"
#include "tessrel/crypto.h"

namespace {

// The byte length of the group's field number; 0 without a field.
size_t field_size(const EC_GROUP* group) {
  // Rounds up to whole bytes: a 256-bit field gives (256 + 7) / 8 = 32, a 521-bit one 528 / 8 =
  // 66.
  const BIGNUM* p = EC_GROUP_get0_field(group);
  return p != nullptr ? (static_cast<size_t>(BN_num_bits(p)) + 7) / 8 : 0;
}

// Whether every byte of the key stream is zero. The answer is public (it only asks for a new
// draw or refuses the ciphertext), so one branch on the folded bytes is enough.
bool all_zero(const unsigned char* t, size_t n) {
  // The loop has no early exit, so its running time does not tell where the first non-zero byte
  // lies.
  unsigned char acc = 0;
  for (size_t i = 0; i < n; ++i) acc |= t[i];
  return acc == 0;
}

// x2 || y2, each big-endian at the field's width.
[[nodiscard]] bool write_shared(const BIGNUM* x2, const BIGNUM* y2, size_t f, unsigned char* out) {
  // Padding keeps leading zero bytes, so y2 starts at offset f whatever the value of x2. A
  // coordinate that does not fit the width makes the call fail. out must hold 2 * f bytes.
  const int w = static_cast<int>(f);
  return BN_bn2binpad(x2, out, w) == w && BN_bn2binpad(y2, out + f, w) == w;
}

// C3 = H(x2 || M || y2) into out (the digest's size).
[[nodiscard]] bool check_value(EVP_MD_CTX* hash, const EVP_MD* md, const unsigned char* x2y2,
                               size_t f, const unsigned char* msg, size_t msg_len,
                               unsigned char* out) {
  // The message goes between the two coordinates, which is why x2y2 is fed in two halves and not
  // as one run. The first failing step ends the chain.
  return EVP_DigestInit(hash, md) && EVP_DigestUpdate(hash, x2y2, f) &&
         EVP_DigestUpdate(hash, msg, msg_len) && EVP_DigestUpdate(hash, x2y2 + f, f) &&
         EVP_DigestFinal(hash, out, nullptr);
}

}  // namespace

// Gives an upper bound, not the exact length: each coordinate is counted with one extra byte, the
// zero that DER puts before an integer whose top bit is set. For a 32-byte field, a 32-byte digest
// and 19 bytes of message, the integers take 35 each, C3 34 and C2 21; the content is 125 and the
// whole 127.
int tsrl_sm2_ciphertext_size(const EC_KEY* key, const EVP_MD* digest, size_t msg_len,
                             size_t* ct_size) {
  const size_t f = field_size(EC_KEY_get0_group(key));
  const int md_size = EVP_MD_get_size(digest);
  // The limit on msg_len keeps the cast to int exact and leaves room for the headers and other
  // fields in the sum below.
  if (f == 0 || md_size <= 0 || msg_len > INT_MAX / 2) return 0;
  const int integer = ASN1_object_size(0, static_cast<int>(f) + 1, V_ASN1_INTEGER);
  const int c3 = ASN1_object_size(0, md_size, V_ASN1_OCTET_STRING);
  const int c2 = ASN1_object_size(0, static_cast<int>(msg_len), V_ASN1_OCTET_STRING);
  if (integer < 0 || c3 < 0 || c2 < 0) return 0;
  const int whole = ASN1_object_size(1, 2 * integer + c3 + c2, V_ASN1_SEQUENCE);
  if (whole < 0) return 0;
  *ct_size = static_cast<size_t>(whole);
  return 1;
}

// Parses the whole ciphertext and reports the length of C2, which equals the plaintext's because
// the mask is a plain XOR. Nothing is decrypted or authenticated here, so a size returned does not
// mean that tsrl_sm2_decrypt will accept the input.
int tsrl_sm2_plaintext_size(const unsigned char* ct, size_t ct_size, size_t* pt_size) {
  if (ct_size > LONG_MAX) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_INVALID_ENCODING);
  const unsigned char* in = ct;
  SM2_Ciphertext* sm2_ctext = d2i_SM2_Ciphertext(nullptr, &in, static_cast<long>(ct_size));
  if (sm2_ctext == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_INVALID_ENCODING);
  if (in != ct + ct_size) {
    SM2_Ciphertext_free(sm2_ctext);
    return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_INVALID_ENCODING);
  }
  *pt_size = static_cast<size_t>(ASN1_STRING_length(sm2_ctext->C2));
  SM2_Ciphertext_free(sm2_ctext);
  return 1;
}

// On entry *ciphertext_len is the size of the buffer, on success the length written. The buffer
// must have room for the bound from tsrl_sm2_ciphertext_size, even if the actual encoding would be
// shorter.
int tsrl_sm2_encrypt(const EC_KEY* key, const EVP_MD* digest, const unsigned char* msg,
                     size_t msg_len, unsigned char* ciphertext_buf, size_t* ciphertext_len) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  if (group == nullptr || pub == nullptr || ciphertext_buf == nullptr || ciphertext_len == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_PASSED_NULL_PARAMETER);
  const int md_size = EVP_MD_get_size(digest);
  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  auto free_hash = tsrl::scope_exit([&] { EVP_MD_CTX_free(hash); });
  if (hash == nullptr || md_size <= 0) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  const size_t f = field_size(group);
  if (f == 0) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  // The encoding is written straight into the caller's buffer: it must hold the largest one.
  size_t need = 0;
  if (!tsrl_sm2_ciphertext_size(key, digest, msg_len, &need))
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_PASSED_INVALID_ARGUMENT);
  // The clearing covers the length the caller stated and comes before the size check, so a buffer
  // found too small is left zeroed.
  std::memset(ciphertext_buf, 0, *ciphertext_len);
  if (*ciphertext_len < need) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_BUFFER_TOO_SMALL);
  // With no bytes to mask, the key stream could never be non-zero.
  if (msg_len == 0) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_PASSED_INVALID_ARGUMENT);

  EC_POINT* kG = EC_POINT_new(group);
  EC_POINT* kP = EC_POINT_new(group);
  auto free_points = tsrl::scope_exit([&] {
    EC_POINT_clear_free(kG);
    EC_POINT_clear_free(kP);
  });
  if (kG == nullptr || kP == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_EC_LIB);
  TSRL_LIB_CTX* libctx = tsrl_ec_key_get_libctx(key);
  const char* propq = tsrl_ec_key_get0_propq(key);
  BN_CTX* ctx = BN_CTX_secure_new_ex(libctx);
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_BN_LIB);
  auto free_ctx = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* k = BN_CTX_get(ctx);
  BIGNUM* x1 = BN_CTX_get(ctx);
  BIGNUM* y1 = BN_CTX_get(ctx);
  BIGNUM* x2 = BN_CTX_get(ctx);
  BIGNUM* y2 = BN_CTX_get(ctx);
  // Once BN_CTX_get has failed, later calls on the same context fail too, so testing the last
  // number covers them all.
  if (y2 == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_BN_LIB);
  // k, x2 and y2 each lead to the key stream and are cleared; x1 and y1 are published as C1. The
  // guard is declared after free_ctx, so it runs while the numbers still exist.
  auto wipe_nums = tsrl::scope_exit([&] {
    BN_clear(k);
    BN_clear(x2);
    BN_clear(y2);
  });

  tsrl::SecretBuf x2y2, mask;
  unsigned char* c3 = static_cast<unsigned char*>(TSRL_zalloc(static_cast<size_t>(md_size)));
  auto free_c3 = tsrl::scope_exit([&] { TSRL_free(c3); });
  if (c3 == nullptr || !x2y2.allocate(2 * f) || !mask.allocate(msg_len)) return 0;

  const BIGNUM* order = EC_GROUP_get0_order(group);
  // Each pass draws a new k and derives both points from it: kG becomes C1, and kP is the shared
  // point, which the key's owner reaches as d*C1. The loop ends once the key stream has a non-zero
  // byte; with an all-zero one, C2 would be the message itself. For a one-byte message that means
  // about one redraw in 256.
  for (;;) {
    if (!tsrl_bn_priv_rand_range_fixed_top(k, order, 0, ctx))
      return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
    if (!EC_POINT_mul(group, kG, k, nullptr, nullptr, ctx) ||
        !EC_POINT_get_affine_coordinates(group, kG, x1, y1, ctx) ||
        !EC_POINT_mul(group, kP, nullptr, pub, k, ctx) ||
        !tsrl_ec_point_get_affine_coordinates_fixed_top(group, kP, x2, y2, ctx))
      return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_EC_LIB);
    if (!write_shared(x2, y2, f, x2y2.data()))
      return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
    if (!tsrl_ecdh_kdf_X9_63(mask.data(), msg_len, x2y2.data(), 2 * f, nullptr, 0, digest, libctx,
                             propq))
      return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_EVP_LIB);
    if (!all_zero(mask.data(), msg_len)) break;
    TESSREL_cleanse(x2y2.data(), 2 * f);
  }
  // From here on mask holds C2, no longer the key stream. The check value below therefore hashes
  // msg, the plaintext, not this buffer.
  for (size_t i = 0; i < msg_len; ++i) mask.data()[i] ^= msg[i];

  EVP_MD* fetched = EVP_MD_fetch(libctx, EVP_MD_get0_name(digest), propq);
  auto free_fetched = tsrl::scope_exit([&] { EVP_MD_free(fetched); });
  if (fetched == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  if (!check_value(hash, fetched, x2y2.data(), f, msg, msg_len, c3))
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_EVP_LIB);

  // A structure on the stack that borrows x1 and y1 from the number context. Only the two strings
  // are freed by the guard; passing ctext to SM2_Ciphertext_free would also free what it does not
  // own.
  SM2_Ciphertext ctext = {x1, y1, ASN1_OCTET_STRING_new(), ASN1_OCTET_STRING_new()};
  auto free_strings = tsrl::scope_exit([&] {
    ASN1_OCTET_STRING_free(ctext.C3);
    ASN1_OCTET_STRING_free(ctext.C2);
  });
  if (ctext.C3 == nullptr || ctext.C2 == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_ASN1_LIB);
  if (!ASN1_OCTET_STRING_set(ctext.C3, c3, md_size) ||
      !ASN1_OCTET_STRING_set(ctext.C2, mask.data(), static_cast<int>(msg_len)))
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  unsigned char* out = ciphertext_buf;
  // The encoder advances the pointer it is given, so it gets a copy and ciphertext_buf keeps the
  // start. len may be below need when a coordinate has a clear top bit or leading zero bytes.
  const int len = i2d_SM2_Ciphertext(&ctext, &out);
  if (len < 0 || static_cast<size_t>(len) > need)
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  *ciphertext_len = static_cast<size_t>(len);
  return 1;
}

// Reverses tsrl_sm2_encrypt: parse, recompute the shared point from C1 and the private key, unmask
// C2, then compare C3. *ptext_len is the buffer's size on entry and the message length on success.
// On failure it keeps its entry value.
int tsrl_sm2_decrypt(const EC_KEY* key, const EVP_MD* digest, const unsigned char* ciphertext,
                     size_t ciphertext_len, unsigned char* ptext_buf, size_t* ptext_len) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const BIGNUM* priv = EC_KEY_get0_private_key(key);
  if (group == nullptr || priv == nullptr || ciphertext == nullptr || ptext_buf == nullptr ||
      ptext_len == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_PASSED_NULL_PARAMETER);
  const size_t f = field_size(group);
  const int md_size = EVP_MD_get_size(digest);
  const size_t given = *ptext_len;
  if (f == 0 || md_size <= 0) {
    std::memset(ptext_buf, 0, given);
    return 0;
  }
  // On success only the message bytes are overwritten, so the tail stays 0xff: with a 32-byte
  // buffer and 19 bytes of message, bytes 19 to 31 read 0xff.
  std::memset(ptext_buf, 0xff, given);
  // No partial plaintext survives a failure.
  auto zero_out = tsrl::scope_exit([&] { std::memset(ptext_buf, 0, given); });

  if (ciphertext_len > LONG_MAX) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_ASN1_ERROR);
  const unsigned char* in = ciphertext;
  SM2_Ciphertext* ctext = d2i_SM2_Ciphertext(nullptr, &in, static_cast<long>(ciphertext_len));
  auto free_ctext = tsrl::scope_exit([&] { SM2_Ciphertext_free(ctext); });
  // Bytes after the structure would make one ciphertext many: they are refused.
  if (ctext == nullptr || in != ciphertext + ciphertext_len)
    return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_ASN1_ERROR);
  // The comparison at the end reads md_size bytes of C3, so a shorter string has to be refused
  // before then.
  if (ASN1_STRING_length(ctext->C3) != md_size)
    return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_INVALID_ENCODING);
  const size_t msg_len = static_cast<size_t>(ASN1_STRING_length(ctext->C2));
  // c2 and c3 point into ctext and are valid only until free_ctext runs at return.
  const unsigned char* c2 = ASN1_STRING_get0_data(ctext->C2);
  const unsigned char* c3 = ASN1_STRING_get0_data(ctext->C3);
  if (given < msg_len) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_BUFFER_TOO_SMALL);
  // An empty C2 masks nothing: no key stream of it could be non-zero.
  if (msg_len == 0) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_INVALID_ENCODING);

  BN_CTX* ctx = BN_CTX_secure_new_ex(tsrl_ec_key_get_libctx(key));
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_BN_LIB);
  auto free_ctx = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* x2 = BN_CTX_get(ctx);
  BIGNUM* y2 = BN_CTX_get(ctx);
  if (y2 == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_BN_LIB);
  auto wipe_nums = tsrl::scope_exit([&] {
    BN_clear(x2);
    BN_clear(y2);
  });
  tsrl::SecretBuf mask, x2y2;
  unsigned char* computed_c3 =
      static_cast<unsigned char*>(TSRL_zalloc(static_cast<size_t>(md_size)));
  auto free_c3 =
      tsrl::scope_exit([&] { TSRL_clear_free(computed_c3, static_cast<size_t>(md_size)); });
  if (computed_c3 == nullptr || !mask.allocate(msg_len) || !x2y2.allocate(2 * f)) return 0;

  // C1 first holds the sender's point and is then overwritten with d*C1, the shared point, hence
  // the clearing free.
  EC_POINT* C1 = EC_POINT_new(group);
  auto free_c1 = tsrl::scope_exit([&] { EC_POINT_clear_free(C1); });
  // Setting C1 refuses a point off the curve, so d never meets a point of another group.
  if (C1 == nullptr || !EC_POINT_set_affine_coordinates(group, C1, ctext->C1x, ctext->C1y, ctx) ||
      !EC_POINT_mul(group, C1, nullptr, C1, priv, ctx) ||
      !tsrl_ec_point_get_affine_coordinates_fixed_top(group, C1, x2, y2, ctx))
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_EC_LIB);
  if (!write_shared(x2, y2, f, x2y2.data()) ||
      !tsrl_ecdh_kdf_X9_63(mask.data(), msg_len, x2y2.data(), 2 * f, nullptr, 0, digest,
                           tsrl_ec_key_get_libctx(key), tsrl_ec_key_get0_propq(key)))
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  // tsrl_sm2_encrypt does not emit such a ciphertext: it redraws k until the stream is non-zero.
  if (all_zero(mask.data(), msg_len)) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_INVALID_ENCODING);
  // The plaintext has to be in place before it can be checked, as C3 is a hash over it. Until
  // zero_out is released, each return below wipes it again.
  for (size_t i = 0; i < msg_len; ++i) ptext_buf[i] = c2[i] ^ mask.data()[i];

  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  auto free_hash = tsrl::scope_exit([&] { EVP_MD_CTX_free(hash); });
  if (hash == nullptr ||
      !check_value(hash, digest, x2y2.data(), f, ptext_buf, msg_len, computed_c3))
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_EVP_LIB);
  // CRYPTO_memcmp looks at all the bytes whatever their values, so timing does not show how many
  // of them matched.
  if (CRYPTO_memcmp(computed_c3, c3, static_cast<size_t>(md_size)) != 0)
    return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_INVALID_DIGEST);
  // Must stay after the C3 comparison: releasing the guard is what lets the plaintext reach the
  // caller.
  zero_out.release();
  *ptext_len = msg_len;
  return 1;
}
