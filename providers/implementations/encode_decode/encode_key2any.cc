// Key encoders to DER: PKCS#8 PrivateKeyInfo (RFC 5208 section 5), SubjectPublicKeyInfo
// (RFC 5280 section 4.1) and each key type's own structure (PKCS#1, RFC 5915). Every encoder
// is one row of constant configuration (key type, structure, output) over one engine.
#include <cstring>

#include "encoder_selection.h"
#include "internal/asn1.h"
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/der_algid.h"
#include "internal/ec_kmgmt.h"
#include "internal/ecx.h"
#include "internal/endecoder_common.h"
#include "internal/err_raise.h"
#include "internal/keymgmts.h"
#include "internal/mem.h"
#include "internal/packet.h"
#include "internal/param_defs.h"
#include "internal/passphrase.h"
#include "internal/prov_ecx_kmgmt.h"
#include "internal/prov_encoders.h"
#include "internal/provider_ctx.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/wiped.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/evp.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs12.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace {

using tsrl::enc::kParams;
using tsrl::enc::kPrivate;
using tsrl::enc::kPublic;

// The provider library's own common reason, which has no text.
constexpr int kProvLibReason = ERR_LIB_PROV | ERR_RFLAG_COMMON;

// Writes a provider key as PKCS#8, SubjectPublicKeyInfo or its type-specific structure, in DER or
// PEM. Each dispatch table at the end fixes a key type, a kind of structure and an output at
// compile time. Encoding takes the first part of that kind which the selection asks for, pairs a
// writer with a key-to-DER function, checks the key, opens the output and runs the writer. The
// PKCS#8 and SubjectPublicKeyInfo writers also ask the key type for its algorithm parameters.
// Cipher settings live in the context, so they must be set before the encode call.
struct Key2anyCtx {
  PROV_CTX* provctx = nullptr;
  // Handed to the preparers, of which the DSA one alone reads it: 0 makes it leave the domain
  // parameters out.
  int32_t save_parameters = 1;
  // Nonzero once a cipher was named, even if fetching it then failed. The PKCS#8 writers branch on
  // this and not on the pointer, so after a failed fetch they report failure instead of writing a
  // plain PrivateKeyInfo.
  int32_t cipher_intent = 0;
  // Owned by the context: replaced when the cipher parameter is set again, and freed with the
  // context.
  EVP_CIPHER* cipher = nullptr;
  TSRL_PASSPHRASE_DATA pwdata{};
};

// Writes a newly allocated DER encoding of key to *out; its length, or 0 or less on failure.
using KeyToDer = int (*)(const void* key, unsigned char** out);
// The parameters field of an AlgorithmIdentifier: a value and its ASN.1 type (-1 absent, 5
// NULL, 6 an object, 16 a SEQUENCE in an ASN1_STRING).
using Preparer = int (*)(const void* key, int nid, int save, void** pval, int* ptype);
using TypeCheck = int (*)(const void* key, int nid);

// A null member has a meaning of its own: no check accepts the key as it is, no preparer leaves
// the algorithm parameters absent, and a missing key-to-DER function makes key2any_encode refuse
// the request.
struct KeyType {
  int nid;
  // First half of a type-specific PEM label; suffix_of gives the rest, as in "EC" followed by "
  // PARAMETERS".
  const char* pem_base;
  TypeCheck check;
  Preparer prepare;
  KeyToDer pki;
  KeyToDer spki;
  // The type-specific structures of the private key, public key and parameters.
  KeyToDer ts_priv;
  KeyToDer ts_pub;
  KeyToDer ts_params;
  // The key management that imports keys of other providers.
  const TSRL_DISPATCH* keymgmt;
};

// For a prepared value that no structure has taken over. The absent and NULL types come with a
// null value, so they fall through with nothing to free.
void free_param_value(void* val, int type) {
  if (type == V_ASN1_OBJECT)
    ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(val));
  else if (type == V_ASN1_SEQUENCE)
    ASN1_STRING_free(static_cast<ASN1_STRING*>(val));
}

// An ASN1_STRING of type SEQUENCE holding what i2d writes of key; null (with "ASN1 lib") when
// the encoding gives nothing.
template <typename K>
ASN1_STRING* der_string(const K* key, int (*i2d)(const K*, unsigned char**)) {
  ASN1_STRING* s = ASN1_STRING_new();
  if (s == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_ASN1_LIB);
  unsigned char* der = nullptr;
  const int len = i2d(key, &der);
  if (len <= 0) {
    ASN1_STRING_free(s);
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_ASN1_LIB);
  }
  // The string takes over the buffer here, so der must not be freed after this point.
  ASN1_STRING_set0(s, der, len);
  // A new ASN1_STRING has the OCTET STRING type. Retyping it marks the bytes as an already
  // complete SEQUENCE, so they are embedded as they stand and not wrapped in a second header.
  s->type = V_ASN1_SEQUENCE;
  return s;
}

// ---- Type checks and parameter preparers ----

int rsa_type(const void* key) {
  // The mask keeps the type bits in place without shifting them, so the result can be compared
  // directly with the RSA_FLAG_TYPE constants.
  return RSA_test_flags(static_cast<const RSA*>(key), RSA_FLAG_TYPE_MASK);
}

// RSA and RSA-PSS keys share one C type, so the flags are what tells them apart. This stops an
// RSA-PSS key from being written under the rsaEncryption identifier, and the reverse.
int rsa_check_key_type(const void* key, int nid) {
  switch (rsa_type(key)) {
    case RSA_FLAG_TYPE_RSA:
      return nid == NID_rsaEncryption;
    case RSA_FLAG_TYPE_RSASSAPSS:
      return nid == NID_rsassaPss;
    default:
      return 0;
  }
}

// RSASSA-PSS-params (RFC 8017 appendix A.2.3) of the key's restrictions, written twice: once to
// learn the size, once into a buffer of that size.
int prepare_rsa_pss_restrictions(const RSA_PSS_PARAMS_INT* pss, void** pval, int* ptype) {
  WPACKET pkt;
  size_t len = 0;
  // Sizing pass: the null packet counts the bytes without storing them, and the total then sizes
  // the real buffer.
  if (!WPACKET_init_null_der(&pkt)) return 0;
  if (!tsrl_DER_w_RSASSA_PSS_params(&pkt, -1, pss) || !WPACKET_finish(&pkt) ||
      !WPACKET_get_total_written(&pkt, &len)) {
    WPACKET_cleanup(&pkt);
    return 0;
  }
  WPACKET_cleanup(&pkt);
  if (len == 0) return 0;
  // Held by an owner until the string takes it, so the failure returns below free it without
  // further code.
  tsrl::Owned<unsigned char> buf(static_cast<unsigned char*>(TSRL_malloc(len)));
  if (buf == nullptr || !WPACKET_init_der(&pkt, buf.get(), len)) return 0;
  if (!tsrl_DER_w_RSASSA_PSS_params(&pkt, -1, pss) || !WPACKET_finish(&pkt)) {
    WPACKET_cleanup(&pkt);
    return 0;
  }
  WPACKET_cleanup(&pkt);
  ASN1_STRING* s = ASN1_STRING_new();
  if (s == nullptr) return 0;
  // release() gives up the buffer in the same statement that hands it to the string, so it has one
  // owner throughout.
  ASN1_STRING_set0(s, buf.release(), static_cast<int>(len));
  s->type = V_ASN1_SEQUENCE;
  *pval = s;
  *ptype = V_ASN1_SEQUENCE;
  return 1;
}

// The three outcomes are distinct in the output: rsaEncryption carries an explicit NULL, an
// unrestricted RSA-PSS key carries no parameters field at all, and a restricted one carries a
// SEQUENCE. A key with any other type flag is refused.
int prepare_rsa_params(const void* key, int, int, void** pval, int* ptype) {
  switch (rsa_type(key)) {
    case RSA_FLAG_TYPE_RSA:
      *pval = nullptr;
      *ptype = V_ASN1_NULL;
      return 1;
    case RSA_FLAG_TYPE_RSASSAPSS: {
      // The restrictions are only read; the getter is not const-qualified.
      const RSA_PSS_PARAMS_INT* pss =
          tsrl_rsa_get0_pss_params_int(const_cast<RSA*>(static_cast<const RSA*>(key)));
      if (tsrl_rsa_pss_params_int_is_unrestricted(pss)) {
        *pval = nullptr;
        *ptype = V_ASN1_UNDEF;
        return 1;
      }
      return prepare_rsa_pss_restrictions(pss, pval, ptype);
    }
    default:
      return 0;
  }
}

// A curve is written as its object identifier when it has a NID and the group carries the
// named-curve flag; in other cases the full ECParameters are written. P-256 with the flag set
// therefore gives an object and type 6, while the same curve with the flag cleared gives a
// SEQUENCE and type 16.
int prepare_ec_params(const void* vkey, int, int, void** pval, int* ptype) {
  const auto* key = static_cast<const EC_KEY*>(vkey);
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr) return 0;
  const int curve = EC_GROUP_get_curve_name(group);
  if (curve != NID_undef && (EC_GROUP_get_asn1_flag(group) & TSRL_EC_NAMED_CURVE) != 0) {
    ASN1_OBJECT* obj = OBJ_nid2obj(curve);
    if (obj == nullptr) return 0;
    // A curve can have a NID without an object identifier assigned to it. Its object is then empty
    // and could not identify the curve to a reader, so this is an error.
    if (OBJ_length(obj) == 0) {
      ASN1_OBJECT_free(obj);
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_OID);
    }
    *pval = obj;
    *ptype = V_ASN1_OBJECT;
    return 1;
  }
  // A NID that the object table does not know is refused even though the explicit form would not
  // write it.
  if (curve != NID_undef && OBJ_nid2obj(curve) == nullptr) return 0;
  ASN1_STRING* s = der_string(key, i2d_ECParameters);
  if (s == nullptr) return 0;
  *pval = s;
  *ptype = V_ASN1_SEQUENCE;
  return 1;
}

// A DH key is of one of two types according to its DHX flag, and that type must match the table's.
// A DHX key given to a plain DH encoder is refused here, before any output.
int dh_check_key_type(const void* key, int nid) {
  const int type =
      DH_test_flags(static_cast<const DH*>(key), DH_FLAG_TYPE_DHX) ? EVP_PKEY_DHX : EVP_PKEY_DH;
  return type == nid;
}

// The domain parameters are always written: PKCS#3 DHParameter, or the X9.42 DomainParameters
// of RFC 3279 section 2.3.3 for DHX.
int prepare_dh_params(const void* vkey, int nid, int, void** pval, int* ptype) {
  const auto* key = static_cast<const DH*>(vkey);
  // key2any_encode has already matched the key against nid through dh_check_key_type, so nid is
  // enough to pick the layout.
  ASN1_STRING* s = der_string(key, nid == EVP_PKEY_DHX ? i2d_DHxparams : i2d_DHparams);
  if (s == nullptr) return 0;
  *pval = s;
  *ptype = V_ASN1_SEQUENCE;
  return 1;
}

// Dss-Parms (RFC 3279 section 2.3.2) unless the caller asked to leave them out or the key has
// none.
int prepare_dsa_params(const void* vkey, int, int save, void** pval, int* ptype) {
  const auto* key = static_cast<const DSA*>(vkey);
  // The SEQUENCE needs p, q and g together. If even one is missing, the parameters are left absent
  // and the call still succeeds, so a key without its own domain parameters can be written.
  if (save != 0 && DSA_get0_p(key) != nullptr && DSA_get0_q(key) != nullptr &&
      DSA_get0_g(key) != nullptr) {
    ASN1_STRING* s = der_string(key, i2d_DSAparams);
    if (s == nullptr) return 0;
    *pval = s;
    *ptype = V_ASN1_SEQUENCE;
    return 1;
  }
  *pval = nullptr;
  *ptype = V_ASN1_UNDEF;
  return 1;
}

// ---- Key-to-DER functions ----

// One INTEGER (the DH or DSA public or private value of RFC 3279 sections 2.3.2 and 2.3.3); the
// temporary is wiped, as it may hold a private value.
int bn_to_der(const BIGNUM* bn, int missing_reason, unsigned char** out) {
  // The caller supplies the reason, so asking a public-only key for its private value reports
  // PROV_R_NOT_A_PRIVATE_KEY and not a general ASN.1 failure.
  if (bn == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, missing_reason);
  ASN1_INTEGER* i = BN_to_ASN1_INTEGER(bn, nullptr);
  if (i == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_BN_ERROR);
  const int len = i2d_ASN1_INTEGER(i, out);
  ASN1_STRING_clear_free(i);
  return len;
}

int dh_spki_pub_to_der(const void* key, unsigned char** out) {
  return bn_to_der(DH_get0_pub_key(static_cast<const DH*>(key)), PROV_R_NOT_A_PUBLIC_KEY, out);
}
int dh_pki_priv_to_der(const void* key, unsigned char** out) {
  return bn_to_der(DH_get0_priv_key(static_cast<const DH*>(key)), PROV_R_NOT_A_PRIVATE_KEY, out);
}
int dsa_spki_pub_to_der(const void* key, unsigned char** out) {
  return bn_to_der(DSA_get0_pub_key(static_cast<const DSA*>(key)), PROV_R_NOT_A_PUBLIC_KEY, out);
}
int dsa_pki_priv_to_der(const void* key, unsigned char** out) {
  return bn_to_der(DSA_get0_priv_key(static_cast<const DSA*>(key)), PROV_R_NOT_A_PRIVATE_KEY, out);
}

// This signature carries no nid, so the layout is chosen from the key's own flag.
int dh_type_specific_params_to_der(const void* vkey, unsigned char** out) {
  const auto* key = static_cast<const DH*>(vkey);
  return DH_test_flags(key, DH_FLAG_TYPE_DHX) ? i2d_DHxparams(key, out) : i2d_DHparams(key, out);
}

// Adapts a typed i2d function to the untyped KeyToDer signature. The function is called through
// its real type; casting the function pointer itself and calling through that would be undefined
// behaviour in C++.
template <typename K, int (*I2d)(const K*, unsigned char**)>
int i2d_as(const void* key, unsigned char** out) {
  return I2d(static_cast<const K*>(key), out);
}

int ec_spki_pub_to_der(const void* vkey, unsigned char** out) {
  const auto* key = static_cast<const EC_KEY*>(vkey);
  // Checked here so that a key holding just a private value or a group gets the specific reason
  // and not an encoder failure.
  if (EC_KEY_get0_public_key(key) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NOT_A_PUBLIC_KEY);
  return i2o_ECPublicKey(key, out);
}

// The ECPrivateKey inside a PrivateKeyInfo leaves its parameters out: the curve is in the
// AlgorithmIdentifier (RFC 5915 section 3).
int ec_pki_priv_to_der(const void* vkey, unsigned char** out) {
  // The flag that drops the parameters is stored in the key, so const is cast away for the length
  // of the encode. The old flags go back before the length is looked at, so a failed encode
  // restores them as well.
  auto* key = const_cast<EC_KEY*>(static_cast<const EC_KEY*>(vkey));
  const unsigned old_flags = EC_KEY_get_enc_flags(key);
  EC_KEY_set_enc_flags(key, old_flags | EC_PKEY_NO_PARAMETERS);
  const int len = i2d_ECPrivateKey(key, out);
  EC_KEY_set_enc_flags(key, old_flags);
  return len;
}

// Gives the raw key bytes with no DER around them, 32 for X25519, since the SubjectPublicKeyInfo
// puts them straight into its BIT STRING. They are copied because the structure that receives them
// takes ownership.
int ecx_spki_pub_to_der(const void* vkey, unsigned char** out) {
  const auto* key = static_cast<const ECX_KEY*>(vkey);
  if (key == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_NULL_PARAMETER);
  *out = static_cast<unsigned char*>(TESSREL_memdup(key->pubkey, key->keylen));
  return *out != nullptr ? static_cast<int>(key->keylen) : 0;
}

// RFC 8410 section 7: the private key is the DER of an OCTET STRING (CurvePrivateKey).
int ecx_pki_priv_to_der(const void* vkey, unsigned char** out) {
  const auto* key = static_cast<const ECX_KEY*>(vkey);
  if (key == nullptr || key->privkey == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_NULL_PARAMETER);
  // A stack-built view that borrows the key's own bytes, so nothing is copied or freed here. A
  // 32-byte private key encodes to 34 bytes: 04, 20 and then the key.
  ASN1_OCTET_STRING oct{static_cast<int>(key->keylen), V_ASN1_OCTET_STRING, key->privkey, 0};
  const int len = i2d_ASN1_OCTET_STRING(&oct, out);
  if (len < 0) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_ASN1_LIB);
  return len;
}

// The PKCS#1 structures serve both as the payload of the PKCS#8 and SubjectPublicKeyInfo forms and
// as the type-specific forms. RSA has no domain parameters, hence the null slot.
constexpr KeyType kRsa = {NID_rsaEncryption,
                          "RSA",
                          rsa_check_key_type,
                          prepare_rsa_params,
                          i2d_as<RSA, i2d_RSAPrivateKey>,
                          i2d_as<RSA, i2d_RSAPublicKey>,
                          i2d_as<RSA, i2d_RSAPrivateKey>,
                          i2d_as<RSA, i2d_RSAPublicKey>,
                          nullptr,
                          tsrl_rsa_keymgmt_functions};
// The same encoders as plain RSA. What differs in the output is the algorithm identifier, through
// the nid and the parameters that the shared preparer derives from the key's type flag.
constexpr KeyType kRsapss = {NID_rsassaPss,
                             "RSA-PSS",
                             rsa_check_key_type,
                             prepare_rsa_params,
                             i2d_as<RSA, i2d_RSAPrivateKey>,
                             i2d_as<RSA, i2d_RSAPublicKey>,
                             i2d_as<RSA, i2d_RSAPrivateKey>,
                             i2d_as<RSA, i2d_RSAPublicKey>,
                             nullptr,
                             tsrl_rsapss_keymgmt_functions};
// There is no type-specific structure for an EC public key, so that slot is null; the
// type-specific kind paired with this row leaves the public part out as well.
constexpr KeyType kEc = {NID_X9_62_id_ecPublicKey,
                         "EC",
                         nullptr,
                         prepare_ec_params,
                         ec_pki_priv_to_der,
                         ec_spki_pub_to_der,
                         i2d_as<EC_KEY, i2d_ECPrivateKey>,
                         nullptr,
                         i2d_as<EC_KEY, i2d_ECParameters>,
                         tsrl_ec_keymgmt_functions};
// SM2 keys carry the EC algorithm identifier; the curve names SM2.
constexpr KeyType kSm2 = {NID_X9_62_id_ecPublicKey,
                          "SM2",
                          nullptr,
                          prepare_ec_params,
                          ec_pki_priv_to_der,
                          ec_spki_pub_to_der,
                          i2d_as<EC_KEY, i2d_ECPrivateKey>,
                          nullptr,
                          i2d_as<EC_KEY, i2d_ECParameters>,
                          tsrl_sm2_keymgmt_functions};
// For these key types the algorithm identifier alone fixes the curve, so there is no preparer and
// the parameters stay absent. The type-specific slots are null, and the tables built from these
// rows are the PKCS#8 and SubjectPublicKeyInfo ones.
constexpr KeyType ecx_type(int nid, const char* pem_base, const TSRL_DISPATCH* keymgmt) {
  return {nid,     pem_base, nullptr, nullptr, ecx_pki_priv_to_der, ecx_spki_pub_to_der,
          nullptr, nullptr,  nullptr, keymgmt};
}
constexpr KeyType kX25519 = ecx_type(EVP_PKEY_X25519, "X25519", tsrl_x25519_keymgmt_functions);
constexpr KeyType kX448 = ecx_type(EVP_PKEY_X448, "X448", tsrl_x448_keymgmt_functions);
constexpr KeyType kEd25519 = ecx_type(EVP_PKEY_ED25519, "ED25519", tsrl_ed25519_keymgmt_functions);
constexpr KeyType kEd448 = ecx_type(EVP_PKEY_ED448, "ED448", tsrl_ed448_keymgmt_functions);
// Both DH types fill just the parameters slot among the type-specific ones. Their keys travel in
// PKCS#8 and SubjectPublicKeyInfo, where the payload is a single INTEGER.
constexpr KeyType dh_type(int nid, const char* pem_base, const TSRL_DISPATCH* keymgmt) {
  return {nid,
          pem_base,
          dh_check_key_type,
          prepare_dh_params,
          dh_pki_priv_to_der,
          dh_spki_pub_to_der,
          nullptr,
          nullptr,
          dh_type_specific_params_to_der,
          keymgmt};
}
constexpr KeyType kDh = dh_type(EVP_PKEY_DH, "DH", tsrl_dh_keymgmt_functions);
constexpr KeyType kDhx = dh_type(EVP_PKEY_DHX, "X9.42 DH", tsrl_dhx_keymgmt_functions);
// DSA has type-specific forms for the private key, the public key and the parameters, so it is the
// one row that can be paired with the full kTypeSpecific kind.
constexpr KeyType kDsa = {NID_dsa,
                          "DSA",
                          nullptr,
                          prepare_dsa_params,
                          dsa_pki_priv_to_der,
                          dsa_spki_pub_to_der,
                          i2d_as<DSA, i2d_DSAPrivateKey>,
                          i2d_as<DSA, i2d_DSAPublicKey>,
                          i2d_as<DSA, i2d_DSAparams>,
                          tsrl_dsa_keymgmt_functions};

// ---- Writers ----

enum class Output { kDer, kPem };
enum class Structure {
  kEncryptedPrivateKeyInfo,
  kPrivateKeyInfo,
  kSubjectPublicKeyInfo,
  kTypeSpecific
};

// Everything a writer needs for one call, borrowed from key2any_encode. The pem_name member
// matters to the type-specific PEM writers; the other structures use fixed labels.
struct WriteArgs {
  BIO* out;
  const void* key;
  int nid;
  const char* pem_name;
  Preparer prepare;
  KeyToDer to_der;
  Key2anyCtx* ctx;
};

// Writes DER bytes that may hold a private key and wipes them; 1 when all were written.
int write_wiped(BIO* out, unsigned char* der, int len) {
  // The length must be positive. A short write counts as failure, and the buffer is wiped and
  // freed in either case, so the caller must not touch der again.
  const int written = BIO_write(out, der, len);
  TSRL_clear_free(der, static_cast<size_t>(len));
  return written == len ? 1 : 0;
}

bool prepare(const WriteArgs& a, void** pval, int* ptype) {
  *pval = nullptr;
  *ptype = V_ASN1_UNDEF;
  // The outputs are preset to "absent", which is the answer for a key type without a preparer. The
  // preparers store a value just before they succeed, so a caller has nothing to free when this
  // returns false.
  return a.prepare == nullptr || a.prepare(a.key, a.nid, a.ctx->save_parameters, pval, ptype);
}

// On success the result owns both the DER and pval. On failure the DER is wiped here, but pval
// still belongs to the caller, which must free it; freeing it here as well would release it twice.
PKCS8_PRIV_KEY_INFO* key_to_p8info(const WriteArgs& a, void* pval, int ptype) {
  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
  unsigned char* der = nullptr;
  // A failed allocation skips the encoding and gives length 0, so the test below handles both
  // failures in one place.
  const int len = p8 != nullptr ? a.to_der(a.key, &der) : 0;
  if (len <= 0 || !PKCS8_pkey_set0(p8, OBJ_nid2obj(a.nid), 0, ptype, pval, der, len)) {
    if (der != nullptr) TSRL_clear_free(der, static_cast<size_t>(len));
    PKCS8_PRIV_KEY_INFO_free(p8);
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_ASN1_LIB);
  }
  return p8;
}

// Follows the same ownership rule as key_to_p8info: pval stays with the caller on failure. The DER
// holds a public key, so it is freed without wiping.
X509_PUBKEY* key_to_pubkey(const WriteArgs& a, void* pval, int ptype) {
  X509_PUBKEY* xpk = X509_PUBKEY_new();
  unsigned char* der = nullptr;
  const int len = xpk != nullptr ? a.to_der(a.key, &der) : 0;
  if (len <= 0 || !X509_PUBKEY_set0_param(xpk, OBJ_nid2obj(a.nid), ptype, pval, der, len)) {
    TSRL_free(der);
    X509_PUBKEY_free(xpk);
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_X509_LIB);
  }
  return xpk;
}

// PKCS#8 encryption under PBES2 (RFC 8018 section 6.2) with the context's cipher and a pass
// phrase asked for with verification; salt, iterations and PRF take their defaults.
X509_SIG* key_to_encp8(const WriteArgs& a, void* pval, int ptype) {
  // Unlike key_to_p8info, this function uses up pval on every path: it is freed when no structure
  // was built, and otherwise goes with the structure. That is why key_to_epki_priv_bio does not
  // free it after a null result.
  PKCS8_PRIV_KEY_INFO* p8 = key_to_p8info(a, pval, ptype);
  if (p8 == nullptr) {
    free_param_value(pval, ptype);
    return nullptr;
  }
  auto free_p8 = tsrl::scope_exit([&] { PKCS8_PRIV_KEY_INFO_free(p8); });
  // Reached when a cipher was named but could not be fetched. Returning null ends the encode
  // before anything is written.
  if (a.ctx->cipher == nullptr) return nullptr;
  tsrl::Wiped<char, 1024> pass;
  size_t passlen = 0;
  if (!tsrl_pw_get_passphrase(pass, pass.size(), &passlen, nullptr, 1, &a.ctx->pwdata))
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, PROV_R_UNABLE_TO_GET_PASSPHRASE);
  return PKCS8_encrypt_ex(-1, a.ctx->cipher, pass, static_cast<int>(passlen), nullptr, 0, 0, p8,
                          tsrl_prov_ctx_get0_libctx(a.ctx->provctx), nullptr);
}

template <Output O>
int key_to_epki_priv_bio(const WriteArgs& a) {
  // Without a named cipher this fails at once, so an EncryptedPrivateKeyInfo encoder does not fall
  // back to a plain structure.
  if (!a.ctx->cipher_intent) return 0;
  void* pval = nullptr;
  int ptype = V_ASN1_UNDEF;
  if (!prepare(a, &pval, &ptype)) return 0;
  X509_SIG* p8 = key_to_encp8(a, pval, ptype);
  if (p8 == nullptr) return 0;
  i2d_of_void* const i2d = i2d_as<X509_SIG, i2d_X509_SIG>;
  int ret = 0;
  // The body is already encrypted inside the PKCS#8 structure, so the PEM layer gets no cipher and
  // adds no legacy encryption header.
  if constexpr (O == Output::kDer)
    ret = ASN1_i2d_bio(i2d, a.out, p8);
  else
    ret =
        PEM_ASN1_write_bio(i2d, PEM_STRING_PKCS8, a.out, p8, nullptr, nullptr, 0, nullptr, nullptr);
  X509_SIG_free(p8);
  return ret;
}

template <Output O>
int key_to_pki_priv_bio(const WriteArgs& a) {
  // With a cipher set, a PrivateKeyInfo encoder writes the encrypted form.
  if (a.ctx->cipher_intent) return key_to_epki_priv_bio<O>(a);
  void* pval = nullptr;
  int ptype = V_ASN1_UNDEF;
  if (!prepare(a, &pval, &ptype)) return 0;
  PKCS8_PRIV_KEY_INFO* p8 = key_to_p8info(a, pval, ptype);
  // No structure took the parameters, so they are released here. Once p8 exists they belong to it
  // and go when it is freed.
  if (p8 == nullptr) {
    free_param_value(pval, ptype);
    return 0;
  }
  int ret = 0;
  if constexpr (O == Output::kDer) {
    // Encoded into memory first, where the SubjectPublicKeyInfo writer goes through ASN1_i2d_bio,
    // because these bytes are an unencrypted private key and write_wiped can then erase them.
    unsigned char* der = nullptr;
    const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    if (len > 0) ret = write_wiped(a.out, der, len);
  } else {
    ret = PEM_ASN1_write_bio(i2d_as<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>,
                             PEM_STRING_PKCS8INF, a.out, p8, nullptr, nullptr, 0, nullptr, nullptr);
  }
  PKCS8_PRIV_KEY_INFO_free(p8);
  return ret;
}

// Does not look at the cipher settings: a public key goes out in the clear even when the context
// has a cipher.
template <Output O>
int key_to_spki_pub_bio(const WriteArgs& a) {
  void* pval = nullptr;
  int ptype = V_ASN1_UNDEF;
  if (!prepare(a, &pval, &ptype)) return 0;
  X509_PUBKEY* xpk = key_to_pubkey(a, pval, ptype);
  if (xpk == nullptr) {
    free_param_value(pval, ptype);
    return 0;
  }
  i2d_of_void* const i2d = i2d_as<X509_PUBKEY, i2d_X509_PUBKEY>;
  int ret = 0;
  if constexpr (O == Output::kDer)
    ret = ASN1_i2d_bio(i2d, a.out, xpk);
  else
    ret = PEM_ASN1_write_bio(i2d, PEM_STRING_PUBLIC, a.out, xpk, nullptr, nullptr, 0, nullptr,
                             nullptr);
  X509_PUBKEY_free(xpk);
  return ret;
}

int key_to_type_specific_der_bio(const WriteArgs& a) {
  unsigned char* der = nullptr;
  // Nothing is wrapped around these bytes: what the key-to-DER function returns is the whole
  // output, without an algorithm identifier.
  const int len = a.to_der(a.key, &der);
  if (len <= 0) return TSRL_FAIL(0, ERR_LIB_PROV, kProvLibReason);
  // The structure may hold a private key: wipe it whatever the part.
  return write_wiped(a.out, der, len);
}

// The private key, encrypted with the legacy PEM encryption when a cipher is set.
int key_to_type_specific_pem_priv_bio(const WriteArgs& a) {
  // The PEM layer encodes the key itself through to_der. When it needs a pass phrase it calls back
  // with pwdata, which key2any_encode filled from the caller's callback.
  return PEM_ASN1_write_bio(a.to_der, a.pem_name, a.out, a.key, a.ctx->cipher, nullptr, 0,
                            tsrl_pw_pem_password, &a.ctx->pwdata) > 0;
}

// Public keys and parameters are written in the clear whatever cipher is set: encrypting
// public data would only make the PEM layer ask for a pass phrase nobody needs.
int key_to_type_specific_pem_public_bio(const WriteArgs& a) {
  return PEM_ASN1_write_bio(a.to_der, a.pem_name, a.out, a.key, nullptr, nullptr, 0, nullptr,
                            nullptr) > 0;
}

using Writer = int (*)(const WriteArgs& a);

// The part matters for type-specific PEM alone, where private keys and public data take different
// writers; the other structures are settled by the structure and the output.
Writer writer_of(Structure s, Output o, int part) {
  const bool der = o == Output::kDer;
  switch (s) {
    case Structure::kEncryptedPrivateKeyInfo:
      return der ? key_to_epki_priv_bio<Output::kDer> : key_to_epki_priv_bio<Output::kPem>;
    case Structure::kPrivateKeyInfo:
      return der ? key_to_pki_priv_bio<Output::kDer> : key_to_pki_priv_bio<Output::kPem>;
    case Structure::kSubjectPublicKeyInfo:
      return der ? key_to_spki_pub_bio<Output::kDer> : key_to_spki_pub_bio<Output::kPem>;
    case Structure::kTypeSpecific:
      if (der) return key_to_type_specific_der_bio;
      return part == kPrivate ? key_to_type_specific_pem_priv_bio
                              : key_to_type_specific_pem_public_bio;
  }
  // The switch covers all four structures. A value outside them gives null, which key2any_encode
  // refuses.
  return nullptr;
}

// ---- Kinds of encoder ----

struct Kind {
  Structure structure;
  // Order is priority. With {kPrivate, kPublic, 0} a selection holding both bits writes the
  // private key, and the public form is written when the private bit is absent.
  int parts[3];  // selection classes in the order they are tried; 0 ends the list
};

constexpr Kind kEncryptedPrivateKeyInfo = {Structure::kEncryptedPrivateKeyInfo, {kPrivate, 0, 0}};
constexpr Kind kPrivateKeyInfo = {Structure::kPrivateKeyInfo, {kPrivate, 0, 0}};
constexpr Kind kSubjectPublicKeyInfo = {Structure::kSubjectPublicKeyInfo, {kPublic, 0, 0}};
constexpr Kind kTypeSpecificKeypair = {Structure::kTypeSpecific, {kPrivate, kPublic, 0}};
constexpr Kind kTypeSpecificParams = {Structure::kTypeSpecific, {kParams, 0, 0}};
constexpr Kind kTypeSpecific = {Structure::kTypeSpecific, {kPrivate, kPublic, kParams}};
constexpr Kind kTypeSpecificNoPub = {Structure::kTypeSpecific, {kPrivate, kParams, 0}};

// Unused slots are 0 and add nothing: for kTypeSpecificKeypair the result is kPrivate | kPublic.
constexpr int mask_of(const Kind& k) { return k.parts[0] | k.parts[1] | k.parts[2]; }

// Both PKCS#8 structures share the pki function, as the encrypted form wraps the same
// PrivateKeyInfo. A type-specific slot may be null, and the result is passed on unchecked for
// key2any_encode to refuse.
KeyToDer to_der_of(const KeyType& t, Structure s, int part) {
  switch (s) {
    case Structure::kSubjectPublicKeyInfo:
      return t.spki;
    case Structure::kTypeSpecific:
      return part == kPrivate ? t.ts_priv : part == kPublic ? t.ts_pub : t.ts_params;
    default:
      return t.pki;
  }
}

const char* suffix_of(int part) {
  return part == kPrivate ? " PRIVATE KEY" : part == kPublic ? " PUBLIC KEY" : " PARAMETERS";
}

// ---- Context operations ----

void* key2any_newctx(void* provctx) {
  // Built as a C++ object and not just zeroed memory, because save_parameters has to start at 1.
  auto* ctx = tsrl::new_record<Key2anyCtx>();
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

void key2any_freectx(void* vctx) {
  auto* ctx = static_cast<Key2anyCtx*>(vctx);
  if (ctx == nullptr) return;
  // The pass-phrase data is cleared while the record still exists, since freeing the record comes
  // last.
  tsrl_pw_clear_passphrase_data(&ctx->pwdata);
  EVP_CIPHER_free(ctx->cipher);
  tsrl::free_record(ctx);
}

constexpr TSRL_PARAM kSettable[] = {tsrl::pdef::utf8("cipher"), tsrl::pdef::utf8("properties"),
                                    tsrl::pdef::kEnd};

const TSRL_PARAM* key2any_settable_ctx_params(void*) { return kSettable; }

// A property query takes effect together with a cipher name; given on its own it is ignored.
// Parameters that are not present leave the matching settings as they were.
int key2any_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<Key2anyCtx*>(vctx);
  const TSRL_PARAM* cipher_p = TSRL_PARAM_locate_const(params, "cipher");
  if (cipher_p != nullptr) {
    const TSRL_PARAM* props_p = TSRL_PARAM_locate_const(params, "properties");
    const char* name = nullptr;
    const char* props = nullptr;
    if (!TSRL_PARAM_get_utf8_string_ptr(cipher_p, &name)) return 0;
    if (props_p != nullptr && !TSRL_PARAM_get_utf8_string_ptr(props_p, &props)) return 0;
    // The old cipher is dropped after both strings have been read, so a parameter of the wrong
    // type leaves the earlier setting in place.
    EVP_CIPHER_free(ctx->cipher);
    ctx->cipher = nullptr;
    // Recorded before the fetch, so that a failed fetch still counts as a request for encryption.
    // A null name clears both the cipher and the intent, and the PrivateKeyInfo encoders then
    // write the plain form again.
    ctx->cipher_intent = name != nullptr;
    if (name != nullptr) {
      ctx->cipher = EVP_CIPHER_fetch(tsrl_prov_ctx_get0_libctx(ctx->provctx), name, props);
      if (ctx->cipher == nullptr) return 0;
    }
  }
  const TSRL_PARAM* save_p = TSRL_PARAM_locate_const(params, "save-parameters");
  if (save_p != nullptr) {
    int save = 0;
    if (!TSRL_PARAM_get_int(save_p, &save)) return 0;
    ctx->save_parameters = save;
  }
  return 1;
}

int key2any_encode(Key2anyCtx* ctx, TSRL_CORE_BIO* cout, const void* key, const KeyType& t,
                   const char* pem_name, Writer writer, TSRL_PASSPHRASE_CALLBACK* cb, void* cbarg,
                   Preparer preparer, KeyToDer to_der) {
  if (key == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_NULL_PARAMETER);
  // These checks come before the stream is opened, so a refused key writes nothing. An RSA-PSS key
  // given to one of the plain RSA encoders ends here through rsa_check_key_type.
  if (writer == nullptr || to_der == nullptr || (t.check != nullptr && !t.check(key, t.nid)))
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  BIO* out = tsrl_prov_bio_from_core(ctx->provctx, cout);
  if (out == nullptr) return 0;
  // Frees the BIO made for this call once the writer has returned, whatever its result; the
  // writers borrow it and must not free it.
  auto free_out = tsrl::scope_exit([&] { BIO_free(out); });
  // A null callback leaves pwdata as it is. That is the case when parameters are written, as they
  // need no pass phrase.
  if (cb != nullptr && !tsrl_pw_set_tsrl_passphrase_cb(&ctx->pwdata, cb, cbarg)) return 0;
  return writer({out, key, t.nid, pem_name, preparer, to_der, ctx});
}

// One encoder: its key type, kind and output.
template <const KeyType& T, const Kind& K, Output O>
struct Encoder {
  static int does_selection(void*, int selection) {
    return tsrl::enc::check_selection(selection, mask_of(K));
  }

  // Builds a key from parameters with this key type's own key management. The result goes back
  // through free_object, which uses the same table, so creation and release match.
  static void* import_object(void* vctx, int selection, const TSRL_PARAM params[]) {
    return tsrl_prov_import_key(T.keymgmt, static_cast<Key2anyCtx*>(vctx)->provctx, selection,
                                params);
  }
  static void free_object(void* key) { tsrl_prov_free_key(T.keymgmt, key); }

  static int encode(void* vctx, TSRL_CORE_BIO* cout, const void* key,
                    const TSRL_PARAM key_abstract[], int selection, TSRL_PASSPHRASE_CALLBACK* cb,
                    void* cbarg) {
    if (!tsrl_prov_is_running()) return 0;
    // A key given as a parameter list is refused here; import_object is the entry that turns such
    // a list into a key.
    if (key_abstract != nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
    for (const int part : K.parts) {
      // The first part that is both listed and selected decides. The return inside the loop means
      // later parts are not tried, even if the writer fails.
      if (part == 0 || (selection & part) == 0) continue;
      // "RSA PRIVATE KEY" and its kin; the longest base and suffix fit.
      char pem_name[32];
      // The longest base is "X9.42 DH" with 8 characters and the longest suffix " PRIVATE KEY"
      // with 12, which makes 21 bytes with the terminator. A longer base in a new key type must
      // still fit the 32.
      std::strcpy(pem_name, T.pem_base);
      std::strcat(pem_name, suffix_of(part));
      // Parameters are not secret and have no algorithm identifier around them, so neither the
      // pass-phrase callback nor the preparer is passed on for them.
      const bool is_key = part != kParams;
      return key2any_encode(static_cast<Key2anyCtx*>(vctx), cout, key, T, pem_name,
                            writer_of(K.structure, O, part), is_key ? cb : nullptr,
                            is_key ? cbarg : nullptr, is_key ? T.prepare : nullptr,
                            to_der_of(T, K.structure, part));
    }
    // Reached when the selection shares no bit with the kind's parts, such as a public-only
    // selection on a PrivateKeyInfo encoder. A selection of 0 ends here too.
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  }
};

}  // namespace

// The parentheses around each Encoder member keep the commas of its template arguments from being
// read as separators between macro arguments.
#define TSRL_KEY2ANY_TABLE(t, k, o)                                                                \
  {                                                                                                \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_NEWCTX, key2any_newctx),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_FREECTX, key2any_freectx),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_SETTABLE_CTX_PARAMS, key2any_settable_ctx_params),   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_SET_CTX_PARAMS, key2any_set_ctx_params),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_DOES_SELECTION, (Encoder<t, k, o>::does_selection)), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_IMPORT_OBJECT, (Encoder<t, k, o>::import_object)),   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_FREE_OBJECT, (Encoder<t, k, o>::free_object)),       \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_ENCODE, (Encoder<t, k, o>::encode)), {               \
      0, nullptr                                                                                   \
    }                                                                                              \
  }

// The table's name is pasted from impl and kind: rsa with PKCS1_der gives
// tsrl_rsa_to_PKCS1_der_encoder_functions.
#define TSRL_KEY2ANY(impl, kind, t, k, o) \
  const TSRL_DISPATCH tsrl_##impl##_to_##kind##_encoder_functions[] = TSRL_KEY2ANY_TABLE(t, k, o);

// Defines the DER and PEM tables as a pair, differing in the name's ending and the output
// argument.
#define TSRL_KEY2ANY_BOTH(impl, kind, t, k)          \
  TSRL_KEY2ANY(impl, kind##_der, t, k, Output::kDer) \
  TSRL_KEY2ANY(impl, kind##_pem, t, k, Output::kPem)

// Several names stand for the same encoder. For RSA, type_specific_keypair, RSA and PKCS1 all pair
// kRsa with kTypeSpecificKeypair, and for DH the names type_specific_params, DH and PKCS3 do the
// same with kTypeSpecificParams. A change to a key type or kind therefore shows under each of its
// names.
TSRL_KEY2ANY_BOTH(rsa, type_specific_keypair, kRsa, kTypeSpecificKeypair)
TSRL_KEY2ANY_BOTH(dh, type_specific_params, kDh, kTypeSpecificParams)
TSRL_KEY2ANY_BOTH(dhx, type_specific_params, kDhx, kTypeSpecificParams)
TSRL_KEY2ANY_BOTH(dsa, type_specific, kDsa, kTypeSpecific)
TSRL_KEY2ANY_BOTH(ec, type_specific_no_pub, kEc, kTypeSpecificNoPub)
TSRL_KEY2ANY_BOTH(sm2, type_specific_no_pub, kSm2, kTypeSpecificNoPub)
TSRL_KEY2ANY_BOTH(rsa, RSA, kRsa, kTypeSpecificKeypair)
TSRL_KEY2ANY_BOTH(dh, DH, kDh, kTypeSpecificParams)
TSRL_KEY2ANY_BOTH(dhx, DHX, kDhx, kTypeSpecificParams)
TSRL_KEY2ANY_BOTH(dsa, DSA, kDsa, kTypeSpecific)
TSRL_KEY2ANY_BOTH(ec, EC, kEc, kTypeSpecificNoPub)
TSRL_KEY2ANY_BOTH(rsa, PKCS1, kRsa, kTypeSpecificKeypair)
TSRL_KEY2ANY_BOTH(rsapss, PKCS1, kRsapss, kTypeSpecificKeypair)
TSRL_KEY2ANY_BOTH(dh, PKCS3, kDh, kTypeSpecificParams)
TSRL_KEY2ANY_BOTH(dhx, X9_42, kDhx, kTypeSpecificParams)
TSRL_KEY2ANY_BOTH(ec, X9_62, kEc, kTypeSpecificNoPub)

#define TSRL_KEY2ANY_PKCS8(impl, t)                                             \
  TSRL_KEY2ANY_BOTH(impl, EncryptedPrivateKeyInfo, t, kEncryptedPrivateKeyInfo) \
  TSRL_KEY2ANY_BOTH(impl, PrivateKeyInfo, t, kPrivateKeyInfo)                   \
  TSRL_KEY2ANY_BOTH(impl, SubjectPublicKeyInfo, t, kSubjectPublicKeyInfo)

TSRL_KEY2ANY_PKCS8(rsa, kRsa)
TSRL_KEY2ANY_PKCS8(rsapss, kRsapss)
TSRL_KEY2ANY_PKCS8(dh, kDh)
TSRL_KEY2ANY_PKCS8(dhx, kDhx)
TSRL_KEY2ANY_PKCS8(dsa, kDsa)
TSRL_KEY2ANY_PKCS8(ec, kEc)
TSRL_KEY2ANY_PKCS8(x25519, kX25519)
TSRL_KEY2ANY_PKCS8(x448, kX448)
TSRL_KEY2ANY_PKCS8(ed25519, kEd25519)
TSRL_KEY2ANY_PKCS8(ed448, kEd448)
TSRL_KEY2ANY_PKCS8(sm2, kSm2)
