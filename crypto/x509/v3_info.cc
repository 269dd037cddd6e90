// Authority and subject information access (RFC 5280 sections 4.2.2.1 and 4.2.2.2): the access
// description and the SEQUENCE OF it both extensions hold, their list forms and records.
#include <cstddef>
#include <cstring>
#include <utility>

#include "crypto/x509/v3_methods.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

// Describes, prints and parses lists of access descriptions, each an access method OID with a
// GENERAL_NAME location. The ASN.1 items built from the templates drive allocation, freeing and
// DER coding, and the typed functions for these are casts around the generic item calls. For text,
// i2v_AUTHORITY_INFO_ACCESS turns a list into name and value entries and v2i_AUTHORITY_INFO_ACCESS
// builds a list from such entries, both leaving the location to the GENERAL_NAME functions. The
// two records at the end differ only in their NID.
constexpr ASN1_TEMPLATE kAccessFields[] = {
    {0, 0, offsetof(ACCESS_DESCRIPTION, method), "method", ASN1_OBJECT_it},
    {0, 0, offsetof(ACCESS_DESCRIPTION, location), "location", GENERAL_NAME_it},
};

// Tag and offset are 0 because the list is the whole value, not a field inside a structure.
constexpr ASN1_TEMPLATE kInfoAccessTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "AuthorityInfoAccess",
                                               ACCESS_DESCRIPTION_it};

// Gives X509V3_conf_free the void* signature that TESSREL_sk_pop_free calls.
void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

constexpr char kMethodSeparator[] = " - ";

// Each location as i2v_GENERAL_NAME lists it, its name led by the access method's text:
// "CA Issuers - URI:http://...".
TESSREL_STACK* i2v_AUTHORITY_INFO_ACCESS(X509V3_EXT_METHOD* method, AUTHORITY_INFO_ACCESS* ainfo,
                                         TESSREL_STACK* ret) {
  // Remembers the caller's list so that fail frees only a list made here; entries already added to
  // a caller's list stay in it.
  TESSREL_STACK* const given = ret;
  auto fail = [&] {
    if (ret != given) TESSREL_sk_pop_free(ret, conf_free);
    return nullptr;
  };
  for (int i = 0; i < TESSREL_sk_num(ainfo); ++i) {
    const auto* desc = static_cast<const ACCESS_DESCRIPTION*>(TESSREL_sk_value(ainfo, i));
    // With ret null the first call makes the list, and later calls append to it.
    TESSREL_STACK* tret = i2v_GENERAL_NAME(method, desc->location, ret);
    if (tret == nullptr) {
      ERR_raise(ERR_LIB_X509V3, ERR_R_ASN1_LIB);
      return fail();
    }
    ret = tret;
    // The entry just added is the last one, and its name is what gets the method prefix.
    auto* vtmp = static_cast<CONF_VALUE*>(TESSREL_sk_value(ret, TESSREL_sk_num(ret) - 1));
    char objtmp[80];
    i2t_ASN1_OBJECT(objtmp, sizeof(objtmp), desc->method);
    // The 1 is for the terminator: "CA Issuers", " - " and "URI" need 10 + 3 + 3 + 1 = 17 bytes.
    const size_t size =
        std::strlen(objtmp) + std::strlen(kMethodSeparator) + std::strlen(vtmp->name) + 1;
    auto* name = static_cast<char*>(TSRL_malloc(size));
    if (name == nullptr) return fail();
    TESSREL_strlcpy(name, objtmp, size);
    TESSREL_strlcat(name, kMethodSeparator, size);
    TESSREL_strlcat(name, vtmp->name, size);
    // The old name can go only now, after its text has been copied into the new one.
    TSRL_free(vtmp->name);
    vtmp->name = name;
  }
  // An empty ainfo with no list given still yields an empty list, because null would read as
  // failure.
  if (ret == nullptr && TESSREL_sk_num(ainfo) == 0) return TESSREL_sk_new_null();
  return ret;
}

void descriptions_free(AUTHORITY_INFO_ACCESS* ainfo) {
  TESSREL_sk_pop_free(
      ainfo, [](void* d) { ACCESS_DESCRIPTION_free(static_cast<ACCESS_DESCRIPTION*>(d)); });
}

// Entries "method;type = location", for example "caIssuers;URI = http://...".
AUTHORITY_INFO_ACCESS* v2i_AUTHORITY_INFO_ACCESS(X509V3_EXT_METHOD* method, X509V3_CTX* ctx,
                                                 TESSREL_STACK* nval) {
  AUTHORITY_INFO_ACCESS* ainfo = TESSREL_sk_new_reserve(nullptr, TESSREL_sk_num(nval));
  if (ainfo == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  // Each early return below drops the partial list together with the descriptions pushed so far.
  auto release = tsrl::scope_exit([&ainfo] { descriptions_free(ainfo); });
  for (int i = 0; i < TESSREL_sk_num(nval); ++i) {
    const auto* cnf = static_cast<const CONF_VALUE*>(TESSREL_sk_value(nval, i));
    ACCESS_DESCRIPTION* acc = ACCESS_DESCRIPTION_new();
    if (acc == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    // Pushed before it is filled, so that the guard also frees a half-built description; only a
    // failed push has to free acc by hand.
    if (!TESSREL_sk_push(ainfo, acc)) {
      ACCESS_DESCRIPTION_free(acc);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
    }
    // The name splits at its first semicolon: "caIssuers;URI" gives the method "caIssuers", 9
    // characters, and the location type "URI". A missing name or semicolon is a syntax error.
    const char* semi = cnf->name != nullptr ? std::strchr(cnf->name, ';') : nullptr;
    if (semi == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_SYNTAX);
    // A borrowed view: name points into cnf's own string and value is shared with it, so ctmp's
    // members must not be freed.
    CONF_VALUE ctmp{};
    ctmp.name = const_cast<char*>(semi + 1);
    ctmp.value = cnf->value;
    // Fills the location that came with the new description instead of making a separate
    // GENERAL_NAME.
    if (v2i_GENERAL_NAME_ex(acc->location, method, ctx, &ctmp, 0) == nullptr) return nullptr;
    tsrl::Owned<char> objtmp(TSRL_strndup(cnf->name, static_cast<size_t>(semi - cnf->name)));
    if (objtmp == nullptr) return nullptr;
    // Releases the object held so far before it is overwritten. If OBJ_txt2obj then fails, method
    // is already null when the guard frees the description.
    ASN1_OBJECT_free(acc->method);
    // The 0 lets OBJ_txt2obj take registered names as well as dotted numbers.
    if ((acc->method = OBJ_txt2obj(objtmp.get(), 0)) == nullptr)
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_BAD_OBJECT, "value=%s", objtmp.get());
  }
  // Clearing ainfo hands the list to the caller and leaves the guard nothing to free.
  return std::exchange(ainfo, nullptr);
}

}  // namespace

extern "C" const ASN1_ITEM* ACCESS_DESCRIPTION_it(void) {
  // The 2 is the number of rows in kAccessFields, whose order is the encoding order: method, then
  // location.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,        V_ASN1_SEQUENCE,     kAccessFields, 2, nullptr,
      sizeof(ACCESS_DESCRIPTION), "ACCESS_DESCRIPTION"};
  return &kItem;
}

extern "C" const ASN1_ITEM* AUTHORITY_INFO_ACCESS_it(void) {
  // No structure size is given, since the value is the stack itself, described by the single
  // template.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_PRIMITIVE, -1, &kInfoAccessTemplate, 0, nullptr, 0, "AUTHORITY_INFO_ACCESS"};
  return &kItem;
}

extern "C" ACCESS_DESCRIPTION* ACCESS_DESCRIPTION_new(void) {
  return reinterpret_cast<ACCESS_DESCRIPTION*>(ASN1_item_new(ACCESS_DESCRIPTION_it()));
}

extern "C" void ACCESS_DESCRIPTION_free(ACCESS_DESCRIPTION* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), ACCESS_DESCRIPTION_it());
}

extern "C" ACCESS_DESCRIPTION* d2i_ACCESS_DESCRIPTION(ACCESS_DESCRIPTION** a,
                                                      const unsigned char** in, long len) {
  return reinterpret_cast<ACCESS_DESCRIPTION*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, ACCESS_DESCRIPTION_it()));
}

extern "C" int i2d_ACCESS_DESCRIPTION(const ACCESS_DESCRIPTION* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, ACCESS_DESCRIPTION_it());
}

extern "C" AUTHORITY_INFO_ACCESS* AUTHORITY_INFO_ACCESS_new(void) {
  return reinterpret_cast<AUTHORITY_INFO_ACCESS*>(ASN1_item_new(AUTHORITY_INFO_ACCESS_it()));
}

extern "C" void AUTHORITY_INFO_ACCESS_free(AUTHORITY_INFO_ACCESS* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), AUTHORITY_INFO_ACCESS_it());
}

extern "C" AUTHORITY_INFO_ACCESS* d2i_AUTHORITY_INFO_ACCESS(AUTHORITY_INFO_ACCESS** a,
                                                            const unsigned char** in, long len) {
  return reinterpret_cast<AUTHORITY_INFO_ACCESS*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, AUTHORITY_INFO_ACCESS_it()));
}

extern "C" int i2d_AUTHORITY_INFO_ACCESS(const AUTHORITY_INFO_ACCESS* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, AUTHORITY_INFO_ACCESS_it());
}

// Writes the method alone, without the location; the result is a constant, not a byte count.
extern "C" int i2a_ACCESS_DESCRIPTION(BIO* bp, const ACCESS_DESCRIPTION* a) {
  (void)i2a_ASN1_OBJECT(bp, a->method);
  return 2;
}

// One conversion set serves both records, as both extensions hold the same type.
constexpr tsrl::v3::Conversions kInfoAccess = {.i2v = tsrl::v3::i2v<i2v_AUTHORITY_INFO_ACCESS>,
                                               .v2i = tsrl::v3::v2i<v2i_AUTHORITY_INFO_ACCESS>};
constexpr X509V3_EXT_METHOD tsrl_v3_info = tsrl::v3::item_method(
    NID_authorityInfoAccess, X509V3_EXT_MULTILINE, AUTHORITY_INFO_ACCESS_it, kInfoAccess);
constexpr X509V3_EXT_METHOD tsrl_v3_sinfo = tsrl::v3::item_method(
    NID_subjectInfoAccess, X509V3_EXT_MULTILINE, AUTHORITY_INFO_ACCESS_it, kInfoAccess);
