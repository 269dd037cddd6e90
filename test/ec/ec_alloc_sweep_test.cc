// The curve operations with allocations refused: building a group, the ladder, the interleaved
// and the precomputed paths, and the encodings fail cleanly at every allocation, leak nothing,
// and give the right point when they succeed.
#include "ec_test_support.h"
#include "support/alloc_sweep.h"

namespace tsrl::test::ec {
namespace {

using EcSweep = EcTest;

// Runs op on a fresh P-256 group and pool inside the sweep; the expected x of the result is
// computed once beforehand.
TEST_F(EcSweep, GroupProductsAndEncodings) {
  Group ref = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(ref);
  Num k = hex_num("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  Point want(EC_POINT_new(ref.get()));
  ASSERT_EQ(EC_POINT_mul(ref.get(), want.get(), k.get(), nullptr, nullptr, ctx()), 1);
  const std::string want_xy = affine(ref.get(), want.get());
  enum class Path { kLadder, kWnaf, kTable, kOctets };
  for (Path path : {Path::kLadder, Path::kWnaf, Path::kTable, Path::kOctets}) {
    SCOPED_TRACE(static_cast<int>(path));
    alloc_sweep([&] {
      BN_CTX* c = BN_CTX_new();
      if (c == nullptr) return false;
      Group g = make_group(kP256, nullptr, c);
      bool ok = static_cast<bool>(g);
      Point r(ok ? EC_POINT_new(g.get()) : nullptr);
      ok = ok && r;
      if (ok && path == Path::kLadder) {
        ok = EC_POINT_mul(g.get(), r.get(), k.get(), nullptr, nullptr, c) == 1;
      } else if (ok && path == Path::kWnaf) {
        Num zero = hex_num("0");
        const EC_POINT* pts[] = {EC_GROUP_get0_generator(g.get()),
                                 EC_GROUP_get0_generator(g.get())};
        const BIGNUM* ks[] = {k.get(), zero.get()};
        ok = zero && EC_POINTs_mul(g.get(), r.get(), nullptr, 2, pts, ks, c) == 1;
      } else if (ok && path == Path::kTable) {
        ok = EC_GROUP_precompute_mult(g.get(), c) == 1;
        Num zero = hex_num("0");
        const EC_POINT* pts[] = {EC_GROUP_get0_generator(g.get())};
        const BIGNUM* ks[] = {zero.get()};
        ok = ok && zero && EC_POINTs_mul(g.get(), r.get(), k.get(), 1, pts, ks, c) == 1;
      } else if (ok) {
        unsigned char* buf = nullptr;
        const size_t n = EC_POINT_point2buf(g.get(), EC_GROUP_get0_generator(g.get()),
                                            POINT_CONVERSION_COMPRESSED, &buf, c);
        ok = n == 33 && EC_POINT_oct2point(g.get(), r.get(), buf, n, c) == 1;
        CRYPTO_free(buf, __FILE__, __LINE__);
        if (ok) ok = EC_POINT_cmp(g.get(), r.get(), EC_GROUP_get0_generator(g.get()), c) == 0;
      }
      if (ok && path != Path::kOctets) {
        SweepPause pause;
        EXPECT_EQ(affine(g.get(), r.get()), want_xy);
      }
      r.reset();
      g.reset();
      BN_CTX_free(c);
      return ok;
    });
  }
}

}  // namespace
}  // namespace tsrl::test::ec
