// SM2 signatures (GB/T 32918.2): the message representative e = H(Z || M), Z binding the
// signer's identifier and public key to the curve; r = (e + x1) mod n for (x1, y1) = k*G and
// s = (1 + d)^-1 * (k - r*d) mod n; the DER form is the ECDSA signature value.
#include <climits>
#include <cstring>

#include "crypto/ec/ec_local.h"
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/sm2.h"

namespace {

// ENTL is the identifier's length in bits in two bytes: 8190 bytes is the last that fits
// with room to spare, as the standard's examples count it.
constexpr size_t kMaxIdLen = 8190;

// Writes v at the fixed width before hashing it. Without the padding a value with leading zero
// bytes would feed fewer bytes and give another digest. buf is scratch space of at least width
// bytes, overwritten by each call.
[[nodiscard]] bool feed_padded(EVP_MD_CTX* hash, const BIGNUM* v, unsigned char* buf, int width) {
  return BN_bn2binpad(v, buf, width) == width &&
         EVP_DigestUpdate(hash, buf, static_cast<size_t>(width));
}

}  // namespace

// Hashes, in this order, the two length bytes, the identifier, the curve's a and b, the
// generator's coordinates and the public key's. Signer and verifier must pass the same identifier,
// or their digests differ and the signature fails. out must hold the digest's full size.
int tsrl_sm2_compute_z_digest(unsigned char* out, const EVP_MD* digest, const unsigned char* id,
                              size_t id_len, const EC_KEY* key) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  if (group == nullptr || pub == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_PASSED_NULL_PARAMETER);
  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  auto free_hash = tsrl::scope_exit([&] { EVP_MD_CTX_free(hash); });
  if (hash == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_EVP_LIB);
  BN_CTX* ctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(key));
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_BN_LIB);
  auto free_ctx = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* p = BN_CTX_get(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* xG = BN_CTX_get(ctx);
  BIGNUM* yG = BN_CTX_get(ctx);
  BIGNUM* xA = BN_CTX_get(ctx);
  BIGNUM* yA = BN_CTX_get(ctx);
  if (yA == nullptr) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_BN_LIB);
  if (!EVP_DigestInit(hash, digest)) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_EVP_LIB);
  if (id_len > kMaxIdLen) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_ID_TOO_LARGE);
  // The length is counted in bits, high byte first: 16 bytes give 128, so 0x00 0x80; the limit of
  // 8190 gives 65520, so 0xff 0xf0. A longer identifier was refused above, so the value fits two
  // bytes.
  const size_t entl = id_len * 8;
  const unsigned char entl_bytes[2] = {static_cast<unsigned char>(entl >> 8),
                                       static_cast<unsigned char>(entl & 0xff)};
  // An empty identifier is allowed: its length bytes are still hashed, and id is then not read.
  if (!EVP_DigestUpdate(hash, entl_bytes, 2) || (id_len > 0 && !EVP_DigestUpdate(hash, id, id_len)))
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_EVP_LIB);
  if (!EC_GROUP_get_curve(group, p, a, b, ctx)) return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_EC_LIB);
  // The width of the field, used for a and b as well as for the coordinates, so each value takes
  // the same number of bytes.
  const int width = (BN_num_bits(p) + 7) / 8;
  auto* buf = static_cast<unsigned char*>(TSRL_zalloc(static_cast<size_t>(width)));
  if (buf == nullptr) return 0;
  auto free_buf = tsrl::scope_exit([&] { TSRL_free(buf); });
  if (!feed_padded(hash, a, buf, width) || !feed_padded(hash, b, buf, width) ||
      !EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), xG, yG, ctx) ||
      !feed_padded(hash, xG, buf, width) || !feed_padded(hash, yG, buf, width) ||
      !EC_POINT_get_affine_coordinates(group, pub, xA, yA, ctx) ||
      !feed_padded(hash, xA, buf, width) || !feed_padded(hash, yA, buf, width) ||
      !EVP_DigestFinal(hash, out, nullptr))
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  return 1;
}

// Returns a new number that the caller must free, or null on failure. It is the digest read as a
// big-endian integer and is not reduced modulo the order; the additions in tsrl_sm2_sig_gen and
// tsrl_sm2_sig_verify do that.
BIGNUM* tsrl_sm2_compute_msg_hash(const EVP_MD* digest, const EC_KEY* key, const unsigned char* id,
                                  size_t id_len, const unsigned char* msg, size_t msg_len) {
  const int md_size = EVP_MD_get_size(digest);
  if (md_size <= 0) return TSRL_FAIL(nullptr, ERR_LIB_SM2, SM2_R_INVALID_DIGEST);
  EVP_MD_CTX* hash = EVP_MD_CTX_new();
  auto free_hash = tsrl::scope_exit([&] { EVP_MD_CTX_free(hash); });
  if (hash == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_EVP_LIB);
  auto* z = static_cast<unsigned char*>(TSRL_zalloc(static_cast<size_t>(md_size)));
  if (z == nullptr) return nullptr;
  auto free_z = tsrl::scope_exit([&] { TSRL_free(z); });
  EVP_MD* fetched = EVP_MD_fetch(tsrl_ec_key_get_libctx(key), EVP_MD_get0_name(digest),
                                 tsrl_ec_key_get0_propq(key));
  auto free_fetched = tsrl::scope_exit([&] { EVP_MD_free(fetched); });
  if (fetched == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  if (!tsrl_sm2_compute_z_digest(z, fetched, id, id_len, key)) return nullptr;
  // z serves twice: its first content is consumed by the update before the final step writes the
  // message digest over it.
  if (!EVP_DigestInit(hash, fetched) || !EVP_DigestUpdate(hash, z, static_cast<size_t>(md_size)) ||
      !EVP_DigestUpdate(hash, msg, msg_len) || !EVP_DigestFinal(hash, z, nullptr))
    return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_EVP_LIB);
  BIGNUM* e = BN_bin2bn(z, md_size, nullptr);
  if (e == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  return e;
}

// Signs an already computed e and returns a signature the caller owns. For a toy order of 11 with
// d = 3, k = 5 and r = 2: the inverse of 4 is 3, k - r*d = -1 = 10, and s = 10 * 3 = 30 = 8 modulo
// 11.
ECDSA_SIG* tsrl_sm2_sig_gen(const EC_KEY* key, const BIGNUM* e) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const BIGNUM* d = EC_KEY_get0_private_key(key);
  if (group == nullptr || d == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_PASSED_NULL_PARAMETER);
  const BIGNUM* order = EC_GROUP_get0_order(group);
  // The Montgomery context for the group's order, not for its field; the products for s are taken
  // modulo n.
  BN_MONT_CTX* mont = group->mont_data;
  if (order == nullptr || mont == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_EC_LIB);
  EC_POINT* kG = EC_POINT_new(group);
  auto free_point = tsrl::scope_exit([&] { EC_POINT_clear_free(kG); });
  if (kG == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_EC_LIB);
  BN_CTX* ctx = BN_CTX_secure_new_ex(tsrl_ec_key_get_libctx(key));
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_BN_LIB);
  auto free_ctx = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* k = BN_CTX_get(ctx);
  BIGNUM* rk = BN_CTX_get(ctx);
  BIGNUM* x1 = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* inv = BN_CTX_get(ctx);
  if (inv == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_BN_LIB);
  // Any of these values would help to recover d from the published signature, so they are cleared
  // on success and failure alike. The guard runs before free_ctx, being declared after it.
  auto wipe = tsrl::scope_exit([&] {
    BN_clear(k);
    BN_clear(rk);
    BN_clear(tmp);
    BN_clear(inv);
  });
  // r and s are allocated on their own and not taken from the context, because the signature
  // returned takes them over.
  BIGNUM* r = BN_new();
  BIGNUM* s = BN_new();
  auto free_rs = tsrl::scope_exit([&] {
    BN_free(r);
    BN_clear_free(s);
  });
  if (r == nullptr || s == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_BN_LIB);

  // (1 + d)^-1 once, at the order's width. d = n - 1 would make it 0 and every s 0: such a
  // key could never sign, so it fails here rather than drawing without end.
  if (!bn_mod_add_fixed_top(inv, d, BN_value_one(), order))
    return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_BN_LIB);
  if (tsrl_bn_is_word_fixed_top(inv, 0))
    return TSRL_FAIL(nullptr, ERR_LIB_SM2, SM2_R_INVALID_PRIVATE_KEY);
  if (!tsrl_ec_group_do_inverse_ord(group, inv, inv, ctx))
    return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_BN_LIB);

  // Every retry starts again from a new k, since r, r + k and s all depend on it. inv depends on
  // the key alone and is kept across passes.
  for (;;) {
    if (!tsrl_bn_priv_rand_range_fixed_top(k, order, 0, ctx))
      return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
    if (!EC_POINT_mul(group, kG, k, nullptr, nullptr, ctx) ||
        !EC_POINT_get_affine_coordinates(group, kG, x1, nullptr, ctx) ||
        !BN_mod_add(r, e, x1, order, ctx))
      return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
    // r = 0 or r + k = n would give the signature away: draw again.
    if (BN_is_zero(r)) continue;
    // If r + k were n, then k = -r and the formula would give s = -r, so r + s = 0, which
    // tsrl_sm2_sig_verify refuses.
    if (!bn_mod_add_fixed_top(rk, r, k, order))
      return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
    if (tsrl_bn_is_word_fixed_top(rk, 0)) continue;
    // k - r d from one Montgomery product (r R times d, over R), then times (1 + d)^-1.
    if (!bn_to_mont_fixed_top(tmp, r, mont, ctx) ||
        !bn_mul_mont_fixed_top(tmp, tmp, d, mont, ctx) ||
        !bn_mod_sub_fixed_top(tmp, k, tmp, order) || !bn_to_mont_fixed_top(tmp, tmp, mont, ctx) ||
        !bn_mul_mont_fixed_top(s, tmp, inv, mont, ctx))
      return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_BN_LIB);
    // s is the signature's public half: its own length may show from here on.
    bn_correct_top(s);
    // A zero s lies outside the range the verifier accepts, so it too leads to a new draw.
    if (!BN_is_zero(s)) break;
  }
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_ECDSA_LIB);
  // On success sig owns r and s. On failure it does not, and free_rs still frees them, so sig can
  // be freed on its own here.
  if (!ECDSA_SIG_set0(sig, r, s)) {
    ECDSA_SIG_free(sig);
    return TSRL_FAIL(nullptr, ERR_LIB_SM2, ERR_R_ECDSA_LIB);
  }
  // Without the release, the guard would free the two numbers that sig now holds.
  free_rs.release();
  return sig;
}

// Returns 1 for a valid signature, 0 for an invalid one and -1 when the check could not be made,
// so callers have to compare with 1 and not test for non-zero. It works because s*G + (r + s)*P is
// k*G: in the toy numbers of the signing function, 8 + 10 * 3 = 38 = 5 modulo 11, which is k.
int tsrl_sm2_sig_verify(const EC_KEY* key, const ECDSA_SIG* sig, const BIGNUM* e) {
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  if (group == nullptr || pub == nullptr || sig == nullptr || e == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_PASSED_NULL_PARAMETER);
  const BIGNUM* order = EC_GROUP_get0_order(group);
  BN_CTX* ctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(key));
  EC_POINT* pt = EC_POINT_new(group);
  auto release = tsrl::scope_exit([&] {
    EC_POINT_free(pt);
    BN_CTX_free(ctx);
  });
  if (ctx == nullptr || pt == nullptr) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_EC_LIB);
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* x1 = BN_CTX_get(ctx);
  if (x1 == nullptr) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_BN_LIB);
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  if (r == nullptr || s == nullptr) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_PASSED_NULL_PARAMETER);
  // Accepts 1 to n - 1. Without the upper limit, r + n or s + n would be a second form of the same
  // signature.
  const auto in_range = [&](const BIGNUM* v) {
    return !BN_is_negative(v) && !BN_is_zero(v) && BN_cmp(v, order) < 0;
  };
  if (!in_range(r) || !in_range(s)) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_BAD_SIGNATURE);
  if (!BN_mod_add(t, r, s, order, ctx)) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_BN_LIB);
  // With t = 0 the public key would drop out of s*G + t*P, and the result would no longer depend
  // on the signer.
  if (BN_is_zero(t)) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_BAD_SIGNATURE);
  if (!EC_POINT_mul(group, pt, s, pub, t, ctx)) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_EC_LIB);
  // s*G + t*P at infinity is a property of the signature, not a failure here: it is invalid.
  if (EC_POINT_is_at_infinity(group, pt)) return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_BAD_SIGNATURE);
  if (!EC_POINT_get_affine_coordinates(group, pt, x1, nullptr, ctx))
    return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_EC_LIB);
  if (!BN_mod_add(t, e, x1, order, ctx)) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_BN_LIB);
  // Both sides are already reduced modulo the order, t by the addition and r by the range check,
  // so a plain comparison decides.
  return BN_cmp(t, r) == 0 ? 1 : 0;
}

// Hashes the message with the identifier, then signs; a null result stands for failure in either
// step. The caller frees the signature.
ECDSA_SIG* tsrl_sm2_do_sign(const EC_KEY* key, const EVP_MD* digest, const unsigned char* id,
                            size_t id_len, const unsigned char* msg, size_t msg_len) {
  BIGNUM* e = tsrl_sm2_compute_msg_hash(digest, key, id, id_len, msg, msg_len);
  if (e == nullptr) return nullptr;
  ECDSA_SIG* sig = tsrl_sm2_sig_gen(key, e);
  BN_free(e);
  return sig;
}

// A failure to compute the hash gives -1, the same value tsrl_sm2_sig_verify uses for errors, so 0
// is left to mean a bad signature.
int tsrl_sm2_do_verify(const EC_KEY* key, const EVP_MD* digest, const ECDSA_SIG* sig,
                       const unsigned char* id, size_t id_len, const unsigned char* msg,
                       size_t msg_len) {
  BIGNUM* e = tsrl_sm2_compute_msg_hash(digest, key, id, id_len, msg, msg_len);
  if (e == nullptr) return -1;
  const int ret = tsrl_sm2_sig_verify(key, sig, e);
  BN_free(e);
  return ret;
}

// dgst is taken as e directly: the caller must already have hashed Z and the message, as no
// identifier is mixed in here. Returns 1, or -1 on failure, and sets *sig_len only on success.
int tsrl_sm2_internal_sign(const unsigned char* dgst, int dgst_len, unsigned char* sig,
                           size_t sig_size, unsigned int* sig_len, EC_KEY* key) {
  if (sig == nullptr || sig_len == nullptr || dgst == nullptr || dgst_len < 0)
    return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_PASSED_NULL_PARAMETER);
  // The encoding goes straight into the caller's buffer: it must hold the longest one.
  const int max_len = ECDSA_size(key);
  if (max_len <= 0) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  if (sig_size < static_cast<size_t>(max_len))
    return TSRL_FAIL(-1, ERR_LIB_SM2, SM2_R_BUFFER_TOO_SMALL);
  BIGNUM* e = BN_bin2bn(dgst, dgst_len, nullptr);
  if (e == nullptr) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_BN_LIB);
  ECDSA_SIG* s = tsrl_sm2_sig_gen(key, e);
  auto release = tsrl::scope_exit([&] {
    ECDSA_SIG_free(s);
    BN_free(e);
  });
  if (s == nullptr) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  unsigned char* out = sig;
  const int len = i2d_ECDSA_SIG(s, &out);
  if (len < 0 || len > max_len) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_INTERNAL_ERROR);
  *sig_len = static_cast<unsigned int>(len);
  return 1;
}

// Takes a ready digest, like tsrl_sm2_internal_sign. A malformed encoding yields -1; a well-formed
// signature gets the result of tsrl_sm2_sig_verify.
int tsrl_sm2_internal_verify(const unsigned char* dgst, int dgst_len, const unsigned char* sig,
                             int sig_len, EC_KEY* key) {
  if (dgst == nullptr || dgst_len < 0 || sig == nullptr || sig_len < 0)
    return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_PASSED_NULL_PARAMETER);
  ECDSA_SIG* s = ECDSA_SIG_new();
  if (s == nullptr) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_ECDSA_LIB);
  unsigned char* der = nullptr;
  int der_len = -1;
  BIGNUM* e = nullptr;
  auto release = tsrl::scope_exit([&] {
    ECDSA_SIG_free(s);
    if (der != nullptr) TSRL_clear_free(der, static_cast<size_t>(der_len));
    BN_free(e);
  });
  const unsigned char* p = sig;
  if (d2i_ECDSA_SIG(&s, &p, sig_len) == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_SM2, SM2_R_INVALID_ENCODING);
  // Only the one DER form of the value is taken: no trailing bytes, no longer lengths.
  der_len = i2d_ECDSA_SIG(s, &der);
  // The parsed value is encoded again and must match byte for byte. An integer 1 written as 02 02
  // 00 01, for instance, comes back as 02 01 01 and is refused. The length test comes first, so
  // memcmp does not run on an encoding that failed or differs in size.
  if (der_len != sig_len || std::memcmp(sig, der, static_cast<size_t>(der_len)) != 0)
    return TSRL_FAIL(-1, ERR_LIB_SM2, SM2_R_INVALID_ENCODING);
  e = BN_bin2bn(dgst, dgst_len, nullptr);
  if (e == nullptr) return TSRL_FAIL(-1, ERR_LIB_SM2, ERR_R_BN_LIB);
  return tsrl_sm2_sig_verify(key, s, e);
}

// Accepts d from 1 to n - 2, a tighter range than plain ECDSA's, whose upper end is n - 1. With an
// order of 11, max is 10 and 1 to 9 pass; d = 10 would make 1 + d = 11, which is 0. A null key is
// reported as an error, not dereferenced.
int tsrl_sm2_key_private_check(const EC_KEY* key) {
  const EC_GROUP* group = key != nullptr ? EC_KEY_get0_group(key) : nullptr;
  const BIGNUM* d = key != nullptr ? EC_KEY_get0_private_key(key) : nullptr;
  const BIGNUM* order = group != nullptr ? EC_GROUP_get0_order(group) : nullptr;
  if (d == nullptr || order == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SM2, ERR_R_PASSED_NULL_PARAMETER);
  BIGNUM* max = BN_dup(order);
  if (max == nullptr) return 0;
  auto free_max = tsrl::scope_exit([&] { BN_free(max); });
  // d = n - 1 would leave 1 + d without an inverse.
  if (!BN_sub_word(max, 1)) return 0;
  if (BN_cmp(d, BN_value_one()) < 0 || BN_cmp(d, max) >= 0)
    return TSRL_FAIL(0, ERR_LIB_SM2, SM2_R_INVALID_PRIVATE_KEY);
  return 1;
}
