// X25519, X448, Ed25519 and Ed448 against the published values: RFC 7748 sections 5.2 and 6,
// RFC 8032 section 7 (every variant) and Wycheproof's X25519, X448, Ed25519 and Ed448 files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal/ecx.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace json = tsrl::test::json;

// Reads published vectors from JSON and compares the library's curve functions with them byte for
// byte. The tests open their files through load, turn hex fields into byte strings and call the
// library mostly through x_dh, ed_sign and ed_verify, which pick the function from the algorithm
// name. The library functions take keys and signatures as bare pointers, so lengths must be right
// before the call. Without a vector directory load returns nothing and the test is skipped; a file
// that does not parse is recorded as a failure first. Counts at the end of the tests keep an empty
// list from passing.
std::optional<json::Value> load(const std::string& rel) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) return std::nullopt;
  std::string why;
  auto doc = json::parse_file(dir + "/" + rel, &why);
  EXPECT_TRUE(doc) << rel << ": " << why;
  return doc;
}

// X25519 or X448 by name: the output and whether it was reported non-zero.
std::pair<Bytes, int> x_dh(const std::string& fn, const Bytes& k, const Bytes& u) {
  // The scalar's length sizes the output, 32 bytes for X25519 and 56 for X448; u must be as long,
  // since only its pointer is passed on. Any name other than X25519 selects X448.
  Bytes out(k.size());
  const int ok = fn == "X25519" ? tsrl_x25519(out.data(), k.data(), u.data())
                                : tsrl_x448(out.data(), k.data(), u.data());
  // The output is returned even when ok is 0, so a caller can still compare an all-zero secret.
  return {out, ok};
}

class EcxVectors : public tsrl::test::OpenerTest {};

TEST_F(EcxVectors, Rfc7748ScalarMultiplicationAndDiffieHellman) {
  auto doc = load("standards/rfc7748.json");
  if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  for (const auto& v : doc->find("scalar_mult")->array()) {
    const auto [out, ok] =
        x_dh(v.str("function"), from_hex(v.str("scalar")), from_hex(v.str("u_in")));
    EXPECT_EQ(to_hex(out), v.str("u_out")) << v.str("function");
    EXPECT_EQ(ok, 1);
  }
  int dh = 0;
  for (const auto& v : doc->find("diffie_hellman")->array()) {
    const std::string fn = v.str("function");
    const Bytes a = from_hex(v.str("alice_private")), b = from_hex(v.str("bob_private"));
    Bytes apub(a.size()), bpub(b.size());
    if (fn == "X25519") {
      tsrl_x25519_public_from_private(apub.data(), a.data());
      tsrl_x25519_public_from_private(bpub.data(), b.data());
    } else {
      tsrl_x448_public_from_private(apub.data(), a.data());
      tsrl_x448_public_from_private(bpub.data(), b.data());
    }
    EXPECT_EQ(to_hex(apub), v.str("alice_public")) << fn;
    EXPECT_EQ(to_hex(bpub), v.str("bob_public")) << fn;
    // The ladder on the base value gives the same public values as the fixed-base path.
    EXPECT_EQ(to_hex(x_dh(fn, a, from_hex(v.str("base_u"))).first), v.str("alice_public")) << fn;
    EXPECT_EQ(to_hex(x_dh(fn, a, bpub).first), v.str("shared_secret")) << fn;
    EXPECT_EQ(to_hex(x_dh(fn, b, apub).first), v.str("shared_secret")) << fn;
    ++dh;
  }
  // Exactly two exchanges must have run; a missing entry would otherwise go unnoticed.
  EXPECT_EQ(dh, 2);
}

// The iterated values: k and u start at the base value; each round computes X(k, u), then u
// takes the old k and k the result. 1,000,000 rounds only with TESSREL_ECX_LONG=1.
TEST_F(EcxVectors, Rfc7748Iterations) {
  auto doc = load("standards/rfc7748.json");
  if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  // Only the variable's presence is tested, so any value turns the long run on.
  const bool long_run = std::getenv("TESSREL_ECX_LONG") != nullptr;
  int checked = 0;
  for (const std::string fn : {"X25519", "X448"}) {
    Bytes k, u;
    // The round count carries over from entry to entry, so a function's entries must be in rising
    // order: after an entry for 1 round, one for 1000 runs only 999 more.
    long done = 0;
    for (const auto& v : doc->find("iterated")->array()) {
      if (v.str("function") != fn) continue;
      const long want = v.integer("iterations");
      if (want > 1000 && !long_run) continue;
      // An empty k marks the function's first entry; later entries continue from the current k and
      // u.
      if (k.empty()) k = u = from_hex(v.str("start_k_and_u"));
      for (; done < want; ++done) {
        // The result goes into a temporary because u still needs the old k before k is
        // overwritten.
        Bytes r = x_dh(fn, k, u).first;
        u = k;
        k = r;
      }
      EXPECT_EQ(to_hex(k), v.str("result_k")) << fn << " after " << want;
      ++checked;
    }
  }
  // A lower bound, because the long run may check more entries than the short one.
  EXPECT_GE(checked, 4);
}

struct EdCase {
  std::string algorithm;
  Bytes sk, pk, msg, ctx, sig;
};

// Signs with the vector's own public key and sizes sig for the algorithm: 64 bytes for the Ed25519
// family, 114 for Ed448. The message must already have been through prehash for the ph variants.
bool ed_sign(const EdCase& c, Bytes& sig) {
  const bool ctx = c.algorithm == "Ed25519ctx",
             ph = c.algorithm == "Ed25519ph" || c.algorithm == "Ed448ph";
  if (c.algorithm.rfind("Ed25519", 0) == 0) {
    sig.assign(64, 0);
    // The three flags are 0,0,0 for plain Ed25519, 1,0,1 for Ed25519ctx and 1,1,0 for Ed25519ph.
    // The first is set for both variants because RFC 8032 puts a domain prefix before their hash
    // input, while plain Ed25519 has none.
    return tsrl_ed25519_sign(sig.data(), c.msg.data(), c.msg.size(), c.pk.data(), c.sk.data(),
                             ctx || ph, ph, ctx, c.ctx.data(), c.ctx.size(), nullptr, nullptr) == 1;
  }
  sig.assign(114, 0);
  // Ed448 needs only the prehash flag: its domain prefix is part of every variant, with an empty
  // context or not.
  return tsrl_ed448_sign(nullptr, sig.data(), c.msg.data(), c.msg.size(), c.pk.data(), c.sk.data(),
                         c.ctx.data(), c.ctx.size(), ph, nullptr) == 1;
}

// Returns the library's own int, so the tests can demand exactly 1 or 0. The signature's length is
// not passed on; callers must make sure it is 64 or 114 bytes first.
int ed_verify(const std::string& algorithm, const Bytes& msg, const Bytes& sig, const Bytes& pk,
              const Bytes& context) {
  const bool ctx = algorithm == "Ed25519ctx",
             ph = algorithm == "Ed25519ph" || algorithm == "Ed448ph";
  if (algorithm.rfind("Ed25519", 0) == 0)
    return tsrl_ed25519_verify(msg.data(), msg.size(), sig.data(), pk.data(), ctx || ph, ph, ctx,
                               context.data(), context.size(), nullptr, nullptr);
  return tsrl_ed448_verify(nullptr, msg.data(), msg.size(), sig.data(), pk.data(), context.data(),
                           context.size(), ph, nullptr);
}

// The prehashed variants take the digest of the message (SHA-512 for Ed25519ph, 64 bytes of
// SHAKE256 for Ed448ph) as their message.
Bytes prehash(const std::string& algorithm, const Bytes& msg) {
  if (algorithm != "Ed25519ph" && algorithm != "Ed448ph") return msg;
  Bytes out(64);
  size_t n = 64;
  const char* name = algorithm == "Ed25519ph" ? "SHA512" : "SHAKE256";
  if (algorithm == "Ed25519ph") {
    EXPECT_EQ(EVP_Q_digest(nullptr, name, nullptr, msg.data(), msg.size(), out.data(), &n), 1);
  } else {
    // SHAKE256 has no fixed output length, so the 64 bytes are asked for through the XOF
    // finalisation.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestInit_ex(c, md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(c, msg.data(), msg.size()), 1);
    EXPECT_EQ(EVP_DigestFinalXOF(c, out.data(), 64), 1);
    EVP_MD_CTX_free(c);
    EVP_MD_free(md);
  }
  return out;
}

TEST_F(EcxVectors, Rfc8032AllVariants) {
  auto doc = load("standards/rfc8032.json");
  if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  int n = 0;
  for (const auto& v : doc->find("vectors")->array()) {
    EdCase c{v.str("algorithm"),
             from_hex(v.str("secret_key")),
             from_hex(v.str("public_key")),
             {},
             from_hex(v.str("context")),
             from_hex(v.str("signature"))};
    // The message is filled in after the other fields because prehash needs the algorithm name;
    // from here on c.msg is what the signer and the verifier take.
    c.msg = prehash(c.algorithm, from_hex(v.str("message")));
    const std::string name = c.algorithm + " " + v.str("name");
    Bytes pk(c.pk.size());
    if (c.algorithm.rfind("Ed25519", 0) == 0) {
      ASSERT_EQ(tsrl_ed25519_public_from_private(nullptr, pk.data(), c.sk.data(), nullptr), 1);
    } else {
      ASSERT_EQ(tsrl_ed448_public_from_private(nullptr, pk.data(), c.sk.data(), nullptr), 1);
    }
    EXPECT_EQ(to_hex(pk), to_hex(c.pk)) << name;
    Bytes sig;
    ASSERT_TRUE(ed_sign(c, sig)) << name;
    EXPECT_EQ(to_hex(sig), to_hex(c.sig)) << name;
    EXPECT_EQ(ed_verify(c.algorithm, c.msg, c.sig, c.pk, c.ctx), 1) << name;
    // One flipped bit anywhere in the signature, or in the message, is refused.
    for (size_t bit : {size_t{0}, 8 * c.sig.size() / 2 + 3, 8 * c.sig.size() - 12}) {
      // For a 64-byte signature the bits are 0, 259 and 500: byte 0 of R, bit 3 of byte 32 where s
      // starts, and bit 4 of byte 62 near the top of s. For 114 bytes they fall in bytes 0, 57 and
      // 112.
      Bytes bad = c.sig;
      bad[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      EXPECT_EQ(ed_verify(c.algorithm, c.msg, bad, c.pk, c.ctx), 0) << name << " bit " << bit;
    }
    Bytes badmsg = c.msg;
    // Appending a zero byte alters an empty message too, which has no bit to flip.
    badmsg.push_back(0);
    EXPECT_EQ(ed_verify(c.algorithm, badmsg, c.sig, c.pk, c.ctx), 0) << name;
    ++n;
  }
  EXPECT_EQ(n, 21);
}

// Wycheproof's X25519 and X448 files: the output always, and a failure exactly for an all-zero
// secret. Entries of another length than the function's are invalid by definition.
TEST_F(EcxVectors, WycheproofX25519AndX448) {
  for (const auto& [file, fn, len] : {std::tuple{"wycheproof/x25519_test.json", "X25519", 32u},
                                      std::tuple{"wycheproof/x448_test.json", "X448", 56u}}) {
    auto doc = load(file);
    if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
    int n = 0;
    for (const auto& g : doc->find("testGroups")->array()) {
      for (const auto& t : g.find("tests")->array()) {
        const Bytes pub = from_hex(t.str("public")), priv = from_hex(t.str("private"));
        const std::string id = std::string(fn) + " tcId " + std::to_string(t.integer("tcId"));
        // Must come before x_dh, which would read past a short value. These entries are not
        // counted in n.
        if (pub.size() != len || priv.size() != len) {
          EXPECT_EQ(t.str("result"), "invalid") << id;
          continue;
        }
        const auto [out, ok] = x_dh(fn, priv, pub);
        const Bytes shared = from_hex(t.str("shared"));
        EXPECT_EQ(to_hex(out), to_hex(shared)) << id;
        // The expected status comes from the expected secret: 32 zero bytes for X25519 mean 0,
        // anything else means 1. The output itself was compared above in both cases.
        EXPECT_EQ(ok, shared != Bytes(len, 0) ? 1 : 0) << id;
        ++n;
      }
    }
    EXPECT_GT(n, 100) << fn;
  }
}

TEST_F(EcxVectors, WycheproofEd25519AndEd448) {
  for (const auto& [file, alg] : {std::pair{"wycheproof/ed25519_test.json", "Ed25519"},
                                  std::pair{"wycheproof/ed448_test.json", "Ed448"}}) {
    auto doc = load(file);
    if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
    int n = 0;
    const size_t siglen = std::string(alg) == "Ed25519" ? 64 : 114;
    for (const auto& g : doc->find("testGroups")->array()) {
      const Bytes pk = from_hex(g.find("publicKey")->str("pk"));
      for (const auto& t : g.find("tests")->array()) {
        const std::string id = std::string(alg) + " tcId " + std::to_string(t.integer("tcId"));
        const Bytes sig = from_hex(t.str("sig")), msg = from_hex(t.str("msg"));
        const bool valid = t.str("result") == "valid";
        // A signature of the wrong length cannot be handed to ed_verify, so the file itself must
        // call it not valid.
        if (sig.size() != siglen) {
          EXPECT_FALSE(valid) << id;
          continue;
        }
        // Any result other than "valid" expects a refusal. The context is empty, as both
        // algorithms here are the plain variants.
        EXPECT_EQ(ed_verify(alg, msg, sig, pk, {}), valid ? 1 : 0) << id << " " << t.str("comment");
        ++n;
      }
    }
    EXPECT_GT(n, 30) << alg;
  }
}

}  // namespace
