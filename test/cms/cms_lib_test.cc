// The content-info library: data content written through the content chain, the detached and
// pending states, content types, certificate and CRL lists, the context a decoded message
// keeps, the PEM, streamed and S/MIME forms, the reason texts, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cms/cms_der.h"
#include "cms/cms_fixture.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "support/err_peek.h"
#include "tessrel/objects.h"

namespace tsrl::test::cms {
namespace {

class CmsLibTest : public LibCtxTest {
 protected:
  // Several tests end on a call that fails on purpose, so the error queue is emptied before the
  // base class does its own teardown.
  void TearDown() override {
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
};

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Gives empty Bytes for a type with no content position, for absent content and for a zero-length
// string alike. Tests that must tell these apart use CMS_is_detached or look at the position
// itself.
Bytes content_of(CMS_ContentInfo* cms) {
  ASN1_OCTET_STRING** pos = CMS_get0_content(cms);
  if (pos == nullptr || *pos == nullptr) return {};
  return Bytes((*pos)->data, (*pos)->data + (*pos)->length);
}

// A SignedData with no certificates, and an EnvelopedData without originatorInfo.
Bytes bare_signed() {
  // The fields in order are version 1, an empty set of digest algorithms, an inner type with no
  // content, and an empty set of signers. The optional certificate and CRL fields are left out, so
  // the decoded message starts with no certificate list.
  return content_info(kOidSigned, tlv(0x30, cat({from_hex("020101"), tlv(0x31, Bytes{}),
                                                 tlv(0x30, oid(kOidData)), tlv(0x31, Bytes{})})));
}
Bytes bare_enveloped() {
  // The recipient is named by an empty issuer name and serial number 5, which is enough for
  // decoding; no test here decrypts the message.
  const Bytes ias = tlv(0x30, cat({tlv(0x30, Bytes{}), from_hex("020105")}));
  const Bytes ktri =
      tlv(0x30, cat({from_hex("020100"), ias, tlv(0x30, oid(from_hex("2a864886f70d010101"))),
                     tlv(0x04, from_hex("aa"))}));
  // The encrypted content is four raw bytes under the implicit tag [0], after an algorithm whose
  // parameter is a 16-byte IV. ContentTypes reads the same four bytes back.
  const Bytes eci =
      tlv(0x30, cat({oid(kOidData), tlv(0x30, cat({oid(kOidAes128Cbc), tlv(0x04, Bytes(16, 7))})),
                     tlv(0x80, from_hex("00112233"))}));
  // The recipient set follows the version directly. An originatorInfo would stand between them,
  // and CertificateLists depends on its absence.
  return content_info(kOidEnveloped, tlv(0x30, cat({from_hex("020100"), tlv(0x31, ktri), eci})));
}

TEST_F(CmsLibTest, DataContentIsWrittenThroughTheChain) {
  CmsPtr cms(tsrl_cms_Data_create(nullptr, nullptr));
  ASSERT_TRUE(cms);
  EXPECT_EQ(CMS_is_detached(cms.get()), 0);
  // A new message has an octet string in place, so it is not detached, but the CONT flag marks its
  // bytes as still to come. CMS_dataFinal clears the flag once it has stored them.
  EXPECT_EQ((*CMS_get0_content(cms.get()))->flags & ASN1_STRING_FLAG_CONT, ASN1_STRING_FLAG_CONT);
  // With no sink supplied and the content pending, the chain ends in a memory BIO that collects
  // the writes for CMS_dataFinal to take over.
  BIO* chain = CMS_dataInit(cms.get(), nullptr);
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(BIO_write(chain, "hel", 3), 3);
  ASSERT_EQ(BIO_write(chain, "lo", 2), 2);
  ASSERT_EQ(CMS_dataFinal(cms.get(), chain), 1);
  // The chain goes before the message is encoded, so the content must by now belong to the message
  // and not to the memory BIO.
  BIO_free_all(chain);
  EXPECT_EQ((*CMS_get0_content(cms.get()))->flags & ASN1_STRING_FLAG_CONT, 0);
  // The lengths add up from the inside: 5 content bytes make a 7-byte octet string (04 05), the
  // [0] wrapper makes that 9 (a0 07), and with the 11-byte type OID the sequence holds 20, which
  // is 0x14.
  EXPECT_EQ(to_hex(encode(cms.get())),
            "30140609"
            "2a864886f70d010701"
            "a0070405"
            "68656c6c6f");

  // Content supplied by the caller goes into the caller's sink and is not freed here.
  CmsPtr decoded = decode(encode(cms.get()));
  ASSERT_TRUE(decoded);
  // The decoded content is not pending, so this time the chain is a source: reading from it yields
  // the stored bytes.
  BIO* in = CMS_dataInit(decoded.get(), nullptr);
  ASSERT_NE(in, nullptr);
  char buf[16] = {};
  EXPECT_EQ(BIO_read(in, buf, sizeof(buf)), 5);
  EXPECT_STREQ(buf, "hello");
  BIO_free_all(in);
  BioPtr mine(BIO_new(BIO_s_mem()));
  // Plain data needs no filter in front of the sink, so the same BIO comes back and stays owned by
  // its BioPtr. Wrapping the result in a second owner would free it twice.
  EXPECT_EQ(CMS_dataInit(decoded.get(), mine.get()), mine.get());
}

TEST_F(CmsLibTest, DetachedAndEmbeddedContent) {
  CmsPtr detached = decode(data_file("signed_detached.der"));
  ASSERT_TRUE(detached);
  EXPECT_EQ(CMS_is_detached(detached.get()), 1);
  // Turning detached off puts an empty pending string where there was none. The flags are compared
  // for equality, so no flag besides CONT may be set.
  ASSERT_EQ(CMS_set_detached(detached.get(), 0), 1);
  EXPECT_EQ(CMS_is_detached(detached.get()), 0);
  EXPECT_EQ((*CMS_get0_content(detached.get()))->flags, ASN1_STRING_FLAG_CONT);

  CmsPtr attached = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(attached);
  EXPECT_EQ(CMS_is_detached(attached.get()), 0);
  EXPECT_EQ(as_text(content_of(attached.get())), as_text(data_file("content.txt")));
  // Turning detached on drops the embedded string. The encoding then leaves the content out, which
  // the round trip below confirms.
  ASSERT_EQ(CMS_set_detached(attached.get(), 1), 1);
  EXPECT_EQ(CMS_is_detached(attached.get()), 1);
  CmsPtr again = decode(encode(attached.get()));
  ASSERT_TRUE(again);
  EXPECT_EQ(CMS_is_detached(again.get()), 1);

  // The content here is the INTEGER 5, so there is no octet string to be present or absent. The
  // query answers -1 instead of 0 or 1, and the setter fails.
  CmsPtr other = decode(content_info(from_hex("2a0304"), from_hex("020105")));
  ASSERT_TRUE(other);
  EXPECT_EQ(CMS_is_detached(other.get()), -1);
  EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_CONTENT_TYPE);
  EXPECT_EQ(CMS_set_detached(other.get(), 1), 0);
  // An unknown type whose content is an OCTET STRING has that string as its content.
  CmsPtr octets = decode(content_info(from_hex("2a0304"), tlv(0x04, {'o', 'k'})));
  ASSERT_TRUE(octets);
  EXPECT_EQ(as_text(content_of(octets.get())), "ok");
}

TEST_F(CmsLibTest, ContentTypes) {
  CmsPtr data(tsrl_cms_Data_create(nullptr, nullptr));
  ASSERT_TRUE(data);
  ERR_clear_error();
  // Plain data has no inner type field, so both reading and setting it fail, even when the type to
  // set is the data type itself.
  EXPECT_EQ(CMS_get0_eContentType(data.get()), nullptr);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_CMS);
  EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_CONTENT_TYPE);
  EXPECT_EQ(CMS_set1_eContentType(data.get(), OBJ_nid2obj(NID_pkcs7_data)), 0);

  CmsPtr sig = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_eContentType(sig.get())), NID_pkcs7_data);
  ASSERT_EQ(CMS_set1_eContentType(sig.get(), OBJ_nid2obj(NID_id_ct_asciiTextWithCRLF)), 1);
  // A null type succeeds and changes nothing, so the read below still finds the type set one line
  // earlier.
  EXPECT_EQ(CMS_set1_eContentType(sig.get(), nullptr), 1);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_eContentType(sig.get())), NID_id_ct_asciiTextWithCRLF);

  CmsPtr env = decode(bare_enveloped());
  ASSERT_TRUE(env);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_eContentType(env.get())), NID_pkcs7_data);
  // For an enveloped message the content position is that of the encrypted bytes, so this is
  // ciphertext as stored and not plain text.
  EXPECT_EQ(to_hex(content_of(env.get())), "00112233");
}

TEST_F(CmsLibTest, CertificateLists) {
  CmsPtr sig = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(sig);
  X509Ptr signer = load_cert("signer.pem");
  X509Ptr other = load_cert("other.pem");
  ASSERT_TRUE(signer && other);
  // The signer is there already: the reference is consumed and nothing is added.
  ASSERT_EQ(X509_up_ref(signer.get()), 1);
  EXPECT_EQ(CMS_add0_cert(sig.get(), signer.get()), 1);
  EXPECT_EQ(TESSREL_sk_num(sig->d.signedData->certificates), 1);
  EXPECT_EQ(CMS_add1_cert(sig.get(), other.get()), 1);
  // Adding the same certificate again reports success, yet the count stays at 2: the signer's and
  // this one.
  EXPECT_EQ(CMS_add1_cert(sig.get(), other.get()), 1);
  EXPECT_EQ(TESSREL_sk_num(sig->d.signedData->certificates), 2);
  // The returned stack is the caller's and holds a reference for each certificate, so it is
  // released together with its elements. The added certificate is at index 1, behind the signer's.
  TESSREL_STACK* certs = CMS_get1_certs(sig.get());
  ASSERT_NE(certs, nullptr);
  ASSERT_EQ(TESSREL_sk_num(certs), 2);
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(certs, 1)), other.get()), 0);
  TESSREL_sk_pop_free(certs, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
  // Other certificate formats are listed but not handed out.
  CmsPtr reread = decode(encode(sig.get()));
  ASSERT_TRUE(reread);
  EXPECT_EQ(TESSREL_sk_num(reread->d.signedData->certificates), 2);

  // Other certificate formats are kept but not handed out.
  const Bytes attr_certs = content_info(
      kOidSigned,
      tlv(0x30, cat({from_hex("020103"), tlv(0x31, Bytes{}), tlv(0x30, oid(kOidData)),
                     tlv(0xa0, cat({tlv(0xa1, from_hex("020100")), tlv(0xa2, from_hex("020101")),
                                    tlv(0xa3, oid(from_hex("2a0304")))})),
                     tlv(0x31, Bytes{})})));
  CmsPtr others = decode(attr_certs);
  ASSERT_TRUE(others);
  TESSREL_STACK* choices = others->d.signedData->certificates;
  ASSERT_EQ(TESSREL_sk_num(choices), 3);
  // The tags 0xa1, 0xa2 and 0xa3 were encoded in that order and decode to the choice types 2, 3
  // and 4, hence i + 2.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(static_cast<CMS_CertificateChoices*>(TESSREL_sk_value(choices, i))->type, i + 2);
  certs = CMS_get1_certs(others.get());
  ASSERT_NE(certs, nullptr);
  EXPECT_EQ(TESSREL_sk_num(certs), 0);
  // The stack has no elements, so freeing the stack alone is enough.
  TESSREL_sk_free(certs);
  EXPECT_EQ(to_hex(encode(others.get())), to_hex(attr_certs));

  // No list yet: an empty stack, not a failure.
  CmsPtr bare = decode(bare_signed());
  ASSERT_TRUE(bare);
  certs = CMS_get1_certs(bare.get());
  ASSERT_NE(certs, nullptr);
  EXPECT_EQ(TESSREL_sk_num(certs), 0);
  TESSREL_sk_free(certs);

  // Data has no place for certificates.
  CmsPtr data(tsrl_cms_Data_create(nullptr, nullptr));
  ERR_clear_error();
  EXPECT_EQ(CMS_get1_certs(data.get()), nullptr);
  EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_CONTENT_TYPE);
  EXPECT_EQ(CMS_add1_cert(data.get(), other.get()), 0);

  // An enveloped message without originatorInfo has none, silently; the reference taken is
  // given back (the opener's leak check would see it).
  CmsPtr env = decode(bare_enveloped());
  ASSERT_TRUE(env);
  // ERR_peek_error reports the oldest entry, so the queue has to be empty here for the last check
  // to speak for the three calls between.
  ERR_clear_error();
  EXPECT_EQ(CMS_get1_certs(env.get()), nullptr);
  EXPECT_EQ(CMS_add1_cert(env.get(), other.get()), 0);
  EXPECT_EQ(CMS_add0_RevocationInfoChoice(env.get()), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST_F(CmsLibTest, RevocationLists) {
  CmsPtr certs_only = decode(data_file("certs_only.der"));
  ASSERT_TRUE(certs_only);
  TESSREL_STACK* crls = CMS_get1_crls(certs_only.get());
  ASSERT_NE(crls, nullptr);
  ASSERT_EQ(TESSREL_sk_num(crls), 1);
  // This pointer is borrowed from the stack. The stack must stay alive until both add calls below
  // have taken their own references.
  X509_CRL* crl = static_cast<X509_CRL*>(TESSREL_sk_value(crls, 0));
  // CRLs are not checked for duplicates.
  CmsPtr sig = decode(data_file("signed_detached.der"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(CMS_add1_crl(sig.get(), crl), 1);
  EXPECT_EQ(CMS_add1_crl(sig.get(), crl), 1);
  TESSREL_sk_pop_free(crls, reinterpret_cast<TESSREL_sk_freefunc>(X509_CRL_free));
  CmsPtr reread = decode(encode(sig.get()));
  ASSERT_TRUE(reread);
  // Both copies of the CRL must survive encoding and decoding, so the count is 2 and not 1.
  crls = CMS_get1_crls(reread.get());
  ASSERT_NE(crls, nullptr);
  EXPECT_EQ(TESSREL_sk_num(crls), 2);
  TESSREL_sk_pop_free(crls, reinterpret_cast<TESSREL_sk_freefunc>(X509_CRL_free));
}

TEST_F(CmsLibTest, DecodedObjectKeepsItsContext) {
  // The object is made with its library context and property query first and then passed to the
  // decoder to be filled. The decode helper passes null instead, so its messages do not get ctx_.
  CMS_ContentInfo* cms = CMS_ContentInfo_new_ex(ctx_, "provider=default");
  ASSERT_NE(cms, nullptr);
  const Bytes der = data_file("signed_attached.der");
  const unsigned char* p = der.data();
  ASSERT_EQ(d2i_CMS_ContentInfo(&cms, &p, static_cast<long>(der.size())), cms);
  // Ownership is taken after decoding, because the decoder works on the address of the raw pointer
  // and may change it when it fails.
  CmsPtr owned(cms);
  const CMS_CTX* ctx = tsrl_cms_get0_cmsctx(cms);
  EXPECT_EQ(tsrl_cms_ctx_get0_libctx(ctx), ctx_);
  EXPECT_STREQ(tsrl_cms_ctx_get0_propq(ctx), "provider=default");
  auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(cms->d.signedData->signerInfos, 0));
  // The signer points at the message's own context object, not at a copy, so it depends on the
  // message staying alive.
  EXPECT_EQ(si->cms_ctx, ctx);
  // Both accessors accept null and return null without queueing an error, which the check below
  // relies on.
  EXPECT_EQ(tsrl_cms_get0_cmsctx(nullptr), nullptr);
  EXPECT_EQ(tsrl_cms_ctx_get0_libctx(nullptr), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0UL);

  // The same through a BIO, and no error left by a type without signers.
  BioPtr bio(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  CMS_ContentInfo* viabio = CMS_ContentInfo_new_ex(ctx_, nullptr);
  ASSERT_EQ(d2i_CMS_bio(bio.get(), &viabio), viabio);
  CmsPtr owned2(viabio);
  EXPECT_EQ(tsrl_cms_ctx_get0_libctx(tsrl_cms_get0_cmsctx(viabio)), ctx_);
  // The temporary message lives until the end of the full expression, so the raw pointer handed to
  // encode stays valid during the call.
  CmsPtr data = decode(encode(CmsPtr(tsrl_cms_Data_create(nullptr, nullptr)).get()));
  EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST_F(CmsLibTest, PemForm) {
  CmsPtr sig = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(sig);
  BioPtr mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_CMS(mem.get(), sig.get()), 1);
  const std::string pem = as_text(mem_contents(mem.get()));
  EXPECT_EQ(pem.rfind("-----BEGIN CMS-----\n", 0), 0U);
  EXPECT_NE(pem.find("-----END CMS-----\n"), std::string::npos);
  CmsPtr back(PEM_read_bio_CMS(mem.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(back);
  // The PEM round trip has to give back the file byte for byte, and not merely an equivalent
  // message.
  EXPECT_EQ(encode(back.get()), data_file("signed_attached.der"));

  BioPtr der_out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(i2d_CMS_bio(der_out.get(), sig.get()), 1);
  EXPECT_EQ(mem_contents(der_out.get()), data_file("signed_attached.der"));
}

TEST_F(CmsLibTest, StreamedOutputUsesIndefiniteLengths) {
  std::string big(100000, '\0');
  // The pattern repeats after 26 bytes, and a 4096-byte block leaves 14 over. A block that was
  // lost or written twice would shift the letters after it and show up in the comparison.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  CmsPtr cms(tsrl_cms_Data_create(nullptr, nullptr));
  ASSERT_TRUE(cms);
  BioPtr in(BIO_new_mem_buf(big.data(), static_cast<int>(big.size())));
  BioPtr out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(i2d_CMS_bio_stream(out.get(), cms.get(), in.get(), CMS_STREAM), 1);
  const Bytes der = mem_contents(out.get());
  ASSERT_GT(der.size(), big.size());
  // The first 17 bytes are the outer sequence (30 80), the 11-byte type OID, the [0] wrapper (a0
  // 80) and a constructed octet string (24 80). The length byte 80 means indefinite.
  EXPECT_EQ(to_hex(Bytes(der.begin(), der.begin() + 17)),
            "30800609"
            "2a864886f70d010701"
            "a0802480");
  // Each of the three open levels is closed by a two-byte end marker, which makes six zero bytes.
  EXPECT_EQ(to_hex(Bytes(der.end() - 6, der.end())), "000000000000");
  CmsPtr back = decode(der);
  ASSERT_TRUE(back);
  // The content arrives as a series of octet string pieces, and the decoder joins them into one
  // string.
  EXPECT_EQ(as_text(content_of(back.get())), big);

  // The streaming BIO: content written in pieces, the encoding finished when it is flushed.
  CmsPtr streamed(tsrl_cms_Data_create(nullptr, nullptr));
  BioPtr sink(BIO_new(BIO_s_mem()));
  BIO* w = BIO_new_CMS(sink.get(), streamed.get());
  ASSERT_NE(w, nullptr);
  for (size_t off = 0; off < big.size(); off += 4096) {
    // The loop writes 24 full blocks, 98304 bytes, and a last one of 1696.
    const int n = static_cast<int>(std::min<size_t>(4096, big.size() - off));
    ASSERT_EQ(BIO_write(w, big.data() + off, n), n);
  }
  // The flush writes the closing part of the encoding, so it must come while the streaming BIO is
  // still linked to the sink.
  ASSERT_EQ(BIO_flush(w), 1);
  // Unlinking first lets BIO_free release the streaming BIO alone. The sink remains with its
  // BioPtr and is read below.
  BIO_pop(w);
  BIO_free(w);
  CmsPtr back2 = decode(mem_contents(sink.get()));
  ASSERT_TRUE(back2);
  EXPECT_EQ(as_text(content_of(back2.get())), big);

  // The PEM form of a stream reads back.
  CmsPtr pem_cms(tsrl_cms_Data_create(nullptr, nullptr));
  BioPtr in2(BIO_new_mem_buf("streamed", 8));
  BioPtr pem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_CMS_stream(pem.get(), pem_cms.get(), in2.get(), CMS_STREAM), 1);
  CmsPtr pem_back(PEM_read_bio_CMS(pem.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(pem_back);
  EXPECT_EQ(as_text(content_of(pem_back.get())), "streamed");
}

TEST_F(CmsLibTest, StreamBoundary) {
  CmsPtr sig = decode(data_file("signed_detached.der"));
  ASSERT_TRUE(sig);
  unsigned char** boundary = nullptr;
  // The message was decoded without content, so CMS_stream has to create the string. The boundary
  // it returns is the address of that string's data pointer.
  ASSERT_EQ(CMS_stream(&boundary, sig.get()), 1);
  ASN1_OCTET_STRING* s = *CMS_get0_content(sig.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(boundary, &s->data);
  // Masking with both flags and comparing with one checks two things at once: NDEF is set and CONT
  // is not.
  EXPECT_EQ(s->flags & (ASN1_STRING_FLAG_NDEF | ASN1_STRING_FLAG_CONT), ASN1_STRING_FLAG_NDEF);
  CmsPtr other = decode(content_info(from_hex("2a0304"), from_hex("020105")));
  // An INTEGER content offers no octet string to stream, so the call fails.
  EXPECT_EQ(CMS_stream(&boundary, other.get()), 0);
}

TEST_F(CmsLibTest, SmimeForms) {
  CmsPtr sig = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(sig);
  struct Case {
    int flags;
    const char* type;
  };
  // The flag changes the media type in the header and nothing else that matters here: both forms
  // must read back to the same DER.
  const Case kCases[] = {
      {0, "Content-Type: application/pkcs7-mime; smime-type=signed-data; name=\"smime.p7m\""},
      {CMS_OLD_MIME_TYPE,
       "Content-Type: application/x-pkcs7-mime; smime-type=signed-data; name=\"smime.p7m\""},
  };
  for (const Case& c : kCases) {
    BioPtr out(BIO_new(BIO_s_mem()));
    ASSERT_EQ(SMIME_write_CMS(out.get(), sig.get(), nullptr, c.flags), 1);
    const std::string text = as_text(mem_contents(out.get()));
    EXPECT_NE(text.find(c.type), std::string::npos) << text.substr(0, 300);
    CmsPtr back(SMIME_read_CMS(out.get(), nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(encode(back.get()), data_file("signed_attached.der"));
  }

  // A multipart/signed message: the clear-text part is handed back with the signature.
  const Bytes det = data_file("signed_detached.der");
  // BIO_push returns the base64 filter as the head of the chain, so this one owner frees the
  // memory BIO as well.
  BioPtr b64(BIO_push(BIO_new(BIO_f_base64()), BIO_new(BIO_s_mem())));
  ASSERT_EQ(BIO_write(b64.get(), det.data(), static_cast<int>(det.size())),
            static_cast<int>(det.size()));
  // Base64 works on groups of three bytes. The flush writes out the last incomplete group and its
  // padding, so it has to come before the text is read.
  ASSERT_EQ(BIO_flush(b64.get()), 1);
  // The contents are asked of the memory BIO behind the filter, since that is where the encoded
  // text lies.
  const std::string sig_b64 = as_text(mem_contents(BIO_next(b64.get())));
  const std::string content = as_text(data_file("content.txt"));
  // The declared boundary is ----B0UND, and each delimiter line puts two more dashes in front of
  // it; the last one also ends in two dashes. The text before the first delimiter is a preamble
  // and must not appear in the returned part.
  const std::string msg =
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
      "micalg=\"sha-256\"; boundary=\"----B0UND\"\n\n"
      "This is an S/MIME signed message\n\n------B0UND\n" +
      content +
      "\n------B0UND\n"
      "Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\n"
      "Content-Transfer-Encoding: base64\n\n" +
      sig_b64 + "\n------B0UND--\n";
  BioPtr in(BIO_new_mem_buf(msg.data(), static_cast<int>(msg.size())));
  BIO* bcont = nullptr;
  CmsPtr back(SMIME_read_CMS(in.get(), &bcont));
  ASSERT_TRUE(back);
  ASSERT_NE(bcont, nullptr);
  char buf[128] = {};
  // The expected text is 41 bytes long, so a single read into 128 bytes takes all of it.
  const int n = BIO_read(bcont, buf, sizeof(buf));
  BIO_free(bcont);
  // The part comes back in canonical form, with CR LF line ends.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
            "Hello from the CMS suite.\r\nSecond line.\r\n");
  EXPECT_EQ(encode(back.get()), det);
}

// The processing of the content types this library only decodes and encodes.
TEST_F(CmsLibTest, ContentChainOfUnprocessedTypes) {
  const Bytes compressed = content_info(
      kOidCompressed,
      tlv(0x30, cat({from_hex("020100"), tlv(0x30, oid(kOidZlib)), encap_data({'z'})})));
  const Bytes auth = content_info(
      kOidAuthData,
      tlv(0x30, cat({from_hex("020100"), tlv(0x31, Bytes{}), tlv(0x30, oid(kOidHmacSha256)),
                     encap_data({'a'}), tlv(0x04, from_hex("00112233"))})));
  for (const Bytes& der : {compressed, auth}) {
    CmsPtr cms = decode(der);
    ASSERT_TRUE(cms);
    // Clearing in each pass keeps the reason left by the first message from satisfying the check
    // for the second.
    ERR_clear_error();
    EXPECT_EQ(CMS_dataInit(cms.get(), nullptr), nullptr);
    EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_TYPE);
  }
  CmsPtr c = decode(compressed);
  BioPtr sink(BIO_new(BIO_s_null()));
  // The two types differ at the end of the chain: finishing compressed data succeeds with nothing
  // to do, while authenticated data is refused here as it was at the start.
  EXPECT_EQ(CMS_dataFinal(c.get(), sink.get()), 1);
  CmsPtr a = decode(auth);
  EXPECT_EQ(CMS_dataFinal(a.get(), sink.get()), 0);
  EXPECT_EQ(last_reason(), CMS_R_UNSUPPORTED_TYPE);

  // A pending content with no memory BIO in the chain to take it from.
  CmsPtr data(tsrl_cms_Data_create(nullptr, nullptr));
  // The new message is still pending, so CMS_dataFinal looks for a memory BIO to take the bytes
  // from. The chain holds just the null sink, and the call fails.
  EXPECT_EQ(CMS_dataFinal(data.get(), sink.get()), 0);
  EXPECT_EQ(last_reason(), CMS_R_CONTENT_NOT_FOUND);
}

TEST_F(CmsLibTest, Identifiers) {
  X509Ptr signer = load_cert("signer.pem");
  X509Ptr other = load_cert("other.pem");
  ASSERT_TRUE(signer && other);
  CMS_IssuerAndSerialNumber* ias = nullptr;
  // The first call starts from null and allocates. The second, for the other certificate, replaces
  // that value through the same pointer, so one free at the end covers both.
  ASSERT_EQ(tsrl_cms_set1_ias(&ias, signer.get()), 1);
  // The comparison follows the order convention of memcmp: 0 means that the certificate matches.
  EXPECT_EQ(tsrl_cms_ias_cert_cmp(ias, signer.get()), 0);
  EXPECT_NE(tsrl_cms_ias_cert_cmp(ias, other.get()), 0);
  ASSERT_EQ(tsrl_cms_set1_ias(&ias, other.get()), 1);
  EXPECT_EQ(tsrl_cms_ias_cert_cmp(ias, other.get()), 0);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(ias), CMS_IssuerAndSerialNumber_it());

  // The signer of certtool's message is identified by issuer and serial.
  CmsPtr sig = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(sig);
  auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sig->d.signedData->signerInfos, 0));
  EXPECT_EQ(tsrl_cms_ias_cert_cmp(si->sid->d.issuerAndSerialNumber, signer.get()), 0);

  ASN1_OCTET_STRING* keyid = nullptr;
  ASSERT_EQ(tsrl_cms_set1_keyid(&keyid, signer.get()), 1);
  EXPECT_EQ(tsrl_cms_keyid_cert_cmp(keyid, signer.get()), 0);
  EXPECT_NE(tsrl_cms_keyid_cert_cmp(keyid, other.get()), 0);
  ASN1_OCTET_STRING_free(keyid);
}

TEST_F(CmsLibTest, DigestBios) {
  X509_ALGOR* sha256 = X509_ALGOR_new();
  // V_ASN1_UNDEF with a null value leaves the algorithm's parameters out altogether, which is not
  // the same as encoding an ASN.1 NULL.
  ASSERT_EQ(X509_ALGOR_set0(sha256, OBJ_nid2obj(NID_sha256), V_ASN1_UNDEF, nullptr), 1);
  X509_ALGOR* sha1 = X509_ALGOR_new();
  ASSERT_EQ(X509_ALGOR_set0(sha1, OBJ_nid2obj(NID_sha1), V_ASN1_UNDEF, nullptr), 1);
  X509_ALGOR* rsa_sha1 = X509_ALGOR_new();
  ASSERT_EQ(
      X509_ALGOR_set0(rsa_sha1, OBJ_nid2obj(NID_sha1WithRSAEncryption), V_ASN1_UNDEF, nullptr), 1);
  X509_ALGOR* unknown = X509_ALGOR_new();
  ASSERT_EQ(X509_ALGOR_set0(unknown, OBJ_txt2obj("1.2.3.4", 1), V_ASN1_UNDEF, nullptr), 1);

  CmsPtr cms(CMS_ContentInfo_new_ex(ctx_, nullptr));
  BIO* md256 = tsrl_cms_DigestAlgorithm_init_bio(sha256, tsrl_cms_get0_cmsctx(cms.get()));
  // A signature-algorithm identifier as digest: the digest is found by its name's alias.
  BIO* md1 = tsrl_cms_DigestAlgorithm_init_bio(rsa_sha1, tsrl_cms_get0_cmsctx(cms.get()));
  ASSERT_NE(md256, nullptr);
  ASSERT_NE(md1, nullptr);
  // One write passes through both digests in turn. The null sink is needed because a digest BIO
  // hashes what the next BIO has accepted, and with none behind it nothing would be hashed.
  BIO* chain = BIO_push(md256, BIO_push(md1, BIO_new(BIO_s_null())));
  ASSERT_EQ(BIO_write(chain, "abc", 3), 3);
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  unsigned char md[64];
  unsigned int len = 0;
  struct Case {
    X509_ALGOR* alg;
    const char* digest;
  };
  const Case kCases[] = {
      // FIPS 180-2 "abc".
      {sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {rsa_sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  // The last two cases resolve to the same SHA-1 BIO, and both give the full digest although the
  // first has already been finalised. The lookup therefore copies the running state into mctx and
  // leaves the chain as it was, and mctx can be reused.
  for (const Case& c : kCases) {
    ASSERT_EQ(tsrl_cms_DigestAlgorithm_find_ctx(mctx, chain, c.alg), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(mctx, md, &len), 1);
    EXPECT_EQ(to_hex(Bytes(md, md + len)), c.digest);
  }
  ERR_clear_error();
  // No digest in the chain answers to this OID, so the lookup reaches the end of the chain without
  // a match.
  EXPECT_EQ(tsrl_cms_DigestAlgorithm_find_ctx(mctx, chain, unknown), 0);
  EXPECT_EQ(last_reason(), CMS_R_NO_MATCHING_DIGEST);
  EXPECT_EQ(tsrl_cms_DigestAlgorithm_init_bio(unknown, tsrl_cms_get0_cmsctx(cms.get())), nullptr);
  EXPECT_EQ(last_reason(), CMS_R_UNKNOWN_DIGEST_ALGORITHM);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_error()), ERR_LIB_CMS);  // nothing of the failed fetch
  EVP_MD_CTX_free(mctx);
  BIO_free_all(chain);
  for (X509_ALGOR* a : {sha256, sha1, rsa_sha1, unknown}) X509_ALGOR_free(a);
}

TEST_F(CmsLibTest, ReasonTexts) {
  struct Case {
    int reason;
    const char* text;
  };
  const Case kCases[] = {
      {CMS_R_ADD_SIGNER_ERROR, "add signer error"},
      {CMS_R_UNSUPPORTED_CONTENT_TYPE, "unsupported content type"},
      {CMS_R_ESS_SIGNING_CERTID_MISMATCH_ERROR, "ess signing certid mismatch error"},
      {CMS_R_UNSUPPORTED_SIGNATURE_ALGORITHM, "unsupported signature algorithm"},
  };
  // The texts have to be registered before the lookups below can find them.
  ASSERT_EQ(ERR_load_CMS_strings(), 1);
  for (const Case& c : kCases) {
    const char* t = ERR_reason_error_string(ERR_PACK(ERR_LIB_CMS, 0, c.reason));
    ASSERT_NE(t, nullptr) << c.reason;
    EXPECT_STREQ(t, c.text);
  }
  // The codes are compared as plain numbers too, so renumbering a constant fails here even if its
  // text still matches.
  EXPECT_EQ(CMS_R_ADD_SIGNER_ERROR, 99);
  EXPECT_EQ(CMS_R_UNSUPPORTED_SIGNATURE_ALGORITHM, 195);
  EXPECT_EQ(ERR_R_CMS_LIB, 0x8002e);
  char buf[256];
  ERR_error_string_n(ERR_PACK(ERR_LIB_CMS, 0, ERR_R_CMS_LIB), buf, sizeof(buf));
  EXPECT_NE(std::string(buf).find("CMS routines"), std::string::npos) << buf;
  // The common reason has no text of its own.
  EXPECT_NE(std::string(buf).find("::reason("), std::string::npos) << buf;
}

TEST_F(CmsLibTest, PrintsThroughTheCodec) {
  CmsPtr sig = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(sig);
  BioPtr out(BIO_new(BIO_s_mem()));
  ASSERT_EQ(CMS_ContentInfo_print_ctx(out.get(), sig.get(), 0, nullptr), 1);
  const std::string text = as_text(mem_contents(out.get()));
  // Each field is searched for on its own, so the test does not fix their order or the spacing
  // around them. A failure shows the first 600 characters of the output.
  for (const char* field : {"CMS_ContentInfo:", "contentType: pkcs7-signedData",
                            "signerInfos:", "serialNumber: 21", "eContentType: pkcs7-data"})
    EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text.substr(0, 600);
}

// Every prefix fails cleanly; every single-byte change decodes or fails without harm, and what
// decodes encodes again.
TEST_F(CmsLibTest, DamagedInput) {
  for (const char* file : {"signed_time.der", "certs_only.der"}) {
    const Bytes der = data_file(file);
    // The length stops one short of the full size, since the complete file is valid and would
    // decode.
    for (size_t n = 0; n < der.size(); n++) {
      const unsigned char* p = der.data();
      CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(n));
      EXPECT_EQ(cms, nullptr) << file << " prefix " << n;
      // Normally this frees null and does nothing. EXPECT_EQ lets the loop go on after a failure,
      // so a prefix that did decode would otherwise leak.
      CMS_ContentInfo_free(cms);
    }
    ERR_clear_error();
    for (size_t i = 0; i < der.size(); i++) {
      Bytes bad = der;
      // One bit is flipped per byte, chosen by position: byte 10 changes by 0x04, since 10 % 8 is
      // 2. This gives one variant for each byte of the file.
      bad[i] ^= static_cast<unsigned char>(1U << (i % 8));
      CmsPtr cms = decode(bad);
      // Either outcome is accepted, because a flipped bit in a content byte may leave the
      // structure valid.
      if (cms) {
        EXPECT_FALSE(encode(cms.get()).empty()) << file << " byte " << i;
        // What still decodes is also sent through calls that visit its nested parts. Their results
        // are not compared; they just have to cope with the altered values.
        tsrl_cms_resolve_libctx(cms.get());
        TESSREL_STACK* certs = CMS_get1_certs(cms.get());
        // Null is a legitimate answer here: the change may have left a message that has no place
        // for certificates.
        if (certs != nullptr)
          TESSREL_sk_pop_free(certs, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
      }
      ERR_clear_error();
    }
  }
  // Damaged S/MIME.
  const char* kSmime[] = {
      "MIME-Version: 1.0\nContent-Type: application/pkcs7-mime\n\nnot base64!!\n",
      "MIME-Version: 1.0\nContent-Type: multipart/signed; boundary=\"x\"\n\n--x\n\nhi\n--x--\n",
      "Content-Type: text/plain\n\nhello\n",
  };
  for (const char* text : kSmime) {
    BioPtr in(BIO_new_mem_buf(text, static_cast<int>(std::strlen(text))));
    BIO* bcont = nullptr;
    EXPECT_EQ(SMIME_read_CMS(in.get(), &bcont), nullptr) << text;
    // On failure no content BIO may be handed out, since the caller would have nothing telling it
    // to free one.
    EXPECT_EQ(bcont, nullptr);
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace tsrl::test::cms
