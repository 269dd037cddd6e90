// The default provider's DH, ECDH, X25519 and X448 key exchanges, called through their dispatch
// tables: RFC 7748 section 6 and RFC 5903 section 8 secrets, DH padding, ECDH cofactor mode and
// truncation, the X9.42 and X9.63 derivations inside derive, peer validation, and the context
// parameters with their lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internal/dh.h"
#include "internal/ecx.h"
#include "internal/prov_exchange.h"
#include "internal/provider_ctx.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/bn.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/dh.h"
#include "tessrel/dh_reasons.h"
#include "tessrel/ec.h"
#include "tessrel/ec_reasons.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;
namespace json = tsrl::test::json;

// Object numbers of the curves and groups used here.
constexpr int kP256 = 415, kP384 = 715, kFfdhe2048 = 1126, kFfdhe3072 = 1127;

using NewCtx = void* (*)(void*);
using Init = int (*)(void*, void*, const TSRL_PARAM*);
using SetPeer = int (*)(void*, void*);
using Derive = int (*)(void*, unsigned char*, size_t*, size_t);
using FreeCtx = void (*)(void*);
using DupCtx = void* (*)(void*);
using SetParams = int (*)(void*, const TSRL_PARAM*);
using GetParams = int (*)(void*, TSRL_PARAM*);
using ParamList = const TSRL_PARAM* (*)(void*, void*);

// The table ends at the entry with id 0. An id that is not in it gives null, which X25519Contract
// uses to show that an entry is absent. The cast is unchecked, so F must be the exact signature of
// that entry.
template <typename F>
F fn(const TSRL_DISPATCH* table, int id) {
  for (const TSRL_DISPATCH* d = table; d->function_id != 0; ++d)
    if (d->function_id == id) return reinterpret_cast<F>(d->function);
  return nullptr;
}

// One exchange context of a dispatch table, freed on destruction.
class Exchange {
 public:
  // A failed NEWCTX leaves ctx_ null. The methods below pass it on unchecked, and only the
  // destructor tests for it.
  Exchange(const TSRL_DISPATCH* t, PROV_CTX* provctx) : t_(t) {
    ctx_ = fn<NewCtx>(t, TSRL_FUNC_KEYEXCH_NEWCTX)(provctx);
  }
  // Takes over a context that already exists, in practice the result of dup(), and frees it like
  // its own. The unnamed int is not used; it only marks this overload.
  Exchange(const TSRL_DISPATCH* t, void* ctx, int) : t_(t), ctx_(ctx) {}
  ~Exchange() {
    if (ctx_ != nullptr) fn<FreeCtx>(t_, TSRL_FUNC_KEYEXCH_FREECTX)(ctx_);
  }
  // Two objects with the same ctx_ would free it twice, so a second context has to come from
  // dup().
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void* ctx() const { return ctx_; }
  int init(void* key, const TSRL_PARAM* params = nullptr) {
    return fn<Init>(t_, TSRL_FUNC_KEYEXCH_INIT)(ctx_, key, params);
  }
  int set_peer(void* key) { return fn<SetPeer>(t_, TSRL_FUNC_KEYEXCH_SET_PEER)(ctx_, key); }
  // outlen is the room in out, and *len receives the number of bytes. With a null out the call
  // only reports the size.
  int derive(unsigned char* out, size_t* len, size_t outlen) {
    return fn<Derive>(t_, TSRL_FUNC_KEYEXCH_DERIVE)(ctx_, out, len, outlen);
  }
  // The whole secret, or empty on failure.
  Bytes secret(size_t room = 0) {
    // The first call asks for the size, the second fills the buffer. The second may report fewer
    // bytes than the first, as DH without pad does when the secret starts with zero bytes, so the
    // result is cut to the final n. A nonzero room replaces the size that was asked for.
    size_t n = 0;
    if (derive(nullptr, &n, 0) != 1) return {};
    Bytes out(room != 0 ? room : n);
    if (derive(out.data(), &n, out.size()) != 1) return {};
    out.resize(n);
    return out;
  }
  int set(const TSRL_PARAM* p) {
    return fn<SetParams>(t_, TSRL_FUNC_KEYEXCH_SET_CTX_PARAMS)(ctx_, p);
  }
  int get(TSRL_PARAM* p) { return fn<GetParams>(t_, TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS)(ctx_, p); }
  // The caller owns the returned context and should hand it to the three-argument constructor,
  // which frees it.
  void* dup() { return fn<DupCtx>(t_, TSRL_FUNC_KEYEXCH_DUPCTX)(ctx_); }

 private:
  const TSRL_DISPATCH* t_;
  void* ctx_ = nullptr;
};

// Joins the names with commas in list order, so one string comparison checks both the content and
// the order. A null list and a list holding only its end marker both give the empty string.
std::string keys_of(const TSRL_PARAM* list) {
  std::string s;
  for (const TSRL_PARAM* p = list; p != nullptr && p->key != nullptr; ++p)
    s += std::string(s.empty() ? "" : ",") + p->key;
  return s;
}

// Without a vector directory the result is empty and the calling test skips. A file that does not
// parse is also empty, but the failure recorded here stands even though the caller then skips.
std::optional<json::Value> load(const std::string& rel) {
  const std::string dir = tsrl::test::vectors_dir();
  if (dir.empty()) return std::nullopt;
  std::string why;
  auto doc = json::parse_file(dir + "/" + rel, &why);
  EXPECT_TRUE(doc) << rel << ": " << why;
  return doc;
}

// The parameter points at v instead of copying it, so v must outlive every use of the parameter.
// The const_cast is needed because the same constructor also describes output buffers.
TSRL_PARAM utf8(const char* key, const char* v) {
  return TSRL_PARAM_construct_utf8_string(key, const_cast<char*>(v), 0);
}

// ECX_KEY counts its references, so this drops the test's own one; an exchange that still holds
// the key keeps it alive.
struct EcxFree {
  void operator()(ECX_KEY* k) const { tsrl_ecx_key_free(k); }
};
using EcxKey = std::unique_ptr<ECX_KEY, EcxFree>;
struct EcFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
using EcKey = std::unique_ptr<EC_KEY, EcFree>;
struct DhFree {
  void operator()(DH* k) const { DH_free(k); }
};
using DhKey = std::unique_ptr<DH, DhFree>;
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;

// Gives each test a provider context tied to the library context of the base fixture, along with
// makers for keys. The makers return a null pointer on failure, so a test asserts on its keys
// before it uses them.
class ExchangeTest : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    provctx_ = tsrl_prov_ctx_new();
    ASSERT_NE(provctx_, nullptr);
    // Has to come before the first Exchange is built, since each one receives provctx_ and reaches
    // the library context through it.
    tsrl_prov_ctx_set0_libctx(provctx_, ctx_);
    // Starts with an empty error queue, so last_reason() cannot report something left over from
    // the set-up.
    ERR_clear_error();
  }
  void TearDown() override {
    // Freed before the base class tears down, while the library context it refers to still exists.
    tsrl_prov_ctx_free(provctx_);
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
  // Reads the newest error and then empties the queue, so a later check cannot match a stale
  // reason. It belongs directly after the call that failed; 0 means that nothing was queued.
  static int last_reason() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return e == 0 ? 0 : ERR_GET_REASON(e);
  }
  // Only the private value is supplied, and the import works out the public one from it. A refused
  // import gives a null pointer, not a half-filled key.
  EcxKey ecx(ECX_KEY_TYPE type, const Bytes& priv) {
    EcxKey k(tsrl_ecx_key_new(ctx_, type, 0, nullptr));
    if (!k) return k;
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string(
                          "priv", const_cast<unsigned char*>(priv.data()), priv.size()),
                      TSRL_PARAM_construct_end()};
    if (tsrl_ecx_key_fromdata(k.get(), p, 1) != 1) k.reset();
    return k;
  }
  // Builds the whole key pair from a hex scalar d: the public point is d times the generator,
  // which is what EC_POINT_mul computes when d is its first scalar. A wrong public point would
  // only show later, when this key serves as the peer.
  static EcKey ec_from_private(int nid, const char* hex) {
    EcKey k(EC_KEY_new_by_curve_name(nid));
    BIGNUM* d = nullptr;
    if (!k || BN_hex2bn(&d, hex) == 0) return EcKey();
    const EC_GROUP* g = EC_KEY_get0_group(k.get());
    Point q(EC_POINT_new(g));
    const bool ok = q && EC_KEY_set_private_key(k.get(), d) == 1 &&
                    EC_POINT_mul(g, q.get(), d, nullptr, nullptr, nullptr) == 1 &&
                    EC_KEY_set_public_key(k.get(), q.get()) == 1;
    // The key keeps its own copy of the scalar, so d is released on success and failure alike,
    // after its last use in ok.
    BN_free(d);
    return ok ? std::move(k) : EcKey();
  }
  // Each call draws a new random pair in a named group, so no parameters have to be generated.
  // With the default group p has 2048 bits, which makes a padded secret 256 bytes.
  static DhKey dh_generated(int nid = kFfdhe2048) {
    DhKey k(DH_new_by_nid(nid));
    if (!k || DH_generate_key(k.get()) != 1) return DhKey();
    return k;
  }

  PROV_CTX* provctx_ = nullptr;
};

// RFC 7748 section 6: both directions of each Diffie-Hellman example.
TEST_F(ExchangeTest, X25519AndX448Rfc7748) {
  auto doc = load("standards/rfc7748.json");
  if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  int done = 0;
  for (const auto& v : doc->find("diffie_hellman")->array()) {
    const bool is25519 = v.str("function") == "X25519";
    const ECX_KEY_TYPE type = is25519 ? ECX_KEY_TYPE_X25519 : ECX_KEY_TYPE_X448;
    const TSRL_DISPATCH* t = is25519 ? tsrl_x25519_keyexch_functions : tsrl_x448_keyexch_functions;
    EcxKey alice = ecx(type, from_hex(v.str("alice_private")));
    EcxKey bob = ecx(type, from_hex(v.str("bob_private")));
    ASSERT_TRUE(alice && bob);
    for (auto [own, peer] :
         {std::pair{alice.get(), bob.get()}, std::pair{bob.get(), alice.get()}}) {
      // A new context for each direction, so the second result cannot come from state left by the
      // first.
      Exchange x(t, provctx_);
      ASSERT_EQ(x.init(own), 1);
      ASSERT_EQ(x.set_peer(peer), 1);
      // secret() is empty on failure, so a derive that fails shows up here as a mismatch with the
      // vector.
      EXPECT_EQ(to_hex(x.secret()), v.str("shared_secret")) << v.str("function");
    }
    ++done;
  }
  // Without this count the test would also pass on a file with no examples in it, as the loop
  // would never run.
  EXPECT_EQ(done, 2);
}

// One context, x, goes through all the states in turn: key without peer, good peer, refused peer,
// small-order peer. The steps build on each other, so their order matters.
TEST_F(ExchangeTest, X25519Contract) {
  EcxKey a = ecx(ECX_KEY_TYPE_X25519, Bytes(32, 0x11));
  EcxKey b = ecx(ECX_KEY_TYPE_X25519, Bytes(32, 0x22));
  EcxKey c448 = ecx(ECX_KEY_TYPE_X448, Bytes(56, 0x33));
  ASSERT_TRUE(a && b && c448);
  Exchange x(tsrl_x25519_keyexch_functions, provctx_);
  size_t n = 0;
  unsigned char out[32];
  ASSERT_EQ(x.init(a.get()), 1);
  EXPECT_EQ(x.derive(out, &n, sizeof out), 0);  // no peer yet
  EXPECT_EQ(last_reason(), PROV_R_MISSING_KEY);
  ASSERT_EQ(x.set_peer(b.get()), 1);
  ASSERT_EQ(x.derive(nullptr, &n, 0), 1);
  EXPECT_EQ(n, 32u);
  // One byte short of 32 is an error here. Plain ECDH instead cuts its secret to the room given,
  // as EcdhTruncationPeerChecksAndGroups shows.
  EXPECT_EQ(x.derive(out, &n, 31), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // A copy holds its own references and gives the same secret.
  const Bytes s = x.secret();
  ASSERT_EQ(s.size(), 32u);
  Exchange copy(tsrl_x25519_keyexch_functions, x.dup(), 0);
  ASSERT_NE(copy.ctx(), nullptr);
  // A count of 2 would mean that the copy merely borrows the reference held by x, and the key
  // could then vanish under it once x is freed.
  EXPECT_EQ(a->references, 3);  // the test, x and the copy
  EXPECT_EQ(copy.secret(), s);
  // The X448 exchange takes no X25519 key, nor the other way round.
  Exchange y(tsrl_x448_keyexch_functions, provctx_);
  // The type is checked as soon as the key is handed over, by init for the own key and by set_peer
  // for the peer, not first in derive.
  EXPECT_EQ(y.init(a.get()), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));
  EXPECT_EQ(x.set_peer(c448.get()), 0);
  // A small-order peer value (u = 0) gives an all-zero secret, which is refused.
  EcxKey zero(tsrl_ecx_key_new(ctx_, ECX_KEY_TYPE_X25519, 1, nullptr));
  ASSERT_TRUE(zero);
  // set_peer accepts this key, since its type is right. The refusal comes from derive, which looks
  // at the computed secret.
  ASSERT_EQ(x.set_peer(zero.get()), 1);
  EXPECT_EQ(x.derive(out, &n, sizeof out), 0);
  EXPECT_EQ(last_reason(), PROV_R_FAILED_DURING_DERIVATION);
  // This exchange has no context parameters: reading an empty request succeeds, the table has no
  // entry for setting any, and the list of readable ones names none.
  TSRL_PARAM none[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(x.get(none), 1);
  EXPECT_EQ(fn<SetParams>(tsrl_x25519_keyexch_functions, TSRL_FUNC_KEYEXCH_SET_CTX_PARAMS),
            nullptr);
  EXPECT_EQ(keys_of(fn<ParamList>(tsrl_x25519_keyexch_functions,
                                  TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS)(nullptr, nullptr)),
            "");
}

// RFC 5903 section 8: the shared secret is the x-coordinate of the shared point, both ways.
TEST_F(ExchangeTest, EcdhRfc5903) {
  auto doc = load("standards/rfc5903.json");
  if (!doc) GTEST_SKIP() << "no vector directory (set TESSREL_TEST_VECTORS)";
  int done = 0;
  for (const auto& v : doc->find("vectors")->array()) {
    // A curve name that is not known gives no key, so the assertion below stops the test with the
    // section of the vector.
    const int nid = OBJ_sn2nid(v.str("curve").c_str());
    EcKey i = ec_from_private(nid, v.str("i").c_str());
    EcKey r = ec_from_private(nid, v.str("r").c_str());
    ASSERT_TRUE(i && r) << v.str("section");
    for (auto [own, peer] : {std::pair{i.get(), r.get()}, std::pair{r.get(), i.get()}}) {
      Exchange x(tsrl_ecdh_keyexch_functions, provctx_);
      ASSERT_EQ(x.init(own), 1);
      ASSERT_EQ(x.set_peer(peer), 1);
      EXPECT_EQ(to_hex(x.secret(), true), v.str("girx")) << v.str("section");
    }
    ++done;
  }
  // A lower bound, so vectors can be added to the file, while an empty or shortened file still
  // fails.
  EXPECT_GE(done, 3);
}

TEST_F(ExchangeTest, EcdhTruncationPeerChecksAndGroups) {
  EcKey a = ec_from_private(kP256, "C88F01F510D9AC3F70A292DAA2316DE5");
  EcKey b = ec_from_private(kP256, "0123456789ABCDEF");
  EcKey other = ec_from_private(kP384, "0123456789ABCDEF");
  ASSERT_TRUE(a && b && other);
  // x stays in use after the refused peer, which also shows that a failed set_peer does not spoil
  // the context for a correct one.
  Exchange x(tsrl_ecdh_keyexch_functions, provctx_);
  ASSERT_EQ(x.init(a.get()), 1);
  // The P-384 peer is turned away at set_peer, so a mismatch of curves never gets as far as
  // derive.
  EXPECT_EQ(x.set_peer(other.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_MISMATCHING_DOMAIN_PARAMETERS);
  ASSERT_EQ(x.set_peer(b.get()), 1);
  const Bytes full = x.secret();
  ASSERT_EQ(full.size(), 32u);
  // A shorter buffer gets the leading bytes, without an error.
  unsigned char part[20];
  size_t n = 0;
  // The room is 20 of 32 bytes, so derive reports 20 and writes the start of the x-coordinate. The
  // caller learns of the cut only from n.
  ASSERT_EQ(x.derive(part, &n, sizeof part), 1);
  ASSERT_EQ(n, sizeof part);
  EXPECT_EQ(std::memcmp(part, full.data(), n), 0);

  // A peer at infinity is refused before any arithmetic.
  EcKey inf(EC_KEY_new_by_curve_name(kP256));
  ASSERT_TRUE(inf);
  const EC_GROUP* g = EC_KEY_get0_group(inf.get());
  Point o(EC_POINT_new(g));
  ASSERT_EQ(EC_POINT_set_to_infinity(g, o.get()), 1);
  // The key object may itself refuse a public point at infinity. Such a peer then cannot be built,
  // and there is nothing for the exchange to check.
  if (EC_KEY_set_public_key(inf.get(), o.get()) == 1) {
    ASSERT_EQ(x.set_peer(inf.get()), 1);
    // set_peer took the key because its curve matches; the point itself is examined in derive.
    EXPECT_EQ(x.derive(part, &n, sizeof part), 0);
    EXPECT_EQ(last_reason(), EC_R_POINT_AT_INFINITY);
  }
}

// On a curve with cofactor 1 every mode gives the same secret; sect233k1 has cofactor 4, where
// mode 1 equals plain ECDH with 4d and the shared key keeps its own flag.
TEST_F(ExchangeTest, EcdhCofactorMode) {
  // The parameter only points at its value, so v is static to outlive the call. All calls share
  // that one v, so a list made here must be used before mode() is called again: the next call
  // would change the value in the earlier list too.
  auto mode = [](int m) {
    static int v;
    v = m;
    return TSRL_PARAM_construct_int("ecdh-cofactor-mode", &v);
  };
  EcKey a = ec_from_private(kP256, "C0FFEE");
  EcKey b = ec_from_private(kP256, "BEEF");
  ASSERT_TRUE(a && b);
  Exchange x(tsrl_ecdh_keyexch_functions, provctx_);
  ASSERT_EQ(x.init(a.get()), 1);
  ASSERT_EQ(x.set_peer(b.get()), 1);
  const Bytes plain = x.secret();
  // P-256 has cofactor 1, and multiplying the scalar by 1 changes nothing, so all three accepted
  // modes must agree.
  for (int m : {-1, 0, 1}) {
    TSRL_PARAM p[] = {mode(m), TSRL_PARAM_construct_end()};
    ASSERT_EQ(x.set(p), 1) << m;
    EXPECT_EQ(x.secret(), plain) << m;
  }
  // The nearest values on either side of the accepted range -1 to 1.
  for (int m : {2, -2}) {
    TSRL_PARAM p[] = {mode(m), TSRL_PARAM_construct_end()};
    EXPECT_EQ(x.set(p), 0) << m;
  }

  const int k233 = OBJ_sn2nid("sect233k1");
  EcKey d = ec_from_private(k233, "1234567");
  // 0x48D159C is 4 * 0x1234567. Cofactor mode computes h * d * P, so with h = 4 it must equal
  // plain ECDH with the scalar 4d, which gives a reference that does not depend on the mode.
  EcKey four_d = ec_from_private(k233, "48D159C");
  EcKey peer = ec_from_private(k233, "ABCDEF0123456789");
  ASSERT_TRUE(d && four_d && peer);
  Exchange with_h(tsrl_ecdh_keyexch_functions, provctx_);
  TSRL_PARAM on[] = {mode(1), TSRL_PARAM_construct_end()};
  ASSERT_EQ(with_h.init(d.get(), on), 1);
  ASSERT_EQ(with_h.set_peer(peer.get()), 1);
  Exchange ref(tsrl_ecdh_keyexch_functions, provctx_);
  ASSERT_EQ(ref.init(four_d.get()), 1);
  ASSERT_EQ(ref.set_peer(peer.get()), 1);
  const Bytes s = with_h.secret();
  // A field element of 233 bits takes (233 + 7) / 8 = 30 bytes.
  EXPECT_EQ(s.size(), 30u);
  EXPECT_EQ(s, ref.secret());
  // The mode was set on the exchange only. The key object is shared with its other users, so its
  // flag must still be clear.
  EXPECT_EQ(EC_KEY_get_flags(d.get()) & EC_FLAG_COFACTOR_ECDH, 0);
  Exchange plain233(tsrl_ecdh_keyexch_functions, provctx_);
  ASSERT_EQ(plain233.init(d.get()), 1);
  ASSERT_EQ(plain233.set_peer(peer.get()), 1);
  const Bytes plain_d = plain233.secret();
  // Shows that the cofactor matters for these keys. If the two were equal, the comparison with ref
  // could not tell mode 1 from mode 0.
  EXPECT_NE(plain_d, s);
  // Right after init the mode reported is the key's own flag, which then applies.
  int got = -5;
  TSRL_PARAM q[] = {TSRL_PARAM_construct_int("ecdh-cofactor-mode", &got),
                    TSRL_PARAM_construct_end()};
  // Set before init, because the point is that the exchange takes the mode from the key when init
  // gets no parameters. The start value -5 of got is no valid mode, so an answer that was never
  // written would be noticed.
  EC_KEY_set_flags(d.get(), EC_FLAG_COFACTOR_ECDH);
  // The peer set earlier stays in place across this second init, so secret() below works without
  // another set_peer.
  ASSERT_EQ(with_h.init(d.get()), 1);
  ASSERT_EQ(with_h.get(q), 1);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(with_h.secret(), s);
  // Mode 0 on a key flagged for cofactor mode runs plain ECDH on a private copy.
  TSRL_PARAM off[] = {mode(0), TSRL_PARAM_construct_end()};
  ASSERT_EQ(with_h.set(off), 1);
  EXPECT_EQ(with_h.secret(), plain_d);
  // Mode 0 overrode the flag for this exchange alone; the key still carries it.
  EXPECT_NE(EC_KEY_get_flags(d.get()) & EC_FLAG_COFACTOR_ECDH, 0);
}

// X9.63 inside derive is the "X963KDF" derivation of the plain secret with the user keying
// material as its shared info.
TEST_F(ExchangeTest, EcdhX963Derivation) {
  EcKey a = ec_from_private(kP256, "A1A2A3");
  EcKey b = ec_from_private(kP256, "B1B2B3");
  ASSERT_TRUE(a && b);
  Exchange x(tsrl_ecdh_keyexch_functions, provctx_);
  ASSERT_EQ(x.init(a.get()), 1);
  ASSERT_EQ(x.set_peer(b.get()), 1);
  // Taken before the derivation is switched on, since from then on secret() returns the derived
  // bytes. This plain secret is the input key of the reference derivation below.
  Bytes z = x.secret();
  ASSERT_EQ(z.size(), 32u);
  unsigned char ukm[] = "shared info";
  size_t outlen = 32;
  TSRL_PARAM p[] = {utf8("kdf-type", "X963KDF"), utf8("kdf-digest", "SHA2-256"),
                    TSRL_PARAM_construct_size_t("kdf-outlen", &outlen),
                    TSRL_PARAM_construct_octet_string("kdf-ukm", ukm, sizeof ukm - 1),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(x.set(p), 1);
  size_t n = 0;
  ASSERT_EQ(x.derive(nullptr, &n, 0), 1);
  EXPECT_EQ(n, 32u);
  unsigned char out[32];
  // With a derivation in place a short buffer is an error, where plain ECDH would give the leading
  // bytes.
  EXPECT_EQ(x.derive(out, &n, 31), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  ASSERT_EQ(x.derive(out, &n, sizeof out), 1);
  ASSERT_EQ(n, 32u);

  EVP_KDF* kdf = EVP_KDF_fetch(ctx_, "X963KDF", nullptr);
  ASSERT_NE(kdf, nullptr);
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  // The derivation context holds its own reference to the method, so this one can go at once.
  EVP_KDF_free(kdf);
  // The derivation has its own parameter names: "digest", "key" and "info" stand where the
  // exchange takes "kdf-digest", its computed secret and "kdf-ukm".
  TSRL_PARAM kp[] = {
      utf8("digest", "SHA2-256"), TSRL_PARAM_construct_octet_string("key", z.data(), z.size()),
      TSRL_PARAM_construct_octet_string("info", ukm, sizeof ukm - 1), TSRL_PARAM_construct_end()};
  unsigned char want[32];
  ASSERT_EQ(EVP_KDF_derive(kctx, want, sizeof want, kp), 1);
  EVP_KDF_CTX_free(kctx);
  EXPECT_EQ(to_hex(out, 32), to_hex(want, 32));

  char type[16] = {}, md[32] = {};
  size_t got_outlen = 0;
  TSRL_PARAM q[] = {TSRL_PARAM_construct_utf8_string("kdf-type", type, sizeof type),
                    TSRL_PARAM_construct_utf8_string("kdf-digest", md, sizeof md),
                    TSRL_PARAM_construct_size_t("kdf-outlen", &got_outlen),
                    TSRL_PARAM_construct_end()};
  ASSERT_EQ(x.get(q), 1);
  EXPECT_STREQ(type, "X963KDF");
  EXPECT_STREQ(md, "SHA2-256");
  EXPECT_EQ(got_outlen, 32u);
  // An extendable-output digest is refused; so is a KDF name in other letter case.
  TSRL_PARAM xof[] = {utf8("kdf-digest", "SHAKE-256"), TSRL_PARAM_construct_end()};
  EXPECT_EQ(x.set(xof), 0);
  EXPECT_EQ(last_reason(), PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  TSRL_PARAM lower[] = {utf8("kdf-type", "x963kdf"), TSRL_PARAM_construct_end()};
  EXPECT_EQ(x.set(lower), 0);
  EXPECT_EQ(keys_of(fn<ParamList>(tsrl_ecdh_keyexch_functions,
                                  TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS)(nullptr, nullptr)),
            "ecdh-cofactor-mode,kdf-type,kdf-digest,kdf-digest-props,kdf-outlen,kdf-ukm");
  EXPECT_EQ(keys_of(fn<ParamList>(tsrl_ecdh_keyexch_functions,
                                  TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS)(nullptr, nullptr)),
            "ecdh-cofactor-mode,kdf-type,kdf-digest,kdf-outlen,kdf-ukm");
}

// DH with pad gives DH_size bytes always; without pad leading zero bytes go. Peer keys are drawn
// until one gives a secret with a leading zero byte (one in 256).
TEST_F(ExchangeTest, DhPadding) {
  DhKey own = dh_generated();
  ASSERT_TRUE(own);
  // Both contexts get the same own key and, in each round, the same peer, so any difference
  // between the two results comes from the padding alone.
  Exchange padded(tsrl_dh_keyexch_functions, provctx_);
  Exchange plain(tsrl_dh_keyexch_functions, provctx_);
  unsigned int one = 1;
  TSRL_PARAM pad[] = {TSRL_PARAM_construct_uint("pad", &one), TSRL_PARAM_construct_end()};
  ASSERT_EQ(padded.init(own.get(), pad), 1);
  ASSERT_EQ(plain.init(own.get()), 1);
  bool seen_zero = false;
  // The bound ends the search. With one chance in 256 per draw, 3000 draws all miss with
  // probability (255/256)^3000, about 8 in a million.
  for (int i = 0; i < 3000 && !seen_zero; ++i) {
    DhKey peer = dh_generated();
    ASSERT_TRUE(peer);
    ASSERT_EQ(padded.set_peer(peer.get()), 1);
    ASSERT_EQ(plain.set_peer(peer.get()), 1);
    // The room of 256 is given outright, which fits the longest secret; the length that derive
    // reports then cuts the unpadded result.
    const Bytes p = padded.secret(), q = plain.secret(256);
    ASSERT_EQ(p.size(), 256u);
    ASSERT_FALSE(q.empty());
    size_t zeros = 0;
    while (zeros < p.size() && p[zeros] == 0) ++zeros;
    // With one leading zero byte, p has 256 bytes and q has 255, and q[0] equals p[1]. With none,
    // both are the same 256 bytes.
    EXPECT_EQ(q.size(), p.size() - zeros);
    EXPECT_TRUE(std::equal(q.begin(), q.end(), p.begin() + static_cast<long>(zeros)));
    seen_zero = zeros > 0;
  }
  // Without such a draw the loop has only compared equal secrets and proved nothing about
  // stripping.
  EXPECT_TRUE(seen_zero);
  size_t n = 0;
  unsigned char small[255];
  EXPECT_EQ(padded.derive(small, &n, sizeof small), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
}

// The peer value is validated before use: 1, p-1 and p-2 (outside the subgroup of order q)
// are refused; a peer of other p fails set_peer, one differing only in q is accepted.
TEST_F(ExchangeTest, DhPeerValidationAndParameters) {
  DhKey own = dh_generated();
  ASSERT_TRUE(own);
  const BIGNUM* p = DH_get0_p(own.get());
  Exchange x(tsrl_dh_keyexch_functions, provctx_);
  ASSERT_EQ(x.init(own.get()), 1);
  // -1 stands for the value 1, and the others for p - k. The values 1 and p-1 fall to a plain
  // range check, but p-2 lies within 2..p-2, so only a check against the subgroup of order q
  // catches it.
  for (int k : {-1, 1, 2}) {
    SCOPED_TRACE(k);
    DhKey peer(DH_new_by_nid(kFfdhe2048));
    ASSERT_TRUE(peer);
    BIGNUM* y = BN_new();
    if (k < 0) {
      ASSERT_EQ(BN_set_word(y, 1), 1);
    } else {
      ASSERT_NE(BN_copy(y, p), nullptr);
      ASSERT_EQ(BN_sub_word(y, static_cast<BN_ULONG>(k)), 1);
    }
    // On success the key owns y, so it is not freed here. The private value stays unset, as a peer
    // needs only the public one.
    ASSERT_EQ(DH_set0_key(peer.get(), y, nullptr), 1);
    // set_peer compares the domain parameters, which match, and lets the value through. Each
    // refusal has to come from derive.
    ASSERT_EQ(x.set_peer(peer.get()), 1);
    unsigned char out[256];
    size_t n = 0;
    EXPECT_EQ(x.derive(out, &n, sizeof out), 0);
    EXPECT_EQ(last_reason(), DH_R_INVALID_PUBKEY);
  }
  DhKey other = dh_generated(kFfdhe3072);
  ASSERT_TRUE(other);
  EXPECT_EQ(x.set_peer(other.get()), 0);
  EXPECT_EQ(last_reason(), PROV_R_MISMATCHING_DOMAIN_PARAMETERS);
  // The same p and g without q.
  DhKey noq(DH_new());
  DhKey peer = dh_generated();
  ASSERT_TRUE(noq && peer);
  const BIGNUM *pp = nullptr, *gg = nullptr;
  DH_get0_pqg(own.get(), &pp, nullptr, &gg);
  // set0 takes ownership of what it is given, while pp and gg still belong to own, so copies are
  // handed over. Passing the originals would free them twice.
  ASSERT_EQ(DH_set0_pqg(noq.get(), BN_dup(pp), nullptr, BN_dup(gg)), 1);
  ASSERT_EQ(DH_set0_key(noq.get(), BN_dup(DH_get0_pub_key(peer.get())), nullptr), 1);
  EXPECT_EQ(x.set_peer(noq.get()), 1);
  // Only success is checked, as the public value is a valid one taken from a freshly generated
  // key.
  EXPECT_EQ(x.secret().empty(), false);
}

// X9.42 inside derive is the "X942KDF-ASN1" derivation of the padded secret; the KDF type is
// matched exactly, the empty string switches it off, and init resets it.
TEST_F(ExchangeTest, DhX942Derivation) {
  DhKey a = dh_generated(), b = dh_generated();
  ASSERT_TRUE(a && b);
  Exchange x(tsrl_dh_keyexch_functions, provctx_);
  unsigned int one = 1;
  TSRL_PARAM pad[] = {TSRL_PARAM_construct_uint("pad", &one), TSRL_PARAM_construct_end()};
  ASSERT_EQ(x.init(a.get(), pad), 1);
  ASSERT_EQ(x.set_peer(b.get()), 1);
  // Read with pad on and no derivation yet: the full 256 bytes. It is both the input of the
  // reference derivation and the value expected when the derivation is off again.
  const Bytes z = x.secret();
  ASSERT_EQ(z.size(), 256u);
  unsigned char ukm[] = "user keying material";
  // 24 bytes is the key size of AES-192, matching the "cekalg" below, and differs from the 256 of
  // the raw secret, so the size query shows which of the two is reported.
  size_t outlen = 24;
  TSRL_PARAM kdf[] = {utf8("kdf-type", "X942KDF-ASN1"),
                      utf8("kdf-digest", "SHA2-256"),
                      TSRL_PARAM_construct_size_t("kdf-outlen", &outlen),
                      TSRL_PARAM_construct_octet_string("kdf-ukm", ukm, sizeof ukm - 1),
                      utf8("cekalg", "AES-192-WRAP"),
                      TSRL_PARAM_construct_end()};
  ASSERT_EQ(x.set(kdf), 1);
  size_t n = 0;
  ASSERT_EQ(x.derive(nullptr, &n, 0), 1);
  EXPECT_EQ(n, 24u);
  unsigned char out[24];
  EXPECT_EQ(x.derive(out, &n, 23), 0);
  EXPECT_EQ(last_reason(), PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  ASSERT_EQ(x.derive(out, &n, sizeof out), 1);

  EVP_KDF* k = EVP_KDF_fetch(ctx_, "X942KDF-ASN1", nullptr);
  ASSERT_NE(k, nullptr);
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(k);
  EVP_KDF_free(k);
  TSRL_PARAM kp[] = {
      utf8("digest", "SHA2-256"),
      TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(z.data()), z.size()),
      TSRL_PARAM_construct_octet_string("ukm", ukm, sizeof ukm - 1), utf8("cekalg", "AES-192-WRAP"),
      TSRL_PARAM_construct_end()};
  unsigned char want[24];
  ASSERT_EQ(EVP_KDF_derive(kctx, want, sizeof want, kp), 1);
  EVP_KDF_CTX_free(kctx);
  EXPECT_EQ(to_hex(out, 24), to_hex(want, 24));

  char type[16] = {}, cek[32] = {};
  // The keying material is returned as a pointer, not copied into a buffer of the caller. The
  // check below looks at the length alone, 20 bytes without the terminating zero.
  unsigned char* ukm_ptr = nullptr;
  TSRL_PARAM q[] = {
      TSRL_PARAM_construct_utf8_string("kdf-type", type, sizeof type),
      TSRL_PARAM_construct_utf8_string("cekalg", cek, sizeof cek),
      TSRL_PARAM_construct_octet_ptr("kdf-ukm", reinterpret_cast<void**>(&ukm_ptr), 0),
      TSRL_PARAM_construct_end()};
  ASSERT_EQ(x.get(q), 1);
  EXPECT_STREQ(type, "X942KDF-ASN1");
  EXPECT_STREQ(cek, "AES-192-WRAP");
  EXPECT_EQ(q[2].return_size, sizeof ukm - 1);

  // A copy derives the same.
  Exchange copy(tsrl_dh_keyexch_functions, x.dup(), 0);
  ASSERT_NE(copy.ctx(), nullptr);
  unsigned char again[24];
  ASSERT_EQ(copy.derive(again, &n, sizeof again), 1);
  EXPECT_EQ(to_hex(again, 24), to_hex(want, 24));

  TSRL_PARAM lower[] = {utf8("kdf-type", "x942kdf-asn1"), TSRL_PARAM_construct_end()};
  EXPECT_EQ(x.set(lower), 0);
  TSRL_PARAM off[] = {utf8("kdf-type", ""), TSRL_PARAM_construct_end()};
  ASSERT_EQ(x.set(off), 1);
  EXPECT_EQ(x.secret(), z);
  // Switched on again first, so that the next init has something to reset.
  ASSERT_EQ(x.set(kdf), 1);
  // pad is passed again so that the result has all 256 bytes of z even when the secret starts with
  // a zero byte. The peer is kept from before.
  ASSERT_EQ(x.init(a.get(), pad), 1);  // back to no KDF
  EXPECT_EQ(x.secret(), z);
  // A name of 80 characters does not fit.
  const std::string longname(80, 'A');
  TSRL_PARAM toolong[] = {utf8("cekalg", longname.c_str()), TSRL_PARAM_construct_end()};
  EXPECT_EQ(x.set(toolong), 0);

  EXPECT_EQ(keys_of(fn<ParamList>(tsrl_dh_keyexch_functions, TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS)(
                nullptr, nullptr)),
            "pad,kdf-type,kdf-digest,kdf-digest-props,kdf-outlen,kdf-ukm,cekalg");
  EXPECT_EQ(keys_of(fn<ParamList>(tsrl_dh_keyexch_functions, TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS)(
                nullptr, nullptr)),
            "kdf-type,kdf-digest,kdf-outlen,kdf-ukm,cekalg");
}

// A copy holds its own keys, digest, keying material and settings: it derives the same after
// the original is gone, and the original's later settings do not reach it.
TEST_F(ExchangeTest, CopiesOwnTheirKeysAndSettings) {
  EcKey ea = ec_from_private(kP256, "A1A2A3"), eb = ec_from_private(kP256, "B1B2B3");
  DhKey da = dh_generated(), db = dh_generated();
  ASSERT_TRUE(ea && eb && da && db);
  unsigned char ukm[] = "keying material";
  // 40 is neither the 32 bytes of a plain P-256 secret nor the 256 of a DH one, so the size check
  // on want proves that the derivation ran. The rows keep pointers to outlen, cofactor and ukm,
  // which therefore have to live as long as the loop.
  size_t outlen = 40;
  int cofactor = 1;
  struct Row {
    const TSRL_DISPATCH* table;
    void* key;
    void* peer;
    std::vector<TSRL_PARAM> kdf;
  };
  const Row rows[] = {
      {tsrl_ecdh_keyexch_functions,
       ea.get(),
       eb.get(),
       {TSRL_PARAM_construct_int("ecdh-cofactor-mode", &cofactor), utf8("kdf-type", "X963KDF"),
        utf8("kdf-digest", "SHA2-384"), TSRL_PARAM_construct_size_t("kdf-outlen", &outlen),
        TSRL_PARAM_construct_octet_string("kdf-ukm", ukm, sizeof ukm - 1),
        TSRL_PARAM_construct_end()}},
      {tsrl_dh_keyexch_functions,
       da.get(),
       db.get(),
       {utf8("kdf-type", "X942KDF-ASN1"), utf8("kdf-digest", "SHA2-384"),
        TSRL_PARAM_construct_size_t("kdf-outlen", &outlen),
        TSRL_PARAM_construct_octet_string("kdf-ukm", ukm, sizeof ukm - 1),
        utf8("cekalg", "AES-256-WRAP"), TSRL_PARAM_construct_end()}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.table == tsrl_dh_keyexch_functions ? "DH" : "ECDH");
    // Held by pointer so that the original can be destroyed in the middle of the test, before the
    // copy is used.
    auto x = std::make_unique<Exchange>(r.table, provctx_);
    ASSERT_EQ(x->init(r.key, r.kdf.data()), 1);
    ASSERT_EQ(x->set_peer(r.peer), 1);
    const Bytes want = x->secret();
    ASSERT_EQ(want.size(), outlen);
    Exchange copy(r.table, x->dup(), 0);
    ASSERT_NE(copy.ctx(), nullptr);
    // Changes the type, the digest and the keying material, now just its first 3 bytes, on the
    // original alone. Any of these shared with the copy would alter what the copy derives.
    TSRL_PARAM off[] = {utf8("kdf-type", ""), utf8("kdf-digest", "SHA2-256"),
                        TSRL_PARAM_construct_octet_string("kdf-ukm", ukm, 3),
                        TSRL_PARAM_construct_end()};
    ASSERT_EQ(x->set(off), 1);
    EXPECT_NE(x->secret(), want);
    // Frees the original context before the copy derives, so the copy has to manage with what it
    // owns.
    x.reset();
    EXPECT_EQ(copy.secret(), want);
    char type[16] = {}, md[16] = {};
    TSRL_PARAM q[] = {TSRL_PARAM_construct_utf8_string("kdf-type", type, sizeof type),
                      TSRL_PARAM_construct_utf8_string("kdf-digest", md, sizeof md),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(copy.get(q), 1);
    // The original was switched to SHA2-256 above, so this name can only be the copy's own
    // setting.
    EXPECT_STREQ(md, "SHA2-384");
    EXPECT_STRNE(type, "");
  }
}

}  // namespace
