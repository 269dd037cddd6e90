// Writing S/MIME messages: the multipart/signed layout of RFC 1847 with its detached signature,
// the micalg list of RFC 5751 section 3.4.3.2, the single-body form with its smime-type, and the
// streamed (indefinite-length, X.690 8.1.3.6) and PEM forms of a value.
#include <string>
#include <vector>

#include "internal/mime.h"
#include "internal/stack.h"
#include "smime_test_util.h"
#include "support/opener_fixture.h"
#include "support/smime_item.h"
#include "tessrel/asn1.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

using SmimeWrite = OpenerTest;

// Digested { id-digestedData, [0] OCTET STRING "abc" }, base64.
constexpr char kAbcB64[] = "MBIGCSqGSIb3DQEHBaAFBANhYmM=";

// A stack of digest algorithms by NID, freed with it.
class Algs {
 public:
  explicit Algs(const std::vector<int>& nids) : st_(sk_new_null<X509_ALGOR>()) {
    for (int nid : nids) {
      X509_ALGOR* a = X509_ALGOR_new();
      X509_ALGOR_set0(a, OBJ_nid2obj(nid), V_ASN1_UNDEF, nullptr);
      sk_push(st_, a);
    }
  }
  ~Algs() { sk_pop_free(st_, sk_free_as<X509_ALGOR, X509_ALGOR_free>); }
  Algs(const Algs&) = delete;
  Algs& operator=(const Algs&) = delete;
  STACK_OF_X509_ALGOR* get() { return reinterpret_cast<STACK_OF_X509_ALGOR*>(st_); }

 private:
  StackOf<X509_ALGOR>* st_;
};

struct Written {
  int result;
  std::string text;
};

Written write(DigestedValue& v, const std::string* content, int flags, int ctype = 0, int econt = 0,
              STACK_OF_X509_ALGOR* algs = nullptr, const ASN1_ITEM* it = Digested_it()) {
  BIO* out = BIO_new(BIO_s_mem());
  BIO* data = content != nullptr ? mem_in(*content) : nullptr;
  Written w;
  w.result = SMIME_write_ASN1(out, v.val(), data, flags, ctype, econt, algs, it);
  EXPECT_EQ(BIO_next(out), nullptr);  // every filter of the write is gone
  w.text = drain_text(out);
  BIO_free(data);
  BIO_free(out);
  return w;
}

// The message with its random boundary replaced by "B", after checking the boundary's form.
std::string with_boundary_b(const std::string& text) {
  const std::string key = "boundary=\"----";
  const size_t at = text.find(key);
  if (at == std::string::npos) return text;
  const std::string bound = text.substr(at + key.size(), 32);
  EXPECT_EQ(bound.find_first_not_of("0123456789ABCDEF"), std::string::npos) << bound;
  std::string out = text;
  for (size_t p; (p = out.find(bound)) != std::string::npos;) out.replace(p, bound.size(), "B");
  return out;
}

// SHA-256 of "hello\r\n" (coreutils sha256sum), in the DER of the value and then in base64:
// 302f 0609 2a864886f70d010705 a022 0420 cd2eca35...
// The base64 filter breaks its lines after 64 characters.
constexpr char kHelloSigB64[] =
    "MC8GCSqGSIb3DQEHBaAiBCDNLso1NXQfJ6iuQMMbDEHUBXp6e5ErM7mu2GSF0chG\n"
    "dg==";

TEST_F(SmimeWrite, MultipartSignedLayout) {
  Algs algs({NID_sha256});
  DigestedValue v;
  const std::string content = "hello\n";
  Written w = write(v, &content, SMIME_DETACHED, NID_pkcs7_signed, 0, algs.get());
  ASSERT_EQ(w.result, 1);
  EXPECT_EQ(with_boundary_b(w.text),
            "MIME-Version: 1.0\n"
            "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
            "micalg=\"sha-256\"; boundary=\"----B\"\n\n"
            "This is an S/MIME signed message\n\n"
            "------B\n"
            "hello\r\n"
            "\n------B\n"
            "Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\n"
            "Content-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment; filename=\"smime.p7s\"\n\n" +
                std::string(kHelloSigB64) +
                "\n"
                "\n------B--\n\n");

  // Read back: the clear text and the value with its digest.
  BIO* in = mem_in(w.text);
  BIO* cont = nullptr;
  auto* back = reinterpret_cast<Digested*>(SMIME_read_ASN1(in, &cont, Digested_it()));
  ASSERT_NE(back, nullptr);
  ASSERT_NE(cont, nullptr);
  EXPECT_EQ(drain_text(cont), "hello\r\n");
  EXPECT_EQ(ASN1_STRING_cmp(back->content, v.d->content), 0);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(back), Digested_it());
  BIO_free(cont);
  BIO_free(in);
}

TEST_F(SmimeWrite, OldTypesAndCrLfHeaderLines) {
  DigestedValue v;
  const std::string content = "hello\n";
  Written w = write(v, &content, SMIME_DETACHED | SMIME_OLDMIME | SMIME_CRLFEOL, 0, 0, nullptr);
  ASSERT_EQ(w.result, 1);
  EXPECT_EQ(with_boundary_b(w.text),
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/signed; protocol=\"application/x-pkcs7-signature\"; "
            "micalg=\"\"; boundary=\"----B\"\r\n\r\n"
            "This is an S/MIME signed message\r\n\r\n"
            "------B\r\n"
            "hello\r\n"
            "\r\n------B\r\n"
            "Content-Type: application/x-pkcs7-signature; name=\"smime.p7s\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\n" +
                std::string(kHelloSigB64) +
                "\n"
                "\r\n------B--\r\n\r\n");
}

std::string micalg_of(const std::string& text) {
  const std::string key = "micalg=\"";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "<none>";
  return text.substr(at + key.size(), text.find('"', at + key.size()) - at - key.size());
}

TEST_F(SmimeWrite, MicalgListForEveryDigest) {
  struct Case {
    std::vector<int> nids;
    const char* micalg;
  };
  const Case cases[] = {
      {{NID_md5}, "md5"},
      {{NID_sha1}, "sha1"},
      {{NID_sha256}, "sha-256"},
      {{NID_sha384}, "sha-384"},
      {{NID_sha512}, "sha-512"},
      {{NID_id_GostR3411_94}, "gostr3411-94"},
      {{NID_id_GostR3411_2012_256}, "gostr3411-2012-256"},
      {{NID_id_GostR3411_2012_512}, "gostr3411-2012-512"},
      {{NID_md5, NID_sha256}, "md5,sha-256"},
      // Commas only between written entries; "unknown" once.
      {{NID_sha1, 675 /* SHA-224 */, 117 /* RIPEMD-160 */}, "sha1,unknown"},
      {{675, NID_sha1, 117, NID_sha512}, "unknown,sha1,sha-512"},
      // The GOST entries do not end the list.
      {{NID_id_GostR3411_94, NID_sha256, NID_id_GostR3411_2012_512, NID_md5},
       "gostr3411-94,sha-256,gostr3411-2012-512,md5"},
      {{NID_id_GostR3411_2012_256, NID_sha384}, "gostr3411-2012-256,sha-384"},
      // A digest whose record refuses the micalg control falls back to the table.
      {{1100 /* SHAKE128 */, NID_sha256}, "unknown,sha-256"},
      {{}, ""},
  };
  const std::string content = "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.micalg);
    Algs algs(c.nids);
    DigestedValue v;
    Written w = write(v, &content, SMIME_DETACHED, NID_pkcs7_signed, 0, algs.get());
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(micalg_of(w.text), c.micalg);
  }
}

TEST_F(SmimeWrite, SingleBodyTypes) {
  struct Case {
    int ctype, econt;
    bool algs;
    const char* type_param;  // with its "; " or empty
    const char* file;
  };
  const Case cases[] = {
      {NID_pkcs7_enveloped, 0, false, " smime-type=enveloped-data;", "smime.p7m"},
      {NID_id_smime_ct_authEnvelopedData, 0, false, " smime-type=authEnveloped-data;", "smime.p7m"},
      {NID_pkcs7_signed, NID_id_smime_ct_receipt, true, " smime-type=signed-receipt;", "smime.p7m"},
      {NID_pkcs7_signed, 0, true, " smime-type=signed-data;", "smime.p7m"},
      {NID_pkcs7_signed, 0, false, " smime-type=certs-only;", "smime.p7m"},
      {NID_id_smime_ct_compressedData, 0, false, " smime-type=compressed-data;", "smime.p7z"},
      {21 /* pkcs7-data */, 0, false, "", "smime.p7m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_param);
    Algs empty({});  // a stack, even an empty one, means signed data
    DigestedValue v("abc");
    Written w = write(v, nullptr, 0, c.ctype, c.econt, c.algs ? empty.get() : nullptr);
    ASSERT_EQ(w.result, 1);
    EXPECT_EQ(w.text, std::string("MIME-Version: 1.0\n"
                                  "Content-Disposition: attachment; filename=\"") +
                          c.file + "\"\nContent-Type: application/pkcs7-mime;" + c.type_param +
                          " name=\"" + c.file +
                          "\"\n"
                          "Content-Transfer-Encoding: base64\n\n" +
                          kAbcB64 + "\n\n");
  }
}

TEST_F(SmimeWrite, DetachedWithoutContentIsOneBodyAndReadsBack) {
  DigestedValue v("abc");
  Written w = write(v, nullptr, SMIME_DETACHED | SMIME_OLDMIME, NID_pkcs7_signed);
  ASSERT_EQ(w.result, 1);
  EXPECT_NE(w.text.find("Content-Type: application/x-pkcs7-mime; smime-type=certs-only;"),
            std::string::npos);
  BIO* in = mem_in(w.text);
  BIO* cont = nullptr;
  auto* back = reinterpret_cast<Digested*>(SMIME_read_ASN1(in, &cont, Digested_it()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(cont, nullptr);
  EXPECT_EQ(ASN1_STRING_cmp(back->content, v.d->content), 0);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(back), Digested_it());
  BIO_free(in);
}

// The content streamed into the value's indefinite-length encoding: SEQUENCE, id-digestedData,
// [0] and the constructed OCTET STRING open, one chunk 04 04 "hi" CR LF, three end-of-contents.
TEST_F(SmimeWrite, StreamedSingleBody) {
  DigestedValue v;
  const std::string content = "hi\n";
  Written w = write(v, &content, SMIME_STREAM, NID_pkcs7_signed);
  ASSERT_EQ(w.result, 1);
  EXPECT_EQ(w.text.substr(w.text.find("\n\n") + 2), "MIAGCSqGSIb3DQEHBaCAJIAEBGhpDQoAAAAAAAA=\n\n");
}

TEST_F(SmimeWrite, PemStream) {
  DigestedValue v("abc");
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_ASN1_stream(out, v.val(), nullptr, 0, "DIGESTED", Digested_it()), 1);
  EXPECT_EQ(drain_text(out),
            std::string("-----BEGIN DIGESTED-----\n") + kAbcB64 + "\n-----END DIGESTED-----\n");
  DigestedValue s;
  const std::string hi = "hi\n";
  BIO* in = mem_in(hi);
  EXPECT_EQ(PEM_write_bio_ASN1_stream(out, s.val(), in, SMIME_STREAM, "DIGESTED", Digested_it()),
            1);
  EXPECT_EQ(drain_text(out),
            "-----BEGIN DIGESTED-----\nMIAGCSqGSIb3DQEHBaCAJIAEBGhpDQoAAAAAAAA=\n"
            "-----END DIGESTED-----\n");
  EXPECT_EQ(BIO_next(out), nullptr);
  BIO_free(in);
  BIO_free(out);
}

TEST_F(SmimeWrite, ReusedDigestsCopyTheContentPlainly) {
  DigestedValue v("abc");
  const std::string content = "hello\n";
  Written w = write(v, &content, SMIME_DETACHED | SMIME_REUSE_DIGEST, NID_pkcs7_signed, 0, nullptr,
                    PlainDigested_it());
  ASSERT_EQ(w.result, 1);
  EXPECT_NE(with_boundary_b(w.text).find("------B\nhello\r\n\n------B\n"), std::string::npos);
  EXPECT_NE(w.text.find(kAbcB64), std::string::npos);  // the callback did not run
}

TEST_F(SmimeWrite, ItemsWithoutStreamingSupport) {
  DigestedValue v;
  const std::string content = "hello\n";
  ERR_clear_error();
  EXPECT_EQ(write(v, &content, SMIME_DETACHED, 0, 0, nullptr, PlainDigested_it()).result, 0);
  EXPECT_EQ(last_reason(), ASN1_R_STREAMING_NOT_SUPPORTED);
  ERR_clear_error();
  EXPECT_EQ(write(v, &content, SMIME_STREAM, 0, 0, nullptr, PlainDigested_it()).result, 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_BUF_LIB));
}

// A signature that cannot be encoded fails the write rather than leaving the part empty.
TEST_F(SmimeWrite, AnUnencodableSignatureFailsTheWrite) {
  DigestedValue v;
  ASN1_OBJECT_free(v.d->type);
  v.d->type = nullptr;  // a required field missing
  const std::string content = "hello\n";
  ERR_clear_error();
  EXPECT_EQ(write(v, &content, SMIME_DETACHED).result, 0);
  EXPECT_EQ(write(v, nullptr, 0).result, 0);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
