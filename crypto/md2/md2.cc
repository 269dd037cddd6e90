// MD2 (RFC 1319).
#include "internal/md2.h"

#include <cstdint>
#include <cstring>

#include "internal/oneshot_buf.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

// RFC 1319 section 3.2: the permutation of 0..255 built from the digits of pi.
constexpr unsigned char kS[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20};

// Evaluated at build time by the static_assert below. kS has 256 entries of 8-bit values, so
// finding no repeat proves that each value from 0 to 255 occurs once; an entry altered into a copy
// of another stops the build.
constexpr bool is_permutation() {
  bool seen[256] = {};
  for (unsigned char v : kS) {
    if (seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(is_permutation(), "the MD2 substitution is a permutation");

constexpr size_t kBlock = 16;

}  // namespace

extern "C" {

// Absorbs one 16-byte block into both the checksum and the state. x holds three 16-byte parts: the
// old state, the block, and the XOR of the two.
void md2_block(MD2_CTX* c, const unsigned char* d) {
  tsrl::Wiped<unsigned char, 48> x;
  // Chaining starts from the last checksum byte of the previous block, so the checksum depends on
  // block order. After MD2_Init it is 0.
  unsigned char l = c->cksm[15];
  for (size_t i = 0; i < kBlock; ++i) {
    x[i] = c->state[i];
    x[16 + i] = d[i];
    x[32 + i] = static_cast<unsigned char>(c->state[i] ^ d[i]);
    // d[i] ^ l stays within 0 to 255 and so always indexes inside kS. l then takes the new
    // checksum byte, which feeds the next position.
    l = c->cksm[i] = static_cast<unsigned char>(c->cksm[i] ^ kS[d[i] ^ l]);
  }
  unsigned char t = 0;
  // t is not reset between passes: the last byte of one pass, plus the pass number, selects the
  // first substitution of the next.
  for (unsigned j = 0; j < 18; ++j) {
    for (size_t k = 0; k < 48; ++k) t = x[k] = static_cast<unsigned char>(x[k] ^ kS[t]);
    // The cast reduces the sum modulo 256, which keeps t a valid index: 250 + 10 becomes 4.
    t = static_cast<unsigned char>(t + j);
  }
  std::memcpy(c->state, x.data(), kBlock);
}

const char* MD2_options(void) { return "md2(char)"; }

// num counts the bytes waiting in data. It stays between 0 and 15 between calls, and MD2_Final
// depends on that.
int MD2_Init(MD2_CTX* c) {
  c->num = 0;
  std::memset(c->data, 0, sizeof(c->data));
  std::memset(c->cksm, 0, sizeof(c->cksm));
  std::memset(c->state, 0, sizeof(c->state));
  return 1;
}

// Tops up a waiting partial block, hashes whole blocks straight from the input, then buffers the
// tail. With num = 10 and len = 30, 6 bytes complete the first block, 16 are hashed directly and 8
// are kept.
int MD2_Update(MD2_CTX* c, const unsigned char* data, size_t len) {
  if (len == 0) return 1;
  size_t num = static_cast<size_t>(c->num);
  if (num != 0) {
    if (num + len < kBlock) {
      std::memcpy(c->data + num, data, len);
      c->num = static_cast<int>(num + len);
      return 1;
    }
    size_t n = kBlock - num;
    std::memcpy(c->data + num, data, n);
    md2_block(c, c->data);
    data += n;
    len -= n;
    c->num = 0;
  }
  while (len >= kBlock) {
    md2_block(c, data);
    data += kBlock;
    len -= kBlock;
  }
  // Fewer than 16 bytes remain here, so the tail fits in data and at least one byte is left for
  // padding.
  std::memcpy(c->data, data, len);
  c->num = static_cast<int>(len);
  return 1;
}

// Section 3.1: i bytes of value i complete the last block (a whole block of 16s when it is
// empty); section 3.3: the checksum follows as a final block.
int MD2_Final(unsigned char* md, MD2_CTX* c) {
  auto num = static_cast<size_t>(c->num);
  // With num = 13, three bytes of value 3 are added.
  std::memset(c->data + num, static_cast<int>(kBlock - num), kBlock - num);
  // The padding block has to be hashed before the checksum is copied, because the checksum covers
  // the padding too.
  md2_block(c, c->data);
  unsigned char cksm[kBlock];
  // md2_block rewrites c->cksm while it reads its input, so the checksum is passed in as a
  // separate copy.
  std::memcpy(cksm, c->cksm, kBlock);
  md2_block(c, cksm);
  TESSREL_cleanse(cksm, sizeof(cksm));
  std::memcpy(md, c->state, kBlock);
  // The digest is already copied out. The context needs MD2_Init before it can take another
  // message.
  TESSREL_cleanse(c, sizeof(*c));
  return 1;
}

unsigned char* MD2(const unsigned char* d, size_t n, unsigned char* md) {
  return tsrl::oneshot_digest<MD2_CTX>(tsrl::OneShot::kMd2, MD2_Init, MD2_Update, MD2_Final, d, n,
                                       md);
}

}  // extern "C"
