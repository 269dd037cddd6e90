// The Wycheproof files through the cipher front end: AES-CBC-PKCS5, AES-GCM, AES-CCM, AES-SIV
// (both forms), AES-GCM-SIV, key wrap (with and without padding) and AES-XTS for both AES
// families; SM4 GCM and CCM; ARIA and Camellia CBC-PKCS5 and ARIA GCM and CCM. Valid cases seal
// and open to the expected bytes, invalid ones are refused (by the provider's parameter rules or
// at the tag, padding or integrity check).
#include <optional>

#include "aead_support.h"
#include "support/json.h"
#include "tessrel/params.h"

namespace {

using namespace tsrl::test::evp;
using tsrl::test::aes::AesFamily;
namespace json = tsrl::test::json;

std::optional<json::Value> load_doc(const char* file) {
  const std::string dir = tsrl::test::aes::vectors_dir();
  if (dir.empty()) return std::nullopt;
  std::string why;
  auto doc = json::parse_file(dir + "/wycheproof/" + file, &why);
  if (!doc) ADD_FAILURE() << file << ": " << why;
  return doc;
}

template <typename Fn>
size_t each_case(const json::Value& doc, Fn fn) {
  size_t n = 0;
  for (const auto& g : doc.find("testGroups")->array())
    for (const auto& t : g.find("tests")->array()) {
      SCOPED_TRACE("tcId " + std::to_string(t.integer("tcId")) + ": " + t.str("comment"));
      fn(g, t);
      ++n;
    }
  return n;
}

class EvpWycheproof : public AesFamily {
 public:
  std::optional<json::Value> load(const char* file) { return load_doc(file); }
};
// The other 128-bit block ciphers of the default provider, whose code the capability word does
// not select.
class EvpWycheproofOther : public tsrl::test::OpenerTest {
 public:
  std::optional<json::Value> load(const char* file) { return load_doc(file); }
};
TSRL_AES_FAMILIES(EvpWycheproof);

#define LOAD_OR_SKIP(doc, file)                                                            \
  auto doc = load(file);                                                                   \
  if (!doc) {                                                                              \
    if (HasFailure()) return;                                                              \
    GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS): " file " not tested"; \
  }

// SM4 has one key length, which its names leave out.
std::string cipher_name(const char* family, size_t keylen, const char* mode) {
  if (std::string(family) == "SM4") return std::string(family) + "-" + mode;
  return std::string(family) + "-" + std::to_string(keylen * 8) + "-" + mode;
}

void cbc_pkcs5_file(const json::Value& doc, const char* family) {
  const size_t n = each_case(doc, [&](const json::Value&, const json::Value& t) {
    const Bytes key = hex(t.str("key")), iv = hex(t.str("iv"));
    const Bytes msg = hex(t.str("msg")), ct = hex(t.str("ct"));
    const bool valid = t.str("result") == "valid";
    Cipher c = fetch(cipher_name(family, key.size(), "CBC"));
    ASSERT_NE(c, nullptr);
    if (valid) {
      Ctx e = new_ctx();
      ASSERT_EQ(EVP_EncryptInit_ex2(e.get(), c.get(), key.data(), iv.data(), nullptr), 1);
      Bytes out;
      ASSERT_TRUE(run(e.get(), msg, out, {3}));
      EXPECT_EQ(to_hex(out), to_hex(ct));
    }
    Ctx d = new_ctx();
    ASSERT_EQ(EVP_DecryptInit_ex2(d.get(), c.get(), key.data(), iv.data(), nullptr), 1);
    Bytes back;
    const bool ok = run(d.get(), ct, back, {17});
    ERR_clear_error();
    EXPECT_EQ(ok, valid);
    if (valid) {
      EXPECT_EQ(to_hex(back), to_hex(msg));
    }
  });
  EXPECT_GT(n, 100u);
}

TEST_P(EvpWycheproof, AesCbcPkcs5) {
  LOAD_OR_SKIP(doc, "aes_cbc_pkcs5_test.json");
  cbc_pkcs5_file(*doc, "AES");
}

TEST_F(EvpWycheproofOther, AriaCbcPkcs5) {
  LOAD_OR_SKIP(doc, "aria_cbc_pkcs5_test.json");
  cbc_pkcs5_file(*doc, "ARIA");
}

TEST_F(EvpWycheproofOther, CamelliaCbcPkcs5) {
  LOAD_OR_SKIP(doc, "camellia_cbc_pkcs5_test.json");
  cbc_pkcs5_file(*doc, "CAMELLIA");
}

// One AEAD message: sizes through parameters, AAD and data in two pieces each.
bool aead(const char* family, const char* mode, bool enc, const Bytes& key, const Bytes& iv,
          const Bytes& aad, const Bytes& in, Bytes& tag, Bytes& out) {
  Cipher c = fetch(cipher_name(family, key.size(), mode));
  if (!c) return false;
  Ctx x = new_ctx();
  const bool ccm = std::string(mode) == "CCM";
  size_t ivlen = iv.size();
  TSRL_PARAM lens[] = {TSRL_PARAM_construct_size_t("ivlen", &ivlen), TSRL_PARAM_construct_end(),
                       TSRL_PARAM_construct_end()};
  if (ccm)
    lens[1] = TSRL_PARAM_construct_octet_string("tag", enc ? nullptr : tag.data(), tag.size());
  if (!EVP_CipherInit_ex2(x.get(), c.get(), nullptr, nullptr, enc, lens)) return false;
  if (!ccm && !enc &&
      !EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                           tag.data()))
    return false;
  if (!EVP_CipherInit_ex2(x.get(), nullptr, key.data(), iv.data(), -1, nullptr)) return false;
  int n = 0;
  if (ccm && !EVP_CipherUpdate(x.get(), nullptr, &n, nullptr, static_cast<int>(in.size())))
    return false;
  const size_t acut = ccm ? aad.size() : aad.size() / 2;
  // An empty AAD call with no input would restate the message length as 0: skip it.
  if (acut > 0 && !EVP_CipherUpdate(x.get(), nullptr, &n, aad.data(), static_cast<int>(acut)))
    return false;
  if (acut < aad.size() && !EVP_CipherUpdate(x.get(), nullptr, &n, aad.data() + acut,
                                             static_cast<int>(aad.size() - acut)))
    return false;
  out.assign(in.size() + 16, 0);
  int total = 0;
  const size_t dcut = ccm ? in.size() : in.size() / 3;
  // An empty message is still data (a null input would be read as the final call).
  static const unsigned char kNothing = 0;
  const unsigned char* data = in.empty() ? &kNothing : in.data();
  if (!EVP_CipherUpdate(x.get(), out.data(), &n, data, static_cast<int>(dcut))) return false;
  total += n;
  if (dcut < in.size()) {
    if (!EVP_CipherUpdate(x.get(), out.data() + total, &n, in.data() + dcut,
                          static_cast<int>(in.size() - dcut)))
      return false;
    total += n;
  }
  if (!EVP_CipherFinal_ex(x.get(), out.data() + total, &n)) return false;
  out.resize(static_cast<size_t>(total + n));
  if (enc && !EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()),
                                  tag.data()))
    return false;
  return true;
}

// Every case of the file is run; `at_least` guards against a file read short.
void aead_file(const json::Value& doc, const char* family, const char* mode,
               size_t at_least = 101) {
  const size_t n = each_case(doc, [&](const json::Value&, const json::Value& t) {
    const Bytes key = hex(t.str("key")), iv = hex(t.str("iv")), aad = hex(t.str("aad"));
    const Bytes msg = hex(t.str("msg")), ct = hex(t.str("ct")), tag = hex(t.str("tag"));
    // The GCM framework takes nonces of up to 1024 bits; a longer one is refused at init.
    const bool too_long = std::string(mode) == "GCM" && iv.size() > 128;
    const bool valid = t.str("result") == "valid" && !too_long;
    if (valid) {
      Bytes got_tag(tag.size()), out;
      ASSERT_TRUE(aead(family, mode, true, key, iv, aad, msg, got_tag, out));
      EXPECT_EQ(to_hex(out), to_hex(ct));
      EXPECT_EQ(to_hex(got_tag), to_hex(tag));
    }
    Bytes t2 = tag, back;
    const bool ok = aead(family, mode, false, key, iv, aad, ct, t2, back);
    ERR_clear_error();
    EXPECT_EQ(ok, valid);
    if (valid) {
      EXPECT_EQ(to_hex(back), to_hex(msg));
    }
  });
  EXPECT_GE(n, at_least);
}

TEST_P(EvpWycheproof, AesGcm) {
  LOAD_OR_SKIP(doc, "aes_gcm_test.json");
  aead_file(*doc, "AES", "GCM");
}

TEST_P(EvpWycheproof, AesCcm) {
  LOAD_OR_SKIP(doc, "aes_ccm_test.json");
  aead_file(*doc, "AES", "CCM");
}

TEST_F(EvpWycheproofOther, AriaGcm) {
  LOAD_OR_SKIP(doc, "aria_gcm_test.json");
  aead_file(*doc, "ARIA", "GCM");
}

TEST_F(EvpWycheproofOther, AriaCcm) {
  LOAD_OR_SKIP(doc, "aria_ccm_test.json");
  aead_file(*doc, "ARIA", "CCM");
}

TEST_P(EvpWycheproof, Sm4Gcm) {
  LOAD_OR_SKIP(doc, "sm4_gcm_test.json");
  aead_file(*doc, "SM4", "GCM", static_cast<size_t>(doc->integer("numberOfTests")));
}

TEST_P(EvpWycheproof, Sm4Ccm) {
  LOAD_OR_SKIP(doc, "sm4_ccm_test.json");
  aead_file(*doc, "SM4", "CCM", static_cast<size_t>(doc->integer("numberOfTests")));
}

// The deterministic form: one associated-data string; "ct" is the synthetic IV, then the
// ciphertext.
TEST_P(EvpWycheproof, AesSivCmac) {
  LOAD_OR_SKIP(doc, "aes_siv_cmac_test.json");
  const size_t n = each_case(*doc, [&](const json::Value&, const json::Value& t) {
    const Bytes key = hex(t.str("key")), aad = hex(t.str("aad")), msg = hex(t.str("msg"));
    const Bytes ct = hex(t.str("ct"));
    const bool valid = t.str("result") == "valid";
    const std::string name = "AES-" + std::to_string(key.size() * 4) + "-SIV";
    if (valid) {
      Message e{name, key, {}, {aad}, msg, Bytes(16, 0)};
      Bytes out, tag;
      ASSERT_TRUE(run_aead(e, true, out, &tag));
      EXPECT_EQ(to_hex(tag) + to_hex(out), to_hex(ct));
    }
    if (ct.size() < 16) return;
    Message d{
        name, key, {}, {aad}, Bytes(ct.begin() + 16, ct.end()), Bytes(ct.begin(), ct.begin() + 16)};
    Bytes back;
    const bool ok = run_aead(d, false, back, nullptr);
    ERR_clear_error();
    EXPECT_EQ(ok, valid);
    if (valid) {
      EXPECT_EQ(to_hex(back), to_hex(msg));
    }
  });
  EXPECT_GT(n, 200u);
}

// The AEAD form of RFC 5297 section 6: the associated data, then the nonce as the last string.
TEST_P(EvpWycheproof, AeadAesSivCmac) {
  LOAD_OR_SKIP(doc, "aead_aes_siv_cmac_test.json");
  const size_t n = each_case(*doc, [&](const json::Value&, const json::Value& t) {
    const Bytes key = hex(t.str("key")), iv = hex(t.str("iv")), aad = hex(t.str("aad"));
    const Bytes msg = hex(t.str("msg")), ct = hex(t.str("ct")), tag = hex(t.str("tag"));
    const bool valid = t.str("result") == "valid";
    const std::string name = "AES-" + std::to_string(key.size() * 4) + "-SIV";
    if (valid) {
      Message e{name, key, {}, {aad, iv}, msg, Bytes(16, 0)};
      Bytes out, got;
      ASSERT_TRUE(run_aead(e, true, out, &got));
      EXPECT_EQ(to_hex(out), to_hex(ct));
      EXPECT_EQ(to_hex(got), to_hex(tag));
    }
    Message d{name, key, {}, {aad, iv}, ct, tag};
    Bytes back;
    const bool ok = run_aead(d, false, back, nullptr);
    ERR_clear_error();
    EXPECT_EQ(ok, valid);
    if (valid) {
      EXPECT_EQ(to_hex(back), to_hex(msg));
    }
  });
  EXPECT_GT(n, 400u);
}

TEST_P(EvpWycheproof, AesGcmSiv) {
  LOAD_OR_SKIP(doc, "aes_gcm_siv_test.json");
  const size_t n = each_case(*doc, [&](const json::Value&, const json::Value& t) {
    const Bytes key = hex(t.str("key")), iv = hex(t.str("iv")), aad = hex(t.str("aad"));
    const Bytes msg = hex(t.str("msg")), ct = hex(t.str("ct")), tag = hex(t.str("tag"));
    const bool valid = t.str("result") == "valid";
    const std::string name = cipher_name("AES", key.size(), "GCM-SIV");
    std::vector<Bytes> aads;
    if (!aad.empty()) aads.push_back(aad);
    if (valid) {
      Message e{name, key, iv, aads, msg, Bytes(16, 0)};
      Bytes out, got;
      ASSERT_TRUE(run_aead(e, true, out, &got));
      EXPECT_EQ(to_hex(out), to_hex(ct));
      EXPECT_EQ(to_hex(got), to_hex(tag));
    }
    Message d{name, key, iv, aads, ct, tag};
    Bytes back;
    const bool ok = run_aead(d, false, back, nullptr);
    ERR_clear_error();
    EXPECT_EQ(ok, valid);
    if (valid) {
      EXPECT_EQ(to_hex(back), to_hex(msg));
    }
  });
  EXPECT_GT(n, 100u);
}

// Key wrap: an "acceptable" case (a wrap the standard allows but discourages) must only round
// trip; a case with no wrapped bytes (a key that cannot be wrapped) is checked on the wrap side.
void wrap_file(const json::Value& doc, const char* form) {
  const size_t n = each_case(doc, [&](const json::Value&, const json::Value& t) {
    const Bytes key = hex(t.str("key")), msg = hex(t.str("msg")), ct = hex(t.str("ct"));
    const std::string result = t.str("result");
    const std::string name = cipher_name("AES", key.size(), form);
    Bytes out;
    if (result == "valid") {
      ASSERT_TRUE(wrap(name, true, key, msg, out));
      EXPECT_EQ(to_hex(out), to_hex(ct));
    }
    // An empty input is no unwrap: the cipher answers it with an empty output.
    if (ct.empty()) return;
    const bool ok = wrap(name, false, key, ct, out);
    if (result == "acceptable") {
      if (ok) {
        EXPECT_EQ(to_hex(out), to_hex(msg));
      }
      return;
    }
    EXPECT_EQ(ok, result == "valid");
    if (ok) {
      EXPECT_EQ(to_hex(out), to_hex(msg));
    }
  });
  EXPECT_GT(n, 80u);
}

TEST_P(EvpWycheproof, AesWrap) {
  LOAD_OR_SKIP(doc, "aes_wrap_test.json");
  wrap_file(*doc, "WRAP");
}

TEST_P(EvpWycheproof, AesKwp) {
  LOAD_OR_SKIP(doc, "aes_kwp_test.json");
  wrap_file(*doc, "WRAP-PAD");
}

// The IV is the start of the 16-byte tweak; the rest is zero. Two AES-192 keys have no cipher.
TEST_P(EvpWycheproof, AesXts) {
  LOAD_OR_SKIP(doc, "aes_xts_test.json");
  size_t run = 0;
  each_case(*doc, [&](const json::Value&, const json::Value& t) {
    const Bytes key = hex(t.str("key")), msg = hex(t.str("msg")), ct = hex(t.str("ct"));
    Bytes iv = hex(t.str("iv"));
    iv.resize(16, 0);
    if (key.size() == 48) return;
    const std::string name = cipher_name("AES", key.size() / 2, "XTS");
    Bytes out;
    ASSERT_TRUE(xts(name, true, key, iv, msg, out));
    EXPECT_EQ(to_hex(out), to_hex(ct));
    ASSERT_TRUE(xts(name, false, key, iv, ct, out));
    EXPECT_EQ(to_hex(out), to_hex(msg));
    ++run;
  });
  EXPECT_GT(run, 40u);
}

}  // namespace
