// EVP_BytesToKey against a chain of nettle-hash calls, the digest filter against nettle-hash,
// and the base64 filter against coreutils' base64 (-w 64 and -d), over memory BIOs, a file BIO
// and pieces of every size.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "internal/x509.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

using namespace tsrl::test;

// Runs the library and an external peer tool on the same input and compares the results byte for
// byte. SetUp finds the two tools and skips the test if either is missing, so the test bodies can
// use both paths freely. hash gives the peer's raw digest, which serves the key derivation test
// and the digest filter test, while b64_encode and b64_decode drive the base64 filter for the
// remaining tests. Input and chunk sizes come from a generator seeded by test_seed.
class FilterPeer : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    nettle_ = find_tool("nettle-hash");
    base64_ = find_tool("base64");
    if (nettle_.empty() || base64_.empty()) GTEST_SKIP() << "nettle-hash or base64 missing";
  }
  std::string hash(const char* alg, const std::string& in) {
    // --raw makes the tool print the digest as bytes, not hex, so the result can be fed straight
    // back in as the next input of a chain.
    const ToolResult r = run_tool({nettle_, "-a", alg, "--raw"}, in);
    EXPECT_EQ(r.status, 0);
    return r.out;
  }
  std::string nettle_;
  std::string base64_;
};

TEST_F(FilterPeer, BytesToKeyFollowsTheDigestChain) {
  // The literal holds no zero byte, so the string keeps all eight salt bytes. EVP_BytesToKey gets
  // the salt as a bare pointer with no length.
  const std::string salt = "\x01\x02\x03\x04\x05\x06\x07\x08";
  const std::string data = "my password";
  struct Case {
    const char* alg;
    const EVP_MD* (*md)();
    const EVP_CIPHER* (*cipher)();
    int count;
    bool salted;
  };
  // The rows vary how many digests are needed. 3DES needs 24 + 8 = 32 bytes, two MD5 blocks;
  // AES-256 needs 32 + 16 = 48, three MD5 blocks or three SHA-1 blocks with 12 bytes left over;
  // RC4 has no IV, so one MD5 block is enough.
  const Case cases[] = {
      {"md5", EVP_md5, EVP_des_ede3_cbc, 1, true},
      {"md5", EVP_md5, EVP_aes_256_cbc, 3, true},
      {"sha1", EVP_sha1, EVP_aes_128_cbc, 1, false},
      {"sha1", EVP_sha1, EVP_aes_256_cbc, 2, true},
      {"md5", EVP_md5, EVP_rc4, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.alg) + " count " + std::to_string(c.count));
    const int klen = EVP_CIPHER_get_key_length(c.cipher());
    const int ivlen = EVP_CIPHER_get_iv_length(c.cipher());
    // D_i = H^count(D_{i-1} || data || salt), concatenated until key and IV are filled.
    std::string stream;
    // Empty in the first round, so D_1 covers just the data and the optional salt.
    std::string prev;
    while (stream.size() < static_cast<size_t>(klen + ivlen)) {
      std::string d = hash(c.alg, prev + data + (c.salted ? salt : ""));
      // The hash above already counts as the first pass, hence the start at 1: a count of 3 adds
      // two more passes.
      for (int i = 1; i < c.count; ++i) d = hash(c.alg, d);
      stream += d;
      // The chain carries the digest after all its passes, not the first one.
      prev = d;
    }
    unsigned char key[64];
    unsigned char iv[16];
    ASSERT_EQ(
        EVP_BytesToKey(c.cipher(), c.md(),
                       c.salted ? reinterpret_cast<const unsigned char*>(salt.data()) : nullptr,
                       reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size()), c.count, key, iv),
        klen);
    EXPECT_EQ(
        to_hex(key, static_cast<size_t>(klen)),
        to_hex(reinterpret_cast<const unsigned char*>(stream.data()), static_cast<size_t>(klen)));
    // The IV continues where the key stopped, in the middle of a digest if need be: for AES-256
    // with SHA-1 it starts at byte 32 of the stream, inside the second 20-byte block.
    EXPECT_EQ(to_hex(iv, static_cast<size_t>(ivlen)),
              to_hex(reinterpret_cast<const unsigned char*>(stream.data()) + klen,
                     static_cast<size_t>(ivlen)));
  }
}

TEST_F(FilterPeer, DigestFilterOverMemoryAndFile) {
  std::mt19937_64 rng(test_seed());
  const Bytes data = tsrl::test::random_data(rng, 10000);
  const std::string text(data.begin(), data.end());
  for (const auto& [alg, md] : {std::pair{"sha256", EVP_sha256()}, std::pair{"sha1", EVP_sha1()},
                                std::pair{"sha512", EVP_sha512()}}) {
    SCOPED_TRACE(alg);
    const std::string want = hash(alg, text);
    // Writing through the filter into memory: the data arrives unchanged.
    BIO* mem = BIO_new(BIO_s_mem());
    BIO* mdb = BIO_new(BIO_f_md());
    ASSERT_EQ(BIO_set_md(mdb, md), 1);
    BIO_push(mdb, mem);
    for (size_t off = 0; off < text.size();) {
      // Between 1 and 700 bytes and never past the end, so each round makes progress and the
      // digest has to build up over uneven writes.
      const size_t n = std::min<size_t>(text.size() - off, 1 + rng() % 700);
      ASSERT_EQ(BIO_write(mdb, text.data() + off, static_cast<int>(n)), static_cast<int>(n));
      off += n;
    }
    char* p = nullptr;
    // The control call returns the stored length and points p into the memory BIO, so the contents
    // must be compared before the chain is freed.
    const long stored = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, static_cast<size_t>(stored)), text);
    char out[EVP_MAX_MD_SIZE];
    // The refused call must leave the digest intact, since the next call on the same filter still
    // has to return it whole.
    EXPECT_EQ(BIO_gets(mdb, out, 8), 0);  // too small for the digest
    const int len = BIO_gets(mdb, out, sizeof(out));
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), want);
    BIO_free_all(mdb);
  }
  // Reading a file through a chain of two digest filters.
  TempDir dir;
  const std::string path = dir.write("data.bin", text);
  BIO* file = BIO_new_file(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  BIO* sha1 = BIO_new(BIO_f_md());
  BIO* sha256 = BIO_new(BIO_f_md());
  BIO_set_md(sha1, EVP_sha1());
  BIO_set_md(sha256, EVP_sha256());
  // BIO_push returns its first argument, so chain is sha256, on top of sha1, on top of the file.
  // One read at the head passes the bytes through both digests.
  BIO* chain = BIO_push(sha256, BIO_push(sha1, file));
  std::string got;
  // An odd size that doesn't divide the data: thirty full buffers hold 9990 bytes, leaving 10 for
  // a short last read.
  char buf[333];
  int n;
  while ((n = BIO_read(chain, buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, text);
  char out[EVP_MAX_MD_SIZE];
  int len = BIO_gets(sha1, out, sizeof(out));
  EXPECT_EQ(std::string(out, static_cast<size_t>(len)), hash("sha1", text));
  len = BIO_gets(sha256, out, sizeof(out));
  EXPECT_EQ(std::string(out, static_cast<size_t>(len)), hash("sha256", text));
  BIO_free_all(chain);
}

std::string b64_encode(const std::string& in, bool no_nl, std::mt19937_64& rng) {
  BIO* mem = BIO_new(BIO_s_mem());
  BIO* b64 = BIO_new(BIO_f_base64());
  // The flag has to be set before the first write, because it decides whether line breaks go into
  // the output.
  if (no_nl) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  BIO_push(b64, mem);
  for (size_t off = 0; off < in.size();) {
    const size_t n = std::min<size_t>(in.size() - off, 1 + rng() % 300);
    EXPECT_EQ(BIO_write(b64, in.data() + off, static_cast<int>(n)), static_cast<int>(n));
    off += n;
  }
  // Ends the text: one or two bytes left over from the last group of three are written with their
  // padding only now.
  EXPECT_EQ(BIO_flush(b64), 1);
  char* p = nullptr;
  std::string out(p = nullptr, 0);
  out.assign(p, 0);
  const long len = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  out.assign(p, static_cast<size_t>(len));
  BIO_free_all(b64);
  return out;
}

// Decodes through the base64 filter in reads of `piece` bytes; -1 in *status after an error.
std::string b64_decode(const std::string& text, bool no_nl, int piece, int* status) {
  // The loop below stops at the first result that isn't positive and hands it out as the status: 0
  // at the end of the text, negative on an error. Bytes decoded before an error are still
  // returned.
  BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  BIO* b64 = BIO_new(BIO_f_base64());
  if (no_nl) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  BIO_push(b64, mem);
  std::string out;
  std::string buf(static_cast<size_t>(piece), '\0');
  int n;
  while ((n = BIO_read(b64, buf.data(), piece)) > 0) out.append(buf.data(), static_cast<size_t>(n));
  *status = n;
  BIO_free_all(b64);
  return out;
}

TEST_F(FilterPeer, Base64FilterMatchesCoreutils) {
  std::mt19937_64 rng(test_seed());
  // Lengths 1, 2 and 3 give two, one and no padding characters. 48 bytes fill exactly one line of
  // 64 characters, so 47 and 49 test either side of a line break.
  for (size_t len : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 1000u, 1024u, 3000u, 5000u}) {
    SCOPED_TRACE(len);
    const Bytes data = tsrl::test::random_data(rng, len);
    const std::string text(data.begin(), data.end());
    const ToolResult wrapped = run_tool({base64_, "-w", "64"}, text);
    const ToolResult flat = run_tool({base64_, "-w", "0"}, text);
    ASSERT_EQ(wrapped.status, 0);
    EXPECT_EQ(b64_encode(text, false, rng), wrapped.out);
    EXPECT_EQ(b64_encode(text, true, rng), flat.out);
    int status = 0;
    // Pieces of 1 byte are smaller than a decoded group of three, so the filter has to keep the
    // rest for later reads.
    for (int piece : {1, 7, 64, 1000}) {
      EXPECT_EQ(b64_decode(wrapped.out, false, piece, &status), text) << piece;
      EXPECT_EQ(status, 0);
      EXPECT_EQ(b64_decode(flat.out, true, piece, &status), text) << piece;
    }
    // CR LF line ends and an armour line before the text decode alike.
    std::string crlf;
    for (char ch : wrapped.out) {
      if (ch == '\n') crlf += '\r';
      crlf += ch;
    }
    EXPECT_EQ(b64_decode(crlf, false, 100, &status), text);
    EXPECT_EQ(b64_decode("-----BEGIN DATA-----\n" + wrapped.out + "-----END DATA-----\n", false,
                         100, &status),
              text);
  }
}

TEST_F(FilterPeer, Base64FilterOnTruncatedAndBrokenText) {
  std::mt19937_64 rng(test_seed());
  const Bytes data = tsrl::test::random_data(rng, 200);
  const std::string wrapped =
      run_tool({base64_, "-w", "64"}, std::string(data.begin(), data.end())).out;
  // Cut at every byte: the decoded prefix is what base64 -d makes of the complete groups, and a
  // cut inside a group ends in -1.
  for (size_t cut = 0; cut <= wrapped.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string part = wrapped.substr(0, cut);
    int status = 0;
    const std::string got = b64_decode(part, false, 50, &status);
    size_t chars = 0;
    // Counts characters without newlines, since only these form groups. A cut of 65 takes the
    // first line and its newline, 64 characters, and is complete; a cut of 66 gives 65 characters
    // and ends inside a group.
    for (char ch : part) chars += ch != '\n';
    // The exit status is not looked at, because the tool also reports cut input as an error; only
    // its output matters here.
    const std::string peer = run_tool({base64_, "-d"}, part.substr(0, part.size())).out;
    if (chars % 4 == 0) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(got, peer);
    } else {
      EXPECT_EQ(status, -1);
      // Only a prefix is required: the peer may also put out bytes from the unfinished group,
      // which the filter holds back.
      EXPECT_EQ(peer.compare(0, got.size(), got), 0);
    }
  }
  // Characters outside the alphabet inside the text end the decoding with an error.
  std::string garbage = wrapped;
  // Index 64 is the first newline, so this hits the sixth character of the second line.
  garbage[70] = '*';
  int status = 0;
  const std::string got = b64_decode(garbage, false, 50, &status);
  EXPECT_LT(got.size(), data.size());
  EXPECT_EQ(run_tool({base64_, "-d"}, garbage).status != 0, true);
}

}  // namespace
