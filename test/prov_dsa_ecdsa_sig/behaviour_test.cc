// The DSA and ECDSA signature operations' contract through the public-key API: the signature
// AlgorithmIdentifier per digest (RFC 3279 section 2.2, RFC 5758 section 3, the NIST CSOR arc
// for SHA-3), the digests refused and the errors they leave, input lengths, the digest locked
// during digest-sign, deterministic nonces, the fixed-digest algorithms and their refusals,
// copies, and malformed signatures.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "prov_dsa_ecdsa_sig/sig_fixture.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::test::dsasig {
namespace {

class SigBehaviour : public LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    ec_ = generated_ec("P-256");
    ASSERT_TRUE(ec_);
    dsa_ = generated_dsa();
    ASSERT_TRUE(dsa_);
  }
  void TearDown() override {
    ec_.reset();
    dsa_.reset();
    ERR_clear_error();
    LibCtxTest::TearDown();
  }

  Pkey generated_ec(const char* group) {
    Pctx c(EVP_PKEY_CTX_new_from_name(ctx_, "EC", nullptr));
    TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(group), 0),
                           TSRL_PARAM_construct_end()};
    EVP_PKEY* pk = nullptr;
    if (!c || EVP_PKEY_keygen_init(c.get()) != 1 || EVP_PKEY_CTX_set_params(c.get(), params) != 1 ||
        EVP_PKEY_keygen(c.get(), &pk) != 1)
      return Pkey();
    return Pkey(pk);
  }

  // A key of its own over the RFC 5114 1024-bit domain (q of 160 bits): these behaviours need a
  // DSA key, not particular values.
  Pkey generated_dsa() {
    KeyParams kp;
    if (!kp.utf8("group", "dh_1024_160")) return Pkey();
    Pkey domain = kp.key(ctx_, "DSA", EVP_PKEY_KEY_PARAMETERS);
    if (!domain) return Pkey();
    Pctx c(EVP_PKEY_CTX_new_from_pkey(ctx_, domain.get(), nullptr));
    EVP_PKEY* pk = nullptr;
    if (!c || EVP_PKEY_keygen_init(c.get()) != 1 || EVP_PKEY_keygen(c.get(), &pk) != 1)
      return Pkey();
    return Pkey(pk);
  }

  EVP_PKEY* key(bool dsa) { return dsa ? dsa_.get() : ec_.get(); }

  // A sign context of the plain algorithm over key, inited with the given parameters.
  Pctx sign_ctx(EVP_PKEY* pk, const TSRL_PARAM* params) {
    Pctx c(EVP_PKEY_CTX_new_from_pkey(ctx_, pk, nullptr));
    if (!c || EVP_PKEY_sign_init_ex(c.get(), params) != 1) return Pctx();
    return c;
  }

  // The "algorithm-id" of an operation, or "<fail>".
  static std::string aid_of(EVP_PKEY_CTX* c) {
    unsigned char buf[256];
    TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string("algorithm-id", buf, sizeof buf),
                      TSRL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_get_params(c, p) != 1) return "<fail>";
    return to_hex(buf, p[0].return_size);
  }
  static std::string digest_of(EVP_PKEY_CTX* c) {
    char buf[64] = {};
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("digest", buf, sizeof buf),
                      TSRL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_get_params(c, p) != 1) return "<fail>";
    return buf;
  }
  static int set_digest(EVP_PKEY_CTX* c, const char* md) {
    TSRL_PARAM p[] = {TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(md), 0),
                      TSRL_PARAM_construct_end()};
    return EVP_PKEY_CTX_set_params(c, p);
  }
  // Every error queued, as "reason:data" strings, oldest first; the queue is emptied.
  static std::vector<std::string> errors() {
    std::vector<std::string> out;
    const char* data = nullptr;
    int flags = 0;
    for (unsigned long e; (e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0;)
      out.push_back(std::to_string(ERR_GET_REASON(e)) + ":" +
                    ((flags & ERR_TXT_STRING) != 0 && data != nullptr ? data : ""));
    return out;
  }
  static std::string err(int reason, const std::string& text) {
    return std::to_string(reason) + ":" + text;
  }

  Pkey ec_;
  Pkey dsa_;
};

struct AidRow {
  bool dsa;
  const char* md;
  const char* der;  // hex, empty when the digest has no identifier
};
constexpr AidRow kAidRows[] = {
    // RFC 3279 section 2.2.2: id-dsa-with-sha1 1.2.840.10040.4.3, parameters absent.
    {true, "SHA1", "300906072a8648ce380403"},
    // RFC 5758 section 3.1: id-dsa-with-sha224/256 2.16.840.1.101.3.4.3.1 and .2; .3 and .4
    // (SHA-384, SHA-512) and .5 to .8 (SHA-3) from the same NIST arc.
    {true, "SHA2-224", "300b0609608648016503040301"},
    {true, "SHA2-256", "300b0609608648016503040302"},
    {true, "SHA2-384", "300b0609608648016503040303"},
    {true, "SHA2-512", "300b0609608648016503040304"},
    {true, "SHA3-224", "300b0609608648016503040305"},
    {true, "SHA3-256", "300b0609608648016503040306"},
    {true, "SHA3-384", "300b0609608648016503040307"},
    {true, "SHA3-512", "300b0609608648016503040308"},
    {true, "SHA2-512/224", ""},
    {true, "SHA2-512/256", ""},
    // RFC 3279 section 2.2.3: ecdsa-with-SHA1 1.2.840.10045.4.1; RFC 5758 section 3.2:
    // ecdsa-with-SHA224..512 1.2.840.10045.4.3.1 to .4; SHA-3 2.16.840.1.101.3.4.3.9 to .12.
    {false, "SHA1", "300906072a8648ce3d0401"},
    {false, "SHA2-224", "300a06082a8648ce3d040301"},
    {false, "SHA2-256", "300a06082a8648ce3d040302"},
    {false, "SHA2-384", "300a06082a8648ce3d040303"},
    {false, "SHA2-512", "300a06082a8648ce3d040304"},
    {false, "SHA3-224", "300b0609608648016503040309"},
    {false, "SHA3-256", "300b060960864801650304030a"},
    {false, "SHA3-384", "300b060960864801650304030b"},
    {false, "SHA3-512", "300b060960864801650304030c"},
    {false, "SHA2-512/224", ""},
    {false, "SHA2-512/256", ""},
};

// The identifier after a "digest" setting on the plain algorithm, and after the init of the
// fixed-digest algorithm of that digest (fetched also by its OID name).
TEST_F(SigBehaviour, AlgorithmIdPerDigest) {
  for (const AidRow& r : kAidRows) {
    SCOPED_TRACE(std::string(r.dsa ? "DSA " : "ECDSA ") + r.md);
    TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(r.md), 0),
                           TSRL_PARAM_construct_end()};
    Pctx c = sign_ctx(key(r.dsa), params);
    ASSERT_TRUE(c);
    EXPECT_EQ(aid_of(c.get()), *r.der != '\0' ? r.der : "<fail>");
    ERR_clear_error();
    if (*r.der == '\0') continue;
    const std::string alg = std::string(r.dsa ? "DSA-" : "ECDSA-") + r.md;
    SigAlg s(EVP_SIGNATURE_fetch(ctx_, alg.c_str(), nullptr));
    ASSERT_TRUE(s);
    Pctx f(EVP_PKEY_CTX_new_from_pkey(ctx_, key(r.dsa), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_init_ex2(f.get(), s.get(), nullptr), 1);
    EXPECT_EQ(aid_of(f.get()), r.der);
    EXPECT_EQ(digest_of(f.get()), r.md);
  }
  for (const auto& [oid, der, dsa] :
       {std::tuple{"2.16.840.1.101.3.4.3.3", "300b0609608648016503040303", true},
        std::tuple{"1.2.840.10045.4.3.2", "300a06082a8648ce3d040302", false},
        std::tuple{"id-ecdsa-with-sha3-256", "300b060960864801650304030a", false}}) {
    SCOPED_TRACE(oid);
    SigAlg s(EVP_SIGNATURE_fetch(ctx_, oid, nullptr));
    ASSERT_TRUE(s);
    Pctx f(EVP_PKEY_CTX_new_from_pkey(ctx_, key(dsa), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init_ex2(f.get(), s.get(), nullptr), 1);
    EXPECT_EQ(aid_of(f.get()), der);
  }
}

// Refused digests fail the setting with the listed errors and leave the digest in place.
TEST_F(SigBehaviour, RefusedDigests) {
  struct Row {
    bool dsa;
    const char* md;
    std::vector<std::string> want;
  };
  const std::string long_name(60, 'X');
  const Row rows[] = {
      {false, "MD5", {err(PROV_R_DIGEST_NOT_ALLOWED, "digest=MD5")}},
      {false, "SM3", {err(PROV_R_DIGEST_NOT_ALLOWED, "digest=SM3")}},
      // An extendable-output digest has no fixed size here: refused before the list is asked.
      {false, "SHAKE256", {err(PROV_R_INVALID_DIGEST, "SHAKE256 has invalid md size 0")}},
      {false,
       "NO-SUCH-DIGEST",
       {err(PROV_R_INVALID_DIGEST, "NO-SUCH-DIGEST could not be fetched")}},
      {true, "MD5", {err(PROV_R_DIGEST_NOT_ALLOWED, "digest=MD5")}},
      {true, "SM3", {err(PROV_R_DIGEST_NOT_ALLOWED, "digest=SM3")}},
      {true, "SHAKE128", {err(PROV_R_DIGEST_NOT_ALLOWED, "digest=SHAKE128")}},
      {true,
       "NO-SUCH-DIGEST",
       {err(PROV_R_INVALID_DIGEST, "NO-SUCH-DIGEST could not be fetched"),
        err(PROV_R_DIGEST_NOT_ALLOWED, "digest=NO-SUCH-DIGEST")}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.dsa ? "DSA " : "ECDSA ") + r.md);
    TSRL_PARAM params[] = {
        TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA2-256"), 0),
        TSRL_PARAM_construct_end()};
    Pctx c = sign_ctx(key(r.dsa), params);
    ASSERT_TRUE(c);
    ERR_clear_error();
    EXPECT_EQ(set_digest(c.get(), r.md), 0);
    std::vector<std::string> got = errors();
    // Errors of the digest fetch itself may come first; ours are the last ones.
    ASSERT_GE(got.size(), r.want.size());
    got.erase(got.begin(), got.end() - static_cast<long>(r.want.size()));
    EXPECT_EQ(got, r.want);
    EXPECT_EQ(digest_of(c.get()), "SHA2-256");
    EXPECT_EQ(aid_of(c.get()), r.dsa ? "300b0609608648016503040302" : "300a06082a8648ce3d040302");
  }
}

// With a digest set, the input must be its length; without one any length is signed.
TEST_F(SigBehaviour, InputLengthFollowsTheDigest) {
  for (const bool dsa : {false, true}) {
    SCOPED_TRACE(dsa ? "DSA" : "ECDSA");
    const Bytes d32(32, 0x5A), d20(20, 0x5A), d28(28, 0x5A);
    TSRL_PARAM params[] = {
        TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA2-256"), 0),
        TSRL_PARAM_construct_end()};
    Pctx c = sign_ctx(key(dsa), params);
    ASSERT_TRUE(c);
    size_t len = 0;
    ASSERT_EQ(EVP_PKEY_sign(c.get(), nullptr, &len, d32.data(), d32.size()), 1);
    // Two INTEGERs as long as the order and their SEQUENCE: 72 for P-256, 48 for a 160-bit q.
    EXPECT_EQ(len, dsa ? 48u : 72u);
    Bytes sig(len);
    size_t n = len;
    EXPECT_EQ(EVP_PKEY_sign(c.get(), sig.data(), &n, d32.data(), d32.size()), 1);
    n = len;
    EXPECT_NE(
        EVP_PKEY_sign(c.get(), sig.data(), &n, (dsa ? d28 : d20).data(), (dsa ? d28 : d20).size()),
        1);
    n = len - 1;
    EXPECT_NE(EVP_PKEY_sign(c.get(), sig.data(), &n, d32.data(), d32.size()), 1);
    ERR_clear_error();

    Pctx any = sign_ctx(key(dsa), nullptr);
    ASSERT_TRUE(any);
    for (const Bytes& in : {d20, d28, Bytes(64, 0x33)}) {
      n = len;
      ASSERT_EQ(EVP_PKEY_sign(any.get(), sig.data(), &n, in.data(), in.size()), 1) << in.size();
      Pctx v(EVP_PKEY_CTX_new_from_pkey(ctx_, key(dsa), nullptr));
      ASSERT_EQ(EVP_PKEY_verify_init(v.get()), 1);
      EXPECT_EQ(EVP_PKEY_verify(v.get(), sig.data(), n, in.data(), in.size()), 1);
    }
  }
}

// "nonce-type" 1 repeats the signature; a random nonce does not; ECDSA's deterministic nonce
// needs a digest.
TEST_F(SigBehaviour, NonceType) {
  const Bytes dg(32, 0xC3);
  for (const bool dsa : {false, true}) {
    SCOPED_TRACE(dsa ? "DSA" : "ECDSA");
    auto sign_twice = [&](unsigned int type, const char* md) {
      std::vector<Bytes> out;
      for (int i = 0; i < 2; ++i) {
        TSRL_PARAM params[] = {
            TSRL_PARAM_construct_uint("nonce-type", &type),
            md != nullptr ? TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(md), 0)
                          : TSRL_PARAM_construct_end(),
            TSRL_PARAM_construct_end()};
        Pctx c = sign_ctx(key(dsa), params);
        if (!c) return out;
        size_t n = 80;
        Bytes sig(n);
        if (EVP_PKEY_sign(c.get(), sig.data(), &n, dg.data(), dg.size()) != 1) return out;
        sig.resize(n);
        out.push_back(sig);
      }
      return out;
    };
    const auto det = sign_twice(1, "SHA2-256");
    ASSERT_EQ(det.size(), 2u);
    EXPECT_EQ(det[0], det[1]);
    const auto rnd = sign_twice(0, "SHA2-256");
    ASSERT_EQ(rnd.size(), 2u);
    EXPECT_NE(rnd[0], rnd[1]);
    EXPECT_TRUE(sign_twice(1, nullptr).empty());
    ERR_clear_error();
  }
}

// During a digest-sign the digest is locked: another name fails, the same one is accepted, a
// different ECDSA digest size fails and DSA lists nothing settable; after the final it may change.
TEST_F(SigBehaviour, DigestLockedDuringDigestSign) {
  for (const bool dsa : {false, true}) {
    SCOPED_TRACE(dsa ? "DSA" : "ECDSA");
    MdCtx md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    ASSERT_EQ(EVP_DigestSignInit_ex(md.get(), &pctx, "SHA2-256", ctx_, nullptr, key(dsa), nullptr),
              1);
    ERR_clear_error();
    EXPECT_EQ(set_digest(pctx, "SHA2-384"), 0);
    if (!dsa) {
      EXPECT_EQ(errors().back(), err(PROV_R_DIGEST_NOT_ALLOWED, "digest SHA2-384 != SHA2-256"));
      EXPECT_EQ(set_digest(pctx, "SHA2-256"), 1);
      size_t size = 48;
      TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t("digest-size", &size),
                        TSRL_PARAM_construct_end()};
      EXPECT_EQ(EVP_PKEY_CTX_set_params(pctx, p), 0);
      size = 32;
      EXPECT_EQ(EVP_PKEY_CTX_set_params(pctx, p), 1);
    } else {
      const TSRL_PARAM* list = EVP_PKEY_CTX_settable_params(pctx);
      EXPECT_TRUE(list == nullptr || list[0].key == nullptr);
    }
    ERR_clear_error();
    const Bytes msg = bytes_of("locked digest");
    ASSERT_EQ(EVP_DigestSignUpdate(md.get(), msg.data(), msg.size()), 1);
    size_t n = 0;
    ASSERT_EQ(EVP_DigestSignFinal(md.get(), nullptr, &n), 1);
    Bytes sig(n);
    ASSERT_EQ(EVP_DigestSignFinal(md.get(), sig.data(), &n), 1);
    sig.resize(n);
    EXPECT_EQ(digest_verify(ctx_, key(dsa), "SHA2-256", msg, sig), 1);
    EXPECT_NE(digest_verify(ctx_, key(dsa), "SHA2-384", msg, sig), 1);
    if (!dsa) {
      EXPECT_EQ(set_digest(pctx, "SHA2-384"), 1);
      EXPECT_EQ(digest_of(pctx), "SHA2-384");
    }
  }
}

// A digest-sign context copied mid-stream goes on independently; a verify-message context copy
// keeps its own expected signature.
TEST_F(SigBehaviour, CopiesAreIndependent) {
  for (const bool dsa : {false, true}) {
    SCOPED_TRACE(dsa ? "DSA" : "ECDSA");
    MdCtx a(EVP_MD_CTX_new()), b(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestSignInit_ex(a.get(), nullptr, "SHA2-384", ctx_, nullptr, key(dsa), nullptr),
              1);
    const Bytes head = bytes_of("common head "), ta = bytes_of("tail a"), tb = bytes_of("tail b");
    ASSERT_EQ(EVP_DigestSignUpdate(a.get(), head.data(), head.size()), 1);
    ASSERT_EQ(EVP_MD_CTX_copy_ex(b.get(), a.get()), 1);
    ASSERT_EQ(EVP_DigestSignUpdate(a.get(), ta.data(), ta.size()), 1);
    ASSERT_EQ(EVP_DigestSignUpdate(b.get(), tb.data(), tb.size()), 1);
    Bytes sa(80), sb(80);
    size_t na = sa.size(), nb = sb.size();
    ASSERT_EQ(EVP_DigestSignFinal(a.get(), sa.data(), &na), 1);
    ASSERT_EQ(EVP_DigestSignFinal(b.get(), sb.data(), &nb), 1);
    sa.resize(na);
    sb.resize(nb);
    Bytes ma = head, mb = head;
    ma.insert(ma.end(), ta.begin(), ta.end());
    mb.insert(mb.end(), tb.begin(), tb.end());
    EXPECT_EQ(digest_verify(ctx_, key(dsa), "SHA2-384", ma, sa), 1);
    EXPECT_EQ(digest_verify(ctx_, key(dsa), "SHA2-384", mb, sb), 1);

    const std::string alg = dsa ? "DSA-SHA2-384" : "ECDSA-SHA2-384";
    SigAlg s(EVP_SIGNATURE_fetch(ctx_, alg.c_str(), nullptr));
    Pctx v(EVP_PKEY_CTX_new_from_pkey(ctx_, key(dsa), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_message_init(v.get(), s.get(), nullptr), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_signature(v.get(), sa.data(), sa.size()), 1);
    ASSERT_EQ(EVP_PKEY_verify_message_update(v.get(), ma.data(), ma.size()), 1);
    Pctx w(EVP_PKEY_CTX_dup(v.get()));
    ASSERT_TRUE(w);
    // The copy's signature is replaced; the source's is not.
    ASSERT_EQ(EVP_PKEY_CTX_set_signature(w.get(), sb.data(), sb.size()), 1);
    EXPECT_EQ(EVP_PKEY_verify_message_final(v.get()), 1);
    EXPECT_NE(EVP_PKEY_verify_message_final(w.get()), 1);
    ERR_clear_error();
  }
}

// The fixed-digest algorithms: their digest stays, a ready digest of another length and a key of
// the other family are refused, a one-shot sign over the message works, and only a verify-message
// context lists the signature as settable.
TEST_F(SigBehaviour, FixedDigestAlgorithms) {
  for (const bool dsa : {false, true}) {
    SCOPED_TRACE(dsa ? "DSA" : "ECDSA");
    const std::string alg = dsa ? "DSA-SHA2-256" : "ECDSA-SHA2-256";
    SigAlg s(EVP_SIGNATURE_fetch(ctx_, alg.c_str(), nullptr));
    ASSERT_TRUE(s);
    Pctx other(EVP_PKEY_CTX_new_from_pkey(ctx_, key(!dsa), nullptr));
    EXPECT_NE(EVP_PKEY_sign_message_init(other.get(), s.get(), nullptr), 1);
    ERR_clear_error();

    Pctx c(EVP_PKEY_CTX_new_from_pkey(ctx_, key(dsa), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_init_ex2(c.get(), s.get(), nullptr), 1);
    EXPECT_EQ(EVP_PKEY_CTX_settable_params(c.get()), nullptr);
    (void)set_digest(c.get(), "SHA2-512");
    ERR_clear_error();
    EXPECT_EQ(digest_of(c.get()), "SHA2-256");
    const Bytes msg = bytes_of("fixed digest message");
    const Bytes dg = md_digest(ctx_, "SHA2-256", msg);
    Bytes sig(80);
    size_t n = sig.size();
    const Bytes wrong(48, 1);
    EXPECT_NE(EVP_PKEY_sign(c.get(), sig.data(), &n, wrong.data(), wrong.size()), 1);
    n = sig.size();
    ASSERT_EQ(EVP_PKEY_sign(c.get(), sig.data(), &n, dg.data(), dg.size()), 1);
    sig.resize(n);
    EXPECT_EQ(digest_verify(ctx_, key(dsa), "SHA2-256", msg, sig), 1);

    // Sign-message with the message in one call.
    Pctx m(EVP_PKEY_CTX_new_from_pkey(ctx_, key(dsa), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_message_init(m.get(), s.get(), nullptr), 1);
    Bytes sig2(80);
    n = sig2.size();
    ASSERT_EQ(EVP_PKEY_sign(m.get(), sig2.data(), &n, msg.data(), msg.size()), 1);
    sig2.resize(n);
    EXPECT_EQ(message_verify(ctx_, key(dsa), alg, msg, sig2), 1);
    Bytes changed = msg;
    changed[0] ^= 1;
    EXPECT_EQ(message_verify(ctx_, key(dsa), alg, changed, sig2), 0);

    // One-shot verify in a verify-message operation takes the message.
    Pctx v(EVP_PKEY_CTX_new_from_pkey(ctx_, key(dsa), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_message_init(v.get(), s.get(), nullptr), 1);
    const TSRL_PARAM* list = EVP_PKEY_CTX_settable_params(v.get());
    ASSERT_NE(list, nullptr);
    EXPECT_NE(TSRL_PARAM_locate_const(list, "signature"), nullptr);
    EXPECT_EQ(EVP_PKEY_verify(v.get(), sig2.data(), sig2.size(), msg.data(), msg.size()), 1);
    ERR_clear_error();
  }
}

// A DSA signature with a byte appended is not strict DER (-1); ECDSA reports a cut or changed
// signature as invalid or an error, never valid.
TEST_F(SigBehaviour, MalformedSignatures) {
  for (const bool dsa : {false, true}) {
    SCOPED_TRACE(dsa ? "DSA" : "ECDSA");
    const Bytes msg = bytes_of("malformed");
    const Bytes sig = digest_sign(ctx_, key(dsa), "SHA2-256", msg);
    ASSERT_FALSE(sig.empty());
    ASSERT_EQ(digest_verify(ctx_, key(dsa), "SHA2-256", msg, sig), 1);
    Bytes extra = sig;
    extra.push_back(0);
    const int r = digest_verify(ctx_, key(dsa), "SHA2-256", msg, extra);
    if (dsa)
      EXPECT_EQ(r, -1);
    else
      EXPECT_TRUE(r == 0 || r == -1) << r;
    Bytes cut(sig.begin(), sig.end() - 1);
    const int rc = digest_verify(ctx_, key(dsa), "SHA2-256", msg, cut);
    EXPECT_TRUE(rc == 0 || rc == -1) << rc;
    Bytes flipped = sig;
    flipped.back() ^= 0x01;
    EXPECT_EQ(digest_verify(ctx_, key(dsa), "SHA2-256", msg, flipped), 0);
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace tsrl::test::dsasig

namespace tsrl::test::dsasig {
namespace {

std::vector<std::string> names_of(const TSRL_PARAM* list) {
  std::vector<std::string> out;
  for (; list != nullptr && list->key != nullptr; ++list) out.push_back(list->key);
  return out;
}

// Where the two algorithms' lists differ: ECDSA names "digest-size" and an ignored "kat", DSA
// neither.
TEST_F(SigBehaviour, ListsDifferAsEachAlgorithmStates) {
  struct Row {
    bool dsa;
    std::vector<std::string> gettable, settable;
  };
  const Row rows[] = {
      {false,
       {"algorithm-id", "digest-size", "digest", "nonce-type"},
       {"digest", "digest-size", "properties", "kat", "nonce-type"}},
      {true, {"algorithm-id", "digest", "nonce-type"}, {"digest", "properties", "nonce-type"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dsa ? "DSA" : "ECDSA");
    Pctx c = sign_ctx(key(r.dsa), nullptr);
    ASSERT_TRUE(c);
    EXPECT_EQ(names_of(EVP_PKEY_CTX_gettable_params(c.get())), r.gettable);
    EXPECT_EQ(names_of(EVP_PKEY_CTX_settable_params(c.get())), r.settable);
  }
}

}  // namespace
}  // namespace tsrl::test::dsasig
