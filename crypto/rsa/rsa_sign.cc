// PKCS#1 v1.5 signatures (RFC 8017 section 8.2) over a DER DigestInfo (section 9.2 note 1),
// and the digest-recovering verification.
#include <cstring>

#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"

namespace {

using tsrl::rsa::kNidMd5Sha1;
// Creates and checks PKCS#1 v1.5 signatures, in which a digest is preceded by a fixed DER header
// naming its algorithm. Signing looks up the header, joins it to the digest and applies the
// private key. Verification recovers the signed bytes, builds the expected encoding with the same
// helper and compares the two whole, so no signed DER is parsed. The joined MD5 and SHA-1 digests,
// 16 + 20 = 36 bytes, bypass the header, and a key's method table can take over either operation.
constexpr unsigned kMd5Sha1Length = 36;

// One digest's fixed DER header. Of bytes only the first len count, and the last of these is the
// digest length.
struct DigestInfoPrefix {
  int nid;
  unsigned char len;
  unsigned char digest_len;  // 0: not taken from a signature
  unsigned char bytes[19];
};

// SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING header }, followed by the digest.
constexpr DigestInfoPrefix kPrefixes[] = {
    {NID_MD2,
     18,
     16,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05,
      0x00, 0x04, 0x10}},
    {NID_MD4,
     18,
     16,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x04, 0x05,
      0x00, 0x04, 0x10}},
    {NID_MD5,
     18,
     16,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
      0x00, 0x04, 0x10}},
    {NID_MDC2,
     14,
     16,
     {0x30, 0x1c, 0x30, 0x08, 0x06, 0x04, 0x55, 0x08, 0x03, 0x65, 0x05, 0x00, 0x04, 0x10}},
    {NID_SHA1,
     15,
     20,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {NID_RIPEMD160,
     15,
     20,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24, 0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14}},
    {NID_SHA224,
     19,
     28,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04,
      0x05, 0x00, 0x04, 0x1c}},
    {NID_SHA256,
     19,
     32,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
      0x05, 0x00, 0x04, 0x20}},
    {NID_SHA384,
     19,
     48,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
      0x05, 0x00, 0x04, 0x30}},
    {NID_SHA512,
     19,
     64,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
      0x05, 0x00, 0x04, 0x40}},
    {NID_SHA512_224,
     19,
     28,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05,
      0x05, 0x00, 0x04, 0x1c}},
    {NID_SHA512_256,
     19,
     32,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06,
      0x05, 0x00, 0x04, 0x20}},
    {NID_SHA3_224,
     19,
     28,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x07,
      0x05, 0x00, 0x04, 0x1c}},
    {NID_SHA3_256,
     19,
     32,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08,
      0x05, 0x00, 0x04, 0x20}},
    {NID_SHA3_384,
     19,
     48,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x09,
      0x05, 0x00, 0x04, 0x30}},
    {NID_SHA3_512,
     19,
     64,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0a,
      0x05, 0x00, 0x04, 0x40}},
    {NID_SM3,
     18,
     0,
     {0x30, 0x30, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x83, 0x11, 0x05,
      0x00, 0x04, 0x20}},
};

// Each prefix's lengths agree with its own DER: the outer SEQUENCE spans the rest of the
// prefix and the digest, the inner one the OID and NULL, the OCTET STRING the digest.
constexpr bool prefixes_consistent() {
  // For SHA-256 the header is 19 bytes and the digest 32: the outer length is 19 - 2 + 32 = 49
  // (0x31), the inner one 19 - 6 = 13 (0x0d), the OID length 19 - 10 = 9, and the last byte 0x20
  // is 32.
  for (const auto& p : kPrefixes) {
    unsigned digest = p.bytes[p.len - 1];
    if (p.bytes[p.len - 2] != 0x04 || p.bytes[1] != p.len - 2 + digest || p.bytes[3] != p.len - 6 ||
        p.bytes[5] != p.len - 10 || (p.digest_len != 0 && p.digest_len != digest))
      return false;
  }
  return true;
}
// A mistyped length in the table stops the build instead of producing signatures others reject.
static_assert(prefixes_consistent());

// Null means the digest has no header here, so it can be neither signed nor verified in DigestInfo
// form.
const DigestInfoPrefix* find_prefix(int nid) {
  for (const auto& p : kPrefixes)
    if (p.nid == nid) return &p;
  return nullptr;
}

// The DigestInfo of a digest, in a new block the caller frees.
bool encode_pkcs1(unsigned char** out, size_t* out_len, int type, const unsigned char* m,
                  size_t m_len) {
  if (type == 0) return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE);
  const DigestInfoPrefix* prefix = find_prefix(type);
  if (prefix == nullptr)
    return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD);
  // A SHA-256 digest gives 19 + 32 = 51 bytes.
  size_t len = prefix->len + m_len;
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(len));
  if (buf == nullptr) return false;
  std::memcpy(buf, prefix->bytes, prefix->len);
  if (m_len > 0) std::memcpy(buf + prefix->len, m, m_len);
  *out = buf;
  *out_len = len;
  return true;
}

}  // namespace

extern "C" int RSA_sign(int type, const unsigned char* m, unsigned int m_len, unsigned char* sigret,
                        unsigned int* siglen, RSA* rsa) {
  // A method that supplies its own signing replaces everything below, including the length checks.
  // Any result above zero is reported as 1, the rest as 0.
  if (rsa->meth->rsa_sign != nullptr)
    return tsrl::bridge::call(rsa->meth->rsa_sign, type, m, m_len, sigret, siglen,
                              static_cast<const RSA*>(rsa)) > 0
               ? 1
               : 0;
  unsigned char* tmps = nullptr;
  size_t encoded_len = 0;
  // encoded_len is read at exit, so it must still describe tmps then. In the MD5 and SHA-1 case
  // tmps stays null and the caller's buffer is not touched.
  auto done = tsrl::scope_exit([&] {
    if (tmps != nullptr) TSRL_clear_free(tmps, encoded_len);
  });
  const unsigned char* encoded;
  if (type == kNidMd5Sha1) {
    // The TLS 1.1 and earlier form: the two digests without a DigestInfo.
    if (m_len != kMd5Sha1Length) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    encoded_len = kMd5Sha1Length;
    // Points at the caller's data without a copy, which is why freeing goes through tmps and not
    // encoded.
    encoded = m;
  } else {
    if (!encode_pkcs1(&tmps, &encoded_len, type, m, m_len)) return 0;
    encoded = tmps;
  }
  // The padding needs at least 11 bytes, so a SHA-256 signature takes a modulus of 51 + 11 = 62
  // bytes or more. The sum avoids the unsigned wrap that a subtraction could cause with a tiny
  // key.
  if (encoded_len + RSA_PKCS1_PADDING_SIZE > static_cast<size_t>(RSA_size(rsa)))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
  int ret =
      RSA_private_encrypt(static_cast<int>(encoded_len), encoded, sigret, rsa, RSA_PKCS1_PADDING);
  if (ret <= 0) return 0;
  *siglen = static_cast<unsigned int>(ret);
  return 1;
}

// Works in two modes. With rm null it compares the signature with the digest in m; with rm set it
// ignores the incoming m and m_len, and writes the recovered digest to rm and its size to prm_len.
// In that mode rm must have room for the digest and prm_len must not be null.
int tsrl_rsa_verify(int type, const unsigned char* m, unsigned int m_len, unsigned char* rm,
                    size_t* prm_len, const unsigned char* sigbuf, size_t siglen, RSA* rsa) {
  // A signature is exactly as long as the modulus, which also makes a buffer of siglen bytes large
  // enough for the recovered data.
  if (siglen != static_cast<size_t>(RSA_size(rsa)))
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_WRONG_SIGNATURE_LENGTH);
  auto* decrypt_buf = static_cast<unsigned char*>(TSRL_malloc(siglen));
  if (decrypt_buf == nullptr) return 0;
  unsigned char* encoded = nullptr;
  size_t encoded_len = 0;
  auto done = tsrl::scope_exit([&] {
    TSRL_clear_free(decrypt_buf, siglen);
    if (encoded != nullptr) TSRL_clear_free(encoded, encoded_len);
  });
  int len =
      RSA_public_decrypt(static_cast<int>(siglen), sigbuf, decrypt_buf, rsa, RSA_PKCS1_PADDING);
  if (len <= 0) return 0;
  auto decrypt_len = static_cast<size_t>(len);

  if (type == kNidMd5Sha1) {
    // Checked before the copy and the compare, both of which read a fixed 36 bytes.
    if (decrypt_len != kMd5Sha1Length) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_BAD_SIGNATURE);
    if (rm != nullptr) {
      std::memcpy(rm, decrypt_buf, kMd5Sha1Length);
      *prm_len = kMd5Sha1Length;
      return 1;
    }
    if (m_len != kMd5Sha1Length) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    if (std::memcmp(decrypt_buf, m, kMd5Sha1Length) != 0)
      return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_BAD_SIGNATURE);
    return 1;
  }
  // The bare form is 18 bytes: tag 0x04, length 0x10 and 16 digest bytes. An MDC2 signature of
  // another shape falls through to the DigestInfo check, where 14 + 16 = 30 bytes are expected.
  if (type == NID_MDC2 && decrypt_len == 2 + 16 && decrypt_buf[0] == 0x04 &&
      decrypt_buf[1] == 0x10) {
    // Old MDC2 signatures carry a bare OCTET STRING.
    if (rm != nullptr) {
      std::memcpy(rm, decrypt_buf + 2, 16);
      *prm_len = 16;
      return 1;
    }
    if (m_len != 16) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    if (std::memcmp(m, decrypt_buf + 2, 16) != 0)
      return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_BAD_SIGNATURE);
    return 1;
  }
  if (rm != nullptr) {
    const DigestInfoPrefix* prefix = find_prefix(type);
    // SM3 has a digest_len of 0, so it can be verified against a known digest but not recovered.
    if (prefix == nullptr || prefix->digest_len == 0) return 0;
    m_len = prefix->digest_len;
    // Keeps the pointer computed next from falling before the start of the buffer.
    if (m_len > decrypt_len) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_DIGEST_LENGTH);
    // The digest is provisionally taken from the end: of 51 recovered bytes with SHA-256, it
    // starts at offset 19. The comparison below then proves that the bytes before it are the right
    // header.
    m = decrypt_buf + decrypt_len - m_len;
  }
  if (!encode_pkcs1(&encoded, &encoded_len, type, m, m_len)) return 0;
  // Comparing the complete encoding refuses a different algorithm, altered DER lengths and extra
  // bytes alike.
  if (encoded_len != decrypt_len || std::memcmp(encoded, decrypt_buf, encoded_len) != 0)
    return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_BAD_SIGNATURE);
  // The digest is handed out only after the whole encoding matched, so a failed recovery leaves rm
  // unwritten.
  if (rm != nullptr) {
    std::memcpy(rm, m, m_len);
    *prm_len = m_len;
  }
  return 1;
}

extern "C" int RSA_verify(int type, const unsigned char* m, unsigned int m_len,
                          const unsigned char* sigbuf, unsigned int siglen, RSA* rsa) {
  // Unlike in signing, the method's result is returned unchanged.
  if (rsa->meth->rsa_verify != nullptr)
    return tsrl::bridge::call(rsa->meth->rsa_verify, type, m, m_len, sigbuf, siglen,
                              static_cast<const RSA*>(rsa));
  // The null output pointers select the comparing mode.
  return tsrl_rsa_verify(type, m, m_len, nullptr, nullptr, sigbuf, siglen, rsa);
}
