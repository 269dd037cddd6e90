// The provider's DSA and ECDSA signatures against independent peers: our digest-sign and
// fixed-digest sign-message verified by botan (which hashes the message itself) and by
// python3-ecdsa (over our digest), and their signatures verified here by digest-verify and by
// verify-message; a changed message fails on both sides.
#include <botan/ffi.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "internal/evp_pkey.h"
#include "prov_dsa_ecdsa_sig/sig_fixture.h"
#include "support/json.h"
#include "support/peer_tool.h"
#include "tessrel/ec.h"

namespace tsrl::test::dsasig {
namespace {

// A botan integer from big-endian bytes.
struct Mp {
  // The bytes are read as one unsigned number, so leading zero bytes may be missing. That is what
  // lets the output of ec_priv, which drops them, be passed in directly.
  explicit Mp(const Bytes& b) {
    botan_mp_init(&mp);
    botan_mp_from_bin(mp, b.data(), b.size());
  }
  ~Mp() { botan_mp_destroy(mp); }
  // Copying is ruled out because the destructor destroys the handle, and two copies would destroy
  // the same one twice.
  Mp(const Mp&) = delete;
  Mp& operator=(const Mp&) = delete;
  botan_mp_t mp = nullptr;
};

// Botan's keys of one of our key pairs.
struct BotanKeys {
  // The handles start as null and are filled by the load calls in the tests. An ASSERT that
  // returns between two loads still runs this destructor, with the unfilled handle null, which
  // botan accepts as nothing to do.
  ~BotanKeys() {
    botan_privkey_destroy(priv);
    botan_pubkey_destroy(pub);
  }
  botan_privkey_t priv = nullptr;
  botan_pubkey_t pub = nullptr;
};

// The private scalar and the uncompressed public point of a provider EC key.
Bytes ec_priv(EVP_PKEY* pk) {
  const BIGNUM* d = EC_KEY_get0_private_key(static_cast<EC_KEY*>(pk->keydata));
  // The bit count is rounded up to whole bytes, so a 256-bit scalar takes 32 bytes and a 247-bit
  // one takes (247 + 7) / 8 = 31. The length is therefore not fixed per curve, and the result
  // should only be read as a number, as both peers do. A key without a private part gives empty
  // bytes.
  Bytes out(d != nullptr ? (static_cast<size_t>(BN_num_bits(d)) + 7) / 8 : 0);
  if (d != nullptr) BN_bn2bin(d, out.data());
  return out;
}
Bytes ec_point(EVP_PKEY* pk) {
  unsigned char* p = nullptr;
  // The call allocates the buffer itself and returns its length. On failure the length is 0 and p
  // is still null, so the result is empty. On success it holds 0x04, then X, then Y, both at full
  // field width.
  const size_t n =
      EC_KEY_key2buf(static_cast<EC_KEY*>(pk->keydata), POINT_CONVERSION_UNCOMPRESSED, &p, nullptr);
  Bytes out(p, p + n);
  CRYPTO_free(p, __FILE__, __LINE__);
  return out;
}

// False covers a refused signature as well as a failed set-up, since botan returns nonzero for
// both. An expected refusal therefore means something only next to an expected acceptance with the
// same key and emsa, which both_ways checks first.
bool botan_verify(botan_pubkey_t pub, const char* emsa, const Bytes& msg, const Bytes& sig) {
  botan_pk_op_verify_t op = nullptr;
  if (botan_pk_op_verify_create(&op, pub, emsa, BOTAN_PUBKEY_DER_FORMAT_SIGNATURE) != 0)
    return false;
  const bool ok = botan_pk_op_verify_update(op, msg.data(), msg.size()) == 0 &&
                  botan_pk_op_verify_finish(op, sig.data(), sig.size()) == 0;
  botan_pk_op_verify_destroy(op);
  return ok;
}

// Gives empty bytes when a step fails, which callers must test before using the signature.
Bytes botan_sign(botan_privkey_t priv, const char* emsa, const Bytes& msg) {
  botan_rng_t rng = nullptr;
  botan_pk_op_sign_t op = nullptr;
  Bytes out;
  size_t len = 0;
  if (botan_rng_init(&rng, "system") == 0 &&
      botan_pk_op_sign_create(&op, priv, emsa, BOTAN_PUBKEY_DER_FORMAT_SIGNATURE) == 0 &&
      botan_pk_op_sign_update(op, msg.data(), msg.size()) == 0 &&
      botan_pk_op_sign_output_length(op, &len) == 0) {
    // The length asked for beforehand is an upper bound, because a DER signature shrinks when its
    // integers have leading zeros. Finishing writes the real length to len, and the buffer is then
    // cut to it.
    out.resize(len);
    if (botan_pk_op_sign_finish(op, rng, out.data(), &len) == 0)
      out.resize(len);
    else
      out.clear();
  }
  // Reached on every path. If an earlier step of the chain failed, the later handles were not
  // created and are still null here.
  botan_pk_op_sign_destroy(op);
  botan_rng_destroy(rng);
  return out;
}

class SigPeers : public LibCtxTest {
 protected:
  void TearDown() override {
    // Refused verifications and failed set-up can leave entries in the error queue, so it is
    // emptied before the base fixture is torn down.
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
  Pkey generated_ec(const char* group) {
    Pctx c(EVP_PKEY_CTX_new_from_name(ctx_, "EC", nullptr));
    TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(group), 0),
                           TSRL_PARAM_construct_end()};
    EVP_PKEY* pk = nullptr;
    // The order matters: the context has to be in key-generation mode before it takes the group,
    // and the group must be set before the key is made. A failure in any step gives an empty Pkey,
    // which the tests catch with ASSERT_TRUE.
    if (!c || EVP_PKEY_keygen_init(c.get()) != 1 || EVP_PKEY_CTX_set_params(c.get(), params) != 1 ||
        EVP_PKEY_keygen(c.get(), &pk) != 1)
      return Pkey();
    return Pkey(pk);
  }

  // Ours verified by botan, botan's verified here, in both API forms, with a changed message
  // refused on each side.
  void both_ways(EVP_PKEY* pk, botan_privkey_t priv, botan_pubkey_t pub, const char* family,
                 const char* md, const char* emsa) {
    std::mt19937_64 rng = seeded_rng();
    // The message form takes the signature and digest as one name, such as "ECDSA-SHA2-256", while
    // the digest form takes md alone. md and emsa must name the same hash, since each side hashes
    // the message itself.
    const std::string alg = std::string(family) + "-" + md;
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(alg + " round " + std::to_string(round));
      // The length runs from 1 to 300. It must not be 0, because the next step takes a remainder
      // by the size to choose the byte to change.
      const Bytes msg = random_data(rng, 1 + rng() % 300);
      Bytes changed = msg;
      changed[rng() % changed.size()] ^= 0x20;
      // Even rounds sign through the digest form and odd ones through the message form, so four
      // rounds use each twice.
      const Bytes ours =
          round % 2 == 0 ? digest_sign(ctx_, pk, md, msg) : message_sign(ctx_, pk, alg, msg);
      ASSERT_FALSE(ours.empty());
      EXPECT_TRUE(botan_verify(pub, emsa, msg, ours));
      EXPECT_FALSE(botan_verify(pub, emsa, changed, ours));
      const Bytes theirs = botan_sign(priv, emsa, msg);
      ASSERT_FALSE(theirs.empty());
      EXPECT_EQ(digest_verify(ctx_, pk, md, msg, theirs), 1);
      EXPECT_EQ(message_verify(ctx_, pk, alg, msg, theirs), 1);
      // Exactly 0 is expected, not just anything but 1: the signature is well formed and simply
      // does not belong to this message.
      EXPECT_EQ(digest_verify(ctx_, pk, md, changed, theirs), 0);
    }
  }
};

struct EcCase {
  const char* group;
  const char* botan_curve;
  const char* ecdsa_curve;  // python3-ecdsa's name
  const char* md;
  const char* emsa;
};
// Within a row the three curve names must mean one curve, and md and emsa one hash. In the last
// row the digest has 64 bytes and the order 32, so only the first 32 bytes of the digest count.
constexpr EcCase kEcCases[] = {
    {"P-256", "secp256r1", "NIST256p", "SHA2-256", "EMSA1(SHA-256)"},
    {"P-384", "secp384r1", "NIST384p", "SHA2-384", "EMSA1(SHA-384)"},
    // A digest longer than the order: both sides take its leftmost bits.
    {"P-256", "secp256r1", "NIST256p", "SHA2-512", "EMSA1(SHA-512)"},
};

TEST_F(SigPeers, EcdsaWithBotan) {
  for (const EcCase& c : kEcCases) {
    SCOPED_TRACE(std::string(c.group) + " " + c.md);
    Pkey pk = generated_ec(c.group);
    ASSERT_TRUE(pk);
    const Bytes point = ec_point(pk.get());
    ASSERT_FALSE(point.empty());
    // Skips the leading 0x04 and halves the rest. For P-256 the point has 65 bytes, so half is 32,
    // X is bytes 1 to 32 and Y bytes 33 to 64. For P-384 it has 97 bytes and half is 48.
    const size_t half = (point.size() - 1) / 2;
    Mp d(ec_priv(pk.get()));
    Mp x(Bytes(point.begin() + 1, point.begin() + 1 + static_cast<long>(half)));
    Mp y(Bytes(point.begin() + 1 + static_cast<long>(half), point.end()));
    BotanKeys keys;
    ASSERT_EQ(botan_privkey_load_ecdsa(&keys.priv, d.mp, c.botan_curve), 0);
    ASSERT_EQ(botan_pubkey_load_ecdsa(&keys.pub, x.mp, y.mp, c.botan_curve), 0);
    both_ways(pk.get(), keys.priv, keys.pub, "ECDSA", c.md, c.emsa);
  }
}

// DSA over RFC 6979 appendix A.2.2's 2048-bit domain and key.
TEST_F(SigPeers, DsaWithBotan) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string error;
  auto doc = json::parse_file(dir + "/standards/rfc6979.json", &error);
  ASSERT_TRUE(doc) << error;
  // The vector is picked by position, so the section check after it stops the test if the order in
  // the file changes.
  const json::Value& v = doc->find("vectors")->array()[1];
  ASSERT_EQ(v.str("section"), "A.2.2");
  Pkey pk = dsa_key(ctx_, v.str("p"), v.str("q"), v.str("g"), v.str("y"), v.str("x"));
  ASSERT_TRUE(pk);
  Mp p(from_hex(v.str("p"))), q(from_hex(v.str("q"))), g(from_hex(v.str("g")));
  Mp x(from_hex(v.str("x"))), y(from_hex(v.str("y")));
  BotanKeys keys;
  ASSERT_EQ(botan_privkey_load_dsa(&keys.priv, p.mp, q.mp, g.mp, x.mp), 0);
  ASSERT_EQ(botan_pubkey_load_dsa(&keys.pub, p.mp, q.mp, g.mp, y.mp), 0);
  both_ways(pk.get(), keys.priv, keys.pub, "DSA", "SHA2-256", "EMSA1(SHA-256)");
  // A 28-byte digest is shorter than the 32-byte q and is used whole, the opposite case to the
  // truncated digest among the ECDSA rows.
  both_ways(pk.get(), keys.priv, keys.pub, "DSA", "SHA2-224", "EMSA1(SHA-224)");
}

// "verify curve point digest der" prints ok or bad; "sign curve d digest" prints a DER
// signature. The digests are ours: the peer signs and verifies them as given.
constexpr const char* kEcdsaScript = R"(
import sys
from ecdsa import curves, SigningKey, VerifyingKey
from ecdsa.util import sigencode_der, sigdecode_der
for line in sys.stdin:
    f = line.split()
    c = getattr(curves, f[1])
    if f[0] == "verify":
        vk = VerifyingKey.from_string(bytes.fromhex(f[2]), curve=c)
        try:
            ok = vk.verify_digest(bytes.fromhex(f[4]), bytes.fromhex(f[3]),
                                  sigdecode=sigdecode_der, allow_truncate=True)
        except Exception:
            ok = False
        print("ok" if ok else "bad")
    else:
        sk = SigningKey.from_secret_exponent(int(f[2], 16), curve=c)
        print(sk.sign_digest(bytes.fromhex(f[3]), sigencode=sigencode_der,
                             allow_truncate=True).hex())
)";

TEST_F(SigPeers, EcdsaWithPython) {
  std::mt19937_64 rng = seeded_rng();
  for (const EcCase& c : kEcCases) {
    SCOPED_TRACE(std::string(c.group) + " " + c.md);
    Pkey pk = generated_ec(c.group);
    ASSERT_TRUE(pk);
    const std::string point = to_hex(ec_point(pk.get()));
    const std::string d = to_hex(ec_priv(pk.get()));
    const std::string alg = std::string("ECDSA-") + c.md;
    std::vector<Bytes> msgs;
    std::ostringstream lines;
    std::vector<Bytes> ours;
    for (int i = 0; i < 4; ++i) {
      msgs.push_back(random_data(rng, 1 + rng() % 200));
      const Bytes dg = md_digest(ctx_, c.md, msgs.back());
      ours.push_back(i % 2 == 0 ? digest_sign(ctx_, pk.get(), c.md, msgs.back())
                                : message_sign(ctx_, pk.get(), alg, msgs.back()));
      ASSERT_FALSE(ours.back().empty());
      Bytes other = dg;
      // The change has to be in the leading bytes. With SHA2-512 on P-256 only the first 32 of 64
      // bytes are used, so a flipped bit near the end would be cut off and the signature would
      // still verify.
      other[0] ^= 1;
      // substr(2) drops the two hex digits of the 0x04 prefix, leaving bare X and Y: 128 digits
      // for P-256.
      lines << "verify " << c.ecdsa_curve << " " << point.substr(2) << " " << to_hex(dg) << " "
            << to_hex(ours.back()) << "\n";
      lines << "verify " << c.ecdsa_curve << " " << point.substr(2) << " " << to_hex(other) << " "
            << to_hex(ours.back()) << "\n";
      lines << "sign " << c.ecdsa_curve << " " << d << " " << to_hex(dg) << "\n";
    }
    // All requests of a case go to one interpreter run. Each message gives three lines, and the
    // script prints one word per line in the same order.
    const ToolResult run = run_tool({TSRL_ECDSA_PYTHON, "-c", kEcdsaScript}, lines.str());
    ASSERT_EQ(run.status, 0) << run.out;
    std::istringstream out(run.out);
    for (size_t i = 0; i < msgs.size(); ++i) {
      std::string good, bad, sig;
      // Reads the three answers of one message: the right digest, the changed digest, then the
      // peer's signature in hex. The order must follow that of the requests above, and missing
      // output fails here.
      ASSERT_TRUE(out >> good >> bad >> sig);
      EXPECT_EQ(good, "ok") << i;
      EXPECT_EQ(bad, "bad") << i;
      const Bytes theirs = from_hex(sig);
      EXPECT_EQ(digest_verify(ctx_, pk.get(), c.md, msgs[i], theirs), 1) << i;
      EXPECT_EQ(message_verify(ctx_, pk.get(), alg, msgs[i], theirs), 1) << i;
    }
  }
}

}  // namespace
}  // namespace tsrl::test::dsasig
