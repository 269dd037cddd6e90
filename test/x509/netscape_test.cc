// The Netscape structures: a signed public key and challenge over the Ed25519 key and signature
// of RFC 8032 section 7.1 (test 1), decoded, re-encoded and printed against the text layout; the
// certificate sequence's fixed type; the records of the multi-object PEM reader.
#include "internal/netscape.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509_info.h"

namespace tsrl::test {
namespace {

using Netscape = OpenerTest;

struct SpkiFree {
  void operator()(NETSCAPE_SPKI* s) const { NETSCAPE_SPKI_free(s); }
};
using SpkiPtr = std::unique_ptr<NETSCAPE_SPKI, SpkiFree>;

// RFC 8032 section 7.1, test 1: the public key and the signature of the empty message. The
// signature does not sign this structure; the printer does not verify.
constexpr const char* kEd25519Pub =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* kEd25519Sig =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";

// A DER header with a short or one-byte long length.
std::string tlv(const char* tag, const std::string& content_hex) {
  const size_t n = content_hex.size() / 2;
  char len[24];
  if (n < 0x80)
    std::snprintf(len, sizeof(len), "%02zx", n);
  else
    std::snprintf(len, sizeof(len), "81%02zx", n);
  return tag + std::string(len) + content_hex;
}

std::string ascii_hex(const std::string& s) {
  return to_hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// SignedPublicKeyAndChallenge { PublicKeyAndChallenge { spki, challenge }, algorithm, signature }
// with the key and signature algorithm given as OID contents.
std::string spki_der(const char* key_oid, const std::string& challenge, const char* sig_oid,
                     const std::string& sig_hex) {
  const std::string spki =
      tlv("30", tlv("30", tlv("06", key_oid)) + tlv("03", std::string("00") + kEd25519Pub));
  const std::string spkac = tlv("30", spki + tlv("16", ascii_hex(challenge)));
  return tlv("30", spkac + tlv("30", tlv("06", sig_oid)) + tlv("03", "00" + sig_hex));
}

constexpr const char* kOidEd25519 = "2b6570";  // 1.3.101.112, RFC 8410 section 3
constexpr const char* kOidUnknown = "2a0304";  // 1.2.3.4

SpkiPtr decode(const Bytes& der) {
  const unsigned char* p = der.data();
  SpkiPtr s(d2i_NETSCAPE_SPKI(nullptr, &p, static_cast<long>(der.size())));
  if (s) {
    EXPECT_EQ(p, der.data() + der.size());
  }
  return s;
}

std::string printed(NETSCAPE_SPKI* s) {
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(NETSCAPE_SPKI_print(out, s), 1);
  std::string text = bio::pending_text(out);
  BIO_free(out);
  return text;
}

TEST_F(Netscape, SpkiDecodesEncodesAndPrints) {
  const Bytes der = from_hex(spki_der(kOidEd25519, "MozillaIsMyFriend", kOidEd25519, kEd25519Sig));
  SpkiPtr s = decode(der);
  ASSERT_TRUE(s);
  unsigned char* enc = nullptr;
  const int n = i2d_NETSCAPE_SPKI(s.get(), &enc);
  ASSERT_GT(n, 0);
  EXPECT_EQ(to_hex(enc, static_cast<size_t>(n)), to_hex(der));
  CRYPTO_free(enc, __FILE__, __LINE__);

  // The key as the Ed25519 key type's own method decodes it, so that its printer runs.
  const Bytes spki_der = from_hex(std::string("302a300506032b6570032100") + kEd25519Pub);
  const unsigned char* kp = spki_der.data();
  EVP_PKEY* key = tsrl_d2i_PUBKEY_legacy(nullptr, &kp, static_cast<long>(spki_der.size()));
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(X509_PUBKEY_set(&s->spkac->pubkey, key), 1);
  EVP_PKEY_free(key);
  EXPECT_EQ(printed(s.get()),
            "Netscape SPKI:\n"
            "  Public Key Algorithm: ED25519\n"
            "    ED25519 Public-Key:\n"
            "    pub:\n"
            "        d7:5a:98:01:82:b1:0a:b7:d5:4b:fe:d3:c9:64:07:\n"
            "        3a:0e:e1:72:f3:da:a6:23:25:af:02:1a:68:f7:07:\n"
            "        51:1a\n"
            "  Challenge String: MozillaIsMyFriend\n"
            "  Signature Algorithm: ED25519\n"
            "      e5:56:43:00:c3:60:ac:72:90:86:e2:cc:80:6e:82:8a:84:87:\n"
            "      7f:1e:b8:e5:d9:74:d8:73:e0:65:22:49:01:55:5f:b8:82:15:\n"
            "      90:a3:3b:ac:c6:1e:39:70:1c:f9:b4:6b:d2:5b:f5:f0:59:5b:\n"
            "      be:24:65:51:41:43:8e:7a:10:0b\n");
}

TEST_F(Netscape, SpkiPrintEdges) {
  // An unknown key algorithm, an empty challenge (no line) and a signature of 19 bytes: two
  // hexadecimal lines, 18 bytes and 1.
  const std::string sig19 = "000102030405060708090a0b0c0d0e0f101112";
  SpkiPtr s = decode(from_hex(spki_der(kOidUnknown, "", kOidUnknown, sig19)));
  ASSERT_TRUE(s);
  EXPECT_EQ(printed(s.get()),
            "Netscape SPKI:\n"
            "  Public Key Algorithm: UNKNOWN\n"
            "  Unable to load public key\n"
            "  Signature Algorithm: UNKNOWN\n"
            "      00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10:11:\n"
            "      12\n");
  ERR_clear_error();

  // No signature bytes at all: the line ends after the algorithm.
  SpkiPtr empty = decode(from_hex(spki_der(kOidEd25519, "x", kOidEd25519, "")));
  ASSERT_TRUE(empty);
  const std::string text = printed(empty.get());
  EXPECT_NE(text.find("  Challenge String: x\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 31), "  Signature Algorithm: ED25519\n");
}

TEST_F(Netscape, SpkiRejectsDamage) {
  const std::string good = spki_der(kOidEd25519, "c", kOidEd25519, kEd25519Sig);
  // The challenge as a UTF8String, and the structure cut short by one byte.
  std::string wrong_tag = good;
  const size_t at = wrong_tag.find("1601" + ascii_hex("c"));
  ASSERT_NE(at, std::string::npos);
  wrong_tag.replace(at, 2, "0c");
  for (const std::string& bad : {wrong_tag, good.substr(0, good.size() - 2)}) {
    const Bytes der = from_hex(bad);
    const unsigned char* p = der.data();
    EXPECT_EQ(d2i_NETSCAPE_SPKI(nullptr, &p, static_cast<long>(der.size())), nullptr);
    ERR_clear_error();
  }
}

TEST_F(Netscape, CertSequenceIsTypedWhenNew) {
  NETSCAPE_CERT_SEQUENCE* seq = NETSCAPE_CERT_SEQUENCE_new();
  ASSERT_NE(seq, nullptr);
  unsigned char* enc = nullptr;
  const int n = i2d_NETSCAPE_CERT_SEQUENCE(seq, &enc);
  ASSERT_GT(n, 0);
  // SEQUENCE { nsCertSequence 2.16.840.1.113730.2.5 }, no certificates.
  EXPECT_EQ(to_hex(enc, static_cast<size_t>(n)), "300b06096086480186f8420205");
  CRYPTO_free(enc, __FILE__, __LINE__);
  NETSCAPE_CERT_SEQUENCE_free(seq);
}

TEST_F(Netscape, InfoAndKeyRecords) {
  X509_PKEY* k = X509_PKEY_new();
  ASSERT_NE(k, nullptr);
  EXPECT_NE(k->enc_algor, nullptr);
  EXPECT_NE(k->enc_pkey, nullptr);
  EXPECT_EQ(k->dec_pkey, nullptr);
  EXPECT_EQ(k->key_data, nullptr);
  // Owned key bytes are released with the holder.
  k->key_data = static_cast<char*>(CRYPTO_malloc(4, __FILE__, __LINE__));
  k->key_length = 4;
  k->key_free = 1;
  X509_PKEY_free(k);
  X509_PKEY_free(nullptr);

  X509_INFO* info = X509_INFO_new();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->x509, nullptr);
  EXPECT_EQ(info->enc_cipher.cipher, nullptr);
  EXPECT_EQ(info->enc_len, 0);
  info->x_pkey = X509_PKEY_new();
  info->enc_data = static_cast<char*>(CRYPTO_malloc(8, __FILE__, __LINE__));
  info->enc_len = 8;
  X509_INFO_free(info);
  X509_INFO_free(nullptr);
}

}  // namespace
}  // namespace tsrl::test
