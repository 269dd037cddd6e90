// PKCS#7 content infos: certtool's messages decoded and re-encoded to the same bytes, the bodies
// each content type starts with, the detached state, the two encodings of signed attributes,
// the PEM form, the context an object hands to its parts, and damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/asn1.h"
#include "internal/pkcs7.h"
#include "pkcs7/pk7_fixture.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test::pk7 {
namespace {

class Pkcs7Test : public LibCtxTest {
 protected:
  // Several tests end with errors they provoked still queued. Clearing them first lets the base
  // class tear down with an empty queue.
  void TearDown() override {
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
};

// Peeking leaves the entry queued, and a call that succeeds need not remove it. Clear the queue
// before the call under test, or an older reason may be read.
int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

// An absent list counts as empty.
int count(const TESSREL_STACK* sk) { return sk != nullptr ? TESSREL_sk_num(sk) : 0; }

TEST_F(Pkcs7Test, CerttoolMessagesRoundTrip) {
  struct Case {
    const char* file;
    int certs, crls, signers;
    bool detached;
  };
  // certs_only.der has no signer and no inner content, so it counts as detached although nothing
  // in it is signed.
  const Case cases[] = {
      {"signed_attached.der", 1, 0, 1, false},
      {"signed_detached.der", 1, 0, 1, true},
      {"signed_time.der", 1, 0, 1, false},
      {"certs_only.der", 1, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes der = data_file(c.file);
    Pkcs7Ptr p7 = decode(der);
    ASSERT_TRUE(p7);
    EXPECT_EQ(OBJ_obj2nid(p7->type), NID_pkcs7_signedData);
    EXPECT_EQ(PKCS7_type_is_other(p7.get()), 0);
    // Comparing whole encodings catches a lost field, a changed length or a reordered list without
    // naming the fields one by one.
    EXPECT_EQ(encode(p7.get()), der);
    const PKCS7_SIGNED* s = p7->d.sign;
    EXPECT_EQ(count(s->cert), c.certs);
    EXPECT_EQ(count(s->crl), c.crls);
    EXPECT_EQ(count(s->signer_info), c.signers);
    EXPECT_EQ(PKCS7_get_detached(p7.get()), c.detached ? 1 : 0);
    EXPECT_EQ(p7->detached, c.detached ? 1 : 0);
    // The inner string exists in attached messages alone; in the detached rows there is nothing to
    // compare with content.txt.
    if (!c.detached) {
      ASN1_OCTET_STRING* inner = PKCS7_get_octet_string(s->contents);
      ASSERT_NE(inner, nullptr);
      const Bytes content = data_file("content.txt");
      EXPECT_EQ(Bytes(inner->data, inner->data + inner->length), content);
    }
  }
  // A signer's identifier names the certificate that came with it.
  Pkcs7Ptr p7 = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(p7);
  // Reading d.sign and element 0 relies on what the loop showed for this file: signedData with one
  // signer and one certificate.
  auto* si = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(p7->d.sign->signer_info, 0));
  auto* cert = static_cast<X509*>(TESSREL_sk_value(p7->d.sign->cert, 0));
  EXPECT_EQ(X509_NAME_cmp(si->issuer_and_serial->issuer, X509_get_issuer_name(cert)), 0);
  EXPECT_EQ(ASN1_INTEGER_cmp(si->issuer_and_serial->serial, X509_get_serialNumber(cert)), 0);
  EXPECT_EQ(ASN1_INTEGER_get(si->version), 1);
}

TEST_F(Pkcs7Test, SetTypeMakesEachBody) {
  struct Case {
    int nid;
    long version;  // -1: no version (data)
    bool encrypted_content;
  };
  const Case cases[] = {
      {NID_pkcs7_data, -1, false},        {NID_pkcs7_signedData, 1, false},
      {NID_pkcs7_envelopedData, 0, true}, {NID_pkcs7_signedAndEnvelopedData, 1, true},
      {NID_pkcs7_digestData, 0, false},   {NID_pkcs7_encryptedData, 0, true},
  };
  // One object through every type in turn: each change frees the previous body (the address
  // suites catch a leak here).
  Pkcs7Ptr p7(PKCS7_new());
  ASSERT_TRUE(p7);
  // The second round adds the step from the last type in the table back to the first, so data is
  // also set over an existing body.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.nid);
      ASSERT_EQ(PKCS7_set_type(p7.get(), c.nid), 1);
      EXPECT_EQ(OBJ_obj2nid(p7->type), c.nid);
      ASSERT_NE(p7->d.ptr, nullptr);
      const PKCS7_ENC_CONTENT* ec = nullptr;
      // Both start values stand for "this body has none". Plain data leaves them untouched and so
      // matches the -1 and false in its row.
      long version = -1;
      // The body is a union, so the type decides which member may be read. A new row in the table
      // needs its own case here, or it would be read as data.
      switch (c.nid) {
        case NID_pkcs7_signedData:
          version = ASN1_INTEGER_get(p7->d.sign->version);
          break;
        case NID_pkcs7_envelopedData:
          version = ASN1_INTEGER_get(p7->d.enveloped->version);
          ec = p7->d.enveloped->enc_data;
          break;
        case NID_pkcs7_signedAndEnvelopedData:
          version = ASN1_INTEGER_get(p7->d.signed_and_enveloped->version);
          ec = p7->d.signed_and_enveloped->enc_data;
          break;
        case NID_pkcs7_digestData:
          version = ASN1_INTEGER_get(p7->d.digest->version);
          break;
        case NID_pkcs7_encryptedData:
          version = ASN1_INTEGER_get(p7->d.encrypted->version);
          ec = p7->d.encrypted->enc_data;
          break;
        default:
          EXPECT_EQ(p7->d.data->length, 0);
          break;
      }
      EXPECT_EQ(version, c.version);
      EXPECT_EQ(ec != nullptr, c.encrypted_content);
      if (ec != nullptr) {
        EXPECT_EQ(OBJ_obj2nid(ec->content_type), NID_pkcs7_data);
        const ASN1_OBJECT* alg = nullptr;
        X509_ALGOR_get0(&alg, nullptr, nullptr, ec->algorithm);
        // The algorithm structure is already there but names no cipher yet, so its identifier
        // reads as undefined.
        EXPECT_EQ(OBJ_obj2nid(alg), NID_undef);
        // Compared by address: the encrypted part refers to the context inside the outer object
        // and holds no copy, so it depends on that object staying alive.
        EXPECT_EQ(ec->ctx, &p7->ctx);
      }
    }
  }
  ERR_clear_error();
  // The refused call comes after the loop, so the body that must survive it is encryptedData, the
  // last row.
  EXPECT_EQ(PKCS7_set_type(p7.get(), 27), 0);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_PKCS7);
  EXPECT_EQ(last_reason(), PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
  // The failed call left the last body alone.
  EXPECT_EQ(OBJ_obj2nid(p7->type), NID_pkcs7_encryptedData);
  ASSERT_NE(p7->d.encrypted, nullptr);
}

TEST_F(Pkcs7Test, DetachedState) {
  Pkcs7Ptr p7 = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(p7);
  ASSERT_EQ(PKCS7_get_detached(p7.get()), 0);
  EXPECT_EQ(PKCS7_set_detached(p7.get(), 1), 1);
  // Detaching drops the inner string itself, not just a flag, so the content can't be brought back
  // by clearing the state.
  EXPECT_EQ(p7->d.sign->contents->d.data, nullptr);
  EXPECT_EQ(PKCS7_get_detached(p7.get()), 1);
  // The inner content info is now the bare type, as in certtool's detached signature.
  const Bytes bare = {0x30, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
  EXPECT_EQ(encode(p7->d.sign->contents), bare);
  Pkcs7Ptr detached = decode(data_file("signed_detached.der"));
  ASSERT_TRUE(detached);
  // The same bytes are expected from a message that was made detached, so detaching afterwards and
  // signing detached lead to one encoding.
  EXPECT_EQ(encode(detached->d.sign->contents), bare);

  // Only signed objects have the state; unknown operations are refused.
  Pkcs7Ptr data(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(data.get(), NID_pkcs7_data), 1);
  ERR_clear_error();
  // Zero is also the answer for an attached signature, as seen above. The queued reason is what
  // tells "not detached" from "does not apply".
  EXPECT_EQ(PKCS7_get_detached(data.get()), 0);
  EXPECT_EQ(last_reason(), PKCS7_R_OPERATION_NOT_SUPPORTED_ON_THIS_TYPE);
  EXPECT_EQ(PKCS7_set_detached(data.get(), 1), 0);
  EXPECT_EQ(last_reason(), PKCS7_R_OPERATION_NOT_SUPPORTED_ON_THIS_TYPE);
  // Asked of a signed object, which does support the detached operations, so the refusal is about
  // the operation number and not the type.
  EXPECT_EQ(PKCS7_ctrl(p7.get(), 99, 0, nullptr), 0);
  EXPECT_EQ(last_reason(), PKCS7_R_UNKNOWN_OPERATION);
}

TEST_F(Pkcs7Test, ContentSetters) {
  for (int outer : {NID_pkcs7_signedData, NID_pkcs7_digestData}) {
    SCOPED_TRACE(outer);
    Pkcs7Ptr p7(PKCS7_new());
    ASSERT_EQ(PKCS7_set_type(p7.get(), outer), 1);
    ASSERT_EQ(PKCS7_content_new(p7.get(), NID_pkcs7_data), 1);
    // A second inner content replaces (and frees) the first.
    ASSERT_EQ(PKCS7_content_new(p7.get(), NID_pkcs7_data), 1);
    // The two outer types keep their inner content in different union members, so the pointer is
    // chosen by the type that was set.
    PKCS7* inner = outer == NID_pkcs7_signedData ? p7->d.sign->contents : p7->d.digest->contents;
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(OBJ_obj2nid(inner->type), NID_pkcs7_data);
    ASSERT_NE(PKCS7_get_octet_string(inner), nullptr);
    EXPECT_EQ(PKCS7_content_new(p7.get(), 27), 0);
  }
  Pkcs7Ptr env(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(env.get(), NID_pkcs7_envelopedData), 1);
  ERR_clear_error();
  // Enveloped data carries encrypted content in place of an inner content info, so there is no
  // slot to fill and no octet string to hand out.
  EXPECT_EQ(PKCS7_content_new(env.get(), NID_pkcs7_data), 0);
  EXPECT_EQ(last_reason(), PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
  EXPECT_EQ(PKCS7_get_octet_string(env.get()), nullptr);

  // Content of another type: an OCTET STRING is handed out, anything else is not.
  Pkcs7Ptr other(PKCS7_new());
  ASN1_TYPE* any = ASN1_TYPE_new();
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASSERT_EQ(ASN1_OCTET_STRING_set(os, reinterpret_cast<const unsigned char*>("abc"), 3), 1);
  ASN1_TYPE_set(any, V_ASN1_OCTET_STRING, os);
  // From here the object owns any, which in turn holds os, so the test frees neither of them.
  ASSERT_EQ(PKCS7_set0_type_other(other.get(), NID_id_smime_ct_TSTInfo, any), 1);
  EXPECT_EQ(PKCS7_type_is_other(other.get()), 1);
  // Equal pointers show that the stored string itself is handed out. The caller must not free it.
  EXPECT_EQ(PKCS7_get_octet_string(other.get()), os);
  const Bytes der = encode(other.get());
  Pkcs7Ptr back = decode(der);
  ASSERT_TRUE(back);
  EXPECT_EQ(encode(back.get()), der);
  ASN1_TYPE* nul = ASN1_TYPE_new();
  ASN1_TYPE_set(nul, V_ASN1_NULL, nullptr);
  ASSERT_EQ(PKCS7_set0_type_other(other.get(), NID_id_smime_ct_TSTInfo, nul), 1);
  EXPECT_EQ(PKCS7_get_octet_string(other.get()), nullptr);
}

// The length is taken through std::string, so a value ends at its first zero byte. The attribute
// takes over the string, and the caller owns the attribute.
X509_ATTRIBUTE* octet_attr(int nid, const char* value) {
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, reinterpret_cast<const unsigned char*>(value),
                        static_cast<int>(std::string(value).size()));
  return X509_ATTRIBUTE_create(nid, V_ASN1_OCTET_STRING, os);
}

TEST_F(Pkcs7Test, SignedAttributeEncodings) {
  // A received list is re-created in its received order, under the SET tag.
  Pkcs7Ptr p7 = decode(data_file("signed_time.der"));
  ASSERT_TRUE(p7);
  auto* si = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(p7->d.sign->signer_info, 0));
  // With fewer than two attributes there would be no order to preserve, and the comparison below
  // would prove little.
  ASSERT_GE(TESSREL_sk_num(si->auth_attr), 2);
  const Bytes verify = item_der(si->auth_attr, PKCS7_ATTR_VERIFY_it());
  ASSERT_FALSE(verify.empty());
  EXPECT_EQ(verify[0], 0x31);
  const Bytes whole = data_file("signed_time.der");
  // The same bytes appear in the message under the [0] tag.
  Bytes tagged = verify;
  // The two forms differ in their first byte alone; length and contents are the same. Swapping the
  // tag is therefore enough to find the list in the message.
  tagged[0] = 0xa0;
  EXPECT_NE(std::search(whole.begin(), whole.end(), tagged.begin(), tagged.end()), whole.end());

  // A list out of DER order is sorted by the signing encoding, which keeps the sorted order.
  TESSREL_STACK* attrs = TESSREL_sk_new_null();
  ASSERT_NE(attrs, nullptr);
  // Both attributes have the same type, so their encodings first differ in the outer length byte.
  // The 17-character value makes it 16 larger than "a" does, so "a" sorts first although it is
  // pushed second.
  TESSREL_sk_push(attrs, octet_attr(NID_messageDigest, "longer value here"));
  TESSREL_sk_push(attrs, octet_attr(NID_messageDigest, "a"));
  // This has to be taken before the signing encoding, which reorders the list itself. Afterwards
  // the original order is gone.
  const Bytes before = item_der(attrs, PKCS7_ATTR_VERIFY_it());
  const Bytes signing = item_der(attrs, PKCS7_ATTR_SIGN_it());
  EXPECT_NE(before, signing);
  // The verify encoding does not sort, so matching the signing bytes now proves that the stack was
  // rearranged and not just the output.
  EXPECT_EQ(item_der(attrs, PKCS7_ATTR_VERIFY_it()), signing);
  auto* first = static_cast<X509_ATTRIBUTE*>(TESSREL_sk_value(attrs, 0));
  const ASN1_TYPE* v = X509_ATTRIBUTE_get0_type(first, 0);
  ASSERT_NE(v, nullptr);
  // Length 1 identifies "a", which has moved to the front.
  EXPECT_EQ(v->value.octet_string->length, 1);
  // The list owns the attributes pushed above, so they are freed along with it.
  TESSREL_sk_pop_free(attrs, reinterpret_cast<void (*)(void*)>(X509_ATTRIBUTE_free));
}

TEST_F(Pkcs7Test, PemAndPrinting) {
  BioPtr in(BIO_new_file(data_path("signed_attached.pem").c_str(), "r"));
  ASSERT_TRUE(in);
  Pkcs7Ptr p7(PEM_read_bio_PKCS7(in.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(p7);
  EXPECT_EQ(OBJ_obj2nid(p7->type), NID_pkcs7_signedData);
  BioPtr mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_PKCS7(mem.get(), p7.get()), 1);
  const Bytes pem = mem_contents(mem.get());
  const std::string text(pem.begin(), pem.end());
  // A reverse search limited to position 0 can match at the very start alone, which makes this a
  // "starts with" test.
  EXPECT_EQ(text.rfind("-----BEGIN PKCS7-----\n", 0), 0u);
  // The whole text must match, so line lengths and the final newline count as well as the data.
  EXPECT_EQ(text, read_file(data_path("signed_attached.pem")));

  BioPtr out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PKCS7_print_ctx(out.get(), p7.get(), 0, nullptr), 1);
  const Bytes printed = mem_contents(out.get());
  const std::string shown(printed.begin(), printed.end());
  // Fragments are checked rather than the full output, so the printer's layout may change without
  // breaking the test.
  EXPECT_NE(shown.find("PKCS7"), std::string::npos);
  EXPECT_NE(shown.find("signer_info"), std::string::npos);
  EXPECT_NE(shown.find("PKCS7 Unit Signer"), std::string::npos);
}

TEST_F(Pkcs7Test, ContextReachesTheParts) {
  Pkcs7Ptr holder(PKCS7_new_ex(ctx_, "provider=default"));
  ASSERT_TRUE(holder);
  // decode returns a new handle for the same object. If holder kept its pointer, the object would
  // be freed twice.
  PKCS7* raw = holder.release();
  Pkcs7Ptr p7 = decode(data_file("signed_attached.der"), raw);
  ASSERT_TRUE(p7);
  // Getting the same address back shows that decoding filled the prepared object, which is how the
  // context set at creation is still there afterwards.
  ASSERT_EQ(p7.get(), raw);
  const PKCS7_CTX* ctx = tsrl_pkcs7_get0_ctx(p7.get());
  EXPECT_EQ(tsrl_pkcs7_ctx_get0_libctx(ctx), ctx_);
  EXPECT_STREQ(tsrl_pkcs7_ctx_get0_propq(ctx), "provider=default");
  auto* si = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(p7->d.sign->signer_info, 0));
  // The signer refers to the context of its outer object by address, so a later change there is
  // seen by the signer too.
  EXPECT_EQ(si->ctx, ctx);

  // A copy has no context; propagation gives it one of its own.
  Pkcs7Ptr dup(PKCS7_dup(p7.get()));
  ASSERT_TRUE(dup);
  EXPECT_EQ(encode(dup.get()), encode(p7.get()));
  EXPECT_EQ(tsrl_pkcs7_ctx_get0_libctx(tsrl_pkcs7_get0_ctx(dup.get())), nullptr);
  EXPECT_EQ(tsrl_pkcs7_ctx_get0_propq(tsrl_pkcs7_get0_ctx(dup.get())), nullptr);
  ASSERT_EQ(tsrl_pkcs7_ctx_propagate(p7.get(), dup.get()), 1);
  EXPECT_EQ(dup->ctx.libctx, ctx_);
  ASSERT_NE(dup->ctx.propq, nullptr);
  // The text is equal but the address differs: each object has its own property string and can be
  // freed without harming the other.
  EXPECT_NE(dup->ctx.propq, p7->ctx.propq);
  EXPECT_STREQ(dup->ctx.propq, "provider=default");
  auto* dsi = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(dup->d.sign->signer_info, 0));
  // Propagation also has to point the parts at the new owner. A signer still tied to p7's context
  // would be left dangling once p7 is freed.
  EXPECT_EQ(dsi->ctx, &dup->ctx);
  // A null query clears the stored string and still counts as success.
  ASSERT_EQ(tsrl_pkcs7_set1_propq(dup.get(), nullptr), 1);
  EXPECT_EQ(dup->ctx.propq, nullptr);
  EXPECT_EQ(tsrl_pkcs7_get0_ctx(nullptr), nullptr);
  EXPECT_EQ(tsrl_pkcs7_ctx_get0_propq(nullptr), nullptr);
}

TEST_F(Pkcs7Test, StreamChoosesTheContentString) {
  Pkcs7Ptr p7 = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(p7);
  unsigned char** boundary = nullptr;
  ASSERT_EQ(PKCS7_stream(&boundary, p7.get()), 1);
  ASN1_OCTET_STRING* inner = p7->d.sign->contents->d.data;
  // The caller receives the address of the string's data pointer, not the data, so the encoder can
  // set that pointer itself later.
  EXPECT_EQ(boundary, &inner->data);
  EXPECT_NE(inner->flags & ASN1_STRING_FLAG_NDEF, 0);
  // While marked the string's bytes belong to the streaming encoder, not to the string.
  inner->flags &= ~ASN1_STRING_FLAG_NDEF;
  Pkcs7Ptr detached = decode(data_file("signed_detached.der"));
  ASSERT_TRUE(detached);
  // A detached message has no content string to stream into, so the call reports failure.
  EXPECT_EQ(PKCS7_stream(&boundary, detached.get()), 0);
  Pkcs7Ptr env(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(env.get(), NID_pkcs7_envelopedData), 1);
  ASSERT_EQ(PKCS7_stream(&boundary, env.get()), 1);
  // For enveloped data the streamed string is the ciphertext, which must exist after the call even
  // though nothing has been encrypted yet.
  ASSERT_NE(env->d.enveloped->enc_data->enc_data, nullptr);
  EXPECT_EQ(boundary, &env->d.enveloped->enc_data->enc_data->data);
  Pkcs7Ptr dig(PKCS7_new());
  ASSERT_EQ(PKCS7_set_type(dig.get(), NID_pkcs7_digestData), 1);
  EXPECT_EQ(PKCS7_stream(&boundary, dig.get()), 0);
}

TEST_F(Pkcs7Test, DamagedInputIsRefused) {
  const Bytes der = data_file("signed_time.der");
  // Runs from the empty input up to one byte short of the full message. The outer length always
  // promises more than is there, so no prefix may decode.
  for (size_t n = 0; n < der.size(); ++n) {
    // A copy of exactly n bytes, rather than a shorter length over the full buffer, lets an
    // address checker notice a read past the cut.
    Bytes cut(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(n));
    const unsigned char* p = cut.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(n));
    EXPECT_EQ(p7, nullptr) << "prefix of " << n << " bytes";
    PKCS7_free(p7);
  }
  // Flipped bytes either fail or decode to something that encodes again.
  for (size_t i = 0; i < der.size(); i += 7) {
    Bytes bad = der;
    bad[i] ^= 0x5a;
    const unsigned char* p = bad.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(bad.size()));
    if (p7 != nullptr) {
      // A changed byte inside a value, such as a signature, can still be well formed. Success is
      // therefore allowed, and the result only has to encode to something.
      EXPECT_FALSE(encode(p7).empty());
    }
    PKCS7_free(p7);
  }
}

}  // namespace
}  // namespace tsrl::test::pk7
