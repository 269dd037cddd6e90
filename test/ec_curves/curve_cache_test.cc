// The group of a certificate's named-curve key, copied from one built once per opener: each is
// its own object and holds what a freshly built group holds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/ec/ec_local.h"
#include "ec_test_support.h"
#include "internal/ec_backend.h"
#include "internal/ec_curves.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test::ec {
namespace {

using CurveCache = EcTest;

// Frees each key when its unique_ptr goes out of scope, so an ASSERT that leaves a test early
// still releases the keys decoded so far.
struct KeyFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
using Key = std::unique_ptr<EC_KEY, KeyFree>;

// The key's parameters decoded from an algorithm identifier naming the curve.
Key key_for(int nid, TSRL_LIB_CTX* libctx, const char* propq) {
  // The identifier pairs id-ecPublicKey with the curve's OID as its parameter, which is the
  // named-curve form. It is freed before the key is returned, so the key must not refer to it.
  X509_ALGOR* alg = X509_ALGOR_new();
  if (alg == nullptr) return nullptr;
  X509_ALGOR_set0(alg, OBJ_nid2obj(NID_X9_62_id_ecPublicKey), V_ASN1_OBJECT, OBJ_nid2obj(nid));
  Key key(tsrl_ec_key_param_from_x509_algor(alg, libctx, propq));
  X509_ALGOR_free(alg);
  return key;
}

// Checks members one by one besides EC_GROUP_cmp, so a copy that lost its context, property query,
// point form or seed is noticed. An ASSERT here leaves only this helper, and the calling test goes
// on.
void expect_like_fresh(const EC_GROUP* got, const EC_GROUP* fresh) {
  EXPECT_EQ(got->meth, fresh->meth);
  EXPECT_EQ(got->libctx, fresh->libctx);
  if (fresh->propq == nullptr) {
    EXPECT_EQ(got->propq, nullptr);
  } else {
    ASSERT_NE(got->propq, nullptr);
    EXPECT_STREQ(got->propq, fresh->propq);
  }
  EXPECT_EQ(EC_GROUP_cmp(got, fresh, nullptr), 0);
  EXPECT_EQ(EC_GROUP_get_curve_name(got), EC_GROUP_get_curve_name(fresh));
  // Compared with the constant rather than with the fresh group's flag: a key decoded from a curve
  // name must also be written by name.
  EXPECT_EQ(EC_GROUP_get_asn1_flag(got), TSRL_EC_NAMED_CURVE);
  EXPECT_EQ(EC_GROUP_get_point_conversion_form(got), EC_GROUP_get_point_conversion_form(fresh));
  EXPECT_EQ(got->decoded_from_explicit_params, fresh->decoded_from_explicit_params);
  ASSERT_EQ(EC_GROUP_get_seed_len(got), EC_GROUP_get_seed_len(fresh));
  const size_t seed_len = EC_GROUP_get_seed_len(fresh);
  // Without a seed there are no bytes to compare, and the seed pointers may be null.
  if (seed_len != 0) {
    EXPECT_EQ(std::memcmp(EC_GROUP_get0_seed(got), EC_GROUP_get0_seed(fresh), seed_len), 0);
  }
}

TEST_F(CurveCache, EveryNamedCurveKeyGetsItsOwnGroupLikeAFreshOne) {
  TSRL_LIB_CTX* lctx = TSRL_LIB_CTX_new();
  ASSERT_NE(lctx, nullptr);
  std::vector<EC_builtin_curve> curves(EC_get_builtin_curves(nullptr, 0));
  EC_get_builtin_curves(curves.data(), curves.size());
  for (const auto& curve : curves) {
    ASN1_OBJECT* obj = OBJ_nid2obj(curve.nid);
    const bool has_oid = obj != nullptr && OBJ_length(obj) != 0;
    ASN1_OBJECT_free(obj);
    if (!has_oid) continue;  // never named in a certificate
    SCOPED_TRACE(OBJ_nid2sn(curve.nid));
    // Each curve is decoded without a context and with one of its own, and the libctx check then
    // catches a shared group handed across contexts.
    for (TSRL_LIB_CTX* ctx : {static_cast<TSRL_LIB_CTX*>(nullptr), lctx}) {
      const char* propq = ctx == nullptr ? nullptr : "provider=default";
      Group fresh(EC_GROUP_new_by_curve_name_ex(ctx, propq, curve.nid));
      ASSERT_TRUE(fresh) << err_text();
      // The first decode builds the shared group, the second copies it.
      Key first = key_for(curve.nid, ctx, propq);
      Key second = key_for(curve.nid, ctx, propq);
      ASSERT_TRUE(first && second) << err_text();
      const EC_GROUP* a = EC_KEY_get0_group(first.get());
      const EC_GROUP* b = EC_KEY_get0_group(second.get());
      // The two groups must be distinct objects before one of them is modified below.
      ASSERT_NE(a, b);
      expect_like_fresh(a, fresh.get());
      expect_like_fresh(b, fresh.get());
      // A change to one key's group reaches neither the other's nor later ones.
      EC_GROUP* mine = const_cast<EC_GROUP*>(a);
      // The changes touch a plain field, the separately allocated seed and the name, so a copy
      // that shared its seed buffer would show up in the check of b.
      EC_GROUP_set_point_conversion_form(mine, POINT_CONVERSION_COMPRESSED);
      ASSERT_EQ(EC_GROUP_set_seed(mine, reinterpret_cast<const unsigned char*>("x"), 1), 1u);
      EC_GROUP_set_curve_name(mine, 0);
      expect_like_fresh(b, fresh.get());
      // b was copied before the change, so only a decode made now can show that the shared group
      // itself is still intact.
      Key third = key_for(curve.nid, ctx, propq);
      ASSERT_TRUE(third) << err_text();
      expect_like_fresh(EC_KEY_get0_group(third.get()), fresh.get());
    }
  }
  // Freed only after the loop, because the groups built in it point to this context.
  TSRL_LIB_CTX_free(lctx);
}

// Tasks decoding keys at once share one built group per curve and each get a whole copy.
TEST_F(CurveCache, TasksDecodingAtOnceEachGetAWholeGroup) {
  constexpr int kNids[] = {NID_X9_62_prime256v1, NID_secp384r1, NID_secp256k1};
  // Fetched once on the main thread; each task then installs the same pointer through its own
  // guard before it calls the library.
  std::byte* data = opener().data();
  std::vector<std::thread> tasks;
  // One slot per task, sized before the threads start, so tasks count without a lock and the main
  // thread reads the totals after joining.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&, t] {
      tsrl::frame::DataBaseGuard guard(data);
      for (int i = 0; i < 20; ++i) {
        for (int nid : kNids) {
          Group fresh(EC_GROUP_new_by_curve_name(nid));
          Key key = key_for(nid, nullptr, nullptr);
          if (!fresh || !key ||
              EC_GROUP_cmp(EC_KEY_get0_group(key.get()), fresh.get(), nullptr) != 0)
            ++failures[t];
        }
      }
      // Runs while the guard is still in scope, so the thread's library state is released with the
      // data pointer in place.
      TESSREL_thread_stop();
    });
  }
  for (auto& t : tasks) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "task " << t;
}

TEST_F(CurveCache, AnUnknownCurveFailsAsForAFreshGroup) {
  // SHA-256 has an OID, so the identifier itself is well formed and the failure has to come from
  // the curve lookup.
  EXPECT_EQ(key_for(NID_sha256, nullptr, nullptr), nullptr);
  EXPECT_NE(err_text().find("unknown group"), std::string::npos) << err_text();
}

}  // namespace
}  // namespace tsrl::test::ec
