// CBC, 64-bit CFB and 64-bit OFB for the ciphers with 64-bit blocks (Blowfish, CAST-128, IDEA,
// RC2, RC5), written once over the cipher's block function on two 32-bit words and the byte
// order in which the cipher reads its blocks. They share one set of rules:
// - CBC: a final partial block is completed with zero bytes and written whole when
//   encrypting; when decrypting it is read whole and only its remaining bytes are written. The
//   IV ends holding the last ciphertext block in both directions (unchanged for length 0).
// - CFB and OFB: the caller keeps the IV and the position (0 to 7) in the current key-stream
//   block between calls; both run the cipher forwards only.
// Input and output may be the same buffer.
#pragma once

#include <cstdint>

#include "internal/byte_order.h"

namespace tsrl::block64 {

enum class Order { kBig, kLittle };

template <Order O>
inline void load(const unsigned char* p, uint32_t d[2]) {
  if constexpr (O == Order::kBig) {
    d[0] = bytes::load_be32(p);
    d[1] = bytes::load_be32(p + 4);
  } else {
    d[0] = bytes::load_le32(p);
    d[1] = bytes::load_le32(p + 4);
  }
}

template <Order O>
inline void store(const uint32_t d[2], unsigned char* p) {
  if constexpr (O == Order::kBig) {
    bytes::store_be32(p, d[0]);
    bytes::store_be32(p + 4, d[1]);
  } else {
    bytes::store_le32(p, d[0]);
    bytes::store_le32(p + 4, d[1]);
  }
}

// One block through a word-form block function.
template <Order O, typename Block>
inline void ecb(const unsigned char* in, unsigned char* out, Block&& block) {
  uint32_t d[2];
  load<O>(in, d);
  block(d);
  store<O>(d, out);
}

template <Order O, typename Enc, typename Dec>
void cbc(const unsigned char* in, unsigned char* out, long length, unsigned char* ivec, int enc,
         Enc&& encrypt, Dec&& decrypt) {
  if (length <= 0) return;
  uint32_t v[2];
  load<O>(ivec, v);
  uint32_t d[2];
  if (enc) {
    for (; length >= 8; length -= 8, in += 8, out += 8) {
      load<O>(in, d);
      d[0] ^= v[0];
      d[1] ^= v[1];
      encrypt(d);
      store<O>(d, out);
      v[0] = d[0];
      v[1] = d[1];
    }
    if (length > 0) {
      unsigned char last[8] = {};
      for (long i = 0; i < length; ++i) last[i] = in[i];
      load<O>(last, d);
      d[0] ^= v[0];
      d[1] ^= v[1];
      encrypt(d);
      store<O>(d, out);
      v[0] = d[0];
      v[1] = d[1];
    }
  } else {
    uint32_t c[2];
    for (; length >= 8; length -= 8, in += 8, out += 8) {
      load<O>(in, c);
      d[0] = c[0];
      d[1] = c[1];
      decrypt(d);
      d[0] ^= v[0];
      d[1] ^= v[1];
      store<O>(d, out);
      v[0] = c[0];
      v[1] = c[1];
    }
    if (length > 0) {
      load<O>(in, c);
      d[0] = c[0];
      d[1] = c[1];
      decrypt(d);
      d[0] ^= v[0];
      d[1] ^= v[1];
      unsigned char last[8];
      store<O>(d, last);
      for (long i = 0; i < length; ++i) out[i] = last[i];
      v[0] = c[0];
      v[1] = c[1];
    }
  }
  store<O>(v, ivec);
}

template <Order O, typename Enc>
void cfb64(const unsigned char* in, unsigned char* out, long length, unsigned char* ivec, int* num,
           int enc, Enc&& encrypt) {
  unsigned int n = static_cast<unsigned int>(*num) & 7;
  for (long i = 0; i < length; ++i) {
    if (n == 0) {
      uint32_t d[2];
      load<O>(ivec, d);
      encrypt(d);
      store<O>(d, ivec);
    }
    const unsigned char c = in[i];
    if (enc) {
      const unsigned char o = static_cast<unsigned char>(c ^ ivec[n]);
      out[i] = o;
      ivec[n] = o;
    } else {
      out[i] = static_cast<unsigned char>(c ^ ivec[n]);
      ivec[n] = c;
    }
    n = (n + 1) & 7;
  }
  *num = static_cast<int>(n);
}

template <Order O, typename Enc>
void ofb64(const unsigned char* in, unsigned char* out, long length, unsigned char* ivec, int* num,
           Enc&& encrypt) {
  unsigned int n = static_cast<unsigned int>(*num) & 7;
  uint32_t d[2];
  load<O>(ivec, d);
  unsigned char ks[8];
  store<O>(d, ks);
  bool made = false;
  for (long i = 0; i < length; ++i) {
    if (n == 0) {
      encrypt(d);
      store<O>(d, ks);
      made = true;
    }
    out[i] = static_cast<unsigned char>(in[i] ^ ks[n]);
    n = (n + 1) & 7;
  }
  if (made) store<O>(d, ivec);
  *num = static_cast<int>(n);
}

}  // namespace tsrl::block64
