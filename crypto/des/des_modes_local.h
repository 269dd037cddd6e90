// The block calls the DES modes are written over: single DES and the three-key form, each in
// the encrypting and the decrypting direction, on a block in word form.
#pragma once

#include "des_local.h"
#include "des_rounds.h"

namespace tsrl::des {

struct Single {
  const DES_key_schedule* ks;
  void encrypt(DES_LONG d[2]) const { DES_encrypt1(d, ks, DES_ENCRYPT); }
  void decrypt(DES_LONG d[2]) const { DES_encrypt1(d, ks, DES_DECRYPT); }
};

struct Triple {
  const DES_key_schedule* ks1;
  const DES_key_schedule* ks2;
  const DES_key_schedule* ks3;
  void encrypt(DES_LONG d[2]) const { encrypt3(d, ks1, ks2, ks3); }
  void decrypt(DES_LONG d[2]) const { decrypt3(d, ks1, ks2, ks3); }
};

// CBC over whole blocks and a zero-filled partial last block (written whole when encrypting,
// read whole and written partially when decrypting). `inw`/`outw` are DES-X whitening words,
// zero for plain CBC. Leaves the chaining value in v.
template <class Cipher>
void cbc(const Cipher& c, const unsigned char* in, unsigned char* out, long length, DES_LONG v[2],
         const DES_LONG inw[2], const DES_LONG outw[2], int enc) {
  DES_LONG d[2];
  if (enc) {
    for (; length > 0; length -= 8, in += 8, out += 8) {
      if (length >= 8)
        load_block(in, d);
      else
        load_partial(in, length, d);
      d[0] ^= v[0] ^ inw[0];
      d[1] ^= v[1] ^ inw[1];
      c.encrypt(d);
      d[0] ^= outw[0];
      d[1] ^= outw[1];
      store_block(d, out);
      v[0] = d[0];
      v[1] = d[1];
    }
  } else {
    for (; length > 0; length -= 8, in += 8, out += 8) {
      DES_LONG x[2];
      load_block(in, x);
      d[0] = x[0] ^ outw[0];
      d[1] = x[1] ^ outw[1];
      c.decrypt(d);
      d[0] ^= inw[0] ^ v[0];
      d[1] ^= inw[1] ^ v[1];
      if (length >= 8)
        store_block(d, out);
      else
        store_partial(d, out, length);
      v[0] = x[0];
      v[1] = x[1];
    }
  }
}

// CFB with a feedback width of 1..64 bits over steps of ceil(numbits / 8) bytes.
template <class Cipher>
void cfb_bits(const Cipher& c, const unsigned char* in, unsigned char* out, int numbits,
              long length, DES_cblock* ivec, int enc) {
  if (numbits <= 0 || numbits > 64) return;
  const long n = (numbits + 7) / 8;
  unsigned char reg[8];
  for (int i = 0; i < 8; ++i) reg[i] = (*ivec)[i];
  for (; length >= n; length -= n, in += n, out += n) {
    DES_LONG ks[2];
    load_block(reg, ks);
    c.encrypt(ks);
    unsigned char stream[8];
    store_block(ks, stream);
    unsigned char block[8] = {};
    for (long i = 0; i < n; ++i) block[i] = in[i];
    unsigned char res[8];
    for (int i = 0; i < 8; ++i) res[i] = block[i] ^ stream[i];
    for (long i = 0; i < n; ++i) out[i] = res[i];
    const unsigned char* feed = enc ? res : block;
    // New register: the 16-byte string (reg, feed) shifted left by numbits, first 8 bytes.
    unsigned char both[16];
    for (int i = 0; i < 8; ++i) {
      both[i] = reg[i];
      both[8 + i] = feed[i];
    }
    const int bytes = numbits / 8, bits = numbits % 8;
    for (int i = 0; i < 8; ++i) {
      const unsigned int hi = both[i + bytes];
      const unsigned int lo = i + bytes + 1 < 16 ? both[i + bytes + 1] : 0u;
      reg[i] = bits == 0 ? static_cast<unsigned char>(hi)
                         : static_cast<unsigned char>((hi << bits) | (lo >> (8 - bits)));
    }
  }
  for (int i = 0; i < 8; ++i) (*ivec)[i] = reg[i];
}

// 64-bit CFB with the caller's position counter.
template <class Cipher>
void cfb64(const Cipher& c, const unsigned char* in, unsigned char* out, long length,
           DES_cblock* ivec, int* num, int enc) {
  int k = *num;
  unsigned char* iv = *ivec;
  for (long i = 0; i < length; ++i) {
    if (k == 0) {
      DES_LONG d[2];
      load_block(iv, d);
      c.encrypt(d);
      store_block(d, iv);
    }
    const unsigned char x = in[i];
    const unsigned char y = static_cast<unsigned char>(x ^ iv[k]);
    out[i] = y;
    iv[k] = enc ? y : x;
    k = (k + 1) & 7;
  }
  *num = k;
}

// 64-bit OFB with the caller's position counter.
template <class Cipher>
void ofb64(const Cipher& c, const unsigned char* in, unsigned char* out, long length,
           DES_cblock* ivec, int* num) {
  int k = *num;
  unsigned char v[8];
  for (int i = 0; i < 8; ++i) v[i] = (*ivec)[i];
  bool made = false;
  for (long i = 0; i < length; ++i) {
    if (k == 0) {
      DES_LONG d[2];
      load_block(v, d);
      c.encrypt(d);
      store_block(d, v);
      made = true;
    }
    out[i] = static_cast<unsigned char>(in[i] ^ v[k]);
    k = (k + 1) & 7;
  }
  if (made)
    for (int i = 0; i < 8; ++i) (*ivec)[i] = v[i];
  *num = k;
}

}  // namespace tsrl::des
