// CMS messages read from outside bytes: the first byte picks the form (DER, or S/MIME with the
// reader's flags), the rest is the message. What decodes is encoded again, printed, and has its
// content, content type and certificate and CRL lists taken out; a signed one is verified
// without its certificate chain.
#include "tessrel/cms.h"

#include <cstdint>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

void exercise(CMS_ContentInfo* cms) {
  if (i2d_CMS_ContentInfo(cms, nullptr) <= 0) tsrl::fuzz::fail("a decoded message does not encode");
  if (BIO* out = BIO_new(BIO_s_null()); out != nullptr) {
    (void)CMS_ContentInfo_print_ctx(out, cms, 0, nullptr);
    BIO_free(out);
  }
  (void)CMS_get0_eContentType(cms);
  (void)CMS_is_detached(cms);
  if (TESSREL_STACK* certs = CMS_get1_certs(cms); certs != nullptr)
    TESSREL_sk_pop_free(certs, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
  if (TESSREL_STACK* crls = CMS_get1_crls(cms); crls != nullptr)
    TESSREL_sk_pop_free(crls, reinterpret_cast<TESSREL_sk_freefunc>(X509_CRL_free));
  if (BIO* chain = CMS_dataInit(cms, nullptr); chain != nullptr) {
    char buf[256];
    while (BIO_read(chain, buf, sizeof(buf)) > 0) {
    }
    BIO_free_all(chain);
  }
}

// A signed message: its signer infos' signatures and digests over its content (or the clear
// part of a multipart/signed mail), and the receipt requests its signers hold.
void exercise_signed(CMS_ContentInfo* cms, BIO* dcont) {
  TESSREL_STACK* sis = CMS_get0_SignerInfos(cms);
  if (sis == nullptr) return;
  (void)CMS_verify(cms, nullptr, nullptr, dcont, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
  for (int i = 0; i < TESSREL_sk_num(sis); ++i) {
    auto* si = static_cast<CMS_SignerInfo*>(TESSREL_sk_value(sis, i));
    CMS_ReceiptRequest* rr = nullptr;
    if (CMS_get1_ReceiptRequest(si, &rr) == 1) CMS_ReceiptRequest_free(rr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1 || size - 1 > 0x7fffffff) return 0;
  CMS_ContentInfo* cms = nullptr;
  if ((data[0] & 1) == 0) {
    const unsigned char* p = data + 1;
    cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(size - 1));
    if (cms != nullptr) {
      exercise(cms);
      exercise_signed(cms, nullptr);
    }
  } else {
    const int flags = ((data[0] & 2) != 0 ? CMS_BINARY : 0) | ((data[0] & 4) != 0 ? CMS_TEXT : 0);
    BIO* in = BIO_new_mem_buf(data + 1, static_cast<int>(size - 1));
    BIO* cont = nullptr;
    if (in != nullptr) cms = SMIME_read_CMS_ex(in, flags, &cont, nullptr);
    if (cms != nullptr) {
      exercise(cms);
      exercise_signed(cms, cont);
    }
    BIO_free(cont);
    BIO_free(in);
  }
  CMS_ContentInfo_free(cms);
  ERR_clear_error();
  return 0;
}
