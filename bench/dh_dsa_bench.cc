// DH derivation over ffdhe2048 and ffdhe3072, and DSA signing and verifying with 2048- and
// 3072-bit domains, beside libgcrypt in alternating rounds on the thread's processor time. Each
// peer result is checked against ours first. Usage: dh_dsa_bench [--rounds N]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "internal/dh.h"
#include "internal/dsa.h"
#include "support/bench_opener.h"
#include "support/rounds.h"
#include "support/thread_time.h"
#if defined(TSRL_BENCH_GCRYPT)
#include "support/gcrypt_start.h"
#endif

namespace {

// Seconds per operation over n operations.
double per_op(int n, const std::function<void()>& op) {
  // The two clock reads enclose the whole loop, so the cost of reading the clock is spread over n
  // calls. Twenty calls taking 0.01 s in total give 0.0005 s each. n must be above zero, because
  // it is the divisor.
  const double t0 = tsrl::bench::thread_seconds();
  for (int i = 0; i < n; ++i) op();
  return (tsrl::bench::thread_seconds() - t0) / n;
}

// BN_bn2hex returns an allocated string that the caller must free, so it is copied into s before
// the release. The digits are upper case and come in whole byte pairs, which the comparison in
// bench_dh and the S-expressions below depend on.
std::string hex(const BIGNUM* a) {
  char* h = BN_bn2hex(a);
  std::string s = h;
  CRYPTO_free(h, __FILE__, __LINE__);
  return s;
}

void row(const char* name, const tsrl::bench::Rounds& r) {
  const auto ours = tsrl::bench::spread(r.ours);
  const auto ratio = tsrl::bench::spread(r.ratio);
  // A first peer time of exactly 0 comes from the placeholder lambdas used when libgcrypt is not
  // built in. Only our own rate is then printed, which also avoids dividing by a zero peer median.
  if (r.peer.empty() || r.peer[0] == 0) {
    // The median is in seconds per operation, so its reciprocal is the rate: 0.0005 s prints as
    // 2000.0 ops/s.
    std::printf("%-22s %10.1f ops/s\n", name, 1 / ours.median);
    return;
  }
  const auto peer = tsrl::bench::spread(r.peer);
  // Speed ratio: theirs / ours in time, above 1 when we are faster.
  std::printf(
      "%-22s %10.1f ops/s  libgcrypt %10.1f ops/s  time ratio ours/peer %.3f (%.3f..%.3f)\n", name,
      1 / ours.median, 1 / peer.median, ratio.median, ratio.lo, ratio.hi);
}

#if defined(TSRL_BENCH_GCRYPT)
// Carries a number across as hex text. The length argument is 0 because the hex format reads up to
// the terminating NUL. The caller owns the result and must release it.
gcry_mpi_t mpi(const BIGNUM* a) {
  gcry_mpi_t m = nullptr;
  gcry_mpi_scan(&m, GCRYMPI_FMT_HEX, hex(a).c_str(), 0, nullptr);
  return m;
}
// Gives the same text form as hex(), so the two libraries' results can be compared as strings.
// libgcrypt puts 00 in front when the top bit is set, so 0x80 prints as 0080 and is cut back to
// 80.
std::string mpi_hex(gcry_mpi_t m) {
  unsigned char* b = nullptr;
  gcry_mpi_aprint(GCRYMPI_FMT_HEX, &b, nullptr, m);
  std::string s(reinterpret_cast<char*>(b));
  gcry_free(b);
  while (s.size() > 2 && s.compare(0, 2, "00") == 0) s.erase(0, 2);  // sign byte of a positive
  return s;
}
// The p, q, g and y fields are common to both forms, and x is added only for the private one. The
// final two parentheses close the dsa list and the outer key list.
std::string sexp_key(DSA* k, bool priv) {
  auto h = [](const BIGNUM* a) { return "#" + hex(a) + "#"; };
  std::string s = std::string(priv ? "(private-key" : "(public-key") + "(dsa(p" + h(DSA_get0_p(k)) +
                  ")(q" + h(DSA_get0_q(k)) + ")(g" + h(DSA_get0_g(k)) + ")(y" +
                  h(DSA_get0_pub_key(k)) + ")";
  if (priv) s += "(x" + h(DSA_get0_priv_key(k)) + ")";
  return s + "))";
}
#endif

void bench_dh(int uid, const char* name, int rounds, int n) {
  DH* a = DH_new_by_nid(uid);
  DH* b = DH_new_by_nid(uid);
  if (a == nullptr || b == nullptr || !DH_generate_key(a) || !DH_generate_key(b)) std::abort();
  // The padded derivation writes the full modulus width, leading zeros included, so the buffer is
  // DH_size bytes and z.size() is also the length of the result.
  std::vector<unsigned char> z(DH_size(a));
  auto ours = [&] {
    return per_op(n, [&] { (void)DH_compute_key_padded(z.data(), DH_get0_pub_key(b), a); });
  };
  std::function<double()> peer = [] { return 0.0; };
#if defined(TSRL_BENCH_GCRYPT)
  gcry_mpi_t y = mpi(DH_get0_pub_key(b)), x = mpi(DH_get0_priv_key(a)), p = mpi(DH_get0_p(a));
  gcry_mpi_t r = gcry_mpi_new(0);
  // The same secret is computed as b's public value raised to a's private exponent modulo p. Both
  // sides are compared as numbers, so the padding zeros in z make no difference.
  gcry_mpi_powm(r, y, x, p);
  (void)DH_compute_key_padded(z.data(), DH_get0_pub_key(b), a);
  BIGNUM* zb = BN_bin2bn(z.data(), static_cast<int>(z.size()), nullptr);
  if (mpi_hex(r) != hex(zb)) std::abort();
  BN_free(zb);
  peer = [&] { return per_op(n, [&] { gcry_mpi_powm(r, y, x, p); }); };
#endif
  row(name, tsrl::bench::alternate(rounds, ours, peer));
#if defined(TSRL_BENCH_GCRYPT)
  // The peer lambda captures these by reference, so they can be released only after alternate has
  // run its last round.
  for (gcry_mpi_t m : {y, x, p, r}) gcry_mpi_release(m);
#endif
  DH_free(a);
  DH_free(b);
}

// The key is borrowed: the caller keeps ownership and frees it afterwards.
void bench_dsa(DSA* key, const char* sign_name, const char* verify_name, int rounds, int n) {
  // Thirty-two bytes match the 256-bit q of both domains that main passes in, so the digest is
  // used at full length.
  std::vector<unsigned char> dgst(32, 0x61);
  DSA_SIG* sig = DSA_do_sign(dgst.data(), 32, key);
  if (sig == nullptr || DSA_do_verify(dgst.data(), 32, sig, key) != 1) std::abort();
  // Every signature is freed inside the timed loop, so its allocation and release count towards
  // the signing time, as they do in the peer loop.
  auto sign = [&] { return per_op(n, [&] { DSA_SIG_free(DSA_do_sign(dgst.data(), 32, key)); }); };
  auto verify = [&] { return per_op(n, [&] { (void)DSA_do_verify(dgst.data(), 32, sig, key); }); };
  std::function<double()> psign = [] { return 0.0; }, pverify = [] { return 0.0; };
#if defined(TSRL_BENCH_GCRYPT)
  gcry_sexp_t spub, spriv, sdata, ssig;
  std::string dhex;
  for (unsigned char c : dgst) {
    char b[3];
    // Two digits plus the NUL fill b exactly. The zero padding keeps each byte at two digits, so
    // 32 bytes always give 64.
    std::snprintf(b, sizeof(b), "%02X", c);
    dhex += b;
  }
  // The raw flag makes libgcrypt take the value as it stands, without hashing or padding, so both
  // libraries work on the same digest.
  const std::string d = "(data(flags raw)(value #" + dhex + "#))";
  gcry_sexp_new(&spub, sexp_key(key, false).c_str(), 0, 1);
  gcry_sexp_new(&spriv, sexp_key(key, true).c_str(), 0, 1);
  gcry_sexp_new(&sdata, d.c_str(), 0, 1);
  const std::string sv = "(sig-val(dsa(r#" + hex(sig->r) + "#)(s#" + hex(sig->s) + "#)))";
  gcry_sexp_new(&ssig, sv.c_str(), 0, 1);
  if (gcry_pk_verify(ssig, sdata, spub) != 0) std::abort();  // the peer accepts ours
  psign = [&] {
    return per_op(n, [&] {
      gcry_sexp_t out;
      gcry_pk_sign(&out, sdata, spriv);
      gcry_sexp_release(out);
    });
  };
  pverify = [&] { return per_op(n, [&] { (void)gcry_pk_verify(ssig, sdata, spub); }); };
#endif
  row(sign_name, tsrl::bench::alternate(rounds, sign, psign));
  row(verify_name, tsrl::bench::alternate(rounds, verify, pverify));
#if defined(TSRL_BENCH_GCRYPT)
  for (gcry_sexp_t s : {spub, spriv, sdata, ssig}) gcry_sexp_release(s);
#endif
  DSA_SIG_free(sig);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(TSRL_BENCH_GCRYPT)
  // Runs ahead of every other libgcrypt call in the program.
  tsrl::bench::start_gcrypt_without_hardware_paths();
#endif
  int rounds = 11;
  // Stopping one short of argc guarantees that argv[i + 1] is a real argument. A trailing --rounds
  // without a value is ignored, and if the option is repeated the last one wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  tsrl::bench::BenchOpener opener;
  bench_dh(1126, "DH ffdhe2048 derive", rounds, 20);
  bench_dh(1127, "DH ffdhe3072 derive", rounds, 8);
  // DSA over the RFC 5114 2048/256 domain, and a generated 3072/256 FIPS 186-4 domain.
  const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(3);
  DSA* k2048 = DSA_new();
  // DSA_set0_pqg takes ownership of its arguments, so the key gets duplicates. DSA_free can then
  // release them without touching the named group's own numbers.
  DSA_set0_pqg(k2048, BN_dup(tsrl_ffc_named_group_get_p(g)), BN_dup(tsrl_ffc_named_group_get_q(g)),
               BN_dup(tsrl_ffc_named_group_get_g(g)));
  DSA* k3072 = DSA_new();
  // Short-circuit evaluation keeps the order: the 3072-bit parameters must exist in k3072 before
  // its key pair can be generated from them.
  if (!DSA_generate_key(k2048) ||
      tsrl_dsa_generate_ffc_parameters(k3072, 0, 3072, 256, nullptr) <= 0 ||
      !DSA_generate_key(k3072))
    return 1;
  bench_dsa(k2048, "DSA 2048 sign", "DSA 2048 verify", rounds, 40);
  bench_dsa(k3072, "DSA 3072 sign", "DSA 3072 verify", rounds, 20);
  DSA_free(k2048);
  DSA_free(k3072);
  return 0;
}
