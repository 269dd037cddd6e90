// Keys from outside bytes through every typed reader: the DER entry points (any private key, a
// private, public or parameter key of each type, SubjectPublicKeyInfo), the typed PEM readers
// and the Microsoft key blob and PVK readers. A cursor never moves past the input, and a key that
// comes out must encode in its reader's form and read back from that encoding.
#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs12.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace {

// Each type here is tried twice by der_readers, once as a private key and once as a public key,
// whatever the input really holds. A type added to the list is therefore put through both typed
// readers with no other change.
constexpr int kTypes[] = {EVP_PKEY_RSA,  EVP_PKEY_RSA_PSS, EVP_PKEY_DSA,  EVP_PKEY_DH,
                          EVP_PKEY_DHX,  EVP_PKEY_EC,      EVP_PKEY_SM2,  EVP_PKEY_X25519,
                          EVP_PKEY_X448, EVP_PKEY_ED25519, EVP_PKEY_ED448};
// These types have domain parameters that can be encoded apart from a key, such as the primes and
// generator of DH or the curve of EC, so only they go through key_params.
constexpr int kParamTypes[] = {EVP_PKEY_DSA, EVP_PKEY_DH, EVP_PKEY_DHX, EVP_PKEY_EC};

// Password callback for the PEM and PVK readers. It returns the password's length, 4, and writes
// no terminating zero; a buffer under four bytes gets -1 and is left untouched.
int give_pass(char* buf, int size, int, void*) {
  if (size < 4) return -1;
  std::memcpy(buf, "fuzz", 4);
  return 4;
}

using D2i = EVP_PKEY* (*)(int type, const unsigned char** pp, long len);
using I2d = int (*)(const EVP_PKEY* k, unsigned char** pp);

// Runs one DER reader; a key it gives must encode with i2d and that encoding must read back.
void der_reader(const uint8_t* data, size_t size, int type, D2i d2i, I2d i2d) {
  // The reader advances this copy, so data still marks the start for the cursor checks below.
  const unsigned char* p = data;
  EVP_PKEY* k = d2i(type, &p, static_cast<long>(size));
  // Checked before the null test, so it covers failed reads as well as successful ones. Stopping
  // at data + size is allowed: that is an input consumed whole.
  if (p < data || p > data + size) tsrl::fuzz::fail("a reader moved its cursor off the input");
  if (k == nullptr) {
    if (p != data) tsrl::fuzz::fail("a failed read moved its cursor");
    return;
  }
  // Starting from null makes i2d allocate the buffer, which is released below with CRYPTO_free.
  unsigned char* der = nullptr;
  const int len = i2d(k, &der);
  if (len > 0) {
    // The second read moves q, while der has to keep the start of the allocation for the free.
    const unsigned char* q = der;
    // The type comes from the decoded key, not from the type argument, which is just 0 for the
    // readers that detect the type themselves.
    EVP_PKEY* again = d2i(EVP_PKEY_get_base_id(k), &q, len);
    if (again == nullptr) tsrl::fuzz::fail("a key's own encoding does not read back");
    EVP_PKEY_free(again);
  }
  CRYPTO_free(der, __FILE__, __LINE__);
  EVP_PKEY_free(k);
}

// The adapters from here on give the library readers the one D2i shape that der_reader takes.
// Those with an unnamed first parameter ignore the type. Passing nullptr as the object to reuse
// means each call yields a new key, which der_reader frees.
EVP_PKEY* auto_private(int, const unsigned char** pp, long len) {
  return d2i_AutoPrivateKey(nullptr, pp, len);
}
EVP_PKEY* typed_private(int type, const unsigned char** pp, long len) {
  return d2i_PrivateKey(type, nullptr, pp, len);
}
EVP_PKEY* pubkey(int, const unsigned char** pp, long len) { return d2i_PUBKEY(nullptr, pp, len); }
EVP_PKEY* typed_public(int type, const unsigned char** pp, long len) {
  return d2i_PublicKey(type, nullptr, pp, len);
}
EVP_PKEY* key_params(int type, const unsigned char** pp, long len) {
  return d2i_KeyParams(type, nullptr, pp, len);
}
int pubkey_der(const EVP_PKEY* k, unsigned char** pp) { return i2d_PUBKEY(k, pp); }

// One input makes 28 der_reader runs: 2 that take no type, 11 types read as private and as public,
// and 4 parameter types. Each reader is paired with the writer of the same form, since the
// encoding is fed back to that same reader.
void der_readers(const uint8_t* data, size_t size) {
  der_reader(data, size, 0, auto_private, i2d_PrivateKey);
  der_reader(data, size, 0, pubkey, pubkey_der);
  for (const int type : kTypes) {
    der_reader(data, size, type, typed_private, i2d_PrivateKey);
    der_reader(data, size, type, typed_public, i2d_PublicKey);
  }
  for (const int type : kParamTypes) der_reader(data, size, type, key_params, i2d_KeyParams);
}

// Each typed PEM reader over a fresh stream of the input; whatever it gives is freed.
template <typename T, typename Read, typename Free>
void pem_reader(const uint8_t* data, size_t size, Read read, Free release) {
  // Reading consumes the stream, so every reader gets its own. The BIO refers to data without
  // copying it, and is freed before data goes away.
  BIO* in = BIO_new_mem_buf(data, static_cast<int>(size));
  if (in == nullptr) return;
  // A stream of several blocks is read to its end.
  for (int i = 0; i < 4; ++i) {
    // At most four objects are taken per reader, which bounds the work on an input of many small
    // blocks; a null result ends the loop sooner.
    T* x = read(in);
    if (x == nullptr) break;
    release(x);
  }
  BIO_free(in);
}

void pem_readers(const uint8_t* data, size_t size) {
  // The object type is spelled out in each call because it appears only inside pem_reader's body
  // and cannot be deduced from the arguments. The release function must belong to that same type.
  pem_reader<EVP_PKEY>(
      data, size, [](BIO* b) { return PEM_read_bio_PrivateKey(b, nullptr, give_pass, nullptr); },
      EVP_PKEY_free);
  pem_reader<EVP_PKEY>(
      data, size, [](BIO* b) { return PEM_read_bio_PUBKEY(b, nullptr, give_pass, nullptr); },
      EVP_PKEY_free);
  // The parameter reader takes no password callback, unlike the others here.
  pem_reader<EVP_PKEY>(
      data, size, [](BIO* b) { return PEM_read_bio_Parameters(b, nullptr); }, EVP_PKEY_free);
  pem_reader<RSA>(
      data, size, [](BIO* b) { return PEM_read_bio_RSAPrivateKey(b, nullptr, give_pass, nullptr); },
      RSA_free);
  pem_reader<RSA>(
      data, size, [](BIO* b) { return PEM_read_bio_RSAPublicKey(b, nullptr, give_pass, nullptr); },
      RSA_free);
  pem_reader<RSA>(
      data, size, [](BIO* b) { return PEM_read_bio_RSA_PUBKEY(b, nullptr, give_pass, nullptr); },
      RSA_free);
  pem_reader<DSA>(
      data, size, [](BIO* b) { return PEM_read_bio_DSAPrivateKey(b, nullptr, give_pass, nullptr); },
      DSA_free);
  pem_reader<DSA>(
      data, size, [](BIO* b) { return PEM_read_bio_DSA_PUBKEY(b, nullptr, give_pass, nullptr); },
      DSA_free);
  pem_reader<DSA>(
      data, size, [](BIO* b) { return PEM_read_bio_DSAparams(b, nullptr, give_pass, nullptr); },
      DSA_free);
  pem_reader<EC_KEY>(
      data, size, [](BIO* b) { return PEM_read_bio_ECPrivateKey(b, nullptr, give_pass, nullptr); },
      EC_KEY_free);
  pem_reader<EC_KEY>(
      data, size, [](BIO* b) { return PEM_read_bio_EC_PUBKEY(b, nullptr, give_pass, nullptr); },
      EC_KEY_free);
  pem_reader<EC_GROUP>(
      data, size,
      [](BIO* b) { return PEM_read_bio_ECPKParameters(b, nullptr, give_pass, nullptr); },
      EC_GROUP_free);
  pem_reader<DH>(
      data, size, [](BIO* b) { return PEM_read_bio_DHparams(b, nullptr, give_pass, nullptr); },
      DH_free);
  pem_reader<X509_SIG>(
      data, size, [](BIO* b) { return PEM_read_bio_PKCS8(b, nullptr, give_pass, nullptr); },
      X509_SIG_free);
  pem_reader<PKCS8_PRIV_KEY_INFO>(
      data, size,
      [](BIO* b) { return PEM_read_bio_PKCS8_PRIV_KEY_INFO(b, nullptr, give_pass, nullptr); },
      PKCS8_PRIV_KEY_INFO_free);
  pem_reader<X509_PUBKEY>(
      data, size, [](BIO* b) { return PEM_read_bio_X509_PUBKEY(b, nullptr, give_pass, nullptr); },
      X509_PUBKEY_free);
}

// The key blob readers, from memory and from a stream, and the PVK reader.
void blob_readers(const uint8_t* data, size_t size) {
  // The flag selects reader and writer together, so a private blob is written and read back as
  // private, and a public one as public.
  for (const bool priv : {true, false}) {
    const unsigned char* p = data;
    EVP_PKEY* k = priv ? b2i_PrivateKey(&p, static_cast<long>(size))
                       : b2i_PublicKey(&p, static_cast<long>(size));
    if (p < data || p > data + size) tsrl::fuzz::fail("a blob reader moved off the input");
    if (k != nullptr) {
      BIO* out = BIO_new(BIO_s_mem());
      // The same memory BIO is written and then read, so the second reader sees exactly the bytes
      // just produced.
      if (out != nullptr && (priv ? i2b_PrivateKey_bio(out, k) : i2b_PublicKey_bio(out, k)) > 0) {
        EVP_PKEY* again = priv ? b2i_PrivateKey_bio(out) : b2i_PublicKey_bio(out);
        if (again == nullptr) tsrl::fuzz::fail("a key's own blob does not read back");
        EVP_PKEY_free(again);
      }
      BIO_free(out);
      EVP_PKEY_free(k);
    }
  }
  // The stream readers run on the raw input in turn: 0 is the private blob, 1 the public blob, 2
  // the PVK form, which alone takes the password callback. Their keys are only freed, not encoded
  // again.
  for (int which = 0; which < 3; ++which) {
    BIO* in = BIO_new_mem_buf(data, static_cast<int>(size));
    if (in == nullptr) return;
    EVP_PKEY* k = which == 0   ? b2i_PrivateKey_bio(in)
                  : which == 1 ? b2i_PublicKey_bio(in)
                               : b2i_PVK_bio(in, give_pass, nullptr);
    EVP_PKEY_free(k);
    BIO_free(in);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  // Inputs above 1 MiB (1,048,576 bytes) are skipped. The limit also keeps the casts of size to
  // int and long in the readers from changing its value.
  if (size > 0x100000) return 0;
  der_readers(data, size);
  pem_readers(data, size);
  blob_readers(data, size);
  // Failed reads can leave entries in the error queue, which outlives this call; clearing it lets
  // the next input start with an empty one.
  ERR_clear_error();
  return 0;
}
