// Loads and stores of 32- and 64-bit words in a stated byte order, from memory of any alignment.
// Each is one memcpy (a plain load or store where the processor allows it) and, where the
// build's order differs from the stated one, a byte swap: both builds give the same words.
#pragma once

#include <cstdint>
#include <cstring>

namespace tsrl::bytes {

inline constexpr bool kBigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

inline uint16_t load_be16(const unsigned char* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void store_be16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline uint32_t load_be32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return kBigEndianHost ? v : __builtin_bswap32(v);
}
inline uint32_t load_le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return kBigEndianHost ? __builtin_bswap32(v) : v;
}
inline uint64_t load_be64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return kBigEndianHost ? v : __builtin_bswap64(v);
}
inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return kBigEndianHost ? __builtin_bswap64(v) : v;
}
inline void store_be32(unsigned char* p, uint32_t v) {
  if (!kBigEndianHost) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void store_le32(unsigned char* p, uint32_t v) {
  if (kBigEndianHost) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void store_be64(unsigned char* p, uint64_t v) {
  if (!kBigEndianHost) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
inline void store_le64(unsigned char* p, uint64_t v) {
  if (kBigEndianHost) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

inline constexpr uint32_t rotl32(uint32_t x, unsigned n) {
  return (x << (n & 31)) | (x >> ((32 - n) & 31));
}
inline constexpr uint32_t rotr32(uint32_t x, unsigned n) {
  return (x >> (n & 31)) | (x << ((32 - n) & 31));
}
inline constexpr uint64_t rotr64(uint64_t x, unsigned n) {
  return (x >> (n & 63)) | (x << ((64 - n) & 63));
}

}  // namespace tsrl::bytes
