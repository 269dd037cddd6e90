// Decryption of CMS enveloped data from outside bytes, with the recipient keys of the CMS suite
// (an RSA key for key transport and an EC key for key agreement, with their certificates) and a
// password for password recipients. Every recipient record and the content decryption see the
// mutated input; what decrypts goes to a memory sink.
#include <string>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/cms.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace {

struct Recipient {
  EVP_PKEY* key;
  X509* cert;
};

Recipient load(const char* name) {
  const std::string dir = std::string(TSRL_FUZZ_CMS_DATA) + "/";
  BIO* k = BIO_new_file((dir + name + ".key").c_str(), "r");
  BIO* c = BIO_new_file((dir + name + ".pem").c_str(), "r");
  Recipient r{PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr),
              PEM_read_bio_X509(c, nullptr, nullptr, nullptr)};
  BIO_free(k);
  BIO_free(c);
  if (r.key == nullptr || r.cert == nullptr) tsrl::fuzz::fail("a recipient does not load");
  return r;
}

// Loaded once and kept: libFuzzer ends the process without unwinding.
const Recipient* recipients() {
  static const Recipient kRecipients[] = {load("env_rsa"), load("env_ec")};
  return kRecipients;
}

unsigned char kPassword[] = "fuzz-password";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  const Recipient* rs = recipients();
  for (int i = 0; i < 3; ++i) {
    const unsigned char* p = data;
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(size));
    if (cms == nullptr) break;
    BIO* out = BIO_new(BIO_s_mem());
    if (i < 2) {
      // With the certificate the matching record is picked; without, every record is tried.
      (void)CMS_decrypt(cms, rs[i].key, rs[i].cert, nullptr, out, 0);
      CMS_ContentInfo_free(cms);
      p = data;
      cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(size));
      (void)CMS_decrypt(cms, rs[i].key, nullptr, nullptr, out, CMS_DEBUG_DECRYPT);
    } else if (CMS_decrypt_set1_password(cms, kPassword, sizeof kPassword - 1) == 1) {
      (void)CMS_decrypt(cms, nullptr, nullptr, nullptr, out, 0);
    }
    BIO_free(out);
    CMS_ContentInfo_free(cms);
  }
  ERR_clear_error();
  return 0;
}
