// EC groups and keys as parameter arrays for the provider key managers: the name tables of the
// encoding, point format and group-check type; group and key writers and readers; key copies by
// selection; keys from X.509 algorithm identifiers.
#include "internal/ec_backend.h"

#include <cstring>

#include "crypto/ec/ec_local.h"
#include "internal/bridge.h"
#include "internal/ec_curves.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/params.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"

namespace {

// Selection bits for tsrl_ec_key_dup, joined with bitwise or. The full set that EC_KEY_dup passes
// comes to 0x87.
constexpr int kSelPrivate = 0x01;
constexpr int kSelPublic = 0x02;
constexpr int kSelDomain = 0x04;
constexpr int kSelOther = 0x80;

// A table row. The ids must not be negative, because name2id reports an unknown name as -1 and its
// callers test for a value below zero.
struct NameId {
  int id;
  const char* name;
};

constexpr NameId kEncodings[] = {{TSRL_EC_EXPLICIT_CURVE, "explicit"},
                                 {TSRL_EC_NAMED_CURVE, "named_curve"}};
constexpr NameId kPointFormats[] = {{POINT_CONVERSION_UNCOMPRESSED, "uncompressed"},
                                    {POINT_CONVERSION_COMPRESSED, "compressed"},
                                    {POINT_CONVERSION_HYBRID, "hybrid"}};
// "default" has id 0, so it stands for a key whose group-check bits are clear, and choosing it
// sets no bit.
constexpr NameId kGroupChecks[] = {
    {0, "default"}, {kEcFlagCheckNamed, "named"}, {kEcFlagCheckNamedNist, "named-nist"}};

// Scans the table in order and ignores case, so "Named_Curve" finds "named_curve". The name must
// not be null; the callers replace a null with their default first.
template <std::size_t N>
int name2id(const NameId (&table)[N], const char* name) {
  for (const NameId& row : table)
    if (TESSREL_strcasecmp(row.name, name) == 0) return row.id;
  return -1;
}

// The reverse lookup compares the whole id, so a caller holding a word of flags has to mask it
// first. An unknown id gives nullptr, which tsrl_ec_group_todata turns into an error.
template <std::size_t N>
const char* id2name(const NameId (&table)[N], int id) {
  for (const NameId& row : table)
    if (row.id == id) return row.name;
  return nullptr;
}

// A string or string-pointer parameter's text; false for another type or a failed read.
bool param_text(const TSRL_PARAM* p, const char** out) {
  if (p->data_type == TSRL_PARAM_UTF8_STRING) {
    // A string parameter without data is a failure, whereas a string pointer may be read
    // successfully and still be null, which the callers take as a request for the default. The
    // text handed out here points into the parameter and lives no longer than its data.
    if (p->data == nullptr) return false;
    *out = static_cast<const char*>(p->data);
    return true;
  }
  if (p->data_type == TSRL_PARAM_UTF8_PTR) return TSRL_PARAM_get_utf8_ptr(p, out) != 0;
  return false;
}

// Returns success or failure and passes the id through the pointer, unlike name2id. On failure *id
// keeps its old value.
template <std::size_t N>
int param2id(const NameId (&table)[N], const TSRL_PARAM* p, int* id, int fallback) {
  const char* name = nullptr;
  if (!param_text(p, &name)) return 0;
  // A null text that was read without error selects the fallback; an unknown name is refused below
  // instead.
  if (name == nullptr) {
    *id = fallback;
    return 1;
  }
  const int i = name2id(table, name);
  if (i < 0) return 0;
  *id = i;
  return 1;
}

// A builder receives every key the writer offers, while a parameter array is filled only for the
// keys its caller has listed. This test also spares the work of computing values that nobody asked
// for.
bool requested(const TSRL_PARAM_BLD* bld, const TSRL_PARAM* params, const char* key) {
  return bld != nullptr || (params != nullptr && TSRL_PARAM_locate_const(params, key) != nullptr);
}

// Writes the curve by its numbers. The encoded generator is allocated into *genbuf and is not
// freed here, on failure either, so the caller must free it once the builder or array no longer
// needs it.
bool explicit_todata(const EC_GROUP* group, TSRL_PARAM_BLD* bld, TSRL_PARAM* params, BN_CTX* ctx,
                     unsigned char** genbuf) {
  const int fid = EC_GROUP_get_field_type(group);
  const char* field_name = fid == kNidPrimeField     ? "prime-field"
                           : fid == kNidCharTwoField ? "characteristic-two-field"
                                                     : nullptr;
  // The field type is checked before anything is written, so an unknown field fails the call even
  // if "field-type" was not requested.
  if (field_name == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_INVALID_FIELD);
  // One call to EC_GROUP_get_curve yields all three numbers, so a request for a single one fetches
  // the whole set.
  if (requested(bld, params, "p") || requested(bld, params, "a") || requested(bld, params, "b")) {
    // The caller's frame holds the three numbers: a builder reads them when it is turned into
    // parameters, after this returns.
    BIGNUM* p = BN_CTX_get(ctx);
    BIGNUM* a = BN_CTX_get(ctx);
    BIGNUM* b = BN_CTX_get(ctx);
    // Once BN_CTX_get has failed, later calls on the same context fail too, so testing the last
    // result covers the three.
    if (b == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_BN_LIB);
    if (!EC_GROUP_get_curve(group, p, a, b, ctx))
      return TSRL_FAIL(false, ERR_LIB_EC, EC_R_INVALID_CURVE);
    if (!tsrl_param_build_set_bn(bld, params, "p", p) ||
        !tsrl_param_build_set_bn(bld, params, "a", a) ||
        !tsrl_param_build_set_bn(bld, params, "b", b))
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_CRYPTO_LIB);
  }
  if (requested(bld, params, "order")) {
    const BIGNUM* order = EC_GROUP_get0_order(group);
    if (order == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_INVALID_GROUP_ORDER);
    if (!tsrl_param_build_set_bn(bld, params, "order", order))
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_CRYPTO_LIB);
  }
  if (requested(bld, params, "field-type") &&
      !tsrl_param_build_set_utf8_string(bld, params, "field-type", field_name))
    return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_CRYPTO_LIB);
  if (requested(bld, params, "generator")) {
    const EC_POINT* gen = EC_GROUP_get0_generator(group);
    if (gen == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_INVALID_GENERATOR);
    // The generator is encoded in the group's own point form, the same one that
    // tsrl_ec_group_todata reports as "point-format".
    const size_t len = EC_POINT_point2buf(
        group, gen, static_cast<point_conversion_form_t>(group->asn1_form), genbuf, ctx);
    if (len == 0) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_INVALID_GENERATOR);
    if (!tsrl_param_build_set_octet_string(bld, params, "generator", *genbuf, len))
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_CRYPTO_LIB);
  }
  if (requested(bld, params, "cofactor")) {
    const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group);
    // A group without a cofactor simply leaves the key out; a missing order or generator is an
    // error when requested.
    if (cofactor != nullptr && !tsrl_param_build_set_bn(bld, params, "cofactor", cofactor))
      return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_CRYPTO_LIB);
  }
  // The seed is optional as well, and an absent or empty one is skipped without an error.
  if (requested(bld, params, "seed") && group->seed != nullptr && group->seed_len > 0 &&
      !tsrl_param_build_set_octet_string(bld, params, "seed", group->seed, group->seed_len))
    return TSRL_FAIL(false, ERR_LIB_EC, ERR_R_CRYPTO_LIB);
  return true;
}

// The point-format reader of the key's other settings, with an error entry.
bool key_point_format_fromdata(EC_KEY* key, const TSRL_PARAM* p) {
  int form = 0;
  if (!param2id(kPointFormats, p, &form, POINT_CONVERSION_UNCOMPRESSED))
    return TSRL_FAIL(false, ERR_LIB_EC, EC_R_INVALID_FORM);
  EC_KEY_set_conv_form(key, static_cast<point_conversion_form_t>(form));
  return true;
}

}  // namespace

// A null name means the default, named curve, while an unknown name gives -1.
int tsrl_ec_encoding_name2id(const char* name) {
  return name == nullptr ? TSRL_EC_NAMED_CURVE : name2id(kEncodings, name);
}
int tsrl_ec_encoding_param2id(const TSRL_PARAM* p, int* id) {
  return param2id(kEncodings, p, id, TSRL_EC_NAMED_CURVE);
}
int tsrl_ec_pt_format_name2id(const char* name) {
  return name == nullptr ? POINT_CONVERSION_UNCOMPRESSED : name2id(kPointFormats, name);
}
const char* tsrl_ec_pt_format_id2name(int id) { return id2name(kPointFormats, id); }
int tsrl_ec_pt_format_param2id(const TSRL_PARAM* p, int* id) {
  return param2id(kPointFormats, p, id, POINT_CONVERSION_UNCOMPRESSED);
}
// The id must be the group-check bits alone, since another flag left in the value would match no
// row and give nullptr.
const char* tsrl_ec_check_group_type_id2name(int id) { return id2name(kGroupChecks, id); }

int tsrl_ec_set_check_group_type_from_name(EC_KEY* key, const char* name) {
  const int id = name2id(kGroupChecks, name == nullptr ? "default" : name);
  if (id < 0) return 0;
  // The old choice is cleared before the new one is set, so going from "named" to "named-nist"
  // does not mix their bits. An unknown name has already returned and leaves the flags as they
  // were.
  key->flags = (key->flags & ~kEcFlagCheckGroupMask) | id;
  return 1;
}

// Accepts modes 0 and 1; a mode of 2 or -1 fails. The key must have its group by now, because the
// cofactor is read from it.
int tsrl_ec_set_ecdh_cofactor_mode(EC_KEY* key, int mode) {
  if (mode != 0 && mode != 1) return 0;
  const BIGNUM* cofactor = EC_GROUP_get0_cofactor(key->group);
  if (cofactor == nullptr) return 0;
  // Multiplying by a cofactor of one changes nothing, so both modes succeed here and the flag
  // stays as it is.
  if (BN_is_one(cofactor)) return 1;
  if (mode == 1)
    EC_KEY_set_flags(key, EC_FLAG_COFACTOR_ECDH);
  else
    EC_KEY_clear_flags(key, EC_FLAG_COFACTOR_ECDH);
  return 1;
}

// Writes the point format, encoding and origin first, then the explicit numbers where they are
// needed, and the curve name last. A failure midway can leave earlier values already written. The
// numbers p, a and b come from bnctx, so its frame must stay open until a builder has been turned
// into parameters.
int tsrl_ec_group_todata(const EC_GROUP* group, TSRL_PARAM_BLD* bld, TSRL_PARAM* params,
                         TSRL_LIB_CTX*, const char*, BN_CTX* bnctx, unsigned char** genbuf) {
  if (group == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_PASSED_NULL_PARAMETER);
  const char* form = tsrl_ec_pt_format_id2name(group->asn1_form);
  if (form == nullptr || !tsrl_param_build_set_utf8_string(bld, params, "point-format", form))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_FORM);
  // Other bits of asn1_flag are masked off because id2name needs an exact match.
  const char* encoding = id2name(kEncodings, group->asn1_flag & TSRL_EC_NAMED_CURVE);
  if (encoding == nullptr || !tsrl_param_build_set_utf8_string(bld, params, "encoding", encoding))
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING);
  if (!tsrl_param_build_set_int(bld, params, "decoded-from-explicit",
                                group->decoded_from_explicit_params))
    return 0;
  const int nid = EC_GROUP_get_curve_name(group);
  // A builder gets the explicit numbers only for a curve without a name, as the name is enough
  // otherwise. A parameter array goes through explicit_todata even for a named curve, since its
  // caller may have asked for "p" or "order", and requested() picks out what to write.
  if ((bld == nullptr || nid == 0) && !explicit_todata(group, bld, params, bnctx, genbuf)) return 0;
  if (nid != 0) {
    const char* name = TSRL_EC_curve_nid2name(nid);
    if (name == nullptr || !tsrl_param_build_set_utf8_string(bld, params, "group", name))
      return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_CURVE);
  }
  return 1;
}

int tsrl_ec_group_fromdata(EC_KEY* key, const TSRL_PARAM params[]) {
  if (key == nullptr) return 0;
  EC_GROUP* group = EC_GROUP_new_from_params(params, key->libctx, key->propq);
  if (group == nullptr) return 0;
  const int ok = EC_KEY_set_group(key, group);
  // EC_KEY_set_group gives the key its own copy, so the local group is released whether or not
  // that succeeded.
  EC_GROUP_free(group);
  return ok;
}

// Reads "pub" and "priv" into a key whose group is already set, since the point is decoded on that
// group and the scalar is sized by its order. Both parameters are optional: with neither present
// the call succeeds and changes nothing.
int tsrl_ec_key_fromdata(EC_KEY* key, const TSRL_PARAM params[], int include_private) {
  if (key == nullptr || key->group == nullptr) return 0;
  const TSRL_PARAM* pub = TSRL_PARAM_locate_const(params, "pub");
  // With include_private at 0 a "priv" parameter is ignored, not rejected.
  const TSRL_PARAM* priv = include_private ? TSRL_PARAM_locate_const(params, "priv") : nullptr;
  BN_CTX* ctx = BN_CTX_new_ex(key->libctx);
  if (ctx == nullptr) return 0;
  unsigned char* octets = nullptr;
  size_t octets_len = 0;
  EC_POINT* point = nullptr;
  BIGNUM* scalar = nullptr;
  // The guard captures by reference, so it releases whatever the pointers hold on return, on
  // success too, because the key's setters make copies. The scalar is wiped as it is freed.
  auto drop = tsrl::scope_exit([&] {
    BN_CTX_free(ctx);
    BN_clear_free(scalar);
    TSRL_free(octets);
    EC_POINT_free(point);
  });
  if (pub != nullptr) {
    void* buf = nullptr;
    // A null buffer with a limit of 0 makes the getter allocate one of the right size, which the
    // guard then frees.
    if (!TSRL_PARAM_get_octet_string(pub, &buf, 0, &octets_len)) return 0;
    octets = static_cast<unsigned char*>(buf);
    if ((point = EC_POINT_new(key->group)) == nullptr ||
        !EC_POINT_oct2point(key->group, point, octets, octets_len, ctx))
      return 0;
  }
  if (priv != nullptr) {
    const BIGNUM* order = EC_GROUP_get0_order(key->group);
    // The width reserved below is taken from the order, so a group without a usable order is
    // refused.
    if (order == nullptr || BN_is_zero(order)) return 0;
    // A fixed width, so that the stored scalar's size does not follow its value.
    if ((scalar = BN_secure_new()) == nullptr || bn_wexpand(scalar, order->top + 2) == nullptr)
      return 0;
    BN_set_flags(scalar, BN_FLG_CONSTTIME);
    // The scalar already exists, so the value is read into this secure, widened number and no
    // ordinary one is allocated for it.
    if (!TSRL_PARAM_get_BN(priv, &scalar)) return 0;
  }
  // The key is first touched here, after both values have been decoded, so a malformed parameter
  // leaves it unchanged.
  if (scalar != nullptr && !EC_KEY_set_private_key(key, scalar)) return 0;
  if (point != nullptr && !EC_KEY_set_public_key(key, point)) return 0;
  return 1;
}

// Applies the optional settings one after another. An absent parameter leaves its setting alone,
// and a failure returns at once with the earlier settings already applied.
int tsrl_ec_key_otherparams_fromdata(EC_KEY* key, const TSRL_PARAM params[]) {
  if (key == nullptr) return 0;
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "use-cofactor-flag")) {
    int mode = 0;
    if (!TSRL_PARAM_get_int(p, &mode) || !tsrl_ec_set_ecdh_cofactor_mode(key, mode)) return 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "include-public")) {
    int include = 1;
    if (!TSRL_PARAM_get_int(p, &include)) return 0;
    // The flag has the opposite sense of the parameter: a nonzero "include-public" clears
    // EC_PKEY_NO_PUBKEY and 0 sets it.
    const unsigned flags = EC_KEY_get_enc_flags(key);
    EC_KEY_set_enc_flags(key,
                         include != 0 ? flags & ~EC_PKEY_NO_PUBKEY : flags | EC_PKEY_NO_PUBKEY);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "point-format");
      p != nullptr && !key_point_format_fromdata(key, p))
    return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "group-check")) {
    const char* name = nullptr;
    // A string pointer that holds null reaches the setter as a null name and selects "default".
    if (!param_text(p, &name) || !tsrl_ec_set_check_group_type_from_name(key, name)) return 0;
  }
  return 1;
}

// An engine makes the key foreign even when its method is the built-in one.
int tsrl_ec_key_is_foreign(const EC_KEY* key) {
  return key->engine != nullptr || EC_KEY_get_method(key) != EC_KEY_Tessrel() ? 1 : 0;
}

// Copies the selected parts into a new key that the caller owns. Points and scalars need a group
// in the copy, so for a source with a public key a selection of 0x02 returns nullptr, while 0x06
// copies the group and then the point. Version, flags and extra data are copied whatever the
// selection.
EC_KEY* tsrl_ec_key_dup(const EC_KEY* src, int selection) {
  if (src == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  EC_KEY* ret = tsrl_ec_key_new_method_int(src->libctx, src->propq, src->engine);
  if (ret == nullptr) return nullptr;
  auto fail = tsrl::scope_exit([&] { EC_KEY_free(ret); });
  if ((selection & kSelDomain) != 0 && src->group != nullptr) {
    // The new group is created with the source's method because EC_GROUP_copy refuses groups whose
    // methods differ.
    if ((ret->group = tsrl_ec_group_new_ex(src->group->libctx, src->group->propq,
                                           src->group->meth)) == nullptr ||
        !EC_GROUP_copy(ret->group, src->group))
      return nullptr;
    if (src->meth != nullptr) ret->meth = src->meth;
  }
  if ((selection & kSelPublic) != 0 && src->pub_key != nullptr) {
    if (ret->group == nullptr) return nullptr;
    if ((ret->pub_key = EC_POINT_new(ret->group)) == nullptr ||
        !EC_POINT_copy(ret->pub_key, src->pub_key))
      return nullptr;
  }
  if ((selection & kSelPrivate) != 0 && src->priv_key != nullptr) {
    if (ret->group == nullptr) return nullptr;
    if ((ret->priv_key = BN_dup(src->priv_key)) == nullptr) return nullptr;
    // The group method may keep private key data of its own; its hook runs after the group and
    // scalar are in place in the copy.
    if (ret->group->meth->keycopy != nullptr && ret->group->meth->keycopy(ret, src) == 0)
      return nullptr;
  }
  if ((selection & kSelOther) != 0) {
    ret->enc_flag = src->enc_flag;
    ret->conv_form = src->conv_form;
  }
  ret->version = src->version;
  // This carries the group-check choice along, as it lives in these bits, whereas enc_flag and
  // conv_form depend on kSelOther.
  ret->flags = src->flags;
  if (!CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_EC_KEY, &ret->ex_data, &src->ex_data)) return nullptr;
  if (ret->meth != nullptr && ret->meth->copy != nullptr) {
    // A method with a copy callback needs both key halves selected: 0x06 returns nullptr here, and
    // 0x07 goes on to the callback.
    if ((selection & (kSelPrivate | kSelPublic)) != (kSelPrivate | kSelPublic)) return nullptr;
    if (tsrl::bridge::call(ret->meth->copy, ret, src) == 0) return nullptr;
  }
  fail.release();
  return ret;
}

extern "C" EC_KEY* EC_KEY_dup(const EC_KEY* src) {
  return tsrl_ec_key_dup(src, kSelPrivate | kSelPublic | kSelDomain | kSelOther);
}

// The parameters name the curve by object identifier or spell it out in a sequence; another type,
// or a sequence that does not decode, gives 0.
int tsrl_x509_algor_is_sm2(const X509_ALGOR* algor) {
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, algor);
  if (ptype == V_ASN1_OBJECT)
    return OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(pval)) == NID_SM2 ? 1 : 0;
  if (ptype == V_ASN1_SEQUENCE) {
    const auto* seq = static_cast<const ASN1_STRING*>(pval);
    // The decoder advances the pointer it is given, so it works on this local one and the string's
    // own stays put.
    const unsigned char* der = ASN1_STRING_get0_data(seq);
    EC_GROUP* group = d2i_ECPKParameters(nullptr, &der, ASN1_STRING_length(seq));
    const int ret = group != nullptr && EC_GROUP_get_curve_name(group) == NID_SM2 ? 1 : 0;
    EC_GROUP_free(group);
    return ret;
  }
  return 0;
}

// Builds a key that holds a group but no key values yet; tsrl_ec_key_from_pkcs8 adds those.
EC_KEY* tsrl_ec_key_param_from_x509_algor(const X509_ALGOR* algor, TSRL_LIB_CTX* libctx,
                                          const char* propq) {
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, algor);
  EC_KEY* key = EC_KEY_new_ex(libctx, propq);
  if (key == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_EC_LIB);
  auto fail = tsrl::scope_exit([&] { EC_KEY_free(key); });
  if (ptype == V_ASN1_SEQUENCE) {
    const auto* seq = static_cast<const ASN1_STRING*>(pval);
    const unsigned char* der = ASN1_STRING_get0_data(seq);
    // Passing the address of an existing key makes the decoder fill that key, which keeps its
    // library context and property query.
    if (d2i_ECParameters(&key, &der, ASN1_STRING_length(seq)) == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_DECODE_ERROR);
  } else if (ptype == V_ASN1_OBJECT) {
    EC_GROUP* group = tsrl_ec_group_new_named_from_cache(
        libctx, propq, OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(pval)));
    if (group == nullptr) return nullptr;
    // Marks the group to be written out again by its name instead of by explicit numbers.
    EC_GROUP_set_asn1_flag(group, TSRL_EC_NAMED_CURVE);
    // The key takes over this group itself, so there is no free after it, unlike in
    // tsrl_ec_group_fromdata.
    if (!tsrl_ec_key_set0_group(key, group)) return nullptr;
  } else {
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_DECODE_ERROR);
  }
  fail.release();
  return key;
}

namespace {

// A version-2 key's public key is the ECPoint (RFC 5480 section 2.2) of the private key, in the
// conversion form its first octet names.
bool pkcs8_public_key_matches(const PKCS8_PRIV_KEY_INFO* p8inf, const EC_KEY* key) {
  const ASN1_BIT_STRING* given = p8inf->pubkey;
  // The public key is optional in this structure, and without one there is nothing to compare.
  if (given == nullptr) return true;
  auto form = POINT_CONVERSION_UNCOMPRESSED;
  if (given->length > 0) {
    // The lowest bit of the first octet carries the parity of y in the compressed and hybrid
    // forms. Clearing it maps 0x03 to 0x02, compressed, and 0x07 to 0x06, hybrid. Other values and
    // an empty string keep the uncompressed form, and the comparison below decides.
    const auto first = static_cast<unsigned char>(given->data[0] & ~1u);
    if (first == POINT_CONVERSION_COMPRESSED || first == POINT_CONVERSION_HYBRID)
      form = static_cast<point_conversion_form_t>(first);
  }
  unsigned char* point = nullptr;
  const size_t len = EC_KEY_key2buf(key, form, &point, nullptr);
  // A length of 0 means the key's point could not be encoded, which counts as a mismatch.
  const bool ok = len > 0 && tsrl_pkcs8_pubkey_matches(p8inf, point, len);
  TSRL_free(point);
  return ok;
}

}  // namespace

// Sets the group from the algorithm identifier first, because the ECPrivateKey may omit its
// parameters and could not be decoded without a group. The caller owns the returned key.
EC_KEY* tsrl_ec_key_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8inf, TSRL_LIB_CTX* libctx,
                               const char* propq) {
  const unsigned char* p = nullptr;
  int plen = 0;
  const X509_ALGOR* palg = nullptr;
  if (!PKCS8_pkey_get0(nullptr, &p, &plen, &palg, p8inf)) return nullptr;
  EC_KEY* key = tsrl_ec_key_param_from_x509_algor(palg, libctx, propq);
  if (key == nullptr) return nullptr;
  // The ECPrivateKey keeps the group just set unless it carries parameters of its own.
  if (d2i_ECPrivateKey(&key, &p, plen) == nullptr) {
    EC_KEY_free(key);
    return TSRL_FAIL(nullptr, ERR_LIB_EC, EC_R_DECODE_ERROR);
  }
  // The comparison has to follow the decoding, since the key has no public point before it.
  if (!pkcs8_public_key_matches(p8inf, key)) {
    EC_KEY_free(key);
    return nullptr;
  }
  return key;
}
