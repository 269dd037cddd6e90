// Scalar products and sums of two products on the prime test curves against two independent
// peers: libgcrypt's gcry_mpi_ec_mul and python3-ecdsa's point arithmetic. Scalars are random
// (seed logged) and of every length class: short, full, and above the order.
#include <gcrypt.h>

#include <sstream>
#include <string>
#include <vector>

#include "../ec/ec_test_support.h"
#include "support/gcrypt_peer.h"
#include "support/peer_tool.h"

namespace tsrl::test::ec {
namespace {

struct PeerCurve {
  const TestCurve* curve;
  const char* gcrypt_name;
  const char* ecdsa_name;
};

constexpr PeerCurve kPeerCurves[] = {
    {&kP256, "NIST P-256", "NIST256p"},
    {&kP384, "NIST P-384", "NIST384p"},
    {&kP521, "NIST P-521", "NIST521p"},
    {&kSecp256k1, "secp256k1", "SECP256k1"},
    {&kBrainpoolP256r1, "brainpoolP256r1", "BRAINPOOLP256r1"},
};

// Lines "curve k1 k2 m" answered with k1 G + k2 (m G) as "X,Y" in upper-case hex (no leading
// zero digits) or "inf".
constexpr const char* kEcdsaScript = R"(
import sys
from ecdsa import curves, ellipticcurve
for line in sys.stdin:
    name, k1, k2, m = line.split()
    c = getattr(curves, name)
    g = c.generator
    p = g * int(k1, 16) + (g * int(m, 16)) * int(k2, 16)
    if p == ellipticcurve.INFINITY:
        print("inf")
    else:
        print("%X,%X" % (p.x(), p.y()))
)";

std::string normal_hex(std::string h) {
  size_t i = 0;
  while (i + 1 < h.size() && h[i] == '0') ++i;
  return h.substr(i);
}

// k G through libgcrypt, as "X,Y" or "inf".
std::string gcrypt_mul(const char* curve, const std::string& k_hex) {
  gcrypt::init();
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, nullptr, curve) != 0) return "no curve";
  gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", ctx, 1);
  gcry_mpi_t k = nullptr;
  gcry_mpi_scan(&k, GCRYMPI_FMT_HEX, k_hex.c_str(), 0, nullptr);
  gcry_mpi_point_t r = gcry_mpi_point_new(0);
  gcry_mpi_ec_mul(r, k, g, ctx);
  gcry_mpi_t x = gcry_mpi_new(0), y = gcry_mpi_new(0);
  std::string out = "inf";
  if (gcry_mpi_ec_get_affine(x, y, r, ctx) == 0) {
    unsigned char* xs = nullptr;
    unsigned char* ys = nullptr;
    gcry_mpi_aprint(GCRYMPI_FMT_HEX, &xs, nullptr, x);
    gcry_mpi_aprint(GCRYMPI_FMT_HEX, &ys, nullptr, y);
    out = normal_hex(reinterpret_cast<char*>(xs)) + "," + normal_hex(reinterpret_cast<char*>(ys));
    gcry_free(xs);
    gcry_free(ys);
  }
  gcry_mpi_release(x);
  gcry_mpi_release(y);
  gcry_mpi_release(k);
  gcry_mpi_point_release(r);
  gcry_mpi_point_release(g);
  gcry_ctx_release(ctx);
  return out;
}

class EcPeers : public EcTest {
 protected:
  // Ours as "X,Y" without leading zero digits.
  std::string ours(const EC_GROUP* g, const EC_POINT* p) {
    const std::string a = affine(g, p);
    if (a == "inf") return a;
    const size_t comma = a.find(',');
    return normal_hex(a.substr(0, comma)) + "," + normal_hex(a.substr(comma + 1));
  }
};

TEST_F(EcPeers, ProductsAgreeWithLibgcryptAndPythonEcdsa) {
  std::mt19937_64 rng = seeded_rng();
  std::ostringstream lines;
  std::vector<std::string> want_ours;
  for (const PeerCurve& pc : kPeerCurves) {
    Group g = make_group(*pc.curve, nullptr, ctx());
    ASSERT_TRUE(g);
    const int bits = EC_GROUP_order_bits(g.get());
    for (int len : {bits, bits, bits - 100, 17, bits + 8}) {
      Num k1 = random_scalar(rng, len), k2 = random_scalar(rng, bits), m = random_scalar(rng, bits);
      // k1 G against libgcrypt.
      Point r(EC_POINT_new(g.get()));
      ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), k1.get(), nullptr, nullptr, ctx()), 1);
      EXPECT_EQ(ours(g.get(), r.get()), gcrypt_mul(pc.gcrypt_name, hex(k1.get())))
          << pc.curve->name << " k = " << hex(k1.get());
      // k1 G + k2 (m G) against python3-ecdsa.
      Point q(EC_POINT_new(g.get()));
      ASSERT_EQ(EC_POINT_mul(g.get(), q.get(), m.get(), nullptr, nullptr, ctx()), 1);
      ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), k1.get(), q.get(), k2.get(), ctx()), 1);
      lines << pc.ecdsa_name << " " << hex(k1.get()) << " " << hex(k2.get()) << " " << hex(m.get())
            << "\n";
      want_ours.push_back(ours(g.get(), r.get()));
    }
  }
  const ToolResult run = run_tool({TSRL_ECDSA_PYTHON, "-c", kEcdsaScript}, lines.str());
  ASSERT_EQ(run.status, 0) << run.out;
  std::istringstream got(run.out);
  std::string line;
  size_t i = 0;
  for (; std::getline(got, line); ++i) {
    ASSERT_LT(i, want_ours.size());
    EXPECT_EQ(want_ours[i], line) << "line " << i;
  }
  EXPECT_EQ(i, want_ours.size());
}

}  // namespace
}  // namespace tsrl::test::ec
