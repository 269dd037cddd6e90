// Strong Extranet IDs: a versioned list of zone numbers, each with one user identifier of at
// most 64 bytes; added and looked up by zone, built from name/value lists, printed one per line.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"

namespace {

// Keeps a versioned list of zones, each with one user identifier, and reads, prints and searches
// it. The text and unsigned long forms of add and get convert the zone to an ASN1_INTEGER and
// leave the work to SXNET_add_id_INTEGER and SXNET_get_id_INTEGER. Adding looks the zone up first,
// so each zone added this way is unique. For configuration input, sxnet_v2i adds the pairs one by
// one to a list that the first of them creates.
constexpr ASN1_TEMPLATE kIdFields[] = {
    {0, 0, offsetof(SXNETID, zone), "zone", ASN1_INTEGER_it},
    {0, 0, offsetof(SXNETID, user), "user", ASN1_OCTET_STRING_it},
};

constexpr ASN1_TEMPLATE kSxnetFields[] = {
    {0, 0, offsetof(SXNET, version), "version", ASN1_INTEGER_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(SXNET, ids), "ids", SXNETID_it},
};

// Counted in bytes and checked when an identifier is added; decoding through the templates does
// not apply it.
constexpr int kMaxUser = 64;

const SXNETID* id_at(const SXNET* sx, int i) {
  return static_cast<const SXNETID*>(TESSREL_sk_value(sx->ids, i));
}

SXNET* sxnet_v2i(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/, TESSREL_STACK* values) {
  SXNET* sx = nullptr;
  for (int i = 0; i < TESSREL_sk_num(values); ++i) {
    const auto* cnf = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    // The name is the zone and the value is the user; -1 means the user text ends at its NUL. The
    // first successful call creates sx, so an empty list of values returns null.
    if (!SXNET_add_id_asc(&sx, cnf->name, cnf->value, -1)) {
      // Drops the entries added by earlier pairs, so a bad pair leaves no partial list.
      SXNET_free(sx);
      return nullptr;
    }
  }
  return sx;
}

int sxnet_i2r(X509V3_EXT_METHOD* /*method*/, SXNET* sx, BIO* out, int indent) {
  int64_t v = 0;
  // The stored version counts from zero and is shown plus one, so 0 prints as "Version: 1 (0x0)".
  // The upper limit is INT32_MAX - 1 so that v + 1 still fits a 32-bit long.
  if (!ASN1_INTEGER_get_int64(&v, sx->version) || v < INT32_MIN || v > INT32_MAX - 1)
    BIO_printf(out, "%*sVersion: <unsupported>", indent, "");
  else
    // The hexadecimal form is the 32-bit word, as the target's long holds it.
    BIO_printf(out, "%*sVersion: %ld (0x%lX)", indent, "", static_cast<long>(v + 1),
               static_cast<unsigned long>(static_cast<uint32_t>(v)));
  for (int i = 0; i < TESSREL_sk_num(sx->ids); ++i) {
    const SXNETID* id = id_at(sx, i);
    char* zone = i2s_ASN1_INTEGER(nullptr, id->zone);
    if (zone == nullptr) return 0;
    // The line break comes before each entry, so the output does not end with one.
    BIO_printf(out, "\n%*sZone: %s, User: ", indent, "", zone);
    TSRL_free(zone);
    ASN1_STRING_print(out, id->user);
  }
  return 1;
}

}  // namespace

extern "C" const ASN1_ITEM* SXNETID_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kIdFields, 2, nullptr,
                                      sizeof(SXNETID),     "SXNETID"};
  return &kItem;
}

extern "C" const ASN1_ITEM* SXNET_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kSxnetFields, 2, nullptr, sizeof(SXNET), "SXNET"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(SXNETID)
TSRL_ASN1_ITEM_FUNCTIONS(SXNET)

extern "C" int SXNET_add_id_asc(SXNET** psx, const char* zone, const char* user, int userlen) {
  ASN1_INTEGER* izone = s2i_ASN1_INTEGER(nullptr, zone);
  if (izone == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_ERROR_CONVERTING_ZONE);
  // The zone passes to the list only on success, so each failure here has to free it.
  if (!SXNET_add_id_INTEGER(psx, izone, user, userlen)) {
    ASN1_INTEGER_free(izone);
    return 0;
  }
  return 1;
}

extern "C" int SXNET_add_id_ulong(SXNET** psx, unsigned long lzone, const char* user, int userlen) {
  ASN1_INTEGER* izone = ASN1_INTEGER_new();
  // A new integer that could not be set is freed below; the same call accepts the null of a failed
  // allocation.
  if (izone == nullptr || !ASN1_INTEGER_set_uint64(izone, lzone)) {
    ASN1_INTEGER_free(izone);
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  }
  if (!SXNET_add_id_INTEGER(psx, izone, user, userlen)) {
    ASN1_INTEGER_free(izone);
    return 0;
  }
  return 1;
}

// The zone is taken over only on success: on failure the caller still owns it.
extern "C" int SXNET_add_id_INTEGER(SXNET** psx, ASN1_INTEGER* zone, const char* user,
                                    int userlen) {
  if (psx == nullptr || zone == nullptr || user == nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_INVALID_NULL_ARGUMENT);
  // A length of -1 asks for strlen. Any other negative length becomes a huge size_t here and is
  // refused on the next line before it is used.
  const size_t len = userlen == -1 ? std::strlen(user) : static_cast<size_t>(userlen);
  if (userlen < -1 || len > kMaxUser) return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_USER_TOO_LONG);
  SXNET* sx = *psx;
  // Set only when this call makes the list, which tells it apart from a list the caller already
  // had.
  SXNET* created = nullptr;
  if (sx == nullptr) {
    // A new list starts at version 0, which is printed as 1.
    if ((created = sx = SXNET_new()) == nullptr || !ASN1_INTEGER_set(sx->version, 0)) {
      SXNET_free(created);
      return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    }
  }
  // Frees a newly created list on each early return below. For an existing list created is null,
  // so the caller's list survives a failure.
  auto release = tsrl::scope_exit([created] { SXNET_free(created); });
  // Zones are compared by value, so "16" and "0x10" count as the same zone.
  if (SXNET_get_id_INTEGER(sx, zone) != nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_DUPLICATE_ZONE_ID);
  SXNETID* id = SXNETID_new();
  if (id == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  if (!ASN1_OCTET_STRING_set(id->user, reinterpret_cast<const unsigned char*>(user),
                             static_cast<int>(len))) {
    SXNETID_free(id);
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  }
  // The entry is pushed while it still holds the empty zone from SXNETID_new. No step after this
  // can fail, so the caller's zone is taken over only once success is certain.
  if (!TESSREL_sk_push(sx->ids, id)) {
    SXNETID_free(id);
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  }
  ASN1_INTEGER_free(id->zone);
  id->zone = zone;
  release.release();
  *psx = sx;
  return 1;
}

// The returned string belongs to sx and must not be freed by the caller; only the converted zone
// is temporary.
extern "C" ASN1_OCTET_STRING* SXNET_get_id_asc(SXNET* sx, const char* zone) {
  ASN1_INTEGER* izone = s2i_ASN1_INTEGER(nullptr, zone);
  if (izone == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_ERROR_CONVERTING_ZONE);
  ASN1_OCTET_STRING* user = SXNET_get_id_INTEGER(sx, izone);
  ASN1_INTEGER_free(izone);
  return user;
}

extern "C" ASN1_OCTET_STRING* SXNET_get_id_ulong(SXNET* sx, unsigned long lzone) {
  ASN1_INTEGER* izone = ASN1_INTEGER_new();
  if (izone == nullptr || !ASN1_INTEGER_set_uint64(izone, lzone)) {
    ASN1_INTEGER_free(izone);
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  }
  ASN1_OCTET_STRING* user = SXNET_get_id_INTEGER(sx, izone);
  ASN1_INTEGER_free(izone);
  return user;
}

// Null means either a missing argument or an unknown zone, and no error is raised.
// SXNET_add_id_INTEGER relies on this when it checks for duplicates.
extern "C" ASN1_OCTET_STRING* SXNET_get_id_INTEGER(SXNET* sx, ASN1_INTEGER* zone) {
  if (sx == nullptr || zone == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(sx->ids); ++i) {
    const SXNETID* id = id_at(sx, i);
    if (ASN1_INTEGER_cmp(id->zone, zone) == 0) return id->user;
  }
  return nullptr;
}

// No i2s or i2v is given, so X509V3_EXT_print gets as far as sxnet_i2r, which writes its own line
// breaks.
constexpr X509V3_EXT_METHOD tsrl_v3_sxnet =
    tsrl::v3::item_method(NID_SXNetID, X509V3_EXT_MULTILINE, SXNET_it,
                          {.v2i = tsrl::v3::v2i<sxnet_v2i>, .i2r = tsrl::v3::i2r<sxnet_i2r>});
