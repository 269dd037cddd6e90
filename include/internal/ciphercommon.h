// The provider cipher framework: the context every non-AEAD provider cipher starts with, the
// per-cipher hardware table through which the shared code reaches the primitive, the generic
// dispatch operations (init, stream and block update and final, one-shot, parameters), the
// generic mode routines for 128-bit block ciphers, and the CCM and GCM frameworks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/core.h"
#include "tessrel/crypto.h"
#include "tessrel/modes.h"
#include "tessrel/params.h"

struct PROV_CTX;

// Cipher dispatch ids.
inline constexpr int kCipherFuncNewctx = 1;
inline constexpr int kCipherFuncEncryptInit = 2;
inline constexpr int kCipherFuncDecryptInit = 3;
inline constexpr int kCipherFuncUpdate = 4;
inline constexpr int kCipherFuncFinal = 5;
inline constexpr int kCipherFuncCipher = 6;
inline constexpr int kCipherFuncFreectx = 7;
inline constexpr int kCipherFuncDupctx = 8;
inline constexpr int kCipherFuncGetParams = 9;
inline constexpr int kCipherFuncGetCtxParams = 10;
inline constexpr int kCipherFuncSetCtxParams = 11;
inline constexpr int kCipherFuncGettableParams = 12;
inline constexpr int kCipherFuncGettableCtxParams = 13;
inline constexpr int kCipherFuncSettableCtxParams = 14;

// Mode numbers.
inline constexpr unsigned int kModeStream = 0;
inline constexpr unsigned int kModeEcb = 1;
inline constexpr unsigned int kModeCbc = 2;
inline constexpr unsigned int kModeCfb = 3;
inline constexpr unsigned int kModeOfb = 4;
inline constexpr unsigned int kModeCtr = 5;
inline constexpr unsigned int kModeGcm = 6;
inline constexpr unsigned int kModeCcm = 7;

// Capability flags.
inline constexpr uint64_t kCipherFlagAead = 0x1;
inline constexpr uint64_t kCipherFlagCustomIv = 0x2;
inline constexpr uint64_t kCipherFlagCts = 0x4;
inline constexpr uint64_t kCipherFlagTlsMulti = 0x8;
inline constexpr uint64_t kCipherFlagRandKey = 0x10;
inline constexpr uint64_t kCipherFlagVariableLength = 0x100;
inline constexpr uint64_t kCipherFlagInverseCipher = 0x200;

inline constexpr size_t kGenericBlockSize = 16;
inline constexpr size_t kMaxIvLength = 16;

// ECB over a whole buffer; non-zero enc encrypts.
typedef void (*ecb128_fn)(const unsigned char* in, unsigned char* out, size_t len, const void* key,
                          int enc);

struct PROV_CIPHER_HW;

struct PROV_CIPHER_CTX {
  unsigned char original_iv[kMaxIvLength];         // the IV of the last init that gave one ("iv")
  unsigned char partial_block[kGenericBlockSize];  // block modes; the CTR key-stream block
  unsigned char iv[kMaxIvLength];                  // the running IV ("updated-iv")
  block128_fn block;
  union {
    cbc128_fn cbc;
    ctr128_fn ctr;
    ecb128_fn ecb;
  } stream;  // an optional whole-buffer routine of the mode; null when absent
  unsigned int mode;
  size_t keylen;
  size_t ivlen;
  size_t blocksize;
  size_t bufsz;  // bytes held in partial_block
  unsigned int cts_mode;
  unsigned int pad : 1;
  unsigned int enc : 1;
  unsigned int iv_set : 1;
  unsigned int key_set : 1;
  unsigned int updated : 1;
  unsigned int variable_keylength : 1;
  unsigned int inverse_cipher : 1;
  unsigned int use_bits : 1;
  unsigned int tlsversion;
  unsigned char* tlsmac;
  int alloced;
  size_t tlsmacsize;
  int removetlspad;
  size_t removetlsfixed;
  unsigned int num;
  const PROV_CIPHER_HW* hw;
  const void* ks;  // the key schedule the mode routines hand to block and stream
  TSRL_LIB_CTX* libctx;
  // Whether block is native code, settled for the block function it names (null: not yet).
  block128_fn settled_block;
  bool block_native;
};

struct PROV_CIPHER_HW {
  int (*init)(PROV_CIPHER_CTX* dat, const unsigned char* key, size_t keylen);
  int (*cipher)(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in, size_t len);
  void (*copyctx)(PROV_CIPHER_CTX* dst, const PROV_CIPHER_CTX* src);
};

// Context set-up and the generic dispatch operations.
void tsrl_cipher_generic_initkey(void* vctx, size_t kbits, size_t blkbits, size_t ivbits,
                                 unsigned int mode, uint64_t flags, const PROV_CIPHER_HW* hw,
                                 void* provctx);
int tsrl_cipher_generic_einit(void* vctx, const unsigned char* key, size_t keylen,
                              const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]);
int tsrl_cipher_generic_dinit(void* vctx, const unsigned char* key, size_t keylen,
                              const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]);
[[nodiscard]] int tsrl_cipher_generic_initiv(PROV_CIPHER_CTX* ctx, const unsigned char* iv,
                                             size_t ivlen);
int tsrl_cipher_generic_stream_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                                      const unsigned char* in, size_t inl);
int tsrl_cipher_generic_stream_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize);
int tsrl_cipher_generic_block_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                                     const unsigned char* in, size_t inl);
int tsrl_cipher_generic_block_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize);
int tsrl_cipher_generic_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                               const unsigned char* in, size_t inl);
int tsrl_cipher_generic_get_params(TSRL_PARAM params[], unsigned int md, uint64_t flags,
                                   size_t kbits, size_t blkbits, size_t ivbits);
int tsrl_cipher_generic_get_ctx_params(void* vctx, TSRL_PARAM params[]);
int tsrl_cipher_generic_set_ctx_params(void* vctx, const TSRL_PARAM params[]);
int tsrl_cipher_var_keylen_set_ctx_params(void* vctx, const TSRL_PARAM params[]);
// Releases an owned copy of the last TLS record's MAC; null is accepted.
void tsrl_cipher_generic_reset_ctx(PROV_CIPHER_CTX* ctx);
// Gives a duplicate its own copy of an owned TLS MAC (the byte copy shares the source's).
[[nodiscard]] int tsrl_cipher_generic_dup_tls_mac(PROV_CIPHER_CTX* dst, const PROV_CIPHER_CTX* src);

const TSRL_PARAM* tsrl_cipher_generic_gettable_params(void* provctx);
const TSRL_PARAM* tsrl_cipher_generic_gettable_ctx_params(void* cctx, void* provctx);
const TSRL_PARAM* tsrl_cipher_generic_settable_ctx_params(void* cctx, void* provctx);
const TSRL_PARAM* tsrl_cipher_var_keylen_settable_ctx_params(void* cctx, void* provctx);
const TSRL_PARAM* tsrl_cipher_aead_gettable_ctx_params(void* cctx, void* provctx);
const TSRL_PARAM* tsrl_cipher_aead_settable_ctx_params(void* cctx, void* provctx);

// Block buffering and padding.
size_t tsrl_cipher_fillblock(unsigned char* buf, size_t* buflen, size_t blocksize,
                             const unsigned char** in, size_t* inlen);
[[nodiscard]] int tsrl_cipher_trailingdata(unsigned char* buf, size_t* buflen, size_t blocksize,
                                           const unsigned char** in, size_t* inlen);
void tsrl_cipher_padblock(unsigned char* buf, size_t* buflen, size_t blocksize);
[[nodiscard]] int tsrl_cipher_unpadblock(unsigned char* buf, size_t* buflen, size_t blocksize);
[[nodiscard]] int tsrl_cipher_tlsunpadblock(TSRL_LIB_CTX* libctx, unsigned int tlsversion,
                                            unsigned char* buf, size_t* buflen, size_t blocksize,
                                            unsigned char** mac, int* alloced, size_t macsize,
                                            int aead);

// Generic mode routines for the cipher slot of a hardware table (128-bit blocks).
int tsrl_cipher_hw_generic_cbc(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                               size_t len);
int tsrl_cipher_hw_generic_ecb(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                               size_t len);
int tsrl_cipher_hw_generic_ofb128(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                  size_t len);
int tsrl_cipher_hw_generic_cfb128(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                  size_t len);
int tsrl_cipher_hw_generic_cfb8(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                size_t len);
int tsrl_cipher_hw_generic_cfb1(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                size_t len);
int tsrl_cipher_hw_generic_ctr(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                               size_t len);
int tsrl_cipher_hw_chunked_cbc(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                               size_t len);
int tsrl_cipher_hw_chunked_ofb128(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                  size_t len);
int tsrl_cipher_hw_chunked_cfb128(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                  size_t len);
int tsrl_cipher_hw_chunked_cfb8(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                size_t len);

// Random bytes for IVs and padding-failure MACs, from the library context's generator.
[[nodiscard]] int tsrl_prov_cipher_random(TSRL_LIB_CTX* libctx, unsigned char* buf, size_t len);
