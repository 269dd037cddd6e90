// Ed25519, Ed25519ctx and Ed25519ph (RFC 8032 section 5.1) with SHA-512 fetched per call.
#include <cstring>

#include "internal/curve25519.h"
#include "internal/ecx.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/evp.h"

namespace {

// Derives public keys, signs and verifies, building on the point and scalar routines. The private
// key is hashed into a clamped scalar and a 32-byte prefix; signing hashes the prefix with the
// message into a nonce, encodes its multiple of B as the first half of the signature, then hashes
// that half, the public key and the message into the factor that binds them. Verification
// recomputes this last hash and compares encodings. Both directions build their message hashes
// through hash_start, so the domain prefix is the same on each side.
constexpr char kDom2[] = "SigEd25519 no Ed25519 collisions";

// L, little-endian.
constexpr unsigned char kOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Makes the scalar a multiple of 8 with bit 254 set and bit 255 clear, which also meets the 2^255
// bound of ge25519_scalarmult_base. Bytes 32..63, the nonce prefix, stay untouched.
void clamp(unsigned char* az) {
  az[0] &= 248;
  az[31] &= 63;
  az[31] |= 64;
}

// Starts a SHA-512 hash and feeds the dom2 prefix when asked.
bool hash_start(EVP_MD_CTX* hctx, const EVP_MD* sha512, bool dom2, uint8_t phflag,
                const uint8_t* context, size_t context_len) {
  // Initialising again also restarts a context that has already been finalised, which lets signing
  // reuse one hctx.
  if (EVP_DigestInit_ex(hctx, sha512, nullptr) == 0) return false;
  if (!dom2) return true;
  // The length is hashed as a single byte.
  if (context_len > 255) return false;
  const unsigned char dom[2] = {static_cast<unsigned char>(phflag != 0 ? 1 : 0),
                                static_cast<unsigned char>(context_len)};
  // sizeof kDom2 - 1 keeps the terminating zero out of the hash.
  return EVP_DigestUpdate(hctx, kDom2, sizeof kDom2 - 1) != 0 &&
         EVP_DigestUpdate(hctx, dom, 2) != 0 &&
         (context_len == 0 || EVP_DigestUpdate(hctx, context, context_len) != 0);
}

// The context rules of the three variants.
bool context_ok(uint8_t dom2_flag, uint8_t csflag, size_t context_len) {
  // The csflag variant demands a nonempty context; without the dom2 prefix a context would never
  // reach the hash, so it is refused rather than ignored.
  if (csflag != 0 && context_len == 0) return false;
  if (dom2_flag == 0 && context_len != 0) return false;
  return true;
}

// s < L, on the public bytes of a signature.
bool scalar_canonical(const uint8_t* s) {
  // L has 0x10 on top and zeros in bytes 30 to 16, so the top byte usually decides, and any
  // nonzero byte in that gap puts s above L.
  if (s[31] > 0x10) return false;
  if (s[31] < 0x10) return true;
  for (int i = 30; i > 15; --i) {
    if (s[i] != 0) return false;
  }
  for (int i = 15; i >= 0; --i) {
    if (s[i] < kOrder[i]) return true;
    if (s[i] > kOrder[i]) return false;
  }
  // All bytes matched: s equals L, which is not reduced.
  return false;
}

}  // namespace

int tsrl_ed25519_public_from_private(TSRL_LIB_CTX* ctx, uint8_t out_public_key[32],
                                     const uint8_t private_key[32], const char* propq) {
  EVP_MD* sha512 = EVP_MD_fetch(ctx, "SHA512", propq);
  if (sha512 == nullptr) return 0;
  tsrl::Wiped<unsigned char, 64> az;
  unsigned int sz = 0;
  const int ok = EVP_Digest(private_key, 32, az, &sz, sha512, nullptr);
  EVP_MD_free(sha512);
  if (ok == 0) return 0;
  clamp(az);
  // The projective coordinates depend on the secret scalar, unlike the encoded point, hence the
  // wiping holder.
  tsrl::WipedValue<ge25519_p3> a;
  ge25519_scalarmult_base(*a.get(), az);
  ge25519_p3_tobytes(out_public_key, *a.get());
  return 1;
}

int tsrl_ed25519_sign(uint8_t* out_sig, const uint8_t* tbs, size_t tbs_len,
                      const uint8_t public_key[32], const uint8_t private_key[32],
                      uint8_t dom2_flag, uint8_t phflag, uint8_t csflag, const uint8_t* context,
                      size_t context_len, TSRL_LIB_CTX* libctx, const char* propq) {
  EVP_MD* sha512 = EVP_MD_fetch(libctx, "SHA512", propq);
  EVP_MD_CTX* hctx = EVP_MD_CTX_new();
  // Set up ahead of the first return, so every exit releases both objects.
  auto release = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(hctx);
    EVP_MD_free(sha512);
  });
  tsrl::Wiped<unsigned char, 64> az, nonce, hram;
  if (context == nullptr) context_len = 0;
  if (!context_ok(dom2_flag, csflag, context_len)) return 0;
  if (sha512 == nullptr || hctx == nullptr) return 0;
  // One digest context serves all three hashes of the signature.
  unsigned int sz = 0;
  if (EVP_DigestInit_ex(hctx, sha512, nullptr) == 0 ||
      EVP_DigestUpdate(hctx, private_key, 32) == 0 || EVP_DigestFinal_ex(hctx, az, &sz) == 0)
    return 0;
  clamp(az);

  const bool dom2 = dom2_flag != 0;
  // The nonce comes from the secret prefix and the message, not from a random source: equal inputs
  // give the same signature.
  if (!hash_start(hctx, sha512, dom2, phflag, context, context_len) ||
      EVP_DigestUpdate(hctx, az + 32, 32) == 0 || EVP_DigestUpdate(hctx, tbs, tbs_len) == 0 ||
      EVP_DigestFinal_ex(hctx, nonce, &sz) == 0)
    return 0;
  // Brings the 64-byte hash down to 32 bytes below L, the form that both the multiplication by B
  // and sc25519_muladd read.
  sc25519_reduce(nonce);
  {
    tsrl::WipedValue<ge25519_p3> r;
    ge25519_scalarmult_base(*r.get(), nonce);
    ge25519_p3_tobytes(out_sig, *r.get());
  }
  // out_sig must already hold the encoded nonce point, since it is the first input after the
  // domain prefix.
  if (!hash_start(hctx, sha512, dom2, phflag, context, context_len) ||
      EVP_DigestUpdate(hctx, out_sig, 32) == 0 || EVP_DigestUpdate(hctx, public_key, 32) == 0 ||
      EVP_DigestUpdate(hctx, tbs, tbs_len) == 0 || EVP_DigestFinal_ex(hctx, hram, &sz) == 0)
    return 0;
  sc25519_reduce(hram);
  // Second half: hram * az + nonce mod L. The clamped az may exceed L; the reduction inside takes
  // care of that.
  sc25519_muladd(out_sig + 32, hram, az, nonce);
  return 1;
}

int tsrl_ed25519_verify(const uint8_t* tbs, size_t tbs_len, const uint8_t signature[64],
                        const uint8_t public_key[32], uint8_t dom2_flag, uint8_t phflag,
                        uint8_t csflag, const uint8_t* context, size_t context_len,
                        TSRL_LIB_CTX* libctx, const char* propq) {
  if (context == nullptr) context_len = 0;
  if (!context_ok(dom2_flag, csflag, context_len)) return 0;
  const uint8_t* r = signature;
  const uint8_t* s = signature + 32;
  // s + L would satisfy the same equation, so accepting only s < L leaves one valid encoding of
  // the scalar.
  if (!scalar_canonical(s)) return 0;
  ge25519_p3 A;
  if (ge25519_frombytes_vartime(A, public_key) != 0) return 0;
  // Negates A so that the double multiplication, which only adds, yields sB - kA. T = XY / Z
  // changes sign along with X, so both must be flipped.
  fe25519_neg(A.X, A.X);
  fe25519_neg(A.T, A.T);

  EVP_MD* sha512 = EVP_MD_fetch(libctx, "SHA512", propq);
  if (sha512 == nullptr) return 0;
  EVP_MD_CTX* hctx = EVP_MD_CTX_new();
  auto release = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(hctx);
    EVP_MD_free(sha512);
  });
  if (hctx == nullptr) return 0;
  // Hashed from public data only, so it is not wiped.
  unsigned char k[64];
  unsigned int sz = 0;
  if (!hash_start(hctx, sha512, dom2_flag != 0, phflag, context, context_len) ||
      EVP_DigestUpdate(hctx, r, 32) == 0 || EVP_DigestUpdate(hctx, public_key, 32) == 0 ||
      EVP_DigestUpdate(hctx, tbs, tbs_len) == 0 || EVP_DigestFinal_ex(hctx, k, &sz) == 0)
    return 0;
  sc25519_reduce(k);
  ge25519_p2 R;
  ge25519_double_scalarmult_vartime(R, k, A, s);
  unsigned char rcheck[32];
  ge25519_tobytes(rcheck, R);
  // Comparing encodings spares decoding r; an r that encodes no point simply never matches.
  return CRYPTO_memcmp(rcheck, r, 32) == 0 ? 1 : 0;
}

int tsrl_ed25519_pubkey_verify(const uint8_t* pub, size_t pub_len) {
  if (pub_len != ED25519_KEYLEN) return 0;
  ge25519_p3 A;
  // Succeeds exactly when the bytes decode to a curve point; the point itself is discarded.
  return ge25519_frombytes_vartime(A, pub) == 0 ? 1 : 0;
}
