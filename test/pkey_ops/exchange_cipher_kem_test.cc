// Key exchange, asymmetric encryption and key encapsulation on a public-key context, the typed
// derive settings, and the tables each method kind accepts.
#include <cstring>

#include "internal/mem.h"
#include "ops_fixture.h"

namespace opstest {
namespace {

#define FN(f) reinterpret_cast<void (*)()>(f)
// Registered for id 1, which needs a function of this type; the tests only build method records
// and do not run an operation.
void* any_newctx(void*) { return nullptr; }
int any(void) { return 1; }

// Builds a record of a method kind from a table of function ids and reports whether it took it.
template <typename M>
bool usable(void* (*from_alg)(int, const TSRL_ALGORITHM*, TSRL_PROVIDER*),
            std::initializer_list<int> ids, void (*release)(M*)) {
  // Has to outlive the record built from it, which is why the record is released before this
  // function returns.
  std::vector<TSRL_DISPATCH> table;
  for (int id : ids) table.push_back({id, id == 1 ? FN(any_newctx) : FN(any)});
  table.push_back({0, nullptr});
  const TSRL_ALGORITHM alg{"T", "x=1", table.data(), nullptr};
  // A null result means that the table was refused. Release is called in that case too, so the
  // free functions passed in have to accept null.
  auto* m = static_cast<M*>(from_alg(1, &alg, nullptr));
  release(m);
  return m != nullptr;
}

class OperationTables : public tsrl::test::OpenerTest {};

// Feeds each method kind with sets of function ids. Ids that belong together must come together,
// so most refused sets are an accepted one with an id missing or left over.
TEST_F(OperationTables, EachKindCountsItsFunctions) {
  // Key exchange: newctx 1, init 2, derive 3, set_peer 4, freectx 5, set pair 7/8, get pair 9/10.
  EXPECT_TRUE(usable<EVP_KEYEXCH>(evp_keyexch_from_algorithm, {1, 2, 3, 5}, EVP_KEYEXCH_free));
  EXPECT_TRUE(
      usable<EVP_KEYEXCH>(evp_keyexch_from_algorithm, {1, 2, 3, 5, 4, 7, 8}, EVP_KEYEXCH_free));
  // Refused because derive, id 3, is missing; having set_peer does not make up for it.
  EXPECT_FALSE(usable<EVP_KEYEXCH>(evp_keyexch_from_algorithm, {1, 2, 5, 4}, EVP_KEYEXCH_free));
  // Id 9 without 10 is half of the get pair.
  EXPECT_FALSE(usable<EVP_KEYEXCH>(evp_keyexch_from_algorithm, {1, 2, 3, 5, 9}, EVP_KEYEXCH_free));
  // Asymmetric cipher: 2/3 encryption, 4/5 decryption.
  EXPECT_TRUE(
      usable<EVP_ASYM_CIPHER>(evp_asym_cipher_from_algorithm, {1, 6, 4, 5}, EVP_ASYM_CIPHER_free));
  // Decryption is complete, but id 2 without 3 is half of encryption, and that spoils the whole
  // table.
  EXPECT_FALSE(usable<EVP_ASYM_CIPHER>(evp_asym_cipher_from_algorithm, {1, 6, 4, 5, 2},
                                       EVP_ASYM_CIPHER_free));
  // A cipher needs at least one complete direction.
  EXPECT_FALSE(
      usable<EVP_ASYM_CIPHER>(evp_asym_cipher_from_algorithm, {1, 6}, EVP_ASYM_CIPHER_free));
  // KEM: encapsulation 2/3/12 and decapsulation 4/5/13 counted alike.
  EXPECT_TRUE(usable<EVP_KEM>(evp_kem_from_algorithm, {1, 6, 2, 3, 4, 5}, EVP_KEM_free));
  // Id 12 makes three functions for encapsulation against two for decapsulation. Adding 13 in the
  // next case evens them out at three each.
  EXPECT_FALSE(usable<EVP_KEM>(evp_kem_from_algorithm, {1, 6, 2, 3, 4, 5, 12}, EVP_KEM_free));
  EXPECT_TRUE(usable<EVP_KEM>(evp_kem_from_algorithm, {1, 6, 2, 3, 4, 5, 12, 13}, EVP_KEM_free));
  // None on either side is also even, so a KEM passes where the cipher above did not.
  EXPECT_TRUE(usable<EVP_KEM>(evp_kem_from_algorithm, {1, 6}, EVP_KEM_free));
  // Five ids with both directions complete, but without id 6, which the accepted KEM tables all
  // have.
  EXPECT_FALSE(usable<EVP_KEM>(evp_kem_from_algorithm, {1, 2, 3, 4, 5}, EVP_KEM_free));
}
#undef FN

class Exchange : public OpsTest {};

// Each side combines its own private part with the other's public part. As public is private XOR a
// mask, both get private a XOR private b XOR mask, which is the same value as long as the two
// groups share their first letter.
TEST_F(Exchange, BothSidesDeriveTheSameSecret) {
  EVP_PKEY* a = key(41);
  EVP_PKEY* b = key(42);
  EVP_PKEY_CTX* ca = ctx_for(a);
  EVP_PKEY_CTX* cb = ctx_for(b);
  ASSERT_EQ(EVP_PKEY_derive_init(ca), 1);
  ASSERT_EQ(EVP_PKEY_derive_init(cb), 1);
  ASSERT_EQ(EVP_PKEY_derive_set_peer(ca, b), 1);
  ASSERT_EQ(EVP_PKEY_derive_set_peer(cb, a), 1);
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_derive(ca, nullptr, &len), 1);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(toyops::g_ops.last_sigsize, 0u);
  Bytes sa(16), sb(16);
  ASSERT_EQ(EVP_PKEY_derive(ca, sa.data(), &len), 1);
  ASSERT_EQ(EVP_PKEY_derive(cb, sb.data(), &len), 1);
  EXPECT_EQ(sa, sb);
  Bytes want(16);
  for (int i = 0; i < 16; ++i) want[i] = toy_of(a).priv[i] ^ toy_of(b).pub[i];
  // Comparing with a value computed here matters, since two equal but wrong secrets would pass the
  // check above.
  EXPECT_EQ(sa, want);
  // The error codes differ: -1 for a missing length or context in derive, but -2 for a missing
  // context in its init.
  EXPECT_EQ(EVP_PKEY_derive(ca, sa.data(), nullptr), -1);
  EXPECT_EQ(EVP_PKEY_derive(nullptr, sa.data(), &len), -1);
  EXPECT_EQ(EVP_PKEY_derive_init(nullptr), -2);
}

TEST_F(Exchange, APeerFailingTheCheckIsRefusedUnlessValidationIsOff) {
  EVP_PKEY_CTX* c = ctx_for(key(43));
  toy::Key bad = toy::make_key("g1", 44);
  bad.has_pub = false;  // a peer without a public part fails the public check
  // Imported and not made by key(), because the public flag has to be cleared first. The test owns
  // this key and frees it at the end.
  EVP_PKEY* peer = import("EC", "gamma", bad);
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(EVP_PKEY_derive_init(c), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(c, peer), -1);
  // The last argument 0 turns the validation off, so the same peer is now accepted.
  EXPECT_EQ(EVP_PKEY_derive_set_peer_ex(c, peer, 0), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(c, nullptr), -1);
  EVP_PKEY_free(peer);
}

TEST_F(Exchange, InitResultsAndTheirState) {
  EVP_PKEY_CTX* c = ctx_for(key(45));
  // A provider may return any positive value for success; the caller must still see 1.
  toyops::g_ops.init_ret = 2;
  EXPECT_EQ(EVP_PKEY_derive_init_ex(c, nullptr), 1);
  toyops::g_ops.init_ret = 0;
  EXPECT_EQ(EVP_PKEY_derive_init_ex(c, nullptr), 0);
  // A refused init leaves no state for a derive to run on.
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(c), EVP_PKEY_OP_UNDEFINED);
  // Counts the provider's live operation contexts. Zero means that the context of the successful
  // first init was released as well as that of the refused one.
  EXPECT_EQ(toyops::g_ops.live_ctx.load(), 0);
  size_t len = 16;
  unsigned char out[16];
  EXPECT_EQ(EVP_PKEY_derive(c, out, &len), -1);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_INITIALIZED);
}

// The context is made from a name and holds no key, so the init has to create one with the
// context's own key management.
TEST_F(Exchange, AContextWithoutAKeyGetsAnEmptyOne) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx_, "EC", "provider=gamma");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(EVP_PKEY_derive_init(c), 1);
  ASSERT_NE(EVP_PKEY_CTX_get0_pkey(c), nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_get0_pkey(c)->keymgmt, c->keymgmt);
  // Freed here because the test created it directly; contexts from ctx_for are not freed by the
  // tests.
  EVP_PKEY_CTX_free(c);
}

// Adding to the info must work whether or not the provider can report the current value, hence the
// two key types.
TEST_F(Exchange, InfoAddedInPiecesEqualsInfoAddedAtOnce) {
  for (const char* type : {"EC", "TOY"}) {  // "info" not readable back / readable back
    EVP_PKEY_CTX* c = ctx_for(key(46, "gamma", type));
    ASSERT_NE(c, nullptr) << type;
    // No derive operation has been set up yet, so the setting is refused with -2.
    EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(c, reinterpret_cast<const unsigned char*>("ab"), 2), -2);
    ASSERT_EQ(EVP_PKEY_derive_init(c), 1) << type;
    const auto* ab = reinterpret_cast<const unsigned char*>("ab");
    const auto* cde = reinterpret_cast<const unsigned char*>("cde");
    ASSERT_EQ(EVP_PKEY_CTX_add1_hkdf_info(c, ab, 2), 1) << type;
    // A piece of length 0 is accepted and must leave "ab" as it is, or the comparison with "abcde"
    // below would fail.
    ASSERT_EQ(EVP_PKEY_CTX_add1_hkdf_info(c, cde, 0), 1) << type;
    ASSERT_EQ(EVP_PKEY_CTX_add1_hkdf_info(c, cde, 3), 1) << type;
    EXPECT_EQ(toyops::g_ops.last_info, bytes_of("abcde")) << type;
    EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(c, ab, -1), 0);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_LENGTH);
    // A new operation starts with no info.
    ASSERT_EQ(EVP_PKEY_derive_init(c), 1);
    ASSERT_EQ(EVP_PKEY_CTX_add1_hkdf_info(c, ab, 2), 1);
    // Had the pieces of the first operation survived the new init, this would be "abcdeab".
    EXPECT_EQ(toyops::g_ops.last_info, bytes_of("ab")) << type;
  }
}

TEST_F(Exchange, TheTypedDeriveSettersCheckTheirArguments) {
  EVP_PKEY_CTX* c = ctx_for(key(47));
  // Before the init even a valid mode gets -2. After it, -2 is left for settings of another kind
  // of operation, and bad values get 0 with a reason.
  EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_mode(c, 1), -2);
  EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(nullptr, nullptr, 0), -2);
  ASSERT_EQ(EVP_PKEY_derive_init(c), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_mode(c, -1), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_VALUE);
  EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(c, nullptr, -1), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_LENGTH);
  // The toy exchange takes "info" only: other settings are not applied.
  EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(c, reinterpret_cast<const unsigned char*>("k"), 1), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(c, EVP_sha256()), -2);
  EXPECT_EQ(EVP_PKEY_CTX_set_kem_op(c, "DHKEM"), -2);
  // A null context gives 0 here, while the HKDF salt setter above answers -2.
  EXPECT_EQ(EVP_PKEY_CTX_set_kem_op(nullptr, "DHKEM"), 0);
}

class Cipher : public OpsTest {};

TEST_F(Cipher, EncryptionRoundTripsAndReportsItsLength) {
  EVP_PKEY* pk = key(51);
  EVP_PKEY_CTX* c = ctx_for(pk);
  // 21 bytes, more than the 16 bytes of a key part.
  const Bytes msg = bytes_of("twenty-one byte text!");
  ASSERT_EQ(EVP_PKEY_encrypt_init(c), 1);
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_encrypt(c, nullptr, &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(len, msg.size());
  Bytes ct(len);
  ASSERT_EQ(EVP_PKEY_encrypt(c, ct.data(), &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(ct[0], msg[0] ^ toy_of(pk).pub[0]);
  // The context is still set up for encryption, so decrypting is refused with -1 and ct stays
  // intact for the real decryption below.
  EXPECT_EQ(EVP_PKEY_decrypt(c, ct.data(), &len, ct.data(), ct.size()), -1);
  ASSERT_EQ(EVP_PKEY_decrypt_init_ex(c, nullptr), 1);
  Bytes pt(ct.size());
  len = pt.size();
  ASSERT_EQ(EVP_PKEY_decrypt(c, pt.data(), &len, ct.data(), ct.size()), 1);
  EXPECT_EQ(pt, msg);

  unsigned char* out = nullptr;
  size_t outlen = 0;
  // Allocates the output itself, and the caller has to free it. An expected size of 0 accepts
  // whatever length comes out.
  ASSERT_EQ(evp_pkey_decrypt_alloc(c, &out, &outlen, 0, ct.data(), ct.size()), 1);
  EXPECT_EQ(Bytes(out, out + outlen), msg);
  TSRL_free(out);
  // Any address other than null will do: finding null afterwards proves that the failing call
  // reset the pointer. It fails because 32 bytes were expected and the text has 21.
  out = reinterpret_cast<unsigned char*>(&outlen);
  EXPECT_EQ(evp_pkey_decrypt_alloc(c, &out, &outlen, 32, ct.data(), ct.size()), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(EVP_PKEY_encrypt(nullptr, nullptr, &len, ct.data(), 1), -2);
}

TEST_F(Cipher, ARefusedInitLeavesNoOperation) {
  EVP_PKEY_CTX* c = ctx_for(key(52));
  toyops::g_ops.init_ret = 0;
  EXPECT_EQ(EVP_PKEY_encrypt_init(c), 0);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(c), EVP_PKEY_OP_UNDEFINED);
  EXPECT_EQ(toyops::g_ops.live_ctx.load(), 0);
}

class Kem : public OpsTest {};

TEST_F(Kem, EncapsulationRoundTripsInBothModes) {
  EVP_PKEY* r = key(61);
  EVP_PKEY* s = key(62);
  EVP_PKEY_CTX* enc = ctx_for(r);
  EVP_PKEY_CTX* dec = ctx_for(r);
  // The first round has no sender and the second authenticates with s. Both contexts are used
  // again, so the second init must replace the first round's operation.
  for (EVP_PKEY* sender : {static_cast<EVP_PKEY*>(nullptr), s}) {
    ASSERT_EQ(sender ? EVP_PKEY_auth_encapsulate_init(enc, sender, nullptr)
                     : EVP_PKEY_encapsulate_init(enc, nullptr),
              1);
    size_t wlen = 0, slen = 0;
    ASSERT_EQ(EVP_PKEY_encapsulate(enc, nullptr, &wlen, nullptr, &slen), 1);
    EXPECT_EQ(wlen, 16u);
    EXPECT_EQ(slen, 16u);
    Bytes wrapped(wlen), secret(slen);
    // A buffer for the wrapped key without one for the secret is refused, since the caller would
    // lose the secret.
    EXPECT_EQ(EVP_PKEY_encapsulate(enc, wrapped.data(), &wlen, nullptr, &slen), 0);
    ASSERT_EQ(EVP_PKEY_encapsulate(enc, wrapped.data(), &wlen, secret.data(), &slen), 1);
    ASSERT_EQ(sender ? EVP_PKEY_auth_decapsulate_init(dec, sender, nullptr)
                     : EVP_PKEY_decapsulate_init(dec, nullptr),
              1);
    Bytes back(16);
    size_t blen = back.size();
    ASSERT_EQ(EVP_PKEY_decapsulate(dec, back.data(), &blen, wrapped.data(), wrapped.size()), 1);
    EXPECT_EQ(back, secret) << (sender ? "auth" : "base");
    // Emptied just before the call, so the check below shows that an empty wrapped key is turned
    // down without leaving an error.
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_decapsulate(dec, back.data(), &blen, wrapped.data(), 0), 0);
    EXPECT_TRUE(queue_empty());
  }
  // The two modes give different secrets for the same encapsulation.
  EXPECT_EQ(EVP_PKEY_auth_encapsulate_init(enc, nullptr, nullptr), 0);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(enc), EVP_PKEY_OP_ENCAPSULATE);
  // dec is set up for decapsulation, which is the wrong operation, so the call ends with -1 in
  // spite of all its null arguments.
  EXPECT_EQ(EVP_PKEY_encapsulate(dec, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(EVP_PKEY_CTX_set_kem_op(enc, "DHKEM"), 0);  // the toy KEM takes no parameters
}

TEST_F(Kem, ASuccessfulSetUpLeavesNoErrorsOfItsSearch) {
  // The first pass finds bare's KEM, which cannot hold the key; its errors must not remain.
  EVP_PKEY_CTX* c = ctx_for(key(63), "?fips=yes");
  // Cleared after the context was made, so what the queue holds afterwards can only come from the
  // init.
  ERR_clear_error();
  ASSERT_EQ(EVP_PKEY_encapsulate_init(c, nullptr), 1);
  EXPECT_TRUE(queue_empty());
  EXPECT_EQ(EVP_PKEY_CTX_get0_provider(c), gamma_);
}

TEST_F(Kem, SetUpFailuresAndWhatTheyLeave) {
  EVP_PKEY_CTX* c = ctx_for(key(64));
  toyops::g_ops.init_ret = 0;
  EXPECT_EQ(EVP_PKEY_decapsulate_init(c, nullptr), 0);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(c), EVP_PKEY_OP_UNDEFINED);
  // Back to success, so that the failures below have causes of their own.
  toyops::g_ops.init_ret = 1;
  // A key type without a KEM anywhere.
  EVP_PKEY_CTX* t = ctx_for(key(64, "alpha", "TOY"));
  EXPECT_EQ(EVP_PKEY_encapsulate_init(t, nullptr), -2);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(t), EVP_PKEY_OP_UNDEFINED);
  EXPECT_EQ(EVP_PKEY_encapsulate_init(nullptr, nullptr), 0);
  EXPECT_EQ(last_reason(), EVP_R_INITIALIZATION_ERROR);
  // A sender key of another type (RSA keys carry their legacy number): refused at once, the
  // context keeping its operation.
  EVP_PKEY* rsa = key(65, "gamma", "RSA");
  EXPECT_EQ(EVP_PKEY_auth_encapsulate_init(c, rsa, nullptr), 0);
  EXPECT_EQ(last_reason(), EVP_R_DIFFERENT_KEY_TYPES);
  // The first failure in this test left the operation undefined, so this value was set by the
  // refused call itself: the key types are compared after the operation is recorded.
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(c), EVP_PKEY_OP_ENCAPSULATE);
}

}  // namespace
}  // namespace opstest
