/*
 * Converts between key objects and SubjectPublicKeyInfo structures, and generates key pairs. The
 * key side is reached through named parameters: RSA keys travel as "n" and "e", the other types as
 * the octet string "pub", with a "group" name added for EC. The structure side holds an algorithm
 * identifier and a bit string, which is an encoded RSAPublicKey for RSA and the "pub" bytes as
 * they stand otherwise. Decoding and encoding mirror each other, so a key type added to one needs
 * its counterpart in the other.
 */
#include "support/cert_keys.h"

#include <cstdio>
#include <cstring>

#include "internal/x509.h"
#include "support/hex.h"
#include "tessrel/bn.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/rsa.h"

namespace tsrl::test {
namespace {

// Makes a key of the named type from what the builder holds. The result stays null when a step
// fails; the builder still belongs to the caller.
EVP_PKEY* from_params(const char* type, int selection, TSRL_PARAM_BLD* bld) {
  TSRL_PARAM* params = TSRL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* pk = nullptr;
  if (params != nullptr && c != nullptr && EVP_PKEY_fromdata_init(c) == 1)
    (void)EVP_PKEY_fromdata(c, &pk, selection, params);
  EVP_PKEY_CTX_free(c);
  TSRL_PARAM_free(params);
  return pk;
}

struct Bld {
  TSRL_PARAM_BLD* b = TSRL_PARAM_BLD_new();
  std::vector<BIGNUM*> bns;
  // The numbers are freed after the builder that was given them, so they outlive it.
  ~Bld() {
    TSRL_PARAM_BLD_free(b);
    for (BIGNUM* n : bns) BN_free(n);
  }
  void bn(const char* key, const Bytes& v) {
    BIGNUM* n = BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr);
    bns.push_back(n);
    TSRL_PARAM_BLD_push_BN(b, key, n);
  }
};

}  // namespace

EVP_PKEY* cert_key_from_spki(const X509_PUBKEY* spki) {
  const int nid = OBJ_obj2nid(spki->algor->algorithm);
  const Bytes bits(spki->public_key->data, spki->public_key->data + spki->public_key->length);
  Bld bld;
  if (nid == NID_rsaEncryption || nid == NID_rsassaPss) {
    // d2i_RSAPublicKey advances its pointer, so it gets a copy and not the vector's own.
    const unsigned char* p = bits.data();
    RSA* r = d2i_RSAPublicKey(nullptr, &p, static_cast<long>(bits.size()));
    if (r == nullptr) return nullptr;
    TSRL_PARAM_BLD_push_BN(bld.b, "n", RSA_get0_n(r));
    TSRL_PARAM_BLD_push_BN(bld.b, "e", RSA_get0_e(r));
    EVP_PKEY* pk =
        from_params(nid == NID_rsaEncryption ? "RSA" : "RSA-PSS", EVP_PKEY_PUBLIC_KEY, bld.b);
    // The builder was given r's own n and e, so r has to live until from_params has finished with
    // them.
    RSA_free(r);
    return pk;
  }
  const char* type = nid == NID_X9_62_id_ecPublicKey ? "EC"
                     : nid == NID_ED25519            ? "ED25519"
                     : nid == NID_ED448              ? "ED448"
                                                     : nullptr;
  if (type == nullptr) return nullptr;
  if (nid == NID_X9_62_id_ecPublicKey) {
    const ASN1_TYPE* param = spki->algor->parameter;
    // EC needs a named curve: absent parameters, or ones spelled out instead of named by an object
    // identifier, give null.
    if (param == nullptr || param->type != V_ASN1_OBJECT) return nullptr;
    // The group goes in under the short name of its identifier, for example "prime256v1" for
    // P-256.
    TSRL_PARAM_BLD_push_utf8_string(bld.b, "group", OBJ_nid2sn(OBJ_obj2nid(param->value.object)),
                                    0);
  }
  TSRL_PARAM_BLD_push_octet_string(bld.b, "pub", bits.data(), bits.size());
  return from_params(type, EVP_PKEY_PUBLIC_KEY, bld.b);
}

EVP_PKEY* cert_key_generate(const std::string& type, const std::string& group) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, type.c_str(), nullptr);
  EVP_PKEY* pk = nullptr;
  // The parameter made from this holds its address, so it must stay alive until
  // EVP_PKEY_CTX_set_params has run.
  unsigned int bits = 2048;
  // Both slots start as the end marker, so Ed25519 and Ed448 pass an empty list. EC and RSA
  // overwrite the first slot and the second still ends the list. The RSA test matches a prefix, so
  // "RSA-PSS" gets the 2048 bits too.
  TSRL_PARAM params[] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  if (type == "EC")
    params[0] = TSRL_PARAM_construct_utf8_string("group", const_cast<char*>(group.c_str()), 0);
  else if (type.rfind("RSA", 0) == 0)
    params[0] = TSRL_PARAM_construct_uint("bits", &bits);
  if (c != nullptr && EVP_PKEY_keygen_init(c) == 1 && EVP_PKEY_CTX_set_params(c, params) == 1)
    (void)EVP_PKEY_keygen(c, &pk);
  EVP_PKEY_CTX_free(c);
  return pk;
}

X509_PUBKEY* cert_spki_of(const EVP_PKEY* pkey) {
  TSRL_PARAM* params = nullptr;
  if (EVP_PKEY_todata(pkey, EVP_PKEY_PUBLIC_KEY, &params) != 1) return nullptr;
  X509_PUBKEY* spki = X509_PUBKEY_new();
  unsigned char* bits = nullptr;
  // Stays negative unless a branch below produces key bits, which lets the single check at the end
  // catch a failure in either branch.
  int bits_len = -1;
  ASN1_OBJECT* alg = nullptr;
  int ptype = V_ASN1_UNDEF;
  void* pval = nullptr;
  if (EVP_PKEY_is_a(pkey, "RSA") || EVP_PKEY_is_a(pkey, "RSA-PSS")) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    RSA* r = RSA_new();
    if (TSRL_PARAM_get_BN(TSRL_PARAM_locate(params, "n"), &n) &&
        TSRL_PARAM_get_BN(TSRL_PARAM_locate(params, "e"), &e) && RSA_set0_key(r, n, e, nullptr))
      bits_len = i2d_RSAPublicKey(r, &bits);
    // Once RSA_set0_key has succeeded r owns n and e, so this frees them as well.
    RSA_free(r);
    const bool pss = EVP_PKEY_is_a(pkey, "RSA-PSS");
    alg = OBJ_nid2obj(pss ? NID_rsassaPss : NID_rsaEncryption);
    // Plain RSA carries an explicit NULL parameter. For RSA-PSS the parameter is left out, which
    // means a key with no restriction on hash or salt.
    ptype = pss ? V_ASN1_UNDEF : V_ASN1_NULL;
  } else {
    const void* pub = nullptr;
    size_t len = 0;
    if (TSRL_PARAM_get_octet_string_ptr(TSRL_PARAM_locate(params, "pub"), &pub, &len)) {
      // The bits end up owned by the structure, so they need a buffer from the library's
      // allocator, not a pointer into params.
      bits = static_cast<unsigned char*>(CRYPTO_malloc(len, __FILE__, __LINE__));
      memcpy(bits, pub, len);
      bits_len = static_cast<int>(len);
    }
    if (EVP_PKEY_is_a(pkey, "EC")) {
      char group[80] = {};
      const char* g = nullptr;
      if (TSRL_PARAM_get_utf8_string_ptr(TSRL_PARAM_locate(params, "group"), &g)) {
        snprintf(group, sizeof(group), "%s", g);
      }
      alg = OBJ_nid2obj(NID_X9_62_id_ecPublicKey);
      ptype = V_ASN1_OBJECT;
      pval = OBJ_txt2obj(group, 0);
    } else {
      // Any type other than Ed25519 that gets here is labelled Ed448, so callers must pass one of
      // the five supported types.
      alg = OBJ_nid2obj(EVP_PKEY_is_a(pkey, "ED25519") ? NID_ED25519 : NID_ED448);
    }
  }
  TSRL_PARAM_free(params);
  // On success the structure takes over alg, pval and bits, so bits is freed here only when that
  // did not happen.
  if (bits_len <= 0 || !X509_PUBKEY_set0_param(spki, alg, ptype, pval, bits, bits_len)) {
    CRYPTO_free(bits, __FILE__, __LINE__);
    X509_PUBKEY_free(spki);
    return nullptr;
  }
  return spki;
}

}  // namespace tsrl::test
