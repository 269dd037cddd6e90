// The digest contract checks for suites that describe a digest by a traits type:
//   struct D { using Ctx = ...; static constexpr size_t kBlock = ...;
//              static void init(Ctx*); static void update(Ctx*, const unsigned char*, size_t);
//              static Bytes final(Ctx*); };
// The checks themselves are those of digest_check.h; the suites pin the one-update digest to
// published values first.
#pragma once

#include <cstddef>
#include <vector>

#include "support/bytes.h"
#include "support/digest_check.h"

namespace tsrl::test {

// A deterministic test message of n bytes; its first byte is 7.
inline Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + (i >> 8) + 7);
  return b;
}

template <class D>
Bytes digest_pieces(const unsigned char* msg, size_t n, const std::vector<size_t>& pieces) {
  typename D::Ctx c;
  D::init(&c);
  size_t off = 0;
  for (size_t p : pieces) {
    if (p > n - off) p = n - off;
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

template <class D>
digest::Algo algo_of() {
  digest::Algo a{"digest", D::kBlock, digest_once<D>(Bytes{}).size(), nullptr};
  a.run = [](const uint8_t* data, size_t len, const std::vector<size_t>& pieces) {
    return digest_pieces<D>(data, len, pieces);
  };
  return a;
}

// Lengths around the block size, its multiples and the length field, split at every point near
// a block boundary and fed byte by byte.
template <class D>
void check_splits() {
  digest::check_splits(algo_of<D>());
}

// Every misalignment of the input, and input that ends at a page boundary.
template <class D>
void check_alignment_and_page_end() {
  const digest::Algo a = algo_of<D>();
  digest::check_unaligned(a);
  digest::check_page_end(a);
}

}  // namespace tsrl::test
