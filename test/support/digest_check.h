// Contract checks shared by the digest primitive suites: the same digest whatever the split of
// the input into updates, whatever the input's alignment, and for input that ends at the last
// byte before an inaccessible page. Known answers come from the suites' own vector sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tsrl::test::digest {

using Bytes = std::vector<uint8_t>;

struct Algo {
  std::string name;
  size_t block = 0;  // bytes per compressed block (the rate for a sponge)
  size_t size = 0;   // digest bytes
  // The digest of `len` bytes at `data` fed as pieces of the given lengths, then the rest.
  std::function<Bytes(const uint8_t* data, size_t len, const std::vector<size_t>& pieces)> run;
};

// An Algo over a streaming API: init(ctx), update(ctx, data, len), final(md, ctx).
template <typename Ctx, typename Init, typename Update, typename Final>
Algo make_algo(std::string name, size_t block, size_t size, Init init, Update update, Final final) {
  Algo a{std::move(name), block, size, nullptr};
  a.run = [=](const uint8_t* data, size_t len, const std::vector<size_t>& pieces) {
    Ctx ctx;
    init(&ctx);
    size_t at = 0;
    for (size_t p : pieces) {
      if (p > len - at) p = len - at;
      update(&ctx, data + at, p);
      at += p;
    }
    update(&ctx, data + at, len - at);
    Bytes md(size);
    final(md.data(), &ctx);
    return md;
  };
  return a;
}

inline Bytes once(const Algo& a, const Bytes& m) { return a.run(m.data(), m.size(), {}); }

std::string hex(const Bytes& b);
Bytes unhex(const std::string& h);
// A deterministic test message of `len` bytes.
Bytes pattern(size_t len, uint32_t seed = 1);

// Lengths around the block size and its multiples, with every split point near a block boundary
// and the byte-by-byte feed: all must equal the one-update digest.
void check_splits(const Algo& a);
// The same message at every offset 0 to 15 from an aligned address.
void check_unaligned(const Algo& a);
// Messages of several lengths that end exactly at a page boundary followed by a guard page, at
// even and odd start addresses.
void check_page_end(const Algo& a);

}  // namespace tsrl::test::digest
