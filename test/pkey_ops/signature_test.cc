// Signature methods from dispatch tables, and sign, verify, verify-recover and the message forms
// on a public-key context.
#include <cstring>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "ops_fixture.h"
#include "tessrel/objects.h"

namespace opstest {
namespace {

// Dispatch tables hold one generic function pointer type, so stubs are cast to it here and the
// tests below compare the method's fields through the same cast.
#define FN(f) reinterpret_cast<void (*)()>(f)
// The table tests start no operation, so these stubs only need to be present under an id; their
// results play no part in whether a table is accepted.
void* any_newctx(void*, const char*) { return nullptr; }
void any_free(void*) {}
int any_init(void*, void*, const TSRL_PARAM[]) { return 1; }
int any_sign(void*, unsigned char*, size_t*, size_t, const unsigned char*, size_t) { return 1; }
int any_update(void*, const unsigned char*, size_t) { return 1; }
int any_final(void*, unsigned char*, size_t*, size_t) { return 1; }
int any_get(void*, TSRL_PARAM[]) { return 1; }
// Same shape as any_sign but another result, which keeps the two bodies different. The
// duplicate-entry test tells them apart by address and does not call either.
int first_sign(void*, unsigned char*, size_t*, size_t, const unsigned char*, size_t) { return 7; }

// Needs neither gamma nor bare: the tests hand their own tables straight to
// evp_signature_from_algorithm.
class SignatureTable : public tsrl::test::OpenerTest {};

TEST_F(SignatureTable, CountRulesDecideWhetherATableIsUsable) {
  // The context pair is common to all cases, so a case's verdict depends on its extra entries
  // alone.
  const TSRL_DISPATCH ctx_fns[] = {{TSRL_FUNC_SIGNATURE_NEWCTX, FN(any_newctx)},
                                   {TSRL_FUNC_SIGNATURE_FREECTX, FN(any_free)}};
  struct Case {
    const char* what;
    std::vector<TSRL_DISPATCH> extra;
    bool usable;
  };
  // An operation counts only as a complete set: an init with its one-shot function, or with both
  // update and final. A parameter getter needs its matching list function, and a table without a
  // complete operation is refused. Unknown ids such as 99 neither help nor harm.
  const Case cases[] = {
      {"sign pair", {{TSRL_FUNC_SIGNATURE_SIGN_INIT, FN(any_init)}, {3, FN(any_sign)}}, true},
      {"sign init without sign", {{TSRL_FUNC_SIGNATURE_SIGN_INIT, FN(any_init)}}, false},
      {"message signing only",
       {{TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_INIT, FN(any_init)},
        {TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_UPDATE, FN(any_update)},
        {TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_FINAL, FN(any_final)}},
       true},
      {"message signing without final",
       {{TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_INIT, FN(any_init)},
        {TSRL_FUNC_SIGNATURE_SIGN_MESSAGE_UPDATE, FN(any_update)}},
       false},
      {"sign without any init",
       {{TSRL_FUNC_SIGNATURE_VERIFY_RECOVER_INIT, FN(any_init)},
        {TSRL_FUNC_SIGNATURE_VERIFY_RECOVER, FN(any_sign)},
        {TSRL_FUNC_SIGNATURE_SIGN, FN(any_sign)}},
       false},
      {"half a parameter pair",
       {{TSRL_FUNC_SIGNATURE_SIGN_INIT, FN(any_init)},
        {TSRL_FUNC_SIGNATURE_SIGN, FN(any_sign)},
        {TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, FN(any_get)}},
       false},
      {"no init at all", {{TSRL_FUNC_SIGNATURE_GET_CTX_PARAMS, FN(any_get)}}, false},
      {"digest-sign streaming",
       {{TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, FN(any_init)},
        {TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, FN(any_update)},
        {TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, FN(any_final)}},
       true},
      {"digest-sign without final",
       {{TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, FN(any_init)},
        {TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, FN(any_update)}},
       false},
      {"an id outside the table is skipped",
       {{TSRL_FUNC_SIGNATURE_SIGN_INIT, FN(any_init)}, {3, FN(any_sign)}, {99, FN(any_free)}},
       true},
  };
  for (const Case& c : cases) {
    std::vector<TSRL_DISPATCH> table(ctx_fns, ctx_fns + 2);
    table.insert(table.end(), c.extra.begin(), c.extra.end());
    // The zero id ends the table, so it has to be appended after the case's own entries.
    table.push_back({0, nullptr});
    // The name field is a colon-separated list. For "T1:T2" the method reports the first name, T1.
    const TSRL_ALGORITHM alg{"T1:T2", "x=1", table.data(), "a test table"};
    ERR_clear_error();
    auto* s = static_cast<EVP_SIGNATURE*>(evp_signature_from_algorithm(1, &alg, nullptr));
    EXPECT_EQ(s != nullptr, c.usable) << c.what;
    if (s == nullptr) {
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_INVALID_PROVIDER_FUNCTIONS) << c.what;
    } else {
      EXPECT_STREQ(EVP_SIGNATURE_get0_name(s), "T1");
      EXPECT_STREQ(EVP_SIGNATURE_get0_description(s), "a test table");
    }
    // Runs for refused tables too, where s is null.
    EVP_SIGNATURE_free(s);
  }
}

TEST_F(SignatureTable, TheFirstEntryOfAnIdWins) {
  // SIGN and FREECTX both appear twice. If a later entry replaced an earlier one, sign would
  // become any_sign and freectx would become any_newctx, a function of another shape.
  const TSRL_DISPATCH table[] = {{TSRL_FUNC_SIGNATURE_NEWCTX, FN(any_newctx)},
                                 {TSRL_FUNC_SIGNATURE_FREECTX, FN(any_free)},
                                 {TSRL_FUNC_SIGNATURE_SIGN_INIT, FN(any_init)},
                                 {TSRL_FUNC_SIGNATURE_SIGN, FN(first_sign)},
                                 {TSRL_FUNC_SIGNATURE_SIGN, FN(any_sign)},
                                 {TSRL_FUNC_SIGNATURE_FREECTX, FN(any_newctx)},
                                 {0, nullptr}};
  const TSRL_ALGORITHM alg{"T", "x=1", table, nullptr};
  auto* s = static_cast<EVP_SIGNATURE*>(evp_signature_from_algorithm(1, &alg, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(reinterpret_cast<void (*)()>(s->sign), FN(first_sign));
  EXPECT_EQ(reinterpret_cast<void (*)()>(s->freectx), FN(any_free));
  EVP_SIGNATURE_free(s);
}
#undef FN

class Signature : public OpsTest {};

TEST_F(Signature, FetchedMethodsAnswerTheirQueries) {
  // Both providers offer a method named EC, so the property query is what pins the fetch to gamma.
  EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, "EC", "provider=gamma");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(EVP_SIGNATURE_get0_provider(s), gamma_);
  EXPECT_TRUE(EVP_SIGNATURE_is_a(s, "EC"));
  EXPECT_FALSE(EVP_SIGNATURE_is_a(s, "TOY"));
  EXPECT_FALSE(EVP_SIGNATURE_is_a(nullptr, "EC"));
  EXPECT_STREQ(EVP_SIGNATURE_get0_description(s), "gamma toy signature");
  ASSERT_NE(EVP_SIGNATURE_settable_ctx_params(s), nullptr);
  // The index follows the order of kSigSettable, where "signature" comes after "digest";
  // reordering that table breaks this line.
  EXPECT_STREQ(EVP_SIGNATURE_settable_ctx_params(s)[1].key, "signature");
  EXPECT_STREQ(EVP_SIGNATURE_gettable_ctx_params(s)[0].key, "digest");
  EXPECT_EQ(EVP_SIGNATURE_up_ref(s), 1);
  // Two frees match two references, one from the fetch and one from up_ref.
  EVP_SIGNATURE_free(s);
  EVP_SIGNATURE_free(s);
  int seen = 0;
  EVP_SIGNATURE_do_all_provided(
      ctx_, [](EVP_SIGNATURE*, void* arg) { ++*static_cast<int*>(arg); }, &seen);
  EXPECT_EQ(seen, 3);  // gamma's EC and TOY, bare's EC
}

TEST_F(Signature, SignVerifyAndRecoverRunTheProviderMethod) {
  EVP_PKEY* pk = key(3);
  EVP_PKEY_CTX* c = ctx_for(pk);
  ASSERT_NE(c, nullptr);
  const Bytes msg = bytes_of("a message of twenty-nine byte");
  // The expected value is computed from the key's private part by the fixture's own helper, not by
  // asking the provider.
  const Bytes want = toy_signature(toy_of(pk), msg);

  ASSERT_EQ(EVP_PKEY_sign_init(c), 1);
  EXPECT_EQ(EVP_PKEY_CTX_get0_provider(c), gamma_);
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_sign(c, nullptr, &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(len, 16u);
  // reset() leaves last_sigsize at 99, so reading 0 here also shows that the length query did
  // reach the provider.
  EXPECT_EQ(toyops::g_ops.last_sigsize, 0u);  // a length query passes no buffer size
  Bytes sig(len);
  ASSERT_EQ(EVP_PKEY_sign(c, sig.data(), &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(toyops::g_ops.last_sigsize, 16u);
  EXPECT_EQ(sig, want);
  // The state stays: a second sign gives the same signature.
  Bytes again(16);
  ASSERT_EQ(EVP_PKEY_sign(c, again.data(), &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(again, want);
  // A verify call on a signing context is refused.
  EXPECT_EQ(EVP_PKEY_verify(c, sig.data(), sig.size(), msg.data(), msg.size()), -1);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_INITIALIZED);

  // A new init on the same context replaces the signing operation, so one context can go through
  // sign, verify and recover in turn.
  ASSERT_EQ(EVP_PKEY_verify_init(c), 1);
  EXPECT_EQ(EVP_PKEY_verify(c, sig.data(), sig.size(), msg.data(), msg.size()), 1);
  // One changed bit must give 0, a mismatch, and not a negative value, which stands for a call
  // that could not run. The bit is flipped back afterwards because the recover step needs the good
  // signature.
  sig[5] ^= 1;
  EXPECT_EQ(EVP_PKEY_verify(c, sig.data(), sig.size(), msg.data(), msg.size()), 0);
  sig[5] ^= 1;

  ASSERT_EQ(EVP_PKEY_verify_recover_init(c), 1);
  Bytes rec(16);
  // On input len is the capacity of the output buffer, so it is set again before the call.
  len = rec.size();
  ASSERT_EQ(EVP_PKEY_verify_recover(c, rec.data(), &len, sig.data(), sig.size()), 1);
  // The toy signature is the folded message XOR the private part. Recovering removes the private
  // part again, so what comes back is the 16-byte fold and not the 29-byte message.
  const auto f = toyops::fold(msg);
  EXPECT_EQ(rec, Bytes(f.begin(), f.end()));
}

TEST_F(Signature, NullContextsAndWrongOperationsGiveTheirResults) {
  unsigned char b[16];
  size_t len = sizeof(b);
  // The operation calls answer a null context with -1, while the parameter setter answers with 0.
  // Callers that test for failure must allow for both.
  EXPECT_EQ(EVP_PKEY_sign_init(nullptr), -1);
  EXPECT_EQ(EVP_PKEY_sign(nullptr, b, &len, b, 1), -1);
  EXPECT_EQ(EVP_PKEY_verify(nullptr, b, 1, b, 1), -1);
  EXPECT_EQ(EVP_PKEY_verify_recover(nullptr, b, &len, b, 1), -1);
  EXPECT_EQ(EVP_PKEY_sign_message_update(nullptr, b, 1), -1);
  EXPECT_EQ(EVP_PKEY_CTX_set_signature(nullptr, b, 1), 0);
  // This context is fresh, so the refusal comes from the missing init and not from the key.
  EVP_PKEY_CTX* c = ctx_for(key(4));
  EXPECT_EQ(EVP_PKEY_sign(c, b, &len, b, 1), -1);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(EVP_PKEY_sign_init(c), 1);
  // A plain sign init does not open the message forms. Update and final want the operation started
  // by their own message init, and a signing context is no verifying one either.
  EXPECT_EQ(EVP_PKEY_sign_message_update(c, b, 1), -1);
  EXPECT_EQ(EVP_PKEY_verify_message_final(c), -1);
}

TEST_F(Signature, MessageFormsSignAndVerifyInPieces) {
  EVP_PKEY* pk = key(5);
  EVP_PKEY_CTX* c = ctx_for(pk);
  EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, "EC", "provider=gamma");
  ASSERT_NE(s, nullptr);
  const Bytes msg = bytes_of("streamed in three pieces, then checked");
  ASSERT_EQ(EVP_PKEY_sign_message_init(c, s, nullptr), 1);
  // The 38 bytes go in as 7, 0 and 31. The empty piece must change nothing, and the third must
  // continue at position 7, since the fold depends on each byte's position in the whole message.
  ASSERT_EQ(EVP_PKEY_sign_message_update(c, msg.data(), 7), 1);
  ASSERT_EQ(EVP_PKEY_sign_message_update(c, msg.data() + 7, 0), 1);
  ASSERT_EQ(EVP_PKEY_sign_message_update(c, msg.data() + 7, msg.size() - 7), 1);
  Bytes sig(16);
  size_t len = sig.size();
  ASSERT_EQ(EVP_PKEY_sign_message_final(c, sig.data(), &len), 1);
  EXPECT_EQ(sig, toy_signature(toy_of(pk), msg));
  // The one-shot sign on a message operation signs the whole data.
  Bytes one(16);
  // The toy's one-shot sign looks only at the data it is given, so the bytes still accumulated
  // from the streamed run do not enter the result. len is still 16 from the final call and serves
  // as the capacity.
  ASSERT_EQ(EVP_PKEY_sign(c, one.data(), &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(one, sig);

  ASSERT_EQ(EVP_PKEY_verify_message_init(c, s, nullptr), 1);
  // verify_message_final takes no signature argument, so the signature has to be set as a
  // parameter before it.
  ASSERT_EQ(EVP_PKEY_CTX_set_signature(c, sig.data(), sig.size()), 1);
  ASSERT_EQ(EVP_PKEY_verify_message_update(c, msg.data(), msg.size()), 1);
  EXPECT_EQ(EVP_PKEY_verify_message_final(c), 1);
  sig[0] ^= 0x80;
  // The toy's init clears the accumulated bytes, so a second check has to send the whole message
  // again along with the changed signature.
  ASSERT_EQ(EVP_PKEY_verify_message_init(c, s, nullptr), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_signature(c, sig.data(), sig.size()), 1);
  ASSERT_EQ(EVP_PKEY_verify_message_update(c, msg.data(), msg.size()), 1);
  EXPECT_EQ(EVP_PKEY_verify_message_final(c), 0);
  EVP_SIGNATURE_free(s);
}

TEST_F(Signature, AnExplicitMethodWhoseProviderCannotHoldTheKeyKeepsTheOperation) {
  EVP_PKEY_CTX* c = ctx_for(key(6));
  // bare offers signatures but no key management, so gamma's key cannot be carried over to it.
  EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, "EC", "provider=bare");
  ASSERT_NE(s, nullptr);
  ERR_clear_error();
  // The init fails with 0, yet the operation stays set to sign without a provider context. The
  // next call therefore gets past the operation check and ends with -2, where an uninitialised
  // context would give -1.
  EXPECT_EQ(EVP_PKEY_sign_init_ex2(c, s, nullptr), 0);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(c), EVP_PKEY_OP_SIGN);
  EXPECT_EQ(c->algctx, nullptr);
  // The operation call then runs the legacy path, which this context has not.
  unsigned char b[16];
  size_t len = sizeof(b);
  EXPECT_EQ(EVP_PKEY_sign(c, b, &len, b, 1), -2);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  EVP_SIGNATURE_free(s);
}

TEST_F(Signature, AMethodListingOtherKeyTypesRefusesTheKey) {
  EVP_PKEY_CTX* c = ctx_for(key(7));
  // This method names the key types it accepts through rsa_only, which lists RSA alone. The EC key
  // is refused for its type even though key and method share a provider.
  EVP_SIGNATURE* s = EVP_SIGNATURE_fetch(ctx_, "TOY", "provider=gamma");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(EVP_PKEY_sign_init_ex2(c, s, nullptr), -2);
  EXPECT_EQ(last_reason(), EVP_R_SIGNATURE_TYPE_AND_KEY_TYPE_INCOMPATIBLE);
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(c), EVP_PKEY_OP_SIGN);
  // An RSA key of the same provider is taken.
  EVP_PKEY_CTX* r = ctx_for(key(7, "gamma", "RSA"));
  EXPECT_EQ(EVP_PKEY_sign_init_ex2(r, s, nullptr), 1);
  EVP_SIGNATURE_free(s);
}

TEST_F(Signature, ARefusedProviderInitLeavesNoOperationBehind) {
  EVP_PKEY_CTX* c = ctx_for(key(8));
  // Both kinds of refusal must come back unchanged, 0 as 0 and -1 as -1. init_ret needs no
  // restoring here, as reset() sets it to 1 for the next test.
  for (const int refusal : {0, -1}) {
    toyops::g_ops.init_ret = refusal;
    EXPECT_EQ(EVP_PKEY_sign_init(c), refusal);
    EXPECT_EQ(EVP_PKEY_CTX_get_operation(c), EVP_PKEY_OP_UNDEFINED);
    EXPECT_EQ(c->algctx, nullptr);
    EXPECT_EQ(c->op.method, nullptr);
    // The provider context made for the failed init has already been freed at this point, not
    // merely left for teardown.
    EXPECT_EQ(toyops::g_ops.live_ctx.load(), 0);
    unsigned char b[16];
    size_t len = sizeof(b);
    // The result is -1 because the operation went back to undefined. Compare the explicit method
    // that cannot hold the key, where the operation stays and the same call gives -2.
    EXPECT_EQ(EVP_PKEY_sign(c, b, &len, b, 1), -1);
  }
}

TEST_F(Signature, TheSearchFallsBackToTheKeysProviderAndDropsItsErrors) {
  // "?fips=yes" makes the first pass find bare's method, which cannot hold the key.
  EVP_SIGNATURE* first = EVP_SIGNATURE_fetch(ctx_, "EC", "?fips=yes");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(EVP_SIGNATURE_get0_provider(first), bare_);
  EVP_SIGNATURE_free(first);
  EVP_PKEY* pk = key(9);
  EVP_PKEY_CTX* c = ctx_for(pk, "?fips=yes");
  ASSERT_NE(c, nullptr);
  ERR_clear_error();
  ASSERT_EQ(EVP_PKEY_sign_init(c), 1);
  EXPECT_TRUE(queue_empty());
  EXPECT_EQ(EVP_PKEY_CTX_get0_provider(c), gamma_);
  // A key type no provider signs for: the legacy fallback answers, and only its error remains.
  EVP_PKEY_CTX* t = ctx_for(key(9, "alpha", "RSA"));
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_verify_init(t), -2);
  EXPECT_EQ(last_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  // Takes the one expected error off the queue; an empty queue afterwards shows that the search
  // left nothing else.
  ERR_get_error();
  EXPECT_TRUE(queue_empty());
  EXPECT_EQ(EVP_PKEY_CTX_get_operation(t), EVP_PKEY_OP_VERIFY);
}

TEST_F(Signature, ADuplicatedContextSignsOnItsOwn) {
  EVP_PKEY* pk = key(10);
  EVP_PKEY_CTX* c = ctx_for(pk);
  ASSERT_EQ(EVP_PKEY_sign_init(c), 1);
  EVP_PKEY_CTX* d = EVP_PKEY_CTX_dup(c);
  ASSERT_NE(d, nullptr);
  // The copy has its own provider context but shares the method object. With a shared provider
  // context, the verify init on the original below would reset the state that the copy signs with.
  EXPECT_NE(d->algctx, c->algctx);
  EXPECT_EQ(d->op.method, c->op.method);
  ASSERT_EQ(EVP_PKEY_verify_init(c), 1);  // the original moves on
  const Bytes msg = bytes_of("copy");
  Bytes sig(16);
  size_t len = sig.size();
  ASSERT_EQ(EVP_PKEY_sign(d, sig.data(), &len, msg.data(), msg.size()), 1);
  EXPECT_EQ(sig, toy_signature(toy_of(pk), msg));
  // The copy was not made by ctx_for, so the fixture does not know it. It has to be freed here,
  // before teardown counts the live contexts.
  EVP_PKEY_CTX_free(d);
}

TEST_F(Signature, TheDigestSettersReachTheOperation) {
  EVP_PKEY_CTX* c = ctx_for(key(11));
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(c, EVP_sha256()), -2);  // no operation yet
  EXPECT_EQ(last_reason(), EVP_R_COMMAND_NOT_SUPPORTED);
  ASSERT_EQ(EVP_PKEY_sign_init(c), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(c, EVP_sha512()), 1);
  const EVP_MD* md = nullptr;
  // The provider stores only a digest name; the getter turns that name back into a digest object,
  // which is why the checks compare sizes.
  ASSERT_EQ(EVP_PKEY_CTX_get_signature_md(c, &md), 1);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_size(md), 64);
  // A null digest sets the empty name, which names no digest.
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(c, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_CTX_get_signature_md(c, &md), 0);
  // The text control and the numbered control reach the operation through the translation.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(c, "digest", "SHA256"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_get_signature_md(c, &md), 1);
  EXPECT_EQ(EVP_MD_get_size(md), 32);
  // The control takes a non-const pointer, hence the cast. A key type of -1 matches any key.
  ASSERT_GT(
      EVP_PKEY_CTX_ctrl(c, -1, EVP_PKEY_OP_CLASS_SIG, 1, 0, const_cast<EVP_MD*>(EVP_sha384())), 0);
  ASSERT_EQ(EVP_PKEY_CTX_get_signature_md(c, &md), 1);
  EXPECT_EQ(EVP_MD_get_size(md), 48);
}

// The operation's AlgorithmIdentifier and its parameters travel as DER: the identifier is
// decoded from what the operation reports, parameters sent are read back as sent, and a context
// without an operation that reports them gives the documented results.
TEST_F(Signature, AlgorithmIdentifiersTravelAsDer) {
  EVP_PKEY_CTX* c = ctx_for(key(11));
  X509_ALGOR* alg = nullptr;
  // A failed call must also leave the output pointer alone, so alg is still null.
  EXPECT_LE(EVP_PKEY_CTX_get_algor(c, &alg), 0);  // no operation yet
  EXPECT_EQ(alg, nullptr);
  ASSERT_EQ(EVP_PKEY_sign_init(c), 1);
  ASSERT_EQ(EVP_PKEY_CTX_get_algor(c, &alg), 1);
  ASSERT_NE(alg, nullptr);
  const ASN1_OBJECT* oid = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(&oid, &ptype, nullptr, alg);
  EXPECT_EQ(OBJ_obj2nid(oid), 668);  // sha256WithRSAEncryption
  EXPECT_EQ(ptype, V_ASN1_NULL);
  unsigned char* der = nullptr;
  // With a null pointer to start from, i2d allocates the buffer itself, and the caller frees it.
  // Encoding the decoded identifier must give back the very bytes that the provider reported.
  const int n = i2d_X509_ALGOR(alg, &der);
  ASSERT_EQ(n, static_cast<int>(toyops::kAlgorithmId.size()));
  EXPECT_EQ(std::memcmp(der, toyops::kAlgorithmId.data(), toyops::kAlgorithmId.size()), 0);
  TSRL_free(der);
  EXPECT_EQ(EVP_PKEY_CTX_get_algor(c, nullptr), -1);  // reported, but nowhere to put it

  // Nothing set yet: the operation gives no parameters.
  X509_ALGOR* back = X509_ALGOR_new();
  ASSERT_NE(back, nullptr);
  // sig_get leaves this parameter untouched while alg_params is empty, which reaches the caller as
  // -1.
  EXPECT_EQ(EVP_PKEY_CTX_get_algor_params(c, back), -1);
  // An INTEGER parameter goes out as its DER and comes back decoded into the identifier.
  ASN1_TYPE* param = ASN1_TYPE_new();
  ASN1_INTEGER* seven = ASN1_INTEGER_new();
  ASSERT_EQ(ASN1_INTEGER_set(seven, 7), 1);
  // Ownership of the integer passes to param here, and param passes to alg below, so neither is
  // freed on its own. For 7 the DER that travels is 02 01 07.
  ASN1_TYPE_set(param, V_ASN1_INTEGER, seven);
  // The old NULL parameter is released before its pointer is overwritten. param stays readable for
  // the comparison because alg is freed last.
  ASN1_TYPE_free(alg->parameter);
  alg->parameter = param;
  EXPECT_EQ(EVP_PKEY_CTX_set_algor_params(c, alg), 1);
  ASSERT_EQ(EVP_PKEY_CTX_get_algor_params(c, back), 1);
  ASSERT_NE(back->parameter, nullptr);
  EXPECT_EQ(ASN1_TYPE_cmp(back->parameter, param), 0);
  EXPECT_EQ(EVP_PKEY_CTX_set_algor_params(c, nullptr), -1);
  EXPECT_EQ(EVP_PKEY_CTX_get_algor_params(c, nullptr), -1);
  X509_ALGOR_free(back);
  X509_ALGOR_free(alg);
}

}  // namespace
}  // namespace opstest
