// The two AES families in the forms the mode drivers take, and the choice between them by the
// processor-capability word.
#include "crypto/aes/aes_local.h"
#include "internal/aes.h"
#include "internal/cpucap.h"
#include "internal/modes.h"

namespace tsrl::aes {

void table_encrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  AES_encrypt(in, out, static_cast<const AES_KEY*>(key));
}
void table_decrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  AES_decrypt(in, out, static_cast<const AES_KEY*>(key));
}
void vector_encrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  vpaes_encrypt(in, out, static_cast<const AES_KEY*>(key));
}
void vector_decrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  vpaes_decrypt(in, out, static_cast<const AES_KEY*>(key));
}

namespace {

void table_cbc(const unsigned char* in, unsigned char* out, size_t len, const void* key,
               unsigned char ivec[16], int enc) {
  AES_cbc_encrypt(in, out, len, static_cast<const AES_KEY*>(key), ivec, enc);
}

// vpaes_cbc_encrypt takes whole blocks only; a partial last block then follows the generic
// drivers' rule, so that both families give the same bytes and IV for every length.
void vector_cbc(const unsigned char* in, unsigned char* out, size_t len, const void* key,
                unsigned char ivec[16], int enc) {
  const size_t whole = len & ~size_t{15};
  vpaes_cbc_encrypt(in, out, whole, static_cast<const AES_KEY*>(key), ivec, enc);
  if (whole == len) return;
  if (enc)
    CRYPTO_cbc128_encrypt(in + whole, out + whole, len - whole, key, ivec, vector_encrypt_block);
  else
    CRYPTO_cbc128_decrypt(in + whole, out + whole, len - whole, key, ivec, vector_decrypt_block);
}

constexpr Impl kTable = {AES_set_encrypt_key, AES_set_decrypt_key, table_encrypt_block,
                         table_decrypt_block, table_cbc,           "table"};
constexpr Impl kVector = {vpaes_set_encrypt_key,
                          vpaes_set_decrypt_key,
                          vector_encrypt_block,
                          vector_decrypt_block,
                          vector_cbc,
                          "vector-permute"};

}  // namespace

const Impl& table_impl() { return kTable; }
const Impl& vector_impl() { return kVector; }
const Impl& impl() { return (ppccap() & kPpcCapAltivec) ? kVector : kTable; }

}  // namespace tsrl::aes
