// RSASSA-PSS encoding and verification (RFC 8017 section 9.1) with the salt-length
// conventions of the special values -1 to -4.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/rand.h"

namespace {

// Builds and checks PSS-encoded blocks, the bytes an RSA private operation signs and a public one
// recovers. Encoding and verification both split the block into a masked data part, the hash H and
// a final 0xbc, and share pss_hash, so the two sides compute H the same way. The exported
// functions pass their arguments on to the two tsrl_ workers, which take the salt length through a
// pointer and report the length actually used or found.
constexpr unsigned char kZeroes[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// H = Hash(8 zero bytes || mHash || salt).
bool pss_hash(EVP_MD_CTX* ctx, const EVP_MD* md, const unsigned char* mhash, int hlen,
              const unsigned char* salt, int slen, unsigned char* out) {
  // A zero-length salt skips its update, so salt may be null when slen is 0.
  return EVP_DigestInit_ex(ctx, md, nullptr) && EVP_DigestUpdate(ctx, kZeroes, sizeof(kZeroes)) &&
         EVP_DigestUpdate(ctx, mhash, static_cast<size_t>(hlen)) &&
         (slen == 0 || EVP_DigestUpdate(ctx, salt, static_cast<size_t>(slen))) &&
         EVP_DigestFinal_ex(ctx, out, nullptr);
}

}  // namespace

int tsrl_rsa_verify_PKCS1_PSS_mgf1(RSA* rsa, const unsigned char* mHash, const EVP_MD* Hash,
                                   const EVP_MD* mgf1Hash, const unsigned char* EM, int* sLenOut) {
  if (mgf1Hash == nullptr) mgf1Hash = Hash;
  // A digest without a positive fixed size is refused here, because hLen drives the buffer
  // arithmetic below.
  int hLen = EVP_MD_get_size(Hash);
  if (hLen <= 0) return 0;
  int sLen = *sLenOut;
  if (sLen == RSA_PSS_SALTLEN_DIGEST) sLen = hLen;
  // Any value below the last special one is refused. Special values that remain negative pass the
  // upper-limit test further down and are handled after the salt is found.
  if (sLen < RSA_PSS_SALTLEN_AUTO_DIGEST_MAX)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_SALT_LENGTH_CHECK_FAILED);
  // The encoded message is one bit shorter than the modulus, and MSBits counts its bits in the top
  // octet. A 2048-bit key gives 7, so only the top bit of EM[0] must be clear; a 1025-bit key
  // gives 0, so the whole first octet must be zero and is then skipped.
  int MSBits = (BN_num_bits(rsa->n) - 1) & 0x7;
  int emLen = RSA_size(rsa);
  if (EM[0] & (0xFF << MSBits)) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_FIRST_OCTET_INVALID);
  if (MSBits == 0) {
    EM++;
    emLen--;
  }
  if (emLen < hLen + 2) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE);
  // The maximum becomes an exact number here, so verification with it demands a salt that fills
  // the block. With 256 octets and a 32-byte hash that is 222.
  if (sLen == RSA_PSS_SALTLEN_MAX) sLen = emLen - hLen - 2;
  if (sLen > emLen - hLen - 2) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE);
  if (EM[emLen - 1] != 0xbc) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_LAST_OCTET_INVALID);
  // For 256 octets and a 32-byte hash the masked part is 223 bytes, H follows at offset 223 and
  // 0xbc sits at 255.
  int maskedDBLen = emLen - hLen - 1;
  const unsigned char* H = EM + maskedDBLen;
  auto* DB = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(maskedDBLen)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  auto done = tsrl::scope_exit([&] {
    TSRL_free(DB);
    EVP_MD_CTX_free(ctx);
  });
  if (DB == nullptr || ctx == nullptr) return 0;
  if (PKCS1_MGF1(DB, maskedDBLen, H, hLen, mgf1Hash) < 0) return 0;
  for (int i = 0; i < maskedDBLen; ++i) DB[i] ^= EM[i];
  // The encoder cleared these bits after masking, so they must be dropped again after unmasking,
  // or mask bits would look like non-zero padding.
  if (MSBits) DB[0] &= static_cast<unsigned char>(0xFF >> (8 - MSBits));
  // The scan stops at the last byte at the latest, so the read of the 0x01 separator stays inside
  // DB. With 223 bytes and a 32-byte salt, the separator is at index 190 and found is 223 - 191 =
  // 32.
  int i = 0;
  while (i < maskedDBLen - 1 && DB[i] == 0) ++i;
  if (DB[i++] != 0x1) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_SALT_LENGTH_RECOVERY_FAILED);
  int found = maskedDBLen - i;
  // The two automatic settings accept whatever length was recovered; otherwise it must match
  // exactly.
  if (sLen != RSA_PSS_SALTLEN_AUTO && sLen != RSA_PSS_SALTLEN_AUTO_DIGEST_MAX && found != sLen) {
    ERR_raise_data(ERR_LIB_RSA, RSA_R_SALT_LENGTH_CHECK_FAILED, "expected: %d retrieved: %d", sLen,
                   found);
    return 0;
  }
  unsigned char H_[EVP_MAX_MD_SIZE];
  int ret = 0;
  if (pss_hash(ctx, Hash, mHash, hLen, DB + i, found, H_)) {
    if (std::memcmp(H_, H, static_cast<size_t>(hLen)) != 0)
      ERR_raise(ERR_LIB_RSA, RSA_R_BAD_SIGNATURE);
    else
      ret = 1;
  }
  *sLenOut = found;
  // The recovered length has been stored even when the hash did not match; earlier returns leave
  // the caller's value untouched.
  return ret;
}

extern "C" int RSA_verify_PKCS1_PSS_mgf1(RSA* rsa, const unsigned char* mHash, const EVP_MD* Hash,
                                         const EVP_MD* mgf1Hash, const unsigned char* EM,
                                         int sLen) {
  return tsrl_rsa_verify_PKCS1_PSS_mgf1(rsa, mHash, Hash, mgf1Hash, EM, &sLen);
}

extern "C" int RSA_verify_PKCS1_PSS(RSA* rsa, const unsigned char* mHash, const EVP_MD* Hash,
                                    const unsigned char* EM, int sLen) {
  return RSA_verify_PKCS1_PSS_mgf1(rsa, mHash, Hash, nullptr, EM, sLen);
}

int tsrl_rsa_padding_add_PKCS1_PSS_mgf1(RSA* rsa, unsigned char* EM, const unsigned char* mHash,
                                        const EVP_MD* Hash, const EVP_MD* mgf1Hash, int* sLenOut) {
  if (mgf1Hash == nullptr) mgf1Hash = Hash;
  int hLen = EVP_MD_get_size(Hash);
  if (hLen <= 0) return 0;
  int sLen = *sLenOut;
  // A cap applies only to the automatic setting limited by the digest size. With SHA-256 and a
  // 2048-bit key it cuts 222 to 32; with SHA-512 and a 1024-bit key only 62 bytes fit, so 62 is
  // used.
  int sLenMax = -1;  // no cap
  if (sLen == RSA_PSS_SALTLEN_DIGEST) {
    sLen = hLen;
  } else if (sLen == RSA_PSS_SALTLEN_AUTO_DIGEST_MAX) {
    sLen = RSA_PSS_SALTLEN_MAX;
    sLenMax = hLen;
  } else if (sLen == RSA_PSS_SALTLEN_AUTO) {
    sLen = RSA_PSS_SALTLEN_MAX;
  } else if (sLen < RSA_PSS_SALTLEN_AUTO_DIGEST_MAX) {
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_SALT_LENGTH_CHECK_FAILED);
  }
  int MSBits = (BN_num_bits(rsa->n) - 1) & 0x7;
  int emLen = RSA_size(rsa);
  if (MSBits == 0) {
    *EM++ = 0;
    emLen--;
  }
  if (emLen < hLen + 2) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  if (sLen == RSA_PSS_SALTLEN_MAX) {
    sLen = emLen - hLen - 2;
    if (sLenMax >= 0 && sLen > sLenMax) sLen = sLenMax;
  } else if (sLen > emLen - hLen - 2) {
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  }
  unsigned char* salt = nullptr;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The lambda reads salt and sLen at exit, so sLen must not change once the salt is allocated.
  auto done = tsrl::scope_exit([&] {
    if (salt != nullptr) TSRL_clear_free(salt, static_cast<size_t>(sLen));
    EVP_MD_CTX_free(ctx);
  });
  if (ctx == nullptr) return 0;
  if (sLen > 0) {
    salt = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(sLen)));
    if (salt == nullptr || RAND_bytes_ex(rsa->libctx, salt, static_cast<size_t>(sLen), 0) <= 0)
      return 0;
  }
  int maskedDBLen = emLen - hLen - 1;
  unsigned char* H = EM + maskedDBLen;
  // H goes straight to its final place in EM and then seeds the mask, so it has to be computed
  // before PKCS1_MGF1 runs.
  if (!pss_hash(ctx, Hash, mHash, hLen, salt, sLen, H)) return 0;
  if (PKCS1_MGF1(EM, maskedDBLen, H, hLen, mgf1Hash) < 0) return 0;
  // EM now holds the bare mask. XOR with the zero padding would change nothing, so only the
  // separator and the salt are applied, starting at offset 190 in the 2048-bit, 32-byte example.
  unsigned char* p = EM + (emLen - sLen - hLen - 2);
  *p++ ^= 0x1;
  for (int i = 0; i < sLen; ++i) *p++ ^= salt[i];
  // Clearing the unused top bits keeps the encoded number shorter than the modulus.
  if (MSBits) EM[0] &= static_cast<unsigned char>(0xFF >> (8 - MSBits));
  EM[emLen - 1] = 0xbc;
  *sLenOut = sLen;
  return 1;
}

extern "C" int RSA_padding_add_PKCS1_PSS_mgf1(RSA* rsa, unsigned char* EM,
                                              const unsigned char* mHash, const EVP_MD* Hash,
                                              const EVP_MD* mgf1Hash, int sLen) {
  // The resolved salt length lands in the local copy of sLen and is dropped; callers that need it
  // use the tsrl_ function.
  return tsrl_rsa_padding_add_PKCS1_PSS_mgf1(rsa, EM, mHash, Hash, mgf1Hash, &sLen);
}

extern "C" int RSA_padding_add_PKCS1_PSS(RSA* rsa, unsigned char* EM, const unsigned char* mHash,
                                         const EVP_MD* Hash, int sLen) {
  return RSA_padding_add_PKCS1_PSS_mgf1(rsa, EM, mHash, Hash, nullptr, sLen);
}
