// The reason tables of the core libraries and their loaders. The rows come from each library's
// data file in crypto/err/reasons (tools/gen_reasons.py), first row first: a loader probes with
// it to see whether its table is already registered.
#include "crypto/err/err_local.h"
#include "internal/err.h"

namespace {

using tsrl::err::reason_table;
using tsrl::err::ReasonRow;

// Puts the reason texts of the core libraries into the shared error string table, one library at a
// time and on demand. Each row list is compiled in and joined with its library number by
// reason_table, which yields the array of packed codes and texts that the library's loader passes
// to load_if_missing. That helper looks up the first code and registers the array only when the
// lookup finds nothing. The functions with C linkage at the end forward to the internal loaders.
// The only state that changes is the hash table behind ERR_load_strings_const, so nothing here
// records what has been loaded.
constexpr ReasonRow kAsn1Rows[] = {
#include "reasons/asn1.inc"
};
// An included list must supply at least one row, because standard C++ takes the size of such an
// array from its initializers and allows no array of size zero. A library without reasons
// therefore needs a hand-written table holding just the end row, as kBufStrings does.
constexpr ReasonRow kAsyncRows[] = {
#include "reasons/async.inc"
};
constexpr ReasonRow kBioRows[] = {
#include "reasons/bio.inc"
};
constexpr ReasonRow kCmpRows[] = {
#include "reasons/cmp.inc"
};
constexpr ReasonRow kCmsRows[] = {
#include "reasons/cms.inc"
};
constexpr ReasonRow kCompRows[] = {
#include "reasons/comp.inc"
};
constexpr ReasonRow kConfRows[] = {
#include "reasons/conf.inc"
};
constexpr ReasonRow kCryptoRows[] = {
#include "reasons/crypto.inc"
};
constexpr ReasonRow kCtRows[] = {
#include "reasons/ct.inc"
};
constexpr ReasonRow kDhRows[] = {
#include "reasons/dh.inc"
};
constexpr ReasonRow kDsaRows[] = {
#include "reasons/dsa.inc"
};
constexpr ReasonRow kDsoRows[] = {
#include "reasons/dso.inc"
};
constexpr ReasonRow kEcRows[] = {
#include "reasons/ec.inc"
};
constexpr ReasonRow kEngineRows[] = {
#include "reasons/engine.inc"
};
constexpr ReasonRow kEvpRows[] = {
#include "reasons/evp.inc"
};
constexpr ReasonRow kHttpRows[] = {
#include "reasons/http.inc"
};
constexpr ReasonRow kObjRows[] = {
#include "reasons/obj.inc"
};
constexpr ReasonRow kPkcs12Rows[] = {
#include "reasons/pkcs12.inc"
};
constexpr ReasonRow kPkcs7Rows[] = {
#include "reasons/pkcs7.inc"
};
constexpr ReasonRow kPropRows[] = {
#include "reasons/prop.inc"
};
constexpr ReasonRow kProvRows[] = {
#include "reasons/prov.inc"
};
constexpr ReasonRow kRandRows[] = {
#include "reasons/rand.inc"
};
constexpr ReasonRow kCrmfRows[] = {
#include "reasons/crmf.inc"
};
constexpr ReasonRow kEssRows[] = {
#include "reasons/ess.inc"
};
constexpr ReasonRow kTsRows[] = {
#include "reasons/ts.inc"
};
constexpr ReasonRow kOcspRows[] = {
#include "reasons/ocsp.inc"
};
constexpr ReasonRow kSslRows[] = {
#include "reasons/ssl.inc"
};
constexpr ReasonRow kUiRows[] = {
#include "reasons/ui.inc"
};
constexpr ReasonRow kX509Rows[] = {
#include "reasons/x509.inc"
};
constexpr ReasonRow kX509v3Rows[] = {
#include "reasons/x509v3.inc"
};

// The library number has to be in the codes already: ERR_load_strings_const inserts rows as they
// are, while ERR_load_strings would write the number into each row, which constant data does not
// allow. Lookups use ERR_PACK(lib, 0, reason), so the codes must have that form, and a row with
// code 0 must end the array because the insert loop stops only there. The hash table keeps
// pointers to these rows, so they need static storage. Being constexpr, they are also ready before
// any dynamic initializer runs.
constexpr auto kAsn1Strings = reason_table(ERR_LIB_ASN1, kAsn1Rows);
constexpr auto kAsyncStrings = reason_table(ERR_LIB_ASYNC, kAsyncRows);
// The library constant and the row array must belong together. The compiler accepts any pairing,
// and a wrong one would register the texts under another library's codes.
constexpr auto kBioStrings = reason_table(ERR_LIB_BIO, kBioRows);
constexpr auto kCmsStrings = reason_table(ERR_LIB_CMS, kCmsRows);
constexpr auto kCompStrings = reason_table(ERR_LIB_COMP, kCompRows);
constexpr auto kConfStrings = reason_table(ERR_LIB_CONF, kConfRows);
constexpr auto kCryptoStrings = reason_table(ERR_LIB_CRYPTO, kCryptoRows);
constexpr auto kCtStrings = reason_table(ERR_LIB_CT, kCtRows);
constexpr auto kDhStrings = reason_table(ERR_LIB_DH, kDhRows);
constexpr auto kDsaStrings = reason_table(ERR_LIB_DSA, kDsaRows);
constexpr auto kDsoStrings = reason_table(ERR_LIB_DSO, kDsoRows);
constexpr auto kEcStrings = reason_table(ERR_LIB_EC, kEcRows);
constexpr auto kEngineStrings = reason_table(ERR_LIB_ENGINE, kEngineRows);
constexpr auto kRandStrings = reason_table(ERR_LIB_RAND, kRandRows);
constexpr auto kEvpStrings = reason_table(ERR_LIB_EVP, kEvpRows);
constexpr auto kHttpStrings = reason_table(ERR_LIB_HTTP, kHttpRows);
constexpr auto kObjStrings = reason_table(ERR_LIB_OBJ, kObjRows);
constexpr auto kPkcs12Strings = reason_table(ERR_LIB_PKCS12, kPkcs12Rows);
constexpr auto kPkcs7Strings = reason_table(ERR_LIB_PKCS7, kPkcs7Rows);
constexpr auto kPropStrings = reason_table(ERR_LIB_PROP, kPropRows);
constexpr auto kProvStrings = reason_table(ERR_LIB_PROV, kProvRows);
constexpr auto kCrmfStrings = reason_table(ERR_LIB_CRMF, kCrmfRows);
constexpr auto kEssStrings = reason_table(ERR_LIB_ESS, kEssRows);
constexpr auto kTsStrings = reason_table(ERR_LIB_TS, kTsRows);
constexpr auto kCmpStrings = reason_table(ERR_LIB_CMP, kCmpRows);
constexpr auto kOcspStrings = reason_table(ERR_LIB_OCSP, kOcspRows);
constexpr auto kSslStrings = reason_table(ERR_LIB_SSL, kSslRows);
constexpr auto kUiStrings = reason_table(ERR_LIB_UI, kUiRows);
constexpr auto kX509Strings = reason_table(ERR_LIB_X509, kX509Rows);
// X509 and X509V3 register under separate library numbers, so the same reason number may appear in
// both lists without one text replacing the other.
constexpr auto kX509v3Strings = reason_table(ERR_LIB_X509V3, kX509v3Rows);
// The memory-buffer library has no reasons of its own.
constexpr ERR_STRING_DATA kBufStrings[] = {{0, nullptr}};

// Takes the presence of the first row as proof that the whole table is registered, so a repeated
// call normally costs one lookup. The lookup itself creates the hash table if this is its first
// use. Check and load take the string lock separately, so two threads may both find the row
// missing and both load; they then insert the same static rows.
int load_if_missing(const ERR_STRING_DATA* table) {
  // The first row's reason must not equal a common reason, because ERR_reason_error_string falls
  // back to library 0. With reason 100 in the first row, it tries ERR_PACK(lib, 0, 100) and then
  // ERR_PACK(0, 0, 100); a hit on the second would leave this table unloaded.
  if (ERR_reason_error_string(table[0].error) == nullptr) ERR_load_strings_const(table);
  // The result is 1 on both paths and does not reflect what ERR_load_strings_const returned, for
  // instance its 0 once err_strings_cleanup has run.
  return 1;
}

}  // namespace

int tsrl_err_load_ASN1_strings() { return load_if_missing(kAsn1Strings.data()); }
int tsrl_err_load_ASYNC_strings() { return load_if_missing(kAsyncStrings.data()); }
int tsrl_err_load_BIO_strings() { return load_if_missing(kBioStrings.data()); }
// The probe here is code 0, which is never stored because insertion stops at it. Each call
// therefore reaches ERR_load_strings_const, which registers the library names and common reasons
// and then adds no rows from this table.
int tsrl_err_load_BUF_strings() { return load_if_missing(kBufStrings); }
int tsrl_err_load_CMP_strings() { return load_if_missing(kCmpStrings.data()); }
int tsrl_err_load_CMS_strings() { return load_if_missing(kCmsStrings.data()); }
int tsrl_err_load_COMP_strings() { return load_if_missing(kCompStrings.data()); }
int tsrl_err_load_CONF_strings() { return load_if_missing(kConfStrings.data()); }
int tsrl_err_load_CRYPTO_strings() { return load_if_missing(kCryptoStrings.data()); }
int tsrl_err_load_CT_strings() { return load_if_missing(kCtStrings.data()); }
int tsrl_err_load_DH_strings() { return load_if_missing(kDhStrings.data()); }
int tsrl_err_load_DSA_strings() { return load_if_missing(kDsaStrings.data()); }
int tsrl_err_load_DSO_strings() { return load_if_missing(kDsoStrings.data()); }
int tsrl_err_load_EC_strings() { return load_if_missing(kEcStrings.data()); }
int tsrl_err_load_ENGINE_strings() { return load_if_missing(kEngineStrings.data()); }
int tsrl_err_load_EVP_strings() { return load_if_missing(kEvpStrings.data()); }
int tsrl_err_load_HTTP_strings() { return load_if_missing(kHttpStrings.data()); }
int tsrl_err_load_OBJ_strings() { return load_if_missing(kObjStrings.data()); }
int tsrl_err_load_PKCS12_strings() { return load_if_missing(kPkcs12Strings.data()); }
int tsrl_err_load_PKCS7_strings() { return load_if_missing(kPkcs7Strings.data()); }
int tsrl_err_load_PROP_strings() { return load_if_missing(kPropStrings.data()); }
int tsrl_err_load_PROV_strings() { return load_if_missing(kProvStrings.data()); }
int tsrl_err_load_RAND_strings() { return load_if_missing(kRandStrings.data()); }
int tsrl_err_load_CRMF_strings() { return load_if_missing(kCrmfStrings.data()); }
int tsrl_err_load_ESS_strings() { return load_if_missing(kEssStrings.data()); }
int tsrl_err_load_TS_strings() { return load_if_missing(kTsStrings.data()); }
int tsrl_err_load_OCSP_strings() { return load_if_missing(kOcspStrings.data()); }
int tsrl_err_load_SSL_strings() { return load_if_missing(kSslStrings.data()); }
int tsrl_err_load_UI_strings() { return load_if_missing(kUiStrings.data()); }
int tsrl_err_load_X509_strings() { return load_if_missing(kX509Strings.data()); }
int tsrl_err_load_X509V3_strings() { return load_if_missing(kX509v3Strings.data()); }

extern "C" {

// Unlike the loaders that go through load_if_missing, this one inserts its rows on every call and
// returns 0 when the string table cannot be set up. CMP, CT, DSO, HTTP, PKCS12, PKCS7, PROP, PROV,
// CRMF and ESS have an internal loader but no wrapper in this block.
int ERR_load_ERR_strings() { return tsrl_err_load_ERR_strings(); }
int ERR_load_ASN1_strings() { return tsrl_err_load_ASN1_strings(); }
int ERR_load_ASYNC_strings() { return tsrl_err_load_ASYNC_strings(); }
int ERR_load_BIO_strings() { return tsrl_err_load_BIO_strings(); }
int ERR_load_BUF_strings() { return tsrl_err_load_BUF_strings(); }
int ERR_load_COMP_strings() { return tsrl_err_load_COMP_strings(); }
int ERR_load_CONF_strings() { return tsrl_err_load_CONF_strings(); }
int ERR_load_CRYPTO_strings() { return tsrl_err_load_CRYPTO_strings(); }
int ERR_load_DH_strings() { return tsrl_err_load_DH_strings(); }
int ERR_load_DSA_strings() { return tsrl_err_load_DSA_strings(); }
int ERR_load_ENGINE_strings() { return tsrl_err_load_ENGINE_strings(); }
int ERR_load_EC_strings() { return tsrl_err_load_EC_strings(); }
int ERR_load_EVP_strings() { return tsrl_err_load_EVP_strings(); }
int ERR_load_OBJ_strings() { return tsrl_err_load_OBJ_strings(); }
int ERR_load_RAND_strings() { return tsrl_err_load_RAND_strings(); }
int ERR_load_SSL_strings() { return tsrl_err_load_SSL_strings(); }
int ERR_load_UI_strings() { return tsrl_err_load_UI_strings(); }
int ERR_load_X509_strings() { return tsrl_err_load_X509_strings(); }
int ERR_load_X509V3_strings() { return tsrl_err_load_X509V3_strings(); }
int ERR_load_CMS_strings() { return tsrl_err_load_CMS_strings(); }
int ERR_load_TS_strings() { return tsrl_err_load_TS_strings(); }
int ERR_load_OCSP_strings() { return tsrl_err_load_OCSP_strings(); }
// The key-derivation library has no table of its own.
int ERR_load_KDF_strings() { return 1; }

}  // extern "C"
