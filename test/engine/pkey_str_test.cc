// The ASN.1 methods engines hand out, found by PEM name on one engine, across the registered
// engines and through the key-method lookup; and the freeing of the methods an engine hands out
// when it is destroyed (the opener's leak check at close sees any method left behind).
#include <map>

#include "engine_support.h"
#include "tessrel/ameth.h"
#include "tessrel/evp.h"

namespace {

using namespace tsrl::test::engine;

constexpr int kFooNid = 1001;
constexpr int kBarNid = 1002;

// The methods a test engine offers, by NID; the engine frees them at its destruction.
struct Offer {
  std::vector<int> nids;
  std::vector<EVP_PKEY_ASN1_METHOD*> meths;
};
std::map<const ENGINE*, Offer>& offers() {
  static std::map<const ENGINE*, Offer> m;  // test-side state
  return m;
}

int offer_asn1(ENGINE* e, EVP_PKEY_ASN1_METHOD** ameth, const int** nids, int nid) {
  const Offer& o = offers()[e];
  if (ameth == nullptr) {
    *nids = o.nids.data();
    return static_cast<int>(o.nids.size());
  }
  for (size_t i = 0; i < o.nids.size(); i++) {
    if (o.nids[i] == nid) {
      *ameth = o.meths[i];
      return 1;
    }
  }
  *ameth = nullptr;
  return 0;
}

class PkeyStrTest : public EngineTest {
 protected:
  void TearDown() override {
    offers().clear();
    EngineTest::TearDown();
  }

  // An engine offering a new method for each (NID, PEM name) pair.
  static ENGINE* offering(const char* id, std::vector<std::pair<int, const char*>> meths) {
    ENGINE* e = make_engine(id);
    if (e == nullptr) return nullptr;
    Offer& o = offers()[e];
    for (const auto& [nid, pem] : meths) {
      o.nids.push_back(nid);
      o.meths.push_back(EVP_PKEY_asn1_new(nid, 0, pem, "engine method"));
    }
    ENGINE_set_pkey_asn1_meths(e, offer_asn1);
    return e;
  }
  static const EVP_PKEY_ASN1_METHOD* meth(const ENGINE* e, size_t i) {
    return offers()[e].meths.at(i);
  }
};

TEST_F(PkeyStrTest, OneEngineByPemName) {
  ENGINE* e = offering("names", {{kFooNid, "FOO-KEY"}, {kBarNid, "Bar"}});
  ASSERT_NE(e, nullptr);
  struct Case {
    const char* name;
    int len;
    int want;  // index of the method, -1 for none
  } const cases[] = {
      {"FOO-KEY", -1, 0}, {"foo-key", -1, 0}, {"Foo-Key", 7, 0}, {"FOO-KEYS", 7, 0},
      {"FOO-KEY", 3, -1}, {"FOO", -1, -1},    {"bar", -1, 1},    {"BAR!", 3, 1},
      {"baz", -1, -1},    {"", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.len));
    const EVP_PKEY_ASN1_METHOD* want = c.want < 0 ? nullptr : meth(e, static_cast<size_t>(c.want));
    EXPECT_EQ(ENGINE_get_pkey_asn1_meth_str(e, c.name, c.len), want);
  }
  ENGINE* plain = make_engine("plain");
  EXPECT_EQ(ENGINE_get_pkey_asn1_meth_str(plain, "FOO-KEY", -1), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  ENGINE_free(plain);
  ENGINE_free(e);
  EXPECT_EQ(counts().destroy, 2);
}

TEST_F(PkeyStrTest, FindAcrossEnginesInStackOrder) {
  ENGINE* pe = reinterpret_cast<ENGINE*>(1);
  EXPECT_EQ(ENGINE_pkey_asn1_find_str(&pe, "SHARED", -1), nullptr);  // no table yet
  EXPECT_EQ(pe, nullptr);

  ENGINE* a = offering("a", {{kFooNid, "SHARED"}});
  ENGINE* b = offering("b", {{kFooNid, "shared"}, {kBarNid, "ONLY-B"}});
  ASSERT_TRUE(a != nullptr && b != nullptr);
  ASSERT_EQ(ENGINE_register_pkey_asn1_meths(a), 1);
  ASSERT_EQ(ENGINE_register_pkey_asn1_meths(b), 1);

  EXPECT_EQ(ENGINE_pkey_asn1_find_str(&pe, "Shared", -1), meth(a, 0));
  EXPECT_EQ(pe, a);
  EXPECT_EQ(struct_refs(a), 2);  // a structural reference, no functional one
  EXPECT_EQ(funct_refs(a), 0);
  EXPECT_EQ(counts().init, 0);
  ENGINE_free(pe);

  EXPECT_EQ(ENGINE_pkey_asn1_find_str(&pe, "only-b", 6), meth(b, 1));
  EXPECT_EQ(pe, b);
  ENGINE_free(pe);

  // Registering a again moves it behind b.
  ASSERT_EQ(ENGINE_register_pkey_asn1_meths(a), 1);
  EXPECT_EQ(ENGINE_pkey_asn1_find_str(&pe, "SHARED", -1), meth(b, 0));
  EXPECT_EQ(pe, b);
  EXPECT_EQ(struct_refs(b), 2);
  ENGINE_free(pe);

  EXPECT_EQ(ENGINE_pkey_asn1_find_str(&pe, "SHARE", -1), nullptr);
  EXPECT_EQ(pe, nullptr);
  EXPECT_EQ(struct_refs(a), 1);
  EXPECT_EQ(struct_refs(b), 1);
  EXPECT_EQ(ERR_peek_error(), 0u);

  ENGINE_unregister_pkey_asn1_meths(a);
  ENGINE_unregister_pkey_asn1_meths(b);
  EXPECT_EQ(ENGINE_pkey_asn1_find_str(&pe, "SHARED", -1), nullptr);
  ENGINE_free(a);
  ENGINE_free(b);
}

TEST_F(PkeyStrTest, KeyMethodLookupAsksTheEnginesFirstWithPe) {
  ENGINE* e = offering("rsa-like", {{kFooNid, "RSA"}, {kBarNid, "FOO-KEY"}});
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(ENGINE_register_pkey_asn1_meths(e), 1);
  const EVP_PKEY_ASN1_METHOD* builtin_rsa = EVP_PKEY_asn1_find(nullptr, EVP_PKEY_RSA);
  ASSERT_NE(builtin_rsa, nullptr);

  // Without pe only the library's methods are searched.
  EXPECT_EQ(EVP_PKEY_asn1_find_str(nullptr, "rsa", -1), builtin_rsa);
  EXPECT_EQ(EVP_PKEY_asn1_find_str(nullptr, "foo-key", -1), nullptr);

  // With pe the engine's method wins, and pe holds a functional reference.
  ENGINE* pe = nullptr;
  EXPECT_EQ(EVP_PKEY_asn1_find_str(&pe, "rsa", -1), meth(e, 0));
  EXPECT_EQ(pe, e);
  EXPECT_EQ(funct_refs(e), 1);
  EXPECT_EQ(struct_refs(e), 2);
  EXPECT_EQ(counts().init, 1);
  EXPECT_EQ(ENGINE_finish(pe), 1);
  EXPECT_EQ(struct_refs(e), 1);

  EXPECT_EQ(EVP_PKEY_asn1_find_str(&pe, "FOO-KEYS", 7), meth(e, 1));
  EXPECT_EQ(pe, e);
  EXPECT_EQ(ENGINE_finish(pe), 1);

  // A name no engine offers falls back to the library's methods with no engine.
  pe = e;
  EXPECT_EQ(EVP_PKEY_asn1_find_str(&pe, "RSA-PSS", -1),
            EVP_PKEY_asn1_find(nullptr, EVP_PKEY_RSA_PSS));
  EXPECT_EQ(pe, nullptr);

  // An engine that will not initialise gives nothing and keeps no reference.
  counts().init_result = 0;
  pe = e;
  EXPECT_EQ(EVP_PKEY_asn1_find_str(&pe, "FOO-KEY", -1), nullptr);
  EXPECT_EQ(pe, nullptr);
  EXPECT_EQ(struct_refs(e), 1);
  EXPECT_EQ(funct_refs(e), 0);
  ERR_clear_error();

  ENGINE_unregister_pkey_asn1_meths(e);
  ENGINE_free(e);
}

// A public-key method selector handing out one method it made; the engine frees it.
EVP_PKEY_METHOD* g_pmeth = nullptr;
constexpr int kPmethNids[] = {kFooNid};
int offer_pmeth(ENGINE*, EVP_PKEY_METHOD** pmeth, const int** nids, int nid) {
  if (pmeth == nullptr) {
    *nids = kPmethNids;
    return 1;
  }
  *pmeth = nid == kFooNid ? g_pmeth : nullptr;
  return *pmeth != nullptr;
}

TEST_F(PkeyStrTest, DestructionFreesTheMethodsHandedOut) {
  ENGINE* e = offering("owner", {{kFooNid, "FOO-KEY"}, {kBarNid, "BAR"}});
  ASSERT_NE(e, nullptr);
  g_pmeth = EVP_PKEY_meth_new(kFooNid, 0);
  ASSERT_NE(g_pmeth, nullptr);
  ENGINE_set_pkey_meths(e, offer_pmeth);
  EXPECT_EQ(ENGINE_up_ref(e), 1);
  ENGINE_free(e);  // a reference remains: nothing is freed yet
  EXPECT_EQ(counts().destroy, 0);
  ENGINE_free(e);
  EXPECT_EQ(counts().destroy, 1);
  g_pmeth = nullptr;
}

}  // namespace
