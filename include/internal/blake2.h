// BLAKE2b and BLAKE2s (RFC 7693): parameter blocks and streaming states. Every multi-byte value
// is little-endian, as the RFC prescribes; words are assembled from bytes explicitly.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t BLAKE2B_BLOCKBYTES = 128;
inline constexpr size_t BLAKE2B_OUTBYTES = 64;
inline constexpr size_t BLAKE2B_KEYBYTES = 64;
inline constexpr size_t BLAKE2B_SALTBYTES = 16;
inline constexpr size_t BLAKE2B_PERSONALBYTES = 16;
inline constexpr size_t BLAKE2S_BLOCKBYTES = 64;
inline constexpr size_t BLAKE2S_OUTBYTES = 32;
inline constexpr size_t BLAKE2S_KEYBYTES = 32;
inline constexpr size_t BLAKE2S_SALTBYTES = 8;
inline constexpr size_t BLAKE2S_PERSONALBYTES = 8;

// The 64-byte parameter block of RFC 7693 section 2.5 for BLAKE2b; hashed into the initial
// state, so its byte layout is fixed.
struct BLAKE2B_PARAM {
  uint8_t digest_length;
  uint8_t key_length;
  uint8_t fanout;
  uint8_t depth;
  uint8_t leaf_length[4];
  uint8_t node_offset[8];
  uint8_t node_depth;
  uint8_t inner_length;
  uint8_t reserved[14];
  uint8_t salt[BLAKE2B_SALTBYTES];
  uint8_t personal[BLAKE2B_PERSONALBYTES];
};
static_assert(sizeof(BLAKE2B_PARAM) == 64);

struct BLAKE2B_CTX {
  uint64_t h[8];  // chain value
  uint64_t t[2];  // byte counter, low word first
  uint64_t f[2];  // finalisation flags
  uint8_t buf[BLAKE2B_BLOCKBYTES];
  size_t buflen;  // 0 ... 128: the last block stays buffered for the final
  size_t outlen;  // 1 ... 64
};

// The 32-byte parameter block for BLAKE2s.
struct BLAKE2S_PARAM {
  uint8_t digest_length;
  uint8_t key_length;
  uint8_t fanout;
  uint8_t depth;
  uint8_t leaf_length[4];
  uint8_t node_offset[6];
  uint8_t node_depth;
  uint8_t inner_length;
  uint8_t salt[BLAKE2S_SALTBYTES];
  uint8_t personal[BLAKE2S_PERSONALBYTES];
};
static_assert(sizeof(BLAKE2S_PARAM) == 32);

struct BLAKE2S_CTX {
  uint32_t h[8];
  uint32_t t[2];
  uint32_t f[2];
  uint8_t buf[BLAKE2S_BLOCKBYTES];
  size_t buflen;  // 0 ... 64
  size_t outlen;  // 1 ... 32
};

// Digest length 64 (32), key length 0, fanout 1, depth 1, every other byte 0.
void tsrl_blake2b_param_init(BLAKE2B_PARAM* P);
void tsrl_blake2b_param_set_digest_length(BLAKE2B_PARAM* P, uint8_t outlen);
void tsrl_blake2b_param_set_key_length(BLAKE2B_PARAM* P, uint8_t keylen);
// Copy len bytes (at most 16, the caller's duty) and zero the rest of the field.
void tsrl_blake2b_param_set_personal(BLAKE2B_PARAM* P, const uint8_t* personal, size_t len);
void tsrl_blake2b_param_set_salt(BLAKE2B_PARAM* P, const uint8_t* salt, size_t len);
int tsrl_blake2b_init(BLAKE2B_CTX* c, const BLAKE2B_PARAM* P);
// The key (key_length bytes of P) is hashed as a first block padded with zeros.
int tsrl_blake2b_init_key(BLAKE2B_CTX* c, const BLAKE2B_PARAM* P, const void* key);
int tsrl_blake2b_update(BLAKE2B_CTX* c, const void* data, size_t datalen);
// Writes outlen bytes and wipes the state.
int tsrl_blake2b_final(unsigned char* md, BLAKE2B_CTX* c);

void tsrl_blake2s_param_init(BLAKE2S_PARAM* P);
void tsrl_blake2s_param_set_digest_length(BLAKE2S_PARAM* P, uint8_t outlen);
void tsrl_blake2s_param_set_key_length(BLAKE2S_PARAM* P, uint8_t keylen);
void tsrl_blake2s_param_set_personal(BLAKE2S_PARAM* P, const uint8_t* personal, size_t len);
void tsrl_blake2s_param_set_salt(BLAKE2S_PARAM* P, const uint8_t* salt, size_t len);
int tsrl_blake2s_init(BLAKE2S_CTX* c, const BLAKE2S_PARAM* P);
int tsrl_blake2s_init_key(BLAKE2S_CTX* c, const BLAKE2S_PARAM* P, const void* key);
int tsrl_blake2s_update(BLAKE2S_CTX* c, const void* data, size_t datalen);
int tsrl_blake2s_final(unsigned char* md, BLAKE2S_CTX* c);
