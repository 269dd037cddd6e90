// Checks shared by the streaming digest suites. A digest is described by a traits type:
//   struct D { using Ctx = ...; static constexpr size_t kBlock = ...;
//              static void init(Ctx*); static void update(Ctx*, const unsigned char*, size_t);
//              static Bytes final(Ctx*); };
// The checks compare splits, misaligned copies and data ending at a page boundary against one
// update of the whole message, which the suites pin to published values first.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tsrl::test {

using Bytes = std::vector<unsigned char>;

inline Bytes from_hex(std::string_view text) {
  Bytes out;
  int hi = -1;
  for (char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = d;
    } else {
      out.push_back(static_cast<unsigned char>(hi << 4 | d));
      hi = -1;
    }
  }
  return out;
}

inline std::string to_hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A seeded generator: TESSREL_TEST_SEED replays a logged run.
inline std::mt19937_64 seeded_rng(const char* what) {
  uint64_t seed;
  if (const char* s = std::getenv("TESSREL_TEST_SEED"))
    seed = std::strtoull(s, nullptr, 0);
  else
    seed = std::random_device{}() ^ (uint64_t{std::random_device{}()} << 32);
  std::printf("%s: seed %llu (replay with TESSREL_TEST_SEED)\n", what,
              static_cast<unsigned long long>(seed));
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return std::mt19937_64(seed);
}

inline Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + (i >> 8) + 7);
  return b;
}

// n bytes whose last byte is the last byte of a readable page, followed by an inaccessible page:
// a read past the end faults.
class PageEndBuffer {
 public:
  explicit PageEndBuffer(size_t n) : n_(n) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (n + page_ - 1) / page_ + 1;
    void* m =
        mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    base_ = static_cast<unsigned char*>(m);
    if (mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE) != 0) std::abort();
  }
  ~PageEndBuffer() { munmap(base_, pages_ * page_); }
  PageEndBuffer(const PageEndBuffer&) = delete;
  PageEndBuffer& operator=(const PageEndBuffer&) = delete;
  unsigned char* data() { return base_ + (pages_ - 1) * page_ - n_; }

 private:
  size_t n_, page_, pages_;
  unsigned char* base_;
};

template <class D>
Bytes digest_pieces(const unsigned char* msg, size_t n, const std::vector<size_t>& pieces) {
  typename D::Ctx c;
  D::init(&c);
  size_t off = 0;
  for (size_t p : pieces) {
    D::update(&c, msg + off, p);
    off += p;
  }
  D::update(&c, msg + off, n - off);
  return D::final(&c);
}

template <class D>
Bytes digest_once(const Bytes& msg) {
  return digest_pieces<D>(msg.data(), msg.size(), {});
}

// Lengths around one, two and three blocks and the padding boundary (block - 9 for a 64-bit
// length field, block - 17 and block - 33 for the wider ones), each split at every point around
// the block boundaries, and one byte at a time.
template <class D>
void check_splits() {
  const size_t b = D::kBlock;
  std::vector<size_t> lengths = {0, 1};
  for (size_t base : {b - 33, b - 17, b - 9, b - 8, b - 1, b, b + 1, 2 * b - 9, 2 * b - 8,
                      2 * b - 1, 2 * b, 2 * b + 1, 3 * b})
    lengths.push_back(base);
  for (size_t n : lengths) {
    const Bytes msg = pattern(n);
    const Bytes whole = digest_once<D>(msg);
    for (size_t cut : {size_t{1}, b - 9, b - 8, b - 1, b, b + 1, 2 * b - 1, 2 * b}) {
      if (cut > n) continue;
      SCOPED_TRACE(testing::Message() << "length " << n << " cut " << cut);
      EXPECT_EQ(to_hex(digest_pieces<D>(msg.data(), n, {cut})), to_hex(whole));
      EXPECT_EQ(to_hex(digest_pieces<D>(msg.data(), n, {0, cut, 0})), to_hex(whole));
    }
    std::vector<size_t> ones(n, 1);
    EXPECT_EQ(to_hex(digest_pieces<D>(msg.data(), n, ones)), to_hex(whole)) << "length " << n;
  }
}

// Every misalignment of the input, and input that ends at a page boundary.
template <class D>
void check_alignment_and_page_end() {
  const size_t n = 5 * D::kBlock + 3;
  const Bytes msg = pattern(n);
  const Bytes whole = digest_once<D>(msg);
  Bytes shifted(n + 16);
  for (size_t off = 1; off < 16; ++off) {
    std::memcpy(shifted.data() + off, msg.data(), n);
    EXPECT_EQ(to_hex(digest_pieces<D>(shifted.data() + off, n, {})), to_hex(whole))
        << "offset " << off;
    EXPECT_EQ(to_hex(digest_pieces<D>(shifted.data() + off, n, {off, D::kBlock})), to_hex(whole))
        << "offset " << off;
  }
  for (size_t len : {n, D::kBlock, D::kBlock * 2 + 1, size_t{1}}) {
    PageEndBuffer page(len);
    std::memcpy(page.data(), msg.data(), len);
    Bytes ref(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_EQ(to_hex(digest_pieces<D>(page.data(), len, {})), to_hex(digest_once<D>(ref)))
        << "length " << len;
  }
}

}  // namespace tsrl::test
