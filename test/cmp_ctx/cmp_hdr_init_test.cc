// A message header filled from the CMP context: names by their order of preference, the
// transaction id made once per transaction, fresh sender nonces, the sender key id, and the
// context's last status as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cmp_asn/cmp_build.h"
#include "cmp_ctx/cmp_ctx_fixture.h"
#include "cmp_ctx/cmp_ctx_log.h"
#include "crypto/cmp/cmp_ctx_local.h"
#include "support/opener_fixture.h"

namespace tsrl::test::cmp {
namespace {

// Each test fills headers from the shared context `ctx_` and compares their fields with that
// context. `init()` hands over a new header, which the tests hold in an `Hdr` so that it is freed
// at the end of the scope. The tests work in steps: a value is set on or cleared from the context,
// another header is made, and the difference shows which source was used. Settings carry over from
// one step to the next within a test, so moving a step changes what the later ones prove.
class CmpHdrInit : public CmpCtxTest {
 protected:
  // A new header filled from the context; null when the filling fails.
  TSRL_CMP_PKIHEADER* init() const {
    // The caller owns the result. A header that could not be filled is freed here, so null is the
    // only sign of failure, and a failed allocation looks the same.
    TSRL_CMP_PKIHEADER* hdr = TSRL_CMP_PKIHEADER_new();
    if (hdr != nullptr && tsrl_cmp_hdr_init(ctx_, hdr) != 1) {
      TSRL_CMP_PKIHEADER_free(hdr);
      return nullptr;
    }
    return hdr;
  }
};

// Lets `Hdr` release a header through the library, even when an ASSERT leaves the test early.
struct HdrFree {
  void operator()(TSRL_CMP_PKIHEADER* h) const { TSRL_CMP_PKIHEADER_free(h); }
};
using Hdr = std::unique_ptr<TSRL_CMP_PKIHEADER, HdrFree>;

// `d` is a union, so `directoryName` may be read only when the type is GEN_DIRNAME. The name
// returned still belongs to the header.
const X509_NAME* dir_name(const GENERAL_NAME* gn) {
  return gn != nullptr && gn->type == GEN_DIRNAME ? gn->d.directoryName : nullptr;
}

// Writes the bytes as the log line shows them: 0A FF becomes "0A:FF", and an empty string gives
// empty text.
std::string hex_colons(const ASN1_OCTET_STRING* s) {
  std::string out;
  for (int i = 0; i < ASN1_STRING_length(s); ++i) {
    // Room for a colon, two hex digits and the terminating NUL.
    char b[4];
    std::snprintf(b, sizeof(b), "%s%02X", i > 0 ? ":" : "", ASN1_STRING_get0_data(s)[i]);
    out += b;
  }
  return out;
}

TEST_F(CmpHdrInit, NamesFromTheContext) {
  // Neither sender nor recipient known: the NULL-DN for both.
  Hdr bare(init());
  ASSERT_TRUE(bare);
  EXPECT_EQ(tsrl_cmp_hdr_get_pvno(bare.get()), 2);
  ASSERT_NE(dir_name(bare->sender), nullptr);
  ASSERT_NE(dir_name(bare->recipient), nullptr);
  EXPECT_EQ(tsrl_cmp_general_name_is_NULL_DN(bare->sender), 1);
  EXPECT_EQ(tsrl_cmp_general_name_is_NULL_DN(bare->recipient), 1);
  ASSERT_NE(bare->messageTime, nullptr);
  // The context holds no peer nonce yet, so the field stays absent.
  EXPECT_EQ(bare->recipNonce, nullptr);

  Ptr<X509_NAME> subject(cn_name("Subject Name"));
  Ptr<X509_NAME> recipient(cn_name("Recipient Name"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_subjectName(ctx_, subject.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_recipient(ctx_, recipient.get()), 1);
  Hdr named(init());
  ASSERT_TRUE(named);
  EXPECT_EQ(X509_NAME_cmp(dir_name(named->sender), subject.get()), 0);
  EXPECT_EQ(X509_NAME_cmp(dir_name(named->recipient), recipient.get()), 0);

  // The CSR's subject comes before the subject name; the issuer before the certificate's issuer.
  ASSERT_EQ(TSRL_CMP_CTX_set1_p10CSR(ctx_, f_.req.get()), 1);
  // With the recipient unset, the name has to come from the issuer set below.
  ASSERT_EQ(TSRL_CMP_CTX_set1_recipient(ctx_, nullptr), 1);
  Ptr<X509_NAME> issuer(cn_name("Issuer Name"));
  ASSERT_EQ(TSRL_CMP_CTX_set1_issuer(ctx_, issuer.get()), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_cert(ctx_, f_.leaf.get()), 1);
  Hdr with_cert(init());
  ASSERT_TRUE(with_cert);
  // The client certificate's subject is first of all.
  EXPECT_EQ(X509_NAME_cmp(dir_name(with_cert->sender), X509_get_subject_name(f_.leaf.get())), 0);
  // The certificate is set too and has an issuer of its own, but the explicitly set issuer wins.
  EXPECT_EQ(X509_NAME_cmp(dir_name(with_cert->recipient), issuer.get()), 0);

  // "Subject Name" is still set on the context, so taking the CSR's subject shows the order of the
  // two. No source is left for the recipient, which falls back to the NULL-DN.
  ASSERT_EQ(TSRL_CMP_CTX_set1_cert(ctx_, nullptr), 1);
  ASSERT_EQ(TSRL_CMP_CTX_set1_issuer(ctx_, nullptr), 1);
  Hdr from_csr(init());
  ASSERT_TRUE(from_csr);
  EXPECT_EQ(X509_NAME_cmp(dir_name(from_csr->sender), X509_REQ_get_subject_name(f_.req.get())), 0);
  EXPECT_EQ(tsrl_cmp_general_name_is_NULL_DN(from_csr->recipient), 1);

  // The old certificate: its subject as sender, its issuer as recipient; the server's
  // certificate's subject comes first for the recipient.
  ASSERT_EQ(TSRL_CMP_CTX_set1_oldCert(ctx_, f_.leaf.get()), 1);
  // The CSR and the subject name are both still set, so the old certificate is expected ahead of
  // them as sender.
  Hdr from_old(init());
  ASSERT_TRUE(from_old);
  EXPECT_EQ(X509_NAME_cmp(dir_name(from_old->sender), X509_get_subject_name(f_.leaf.get())), 0);
  EXPECT_EQ(X509_NAME_cmp(dir_name(from_old->recipient), X509_get_issuer_name(f_.leaf.get())), 0);
  // The same certificate now serves as old and as server certificate. The recipient therefore
  // moves from its issuer to its subject.
  ASSERT_EQ(TSRL_CMP_CTX_set1_srvCert(ctx_, f_.leaf.get()), 1);
  Hdr from_srv(init());
  ASSERT_TRUE(from_srv);
  EXPECT_EQ(X509_NAME_cmp(dir_name(from_srv->recipient), X509_get_subject_name(f_.leaf.get())), 0);

  // Null arguments give 0 and queue no error, which the last check confirms.
  EXPECT_EQ(tsrl_cmp_hdr_init(nullptr, bare.get()), 0);
  EXPECT_EQ(tsrl_cmp_hdr_init(ctx_, nullptr), 0);
  EXPECT_EQ(tsrl_cmp_hdr_set_transactionID(nullptr, bare.get()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CmpHdrInit, OneTransactionIdFreshNonces) {
  ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(ctx_, record_log), 1);
  // The line about a new transaction has level DEBUG, which the default verbosity drops, so this
  // must come before the first header is made.
  ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_LOG_VERBOSITY, TSRL_CMP_LOG_DEBUG), 1);
  Hdr first(init());
  ASSERT_TRUE(first);
  ASSERT_NE(ctx_->transactionID, nullptr);
  EXPECT_EQ(ASN1_STRING_length(ctx_->transactionID), 16);
  // Different pointers with equal content: the header has its own copy, and freeing it leaves the
  // context's id intact.
  ASSERT_NE(first->transactionID, ctx_->transactionID);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(first->transactionID, ctx_->transactionID), 0);
  ASSERT_NE(first->senderNonce, nullptr);
  EXPECT_EQ(ASN1_STRING_length(first->senderNonce), 16);
  // The context remembers the nonce it sent last.
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(first->senderNonce, ctx_->senderNonce), 0);
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].level, TSRL_CMP_LOG_DEBUG);
  EXPECT_NE(log_lines()[0].msg.find("Starting new transaction with ID=" +
                                    hex_colons(ctx_->transactionID)),
            std::string::npos);

  // The validation of the first response stores its nonce; the next request answers it.
  Ptr<ASN1_STRING> nonce(octets("the server's nonce"));
  ASSERT_EQ(tsrl_cmp_ctx_set1_recipNonce(ctx_, nonce.get()), 1);
  Hdr second(init());
  ASSERT_TRUE(second);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(second->transactionID, first->transactionID), 0);
  EXPECT_NE(ASN1_OCTET_STRING_cmp(second->senderNonce, first->senderNonce), 0);
  // The stored nonce has been replaced by the newer one and no longer matches the first header.
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(second->senderNonce, ctx_->senderNonce), 0);
  ASSERT_NE(second->recipNonce, nullptr);
  EXPECT_NE(second->recipNonce, ctx_->recipNonce);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(second->recipNonce, nonce.get()), 0);
  EXPECT_EQ(log_lines().size(), 1u);  // the id is made once

  // A new transaction makes a new id.
  Ptr<ASN1_STRING> old_id(ASN1_STRING_dup(ctx_->transactionID));
  // Clearing the id makes the next call generate another. The old value was copied beforehand
  // because the context no longer holds it after this.
  ASSERT_EQ(TSRL_CMP_CTX_set1_transactionID(ctx_, nullptr), 1);
  Hdr third(TSRL_CMP_PKIHEADER_new());
  ASSERT_EQ(tsrl_cmp_hdr_set_transactionID(ctx_, third.get()), 1);
  ASSERT_NE(third->transactionID, nullptr);
  EXPECT_NE(ASN1_OCTET_STRING_cmp(third->transactionID, old_id.get()), 0);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(third->transactionID, ctx_->transactionID), 0);
  // Only the id was asked for here, without the full filling, so no nonce appears.
  EXPECT_EQ(third->senderNonce, nullptr);
  EXPECT_EQ(log_lines().size(), 2u);

  // The last argument sets the length in bytes: 5 here, against 16 for ids and nonces.
  ASSERT_EQ(tsrl::cmp::set_random(&third->recipKID, ctx_, 5), 1);
  EXPECT_EQ(ASN1_STRING_length(third->recipKID), 5);
}

TEST_F(CmpHdrInit, SenderKeyId) {
  Hdr hdr(TSRL_CMP_PKIHEADER_new());
  Ptr<ASN1_STRING> kid(octets("key id"));
  EXPECT_EQ(tsrl_cmp_hdr_set1_senderKID(nullptr, kid.get()), 0);
  ASSERT_EQ(tsrl_cmp_hdr_set1_senderKID(hdr.get(), kid.get()), 1);
  ASSERT_NE(hdr->senderKID, nullptr);
  // The header keeps a copy, so `kid` remains the test's to free.
  EXPECT_NE(hdr->senderKID, kid.get());
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(hdr->senderKID, kid.get()), 0);
  // A null key id is valid input: it removes the field and counts as success.
  ASSERT_EQ(tsrl_cmp_hdr_set1_senderKID(hdr.get(), nullptr), 1);
  EXPECT_EQ(hdr->senderKID, nullptr);
}

TEST_F(CmpHdrInit, ContextStatusText) {
  char buf[256];
  EXPECT_EQ(TSRL_CMP_CTX_snprint_PKIStatus(nullptr, buf, sizeof(buf)), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_CMP, CMP_R_NULL_ARGUMENT));
  // No transaction yet: no status to write, and no error.
  EXPECT_EQ(TSRL_CMP_CTX_snprint_PKIStatus(ctx_, buf, sizeof(buf)), nullptr);
  // This holds only if the null-argument error from above has already left the queue.
  EXPECT_EQ(ERR_peek_error(), 0u);

  ASSERT_EQ(tsrl_cmp_ctx_set_status(ctx_, TSRL_CMP_PKISTATUS_rejection), 1);
  // Bits 1 and 12 become the two failure names in the expected text, listed from the lower bit up.
  ASSERT_EQ(tsrl_cmp_ctx_set_failInfoCode(ctx_, (1 << 1) | (1 << 12)), 1);
  TESSREL_STACK* texts = TESSREL_sk_new_null();
  ASSERT_EQ(tsrl_cmp_sk_ASN1_UTF8STRING_push_str(texts, "denied", -1), 1);
  // The context takes over the stack, so the test does not free it.
  ASSERT_EQ(tsrl_cmp_ctx_set0_statusString(ctx_, texts), 1);
  const std::string want =
      "PKIStatus: rejection; PKIFailureInfo: badMessageCheck, wrongIntegrity; StatusString: "
      "\"denied\"";
  // On success the caller's own buffer is returned.
  ASSERT_EQ(TSRL_CMP_CTX_snprint_PKIStatus(ctx_, buf, sizeof(buf)), buf);
  EXPECT_EQ(std::string(buf), want);
  // The text needs `want.size()` bytes plus one for the NUL. One byte too few gives null, not a
  // success with shortened text.
  EXPECT_EQ(TSRL_CMP_CTX_snprint_PKIStatus(ctx_, buf, want.size()), nullptr);
}

}  // namespace
}  // namespace tsrl::test::cmp
