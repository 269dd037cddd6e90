// The legacy ASN.1 method of DSA keys: SubjectPublicKeyInfo and PKCS#8 forms (RFC 3279 section
// 2.3.2), the traditional private key, parameters, printing, comparison and the exchange with
// provider keys.
#include "internal/asn1_ameth.h"
#include "internal/bridge.h"
#include "internal/dsa.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/scope_exit.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"

namespace {

// The public-key layer's control for the default digest of a signature key.
constexpr int kCtrlDefaultMdNid = 3;

const DSA* dsa_of(const EVP_PKEY* pkey) { return static_cast<const DSA*>(EVP_PKEY_get0(pkey)); }

// Hands a decoded key to the key object; a refused assignment frees the key.
int assign(EVP_PKEY* pkey, DSA* dsa) {
  if (EVP_PKEY_assign(pkey, EVP_PKEY_DSA, dsa) > 0) return 1;
  DSA_free(dsa);
  return 0;
}

// The DER of a DSA value as a SEQUENCE string for an algorithm identifier, or null.
ASN1_STRING* params_string(const DSA* dsa) {
  ASN1_STRING* str = ASN1_STRING_new();
  if (str == nullptr) return nullptr;
  // Must start as null, which tells the encoder to allocate the buffer itself.
  unsigned char* der = nullptr;
  const int len = i2d_DSAparams(dsa, &der);
  if (len <= 0) {
    ASN1_STRING_free(str);
    return nullptr;
  }
  // The string takes over der, so it is not freed here.
  ASN1_STRING_set0(str, der, len);
  return str;
}

// A number's DER as an INTEGER, in a new buffer (wiped when secret); its length or 0.
int integer_der(const BIGNUM* bn, unsigned char** out, bool secret) {
  ASN1_INTEGER* ai = BN_to_ASN1_INTEGER(bn, nullptr);
  if (ai == nullptr) return 0;
  // A new buffer is allocated only when *out is null, so callers set their pointer to null first.
  const int len = i2d_ASN1_INTEGER(ai, out);
  // ai holds the same digits as the number, so for a private value it has to be wiped and not just
  // freed.
  if (secret)
    ASN1_STRING_clear_free(ai);
  else
    ASN1_INTEGER_free(ai);
  return len > 0 ? len : 0;
}

// Parameters may be a SEQUENCE holding the domain, or NULL or absent, which gives a key with an
// empty domain that dsa_copy_parameters can fill later. Other types are refused. The key octets
// must then decode as an INTEGER, the public value.
int dsa_pub_decode(EVP_PKEY* pkey, const X509_PUBKEY* pubkey) {
  const unsigned char* p;
  int pklen;
  X509_ALGOR* palg;
  if (!X509_PUBKEY_get0_param(nullptr, &p, &pklen, &palg, pubkey)) return 0;
  int ptype;
  const void* pval;
  X509_ALGOR_get0(nullptr, &ptype, &pval, palg);
  DSA* dsa = nullptr;
  if (ptype == V_ASN1_SEQUENCE) {
    const auto* pstr = static_cast<const ASN1_STRING*>(pval);
    const unsigned char* pm = ASN1_STRING_get0_data(pstr);
    dsa = d2i_DSAparams(nullptr, &pm, ASN1_STRING_length(pstr));
    if (dsa == nullptr) return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_DECODE_ERROR);
  } else if (ptype == V_ASN1_NULL || ptype == V_ASN1_UNDEF) {
    dsa = DSA_new();
    if (dsa == nullptr) return TSRL_FAIL(0, ERR_LIB_DSA, ERR_R_DSA_LIB);
  } else {
    return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_PARAMETER_ENCODING_ERROR);
  }
  ASN1_INTEGER* pub = d2i_ASN1_INTEGER(nullptr, &p, pklen);
  if (pub == nullptr) {
    DSA_free(dsa);
    return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_DECODE_ERROR);
  }
  dsa->pub_key = ASN1_INTEGER_to_BN(pub, nullptr);
  ASN1_INTEGER_free(pub);
  if (dsa->pub_key == nullptr) {
    DSA_free(dsa);
    return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_BN_DECODE_ERROR);
  }
  // pub_key was assigned directly rather than through a setter, so the change is counted here.
  dsa->dirty_cnt++;
  return assign(pkey, dsa);
}

int dsa_pub_encode(X509_PUBKEY* pk, const EVP_PKEY* pkey) {
  const DSA* dsa = dsa_of(pkey);
  ASN1_STRING* str = nullptr;
  int ptype = V_ASN1_UNDEF;
  // The domain is written only when the key asks for it and p, q and g are all present. Otherwise
  // the parameters are left out, a form dsa_pub_decode accepts.
  if (pkey->save_parameters && dsa->params.p != nullptr && dsa->params.q != nullptr &&
      dsa->params.g != nullptr) {
    str = params_string(dsa);
    if (str == nullptr) return TSRL_FAIL(0, ERR_LIB_DSA, ERR_R_ASN1_LIB);
    ptype = V_ASN1_SEQUENCE;
  }
  unsigned char* penc = nullptr;
  const int penclen = integer_der(dsa->pub_key, &penc, false);
  if (penclen <= 0) {
    ASN1_STRING_free(str);
    return TSRL_FAIL(0, ERR_LIB_DSA, ERR_R_ASN1_LIB);
  }
  // On success pk owns str and penc. On failure both are still ours to free.
  if (!X509_PUBKEY_set0_param(pk, OBJ_nid2obj(EVP_PKEY_DSA), ptype, str, penc, penclen)) {
    TSRL_free(penc);
    ASN1_STRING_free(str);
    return 0;
  }
  return 1;
}

// Compares only the public values; the domains are compared separately by dsa_cmp_parameters.
int dsa_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  return BN_cmp(dsa_of(b)->pub_key, dsa_of(a)->pub_key) == 0 ? 1 : 0;
}

int dsa_priv_decode(EVP_PKEY* pkey, const PKCS8_PRIV_KEY_INFO* p8) {
  DSA* dsa = tsrl_dsa_key_from_pkcs8(p8, nullptr, nullptr);
  return dsa != nullptr ? assign(pkey, dsa) : 0;
}

// Unlike the public form, the domain is always written, whatever save_parameters says, and failing
// to encode it fails the whole call.
int dsa_priv_encode(PKCS8_PRIV_KEY_INFO* p8, const EVP_PKEY* pkey) {
  const DSA* dsa = dsa_of(pkey);
  if (dsa->priv_key == nullptr) return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_MISSING_PARAMETERS);
  ASN1_STRING* params = params_string(dsa);
  if (params == nullptr) return TSRL_FAIL(0, ERR_LIB_DSA, ERR_R_ASN1_LIB);
  unsigned char* dp = nullptr;
  const int dplen = integer_der(dsa->priv_key, &dp, true);
  if (dplen <= 0) {
    ASN1_STRING_free(params);
    return TSRL_FAIL(0, ERR_LIB_DSA, DSA_R_BN_ERROR);
  }
  if (!PKCS8_pkey_set0(p8, OBJ_nid2obj(EVP_PKEY_DSA), 0, V_ASN1_SEQUENCE, params, dp, dplen)) {
    // dp contains the private value in DER, so it is wiped before it is freed.
    TSRL_clear_free(dp, static_cast<size_t>(dplen));
    ASN1_STRING_free(params);
    return 0;
  }
  return 1;
}

// form picks how much is printed: 0 for parameters, 1 for the public key, 2 for the private key,
// as the three wrappers below pass it.
int dsa_print(BIO* bp, const EVP_PKEY* pkey, int indent, int form) {
  return tsrl_dsa_print(bp, dsa_of(pkey), indent, form);
}
int dsa_param_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return dsa_print(bp, pkey, indent, 0);
}
int dsa_pub_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return dsa_print(bp, pkey, indent, 1);
}
int dsa_priv_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return dsa_print(bp, pkey, indent, 2);
}

int dsa_size(const EVP_PKEY* pkey) { return DSA_size(dsa_of(pkey)); }
int dsa_bits(const EVP_PKEY* pkey) { return DSA_bits(dsa_of(pkey)); }
int dsa_security_bits(const EVP_PKEY* pkey) { return DSA_security_bits(dsa_of(pkey)); }

int dsa_param_decode(EVP_PKEY* pkey, const unsigned char** pder, int derlen) {
  DSA* dsa = d2i_DSAparams(nullptr, pder, derlen);
  if (dsa == nullptr) return 0;
  dsa->dirty_cnt++;
  return assign(pkey, dsa);
}

int dsa_param_encode(const EVP_PKEY* pkey, unsigned char** pder) {
  return i2d_DSAparams(dsa_of(pkey), pder);
}

// A key object without a DSA counts as missing its parameters, as does one lacking any of p, q or
// g.
int dsa_missing_parameters(const EVP_PKEY* pkey) {
  const DSA* dsa = dsa_of(pkey);
  return dsa == nullptr || dsa->params.p == nullptr || dsa->params.q == nullptr ||
                 dsa->params.g == nullptr
             ? 1
             : 0;
}

// A target that has no key yet first gets an empty DSA, which then receives the domain. An
// existing target keeps its key values and only its domain is replaced.
int dsa_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  if (EVP_PKEY_get0(to) == nullptr) {
    DSA* dsa = DSA_new();
    // A refused assign has already freed dsa, so nothing is released here.
    if (dsa == nullptr || !assign(to, dsa)) return 0;
  }
  // Read back from the key object, so that a new and an existing key take the same path.
  auto* dst = static_cast<DSA*>(EVP_PKEY_get0(to));
  if (!tsrl_ffc_params_copy(&dst->params, &dsa_of(from)->params)) return 0;
  dst->dirty_cnt++;
  return 1;
}

int dsa_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  return tsrl_ffc_params_cmp(&dsa_of(a)->params, &dsa_of(b)->params, 0);
}

// The legacy copy of a provider key is freed here too, so the object is read directly.
void dsa_pkey_free(EVP_PKEY* pkey) { DSA_free(static_cast<DSA*>(pkey->legacy_key)); }

// Answers only the query for the default digest, written as an int through arg2. Other operations
// get -2.
int dsa_pkey_ctrl(EVP_PKEY*, int op, long, void* arg2) {
  if (op != kCtrlDefaultMdNid) return -2;
  *static_cast<int*>(arg2) = NID_SHA256;
  return 1;
}

int old_dsa_priv_decode(EVP_PKEY* pkey, const unsigned char** pder, int derlen) {
  DSA* dsa = d2i_DSAPrivateKey(nullptr, pder, derlen);
  if (dsa == nullptr) return TSRL_FAIL(0, ERR_LIB_DSA, ERR_R_DSA_LIB);
  dsa->dirty_cnt++;
  return assign(pkey, dsa);
}

int old_dsa_priv_encode(const EVP_PKEY* pkey, unsigned char** pder) {
  return i2d_DSAPrivateKey(dsa_of(pkey), pder);
}

// Lets the key layer notice that a key has changed, which is why the decoders and
// dsa_copy_parameters raise the counter after writing fields directly.
size_t dsa_pkey_dirty_cnt(const EVP_PKEY* pkey) {
  return static_cast<size_t>(dsa_of(pkey)->dirty_cnt);
}

// Turns the key into a parameter array and hands it to the importer. A full domain is required,
// and the importer's result is returned as it is.
int dsa_pkey_export_to(const EVP_PKEY* from, void* to_keydata,
                       TSRL_FUNC_keymgmt_import_fn* importer, TSRL_LIB_CTX*, const char*) {
  const DSA* dsa = dsa_of(from);
  const BIGNUM* p = dsa->params.p;
  const BIGNUM* q = dsa->params.q;
  const BIGNUM* g = dsa->params.g;
  if (p == nullptr || q == nullptr || g == nullptr) return 0;
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  TSRL_PARAM* params = nullptr;
  // Registered before the first check, so each return below frees both objects. params is still
  // null until the array has been built.
  auto release = tsrl::scope_exit([&] {
    TSRL_PARAM_free(params);
    TSRL_PARAM_BLD_free(bld);
  });
  if (bld == nullptr || !TSRL_PARAM_BLD_push_BN(bld, "p", p) ||
      !TSRL_PARAM_BLD_push_BN(bld, "q", q) || !TSRL_PARAM_BLD_push_BN(bld, "g", g))
    return 0;
  int selection = FFC_SELECT_DOMAIN_PARAMETERS;
  // selection goes in by address so that it can be widened to match the key values added to the
  // builder.
  if (!tsrl_ffc_key_todata(bld, dsa->pub_key, dsa->priv_key, &selection)) return 0;
  params = TSRL_PARAM_BLD_to_param(bld);
  if (params == nullptr) return 0;
  // The array is freed as soon as this function returns, so the importer may use it only during
  // the call.
  return tsrl::bridge::call(importer, to_keydata, selection,
                            static_cast<const TSRL_PARAM*>(params));
}

int dsa_pkey_import_from(const TSRL_PARAM params[], void* vpctx) {
  auto* pctx = static_cast<EVP_PKEY_CTX*>(vpctx);
  // The new key is made in the context's library context, so later work on it uses the same one.
  DSA* dsa = tsrl_dsa_new(pctx->libctx);
  if (dsa == nullptr) return TSRL_FAIL(0, ERR_LIB_DSA, ERR_R_DSA_LIB);
  // The domain is read before the key values, and failure of either drops the whole key, so
  // pctx->pkey never gets a partial one.
  if (!tsrl_dsa_ffc_params_fromdata(dsa, params) || !tsrl_dsa_key_fromdata(dsa, params, 1)) {
    DSA_free(dsa);
    return 0;
  }
  return assign(pctx->pkey, dsa);
}

int dsa_pkey_copy(EVP_PKEY* to, EVP_PKEY* from) {
  DSA* dupkey = nullptr;
  if (const DSA* dsa = dsa_of(from); dsa != nullptr) {
    // The target gets a DSA of its own instead of a shared reference, so changing one key does not
    // alter the other.
    dupkey = tsrl_dsa_dup(dsa, 0x87);
    if (dupkey == nullptr) return 0;
  }
  // A source without a DSA passes null on to the assignment, whose result is returned unchanged.
  // If it is refused, the duplicate is still ours to free.
  const int ret = EVP_PKEY_assign(to, EVP_PKEY_DSA, dupkey);
  if (ret <= 0) DSA_free(dupkey);
  return ret;
}

constexpr EVP_PKEY_ASN1_METHOD make_method() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_DSA;
  // The same id as pkey_id, so the entry stands for itself and is not an alias of another type.
  m.pkey_base_id = EVP_PKEY_DSA;
  m.pkey_flags = 0;
  // The fields are plain char pointers but these are string literals, so nothing may write to them
  // or free them.
  m.pem_str = const_cast<char*>("DSA");
  m.info = const_cast<char*>("Tessrel DSA method");
  m.pub_decode = dsa_pub_decode;
  m.pub_encode = dsa_pub_encode;
  m.pub_cmp = dsa_pub_cmp;
  m.pub_print = dsa_pub_print;
  m.priv_decode = dsa_priv_decode;
  m.priv_encode = dsa_priv_encode;
  m.priv_print = dsa_priv_print;
  m.pkey_size = dsa_size;
  m.pkey_bits = dsa_bits;
  m.pkey_security_bits = dsa_security_bits;
  m.param_decode = dsa_param_decode;
  m.param_encode = dsa_param_encode;
  m.param_missing = dsa_missing_parameters;
  m.param_copy = dsa_copy_parameters;
  m.param_cmp = dsa_cmp_parameters;
  m.param_print = dsa_param_print;
  m.sig_print = tsrl_dsa_sig_print;
  m.pkey_free = dsa_pkey_free;
  m.pkey_ctrl = dsa_pkey_ctrl;
  m.old_priv_decode = old_dsa_priv_decode;
  m.old_priv_encode = old_dsa_priv_encode;
  m.dirty_cnt = dsa_pkey_dirty_cnt;
  m.export_to = dsa_pkey_export_to;
  m.import_from = dsa_pkey_import_from;
  m.copy = dsa_pkey_copy;
  return m;
}

}  // namespace

// constinit requires the table to be built at compile time, so code that runs during static
// initialization already sees it complete.
constinit const EVP_PKEY_ASN1_METHOD tsrl_dsa_asn1_meth = make_method();
