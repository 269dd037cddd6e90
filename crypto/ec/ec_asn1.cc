// EC domain parameters (ANSI X9.62, RFC 5480) and private keys (RFC 5915) in DER: the item
// descriptors, and the conversions between them and groups and keys, with explicit parameters
// of a built-in curve recognised as that curve.
#include "internal/ec_asn1.h"

#include <cstddef>
#include <cstring>

#include "crypto/asn1/item_functions.h"
#include "crypto/ec/ec_local.h"
#include "internal/asn1.h"
#include "internal/ec_curves.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/scope_exit.h"
#include "tessrel/objects.h"

namespace {

// Limit on the field size accepted from explicit parameters. It is checked before a group is
// built, so an oversized field is refused before any curve arithmetic.
constexpr int kMaxFieldBits = 661;

// The exponents are embedded: the integers lie inside the structure itself, not behind pointers,
// so they need no allocation or null check.
constexpr ASN1_TEMPLATE kPentanomialFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(X9_62_PENTANOMIAL, k1), "k1", INT32_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X9_62_PENTANOMIAL, k2), "k2", INT32_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X9_62_PENTANOMIAL, k3), "k3", INT32_it},
};

// Chooses the type of the basis value by the OID decoded before it: NULL for an optimal normal
// basis, one integer for a trinomial and three for a pentanomial.
constexpr ASN1_ADB_TABLE kCharTwoTable[] = {
    {NID_onBasis, {0, 0, offsetof(X9_62_CHARACTERISTIC_TWO, p.onBasis), "p.onBasis", ASN1_NULL_it}},
    {kNidTpBasis,
     {0, 0, offsetof(X9_62_CHARACTERISTIC_TWO, p.tpBasis), "p.tpBasis", ASN1_INTEGER_it}},
    {kNidPpBasis,
     {0, 0, offsetof(X9_62_CHARACTERISTIC_TWO, p.ppBasis), "p.ppBasis", X9_62_PENTANOMIAL_it}},
};
// An unknown basis OID is still parsed, as a value of any type. char_two_polynomial is what
// refuses it later.
constexpr ASN1_TEMPLATE kCharTwoOther = {0, 0, offsetof(X9_62_CHARACTERISTIC_TWO, p.other),
                                         "p.other", ASN1_ANY_it};
constexpr ASN1_ADB kCharTwoAdb = {
    0,      offsetof(X9_62_CHARACTERISTIC_TWO, type), nullptr, kCharTwoTable, 3, &kCharTwoOther,
    nullptr};

// The order matters: the type OID has to be decoded before the entry whose form depends on it.
// That last entry names a selector table instead of a field, so its offset is 0.
constexpr ASN1_TEMPLATE kCharTwoFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(X9_62_CHARACTERISTIC_TWO, m), "m", INT32_it},
    {0, 0, offsetof(X9_62_CHARACTERISTIC_TWO, type), "type", ASN1_OBJECT_it},
    {ASN1_TFLG_ADB_OID, -1, 0, "X9_62_CHARACTERISTIC_TWO", tsrl_x9_62_char_two_adb},
};

// The field value is an integer for a prime field and a nested record for a characteristic-two
// field, chosen by the fieldType OID.
constexpr ASN1_ADB_TABLE kFieldIdTable[] = {
    {kNidPrimeField, {0, 0, offsetof(X9_62_FIELDID, p.prime), "p.prime", ASN1_INTEGER_it}},
    {kNidCharTwoField,
     {0, 0, offsetof(X9_62_FIELDID, p.char_two), "p.char_two", X9_62_CHARACTERISTIC_TWO_it}},
};
// Other field types parse as any value, and curve_from_parameters then rejects them with
// EC_R_INVALID_FIELD.
constexpr ASN1_TEMPLATE kFieldIdOther = {0, 0, offsetof(X9_62_FIELDID, p.other), "p.other",
                                         ASN1_ANY_it};
constexpr ASN1_ADB kFieldIdAdb = {
    0, offsetof(X9_62_FIELDID, fieldType), nullptr, kFieldIdTable, 2, &kFieldIdOther, nullptr};

constexpr ASN1_TEMPLATE kFieldIdFields[] = {
    {0, 0, offsetof(X9_62_FIELDID, fieldType), "fieldType", ASN1_OBJECT_it},
    {ASN1_TFLG_ADB_OID, -1, 0, "X9_62_FIELDID", tsrl_x9_62_fieldid_adb},
};

// The seed is the only optional member; a null pointer stands for its absence.
constexpr ASN1_TEMPLATE kCurveFields[] = {
    {0, 0, offsetof(X9_62_CURVE, a), "a", ASN1_OCTET_STRING_it},
    {0, 0, offsetof(X9_62_CURVE, b), "b", ASN1_OCTET_STRING_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(X9_62_CURVE, seed), "seed", ASN1_BIT_STRING_it},
};

// The cofactor may be missing from the input, so readers have to allow for a null pointer there.
constexpr ASN1_TEMPLATE kParametersFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(ECPARAMETERS, version), "version", INT32_it},
    {0, 0, offsetof(ECPARAMETERS, fieldID), "fieldID", X9_62_FIELDID_it},
    {0, 0, offsetof(ECPARAMETERS, curve), "curve", X9_62_CURVE_it},
    {0, 0, offsetof(ECPARAMETERS, base), "base", ASN1_OCTET_STRING_it},
    {0, 0, offsetof(ECPARAMETERS, order), "order", ASN1_INTEGER_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(ECPARAMETERS, cofactor), "cofactor", ASN1_INTEGER_it},
};

// The position in this list is the selector stored in the structure's type member, so the order
// must agree with the kEcPk constants.
constexpr ASN1_TEMPLATE kPkParametersAlternatives[] = {
    {0, 0, offsetof(ECPKPARAMETERS, value.named_curve), "value.named_curve", ASN1_OBJECT_it},
    {0, 0, offsetof(ECPKPARAMETERS, value.parameters), "value.parameters", ECPARAMETERS_it},
    {0, 0, offsetof(ECPKPARAMETERS, value.implicitlyCA), "value.implicitlyCA", ASN1_NULL_it},
};

// Explicit tagging wraps the value in its own context tag. This lets the decoder tell which of two
// optional members follows when one is left out.
constexpr uint32_t kExplicitOpt = ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL;

// The parameters use tag 0 and the public key tag 1. Both can be absent: i2d_ECPrivateKey leaves
// them out according to enc_flag, and d2i_ECPrivateKey then needs a group from the caller or
// computes the point.
constexpr ASN1_TEMPLATE kPrivateKeyFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(EC_PRIVATEKEY, version), "version", INT32_it},
    {0, 0, offsetof(EC_PRIVATEKEY, privateKey), "privateKey", ASN1_OCTET_STRING_it},
    {kExplicitOpt, 0, offsetof(EC_PRIVATEKEY, parameters), "parameters", ECPKPARAMETERS_it},
    {kExplicitOpt, 1, offsetof(EC_PRIVATEKEY, publicKey), "publicKey", ASN1_BIT_STRING_it},
};

template <typename T>
void item_free(T* a, const ASN1_ITEM* it) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), it);
}
template <typename T>
T* item_new(const ASN1_ITEM* it) {
  return reinterpret_cast<T*>(ASN1_item_new(it));
}

// The private scalar's octets are wiped before the structure goes.
void private_key_free(EC_PRIVATEKEY* priv) {
  if (priv == nullptr) return;
  // An empty string is skipped, as it may have no data to wipe.
  if (priv->privateKey != nullptr && ASN1_STRING_length(priv->privateKey) > 0)
    TESSREL_cleanse(ASN1_STRING_data(priv->privateKey),
                    static_cast<size_t>(ASN1_STRING_length(priv->privateKey)));
  EC_PRIVATEKEY_free(priv);
}

// Writes a big number big-endian into an octet string of exactly len bytes.
[[nodiscard]] bool set_padded(ASN1_OCTET_STRING* str, const BIGNUM* bn, int len) {
  // A zero length still asks for one byte, so that a null result can only mean that memory ran
  // out.
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(len > 0 ? static_cast<size_t>(len) : 1));
  if (buf == nullptr) return false;
  auto release = tsrl::scope_exit([&] { TSRL_free(buf); });
  // Fails when the number needs more than len bytes; shorter numbers get leading zeros. With len
  // 4, the value 0x1234 becomes 00 00 12 34.
  if (BN_bn2binpad(bn, buf, len) < 0) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_BN_LIB);
  if (!ASN1_STRING_set(str, buf, len)) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
  return true;
}

// Fills in the field type and its matching value. The record should be fresh, as fill_ecparameters
// makes it, because an earlier value in it is not freed here.
[[nodiscard]] bool group_to_fieldid(const EC_GROUP* group, X9_62_FIELDID* field) {
  // A new record can already hold a placeholder object, so that is released before the real OID
  // goes in. The null keeps an early return from leaving a stale pointer.
  ASN1_OBJECT_free(field->fieldType);
  field->fieldType = nullptr;
  const int nid = EC_GROUP_get_field_type(group);
  if (nid != kNidPrimeField && nid != kNidCharTwoField)
    return TSRL_FAIL(false, ERR_LIB_EC, EC_R_UNSUPPORTED_FIELD);
  if ((field->fieldType = OBJ_nid2obj(nid)) == nullptr)
    return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_OBJ_LIB);
  if (nid == kNidPrimeField) {
    BIGNUM* p = BN_new();
    if (p == nullptr) return false;
    auto drop = tsrl::scope_exit([&] { BN_free(p); });
    if (!EC_GROUP_get_curve(group, p, nullptr, nullptr, nullptr))
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_EC_LIB);
    if ((field->p.prime = BN_to_ASN1_INTEGER(p, nullptr)) == nullptr)
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
    return true;
  }
  auto* two = X9_62_CHARACTERISTIC_TWO_new();
  if (two == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
  // Attached to the field at once, so that from here on each failure path leaves it to be freed
  // with the parent record.
  field->p.char_two = two;
  two->m = EC_GROUP_get_degree(group);
  const int basis = EC_GROUP_get_basis_type(group);
  // Zero means that the group's reduction polynomial has no recognised basis.
  if (basis == 0) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_EC_LIB);
  ASN1_OBJECT_free(two->type);
  if ((two->type = OBJ_nid2obj(basis)) == nullptr)
    return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_OBJ_LIB);
  // The trinomial x^m + x^k + 1 is stored as k alone, since m has its own member.
  if (basis == kNidTpBasis) {
    unsigned int k = 0;
    if (!EC_GROUP_get_trinomial_basis(group, &k)) return false;
    if ((two->p.tpBasis = ASN1_INTEGER_new()) == nullptr ||
        !ASN1_INTEGER_set(two->p.tpBasis, static_cast<long>(k)))
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
  } else if (basis == kNidPpBasis) {
    unsigned int k1 = 0, k2 = 0, k3 = 0;
    if (!EC_GROUP_get_pentanomial_basis(group, &k1, &k2, &k3)) return false;
    if ((two->p.ppBasis = X9_62_PENTANOMIAL_new()) == nullptr)
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
    two->p.ppBasis->k1 = static_cast<int32_t>(k1);
    two->p.ppBasis->k2 = static_cast<int32_t>(k2);
    two->p.ppBasis->k3 = static_cast<int32_t>(k3);
  } else if ((two->p.onBasis = ASN1_NULL_new()) == nullptr) {
    return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
  }
  return true;
}

[[nodiscard]] bool group_to_curve(const EC_GROUP* group, X9_62_CURVE* curve) {
  if (curve == nullptr || curve->a == nullptr || curve->b == nullptr)
    return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_EC_LIB);
  BN_CTX* ctx = BN_CTX_new_ex(group->libctx);
  if (ctx == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_BN_LIB);
  auto drop = tsrl::scope_exit([&] { BN_CTX_free(ctx); });
  // Declared after the guard that frees ctx, so the frame closes first, while the context still
  // exists.
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  // Testing b covers a as well: once one BN_CTX_get fails, the later ones in the frame fail too.
  if (b == nullptr || !EC_GROUP_get_curve(group, nullptr, a, b, ctx))
    return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_EC_LIB);
  // The coefficients are padded to the field's full byte length, whatever their value: a degree of
  // 163 gives 21 bytes and 256 gives 32.
  const int len = (EC_GROUP_get_degree(group) + 7) / 8;
  if (!set_padded(curve->a, a, len) || !set_padded(curve->b, b, len)) return false;
  if (group->seed != nullptr && group->seed_len > 0) {
    if (curve->seed == nullptr && (curve->seed = ASN1_BIT_STRING_new()) == nullptr)
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
    if (!ASN1_BIT_STRING_set(curve->seed, group->seed, static_cast<int>(group->seed_len)))
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
    // Declares no unused bits in the last byte. Without this, trailing zero bits of the seed could
    // be dropped in the encoding.
    tsrl_asn1_string_set_bits_left(curve->seed, 0);
  } else {
    // A structure passed in for reuse may carry the seed of another curve, so it is removed when
    // this group has none.
    ASN1_BIT_STRING_free(curve->seed);
    curve->seed = nullptr;
  }
  return true;
}

// Writes the group into ret, replacing what it held. A failure may leave it partly filled; ret
// stays with the caller, which decides whether to free it.
[[nodiscard]] bool fill_ecparameters(const EC_GROUP* group, ECPARAMETERS* ret) {
  ret->version = 1;
  // The field record is remade: its value's type follows the field type.
  item_free(ret->fieldID, X9_62_FIELDID_it());
  if ((ret->fieldID = item_new<X9_62_FIELDID>(X9_62_FIELDID_it())) == nullptr)
    return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
  if (!group_to_fieldid(group, ret->fieldID)) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!group_to_curve(group, ret->curve)) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_EC_LIB);
  const EC_POINT* gen = EC_GROUP_get0_generator(group);
  if (gen == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_UNDEFINED_GENERATOR);
  unsigned char* buf = nullptr;
  // The generator is written in the group's own point form, the one that
  // EC_GROUP_new_from_ecparameters records when it reads a base.
  const size_t len = EC_POINT_point2buf(
      group, gen, static_cast<point_conversion_form_t>(group->asn1_form), &buf, nullptr);
  if (len == 0) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_EC_LIB);
  if (ret->base == nullptr && (ret->base = ASN1_OCTET_STRING_new()) == nullptr) {
    TSRL_free(buf);
    return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
  }
  // The string takes over buf, so it is not freed after this point.
  ASN1_STRING_set0(ret->base, buf, static_cast<int>(len));
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (order == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_EC_LIB);
  // Passing the existing integer reuses it. The result goes to a separate variable first, so a
  // failure does not overwrite ret->order with null and lose it.
  ASN1_INTEGER* o = BN_to_ASN1_INTEGER(order, ret->order);
  if (o == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
  ret->order = o;
  if (const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group); cofactor != nullptr) {
    ASN1_INTEGER* c = BN_to_ASN1_INTEGER(cofactor, ret->cofactor);
    if (c == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_ASN1_LIB);
    ret->cofactor = c;
  }
  return true;
}

// The reduction polynomial of a characteristic-two field from its basis.
[[nodiscard]] bool char_two_polynomial(const X9_62_CHARACTERISTIC_TWO* two, BIGNUM* poly) {
  const int32_t m = two->m;
  // Checked before any bit is set, because setting bit m makes the number grow to that size.
  if (m > kMaxFieldBits) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_FIELD_TOO_LARGE);
  const int basis = OBJ_obj2nid(two->type);
  if (basis == kNidTpBasis) {
    if (two->p.tpBasis == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_ASN1_ERROR);
    const long k = ASN1_INTEGER_get(two->p.tpBasis);
    // The middle term has to lie strictly between the constant and the leading term. This also
    // refuses a zero or negative m, for which no k fits.
    if (k <= 0 || k >= m) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_INVALID_TRINOMIAL_BASIS);
    if (!BN_set_bit(poly, m) || !BN_set_bit(poly, static_cast<int>(k)) || !BN_set_bit(poly, 0))
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_BN_LIB);
    return true;
  }
  if (basis == kNidPpBasis) {
    const X9_62_PENTANOMIAL* pp = two->p.ppBasis;
    if (pp == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_ASN1_ERROR);
    // The strict order keeps the five terms distinct. If two exponents were equal, the bits would
    // fall together and give a polynomial with fewer terms.
    if (!(0 < pp->k1 && pp->k1 < pp->k2 && pp->k2 < pp->k3 && pp->k3 < m))
      return TSRL_FAIL(false, ERR_LIB_EC, EC_R_INVALID_PENTANOMIAL_BASIS);
    if (!BN_set_bit(poly, m) || !BN_set_bit(poly, pp->k3) || !BN_set_bit(poly, pp->k2) ||
        !BN_set_bit(poly, pp->k1) || !BN_set_bit(poly, 0))
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_BN_LIB);
    return true;
  }
  // An optimal normal basis is valid ASN.1 but has no conversion here, so it gets an error of its
  // own, apart from malformed input.
  if (basis == NID_onBasis) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_NOT_IMPLEMENTED);
  return TSRL_FAIL(false, ERR_LIB_EC, EC_R_ASN1_ERROR);
}

// The group made from the field and curve records, and the bit length of its field.
EC_GROUP* curve_from_parameters(const ECPARAMETERS* params, int* field_bits) {
  const X9_62_FIELDID* field = params->fieldID;
  const X9_62_CURVE* curve = params->curve;
  // The generic pointer test covers whichever value the field type selects, so char_two can be
  // used below without a further check.
  if (field == nullptr || field->fieldType == nullptr || field->p.ptr == nullptr ||
      curve == nullptr || curve->a == nullptr || curve->b == nullptr ||
      ASN1_STRING_get0_data(curve->a) == nullptr || ASN1_STRING_get0_data(curve->b) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_ASN1_ERROR);
  BIGNUM* a = BN_bin2bn(ASN1_STRING_get0_data(curve->a), ASN1_STRING_length(curve->a), nullptr);
  BIGNUM* b = BN_bin2bn(ASN1_STRING_get0_data(curve->b), ASN1_STRING_length(curve->b), nullptr);
  BIGNUM* p = BN_new();
  auto drop = tsrl::scope_exit([&] {
    BN_free(a);
    BN_free(b);
    BN_free(p);
  });
  if (a == nullptr || b == nullptr || p == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
  EC_GROUP* ret = nullptr;
  // An OID that is not in the object table yields a number matching neither field type and ends in
  // the last branch.
  const int type = OBJ_obj2nid(field->fieldType);
  if (type == kNidCharTwoField) {
    if (!char_two_polynomial(field->p.char_two, p)) return nullptr;
    *field_bits = field->p.char_two->m;
    ret = EC_GROUP_new_curve_GF2m(p, a, b, nullptr);
  } else if (type == kNidPrimeField) {
    if (field->p.prime == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_ASN1_ERROR);
    if (ASN1_INTEGER_to_BN(field->p.prime, p) == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_ASN1_LIB);
    // An ASN.1 integer can carry a sign, and a modulus has to be positive.
    if (BN_is_negative(p) || BN_is_zero(p))
      return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_FIELD);
    *field_bits = BN_num_bits(p);
    if (*field_bits > kMaxFieldBits) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_FIELD_TOO_LARGE);
    ret = EC_GROUP_new_curve_GFp(p, a, b, nullptr);
  } else {
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_FIELD);
  }
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  return ret;
}

// Explicit values of a built-in curve become that curve, still written out explicitly; the
// group is kept when nothing matches. The seed and cofactor of the input do not restrict the
// match: a copy without seed is matched, its cofactor recomputed.
EC_GROUP* match_named(EC_GROUP* group, const EC_POINT* point, const BIGNUM* order, bool had_seed) {
  // Takes over group: it is freed on each path except the one that returns it unchanged. The
  // caller has to give up its own guard before calling.
  auto fail = tsrl::scope_exit([&] { EC_GROUP_free(group); });
  // The search runs on a copy without seed or stated cofactor, so the group returned when nothing
  // matches keeps the values that were read.
  EC_GROUP* dup = EC_GROUP_dup(group);
  if (dup == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  auto drop = tsrl::scope_exit([&] { EC_GROUP_free(dup); });
  if (EC_GROUP_set_seed(dup, nullptr, 0) != 1 ||
      !EC_GROUP_set_generator(dup, point, order, nullptr))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_BN_LIB);
  const int nid = tsrl_ec_curve_nid_from_params(dup, ctx);
  BN_CTX_free(ctx);
  // Zero means no built-in curve has these values, which is no error: custom parameters stay
  // usable as they are.
  if (nid == 0) {
    fail.release();
    return group;
  }
  // A negative number is a failed search, so it ends in the error below and not in the unmatched
  // case.
  EC_GROUP* named = nid > 0 ? EC_GROUP_new_by_curve_name(nid) : nullptr;
  if (named == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  EC_GROUP_set_asn1_flag(named, TSRL_EC_EXPLICIT_CURVE);
  // The built-in curve may bring its own seed. It is taken off when the input had none, so that
  // encoding the group again does not add a seed.
  if (!had_seed && EC_GROUP_set_seed(named, nullptr, 0) != 1) {
    EC_GROUP_free(named);
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  }
  return named;
}

}  // namespace

// The selector table is passed off as an item so that it fits the item member of a template. The
// ADB flag on that template tells the ASN.1 code to read it as a table, so the pointer must not be
// used as an ordinary item.
const ASN1_ITEM* tsrl_x9_62_char_two_adb(void) {
  return reinterpret_cast<const ASN1_ITEM*>(&kCharTwoAdb);
}
const ASN1_ITEM* tsrl_x9_62_fieldid_adb(void) {
  return reinterpret_cast<const ASN1_ITEM*>(&kFieldIdAdb);
}

extern "C" {

// The field count in each of these descriptors is a literal that has to match its template table;
// a field added to the table alone would not be read or written.
const ASN1_ITEM* X9_62_PENTANOMIAL_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,       V_ASN1_SEQUENCE,    kPentanomialFields, 3, nullptr,
      sizeof(X9_62_PENTANOMIAL), "X9_62_PENTANOMIAL"};
  return &kItem;
}
const ASN1_ITEM* X9_62_CHARACTERISTIC_TWO_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE,
                                      V_ASN1_SEQUENCE,
                                      kCharTwoFields,
                                      3,
                                      nullptr,
                                      sizeof(X9_62_CHARACTERISTIC_TWO),
                                      "X9_62_CHARACTERISTIC_TWO"};
  return &kItem;
}
const ASN1_ITEM* X9_62_FIELDID_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,   V_ASN1_SEQUENCE, kFieldIdFields, 2, nullptr,
      sizeof(X9_62_FIELDID), "X9_62_FIELDID"};
  return &kItem;
}
const ASN1_ITEM* X9_62_CURVE_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kCurveFields, 3, nullptr,
      sizeof(X9_62_CURVE), "X9_62_CURVE"};
  return &kItem;
}
const ASN1_ITEM* ECPARAMETERS_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,  V_ASN1_SEQUENCE, kParametersFields, 6, nullptr,
      sizeof(ECPARAMETERS), "ECPARAMETERS"};
  return &kItem;
}
// This is a CHOICE, so the second member is the offset of the selector, not a tag, and exactly one
// alternative is encoded.
const ASN1_ITEM* ECPKPARAMETERS_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(ECPKPARAMETERS, type), kPkParametersAlternatives, 3,
      nullptr,           sizeof(ECPKPARAMETERS),         "ECPKPARAMETERS"};
  return &kItem;
}
const ASN1_ITEM* EC_PRIVATEKEY_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,   V_ASN1_SEQUENCE, kPrivateKeyFields, 4, nullptr,
      sizeof(EC_PRIVATEKEY), "EC_PRIVATEKEY"};
  return &kItem;
}

}  // extern "C"

TSRL_ASN1_ITEM_FUNCTIONS(EC_PRIVATEKEY)
TSRL_ASN1_ITEM_FUNCTIONS(ECPKPARAMETERS)

extern "C" {

// Allocation and release go through the item, so nested members are set up and freed by the same
// descriptor that drives the encoding.
X9_62_PENTANOMIAL* X9_62_PENTANOMIAL_new(void) {
  return item_new<X9_62_PENTANOMIAL>(X9_62_PENTANOMIAL_it());
}
void X9_62_PENTANOMIAL_free(X9_62_PENTANOMIAL* a) { item_free(a, X9_62_PENTANOMIAL_it()); }
X9_62_CHARACTERISTIC_TWO* X9_62_CHARACTERISTIC_TWO_new(void) {
  return item_new<X9_62_CHARACTERISTIC_TWO>(X9_62_CHARACTERISTIC_TWO_it());
}
void X9_62_CHARACTERISTIC_TWO_free(X9_62_CHARACTERISTIC_TWO* a) {
  item_free(a, X9_62_CHARACTERISTIC_TWO_it());
}
ECPARAMETERS* ECPARAMETERS_new(void) { return item_new<ECPARAMETERS>(ECPARAMETERS_it()); }
void ECPARAMETERS_free(ECPARAMETERS* a) { item_free(a, ECPARAMETERS_it()); }

// Fills a structure of the caller, or a new one when params is null. Only a new one is freed on
// failure; the caller's own may then be partly filled.
ECPARAMETERS* EC_GROUP_get_ecparameters(const EC_GROUP* group, ECPARAMETERS* params) {
  ECPARAMETERS* ret = params != nullptr ? params : ECPARAMETERS_new();
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_ASN1_LIB);
  if (!fill_ecparameters(group, ret)) {
    if (params == nullptr) ECPARAMETERS_free(ret);
    return nullptr;
  }
  return ret;
}

ECPKPARAMETERS* EC_GROUP_get_ecpkparameters(const EC_GROUP* group, ECPKPARAMETERS* params) {
  ECPKPARAMETERS* ret = params;
  if (ret == nullptr) {
    if ((ret = ECPKPARAMETERS_new()) == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_ASN1_LIB);
  } else {
    // The old value is released according to its type. The implicitlyCA form holds nothing that
    // needs freeing.
    if (ret->type == kEcPkNamedCurve)
      ASN1_OBJECT_free(ret->value.named_curve);
    else if (ret->type == kEcPkParameters)
      ECPARAMETERS_free(ret->value.parameters);
    // Cleared so that freeing ret after a later failure does not free the old value a second time.
    ret->value.named_curve = nullptr;
  }
  // Unlike EC_GROUP_get_ecparameters, a failure from here on also frees a structure passed in by
  // the caller, who must not use it again.
  auto fail = tsrl::scope_exit([&] { ECPKPARAMETERS_free(ret); });
  if (EC_GROUP_get_asn1_flag(group) == TSRL_EC_NAMED_CURVE) {
    const int nid = EC_GROUP_get_curve_name(group);
    // A group flagged as named but without a curve number cannot be encoded; it is not written in
    // explicit form instead.
    if (nid == 0) return nullptr;
    ASN1_OBJECT* obj = OBJ_nid2obj(nid);
    if (obj == nullptr || OBJ_length(obj) == 0) {
      ASN1_OBJECT_free(obj);
      return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_MISSING_OID);
    }
    ret->type = kEcPkNamedCurve;
    ret->value.named_curve = obj;
  } else {
    ret->type = kEcPkParameters;
    if ((ret->value.parameters = EC_GROUP_get_ecparameters(group, nullptr)) == nullptr)
      return nullptr;
  }
  fail.release();
  return ret;
}

// Works in a fixed order: the curve first, then the seed, then the generator with order and
// cofactor, and last the comparison with the built-in curves. The point can only be decoded once
// the curve exists.
EC_GROUP* EC_GROUP_new_from_ecparameters(const ECPARAMETERS* params) {
  int field_bits = 0;
  EC_GROUP* ret = curve_from_parameters(params, &field_bits);
  if (ret == nullptr) return nullptr;
  auto fail = tsrl::scope_exit([&] { EC_GROUP_free(ret); });
  const ASN1_BIT_STRING* seed = params->curve->seed;
  if (seed != nullptr) {
    // The seed may be left out, but one that is present and empty is malformed.
    if (ASN1_STRING_length(seed) <= 0) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_ASN1_ERROR);
    if (EC_GROUP_set_seed(ret, ASN1_STRING_get0_data(seed),
                          static_cast<size_t>(ASN1_STRING_length(seed))) == 0)
      return nullptr;
  }
  if (params->order == nullptr || params->base == nullptr || ASN1_STRING_length(params->base) <= 0)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_ASN1_ERROR);
  const unsigned char* base = ASN1_STRING_get0_data(params->base);
  // The first byte of an encoded point gives its form, and the lowest bit only the parity of y.
  // Both 02 and 03 become 2, compressed, while 04 stays 4, uncompressed. The length test above
  // makes sure that this byte exists.
  ret->asn1_form = base[0] & ~1;
  EC_POINT* point = EC_POINT_new(ret);
  BIGNUM* order = BN_new();
  BIGNUM* cofactor = nullptr;
  auto drop = tsrl::scope_exit([&] {
    EC_POINT_free(point);
    BN_free(order);
    BN_free(cofactor);
  });
  if (point == nullptr || order == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!EC_POINT_oct2point(ret, point, base, static_cast<size_t>(ASN1_STRING_length(params->base)),
                          nullptr))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  if (ASN1_INTEGER_to_BN(params->order, order) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_ASN1_LIB);
  // By Hasse's bound, a curve over a field of n bits has at most about 2^n + 2^(n/2+1) points, so
  // its order fits in n + 1 bits. For a 256-bit field, 257 bits pass and 258 are refused.
  if (BN_is_negative(order) || BN_is_zero(order) || BN_num_bits(order) > field_bits + 1)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_INVALID_GROUP_ORDER);
  // cofactor stays null when the input has none, and EC_GROUP_set_generator is then called without
  // one.
  if (params->cofactor != nullptr &&
      (cofactor = ASN1_INTEGER_to_BN(params->cofactor, nullptr)) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_ASN1_LIB);
  if (!EC_GROUP_set_generator(ret, point, order, cofactor))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  // match_named takes over ret and frees it if need be, so the guard is released before the call.
  // The point and the order stay alive until it has returned.
  fail.release();
  return match_named(ret, point, order, seed != nullptr);
}

EC_GROUP* EC_GROUP_new_from_ecpkparameters(const ECPKPARAMETERS* params) {
  if (params == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_MISSING_PARAMETERS);
  switch (params->type) {
    case kEcPkNamedCurve: {
      // An OID without a known curve fails here, as there are no parameters in this form to build
      // the group from.
      EC_GROUP* ret = EC_GROUP_new_by_curve_name(OBJ_obj2nid(params->value.named_curve));
      if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_EC_GROUP_NEW_BY_NAME_FAILURE);
      EC_GROUP_set_asn1_flag(ret, TSRL_EC_NAMED_CURVE);
      return ret;
    }
    case kEcPkParameters: {
      EC_GROUP* ret = EC_GROUP_new_from_ecparameters(params->value.parameters);
      if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
      // The flag remembers the form of the input, so that the group is written back in explicit
      // form even if it was recognised as a built-in curve.
      EC_GROUP_set_asn1_flag(ret, TSRL_EC_EXPLICIT_CURVE);
      return ret;
    }
    case kEcPkImplicitlyCA:
      // Parameters inherited from a CA cannot be resolved from this structure alone, so there is
      // no group; no error is raised at this point.
      return nullptr;
    default:
      return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_ASN1_ERROR);
  }
}

EC_GROUP* d2i_ECPKParameters(EC_GROUP** a, const unsigned char** in, long len) {
  // Parsing moves a local pointer. The caller's pointer and group change only after the whole
  // conversion has succeeded.
  const unsigned char* p = *in;
  ECPKPARAMETERS* params = d2i_ECPKPARAMETERS(nullptr, &p, len);
  if (params == nullptr) return nullptr;
  EC_GROUP* group = EC_GROUP_new_from_ecpkparameters(params);
  // Read before params is freed, since the type is still needed afterwards.
  const bool explicit_params = params->type == kEcPkParameters;
  ECPKPARAMETERS_free(params);
  if (group == nullptr) return nullptr;
  // Marks a group that came from explicit parameters, even when match_named replaced it with a
  // built-in curve.
  if (explicit_params) group->decoded_from_explicit_params = 1;
  if (a != nullptr) {
    EC_GROUP_free(*a);
    *a = group;
  }
  *in = p;
  return group;
}

// The length is returned, and a null out only measures, as is usual for i2d functions.
int i2d_ECPKParameters(const EC_GROUP* a, unsigned char** out) {
  ECPKPARAMETERS* params = EC_GROUP_get_ecpkparameters(a, nullptr);
  if (params == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_GROUP2PKPARAMETERS_FAILURE);
  const int ret = i2d_ECPKPARAMETERS(params, out);
  ECPKPARAMETERS_free(params);
  if (ret <= 0) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_I2D_ECPKPARAMETERS_FAILURE);
  return ret;
}

// A caller's key keeps its group and its change counter when the input does not decode: only a
// decoded group changes the key.
EC_KEY* d2i_ECParameters(EC_KEY** key, const unsigned char** in, long len) {
  if (in == nullptr || *in == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  EC_KEY* ret = key != nullptr ? *key : nullptr;
  const bool made = ret == nullptr;
  if (made && (ret = EC_KEY_new()) == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  // The group is replaced directly inside the key, and only on success. A key made here is freed
  // on failure, while the caller's own is left alone.
  if (d2i_ECPKParameters(&ret->group, in, len) == nullptr) {
    if (made) EC_KEY_free(ret);
    return nullptr;
  }
  // SM2 keys need their own range for the private scalar, so the flag goes with the curve and is
  // set wherever a group is decoded into a key.
  if (EC_GROUP_get_curve_name(ret->group) == NID_SM2) EC_KEY_set_flags(ret, EC_FLAG_SM2_RANGE);
  // Tells users of ec_pkey_dirty_cnt that the key has changed.
  ++ret->dirty_cnt;
  if (key != nullptr) *key = ret;
  return ret;
}

int i2d_ECParameters(const EC_KEY* key, unsigned char** out) {
  if (key == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  return i2d_ECPKParameters(key->group, out);
}

// Reads the group, then the scalar, then the public point, each needing the one before. Without
// parameters in the input, the caller's key must already have a group; this is how a key encoded
// with EC_PKEY_NO_PARAMETERS can be read.
EC_KEY* d2i_ECPrivateKey(EC_KEY** key, const unsigned char** in, long len) {
  const unsigned char* p = *in;
  EC_PRIVATEKEY* priv = d2i_EC_PRIVATEKEY(nullptr, &p, len);
  if (priv == nullptr) return nullptr;
  // The parsed structure holds a copy of the scalar, so each way out goes through
  // private_key_free.
  auto drop = tsrl::scope_exit([&] { private_key_free(priv); });
  EC_KEY* ret = key != nullptr ? *key : nullptr;
  const bool made = ret == nullptr;
  if (made && (ret = EC_KEY_new()) == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  // Only a key made here is freed. The caller's key is changed step by step as decoding goes on,
  // so after a failure it may already hold the new group or scalar.
  auto fail = tsrl::scope_exit([&] {
    if (made) EC_KEY_free(ret);
  });
  if (priv->parameters != nullptr) {
    EC_GROUP_free(ret->group);
    ret->group = EC_GROUP_new_from_ecpkparameters(priv->parameters);
    if (ret->group != nullptr && priv->parameters->type == kEcPkParameters)
      ret->group->decoded_from_explicit_params = 1;
  }
  if (ret->group == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  ret->version = priv->version;
  if (priv->privateKey == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_MISSING_PRIVATE_KEY);
  if (!EC_KEY_oct2priv(ret, ASN1_STRING_get0_data(priv->privateKey),
                       static_cast<size_t>(ASN1_STRING_length(priv->privateKey))))
    return nullptr;
  if (EC_GROUP_get_curve_name(ret->group) == NID_SM2) EC_KEY_set_flags(ret, EC_FLAG_SM2_RANGE);
  // The old point may belong to another group, so it is replaced by a new one made for the current
  // group.
  EC_POINT_clear_free(ret->pub_key);
  if ((ret->pub_key = EC_POINT_new(ret->group)) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  if (priv->publicKey != nullptr) {
    if (!EC_KEY_oct2key(ret, ASN1_STRING_get0_data(priv->publicKey),
                        static_cast<size_t>(ASN1_STRING_length(priv->publicKey)), nullptr))
      return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  } else {
    // Without a public key in the input, the point is computed from the scalar by the curve's
    // method; a method that has no such function makes the decoding fail.
    if (ret->group->meth->keygenpub == nullptr || ret->group->meth->keygenpub(ret) == 0)
      return nullptr;
    // Remembers that the public key was absent, so that i2d_ECPrivateKey leaves it out again.
    ret->enc_flag |= EC_PKEY_NO_PUBKEY;
  }
  if (key != nullptr) *key = ret;
  ++ret->dirty_cnt;
  *in = p;
  fail.release();
  return ret;
}

int i2d_ECPrivateKey(const EC_KEY* key, unsigned char** out) {
  // The public key is only required when it is going to be written.
  if (key == nullptr || key->group == nullptr ||
      ((key->enc_flag & EC_PKEY_NO_PUBKEY) == 0 && key->pub_key == nullptr))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  EC_PRIVATEKEY* priv = EC_PRIVATEKEY_new();
  if (priv == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  auto drop = tsrl::scope_exit([&] { private_key_free(priv); });
  priv->version = key->version;
  unsigned char* scalar = nullptr;
  // The scalar is a private copy. Once it is set in priv, the guard above wipes and frees it.
  const size_t scalar_len = EC_KEY_priv2buf(key, &scalar);
  if (scalar_len == 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  ASN1_STRING_set0(priv->privateKey, scalar, static_cast<int>(scalar_len));
  // PKCS#8 encoding sets this flag because its algorithm identifier already carries the
  // parameters.
  if ((key->enc_flag & EC_PKEY_NO_PARAMETERS) == 0 &&
      (priv->parameters = EC_GROUP_get_ecpkparameters(key->group, nullptr)) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  if ((key->enc_flag & EC_PKEY_NO_PUBKEY) == 0) {
    if ((priv->publicKey = ASN1_BIT_STRING_new()) == nullptr)
      return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_ASN1_LIB);
    unsigned char* pub = nullptr;
    const size_t pub_len =
        EC_KEY_key2buf(key, static_cast<point_conversion_form_t>(key->conv_form), &pub, nullptr);
    if (pub_len == 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
    ASN1_STRING_set0(priv->publicKey, pub, static_cast<int>(pub_len));
    // A point is whole bytes, so no bits are unused; an encoding that ends in zero bits keeps its
    // full length.
    tsrl_asn1_string_set_bits_left(priv->publicKey, 0);
  }
  const int ret = i2d_EC_PRIVATEKEY(priv, out);
  if (ret <= 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  return ret;
}

// Raw octets carry no curve, so the key must exist and have its group before the call. It is
// filled in place and never freed here, even on failure.
EC_KEY* o2i_ECPublicKey(EC_KEY** key, const unsigned char** in, long len) {
  if (key == nullptr || *key == nullptr || (*key)->group == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  // A negative length has to be refused first, as the cast would turn it into a huge size.
  if (len < 0 || !EC_KEY_oct2key(*key, *in, static_cast<size_t>(len), nullptr))
    return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  *in += len;
  return *key;
}

// Works in three ways: a null out only measures, a null *out gets a new buffer that the caller
// frees, and a non-null *out is written to and moved forward.
int i2o_ECPublicKey(const EC_KEY* key, unsigned char** out) {
  if (key == nullptr || key->pub_key == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  const auto form = static_cast<point_conversion_form_t>(key->conv_form);
  const size_t len = EC_POINT_point2oct(key->group, key->pub_key, form, nullptr, 0, nullptr);
  if (out == nullptr || len == 0) return static_cast<int>(len);
  const bool made = *out == nullptr;
  if (made && (*out = static_cast<unsigned char*>(TSRL_malloc(len))) == nullptr) return 0;
  // A buffer supplied by the caller must have room for len bytes, which a first call with a null
  // out reports.
  if (EC_POINT_point2oct(key->group, key->pub_key, form, *out, len, nullptr) == 0) {
    if (made) {
      TSRL_free(*out);
      *out = nullptr;
    }
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  }
  // With a new buffer the pointer stays at its start, since the caller needs it there to read and
  // free the data.
  if (!made) *out += len;
  return static_cast<int>(len);
}

}  // extern "C"
