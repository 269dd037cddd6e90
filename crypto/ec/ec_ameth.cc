// The ASN.1 key method of EC keys: SubjectPublicKeyInfo and PKCS#8 forms (RFC 5480, RFC 5915),
// the older key and parameter DER, comparison, sizes, checks, text output and the exchange
// with provider key management.
#include "ec_local.h"
#include "internal/asn1.h"
#include "internal/asn1_ameth.h"
#include "internal/ec_backend.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"

namespace {

// Key controls.
constexpr int kCtrlDefaultMdNid = 3;
constexpr int kCtrlSetEncodedPublicKey = 9;
constexpr int kCtrlGetEncodedPublicKey = 10;

// do_EC_KEY_print kinds.
constexpr int kPrintPrivate = 0;
constexpr int kPrintPublic = 1;
constexpr int kPrintParameters = 2;

// legacy_key is cast without a look at the key type, so these helpers only suit an EVP_PKEY that
// holds an EC_KEY or nothing. An empty one gives null, which group_of and point_of pass on as
// null.
const EC_KEY* ec_of(const EVP_PKEY* pk) { return static_cast<const EC_KEY*>(pk->legacy_key); }
const EC_GROUP* group_of(const EVP_PKEY* pk) {
  const EC_KEY* ec = ec_of(pk);
  return ec != nullptr ? ec->group : nullptr;
}
const EC_POINT* point_of(const EVP_PKEY* pk) {
  const EC_KEY* ec = ec_of(pk);
  return ec != nullptr ? ec->pub_key : nullptr;
}

// Hands a built key to the EVP_PKEY, freeing it when the assignment refuses it.
[[nodiscard]] int assign(EVP_PKEY* pk, EC_KEY* ec) {
  // Null is accepted so that callers can pass in the result of a decoder or of EC_KEY_dup
  // directly; its failure then comes back as 0.
  if (ec == nullptr) return 0;
  if (!EVP_PKEY_assign(pk, EVP_PKEY_EC, ec)) {
    EC_KEY_free(ec);
    return 0;
  }
  return 1;
}

// The algorithm parameter: the curve's OID for a named group, else the explicit parameters.
int eckey_param2type(int* pptype, void** ppval, const EC_KEY* ec_key) {
  const EC_GROUP* group = ec_key != nullptr ? EC_KEY_get0_group(ec_key) : nullptr;
  if (group == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_MISSING_PARAMETERS);
  // The number is zero when the group is not tied to a built-in curve.
  const int nid = EC_GROUP_get_curve_name(group);
  // A curve number alone is not enough: a zero flag asks for the parameters to be written out even
  // for a built-in curve, and without a number there is no OID to look up.
  if (EC_GROUP_get_asn1_flag(group) != 0 && nid != 0) {
    ASN1_OBJECT* asn1obj = OBJ_nid2obj(nid);
    // A curve can have a number but no OID encoding. That is an error here; there is no fall back
    // to explicit parameters.
    if (asn1obj == nullptr || OBJ_length(asn1obj) == 0)
      return TSRL_FAIL(0, ERR_LIB_EC, EC_R_MISSING_OID);
    *ppval = asn1obj;
    *pptype = V_ASN1_OBJECT;
    return 1;
  }
  ASN1_STRING* pstr = ASN1_STRING_new();
  if (pstr == nullptr) return 0;
  // A new string has a null data pointer, so the encoder allocates the buffer and pstr owns it
  // from then on.
  pstr->length = i2d_ECParameters(ec_key, &pstr->data);
  if (pstr->length <= 0) {
    ASN1_STRING_free(pstr);
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  }
  *ppval = pstr;
  *pptype = V_ASN1_SEQUENCE;
  return 1;
}

// Only the explicit form is a string allocated for the caller. The OID form points at an object
// from the object table, which is not the caller's to free.
void free_param(int ptype, void* pval) {
  if (ptype == V_ASN1_SEQUENCE) ASN1_STRING_free(static_cast<ASN1_STRING*>(pval));
}

int eckey_pub_encode(X509_PUBKEY* pk, const EVP_PKEY* pkey) {
  const EC_KEY* ec_key = ec_of(pkey);
  void* pval = nullptr;
  int ptype;
  // ptype and pval are set only on success, so the guard that reads them is created after this
  // call.
  if (!eckey_param2type(&ptype, &pval, ec_key)) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  unsigned char* penc = nullptr;
  auto release = tsrl::scope_exit([&] {
    free_param(ptype, pval);
    TSRL_free(penc);
  });
  // A null output only measures: the result is the length of the encoded point, or 0 when there is
  // no public key.
  const int penclen = i2o_ECPublicKey(ec_key, nullptr);
  if (penclen <= 0) return 0;
  if ((penc = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(penclen)))) == nullptr)
    return 0;
  // i2o_ECPublicKey moves the pointer it is given past the bytes written. The copy moves, while
  // penc stays at the start for X509_PUBKEY_set0_param and for the guard.
  unsigned char* p = penc;
  if (i2o_ECPublicKey(ec_key, &p) <= 0) return 0;
  if (!X509_PUBKEY_set0_param(pk, OBJ_nid2obj(EVP_PKEY_EC), ptype, pval, penc, penclen)) return 0;
  // The X509_PUBKEY now owns both the parameter and the point buffer, so the guard must not free
  // them.
  release.release();
  return 1;
}

int eckey_pub_decode(EVP_PKEY* pkey, const X509_PUBKEY* pubkey) {
  TSRL_LIB_CTX* libctx;
  const char* propq;
  const unsigned char* p;
  int pklen;
  X509_ALGOR* palg;
  if (!tsrl_x509_PUBKEY_get0_libctx(&libctx, &propq, pubkey) ||
      !X509_PUBKEY_get0_param(nullptr, &p, &pklen, &palg, pubkey))
    return 0;
  // The algorithm identifier yields a key that has a group but no point. This has to come first,
  // because o2i_ECPublicKey needs a group to read the octets against.
  EC_KEY* eckey = tsrl_ec_key_param_from_x509_algor(palg, libctx, propq);
  if (eckey == nullptr) return 0;
  if (o2i_ECPublicKey(&eckey, &p, pklen) == nullptr) {
    // o2i_ECPublicKey leaves eckey pointing at the key when it fails, so the key is still ours to
    // free.
    EC_KEY_free(eckey);
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_DECODE_ERROR);
  }
  return assign(pkey, eckey);
}

// Returns 1 for equal points, 0 for different ones and -2 when they cannot be compared. Only b's
// group is used, and a's group is not checked against it; eckey_param_cmp is the method that
// compares groups.
int eckey_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const EC_GROUP* group = group_of(b);
  const EC_POINT* pa = point_of(a);
  const EC_POINT* pb = point_of(b);
  if (group == nullptr || pa == nullptr || pb == nullptr) return -2;
  // EC_POINT_cmp has the opposite sense: 0 means equal, 1 different and -1 an error. So 0 becomes
  // 1, 1 becomes 0 and -1 becomes -2.
  const int r = EC_POINT_cmp(group, pa, pb, nullptr);
  if (r == 0) return 1;
  return r == 1 ? 0 : -2;
}

int eckey_priv_decode_ex(EVP_PKEY* pkey, const PKCS8_PRIV_KEY_INFO* p8, TSRL_LIB_CTX* libctx,
                         const char* propq) {
  return assign(pkey, tsrl_ec_key_from_pkcs8(p8, libctx, propq));
}

int eckey_priv_encode(PKCS8_PRIV_KEY_INFO* p8, const EVP_PKEY* pkey) {
  // A copy taken by value: the encoding flags change for this encoding only.
  if (ec_of(pkey) == nullptr) {
    ERR_raise(ERR_LIB_EC, EC_R_MISSING_PARAMETERS);
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_DECODE_ERROR);
  }
  // The copy is shallow: its group, point and scalar are still those of pkey. It must not be
  // freed, and nothing behind its pointers may change; only its own enc_flag is written.
  EC_KEY ec_key = *ec_of(pkey);
  void* pval = nullptr;
  int ptype;
  if (!eckey_param2type(&ptype, &pval, &ec_key)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_DECODE_ERROR);
  auto free_pval = tsrl::scope_exit([&] { free_param(ptype, pval); });
  // The parameters travel in the algorithm identifier.
  ec_key.enc_flag = (EC_KEY_get_enc_flags(&ec_key) | EC_PKEY_NO_PARAMETERS);
  unsigned char* ep = nullptr;
  const int eplen = i2d_ECPrivateKey(&ec_key, &ep);
  if (eplen <= 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!PKCS8_pkey_set0(p8, OBJ_nid2obj(EVP_PKEY_EC), 0, ptype, pval, ep, eplen)) {
    // The buffer holds the private scalar and was not taken over, so it is wiped as it is freed.
    TSRL_clear_free(ep, static_cast<size_t>(eplen));
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_ASN1_LIB);
  }
  free_pval.release();
  return 1;
}

// The size reported is the longest DER signature the key can produce, not the length of the key
// itself.
int eckey_pkey_size(const EVP_PKEY* pkey) { return ECDSA_size(ec_of(pkey)); }

int eckey_pkey_bits(const EVP_PKEY* pkey) {
  const EC_GROUP* group = group_of(pkey);
  return group != nullptr ? EC_GROUP_order_bits(group) : 0;
}

// Maps the bits of the group order to a symmetric strength by steps: an order of 521 bits gives
// 256, 256 gives 128 and 163 gives 80. Below 160 it is half the order, so 112 gives 56, and a key
// without a group gives 0.
int eckey_security_bits(const EVP_PKEY* pkey) {
  const int ecbits = eckey_pkey_bits(pkey);
  if (ecbits >= 512) return 256;
  if (ecbits >= 384) return 192;
  if (ecbits >= 256) return 128;
  if (ecbits >= 224) return 112;
  if (ecbits >= 160) return 80;
  return ecbits / 2;
}

int eckey_param_missing(const EVP_PKEY* pkey) {
  const EC_KEY* ec = ec_of(pkey);
  return ec == nullptr || EC_KEY_get0_group(ec) == nullptr;
}

int eckey_param_copy(EVP_PKEY* to, const EVP_PKEY* from) {
  const EC_GROUP* source = group_of(from);
  EC_GROUP* group = source != nullptr ? EC_GROUP_dup(source) : nullptr;
  if (group == nullptr) return 0;
  auto free_group = tsrl::scope_exit([&] { EC_GROUP_free(group); });
  // An empty destination gets a new EC_KEY first. If setting the group then fails, that key stays
  // in the destination, still without a group.
  if (to->legacy_key == nullptr) {
    EC_KEY* eckey = EC_KEY_new();
    if (eckey == nullptr || !assign(to, eckey)) return 0;
  }
  return EC_KEY_set_group(static_cast<EC_KEY*>(to->legacy_key), group);
}

int eckey_param_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const EC_GROUP* group_a = group_of(a);
  const EC_GROUP* group_b = group_of(b);
  // Result codes follow eckey_pub_cmp: 1 equal, 0 different, -2 when either side has no group. An
  // error inside EC_GROUP_cmp counts as different.
  if (group_a == nullptr || group_b == nullptr) return -2;
  return EC_GROUP_cmp(group_a, group_b, nullptr) == 0;
}

void eckey_pkey_free(EVP_PKEY* pkey) { EC_KEY_free(static_cast<EC_KEY*>(pkey->legacy_key)); }

int eckey_param_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return tsrl_ec_key_print(bp, ec_of(pkey), indent, kPrintParameters);
}

int eckey_pub_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return tsrl_ec_key_print(bp, ec_of(pkey), indent, kPrintPublic);
}

int eckey_priv_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return tsrl_ec_key_print(bp, ec_of(pkey), indent, kPrintPrivate);
}

int eckey_param_decode(EVP_PKEY* pkey, const unsigned char** pder, int derlen) {
  // The null first argument makes the decoder build a new key, so nothing already held by pkey is
  // altered by input that does not decode.
  return assign(pkey, d2i_ECParameters(nullptr, pder, derlen));
}

int eckey_param_encode(const EVP_PKEY* pkey, unsigned char** pder) {
  return i2d_ECParameters(ec_of(pkey), pder);
}

int eckey_old_priv_decode(EVP_PKEY* pkey, const unsigned char** pder, int derlen) {
  return assign(pkey, d2i_ECPrivateKey(nullptr, pder, derlen));
}

int eckey_old_priv_encode(const EVP_PKEY* pkey, unsigned char** pder) {
  return i2d_ECPrivateKey(ec_of(pkey), pder);
}

// Unknown operations return -2, which keeps "not supported" apart from the 0 of a failed one.
int ec_pkey_ctrl(EVP_PKEY* pkey, int op, long arg1, void* arg2) {
  switch (op) {
    // arg2 points at the encoded point and arg1 is its length. The group must already be set,
    // since the octets are read against it.
    case kCtrlSetEncodedPublicKey:
      if (!evp_pkey_is_legacy(pkey)) return 0;
      return EC_KEY_oct2key(static_cast<EC_KEY*>(pkey->legacy_key),
                            static_cast<const unsigned char*>(arg2), static_cast<size_t>(arg1),
                            nullptr);
    // The result is the length of a newly allocated uncompressed point, stored through arg2 and
    // owned by the caller; 0 means failure.
    case kCtrlGetEncodedPublicKey:
      if (ec_of(pkey) == nullptr) return 0;
      return static_cast<int>(EC_KEY_key2buf(ec_of(pkey), POINT_CONVERSION_UNCOMPRESSED,
                                             static_cast<unsigned char**>(arg2), nullptr));
    case kCtrlDefaultMdNid:
      // SM2 signatures are defined over SM3 only.
      if (pkey->type == EVP_PKEY_SM2) {
        *static_cast<int*>(arg2) = NID_SM3;
        // 2 tells the caller that the digest is mandatory, while the 1 below marks SHA-256 as a
        // mere default.
        return 2;
      }
      *static_cast<int*>(arg2) = NID_SHA256;
      return 1;
    default:
      return -2;
  }
}

// A key with only a public half is refused here before the general check, which
// ec_pkey_public_check calls directly.
int ec_pkey_check(const EVP_PKEY* pkey) {
  const EC_KEY* eckey = ec_of(pkey);
  if (eckey == nullptr || eckey->priv_key == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY);
  return EC_KEY_check_key(eckey);
}

int ec_pkey_public_check(const EVP_PKEY* pkey) { return EC_KEY_check_key(ec_of(pkey)); }

int ec_pkey_param_check(const EVP_PKEY* pkey) {
  const EC_GROUP* group = group_of(pkey);
  if (group == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_MISSING_PARAMETERS);
  return EC_GROUP_check(group, nullptr);
}

// The counter goes up when the key changes, as in the decoders of ec_asn1.cc, so a caller can tell
// whether an earlier export is out of date.
size_t ec_pkey_dirty_cnt(const EVP_PKEY* pkey) {
  const EC_KEY* ec = ec_of(pkey);
  return ec != nullptr ? static_cast<size_t>(ec->dirty_cnt) : 0;
}

// Turns the key into a parameter array and hands it to the importer. The group is required; the
// public point and the scalar are added when present, and selection records which parts went in.
int ec_pkey_export_to(const EVP_PKEY* from, void* to_keydata, TSRL_FUNC_keymgmt_import_fn* importer,
                      TSRL_LIB_CTX* libctx, const char* propq) {
  const EC_KEY* eckey = ec_of(from);
  const EC_GROUP* group = eckey != nullptr ? EC_KEY_get0_group(eckey) : nullptr;
  if (group == nullptr) return 0;
  TSRL_PARAM_BLD* tmpl = TSRL_PARAM_BLD_new();
  BN_CTX* bnctx = BN_CTX_new_ex(libctx);
  TSRL_PARAM* params = nullptr;
  unsigned char* pub_key_buf = nullptr;
  size_t pub_key_len = 0;
  unsigned char* gen_buf = nullptr;
  // The guard runs after the importer has returned, so the buffers outlive each use of the
  // parameters.
  auto release = tsrl::scope_exit([&] {
    TSRL_PARAM_BLD_free(tmpl);
    TSRL_PARAM_free(params);
    TSRL_free(pub_key_buf);
    TSRL_free(gen_buf);
    BN_CTX_free(bnctx);
  });
  if (tmpl == nullptr || bnctx == nullptr) return 0;
  BN_CTX_start(bnctx);
  // Declared after the release guard, so it runs first: the frame has to be closed before the
  // BN_CTX is freed.
  auto end = tsrl::scope_exit([&] { BN_CTX_end(bnctx); });
  if (!tsrl_ec_group_todata(group, tmpl, nullptr, libctx, propq, bnctx, &gen_buf)) return 0;
  int selection = EVP_SEL_DOMAIN;
  if (const EC_POINT* pub_point = EC_KEY_get0_public_key(eckey); pub_point != nullptr) {
    pub_key_len =
        EC_POINT_point2buf(group, pub_point, EC_KEY_get_conv_form(eckey), &pub_key_buf, bnctx);
    if (pub_key_len == 0 ||
        !TSRL_PARAM_BLD_push_octet_string(tmpl, "pub", pub_key_buf, pub_key_len))
      return 0;
    selection |= EVP_SEL_PUBLIC;
  }
  if (const BIGNUM* priv_key = EC_KEY_get0_private_key(eckey); priv_key != nullptr) {
    // A fixed width, so that the export does not reveal the scalar's own length.
    const int ecbits = EC_GROUP_order_bits(group);
    if (ecbits <= 0) return 0;
    // Rounds the order's bits up to whole bytes: 256 bits give 32 and 521 give 66, however small
    // the scalar is.
    const size_t sz = static_cast<size_t>(ecbits + 7) / 8;
    if (!TSRL_PARAM_BLD_push_BN_pad(tmpl, "priv", priv_key, sz)) return 0;
    const int cofactor = (EC_KEY_get_flags(eckey) & EC_FLAG_COFACTOR_ECDH) != 0 ? 1 : 0;
    if (!TSRL_PARAM_BLD_push_int(tmpl, "use-cofactor-flag", cofactor)) return 0;
    // The cofactor flag belongs to the other parameters, hence the extra selection bit; it is sent
    // only along with a private key.
    selection |= EVP_SEL_PRIVATE | EVP_SEL_OTHER;
  }
  if ((params = TSRL_PARAM_BLD_to_param(tmpl)) == nullptr) return 0;
  return importer(to_keydata, selection, params);
}

int ec_pkey_import_from(const TSRL_PARAM params[], void* vpctx) {
  auto* pctx = static_cast<EVP_PKEY_CTX*>(vpctx);
  EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(pctx);
  EC_KEY* ec = EC_KEY_new_ex(pctx->libctx, pctx->propquery);
  if (ec == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  // The group is read first because the key values are interpreted against it. A failure at any
  // step drops the whole key and leaves pkey as it was.
  if (!tsrl_ec_group_fromdata(ec, params) || !tsrl_ec_key_otherparams_fromdata(ec, params) ||
      !tsrl_ec_key_fromdata(ec, params, 1)) {
    EC_KEY_free(ec);
    return 0;
  }
  return assign(pkey, ec);
}

int ec_pkey_copy(EVP_PKEY* to, EVP_PKEY* from) {
  const EC_KEY* eckey = ec_of(from);
  // An empty key (an SM2-typed one, say) is copied by its type alone.
  if (eckey == nullptr) return EVP_PKEY_set_type(to, from->type);
  return assign(to, EC_KEY_dup(eckey));
}

// Built at compile time from a zeroed structure, so a callback that is not assigned here stays
// null.
constexpr EVP_PKEY_ASN1_METHOD ec_method() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_EC;
  m.pkey_base_id = EVP_PKEY_EC;
  m.pem_str = const_cast<char*>("EC");
  m.info = const_cast<char*>("Tessrel EC algorithm");
  m.pub_decode = eckey_pub_decode;
  m.pub_encode = eckey_pub_encode;
  m.pub_cmp = eckey_pub_cmp;
  m.pub_print = eckey_pub_print;
  m.priv_encode = eckey_priv_encode;
  m.priv_print = eckey_priv_print;
  m.pkey_size = eckey_pkey_size;
  m.pkey_bits = eckey_pkey_bits;
  m.pkey_security_bits = eckey_security_bits;
  m.param_decode = eckey_param_decode;
  m.param_encode = eckey_param_encode;
  m.param_missing = eckey_param_missing;
  m.param_copy = eckey_param_copy;
  m.param_cmp = eckey_param_cmp;
  m.param_print = eckey_param_print;
  m.pkey_free = eckey_pkey_free;
  m.pkey_ctrl = ec_pkey_ctrl;
  m.old_priv_decode = eckey_old_priv_decode;
  m.old_priv_encode = eckey_old_priv_encode;
  m.pkey_check = ec_pkey_check;
  m.pkey_public_check = ec_pkey_public_check;
  m.pkey_param_check = ec_pkey_param_check;
  m.dirty_cnt = ec_pkey_dirty_cnt;
  m.export_to = ec_pkey_export_to;
  m.import_from = ec_pkey_import_from;
  m.copy = ec_pkey_copy;
  m.priv_decode_ex = eckey_priv_decode_ex;
  return m;
}

}  // namespace

constexpr EVP_PKEY_ASN1_METHOD tsrl_eckey_asn1_meth = ec_method();
