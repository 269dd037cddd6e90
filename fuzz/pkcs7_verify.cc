// Verification of PKCS#7 signed data from outside bytes. The input is a flags octet, a DER
// PKCS#7, DER certificates (the extra certificates and the trusted store) and then the content
// of a detached signature. The octet picks the verification flags, so the signer search, the
// chain, the attribute checks and the signature check all see the mutated input.
#include "support/der_certs.h"
#include "support/flag_octet.h"
#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs7.h"

namespace {

constexpr int kFlagChoices[] = {PKCS7_NOSIGS, PKCS7_NOCHAIN, PKCS7_NOINTERN, PKCS7_NOVERIFY,
                                PKCS7_BINARY, PKCS7_NOCRL,   PKCS7_TEXT,     PKCS7_NO_DUAL_CONTENT};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const unsigned char* p = nullptr;
  PKCS7* p7 = tsrl::fuzz::message_after_flags(data, size, d2i_PKCS7, &p);
  if (p7 == nullptr) return 0;
  const int flags = tsrl::fuzz::flags_from(data[0], kFlagChoices);
  const unsigned char* end = data + size;
  TESSREL_STACK* certs = tsrl::fuzz::read_certs(p, end);
  X509_STORE* st = tsrl::fuzz::store_of(certs);
  BIO* content = nullptr;
  if (OBJ_obj2nid(p7->type) == NID_pkcs7_signed && PKCS7_get_detached(p7) == 1)
    content = BIO_new_mem_buf(p, static_cast<int>(end - p));
  BIO* out = BIO_new(BIO_s_mem());
  const int r = PKCS7_verify(p7, certs, st, content, out, flags);
  if (r != 0 && r != 1) tsrl::fuzz::fail("a verification answers neither 0 nor 1");
  TESSREL_STACK* signers = PKCS7_get0_signers(p7, certs, flags);
  TESSREL_sk_free(signers);
  BIO_free(out);
  BIO_free(content);
  X509_STORE_free(st);
  tsrl::fuzz::free_certs(certs);
  PKCS7_free(p7);
  ERR_clear_error();
  return 0;
}
