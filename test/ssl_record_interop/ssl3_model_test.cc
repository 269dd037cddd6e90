// SSL 3.0 records against an independent model over python3-pycryptodome, both ways: the model
// seals (with padding bytes of any value, which SSL 3.0 leaves undefined) and the read layer
// opens; the write layer seals, the model opens, and a seal with zero padding bytes is the same
// record byte for byte. AES and Triple DES in CBC mode, RC4 and the null cipher, with SHA-1 and MD5
// MACs, from the providers, and a cipher of the application's own. A bad MAC, a padding length of a
// block or more, and a corrupted byte fail with bad_record_mac.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "support/record_layer.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace rec = tsrl::test::record;

struct Suite {
  const char* model;
  const char* cipher;  // fetched from the providers, or null for the application's own cipher
  const char* digest;
  size_t keylen, ivlen, maclen, block;
};

const Suite kSuites[] = {
    {"aes-sha1", "AES-128-CBC", "SHA1", 16, 16, 20, 16},
    {"aes-md5", "AES-256-CBC", "MD5", 32, 16, 16, 16},
    {"3des-sha1", "DES-EDE3-CBC", "SHA1", 24, 8, 20, 8},
    {"rc4-md5", "RC4", "MD5", 16, 0, 16, 1},
    {"null-sha1", "NULL", "SHA1", 0, 0, 20, 1},
    {"null-md5", "NULL", "MD5", 0, 0, 16, 1},
    // A cipher of the application's own runs outside the providers: the record layer pads and
    // unpads itself.
    {"ident8-sha1", nullptr, "SHA1", 0, 0, 20, 8},
};

std::string name(const Suite& s) { return s.model; }

// The application's cipher: CBC-shaped 8-byte blocks that it passes through unchanged.
int ident_init(EVP_CIPHER_CTX*, const unsigned char*, const unsigned char*, int) { return 1; }
int ident_do(EVP_CIPHER_CTX*, unsigned char* out, const unsigned char* in, size_t n) {
  std::memmove(out, in, n);
  return 1;
}

class Ssl3Model : public tsrl::test::RecordModelTest {
 protected:
  void SetUp() override {
    RecordModelTest::SetUp();
    // RC4 lives in the legacy provider; the default one stays available beside it.
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    deflt_ = TSRL_PROVIDER_load(nullptr, "default");
    ASSERT_NE(legacy_, nullptr);
    ident_ = EVP_CIPHER_meth_new(NID_undef, 8, 0);
    ASSERT_NE(ident_, nullptr);
    ASSERT_EQ(EVP_CIPHER_meth_set_flags(ident_, EVP_CIPH_CBC_MODE), 1);
    ASSERT_EQ(EVP_CIPHER_meth_set_init(ident_, ident_init), 1);
    ASSERT_EQ(EVP_CIPHER_meth_set_do_cipher(ident_, ident_do), 1);
  }
  void TearDown() override {
    EVP_CIPHER_meth_free(ident_);
    TSRL_PROVIDER_unload(legacy_);
    TSRL_PROVIDER_unload(deflt_);
    RecordModelTest::TearDown();
  }

  static Keys keys(std::mt19937_64& rng, const Suite& s) {
    return RecordModelTest::keys(rng, s.keylen, s.ivlen, s.maclen);
  }
  static std::string first_line(const Suite& s, const Keys& k) {
    return std::string(s.model) + " " + field(k.key) + " " + field(k.iv) + " " + field(k.mac) +
           "\n";
  }
  static std::vector<std::string> model(const std::string& input) {
    return RecordModelTest::model(TSRL_SSL3_MODEL, input);
  }
  rec::Spec spec(const Suite& s, const Keys& k, int dir) const {
    rec::Spec sp;
    sp.version = kRlSsl3Version;
    sp.direction = dir;
    sp.level = RLAYER_LEVEL_APPLICATION;
    if (s.cipher != nullptr)
      sp.cipher = s.cipher;
    else
      sp.static_cipher = ident_;
    sp.digest = s.digest;
    sp.key = k.key;
    sp.iv = k.iv;
    sp.mac_key = k.mac;
    sp.transport = wire_;
    // The empty prefix record of CBC suites is tested with TLS 1.0.
    sp.options = kRlOptNoEmptyFragments;
    return sp;
  }

  TSRL_PROVIDER* legacy_ = nullptr;
  TSRL_PROVIDER* deflt_ = nullptr;
  EVP_CIPHER* ident_ = nullptr;
};

// The padding that completes the block after plaintext and MAC: the one length SSL 3.0 allows.
size_t pad_length(const Suite& s, size_t plain_len) {
  return s.block == 1 ? 0 : s.block - 1 - (plain_len + s.maclen) % s.block;
}

TEST_F(Ssl3Model, ModelSealsWithAnyPaddingBytesAndTheReadLayerOpens) {
  const uint64_t seed = tsrl::test::test_seed();
  std::mt19937_64 rng(seed);
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(name(s) + " seed " + std::to_string(seed));
    const Keys k = keys(rng, s);
    std::string input = first_line(s, k);
    std::vector<std::pair<int, Bytes>> sent;
    const size_t lengths[] = {0, 1, 7, 8, 15, 16, 17, 255, 1000, 16384};
    for (size_t i = 0; i < 14; ++i) {
      const size_t len = i < 10 ? lengths[i] : rng() % 3000;
      const int type = i % 3 == 2 ? kRtHandshake : kRtApplicationData;
      sent.push_back({type, tsrl::test::random_data(rng, len)});
      char fill[3];
      std::snprintf(fill, sizeof fill, "%02x", static_cast<unsigned>(rng() & 0xff));
      input += "seal " + std::to_string(type) + " " + (len ? to_hex(sent.back().second) : "-") +
               " " + fill + " " + std::to_string(pad_length(s, len)) + "\n";
    }
    expect_read_back(model(input), sent, spec(s, k, RLAYER_DIR_READ), kRlSsl3Version);
  }
}

TEST_F(Ssl3Model, WriteLayerSealsAsTheModelDoesAndTheModelOpens) {
  const uint64_t seed = tsrl::test::test_seed();
  std::mt19937_64 rng(seed);
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(name(s) + " seed " + std::to_string(seed));
    const Keys k = keys(rng, s);
    rec::Layer l(spec(s, k, RLAYER_DIR_WRITE));
    ASSERT_EQ(l.result, RLAYER_RET_SUCCESS);
    std::string opens = first_line(s, k);
    std::string seals = first_line(s, k);
    std::vector<Bytes> sent, written;
    for (size_t i = 0; i < 10; ++i) {
      const size_t len = i == 0 ? 0 : (i == 1 ? 16384 : rng() % 3000);
      sent.push_back(tsrl::test::random_data(rng, len));
      ASSERT_EQ(rec::write(l.rl, kRtApplicationData, kRlSsl3Version, sent.back()),
                RLAYER_RET_SUCCESS);
      written.push_back(take());
      opens += "open " + to_hex(written.back()) + "\n";
      seals += "seal 23 " + (len ? to_hex(sent.back()) : std::string("-")) + " 00 " +
               std::to_string(pad_length(s, len)) + "\n";
    }
    const std::vector<std::string> opened = model(opens);
    const std::vector<std::string> sealed = model(seals);
    ASSERT_EQ(opened.size(), sent.size());
    ASSERT_EQ(sealed.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(opened[i], "ok 23 " + (sent[i].empty() ? std::string("-") : to_hex(sent[i]))) << i;
      EXPECT_EQ(to_hex(written[i]), sealed[i]) << i;
    }
  }
}

TEST_F(Ssl3Model, BadMacLongPaddingAndCorruptionAreBadRecordMac) {
  const uint64_t seed = tsrl::test::test_seed();
  std::mt19937_64 rng(seed);
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(name(s) + " seed " + std::to_string(seed));
    const Keys k = keys(rng, s);
    const Bytes plain = tsrl::test::random_data(rng, 30);
    const size_t pad = pad_length(s, plain.size());
    const std::string head = first_line(s, k) + "seal 23 " + to_hex(plain) + " 5a ";
    const std::vector<std::string> good = model(head + std::to_string(pad) + "\n");
    ASSERT_EQ(good.size(), 1u);
    const Bytes record = from_hex(good[0]);
    expect_bad_record_mac(from_hex(model(head + std::to_string(pad) + " BADMAC\n")[0]),
                          spec(s, k, RLAYER_DIR_READ), "bad MAC");
    if (s.block > 1) {
      // One more block of padding: well formed for TLS, too long for SSL 3.0.
      expect_bad_record_mac(from_hex(model(head + std::to_string(pad + s.block) + "\n")[0]),
                            spec(s, k, RLAYER_DIR_READ), "padding of a block");
    }
    for (size_t pos : {size_t{0}, size_t{5}, record.size() / 2, record.size() - 1}) {
      Bytes b = record;
      if (pos == 0)
        b[0] = kRtHandshake;  // the type is covered by the MAC
      else
        b[pos] ^= 0x01;
      expect_bad_record_mac(b, spec(s, k, RLAYER_DIR_READ), "byte " + std::to_string(pos));
    }
  }
}

}  // namespace
