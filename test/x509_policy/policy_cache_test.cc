// The policy cache of a certificate (its edge cases over extensions added here to a committed
// certtool certificate), the tree's node limit and accessors, explicit policies that no
// acceptable policy or no valid path meets, the printers of the policy types, bad encodings,
// and 8 tasks checking one certificate's policies at once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/x509/pcy_local.h"
#include "crypto/x509/x509_checks.h"
#include "internal/x509.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

// A fixed time keeps the verification results independent of the day the tests run.
constexpr time_t kAt2030 = 1906502400;  // 2030-06-01T00:00:00Z, inside the chain's validity
// The three identifiers differ only in their last arc, so they encode to the same length and sort
// as kP1, kP2, kP3.
constexpr const char* kP1 = "1.3.6.1.4.1.55555.1.1";
constexpr const char* kP2 = "1.3.6.1.4.1.55555.1.2";
constexpr const char* kP3 = "1.3.6.1.4.1.55555.1.3";
constexpr const char* kAny = "2.5.29.32.0";

// Returns null if the file cannot be opened or holds no certificate; otherwise the caller owns the
// result.
X509* load(const char* name) {
  const std::string path = std::string(TESSREL_SOURCE_DIR) + "/test/x509_policy/data/" + name;
  BIO* b = BIO_new_file(path.c_str(), "r");
  X509* x = b != nullptr ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  return x;
}

// DER pieces of the policy extensions, written out by hand from RFC 5280 section 4.2.1.
Bytes tlv(unsigned char tag, const Bytes& body) {
  // The length is written as a single byte, so a body has to stay below 128 bytes; a larger one
  // would need the long form. For example, tlv(0x02, {2}) gives 02 01 02.
  Bytes out(body.size() + 2);
  out[0] = tag;
  out[1] = static_cast<unsigned char>(body.size());
  for (size_t i = 0; i < body.size(); ++i) out[i + 2] = body[i];
  return out;
}
Bytes oid(const char* text) {
  // The 1 accepts dotted numbers only, not names. As der starts out null, i2d_ASN1_OBJECT
  // allocates the buffer, tag and length included, so the result can go straight into seq.
  ASN1_OBJECT* o = OBJ_txt2obj(text, 1);
  unsigned char* der = nullptr;
  const int len = i2d_ASN1_OBJECT(o, &der);
  Bytes out(der, der + len);
  CRYPTO_free(der, __FILE__, __LINE__);
  ASN1_OBJECT_free(o);
  return out;
}
// An empty list of parts gives 30 00, which the cases for empty policies, mappings and constraints
// use.
Bytes seq(const std::vector<Bytes>& parts) {
  Bytes body;
  for (const Bytes& p : parts) body.insert(body.end(), p.begin(), p.end());
  return tlv(0x30, body);
}
Bytes policies(const std::vector<const char*>& oids) {
  std::vector<Bytes> infos;
  // Each policy needs its own SEQUENCE, here with the identifier alone and no qualifiers.
  for (const char* o : oids) infos.push_back(seq({oid(o)}));
  return seq(infos);
}
// The issuer's policy comes first and the subject's second, so mapping(kP3, kP1) maps P3 to P1.
Bytes mapping(const char* idp, const char* sdp) { return seq({oid(idp), oid(sdp)}); }

// der is the content of the extension value; leaf_with puts it into the OCTET STRING.
struct Ext {
  int nid;
  Bytes der;
  bool critical = false;
};

// The committed end certificate with its policy extensions replaced by exts; owned.
X509* leaf_with(const std::vector<Ext>& exts) {
  X509* x = load("leaf.pem");
  if (x == nullptr) return nullptr;
  TESSREL_STACK* list = x->cert_info.extensions;
  // Goes from the end down, because a deletion shifts the later elements and a forward walk would
  // skip the one after it.
  for (int i = TESSREL_sk_num(list) - 1; i >= 0; --i) {
    auto* e = static_cast<X509_EXTENSION*>(TESSREL_sk_value(list, i));
    // Only certificatePolicies entries are removed; the certificate's other extensions stay beside
    // the added ones. Deleting just unlinks the element, so it is freed separately.
    if (OBJ_obj2nid(e->object) == NID_certificatePolicies) {
      (void)TESSREL_sk_delete(list, i);
      X509_EXTENSION_free(e);
    }
  }
  for (const Ext& ext : exts) {
    X509_EXTENSION* e = X509_EXTENSION_new();
    // OBJ_nid2obj returns a shared built-in object, so there is no reference to release.
    e->object = OBJ_nid2obj(ext.nid);
    e->critical = ext.critical ? 0xff : 0;
    EXPECT_EQ(ASN1_OCTET_STRING_set(&e->value, ext.der.data(), static_cast<int>(ext.der.size())),
              1);
    // The certificate owns the extension from here on. The order of exts is kept and duplicates
    // are allowed, as the cases with a repeated extension need.
    TESSREL_sk_push(list, e);
  }
  // The list was edited behind the certificate's back, so the certificate is told once all changes
  // are in and before anything reads it.
  tsrl_x509_mark_modified(x);
  return x;
}

std::string oid_text(const ASN1_OBJECT* o) {
  char buf[128];
  // The 1 asks for dotted numbers even where the object has a name, so the text can be compared
  // with kP1 and the other constants.
  OBJ_obj2txt(buf, sizeof(buf), o, 1);
  return buf;
}

std::string printed(const std::function<void(BIO*)>& print) {
  BIO* mem = BIO_new(BIO_s_mem());
  print(mem);
  std::string out;
  char buf[512];
  // Reads in pieces until the memory BIO has nothing left, so the output may be longer than buf.
  for (int n; (n = BIO_read(mem, buf, sizeof(buf))) > 0;) out.append(buf, n);
  BIO_free(mem);
  return out;
}

class PolicyCacheTest : public OpenerTest {};

TEST_F(PolicyCacheTest, CacheFromExtensions) {
  struct Case {
    const char* label;
    std::vector<Ext> exts;
    // Expected both in the cache and as a flag on the certificate.
    bool invalid;
    int data;  // number of data records; -1 for no data stack
    // anyPolicy is held in a field of its own and is not counted in data.
    bool any;
    // -1 means the limit is absent; 0 is a real limit, as requireExplicitPolicy 0 shows.
    long explicit_skip, map_skip, any_skip;
  };
  // In "both constraints" tag 0x80 carries the explicit limit 2 and 0x81 the mapping limit 1.
  // Under anyPolicy, data starts with P2 alone; P3 to P1 adds a record for P3, P3 to P2 reuses it,
  // and P1 to P2 adds one for P1, which makes 3. A repeated policy leaves no data at all, while a
  // bad mapping leaves the policies already read. 0xff and 0xfe are the INTEGERs -1 and -2.
  const Case cases[] = {
      {"no extensions", {}, false, -1, false, -1, -1, -1},
      {"requireExplicitPolicy 0 alone",
       {{NID_policyConstraints, seq({tlv(0x80, {0})})}},
       false,
       -1,
       false,
       0,
       -1,
       -1},
      {"both constraints",
       {{NID_policyConstraints, seq({tlv(0x80, {2}), tlv(0x81, {1})})},
        {NID_certificatePolicies, policies({kP1})}},
       false,
       1,
       false,
       2,
       1,
       -1},
      {"empty constraints", {{NID_policyConstraints, seq({})}}, true, -1, false, -1, -1, -1},
      {"negative constraint",
       {{NID_policyConstraints, seq({tlv(0x81, {0xff})})}},
       true,
       -1,
       false,
       -1,
       -1,
       -1},
      {"constraints twice",
       {{NID_policyConstraints, seq({tlv(0x80, {0})})},
        {NID_policyConstraints, seq({tlv(0x80, {0})})}},
       true,
       -1,
       false,
       -1,
       -1,
       -1},
      {"policies listed out of order are kept sorted",
       {{NID_certificatePolicies, policies({kP3, kP1, kP2})}},
       false,
       3,
       false,
       -1,
       -1,
       -1},
      {"empty policy list", {{NID_certificatePolicies, seq({})}}, false, -1, false, -1, -1, -1},
      {"same policy twice",
       {{NID_certificatePolicies, policies({kP1, kP2, kP1})}},
       true,
       -1,
       false,
       -1,
       -1,
       -1},
      {"anyPolicy twice",
       {{NID_certificatePolicies, policies({kAny, kP1, kAny})}},
       true,
       -1,
       true,
       -1,
       -1,
       -1},
      {"policies twice",
       {{NID_certificatePolicies, policies({kP1})}, {NID_certificatePolicies, policies({kP2})}},
       true,
       -1,
       false,
       -1,
       -1,
       -1},
      {"trailing bytes after the policies",
       {{NID_certificatePolicies,
         [] {
           Bytes d = policies({kP1});
           // The SEQUENCE is complete without this byte, so a decoder alone would accept it; the
           // case requires the whole extension value to be used up.
           d.push_back(0);
           return d;
         }()}},
       true,
       -1,
       false,
       -1,
       -1,
       -1},
      {"mapping to anyPolicy",
       {{NID_certificatePolicies, policies({kP1})},
        {NID_policyMappings, seq({mapping(kP1, kAny)})}},
       true,
       1,
       false,
       -1,
       -1,
       -1},
      {"empty mappings",
       {{NID_certificatePolicies, policies({kP1})}, {NID_policyMappings, seq({})}},
       true,
       1,
       false,
       -1,
       -1,
       -1},
      {"mapping of an unlisted policy without anyPolicy is ignored",
       {{NID_certificatePolicies, policies({kP1})}, {NID_policyMappings, seq({mapping(kP3, kP2)})}},
       false,
       1,
       false,
       -1,
       -1,
       -1},
      {"mapping of an unlisted policy under anyPolicy adds a record",
       {{NID_certificatePolicies, policies({kAny, kP2})},
        {NID_policyMappings, seq({mapping(kP3, kP1), mapping(kP3, kP2), mapping(kP1, kP2)})}},
       false,
       3,
       true,
       -1,
       -1,
       -1},
      {"inhibitAnyPolicy 2",
       {{NID_certificatePolicies, policies({kAny})}, {NID_inhibitAnyPolicy, tlv(0x02, {2})}},
       false,
       0,
       true,
       -1,
       -1,
       2},
      {"negative inhibitAnyPolicy",
       {{NID_certificatePolicies, policies({kAny})}, {NID_inhibitAnyPolicy, tlv(0x02, {0xfe})}},
       true,
       0,
       true,
       -1,
       -1,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    X509* x = leaf_with(c.exts);
    ASSERT_NE(x, nullptr);
    const X509_POLICY_CACHE* cache = tsrl_policy_cache_set(x);
    ASSERT_NE(cache, nullptr);
    // The second call has to return the same pointer, not an equal cache.
    EXPECT_EQ(tsrl_policy_cache_set(x), cache) << "built once";
    EXPECT_EQ(cache->invalid, c.invalid);
    EXPECT_EQ((x->ex_flags & kExflagInvalidPolicy) != 0, c.invalid);
    // Tells a missing stack, -1, from an empty one, 0. The inhibitAnyPolicy cases expect 0, since
    // their only policy is anyPolicy, which is kept outside the stack.
    EXPECT_EQ(cache->data == nullptr ? -1 : TESSREL_sk_num(cache->data), c.data);
    EXPECT_EQ(cache->anyPolicy != nullptr, c.any);
    EXPECT_EQ(cache->explicit_skip, c.explicit_skip);
    EXPECT_EQ(cache->map_skip, c.map_skip);
    EXPECT_EQ(cache->any_skip, c.any_skip);
    // Comparing neighbours with a strict "less than" proves both the order and the absence of
    // duplicates. With fewer than two records there is nothing to compare.
    for (int i = 1; i < TESSREL_sk_num(cache->data); ++i) {
      const auto* a = static_cast<const X509_POLICY_DATA*>(TESSREL_sk_value(cache->data, i - 1));
      const auto* b = static_cast<const X509_POLICY_DATA*>(TESSREL_sk_value(cache->data, i));
      EXPECT_LT(OBJ_cmp(a->valid_policy, b->valid_policy), 0) << "sorted, without duplicates";
    }
    // Every record is found by the search, which leaves the stack as it is.
    for (int i = 0; i < TESSREL_sk_num(cache->data); ++i) {
      auto* d = static_cast<X509_POLICY_DATA*>(TESSREL_sk_value(cache->data, i));
      // Compares addresses, so the search must return the stored record itself; the next check
      // shows that it did not reorder the stack.
      EXPECT_EQ(tsrl_policy_cache_find_data(cache, d->valid_policy), d);
      EXPECT_EQ(TESSREL_sk_value(cache->data, i), d);
    }
    X509_free(x);
    // Invalid extensions may leave errors behind, which must not reach the next case.
    ERR_clear_error();
  }
}

TEST_F(PolicyCacheTest, MappingsFromAnyPolicyShareItsQualifiers) {
  // anyPolicy with a CPS qualifier, critical; P3 unlisted and mapped, P2 listed and mapped.
  const Bytes cps = seq({oid("1.3.6.1.5.5.7.2.1"), tlv(0x16, {'u', 'r', 'i'})});
  // Only anyPolicy carries a qualifier; P2 has none, so qualifiers found on a mapped record must
  // have come from anyPolicy.
  const Bytes pols = seq({seq({oid(kAny), seq({cps})}), seq({oid(kP2)})});
  X509* x = leaf_with({{NID_certificatePolicies, pols, true},
                       {NID_policyMappings, seq({mapping(kP3, kP1), mapping(kP2, kP1)})}});
  const X509_POLICY_CACHE* cache = tsrl_policy_cache_set(x);
  ASSERT_NE(cache, nullptr);
  ASSERT_FALSE(cache->invalid);
  ASSERT_NE(cache->anyPolicy, nullptr);
  // P2 is there because it is listed, P3 because its mapping was given a record from anyPolicy;
  // anyPolicy itself is not counted.
  ASSERT_EQ(TESSREL_sk_num(cache->data), 2);
  const ASN1_OBJECT* p3 = OBJ_txt2obj(kP3, 1);
  const ASN1_OBJECT* p2 = OBJ_txt2obj(kP2, 1);
  X509_POLICY_DATA* mapped_any = tsrl_policy_cache_find_data(cache, p3);
  X509_POLICY_DATA* mapped = tsrl_policy_cache_find_data(cache, p2);
  ASSERT_NE(mapped_any, nullptr);
  ASSERT_NE(mapped, nullptr);
  // The record for P3 was made from anyPolicy: it takes over the critical mark and is flagged as
  // not owning its qualifiers.
  EXPECT_EQ(mapped_any->flags,
            kPolicyDataMappedAny | kPolicyDataSharedQualifiers | kPolicyDataCritical);
  // Pointer equality: both records refer to one stack, so only one of them may free it.
  EXPECT_EQ(mapped_any->qualifier_set, cache->anyPolicy->qualifier_set);
  // The expected set holds the policy P3 is mapped to, not P3 itself.
  ASSERT_EQ(TESSREL_sk_num(mapped_any->expected_policy_set), 1);
  EXPECT_EQ(oid_text(static_cast<const ASN1_OBJECT*>(
                TESSREL_sk_value(mapped_any->expected_policy_set, 0))),
            kP1);
  // P2 was listed in its own right, so it is marked as mapped but neither as coming from anyPolicy
  // nor as sharing qualifiers.
  EXPECT_EQ(mapped->flags, kPolicyDataMapped | kPolicyDataCritical);
  ASN1_OBJECT_free(const_cast<ASN1_OBJECT*>(p3));
  ASN1_OBJECT_free(const_cast<ASN1_OBJECT*>(p2));
  // Freeing the certificate frees the shared qualifiers once (the pool would see a double free
  // or a leak).
  X509_free(x);
}

TEST_F(PolicyCacheTest, NodeLimitAndSecondAnyPolicyAreRefusedWithoutAnError) {
  X509_POLICY_TREE tree{};
  // The limit covers the tree's nodes of every kind, the anyPolicy node included.
  tree.node_maximum = 5;
  X509_POLICY_LEVEL level{};
  std::vector<X509_POLICY_DATA*> data;
  for (int i = 0; i < 6; ++i) {
    const std::string id = "1.3.6.1.4.1.55555.9." + std::to_string(i);
    ASN1_OBJECT* o = OBJ_txt2obj(id.c_str(), 1);
    // The new record does not take over o, which is why o is freed right after.
    data.push_back(tsrl_policy_data_new(nullptr, o, 0));
    ASN1_OBJECT_free(o);
  }
  X509_POLICY_DATA* any = tsrl_policy_data_new(nullptr, OBJ_nid2obj(NID_anyPolicy), 0);
  // The anyPolicy node is kept apart from level.nodes and serves as parent of the nodes added
  // below.
  X509_POLICY_NODE* parent = tsrl_policy_level_add_node(&level, any, nullptr, &tree, 0);
  ASSERT_NE(parent, nullptr);
  // A level holds one anyPolicy node at most. The refusal is a null result with an empty error
  // queue, so the return value is the only sign of it.
  EXPECT_EQ(tsrl_policy_level_add_node(&level, any, nullptr, &tree, 0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // Together with the anyPolicy node these four reach the limit: 1 + 4 = 5. The refused second
  // anyPolicy did not use up a place.
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(tsrl_policy_level_add_node(&level, data[i], parent, &tree, 0), nullptr) << i;
  EXPECT_EQ(tree.node_count, 5u);
  // The sixth node would exceed the maximum of 5. The checks below show that the refusal leaves
  // the parent's child count at 4.
  EXPECT_EQ(tsrl_policy_level_add_node(&level, data[4], parent, &tree, 0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(parent->nchild, 4);
  // The public count adds the anyPolicy node to the four in the stack. Index 0 is the anyPolicy
  // node, 1 to 4 are the others, and 5 is past the end.
  EXPECT_EQ(X509_policy_level_node_count(&level), 5);
  EXPECT_EQ(X509_policy_level_get0_node(&level, 0), parent);
  EXPECT_EQ(X509_policy_node_get0_parent(X509_policy_level_get0_node(&level, 4)), parent);
  EXPECT_EQ(X509_policy_level_get0_node(&level, 5), nullptr);
  // The level and the tree are on the stack, so their parts are freed by hand: first the nodes,
  // then the anyPolicy node, then the data records, which nodes point at but do not own. This also
  // covers the two records that never got a node.
  TESSREL_sk_pop_free(level.nodes,
                      [](void* n) { tsrl_policy_node_free(static_cast<X509_POLICY_NODE*>(n)); });
  tsrl_policy_node_free(parent);
  for (X509_POLICY_DATA* d : data) tsrl_policy_data_free(d);
  tsrl_policy_data_free(any);
}

TEST_F(PolicyCacheTest, ShortChainsAndNullAccessors) {
  // A pointer that is not null and a 7 make it visible that the check resets both outputs even
  // when it fails. The pointer must never be followed.
  X509_POLICY_TREE* tree = reinterpret_cast<X509_POLICY_TREE*>(1);
  int explicit_policy = 7;
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  EXPECT_EQ(X509_policy_check(&tree, &explicit_policy, certs, nullptr, 0), X509_PCY_TREE_INTERNAL);
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(explicit_policy, 0);
  X509* root = load("root.pem");
  TESSREL_sk_push(certs, root);
  // A chain of one certificate has no policies to process: it is valid without a tree, even when
  // an explicit policy is asked for.
  EXPECT_EQ(X509_policy_check(&tree, &explicit_policy, certs, nullptr, X509_V_FLAG_EXPLICIT_POLICY),
            X509_PCY_TREE_VALID);
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(explicit_policy, 0);
  // The stack does not own the certificate, so the two are released separately.
  X509_free(root);
  TESSREL_sk_free(certs);
  // A check can succeed with a null tree, as just seen, so callers may pass that null on; counts
  // are then 0 and pointers null.
  EXPECT_EQ(X509_policy_tree_level_count(nullptr), 0);
  EXPECT_EQ(X509_policy_tree_get0_level(nullptr, 0), nullptr);
  EXPECT_EQ(X509_policy_tree_get0_policies(nullptr), nullptr);
  EXPECT_EQ(X509_policy_tree_get0_user_policies(nullptr), nullptr);
  EXPECT_EQ(X509_policy_level_node_count(nullptr), 0);
  EXPECT_EQ(X509_policy_level_get0_node(nullptr, 0), nullptr);
  EXPECT_EQ(X509_policy_node_get0_policy(nullptr), nullptr);
  EXPECT_EQ(X509_policy_node_get0_qualifiers(nullptr), nullptr);
  EXPECT_EQ(X509_policy_node_get0_parent(nullptr), nullptr);
  X509_policy_tree_free(nullptr);
}

// Without acceptable policies an explicit policy cannot be met; anyPolicy as the acceptable
// policy makes the authority set count.
TEST_F(PolicyCacheTest, ExplicitPolicyWithoutAcceptablePolicies) {
  X509* root = load("root.pem");
  X509* ca = load("ca.pem");
  X509* leaf = load("leaf.pem");
  struct Case {
    X509* target;
    unsigned long flags;
    bool add_any;
    int ret, error, explicit_policy;
  };
  // The same chain three times: nothing required, an explicit policy required with no acceptable
  // one given, and the same requirement with anyPolicy acceptable.
  const Case cases[] = {
      {leaf, 0, false, 1, X509_V_OK, 0},
      {leaf, X509_V_FLAG_EXPLICIT_POLICY, false, 0, X509_V_ERR_NO_EXPLICIT_POLICY, 1},
      {leaf, X509_V_FLAG_EXPLICIT_POLICY, true, 1, X509_V_OK, 1},
  };
  for (const Case& c : cases) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, root);
    TESSREL_STACK* untrusted = TESSREL_sk_new_null();
    // The stack only borrows ca, which is why it is released with TESSREL_sk_free and the
    // certificates are freed once after the loop.
    TESSREL_sk_push(untrusted, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    ASSERT_EQ(X509_STORE_CTX_init(ctx, store, c.target, untrusted), 1);
    X509_STORE_CTX_set_time(ctx, 0, kAt2030);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_POLICY_CHECK | c.flags);
    // The add0 form takes over the new object, so it is not freed here.
    if (c.add_any) X509_VERIFY_PARAM_add0_policy(param, OBJ_txt2obj(kAny, 1));
    EXPECT_EQ(X509_verify_cert(ctx), c.ret);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx), c.error);
    // Reports whether the requirement was in force, not whether it failed: it is 1 in the
    // successful third case too.
    EXPECT_EQ(X509_STORE_CTX_get_explicit_policy(ctx), c.explicit_policy);
    // The context refers to the store and the untrusted stack, so it goes first.
    X509_STORE_CTX_free(ctx);
    TESSREL_sk_free(untrusted);
    X509_STORE_free(store);
    ERR_clear_error();
  }
  for (X509* x : {root, ca, leaf}) X509_free(x);
}

// An explicit policy fails when no valid policy is left: the CA's anyPolicy inhibited leaves
// its level without nodes, and an end certificate without policies leaves the tree empty from
// the start. Without the explicit requirement both chains are acceptable.
TEST_F(PolicyCacheTest, ExplicitPolicyThatNoPathMeets) {
  X509* root = load("root.pem");
  X509* ca = load("ca.pem");
  X509* leaf = load("leaf.pem");
  for (const unsigned long explicit_flag :
       {0UL, static_cast<unsigned long>(X509_V_FLAG_EXPLICIT_POLICY)}) {
    SCOPED_TRACE(explicit_flag);
    const bool required = explicit_flag != 0;
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, root);
    TESSREL_STACK* untrusted = TESSREL_sk_new_null();
    TESSREL_sk_push(untrusted, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    ASSERT_EQ(X509_STORE_CTX_init(ctx, store, leaf, untrusted), 1);
    X509_STORE_CTX_set_time(ctx, 0, kAt2030);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_flags(param,
                                X509_V_FLAG_POLICY_CHECK | X509_V_FLAG_INHIBIT_ANY | explicit_flag);
    // With anyPolicy acceptable, a failure can only come from the tree having no valid policy, not
    // from an empty list of acceptable ones as in the test before.
    X509_VERIFY_PARAM_add0_policy(param, OBJ_txt2obj(kAny, 1));
    EXPECT_EQ(X509_verify_cert(ctx), required ? 0 : 1);
    EXPECT_EQ(X509_STORE_CTX_get_error(ctx), required ? X509_V_ERR_NO_EXPLICIT_POLICY : X509_V_OK);
    X509_STORE_CTX_free(ctx);
    TESSREL_sk_free(untrusted);
    X509_STORE_free(store);
    ERR_clear_error();

    // The root as the end certificate of its own two-certificate chain asserts no policy.
    TESSREL_STACK* certs = TESSREL_sk_new_null();
    // The same pointer is pushed twice. That is fine because the stack owns nothing; root is freed
    // once, after the loop.
    TESSREL_sk_push(certs, root);
    TESSREL_sk_push(certs, root);
    X509_POLICY_TREE* tree = nullptr;
    // Starts at a value the check does not return, so the expected 0 or 1 must have been written
    // by it.
    int explicit_policy = -1;
    // Calls the check directly, because path building would not produce a chain with the root in
    // it twice. The tree stays null on success as well as on failure, so only the return value
    // tells them apart.
    EXPECT_EQ(X509_policy_check(&tree, &explicit_policy, certs, nullptr,
                                static_cast<unsigned int>(explicit_flag)),
              required ? X509_PCY_TREE_FAILURE : X509_PCY_TREE_VALID);
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(explicit_policy, required ? 1 : 0);
    TESSREL_sk_free(certs);
  }
  for (X509* x : {root, ca, leaf}) X509_free(x);
}

TEST_F(PolicyCacheTest, PrintedForms) {
  // One policy with a CPS pointer and a user notice of two numbers and a text; one policy with
  // an unknown qualifier; then a notice with one number.
  const Bytes cps = seq({oid("1.3.6.1.5.5.7.2.1"), tlv(0x16, {'h', 't', 't', 'p'})});
  // The organization is an IA5String, the numbers are INTEGERs and the explicit text is a
  // UTF8String.
  const Bytes notice2 =
      seq({oid("1.3.6.1.5.5.7.2.2"),
           seq({seq({tlv(0x16, {'O', 'r', 'g'}), seq({tlv(0x02, {1}), tlv(0x02, {2})})}),
                tlv(0x0c, {'H', 'i'})})});
  const Bytes other = seq({oid("1.2.3.4"), tlv(0x05, {})});
  const Bytes pols = seq({seq({oid(kP1), seq({cps, notice2})}), seq({oid(kP2), seq({other})})});
  const unsigned char* p = pols.data();
  CERTIFICATEPOLICIES* cp = d2i_CERTIFICATEPOLICIES(nullptr, &p, static_cast<long>(pols.size()));
  ASSERT_NE(cp, nullptr);
  // The indent of 4 applies to the policy line; qualifiers start at column 6 and the parts of a
  // notice at 8. The text does not end in a newline.
  EXPECT_EQ(printed([&](BIO* b) { tsrl_i2r_certpol(cp, b, 4); }),
            std::string("    Policy: ") + kP1 +
                "\n      CPS: http\n      User Notice:\n        Organization: Org\n"
                "        Numbers: 1, 2\n        Explicit Text: Hi\n    Policy: " +
                kP2 + "\n        Unknown Qualifier: 1.2.3.4");
  unsigned char* der = nullptr;
  const int len = i2d_CERTIFICATEPOLICIES(cp, &der);
  // Encoding again has to give the same bytes, which shows that decoding lost nothing, the unknown
  // qualifier included.
  EXPECT_EQ(Bytes(der, der + len), pols);
  CRYPTO_free(der, __FILE__, __LINE__);
  CERTIFICATEPOLICIES_free(cp);

  // From the outside in: the list, one notice, and its reference with a VisibleString and one
  // number. There is no explicit text, so no line is printed for it.
  const Bytes notices = seq({seq({seq({tlv(0x1a, {'V'}), seq({tlv(0x02, {7})})})})});
  // d2i moved p past the first encoding, so it is set anew for each one.
  p = notices.data();
  TSRL_USER_NOTICE_SYNTAX* un =
      d2i_TSRL_USER_NOTICE_SYNTAX(nullptr, &p, static_cast<long>(notices.size()));
  ASSERT_NE(un, nullptr);
  // A single number is labelled "Number", where the two above gave "Numbers". This printer ends
  // with an empty line and returns 1.
  EXPECT_EQ(printed([&](BIO* b) { EXPECT_EQ(tsrl_i2r_user_notices(un, b, 0), 1); }),
            "User Notices:\n    Organization: V\n    Number: 7\n\n");
  TSRL_USER_NOTICE_SYNTAX_free(un);
}

TEST_F(PolicyCacheTest, TruncatedAndMutatedEncodingsFailCleanly) {
  const Bytes notice =
      seq({oid("1.3.6.1.5.5.7.2.2"),
           seq({seq({tlv(0x16, {'O'}), seq({tlv(0x02, {1})})}), tlv(0x0c, {'T'})})});
  const Bytes pols = seq({seq({oid(kAny), seq({notice})}), seq({oid(kP1)})});
  // Covers every proper prefix, the empty one included. The outer length always promises more
  // bytes than n, so none may decode.
  for (size_t n = 0; n < pols.size(); ++n) {
    const unsigned char* p = pols.data();
    CERTIFICATEPOLICIES* cp = d2i_CERTIFICATEPOLICIES(nullptr, &p, static_cast<long>(n));
    EXPECT_EQ(cp, nullptr) << n;
    CERTIFICATEPOLICIES_free(cp);
  }
  // Changes two bits of one byte at a time; a tag 0x30 becomes 0x71, for instance. Some results
  // still decode, such as a changed letter in a text, so no outcome is asserted: the decoder only
  // has to survive, and whatever it returns is freed.
  for (size_t i = 0; i < pols.size(); ++i) {
    Bytes m = pols;
    m[i] ^= 0x41;
    const unsigned char* p = m.data();
    CERTIFICATEPOLICIES_free(d2i_CERTIFICATEPOLICIES(nullptr, &p, static_cast<long>(m.size())));
  }
  // Policy constraints with the wrong tag class, and a notice reference missing its numbers.
  const Bytes pc = seq({tlv(0x02, {1})});
  const unsigned char* p = pc.data();
  EXPECT_EQ(ASN1_item_d2i(nullptr, &p, static_cast<long>(pc.size()), POLICY_CONSTRAINTS_it()),
            nullptr);
  // The list of numbers is a required part of the reference, so the organization alone must be
  // refused.
  const Bytes nr = seq({tlv(0x16, {'O'})});
  p = nr.data();
  EXPECT_EQ(d2i_NOTICEREF(nullptr, &p, static_cast<long>(nr.size())), nullptr);
  ERR_clear_error();
}

// Eight tasks check the policies of one freshly read chain at once: the caches are built once,
// and every task sees the same tree.
TEST_F(PolicyCacheTest, EightTasksCheckOneCertificate) {
  // Nothing may touch the policies before the tasks start: the caches have to be still unbuilt for
  // the tasks to compete over building them.
  X509* root = load("root.pem");
  X509* ca = load("ca.pem");
  X509* leaf = load("leaf.pem");
  ASSERT_NE(leaf, nullptr);
  // Fetched on the test's own thread and handed to the tasks, each of which installs it for
  // itself.
  std::byte* block = opener().data();
  std::vector<std::thread> tasks;
  // -9 shows up as a failure if a task never stores its result. Both vectors have their full size
  // before the threads start, so each task writes its own element without a lock.
  std::vector<int> results(8, -9);
  std::vector<std::string> users(8);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it; everything else is shared by
    // reference and outlives the join.
    tasks.emplace_back([&, t] {
      // The guard comes first and, being a local, is undone last, so the registration and all
      // library calls of the task run inside it.
      frame::DataBaseGuard guard(block);
      opener().register_task();
      // Each task has its own stacks and tree and shares only the three certificates. The end
      // certificate goes first and the root last.
      TESSREL_STACK* certs = TESSREL_sk_new_null();
      TESSREL_sk_push(certs, leaf);
      TESSREL_sk_push(certs, ca);
      TESSREL_sk_push(certs, root);
      TESSREL_STACK* want = TESSREL_sk_new_null();
      // The acceptable policies are given as P2, then P1, yet the expected result is P1 alone:
      // being acceptable does not put a policy into the user set.
      TESSREL_sk_push(want, OBJ_txt2obj(kP2, 1));
      TESSREL_sk_push(want, OBJ_txt2obj(kP1, 1));
      X509_POLICY_TREE* tree = nullptr;
      int explicit_policy = 0;
      results[t] =
          X509_policy_check(&tree, &explicit_policy, certs, want, X509_V_FLAG_EXPLICIT_POLICY);
      // The set belongs to the tree, so its identifiers are turned into text before the tree is
      // freed.
      const TESSREL_STACK* user = X509_policy_tree_get0_user_policies(tree);
      for (int i = 0; i < TESSREL_sk_num(user); ++i)
        users[t] += oid_text(X509_policy_node_get0_policy(
                        static_cast<const X509_POLICY_NODE*>(TESSREL_sk_value(user, i)))) +
                    " ";
      X509_policy_tree_free(tree);
      // This stack owns the objects made above, unlike certs, whose certificates the other tasks
      // are still using.
      TESSREL_sk_pop_free(want, [](void* o) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(o)); });
      TESSREL_sk_free(certs);
      ERR_clear_error();
      // Comes after the last library call of the task, matching register_task at its start.
      opener().release_task();
    });
  }
  // All tasks must have ended before their results are read and the shared certificates freed.
  for (auto& th : tasks) th.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(results[t], X509_PCY_TREE_VALID) << "task " << t;
    // Each identifier was appended with a space after it, so one policy reads as kP1 and a space;
    // a second policy or a different order would show.
    EXPECT_EQ(users[t], std::string(kP1) + " ") << "task " << t;
  }
  for (X509* x : {root, ca, leaf}) X509_free(x);
}

}  // namespace
}  // namespace tsrl::test
