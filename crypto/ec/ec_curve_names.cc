// Curve names: the 82 short names of the built-in curves and the 15 NIST aliases. Lookups are
// linear scans in table order; the first matching row wins.
#include <cstring>

#include "crypto/ec/ec_curve_local.h"
#include "internal/ec_curves.h"
#include "tessrel/o_str.h"
#include "tessrel/object_ids.h"

namespace {

#include "ec_curve_names.inc"

static_assert(sizeof(kCurveNames) / sizeof(kCurveNames[0]) == tsrl::ec::kBuiltinCurves);

// FIPS 186-4 appendix D names of the NIST curves.
constexpr EcCurveName kNistNames[] = {
    {"B-163", NID_sect163r2},  {"B-233", NID_sect233r1},  {"B-283", NID_sect283r1},
    {"B-409", NID_sect409r1},  {"B-571", NID_sect571r1},  {"K-163", NID_sect163k1},
    {"K-233", NID_sect233k1},  {"K-283", NID_sect283k1},  {"K-409", NID_sect409k1},
    {"K-571", NID_sect571k1},  {"P-192", NID_prime192v1}, {"P-224", NID_secp224r1},
    {"P-256", NID_prime256v1}, {"P-384", NID_secp384r1},  {"P-521", NID_secp521r1},
};

}  // namespace

extern "C" const char* TSRL_EC_curve_nid2name(int nid) {
  if (nid <= 0) return nullptr;
  for (const auto& row : kCurveNames)
    if (row.nid == nid) return row.name;
  return nullptr;
}

const char* tsrl_ec_curve_nid2nist_int(int nid) {
  for (const auto& row : kNistNames)
    if (row.nid == nid) return row.name;
  return nullptr;
}

int tsrl_ec_curve_nist2nid_int(const char* name) {
  if (name == nullptr) return 0;
  for (const auto& row : kNistNames)
    if (std::strcmp(row.name, name) == 0) return row.nid;
  return 0;
}

int tsrl_ec_curve_name2nid(const char* name) {
  if (name == nullptr) return 0;
  // NIST aliases count case; the curve names do not.
  if (const int nid = tsrl_ec_curve_nist2nid_int(name); nid != 0) return nid;
  for (const auto& row : kCurveNames)
    if (TESSREL_strcasecmp(row.name, name) == 0) return row.nid;
  return 0;
}

extern "C" const char* EC_curve_nid2nist(int nid) { return tsrl_ec_curve_nid2nist_int(nid); }

extern "C" int EC_curve_nist2nid(const char* name) { return tsrl_ec_curve_nist2nid_int(name); }
