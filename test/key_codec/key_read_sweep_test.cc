// The private-key readers with one allocation refused, or every one from the N-th: for each key
// type and entry point, a call either fails with an error queued or gives the key itself, and it
// keeps no block either way.
#include <gtest/gtest.h>

#include <string>

#include "key_codec/key_codec_util.h"
#include "support/alloc_sweep.h"
#include "support/bio_test_util.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

struct KeyFile {
  const char* what;
  const char* file;  // under test/key_codec/data, or null for the DER below
  const char* hex;
};

// RFC 8410 section 10.3's Ed25519 key, and RFC 7748 section 6.1's Alice key in the same form;
// the other keys are those of make_data.py.
constexpr KeyFile kKeys[] = {
    {"RSA", "rsa_v2.der", nullptr},
    {"EC", "ec_v2.der", nullptr},
    {"DSA", "dsa_v2.der", nullptr},
    {"DHX", "dhx_v2.der", nullptr},
    {"ED25519", nullptr,
     "302e020100300506032b657004220420"
     "d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842"},
    {"X25519", nullptr,
     "302e020100300506032b656e04220420"
     "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"},
};

Bytes key_der(const KeyFile& k) {
  if (k.hex != nullptr) return from_hex(k.hex);
  const std::string text =
      read_file(std::string(TESSREL_SOURCE_DIR "/test/key_codec/data/") + k.file);
  return Bytes(text.begin(), text.end());
}

// One reader: `in` is the key's PrivateKeyInfo in DER, or its PEM text for the PEM reader.
struct Route {
  const char* what;
  EVP_PKEY* (*read)(int type, const Bytes& in);
  bool pem;
};

EVP_PKEY* read_auto(int, const Bytes& in) {
  const unsigned char* p = in.data();
  return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(in.size()));
}

EVP_PKEY* read_typed(int type, const Bytes& in) {
  const unsigned char* p = in.data();
  return d2i_PrivateKey(type, nullptr, &p, static_cast<long>(in.size()));
}

EVP_PKEY* read_pkcs8(int, const Bytes& in) {
  const unsigned char* p = in.data();
  P8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(in.size())));
  return info != nullptr ? EVP_PKCS82PKEY(info.get()) : nullptr;
}

EVP_PKEY* read_pem(int, const Bytes& in) {
  BIO* b = BIO_new_mem_buf(in.data(), static_cast<int>(in.size()));
  EVP_PKEY* k = b != nullptr ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  return k;
}

constexpr Route kRoutes[] = {
    {"d2i_AutoPrivateKey", read_auto, false},
    {"d2i_PrivateKey", read_typed, false},
    {"EVP_PKCS82PKEY", read_pkcs8, false},
    {"PEM_read_bio_PrivateKey", read_pem, true},
};

Bytes pem_of(const EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  const std::string text =
      b != nullptr && PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr) == 1
          ? bio::drain(b)
          : std::string();
  BIO_free(b);
  return Bytes(text.begin(), text.end());
}

class KeyReadSweep : public OpenerTest {};

TEST_F(KeyReadSweep, ARefusedReadFailsOrGivesTheKeyAndKeepsNoBlock) {
  // A DER reader refused the block for its look at the PrivateKeyInfo shape reads the input as a
  // type-specific key, and so builds the decoder template for those, which the context keeps
  // until it is freed (once: the same refusal again keeps nothing). Reading DER that is no
  // PrivateKeyInfo builds it here, so that the sweep does not count the cache as a leak.
  const Bytes not_a_key = from_hex("3000");
  for (const KeyFile& k : kKeys) {
    SCOPED_TRACE(k.what);
    const Bytes der = key_der(k);
    Pkey ref(read_auto(EVP_PKEY_NONE, der));
    ASSERT_NE(ref, nullptr);
    const int type = EVP_PKEY_get_base_id(ref.get());
    const Bytes pem = pem_of(ref.get());
    ASSERT_FALSE(pem.empty());
    for (const Route& r : kRoutes) {
      SCOPED_TRACE(r.what);
      EVP_PKEY_free(r.read(type, not_a_key));
      ERR_clear_error();
      const Bytes& in = r.pem ? pem : der;
      SweepOptions o;
      // The DER readers fall back on the legacy methods when the decoders fail.
      o.may_recover = true;
      const SweepResult res = alloc_sweep(
          [&] {
            Pkey got(r.read(type, in));
            if (got != nullptr) {
              SweepPause pause;
              EXPECT_EQ(EVP_PKEY_get_base_id(got.get()), type);
              EXPECT_EQ(EVP_PKEY_eq(got.get(), ref.get()), 1);
            }
            return got != nullptr;
          },
          o);
      EXPECT_GT(res.failed_runs, 0);
    }
  }
}

}  // namespace
}  // namespace tsrl::test
