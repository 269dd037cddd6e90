// The byte-order helpers' own home: nothing here is a finding.
#pragma once

inline uint32_t load_be32(const unsigned char* p) {
  return p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
inline void store_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
