// The header rules of Microsoft key blobs and PVK files, and the keys the blob writer refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/pvk.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/rsa.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;

// Fixture for the header and writer rules. The tests compare the whole error queue with an
// expected list, so a stale entry from an earlier call would fail an unrelated check; reasons()
// therefore drains the queue as it reads.
class KeyBlobRules : public tsrl::test::OpenerTest {
 protected:
  // A fatal assertion can leave a test before reasons() has run, so whatever is still queued is
  // dropped here, ahead of the base class's own teardown.
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // The reasons queued, oldest first; clears the queue.
  static std::vector<int> reasons() {
    std::vector<int> out;
    for (unsigned long e; (e = ERR_get_error()) != 0;) out.push_back(ERR_GET_REASON(e));
    return out;
  }
};

// type, version, reserved, key algorithm, magic, bit length (1024), all little-endian.
std::string blob_header(const char* type, const char* version, const char* magic) {
  // The fields take 1 + 1 + 2 + 4 + 4 + 4 = 16 bytes. The key algorithm stays the same for the DSA
  // rows too, and those are still expected to parse, so RSA and DSA are told apart by the magic.
  return std::string(type) + version + "0000" + "00a40000" + magic + "00040000";
}
// In the accepted rows the magics ending in 31 go with type 06 (public) and those ending in 32
// with type 07 (private); crossing them is an error.
constexpr char kRsa1[] = "52534131";
constexpr char kRsa2[] = "52534132";
constexpr char kDss1[] = "44535331";
constexpr char kDss2[] = "44535332";

// isdss and ispub are passed by pointer and work both ways: -1 accepts either kind and is replaced
// by the kind found, while 0 or 1 demands that kind.
TEST_F(KeyBlobRules, BlobHeaders) {
  const struct {
    const char* what;
    std::string hex;
    int isdss, ispub;  // expectations in
    // 1 for a parsed header and 0 for a refused one, but -1 for a magic that is not known at all.
    int rv;
    std::vector<int> reasons;
    // The values after the call, checked on failure as well. They show how far parsing got:
    // version 3 already has ispub 0, because the type byte is taken before the version is checked,
    // while isdss is still -1.
    int isdss_out, ispub_out;
  } cases[] = {
      {"RSA public", blob_header("06", "02", kRsa1), -1, -1, 1, {}, 0, 1},
      {"RSA private", blob_header("07", "02", kRsa2), -1, -1, 1, {}, 0, 0},
      {"DSA public", blob_header("06", "02", kDss1), -1, -1, 1, {}, 1, 1},
      {"DSA private", blob_header("07", "02", kDss2), -1, 0, 1, {}, 1, 0},
      {"15 bytes", blob_header("07", "02", kRsa2).substr(0, 30), -1, -1, 0, {}, -1, -1},
      {"type 5", blob_header("05", "02", kRsa2), -1, -1, 0, {}, -1, -1},
      {"public type, private wanted",
       blob_header("06", "02", kRsa1),
       -1,
       0,
       0,
       {PEM_R_EXPECTING_PRIVATE_KEY_BLOB},
       -1,
       0},
      {"private type, public wanted",
       blob_header("07", "02", kRsa2),
       -1,
       1,
       0,
       {PEM_R_EXPECTING_PUBLIC_KEY_BLOB},
       -1,
       1},
      {"version 3", blob_header("07", "03", kRsa2), -1, -1, 0, {PEM_R_BAD_VERSION_NUMBER}, -1, 0},
      {"public type, private magic",
       blob_header("06", "02", kRsa2),
       -1,
       -1,
       0,
       {PEM_R_EXPECTING_PUBLIC_KEY_BLOB},
       -1,
       1},
      {"private type, public magic",
       blob_header("07", "02", kDss1),
       -1,
       -1,
       0,
       {PEM_R_EXPECTING_PRIVATE_KEY_BLOB},
       -1,
       0},
      {"unknown magic",
       blob_header("07", "02", "52534133"),
       -1,
       -1,
       -1,
       {PEM_R_BAD_MAGIC_NUMBER},
       -1,
       0},
      {"DSA, RSA wanted",
       blob_header("07", "02", kDss2),
       0,
       -1,
       0,
       {PEM_R_EXPECTING_RSA_KEY_BLOB},
       0,
       0},
      {"RSA, DSA wanted",
       blob_header("07", "02", kRsa2),
       1,
       -1,
       0,
       {PEM_R_EXPECTING_DSS_KEY_BLOB},
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = from_hex(c.hex);
    const unsigned char* p = b.data();
    unsigned magic = 0;
    unsigned bitlen = 0;
    int isdss = c.isdss;
    int ispub = c.ispub;
    EXPECT_EQ(
        tsrl_do_blob_header(&p, static_cast<unsigned>(b.size()), &magic, &bitlen, &isdss, &ispub),
        c.rv);
    EXPECT_EQ(reasons(), c.reasons);
    EXPECT_EQ(isdss, c.isdss_out);
    EXPECT_EQ(ispub, c.ispub_out);
    // The read pointer moves past the 16 header bytes on success and stays at the start on
    // failure.
    EXPECT_EQ(p - b.data(), c.rv == 1 ? 16 : 0);
    if (c.rv == 1) {
      EXPECT_EQ(bitlen, 1024u);
    }
  }
}

// The arguments are bit length, isdss, ispub. For 1024 bits an RSA public body is a 4-byte
// exponent and a 128-byte modulus; a private one has two full-length numbers and five of half
// length. The fixed DSA parts are 64 bytes in a private body and 44 in a public one, beside two or
// three numbers of p's length.
TEST_F(KeyBlobRules, BodyLengths) {
  EXPECT_EQ(tsrl_blob_length(1024, 0, 1), 4u + 128u);
  EXPECT_EQ(tsrl_blob_length(1024, 0, 0), 4u + 256u + 5u * 64u);
  EXPECT_EQ(tsrl_blob_length(1024, 1, 0), 64u + 256u);
  EXPECT_EQ(tsrl_blob_length(1024, 1, 1), 44u + 384u);
  // N and H round down after adding 7 and 15 bits.
  EXPECT_EQ(tsrl_blob_length(1025, 0, 0), 4u + 2u * 129u + 5u * 65u);
  // Bit lengths near 2^32 do not wrap round to a short body that would pass the size caps.
  EXPECT_EQ(tsrl_blob_length(0xfffffff9u, 0, 1), 4u + 0x20000000u);
  // In 32 bits 0xffffffff + 7 would wrap to 6, and 6 / 8 gives 0 bytes per number. Computed
  // without the wrap it gives 0x20000000, and the whole sum, 0x90000004, still fits an unsigned
  // int.
  EXPECT_EQ(tsrl_blob_length(0xffffffffu, 0, 0), 4u + 2u * 0x20000000u + 5u * 0x10000000u);
  EXPECT_EQ(tsrl_blob_length(0xffffffffu, 1, 1), 44u + 3u * 0x20000000u);
}

TEST_F(KeyBlobRules, BlobReaderFailures) {
  // A public blob where a private key is asked for.
  Bytes pub = from_hex(blob_header("06", "02", kRsa1));
  // 132 is the exact body length for 1024 bits (4 + 128), so the size is right and the kind of key
  // is the sole reason to refuse.
  pub.resize(16 + 132, 1);
  const unsigned char* p = pub.data();
  int isdss = -1;
  int ispub = 0;
  // Two reasons are queued: the header parser's own, then the reader's general one on top.
  EXPECT_EQ(tsrl_b2i_key(&p, static_cast<unsigned>(pub.size()), &isdss, &ispub), nullptr);
  EXPECT_EQ(reasons(),
            (std::vector<int>{PEM_R_EXPECTING_PRIVATE_KEY_BLOB, PEM_R_KEYBLOB_HEADER_PARSE_ERROR}));
  // One byte short of the body.
  ispub = -1;
  // p is passed on as the failed call left it, so this also depends on that failure not having
  // moved it past the header.
  EXPECT_EQ(tsrl_b2i_key(&p, static_cast<unsigned>(pub.size() - 1), &isdss, &ispub), nullptr);
  EXPECT_EQ(reasons(), std::vector<int>{PEM_R_KEYBLOB_TOO_SHORT});
  // A stream blob whose body would pass 102400 bytes: 200000-bit RSA private.
  const Bytes big = from_hex(std::string("0702000000a40000") + kRsa2 + "400d0300");
  // The body would be 4 + 2 * 25000 + 5 * 12500 = 112504 bytes. The stream holds just the 16
  // header bytes, so the expected reason shows that the cap is applied before the body is read.
  BIO* in = BIO_new_mem_buf(big.data(), static_cast<int>(big.size()));
  isdss = ispub = -1;
  EXPECT_EQ(tsrl_b2i_key_bio(in, &isdss, &ispub), nullptr);
  EXPECT_EQ(reasons(), std::vector<int>{PEM_R_HEADER_TOO_LONG});
  BIO_free(in);
}

TEST_F(KeyBlobRules, PvkHeaders) {
  // magic, reserved, key type, encrypted, salt length, key length.
  const struct {
    const char* what;
    std::string hex;
    // Nonzero when the caller has already taken the 4 magic bytes: the header then starts at the
    // reserved field and needs 20 bytes instead of 24.
    int skip_magic;
    int rv;
    // Empty for the rows over the salt and key caps too: those are refused without queueing a
    // reason.
    std::vector<int> reasons;
  } cases[] = {
      {"clear", "1ef1b5b0 00000000 01000000 00000000 00000000 54020000", 0, 1, {}},
      {"salted", "1ef1b5b0 00000000 02000000 01000000 10000000 54020000", 0, 1, {}},
      {"magic consumed", "00000000 02000000 01000000 10000000 54020000", 1, 1, {}},
      {"23 bytes",
       "1ef1b5b0 00000000 01000000 00000000 00000000 540200",
       0,
       0,
       {PEM_R_PVK_TOO_SHORT}},
      {"19 bytes, magic consumed",
       "00000000 02000000 01000000 10000000 540200",
       1,
       0,
       {PEM_R_PVK_TOO_SHORT}},
      {"bad magic",
       "1ef1b5b1 00000000 01000000 00000000 00000000 54020000",
       0,
       0,
       {PEM_R_BAD_MAGIC_NUMBER}},
      {"salt of 10240", "1ef1b5b0 00000000 01000000 01000000 00280000 54020000", 0, 1, {}},
      {"salt of 10241", "1ef1b5b0 00000000 01000000 01000000 01280000 54020000", 0, 0, {}},
      {"key of 102401", "1ef1b5b0 00000000 01000000 00000000 00000000 01900100", 0, 0, {}},
      {"encrypted without salt",
       "1ef1b5b0 00000000 01000000 01000000 00000000 54020000",
       0,
       0,
       {PEM_R_INCONSISTENT_HEADER}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string hex;
    for (char ch : c.hex)
      if (ch != ' ') hex += ch;
    const Bytes b = from_hex(hex);
    const unsigned char* p = b.data();
    // 99 is a filler that no row's header holds, so a key length of 0x254 afterwards must have
    // been written by the call.
    unsigned saltlen = 99;
    unsigned keylen = 99;
    EXPECT_EQ(
        tsrl_do_PVK_header(&p, static_cast<unsigned>(b.size()), c.skip_magic, &saltlen, &keylen),
        c.rv);
    EXPECT_EQ(reasons(), c.reasons);
    if (c.rv == 1) {
      EXPECT_EQ(p, b.data() + b.size());
      EXPECT_EQ(keylen, 0x254u);
    }
  }
}

// The tests hand the result to a set0 function, which takes ownership on success, so they free the
// key and not the number. A failed conversion is reported here but does not stop the calling test.
BIGNUM* bn(const char* hex) {
  BIGNUM* b = nullptr;
  EXPECT_GT(BN_hex2bn(&b, hex), 0);
  return b;
}

TEST_F(KeyBlobRules, WriterRefusesKeysOutsideTheFormat) {
  // A public exponent of 33 bits.
  RSA* rsa = RSA_new();
  ASSERT_EQ(RSA_set0_key(rsa, bn("C5A1F0E3B7D9"), bn("100000001"), nullptr), 1);
  // With a null output pointer nothing is written and the result is the length the blob would
  // have, or -1 for a refused key.
  EXPECT_EQ(tsrl_i2b_key(nullptr, rsa, nullptr, 1), -1);
  EXPECT_EQ(reasons(), std::vector<int>{PEM_R_UNSUPPORTED_KEY_COMPONENTS});
  RSA_free(rsa);
  rsa = RSA_new();
  ASSERT_EQ(RSA_set0_key(rsa, bn("C5A1F0E3B7D9"), bn("FFFFFFFF"), nullptr), 1);
  // FFFFFFFF is the largest exponent that fits the 4-byte field. The 48-bit modulus takes 6 bytes,
  // after 16 of header.
  EXPECT_EQ(tsrl_i2b_key(nullptr, rsa, nullptr, 1), 16 + 4 + 6);
  RSA_free(rsa);

  // q of 161 bits, then of 160.
  const std::string p64 = std::string(128, 'F');
  for (const char* q :
       {"1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}) {
    DSA* dsa = DSA_new();
    ASSERT_EQ(DSA_set0_pqg(dsa, bn(p64.c_str()), bn(q), bn("2")), 1);
    ASSERT_EQ(DSA_set0_key(dsa, bn("1234"), bn("5678")), 1);
    // 40 hex digits are 160 bits, which fill the 20-byte field for q exactly; the 41-digit value
    // needs one bit more.
    const bool ok = std::string(q).size() == 40;
    EXPECT_EQ(tsrl_i2b_key(nullptr, nullptr, dsa, 0), ok ? 16 + 64 + 128 : -1);
    EXPECT_EQ(reasons(),
              ok ? std::vector<int>{} : std::vector<int>{PEM_R_UNSUPPORTED_KEY_COMPONENTS});
    DSA_free(dsa);
  }
}

// A blob's bit length is its modulus's: a 2047-bit key whose header claims 2048 bits (the body
// has the same size) is refused, public and private, while the true header reads back a key
// that matches its own public key.
TEST_F(KeyBlobRules, BitLengthMustBeTheModulusLength) {
  EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  ASSERT_NE(gen, nullptr);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(gen), 1);
  // 2047 and 2048 bits both round to 256-byte numbers and 128-byte halves, so a false header
  // leaves the body length unchanged and a length check cannot catch it.
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(gen, 2047), 1);
  ASSERT_EQ(EVP_PKEY_generate(gen, &key), 1);
  EVP_PKEY_CTX_free(gen);
  ASSERT_EQ(EVP_PKEY_get_bits(key), 2047);
  for (const bool pub : {false, true}) {
    SCOPED_TRACE(pub ? "public" : "private");
    BIO* out = BIO_new(BIO_s_mem());
    ASSERT_GT(pub ? i2b_PublicKey_bio(out, key) : i2b_PrivateKey_bio(out, key), 0);
    char* data = nullptr;
    const long n = BIO_ctrl(out, BIO_CTRL_INFO, 0, &data);
    // data points into the memory BIO's own buffer, so the bytes must be copied before the BIO is
    // freed.
    Bytes blob(data, data + n);
    BIO_free(out);
    auto read = [pub](const Bytes& b) {
      // The decoder advances a local pointer, so the same blob can be read again after its header
      // is altered.
      const unsigned char* p = b.data();
      return pub ? b2i_PublicKey(&p, static_cast<long>(b.size()))
                 : b2i_PrivateKey(&p, static_cast<long>(b.size()));
    };
    EVP_PKEY* back = read(blob);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(back, key), 1);
    EVP_PKEY_free(back);
    // The bit length starts at offset 12, low byte first: 2047 is 0x07ff, stored as ff 07.
    ASSERT_EQ(blob[12] | blob[13] << 8, 2047);
    blob[12] = 0x00;  // 2048, little-endian
    blob[13] = 0x08;
    EXPECT_EQ(read(blob), nullptr);
    const std::vector<int> queued = reasons();
    ASSERT_FALSE(queued.empty());
    // Just the oldest reason is compared, since the outer decoding layers may queue more after it.
    EXPECT_EQ(queued.front(), PEM_R_INCONSISTENT_HEADER);
  }
  EVP_PKEY_free(key);
}

}  // namespace
