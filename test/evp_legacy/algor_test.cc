// Cipher AlgorithmIdentifier parameters on the provider path (the static record replaced by the
// provider cipher) and on the legacy path (a copy of the record running its own ASN.1
// operations): the IV as an OCTET STRING, RC2-CBC-Parameter of RFC 8018 appendix B.2.3, the GCM
// parameters of RFC 5084 section 3.2, the wrap and unsupported modes, and the failures.
#include <algorithm>
#include <cstring>
#include <optional>

#include "internal/asn1.h"
#include "internal/evp_cipher.h"
#include "internal/x509.h"
#include "legacy_support.h"
#include "tessrel/provider.h"

namespace {

using namespace tsrl::test::legacy;

struct Providers {
  TSRL_PROVIDER* legacy = TSRL_PROVIDER_load(nullptr, "legacy");
  TSRL_PROVIDER* dflt = TSRL_PROVIDER_load(nullptr, "default");
  ~Providers() {
    if (legacy != nullptr) TSRL_PROVIDER_unload(legacy);
    if (dflt != nullptr) TSRL_PROVIDER_unload(dflt);
  }
};

struct TypeFree {
  void operator()(ASN1_TYPE* t) const { ASN1_TYPE_free(t); }
};
using Type = std::unique_ptr<ASN1_TYPE, TypeFree>;

Bytes der_of(const ASN1_TYPE* t) {
  unsigned char* p = nullptr;
  const int n = i2d_ASN1_TYPE(t, &p);
  if (n <= 0) return {};
  Bytes out(p, p + n);
  CRYPTO_free(p, __FILE__, __LINE__);
  return out;
}

Type from_der(const Bytes& der) {
  const unsigned char* p = der.data();
  return Type(d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size())));
}

// A DER element with a short length.
Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes out(2 + content.size());
  out[0] = tag;
  out[1] = static_cast<unsigned char>(content.size());
  std::copy(content.begin(), content.end(), out.begin() + 2);
  return out;
}

// Reasons of the error queue, oldest first; the queue is cleared.
std::vector<int> reasons() {
  std::vector<int> out;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) out.push_back(ERR_GET_REASON(e));
  return out;
}

// The two paths a static record runs on.
enum class Path { kProvider, kLegacy };

struct Record {
  Meth copy;
  const EVP_CIPHER* cipher;
};
Record on(Path path, const EVP_CIPHER* c) {
  Record r{path == Path::kLegacy ? dup(c) : Meth(), c};
  if (path == Path::kLegacy) r.cipher = r.copy.get();
  return r;
}

Ctx keyed(const EVP_CIPHER* c, int enc, const Bytes& key, const Bytes& iv) {
  Ctx ctx = new_ctx();
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), c, nullptr, nullptr, nullptr, enc), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())), 1);
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), enc), 1);
  return ctx;
}

Bytes run(EVP_CIPHER_CTX* ctx, const Bytes& in) {
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  if (EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, out.data() + n, &m) != 1)
    return {};
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// The providers load once the opener's data is current, and unload before it closes.
class CipherAlgor : public LegacyTest {
 protected:
  void SetUp() override {
    LegacyTest::SetUp();
    providers_.emplace();
  }
  void TearDown() override {
    providers_.reset();
    LegacyTest::TearDown();
  }
  std::optional<Providers> providers_;
};

// Records whose parameters are the IV: the families with the IV operations, and modes that
// fall back to the IV form without operations of their own (AES, triple DES, ARIA-CTR).
struct IvCase {
  const char* name;
  const EVP_CIPHER* (*getter)();
  size_t key_len;
  bool iv_operations;
};
const IvCase kIvCases[] = {
    {"BF-CBC", EVP_bf_cbc, 16, true},
    {"BF-CFB", EVP_bf_cfb, 7, true},
    {"CAST5-CBC", EVP_cast5_cbc, 16, true},
    {"CAST5-OFB", EVP_cast5_ofb, 10, true},
    {"IDEA-CBC", EVP_idea_cbc, 16, true},
    {"IDEA-CFB", EVP_idea_cfb, 16, true},
    {"DES-CBC", EVP_des_cbc, 8, true},
    {"DES-CFB8", EVP_des_cfb8, 8, true},
    {"DESX-CBC", EVP_desx_cbc, 24, true},
    {"ARIA-128-CBC", EVP_aria_128_cbc, 16, true},
    {"ARIA-256-OFB", EVP_aria_256_ofb, 32, true},
    {"AES-128-CBC", EVP_aes_128_cbc, 16, false},
    {"DES-EDE3-CBC", EVP_des_ede3_cbc, 24, false},
};

TEST_F(CipherAlgor, AriaBitAndCounterModesHaveNoOperations) {
  for (const EVP_CIPHER* c : {EVP_aria_128_ctr(), EVP_aria_192_cfb1(), EVP_aria_256_cfb8()}) {
    EXPECT_EQ(EVP_CIPHER_meth_get_set_asn1_params(c), nullptr);
    EXPECT_EQ(EVP_CIPHER_meth_get_get_asn1_params(c), nullptr);
  }
}

TEST_F(CipherAlgor, IvRoundTripOnBothPaths) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  for (const IvCase& c : kIvCases) {
    const EVP_CIPHER* rec = c.getter();
    EXPECT_EQ(EVP_CIPHER_meth_get_set_asn1_params(rec) != nullptr, c.iv_operations) << c.name;
    EXPECT_EQ(EVP_CIPHER_meth_get_get_asn1_params(rec) != nullptr, c.iv_operations) << c.name;
    for (Path path : {Path::kProvider, Path::kLegacy}) {
      SCOPED_TRACE(std::string(c.name) + (path == Path::kLegacy ? " legacy" : " provider"));
      const Record r = on(path, rec);
      ASSERT_NE(r.cipher, nullptr);
      const size_t ivlen = static_cast<size_t>(EVP_CIPHER_get_iv_length(rec));
      const Bytes key = random_bytes(rng, c.key_len), iv = random_bytes(rng, ivlen);
      const Bytes msg = random_bytes(rng, 45);
      Ctx enc = keyed(r.cipher, 1, key, iv);
      Type params(ASN1_TYPE_new());
      ASSERT_EQ(EVP_CIPHER_param_to_asn1(enc.get(), params.get()), 1);
      // OCTET STRING of the IV (the tag, a one-byte length, the IV).
      const Bytes want = tlv(0x04, iv);
      EXPECT_EQ(hexs(der_of(params.get())), hexs(want));
      const Bytes ct = run(enc.get(), msg);
      ASSERT_FALSE(ct.empty());
      // The IV written after the message is still the initial one.
      Type again(ASN1_TYPE_new());
      ASSERT_EQ(EVP_CIPHER_param_to_asn1(enc.get(), again.get()), 1);
      EXPECT_EQ(hexs(der_of(again.get())), hexs(want));
      // A receiver: the cipher, the parameters from their DER, then the key alone.
      Ctx dec = new_ctx();
      ASSERT_EQ(EVP_CipherInit_ex(dec.get(), r.cipher, nullptr, nullptr, nullptr, 0), 1);
      ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(dec.get(), static_cast<int>(key.size())), 1);
      const Type received = from_der(want);
      ASSERT_TRUE(received);
      // A record's own operation answers with the IV length, the mode's default with 1.
      const int want_result =
          path == Path::kLegacy && c.iv_operations ? static_cast<int>(ivlen) : 1;
      ASSERT_EQ(EVP_CIPHER_asn1_to_param(dec.get(), received.get()), want_result);
      ASSERT_EQ(EVP_CipherInit_ex(dec.get(), nullptr, nullptr, key.data(), nullptr, 0), 1);
      EXPECT_EQ(run(dec.get(), ct), msg);
    }
  }
}

TEST_F(CipherAlgor, ShortIvIsRefusedAndTheContextKeepsItsIv) {
  for (Path path : {Path::kProvider, Path::kLegacy}) {
    const Record r = on(path, EVP_bf_cbc());
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f"), iv = hex("f0e0d0c0b0a09080");
    Ctx ctx = keyed(r.cipher, 0, key, iv);
    const Bytes seven = hex("01020304050607");
    Type value(ASN1_TYPE_new());
    ASSERT_EQ(ASN1_TYPE_set_octetstring(value.get(), seven.data(), 7), 1);
    EXPECT_EQ(EVP_CIPHER_get_asn1_iv(ctx.get(), value.get()), -1);
    EXPECT_EQ(EVP_CIPHER_asn1_to_param(ctx.get(), value.get()), -1);
    EXPECT_EQ(reasons(), std::vector<int>{EVP_R_CIPHER_PARAMETER_ERROR});
    auto original_iv = [&] {
      return Bytes(EVP_CIPHER_CTX_original_iv(ctx.get()),
                   EVP_CIPHER_CTX_original_iv(ctx.get()) + 8);
    };
    EXPECT_EQ(original_iv(), iv);
    // Nine bytes are refused too; eight are installed.
    const Bytes nine = hex("010203040506070809");
    ASSERT_EQ(ASN1_TYPE_set_octetstring(value.get(), nine.data(), 9), 1);
    EXPECT_EQ(EVP_CIPHER_get_asn1_iv(ctx.get(), value.get()), -1);
    ASSERT_EQ(ASN1_TYPE_set_octetstring(value.get(), nine.data(), 8), 1);
    EXPECT_EQ(EVP_CIPHER_get_asn1_iv(ctx.get(), value.get()), 8);
    EXPECT_EQ(original_iv(), hex("0102030405060708"));
    // Not an OCTET STRING at all.
    ASN1_TYPE_set(value.get(), V_ASN1_NULL, nullptr);
    EXPECT_EQ(EVP_CIPHER_get_asn1_iv(ctx.get(), value.get()), -1);
    ERR_clear_error();
    // Without a value both helpers give 0, which the writer reports as a parameter error. The
    // reader passes the record's own 0 on with that report, but turns the mode's default
    // IV reader's 0 (not below 0) into success.
    EXPECT_EQ(EVP_CIPHER_set_asn1_iv(ctx.get(), nullptr), 0);
    EXPECT_EQ(EVP_CIPHER_get_asn1_iv(ctx.get(), nullptr), 0);
    EXPECT_EQ(EVP_CIPHER_param_to_asn1(ctx.get(), nullptr), 0);
    EXPECT_EQ(reasons(), std::vector<int>{EVP_R_CIPHER_PARAMETER_ERROR});
    if (path == Path::kLegacy) {
      EXPECT_EQ(EVP_CIPHER_asn1_to_param(ctx.get(), nullptr), 0);
      EXPECT_EQ(reasons(), std::vector<int>{EVP_R_CIPHER_PARAMETER_ERROR});
    } else {
      EXPECT_EQ(EVP_CIPHER_asn1_to_param(ctx.get(), nullptr), 1);
      EXPECT_TRUE(reasons().empty());
    }
  }
}

TEST_F(CipherAlgor, ContextsWithoutCipherAndModesWithoutParameters) {
  Type value(ASN1_TYPE_new());
  EXPECT_EQ(EVP_CIPHER_param_to_asn1(nullptr, value.get()), -1);
  Ctx empty = new_ctx();
  EXPECT_EQ(EVP_CIPHER_asn1_to_param(empty.get(), value.get()), -1);
  EXPECT_EQ(reasons(),
            (std::vector<int>{EVP_R_CIPHER_PARAMETER_ERROR, EVP_R_CIPHER_PARAMETER_ERROR}));
  // CCM, XTS and OCB have no parameter form here: unsupported.
  struct Unsupported {
    const EVP_CIPHER* (*getter)();
    size_t key_len, iv_len;
  };
  for (const Unsupported& u :
       {Unsupported{EVP_aes_128_ccm, 16, 12}, Unsupported{EVP_aes_128_xts, 32, 16},
        Unsupported{EVP_aes_128_ocb, 16, 12}}) {
    for (Path path : {Path::kProvider, Path::kLegacy}) {
      const Record r = on(path, u.getter());
      Ctx ctx = new_ctx();
      ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), r.cipher, nullptr, nullptr, nullptr, 1), 1);
      EXPECT_EQ(EVP_CIPHER_param_to_asn1(ctx.get(), value.get()), -1);
      EXPECT_EQ(EVP_CIPHER_asn1_to_param(ctx.get(), value.get()), -1);
      EXPECT_EQ(reasons(), (std::vector<int>{EVP_R_UNSUPPORTED_CIPHER, EVP_R_UNSUPPORTED_CIPHER}));
    }
  }
  EXPECT_EQ(ASN1_TYPE_get(value.get()), 0);  // never written
}

TEST_F(CipherAlgor, WrapModes) {
  for (Path path : {Path::kProvider, Path::kLegacy}) {
    // The CMS Triple-DES key wrap carries a NULL (RFC 3217 section 3); AES key wrap nothing.
    const Record des3 = on(path, EVP_des3_wrap()), aes = on(path, EVP_aes_128_wrap());
    for (const Record* r : {&des3, &aes}) {
      Ctx ctx = new_ctx();
      EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
      ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), r->cipher, nullptr, nullptr, nullptr, 1), 1);
      Type value(ASN1_TYPE_new());
      SCOPED_TRACE(std::string(r == &des3 ? "DES3-WRAP" : "AES-128-WRAP") +
                   (path == Path::kLegacy ? " legacy" : " provider"));
      EXPECT_EQ(EVP_CIPHER_param_to_asn1(ctx.get(), value.get()), 1);
      if (r == &des3)
        EXPECT_EQ(hexs(der_of(value.get())), "0500");
      else
        EXPECT_EQ(ASN1_TYPE_get(value.get()), 0);
      EXPECT_EQ(EVP_CIPHER_asn1_to_param(ctx.get(), value.get()), 1);
    }
  }
}

TEST_F(CipherAlgor, GcmParametersThroughTheAeadRecord) {
  // RFC 5084 section 3.2: GCMParameters ::= SEQUENCE { aes-nonce OCTET STRING, aes-ICVlen }.
  for (Path path : {Path::kProvider, Path::kLegacy}) {
    const Record r = on(path, EVP_aes_256_gcm());
    Ctx ctx = new_ctx();
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), r.cipher, nullptr, nullptr, nullptr, 1), 1);
    Type value(ASN1_TYPE_new());
    // Without the record the plain entries cannot write or read them.
    EXPECT_EQ(EVP_CIPHER_param_to_asn1(ctx.get(), value.get()), 0);
    EXPECT_EQ(EVP_CIPHER_asn1_to_param(ctx.get(), value.get()), 0);
    EXPECT_EQ(reasons(),
              (std::vector<int>{EVP_R_CIPHER_PARAMETER_ERROR, EVP_R_CIPHER_PARAMETER_ERROR}));
    evp_cipher_aead_asn1_params out{};
    const Bytes nonce = hex("cafebabefacedbaddecaf888");
    std::memcpy(out.iv, nonce.data(), nonce.size());
    out.iv_len = 12;
    out.tag_len = 16;
    ASSERT_EQ(evp_cipher_param_to_asn1_ex(ctx.get(), value.get(), &out), 1);
    EXPECT_EQ(hexs(der_of(value.get())), "3011040ccafebabefacedbaddecaf888020110");
    evp_cipher_aead_asn1_params in{};
    EXPECT_EQ(evp_cipher_asn1_to_param_ex(ctx.get(), value.get(), &in), 12);
    EXPECT_EQ(in.iv_len, 12);
    EXPECT_EQ(Bytes(in.iv, in.iv + 12), nonce);
    // A nonce of 16 bytes fits the record; 17 and an empty one are refused.
    for (size_t n : {size_t{16}, size_t{17}, size_t{0}}) {
      const Bytes long_nonce(n, 0x5a);
      Type v(ASN1_TYPE_new());
      ASSERT_EQ(
          tsrl_asn1_type_set_octetstring_int(v.get(), 16, long_nonce.data(), static_cast<int>(n)),
          1);
      evp_cipher_aead_asn1_params got{};
      EXPECT_EQ(evp_cipher_asn1_to_param_ex(ctx.get(), v.get(), &got), n == 16 ? 16 : -1) << n;
      EXPECT_EQ(got.iv_len, n == 16 ? 16 : 0);
      ERR_clear_error();
    }
    // Helpers without value or record.
    EXPECT_EQ(evp_cipher_set_aead_asn1_params(ctx.get(), nullptr, &out), 0);
    EXPECT_EQ(evp_cipher_set_aead_asn1_params(ctx.get(), value.get(), nullptr), 0);
    EXPECT_EQ(evp_cipher_get_aead_asn1_params(ctx.get(), nullptr, &in), 0);
    EXPECT_EQ(evp_cipher_get_aead_asn1_params(ctx.get(), value.get(), nullptr), 0);
  }
}

// RC2-CBC-Parameter ::= SEQUENCE { rc2ParameterVersion INTEGER, iv OCTET STRING (SIZE(8)) },
// with the versions of RFC 2268 section 6: 160 for 40 bits, 120 for 64, 58 for 128.
struct Rc2Case {
  int bits;
  const char* version_der;
};
const Rc2Case kRc2Cases[] = {{40, "020200a0"}, {64, "020178"}, {128, "02013a"}};

Bytes rc2_der(const char* version_der, const Bytes& iv) {
  Bytes body = hex(version_der);
  const Bytes octets = tlv(0x04, iv);
  body.insert(body.end(), octets.begin(), octets.end());
  return tlv(0x30, body);
}

// An RC2-CBC context with the key bits set between choosing the cipher and giving the key.
Ctx rc2_ctx(const EVP_CIPHER* c, int enc, int bits, const Bytes& key, const Bytes& iv) {
  Ctx ctx = new_ctx();
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), c, nullptr, nullptr, nullptr, enc), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS, bits, nullptr), 1);
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), enc), 1);
  return ctx;
}

TEST_F(CipherAlgor, Rc2ParametersAcrossPaths) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  for (const Rc2Case& c : kRc2Cases) {
    for (Path writer : {Path::kProvider, Path::kLegacy}) {
      for (Path reader : {Path::kProvider, Path::kLegacy}) {
        SCOPED_TRACE(std::to_string(c.bits) + (writer == Path::kLegacy ? " legacy" : " provider") +
                     (reader == Path::kLegacy ? " to legacy" : " to provider"));
        const Record w = on(writer, EVP_rc2_cbc()), r = on(reader, EVP_rc2_cbc());
        const Bytes key = random_bytes(rng, static_cast<size_t>(c.bits / 8));
        const Bytes iv = random_bytes(rng, 8), msg = random_bytes(rng, 37);
        Ctx enc = rc2_ctx(w.cipher, 1, c.bits, key, iv);
        Type value(ASN1_TYPE_new());
        ASSERT_EQ(EVP_CIPHER_param_to_asn1(enc.get(), value.get()), 1);
        const Bytes der = der_of(value.get());
        EXPECT_EQ(hexs(der), hexs(rc2_der(c.version_der, iv)));
        const Bytes ct = run(enc.get(), msg);
        // The reader starts from RC2-CBC's defaults (16-byte key, 128 bits): the parameters
        // bring the bits, the key length and the IV.
        Ctx dec = new_ctx();
        ASSERT_EQ(EVP_CipherInit_ex(dec.get(), r.cipher, nullptr, nullptr, nullptr, 0), 1);
        const Type received = from_der(der);
        // The legacy reader answers with the IV length.
        ASSERT_EQ(EVP_CIPHER_asn1_to_param(dec.get(), received.get()),
                  reader == Path::kLegacy ? 8 : 1);
        EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(dec.get()), c.bits / 8);
        int bits = 0;
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(dec.get(), EVP_CTRL_GET_RC2_KEY_BITS, 0, &bits), 1);
        EXPECT_EQ(bits, c.bits);
        ASSERT_EQ(EVP_CipherInit_ex(dec.get(), nullptr, nullptr, key.data(), nullptr, 0), 1);
        EXPECT_EQ(run(dec.get(), ct), msg);
      }
    }
  }
}

TEST_F(CipherAlgor, Rc2KeyBitsWithoutVersion) {
  const Bytes key = hex("00112233445566"), iv = hex("0001020304050607");
  {
    // The legacy record writes version 0 for 56 bits; reading that back fails.
    const Record r = on(Path::kLegacy, EVP_rc2_cbc());
    Ctx ctx = rc2_ctx(r.cipher, 1, 56, key, iv);
    Type value(ASN1_TYPE_new());
    ASSERT_EQ(EVP_CIPHER_param_to_asn1(ctx.get(), value.get()), 1);
    EXPECT_EQ(hexs(der_of(value.get())), hexs(rc2_der("020100", iv)));
    Ctx dec = new_ctx();
    ASSERT_EQ(EVP_CipherInit_ex(dec.get(), r.cipher, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(EVP_CIPHER_asn1_to_param(dec.get(), value.get()), -1);
    EXPECT_EQ(reasons(),
              (std::vector<int>{EVP_R_UNSUPPORTED_KEY_SIZE, EVP_R_CIPHER_PARAMETER_ERROR}));
    EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(dec.get()), 16);
  }
  {
    // The provider refuses to encode 56 bits: an error and the value left as it was.
    Ctx ctx = rc2_ctx(EVP_rc2_cbc(), 1, 56, key, iv);
    Type value(ASN1_TYPE_new());
    EXPECT_EQ(EVP_CIPHER_param_to_asn1(ctx.get(), value.get()), -1);
    const std::vector<int> got = reasons();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), EVP_R_CIPHER_PARAMETER_ERROR);
    EXPECT_EQ(ASN1_TYPE_get(value.get()), 0);
    // Its reader refuses version 0, a short IV and the wrong order (the provider's refusal is
    // the 0 of its parameter call).
    Ctx dec = new_ctx();
    ASSERT_EQ(EVP_CipherInit_ex(dec.get(), EVP_rc2_cbc(), nullptr, nullptr, nullptr, 0), 1);
    for (const Bytes& bad : {rc2_der("020100", iv), rc2_der("02013a", hex("00010203040506")),
                             hex("300d04080001020304050607020200a0")}) {
      const Type v = from_der(bad);
      ASSERT_TRUE(v) << hexs(bad);
      EXPECT_EQ(EVP_CIPHER_asn1_to_param(dec.get(), v.get()), 0) << hexs(bad);
      const std::vector<int> got = reasons();
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), EVP_R_CIPHER_PARAMETER_ERROR);
    }
    EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(dec.get()), 16);
  }
}

TEST_F(CipherAlgor, ProviderExchange) {
  const Bytes key(16, 7), iv(8, 9);
  Ctx rc2 = rc2_ctx(EVP_rc2_cbc(), 1, 40, Bytes(5, 1), iv);
  // The parameters through an identifier: into a new parameter, then over an existing one.
  X509_ALGOR alg{nullptr, nullptr};
  ASSERT_EQ(EVP_CIPHER_CTX_get_algor_params(rc2.get(), &alg), 1);
  ASSERT_NE(alg.parameter, nullptr);
  EXPECT_EQ(hexs(der_of(alg.parameter)), hexs(rc2_der("020200a0", iv)));
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(rc2.get(), EVP_CTRL_SET_RC2_KEY_BITS, 64, nullptr), 1);
  ASN1_TYPE* before = alg.parameter;
  ASSERT_EQ(EVP_CIPHER_CTX_get_algor_params(rc2.get(), &alg), 1);
  EXPECT_EQ(alg.parameter, before);
  EXPECT_EQ(hexs(der_of(alg.parameter)), hexs(rc2_der("020178", iv)));
  // And back into a context.
  Ctx other = new_ctx();
  ASSERT_EQ(EVP_CipherInit_ex(other.get(), EVP_rc2_cbc(), nullptr, nullptr, nullptr, 0), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_set_algor_params(other.get(), &alg), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(other.get()), 8);
  ASN1_TYPE_free(alg.parameter);
  // No parameter to encode.
  X509_ALGOR bare{nullptr, nullptr};
  EXPECT_EQ(EVP_CIPHER_CTX_set_algor_params(other.get(), &bare), -1);
  // A cipher that offers no parameters, and none that offers an identifier.
  Ctx aes = keyed(EVP_aes_128_cbc(), 1, key, Bytes(16, 1));
  EXPECT_EQ(EVP_CIPHER_CTX_get_algor_params(aes.get(), &bare), -1);
  EXPECT_EQ(bare.parameter, nullptr);
  X509_ALGOR* out = nullptr;
  EXPECT_EQ(EVP_CIPHER_CTX_get_algor(aes.get(), &out), -2);
  EXPECT_EQ(reasons(), std::vector<int>{EVP_R_GETTING_ALGORITHMIDENTIFIER_NOT_SUPPORTED});
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(EVP_CIPHER_CTX_get_algor(rc2.get(), nullptr), -2);
  ERR_clear_error();
}

}  // namespace
