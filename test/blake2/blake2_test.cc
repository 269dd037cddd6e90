// BLAKE2b and BLAKE2s cores against RFC 7693 and the crypto++ vector files.
#include "internal/blake2.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/cryptopp_vectors.h"
#include "support/digest_checks.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::bytes_of;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// Checks the BLAKE2b and BLAKE2s cores through two routes. B2b and B2s wrap the default-parameter
// init, update and final as static functions, the shape the shared split and alignment checks
// take, while b2b() and b2s() hash a whole message with a chosen output length and key. On both
// routes the parameter block is filled first, then consumed by init or init_key, then come the
// updates and one final. Some tests also read buflen, t and outlen from the context, so they
// depend on how input is buffered and not just on the digests.
struct B2b {
  using Ctx = BLAKE2B_CTX;
  static constexpr size_t kBlock = 128;
  static void init(Ctx* c) {
    BLAKE2B_PARAM p;
    tsrl_blake2b_param_init(&p);
    EXPECT_EQ(tsrl_blake2b_init(c, &p), 1);
  }
  static void update(Ctx* c, const unsigned char* d, size_t n) {
    EXPECT_EQ(tsrl_blake2b_update(c, d, n), 1);
  }
  static Bytes final(Ctx* c) {
    // The length is read before the final call, because the context is not usable as a source for
    // it afterwards: ShortOutputsAndWipe expects the BLAKE2s context to be all zero by then.
    Bytes md(c->outlen);
    EXPECT_EQ(tsrl_blake2b_final(md.data(), c), 1);
    return md;
  }
};

// Same member names as B2b, so one check template accepts either; the block is 64 bytes instead of
// 128.
struct B2s {
  using Ctx = BLAKE2S_CTX;
  static constexpr size_t kBlock = 64;
  static void init(Ctx* c) {
    BLAKE2S_PARAM p;
    tsrl_blake2s_param_init(&p);
    EXPECT_EQ(tsrl_blake2s_init(c, &p), 1);
  }
  static void update(Ctx* c, const unsigned char* d, size_t n) {
    EXPECT_EQ(tsrl_blake2s_update(c, d, n), 1);
  }
  static Bytes final(Ctx* c) {
    Bytes md(c->outlen);
    EXPECT_EQ(tsrl_blake2s_final(md.data(), c), 1);
    return md;
  }
};

// Keyed or unkeyed digest of a given length, as RFC 7693 appendix E's blake2b()/blake2s().
Bytes b2b(size_t outlen, const Bytes& key, const Bytes& in) {
  BLAKE2B_PARAM p;
  tsrl_blake2b_param_init(&p);
  // Both lengths are fields of the parameter block, so they must be set before the init that
  // consumes it. The casts keep the low eight bits only, and BLAKE2b allows at most 64 bytes for
  // either length.
  tsrl_blake2b_param_set_digest_length(&p, static_cast<uint8_t>(outlen));
  tsrl_blake2b_param_set_key_length(&p, static_cast<uint8_t>(key.size()));
  BLAKE2B_CTX c;
  // init_key gets a bare pointer, so the key length reaches it through the parameter block. An
  // empty key has to take the plain init, since the keyed one hashes an extra block even for
  // length 0.
  if (key.empty())
    tsrl_blake2b_init(&c, &p);
  else
    tsrl_blake2b_init_key(&c, &p, key.data());
  tsrl_blake2b_update(&c, in.data(), in.size());
  // The final call is given no buffer size; this must match the digest length stored in p above.
  Bytes md(outlen);
  tsrl_blake2b_final(md.data(), &c);
  return md;
}

// The BLAKE2s form of b2b(), with the same order of calls; here digest and key are limited to 32
// bytes each.
Bytes b2s(size_t outlen, const Bytes& key, const Bytes& in) {
  BLAKE2S_PARAM p;
  tsrl_blake2s_param_init(&p);
  tsrl_blake2s_param_set_digest_length(&p, static_cast<uint8_t>(outlen));
  tsrl_blake2s_param_set_key_length(&p, static_cast<uint8_t>(key.size()));
  BLAKE2S_CTX c;
  if (key.empty())
    tsrl_blake2s_init(&c, &p);
  else
    tsrl_blake2s_init_key(&c, &p, key.data());
  tsrl_blake2s_update(&c, in.data(), in.size());
  Bytes md(outlen);
  tsrl_blake2s_final(md.data(), &c);
  return md;
}

// RFC 7693 appendix E: the deterministic Fibonacci sequence of the self-test.
Bytes selftest_seq(size_t len, uint32_t seed) {
  Bytes out(len);
  // The arithmetic wraps modulo 2^32. For seed 3, a starts as 0x9C07E307, so the first sums are
  // 0x9C07E308 and 0x9C07E309 and the first two output bytes are both 0x9C.
  uint32_t a = 0xDEAD4BAD * seed, b = 1;
  for (size_t i = 0; i < len; ++i) {
    const uint32_t t = a + b;
    a = b;
    b = t;
    out[i] = static_cast<unsigned char>(t >> 24);
  }
  return out;
}

TEST(Blake2, Rfc7693Examples) {
  // Appendices A and B.
  EXPECT_EQ(to_hex(b2b(64, {}, bytes_of("abc"))),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  EXPECT_EQ(to_hex(b2s(32, {}, bytes_of("abc"))),
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  // The empty message: one compression of a zero block with counter 0 and the last-block flag.
  EXPECT_EQ(to_hex(b2s(32, {}, {})),
            "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
}

// RFC 7693 appendix E: the hash of keyed and unkeyed digests over several output and input
// lengths covers the key block, the short outputs and the buffered last block.
TEST(Blake2, Rfc7693SelfTest) {
  {
    // The grand hash absorbs 48 digests (4 output lengths, 6 input lengths, unkeyed and keyed) in
    // loop order. Changing a length, the order or one digest byte changes the single value
    // compared at the end, which does not tell which case differed.
    BLAKE2B_PARAM p;
    tsrl_blake2b_param_init(&p);
    tsrl_blake2b_param_set_digest_length(&p, 32);
    BLAKE2B_CTX grand;
    tsrl_blake2b_init(&grand, &p);
    for (size_t outlen : {20, 32, 48, 64}) {
      // 128 fills one block exactly, 129 spills one byte into a second, 255 is one byte short of
      // two blocks, and 1024 is eight whole blocks.
      for (size_t inlen : {0, 3, 128, 129, 255, 1024}) {
        const Bytes in = selftest_seq(inlen, static_cast<uint32_t>(inlen));
        Bytes md = b2b(outlen, {}, in);
        tsrl_blake2b_update(&grand, md.data(), md.size());
        // The unkeyed digest goes in first, then the keyed one. The key is as long as the digest
        // and is generated with that length as its seed.
        md = b2b(outlen, selftest_seq(outlen, static_cast<uint32_t>(outlen)), in);
        tsrl_blake2b_update(&grand, md.data(), md.size());
      }
    }
    unsigned char res[32];
    tsrl_blake2b_final(res, &grand);
    EXPECT_EQ(to_hex(res, 32), "c23a7800d98123bd10f506c61e29da5603d763b8bbad2e737f5e765a7bccd475");
  }
  {
    BLAKE2S_PARAM p;
    // No digest length is set here because the BLAKE2s default is already the 32 bytes that res
    // holds.
    tsrl_blake2s_param_init(&p);
    BLAKE2S_CTX grand;
    tsrl_blake2s_init(&grand, &p);
    for (size_t outlen : {16, 20, 28, 32}) {
      // 64 and 65 take the place of 128 and 129, as the BLAKE2s block is half as long.
      for (size_t inlen : {0, 3, 64, 65, 255, 1024}) {
        const Bytes in = selftest_seq(inlen, static_cast<uint32_t>(inlen));
        Bytes md = b2s(outlen, {}, in);
        tsrl_blake2s_update(&grand, md.data(), md.size());
        md = b2s(outlen, selftest_seq(outlen, static_cast<uint32_t>(outlen)), in);
        tsrl_blake2s_update(&grand, md.data(), md.size());
      }
    }
    unsigned char res[32];
    tsrl_blake2s_final(res, &grand);
    EXPECT_EQ(to_hex(res, 32), "6a411f08ce25adcdfb02aba641451cec53c598b24f4fc787fbdc88797f4c1dfe");
  }
}

TEST(Blake2, CryptoppVectors) {
  for (const char* file : {"blake2b.txt", "blake2s.txt"}) {
    // "blake2" takes up indexes 0 to 5, so index 6 is the letter that tells the two variants
    // apart.
    const bool is_b = file[6] == 'b';
    size_t checked = 0;
    bool ok = false;
    const auto records = tsrl::test::read_cryptopp_vectors(file, &ok);
    TSRL_NEED_CRYPTOPP(ok, file);
    for (const auto& r : records) {
      const Bytes msg = bytes_of(r.at("Message"));
      const Bytes want = bytes_of(r.at("Digest"));
      // A record without a Key field is hashed unkeyed. The output length is taken from the size
      // of the expected digest.
      const Bytes key = r.count("Key") ? bytes_of(r.at("Key")) : Bytes{};
      const Bytes got = is_b ? b2b(want.size(), key, msg) : b2s(want.size(), key, msg);
      // Records with another Test value are negative cases, whose listed digest must not come out.
      if (r.at("Test") == "Verify")
        EXPECT_EQ(to_hex(got), to_hex(want)) << file << " message length " << msg.size();
      else
        EXPECT_NE(to_hex(got), to_hex(want)) << file;
      ++checked;
    }
    // Without a lower bound, a file that parsed to no records would pass without checking
    // anything.
    EXPECT_GT(checked, 50u) << file;
  }
}

TEST(Blake2, SplitsAlignmentPageEnd) {
  tsrl::test::check_splits<B2b>();
  tsrl::test::check_alignment_and_page_end<B2b>();
  tsrl::test::check_splits<B2s>();
  tsrl::test::check_alignment_and_page_end<B2s>();
}

// A message of whole blocks leaves its last block buffered for the final; a zero-length update
// after it changes nothing.
TEST(Blake2, LastBlockStaysBuffered) {
  for (size_t n : {128, 256}) {
    const Bytes msg = tsrl::test::pattern(n);
    BLAKE2B_CTX c;
    B2b::init(&c);
    tsrl_blake2b_update(&c, msg.data(), n);
    // BLAKE2 compresses its last block with a flag set, and update can't know whether more input
    // follows, so a full buffer has to wait. With n = 256 the first block is compressed, t[0] is
    // 128 and the other 128 bytes stay buffered.
    EXPECT_EQ(c.buflen, 128u);
    EXPECT_EQ(c.t[0], n - 128);
    // The buffer is full at this point; were it flushed here, the last block would be compressed
    // without its flag and the digest would differ.
    tsrl_blake2b_update(&c, msg.data(), 0);
    EXPECT_EQ(to_hex(B2b::final(&c)), to_hex(b2b(64, {}, msg)));
  }
  for (size_t n : {64, 128}) {
    const Bytes msg = tsrl::test::pattern(n);
    BLAKE2S_CTX c;
    B2s::init(&c);
    tsrl_blake2s_update(&c, msg.data(), n);
    EXPECT_EQ(c.buflen, 64u);
    EXPECT_EQ(c.t[0], n - 64);
  }
}

// The output length is part of the parameter block: a short digest is not a truncation. Outputs
// that are not whole words go through the scratch buffer and write exactly their length.
TEST(Blake2, ShortOutputsAndWipe) {
  const Bytes msg = bytes_of("abc");
  for (size_t outlen : {1, 17, 31}) {
    const Bytes s = b2s(outlen, {}, msg);
    // Each byte is two hex characters, so 17 bytes compare as 34 characters. At outlen 1 only one
    // byte is compared, which suits this fixed message; another could match by chance.
    EXPECT_NE(to_hex(s), to_hex(b2s(32, {}, msg)).substr(0, 2 * outlen));
    BLAKE2S_PARAM p;
    tsrl_blake2s_param_init(&p);
    tsrl_blake2s_param_set_digest_length(&p, static_cast<uint8_t>(outlen));
    BLAKE2S_CTX c;
    tsrl_blake2s_init(&c, &p);
    tsrl_blake2s_update(&c, msg.data(), msg.size());
    // The buffer is longer than the largest BLAKE2s digest and filled with 0xAA, so a write past
    // outlen shows up in the loop below.
    Bytes out(40, 0xAA);
    tsrl_blake2s_final(out.data(), &c);
    EXPECT_EQ(to_hex(out.data(), outlen), to_hex(s));
    for (size_t i = outlen; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA) << i;
    // The comparison spans the whole struct, so the buffer, the counters and the lengths must all
    // be zero after the final.
    const BLAKE2S_CTX zero{};
    EXPECT_EQ(std::memcmp(&c, &zero, sizeof(c)), 0) << "state wiped";
  }
  for (size_t outlen : {1, 33, 63}) {
    const Bytes b = b2b(outlen, {}, msg);
    EXPECT_NE(to_hex(b), to_hex(b2b(64, {}, msg)).substr(0, 2 * outlen));
  }
}

// A key of length 0 through the keyed initialisation hashes an extra zero block.
TEST(Blake2, EmptyKeyIsNotUnkeyed) {
  BLAKE2B_PARAM p;
  tsrl_blake2b_param_init(&p);
  BLAKE2B_CTX keyed, plain;
  // The key length in p is still its default 0, so the null pointer stands for a key with no
  // bytes.
  tsrl_blake2b_init_key(&keyed, &p, nullptr);
  tsrl_blake2b_init(&plain, &p);
  unsigned char a[64], b[64];
  tsrl_blake2b_final(a, &keyed);
  tsrl_blake2b_final(b, &plain);
  EXPECT_NE(to_hex(a, 64), to_hex(b, 64));
  // With the same parameter block, the keyed state equals that of a plain hash fed one 128-byte
  // block of zeros: the empty key padded to a full block.
  EXPECT_EQ(to_hex(a, 64), to_hex(b2b(64, {}, Bytes(128, 0))));
}

// Salt and personalisation enter the initial state; each setter zero-fills its field.
TEST(Blake2, SaltAndPersonal) {
  BLAKE2B_PARAM p;
  tsrl_blake2b_param_init(&p);
  // Stale 0xFF bytes make the zero-filling visible: after a 3-byte salt, the other 13 bytes must
  // read 00.
  std::memset(p.salt, 0xFF, sizeof(p.salt));
  const uint8_t salt[3] = {1, 2, 3};
  tsrl_blake2b_param_set_salt(&p, salt, 3);
  EXPECT_EQ(to_hex(p.salt, 16), "01020300000000000000000000000000");
  tsrl_blake2b_param_set_personal(&p, salt, 3);
  EXPECT_EQ(to_hex(p.personal, 16), "01020300000000000000000000000000");
  BLAKE2S_PARAM q;
  tsrl_blake2s_param_init(&q);
  // Reads the struct as 32 raw bytes, so its layout must have no padding. The leading 20 00 01 01
  // are digest length 32, key length 0, fanout 1 and depth 1.
  EXPECT_EQ(to_hex(reinterpret_cast<unsigned char*>(&q), 32),
            "2000010100000000000000000000000000000000000000000000000000000000");
  tsrl_blake2s_param_set_personal(&q, salt, 3);
  EXPECT_EQ(to_hex(q.personal, 8), "0102030000000000");
}

}  // namespace
