// DES keys from text: the characters folded into one or two keys, then each key replaced by
// the CBC checksum of the text under itself.
#include "des_local.h"
#include "tessrel/crypto.h"

namespace {

// Swaps nibbles, then pairs, then single bits: 0x01 becomes 0x10, 0x40 and finally 0x80.
unsigned char reverse_bits(unsigned char j) {
  j = static_cast<unsigned char>(((j >> 4) & 0x0f) | ((j << 4) & 0xf0));
  j = static_cast<unsigned char>(((j >> 2) & 0x33) | ((j << 2) & 0xcc));
  return static_cast<unsigned char>(((j >> 1) & 0x55) | ((j << 1) & 0xaa));
}

size_t text_length(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// The key serves as cipher key, initial vector and output, so its schedule must be built before
// the checksum overwrites it. The checksum's bytes have arbitrary parity, hence the new parity
// pass.
void checksum_into(const char* str, size_t len, DES_cblock* key) {
  DES_key_schedule ks;
  DES_set_key_unchecked(key, &ks);
  DES_cbc_checksum(reinterpret_cast<const unsigned char*>(str), key, static_cast<long>(len), &ks,
                   key);
  TESSREL_cleanse(&ks, sizeof(ks));
  DES_set_odd_parity(key);
}

}  // namespace

extern "C" {

void DES_string_to_key(const char* str, DES_cblock* key) {
  const size_t len = text_length(str);
  for (int i = 0; i < 8; ++i) (*key)[i] = 0;
  for (size_t i = 0; i < len; ++i) {
    const auto j = static_cast<unsigned char>(str[i]);
    // The text folds back and forth in runs of eight: character 0 goes to byte 0, but character 8
    // goes bit-reversed to byte 7. For ASCII both forms leave the parity bit clear.
    if (i % 16 < 8)
      (*key)[i % 8] ^= static_cast<unsigned char>(j << 1);
    else
      (*key)[7 - i % 8] ^= reverse_bits(j);
  }
  DES_set_odd_parity(key);
  checksum_into(str, len, key);
}

void DES_string_to_2keys(const char* str, DES_cblock* key1, DES_cblock* key2) {
  const size_t len = text_length(str);
  for (int i = 0; i < 8; ++i) (*key1)[i] = (*key2)[i] = 0;
  for (size_t i = 0; i < len; ++i) {
    const auto j = static_cast<unsigned char>(str[i]);
    // The key changes every 8 characters and the direction every 16, so the pattern repeats after
    // 32.
    DES_cblock* k = i % 16 < 8 ? key1 : key2;
    if (i % 32 < 16)
      (*k)[i % 8] ^= static_cast<unsigned char>(j << 1);
    else
      (*k)[7 - i % 8] ^= reverse_bits(j);
  }
  // Up to eight characters reach key1 alone; key2 then takes a copy, and both results are equal.
  if (len <= 8)
    for (int i = 0; i < 8; ++i) (*key2)[i] = (*key1)[i];
  DES_set_odd_parity(key1);
  DES_set_odd_parity(key2);
  checksum_into(str, len, key1);
  checksum_into(str, len, key2);
}

}  // extern "C"
