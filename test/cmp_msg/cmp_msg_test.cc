// The CMP messages built from the context: the content of every body type, the certificate
// request template, the responses, and the accessors, coding and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cmp_msg/cmp_msg_fixture.h"
#include "support/peer_tool.h"

namespace tsrl::test::cmp {
namespace {

// Fills a CMP context, has the library build messages from it, and compares the resulting
// structures with what went in. The helpers up here make names and policies for the context and
// read extensions back from a request template. Contents are mostly compared by their DER
// encoding, which covers nested fields at once. Refusals are checked by the null or error return
// and then by the error queue, so a check on the oldest entry or on an empty queue depends on what
// earlier calls left there. Ownership follows the OpenSSL naming: set0 and push0 take the object
// over, set1 and push1 leave it with the caller.
GENERAL_NAME* dns_name(const char* text) {
  ASN1_STRING* s = ASN1_STRING_type_new(V_ASN1_IA5STRING);
  // The length -1 makes the call take the length of the zero-terminated text.
  ASN1_STRING_set(s, text, -1);
  GENERAL_NAME* g = GENERAL_NAME_new();
  // The name now owns s, so freeing g is enough.
  GENERAL_NAME_set0_value(g, GEN_DNS, s);
  return g;
}

// The result goes to TSRL_CMP_CTX_push0_policy, which takes it over, so the caller does not free
// it.
POLICYINFO* policy(const char* oid) {
  POLICYINFO* p = POLICYINFO_new();
  ASN1_OBJECT_free(p->policyid);
  p->policyid = OBJ_txt2obj(oid, 1);
  return p;
}

// Frees the extensions together with the stack, which suits a stack that owns its elements, such
// as the result of X509_REQ_get_extensions.
void free_exts(TESSREL_STACK* exts) {
  TESSREL_sk_pop_free(exts, reinterpret_cast<TESSREL_sk_freefunc>(X509_EXTENSION_free));
}

// The deleter that lets std::unique_ptr own a request message, so that an ASSERT that leaves a
// test early still releases it.
struct CrmFree {
  void operator()(TSRL_CRMF_MSG* a) const { TSRL_CRMF_MSG_free(a); }
};
using Crm = std::unique_ptr<TSRL_CRMF_MSG, CrmFree>;

// Lists the extension types in template order, duplicates included, so that one comparison checks
// presence, number and order.
std::vector<int> ext_nids(const TSRL_CRMF_MSG* crm) {
  std::vector<int> out;
  const TESSREL_STACK* exts = TSRL_CRMF_CERTTEMPLATE_get0_extensions(TSRL_CRMF_MSG_get0_tmpl(crm));
  for (int i = 0; i < TESSREL_sk_num(exts); ++i)
    out.push_back(ext_nid(static_cast<const X509_EXTENSION*>(TESSREL_sk_value(exts, i))));
  return out;
}

// Returns the first extension of the type, or null if there is none. The pointer is borrowed from
// crm and ends with it.
const X509_EXTENSION* find_ext(const TSRL_CRMF_MSG* crm, int nid) {
  const TESSREL_STACK* exts = TSRL_CRMF_CERTTEMPLATE_get0_extensions(TSRL_CRMF_MSG_get0_tmpl(crm));
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    const auto* e = static_cast<const X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    if (ext_nid(e) == nid) return e;
  }
  return nullptr;
}

class CmpMsg : public CmpMsgTest {
 protected:
  // A context with a new key (its private half) and the ECDSA client certificate and key.
  void enrolment() {
    // The signing key and the key to certify differ on purpose: if they were the same, a request
    // that carried the signer's key by mistake would pass the tests.
    use_signer("ecdsa");
    // The 1 marks the key as a private one, which the proof of possession needs. The context takes
    // the key over.
    ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 1, vfy_key("rsa")), 1);
  }
};

// Samples the names and tests both sides of the range: 26 is the last type with a name, while 27
// and -1 get the fallback text instead of a null pointer.
TEST_F(CmpMsg, BodyTypeNames) {
  const struct {
    int type;
    const char* name;
  } cases[] = {{0, "IR"},
               {4, "P10CR"},
               {9, "KRR"},
               {18, "CRLANN"},
               {20, "NESTED"},
               {23, "ERROR"},
               {24, "CERTCONF"},
               {26, "POLLREP"},
               {27, "illegal body type"},
               {-1, "illegal body type"}};
  for (const auto& c : cases) EXPECT_STREQ(tsrl_cmp_bodytype_to_string(c.type), c.name) << c.type;
}

TEST_F(CmpMsg, CreateMakesTheEmptyContentOfEveryType) {
  Ptr<X509_REQ> csr(vfy_request());
  ASSERT_TRUE(csr);
  // The p10cr body further down is filled from this request; without it that creation is refused.
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(ctx_, csr.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_push0_geninfo_ITAV(
                ctx_, TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_implicitConfirm), nullptr)),
            1);
  // These types hold a stack as their content. The loop reads it through value.ir whatever the
  // type, which works because the members of the body value share their storage.
  const int lists[] = {
      TSRL_CMP_PKIBODY_IR,       TSRL_CMP_PKIBODY_CR,      TSRL_CMP_PKIBODY_KUR,
      TSRL_CMP_PKIBODY_RR,       TSRL_CMP_PKIBODY_GENM,    TSRL_CMP_PKIBODY_GENP,
      TSRL_CMP_PKIBODY_CERTCONF, TSRL_CMP_PKIBODY_POLLREQ, TSRL_CMP_PKIBODY_POLLREP};
  for (int type : lists) {
    Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_msg_create(ctx_, type));
    ASSERT_TRUE(msg) << type;
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(msg.get()), type);
    ASSERT_NE(msg->body->value.ir, nullptr) << type;
    EXPECT_EQ(TESSREL_sk_num(msg->body->value.ir), 0) << type;
    // The context's general-info item is copied into the header.
    EXPECT_EQ(TESSREL_sk_num(msg->header->generalInfo), 1);
    // Creation alone does not protect a message, even when its type is complete; the builders
    // tested further down return protected ones.
    EXPECT_EQ(msg->protection, nullptr);
    EXPECT_EQ(msg->header->protectionAlg, nullptr);
  }
  // The three response types hold a structure instead of a bare stack: its response list exists
  // and is empty, while the optional caPubs is absent.
  for (int type : {TSRL_CMP_PKIBODY_IP, TSRL_CMP_PKIBODY_CP, TSRL_CMP_PKIBODY_KUP}) {
    Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_msg_create(ctx_, type));
    ASSERT_TRUE(msg);
    ASSERT_NE(msg->body->value.ip, nullptr);
    EXPECT_EQ(TESSREL_sk_num(msg->body->value.ip->response), 0);
    EXPECT_EQ(msg->body->value.ip->caPubs, nullptr);
  }
  Ptr<TSRL_CMP_MSG> p10(tsrl_cmp_msg_create(ctx_, TSRL_CMP_PKIBODY_P10CR));
  ASSERT_TRUE(p10);
  EXPECT_EQ(encode_item(X509_REQ_it(), p10->body->value.p10cr),
            encode_item(X509_REQ_it(), csr.get()));
  Ptr<TSRL_CMP_MSG> conf(tsrl_cmp_msg_create(ctx_, TSRL_CMP_PKIBODY_PKICONF));
  ASSERT_TRUE(conf);
  // A pkiconf has no content of its own, so its body is an ASN.1 NULL value and not a null
  // pointer.
  EXPECT_EQ(ASN1_TYPE_get(conf->body->value.pkiconf), V_ASN1_NULL);
  Ptr<TSRL_CMP_MSG> rp(tsrl_cmp_msg_create(ctx_, TSRL_CMP_PKIBODY_RP));
  ASSERT_TRUE(rp && rp->body->value.rp != nullptr);
  Ptr<TSRL_CMP_MSG> error(tsrl_cmp_msg_create(ctx_, TSRL_CMP_PKIBODY_ERROR));
  ASSERT_TRUE(error && error->body->value.error != nullptr);
  // Each of them encodes.
  for (TSRL_CMP_MSG* m : {p10.get(), conf.get(), rp.get(), error.get()})
    EXPECT_FALSE(encode_item(TSRL_CMP_MSG_it(), m).empty());
}

// The context is as SetUp left it, without a PKCS #10 request, so the p10cr type fails for its
// missing input while the popdecc type fails as a type that is not supported.
TEST_F(CmpMsg, CreateRefusesWhatItCannotMake) {
  EXPECT_EQ(tsrl_cmp_msg_create(nullptr, TSRL_CMP_PKIBODY_IR), nullptr);
  EXPECT_EQ(tsrl_cmp_msg_create(ctx_, TSRL_CMP_PKIBODY_POPDECC), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_UNEXPECTED_PKIBODY));
  EXPECT_EQ(tsrl_cmp_msg_create(ctx_, TSRL_CMP_PKIBODY_P10CR), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MISSING_P10CSR));
}

TEST_F(CmpMsg, TemplateSubjectAndSubjectAltName) {
  Ptr<X509> client(vfy_cert("ecdsa"));
  // This certificate acts as the reference: the subject, issuer and subjectAltName of the
  // templates below come from it unless the context states something else.
  ASSERT_EQ(TSRL_CMP_CTX_set1_cert(ctx_, client.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 1, vfy_key("rsa")), 1);
  {
    // The client certificate's subjectAltName is taken over when none is requested.
    Crm crm(TSRL_CMP_CTX_setup_CRM(ctx_, 0, 0));
    ASSERT_TRUE(crm) << last_error();
    const TSRL_CRMF_CERTTEMPLATE* tmpl = TSRL_CRMF_MSG_get0_tmpl(crm.get());
    EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_subject(tmpl),
                            X509_get_subject_name(client.get())),
              0);
    EXPECT_EQ(
        X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_issuer(tmpl), X509_get_issuer_name(client.get())),
        0);
    // The issuer is asked for but no serial number, since the request names no existing
    // certificate here. The last argument of the set-up call comes back as certReqId.
    EXPECT_EQ(TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(tmpl), nullptr);
    EXPECT_EQ(TSRL_CRMF_MSG_get_certReqId(crm.get()), 0);
    const X509_EXTENSION* san = find_ext(crm.get(), NID_subjectAltName);
    ASSERT_NE(san, nullptr);
    // Not critical, because the template also has a subject that identifies the holder.
    EXPECT_EQ(X509_EXTENSION_get_critical(san), 0);
    EXPECT_EQ(TSRL_CRMF_MSG_get0_regCtrl_oldCertID(crm.get()), nullptr);
    ERR_clear_error();
  }
  // With this option set, nothing is taken over from the certificate, and as no name was requested
  // the extension is missing altogether.
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_SAN_NODEFAULT, 1), 1);
  {
    Crm crm(TSRL_CMP_CTX_setup_CRM(ctx_, 0, 0));
    ASSERT_TRUE(crm);
    EXPECT_EQ(find_ext(crm.get(), NID_subjectAltName), nullptr);
  }
  // Back to the default, so that the following cases depend on the requested names and not on this
  // option.
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_SAN_NODEFAULT, 0), 1);
  GENERAL_NAME* dns = dns_name("new.example");
  ASSERT_EQ(TSRL_CMP_CTX_push1_subjectAltName(ctx_, dns), 1);
  // push1 left this object with the test, so it is freed here while the context goes on using its
  // own.
  GENERAL_NAME_free(dns);
  {
    // Names requested and no subject set: an ir asks for no subject and a critical SAN.
    Crm crm(TSRL_CMP_CTX_setup_CRM(ctx_, 0, 3));
    ASSERT_TRUE(crm);
    EXPECT_EQ(TSRL_CRMF_CERTTEMPLATE_get0_subject(TSRL_CRMF_MSG_get0_tmpl(crm.get())), nullptr);
    EXPECT_EQ(TSRL_CRMF_MSG_get_certReqId(crm.get()), 3);
    const X509_EXTENSION* san = find_ext(crm.get(), NID_subjectAltName);
    ASSERT_NE(san, nullptr);
    EXPECT_EQ(X509_EXTENSION_get_critical(san), 1);
    auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(const_cast<X509_EXTENSION*>(san)));
    ASSERT_NE(names, nullptr);
    // One name, the requested one: those of the client certificate are not merged in once a name
    // was requested.
    EXPECT_EQ(TESSREL_sk_num(names), 1);
    GENERAL_NAMES_free(names);
  }
  {
    // A kur keeps the reference certificate's subject and names it as the old certificate.
    Crm crm(TSRL_CMP_CTX_setup_CRM(ctx_, 1, 0));
    ASSERT_TRUE(crm);
    EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_subject(TSRL_CRMF_MSG_get0_tmpl(crm.get())),
                            X509_get_subject_name(client.get())),
              0);
    // The subject is present again, so the same requested name is no longer critical. Compare the
    // ir above, where the subject was absent and the flag was 1.
    EXPECT_EQ(X509_EXTENSION_get_critical(find_ext(crm.get(), NID_subjectAltName)), 0);
    const TSRL_CRMF_CERTID* cid = TSRL_CRMF_MSG_get0_regCtrl_oldCertID(crm.get());
    ASSERT_NE(cid, nullptr);
    // The old certificate is identified by issuer and serial number, so both are compared.
    EXPECT_EQ(ASN1_INTEGER_cmp(TSRL_CRMF_CERTID_get0_serialNumber(cid),
                               X509_get0_serialNumber(client.get())),
              0);
    EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTID_get0_issuer(cid), X509_get_issuer_name(client.get())),
              0);
  }
  // An empty subject name: no subject, and the SAN critical though the option is off.
  Ptr<X509_NAME> empty(X509_NAME_new());
  // An empty name differs from no name set: it overrides the subject that a kur would otherwise
  // take from the reference certificate, as the previous case did.
  ASSERT_EQ(TSRL_CMP_CTX_set1_subjectName(ctx_, empty.get()), 1);
  // Makes sure the critical flag checked below follows from the missing subject and not from the
  // option.
  ASSERT_EQ(TSRL_CMP_CTX_get_option(ctx_, TSRL_CMP_OPT_SAN_CRITICAL), 0);
  Crm crm(TSRL_CMP_CTX_setup_CRM(ctx_, 1, 0));
  ASSERT_TRUE(crm);
  EXPECT_EQ(TSRL_CRMF_CERTTEMPLATE_get0_subject(TSRL_CRMF_MSG_get0_tmpl(crm.get())), nullptr);
  EXPECT_EQ(X509_EXTENSION_get_critical(find_ext(crm.get(), NID_subjectAltName)), 1);
}

// No key and no certificate are set here, so subject and public key have to come from the PKCS #10
// request.
TEST_F(CmpMsg, TemplateExtensionOrderAndValidity) {
  Ptr<X509_REQ> csr(vfy_request());
  ASSERT_TRUE(csr);
  TESSREL_STACK* req_exts = X509_REQ_get_extensions(csr.get());
  // With no extension in the request, the order check would say nothing about how the two sources
  // are joined.
  ASSERT_GE(TESSREL_sk_num(req_exts), 1);
  // Ours first, in front of the request's own in their order.
  std::vector<int> want{NID_certificatePolicies, NID_subjectAltName};
  for (int i = 0; i < TESSREL_sk_num(req_exts); ++i)
    want.push_back(ext_nid(static_cast<X509_EXTENSION*>(TESSREL_sk_value(req_exts, i))));
  free_exts(req_exts);
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(ctx_, csr.get()), 1);
  GENERAL_NAME* dns = dns_name("new.example");
  ASSERT_EQ(TSRL_CMP_CTX_push1_subjectAltName(ctx_, dns), 1);
  GENERAL_NAME_free(dns);
  // The policy is added after the name, yet want has the policies in front: the builder fixes the
  // order, not the sequence of these calls.
  ASSERT_EQ(TSRL_CMP_CTX_push0_policy(ctx_, policy("1.2.3.4")), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_POLICIES_CRITICAL, 1), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_VALIDITY_DAYS, 30), 1);
  Crm crm(TSRL_CMP_CTX_setup_CRM(ctx_, 0, 0));
  ASSERT_TRUE(crm) << last_error();
  EXPECT_EQ(ext_nids(crm.get()), want);
  EXPECT_EQ(X509_EXTENSION_get_critical(find_ext(crm.get(), NID_certificatePolicies)), 1);
  // The request's subject and public key.
  const TSRL_CRMF_CERTTEMPLATE* tmpl = TSRL_CRMF_MSG_get0_tmpl(crm.get());
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_subject(tmpl),
                          X509_REQ_get_subject_name(csr.get())),
            0);
  // The value 1 means equal; EVP_PKEY_eq also has 0 for different keys and negative results for
  // keys that cannot be compared.
  EXPECT_EQ(EVP_PKEY_eq(X509_PUBKEY_get0(TSRL_CRMF_CERTTEMPLATE_get0_publicKey(tmpl)),
                        X509_REQ_get0_pubkey(csr.get())),
            1);
  // Validity from now for 30 days.
  ASSERT_NE(crm->certReq->certTemplate->validity, nullptr);
  int days = 0;
  int secs = 0;
  // ASN1_TIME_diff splits the distance into whole days and remaining seconds, here 30 and 0. A
  // remainder of 0 needs both ends to be reckoned from one instant; two clock readings could fall
  // in different seconds.
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, crm->certReq->certTemplate->validity->notBefore,
                           crm->certReq->certTemplate->validity->notAfter),
            1);
  EXPECT_EQ(days, 30);
  EXPECT_EQ(secs, 0);
}

TEST_F(CmpMsg, TemplateRefusals) {
  EXPECT_EQ(TSRL_CMP_CTX_setup_CRM(ctx_, 0, 0), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MISSING_PUBLIC_KEY));
  // With a key in place the kur gets past the first refusal and fails for the next thing it lacks,
  // the certificate to be updated.
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 1, vfy_key("rsa")), 1);
  EXPECT_EQ(TSRL_CMP_CTX_setup_CRM(ctx_, 1, 0), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_MISSING_REFERENCE_CERT));
}

// Runs the three CRMF request types through the same checks. They share the list of request
// messages as content, so value.ir serves for each.
TEST_F(CmpMsg, CertificateRequestsCarryAProofOfPossession) {
  enrolment();
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_IMPLICIT_CONFIRM, 1), 1);
  for (int type : {TSRL_CMP_PKIBODY_IR, TSRL_CMP_PKIBODY_CR, TSRL_CMP_PKIBODY_KUR}) {
    SCOPED_TRACE(type);
    Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_certreq_new(ctx_, type, nullptr));
    ASSERT_TRUE(msg) << last_error();
    EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(msg.get()), type);
    ASSERT_EQ(TESSREL_sk_num(msg->body->value.ir), 1);
    // The proof is made with the new private key, which is why enrolment() hands over the private
    // half.
    EXPECT_EQ(TSRL_CRMF_MSGS_verify_popo(msg->body->value.ir, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(tsrl_cmp_hdr_has_implicitConfirm(msg->header), 1);
    EXPECT_NE(msg->protection, nullptr);
    EXPECT_NE(msg->header->protectionAlg, nullptr);
    // The key to certify is the new key.
    Key want(vfy_key("rsa"));
    // The comparison is with the rsa key; the ecdsa key in the context signs the message and must
    // not turn up here.
    EXPECT_EQ(
        EVP_PKEY_eq(X509_PUBKEY_get0(TSRL_CMP_MSG_get0_certreq_publickey(msg.get())), want.get()),
        1);
  }
  // A request message handed in is copied as it is.
  Crm crm(TSRL_CMP_CTX_setup_CRM(ctx_, 0, 5));
  ASSERT_TRUE(crm);
  Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_CR, crm.get()));
  ASSERT_TRUE(msg);
  // Equal encodings mean that nothing was added or changed, the id 5 included. The caller still
  // owns crm after the call.
  EXPECT_EQ(encode_item(TSRL_CRMF_MSG_it(), TESSREL_sk_value(msg->body->value.cr, 0)),
            encode_item(TSRL_CRMF_MSG_it(), crm.get()));
}

TEST_F(CmpMsg, CertificateRequestRefusals) {
  enrolment();
  // An ip is a response, so it is no valid type for a request.
  EXPECT_EQ(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_IP, nullptr), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_INVALID_ARGS));
  Crm crm(TSRL_CMP_CTX_setup_CRM(ctx_, 0, 0));
  ASSERT_TRUE(crm);
  // A p10cr takes its content from the PKCS #10 request in the context, so a CRMF message handed
  // in contradicts the type.
  EXPECT_EQ(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_P10CR, crm.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_INVALID_ARGS));
  // Only the public half of the new key: no signature can prove possession.
  ASSERT_EQ(TSRL_CMP_CTX_set0_newPkey(ctx_, 0, vfy_key("rsa")), 1);
  EXPECT_EQ(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  ERR_set_mark();
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_ERROR_CREATING_CERTREQ));
  // Failing again gives a look at the other end of the queue. The cause, the missing private key,
  // is recorded first and the general error after it; ERR_peek_error returns the oldest entry, so
  // it shows the cause.
  EXPECT_EQ(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_IR, nullptr), nullptr);
  const unsigned long first = ERR_peek_error();
  EXPECT_EQ(ERR_GET_REASON(first), CMP_R_MISSING_PRIVATE_KEY_FOR_POPO);
  ERR_clear_error();
}

// A secret and a reference are set and no signer, so the header names the password-based MAC. No
// new key is needed, as the request brings its own.
TEST_F(CmpMsg, PkcsTenRequest) {
  use_secret("secret");
  use_reference("ref");
  Ptr<X509_REQ> csr(vfy_request());
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(ctx_, csr.get()), 1);
  Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_certreq_new(ctx_, TSRL_CMP_PKIBODY_P10CR, nullptr));
  ASSERT_TRUE(msg) << last_error();
  EXPECT_EQ(tsrl_cmp_hdr_get_protection_nid(msg->header), NID_id_PasswordBasedMAC);
  EXPECT_EQ(encode_item(X509_REQ_it(), msg->body->value.p10cr),
            encode_item(X509_REQ_it(), csr.get()));
}

// Covers an accepted ip, a cp, a rejected kup and the refusal to encrypt. The trailing 0 or 1 of
// the calls states whether an error response may go unprotected.
TEST_F(CmpMsg, CertificateResponse) {
  use_secret("secret");
  use_reference("ref");
  Ptr<X509> cert(vfy_cert("rsa"));
  Ptr<X509> ca(vfy_cert("ca"));
  // Two separate stacks with the same certificate: one is passed as the chain for extraCerts, the
  // other as caPubs, so the test can tell where each ends up.
  TESSREL_STACK* chain = one(ca.get());
  TESSREL_STACK* pubs = one(ca.get());
  Ptr<TSRL_CMP_PKISI> ok(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_accepted, 0, "fine"));
  Ptr<TSRL_CMP_MSG> ip(tsrl_cmp_certrep_new(ctx_, TSRL_CMP_PKIBODY_IP, 0, ok.get(), cert.get(),
                                            nullptr, chain, pubs, 0));
  ASSERT_TRUE(ip) << last_error();
  const TSRL_CMP_CERTREPMESSAGE* rep = ip->body->value.ip;
  ASSERT_EQ(TESSREL_sk_num(rep->response), 1);
  // The entry is searched by certReqId, not by position, and stays owned by the message.
  TSRL_CMP_CERTRESPONSE* resp = tsrl_cmp_certrepmessage_get0_certresponse(rep, 0);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(int_of(resp->certReqId), 0);
  EXPECT_EQ(encode_item(TSRL_CMP_PKISI_it(), resp->status),
            encode_item(TSRL_CMP_PKISI_it(), ok.get()));
  // get1 hands out a certificate of the caller's own, hence the Ptr.
  Ptr<X509> got(tsrl_cmp_certresponse_get1_cert(ctx_, resp));
  ASSERT_TRUE(got);
  EXPECT_EQ(X509_cmp(got.get(), cert.get()), 0);
  EXPECT_EQ(TESSREL_sk_num(rep->caPubs), 1);
  EXPECT_EQ(TESSREL_sk_num(ip->extraCerts), 1);
  EXPECT_NE(ip->protection, nullptr);
  // A cp gets no caPubs.
  Ptr<TSRL_CMP_MSG> cp(tsrl_cmp_certrep_new(ctx_, TSRL_CMP_PKIBODY_CP, 0, ok.get(), cert.get(),
                                            nullptr, nullptr, pubs, 0));
  ASSERT_TRUE(cp);
  // pubs was passed this time too, so the null shows that the type decides. With no chain given,
  // extraCerts stays null as well.
  EXPECT_EQ(cp->body->value.cp->caPubs, nullptr);
  EXPECT_EQ(cp->extraCerts, nullptr);

  // A rejection carries no certificate and, with unprotected errors, no protection.
  Ptr<TSRL_CMP_PKISI> no(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, 1 << 2, "no"));
  // A certificate is passed along with the rejection status, and the checks below expect it to be
  // left out: the status outweighs the argument. The id -1 has to survive into the response and
  // serve as the search key.
  Ptr<TSRL_CMP_MSG> rej(tsrl_cmp_certrep_new(ctx_, TSRL_CMP_PKIBODY_KUP, -1, no.get(), cert.get(),
                                             nullptr, nullptr, nullptr, 1));
  ASSERT_TRUE(rej);
  resp = tsrl_cmp_certrepmessage_get0_certresponse(rej->body->value.kup, -1);
  ASSERT_NE(resp, nullptr);
  EXPECT_EQ(resp->certifiedKeyPair, nullptr);
  EXPECT_EQ(int_of(resp->certReqId), -1);
  EXPECT_EQ(rej->protection, nullptr);
  // Asking for the certificate of a rejected response gives null and an error, not just null.
  EXPECT_EQ(tsrl_cmp_certresponse_get1_cert(ctx_, resp), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_CERTIFICATE_NOT_FOUND));

  // Encrypting the certificate for a recipient is not offered.
  Key recip(vfy_key("ecdsa"));
  EXPECT_EQ(tsrl_cmp_certrep_new(ctx_, TSRL_CMP_PKIBODY_IP, 0, ok.get(), cert.get(), recip.get(),
                                 nullptr, nullptr, 0),
            nullptr);
  ERR_set_mark();
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_ERROR_CREATING_CERTREP));
  EXPECT_EQ(tsrl_cmp_certrep_new(ctx_, TSRL_CMP_PKIBODY_IP, 0, ok.get(), cert.get(), recip.get(),
                                 nullptr, nullptr, 0),
            nullptr);
  // The oldest entry is the cause. The whole packed code is compared, so the library has to match
  // as well as the reason.
  EXPECT_EQ(ERR_peek_error(),
            static_cast<unsigned long>(ERR_PACK(ERR_LIB_CMP, 0, ERR_R_UNSUPPORTED)));
  ERR_clear_error();
  // Frees the stacks but not the certificate in them, which belongs to ca. free_exts() would be
  // wrong here.
  TESSREL_sk_free(chain);
  TESSREL_sk_free(pubs);
}

TEST_F(CmpMsg, RevocationRequest) {
  use_secret("secret");
  use_reference("ref");
  // Neither an old certificate nor an issuer with serial number is set, so there is nothing to
  // name for revocation.
  EXPECT_EQ(tsrl_cmp_rr_new(ctx_), nullptr);
  Ptr<X509> old(vfy_cert("rsa"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_oldCert(ctx_, old.get()), 1);
  // -1 means that no reason is given, while 0 is a reason like 5. A test for zero in the builder
  // would drop the extension for 0, and this list would show it.
  for (int reason : {-1, 0, 5}) {
    SCOPED_TRACE(reason);
    ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_REVOCATION_REASON, reason), 1);
    Ptr<TSRL_CMP_MSG> rr(tsrl_cmp_rr_new(ctx_));
    ASSERT_TRUE(rr) << last_error();
    ASSERT_EQ(TESSREL_sk_num(rr->body->value.rr), 1);
    const auto* rd = static_cast<TSRL_CMP_REVDETAILS*>(TESSREL_sk_value(rr->body->value.rr, 0));
    EXPECT_EQ(ASN1_INTEGER_cmp(TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(rd->certDetails),
                               X509_get0_serialNumber(old.get())),
              0);
    EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_issuer(rd->certDetails),
                            X509_get_issuer_name(old.get())),
              0);
    // The certificate is identified by issuer and serial number; its subject is left out of the
    // details.
    EXPECT_EQ(TSRL_CRMF_CERTTEMPLATE_get0_subject(rd->certDetails), nullptr);
    if (reason == -1) {
      EXPECT_EQ(rd->crlEntryDetails, nullptr);
      continue;
    }
    ASSERT_EQ(TESSREL_sk_num(rd->crlEntryDetails), 1);
    auto* ext = static_cast<X509_EXTENSION*>(TESSREL_sk_value(rd->crlEntryDetails, 0));
    EXPECT_EQ(ext_nid(ext), NID_CRLReason);
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), 0);
    // The decoded value is a new object and is freed below; ext itself stays with the message.
    auto* value = static_cast<ASN1_ENUMERATED*>(X509V3_EXT_d2i(ext));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(ASN1_ENUMERATED_get(value), reason);
    ASN1_ENUMERATED_free(value);
  }
  // Serial number and issuer of the context come first.
  Ptr<X509_NAME> issuer(cn_name("Other Issuer"));
  Ptr<ASN1_STRING> serial(integer(99));
  // The old certificate is still set, so 99 and the other issuer show that these two values win
  // over those of the certificate.
  ASSERT_EQ(TSRL_CMP_CTX_set1_issuer(ctx_, issuer.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_serialNumber(ctx_, serial.get()), 1);
  Ptr<TSRL_CMP_MSG> rr(tsrl_cmp_rr_new(ctx_));
  ASSERT_TRUE(rr);
  const auto* rd = static_cast<TSRL_CMP_REVDETAILS*>(TESSREL_sk_value(rr->body->value.rr, 0));
  EXPECT_EQ(int_of(TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(rd->certDetails)), 99);
  EXPECT_EQ(X509_NAME_cmp(TSRL_CRMF_CERTTEMPLATE_get0_issuer(rd->certDetails), issuer.get()), 0);
}

// One status and one certificate id are stored, so index 0 finds both and index 1 is the first
// beyond the end.
TEST_F(CmpMsg, RevocationResponse) {
  use_secret("secret");
  use_reference("ref");
  Ptr<TSRL_CMP_PKISI> si(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_accepted, 0, nullptr));
  Ptr<X509_NAME> issuer(cn_name("Issuer"));
  Ptr<ASN1_STRING> serial(integer(7));
  TSRL_CRMF_CERTID* cid = TSRL_CRMF_CERTID_gen(issuer.get(), serial.get());
  Ptr<TSRL_CMP_MSG> rp(tsrl_cmp_rp_new(ctx_, si.get(), cid, 0));
  ASSERT_TRUE(rp) << last_error();
  const TSRL_CMP_REVREPCONTENT* rc = rp->body->value.rp;
  EXPECT_NE(tsrl_cmp_revrepcontent_get_pkisi(rc, 0), nullptr);
  const TSRL_CRMF_CERTID* got = tsrl_cmp_revrepcontent_get_CertId(rc, 0);
  ASSERT_NE(got, nullptr);
  // Compared by encoding, since the message holds an id of its own: cid is still the test's and is
  // freed below.
  EXPECT_EQ(encode_item(TSRL_CRMF_CERTID_it(), got), encode_item(TSRL_CRMF_CERTID_it(), cid));
  // Both lookups fail at the same index with different reasons, so a caller can tell which list
  // was too short.
  EXPECT_EQ(tsrl_cmp_revrepcontent_get_pkisi(rc, 1), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_PKISTATUSINFO_NOT_FOUND));
  EXPECT_EQ(tsrl_cmp_revrepcontent_get_CertId(rc, 1), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_CERTID_NOT_FOUND));
  EXPECT_NE(rp->protection, nullptr);
  TSRL_CRMF_CERTID_free(cid);
  // Without a certificate id the list is there and empty; a rejection may go unprotected.
  Ptr<TSRL_CMP_PKISI> no(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, 0, nullptr));
  Ptr<TSRL_CMP_MSG> rej(tsrl_cmp_rp_new(ctx_, no.get(), nullptr, 1));
  ASSERT_TRUE(rej);
  // An empty list is told apart from a null one here, because code that walks the ids may rely on
  // the list being there.
  ASSERT_NE(rej->body->value.rp->revCerts, nullptr);
  EXPECT_EQ(TESSREL_sk_num(rej->body->value.rp->revCerts), 0);
  EXPECT_EQ(rej->protection, nullptr);
}

TEST_F(CmpMsg, ConfirmationAndGeneralMessages) {
  use_secret("secret");
  use_reference("ref");
  Ptr<TSRL_CMP_MSG> conf(tsrl_cmp_pkiconf_new(ctx_));
  ASSERT_TRUE(conf);
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(conf.get()), TSRL_CMP_PKIBODY_PKICONF);
  EXPECT_NE(conf->protection, nullptr);

  // The item now belongs to the context, and tsrl_cmp_genm_new() fills the body from there. For a
  // genp the items are an argument instead.
  ASSERT_EQ(TSRL_CMP_CTX_push0_genm_ITAV(ctx_, TSRL_CMP_ITAV_new_caCerts(nullptr)), 1);
  Ptr<TSRL_CMP_MSG> genm(tsrl_cmp_genm_new(ctx_));
  ASSERT_TRUE(genm);
  ASSERT_EQ(TESSREL_sk_num(genm->body->value.genm), 1);
  EXPECT_EQ(OBJ_obj2nid(TSRL_CMP_ITAV_get0_type(
                static_cast<TSRL_CMP_ITAV*>(TESSREL_sk_value(genm->body->value.genm, 0)))),
            NID_id_it_caCerts);
  TESSREL_STACK* items = TESSREL_sk_new_null();
  TESSREL_sk_push(items, TSRL_CMP_ITAV_new_caCerts(nullptr));
  TESSREL_sk_push(items, TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_implicitConfirm), nullptr));
  Ptr<TSRL_CMP_MSG> genp(tsrl_cmp_genp_new(ctx_, items));
  // The list and its items are gone before the message is examined, so the message must hold its
  // own copies.
  TESSREL_sk_pop_free(items, reinterpret_cast<TESSREL_sk_freefunc>(TSRL_CMP_ITAV_free));
  ASSERT_TRUE(genp);
  EXPECT_EQ(TESSREL_sk_num(genp->body->value.genp), 2);
  // A null list is accepted and gives an empty body, not a failure.
  Ptr<TSRL_CMP_MSG> empty(tsrl_cmp_genp_new(ctx_, nullptr));
  ASSERT_TRUE(empty);
  EXPECT_EQ(TESSREL_sk_num(empty->body->value.genp), 0);

  TSRL_CMP_ITAV* itav = TSRL_CMP_ITAV_new_caCerts(nullptr);
  // A pkiconf has no list of items, so the push is refused. Ownership passes on success alone;
  // after this failure the test still has to free the item.
  EXPECT_EQ(tsrl_cmp_msg_gen_push0_ITAV(conf.get(), itav), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_INVALID_ARGS));
  TSRL_CMP_ITAV_free(itav);
}

// Checks how code and text become errorDetails: the code is stored as given, and its texts are
// added in front of the caller's if it is a packed library error.
TEST_F(CmpMsg, ErrorMessage) {
  use_secret("secret");
  use_reference("ref");
  Ptr<TSRL_CMP_PKISI> si(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, 1 << 3, "bad"));
  struct Case {
    int64_t code;
    const char* details;
    std::vector<std::string> texts;  // none: no errorDetails
    // Kept beside texts because a null list and an empty one would both be read as no texts.
    bool has_details;
  };
  const unsigned long cmp_code = ERR_PACK(ERR_LIB_CMP, 0, CMP_R_MISSING_PROTECTION);
  // An empty string counts as a detail and a null pointer does not. The value 1 << 40 is
  // 1099511627776, beyond what a packed error code can hold, so it gets no library text. The last
  // case yields three texts in order: library, reason, caller's.
  const Case cases[] = {
      {0, nullptr, {}, false},
      {-7, nullptr, {}, false},
      {0, "", {""}, true},
      {int64_t{1} << 40, "big", {"big"}, true},
      {static_cast<int64_t>(cmp_code),
       "more",
       {ERR_lib_error_string(cmp_code), "missing protection", "more"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_error_new(ctx_, si.get(), c.code, c.details, 0));
    ASSERT_TRUE(msg) << last_error();
    const TSRL_CMP_ERRORMSGCONTENT* e = msg->body->value.error;
    int64_t code = 0;
    // Read as 64 bits and not with int_of(), whose long may be too narrow for 1 << 40.
    ASSERT_EQ(ASN1_INTEGER_get_int64(&code, e->errorCode), 1);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(encode_item(TSRL_CMP_PKISI_it(), e->pKIStatusInfo),
              encode_item(TSRL_CMP_PKISI_it(), si.get()));
    EXPECT_EQ(e->errorDetails != nullptr, c.has_details);
    std::vector<std::string> got;
    // In the two cases without details the stack is null, and the loop must run zero times to
    // leave got empty.
    for (int i = 0; i < TESSREL_sk_num(e->errorDetails); ++i) {
      const Der d = octets_of(static_cast<ASN1_STRING*>(TESSREL_sk_value(e->errorDetails, i)));
      got.emplace_back(d.begin(), d.end());
    }
    EXPECT_EQ(got, c.texts);
    EXPECT_NE(msg->protection, nullptr);
  }
  // The last argument, 1, permits an unprotected error although the context holds a secret that
  // could protect it.
  Ptr<TSRL_CMP_MSG> bare(tsrl_cmp_error_new(ctx_, si.get(), 0, nullptr, 1));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->protection, nullptr);
  EXPECT_EQ(bare->header->protectionAlg, nullptr);
  // The body type alone does not decide: an error that says rejection is not one to wait for,
  // while the same type with the status waiting is.
  EXPECT_EQ(tsrl_cmp_is_error_with_waiting(bare.get()), 0);
  Ptr<TSRL_CMP_PKISI> wait(TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_waiting, 0, nullptr));
  Ptr<TSRL_CMP_MSG> waiting(tsrl_cmp_error_new(ctx_, wait.get(), 0, nullptr, 1));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(tsrl_cmp_is_error_with_waiting(waiting.get()), 1);
}

TEST_F(CmpMsg, CertificateConfirmation) {
  use_secret("secret");
  use_reference("ref");
  EXPECT_EQ(tsrl_cmp_certConf_new(ctx_, 0, 0, nullptr), nullptr);  // no new certificate
  // The rsa case takes the hash from the certificate's signature algorithm, so no hashAlg is
  // stated and version 2 is enough. Ed25519 gives no such hash; the algorithm is then stated in
  // the message, a field that came with version 3 of the protocol.
  struct Case {
    const char* kind;
    int pvno;
    int hash_nid;    // of the stated hashAlg, or NID_undef for none
    const char* md;  // the hash computed
  } const cases[] = {
      {"rsa", 2, NID_undef, "SHA256"},
      {"edca", 3, NID_sha512, "SHA512"},  // signed with Ed25519, which names no hash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Ptr<X509> cert(vfy_cert(c.kind));
    ASSERT_TRUE(cert);
    // tsrl_cmp_ctx_set0_newCert takes over one reference and the Ptr releases another, so a second
    // one is needed.
    ASSERT_TRUE(X509_up_ref(cert.get()));
    ASSERT_EQ(tsrl_cmp_ctx_set0_newCert(ctx_, cert.get()), 1);
    // The arguments are the request id, the failure info and a text. A failure info of 0 means
    // that the certificate is accepted.
    Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_certConf_new(ctx_, -1, 0, "thanks"));
    ASSERT_TRUE(msg) << last_error();
    EXPECT_EQ(tsrl_cmp_hdr_get_pvno(msg->header), c.pvno);
    ASSERT_EQ(TESSREL_sk_num(msg->body->value.certConf), 1);
    const auto* st =
        static_cast<TSRL_CMP_CERTSTATUS*>(TESSREL_sk_value(msg->body->value.certConf, 0));
    EXPECT_EQ(int_of(st->certReqId), -1);
    if (c.hash_nid == NID_undef) {
      EXPECT_EQ(st->hashAlg, nullptr);
    } else {
      ASSERT_NE(st->hashAlg, nullptr);
      const ASN1_OBJECT* obj = nullptr;
      X509_ALGOR_get0(&obj, nullptr, nullptr, st->hashAlg);
      EXPECT_EQ(OBJ_obj2nid(obj), c.hash_nid);
    }
    // The hash of the certificate's DER, computed here with the plain digest.
    const Der der = encode_item(X509_it(), cert.get());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    ASSERT_EQ(EVP_Digest(der.data(), der.size(), md, &md_len, EVP_get_digestbyname(c.md), nullptr),
              1);
    // Length and content are both compared, so a hash of the wrong algorithm fails too.
    EXPECT_EQ(octets_of(st->certHash), Der(md, md + md_len));
    EXPECT_EQ(tsrl_cmp_pkisi_get_status(st->statusInfo), TSRL_CMP_PKISTATUS_accepted);
  }
  // Bit 26 is the highest failure bit accepted. A non-zero failure info turns the status into a
  // rejection, with the new certificate still the one from the last loop pass.
  Ptr<TSRL_CMP_MSG> rej(tsrl_cmp_certConf_new(ctx_, 0, 1 << 26, "bad"));
  ASSERT_TRUE(rej);
  const auto* st =
      static_cast<TSRL_CMP_CERTSTATUS*>(TESSREL_sk_value(rej->body->value.certConf, 0));
  EXPECT_EQ(int_of(st->certReqId), 0);
  EXPECT_EQ(tsrl_cmp_pkisi_get_status(st->statusInfo), TSRL_CMP_PKISTATUS_rejection);
  EXPECT_EQ(tsrl_cmp_pkisi_get_pkifailureinfo(st->statusInfo), 1 << 26);

  // Bit 27 is the first one out of range and -1 lies below it, so the two calls test either side
  // of the limits.
  EXPECT_EQ(tsrl_cmp_certConf_new(ctx_, 0, 1 << 27, nullptr), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_FAIL_INFO_OUT_OF_RANGE));
  EXPECT_EQ(tsrl_cmp_certConf_new(ctx_, 0, -1, nullptr), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_FAIL_INFO_OUT_OF_RANGE));
  // The ids 0 and -1 worked above, whereas 1 gives null. The empty queue shows that this refusal
  // records no error, unlike the two before it.
  EXPECT_EQ(tsrl_cmp_certConf_new(ctx_, 1, 0, nullptr), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CmpMsg, Polling) {
  use_secret("secret");
  use_reference("ref");
  Ptr<TSRL_CMP_MSG> req(tsrl_cmp_pollReq_new(ctx_, 0));
  ASSERT_TRUE(req);
  ASSERT_EQ(TESSREL_sk_num(req->body->value.pollReq), 1);
  EXPECT_EQ(
      int_of(
          static_cast<TSRL_CMP_POLLREQ*>(TESSREL_sk_value(req->body->value.pollReq, 0))->certReqId),
      0);
  // This is 8589934597, which needs more than 32 bits. Cut to 32 bits it would be 5, so the
  // comparison below reveals a narrowing on the way into checkAfter.
  const int64_t later = (int64_t{1} << 33) + 5;
  Ptr<TSRL_CMP_MSG> rep(tsrl_cmp_pollRep_new(ctx_, 0, later));
  ASSERT_TRUE(rep);
  TSRL_CMP_POLLREP* entry = tsrl_cmp_pollrepcontent_get0_pollrep(rep->body->value.pollRep, 0);
  ASSERT_NE(entry, nullptr);
  int64_t after = 0;
  ASSERT_EQ(ASN1_INTEGER_get_int64(&after, entry->checkAfter), 1);
  EXPECT_EQ(after, later);
  EXPECT_EQ(tsrl_cmp_pollrepcontent_get0_pollrep(rep->body->value.pollRep, 1), nullptr);
  // The list has an entry for id 0 only, and the error text adds the id that was looked for.
  EXPECT_EQ(last_error(),
            err(ERR_LIB_CMP, CMP_R_CERTRESPONSE_NOT_FOUND) + " expected certReqId = 1");
}

TEST_F(CmpMsg, SearchByRequestIdSkipsBadIds) {
  TESSREL_STACK* entries = TESSREL_sk_new_null();
  for (long id : {-5, 0}) {
    TSRL_CMP_POLLREP* p = TSRL_CMP_POLLREP_new();
    // The integer made by the constructor is released before its pointer is replaced.
    ASN1_INTEGER_free(p->certReqId);
    p->certReqId = integer(id);
    TESSREL_sk_push(entries, p);
  }
  // The entry with -5 is reported as a bad id and passed over; the search goes on and still finds
  // 0 at index 1. A result can therefore come with an error in the queue.
  EXPECT_EQ(tsrl_cmp_pollrepcontent_get0_pollrep(entries, 0), TESSREL_sk_value(entries, 1));
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_BAD_REQUEST_ID));
  // Searching for -1 accepts the first entry whatever its id, even -5, and the empty queue below
  // shows that it was not reported this time. A null list gives null, also without an error.
  EXPECT_EQ(tsrl_cmp_pollrepcontent_get0_pollrep(entries, -1), TESSREL_sk_value(entries, 0));
  EXPECT_EQ(tsrl_cmp_pollrepcontent_get0_pollrep(nullptr, 0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  TESSREL_sk_pop_free(entries, reinterpret_cast<TESSREL_sk_freefunc>(TSRL_CMP_POLLREP_free));
}

TEST_F(CmpMsg, UpdatesOfABuiltMessage) {
  use_secret("secret");
  use_reference("ref");
  Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_pkiconf_new(ctx_));
  ASSERT_TRUE(msg);
  // The encoding includes the protection, so an equal one later means that neither header nor MAC
  // was touched.
  const Der before = encode_item(TSRL_CMP_MSG_it(), msg.get());
  // No recipient nonce in the context: nothing changes.
  EXPECT_EQ(TSRL_CMP_MSG_update_recipNonce(ctx_, msg.get()), 1);
  EXPECT_EQ(encode_item(TSRL_CMP_MSG_it(), msg.get()), before);
  Ptr<ASN1_STRING> nonce(octets("0123456789abcdef"));
  ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(ctx_, nonce.get()), 1);
  // Taken before the update, because the update replaces the protection in place. The nonce is
  // part of the protected header, so the old MAC would no longer fit.
  const Der old_mac = octets_of(msg->protection);
  EXPECT_EQ(TSRL_CMP_MSG_update_recipNonce(ctx_, msg.get()), 1);
  EXPECT_EQ(octets_of(msg->header->recipNonce), octets_of(nonce.get()));
  EXPECT_NE(octets_of(msg->protection), old_mac);  // protected again
  Ptr<ASN1_STRING> id(octets("transaction-0001"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(ctx_, id.get()), 1);
  EXPECT_EQ(TSRL_CMP_MSG_update_transactionID(ctx_, msg.get()), 1);
  EXPECT_EQ(octets_of(msg->header->transactionID), octets_of(id.get()));
  // A context without an id makes a new one.
  ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(ctx_, nullptr), 1);
  EXPECT_EQ(TSRL_CMP_MSG_update_transactionID(ctx_, msg.get()), 1);
  // The generated id has 16 bytes, the same length as the one set before, so the comparison of
  // content below is needed to show that it is new.
  EXPECT_EQ(octets_of(msg->header->transactionID).size(), 16u);
  EXPECT_NE(octets_of(msg->header->transactionID), octets_of(id.get()));
  EXPECT_EQ(TSRL_CMP_MSG_update_transactionID(nullptr, msg.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  EXPECT_EQ(TSRL_CMP_MSG_update_recipNonce(ctx_, nullptr), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
}

TEST_F(CmpMsg, AccessorsOfNullAndOtherMessages) {
  EXPECT_EQ(TSRL_CMP_MSG_get0_header(nullptr), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  // Not 0, which is the valid type IR.
  EXPECT_EQ(TSRL_CMP_MSG_get_bodytype(nullptr), -1);
  EXPECT_EQ(tsrl_cmp_msg_set_bodytype(nullptr, 1), 0);
  // A null message counts as success here, unlike in the setter above.
  EXPECT_EQ(tsrl_cmp_msg_set0_libctx(nullptr, nullptr, "x"), 1);
  use_secret("secret");
  use_reference("ref");
  Ptr<TSRL_CMP_MSG> conf(tsrl_cmp_pkiconf_new(ctx_));
  EXPECT_EQ(TSRL_CMP_MSG_get0_certreq_publickey(conf.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_UNEXPECTED_PKIBODY));
  // The type is right but the list is empty, so the reason differs from that for the pkiconf: a
  // request is missing, not unexpected.
  Ptr<TSRL_CMP_MSG> ir(tsrl_cmp_msg_create(ctx_, TSRL_CMP_PKIBODY_IR));
  EXPECT_EQ(TSRL_CMP_MSG_get0_certreq_publickey(ir.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_CERTREQMSG_NOT_FOUND));
  EXPECT_EQ(TSRL_CMP_MSG_get0_header(conf.get()), conf->header);
  TSRL_CMP_CERTSTATUS* st = TSRL_CMP_CERTSTATUS_new();
  EXPECT_EQ(tsrl_cmp_certstatus_set0_certHash(st, octets("h1")), 1);
  // The second hash replaces the first; both were handed over by set0, so the test frees nothing
  // but the status.
  EXPECT_EQ(tsrl_cmp_certstatus_set0_certHash(st, octets("h2")), 1);
  EXPECT_EQ(octets_of(st->certHash), Der({'h', '2'}));
  EXPECT_EQ(tsrl_cmp_certstatus_set0_certHash(nullptr, nullptr), 0);
  TSRL_CMP_CERTSTATUS_free(st);
}

TEST_F(CmpMsg, CodingAndFiles) {
  use_secret("secret");
  use_reference("ref");
  Ptr<TSRL_CMP_MSG> msg(tsrl_cmp_genm_new(ctx_));
  ASSERT_TRUE(msg);
  unsigned char* der = nullptr;
  // With der null on entry, the encoder allocates the buffer and returns its length, and the test
  // has to free it.
  const int len = i2d_TSRL_CMP_MSG(msg.get(), &der);
  ASSERT_GT(len, 0);
  const Der bytes(der, der + len);
  CRYPTO_free(der, __FILE__, __LINE__);
  // Decoding into a message keeps its property query for the decoded one.
  TSRL_CMP_MSG* into = TSRL_CMP_MSG_new(nullptr, "provider=default");
  ASSERT_NE(into, nullptr);
  // The decoder moves this pointer past what it read, so it gets a copy and not the start of the
  // buffer.
  const unsigned char* p = bytes.data();
  ASSERT_NE(d2i_TSRL_CMP_MSG(&into, &p, len), nullptr);
  EXPECT_STREQ(into->propq, "provider=default");
  EXPECT_EQ(encode_item(TSRL_CMP_MSG_it(), into), bytes);
  TSRL_CMP_MSG_free(into);

  TempDir dir;
  const std::string file = dir.path() + "/msg.der";
  EXPECT_EQ(TSRL_CMP_MSG_write(file.c_str(), msg.get()), 1);
  Ptr<TSRL_CMP_MSG> back(TSRL_CMP_MSG_read(file.c_str(), nullptr, "fips=no"));
  ASSERT_TRUE(back);
  // The property query is not part of the encoding: it comes from the read call, and the bytes
  // still match.
  EXPECT_STREQ(back->propq, "fips=no");
  EXPECT_EQ(encode_item(TSRL_CMP_MSG_it(), back.get()), bytes);
  // The folder does not exist, so the file cannot be opened: -2. A missing argument gives -1, so
  // callers should compare with 1 and not test for non-zero.
  EXPECT_EQ(TSRL_CMP_MSG_write((dir.path() + "/none/msg.der").c_str(), msg.get()), -2);
  ERR_clear_error();
  EXPECT_EQ(TSRL_CMP_MSG_write(nullptr, msg.get()), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  EXPECT_EQ(TSRL_CMP_MSG_read(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  EXPECT_EQ(TSRL_CMP_MSG_read((dir.path() + "/missing").c_str(), nullptr, nullptr), nullptr);
  ERR_clear_error();
  // Through a memory stream.
  BIO* mem = BIO_new(BIO_s_mem());
  // The memory stream keeps the written bytes, and the read below takes them from the same stream.
  // With a null target the decoder makes a new message, which the test frees.
  ASSERT_EQ(i2d_TSRL_CMP_MSG_bio(mem, msg.get()), 1);
  TSRL_CMP_MSG* from_bio = d2i_TSRL_CMP_MSG_bio(mem, nullptr);
  ASSERT_NE(from_bio, nullptr);
  EXPECT_EQ(encode_item(TSRL_CMP_MSG_it(), from_bio), bytes);
  TSRL_CMP_MSG_free(from_bio);
  BIO_free(mem);
}

}  // namespace
}  // namespace tsrl::test::cmp
