// Differential runs: the named groups' primes and generator orders checked with GMP, shared
// secrets against GMP's powm and libgcrypt's, and DSA signatures exchanged with pycryptodome and
// libgcrypt in both directions.
#include <gcrypt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ffc_test_support.h"
#include "support/seed.h"

namespace tsrl::test::ffc {
namespace {

// Sends a batch of requests to the Python peer, one per line, and collects one reply per line in
// the same order. It is true only if the script exits with 0 and the counts agree, so callers may
// index the replies by request. One process serves the whole batch.
bool peer_eval(const std::vector<std::string>& lines, std::vector<std::string>* out) {
  // mkdtemp replaces the X's in place, so this must be a writable array. The unique directory
  // keeps parallel runs apart.
  char dir[] = "/tmp/tessrel_ffc_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string base(dir);
  {
    // The enclosing block closes the file, and so flushes it, before the script reads it.
    std::ofstream in(base + "/in.txt");
    for (const auto& l : lines) in << l << '\n';
  }
  const std::string cmd = std::string(TSRL_PEER_PYTHON) + " " + TSRL_FFC_PEER_SCRIPT + " < " +
                          base + "/in.txt > " + base + "/out.txt";
  bool ok = std::system(cmd.c_str()) == 0;
  if (ok) {
    std::ifstream res(base + "/out.txt");
    std::string l;
    out->clear();
    while (std::getline(res, l)) out->push_back(l);
    ok = out->size() == lines.size();
  }
  // rmdir removes an empty directory only, so both files go first.
  std::remove((base + "/in.txt").c_str());
  std::remove((base + "/out.txt").c_str());
  rmdir(dir);
  return ok;
}

// Gives numbers one spelling for comparing text with the peer. BN_bn2hex writes whole bytes, so 5
// comes out as "05" and is cut to "5"; zero keeps its last digit.
std::string lower_hex(const BIGNUM* a) {
  std::string s = bn_hex(a);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (s.size() > 1 && s[0] == '0') s.erase(0, 1);
  return s;
}

// libgcrypt must be set up once per process and in this order, with the version check first and
// the finished mark last. The static initialiser runs on the first call, and later calls do
// nothing.
void gcrypt_init() {
  static const bool done = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

// The caller releases the result. Length 0 tells the hex scanner to read up to the terminating
// null.
gcry_mpi_t to_mpi(const BIGNUM* a) {
  gcry_mpi_t m = nullptr;
  EXPECT_EQ(gcry_mpi_scan(&m, GCRYMPI_FMT_HEX, bn_hex(a).c_str(), 0, nullptr), 0u);
  return m;
}

// Brings libgcrypt's hex to the form of bn_hex so that the two compare as text: 0x80 is printed as
// "0080" and becomes "80".
std::string mpi_hex(gcry_mpi_t m) {
  unsigned char* buf = nullptr;
  EXPECT_EQ(gcry_mpi_aprint(GCRYMPI_FMT_HEX, &buf, nullptr, m), 0u);
  std::string s(reinterpret_cast<char*>(buf));
  gcry_free(buf);
  // A leading 00 marks a positive number whose top bit is set.
  while (s.size() > 2 && s.compare(0, 2, "00") == 0) s.erase(0, 2);
  return s;
}

using FfcPeers = OpenerTest;

TEST_F(FfcPeers, NamedGroupsArePrimeWithGeneratorsOfOrderQ) {
  std::vector<std::string> lines;
  for (int uid : {1126, 1127, 1128, 1129, 1130, 1212, 1213, 1214, 1215, 1216, 1217, 1, 2, 3}) {
    const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(uid);
    const std::string p = lower_hex(tsrl_ffc_named_group_get_p(g));
    const std::string q = lower_hex(tsrl_ffc_named_group_get_q(g));
    lines.push_back("isprime " + p);
    lines.push_back("isprime " + q);
    // g^q = 1 mod p means that the order of g divides q. As q is shown to be prime by the request
    // before, the order is q itself for any g other than 1.
    lines.push_back("powm " + lower_hex(tsrl_ffc_named_group_get_g(g)) + " " + q + " " + p);
  }
  std::vector<std::string> got;
  ASSERT_TRUE(peer_eval(lines, &got));
  // The primality replies and the powers share the expected "1", so one loop checks them; the
  // message is cut short because the numbers run to thousands of bits.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(got[i], "1") << lines[i].substr(0, 40);
}

// Each secret is worked out three ways: by the library, at once by libgcrypt, and by GMP after the
// loops in one batch.
TEST_F(FfcPeers, SharedSecretsAgainstGmpAndLibgcrypt) {
  gcrypt_init();
  std::vector<std::string> lines, want;
  for (int uid : {1126, 1127, 1212, 2, 3}) {
    for (int i = 0; i < 3; ++i) {
      Dh a(tsrl_dh_new_by_nid_ex(nullptr, uid)), b(tsrl_dh_new_by_nid_ex(nullptr, uid));
      ASSERT_EQ(DH_generate_key(a.get()), 1);
      ASSERT_EQ(DH_generate_key(b.get()), 1);
      Bytes z(DH_size(a.get()));
      ASSERT_EQ(DH_compute_key_padded(z.data(), DH_get0_pub_key(b.get()), a.get()),
                DH_size(a.get()));
      // The padded secret has a fixed length; as a number it loses leading zero bytes, which the
      // peers do not print either.
      Bn zb(BN_bin2bn(z.data(), static_cast<int>(z.size()), nullptr));
      lines.push_back("powm " + lower_hex(DH_get0_pub_key(b.get())) + " " +
                      lower_hex(DH_get0_priv_key(a.get())) + " " + lower_hex(DH_get0_p(a.get())));
      want.push_back(lower_hex(zb.get()));
      // libgcrypt: z = y_b^x_a mod p, and y_a = g^x_a mod p.
      gcry_mpi_t y = to_mpi(DH_get0_pub_key(b.get())), x = to_mpi(DH_get0_priv_key(a.get()));
      gcry_mpi_t p = to_mpi(DH_get0_p(a.get())), g = to_mpi(DH_get0_g(a.get()));
      gcry_mpi_t r = gcry_mpi_new(0);
      gcry_mpi_powm(r, y, x, p);
      // Compares upper-case whole-byte hex from both sides, unlike the lower-case trimmed form
      // used for the Python peer.
      EXPECT_EQ(mpi_hex(r), bn_hex(zb.get()));
      gcry_mpi_powm(r, g, x, p);
      EXPECT_EQ(mpi_hex(r), bn_hex(DH_get0_pub_key(a.get())));
      for (gcry_mpi_t m : {y, x, p, g, r}) gcry_mpi_release(m);
    }
  }
  std::vector<std::string> got;
  ASSERT_TRUE(peer_eval(lines, &got));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(got[i], want[i]);
}

// The peer-value check against GMP on a table of values per domain: 0, 1, 2, p - 2, p - 1, p,
// p + 1, powers g^x (in the subgroup), p - g^x (outside it in a safe-prime group) and
// random residues. A value passes when 2 <= y <= p - 2 and y^q = 1 mod p; in the safe-prime
// groups, whose check takes the Legendre symbol, GMP's symbol gives the same verdict on every
// in-range value. The RFC 5114 domain, and a safe prime with a q that is not its group's, keep
// the exponentiation.
TEST_F(FfcPeers, PeerValueChecksAgreeWithGmpsPowersAndLegendreSymbols) {
  std::mt19937_64 rng = seeded_rng();
  // safe is the answer expected from the safe-prime test, asserted below before any value is
  // tried. It also says whether GMP's two verdicts must agree.
  struct Domain {
    Dh dh;
    bool safe;
  };
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bn_ctx(BN_CTX_new(), BN_CTX_free);
  std::vector<Domain> domains;
  for (int uid : {1126, 1212, 1127})
    domains.push_back({Dh(tsrl_dh_new_by_nid_ex(nullptr, uid)), true});
  domains.push_back({Dh(tsrl_dh_new_by_nid_ex(nullptr, 2)), false});
  {
    // ffdhe2048's p and g with q - 2 as the subgroup order.
    const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(1126);
    Dh dh(DH_new());
    // q - 2 is no longer (p - 1) / 2, so this domain must not be taken for the safe-prime group
    // although p is the same. DH_set0_pqg then takes over q and the copies of p and g.
    BIGNUM* q = BN_dup(tsrl_ffc_named_group_get_q(g));
    ASSERT_EQ(BN_sub_word(q, 2), 1);
    ASSERT_EQ(DH_set0_pqg(dh.get(), BN_dup(tsrl_ffc_named_group_get_p(g)), q,
                          BN_dup(tsrl_ffc_named_group_get_g(g))),
              1);
    domains.push_back({std::move(dh), false});
  }
  for (const Domain& d : domains) {
    DH* dh = d.dh.get();
    ASSERT_NE(dh, nullptr);
    const BIGNUM* p = DH_get0_p(dh);
    ASSERT_EQ(tsrl_ffc_is_safe_prime_group(p, DH_get0_q(dh)), d.safe);
    std::vector<Bn> ys;
    // Hands the number to ys, which frees it. A vector that grows moves the handles and not the
    // numbers, so raw pointers such as gx below stay valid.
    auto add = [&](BIGNUM* v) { ys.emplace_back(v); };
    for (BN_ULONG w : {0u, 1u, 2u}) {
      add(BN_new());
      ASSERT_EQ(BN_set_word(ys.back().get(), w), 1);
    }
    // Around the upper bound: p - 2 is the last value in range, and the other three are past it.
    for (long delta : {-2L, -1L, 0L, 1L}) {
      add(BN_dup(p));
      ASSERT_EQ(delta < 0 ? BN_sub_word(ys.back().get(), static_cast<BN_ULONG>(-delta))
                          : BN_add_word(ys.back().get(), static_cast<BN_ULONG>(delta)),
                1);
    }
    for (int i = 0; i < 3; ++i) {
      // g^x for a random 64-bit x, and p - g^x.
      Bn x(BN_new());
      ASSERT_EQ(BN_set_word(x.get(), static_cast<BN_ULONG>(rng())), 1);
      ASSERT_EQ(BN_lshift(x.get(), x.get(), 32), 1);
      ASSERT_EQ(BN_add_word(x.get(), static_cast<BN_ULONG>(rng())), 1);
      add(BN_new());
      ASSERT_EQ(BN_mod_exp(ys.back().get(), DH_get0_g(dh), x.get(), p, bn_ctx.get()), 1);
      const BIGNUM* gx = ys.back().get();
      add(BN_new());
      // p - g^x is -g^x mod p. For an odd q its q-th power is -1 and not 1, which puts it outside
      // the subgroup.
      ASSERT_EQ(BN_sub(ys.back().get(), p, gx), 1);
    }
    for (int i = 0; i < 6; ++i) {
      Bytes b(static_cast<size_t>(BN_num_bits(p) + 7) / 8);
      for (auto& c : b) c = static_cast<unsigned char>(rng());
      add(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
      // Whole random bytes can exceed p, so the value is reduced to a residue.
      ASSERT_EQ(BN_mod(ys.back().get(), ys.back().get(), p, bn_ctx.get()), 1);
    }
    std::vector<std::string> lines;
    const std::string ph = lower_hex(p), qh = lower_hex(DH_get0_q(dh));
    for (const Bn& y : ys) {
      // Two requests per value: the power for value i comes back at 2 * i and the symbol at 2 * i
      // + 1.
      lines.push_back("powm " + lower_hex(y.get()) + " " + qh + " " + ph);
      lines.push_back("legendre " + lower_hex(y.get()) + " " + ph);
    }
    std::vector<std::string> got;
    ASSERT_TRUE(peer_eval(lines, &got));
    Bn two(BN_new()), top(BN_dup(p));
    ASSERT_EQ(BN_set_word(two.get(), 2), 1);
    ASSERT_EQ(BN_sub_word(top.get(), 2), 1);
    for (size_t i = 0; i < ys.size(); ++i) {
      const BIGNUM* y = ys[i].get();
      SCOPED_TRACE(lower_hex(y).substr(0, 24));
      const bool in_range = BN_cmp(y, two.get()) >= 0 && BN_cmp(y, top.get()) <= 0;
      // Both parts are needed. For y = 1 the power is 1 as well, and only the range refuses it.
      const bool valid = in_range && got[2 * i] == "1";
      // By Euler's criterion the Legendre symbol is y^((p-1)/2) mod p. In a safe-prime group q is
      // (p - 1) / 2, so both replies are the same test; with another q they may differ.
      if (d.safe && in_range) {
        EXPECT_EQ(got[2 * i] == "1", got[2 * i + 1] == "1");
      }
      // Starts at a value that is not 0, so a call that left flags alone would not look like a
      // pass.
      int flags = -1;
      // The return value says that the check ran; the verdict on y is in flags.
      ASSERT_EQ(DH_check_pub_key(dh, y, &flags), 1);
      EXPECT_EQ(flags == 0, valid);
      // The exact flag is checked only within the range, as values outside it may be reported by
      // other flags.
      if (in_range) {
        EXPECT_EQ(flags == DH_CHECK_PUBKEY_INVALID, !valid);
      }
    }
  }
}

// A DSA key over the RFC 5114 2048-bit domain with its 256-bit subgroup.
Dsa dsa_over(int uid) {
  // The group keeps its own numbers and DSA_set0_pqg takes what it is given, hence the copies.
  const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(uid);
  Dsa key(DSA_new());
  EXPECT_EQ(
      DSA_set0_pqg(key.get(), BN_dup(tsrl_ffc_named_group_get_p(g)),
                   BN_dup(tsrl_ffc_named_group_get_q(g)), BN_dup(tsrl_ffc_named_group_get_g(g))),
      1);
  EXPECT_EQ(DSA_generate_key(key.get()), 1);
  return key;
}

// The order p, q, g, y is part of the request format; signing requests add x after it.
std::string key_fields(DSA* k) {
  return lower_hex(DSA_get0_p(k)) + " " + lower_hex(DSA_get0_q(k)) + " " +
         lower_hex(DSA_get0_g(k)) + " " + lower_hex(DSA_get0_pub_key(k));
}

TEST_F(FfcPeers, DsaSignaturesBothWaysWithPycryptodome) {
  std::mt19937_64 rng(test_seed());
  struct Case {
    int uid;
    const char* md;
  };
  std::vector<std::string> lines;
  std::vector<Bytes> msgs;
  std::vector<int> want;
  // Indexed by uid - 1, so the order here must stay 1, 2, 3.
  Dsa keys[] = {dsa_over(1), dsa_over(2), dsa_over(3)};
  // The SHA-512 case has a digest longer than the subgroup order, so both sides must cut it to the
  // same leftmost bits.
  const Case cases[] = {{1, "SHA1"}, {2, "SHA-224"}, {3, "SHA-256"}, {3, "SHA-512"}};
  for (const auto& c : cases) {
    DSA* key = keys[c.uid - 1].get();
    for (int i = 0; i < 4; ++i) {
      Bytes msg = random_data(rng, 1 + rng() % 100);
      const Bytes dgst = digest(c.md, msg);
      Sig s(DSA_do_sign(dgst.data(), static_cast<int>(dgst.size()), key));
      ASSERT_NE(s, nullptr);
      // Ours for pycryptodome to verify, and a wrong one that it must refuse.
      const std::string base = "dsaverify " + key_fields(key) + " " + c.md + " " + to_hex(msg);
      lines.push_back(base + " " + lower_hex(s->r) + " " + lower_hex(s->s));
      want.push_back(1);
      // s + 1 with the same r and message: a near miss, which shows that the peer really verifies
      // and does not just answer 1.
      Bn s2(BN_dup(s->s));
      ASSERT_TRUE(BN_add_word(s2.get(), 1));
      lines.push_back(base + " " + lower_hex(s->r) + " " + lower_hex(s2.get()));
      want.push_back(0);
      // pycryptodome's for us to verify.
      lines.push_back("dsasign " + key_fields(key) + " " + lower_hex(DSA_get0_priv_key(key)) + " " +
                      c.md + " " + to_hex(msg));
      // -1 marks a reply that is a signature rather than a verdict. A digest is stored for these
      // requests alone, so msgs has one entry for every three lines.
      want.push_back(-1);
      msgs.push_back(dgst);
    }
  }
  std::vector<std::string> got;
  ASSERT_TRUE(peer_eval(lines, &got));
  size_t m = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (want[i] >= 0) {
      EXPECT_EQ(got[i], std::to_string(want[i])) << lines[i].substr(0, 60);
      continue;
    }
    // A signing reply is r and s in hex with one space between; an error text without a space
    // stops the test here.
    const size_t sp = got[i].find(' ');
    ASSERT_NE(sp, std::string::npos);
    Sig s(DSA_SIG_new());
    ASSERT_EQ(DSA_SIG_set0(s.get(), hex_bn(got[i].substr(0, sp)).release(),
                           hex_bn(got[i].substr(sp + 1)).release()),
              1);
    // Four messages were made per case, so digest m belongs to case m / 4: number 5 is the second
    // one of SHA-224. The 4 must match the inner loop above, and c must be taken before m is
    // advanced on the next line.
    const Case& c = cases[m / 4];
    const Bytes& dgst = msgs[m++];
    EXPECT_EQ(
        DSA_do_verify(dgst.data(), static_cast<int>(dgst.size()), s.get(), keys[c.uid - 1].get()),
        1);
  }
}

TEST_F(FfcPeers, DsaSignaturesBothWaysWithLibgcrypt) {
  gcrypt_init();
  Dsa key = dsa_over(3);
  // 32 bytes is the size of the 256-bit order, so neither side has to shorten the digest.
  const Bytes dgst(32, 0x33);
  // libgcrypt's S-expressions write binary values as hex between "#" signs and need whole bytes,
  // which bn_hex gives and lower_hex would not.
  auto hex = [](const BIGNUM* a) { return "#" + bn_hex(a) + "#"; };
  const std::string pub = "(public-key(dsa(p" + hex(DSA_get0_p(key.get())) + ")(q" +
                          hex(DSA_get0_q(key.get())) + ")(g" + hex(DSA_get0_g(key.get())) + ")(y" +
                          hex(DSA_get0_pub_key(key.get())) + ")))";
  const std::string priv = "(private-key(dsa(p" + hex(DSA_get0_p(key.get())) + ")(q" +
                           hex(DSA_get0_q(key.get())) + ")(g" + hex(DSA_get0_g(key.get())) + ")(y" +
                           hex(DSA_get0_pub_key(key.get())) + ")(x" +
                           hex(DSA_get0_priv_key(key.get())) + ")))";
  // The raw flag makes libgcrypt use the value as the digest itself, without hashing or padding
  // it.
  const std::string data = "(data(flags raw)(value #" + to_hex(dgst) + "#))";
  gcry_sexp_t spub, spriv, sdata;
  ASSERT_EQ(gcry_sexp_new(&spub, pub.c_str(), 0, 1), 0u);
  ASSERT_EQ(gcry_sexp_new(&spriv, priv.c_str(), 0, 1), 0u);
  ASSERT_EQ(gcry_sexp_new(&sdata, data.c_str(), 0, 1), 0u);
  for (int i = 0; i < 3; ++i) {
    // Ours, verified by libgcrypt.
    Sig s(DSA_do_sign(dgst.data(), 32, key.get()));
    ASSERT_NE(s, nullptr);
    const std::string sig = "(sig-val(dsa(r" + hex(s->r) + ")(s" + hex(s->s) + ")))";
    gcry_sexp_t ssig;
    ASSERT_EQ(gcry_sexp_new(&ssig, sig.c_str(), 0, 1), 0u);
    EXPECT_EQ(gcry_pk_verify(ssig, sdata, spub), 0u);
    gcry_sexp_release(ssig);
    // libgcrypt's, verified here.
    gcry_sexp_t out;
    ASSERT_EQ(gcry_pk_sign(&out, sdata, spriv), 0u);
    // Each lookup returns a new list that has to be released. Element 0 is the name "r" or "s" and
    // element 1 the number, read as unsigned so that a set top bit is not taken for a sign.
    gcry_sexp_t rs = gcry_sexp_find_token(out, "r", 0), ss = gcry_sexp_find_token(out, "s", 0);
    gcry_mpi_t r = gcry_sexp_nth_mpi(rs, 1, GCRYMPI_FMT_USG),
               sv = gcry_sexp_nth_mpi(ss, 1, GCRYMPI_FMT_USG);
    Sig theirs(DSA_SIG_new());
    ASSERT_EQ(
        DSA_SIG_set0(theirs.get(), hex_bn(mpi_hex(r)).release(), hex_bn(mpi_hex(sv)).release()), 1);
    EXPECT_EQ(DSA_do_verify(dgst.data(), 32, theirs.get(), key.get()), 1);
    gcry_mpi_release(r);
    gcry_mpi_release(sv);
    gcry_sexp_release(rs);
    gcry_sexp_release(ss);
    gcry_sexp_release(out);
  }
  gcry_sexp_release(spub);
  gcry_sexp_release(spriv);
  gcry_sexp_release(sdata);
}

TEST_F(FfcPeers, GeneratedFips1864DomainsAreAcceptedByLibgcrypt) {
  gcrypt_init();
  // libgcrypt checks a DSA key's domain when it tests a key pair it did not make.
  Dsa key(DSA_new());
  // Asks for a 2048-bit p and a 224-bit q.
  ASSERT_EQ(tsrl_dsa_generate_ffc_parameters(key.get(), 0, 2048, 224, nullptr), 1);
  ASSERT_EQ(DSA_generate_key(key.get()), 1);
  auto hex = [](const BIGNUM* a) { return "#" + bn_hex(a) + "#"; };
  const std::string priv = "(private-key(dsa(p" + hex(DSA_get0_p(key.get())) + ")(q" +
                           hex(DSA_get0_q(key.get())) + ")(g" + hex(DSA_get0_g(key.get())) + ")(y" +
                           hex(DSA_get0_pub_key(key.get())) + ")(x" +
                           hex(DSA_get0_priv_key(key.get())) + ")))";
  gcry_sexp_t spriv;
  ASSERT_EQ(gcry_sexp_new(&spriv, priv.c_str(), 0, 1), 0u);
  // The private key expression carries both y and x, as the test needs the full pair.
  EXPECT_EQ(gcry_pk_testkey(spriv), 0u);
  gcry_sexp_release(spriv);
  int res = -1;
  // The library must also accept its own domain; res is printed in hex on failure to show which
  // checks objected.
  EXPECT_EQ(tsrl_dsa_check_params(key.get(), 0, &res), 1) << std::hex << res;
}

}  // namespace
}  // namespace tsrl::test::ffc
