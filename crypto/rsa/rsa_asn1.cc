// The PKCS#1 encodings of RFC 8017 appendix A: RSAPrivateKey (with the other-prime infos of a
// multi-prime key), RSAPublicKey, RSASSA-PSS-params and RSAES-OAEP-params.
#include <cstddef>
#include <cstring>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/rsa.h"
#include "tessrel/asn1t.h"

namespace {

// A decoded or freed key is a whole RSA record: created with RSA_new and released with RSA_free.
int rsa_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  // The return value steers the template code: 2 means the callback did the whole operation, 1
  // lets the normal handling go on, 0 reports failure.
  switch (operation) {
    case ASN1_OP_NEW_PRE:
      *pval = reinterpret_cast<ASN1_VALUE*>(RSA_new());
      // Returning 2 keeps the template code from allocating a bare structure over the one RSA_new
      // has set up.
      return *pval != nullptr ? 2 : 0;
    case ASN1_OP_FREE_PRE:
      RSA_free(reinterpret_cast<RSA*>(*pval));
      *pval = nullptr;
      return 2;
    case ASN1_OP_D2I_POST: {
      auto* rsa = reinterpret_cast<RSA*>(*pval);
      // Only a multi-prime key needs the derived products; for every other version, public keys
      // included, the decoded fields are enough.
      if (rsa->version != RSA_ASN1_VERSION_MULTI) return 1;
      // Any result but 1 becomes 0, so a key whose products cannot be computed fails to decode.
      return tsrl_rsa_multip_calc_product(rsa) == 1 ? 1 : 0;
    }
    default:
      return 1;
  }
}

int rsa_pss_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  if (operation == ASN1_OP_FREE_PRE) {
    auto* pss = reinterpret_cast<RSA_PSS_PARAMS*>(*pval);
    // maskHash is not listed in kPssFields, so the template code would not release it. Returning 1
    // afterwards lets the listed fields be freed as usual.
    X509_ALGOR_free(pss->maskHash);
  }
  return 1;
}

int rsa_oaep_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  if (operation == ASN1_OP_FREE_PRE) {
    auto* oaep = reinterpret_cast<RSA_OAEP_PARAMS*>(*pval);
    // As for the PSS parameters, maskHash is outside kOaepFields and would leak without this.
    X509_ALGOR_free(oaep->maskHash);
  }
  return 1;
}

// These three tables serve only to hook the callbacks above into the items below.
constexpr ASN1_AUX kRsaAux = {nullptr, 0, 0, 0, rsa_cb, 0, nullptr};
constexpr ASN1_AUX kPssAux = {nullptr, 0, 0, 0, rsa_pss_cb, 0, nullptr};
constexpr ASN1_AUX kOaepAux = {nullptr, 0, 0, 0, rsa_oaep_cb, 0, nullptr};

constexpr ASN1_TEMPLATE kPrimeInfoFields[] = {
    {0, 0, offsetof(RSA_PRIME_INFO, r), "r", CBIGNUM_it},
    {0, 0, offsetof(RSA_PRIME_INFO, d), "d", CBIGNUM_it},
    {0, 0, offsetof(RSA_PRIME_INFO, t), "t", CBIGNUM_it},
};

// The order here is the order of the encoding and must not change. version is embedded in RSA as
// an integer, whereas the numbers are pointers. prime_infos is optional and last, so a two-prime
// key simply ends after iqmp.
constexpr ASN1_TEMPLATE kPrivateFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(RSA, version), "version", INT32_it},
    {0, 0, offsetof(RSA, n), "n", BIGNUM_it},
    {0, 0, offsetof(RSA, e), "e", BIGNUM_it},
    {0, 0, offsetof(RSA, d), "d", CBIGNUM_it},
    {0, 0, offsetof(RSA, p), "p", CBIGNUM_it},
    {0, 0, offsetof(RSA, q), "q", CBIGNUM_it},
    {0, 0, offsetof(RSA, dmp1), "dmp1", CBIGNUM_it},
    {0, 0, offsetof(RSA, dmq1), "dmq1", CBIGNUM_it},
    {0, 0, offsetof(RSA, iqmp), "iqmp", CBIGNUM_it},
    {ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0, offsetof(RSA, prime_infos), "prime_infos",
     tsrl_rsa_prime_info_it},
};

// Describes the same RSA structure as kPrivateFields but touches only two fields; the rest stay as
// RSA_new left them.
constexpr ASN1_TEMPLATE kPublicFields[] = {
    {0, 0, offsetof(RSA, n), "n", BIGNUM_it},
    {0, 0, offsetof(RSA, e), "e", BIGNUM_it},
};

// A field with these flags has its own outer tag and may be absent, in which case its pointer is
// null.
constexpr uint32_t kExplicitOpt = ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL;

// The second column is the context tag, 0 to 3. An empty SEQUENCE, 30 00, therefore decodes with
// all four pointers null, and code reading the structure has to supply the default for each.
constexpr ASN1_TEMPLATE kPssFields[] = {
    {kExplicitOpt, 0, offsetof(RSA_PSS_PARAMS, hashAlgorithm), "hashAlgorithm", X509_ALGOR_it},
    {kExplicitOpt, 1, offsetof(RSA_PSS_PARAMS, maskGenAlgorithm), "maskGenAlgorithm",
     X509_ALGOR_it},
    {kExplicitOpt, 2, offsetof(RSA_PSS_PARAMS, saltLength), "saltLength", ASN1_INTEGER_it},
    {kExplicitOpt, 3, offsetof(RSA_PSS_PARAMS, trailerField), "trailerField", ASN1_INTEGER_it},
};

constexpr ASN1_TEMPLATE kOaepFields[] = {
    {kExplicitOpt, 0, offsetof(RSA_OAEP_PARAMS, hashFunc), "hashFunc", X509_ALGOR_it},
    {kExplicitOpt, 1, offsetof(RSA_OAEP_PARAMS, maskGenFunc), "maskGenFunc", X509_ALGOR_it},
    {kExplicitOpt, 2, offsetof(RSA_OAEP_PARAMS, pSourceFunc), "pSourceFunc", X509_ALGOR_it},
};

template <typename T>
T* d2i(T** a, const unsigned char** in, long len, const ASN1_ITEM* it) {
  // The casts rely on the item describing T: nothing checks that it and the type belong together.
  return reinterpret_cast<T*>(ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, it));
}

template <typename T>
int i2d(const T* a, unsigned char** out, const ASN1_ITEM* it) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, it);
}

// Keys are DER: a decoding that does not encode back to the bytes it consumed (a length in
// more octets than it needs, say) is refused.
RSA* d2i_key_der(RSA** a, const unsigned char** in, long len, const ASN1_ITEM* it) {
  // Decoding moves the local p, so the caller's *in stays unchanged on every failure.
  const unsigned char* start = *in;
  const unsigned char* p = start;
  // Decodes into a new object instead of *a, so a refused input leaves the caller's existing key
  // intact.
  RSA* r = d2i<RSA>(nullptr, &p, len, it);
  if (r == nullptr) return nullptr;
  unsigned char* enc = nullptr;
  int enc_len = i2d(r, &enc, it);
  // With the outer length in long form, 30 81 06 and two three-byte INTEGERs consume 9 bytes but
  // encode back as 8, so the key is refused. Bytes after the structure are not compared, because p
  // stops at its end. A negative enc_len fails the first test, which keeps it from reaching memcmp
  // as a huge size.
  bool same = enc_len == p - start && std::memcmp(enc, start, static_cast<size_t>(enc_len)) == 0;
  TSRL_free(enc);
  if (!same) {
    RSA_free(r);
    ERR_raise(ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER);
    return nullptr;
  }
  *in = p;
  if (a != nullptr) {
    // The old key is freed and replaced, not refilled, so other pointers to it become invalid. The
    // caller's *a and the return value are then the same object, to be freed once.
    RSA_free(*a);
    *a = r;
  }
  return r;
}

}  // namespace

const ASN1_ITEM* tsrl_rsa_prime_info_it() {
  // The number after the table is its entry count, written by hand here and in the items below;
  // adding or removing a field means changing it too.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kPrimeInfoFields, 3, nullptr,
      sizeof(RSA_PRIME_INFO), "RSA_PRIME_INFO"};
  return &kItem;
}

extern "C" const ASN1_ITEM* RSAPrivateKey_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kPrivateFields, 10, &kRsaAux,
      sizeof(RSA),         "RSAPrivateKey"};
  return &kItem;
}

extern "C" const ASN1_ITEM* RSAPublicKey_it(void) {
  // Shares kRsaAux and the structure size with the private item, so a decoded public key is a full
  // RSA object that RSA_free can release.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kPublicFields, 2, &kRsaAux,
      sizeof(RSA),         "RSAPublicKey"};
  return &kItem;
}

extern "C" const ASN1_ITEM* RSA_PSS_PARAMS_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kPssFields, 4, &kPssAux,
      sizeof(RSA_PSS_PARAMS), "RSA_PSS_PARAMS"};
  return &kItem;
}

extern "C" const ASN1_ITEM* RSA_OAEP_PARAMS_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE,         kOaepFields,      3,
      &kOaepAux,           sizeof(RSA_OAEP_PARAMS), "RSA_OAEP_PARAMS"};
  return &kItem;
}

extern "C" RSA* d2i_RSAPrivateKey(RSA** a, const unsigned char** in, long len) {
  // Goes through the re-encoding check, so the PKCS#1 private key must be strict DER.
  return d2i_key_der(a, in, len, RSAPrivateKey_it());
}
extern "C" int i2d_RSAPrivateKey(const RSA* a, unsigned char** out) {
  // Returns the length. With a null *out the encoder allocates the buffer, as the callers in the
  // key methods expect.
  return i2d(a, out, RSAPrivateKey_it());
}
extern "C" RSA* d2i_RSAPublicKey(RSA** a, const unsigned char** in, long len) {
  return d2i_key_der(a, in, len, RSAPublicKey_it());
}
extern "C" int i2d_RSAPublicKey(const RSA* a, unsigned char** out) {
  return i2d(a, out, RSAPublicKey_it());
}
extern "C" RSA* RSAPrivateKey_dup(const RSA* rsa) {
  // Copies by way of the encoding, so only the fields in the template are carried over; other
  // state of the RSA object, such as its PSS restrictions, is not.
  return static_cast<RSA*>(ASN1_item_dup(RSAPrivateKey_it(), rsa));
}
extern "C" RSA* RSAPublicKey_dup(const RSA* rsa) {
  return static_cast<RSA*>(ASN1_item_dup(RSAPublicKey_it(), rsa));
}

extern "C" RSA_PSS_PARAMS* RSA_PSS_PARAMS_new(void) {
  return reinterpret_cast<RSA_PSS_PARAMS*>(ASN1_item_new(RSA_PSS_PARAMS_it()));
}
extern "C" void RSA_PSS_PARAMS_free(RSA_PSS_PARAMS* a) {
  // Freeing through the item is what runs rsa_pss_cb and so releases maskHash.
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), RSA_PSS_PARAMS_it());
}
extern "C" RSA_PSS_PARAMS* d2i_RSA_PSS_PARAMS(RSA_PSS_PARAMS** a, const unsigned char** in,
                                              long len) {
  // Parameters use the plain decoder, without the re-encoding check that keys get.
  return d2i(a, in, len, RSA_PSS_PARAMS_it());
}
extern "C" int i2d_RSA_PSS_PARAMS(const RSA_PSS_PARAMS* a, unsigned char** out) {
  return i2d(a, out, RSA_PSS_PARAMS_it());
}
extern "C" RSA_PSS_PARAMS* RSA_PSS_PARAMS_dup(const RSA_PSS_PARAMS* a) {
  // maskHash is not in the template and so is not part of the copy.
  return static_cast<RSA_PSS_PARAMS*>(ASN1_item_dup(RSA_PSS_PARAMS_it(), a));
}

extern "C" RSA_OAEP_PARAMS* RSA_OAEP_PARAMS_new(void) {
  return reinterpret_cast<RSA_OAEP_PARAMS*>(ASN1_item_new(RSA_OAEP_PARAMS_it()));
}
extern "C" void RSA_OAEP_PARAMS_free(RSA_OAEP_PARAMS* a) {
  // Must go through the item for the same reason as the PSS form: rsa_oaep_cb releases maskHash.
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), RSA_OAEP_PARAMS_it());
}
extern "C" RSA_OAEP_PARAMS* d2i_RSA_OAEP_PARAMS(RSA_OAEP_PARAMS** a, const unsigned char** in,
                                                long len) {
  return d2i(a, in, len, RSA_OAEP_PARAMS_it());
}
extern "C" int i2d_RSA_OAEP_PARAMS(const RSA_OAEP_PARAMS* a, unsigned char** out) {
  return i2d(a, out, RSA_OAEP_PARAMS_it());
}
