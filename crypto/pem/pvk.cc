// PVK private-key files: a 24-byte header (magic, reserved, key type, encrypted flag, salt
// length, key length), the salt, and a private-key blob whose bytes from the magic on are
// RC4-encrypted under SHA-1(salt || pass phrase) when there is a salt. The weak form keeps only
// the first 5 bytes of that key (the 40-bit export form).
#include "internal/pvk.h"

#include <cstring>

#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/rand.h"

namespace {

using tsrl::bytes::load_le32;
using tsrl::bytes::store_le32;

// Reads and writes RSA and DSA private keys in this form. Reading runs from the typed entry points
// to tsrl_b2i_PVK_key_bio, which checks the header, loads salt and blob into one buffer and leaves
// decryption and parsing to pvk_body_key. Writing builds the whole file in one buffer, encrypts
// the blob in place and sends it with a single BIO_write. Both directions share the key
// derivation, the RC4 step and the pass phrase callback, so a change to one of these must keep
// written files readable.
constexpr uint32_t kPvkMagic = 0xB0B5F11E;
constexpr uint32_t kPvkKeyTypeRsa = 1;
constexpr uint32_t kPvkKeyTypeOther = 2;
// With both limits applied, salt and blob together take at most 102400 + 10240 = 112640 bytes, so
// their sum cannot wrap an unsigned and fits the int that BIO_read takes.
constexpr unsigned kPvkMaxKeyLength = 102400;
constexpr unsigned kPvkMaxSaltLength = 10240;
constexpr unsigned kPvkSaltLength = 16;
// The length of a SHA-1 digest. RC4 takes 16 of these bytes, so weaken can leave bytes 16 to 19
// alone.
constexpr size_t kPvkKeyLength = 20;
// The type, version, reserved and key algorithm of the blob stay in clear.
constexpr unsigned kClearPrefix = 8;
constexpr uint32_t kMagicRsaPrivate = 0x32415352;
constexpr uint32_t kMagicDssPrivate = 0x32535344;

using PvkKey = tsrl::Wiped<unsigned char, kPvkKeyLength>;

// The weak form: bytes 5 to 15 of the derived key are zero.
void weaken(PvkKey& key) { std::memset(key.data() + 5, 0, 11); }

[[nodiscard]] bool derive_pvk_key(PvkKey& key, const unsigned char* salt, size_t saltlen,
                                  const char* pass, size_t passlen, TSRL_LIB_CTX* libctx,
                                  const char* propq) {
  EVP_KDF* kdf = EVP_KDF_fetch(libctx, "PVKKDF", propq);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The derivation works through ctx alone, so this reference can go before the result of
  // EVP_KDF_CTX_new is tested.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  auto free_ctx = tsrl::scope_exit([&] { EVP_KDF_CTX_free(ctx); });
  // Room for salt, pass, digest, the optional properties and the end marker: 4 + 1 = 5. A further
  // parameter needs a larger array.
  TSRL_PARAM params[5];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_octet_string("salt", const_cast<unsigned char*>(salt), saltlen);
  *p++ = TSRL_PARAM_construct_octet_string("pass", const_cast<char*>(pass), passlen);
  *p++ = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA1"), 0);
  if (propq != nullptr)
    *p++ = TSRL_PARAM_construct_utf8_string("properties", const_cast<char*>(propq), 0);
  *p = TSRL_PARAM_construct_end();
  return EVP_KDF_derive(ctx, key, key.size(), params) == 1;
}

// RC4 over n bytes from in to out under the first 16 bytes of key.
[[nodiscard]] bool rc4(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const PvkKey& key, int enc,
                       const unsigned char* in, unsigned char* out, int n) {
  int len = 0;
  int last = 0;
  // Setting the key anew on each call restarts the key stream, which lets the reader use one
  // context for both of its attempts. RC4 is a stream cipher: n bytes in give n bytes out, and in
  // may equal out, as it does in the writer.
  return EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, enc) &&
         EVP_CipherUpdate(ctx, out, &len, in, n) && EVP_CipherFinal_ex(ctx, out + len, &last);
}

bool private_magic(const unsigned char* blob) {
  const uint32_t magic = load_le32(blob + kClearPrefix);
  return magic == kMagicRsaPrivate || magic == kMagicDssPrivate;
}

// Asks cb, or the default callback when cb is null, with rwflag 0 for reading and 1 for writing.
// The result is a byte count that goes straight to the derivation, so buf needs no terminator.
// Negative results pass through as failure.
int get_pass(char* buf, int rwflag, pem_password_cb* cb, void* u) {
  const int n = cb != nullptr ? cb(buf, PEM_BUFSIZE, rwflag, u)
                              : PEM_def_callback(buf, PEM_BUFSIZE, rwflag, u);
  // A callback claiming more than the buffer holds has given no pass phrase.
  return n > PEM_BUFSIZE ? -1 : n;
}

// Decodes the blob behind the salt at p, decrypting it first when there is a salt.
void* pvk_body_key(const unsigned char* p, unsigned saltlen, unsigned keylen, pem_password_cb* cb,
                   void* u, int* isdss, int* ispub, TSRL_LIB_CTX* libctx, const char* propq) {
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  if (cctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PEM, ERR_R_EVP_LIB);
  EVP_CIPHER* cipher = nullptr;
  unsigned char* plain = nullptr;
  PvkKey key;
  // Captures by reference, so a cipher or plain set further down is released on every later
  // return. The size given here must stay equal to the one plain is allocated with, as it is the
  // span that gets wiped.
  auto clean = tsrl::scope_exit([&] {
    EVP_CIPHER_CTX_free(cctx);
    EVP_CIPHER_free(cipher);
    if (plain != nullptr) TSRL_clear_free(plain, keylen + kClearPrefix);
  });
  const unsigned char* blob = p + saltlen;
  if (saltlen != 0) {
    tsrl::Wiped<char, PEM_BUFSIZE> pass;
    const int passlen = get_pass(pass, 0, cb, u);
    // A length of 0 goes on to the derivation here, whereas the writer refuses it.
    if (passlen < 0) return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_BAD_PASSWORD_READ);
    // Must come before n is computed: with a keylen of 5, the unsigned keylen - 8 would wrap
    // around.
    if (keylen < kClearPrefix) return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_PVK_TOO_SHORT);
    if (!derive_pvk_key(key, p, saltlen, pass, static_cast<size_t>(passlen), libctx, propq))
      return nullptr;
    plain = static_cast<unsigned char*>(TSRL_malloc(keylen + kClearPrefix));
    if (plain == nullptr) return nullptr;
    std::memcpy(plain, blob, kClearPrefix);
    if ((cipher = EVP_CIPHER_fetch(libctx, "RC4", propq)) == nullptr) return nullptr;
    const int n = static_cast<int>(keylen - kClearPrefix);
    if (!rc4(cctx, cipher, key, 0, blob + kClearPrefix, plain + kClearPrefix, n)) return nullptr;
    // The full key first, then the weak form.
    if (!private_magic(plain)) {
      weaken(key);
      // The second attempt starts again from the ciphertext in blob and overwrites the first
      // output in plain. If neither key brings out a private magic, the pass phrase is taken to be
      // wrong.
      if (!rc4(cctx, cipher, key, 0, blob + kClearPrefix, plain + kClearPrefix, n)) return nullptr;
      if (!private_magic(plain)) return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_BAD_DECRYPT);
    }
    // The parser now sees the same layout as for an unencrypted file. The buffer lives until clean
    // runs, after the parse.
    blob = plain;
  }
  return tsrl_b2i_key(&blob, keylen, isdss, ispub);
}

}  // namespace

// Reads the fixed header at *in. With skip_magic the caller has already consumed the 4 magic
// bytes, so 20 bytes are enough. *in and the two lengths are changed on success alone.
int tsrl_do_PVK_header(const unsigned char** in, unsigned int length, int skip_magic,
                       unsigned int* psaltlen, unsigned int* pkeylen) {
  const unsigned char* p = *in;
  if (skip_magic) {
    if (length < kPvkHeaderLength - 4) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_PVK_TOO_SHORT);
  } else {
    if (length < kPvkHeaderLength) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_PVK_TOO_SHORT);
    if (load_le32(p) != kPvkMagic) return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_BAD_MAGIC_NUMBER);
    p += 4;
  }
  // Reserved and key type are not looked at.
  p += 8;
  // Serves just the consistency test below and is not handed on: a file with flag 0 and a 16-byte
  // salt is still decrypted, because pvk_body_key goes by the salt length.
  const uint32_t is_encrypted = load_le32(p);
  const uint32_t saltlen = load_le32(p + 4);
  const uint32_t keylen = load_le32(p + 8);
  p += 12;
  if (keylen > kPvkMaxKeyLength || saltlen > kPvkMaxSaltLength) return 0;
  if (is_encrypted != 0 && saltlen == 0)
    return TSRL_FAIL(0, ERR_LIB_PEM, PEM_R_INCONSISTENT_HEADER);
  *psaltlen = saltlen;
  *pkeylen = keylen;
  *in = p;
  return 1;
}

void* tsrl_b2i_PVK_key_bio(BIO* bp, pem_password_cb* cb, void* u, int* isdss, int* ispub,
                           TSRL_LIB_CTX* libctx, const char* propq) {
  unsigned char header[kPvkHeaderLength];
  if (BIO_read(bp, header, kPvkHeaderLength) != static_cast<int>(kPvkHeaderLength))
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_PVK_DATA_TOO_SHORT);
  const unsigned char* p = header;
  unsigned saltlen = 0;
  unsigned keylen = 0;
  if (!tsrl_do_PVK_header(&p, kPvkHeaderLength, 0, &saltlen, &keylen)) return nullptr;
  const unsigned buflen = saltlen + keylen;
  // A header may give both lengths as 0. One byte is allocated then, so that a null buf still
  // means failure.
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(buflen > 0 ? buflen : 1));
  if (buf == nullptr) return nullptr;
  auto free_buf = tsrl::scope_exit([&] { TSRL_clear_free(buf, buflen > 0 ? buflen : 1); });
  if (buflen > 0 && BIO_read(bp, buf, static_cast<int>(buflen)) != static_cast<int>(buflen))
    return TSRL_FAIL(nullptr, ERR_LIB_PEM, PEM_R_PVK_DATA_TOO_SHORT);
  return pvk_body_key(buf, saltlen, keylen, cb, u, isdss, ispub, libctx, propq);
}

// An enclevel of 0 writes the blob in clear without a salt, 1 the weak form, and other values the
// full key. Returns the number of bytes written, or -1.
int tsrl_i2b_PVK_key_bio(BIO* bp, const RSA* rsa, const DSA* dsa, int enclevel, pem_password_cb* cb,
                         void* u, TSRL_LIB_CTX* libctx, const char* propq) {
  const int pklen = tsrl_i2b_key(nullptr, rsa, dsa, 0);
  if (pklen < 0) return -1;
  const unsigned saltlen = enclevel != 0 ? kPvkSaltLength : 0;
  // For a 596-byte blob with encryption this is 24 + 16 + 596 = 636.
  const size_t outlen = kPvkHeaderLength + saltlen + static_cast<size_t>(pklen);
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(outlen));
  if (buf == nullptr) return -1;
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* cipher = nullptr;
  auto clean = tsrl::scope_exit([&] {
    TSRL_clear_free(buf, outlen);
    EVP_CIPHER_CTX_free(cctx);
    EVP_CIPHER_free(cipher);
  });
  if (cctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_PEM, ERR_R_EVP_LIB);

  unsigned char* p = buf;
  store_le32(p, kPvkMagic);
  store_le32(p + 4, 0);
  store_le32(p + 8, rsa != nullptr ? kPvkKeyTypeRsa : kPvkKeyTypeOther);
  store_le32(p + 12, enclevel != 0 ? 1 : 0);
  store_le32(p + 16, saltlen);
  store_le32(p + 20, static_cast<uint32_t>(pklen));
  p += kPvkHeaderLength;
  const unsigned char* salt = p;
  if (saltlen != 0 && RAND_bytes_ex(libctx, p, saltlen, 0) <= 0) return -1;
  p += saltlen;
  // Kept because the encoder below gets the address of p and may move it, while the encryption
  // needs the start of the blob.
  unsigned char* blob = p;
  if (tsrl_i2b_key(&p, rsa, dsa, 0) < 0) return -1;

  if (enclevel != 0) {
    PvkKey key;
    {
      // The inner block ends the life of the pass phrase buffer as soon as the key is derived.
      tsrl::Wiped<char, PEM_BUFSIZE> pass;
      const int passlen = get_pass(pass, 1, cb, u);
      if (passlen <= 0) return TSRL_FAIL(-1, ERR_LIB_PEM, PEM_R_BAD_PASSWORD_READ);
      if (!derive_pvk_key(key, salt, saltlen, pass, static_cast<size_t>(passlen), libctx, propq))
        return -1;
    }
    if ((cipher = EVP_CIPHER_fetch(libctx, "RC4", propq)) == nullptr) return -1;
    if (enclevel == 1) weaken(key);
    // RC4 keeps the length, so the pklen already stored in the header stays right.
    const int n = pklen - static_cast<int>(kClearPrefix);
    if (!rc4(cctx, cipher, key, 1, blob + kClearPrefix, blob + kClearPrefix, n)) return -1;
  }
  if (BIO_write(bp, buf, static_cast<int>(outlen)) != static_cast<int>(outlen))
    return TSRL_FAIL(-1, ERR_LIB_PEM, PEM_R_BIO_WRITE_FAILURE);
  return static_cast<int>(outlen);
}

RSA* b2i_RSA_PVK_bio_ex(BIO* in, pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx,
                        const char* propq) {
  int isdss = 0;
  int ispub = 0;
  // The cast holds only for an RSA record, hence isdss goes in as 0. b2i_PVK_bio_ex passes -1
  // instead and picks the type from the value that comes back.
  return static_cast<RSA*>(tsrl_b2i_PVK_key_bio(in, cb, u, &isdss, &ispub, libctx, propq));
}

RSA* b2i_RSA_PVK_bio(BIO* in, pem_password_cb* cb, void* u) {
  return b2i_RSA_PVK_bio_ex(in, cb, u, nullptr, nullptr);
}

DSA* b2i_DSA_PVK_bio_ex(BIO* in, pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx,
                        const char* propq) {
  int isdss = 1;
  int ispub = 0;
  return static_cast<DSA*>(tsrl_b2i_PVK_key_bio(in, cb, u, &isdss, &ispub, libctx, propq));
}

DSA* b2i_DSA_PVK_bio(BIO* in, pem_password_cb* cb, void* u) {
  return b2i_DSA_PVK_bio_ex(in, cb, u, nullptr, nullptr);
}
