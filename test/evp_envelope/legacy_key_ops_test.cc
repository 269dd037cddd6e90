// Legacy keys (a low-level object assigned to the key, no key management) given to provider
// operation contexts: the method search exports them, so key exchange and encapsulation give
// the results of the provider path, as signing and key encryption do in the other suites. And
// the legacy derive tables, reached through a foreign key or an application copy, keep to the
// caller's output buffer.
#include <memory>
#include <vector>

#include "envelope_fixture.h"
#include "internal/asn1_ameth.h"
#include "internal/evp_pkey.h"
#include "tessrel/ameth.h"
#include "tessrel/dh.h"
#include "tessrel/ec.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"

namespace tsrl::test::envelope {
namespace {

class LegacyKeyOps : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

Bytes derived(EVP_PKEY* own, EVP_PKEY* peer) {
  Pctx c(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  size_t len = 0;
  if (!c || EVP_PKEY_derive_init(c.get()) != 1 || EVP_PKEY_derive_set_peer(c.get(), peer) != 1 ||
      EVP_PKEY_derive(c.get(), nullptr, &len) != 1)
    return {};
  Bytes out(len);
  if (EVP_PKEY_derive(c.get(), out.data(), &len) != 1) return {};
  out.resize(len);
  return out;
}

TEST_F(LegacyKeyOps, EcdhWithALegacyKey) {
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_NE(ec, nullptr);
  ASSERT_EQ(EC_KEY_generate_key(ec), 1);
  Pkey legacy(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set1_EC_KEY(legacy.get(), ec), 1);
  EC_KEY_free(ec);
  Pkey provided = generated("EC", "P-256");
  ASSERT_TRUE(provided);
  const Bytes a = derived(legacy.get(), provided.get());
  const Bytes b = derived(provided.get(), legacy.get());
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a, b);
}

TEST_F(LegacyKeyOps, RsaEncapsulationWithALegacyKey) {
  Pkey legacy = legacy_rsa(2048, 0x4b45);
  ASSERT_TRUE(legacy);
  const TSRL_PARAM op[] = {
      TSRL_PARAM_construct_utf8_string("operation", const_cast<char*>("RSASVE"), 0),
      TSRL_PARAM_construct_end()};
  Pctx enc(EVP_PKEY_CTX_new_from_pkey(nullptr, legacy.get(), nullptr));
  ASSERT_TRUE(enc);
  ASSERT_EQ(EVP_PKEY_encapsulate_init(enc.get(), op), 1);
  Bytes wrapped(256), secret(256);
  size_t wlen = wrapped.size(), slen = secret.size();
  ASSERT_EQ(EVP_PKEY_encapsulate(enc.get(), wrapped.data(), &wlen, secret.data(), &slen), 1);
  secret.resize(slen);
  Pctx dec(EVP_PKEY_CTX_new_from_pkey(nullptr, legacy.get(), nullptr));
  ASSERT_EQ(EVP_PKEY_decapsulate_init(dec.get(), op), 1);
  Bytes got(256);
  size_t glen = got.size();
  ASSERT_EQ(EVP_PKEY_decapsulate(dec.get(), got.data(), &glen, wrapped.data(), wlen), 1);
  got.resize(glen);
  EXPECT_EQ(got, secret);
}

// A legacy key of the type with a fresh key pair (the raw-key slot for X25519 and X448). A DH
// record given a method of its own makes a foreign key, which contexts serve with the built-in
// legacy table.
Pkey legacy_pair(int type, const DH_METHOD* dh_method = nullptr) {
  Pkey pk(EVP_PKEY_new());
  if (!pk) return Pkey();
  switch (type) {
    case EVP_PKEY_DH:
    case EVP_PKEY_DHX: {
      // ffdhe2048, and the RFC 5114 2048-bit group with a 224-bit subgroup.
      DH* dh = DH_new_by_nid(type == EVP_PKEY_DH ? OBJ_sn2nid("ffdhe2048") : 2);
      if (dh == nullptr || (dh_method != nullptr && DH_set_method(dh, dh_method) != 1) ||
          DH_generate_key(dh) != 1 || EVP_PKEY_assign(pk.get(), type, dh) != 1) {
        DH_free(dh);
        return Pkey();
      }
      return pk;
    }
    case EVP_PKEY_EC: {
      EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
      if (ec == nullptr || EC_KEY_generate_key(ec) != 1 ||
          EVP_PKEY_assign(pk.get(), type, ec) != 1) {
        EC_KEY_free(ec);
        return Pkey();
      }
      return pk;
    }
    default: {
      unsigned char priv[56];
      const size_t len = type == EVP_PKEY_X25519 ? 32 : 56;
      if (RAND_bytes(priv, sizeof priv) != 1 || EVP_PKEY_set_type(pk.get(), type) != 1 ||
          EVP_PKEY_get0_asn1(pk.get())->set_priv_key(pk.get(), priv, len) != 1)
        return Pkey();
      return pk;
    }
  }
}

struct DhMethodFree {
  void operator()(DH_METHOD* m) const { DH_meth_free(m); }
};

class LegacyDerive : public LegacyKeyOps {
 protected:
  void TearDown() override {
    for (EVP_PKEY_METHOD* m : registered_) {
      EVP_PKEY_meth_remove(m);
      EVP_PKEY_meth_free(m);
    }
    LegacyKeyOps::TearDown();
  }
  // An application copy of the built-in table, which contexts of plain legacy keys then take.
  void register_copy(int type) {
    EVP_PKEY_METHOD* m = EVP_PKEY_meth_new(type, 0);
    ASSERT_NE(m, nullptr);
    EVP_PKEY_meth_copy(m, EVP_PKEY_meth_find(type));
    ASSERT_EQ(EVP_PKEY_meth_add0(m), 1);
    registered_.push_back(m);
  }
  std::vector<EVP_PKEY_METHOD*> registered_;
};

// Every legacy derive given 17 bytes: the tables whose secret has a fixed size refuse before
// writing; ECDH hands out the leading bytes. Nothing beyond the 17 bytes is touched.
TEST_F(LegacyDerive, AShortBufferIsRefusedOrFilledNoFurther) {
  struct Case {
    const char* name;
    int type;
    bool foreign;
    size_t size;      // the secret's full size
    bool truncates;   // a shorter buffer takes the leading bytes
    int lib, reason;  // of the refusal
  };
  const Case cases[] = {
      {"foreign DH", EVP_PKEY_DH, true, 256, false, ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL},
      {"DH", EVP_PKEY_DH, false, 256, false, ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL},
      {"X9.42 DH", EVP_PKEY_DHX, false, 256, false, ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL},
      {"EC", EVP_PKEY_EC, false, 32, true, 0, 0},
      {"X25519", EVP_PKEY_X25519, false, 32, false, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL},
      {"X448", EVP_PKEY_X448, false, 56, false, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL},
  };
  constexpr size_t kShort = 17;
  constexpr unsigned char kFill = 0x5c;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The method outlives the key that uses it.
    std::unique_ptr<DH_METHOD, DhMethodFree> method;
    if (c.foreign) method.reset(DH_meth_dup(DH_get_default_method()));
    Pkey own = legacy_pair(c.type, method.get());
    ASSERT_TRUE(own);
    ASSERT_EQ(own->foreign, c.foreign ? 1 : 0);
    if (!c.foreign) register_copy(c.type);
    // The key is its own peer: the secret exists all the same.
    Pctx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    ASSERT_TRUE(ctx);
    ASSERT_NE(ctx->pmeth, nullptr);
    ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), own.get()), 1);
    size_t len = 0;
    ASSERT_EQ(EVP_PKEY_derive(ctx.get(), nullptr, &len), 1);
    EXPECT_EQ(len, c.size);
    Bytes full(c.size + 64, kFill);
    len = c.size;
    ASSERT_EQ(EVP_PKEY_derive(ctx.get(), full.data(), &len), 1);
    ASSERT_LE(len, c.size);

    Bytes out(c.size + 64, kFill);
    len = kShort;
    ERR_clear_error();
    const int rc = EVP_PKEY_derive(ctx.get(), out.data(), &len);
    if (c.truncates) {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(len, kShort);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + kShort),
                Bytes(full.begin(), full.begin() + kShort));
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(ERR_GET_LIB(ERR_peek_error()), c.lib);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), c.reason);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + kShort), Bytes(kShort, kFill));
    }
    EXPECT_EQ(Bytes(out.begin() + kShort, out.end()), Bytes(out.size() - kShort, kFill));
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace tsrl::test::envelope
