// The base64, cipher and digest filter BIOs: the cipher filter against one-shot encryption for
// every split of the input, its final step and status, the base64 filter's line forms and
// armour handling, and the controls of each filter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;

// The 32 bytes suit the longest key used here. AES-128 reads the first 16, triple DES the first 24
// and AES-256 all of them, so one array serves every cipher; likewise the 8-byte IV of triple DES
// is the front of kIv.
constexpr unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// BIO_CTRL_INFO returns the byte count and points p at the BIO's own storage. Nothing is consumed,
// so a test can look before and after a flush. The copy goes by length because ciphertext may hold
// zero bytes.
std::string mem_contents(BIO* mem) {
  char* p = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  return std::string(p, static_cast<size_t>(n));
}

class Filters : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // The reference the filter tests compare against: one update and one final call on a bare
  // context, with no BIO involved. Padding can add up to one block, which the 32 spare bytes of
  // out cover.
  static std::string oneshot(const EVP_CIPHER* c, const std::string& in, int enc) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> out(in.size() + 32);
    int n = 0;
    int m = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, c, nullptr, kKey, kIv, enc), 1);
    EXPECT_EQ(
        EVP_CipherUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())),
        1);
    // The final step writes behind the n bytes of the update, so the result is n + m bytes long.
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n + m));
  }
};

TEST_F(Filters, CipherFilterWritesMatchOneShotForEverySplit) {
  std::mt19937_64 rng(tsrl::test::test_seed());
  const Bytes raw = tsrl::test::random_data(rng, 100);
  const std::string data(raw.begin(), raw.end());
  for (const EVP_CIPHER* c : {EVP_aes_128_cbc(), EVP_aes_256_ctr(), EVP_des_ede3_cbc()}) {
    const std::string want = oneshot(c, data, 1);
    // Both ends are included, giving 101 splits of the 100 bytes. At cut 0 and cut 100 one of the
    // two writes is skipped, so no zero-length write is made.
    for (size_t cut = 0; cut <= data.size(); ++cut) {
      SCOPED_TRACE(cut);
      BIO* mem = BIO_new(BIO_s_mem());
      BIO* enc = BIO_new(BIO_f_cipher());
      ASSERT_EQ(BIO_set_cipher(enc, c, kKey, kIv, 1), 1);
      BIO_push(enc, mem);
      if (cut > 0) {
        EXPECT_EQ(BIO_write(enc, data.data(), static_cast<int>(cut)), static_cast<int>(cut));
      }
      if (cut < data.size()) {
        EXPECT_EQ(BIO_write(enc, data.data() + cut, static_cast<int>(data.size() - cut)),
                  static_cast<int>(data.size() - cut));
      }
      // The flush runs the final step. Before it the CBC output lacks its padded block: 100 bytes
      // become 112 with AES and 104 with triple DES, while CTR stays at 100.
      EXPECT_EQ(BIO_flush(enc), 1);
      EXPECT_EQ(mem_contents(mem), want);
      EXPECT_EQ(BIO_get_cipher_status(enc), 1);
      // The push made mem part of enc's chain, so freeing from the head releases both.
      BIO_free_all(enc);
    }
  }
}

TEST_F(Filters, CipherFilterReadsMatchOneShotForEveryPieceSize) {
  std::mt19937_64 rng(tsrl::test::test_seed());
  const Bytes raw = tsrl::test::random_data(rng, 5000);
  const std::string data(raw.begin(), raw.end());
  const std::string ct = oneshot(EVP_aes_128_cbc(), data, 1);
  // The sizes fall on and beside the 16-byte block, and 6000 asks for more than the whole
  // 5000-byte plaintext in one read.
  for (int piece : {1, 15, 16, 17, 255, 256, 257, 300, 4096, 6000}) {
    SCOPED_TRACE(piece);
    BIO* mem = BIO_new_mem_buf(ct.data(), static_cast<int>(ct.size()));
    BIO* dec = BIO_new(BIO_f_cipher());
    ASSERT_EQ(BIO_set_cipher(dec, EVP_aes_128_cbc(), kKey, kIv, 0), 1);
    BIO_push(dec, mem);
    std::string got;
    std::string buf(static_cast<size_t>(piece), '\0');
    int n;
    while ((n = BIO_read(dec, buf.data(), piece)) > 0)
      got.append(buf.data(), static_cast<size_t>(n));
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    // The read loop ends on 0 and on an error alike; only the status tells whether the final step
    // accepted the padding.
    EXPECT_EQ(BIO_get_cipher_status(dec), 1);
    EXPECT_EQ(BIO_eof(dec), 1);
    BIO_free_all(dec);
  }
}

TEST_F(Filters, CipherFilterHoldsTheLastBlockUntilFlush) {
  const std::string data(5000, 'x');
  BIO* mem = BIO_new(BIO_s_mem());
  BIO* enc = BIO_new(BIO_f_cipher());
  ASSERT_EQ(BIO_set_cipher(enc, EVP_aes_128_cbc(), kKey, kIv, 1), 1);
  BIO_push(enc, mem);
  EXPECT_EQ(BIO_write(enc, data.data(), 5000), 5000);
  // 5000 is 312 whole blocks (4992 bytes) and 8 bytes over. Those 8 wait in the filter until the
  // flush pads them to 16, giving 5008.
  EXPECT_EQ(mem_contents(mem).size(), 4992u);
  EXPECT_EQ(BIO_flush(enc), 1);
  EXPECT_EQ(mem_contents(mem).size(), 5008u);
  EXPECT_EQ(mem_contents(mem), oneshot(EVP_aes_128_cbc(), data, 1));
  BIO_free_all(enc);
}

TEST_F(Filters, CipherFilterWrongKeyFailsTheFinalStep) {
  // Fixed data, keys and IV make the outcome repeatable. With random input a wrong key would now
  // and then decrypt to valid padding and the final step would succeed.
  const std::string data(100, 'y');
  const std::string ct = oneshot(EVP_aes_128_cbc(), data, 1);
  unsigned char wrong[16] = {0};
  BIO* mem = BIO_new_mem_buf(ct.data(), static_cast<int>(ct.size()));
  BIO* dec = BIO_new(BIO_f_cipher());
  ASSERT_EQ(BIO_set_cipher(dec, EVP_aes_128_cbc(), wrong, kIv, 0), 1);
  BIO_push(dec, mem);
  char buf[256];
  int total = 0;
  int n;
  while ((n = BIO_read(dec, buf, sizeof(buf))) > 0) total += n;
  // The 100 bytes were padded to 112, seven blocks, of which six are delivered before the final
  // step fails.
  EXPECT_EQ(total, 96);  // everything but the held-back last block
  EXPECT_EQ(BIO_get_cipher_status(dec), 0);
  BIO_free_all(dec);
}

TEST_F(Filters, CipherFilterWithoutCipherOrNextBio) {
  BIO* dec = BIO_new(BIO_f_cipher());
  char buf[16];
  // With no cipher set, both directions return 0 and not a negative value.
  EXPECT_EQ(BIO_read(dec, buf, sizeof(buf)), 0);
  EXPECT_EQ(BIO_write(dec, "abc", 3), 0);
  BIO_free(dec);
}

TEST_F(Filters, Base64LineForms) {
  BIO* mem = BIO_new(BIO_s_mem());
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO_push(b64, mem);
  // 48 bytes are 16 groups of three, which encode to 64 characters: one full line, closed by a
  // newline.
  const std::string data(48, 'A');
  EXPECT_EQ(BIO_write(b64, data.data(), 48), 48);
  EXPECT_EQ(BIO_flush(b64), 1);
  EXPECT_EQ(mem_contents(mem),
            "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\n");
  BIO_free_all(b64);

  mem = BIO_new(BIO_s_mem());
  b64 = BIO_new(BIO_f_base64());
  // The flag goes on before the first write, so the output has no newline at all.
  BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  BIO_push(b64, mem);
  EXPECT_EQ(BIO_write(b64, "abcd", 4), 4);
  // Only whole groups of three are written at once: "abc" comes out as four characters, and "d"
  // stays in the filter until the flush pads it with "==".
  EXPECT_EQ(mem_contents(mem), "YWJj");
  EXPECT_EQ(BIO_flush(b64), 1);
  EXPECT_EQ(mem_contents(mem), "YWJjZA==");
  BIO_free_all(b64);
}

// Decodes text to its end in reads of up to 100 bytes. *last receives the result of the read that
// ended the loop, 0 for a clean end and -1 for an error. The memory BIO reads text in place, so
// text must outlive the chain.
std::string b64_read_all(const std::string& text, int* last) {
  BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO_push(b64, mem);
  std::string out;
  char buf[100];
  int n;
  while ((n = BIO_read(b64, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  *last = n;
  EXPECT_EQ(BIO_eof(b64), 1);
  BIO_free_all(b64);
  return out;
}

TEST_F(Filters, Base64ReaderSkipsArmourAndLongLines) {
  int last = 0;
  // The base64 line after the END line is not delivered; decoding stops with the first block.
  EXPECT_EQ(b64_read_all("-----BEGIN X-----\naGVsbG8=\n-----END X-----\nbm90IHRoaXM=\n", &last),
            "hello");
  EXPECT_EQ(last, 0);
  // An armour line longer than the read buffer is skipped to its end.
  EXPECT_EQ(b64_read_all("-----BEGIN " + std::string(3000, 'X') + "-----\naGVsbG8=\n", &last),
            "hello");
  // A last group left open is an error once the input ends; the whole groups before it are
  // the data, as they would be had the source handed them out one at a time.
  EXPECT_EQ(b64_read_all("aGVsbG8\n", &last), "hel");
  // The seven characters make one whole group, "aGVs", and three left over without the "=" that
  // would close them.
  EXPECT_EQ(last, -1);
}

TEST_F(Filters, DigestFilterControls) {
  BIO* mdb = BIO_new(BIO_f_md());
  const EVP_MD* got = nullptr;
  ASSERT_EQ(BIO_set_md(mdb, EVP_sha256()), 1);
  EXPECT_EQ(BIO_get_md(mdb, &got), 1);
  EXPECT_EQ(EVP_MD_get_type(got), EVP_MD_get_type(EVP_sha256()));
  BIO* mem = BIO_new(BIO_s_mem());
  BIO_push(mdb, mem);
  // The filter hashes the bytes while passing them on to mem.
  EXPECT_EQ(BIO_write(mdb, "abc", 3), 3);
  // A copy of the chain digests on from the same state.
  BIO* copy = BIO_dup_chain(mdb);
  ASSERT_NE(copy, nullptr);
  unsigned char a[32];
  unsigned char b[32];
  // BIO_gets finishes the digest and returns its length, so the buffer must hold all 32 bytes of
  // SHA-256. The copy was taken before this call and is finished separately.
  EXPECT_EQ(BIO_gets(mdb, reinterpret_cast<char*>(a), 32), 32);
  EXPECT_EQ(BIO_gets(copy, reinterpret_cast<char*>(b), 32), 32);
  // SHA-256("abc"), FIPS 180-2 appendix B.1.
  EXPECT_EQ(tsrl::test::to_hex(a, 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(tsrl::test::to_hex(b, 32), tsrl::test::to_hex(a, 32));
  // Reset restarts the digest.
  EXPECT_EQ(BIO_reset(mdb), 1);
  // Had the reset kept the old state, this would give the digest of "abcabc" and the comparison
  // below would fail.
  EXPECT_EQ(BIO_write(mdb, "abc", 3), 3);
  EXPECT_EQ(BIO_gets(mdb, reinterpret_cast<char*>(a), 32), 32);
  EXPECT_EQ(tsrl::test::to_hex(a, 32),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The copy has a memory BIO of its own, so each chain is freed separately.
  BIO_free_all(copy);
  BIO_free_all(mdb);
}

}  // namespace
