// Local byte-order helpers, by name and by body, and code that only looks like one.
#define U8TO32_LITTLE(p) (load(p))  // planted: byte-order

uint32_t load_le32(const unsigned char* p) {  // planted: byte-order
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t le32(const unsigned char* p) {  // planted: byte-order
  // planted: byte-order
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t word_of(const unsigned char* p) {
  return p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];  // planted: byte-order
}

void put_word(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);  // planted: byte-order
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

uint32_t counter(const unsigned char* block) {
  uint32_t c = 0;
  for (int i = 0; i < 4; ++i) c |= 1;
  // planted: byte-order
  c ^= uint32_t{block[4 * 1 + 0]} << 24 | uint32_t{block[5]} << 16 | uint32_t{block[6]} << 8;
  return c;
}

// A 16-bit length, an S-box substitution and a word split into words are not byte order.
unsigned len16(const unsigned char* p) { return p[0] << 8 | p[1]; }
uint32_t subst(uint32_t x) {
  return kS[x >> 24] << 24 | kS[(x >> 16) & 0xff] << 16 | kS[(x >> 8) & 0xff] << 8;
}
void split(uint64_t x, uint32_t w[2]) {
  w[0] = static_cast<uint32_t>(x);
  w[1] = static_cast<uint32_t>(x >> 32);
}
