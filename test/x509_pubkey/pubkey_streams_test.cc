// The key types' SubjectPublicKeyInfo through streams and PEM: Wycheproof's RSA, DSA and EC keys
// written as DER and as "PUBLIC KEY" blocks equal the file's DER and PEM texts, and read back.
#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/bio.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

// Takes the DER and PEM texts of one public key from a Wycheproof file and checks that a key
// type's stream functions reproduce both exactly. A table of function pointers lets one template
// run the same steps for RSA, DSA and EC: DER in, DER and PEM out, PEM back in, DER out again,
// then a truncated read. A second test feeds PEM blocks to readers of the wrong type. The fixture
// skips everything when no vector directory is set.
struct Group {
  Bytes der;
  std::string pem;
};

// Reads only the first test group. A file that fails to parse is recorded with EXPECT, since
// ASSERT cannot be used in a function returning a value, and yields an empty Group that round_trip
// stops on.
Group first_group(const std::string& file) {
  std::string err;
  auto doc = json::parse_file(vectors_dir() + "/wycheproof/" + file, &err);
  EXPECT_TRUE(doc) << err;
  if (!doc) return {};
  const json::Value& g = doc->find("testGroups")->array().at(0);
  return {from_hex(g.str("publicKeyDer")), g.str("publicKeyPem")};
}

// Copies the stream's buffer into a string, so the result outlives BIO_free; a zero or negative
// length gives an empty string.
std::string contents(BIO* mem) {
  char* p = nullptr;
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  return std::string(p, static_cast<size_t>(n > 0 ? n : 0));
}

BIO* mem_of(const std::string& s) { return BIO_new_mem_buf(s.data(), static_cast<int>(s.size())); }
BIO* mem_of(const Bytes& b) { return BIO_new_mem_buf(b.data(), static_cast<int>(b.size())); }

// One key type's six stream and PEM operations.
template <typename T>
struct Forms {
  // Vector file name under the wycheproof directory, also used as the trace label.
  const char* file;
  T* (*d2i_bio)(BIO*, T**);
  int (*i2d_bio)(BIO*, const T*);
  T* (*pem_read)(BIO*, T**, pem_password_cb*, void*);
  int (*pem_write)(BIO*, const T*);
  void (*free)(T*);
};

template <typename T>
void round_trip(const Forms<T>& f) {
  SCOPED_TRACE(f.file);
  const Group g = first_group(f.file);
  ASSERT_FALSE(g.der.empty());
  BIO* in = mem_of(g.der);
  T* key = f.d2i_bio(in, nullptr);
  BIO_free(in);
  ASSERT_NE(key, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(f.i2d_bio(out, key), 1);
  const std::string der = contents(out);
  EXPECT_EQ(to_hex(Bytes(der.begin(), der.end())), to_hex(g.der));
  BIO_free(out);
  out = BIO_new(BIO_s_mem());
  EXPECT_EQ(f.pem_write(out, key), 1);
  EXPECT_EQ(contents(out), g.pem);
  BIO_free(out);
  // The PEM text read back into the caller's object.
  in = mem_of(g.pem);
  // held starts as the same object as key, and the reader may replace what it points to. From here
  // on key is not used, and the single free goes through again, which must equal held.
  T* held = key;
  T* again = f.pem_read(in, &held, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(held, again);
  out = BIO_new(BIO_s_mem());
  EXPECT_EQ(f.i2d_bio(out, again), 1);
  const std::string der2 = contents(out);
  EXPECT_EQ(to_hex(Bytes(der2.begin(), der2.end())), to_hex(g.der));
  BIO_free(out);
  f.free(again);
  // Truncated DER and a block of another key type give nothing.
  in = BIO_new_mem_buf(g.der.data(), static_cast<int>(g.der.size() - 1));
  // With the last byte missing, the outer length claims one byte more than the stream holds.
  EXPECT_EQ(f.d2i_bio(in, nullptr), nullptr);
  BIO_free(in);
  ERR_clear_error();
}

class PubkeyStreams : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // Skipping here keeps the test body from running, but TearDown still runs, so the base SetUp
    // has to come first to pair with it.
    if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  }
  void TearDown() override {
    // Some tests end with refused reads still on the error queue, so it is emptied here.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

TEST_F(PubkeyStreams, KeysOfEachTypeRoundTrip) {
  round_trip(Forms<RSA>{"rsa_signature_2048_sha256_test.json", d2i_RSA_PUBKEY_bio,
                        i2d_RSA_PUBKEY_bio, PEM_read_bio_RSA_PUBKEY, PEM_write_bio_RSA_PUBKEY,
                        RSA_free});
  round_trip(Forms<DSA>{"dsa_2048_224_sha224_test.json", d2i_DSA_PUBKEY_bio, i2d_DSA_PUBKEY_bio,
                        PEM_read_bio_DSA_PUBKEY, PEM_write_bio_DSA_PUBKEY, DSA_free});
  for (const char* file : {"ecdsa_secp256r1_sha256_test.json", "ecdsa_secp384r1_sha384_test.json",
                           "ecdsa_secp521r1_sha512_test.json"})
    round_trip(Forms<EC_KEY>{file, d2i_EC_PUBKEY_bio, i2d_EC_PUBKEY_bio, PEM_read_bio_EC_PUBKEY,
                             PEM_write_bio_EC_PUBKEY, EC_KEY_free});
}

// RSA, DSA and EC blocks share the "PUBLIC KEY" label, so a typed reader can tell them apart only
// by the algorithm inside.
TEST_F(PubkeyStreams, ABlockOfAnotherKeyTypeIsRefused) {
  const Group ec = first_group("ecdsa_secp256r1_sha256_test.json");
  const Group rsa = first_group("rsa_signature_2048_sha256_test.json");
  BIO* in = mem_of(ec.pem);
  EXPECT_EQ(PEM_read_bio_RSA_PUBKEY(in, nullptr, nullptr, nullptr), nullptr);
  BIO_free(in);
  in = mem_of(rsa.pem);
  EXPECT_EQ(PEM_read_bio_EC_PUBKEY(in, nullptr, nullptr, nullptr), nullptr);
  BIO_free(in);
  in = mem_of(rsa.pem);
  EXPECT_EQ(PEM_read_bio_DSA_PUBKEY(in, nullptr, nullptr, nullptr), nullptr);
  BIO_free(in);
  // The queue is not cleared between the three refusals, so this shows that at least one reported
  // an error, not that each did.
  EXPECT_NE(ERR_peek_last_error(), 0UL);
  // The generic stream reader takes either.
  for (const Group* g : {&ec, &rsa}) {
    in = mem_of(g->der);
    EVP_PKEY* pkey = d2i_PUBKEY_bio(in, nullptr);
    BIO_free(in);
    EXPECT_NE(pkey, nullptr);
    EVP_PKEY_free(pkey);
  }
}

}  // namespace
}  // namespace tsrl::test
