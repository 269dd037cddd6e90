// The legacy ASN.1 methods of Diffie-Hellman keys, "DH" (PKCS#3 domains) and "X9.42 DH"
// (RFC 3279 section 2.3.3 domains): SubjectPublicKeyInfo and PKCS#8 forms, parameters,
// printing, comparison, checks and the exchange with provider keys.
#include "internal/asn1_ameth.h"
#include "internal/bridge.h"
#include "internal/dh.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"

namespace {

// Controls of the public-key layer: the encoded public value, set and read.
constexpr int kCtrlSetEncodedPoint = 9;
constexpr int kCtrlGetEncodedPoint = 10;

// The result may be null for an object without a key. Methods that read its fields without a test
// rely on the key being present.
DH* dh_of(const EVP_PKEY* pkey) { return static_cast<DH*>(EVP_PKEY_get0(pkey)); }

// Whether a key object's method is the X9.42 one.
bool is_dhx(const EVP_PKEY* pkey) {
  // The attached method decides; the object's own type is used only when there is none.
  const int id = pkey->asn1_method != nullptr ? pkey->asn1_method->pkey_id : pkey->type;
  return id == EVP_PKEY_DHX;
}

// Hands a decoded key to the key object; a refused assignment frees the key.
int assign(EVP_PKEY* pkey, int type, DH* dh) {
  if (EVP_PKEY_assign(pkey, type, dh) > 0) return 1;
  DH_free(dh);
  return 0;
}

// The type is a template argument because the two domain forms have different encodings. The
// decoder moves *pp past what it has read.
template <int Type>
DH* decode_params(const unsigned char** pp, long len) {
  return Type == EVP_PKEY_DHX ? d2i_DHxparams(nullptr, pp, len) : d2i_DHparams(nullptr, pp, len);
}

template <int Type>
int encode_params(const DH* dh, unsigned char** pp) {
  return Type == EVP_PKEY_DHX ? i2d_DHxparams(dh, pp) : i2d_DHparams(dh, pp);
}

// The domain's DER as a SEQUENCE string for an algorithm identifier, or null.
template <int Type>
ASN1_STRING* params_string(const DH* dh) {
  ASN1_STRING* str = ASN1_STRING_new();
  if (str == nullptr) return nullptr;
  unsigned char* der = nullptr;
  const int len = encode_params<Type>(dh, &der);
  // Encoding failed, so there is nothing to hand over and only the empty string is released.
  if (len <= 0) {
    ASN1_STRING_free(str);
    return nullptr;
  }
  // From here str owns der, and freeing str frees the encoding with it.
  ASN1_STRING_set0(str, der, len);
  return str;
}

template <int Type>
int dh_pub_decode(EVP_PKEY* pkey, const X509_PUBKEY* pubkey) {
  const unsigned char* p;
  int pklen;
  X509_ALGOR* palg;
  // The domain comes from the algorithm's parameters and the public value from the key bits. p and
  // palg point into pubkey and are not freed here.
  if (!X509_PUBKEY_get0_param(nullptr, &p, &pklen, &palg, pubkey)) return 0;
  int ptype;
  const void* pval;
  X509_ALGOR_get0(nullptr, &ptype, &pval, palg);
  // The type of pval depends on ptype, so this test must come before the cast to a string.
  if (ptype != V_ASN1_SEQUENCE) return TSRL_FAIL(0, ERR_LIB_DH, DH_R_PARAMETER_ENCODING_ERROR);
  const auto* pstr = static_cast<const ASN1_STRING*>(pval);
  // The decoder advances the pointer it is given, so it gets a local copy.
  const unsigned char* pm = ASN1_STRING_get0_data(pstr);
  DH* dh = decode_params<Type>(&pm, ASN1_STRING_length(pstr));
  if (dh == nullptr) return TSRL_FAIL(0, ERR_LIB_DH, DH_R_DECODE_ERROR);
  ASN1_INTEGER* pub = d2i_ASN1_INTEGER(nullptr, &p, pklen);
  if (pub == nullptr) {
    DH_free(dh);
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_DECODE_ERROR);
  }
  // Once stored, the number belongs to dh, and freeing dh covers it on the later failure paths.
  dh->pub_key = ASN1_INTEGER_to_BN(pub, nullptr);
  ASN1_INTEGER_free(pub);
  if (dh->pub_key == nullptr) {
    DH_free(dh);
    return TSRL_FAIL(0, ERR_LIB_DH, DH_R_BN_DECODE_ERROR);
  }
  return assign(pkey, Type, dh);
}

// A number's DER as an INTEGER in a new buffer, its length, or 0; `secret` wipes the INTEGER.
int integer_der(const BIGNUM* bn, unsigned char** out, bool secret, int reason) {
  // With a reason of 0, a failed conversion adds no error here, while a failed encoding is
  // reported as ERR_R_ASN1_LIB. On success the caller owns the buffer in *out.
  ASN1_INTEGER* ai = BN_to_ASN1_INTEGER(bn, nullptr);
  if (ai == nullptr) return reason != 0 ? TSRL_FAIL(0, ERR_LIB_DH, reason) : 0;
  const int len = i2d_ASN1_INTEGER(ai, out);
  if (secret)
    ASN1_STRING_clear_free(ai);
  else
    ASN1_INTEGER_free(ai);
  if (len <= 0) return TSRL_FAIL(0, ERR_LIB_DH, reason != 0 ? reason : ERR_R_ASN1_LIB);
  return len;
}

template <int Type>
int dh_pub_encode(X509_PUBKEY* pk, const EVP_PKEY* pkey) {
  const DH* dh = dh_of(pkey);
  ASN1_STRING* str = params_string<Type>(dh);
  if (str == nullptr) return TSRL_FAIL(0, ERR_LIB_DH, ERR_R_ASN1_LIB);
  unsigned char* penc = nullptr;
  const int penclen = integer_der(dh->pub_key, &penc, false, 0);
  if (penclen <= 0) {
    ASN1_STRING_free(str);
    return 0;
  }
  // Success passes both str and penc to pk. On failure they still belong to this function and must
  // be freed here.
  if (!X509_PUBKEY_set0_param(pk, OBJ_nid2obj(Type), V_ASN1_SEQUENCE, str, penc, penclen)) {
    TSRL_free(penc);
    ASN1_STRING_free(str);
    return 0;
  }
  return 1;
}

template <int Type>
int dh_priv_decode(EVP_PKEY* pkey, const PKCS8_PRIV_KEY_INFO* p8) {
  // Type plays no part in the decoding; it only sets the type under which the key is assigned.
  DH* dh = tsrl_dh_key_from_pkcs8(p8, nullptr, nullptr);
  return dh != nullptr ? assign(pkey, Type, dh) : 0;
}

template <int Type>
int dh_priv_encode(PKCS8_PRIV_KEY_INFO* p8, const EVP_PKEY* pkey) {
  const DH* dh = dh_of(pkey);
  ASN1_STRING* params = params_string<Type>(dh);
  if (params == nullptr) return TSRL_FAIL(0, ERR_LIB_DH, ERR_R_ASN1_LIB);
  unsigned char* dp = nullptr;
  // The private value is encoded as secret, so the intermediate INTEGER is wiped before it is
  // released.
  const int dplen = integer_der(dh->priv_key, &dp, true, DH_R_BN_ERROR);
  if (dplen <= 0) {
    ASN1_STRING_free(params);
    return 0;
  }
  if (!PKCS8_pkey_set0(p8, OBJ_nid2obj(Type), 0, V_ASN1_SEQUENCE, params, dp, dplen)) {
    // The buffer holds the private value, so it is wiped as well as freed; the domain string needs
    // no wiping.
    TSRL_clear_free(dp, static_cast<size_t>(dplen));
    ASN1_STRING_free(params);
    return 0;
  }
  return 1;
}

// The three print methods differ only in the last argument: 0 for parameters, 1 for a public key
// and 2 for a private key.
int dh_param_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return tsrl_dh_print(bp, dh_of(pkey), indent, 0);
}
int dh_public_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return tsrl_dh_print(bp, dh_of(pkey), indent, 1);
}
int dh_private_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return tsrl_dh_print(bp, dh_of(pkey), indent, 2);
}

int dh_size(const EVP_PKEY* pkey) { return DH_size(dh_of(pkey)); }
int dh_bits(const EVP_PKEY* pkey) { return DH_bits(dh_of(pkey)); }
int dh_security_bits(const EVP_PKEY* pkey) { return DH_security_bits(dh_of(pkey)); }

template <int Type>
int dh_param_decode(EVP_PKEY* pkey, const unsigned char** pder, int derlen) {
  DH* dh = decode_params<Type>(pder, derlen);
  if (dh == nullptr) return 0;
  // The counter goes up when the contents of a key change; dh_pkey_dirty_cnt reports it, so a
  // holder of an older count can tell that its copy is stale.
  dh->dirty_cnt++;
  return assign(pkey, Type, dh);
}

template <int Type>
int dh_param_encode(const EVP_PKEY* pkey, unsigned char** pder) {
  return encode_params<Type>(dh_of(pkey), pder);
}

// Having no key at all counts as missing parameters. An absent q does not, since a PKCS#3 domain
// can do without it.
int dh_missing_parameters(const EVP_PKEY* pkey) {
  const DH* dh = dh_of(pkey);
  return dh == nullptr || dh->params.p == nullptr || dh->params.g == nullptr ? 1 : 0;
}

int dh_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  // An empty target first gets a new DH of the source's type; assign frees it if the object
  // refuses it.
  if (dh_of(to) == nullptr) {
    DH* dh = DH_new();
    if (dh == nullptr || !assign(to, from->type, dh)) return 0;
  }
  // Read again after the assignment, because the first lookup may have given null.
  DH* dst = dh_of(to);
  const DH* src = dh_of(from);
  if (!tsrl_ffc_params_copy(&dst->params, &src->params)) return 0;
  // The private length is carried over separately, and only when the source is not an X9.42 key.
  if (!is_dhx(from)) dst->length = src->length;
  dst->dirty_cnt++;
  return 1;
}

int dh_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  // The kind of the first key alone sets the last argument: 0 for X9.42 and 1 for PKCS#3.
  return tsrl_ffc_params_cmp(&dh_of(a)->params, &dh_of(b)->params, is_dhx(a) ? 0 : 1);
}

// Returns 1 for equal and 0 for different, the reverse of BN_cmp. The domains are compared first,
// since the same number in another group is another key.
int dh_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (dh_cmp_parameters(a, b) == 0) return 0;
  return BN_cmp(dh_of(b)->pub_key, dh_of(a)->pub_key) == 0 ? 1 : 0;
}

// The legacy copy of a provider key is freed here too, so the object is read directly.
void dh_pkey_free(EVP_PKEY* pkey) { DH_free(static_cast<DH*>(pkey->legacy_key)); }

// A result of -2 means that the operation is not supported, as distinct from 0 for one that
// failed.
int dh_pkey_ctrl(EVP_PKEY* pkey, int op, long arg1, void* arg2) {
  DH* dh = dh_of(pkey);
  switch (op) {
    case kCtrlSetEncodedPoint:
      // Setting needs a legacy key, whereas reading below only needs a DH to be there.
      if (dh == nullptr || !evp_pkey_is_legacy(pkey)) return 0;
      return tsrl_dh_buf2key(dh, static_cast<const unsigned char*>(arg2),
                             static_cast<size_t>(arg1));
    case kCtrlGetEncodedPoint:
      if (dh == nullptr) return 0;
      // arg2 is the address of the caller's buffer pointer, and the result is the encoded length.
      return static_cast<int>(tsrl_dh_key2buf(dh, static_cast<unsigned char**>(arg2), 0, 1));
    default:
      return -2;
  }
}

int dhx_pkey_ctrl(EVP_PKEY*, int, long, void*) { return -2; }

int dh_pkey_public_check(const EVP_PKEY* pkey) {
  const DH* dh = dh_of(pkey);
  if (dh->pub_key == nullptr) return TSRL_FAIL(0, ERR_LIB_DH, DH_R_MISSING_PUBKEY);
  return DH_check_pub_key_ex(dh, dh->pub_key);
}

int dh_pkey_param_check(const EVP_PKEY* pkey) { return DH_check_ex(dh_of(pkey)); }

size_t dh_pkey_dirty_cnt(const EVP_PKEY* pkey) {
  return static_cast<size_t>(dh_of(pkey)->dirty_cnt);
}

// Collects the key into a parameter array, passes it to the importer and returns the importer's
// result. The array lives only until this function returns.
int dh_pkey_export_to(const EVP_PKEY* from, void* to_keydata, TSRL_FUNC_keymgmt_import_fn* importer,
                      TSRL_LIB_CTX*, const char*) {
  const DH* dh = dh_of(from);
  const BIGNUM* p = dh->params.p;
  const BIGNUM* g = dh->params.g;
  const BIGNUM* q = dh->params.q;
  if (p == nullptr || g == nullptr) return 0;
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  TSRL_PARAM* params = nullptr;
  // Captured by reference, so the array assigned to params later is freed too; on early returns it
  // is still null.
  auto release = tsrl::scope_exit([&] {
    TSRL_PARAM_free(params);
    TSRL_PARAM_BLD_free(bld);
  });
  // q is pushed only if present, because a PKCS#3 domain may lack it.
  if (bld == nullptr || !TSRL_PARAM_BLD_push_BN(bld, "p", p) ||
      !TSRL_PARAM_BLD_push_BN(bld, "g", g) ||
      (q != nullptr && !TSRL_PARAM_BLD_push_BN(bld, "q", q)))
    return 0;
  int selection = FFC_SELECT_DOMAIN_PARAMETERS;
  // A length of 0 means that none was set, so neither the value nor its selection bit is passed
  // on.
  if (dh->length > 0) {
    if (!TSRL_PARAM_BLD_push_int(bld, "priv_len", dh->length)) return 0;
    selection |= 0x80;
  }
  // Takes the selection by address, so it can extend it to match the key parts it adds; the
  // importer must therefore be called afterwards.
  if (!tsrl_ffc_key_todata(bld, dh->pub_key, dh->priv_key, &selection)) return 0;
  params = TSRL_PARAM_BLD_to_param(bld);
  if (params == nullptr) return 0;
  return tsrl::bridge::call(importer, to_keydata, selection,
                            static_cast<const TSRL_PARAM*>(params));
}

template <int Type>
int dh_pkey_import_from(const TSRL_PARAM params[], void* vpctx) {
  auto* pctx = static_cast<EVP_PKEY_CTX*>(vpctx);
  DH* dh = tsrl_dh_new_ex(pctx->libctx);
  if (dh == nullptr) return TSRL_FAIL(0, ERR_LIB_DH, ERR_R_DH_LIB);
  // Clearing the whole type field first makes sure that just one type flag remains set.
  DH_clear_flags(dh, DH_FLAG_TYPE_MASK);
  DH_set_flags(dh, Type == EVP_PKEY_DHX ? DH_FLAG_TYPE_DHX : DH_FLAG_TYPE_DH);
  // The key is read after its domain, and a failure of either step discards the half-filled
  // object.
  if (!tsrl_dh_params_fromdata(dh, params) || !tsrl_dh_key_fromdata(dh, params, 1)) {
    DH_free(dh);
    return 0;
  }
  return assign(pctx->pkey, Type, dh);
}

int dh_pkey_copy(EVP_PKEY* to, EVP_PKEY* from) {
  DH* dupkey = nullptr;
  // A source without a key skips the duplication and goes on to the assignment with null.
  if (const DH* dh = dh_of(from); dh != nullptr) {
    dupkey = tsrl_dh_dup(dh, 0x87);
    if (dupkey == nullptr) return 0;
  }
  const int ret = EVP_PKEY_assign(to, from->type, dupkey);
  // The object did not take the duplicate, so it is still ours to free; DH_free accepts null.
  if (ret <= 0) DH_free(dupkey);
  return ret;
}

template <int Type>
constexpr EVP_PKEY_ASN1_METHOD make_method(const char* pem, const char* info,
                                           int (*ctrl)(EVP_PKEY*, int, long, void*)) {
  // Value initialization leaves every slot not set below null, which marks the method as absent.
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = Type;
  m.pkey_base_id = Type;
  m.pkey_flags = 0;
  // The cast only fits the field's non-const type; the names are string literals and must not be
  // written to.
  m.pem_str = const_cast<char*>(pem);
  m.info = const_cast<char*>(info);
  m.pub_decode = dh_pub_decode<Type>;
  m.pub_encode = dh_pub_encode<Type>;
  m.pub_cmp = dh_pub_cmp;
  m.pub_print = dh_public_print;
  m.priv_decode = dh_priv_decode<Type>;
  m.priv_encode = dh_priv_encode<Type>;
  m.priv_print = dh_private_print;
  m.pkey_size = dh_size;
  m.pkey_bits = dh_bits;
  m.pkey_security_bits = dh_security_bits;
  m.param_decode = dh_param_decode<Type>;
  m.param_encode = dh_param_encode<Type>;
  m.param_missing = dh_missing_parameters;
  m.param_copy = dh_copy_parameters;
  m.param_cmp = dh_cmp_parameters;
  m.param_print = dh_param_print;
  m.pkey_free = dh_pkey_free;
  m.pkey_ctrl = ctrl;
  m.pkey_public_check = dh_pkey_public_check;
  m.pkey_param_check = dh_pkey_param_check;
  m.dirty_cnt = dh_pkey_dirty_cnt;
  m.export_to = dh_pkey_export_to;
  m.import_from = dh_pkey_import_from<Type>;
  m.copy = dh_pkey_copy;
  return m;
}

}  // namespace

// Built at compile time, so the table can be used during the start-up of other static objects.
constinit const EVP_PKEY_ASN1_METHOD tsrl_dh_asn1_meth =
    make_method<EVP_PKEY_DH>("DH", "Tessrel PKCS#3 DH method", dh_pkey_ctrl);
// Differs from the table above in its type, names and control function, which here refuses every
// operation with -2.
constinit const EVP_PKEY_ASN1_METHOD tsrl_dhx_asn1_meth =
    make_method<EVP_PKEY_DHX>("X9.42 DH", "Tessrel X9.42 DH method", dhx_pkey_ctrl);
