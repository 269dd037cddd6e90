// Legacy keys: a key object attached with EVP_PKEY_assign and handled through its ASN.1 method
// (release, figures, comparison, parameter copy, duplication, export and the legacy copy of a
// provider key). The method here is an application method over the toy key of the providers,
// so that results on the legacy side can be held against the provider side.
#include <cstring>

#include "internal/asn1_ameth.h"
#include "pkey_fixture.h"
#include "tessrel/ameth.h"

namespace pkeytest {
namespace {

// A legacy toy key: the provider's toy key plus a change counter.
struct LegacyToy {
  toy::Key key;
  size_t dirty = 0;
};

int g_freed = 0;

LegacyToy* toy_of(const EVP_PKEY* pk) { return static_cast<LegacyToy*>(pk->legacy_key); }

// Called on every release of a key of the type, with or without an object.
void toy_free(EVP_PKEY* pk) {
  if (toy_of(pk) == nullptr) return;
  delete toy_of(pk);
  ++g_freed;
}
int toy_bits(const EVP_PKEY*) { return 128; }
int toy_size(const EVP_PKEY*) { return 16; }
int toy_security_bits(const EVP_PKEY*) { return 64; }
int toy_param_missing(const EVP_PKEY* pk) {
  return toy_of(pk) == nullptr || toy_of(pk)->key.group.empty() ? 1 : 0;
}
int toy_param_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  return toy_of(a)->key.group == toy_of(b)->key.group ? 1 : 0;
}
int toy_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  return std::memcmp(toy_of(a)->key.pub, toy_of(b)->key.pub, 16) == 0 ? 1 : 0;
}
int toy_param_copy(EVP_PKEY* to, const EVP_PKEY* from) {
  if (to->legacy_key == nullptr && !EVP_PKEY_assign(to, from->type, new LegacyToy{})) return 0;
  toy_of(to)->key.group = toy_of(from)->key.group;
  return 1;
}
int toy_copy(EVP_PKEY* to, EVP_PKEY* from) {
  return EVP_PKEY_assign(to, from->type, new LegacyToy{*toy_of(from)});
}
size_t toy_dirty(const EVP_PKEY* pk) { return toy_of(pk)->dirty; }
int toy_check(const EVP_PKEY* pk) { return toy_of(pk)->key.has_priv ? 1 : 0; }

int toy_export(const EVP_PKEY* pk, void* to_keydata, TSRL_FUNC_keymgmt_import_fn* importer,
               TSRL_LIB_CTX*, const char*) {
  toy::Key k = toy_of(pk)->key;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("group", k.group.data(), 0),
                         TSRL_PARAM_construct_octet_string("pub", k.pub, 16),
                         TSRL_PARAM_construct_octet_string("priv", k.priv, 16),
                         TSRL_PARAM_construct_end()};
  return importer(to_keydata, EVP_SEL_ALL, params);
}

int toy_import(const TSRL_PARAM params[], void* vpctx) {
  auto* pctx = static_cast<EVP_PKEY_CTX*>(vpctx);
  auto* t = new LegacyToy{};
  char buf[32] = {};
  char* out = buf;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "group"))
    if (TSRL_PARAM_get_utf8_string(p, &out, sizeof(buf))) t->key.group = buf;
  auto octets = [&](const char* name, uint8_t* dst, bool* flag) {
    const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, name);
    void* o = dst;
    size_t used = 0;
    if (p != nullptr && TSRL_PARAM_get_octet_string(p, &o, 16, &used) && used == 16) *flag = true;
  };
  octets("pub", t->key.pub, &t->key.has_pub);
  octets("priv", t->key.priv, &t->key.has_priv);
  EVP_PKEY* pk = EVP_PKEY_CTX_get0_pkey(pctx);
  if (!EVP_PKEY_assign(pk, EVP_PKEY_X448, t)) {
    delete t;
    return 0;
  }
  return 1;
}

class LegacyKey : public PkeyTest {
 protected:
  void SetUp() override {
    PkeyTest::SetUp();
    g_freed = 0;
    ameth_ = EVP_PKEY_asn1_new(EVP_PKEY_X448, 0, "X448", "legacy toy X448");
    ASSERT_NE(ameth_, nullptr);
    EVP_PKEY_asn1_set_public(ameth_, nullptr, nullptr, toy_pub_cmp, nullptr, toy_size, toy_bits);
    EVP_PKEY_asn1_set_param(ameth_, nullptr, nullptr, toy_param_missing, toy_param_copy,
                            toy_param_cmp, nullptr);
    EVP_PKEY_asn1_set_free(ameth_, toy_free);
    EVP_PKEY_asn1_set_security_bits(ameth_, toy_security_bits);
    EVP_PKEY_asn1_set_check(ameth_, toy_check);
    ameth_->dirty_cnt = toy_dirty;
    ameth_->export_to = toy_export;
    ameth_->import_from = toy_import;
    ameth_->copy = toy_copy;
    ASSERT_EQ(EVP_PKEY_asn1_add0(ameth_), 1);
  }

  // A legacy key over a toy key of a group.
  EVP_PKEY* legacy(const std::string& group, uint8_t seed) {
    EVP_PKEY* pk = EVP_PKEY_new();
    auto* t = new LegacyToy{toy::make_key(group, seed), 0};
    if (EVP_PKEY_assign(pk, EVP_PKEY_X448, t) != 1) {
      delete t;
      ADD_FAILURE() << "assign";
    }
    return pk;
  }

  EVP_PKEY_ASN1_METHOD* ameth_ = nullptr;  // owned by the registry
};

TEST_F(LegacyKey, AssignAttachesTheObjectAndItsMethod) {
  EVP_PKEY* pk = legacy("g1", 3);
  EXPECT_TRUE(evp_pkey_is_legacy(pk));
  EXPECT_EQ(EVP_PKEY_get_id(pk), EVP_PKEY_X448);
  EXPECT_EQ(EVP_PKEY_get_base_id(pk), EVP_PKEY_X448);
  EXPECT_EQ(EVP_PKEY_get0_asn1(pk), ameth_);
  EXPECT_NE(EVP_PKEY_get0(pk), nullptr);
  EXPECT_STREQ(EVP_PKEY_get0_description(pk), "legacy toy X448");
  EXPECT_EQ(EVP_PKEY_get_bits(pk), 128);
  EXPECT_EQ(EVP_PKEY_get_security_bits(pk), 64);
  EXPECT_EQ(EVP_PKEY_get_size(pk), 16);
  EXPECT_EQ(EVP_PKEY_missing_parameters(pk), 0);
  EXPECT_TRUE(EVP_PKEY_is_a(pk, "X448"));
  EXPECT_FALSE(pk->foreign);
  // Typing the key again releases the object through the method.
  EXPECT_EQ(EVP_PKEY_set_type(pk, EVP_PKEY_X448), 1);
  EXPECT_EQ(g_freed, 1);
  EXPECT_EQ(EVP_PKEY_get0(pk), nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(pk), EVP_PKEY_X448);
  // A null object types the key and reports failure.
  EXPECT_EQ(EVP_PKEY_assign(pk, EVP_PKEY_X448, nullptr), 0);
  EXPECT_EQ(EVP_PKEY_get_id(pk), EVP_PKEY_X448);
  EXPECT_EQ(EVP_PKEY_assign(nullptr, EVP_PKEY_X448, nullptr), 0);
  EVP_PKEY_free(pk);
  EXPECT_EQ(g_freed, 1);

  pk = legacy("", 4);
  EXPECT_EQ(EVP_PKEY_missing_parameters(pk), 1);
  EVP_PKEY_free(pk);
  EXPECT_EQ(g_freed, 2);
}

TEST_F(LegacyKey, TypeSettersFindTheMethodByNumberAndName) {
  EVP_PKEY* pk = EVP_PKEY_new();
  ASSERT_EQ(EVP_PKEY_set_type_str(pk, "x448", -1), 1);
  EXPECT_EQ(EVP_PKEY_get_id(pk), EVP_PKEY_X448);
  EXPECT_EQ(pk->requested_type, 0);
  EXPECT_EQ(EVP_PKEY_get0_asn1(pk), ameth_);
  ASSERT_EQ(EVP_PKEY_set_type(pk, EVP_PKEY_X448), 1);
  EXPECT_EQ(pk->requested_type, EVP_PKEY_X448);
  // The same number again on an empty key returns at once.
  pk->asn1_method = nullptr;
  EXPECT_EQ(EVP_PKEY_set_type(pk, EVP_PKEY_X448), 1);
  EXPECT_EQ(EVP_PKEY_get0_asn1(pk), ameth_);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_set_type(pk, 999999), 0);
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_ALGORITHM);
  EVP_PKEY_free(pk);
  ERR_clear_error();
}

TEST_F(LegacyKey, CompareLikeTheProviderPath) {
  EVP_PKEY* a = legacy("g1", 3);
  EVP_PKEY* same = legacy("g1", 3);
  EVP_PKEY* other_pub = legacy("g1", 4);
  EVP_PKEY* other_group = legacy("g2", 3);
  EVP_PKEY* prov_same = import("X448", "alpha", toy::make_key("g1", 3));
  EVP_PKEY* prov_other = import("X448", "alpha", toy::make_key("g1", 4));
  EVP_PKEY* prov_rsa = import("RSA", "alpha", toy::make_key("g1", 3));
  ASSERT_NE(prov_same, nullptr);

  struct Case {
    EVP_PKEY* b;
    int eq;
    int params_eq;
  };
  const Case cases[] = {
      {same, 1, 1},      {other_pub, 0, 1},  {other_group, 0, 0},
      {prov_same, 1, 1}, {prov_other, 0, 1}, {prov_rsa, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EVP_PKEY_eq(a, c.b), c.eq);
    EXPECT_EQ(EVP_PKEY_parameters_eq(a, c.b), c.params_eq);
  }
  // The provider side agrees with the legacy side.
  EXPECT_EQ(EVP_PKEY_eq(prov_same, prov_other), 0);
  EXPECT_EQ(EVP_PKEY_eq(prov_same, a), 1);
  // The export into the provider's key management stays in the legacy key's cache, until the
  // legacy object changes.
  EXPECT_EQ(cache_size(a), 1);
  const int exports_before = toy::g_rec.imports.load();
  EXPECT_EQ(EVP_PKEY_eq(a, prov_same), 1);
  EXPECT_EQ(toy::g_rec.imports.load(), exports_before);
  toy_of(a)->dirty++;
  EXPECT_EQ(EVP_PKEY_eq(a, prov_same), 1);
  EXPECT_GT(toy::g_rec.imports.load(), exports_before);
  EXPECT_EQ(cache_size(a), 1);

  for (EVP_PKEY* k : {a, same, other_pub, other_group, prov_same, prov_other, prov_rsa})
    EVP_PKEY_free(k);
}

TEST_F(LegacyKey, ParameterCopyAndDuplicate) {
  EVP_PKEY* from = legacy("g7", 1);
  EVP_PKEY* to = EVP_PKEY_new();
  ASSERT_EQ(EVP_PKEY_copy_parameters(to, from), 1);
  EXPECT_EQ(toy_of(to)->key.group, "g7");
  EXPECT_FALSE(toy_of(to)->key.has_priv);
  EXPECT_EQ(EVP_PKEY_copy_parameters(to, from), 1);  // already equal
  EVP_PKEY* g8 = legacy("g8", 1);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_copy_parameters(to, g8), 0);
  EXPECT_EQ(last_reason(), EVP_R_DIFFERENT_PARAMETERS);

  // A provider source gives a legacy destination its parameters through a legacy copy.
  EVP_PKEY* prov = import("X448", "beta", toy::make_key("g9", 2));
  EVP_PKEY* to2 = legacy("", 5);
  ASSERT_EQ(EVP_PKEY_copy_parameters(to2, prov), 1);
  EXPECT_EQ(toy_of(to2)->key.group, "g9");

  EVP_PKEY* dup = EVP_PKEY_dup(from);
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup->legacy_key, from->legacy_key);
  EXPECT_EQ(EVP_PKEY_eq(dup, from), 1);
  // Without a copy slot a key holding an object cannot be duplicated.
  ameth_->copy = nullptr;
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_dup(from), nullptr);
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_KEY_TYPE);
  for (EVP_PKEY* k : {from, to, g8, prov, to2, dup}) EVP_PKEY_free(k);
  ERR_clear_error();
}

TEST_F(LegacyKey, ExportHandsThePartsOverWhateverTheSelection) {
  EVP_PKEY* pk = legacy("g1", 3);
  for (int selection : {EVP_SEL_PUBLIC, EVP_SEL_KEYPAIR, EVP_SEL_DOMAIN}) {
    TSRL_PARAM* params = nullptr;
    ASSERT_EQ(EVP_PKEY_todata(pk, selection, &params), 1);
    ASSERT_NE(params, nullptr);
    EXPECT_NE(TSRL_PARAM_locate(params, "priv"), nullptr);
    EXPECT_NE(TSRL_PARAM_locate(params, "group"), nullptr);
    TSRL_PARAM_free(params);
  }
  ameth_->export_to = nullptr;
  TSRL_PARAM* params = nullptr;
  EXPECT_EQ(EVP_PKEY_todata(pk, EVP_PKEY_KEYPAIR, &params), 0);
  EVP_PKEY_free(pk);
}

TEST_F(LegacyKey, LegacyCopyOfAProviderKey) {
  EVP_PKEY* prov = import("X448", "alpha", toy::make_key("g1", 3));
  ASSERT_NE(prov, nullptr);
  auto* first = static_cast<LegacyToy*>(evp_pkey_get_legacy(prov));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->key.group, "g1");
  EXPECT_TRUE(first->key.has_priv);
  EXPECT_EQ(evp_pkey_get_legacy(prov), first);
  // Released through the method found for the key's type.
  EVP_PKEY_free(prov);
  EXPECT_EQ(g_freed, 1);

  // A type without a legacy method cannot be downgraded; the created destination is gone.
  EVP_PKEY* toykey = import("TOY", "alpha", toy::make_key("g1", 3));
  ASSERT_NE(toykey, nullptr);
  EVP_PKEY* dest = nullptr;
  ERR_clear_error();
  EXPECT_EQ(evp_pkey_copy_downgraded(&dest, toykey), 0);
  EXPECT_EQ(dest, nullptr);
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_ALGORITHM);

  // A method without import_from.
  ameth_->import_from = nullptr;
  EVP_PKEY* prov2 = import("X448", "alpha", toy::make_key("g1", 3));
  ERR_clear_error();
  EXPECT_EQ(evp_pkey_copy_downgraded(&dest, prov2), 0);
  EXPECT_EQ(dest, nullptr);
  EXPECT_EQ(last_reason(), EVP_R_KEYMGMT_EXPORT_FAILURE);
  EVP_PKEY_free(toykey);
  EVP_PKEY_free(prov2);
  ERR_clear_error();
}

TEST_F(LegacyKey, ChecksFallBackToTheAsn1Method) {
  EVP_PKEY* pk = legacy("g1", 3);
  EVP_PKEY_METHOD* pmeth = EVP_PKEY_meth_new(EVP_PKEY_X448, 0);
  ASSERT_NE(pmeth, nullptr);
  ASSERT_EQ(EVP_PKEY_meth_add0(pmeth), 1);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pk, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->keymgmt, nullptr);
  EXPECT_EQ(EVP_PKEY_check(ctx), 1);
  toy_of(pk)->key.has_priv = false;
  EXPECT_EQ(EVP_PKEY_check(ctx), 0);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_public_check(ctx), -2);  // neither method has one
  EXPECT_EQ(EVP_PKEY_private_check(ctx), -2);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pk);
  ERR_clear_error();
}

// The legacy method's two answers on a peer key (first the check, then the installation) and
// what the toy derive saw.
int g_peer_check = 1;
int g_peer_install = 1;
int toy_peer_ctrl(EVP_PKEY_CTX*, int type, int p1, void*) {
  if (type != 2) return -2;  // only the peer-key control
  return p1 == 0 ? g_peer_check : g_peer_install;
}
// Writes one byte naming the peer's seed, so that a derive with no peer is seen.
int toy_derive(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen) {
  if (ctx->peerkey == nullptr) return 0;
  if (key != nullptr) key[0] = toy_of(ctx->peerkey)->key.pub[0];
  *keylen = 1;
  return 1;
}

// A peer that the legacy method refuses, at its check or at its installation, is not held by
// the context: the call fails, the peer's references are as before, and derive has no peer.
TEST_F(LegacyKey, PeerRefusedByTheMethodIsNotInstalled) {
  EVP_PKEY_METHOD* pmeth = EVP_PKEY_meth_new(EVP_PKEY_X448, 0);
  ASSERT_NE(pmeth, nullptr);
  EVP_PKEY_meth_set_derive(pmeth, nullptr, toy_derive);
  EVP_PKEY_meth_set_ctrl(pmeth, toy_peer_ctrl, nullptr);
  ASSERT_EQ(EVP_PKEY_meth_add0(pmeth), 1);
  EVP_PKEY* own = legacy("g1", 3);
  EVP_PKEY* peer = legacy("g1", 7);
  const struct {
    int check, install, result;
    bool held;
  } cases[] = {
      {0, 1, 0, false},   {-2, 1, -2, false}, {1, 0, 0, false},
      {1, -1, -1, false}, {2, 0, 1, false},   {1, 1, 1, true},
  };
  // Through both entry points: validation asked for or not, the legacy path does not validate.
  for (const auto& c : cases)
    for (const bool validate : {false, true}) {
      SCOPED_TRACE(testing::Message() << "check " << c.check << ", install " << c.install
                                      << (validate ? ", validated" : ""));
      g_peer_check = c.check;
      g_peer_install = c.install;
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
      ASSERT_NE(ctx, nullptr);
      ASSERT_EQ(ctx->keymgmt, nullptr);
      ASSERT_EQ(EVP_PKEY_derive_init(ctx), 1);
      const int32_t refs = peer->references;
      EXPECT_EQ(validate ? EVP_PKEY_derive_set_peer(ctx, peer)
                         : EVP_PKEY_derive_set_peer_ex(ctx, peer, 0),
                c.result);
      EXPECT_EQ(ctx->peerkey, c.held ? peer : nullptr);
      EXPECT_EQ(peer->references, refs + (c.held ? 1 : 0));
      unsigned char out[1] = {0xee};
      size_t len = 1;
      EXPECT_EQ(EVP_PKEY_derive(ctx, out, &len) == 1, c.held);
      EXPECT_EQ(out[0], c.held ? toy_of(peer)->key.pub[0] : 0xee);
      EVP_PKEY_CTX_free(ctx);
      EXPECT_EQ(peer->references, refs);
      ERR_clear_error();
    }
  g_peer_check = g_peer_install = 1;
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
}

}  // namespace
}  // namespace pkeytest
