/*
 * Checks that a digest depends only on the message bytes. Each check builds a message with
 * pattern(), takes the one-update digest from once() as the reference, then feeds the same bytes
 * through Algo::run in other pieces or from other addresses and compares the hex forms. The
 * reference comes from the same implementation, so an error common to both ways of feeding does
 * not show here.
 */
#include "digest_check.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "support/hex.h"

namespace tsrl::test::digest {

std::string hex(const Bytes& b) { return to_hex(b); }

Bytes unhex(const std::string& h) { return from_hex(h); }

Bytes pattern(size_t len, uint32_t seed) {
  Bytes m(len);
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < len; ++i) {
    x = x * 1103515245u + 12345;
    // The top byte is used because the low bits of a generator modulo 2^32 repeat early: the low
    // byte alone has a period of at most 256.
    m[i] = static_cast<uint8_t>(x >> 24);
  }
  return m;
}

void check_splits(const Algo& a) {
  const size_t b = a.block;
  std::set<size_t> lengths = {0, 1, 2 * b + 3, 3 * b};
  for (size_t k = 1; k <= 2; ++k)
    for (size_t d : {size_t{9}, size_t{8}, size_t{1}})
      for (size_t base : {k * b - d, k * b, k * b + d}) lengths.insert(base);
  // The length word's boundary: 55/56 for 64-byte blocks, 111/112 for 128-byte blocks.
  for (size_t d : {size_t{1}, size_t{0}})
    for (size_t w : {size_t{8}, size_t{16}})
      if (b > w + d) lengths.insert(b - w - d);
  // For a 64-byte block the set is 0, 1, 47, 48, 55, 56, 63 to 65, 72, 73, 119, 120, 127 to 129,
  // 131, 136, 137 and 192.
  for (size_t len : lengths) {
    Bytes m = pattern(len, static_cast<uint32_t>(len));
    Bytes whole = once(a, m);
    std::set<size_t> cuts = {1, b - 1, b, b + 1, 2 * b - 1, 2 * b};
    if (b > 9) cuts.insert({b - 9, b - 8});
    for (size_t cut : cuts) {
      if (cut >= len) continue;
      EXPECT_EQ(hex(a.run(m.data(), len, {cut})), hex(whole))
          << a.name << " length " << len << " split at " << cut;
      // An empty update in mid-message must leave the buffered bytes and the length count as they
      // were.
      EXPECT_EQ(hex(a.run(m.data(), len, {cut, 0, 1})), hex(whole))
          << a.name << " length " << len << " split at " << cut << ", 0, 1";
    }
    std::vector<size_t> bytewise(len, 1);
    EXPECT_EQ(hex(a.run(m.data(), len, bytewise)), hex(whole)) << a.name << " bytewise " << len;
    // Sizes rise by 1 up to 9, then by 7, which ends at 65 for a 64-byte block. What the division
    // leaves over goes in run's last update: 131 bytes in nines are 14 pieces and 5 bytes.
    for (size_t piece = 2; piece <= b + 1; piece += (piece < 9 ? 1 : 7)) {
      std::vector<size_t> pieces(len / piece, piece);
      EXPECT_EQ(hex(a.run(m.data(), len, pieces)), hex(whole))
          << a.name << " length " << len << " in pieces of " << piece;
    }
  }
}

void check_unaligned(const Algo& a) {
  for (size_t len : {a.block - 1, a.block, 3 * a.block + 5, size_t{4099}}) {
    Bytes m = pattern(len, 7);
    Bytes want = once(a, m);
    // The uint64_t elements align the base to 8 bytes, and the four extra words leave at least 25
    // bytes beyond len, enough for offset 15.
    std::vector<uint64_t> store(len / 8 + 4);
    auto* base = reinterpret_cast<uint8_t*>(store.data());
    for (size_t off = 0; off < 16 && off < 24; ++off) {
      if (len + off > store.size() * 8) break;
      std::memcpy(base + off, m.data(), len);
      EXPECT_EQ(hex(a.run(base + off, len, {})), hex(want)) << a.name << " offset " << off;
      // The second piece starts 2 * off + 1 bytes from the base, so it is read from an odd address
      // whatever the offset.
      EXPECT_EQ(hex(a.run(base + off, len, {off + 1})), hex(want))
          << a.name << " offset " << off << " split";
    }
  }
}

void check_page_end(const Algo& a) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t span = 4 * page;
  void* mem =
      mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* base = static_cast<uint8_t*>(mem);
  ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
  for (size_t len : {size_t{1}, a.block - 1, a.block, a.block + 3, 2 * a.block + 1, size_t{4096},
                     size_t{4097}, 2 * page + 7}) {
    if (len > span) continue;
    Bytes m = pattern(len, 11);
    Bytes want = once(a, m);
    // The last message byte lands at base + span - 1, so reading one byte too many touches the
    // guard page and faults.
    uint8_t* at = base + span - len;
    std::memcpy(at, m.data(), len);
    EXPECT_EQ(hex(a.run(at, len, {})), hex(want)) << a.name << " " << len << " at page end";
    // The first piece has 0, 1 or 2 bytes (4096 gives 1, 4097 gives 2), which shifts where the
    // remaining input starts while its end stays at the guard page.
    EXPECT_EQ(hex(a.run(at, len, {len % 3})), hex(want))
        << a.name << " " << len << " at page end, split";
  }
  munmap(mem, span + page);
}

}  // namespace tsrl::test::digest
