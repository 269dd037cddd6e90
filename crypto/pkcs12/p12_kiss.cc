// Reading a PKCS#12 file back into its private key, the key's certificate and the further
// certificates.
#include <cstring>

#include "crypto/pkcs12/p12_local.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Settles the password by checking the MAC, then walks the safes and their bags, nested ones
// included. The first key found goes straight to the caller's pointer, while certificates collect
// in a private list. That list is divided only after the whole file is read, because a certificate
// may come before the key it belongs to. One state record carries the password, the outputs and
// the current safe's library context through the recursion.
void free_certs(TESSREL_STACK* certs) {
  TESSREL_sk_pop_free(certs, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
}

// A null pkey means no key is wanted, and a non-null *pkey means one has been found. The context
// fields are set anew for each safe that is opened.
struct ParseState {
  const char* pass;
  EVP_PKEY** pkey;
  TESSREL_STACK* certs;  // null when no certificate is wanted
  TSRL_LIB_CTX* libctx;
  const char* propq;
};

bool parse_bags(const TESSREL_STACK* bags, ParseState& st);

bool parse_bag(const PKCS12_SAFEBAG* bag, ParseState& st) {
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag:
      // The first key wins: later key bags are passed over without being decoded or decrypted, so
      // they cannot fail the parse.
      if (st.pkey == nullptr || *st.pkey != nullptr) return true;
      *st.pkey = EVP_PKCS82PKEY_ex(PKCS12_SAFEBAG_get0_p8inf(bag), st.libctx, st.propq);
      return *st.pkey != nullptr;
    case NID_pkcs8ShroudedKeyBag: {
      if (st.pkey == nullptr || *st.pkey != nullptr) return true;
      PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey_ex(bag, st.pass, -1, st.libctx, st.propq);
      if (p8 == nullptr) return false;
      *st.pkey = EVP_PKCS82PKEY_ex(p8, st.libctx, st.propq);
      PKCS8_PRIV_KEY_INFO_free(p8);
      return *st.pkey != nullptr;
    }
    case NID_certBag: {
      if (st.certs == nullptr || PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
        return true;
      X509* x = PKCS12_SAFEBAG_get1_cert_ex(bag, st.libctx, st.propq);
      if (x == nullptr) return false;
      auto free_x = tsrl::scope_exit([&] { X509_free(x); });
      // The bag's local key ID and friendly name move to the certificate as key ID and alias, the
      // places PKCS12_add_cert reads them from, so they survive reading and writing again.
      const ASN1_TYPE* lkid = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
      if (lkid != nullptr && lkid->type == V_ASN1_OCTET_STRING &&
          !X509_keyid_set1(x, lkid->value.octet_string->data, lkid->value.octet_string->length))
        return false;
      if (char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag)); name != nullptr) {
        const int ok = X509_alias_set1(x, reinterpret_cast<unsigned char*>(name), -1);
        CRYPTO_free(name, __FILE__, __LINE__);
        if (!ok) return false;
      }
      if (TESSREL_sk_push(st.certs, x) <= 0) return false;
      // The list owns the certificate from here on; the guard was needed for the failures above.
      free_x.release();
      return true;
    }
    case NID_safeContentsBag:
      return parse_bags(PKCS12_SAFEBAG_get0_safes(bag), st);
    default:
      // Bag types without a case here, such as CRL and secret bags, are skipped and do not count
      // as errors.
      return true;
  }
}

bool parse_bags(const TESSREL_STACK* bags, ParseState& st) {
  for (int i = 0; i < TESSREL_sk_num(bags); ++i)
    if (!parse_bag(static_cast<const PKCS12_SAFEBAG*>(TESSREL_sk_value(bags, i)), st)) return false;
  return true;
}

// Every safe's bags in order; the error of a failure is on the queue.
bool parse_safes(PKCS12* p12, ParseState& st) {
  TESSREL_STACK* safes = PKCS12_unpack_authsafes(p12);
  if (safes == nullptr) return false;
  auto free_safes = tsrl::scope_exit(
      [&] { TESSREL_sk_pop_free(safes, reinterpret_cast<TESSREL_sk_freefunc>(PKCS7_free)); });
  for (int i = 0; i < TESSREL_sk_num(safes); ++i) {
    auto* p7 = static_cast<PKCS7*>(TESSREL_sk_value(safes, i));
    TESSREL_STACK* bags = nullptr;
    // Safes that are neither plain nor password-encrypted data are skipped, while one of these two
    // kinds that cannot be unpacked fails the whole parse.
    const int nid = OBJ_obj2nid(p7->type);
    if (nid == NID_pkcs7_data)
      bags = PKCS12_unpack_p7data(p7);
    else if (nid == NID_pkcs7_encryptedData)
      bags = PKCS12_unpack_p7encdata(p7, st.pass, -1);
    else
      continue;
    if (bags == nullptr) return false;
    st.libctx = p7->ctx.libctx;
    st.propq = p7->ctx.propq;
    const bool ok = parse_bags(bags, st);
    TESSREL_sk_pop_free(bags, reinterpret_cast<TESSREL_sk_freefunc>(PKCS12_SAFEBAG_free));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Without MAC data nothing vouches for the file: a caller that gives a password is told so
// with "mac absent"; one that gives none (null or empty) has asked for no check.
int PKCS12_parse(PKCS12* p12, const char* pass, EVP_PKEY** pkey, X509** cert, TESSREL_STACK** ca) {
  // Clearing the outputs first gives the guard and the first-key test a known start. *ca is not
  // cleared: a list already there is appended to.
  if (pkey != nullptr) *pkey = nullptr;
  if (cert != nullptr) *cert = nullptr;
  if (p12 == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_INVALID_NULL_PKCS12_POINTER);
  if (PKCS12_mac_present(p12)) {
    if (pass == nullptr || *pass == '\0') {
      // The PKCS#12 KDF gives different keys for a null password, which adds no bytes, and an
      // empty one, which adds a two-byte terminator. Both forms are tried, and the one that
      // matches is kept for decrypting the bags.
      if (PKCS12_verify_mac(p12, nullptr, 0))
        pass = nullptr;
      else if (PKCS12_verify_mac(p12, "", 0))
        pass = "";
      else
        return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE);
    } else if (!PKCS12_verify_mac(p12, pass, -1)) {
      return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE);
    }
  } else if (pass != nullptr && *pass != '\0') {
    return TSRL_FAIL(0, ERR_LIB_PKCS12, PKCS12_R_MAC_ABSENT);
  } else {
    pass = nullptr;
  }
  TESSREL_STACK* certs = nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    free_certs(certs);
    if (pkey != nullptr) {
      EVP_PKEY_free(*pkey);
      *pkey = nullptr;
    }
    if (cert != nullptr) {
      X509_free(*cert);
      *cert = nullptr;
    }
  });
  if ((cert != nullptr || ca != nullptr) && (certs = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PKCS12, ERR_R_CRYPTO_LIB);
  ParseState st{pass, pkey, certs, nullptr, nullptr};
  if (!parse_safes(p12, st)) {
    const unsigned long e = ERR_peek_last_error();
    // The general parse error is added only when the last error is neither from the EVP library
    // nor an unsupported algorithm, so such a cause stays the last one on the queue.
    if (ERR_GET_LIB(e) != ERR_LIB_EVP && ERR_GET_REASON(e) != EVP_R_UNSUPPORTED_ALGORITHM)
      ERR_raise(ERR_LIB_PKCS12, PKCS12_R_PARSE_ERROR);
    return 0;
  }
  // Each certificate taken off the front is owned by this loop until it goes to *cert, goes to *ca
  // or is freed. With certificates A, B and C where B fits the key, *cert becomes B and *ca
  // receives A and C in that order. Without a key, *cert stays null and all three go to *ca.
  while (X509* x = static_cast<X509*>(TESSREL_sk_shift(certs))) {
    if (pkey != nullptr && *pkey != nullptr && cert != nullptr && *cert == nullptr) {
      // Memory that cuts the comparison short fails the parse: the certificate is not known to
      // be another key's.
      const int match = tsrl_x509_key_matches(x, *pkey);
      if (match < 0) {
        X509_free(x);
        return 0;
      }
      if (match == 1) {
        *cert = x;
        continue;
      }
    }
    if (ca == nullptr) {
      X509_free(x);
      continue;
    }
    if (*ca == nullptr && (*ca = TESSREL_sk_new_null()) == nullptr) {
      X509_free(x);
      return 0;
    }
    if (TESSREL_sk_push(*ca, x) <= 0) {
      X509_free(x);
      return 0;
    }
  }
  cleanup.release();
  // The loop has emptied the list, so this releases just the list itself.
  free_certs(certs);
  return 1;
}

}  // extern "C"
