// The parameter record as typed parameters, both ways, and its text form.
#include <initializer_list>

#include "internal/ffc.h"
#include "internal/params.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/params.h"

namespace {

// Converts a domain record to and from keyed parameters and prints it as indented text. Reading
// applies a named group first and then the single settings, and installs the explicit numbers
// last, so these override the group's. Writing emits the numbers, seed, group and digest names
// only when present, but the indexes, counter and validation flags unconditionally. The key
// strings must agree in both directions for a record to survive the round trip.
constexpr unsigned kMaxIndent = 128;

// Each present integer read into a new number; 0 on a read failure.
[[nodiscard]] bool read_bn(const TSRL_PARAM* params, const char* key, BIGNUM** out) {
  const TSRL_PARAM* prm = TSRL_PARAM_locate_const(params, key);
  return prm == nullptr || TSRL_PARAM_get_BN(prm, out) != 0;
}

}  // namespace

// Absent keys are not errors. Numbers are collected in locals and handed over at the end, while
// the group, indexes, seed, flags and digest are applied as they are read, so a later failure
// leaves those earlier changes in the record.
int tsrl_ffc_params_fromdata(FFC_PARAMS* ffc, const TSRL_PARAM* params) {
  if (ffc == nullptr) return 0;
  BIGNUM* p = nullptr;
  BIGNUM* q = nullptr;
  BIGNUM* g = nullptr;
  BIGNUM* j = nullptr;
  // Until the hand-over the locals own what was read, so each failing exit must go through here;
  // numbers not yet read are null, which BN_free accepts.
  auto fail = [&] {
    BN_free(p);
    BN_free(q);
    BN_free(g);
    BN_free(j);
    return 0;
  };
  if (const TSRL_PARAM* prm = TSRL_PARAM_locate_const(params, "group"); prm != nullptr) {
    if (prm->data_type != TSRL_PARAM_UTF8_STRING || prm->data == nullptr) return fail();
    const FFC_NAMED_GROUP* group =
        tsrl_ffc_name_to_dh_named_group(static_cast<const char*>(prm->data));
    if (group == nullptr || !tsrl_ffc_named_group_set(ffc, group)) return fail();
  }
  if (!read_bn(params, "p", &p) || !read_bn(params, "q", &q) || !read_bn(params, "g", &g))
    return fail();
  int v = 0;
  if (const TSRL_PARAM* prm = TSRL_PARAM_locate_const(params, "gindex"); prm != nullptr) {
    if (!TSRL_PARAM_get_int(prm, &v)) return fail();
    ffc->gindex = v;
  }
  if (const TSRL_PARAM* prm = TSRL_PARAM_locate_const(params, "pcounter"); prm != nullptr) {
    if (!TSRL_PARAM_get_int(prm, &v)) return fail();
    ffc->pcounter = v;
  }
  if (!read_bn(params, "j", &j)) return fail();
  if (const TSRL_PARAM* prm = TSRL_PARAM_locate_const(params, "hindex"); prm != nullptr) {
    if (!TSRL_PARAM_get_int(prm, &v)) return fail();
    ffc->h = v;
  }
  if (const TSRL_PARAM* prm = TSRL_PARAM_locate_const(params, "seed"); prm != nullptr) {
    if (prm->data_type != TSRL_PARAM_OCTET_STRING ||
        !tsrl_ffc_params_set_seed(ffc, static_cast<const unsigned char*>(prm->data),
                                  prm->data_size))
      return fail();
  }
  struct Flag {
    const char* key;
    unsigned bit;
  };
  for (const Flag f : {Flag{"validate-pq", FFC_PARAM_FLAG_VALIDATE_PQ},
                       Flag{"validate-g", FFC_PARAM_FLAG_VALIDATE_G},
                       Flag{"validate-legacy", FFC_PARAM_FLAG_VALIDATE_LEGACY}}) {
    // A missing flag key keeps the record's current bit; a present one sets the bit for any
    // non-zero value and clears it for 0.
    if (const TSRL_PARAM* prm = TSRL_PARAM_locate_const(params, f.key); prm != nullptr) {
      if (!TSRL_PARAM_get_int(prm, &v)) return fail();
      tsrl_ffc_params_enable_flags(ffc, f.bit, v);
    }
  }
  if (const TSRL_PARAM* prm = TSRL_PARAM_locate_const(params, "digest"); prm != nullptr) {
    if (prm->data_type != TSRL_PARAM_UTF8_STRING) return fail();
    const char* props = nullptr;
    // The properties are looked at only when a digest is named; without them the stored property
    // string becomes null.
    if (const TSRL_PARAM* pp = TSRL_PARAM_locate_const(params, "properties"); pp != nullptr) {
      if (pp->data_type != TSRL_PARAM_UTF8_STRING) return fail();
      props = static_cast<const char*>(pp->data);
    }
    // The record keeps these pointers into the parameter data, which must therefore stay alive as
    // long as the record uses them.
    tsrl_ffc_set_digest(ffc, static_cast<const char*>(prm->data), props);
  }
  // Ownership passes here, after the last step that can fail. Absent p, q or g are null and keep
  // what the group supplied, whereas an absent j clears the held one.
  tsrl_ffc_params_set0_pqg(ffc, p, q, g);
  tsrl_ffc_params_set0_j(ffc, j);
  return 1;
}

int tsrl_ffc_params_todata(const FFC_PARAMS* ffc, TSRL_PARAM_BLD* bld, TSRL_PARAM* params) {
  if (ffc == nullptr) return 0;
  struct Number {
    const char* key;
    const BIGNUM* bn;
  };
  for (const Number n :
       {Number{"p", ffc->p}, Number{"q", ffc->q}, Number{"g", ffc->g}, Number{"j", ffc->j}})
    if (n.bn != nullptr && !tsrl_param_build_set_bn(bld, params, n.key, n.bn)) return 0;
  if (!tsrl_param_build_set_int(bld, params, "gindex", ffc->gindex) ||
      !tsrl_param_build_set_int(bld, params, "pcounter", ffc->pcounter) ||
      !tsrl_param_build_set_int(bld, params, "hindex", ffc->h))
    return 0;
  if (ffc->seed != nullptr && !tsrl_param_build_set_octet_string(bld, params, "seed", ffc->seed,
                                                                 static_cast<size_t>(ffc->seedlen)))
    return 0;
  // A zero nid means no named group; a non-zero one that yields no group name fails the whole
  // export.
  if (ffc->nid != 0) {
    const char* name = tsrl_ffc_named_group_get_name(tsrl_ffc_uid_to_dh_named_group(ffc->nid));
    if (name == nullptr || !tsrl_param_build_set_utf8_string(bld, params, "group", name)) return 0;
  }
  if (!tsrl_param_build_set_int(bld, params, "validate-pq",
                                (ffc->flags & FFC_PARAM_FLAG_VALIDATE_PQ) != 0) ||
      !tsrl_param_build_set_int(bld, params, "validate-g",
                                (ffc->flags & FFC_PARAM_FLAG_VALIDATE_G) != 0) ||
      !tsrl_param_build_set_int(bld, params, "validate-legacy",
                                (ffc->flags & FFC_PARAM_FLAG_VALIDATE_LEGACY) != 0))
    return 0;
  if (ffc->mdname != nullptr &&
      !tsrl_param_build_set_utf8_string(bld, params, "digest", ffc->mdname))
    return 0;
  if (ffc->mdprops != nullptr &&
      !tsrl_param_build_set_utf8_string(bld, params, "properties", ffc->mdprops))
    return 0;
  return 1;
}

int tsrl_ffc_params_print(BIO* bp, const FFC_PARAMS* ffc, int indent) {
  struct Number {
    const char* label;
    const BIGNUM* bn;
  };
  for (const Number n : {Number{"prime P:", ffc->p}, Number{"generator G:", ffc->g},
                         Number{"subgroup order Q:", ffc->q}, Number{"subgroup factor:", ffc->j}})
    if (n.bn != nullptr && !ASN1_bn_print(bp, n.label, n.bn, nullptr, indent)) return 0;
  if (ffc->seed != nullptr) {
    if (!BIO_indent(bp, indent, kMaxIndent) || BIO_puts(bp, "seed:") <= 0) return 0;
    for (int i = 0; i < ffc->seedlen; ++i) {
      // A line break comes before bytes 0, 15, 30 and so on: a 20-byte seed prints as one line of
      // 15 and one of 5, with no colon after the last byte.
      if (i % 15 == 0 && (BIO_puts(bp, "\n") <= 0 || !BIO_indent(bp, indent + 4, kMaxIndent)))
        return 0;
      if (BIO_printf(bp, "%02x%s", ffc->seed[i], i + 1 == ffc->seedlen ? "" : ":") <= 0) return 0;
    }
    if (BIO_puts(bp, "\n") <= 0) return 0;
  }
  // The counter is printed unless it is -1, the unset mark; 0 is a real result, meaning that the
  // first candidate was prime.
  if (ffc->pcounter != -1) {
    if (!BIO_indent(bp, indent, kMaxIndent) || BIO_printf(bp, "counter: %d\n", ffc->pcounter) <= 0)
      return 0;
  }
  return 1;
}

// Adds a bit to the selection for each key pushed and keeps the bits already there, so the caller
// must initialise it. A null key is skipped without error.
int tsrl_ffc_key_todata(TSRL_PARAM_BLD* bld, const BIGNUM* pub, const BIGNUM* priv,
                        int* selection) {
  if (pub != nullptr) {
    if (!TSRL_PARAM_BLD_push_BN(bld, "pub", pub)) return 0;
    *selection |= FFC_SELECT_PUBLIC_KEY;
  }
  if (priv != nullptr) {
    if (!TSRL_PARAM_BLD_push_BN(bld, "priv", priv)) return 0;
    *selection |= FFC_SELECT_PRIVATE_KEY;
  }
  return 1;
}
