// The signed public key and challenge of a key-generation form, signed here with RSA and
// Ed25519: it verifies, pyasn1 parses it with the right algorithms, and another key or a flipped
// bit in the challenge or the signature does not verify.
#include <gtest/gtest.h>

#include <string>

#include "stream_fixture.h"
#include "support/cert_keys.h"
#include "tessrel/asn1.h"
#include "tessrel/err.h"
#include "tessrel/netscape.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

const char* const kSpkacView = TESSREL_SOURCE_DIR "/test/x509_io_interop/spkac_view.py";

struct SpkiFree {
  void operator()(NETSCAPE_SPKI* s) const { NETSCAPE_SPKI_free(s); }
};
using SpkiPtr = std::unique_ptr<NETSCAPE_SPKI, SpkiFree>;

std::string spki_der(const NETSCAPE_SPKI* s) {
  unsigned char* der = nullptr;
  const int n = i2d_NETSCAPE_SPKI(s, &der);
  std::string out;
  if (n > 0 && der != nullptr) out.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

SpkiPtr spki_from(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return SpkiPtr(d2i_NETSCAPE_SPKI(nullptr, &p, static_cast<long>(der.size())));
}

// One DER element: tag, definite length (short or long form) and content.
std::string tlv(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xff));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + content;
}

// A signed public key and challenge for this key, with a stand-in algorithm and an empty
// signature that signing replaces.
SpkiPtr unsigned_spki(const EVP_PKEY* key, const std::string& challenge) {
  unsigned char* pub = nullptr;
  const int publen = i2d_PUBKEY(key, &pub);
  if (publen <= 0) return nullptr;
  const std::string spki(reinterpret_cast<char*>(pub), static_cast<size_t>(publen));
  CRYPTO_free(pub, __FILE__, __LINE__);
  const std::string pkac = tlv(0x30, spki + tlv(0x16, challenge));
  const std::string alg = tlv(0x30, tlv(0x06, std::string("\x2b\x65\x70", 3)));
  return spki_from(tlv(0x30, pkac + alg + tlv(0x03, std::string(1, '\0'))));
}

TEST_F(StreamForms, SignedKeyAndChallengeVerifiesAndPeerParsesIt) {
  const std::string py = find_tool("python3");
  const bool have_pyasn1 = !py.empty() && run_tool({py, "-c", "import pyasn1"}).status == 0;
  const struct {
    const char* type;
    const EVP_MD* md;
    const char* key_oid;
    const char* sig_oid;
  } cases[] = {
      {"RSA", EVP_sha256(), "1.2.840.113549.1.1.1", "1.2.840.113549.1.1.11"},
      {"ED25519", nullptr, "1.3.101.112", "1.3.101.112"},
  };
  const std::string challenge = "tessrel challenge";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    PkeyPtr key(cert_key_generate(c.type));
    ASSERT_NE(key, nullptr);
    SpkiPtr spki = unsigned_spki(key.get(), challenge);
    ASSERT_NE(spki, nullptr);
    const int siglen = NETSCAPE_SPKI_sign(spki.get(), key.get(), c.md);
    ASSERT_GT(siglen, 0);
    EXPECT_EQ(siglen, EVP_PKEY_get_size(key.get()));
    EXPECT_EQ(NETSCAPE_SPKI_verify(spki.get(), key.get()), 1);

    // The encoding decodes to a record that verifies; the peer finds the algorithms.
    const std::string der = spki_der(spki.get());
    ASSERT_FALSE(der.empty());
    SpkiPtr decoded = spki_from(der);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(NETSCAPE_SPKI_verify(decoded.get(), key.get()), 1);
    if (have_pyasn1) {
      const ToolResult r = run_tool({py, kSpkacView}, der);
      ASSERT_EQ(r.status, 0);
      EXPECT_EQ(r.out, std::string(c.key_oid) + "\n" + challenge + "\n" + c.sig_oid + "\n" +
                           std::to_string(siglen) + "\n0\n");
    }

    // Another key, or any bit flipped in the challenge or the signature: not verified.
    PkeyPtr other(cert_key_generate(c.type));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(NETSCAPE_SPKI_verify(decoded.get(), other.get()), 0);
    const size_t at_challenge = der.find(challenge);
    ASSERT_NE(at_challenge, std::string::npos);
    for (const size_t pos : {at_challenge + 3, der.size() - 1, der.size() - 20}) {
      for (const int bit : {0x01, 0x04}) {
        std::string bad = der;
        bad[pos] = static_cast<char>(bad[pos] ^ bit);
        SpkiPtr flipped = spki_from(bad);
        ASSERT_NE(flipped, nullptr) << pos;
        EXPECT_EQ(NETSCAPE_SPKI_verify(flipped.get(), key.get()), 0) << pos << " " << bit;
      }
    }
    ERR_clear_error();
  }
  if (!have_pyasn1) GTEST_SKIP() << "pyasn1 (python3-pyasn1) is not installed";
}

}  // namespace
}  // namespace tsrl::test
