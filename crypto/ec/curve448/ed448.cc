// Ed448 and Ed448ph (RFC 8032 section 5.2) with SHAKE256 fetched for each hashing step. Points
// are computed on E' and pass through the isogenies, so secret scalars are halved twice.
#include <cstring>

#include "internal/curve448.h"
#include "internal/ecx.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/evp.h"

namespace {

// Derives keys, signs and verifies, with masks inside and 1 or 0 from the int-returning tsrl_
// functions. Signing expands the private key into a secret scalar and a nonce prefix, hashes to a
// nonce and then to a challenge, and combines them into the response. Verification rebuilds the
// challenge from the same inputs in the same order and compares points on E'. The prehash entry
// points differ by a flag that goes into the hash prefix.
constexpr size_t kPrivBytes = 57;
constexpr size_t kPubBytes = 57;

// q followed by a zero byte, little-endian.
constexpr unsigned char kOrderBytes[57] = {
    0xf3, 0x44, 0x58, 0xab, 0x92, 0xc2, 0x78, 0x23, 0x55, 0x8f, 0xc5, 0x8d, 0x72, 0xc2, 0x6c,
    0x21, 0x90, 0x36, 0xd6, 0xae, 0x49, 0xdb, 0x4e, 0xc4, 0xe9, 0x23, 0xca, 0x7c, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3f, 0x00};

// Clears the two low bits, making the scalar a multiple of 4, and sets bit 447 (55 * 8 + 7). Bytes
// from 57 on are untouched, so it can run on the full 114-byte expansion.
void clamp(unsigned char* h) {
  h[0] &= 0xfc;
  h[56] = 0;
  h[55] |= 0x80;
}

// Halves a scalar twice: the encoding isogeny multiplies by 4.
void quarter(c448_scalar& s) {
  c448_scalar_halve(s, s);
  c448_scalar_halve(s, s);
}

c448_mask_t oneshot_hash(TSRL_LIB_CTX* ctx, uint8_t* out, size_t outlen, const uint8_t* in,
                         size_t inlen, const char* propq) {
  EVP_MD_CTX* hashctx = EVP_MD_CTX_new();
  EVP_MD* shake256 = nullptr;
  // Captures by reference, so it also releases a digest fetched after this point, on each return
  // path.
  auto release = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(hashctx);
    EVP_MD_free(shake256);
  });
  if (hashctx == nullptr) return C448_FAILURE;
  shake256 = EVP_MD_fetch(ctx, "SHAKE256", propq);
  if (shake256 == nullptr) return C448_FAILURE;
  if (EVP_DigestInit_ex(hashctx, shake256, nullptr) == 0 ||
      EVP_DigestUpdate(hashctx, in, inlen) == 0 || EVP_DigestFinalXOF(hashctx, out, outlen) == 0)
    return C448_FAILURE;
  return C448_SUCCESS;
}

// Starts SHAKE256 on hashctx with the dom4 prefix of RFC 8032 section 5.2.
c448_mask_t hash_init_with_dom(TSRL_LIB_CTX* ctx, EVP_MD_CTX* hashctx, uint8_t prehashed,
                               uint8_t for_prehash, const uint8_t* context, size_t context_len,
                               const char* propq) {
  static constexpr char kDom[] = "SigEd448";
  // The length is hashed as a single byte, so a longer context could not be represented.
  if (context_len > 255) return C448_FAILURE;
  // The first byte is 0 for a plain message and 1 when prehashed is set; for_prehash would add
  // another 1, but the callers here pass 0.
  const uint8_t dom[2] = {
      static_cast<uint8_t>((prehashed != 0 ? 1 : 0) + (for_prehash != 0 ? 1 : 0)),
      static_cast<uint8_t>(context_len)};
  EVP_MD* shake256 = EVP_MD_fetch(ctx, "SHAKE256", propq);
  if (shake256 == nullptr) return C448_FAILURE;
  // sizeof kDom - 1 leaves out the terminating zero, so exactly eight characters are hashed. An
  // empty context skips its update, so its pointer is not passed on.
  const bool ok = EVP_DigestInit_ex(hashctx, shake256, nullptr) != 0 &&
                  EVP_DigestUpdate(hashctx, kDom, sizeof kDom - 1) != 0 &&
                  EVP_DigestUpdate(hashctx, dom, sizeof dom) != 0 &&
                  (context_len == 0 || EVP_DigestUpdate(hashctx, context, context_len) != 0);
  EVP_MD_free(shake256);
  return ok ? C448_SUCCESS : C448_FAILURE;
}

}  // namespace

c448_mask_t c448_ed448_derive_public_key(TSRL_LIB_CTX* ctx, uint8_t pubkey[57],
                                         const uint8_t privkey[57], const char* propq) {
  tsrl::Wiped<uint8_t, kPrivBytes> h;
  // SHAKE256 output of 57 bytes equals the first 57 of a longer output, so this is the same secret
  // that c448_ed448_sign gets from its 114-byte expansion.
  if (oneshot_hash(ctx, h, kPrivBytes, privkey, kPrivBytes, propq) != C448_SUCCESS)
    return C448_FAILURE;
  clamp(h);
  tsrl::WipedValue<c448_scalar> s;
  c448_scalar_decode_long(*s.get(), h, kPrivBytes);
  quarter(*s.get());
  tsrl::WipedValue<c448_point> p;
  c448_precomputed_scalarmul(*p.get(), *s.get());
  c448_point_encode_like_eddsa(pubkey, *p.get());
  return C448_SUCCESS;
}

c448_mask_t c448_ed448_sign(TSRL_LIB_CTX* ctx, uint8_t signature[114], const uint8_t privkey[57],
                            const uint8_t pubkey[57], const uint8_t* message, size_t message_len,
                            uint8_t prehashed, const uint8_t* context, size_t context_len,
                            const char* propq) {
  EVP_MD_CTX* hashctx = EVP_MD_CTX_new();
  auto release = tsrl::scope_exit([&] { EVP_MD_CTX_free(hashctx); });
  if (hashctx == nullptr) return C448_FAILURE;
  // The encoded point stays here until nothing can fail any more, so signature is untouched when
  // an error is returned.
  uint8_t nonce_point[57] = {};
  tsrl::WipedValue<c448_scalar> secret, nonce, challenge;
  {
    // The first 57 bytes become the secret scalar and the last 57 the prefix of the nonce hash.
    tsrl::Wiped<uint8_t, 2 * kPrivBytes> expanded;
    if (oneshot_hash(ctx, expanded, sizeof expanded.v, privkey, kPrivBytes, propq) != C448_SUCCESS)
      return C448_FAILURE;
    clamp(expanded);
    c448_scalar_decode_long(*secret.get(), expanded, kPrivBytes);
    tsrl::Wiped<uint8_t, 2 * kPrivBytes> nonce_bytes;
    if (hash_init_with_dom(ctx, hashctx, prehashed, 0, context, context_len, propq) !=
            C448_SUCCESS ||
        EVP_DigestUpdate(hashctx, expanded + kPrivBytes, kPrivBytes) == 0 ||
        EVP_DigestUpdate(hashctx, message, message_len) == 0 ||
        EVP_DigestFinalXOF(hashctx, nonce_bytes, sizeof nonce_bytes.v) == 0)
      return C448_FAILURE;
    // 114 bytes are reduced modulo q, far more than the 446 bits of q, which leaves the nonce
    // nearly uniform.
    c448_scalar_decode_long(*nonce.get(), nonce_bytes, sizeof nonce_bytes.v);
  }
  {
    // Quarters a copy, because the response below needs the nonce itself.
    tsrl::WipedValue<c448_scalar> nonce_scalar_2;
    *nonce_scalar_2.get() = *nonce.get();
    quarter(*nonce_scalar_2.get());
    tsrl::WipedValue<c448_point> p;
    c448_precomputed_scalarmul(*p.get(), *nonce_scalar_2.get());
    c448_point_encode_like_eddsa(nonce_point, *p.get());
  }
  {
    tsrl::Wiped<uint8_t, 2 * kPrivBytes> challenge_bytes;
    // Starts hashctx afresh; the nonce hash has already been finalised on it.
    if (hash_init_with_dom(ctx, hashctx, prehashed, 0, context, context_len, propq) !=
            C448_SUCCESS ||
        EVP_DigestUpdate(hashctx, nonce_point, sizeof nonce_point) == 0 ||
        EVP_DigestUpdate(hashctx, pubkey, kPubBytes) == 0 ||
        EVP_DigestUpdate(hashctx, message, message_len) == 0 ||
        EVP_DigestFinalXOF(hashctx, challenge_bytes, sizeof challenge_bytes.v) == 0)
      return C448_FAILURE;
    c448_scalar_decode_long(*challenge.get(), challenge_bytes, sizeof challenge_bytes.v);
  }
  // The response is challenge * secret + nonce mod q. challenge is overwritten in place, which
  // montmul and subx permit.
  c448_scalar_mul(*challenge.get(), *challenge.get(), *secret.get());
  c448_scalar_add(*challenge.get(), *challenge.get(), *nonce.get());
  // The encoder writes 56 of the 57 response bytes, so the last byte of the signature gets its
  // zero from here, and verification requires that zero.
  std::memset(signature, 0, 114);
  std::memcpy(signature, nonce_point, sizeof nonce_point);
  c448_scalar_encode(signature + kPubBytes, *challenge.get());
  return C448_SUCCESS;
}

// Variable time: every input is public.
c448_mask_t c448_ed448_verify(TSRL_LIB_CTX* ctx, const uint8_t signature[114],
                              const uint8_t pubkey[57], const uint8_t* message, size_t message_len,
                              uint8_t prehashed, const uint8_t* context, uint8_t context_len,
                              const char* propq) {
  // s < q and the top byte zero, from the most significant byte down.
  for (int i = 56; i >= 0; --i) {
    // The first differing byte decides. With s = q - 1, bytes 56 to 1 are equal and 0xf2 < 0xf3
    // ends the loop with s accepted. With s = q, all bytes are equal and the test on i == 0
    // rejects it.
    if (signature[57 + i] > kOrderBytes[i]) return C448_FAILURE;
    if (signature[57 + i] < kOrderBytes[i]) break;
    if (i == 0) return C448_FAILURE;
  }
  c448_point pk_point, r_point;
  // Both encodings must decode before any hashing is done.
  if (c448_point_decode_like_eddsa(pk_point, pubkey) != C448_SUCCESS) return C448_FAILURE;
  if (c448_point_decode_like_eddsa(r_point, signature) != C448_SUCCESS) return C448_FAILURE;

  EVP_MD_CTX* hashctx = EVP_MD_CTX_new();
  auto release = tsrl::scope_exit([&] { EVP_MD_CTX_free(hashctx); });
  if (hashctx == nullptr) return C448_FAILURE;
  uint8_t challenge[2 * kPrivBytes];
  if (hash_init_with_dom(ctx, hashctx, prehashed, 0, context, context_len, propq) != C448_SUCCESS ||
      EVP_DigestUpdate(hashctx, signature, kPubBytes) == 0 ||
      EVP_DigestUpdate(hashctx, pubkey, kPubBytes) == 0 ||
      EVP_DigestUpdate(hashctx, message, message_len) == 0 ||
      EVP_DigestFinalXOF(hashctx, challenge, sizeof challenge) == 0)
    return C448_FAILURE;
  c448_scalar challenge_scalar, response_scalar;
  c448_scalar_decode_long(challenge_scalar, challenge, sizeof challenge);
  // Negating the challenge turns the check into one double multiplication, response * G' -
  // challenge * A, to be compared with R.
  c448_scalar_sub(challenge_scalar, c448_scalar_zero, challenge_scalar);
  // Already known to be below q, so the reduction leaves the value unchanged.
  c448_scalar_decode_long(response_scalar, signature + kPubBytes, kPrivBytes);
  // pk_point is both input and output; its table is built before the output is written. No
  // quartering is needed, as the key and R both came through the decoding isogeny.
  c448_base_double_scalarmul_non_secret(pk_point, response_scalar, pk_point, challenge_scalar);
  return c448_point_eq(pk_point, r_point);
}

c448_mask_t c448_ed448_sign_prehash(TSRL_LIB_CTX* ctx, uint8_t signature[114],
                                    const uint8_t privkey[57], const uint8_t pubkey[57],
                                    const uint8_t hash[64], const uint8_t* context,
                                    size_t context_len, const char* propq) {
  // hash is the 64-byte digest that the caller has already made; it is signed as the message, with
  // the prehash flag set to 1.
  return c448_ed448_sign(ctx, signature, privkey, pubkey, hash, 64, 1, context, context_len, propq);
}

c448_mask_t c448_ed448_verify_prehash(TSRL_LIB_CTX* ctx, const uint8_t signature[114],
                                      const uint8_t pubkey[57], const uint8_t hash[64],
                                      const uint8_t* context, uint8_t context_len,
                                      const char* propq) {
  return c448_ed448_verify(ctx, signature, pubkey, hash, 64, 1, context, context_len, propq);
}

int tsrl_ed448_public_from_private(TSRL_LIB_CTX* ctx, uint8_t out_public_key[57],
                                   const uint8_t private_key[57], const char* propq) {
  return c448_ed448_derive_public_key(ctx, out_public_key, private_key, propq) == C448_SUCCESS;
}

int tsrl_ed448_sign(TSRL_LIB_CTX* ctx, uint8_t* out_sig, const uint8_t* message, size_t message_len,
                    const uint8_t public_key[57], const uint8_t private_key[57],
                    const uint8_t* context, size_t context_len, const uint8_t phflag,
                    const char* propq) {
  if (context_len > 255) return 0;
  // The key order differs: this function takes the public key first, c448_ed448_sign the private
  // key.
  return c448_ed448_sign(ctx, out_sig, private_key, public_key, message, message_len, phflag,
                         context, context_len, propq) == C448_SUCCESS;
}

int tsrl_ed448_verify(TSRL_LIB_CTX* ctx, const uint8_t* message, size_t message_len,
                      const uint8_t signature[114], const uint8_t public_key[57],
                      const uint8_t* context, size_t context_len, const uint8_t phflag,
                      const char* propq) {
  // Must come before the cast below, which would turn a length of 256 into 0.
  if (context_len > 255) return 0;
  return c448_ed448_verify(ctx, signature, public_key, message, message_len, phflag, context,
                           static_cast<uint8_t>(context_len), propq) == C448_SUCCESS;
}

// Accepts a key when it decodes to a point; the decoded point is discarded.
int tsrl_ed448_pubkey_verify(const uint8_t* pub, size_t pub_len) {
  if (pub_len != ED448_KEYLEN) return 0;
  c448_point p;
  return c448_point_decode_like_eddsa(p, pub) == C448_SUCCESS ? 1 : 0;
}

c448_mask_t tsrl_ed448_private_to_x448(TSRL_LIB_CTX* ctx, uint8_t x[56], const uint8_t ed[57],
                                       const char* propq) {
  // The 56 bytes are returned unclamped; the X448 functions clamp a private key themselves as they
  // use it.
  return oneshot_hash(ctx, x, 56, ed, kPrivBytes, propq);
}
