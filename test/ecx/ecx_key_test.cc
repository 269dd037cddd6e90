// The ECX key object: creation and reference counts (across tasks), clamping at generation,
// public keys derived from private ones, import from parameters and raw bytes, duplication by
// selection, and the shared-secret step with its errors.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "internal/ecx.h"
#include "support/alloc_sweep.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/ec_reasons.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/x509.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// Object numbers, as OBJ_nid2obj and tsrl_ecx_key_op take them. tsrl_ecx_key_new takes an
// ECX_KEY_TYPE instead, so the two kinds must not be mixed; tsrl_ecx_type_of maps the first to the
// second.
constexpr int kX25519 = 1034, kX448 = 1035, kEd25519 = 1087, kEd448 = 1088;

// RFC 7748 section 6.1 (Alice) and RFC 8032 section 7.1 TEST 1.
const char* const kAlicePriv = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char* const kAlicePub = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const char* const kBobPub = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
// The X25519 result of kAlicePriv with kBobPub. Bob's private key is not needed, because the
// exchange is checked from Alice's side.
const char* const kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
const char* const kEdSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* const kEdPub = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Clears the error queue after each test, because several refusals below are checked by return
// value alone and may leave entries behind.
class EcxKey : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Compares the newest queued error, then empties the whole queue so that the next refused call
  // in the same test is judged by its own error. An empty queue peeks as 0 and so fails the
  // comparison.
  static void expect_error(int lib, int reason) {
    const unsigned long e = ERR_peek_last_error();
    EXPECT_EQ(ERR_GET_LIB(e), lib);
    EXPECT_EQ(ERR_GET_REASON(e), reason);
    ERR_clear_error();
  }
};

// Gives back one reference, so a KeyPtr owns one count and not necessarily the whole object.
struct KeyFree {
  void operator()(ECX_KEY* k) const { tsrl_ecx_key_free(k); }
};
using KeyPtr = std::unique_ptr<ECX_KEY, KeyFree>;

TEST_F(EcxKey, NewSetsLengthsByType) {
  const struct {
    ECX_KEY_TYPE type;
    size_t len;
  } rows[] = {{ECX_KEY_TYPE_X25519, 32},
              {ECX_KEY_TYPE_X448, 56},
              {ECX_KEY_TYPE_ED25519, 32},
              {ECX_KEY_TYPE_ED448, 57}};
  for (const auto& r : rows) {
    KeyPtr k(tsrl_ecx_key_new(nullptr, r.type, 0, "provider=default"));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->keylen, r.len);
    EXPECT_EQ(k->references, 1);
    EXPECT_STREQ(k->propq, "provider=default");
    // A new key has no private buffer; tsrl_ecx_key_allocate_privkey or an import adds it.
    EXPECT_EQ(k->privkey, nullptr);
  }
  EXPECT_EQ(tsrl_ecx_keylen_of(kX25519), 32u);
  EXPECT_EQ(tsrl_ecx_keylen_of(kEd25519), 32u);
  EXPECT_EQ(tsrl_ecx_keylen_of(kX448), 56u);
  EXPECT_EQ(tsrl_ecx_keylen_of(kEd448), 57u);
  EXPECT_EQ(tsrl_ecx_type_of(kX448), ECX_KEY_TYPE_X448);
  // An unknown number comes back as Ed448, not as an error, so the type alone does not tell a
  // caller that the number was valid.
  EXPECT_EQ(tsrl_ecx_type_of(12345), ECX_KEY_TYPE_ED448);
}

// Four tasks take and give back references at once; the key survives until the last one.
TEST_F(EcxKey, ReferencesAcrossTasks) {
  // Held as a raw pointer because the references are counted by hand here.
  ECX_KEY* k = tsrl_ecx_key_new(nullptr, ECX_KEY_TYPE_X25519, 0, nullptr);
  ASSERT_NE(k, nullptr);
  // With a private buffer present, the last free has that to release as well as the key.
  ASSERT_NE(tsrl_ecx_key_allocate_privkey(k), nullptr);
  constexpr int kTasks = 4, kRounds = 2000;
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([k] {
      for (int i = 0; i < kRounds; ++i) {
        // Each pair leaves the count as it was. The main task's own reference keeps it at 1 or
        // more, so no free inside the loop can be the last.
        EXPECT_EQ(tsrl_ecx_key_up_ref(k), 1);
        tsrl_ecx_key_free(k);
      }
      EXPECT_EQ(tsrl_ecx_key_up_ref(k), 1);  // kept until the main task frees it
    });
  }
  for (auto& t : tasks) t.join();
  // The count is read directly only after every task has joined, when nothing else changes it: 1
  // from creation plus 4 kept makes 5.
  EXPECT_EQ(k->references, 1 + kTasks);
  // Four frees take the count from 5 to 1, so the key may still be read on the next line.
  for (int t = 0; t < kTasks; ++t) tsrl_ecx_key_free(k);
  EXPECT_EQ(k->references, 1);
  tsrl_ecx_key_free(k);
}

// Keys are little-endian. X25519 clamping clears the low three bits and bit 255 and sets bit 254,
// so byte 0 is a multiple of 8 and byte 31 lies in 0x40 to 0x7f. X448 clears the low two bits and
// sets the top one. An unclamped random X25519 key would pass with chance 1/8 * 1/4 = 1/32, hence
// the repeated rounds.
TEST_F(EcxKey, GenerationClampsAndDerivesThePublicKey) {
  for (int i = 0; i < 32; ++i) {
    KeyPtr x(tsrl_ecx_key_op(nullptr, nullptr, 0, kX25519, KEY_OP_KEYGEN, nullptr, nullptr));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->privkey[0] % 8, 0);
    EXPECT_GE(x->privkey[31], 0x40);
    EXPECT_LE(x->privkey[31], 0x7f);
    unsigned char pub[32];
    tsrl_x25519_public_from_private(pub, x->privkey);
    EXPECT_EQ(std::memcmp(pub, x->pubkey, 32), 0);
    EXPECT_EQ(x->haspubkey, 1u);
    KeyPtr y(tsrl_ecx_key_op(nullptr, nullptr, 0, kX448, KEY_OP_KEYGEN, nullptr, nullptr));
    ASSERT_TRUE(y);
    EXPECT_EQ(y->privkey[0] % 4, 0);
    EXPECT_GE(y->privkey[55], 0x80);
  }
  // An Ed448 private key is a seed that is hashed before use, so there are no clamped bits to look
  // for, only the derived public key.
  KeyPtr e(tsrl_ecx_key_op(nullptr, nullptr, 0, kEd448, KEY_OP_KEYGEN, nullptr, nullptr));
  ASSERT_TRUE(e);
  unsigned char pub[57];
  ASSERT_EQ(tsrl_ed448_public_from_private(nullptr, pub, e->privkey, nullptr), 1);
  EXPECT_EQ(std::memcmp(pub, e->pubkey, 57), 0);
}

TEST_F(EcxKey, RawKeysAndTheirErrors) {
  const Bytes priv = from_hex(kAlicePriv), seed = from_hex(kEdSeed);
  KeyPtr a(tsrl_ecx_key_op(nullptr, priv.data(), 32, kX25519, KEY_OP_PRIVATE, nullptr, nullptr));
  ASSERT_TRUE(a);
  EXPECT_EQ(to_hex(a->pubkey, 32), kAlicePub);
  KeyPtr e(tsrl_ecx_key_op(nullptr, seed.data(), 32, kEd25519, KEY_OP_PRIVATE, nullptr, nullptr));
  ASSERT_TRUE(e);
  EXPECT_EQ(to_hex(e->pubkey, 32), kEdPub);

  // Holds 57 bytes so that the call with the wrong length 57 still points at that much real data;
  // the right X448 length, 56, uses a prefix of it.
  const Bytes b56(57, 9);
  KeyPtr p(tsrl_ecx_key_op(nullptr, b56.data(), 56, kX448, KEY_OP_PUBLIC, nullptr, nullptr));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->keylen, 56u);
  EXPECT_EQ(p->type, ECX_KEY_TYPE_X448);
  EXPECT_EQ(p->privkey, nullptr);
  EXPECT_EQ(tsrl_ecx_key_op(nullptr, b56.data(), 57, kX448, KEY_OP_PUBLIC, nullptr, nullptr),
            nullptr);
  expect_error(ERR_LIB_EC, EC_R_INVALID_ENCODING);
  // The length is right here, so the null data pointer alone causes the refusal.
  EXPECT_EQ(tsrl_ecx_key_op(nullptr, nullptr, 32, kX25519, KEY_OP_PUBLIC, nullptr, nullptr),
            nullptr);
  expect_error(ERR_LIB_EC, EC_R_INVALID_ENCODING);
  // The number 0 names no key type, and without an algorithm identifier there is nothing else to
  // take the type from.
  EXPECT_EQ(tsrl_ecx_key_op(nullptr, priv.data(), 32, 0, KEY_OP_PRIVATE, nullptr, nullptr),
            nullptr);
  expect_error(ERR_LIB_EC, EC_R_INVALID_ENCODING);
}

TEST_F(EcxKey, AlgorithmIdentifierRules) {
  const Bytes priv = from_hex(kAlicePriv);
  X509_ALGOR* alg = X509_ALGOR_new();
  ASSERT_NE(alg, nullptr);
  // V_ASN1_UNDEF leaves the parameter absent, which is the form that the import accepts.
  ASSERT_EQ(X509_ALGOR_set0(alg, OBJ_nid2obj(kX25519), V_ASN1_UNDEF, nullptr), 1);
  // With the number given as 0, the type is taken from the algorithm identifier.
  KeyPtr k(tsrl_ecx_key_op(alg, priv.data(), 32, 0, KEY_OP_PRIVATE, nullptr, nullptr));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->type, ECX_KEY_TYPE_X25519);
  // A number that disagrees with the identifier is refused, though both types have 32-byte keys
  // and the length fits.
  EXPECT_EQ(tsrl_ecx_key_op(alg, priv.data(), 32, kEd25519, KEY_OP_PRIVATE, nullptr, nullptr),
            nullptr);
  expect_error(ERR_LIB_EC, EC_R_INVALID_ENCODING);
  // Any parameter, even NULL, is refused.
  ASSERT_EQ(X509_ALGOR_set0(alg, OBJ_nid2obj(kX25519), V_ASN1_NULL, nullptr), 1);
  EXPECT_EQ(tsrl_ecx_key_op(alg, priv.data(), 32, 0, KEY_OP_PRIVATE, nullptr, nullptr), nullptr);
  expect_error(ERR_LIB_EC, EC_R_INVALID_ENCODING);
  X509_ALGOR_free(alg);
}

TEST_F(EcxKey, ImportFromParameters) {
  Bytes priv = from_hex(kAlicePriv), pub = from_hex(kAlicePub);
  // Only "priv": the public key is derived.
  {
    KeyPtr k(tsrl_ecx_key_new(nullptr, ECX_KEY_TYPE_X25519, 0, nullptr));
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("priv", priv.data(), 32),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(tsrl_ecx_key_fromdata(k.get(), p, 1), 1);
    EXPECT_EQ(k->haspubkey, 1u);
    EXPECT_EQ(to_hex(k->pubkey, 32), kAlicePub);
    KeyPtr k2(tsrl_ecx_key_new(nullptr, ECX_KEY_TYPE_X25519, 0, nullptr));
    // The last argument says whether the private part may be used. With 0, "priv" does not count,
    // and with no "pub" either the import has nothing to work from.
    EXPECT_EQ(tsrl_ecx_key_fromdata(k2.get(), p, 0), 0);
    EXPECT_EQ(tsrl_ecx_key_fromdata(nullptr, p, 1), 0);
  }
  // A 31-byte private key fails and leaves no private part.
  {
    KeyPtr k(tsrl_ecx_key_new(nullptr, ECX_KEY_TYPE_X25519, 0, nullptr));
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("priv", priv.data(), 31),
                      TSRL_PARAM_construct_end()};
    EXPECT_EQ(tsrl_ecx_key_fromdata(k.get(), p, 1), 0);
    EXPECT_EQ(k->privkey, nullptr);
  }
  // Only "pub", of the right and a wrong length.
  {
    KeyPtr k(tsrl_ecx_key_new(nullptr, ECX_KEY_TYPE_X25519, 0, nullptr));
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("pub", pub.data(), 31),
                      TSRL_PARAM_construct_end()};
    EXPECT_EQ(tsrl_ecx_key_fromdata(k.get(), p, 1), 0);
    // The same key object is used again, so a refused import must leave it fit for another try.
    p[0] = TSRL_PARAM_construct_octet_string("pub", pub.data(), 32);
    ASSERT_EQ(tsrl_ecx_key_fromdata(k.get(), p, 1), 1);
    EXPECT_EQ(to_hex(k->pubkey, 32), kAlicePub);
    EXPECT_EQ(k->privkey, nullptr);
  }
  // Both: a matching pair imports; a public key of another private key is refused.
  {
    KeyPtr k(tsrl_ecx_key_new(nullptr, ECX_KEY_TYPE_ED25519, 0, nullptr));
    Bytes seed = from_hex(kEdSeed), edpub = from_hex(kEdPub);
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("priv", seed.data(), 32),
                      TSRL_PARAM_construct_octet_string("pub", edpub.data(), 32),
                      TSRL_PARAM_construct_end()};
    ASSERT_EQ(tsrl_ecx_key_fromdata(k.get(), p, 1), 1);
    KeyPtr bad(tsrl_ecx_key_new(nullptr, ECX_KEY_TYPE_ED25519, 0, nullptr));
    // One flipped bit is enough: the public key no longer matches the one derived from the seed.
    edpub[0] ^= 1;
    EXPECT_EQ(tsrl_ecx_key_fromdata(bad.get(), p, 1), 0);
    // A refused pair must not leave the key marked as having a public half.
    EXPECT_EQ(bad->haspubkey, 0u);
  }
}

// The selection is a bit mask: 1 takes the private part, 2 the public part and 3 both.
TEST_F(EcxKey, DuplicationBySelection) {
  const Bytes priv = from_hex(kAlicePriv);
  KeyPtr a(tsrl_ecx_key_op(nullptr, priv.data(), 32, kX25519, KEY_OP_PRIVATE, nullptr, "x=1"));
  ASSERT_TRUE(a);
  KeyPtr both(tsrl_ecx_key_dup(a.get(), 3));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->haspubkey, 1u);
  ASSERT_NE(both->privkey, nullptr);
  // The copy needs its own buffer, since each key releases its private part when freed.
  EXPECT_NE(both->privkey, a->privkey);
  EXPECT_EQ(std::memcmp(both->privkey, a->privkey, 32), 0);
  EXPECT_STREQ(both->propq, "x=1");
  EXPECT_EQ(both->references, 1);
  KeyPtr pub(tsrl_ecx_key_dup(a.get(), 2));
  EXPECT_EQ(pub->privkey, nullptr);
  EXPECT_EQ(to_hex(pub->pubkey, 32), kAlicePub);
  KeyPtr prv(tsrl_ecx_key_dup(a.get(), 1));
  EXPECT_EQ(prv->haspubkey, 0u);
  ASSERT_NE(prv->privkey, nullptr);
  KeyPtr empty(tsrl_ecx_key_new(nullptr, ECX_KEY_TYPE_X448, 0, nullptr));
  // Selecting parts that the source lacks is no failure; the copy simply lacks them too.
  KeyPtr none(tsrl_ecx_key_dup(empty.get(), 3));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->haspubkey, 0u);
  EXPECT_EQ(none->privkey, nullptr);
}

TEST_F(EcxKey, SharedSecret) {
  const Bytes priv = from_hex(kAlicePriv), bob = from_hex(kBobPub);
  KeyPtr a(tsrl_ecx_key_op(nullptr, priv.data(), 32, kX25519, KEY_OP_PRIVATE, nullptr, nullptr));
  KeyPtr b(tsrl_ecx_key_op(nullptr, bob.data(), 32, kX25519, KEY_OP_PUBLIC, nullptr, nullptr));
  ASSERT_TRUE(a && b);
  size_t len = 0;
  // A null output buffer asks only for the length, so a buffer size of 0 is accepted.
  ASSERT_EQ(tsrl_ecx_compute_key(b.get(), a.get(), 32, nullptr, &len, 0), 1);
  EXPECT_EQ(len, 32u);
  unsigned char s[32];
  ASSERT_EQ(tsrl_ecx_compute_key(b.get(), a.get(), 32, s, &len, sizeof s), 1);
  EXPECT_EQ(to_hex(s, 32), kShared);
  EXPECT_EQ(tsrl_ecx_compute_key(b.get(), a.get(), 32, s, &len, 31), 0);
  expect_error(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // The length 57 disagrees with the keys' 32 and must be refused before anything is written,
  // because s really holds 32 bytes.
  EXPECT_EQ(tsrl_ecx_compute_key(b.get(), a.get(), 57, s, &len, 57), 0);
  expect_error(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  // The roles are swapped: b was imported from a public key and has no private part to derive
  // with.
  EXPECT_EQ(tsrl_ecx_compute_key(a.get(), b.get(), 32, s, &len, 32), 0);
  expect_error(ERR_LIB_PROV, PROV_R_MISSING_KEY);
  EXPECT_EQ(tsrl_ecx_compute_key(nullptr, a.get(), 32, s, &len, 32), 0);
  expect_error(ERR_LIB_PROV, PROV_R_MISSING_KEY);
  const Bytes zero(32, 0);
  KeyPtr z(tsrl_ecx_key_op(nullptr, zero.data(), 32, kX25519, KEY_OP_PUBLIC, nullptr, nullptr));
  EXPECT_EQ(tsrl_ecx_compute_key(z.get(), a.get(), 32, s, &len, 32), 0);
  // The reason also shows that z was imported: a null peer would have given PROV_R_MISSING_KEY, as
  // above.
  expect_error(ERR_LIB_PROV, PROV_R_FAILED_DURING_DERIVATION);
}

}  // namespace

namespace {

// Every allocation of building, importing and duplicating a key refused in turn: each call
// reports failure, frees what it made and leaks nothing.
TEST_F(EcxKey, AllocationFailuresFreeWhatWasMade) {
  const Bytes seed = from_hex(kEdSeed), priv = from_hex(kAlicePriv);
  // The callback runs many times, so it must free what it made on success and return false only
  // when the call failed.
  const auto built = tsrl::test::alloc_sweep([&] {
    ECX_KEY* k = tsrl_ecx_key_op(nullptr, seed.data(), 32, kEd25519, KEY_OP_PRIVATE, nullptr,
                                 "provider=default");
    if (k == nullptr) return false;
    EXPECT_EQ(to_hex(k->pubkey, 32), kEdPub);
    tsrl_ecx_key_free(k);
    return true;
  });
  EXPECT_GE(built.failed_runs, 2);  // the key and its private buffer at least
  KeyPtr a(tsrl_ecx_key_op(nullptr, priv.data(), 32, kX25519, KEY_OP_PRIVATE, nullptr, "x=1"));
  ASSERT_TRUE(a);
  tsrl::test::SweepOptions no_own_error;
  // Lets a refused run pass even if the failing call queued no error.
  no_own_error.check_errors = tsrl::test::errors_may_be_empty;
  const auto dup = tsrl::test::alloc_sweep(
      [&] {
        ECX_KEY* d = tsrl_ecx_key_dup(a.get(), 3);
        if (d == nullptr) return false;
        EXPECT_EQ(std::memcmp(d->privkey, a->privkey, 32), 0);
        tsrl_ecx_key_free(d);
        return true;
      },
      no_own_error);
  // The count is exact, and the property query is in it only because a was made with "x=1". A
  // change to what duplication allocates must change this number.
  EXPECT_EQ(dup.allocations, 3);  // the key, its property query, its private buffer
  Bytes p = priv;
  tsrl::test::alloc_sweep(
      [&] {
        ECX_KEY* k = tsrl_ecx_key_new(nullptr, ECX_KEY_TYPE_X25519, 0, "x=1");
        if (k == nullptr) return false;
        TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("priv", p.data(), 32),
                               TSRL_PARAM_construct_end()};
        const int ok = tsrl_ecx_key_fromdata(k, params, 1);
        if (ok == 1) {
          EXPECT_EQ(to_hex(k->pubkey, 32), kAlicePub);
        }
        // Freed whether or not the import worked: a failed import leaves the key with its caller.
        tsrl_ecx_key_free(k);
        return ok == 1;
      },
      no_own_error);
}

}  // namespace
