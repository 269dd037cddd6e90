// The text form of a signed public key and challenge.
#include "internal/asn1.h"
#include "internal/netscape.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

// Prints the key algorithm, public key, challenge and signature of an SPKI structure to a BIO, top
// to bottom, ignoring the results of the writes and returning 1.
constexpr int kKeyIndent = 4;
constexpr int kSigBytesPerLine = 18;

const char* long_name_or_unknown(const ASN1_OBJECT* obj) {
  const int nid = OBJ_obj2nid(obj);
  return nid == NID_undef ? "UNKNOWN" : OBJ_nid2ln(nid);
}

}  // namespace

extern "C" int NETSCAPE_SPKI_print(BIO* out, NETSCAPE_SPKI* spki) {
  BIO_printf(out, "Netscape SPKI:\n");
  ASN1_OBJECT* key_alg = nullptr;
  X509_PUBKEY_get0_param(&key_alg, nullptr, nullptr, nullptr, spki->spkac->pubkey);
  BIO_printf(out, "  Public Key Algorithm: %s\n", long_name_or_unknown(key_alg));

  // X509_PUBKEY_get hands over a reference of its own, released below, whereas the algorithm above
  // is only borrowed.
  EVP_PKEY* key = X509_PUBKEY_get(spki->spkac->pubkey);
  if (key == nullptr) {
    BIO_printf(out, "  Unable to load public key\n");
  } else {
    EVP_PKEY_print_public(out, key, kKeyIndent, nullptr);
    EVP_PKEY_free(key);
  }

  const ASN1_IA5STRING* chal = spki->spkac->challenge;
  if (chal->length > 0)
    BIO_printf(out, "  Challenge String: %.*s\n", chal->length,
               reinterpret_cast<const char*>(chal->data));

  BIO_printf(out, "  Signature Algorithm: %s", long_name_or_unknown(spki->sig_algor.algorithm));
  const ASN1_BIT_STRING* sig = spki->signature;
  for (int i = 0; i < sig->length; ++i) {
    // The newline comes before each row, so the first one also ends the algorithm line: 40 bytes
    // give rows of 18, 18 and 4.
    if (i % kSigBytesPerLine == 0) BIO_write(out, "\n      ", 7);
    BIO_printf(out, "%02x%s", sig->data[i], i + 1 == sig->length ? "" : ":");
  }
  BIO_write(out, "\n", 1);
  return 1;
}
