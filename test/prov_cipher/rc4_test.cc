// RC4, RC4-40 and RC4-HMAC-MD5 of the legacy provider through their dispatch tables. The TLS
// records of RC4-HMAC-MD5 are checked against records built by hand: RC4 over the payload and
// its HMAC-MD5 (RFC 2104, from the MD5 primitive, pinned to RFC 2202) over header and payload.
#include "tessrel/rc4.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cipher_support.h"
#include "internal/ciphers_legacy.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/md5.h"
#include "tessrel/proverr.h"

namespace {

using namespace tsrl::test::cipher;

// Checks the RC4 ciphers against published key streams and against TLS records sealed by hand. The
// helpers build HMAC-MD5 and the record header from the MD5 and RC4 primitives, and the fixture
// further down joins them into the expected sealed records. For each record a test sets the header
// through "tlsaad" and then makes one update covering payload and MAC. The RC4 stream runs on from
// record to record, so records must be processed in order on one context.
class Rc4Prov : public tsrl::test::OpenerTest {};

Bytes md5(const Bytes& m) {
  Bytes d(16);
  MD5_CTX c;
  MD5_Init(&c);
  MD5_Update(&c, m.data(), m.size());
  MD5_Final(d.data(), &c);
  return d;
}

// The key is taken by value because it is reshaped to MD5's 64-byte block: an 80-byte key is first
// hashed to 16 bytes, then filled with zeros to 64. Shorter keys are only filled.
Bytes hmac_md5(Bytes key, const Bytes& msg) {
  if (key.size() > 64) key = md5(key);
  key.resize(64, 0);
  Bytes inner(64), outer(64);
  for (size_t i = 0; i < 64; ++i) {
    inner[i] = key[i] ^ 0x36;
    outer[i] = key[i] ^ 0x5c;
  }
  inner.insert(inner.end(), msg.begin(), msg.end());
  const Bytes ih = md5(inner);
  outer.insert(outer.end(), ih.begin(), ih.end());
  return md5(outer);
}

// RC4_crypt advances the schedule, so a second call with the same ks continues the key stream
// instead of restarting it.
Bytes rc4(RC4_KEY* ks, const Bytes& in) {
  Bytes out(in.size());
  RC4_crypt(ks, in.size(), in.data(), out.data());
  return out;
}

Bytes counting(size_t n, unsigned start) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(start + 13 * i);
  return b;
}

// A TLS header: sequence number, type 23, version 3.1, length.
Bytes tls_header(uint64_t seq, size_t len) {
  Bytes h(13);
  // Writes the sequence number most significant byte first: the shift goes from 56 down to 0, so
  // sequence 1 becomes seven zero bytes and then 01.
  for (int i = 0; i < 8; ++i) h[i] = static_cast<unsigned char>(seq >> (56 - 8 * i));
  h[8] = 23;
  h[9] = 3;
  h[10] = 1;
  h[11] = static_cast<unsigned char>(len >> 8);
  h[12] = static_cast<unsigned char>(len);
  return h;
}

// Tests the helper itself before other tests rely on it. The two keys take both paths: 16 bytes is
// used as it is, 80 bytes is hashed first.
TEST(Rc4HmacMd5ByHand, HmacIsPinnedToRfc2202) {
  EXPECT_EQ(to_hex(hmac_md5(Bytes(16, 0x0b), Bytes{'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'})),
            "9294727a3638bb1c13f48ef8158bfc9d");
  const std::string m = "Test Using Larger Than Block-Size Key - Hash Key First";
  EXPECT_EQ(to_hex(hmac_md5(Bytes(80, 0xaa), Bytes(m.begin(), m.end()))),
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

TEST_F(Rc4Prov, PlainStreamsAndConstants) {
  struct Case {
    const TSRL_DISPATCH* table;
    const char* key;
    size_t keylen;
    int aead;
  };
  // RFC 6229: the first 16 key-stream bytes of its 40- and 128-bit keys.
  const Case kCases[] = {
      {tsrl_rc4_40_functions, "0102030405", 5, 0},
      {tsrl_rc4_functions, "0102030405060708090a0b0c0d0e0f10", 16, 0},
      {tsrl_rc4_hmac_md5_functions, "0102030405060708090a0b0c0d0e0f10", 16, 1},
  };
  // The last two streams are equal because the key is the same: with no record header set,
  // RC4-HMAC-MD5 must act as plain RC4.
  const char* kStreams[] = {"b2396305f03dc027ccc3524a0a1118a8", "9ac7cc9a609d1ef7b2932899cde41b97",
                            "9ac7cc9a609d1ef7b2932899cde41b97"};
  for (size_t i = 0; i < 3; ++i) {
    const Case& c = kCases[i];
    Dispatch d(c.table);
    size_t keylen = 0, ivlen = 9, blocksize = 0;
    unsigned int mode = 9;
    int aead = 9;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("keylen", &keylen),
                      TSRL_PARAM_construct_size_t("ivlen", &ivlen),
                      TSRL_PARAM_construct_size_t("blocksize", &blocksize),
                      TSRL_PARAM_construct_uint("mode", &mode),
                      TSRL_PARAM_construct_int("aead", &aead),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(d.get<int (*)(TSRL_PARAM*)>(kCipherFuncGetParams)(p), 1);
    EXPECT_EQ(keylen, c.keylen);
    EXPECT_EQ(ivlen, 0u);
    EXPECT_EQ(blocksize, 1u);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(aead, c.aead);
    Ctx x(c.table);
    const Bytes key = hex(c.key);
    ASSERT_EQ(x.init(true, &key, nullptr), 1);
    Bytes out;
    // Encrypting zeros exposes the key stream itself. The cuts send 3, 5 and then 8 bytes, so the
    // position must carry across updates.
    ASSERT_EQ(x.run(Bytes(16, 0), out, {3, 5}), 1);
    EXPECT_EQ(to_hex(out), kStreams[i]);
  }
}

struct Record {
  Bytes header, payload;
};

// Fixes one RC4 key and one MAC key, and rebuilds the expected records from the primitives so that
// sealing, opening and duplication are compared with the same answers.
class Rc4HmacMd5 : public Rc4Prov {
 protected:
  const Bytes key = counting(16, 1);
  const Bytes mackey = counting(20, 50);

  // The first record's payload and a second one, each sealed by hand on one RC4 stream.
  std::vector<Record> records() {
    // The headers carry the payload length without the MAC, which is the form the MAC is computed
    // over.
    return {{tls_header(1, 100), counting(100, 7)}, {tls_header(2, 33), counting(33, 9)}};
  }
  std::vector<Bytes> sealed_by_hand(const Bytes& mac_key) {
    // One schedule serves both records. The first uses up 100 + 16 = 116 key-stream bytes, so the
    // second is right only if the MAC was encrypted too.
    RC4_KEY ks;
    RC4_set_key(&ks, 16, key.data());
    std::vector<Bytes> out;
    for (const Record& r : records()) {
      Bytes m = r.header;
      m.insert(m.end(), r.payload.begin(), r.payload.end());
      Bytes plain = r.payload;
      const Bytes mac = hmac_md5(mac_key, m);
      plain.insert(plain.end(), mac.begin(), mac.end());
      out.push_back(rc4(&ks, plain));
    }
    return out;
  }
};

TEST_F(Rc4HmacMd5, EncryptsRecordsAsBuiltByHand) {
  for (const Bytes& mk : {mackey, counting(80, 3)}) {  // a key longer than a block is hashed
    const auto want = sealed_by_hand(mk);
    Ctx c(tsrl_rc4_hmac_md5_functions);
    ASSERT_EQ(c.init(true, &key, nullptr), 1);
    ASSERT_EQ(c.set_octets("mackey", mk), 1);
    const auto recs = records();
    for (size_t i = 0; i < recs.size(); ++i) {
      ASSERT_EQ(c.set_octets("tlsaad", recs[i].header), 1);
      size_t pad = 0;
      ASSERT_TRUE(c.get_size("tlsaadpad", &pad));
      EXPECT_EQ(pad, 16u);
      // The input holds the payload and room for the MAC.
      Bytes in = recs[i].payload;
      // The filler in the MAC's place must not reach the output; the cipher writes the computed
      // MAC there.
      in.resize(in.size() + 16, 0xEE);
      Bytes out(in.size());
      size_t outl = 0;
      ASSERT_EQ(c.update(out.data(), &outl, out.size(), in.data(), in.size()), 1);
      EXPECT_EQ(outl, in.size());
      EXPECT_EQ(to_hex(out), to_hex(want[i])) << i;
    }
  }
}

TEST_F(Rc4HmacMd5, InPlaceEncryption) {
  const auto want = sealed_by_hand(mackey);
  Ctx c(tsrl_rc4_hmac_md5_functions);
  ASSERT_EQ(c.init(true, &key, nullptr), 1);
  ASSERT_EQ(c.set_octets("mackey", mackey), 1);
  const Record r = records()[0];
  ASSERT_EQ(c.set_octets("tlsaad", r.header), 1);
  Bytes buf = r.payload;
  buf.resize(buf.size() + 16);
  size_t outl = 0;
  // Input and output are the same buffer, so the payload has to be hashed before its bytes are
  // overwritten with ciphertext.
  ASSERT_EQ(c.update(buf.data(), &outl, buf.size(), buf.data(), buf.size()), 1);
  EXPECT_EQ(to_hex(buf), to_hex(want[0]));
}

// Decryption reports the payload; the caller's header is read, not rewritten.
TEST_F(Rc4HmacMd5, DecryptsRecordsAndLeavesTheHeaderAlone) {
  const auto sealed = sealed_by_hand(mackey);
  Ctx c(tsrl_rc4_hmac_md5_functions);
  ASSERT_EQ(c.init(false, &key, nullptr), 1);
  ASSERT_EQ(c.set_octets("mackey", mackey), 1);
  ASSERT_EQ(c.set_uint("tls-version", 0x0301), 1);
  const auto recs = records();
  for (size_t i = 0; i < recs.size(); ++i) {
    // Here the header holds the sealed length, 116 for the first record, while the MAC was made
    // over a header saying 100. The cipher must therefore subtract the 16 MAC bytes before
    // checking.
    Bytes header = tls_header(i + 1, sealed[i].size());
    const Bytes before = header;
    // The parameter points straight at this header, so the comparison after the call would show a
    // length rewritten in place.
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("tlsaad", header.data(), header.size()),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(c.set_params(p), 1);
    EXPECT_EQ(header, before);
    Bytes out(sealed[i].size());
    size_t outl = 0;
    ASSERT_EQ(c.update(out.data(), &outl, out.size(), sealed[i].data(), sealed[i].size()), 1);
    EXPECT_EQ(outl, recs[i].payload.size());
    EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + static_cast<long>(outl))),
              to_hex(recs[i].payload));
  }
}

// A flipped bit fails the MAC: the update fails and no plaintext is left in the output. The
// record stays announced, so a following update of another length fails too.
TEST_F(Rc4HmacMd5, ForgedRecordIsRefusedAndWiped) {
  // With a 100-byte payload these are the first and last payload bytes and the first and last MAC
  // bytes.
  for (size_t flip : {size_t{0}, size_t{99}, size_t{100}, size_t{115}}) {
    auto sealed = sealed_by_hand(mackey);
    sealed[0][flip] ^= 0x01;
    Ctx c(tsrl_rc4_hmac_md5_functions);
    ASSERT_EQ(c.init(false, &key, nullptr), 1);
    ASSERT_EQ(c.set_octets("mackey", mackey), 1);
    ASSERT_EQ(c.set_octets("tlsaad", tls_header(1, sealed[0].size())), 1);
    // A nonzero fill makes the wipe visible: all 116 bytes must be zero afterwards, the MAC's
    // place included.
    Bytes out(sealed[0].size(), 0x77);
    size_t outl = 0;
    EXPECT_EQ(c.update(out.data(), &outl, out.size(), sealed[0].data(), sealed[0].size()), 0);
    EXPECT_EQ(last_reason(), PROV_R_CIPHER_OPERATION_FAILED);
    EXPECT_EQ(out, Bytes(out.size(), 0)) << flip;
    EXPECT_EQ(c.update(out.data(), &outl, out.size(), sealed[0].data(), 20), 0);
    ERR_clear_error();
  }
}

TEST_F(Rc4HmacMd5, RefusedHeadersAndParameters) {
  Ctx c(tsrl_rc4_hmac_md5_functions);
  ASSERT_EQ(c.init(false, &key, nullptr), 1);
  // The header is exactly 13 bytes, so one less and one more are both refused.
  for (size_t n : {12, 14}) {
    EXPECT_EQ(c.set_octets("tlsaad", Bytes(n, 0)), 0) << n;
    EXPECT_EQ(last_reason(), PROV_R_INVALID_DATA);
  }
  // When decrypting, the record must hold the MAC.
  EXPECT_EQ(c.set_octets("tlsaad", tls_header(1, 15)), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_DATA);
  // A length of 16 is the smallest accepted when decrypting: an empty payload followed by its MAC.
  EXPECT_EQ(c.set_octets("tlsaad", tls_header(1, 16)), 1);
  EXPECT_EQ(c.set_size("keylen", 17), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_KEY_LENGTH);
  EXPECT_EQ(c.set_size("keylen", 16), 1);
  EXPECT_EQ(c.set_size("ivlen", 1), 0);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_IV_LENGTH);
  // Encrypting: an update whose length is not the announced payload plus the MAC fails.
  Ctx e(tsrl_rc4_hmac_md5_functions);
  ASSERT_EQ(e.init(true, &key, nullptr), 1);
  // Announces 10 payload bytes, so the update must be 10 + 16 = 26 long. The refused call with 25
  // does not use up the announcement, and 26 then succeeds.
  ASSERT_EQ(e.set_octets("tlsaad", tls_header(1, 10)), 1);
  Bytes in(26), out(26);
  size_t outl = 0;
  EXPECT_EQ(e.update(out.data(), &outl, out.size(), in.data(), 25), 0);
  EXPECT_EQ(last_reason(), PROV_R_CIPHER_OPERATION_FAILED);
  EXPECT_EQ(e.update(out.data(), &outl, out.size(), in.data(), 26), 1);
}

// A duplicate taken between records seals the next record as the original does.
TEST_F(Rc4HmacMd5, DuplicateBetweenRecords) {
  const auto want = sealed_by_hand(mackey);
  Ctx c(tsrl_rc4_hmac_md5_functions);
  ASSERT_EQ(c.init(true, &key, nullptr), 1);
  ASSERT_EQ(c.set_octets("mackey", mackey), 1);
  const auto recs = records();
  ASSERT_EQ(c.set_octets("tlsaad", recs[0].header), 1);
  // Sizes include the MAC: 100 + 16 = 116 here and 33 + 16 = 49 for the second record.
  Bytes in = recs[0].payload, out(116);
  in.resize(116);
  size_t outl = 0;
  ASSERT_EQ(c.update(out.data(), &outl, 116, in.data(), 116), 1);
  Ctx d(c, 0);
  ASSERT_NE(d.get(), nullptr);
  // The original goes first. If the copy shared its key-stream position or MAC state, its own
  // output would no longer match.
  for (Ctx* x : {&c, &d}) {
    ASSERT_EQ(x->set_octets("tlsaad", recs[1].header), 1);
    Bytes in2 = recs[1].payload, out2(49);
    in2.resize(49);
    ASSERT_EQ(x->update(out2.data(), &outl, 49, in2.data(), 49), 1);
    EXPECT_EQ(to_hex(out2), to_hex(want[1]));
  }
}

}  // namespace
