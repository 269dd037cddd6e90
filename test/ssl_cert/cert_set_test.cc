// The certificate set: creation limits and defaults, deep copies that share references, the
// current slot, certificate types, and the custom-extension registry it carries.
#include <cstring>

#include "internal/o_str.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_custom_ext.h"
#include "ssl_cert/cert_support.h"
#include "tessrel/ct.h"
#include "tessrel/object_ids.h"

namespace {

using tsrl::test::read_cert;
using tsrl::test::read_key;
using tsrl::test::X509Ptr;

// Exercises certificate sets both directly, on sets made by ssl_cert_new, and through the
// fixture's context, whose set the SSL_CTX calls fill. A set is an array of slots plus a pointer
// to the current one, and the tests follow that pointer as certificates are installed, selected,
// stepped through and copied. Ownership is the other thread: certificates, keys and stores are
// shared by reference count, while chains, buffers and extension records belong to one set. The
// last tests cover the extension registry, whose outcome depends on what was registered earlier on
// the same context.
class CertSet : public tsrl::test::SslCertTest {};

TEST_F(CertSet, NewNeedsTheNineBuiltinSlots) {
  // Eight is one short of the nine built-in slots, so creation fails; nine is the smallest size
  // accepted.
  EXPECT_EQ(ssl_cert_new(8), nullptr);
  CERT* c = ssl_cert_new(9);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ssl_pkey_num, 9u);
  EXPECT_EQ(c->sec_level, 2);
  EXPECT_EQ(c->sec_cb, ssl_default_security_callback);
  EXPECT_EQ(c->sec_ex, nullptr);
  EXPECT_EQ(c->references, 1);
  EXPECT_EQ(c->key, &c->pkeys[0]);
  ssl_cert_free(c);
  ssl_cert_free(nullptr);
}

TEST_F(CertSet, CopySharesObjectsAndCopiesListsAndKeepsTheCurrentSlot) {
  X509Ptr<X509> x(read_cert("ec.pem"));
  X509Ptr<X509> inter(read_cert("inter.pem"));
  X509Ptr<EVP_PKEY> k(read_key("ec.key"));
  ASSERT_TRUE(x && inter && k);
  // One slot more than the built-in nine, so the 10 found in the copy shows that the count came
  // from the original.
  CERT* c = ssl_cert_new(10);
  ASSERT_NE(c, nullptr);
  CERT_PKEY* slot = &c->pkeys[kSslPkeyEcc];
  // The set releases what its slots point to when it is freed, and the smart pointers release
  // theirs at the end of the test. Each pointer stored in a slot therefore needs a reference of
  // its own.
  ASSERT_TRUE(X509_up_ref(x.get()));
  slot->x509 = x.get();
  ASSERT_TRUE(EVP_PKEY_up_ref(k.get()));
  slot->privatekey = k.get();
  slot->chain = TESSREL_sk_new_null();
  ASSERT_TRUE(X509_up_ref(inter.get()));
  ASSERT_GT(TESSREL_sk_push(slot->chain, inter.get()), 0);
  static const unsigned char kInfo[] = {0, 0, 1, 0xD0, 0x12, 0x34, 0, 0};
  // The set frees this buffer, so it gets a heap copy rather than the static array.
  slot->serverinfo = static_cast<unsigned char*>(TSRL_memdup(kInfo, sizeof(kInfo)));
  slot->serverinfo_length = sizeof(kInfo);
  // Moves the current slot away from slot 0, where a new set starts. The copy must then point to
  // the same index in its own array, not into the original's.
  c->key = slot;
  static const uint16_t kSigalgs[] = {0x0403, 0x0804};
  c->conf_sigalgs = static_cast<uint16_t*>(TSRL_memdup(kSigalgs, sizeof(kSigalgs)));
  // The length counts 16-bit entries, not bytes: two entries, four bytes.
  c->conf_sigalgslen = 2;
  c->sec_level = 4;
  c->cert_flags = kCertFlagSuiteB128Los;
  ASSERT_TRUE(SSL_CTX_add_custom_ext(ctx_, 0x1234, SSL_EXT_CLIENT_HELLO, nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
  // The registration above went into the context's set; this carries it over so that the set being
  // duplicated has an extension to copy.
  ASSERT_EQ(custom_exts_copy(&c->custext, &ctx_->cert->custext), 1);

  CERT* d = ssl_cert_dup(c);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ssl_pkey_num, 10u);
  EXPECT_EQ(d->key, &d->pkeys[kSslPkeyEcc]);
  EXPECT_EQ(d->pkeys[kSslPkeyEcc].x509, x.get());
  EXPECT_EQ(d->pkeys[kSslPkeyEcc].privatekey, k.get());
  // The chain is a new stack, but its element is the same certificate object as in the original.
  ASSERT_NE(d->pkeys[kSslPkeyEcc].chain, slot->chain);
  ASSERT_EQ(TESSREL_sk_num(d->pkeys[kSslPkeyEcc].chain), 1);
  EXPECT_EQ(TESSREL_sk_value(d->pkeys[kSslPkeyEcc].chain, 0), inter.get());
  ASSERT_NE(d->pkeys[kSslPkeyEcc].serverinfo, slot->serverinfo);
  ASSERT_EQ(d->pkeys[kSslPkeyEcc].serverinfo_length, sizeof(kInfo));
  EXPECT_EQ(memcmp(d->pkeys[kSslPkeyEcc].serverinfo, kInfo, sizeof(kInfo)), 0);
  ASSERT_NE(d->conf_sigalgs, c->conf_sigalgs);
  ASSERT_EQ(d->conf_sigalgslen, 2u);
  EXPECT_EQ(d->conf_sigalgs[1], 0x0804);
  EXPECT_EQ(d->sec_level, 4);
  EXPECT_EQ(d->cert_flags, kCertFlagSuiteB128Los);
  EXPECT_EQ(d->references, 1);
  ASSERT_EQ(d->custext.meths_count, 1u);
  EXPECT_EQ(d->custext.meths[0].ext_type, 0x1234);

  // The copy stands alone once the original is gone.
  ssl_cert_free(c);
  EXPECT_EQ(X509_get_subject_name(d->pkeys[kSslPkeyEcc].x509) != nullptr, true);
  ssl_cert_free(d);
}

TEST_F(CertSet, ReferencesKeepASharedSetAlive) {
  CERT* c = ssl_cert_new(9);
  ASSERT_NE(c, nullptr);
  // Stands in for a second owner. The first free only lowers the count to 1, so the set can still
  // be read; the second releases it.
  c->references = 2;
  ssl_cert_free(c);
  EXPECT_EQ(c->references, 1);
  ssl_cert_free(c);
}

TEST_F(CertSet, SlotsAreSelectedByCertificateAndStepped) {
  X509Ptr<X509> rsa(read_cert("rsa.pem"));
  // A second parse of the same file gives a distinct object with equal contents, so finding its
  // slot below depends on comparing certificates, not pointers.
  X509Ptr<X509> rsa_again(read_cert("rsa.pem"));
  X509Ptr<X509> ed(read_cert("ed25519.pem"));
  X509Ptr<EVP_PKEY> rsa_key(read_key("rsa.key"));
  X509Ptr<EVP_PKEY> ed_key(read_key("ed25519.key"));
  ASSERT_TRUE(rsa && rsa_again && ed && rsa_key && ed_key);
  CERT* c = ctx_->cert;
  ASSERT_EQ(SSL_CTX_use_certificate(ctx_, rsa.get()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx_, rsa_key.get()), 1);
  ASSERT_EQ(SSL_CTX_use_certificate(ctx_, ed.get()), 1);
  EXPECT_EQ(c->key, &c->pkeys[kSslPkeyEd25519]);

  // A slot without its key is not selected; an equal certificate is found.
  EXPECT_EQ(ssl_cert_select_slot(c, ed.get()), 0);
  EXPECT_EQ(ssl_cert_select_slot(c, nullptr), 0);
  EXPECT_EQ(ssl_cert_select_slot(c, rsa_again.get()), 1);
  EXPECT_EQ(c->key, &c->pkeys[kSslPkeyRsa]);

  // The Ed25519 slot now has both certificate and key, so stepping can stop there. First lands on
  // RSA, Next passes over the slots between that are not filled, and a further Next returns 0.
  ASSERT_EQ(SSL_CTX_use_PrivateKey(ctx_, ed_key.get()), 1);
  EXPECT_EQ(ssl_cert_step_slot(c, kSslCertSetFirst), 1);
  EXPECT_EQ(c->key, &c->pkeys[kSslPkeyRsa]);
  EXPECT_EQ(ssl_cert_step_slot(c, kSslCertSetNext), 1);
  EXPECT_EQ(c->key, &c->pkeys[kSslPkeyEd25519]);
  EXPECT_EQ(ssl_cert_step_slot(c, kSslCertSetNext), 0);
  EXPECT_EQ(ssl_cert_step_slot(c, 3), 0);
  EXPECT_EQ(ssl_cert_step_slot(nullptr, kSslCertSetFirst), 0);

  ssl_cert_clear_slots(c);
  for (size_t i = 0; i < c->ssl_pkey_num; i++) {
    EXPECT_EQ(c->pkeys[i].x509, nullptr);
    EXPECT_EQ(c->pkeys[i].privatekey, nullptr);
  }
}

TEST_F(CertSet, CertificateTypesByKeyNidAndIndex) {
  struct Case {
    const char* key;
    size_t idx;
    uint32_t amask;
  };
  for (const Case& t : {Case{"rsa.key", kSslPkeyRsa, 0x01}, Case{"ec.key", kSslPkeyEcc, 0x08},
                        Case{"ed25519.key", kSslPkeyEd25519, 0x08}}) {
    SCOPED_TRACE(t.key);
    X509Ptr<EVP_PKEY> k(read_key(t.key));
    ASSERT_TRUE(k);
    // Starts at a value no slot has, so a lookup that left the index unwritten would show.
    size_t idx = 99;
    const SSL_CERT_LOOKUP* cl = ssl_cert_type_by_key(k.get(), &idx, ctx_);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(idx, t.idx);
    // EC and Ed25519 share the mask 0x08, so the mask alone does not tell them apart; the index
    // does.
    EXPECT_EQ(cl->amask, t.amask);
    EXPECT_EQ(ssl_cert_type_by_index(idx, ctx_), cl);
  }
  size_t idx = 0;
  EXPECT_EQ(ssl_cert_type_by_nid(NID_ED448, &idx, ctx_), 1);
  EXPECT_EQ(idx, kSslPkeyEd448);
  EXPECT_EQ(ssl_cert_type_by_nid(NID_rsassaPss, &idx, ctx_), 1);
  EXPECT_EQ(idx, kSslPkeyRsaPss);
  EXPECT_EQ(ssl_cert_type_by_nid(NID_sha256, &idx, ctx_), 0);
  // The built-in indexes run from 0 to 8, so 9 is the first one out of range here.
  EXPECT_EQ(ssl_cert_type_by_index(9, ctx_), nullptr);
  EXPECT_EQ(ssl_cert_type_by_key(nullptr, nullptr, ctx_), nullptr);
}

TEST_F(CertSet, DisabledAuthenticationDisablesItsTypes) {
  ctx_->disabled_auth_mask = 0x08;  // ECDSA
  // A type is disabled when its mask meets the disabled one: 0x08 for EC and Ed25519 matches, 0x01
  // for RSA does not. The out-of-range index 9 is reported as not disabled.
  EXPECT_EQ(ssl_cert_is_disabled(ctx_, kSslPkeyEcc), 1);
  EXPECT_EQ(ssl_cert_is_disabled(ctx_, kSslPkeyEd25519), 1);
  EXPECT_EQ(ssl_cert_is_disabled(ctx_, kSslPkeyRsa), 0);
  EXPECT_EQ(ssl_cert_is_disabled(ctx_, 9), 0);
}

TEST_F(CertSet, StoresAreSetWithOrWithoutAReference) {
  X509_STORE* st = X509_STORE_new();
  ASSERT_NE(st, nullptr);
  CERT* c = ctx_->cert;
  // The third argument picks the store and the fourth asks for an extra reference. This call adds
  // one, the next hands over the creator's, so the set ends up owning both and the test must not
  // free the store.
  EXPECT_EQ(ssl_cert_set_store(c, st, 1, 1), 1);
  EXPECT_EQ(ssl_cert_set_store(c, st, 0, 0), 1);  // the verify store takes the caller's
  X509_STORE* got = nullptr;
  EXPECT_EQ(ssl_cert_get_store(c, &got, 1), 1);
  EXPECT_EQ(got, st);
  EXPECT_EQ(ssl_cert_get_store(c, &got, 0), 1);
  EXPECT_EQ(got, st);
}

TEST_F(CertSet, CustomExtensionRegistrationRefusals) {
  struct Case {
    ENDPOINT role;
    unsigned type;
    unsigned context;
    int result;
  };
  // Built-in types are refused; the timestamp type only for a ClientHello with CT checks on.
  const Case cases[] = {
      {ENDPOINT_BOTH, 16, SSL_EXT_CLIENT_HELLO, 0},
      {ENDPOINT_BOTH, 13172, SSL_EXT_CLIENT_HELLO, 0},
      {ENDPOINT_BOTH, 0x10000, SSL_EXT_CLIENT_HELLO, 0},
      {ENDPOINT_SERVER, 1000, SSL_EXT_CLIENT_HELLO, 1},
      {ENDPOINT_CLIENT, 1000, SSL_EXT_CLIENT_HELLO, 1},
      {ENDPOINT_BOTH, 1000, SSL_EXT_CLIENT_HELLO, 0},
      {ENDPOINT_SERVER, 1000, SSL_EXT_CLIENT_HELLO, 0},
      {ENDPOINT_BOTH, 18, SSL_EXT_CLIENT_HELLO, 1},
  };
  // The rows run in order on one context and build on each other. Type 1000 is accepted once for
  // the server and once for the client, after which both the two-sided and the repeated server
  // registration collide. 0x10000 is one past the largest 16-bit type.
  for (const Case& t : cases) {
    SCOPED_TRACE(t.type);
    EXPECT_EQ(custom_ext_register(ctx_, nullptr, t.role, t.type, t.context, nullptr, nullptr,
                                  nullptr, nullptr, nullptr),
              t.result);
  }
  EXPECT_EQ(SSL_CTX_has_client_custom_ext(ctx_, 1000), 1);
  EXPECT_EQ(SSL_CTX_has_client_custom_ext(ctx_, 1001), 0);
  // A free callback without an add callback is refused.
  EXPECT_EQ(
      custom_ext_register(
          ctx_, nullptr, ENDPOINT_BOTH, 2000, SSL_EXT_CLIENT_HELLO, nullptr,
          [](SSL*, unsigned, unsigned, const unsigned char*, void*) {}, nullptr, nullptr, nullptr),
      0);

  // Uses a separate context because type 18 is already registered for both roles on the fixture's;
  // there the refusal could come from the duplicate instead of the CT callback.
  SSL_CTX* ct_ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ct_ctx, nullptr);
  ct_ctx->ct_validation_callback = [](const CT_POLICY_EVAL_CTX*, const TESSREL_STACK*, void*) {
    return 1;
  };
  EXPECT_EQ(custom_ext_register(ct_ctx, nullptr, ENDPOINT_CLIENT, 18, SSL_EXT_CLIENT_HELLO, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
            0);
  // Same type, role and CT callback, but not for a ClientHello, so it is accepted. The refused
  // call before it left no entry to collide with.
  EXPECT_EQ(custom_ext_register(ct_ctx, nullptr, ENDPOINT_CLIENT, 18, SSL_EXT_TLS1_3_CERTIFICATE,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  SSL_CTX_free(ct_ctx);
}

TEST_F(CertSet, OlderStyleRegistrationsAreCopiedWithTheirRecords) {
  const custom_ext_parse_cb parse = [](SSL*, unsigned, const unsigned char*, size_t, int*,
                                       void* arg) { return *static_cast<int*>(arg); };
  int answer = 7;
  // The set keeps the address of the answer, not its value, so the variable has to outlive the
  // callback calls below.
  ASSERT_EQ(SSL_CTX_add_server_custom_ext(ctx_, 3000, nullptr, nullptr, nullptr, parse, &answer),
            1);
  const custom_ext_method& m = ctx_->cert->custext.meths[0];
  EXPECT_EQ(m.role, ENDPOINT_SERVER);
  // The older call takes no context argument, so the registration supplies this mask itself.
  EXPECT_EQ(m.context, 0x1D0u);
  int al = 0;
  // The wrapper drops the context, certificate and chain index and calls the older callback.
  EXPECT_EQ(m.parse_cb(ssl_, 3000, 0x80, nullptr, 0, nullptr, 0, &al, m.parse_arg), 7);
  const unsigned char* out = nullptr;
  size_t outlen = 5;
  // No older add callback was given, yet the wrapper is installed and returns 1.
  EXPECT_EQ(m.add_cb(ssl_, 3000, 0x80, &out, &outlen, nullptr, 0, &al, m.add_arg), 1);

  // A connection's set owns copies of the records: they outlive the context's.
  SSL* s2 = SSL_new(ctx_);
  ASSERT_NE(s2, nullptr);
  const custom_ext_method& c = tsrl_ssl_connection(s2)->cert->custext.meths[0];
  // The records differ, but both lead to the same callback and the same answer, so the copy also
  // returns 7.
  EXPECT_NE(c.parse_arg, m.parse_arg);
  EXPECT_EQ(c.parse_cb(s2, 3000, 0x80, nullptr, 0, nullptr, 0, &al, c.parse_arg), 7);
  SSL_free(s2);
}

}  // namespace
