// The default provider's X25519, X448, Ed25519 and Ed448 key managements, fetched and called
// through the key-management method: import and export of every selection, has, match,
// validate, load, parameters and their lists, generation with each generation parameter.
// Key values are RFC 7748 section 6.1 (Alice) and RFC 8032 section 7.1 (test 1).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "internal/ecx.h"
#include "internal/evp_pkey.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

constexpr int kPriv = 1, kPub = 2, kPair = 3, kDomain = 4;

// RFC 7748 section 6.1: Alice's private and public keys.
const char kX25519Priv[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char kX25519Pub[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
// RFC 8032 section 7.1, test 1.
const char kEd25519Priv[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char kEd25519Pub[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

struct Collected {
  Bytes pub, priv;
  bool has_pub = false, has_priv = false;
};

int collect(const TSRL_PARAM params[], void* arg) {
  auto* c = static_cast<Collected*>(arg);
  for (const TSRL_PARAM* p = params; p->key != nullptr; ++p) {
    const auto* d = static_cast<const unsigned char*>(p->data);
    if (std::strcmp(p->key, "pub") == 0) {
      c->pub.assign(d, d + p->data_size);
      c->has_pub = true;
    } else if (std::strcmp(p->key, "priv") == 0) {
      c->priv.assign(d, d + p->data_size);
      c->has_priv = true;
    }
  }
  return 1;
}

std::string keys_of(const TSRL_PARAM* list) {
  std::string s;
  for (const TSRL_PARAM* p = list; p != nullptr && p->key != nullptr; ++p)
    s += std::string(s.empty() ? "" : ",") + p->key;
  return s;
}

class EcxKmgmt : public tsrl::test::LibCtxTest {
 protected:
  void TearDown() override {
    for (auto& [km, kd] : held_) evp_keymgmt_freedata(km, kd);
    for (EVP_KEYMGMT* km : kms_) EVP_KEYMGMT_free(km);
    LibCtxTest::TearDown();
  }
  EVP_KEYMGMT* km(const char* name) {
    EVP_KEYMGMT* k = EVP_KEYMGMT_fetch(ctx_, name, nullptr);
    if (k != nullptr) kms_.push_back(k);
    return k;
  }
  // A new key of that management, freed at tear-down.
  void* fresh(EVP_KEYMGMT* k) {
    void* kd = evp_keymgmt_newdata(k);
    if (kd != nullptr) held_.push_back({k, kd});
    return kd;
  }
  void* imported(EVP_KEYMGMT* k, int selection, const Bytes* priv, const Bytes* pub) {
    void* kd = fresh(k);
    TSRL_PARAM params[3];
    size_t n = 0;
    if (priv != nullptr)
      params[n++] = TSRL_PARAM_construct_octet_string(
          "priv", const_cast<unsigned char*>(priv->data()), priv->size());
    if (pub != nullptr)
      params[n++] = TSRL_PARAM_construct_octet_string(
          "pub", const_cast<unsigned char*>(pub->data()), pub->size());
    params[n] = TSRL_PARAM_construct_end();
    return evp_keymgmt_import(k, kd, selection, params) == 1 ? kd : nullptr;
  }
  void* generated(EVP_KEYMGMT* k, int selection, const TSRL_PARAM* params) {
    void* g = evp_keymgmt_gen_init(k, selection, params);
    if (g == nullptr) return nullptr;
    void* kd = evp_keymgmt_gen(k, g, nullptr, nullptr);
    evp_keymgmt_gen_cleanup(k, g);
    if (kd != nullptr) held_.push_back({k, kd});
    return kd;
  }
  static int last_reason() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return e == 0 ? 0 : ERR_GET_REASON(e);
  }

  std::vector<EVP_KEYMGMT*> kms_;
  std::vector<std::pair<EVP_KEYMGMT*, void*>> held_;
};

TEST_F(EcxKmgmt, FourTablesWithTheirNames) {
  for (const char* name : {"X25519", "X448", "ED25519", "ED448", "1.3.101.110", "1.3.101.113"}) {
    EVP_KEYMGMT* k = km(name);
    ASSERT_NE(k, nullptr) << name;
    EXPECT_NE(EVP_KEYMGMT_get0_description(k), nullptr);
  }
}

// Import with each selection: the private key alone computes the public key; a private key of
// the wrong length or a selection without key bits fails; export always hands out "pub".
TEST_F(EcxKmgmt, ImportAndExportOfEverySelection) {
  EVP_KEYMGMT* k = km("X25519");
  ASSERT_NE(k, nullptr);
  const Bytes priv = from_hex(kX25519Priv), pub = from_hex(kX25519Pub);
  const Bytes short_priv(priv.begin(), priv.end() - 1);

  void* kd = imported(k, kPair, &priv, nullptr);
  ASSERT_NE(kd, nullptr);
  EXPECT_EQ(evp_keymgmt_has(k, kd, kPair), 1);
  for (int sel : {kPriv, kPub, kPair}) {
    Collected c;
    ASSERT_EQ(evp_keymgmt_export(k, kd, sel, collect, &c), 1) << sel;
    EXPECT_TRUE(c.has_pub) << sel;
    EXPECT_EQ(to_hex(c.pub), kX25519Pub) << sel;
    EXPECT_EQ(c.has_priv, (sel & kPriv) != 0) << sel;
    if (c.has_priv) {
      EXPECT_EQ(to_hex(c.priv), kX25519Priv);
    }
  }
  Collected none;
  EXPECT_EQ(evp_keymgmt_export(k, kd, kDomain, collect, &none), 0);

  EXPECT_EQ(imported(k, kPair, &short_priv, nullptr), nullptr);
  EXPECT_EQ(imported(k, kDomain, &priv, &pub), nullptr);
  // The public selection ignores "priv": without "pub" nothing is there to import.
  EXPECT_EQ(imported(k, kPub, &priv, nullptr), nullptr);
  // A public-only key has no private part.
  void* pubonly = imported(k, kPub, nullptr, &pub);
  ASSERT_NE(pubonly, nullptr);
  EXPECT_EQ(evp_keymgmt_has(k, pubonly, kPub), 1);
  EXPECT_EQ(evp_keymgmt_has(k, pubonly, kPriv), 0);
  Collected c;
  ASSERT_EQ(evp_keymgmt_export(k, pubonly, kPair, collect, &c), 1);
  EXPECT_FALSE(c.has_priv);
  // A pair whose public key does not belong to the private key is refused.
  Bytes wrong = pub;
  wrong[5] ^= 1;
  EXPECT_EQ(imported(k, kPair, &priv, &wrong), nullptr);

  EXPECT_EQ(keys_of(evp_keymgmt_import_types(k, kPriv)), "pub,priv");
  EXPECT_EQ(keys_of(evp_keymgmt_export_types(k, kPub)), "pub,priv");
  EXPECT_EQ(evp_keymgmt_import_types(k, kDomain), nullptr);
}

TEST_F(EcxKmgmt, EdwardsKeyFromItsSeed) {
  EVP_KEYMGMT* k = km("ED25519");
  ASSERT_NE(k, nullptr);
  const Bytes seed = from_hex(kEd25519Priv);
  void* kd = imported(k, kPair, &seed, nullptr);
  ASSERT_NE(kd, nullptr);
  Collected c;
  ASSERT_EQ(evp_keymgmt_export(k, kd, kPair, collect, &c), 1);
  EXPECT_EQ(to_hex(c.pub), kEd25519Pub);
  EXPECT_EQ(evp_keymgmt_validate(k, kd, kPair, 0), 1);
}

// Match: the public keys decide when both have one, else the private keys; bit 4 compares the
// types.
TEST_F(EcxKmgmt, Match) {
  EVP_KEYMGMT* k = km("X25519");
  ASSERT_NE(k, nullptr);
  const Bytes priv = from_hex(kX25519Priv), pub = from_hex(kX25519Pub);
  void* full = imported(k, kPair, &priv, nullptr);
  void* pubonly = imported(k, kPub, nullptr, &pub);
  void* other = generated(k, kPair, nullptr);
  ASSERT_TRUE(full && pubonly && other);
  EXPECT_EQ(evp_keymgmt_match(k, full, pubonly, kPub), 1);
  EXPECT_EQ(evp_keymgmt_match(k, full, pubonly, kPair), 1);
  EXPECT_EQ(evp_keymgmt_match(k, full, pubonly, kPriv), 0);  // no private key on one side
  EXPECT_EQ(evp_keymgmt_match(k, full, other, kPair), 0);
  EXPECT_EQ(evp_keymgmt_match(k, full, other, kDomain), 1);
  EXPECT_EQ(evp_keymgmt_match(k, full, full, kPriv), 1);
}

// Validate: selection 3 recomputes the public key; one byte changed fails it, selection 1
// still passes.
TEST_F(EcxKmgmt, Validate) {
  EVP_KEYMGMT* k = km("X25519");
  ASSERT_NE(k, nullptr);
  const Bytes priv = from_hex(kX25519Priv);
  auto* kd = static_cast<ECX_KEY*>(imported(k, kPair, &priv, nullptr));
  ASSERT_NE(kd, nullptr);
  EXPECT_EQ(evp_keymgmt_validate(k, kd, kPair, 0), 1);
  kd->pubkey[7] ^= 0x10;
  EXPECT_EQ(evp_keymgmt_validate(k, kd, kPair, 0), 0);
  EXPECT_EQ(evp_keymgmt_validate(k, kd, kPriv, 0), 1);
  EXPECT_EQ(evp_keymgmt_validate(k, kd, kPub, 0), 1);
  EXPECT_EQ(evp_keymgmt_validate(k, kd, kDomain, 0), 1);
  // A key of another length through this table.
  EVP_KEYMGMT* x448 = km("X448");
  ASSERT_NE(x448, nullptr);
  ERR_clear_error();
  EXPECT_EQ(evp_keymgmt_validate(x448, kd, kPub, 0), 0);
  EXPECT_EQ(last_reason(), PROV_R_ALGORITHM_MISMATCH);
  // A public-only key fails the private selection.
  void* pubonly = fresh(k);
  const Bytes pub = from_hex(kX25519Pub);
  TSRL_PARAM p[] = {
      TSRL_PARAM_construct_octet_string("pub", const_cast<unsigned char*>(pub.data()), pub.size()),
      TSRL_PARAM_construct_end()};
  ASSERT_EQ(evp_keymgmt_import(k, pubonly, kPub, p), 1);
  EXPECT_EQ(evp_keymgmt_validate(k, pubonly, kPriv, 0), 0);
}

// Load takes over a key of its own type only; a key of another type stays with the caller.
TEST_F(EcxKmgmt, LoadRefusesAnotherType) {
  EVP_KEYMGMT* x25519 = km("X25519");
  EVP_KEYMGMT* x448 = km("X448");
  ASSERT_TRUE(x25519 && x448);
  ECX_KEY* key = tsrl_ecx_key_new(ctx_, ECX_KEY_TYPE_X25519, 0, nullptr);
  ASSERT_NE(key, nullptr);
  ECX_KEY* ref = key;
  EXPECT_EQ(evp_keymgmt_load(x448, &ref, sizeof(ref)), nullptr);
  EXPECT_EQ(ref, key);
  EXPECT_EQ(evp_keymgmt_load(x25519, &ref, sizeof(ref) - 1), nullptr);
  EXPECT_EQ(ref, key);
  void* loaded = evp_keymgmt_load(x25519, &ref, sizeof(ref));
  EXPECT_EQ(loaded, key);
  EXPECT_EQ(ref, nullptr);
  tsrl_ecx_key_free(key);
}

// The parameters each table answers, over a full key and a key without its public part.
TEST_F(EcxKmgmt, GetParams) {
  struct Row {
    const char* name;
    int bits, security_bits, max_size;
    size_t keylen;
    bool montgomery;
  };
  constexpr Row kRows[] = {{"X25519", 253, 128, 32, 32, true},
                           {"X448", 448, 224, 56, 56, true},
                           {"ED25519", 256, 128, 64, 32, false},
                           {"ED448", 456, 224, 114, 57, false}};
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    EVP_KEYMGMT* k = km(r.name);
    ASSERT_NE(k, nullptr);
    void* kd = generated(k, kPair, nullptr);
    ASSERT_NE(kd, nullptr);
    int bits = 0, sbits = 0, maxsize = 0;
    unsigned char pub[64], enc[64], priv[64];
    char md[16] = "unset";
    TSRL_PARAM params[] = {TSRL_PARAM_construct_int("bits", &bits),
                           TSRL_PARAM_construct_int("security-bits", &sbits),
                           TSRL_PARAM_construct_int("max-size", &maxsize),
                           TSRL_PARAM_construct_octet_string("pub", pub, sizeof(pub)),
                           TSRL_PARAM_construct_octet_string("encoded-pub-key", enc, sizeof(enc)),
                           TSRL_PARAM_construct_octet_string("priv", priv, sizeof(priv)),
                           TSRL_PARAM_construct_utf8_string("mandatory-digest", md, sizeof(md)),
                           TSRL_PARAM_construct_end()};
    ASSERT_EQ(evp_keymgmt_get_params(k, kd, params), 1);
    EXPECT_EQ(bits, r.bits);
    EXPECT_EQ(sbits, r.security_bits);
    EXPECT_EQ(maxsize, r.max_size);
    EXPECT_EQ(params[3].return_size, r.keylen);
    EXPECT_EQ(params[5].return_size, r.keylen);
    EXPECT_EQ(std::memcmp(pub, static_cast<ECX_KEY*>(kd)->pubkey, r.keylen), 0);
    EXPECT_EQ(TSRL_PARAM_modified(&params[4]), r.montgomery ? 1 : 0);
    // EdDSA names no digest; the Montgomery types leave the entry unanswered.
    EXPECT_EQ(TSRL_PARAM_modified(&params[6]), r.montgomery ? 0 : 1);
    if (!r.montgomery) {
      EXPECT_STREQ(md, "");
    }

    // A new key has neither part: only the constants are answered.
    void* empty = fresh(k);
    TSRL_PARAM_set_all_unmodified(params);
    ASSERT_EQ(evp_keymgmt_get_params(k, empty, params), 1);
    EXPECT_EQ(TSRL_PARAM_modified(&params[0]), 1);
    EXPECT_EQ(TSRL_PARAM_modified(&params[3]), 0);
    EXPECT_EQ(TSRL_PARAM_modified(&params[4]), 0);
    EXPECT_EQ(TSRL_PARAM_modified(&params[5]), 0);
  }
}

TEST_F(EcxKmgmt, ParameterLists) {
  for (const char* name : {"X25519", "X448"}) {
    EVP_KEYMGMT* k = km(name);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(keys_of(EVP_KEYMGMT_gettable_params(k)),
              "bits,security-bits,max-size,mandatory-digest,encoded-pub-key,pub,priv");
    EXPECT_EQ(keys_of(EVP_KEYMGMT_settable_params(k)), "encoded-pub-key,properties");
    EXPECT_EQ(keys_of(EVP_KEYMGMT_gen_settable_params(k)), "group,properties,dhkem-ikm");
  }
  for (const char* name : {"ED25519", "ED448"}) {
    EVP_KEYMGMT* k = km(name);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(keys_of(EVP_KEYMGMT_gettable_params(k)), "bits,security-bits,max-size,pub,priv");
    EXPECT_EQ(keys_of(EVP_KEYMGMT_settable_params(k)), "");
    EXPECT_EQ(keys_of(EVP_KEYMGMT_gen_settable_params(k)), "group,properties,dhkem-ikm");
  }
}

// "encoded-pub-key" replaces the key by a public-only one; a value of another length is
// refused and the key stays as it was.
TEST_F(EcxKmgmt, SetEncodedPublicKey) {
  EVP_KEYMGMT* k = km("X25519");
  ASSERT_NE(k, nullptr);
  void* kd = generated(k, kPair, nullptr);
  ASSERT_NE(kd, nullptr);
  Bytes pub = from_hex(kX25519Pub);
  TSRL_PARAM short_p[] = {TSRL_PARAM_construct_octet_string("encoded-pub-key", pub.data(), 31),
                          TSRL_PARAM_construct_end()};
  EXPECT_EQ(evp_keymgmt_set_params(k, kd, short_p), 0);
  EXPECT_EQ(evp_keymgmt_has(k, kd, kPriv), 1);
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("encoded-pub-key", pub.data(), pub.size()),
                    TSRL_PARAM_construct_utf8_string("properties", const_cast<char*>("fips=no"), 0),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(evp_keymgmt_set_params(k, kd, p), 1);
  EXPECT_EQ(evp_keymgmt_has(k, kd, kPriv), 0);
  EXPECT_EQ(evp_keymgmt_has(k, kd, kPub), 1);
  EXPECT_EQ(to_hex(static_cast<ECX_KEY*>(kd)->pubkey, 32), kX25519Pub);
  EXPECT_STREQ(static_cast<ECX_KEY*>(kd)->propq, "fips=no");
  // The Edwards types accept and ignore everything.
  EVP_KEYMGMT* ed = km("ED25519");
  ASSERT_NE(ed, nullptr);
  void* edk = generated(ed, kPair, nullptr);
  ASSERT_NE(edk, nullptr);
  EXPECT_EQ(evp_keymgmt_set_params(ed, edk, p), 1);
  EXPECT_EQ(evp_keymgmt_has(ed, edk, kPriv), 1);
}

// Generation: the clamped private key of RFC 7748 section 5, the "group" names each type
// accepts, the selection without key bits, and a key that validates.
TEST_F(EcxKmgmt, Generation) {
  EVP_KEYMGMT* x25519 = km("X25519");
  EVP_KEYMGMT* x448 = km("X448");
  EVP_KEYMGMT* ed448 = km("ED448");
  ASSERT_TRUE(x25519 && x448 && ed448);
  for (int i = 0; i < 16; ++i) {
    auto* kd = static_cast<ECX_KEY*>(generated(x25519, kPair, nullptr));
    ASSERT_NE(kd, nullptr);
    EXPECT_EQ(kd->privkey[0] % 8, 0);
    EXPECT_GE(kd->privkey[31], 0x40);
    EXPECT_LE(kd->privkey[31], 0x7F);
    EXPECT_EQ(evp_keymgmt_validate(x25519, kd, kPair, 0), 1);
    auto* k448 = static_cast<ECX_KEY*>(generated(x448, kPair, nullptr));
    ASSERT_NE(k448, nullptr);
    EXPECT_EQ(k448->privkey[0] % 4, 0);
    EXPECT_GE(k448->privkey[55], 0x80);
  }
  auto group = [](const char* g) {
    return TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(g), 0);
  };
  TSRL_PARAM upper[] = {group("X25519"), TSRL_PARAM_construct_end()};
  TSRL_PARAM other[] = {group("x448"), TSRL_PARAM_construct_end()};
  EXPECT_NE(generated(x25519, kPair, upper), nullptr);
  ERR_clear_error();
  EXPECT_EQ(evp_keymgmt_gen_init(x25519, kPair, other), nullptr);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_NE(generated(x448, kPair, other), nullptr);
  TSRL_PARAM edgroup[] = {group("ed448"), TSRL_PARAM_construct_end()};
  EXPECT_EQ(evp_keymgmt_gen_init(ed448, kPair, edgroup), nullptr);
  ERR_clear_error();
  // Without key bits the key is empty.
  void* empty = generated(x25519, kDomain, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(evp_keymgmt_has(x25519, empty, kPub), 0);
  // The Edwards keys validate as pairs.
  void* edk = generated(ed448, kPair, nullptr);
  ASSERT_NE(edk, nullptr);
  EXPECT_EQ(evp_keymgmt_validate(ed448, edk, kPair, 0), 1);
  // "dup" copies the selected parts only.
  void* pubcopy = evp_keymgmt_dup(ed448, edk, kPub);
  ASSERT_NE(pubcopy, nullptr);
  held_.push_back({ed448, pubcopy});
  EXPECT_EQ(evp_keymgmt_has(ed448, pubcopy, kPub), 1);
  EXPECT_EQ(evp_keymgmt_has(ed448, pubcopy, kPriv), 0);
  EXPECT_EQ(evp_keymgmt_match(ed448, edk, pubcopy, kPub), 1);
}

// "dhkem-ikm": the same material always gives the same key; an Edwards type refuses it.
TEST_F(EcxKmgmt, GenerationFromDhkemMaterial) {
  EVP_KEYMGMT* x25519 = km("X25519");
  EVP_KEYMGMT* ed25519 = km("ED25519");
  ASSERT_TRUE(x25519 && ed25519);
  unsigned char ikm[32];
  for (size_t i = 0; i < sizeof(ikm); ++i) ikm[i] = static_cast<unsigned char>(i * 7 + 1);
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("dhkem-ikm", ikm, sizeof(ikm)),
                    TSRL_PARAM_construct_end()};
  auto* a = static_cast<ECX_KEY*>(generated(x25519, kPair, p));
  auto* b = static_cast<ECX_KEY*>(generated(x25519, kPair, p));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(to_hex(a->privkey, 32), to_hex(b->privkey, 32));
  EXPECT_EQ(evp_keymgmt_validate(x25519, a, kPair, 0), 1);
  EXPECT_EQ(generated(ed25519, kPair, p), nullptr);
  // Too little material.
  TSRL_PARAM shortp[] = {TSRL_PARAM_construct_octet_string("dhkem-ikm", ikm, 31),
                         TSRL_PARAM_construct_end()};
  ERR_clear_error();
  EXPECT_EQ(generated(x25519, kPair, shortp), nullptr);
  EXPECT_EQ(last_reason(), PROV_R_INVALID_INPUT_LENGTH);
}

}  // namespace
