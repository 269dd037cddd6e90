/* Generic modes of operation over a 128-bit block cipher given as a function and a key pointer:
 * CBC, CFB, OFB, CTR, ciphertext stealing, GCM, CCM, OCB, key wrap and XTS. */
#ifndef TESSREL_MODES_H
#define TESSREL_MODES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One block: input, output (may be the same buffer), key. */
typedef void (*block128_fn)(const unsigned char in[16], unsigned char out[16], const void *key);
/* CBC over a whole buffer; direction non-zero encrypts. */
typedef void (*cbc128_fn)(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                          unsigned char ivec[16], int enc);
/* CTR over whole blocks, counting in the last four bytes of ivec (not written back). */
typedef void (*ctr128_fn)(const unsigned char *in, unsigned char *out, size_t blocks,
                          const void *key, const unsigned char ivec[16]);
/* CCM over whole blocks: CTR with a 64-bit counter plus the CBC-MAC of the plaintext. */
typedef void (*ccm128_fn)(const unsigned char *in, unsigned char *out, size_t blocks,
                          const void *key, const unsigned char ivec[16], unsigned char cmac[16]);
/* OCB over whole blocks, offset and checksum updated in place. */
typedef void (*ocb128_fn)(const unsigned char *in, unsigned char *out, size_t blocks,
                          const void *key, size_t start_block_num, unsigned char offset_i[16],
                          const unsigned char L_[][16], unsigned char checksum[16]);

/* CBC, CFB, OFB, CTR. */
void CRYPTO_cbc128_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                           unsigned char ivec[16], block128_fn block);
/* CBC recovers each block as D(C) xor the previous ciphertext block, so block must be the cipher's
   decryption function here. CFB, OFB and CTR run the cipher forwards in both directions. */
void CRYPTO_cbc128_decrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                           unsigned char ivec[16], block128_fn block);
/* The feedback is the ciphertext, which is the output when encrypting and the input when
   decrypting; hence enc, although block is the encryption function either way. num carries the
   position inside the current 16-byte block between calls: 20 bytes from num 0 leave it at 4. */
void CRYPTO_cfb128_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                           unsigned char ivec[16], int *num, int enc, block128_fn block);
/* The length is in bits, not bytes. One-bit feedback costs a cipher call for each bit. */
void CRYPTO_cfb128_1_encrypt(const unsigned char *in, unsigned char *out, size_t bits,
                             const void *key, unsigned char ivec[16], int *num, int enc,
                             block128_fn block);
void CRYPTO_cfb128_8_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                             const void *key, unsigned char ivec[16], int *num, int enc,
                             block128_fn block);
/* No direction argument: the keystream depends on key and ivec alone, and the same xor encrypts
   and decrypts. Repeating an ivec under one key exposes the xor of the two texts. */
void CRYPTO_ofb128_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                           unsigned char ivec[16], int *num, block128_fn block);
/* ivec, ecount_buf and num are one state and must be kept together between calls: the counter, its
   encrypted block and the number of bytes of that block already used. A new stream starts with num
   0. */
void CRYPTO_ctr128_encrypt(const unsigned char *in, unsigned char *out, size_t len, const void *key,
                           unsigned char ivec[16], unsigned char ecount_buf[16], unsigned int *num,
                           block128_fn block);
/* A ctr128_fn counts in the last four bytes and leaves ivec unchanged, so advancing ivec and
   carrying into the upper twelve bytes have to happen here. With the last four bytes at
   0xfffffffe, two blocks can be processed before the carry. */
void CRYPTO_ctr128_encrypt_ctr32(const unsigned char *in, unsigned char *out, size_t len,
                                 const void *key, unsigned char ivec[16],
                                 unsigned char ecount_buf[16], unsigned int *num, ctr128_fn ctr);

/* Ciphertext stealing: the plain convention (last two blocks exchanged) and the NIST one. */
size_t CRYPTO_cts128_encrypt_block(const unsigned char *in, unsigned char *out, size_t len,
                                   const void *key, unsigned char ivec[16], block128_fn block);
size_t CRYPTO_cts128_encrypt(const unsigned char *in, unsigned char *out, size_t len,
                             const void *key, unsigned char ivec[16], cbc128_fn cbc);
/* block must be the decryption function; the cbc variants instead choose the direction through the
   enc argument of cbc128_fn. */
size_t CRYPTO_cts128_decrypt_block(const unsigned char *in, unsigned char *out, size_t len,
                                   const void *key, unsigned char ivec[16], block128_fn block);
size_t CRYPTO_cts128_decrypt(const unsigned char *in, unsigned char *out, size_t len,
                             const void *key, unsigned char ivec[16], cbc128_fn cbc);
/* The output is as long as the input in both conventions, but the order of the tail differs. For
   20 bytes the NIST form puts the 4-byte piece before the final whole block, while the plain form
   puts it last, so data written by one cannot be read by the other. */
size_t CRYPTO_nistcts128_encrypt_block(const unsigned char *in, unsigned char *out, size_t len,
                                       const void *key, unsigned char ivec[16], block128_fn block);
size_t CRYPTO_nistcts128_encrypt(const unsigned char *in, unsigned char *out, size_t len,
                                 const void *key, unsigned char ivec[16], cbc128_fn cbc);
size_t CRYPTO_nistcts128_decrypt_block(const unsigned char *in, unsigned char *out, size_t len,
                                       const void *key, unsigned char ivec[16], block128_fn block);
size_t CRYPTO_nistcts128_decrypt(const unsigned char *in, unsigned char *out, size_t len,
                                 const void *key, unsigned char ivec[16], cbc128_fn cbc);

/* GCM (NIST SP 800-38D). */
typedef struct gcm128_context GCM128_CONTEXT;
/* GCM uses the cipher forwards in both directions, so block is the encryption function. The key
   schedule comes without a size and cannot be copied, so it must stay in place while the context
   is in use. */
GCM128_CONTEXT *CRYPTO_gcm128_new(void *key, block128_fn block);
void CRYPTO_gcm128_init(GCM128_CONTEXT *ctx, void *key, block128_fn block);
/* A 12-byte IV is used directly, with a 32-bit counter appended; other lengths are first hashed
   with GHASH. An IV must not repeat under the same key, as that exposes the authentication key as
   well as the xor of the texts. */
void CRYPTO_gcm128_setiv(GCM128_CONTEXT *ctx, const unsigned char *iv, size_t len);
/* Has to come before the text, because GHASH takes the additional data first and pads it to a
   whole block. */
int CRYPTO_gcm128_aad(GCM128_CONTEXT *ctx, const unsigned char *aad, size_t len);
/* One IV covers at most 2^36 - 32 bytes: the 32-bit counter leaves 2^32 - 2 blocks of 16 bytes for
   text. */
int CRYPTO_gcm128_encrypt(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                          size_t len);
/* Plaintext is written before the tag can be checked, so it must not be used until
   CRYPTO_gcm128_finish has confirmed the tag. */
int CRYPTO_gcm128_decrypt(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                          size_t len);
int CRYPTO_gcm128_encrypt_ctr32(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                                size_t len, ctr128_fn stream);
int CRYPTO_gcm128_decrypt_ctr32(GCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                                size_t len, ctr128_fn stream);
int CRYPTO_gcm128_finish(GCM128_CONTEXT *ctx, const unsigned char *tag, size_t len);
void CRYPTO_gcm128_tag(GCM128_CONTEXT *ctx, unsigned char *tag, size_t len);
void CRYPTO_gcm128_release(GCM128_CONTEXT *ctx);

/* CCM (NIST SP 800-38C, RFC 3610). The record lives in the caller's memory: there is no
 * allocator for it. */
typedef struct ccm128_context {
  /* Two views of the same 16 bytes: words for fast xor, bytes for the big-endian fields that CCM
     defines. The value seen through u depends on the machine's byte order. */
  union {
    uint64_t u[2];
    unsigned char c[16];
  } nonce, cmac;
  uint64_t blocks;
  /* The encryption function for both directions, since CTR and CBC-MAC both run the cipher
     forwards. */
  block128_fn block;
  /* Borrowed: passed to block as its key argument, so the schedule must outlive this record. */
  void *key;
} CCM128_CONTEXT;
/* RFC 3610 allows even M from 4 to 16 and L from 2 to 8. The nonce takes 15 - L bytes, so L = 2
   means a 13-byte nonce and messages shorter than 65536 bytes. */
void CRYPTO_ccm128_init(CCM128_CONTEXT *ctx, unsigned int M, unsigned int L, void *key,
                        block128_fn block);
/* mlen is the length of the whole message, needed up front because the first CBC-MAC block encodes
   it. The text passed later must have this length. */
int CRYPTO_ccm128_setiv(CCM128_CONTEXT *ctx, const unsigned char *nonce, size_t nlen, size_t mlen);
/* The additional data is preceded by its encoded length in the MAC, so it must be given whole,
   after the nonce and before the text. */
void CRYPTO_ccm128_aad(CCM128_CONTEXT *ctx, const unsigned char *aad, size_t alen);
int CRYPTO_ccm128_encrypt(CCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                          size_t len);
/* There is no finishing call that compares tags: the caller gets the computed tag from
   CRYPTO_ccm128_tag, compares it and discards the plaintext on a mismatch. */
int CRYPTO_ccm128_decrypt(CCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                          size_t len);
int CRYPTO_ccm128_encrypt_stream(CCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                                 size_t len, ccm128_fn stream);
/* The MAC covers the plaintext, which is the input when encrypting but the output when decrypting.
   ccm128_fn has no direction argument, so this call needs a different stream function from the
   encrypting one. */
int CRYPTO_ccm128_decrypt_stream(CCM128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                                 size_t len, ccm128_fn stream);
size_t CRYPTO_ccm128_tag(CCM128_CONTEXT *ctx, unsigned char *tag, size_t len);

/* OCB (RFC 7253). */
typedef struct ocb128_context OCB128_CONTEXT;
/* Decryption needs both schedules: whole blocks go through the inverse cipher, while offsets,
   additional data, a short last block and the tag use the forward one. */
OCB128_CONTEXT *CRYPTO_ocb128_new(void *keyenc, void *keydec, block128_fn encrypt,
                                  block128_fn decrypt, ocb128_fn stream);
int CRYPTO_ocb128_init(OCB128_CONTEXT *ctx, void *keyenc, void *keydec, block128_fn encrypt,
                       block128_fn decrypt, ocb128_fn stream);
/* The key pointers let the copy refer to its own schedules, so that it need not depend on the
   lifetime of those of src. */
int CRYPTO_ocb128_copy_ctx(OCB128_CONTEXT *dest, OCB128_CONTEXT *src, void *keyenc, void *keydec);
/* RFC 7253 encodes the tag length into the nonce block, so taglen changes the ciphertext too and
   must match on both sides. The nonce is at most 15 bytes. */
int CRYPTO_ocb128_setiv(OCB128_CONTEXT *ctx, const unsigned char *iv, size_t len, size_t taglen);
int CRYPTO_ocb128_aad(OCB128_CONTEXT *ctx, const unsigned char *aad, size_t len);
/* A length that is not a multiple of 16 ends the text, because OCB gives a short last block an
   offset of its own. */
int CRYPTO_ocb128_encrypt(OCB128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                          size_t len);
int CRYPTO_ocb128_decrypt(OCB128_CONTEXT *ctx, const unsigned char *in, unsigned char *out,
                          size_t len);
int CRYPTO_ocb128_finish(OCB128_CONTEXT *ctx, const unsigned char *tag, size_t len);
int CRYPTO_ocb128_tag(OCB128_CONTEXT *ctx, unsigned char *tag, size_t len);
void CRYPTO_ocb128_cleanup(OCB128_CONTEXT *ctx);

/* Key wrap (RFC 3394) and key wrap with padding (RFC 5649). */
size_t CRYPTO_128_wrap(void *key, const unsigned char *iv, unsigned char *out,
                       const unsigned char *in, size_t inlen, block128_fn block);
/* Takes the decryption function and returns 8 bytes less than it reads: 24 wrapped bytes hold a
   16-byte key. The output is meaningless if the integrity value does not match iv. */
size_t CRYPTO_128_unwrap(void *key, const unsigned char *iv, unsigned char *out,
                         const unsigned char *in, size_t inlen, block128_fn block);
/* The input is padded to a multiple of 8 and gains 8 bytes: 20 become 24, then 32, so out must be
   larger than in. icv is 4 bytes, not 8, as the message length fills the other half. */
size_t CRYPTO_128_wrap_pad(void *key, const unsigned char *icv, unsigned char *out,
                           const unsigned char *in, size_t inlen, block128_fn block);
size_t CRYPTO_128_unwrap_pad(void *key, const unsigned char *icv, unsigned char *out,
                             const unsigned char *in, size_t inlen, block128_fn block);

/* XTS (IEEE 1619) over one data unit. The caller's key set-up fills the record. */
typedef struct xts128_context {
  /* key1 is for the data and key2 for the tweak. Both are borrowed pointers. */
  void *key1, *key2;
  /* block1 must match the direction of the call; block2 is the encryption function in both
     directions, because the tweak is always encrypted. */
  block128_fn block1, block2;
} XTS128_CONTEXT;
/* The record is const and carries nothing between calls, so a data unit must be passed whole. It
   needs at least 16 bytes; a partial last block is handled by ciphertext stealing, where enc
   decides the order of the last two tweaks. */
int CRYPTO_xts128_encrypt(const XTS128_CONTEXT *ctx, const unsigned char iv[16],
                          const unsigned char *in, unsigned char *out, size_t len, int enc);

#ifdef __cplusplus
}
#endif

#endif
