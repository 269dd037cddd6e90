// The PEM armour: the RFC 7468 section 13 public-key example, the line and label rules of the
// block reader, the writer's line layout against RFC 4648 section 10 base64, and the parsing
// of the RFC 1421 Proc-Type and DEK-Info header lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/asn1_ameth.h"
#include "internal/pem.h"
#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/ameth.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;

// RFC 7468 section 13: a P-384 SubjectPublicKeyInfo.
constexpr char kRfc7468PublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEn1LlwLN/KBYQRVH6HfIMTzfEqJOVztLe\n"
    "kLchp2hi78cCaMY81FBlYs8J9l7krc+M4aBeCGYFjba+hiXttJWPL7ydlE+5UG4U\n"
    "Nkn3Eos8EiZByi9DVsyfy9eejh+8AXgp\n"
    "-----END PUBLIC KEY-----\n";
// Its first bytes: SEQUENCE, AlgorithmIdentifier id-ecPublicKey secp384r1, BIT STRING, point 04.
constexpr char kRfc7468Prefix[] = "3076301006072a8648ce3d020106052b8104002203620004";

struct Block {
  int rv = 0;
  std::string name, header;
  Bytes data;
};

class PemArmour : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  static BIO* mem_of(const std::string& text) {
    return BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  }

  static Block read(const std::string& text, unsigned flags = 0) {
    BIO* in = mem_of(text);
    Block b;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = -1;
    b.rv = PEM_read_bio_ex(in, &name, &header, &data, &len, flags);
    if (b.rv == 1) {
      b.name = name;
      b.header = header;
      b.data.assign(data, data + len);
    } else {
      EXPECT_EQ(name, nullptr);
      EXPECT_EQ(header, nullptr);
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(len, 0);
    }
    CRYPTO_free(name, __FILE__, __LINE__);
    CRYPTO_free(header, __FILE__, __LINE__);
    CRYPTO_free(data, __FILE__, __LINE__);
    BIO_free(in);
    return b;
  }

  // The reason of the one queued PEM error, 0 when the queue is empty, -1 otherwise.
  static int reason() {
    const unsigned long e = ERR_get_error();
    if (e == 0) return 0;
    const bool single = ERR_get_error() == 0;
    ERR_clear_error();
    return single ? ERR_GET_REASON(e) : -1;
  }

  static std::string write(const char* name, const char* header, const Bytes& data, int* rv) {
    BIO* out = BIO_new(BIO_s_mem());
    *rv = PEM_write_bio(out, name, header, data.data(), static_cast<long>(data.size()));
    std::string text = tsrl::test::bio::pending_text(out);
    BIO_free(out);
    return text;
  }
};

std::string block(const std::string& label, const std::string& inner) {
  return "-----BEGIN " + label + "-----\n" + inner + "-----END " + label + "-----\n";
}

// Base64 body lines of the given lengths (each followed by a line feed), cut from one text of
// 'A's so that every line is valid base64 on its own multiple of 4.
std::string body_lines(const std::vector<size_t>& lengths) {
  std::string out;
  for (size_t n : lengths) out += std::string(n, 'A') + "\n";
  return out;
}

TEST_F(PemArmour, ReadsTheRfc7468PublicKey) {
  const Block b = read(kRfc7468PublicKey);
  ASSERT_EQ(b.rv, 1);
  EXPECT_EQ(b.name, "PUBLIC KEY");
  EXPECT_EQ(b.header, "");
  ASSERT_EQ(b.data.size(), 120u);
  EXPECT_EQ(Bytes(b.data.begin(), b.data.begin() + 24), from_hex(kRfc7468Prefix));
}

TEST_F(PemArmour, WriterReproducesTheRfc7468PublicKey) {
  const Block b = read(kRfc7468PublicKey);
  ASSERT_EQ(b.rv, 1);
  int rv = 0;
  EXPECT_EQ(write("PUBLIC KEY", nullptr, b.data, &rv), kRfc7468PublicKey);
  EXPECT_EQ(rv, 64 + 64 + 32 + 3);  // base64 characters and their line feeds
}

// Text around the block, CR LF line ends, trailing blanks and the byte-order mark: the same
// 120 bytes each time.
TEST_F(PemArmour, AcceptsTheSurroundingsRfc7468Allows) {
  std::string crlf;
  for (char c : std::string(kRfc7468PublicKey))
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string trailing_blanks = [] {
    std::string s;
    for (char c : std::string(kRfc7468PublicKey))
      s += c == '\n' ? std::string(" \t\n") : std::string(1, c);
    return s;
  }();
  const struct {
    const char* what;
    std::string text;
    unsigned flags;
  } cases[] = {
      {"explanatory text before and after",
       "Subject: test\nIssuer: x\n\n" + std::string(kRfc7468PublicKey) + "trailing text\n", 0},
      {"CR LF", crlf, 0},
      {"CR LF, compatible", crlf, PEM_FLAG_COMPAT},
      {"trailing blanks, compatible", trailing_blanks, PEM_FLAG_COMPAT},
      {"byte-order mark first", "\xEF\xBB\xBF" + std::string(kRfc7468PublicKey), 0},
      {"only base64", kRfc7468PublicKey, PEM_FLAG_ONLY_B64},
      {"secure", kRfc7468PublicKey, PEM_FLAG_SECURE},
      {"no final line feed", std::string(kRfc7468PublicKey, sizeof(kRfc7468PublicKey) - 2), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Block b = read(c.text, c.flags);
    ASSERT_EQ(b.rv, 1);
    EXPECT_EQ(b.name, "PUBLIC KEY");
    EXPECT_EQ(b.data.size(), 120u);
  }
}

// RFC 7468 section 3 allows a colon in a label; the end line holding it is no header line.
TEST_F(PemArmour, LabelWithAColon) {
  const Block b = read(block("A:B", "Zm9v\n"));
  ASSERT_EQ(b.rv, 1);
  EXPECT_EQ(b.name, "A:B");
  EXPECT_EQ(b.header, "");
  EXPECT_EQ(b.data, from_hex("666f6f"));
}

TEST_F(PemArmour, ByteOrderMarkOnALaterLineHidesThatBeginLine) {
  const Block b = read("text\n\xEF\xBB\xBF" + std::string(kRfc7468PublicKey));
  EXPECT_EQ(b.rv, 0);
  EXPECT_EQ(reason(), PEM_R_NO_START_LINE);
}

TEST_F(PemArmour, HeaderLinesAreHandedOverWithTheirLineFeeds) {
  const std::string text =
      block("X", "Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,0011223344556677\n\nAAAA\n");
  const Block b = read(text);
  ASSERT_EQ(b.rv, 1);
  EXPECT_EQ(b.header, "Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,0011223344556677\n");
  EXPECT_EQ(b.data, Bytes(3, 0));
}

// The body line rules after a header, and the end line.
TEST_F(PemArmour, RefusesBadBlocks) {
  const std::string hdr = "Comment: x\n\n";
  const struct {
    const char* what;
    std::string text;
    int reason;  // 0: fails with no reason of its own
  } cases[] = {
      {"no begin line", "hello\n", PEM_R_NO_START_LINE},
      {"empty input", "", PEM_R_NO_START_LINE},
      {"missing end line", "-----BEGIN X-----\nAAAA\n", PEM_R_BAD_END_LINE},
      {"end line of another label",
       "-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END CERTIFICATE-----\n",
       PEM_R_BAD_END_LINE},
      {"end line with text behind", "-----BEGIN X-----\nAAAA\n-----END X-----x\n",
       PEM_R_BAD_END_LINE},
      {"two empty lines after the header", block("X", hdr + "\nAAAA\n"), PEM_R_BAD_END_LINE},
      {"66-character body line", block("X", hdr + body_lines({64}) + std::string(65, 'A') + "\n"),
       0},
      {"line after the short last line", block("X", hdr + body_lines({64, 8, 8})),
       PEM_R_BAD_END_LINE},
      {"header only", block("X", "Comment: x\n"), 0},
      {"empty body", block("X", ""), 0},
      {"bad base64", block("X", "AA*A\n"), PEM_R_BAD_BASE64_DECODE},
      {"data after padding", block("X", "AA==AAAA\n"), PEM_R_BAD_BASE64_DECODE},
      {"huge line after a header", block("X", hdr + std::string(10000, 'A') + "\n"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.text).rv, 0);
    EXPECT_EQ(reason(), c.reason);
  }
}

TEST_F(PemArmour, CompatibleAndOnlyBase64TogetherAreRefused) {
  EXPECT_EQ(read(kRfc7468PublicKey, PEM_FLAG_COMPAT | PEM_FLAG_ONLY_B64).rv, 0);
  EXPECT_EQ(reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
}

// Body lines of every length around 64: after a header, full lines of 64 then one shorter.
TEST_F(PemArmour, BodyLineLengthsAfterAHeader) {
  for (size_t last = 4; last <= 68; last += 4) {
    SCOPED_TRACE(last);
    const Block b = read(block("X", "A: b\n\n" + body_lines({64, 64, last})));
    EXPECT_EQ(b.rv, last <= 64 ? 1 : 0);
    if (b.rv == 1) {
      EXPECT_EQ(b.data.size(), (128 + last) / 4 * 3);
    }
    ERR_clear_error();
  }
}

// A line of exactly 254 characters is read without its line feed, which then is no empty line;
// longer lines come in pieces. Without a header no line length is checked.
TEST_F(PemArmour, LongLinesWithoutAHeaderAreReadInPieces) {
  for (size_t n : {252u, 256u, 1000u, 100000u}) {
    SCOPED_TRACE(n);
    const Block b = read(block("X", std::string(n, 'A') + "\n"));
    ASSERT_EQ(b.rv, 1);
    EXPECT_EQ(b.data.size(), n / 4 * 3);
  }
  // 254 characters, the line feed on its own, then the rest of the body.
  const Block b = read(block("X", std::string(254, 'A') + "\nAA\n"));
  ASSERT_EQ(b.rv, 1);
  EXPECT_EQ(b.data.size(), 192u);
}

TEST_F(PemArmour, WriterLinesAndRfc4648Base64) {
  // RFC 4648 section 10.
  const struct {
    const char* in;
    const char* out;
  } rfc4648[] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : rfc4648) {
    int rv = 0;
    const Bytes in(v.in, v.in + std::strlen(v.in));
    EXPECT_EQ(write("T", "", in, &rv), block("T", std::string(v.out) + "\n"));
    EXPECT_EQ(rv, static_cast<int>(std::strlen(v.out)) + 1);
  }
  int rv = 0;
  EXPECT_EQ(write("T", "K: v\n", from_hex("666f6f"), &rv),
            "-----BEGIN T-----\nK: v\n\nZm9v\n-----END T-----\n");
  // 48 bytes make exactly one 64-character line; every length reads back.
  for (size_t n = 0; n <= 5200; n += (n < 200 ? 1 : 997)) {
    SCOPED_TRACE(n);
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::string text = write("DATA", "H: 1\n", data, &rv);
    if (n == 48) {
      EXPECT_EQ(rv, 65);
    }
    size_t pos = text.find("\n\n") + 2;
    const size_t end = text.find("-----END");
    for (size_t line_end; pos < end; pos = line_end + 1) {
      line_end = text.find('\n', pos);
      const size_t len = line_end - pos;
      EXPECT_TRUE(len == 64 || line_end + 1 == end) << len;
    }
    const Block b = read(text);
    if (n == 0) {
      EXPECT_EQ(b.rv, 0);  // an empty body is no block
      ERR_clear_error();
      continue;
    }
    ASSERT_EQ(b.rv, 1);
    EXPECT_EQ(b.data, data);
  }
}

// Each label found against each label wanted: the aliases go one way only.
TEST_F(PemArmour, LabelMatching) {
  const struct {
    const char* found;
    const char* wanted;
    bool match;
  } cases[] = {
      {"CERTIFICATE", "TRUSTED CERTIFICATE", true},
      {"X509 CERTIFICATE", "TRUSTED CERTIFICATE", true},
      {"TRUSTED CERTIFICATE", "CERTIFICATE", false},
      {"X509 CERTIFICATE", "CERTIFICATE", true},
      {"NEW CERTIFICATE REQUEST", "CERTIFICATE REQUEST", true},
      {"CERTIFICATE REQUEST", "NEW CERTIFICATE REQUEST", false},
      {"X9.42 DH PARAMETERS", "DH PARAMETERS", true},
      {"CERTIFICATE", "PKCS7", true},
      {"PKCS #7 SIGNED DATA", "PKCS7", true},
      {"PKCS7", "CMS", true},
      {"CERTIFICATE", "CMS", true},
      {"PKCS #7 SIGNED DATA", "CMS", false},
      {"PRIVATE KEY", "ANY PRIVATE KEY", true},
      {"ENCRYPTED PRIVATE KEY", "ANY PRIVATE KEY", true},
      {"NOSUCH PRIVATE KEY", "ANY PRIVATE KEY", false},
      {"PUBLIC KEY", "ANY PRIVATE KEY", false},
      {"ANY PRIVATE KEY", "ANY PRIVATE KEY", true},
      {"DSA PARAMETERS", "PARAMETERS", true},  // the DSA method decodes parameters
      {"NOSUCH PARAMETERS", "PARAMETERS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.found) + " for " + c.wanted);
    const std::string text = block(c.found, "AAAA\n");
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    unsigned char* data = nullptr;
    long len = 0;
    char* nm = nullptr;
    const int rv = PEM_bytes_read_bio(&data, &len, &nm, c.wanted, in, nullptr, nullptr);
    EXPECT_EQ(rv, c.match ? 1 : 0);
    if (rv == 1) {
      EXPECT_STREQ(nm, c.found);
      EXPECT_EQ(len, 3);
    } else {
      // The search ran off the end: "Expecting: " and the wanted label are attached.
      const char* edata = nullptr;
      int eflags = 0;
      const unsigned long e = ERR_peek_error_data(&edata, &eflags);
      EXPECT_EQ(ERR_GET_REASON(e), PEM_R_NO_START_LINE);
      EXPECT_EQ(std::string(edata != nullptr ? edata : ""), std::string("Expecting: ") + c.wanted);
    }
    CRYPTO_free(nm, __FILE__, __LINE__);
    CRYPTO_clear_free(data, static_cast<size_t>(len), __FILE__, __LINE__);
    BIO_free(in);
    ERR_clear_error();
  }
}

// Key reading passes over a block of a type no decoder takes and a block whose body is no
// base64, short ones (whose text a DER reader would take for a header claiming more), to the key.
TEST_F(PemArmour, KeyReadingPassesOverForeignAndBrokenBlocks) {
  const std::string text =
      block("FOO", "AAAA\n") + block("X", "!!\n") + std::string(kRfc7468PublicKey);
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  EXPECT_NE(key, nullptr);
  EXPECT_EQ(key != nullptr ? EVP_PKEY_get_bits(key) : 0, 384);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EVP_PKEY_free(key);
  ERR_clear_error();
}

// With a key type whose method decodes traditional keys, "ANY PRIVATE KEY" passes over a
// public key block and takes the "<type> PRIVATE KEY" one behind it.
TEST_F(PemArmour, AnyPrivateKeySkipsToATypedPrivateKey) {
  EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_asn1_new(NID_rsaEncryption, 0, "RSA", "test method");
  ASSERT_NE(m, nullptr);
  m->old_priv_decode = [](EVP_PKEY*, const unsigned char**, int) { return 0; };
  ASSERT_EQ(EVP_PKEY_asn1_add0(m), 1);
  const std::string text = std::string(kRfc7468PublicKey) + block("RSA PRIVATE KEY", "AAEC\n");
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  unsigned char* data = nullptr;
  long len = 0;
  char* nm = nullptr;
  EXPECT_EQ(PEM_bytes_read_bio_secmem(&data, &len, &nm, "ANY PRIVATE KEY", in, nullptr, nullptr),
            1);
  EXPECT_STREQ(nm, "RSA PRIVATE KEY");
  EXPECT_EQ(Bytes(data, data + len), from_hex("000102"));
  CRYPTO_secure_clear_free(nm, std::strlen(nm) + 1, __FILE__, __LINE__);
  CRYPTO_secure_clear_free(data, static_cast<size_t>(len), __FILE__, __LINE__);
  BIO_free(in);
}

// The Ed25519 method has no parameter decoder and the DSA method has one.
TEST_F(PemArmour, ParametersTakesATypeWithAParameterDecoder) {
  const std::string text = block("ED25519 PARAMETERS", "AAAA\n") +
                           block("NOSUCH PARAMETERS", "AAAA\n") + block("DSA PARAMETERS", "AAEC\n");
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  unsigned char* data = nullptr;
  long len = 0;
  char* nm = nullptr;
  EXPECT_EQ(PEM_bytes_read_bio(&data, &len, &nm, "PARAMETERS", in, nullptr, nullptr), 1);
  EXPECT_STREQ(nm, "DSA PARAMETERS");
  EXPECT_EQ(Bytes(data, data + len), from_hex("000102"));
  CRYPTO_free(nm, __FILE__, __LINE__);
  CRYPTO_free(data, __FILE__, __LINE__);
  BIO_free(in);
}

TEST_F(PemArmour, CheckSuffix) {
  EXPECT_EQ(tsrl_pem_check_suffix("RSA PRIVATE KEY", "PRIVATE KEY"), 3);
  EXPECT_EQ(tsrl_pem_check_suffix("X PARAMETERS", "PARAMETERS"), 1);
  EXPECT_EQ(tsrl_pem_check_suffix(" PARAMETERS", "PARAMETERS"), 0);
  EXPECT_EQ(tsrl_pem_check_suffix("PARAMETERS", "PARAMETERS"), 0);
  EXPECT_EQ(tsrl_pem_check_suffix("XPARAMETERS", "PARAMETERS"), 0);
  EXPECT_EQ(tsrl_pem_check_suffix("X_PARAMETERS", "PARAMETERS"), 0);
}

TEST_F(PemArmour, ParsesTheEncryptionHeader) {
  const struct {
    const char* what;
    const char* header;
    int rv;
    int reason;
    const char* iv;  // hex of the 16 IV bytes when parsed
  } cases[] = {
      {"null", nullptr, 1, 0, nullptr},
      {"empty", "", 1, 0, nullptr},
      {"line feed", "\n", 1, 0, nullptr},
      {"comment only", "Comment: legacy\n", 1, 0, nullptr},
      {"DES-CBC", "Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,0123456789abcdef\n", 1, 0,
       "0123456789abcdef0000000000000000"},
      {"blanks, CR LF, later lines ignored",
       "Proc-Type:\t4, ENCRYPTED \r\nDEK-Info: AES-128-CBC "
       ",00112233445566778899AABBCCDDEEFF\nComment: x\n",
       1, 0, "00112233445566778899aabbccddeeff"},
      {"comment first", "Comment: x\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,0011223344556677\n",
       0, PEM_R_NOT_PROC_TYPE, nullptr},
      {"lower-case name", "proc-type: 4,ENCRYPTED\n", 1, 0, nullptr},
      {"version 3", "Proc-Type: 3,ENCRYPTED\n", 0, 0, nullptr},
      {"MIC-ONLY", "Proc-Type: 4,MIC-ONLY\n", 0, PEM_R_NOT_ENCRYPTED, nullptr},
      {"ENCRYPTEDX", "Proc-Type: 4,ENCRYPTEDX\n", 0, PEM_R_NOT_ENCRYPTED, nullptr},
      {"text after ENCRYPTED", "Proc-Type: 4,ENCRYPTED x\nDEK-Info: DES-CBC,0011223344556677\n", 0,
       PEM_R_SHORT_HEADER, nullptr},
      {"no DEK-Info", "Proc-Type: 4,ENCRYPTED\nComment: x\n", 0, PEM_R_NOT_DEK_INFO, nullptr},
      {"unknown cipher", "Proc-Type: 4,ENCRYPTED\nDEK-Info: NOSUCH-CBC,0011223344556677\n", 0,
       PEM_R_UNSUPPORTED_ENCRYPTION, nullptr},
      {"no comma", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC\n", 0, PEM_R_MISSING_DEK_IV,
       nullptr},
      {"two digits", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n", 0, PEM_R_BAD_IV_CHARS,
       nullptr},
      {"not hex", "Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,00112233445566GG\n", 0,
       PEM_R_BAD_IV_CHARS, nullptr},
      {"IV for a cipher without one", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-ECB,00\n", 0,
       PEM_R_UNEXPECTED_DEK_IV, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EVP_CIPHER_INFO info;
    std::memset(&info, 0xA5, sizeof(info));
    EXPECT_EQ(PEM_get_EVP_CIPHER_INFO(c.header, &info), c.rv);
    EXPECT_EQ(reason(), c.reason);
    if (c.iv != nullptr) {
      EXPECT_NE(info.cipher, nullptr);
      EXPECT_EQ(Bytes(info.iv, info.iv + 16), from_hex(c.iv));
    } else {
      EXPECT_EQ(info.cipher, nullptr);
    }
  }
}

TEST_F(PemArmour, HeaderWriters) {
  char buf[PEM_BUFSIZE] = "";
  PEM_proc_type(buf, PEM_TYPE_ENCRYPTED);
  const unsigned char iv[] = {0x01, 0xAB, 0xFF};
  PEM_dek_info(buf, "DES-EDE3-CBC", 3, reinterpret_cast<const char*>(iv));
  EXPECT_STREQ(buf, "Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,01ABFF\n");
  buf[0] = '\0';
  PEM_proc_type(buf, PEM_TYPE_MIC_ONLY);
  PEM_proc_type(buf, PEM_TYPE_MIC_CLEAR);
  PEM_proc_type(buf, 99);
  EXPECT_STREQ(buf, "Proc-Type: 4,MIC-ONLY\nProc-Type: 4,MIC-CLEAR\nProc-Type: 4,BAD-TYPE\n");
  // Never past the buffer: a full buffer takes no more.
  std::memset(buf, 'x', sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = '\0';
  PEM_dek_info(buf, "DES-CBC", 3, reinterpret_cast<const char*>(iv));
  PEM_proc_type(buf, PEM_TYPE_ENCRYPTED);
  EXPECT_EQ(std::strlen(buf), sizeof(buf) - 1);
}

TEST_F(PemArmour, DefaultCallbackWithUserData) {
  char buf[8];
  std::memset(buf, 0, sizeof(buf));
  char pass[] = "secret";
  EXPECT_EQ(PEM_def_callback(buf, sizeof(buf), 0, pass), 6);
  EXPECT_EQ(std::string(buf, 6), "secret");
  char longer[] = "much longer than the buffer";
  EXPECT_EQ(PEM_def_callback(buf, sizeof(buf), 1, longer), 8);
  EXPECT_EQ(std::string(buf, 8), "much lon");
}

TEST_F(PemArmour, ReasonTexts) {
  ASSERT_EQ(ERR_load_PEM_strings(), 1);
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_PEM, 0, PEM_R_BAD_BASE64_DECODE)),
               "bad base64 decode");
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_PEM, 0, PEM_R_EXPECTING_RSA_KEY_BLOB)),
               "expecting rsa key blob");
  EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(ERR_LIB_PEM, 0, 0)), "PEM routines");
}

}  // namespace
