// KDFs of the default provider against libgcrypt over random parameters: PBKDF2 against
// gcry_kdf_derive, and HKDF (RFC 5869) and TLS1-PRF (RFC 2246 and RFC 5246 section 5) against
// small models of the standards' formulas built on libgcrypt's HMAC.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <random>

#include "kdf_test_util.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::random_data;
using tsrl::test::to_hex;
using tsrl::test::kdf::Params;

// Provider KDF output is checked against values computed with libgcrypt's PBKDF2, digests and
// HMAC. The model functions write the constructions out as plain concatenations over hmac, md_of
// and cat, append whole blocks until there is enough output, and cut the result to length at the
// end. A test draws its parameters, gives the same bytes to the provider and to the reference
// side, and compares hex strings. The generator starts from a fixed value, so a reported round
// number is enough to find the failing inputs again. The helpers rely on the fixture's SetUp
// having initialised libgcrypt.
Bytes hmac(int algo, const Bytes& key, const Bytes& data) {
  gcry_mac_hd_t h;
  EXPECT_EQ(gcry_mac_open(&h, algo, 0, nullptr), 0u);
  // An empty vector may return a null data pointer, so a valid pointer with length zero stands in
  // for it.
  EXPECT_EQ(gcry_mac_setkey(h, key.empty() ? "" : static_cast<const void*>(key.data()), key.size()),
            0u);
  if (!data.empty()) gcry_mac_write(h, data.data(), data.size());
  Bytes out(gcry_mac_get_algo_maclen(algo));
  // n goes in as the buffer's capacity and comes back as the number of bytes written; the buffer
  // already has the full tag length.
  size_t n = out.size();
  gcry_mac_read(h, out.data(), &n);
  gcry_mac_close(h);
  return out;
}

// The first argument is a copy, so calls such as out = cat(out, t) leave the caller's vector
// untouched until the assignment.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// RFC 5869: PRK = HMAC(salt, IKM); T(i) = HMAC(PRK, T(i-1) | info | i).
Bytes model_hkdf(int algo, const Bytes& ikm, const Bytes& salt, const Bytes& info, size_t n) {
  // Extract uses the salt as the HMAC key and the input key as the message; swapping them would
  // give a different PRK.
  const Bytes prk = hmac(algo, salt, ikm);
  Bytes out, t;
  // The counter is a single byte, which limits the model to 255 blocks. The longest request in
  // these tests, 400 bytes, needs 20 blocks with SHA-1.
  for (unsigned char i = 1; out.size() < n; ++i) {
    // t is still empty in the first pass, which is T(0) in the formula.
    t = hmac(algo, prk, cat(cat(t, info), Bytes{i}));
    out = cat(out, t);
  }
  // Blocks are appended whole, so the surplus is dropped here: 50 bytes with SHA-256 come from two
  // blocks, 64 bytes cut to 50.
  out.resize(n);
  return out;
}

// RFC 5246 section 5: P_hash(secret, seed) = HMAC(secret, A(1) | seed) | ...
Bytes model_p_hash(int algo, const Bytes& secret, const Bytes& seed, size_t n) {
  // a starts as A(0), the seed itself.
  Bytes out, a = seed;
  while (out.size() < n) {
    // A(i) is advanced before it is used, so the first output block is built on A(1). The chain
    // runs over a alone and never over the output blocks.
    a = hmac(algo, secret, a);
    out = cat(out, hmac(algo, secret, cat(a, seed)));
  }
  out.resize(n);
  return out;
}

class GcryptKdf : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    ASSERT_TRUE(gcry_check_version(nullptr));
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  // A failed derivation gives a word that no hex string can equal, so it shows as a mismatch and
  // leftover buffer bytes are not compared.
  std::string derive(const char* name, Params& p, size_t n) {
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, name, nullptr);
    EVP_KDF_CTX* c = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    Bytes out(n);
    const int ok = c != nullptr ? EVP_KDF_derive(c, out.data(), n, p.get()) : 0;
    EVP_KDF_CTX_free(c);
    return ok == 1 ? to_hex(out) : "failed";
  }
  // GoogleTest creates a new fixture object per test, so each test starts this sequence from the
  // beginning, whichever tests ran before it.
  std::mt19937_64 rng{0x6b6466};
};

// One digest under three identifiers: the provider's name, libgcrypt's hash id and libgcrypt's
// HMAC id. They must agree within a row, or the two sides compute different functions.
struct Digest {
  const char* name;
  int md;
  int mac;
};
// The tests pick rows by index, and Tls1Prf uses rows 1 and 2 for SHA-256 and SHA-384, so the
// order of the rows matters.
const Digest kDigests[] = {{"SHA1", GCRY_MD_SHA1, GCRY_MAC_HMAC_SHA1},
                           {"SHA256", GCRY_MD_SHA256, GCRY_MAC_HMAC_SHA256},
                           {"SHA384", GCRY_MD_SHA384, GCRY_MAC_HMAC_SHA384},
                           {"SHA512", GCRY_MD_SHA512, GCRY_MAC_HMAC_SHA512}};

TEST_F(GcryptKdf, Pbkdf2) {
  for (int round = 0; round < 40; ++round) {
    const Digest& d = kDigests[round % 4];
    // Passwords run from 0 to 79 bytes and salts from 1 to 40, so the empty password is covered
    // but an empty salt is not.
    const Bytes pass = random_data(rng, rng() % 80), salt = random_data(rng, 1 + rng() % 40);
    const unsigned long iter = 1 + rng() % 300;
    const size_t n = 1 + rng() % 150;
    Bytes want(n);
    ASSERT_EQ(
        gcry_kdf_derive(pass.empty() ? "" : static_cast<const void*>(pass.data()), pass.size(),
                        GCRY_KDF_PBKDF2, d.md, salt.data(), salt.size(), iter, n, want.data()),
        0u);
    Params p;
    p.str("digest", d.name).oct("pass", pass).oct("salt", salt).u64("iter", iter);
    EXPECT_EQ(derive("PBKDF2", p, n), to_hex(want)) << d.name << " round " << round;
  }
}

TEST_F(GcryptKdf, Hkdf) {
  for (int round = 0; round < 60; ++round) {
    const Digest& d = kDigests[round % 4];
    // Salts reach 149 bytes, past the 128-byte HMAC block of SHA-384 and SHA-512, so keys that
    // HMAC has to hash first are covered as well as short ones.
    const Bytes ikm = random_data(rng, 1 + rng() % 100), salt = random_data(rng, rng() % 150),
                info = random_data(rng, rng() % 100);
    const size_t n = 1 + rng() % 400;
    Params p;
    p.str("digest", d.name).oct("key", ikm).oct("salt", salt).oct("info", info);
    EXPECT_EQ(derive("HKDF", p, n), to_hex(model_hkdf(d.mac, ikm, salt, info, n)))
        << d.name << " round " << round;
  }
}

TEST_F(GcryptKdf, Tls1Prf) {
  for (int round = 0; round < 60; ++round) {
    const Bytes secret = random_data(rng, 1 + rng() % 80);
    const Bytes label = random_data(rng, 1 + rng() % 20), r1 = random_data(rng, 32),
                r2 = random_data(rng, 32);
    // The model takes label and both randoms as one string, while the provider receives them as
    // three "seed" parameters. The results agree only if the provider joins repeated seeds in the
    // order they were added.
    const Bytes seed = cat(cat(label, r1), r2);
    const size_t n = 1 + rng() % 200;
    Params p;
    Bytes want;
    if (round % 3 == 0) {
      // TLS 1.0/1.1: P_MD5 over the first half XOR P_SHA1 over the second, overlapping in the
      // middle byte of an odd-length secret.
      const size_t l = (secret.size() + 1) / 2;
      // A 5-byte secret gives l = 3: s1 is bytes 0 to 2 and s2 is bytes 2 to 4. An even length
      // splits without overlap.
      const Bytes s1(secret.begin(), secret.begin() + l), s2(secret.end() - l, secret.end());
      want = model_p_hash(GCRY_MAC_HMAC_MD5, s1, seed, n);
      const Bytes x = model_p_hash(GCRY_MAC_HMAC_SHA1, s2, seed, n);
      for (size_t i = 0; i < n; ++i) want[i] ^= x[i];
      p.str("digest", "md5-sha1");
    } else {
      // The index is 1 or 2, so TLS 1.2 rounds use SHA-256 or SHA-384.
      const Digest& d = kDigests[1 + round % 2];
      want = model_p_hash(d.mac, secret, seed, n);
      p.str("digest", d.name);
    }
    p.oct("secret", secret).oct("seed", label).oct("seed", r1).oct("seed", r2);
    EXPECT_EQ(derive("TLS1-PRF", p, n), to_hex(want)) << "round " << round;
  }
}

}  // namespace

namespace {

// The digest length comes from libgcrypt, so one helper serves any of the table's hashes; empty
// data is passed as a valid pointer with length zero.
Bytes md_of(int algo, const Bytes& data) {
  Bytes out(gcry_md_get_algo_dlen(algo));
  gcry_md_hash_buffer(algo, out.data(), data.empty() ? "" : static_cast<const void*>(data.data()),
                      data.size());
  return out;
}

// RFC 4253 section 7.2: K1 = HASH(K | H | X | session_id), Kn = HASH(K | H | K1 | ... | Kn-1).
Bytes model_sshkdf(int algo, const Bytes& k, const Bytes& h, char x, const Bytes& sid, size_t n) {
  // Only the first block contains the letter and the session id. Later blocks hash K, H and the
  // whole output so far, so they must be computed in order.
  Bytes out = md_of(algo, cat(cat(cat(k, h), Bytes{static_cast<unsigned char>(x)}), sid));
  while (out.size() < n) out = cat(out, md_of(algo, cat(cat(k, h), out)));
  // With SHA-1, 50 bytes take three blocks, 60 bytes cut to 50.
  out.resize(n);
  return out;
}

TEST_F(GcryptKdf, Sshkdf) {
  for (int round = 0; round < 48; ++round) {
    const Digest& d = kDigests[round % 4];
    // The model hashes k exactly as given and adds no length prefix, so "key" receives the same
    // raw bytes.
    const Bytes k = random_data(rng, 1 + rng() % 140), h = random_data(rng, 20 + rng() % 44),
                sid = random_data(rng, 20 + rng() % 44);
    // The letter cycles through A to F, the six that RFC 4253 defines; the zero after it ends the
    // C string.
    const char type[2] = {static_cast<char>('A' + round % 6), 0};
    const size_t n = 1 + rng() % 200;
    Params p;
    p.str("digest", d.name)
        .oct("key", k)
        .oct("xcghash", h)
        .oct("session_id", sid)
        .str("type", type);
    EXPECT_EQ(derive("SSHKDF", p, n), to_hex(model_sshkdf(d.md, k, h, type[0], sid, n)))
        << d.name << " round " << round;
  }
}

}  // namespace

namespace {

// Most significant byte first: 0x01020304 becomes 01 02 03 04.
Bytes be32(uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// SP 800-56C single-step (counter | Z | info) and ANSI X9.63 (Z | counter | info) over a hash,
// and the HMAC form of SP 800-56C keyed with the salt.
Bytes model_concat(int algo, int mac, const Bytes& salt, const Bytes& z, const Bytes& info,
                   bool x963, size_t n) {
  Bytes out;
  // The counter starts at 1 and takes four bytes in the message; starting from 0 would change all
  // blocks.
  for (uint32_t c = 1; out.size() < n; ++c) {
    const Bytes msg = x963 ? cat(cat(z, be32(c)), info) : cat(cat(be32(c), z), info);
    // A mac of 0 selects the plain hash, and the salt is then ignored.
    out = cat(out, mac != 0 ? hmac(mac, salt, msg) : md_of(algo, msg));
  }
  out.resize(n);
  return out;
}

TEST_F(GcryptKdf, SskdfAndX963) {
  for (int round = 0; round < 60; ++round) {
    const Digest& d = kDigests[round % 4];
    const Bytes z = random_data(rng, 1 + rng() % 100), info = random_data(rng, rng() % 60);
    const size_t n = 1 + rng() % 200;
    const int form = round % 4;  // 0 SSKDF hash, 1 X963KDF, 2 SSKDF HMAC with salt, 3 no salt
    Params p;
    Bytes salt;
    const char* name = form == 1 ? "X963KDF" : "SSKDF";
    p.str("digest", d.name).oct("secret", z).oct("info", info);
    if (form >= 2) {
      p.str("mac", "HMAC");
      // Without a salt parameter the provider falls back on its own default, while the model still
      // needs a key and gets zero bytes of the digest's length.
      salt = form == 2 ? random_data(rng, 1 + rng() % 80) : Bytes(gcry_md_get_algo_dlen(d.md), 0);
      if (form == 2) p.oct("salt", salt);
    }
    EXPECT_EQ(derive(name, p, n),
              to_hex(model_concat(d.md, form >= 2 ? d.mac : 0, salt, z, info, form == 1, n)))
        << name << " " << d.name << " round " << round;
  }
}

}  // namespace

namespace {

// SP 800-108 counter and feedback modes over HMAC: K(i) = PRF(KI, [K(i-1)] | [i]_r | Label |
// 0x00 | Context | [L]_32), with the separator and L field optional.
Bytes model_kbkdf(int mac, bool feedback, const Bytes& ki, const Bytes& label, const Bytes& context,
                  const Bytes& iv, int r, bool sep, bool use_l, size_t n) {
  // k holds K(0) at first. With an empty iv, the first feedback block therefore has nothing in
  // front of its counter.
  Bytes out, k = iv;
  for (uint32_t i = 1; out.size() < n; ++i) {
    Bytes msg = feedback ? k : Bytes{};
    const Bytes ctr = be32(i);
    // The low r / 8 bytes of the big-endian counter are kept: with r = 16, block 3 contributes 00
    // 03.
    msg = cat(msg, Bytes(ctr.end() - r / 8, ctr.end()));
    msg = cat(msg, label);
    if (sep) msg.push_back(0);
    msg = cat(msg, context);
    // L is the length of the whole request in bits, not that of one block: 50 bytes give 400,
    // encoded 00 00 01 90. A shorter output is then no prefix of a longer one.
    if (use_l) msg = cat(msg, be32(static_cast<uint32_t>(n * 8)));
    k = hmac(mac, ki, msg);
    out = cat(out, k);
  }
  out.resize(n);
  return out;
}

TEST_F(GcryptKdf, Kbkdf) {
  for (int round = 0; round < 64; ++round) {
    const Digest& d = kDigests[round % 4];
    // The digest changes every round, the mode every 4 and the counter width every 8, so 64 rounds
    // go twice through the 32 combinations.
    const bool feedback = (round / 4) % 2 == 1;
    const int r = 8 * (1 + (round / 8) % 4);
    const bool sep = rng() % 2 == 0, use_l = rng() % 2 == 0;
    const Bytes ki = random_data(rng, 1 + rng() % 64), label = random_data(rng, rng() % 30),
                context = random_data(rng, rng() % 30);
    // Only feedback mode gets an iv, in about half of its rounds, and its length is that of one
    // PRF output.
    const Bytes iv =
        feedback && rng() % 2 == 0 ? random_data(rng, gcry_mac_get_algo_maclen(d.mac)) : Bytes{};
    const size_t n = 1 + rng() % 150;
    Params p;
    // The provider takes the label as "salt" and the context as "info"; exchanging them would
    // break the match.
    p.str("mac", "HMAC")
        .str("digest", d.name)
        .str("mode", feedback ? "FEEDBACK" : "counter")
        .oct("key", ki)
        .oct("salt", label)
        .oct("info", context)
        .i32("r", r)
        .i32("use-separator", sep)
        .i32("use-l", use_l);
    if (!iv.empty()) p.oct("seed", iv);
    EXPECT_EQ(derive("KBKDF", p, n),
              to_hex(model_kbkdf(d.mac, feedback, ki, label, context, iv, r, sep, use_l, n)))
        << d.name << " round " << round;
  }
}

}  // namespace

namespace {

// RFC 7292 appendix B.2 over libgcrypt's digests (v = the digest's block size).
Bytes model_pkcs12(int algo, size_t v, const Bytes& pass, const Bytes& salt, int id, uint64_t iter,
                   size_t n) {
  // D is one full block of the id byte, which separates the outputs derived for different
  // purposes.
  const Bytes D(v, static_cast<unsigned char>(id));
  Bytes I;
  // Salt and password are each repeated up to a multiple of v: with v = 64, 10 bytes fill 64 and
  // 65 bytes fill 128. An empty input adds nothing to I.
  for (size_t i = 0; !salt.empty() && i < v * ((salt.size() + v - 1) / v); ++i)
    I.push_back(salt[i % salt.size()]);
  for (size_t i = 0; !pass.empty() && i < v * ((pass.size() + v - 1) / v); ++i)
    I.push_back(pass[i % pass.size()]);
  Bytes out;
  while (out.size() < n) {
    Bytes a = md_of(algo, cat(D, I));
    // The hash above already counts as the first iteration, so iter 0 and 1 both give a single
    // hash and iter 3 adds two more.
    for (uint64_t j = 1; j < iter; ++j) a = md_of(algo, a);
    out = cat(out, a);
    Bytes B(v);
    // The digest is repeated to fill a block: for SHA-1 and v = 64, bytes 60 to 63 are a[0] to
    // a[3] again.
    for (size_t j = 0; j < v; ++j) B[j] = a[j % a.size()];
    for (size_t j = 0; j < I.size(); j += v) {
      unsigned c = 1;
      for (size_t k = v; k-- > 0;) {
        // c holds the carry and the byte sum together: ff + 00 with carry 1 makes 100 hex, so 00
        // is stored and 1 moves on to the next higher byte.
        c += I[j + k] + B[k];
        I[j + k] = static_cast<unsigned char>(c);
        c >>= 8;
      }
    }
  }
  out.resize(n);
  return out;
}

TEST_F(GcryptKdf, Pkcs12Kdf) {
  for (int round = 0; round < 40; ++round) {
    const Digest& d = kDigests[round % 4];
    // v must be the hash's input block size, not its output size: 128 bytes for SHA-384 and
    // SHA-512, 64 for SHA-1 and SHA-256.
    const size_t v = d.md == GCRY_MD_SHA384 || d.md == GCRY_MD_SHA512 ? 128 : 64;
    const Bytes pass = random_data(rng, 1 + rng() % 100), salt = random_data(rng, rng() % 40);
    const int id = 1 + round % 3;
    // Zero is among the counts drawn, and the provider has to treat it as one iteration, as the
    // model does.
    const uint64_t iter = rng() % 20;
    const size_t n = 1 + rng() % 150;
    Params p;
    p.str("digest", d.name).oct("pass", pass).oct("salt", salt).i32("id", id).u64("iter", iter);
    EXPECT_EQ(derive("PKCS12KDF", p, n), to_hex(model_pkcs12(d.md, v, pass, salt, id, iter, n)))
        << d.name << " round " << round;
  }
}

}  // namespace
