// The extension method registry: the standard table of built-in records in NID order, the
// records registered at run time, and decoding and encoding an extension value by its NID.
#include <algorithm>
#include <array>

#include "crypto/x509/v3_methods.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// Finds the method record for an extension NID and uses it to decode, encode, free, fetch or add
// extension values. A lookup searches the constant standard table first, without a lock, and then
// the run-time list in g_registry under its lock. X509V3_EXT_d2i and X509V3_EXT_i2d both start
// from such a lookup, and X509V3_get_d2i and X509V3_add1_i2d build on them for whole extension
// lists. Run-time records are held by pointer, so they must stay valid until X509V3_EXT_cleanup
// drops the list.
struct StandardRow {
  int nid;
  const X509V3_EXT_METHOD* method;
};

// One row per built-in record, in ascending NID order; records of the same value type share
// their functions but each row is its own record with its own NID.
constexpr StandardRow kStandardRows[] = {
    {NID_nsCertType, &tsrl_v3_nscert},
    {NID_nsBaseUrl, &tsrl_v3_ns_ia5_list[0]},
    {NID_nsRevocationUrl, &tsrl_v3_ns_ia5_list[1]},
    {NID_nsCaRevocationUrl, &tsrl_v3_ns_ia5_list[2]},
    {NID_nsRenewalUrl, &tsrl_v3_ns_ia5_list[3]},
    {NID_nsCaPolicyUrl, &tsrl_v3_ns_ia5_list[4]},
    {NID_nsSslServerName, &tsrl_v3_ns_ia5_list[5]},
    {NID_nsComment, &tsrl_v3_ns_ia5_list[6]},
    {NID_subjectKeyIdentifier, &tsrl_v3_skey_id},
    {NID_keyUsage, &tsrl_v3_key_usage},
    {NID_privateKeyUsagePeriod, &tsrl_v3_pkey_usage_period},
    {NID_subjectAltName, &tsrl_v3_alt[0]},
    {NID_issuerAltName, &tsrl_v3_alt[1]},
    {NID_basicConstraints, &tsrl_v3_bcons},
    {NID_crlNumber, &tsrl_v3_crl_num},
    {NID_certificatePolicies, &tsrl_v3_cpols},
    {NID_authorityKeyIdentifier, &tsrl_v3_akey_id},
    {NID_crlDistributionPoints, &tsrl_v3_crld},
    {NID_extendedKeyUsage, &tsrl_v3_ext_ku},
    {NID_deltaCRL, &tsrl_v3_delta_crl},
    {NID_CRLReason, &tsrl_v3_crl_reason},
    {NID_invalidityDate, &tsrl_v3_crl_invdate},
    {NID_SXNetID, &tsrl_v3_sxnet},
    {NID_authorityInfoAccess, &tsrl_v3_info},
    {NID_ac_auditIdentity, &tsrl_v3_audit_identity},
    {NID_sbgp_ipAddrBlock, &tsrl_v3_addr},
    {NID_sbgp_autonomousSysNum, &tsrl_v3_asid},
    {NID_Nonce, &tsrl_v3_ocsp_nonce},
    {NID_CrlID, &tsrl_v3_ocsp_crlid},
    {NID_acceptableResponses, &tsrl_v3_ocsp_accresp},
    {NID_noCheck, &tsrl_v3_ocsp_nocheck},
    {NID_archiveCutoff, &tsrl_v3_ocsp_acutoff},
    {NID_serviceLocator, &tsrl_v3_ocsp_serviceloc},
    {NID_subjectInfoAccess, &tsrl_v3_sinfo},
    {NID_policyConstraints, &tsrl_v3_policy_constraints},
    {NID_targetInformation, &tsrl_v3_targeting_information},
    {NID_noRevAvail, &tsrl_v3_no_rev_avail},
    {NID_holdInstructionCode, &tsrl_v3_crl_hold},
    {NID_proxyCertInfo, &tsrl_v3_pci},
    {NID_nameConstraints, &tsrl_v3_name_constraints[0]},
    {NID_policyMappings, &tsrl_v3_policy_mappings},
    {NID_inhibitAnyPolicy, &tsrl_v3_inhibit_anyp},
    {NID_subjectDirectoryAttributes, &tsrl_v3_subject_directory_attributes},
    {NID_issuingDistributionPoint, &tsrl_v3_idp},
    {NID_certificateIssuer, &tsrl_v3_alt[2]},
    {NID_freshestCRL, &tsrl_v3_freshest_crl},
    {NID_ct_precert_scts, &tsrl_v3_ct_precert_scts},
    {NID_ct_precert_poison, &tsrl_v3_ct_precert_poison},
    {NID_ct_cert_scts, &tsrl_v3_ct_cert_scts},
    {NID_subjectSignTool, &tsrl_v3_utf8_list[0]},
    {NID_issuerSignTool, &tsrl_v3_issuer_sign_tool},
    {NID_tlsfeature, &tsrl_v3_tls_feature},
    {NID_x509ExtAdmission, &tsrl_v3_ext_admission},
    {NID_basicAttConstraints, &tsrl_v3_bacons},
    {NID_delegatedNameConstraints, &tsrl_v3_name_constraints[1]},
    {NID_userNotice, &tsrl_v3_user_notice},
    {NID_sOAIdentifier, &tsrl_v3_source_authority},
    {NID_acceptableCertPolicies, &tsrl_v3_acc_cert_policies},
    {NID_acceptablePrivPolicies, &tsrl_v3_acc_priv_policies},
    {NID_indirectIssuer, &tsrl_v3_indirect_issuer},
    {NID_noAssertion, &tsrl_v3_no_assertion},
    {NID_issuedOnBehalfOf, &tsrl_v3_issued_on_behalf_of},
    {NID_singleUse, &tsrl_v3_single_use},
    {NID_groupAC, &tsrl_v3_group_ac},
    {NID_holderNameConstraints, &tsrl_v3_name_constraints[2]},
    {NID_associatedInformation, &tsrl_v3_associated_info},
};

// Compares neighbours, and the >= also rejects two rows with one NID. The binary search in
// X509V3_EXT_get_nid could miss records in an unsorted table, so a misplaced row has to stop the
// build.
constexpr bool strictly_ascending() {
  for (size_t i = 1; i < std::size(kStandardRows); ++i)
    if (kStandardRows[i - 1].nid >= kStandardRows[i].nid) return false;
  return true;
}
static_assert(strictly_ascending(), "the standard table is searched by NID");

constexpr size_t kStandardCount = std::size(kStandardRows);
// Catches a row dropped or added by accident: the number has to change together with the table.
static_assert(kStandardCount == 66, "the standard table holds every built-in record");
using StandardTable = std::array<const X509V3_EXT_METHOD*, kStandardCount>;

// Keeps only the record pointers, so lookups compare each record's own ext_nid and not the nid
// that strictly_ascending checks. The two must agree in every row.
constexpr StandardTable standard_table() {
  StandardTable t{};
  for (size_t i = 0; i < kStandardCount; ++i) t[i] = kStandardRows[i].method;
  return t;
}

TSRL_OPENER_STATIC(StandardTable, g_standard, standard_table());

// The records registered at run time, kept in NID order at registration so that lookups only
// read it; a record registered after others of its NID goes after them. The lock, made on the
// first use, lets lookups and registrations of the opener's tasks overlap.
struct Registry {
  TESSREL_STACK* dynamic;  // of X509V3_EXT_METHOD*; null before the first registration
  // Null until registry_init has run, and also afterwards if the lock could not be made.
  CRYPTO_RWLOCK* lock;
};
TSRL_OPENER_STATIC(CRYPTO_ONCE, g_registry_once, CRYPTO_ONCE_STATIC_INIT);
TSRL_OPENER_STATIC(Registry, g_registry, Registry{nullptr, nullptr});

void registry_init() { g_registry->lock = CRYPTO_THREAD_lock_new(); }

// Callers have to test their guard, since the result is null when the once call fails or the lock
// could not be made.
CRYPTO_RWLOCK* registry_lock() {
  if (!CRYPTO_THREAD_run_once(&*g_registry_once, registry_init)) return nullptr;
  return g_registry->lock;
}

const X509V3_EXT_METHOD* method_at(const TESSREL_STACK* list, int i) {
  return static_cast<const X509V3_EXT_METHOD*>(TESSREL_sk_value(list, i));
}

// The first position in the list whose NID is above nid (upper) or not below it (lower).
int bound(const TESSREL_STACK* list, int nid, bool upper) {
  // Binary search over positions lo to hi. For NIDs 10, 20, 20, 30 and nid 20, lower ends at 1,
  // the first 20, and upper at 3, just past the last 20. A nid above all of them gives the list's
  // length, which is not a readable position.
  int lo = 0;
  int hi = TESSREL_sk_num(list);
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const int m = method_at(list, mid)->ext_nid;
    if (m < nid || (upper && m == nid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void free_dynamic(void* p) {
  auto* m = static_cast<X509V3_EXT_METHOD*>(p);
  // Only records marked dynamic, such as the copies X509V3_EXT_add_alias allocates, belong to the
  // registry; the others stay with whoever registered them.
  if (m->ext_flags & X509V3_EXT_DYNAMIC) TSRL_free(m);
}

}  // namespace

// The once flag is not reset, so a lock that was made is not made again and registry_lock then
// returns null. X509V3_EXT_cleanup needs the lock and therefore has to run before this.
void tsrl_v3_registry_lock_free() {
  CRYPTO_THREAD_lock_free(g_registry->lock);
  g_registry->lock = nullptr;
}

// The result points to *count record pointers in ascending NID order; count must not be null.
const X509V3_EXT_METHOD* const* tsrl_v3_standard_table(size_t* count) {
  *count = kStandardCount;
  return g_standard->data();
}

void tsrl_v3_value_free(const X509V3_EXT_METHOD* method, void* value) {
  if (value == nullptr) return;
  // An ASN.1 item takes precedence over the record's own callbacks, the same choice that decoding
  // and encoding make.
  if (method->it != nullptr)
    ASN1_item_free(static_cast<ASN1_VALUE*>(value), tsrl::bridge::call(method->it));
  else if (method->ext_free != nullptr)
    tsrl::bridge::call(method->ext_free, value);
}

X509_EXTENSION* tsrl_do_ext_i2d(const X509V3_EXT_METHOD* method, int ext_nid, int crit,
                                void* ext_struc) {
  unsigned char* der = nullptr;
  int len = 0;
  if (method->it != nullptr) {
    // With der null on entry, ASN1_item_i2d allocates the buffer itself.
    len = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(ext_struc), &der,
                        tsrl::bridge::call(method->it));
    if (len < 0) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  } else {
    if (method->i2d == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    // Callback records encode in two passes: this one has no output and only measures, the next
    // writes into a buffer of that size.
    len = tsrl::bridge::call(method->i2d, static_cast<const void*>(ext_struc),
                             static_cast<unsigned char**>(nullptr));
    if (len < 1) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    der = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)));
    if (der == nullptr) return nullptr;
    // The callback moves the pointer it is given past the bytes written, so it gets a copy and der
    // keeps the start for the free or the hand-over.
    unsigned char* p = der;
    if (tsrl::bridge::call(method->i2d, static_cast<const void*>(ext_struc), &p) != len) {
      TSRL_free(der);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    }
  }
  ASN1_OCTET_STRING* oct = ASN1_OCTET_STRING_new();
  if (oct == nullptr) {
    TSRL_free(der);
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  }
  // From here der belongs to oct and is released with it, so the later failure path must not free
  // der itself.
  ASN1_STRING_set0(oct, der, len);
  X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, ext_nid, crit, oct);
  ASN1_OCTET_STRING_free(oct);
  if (ext == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
  return ext;
}

extern "C" {

const X509V3_EXT_METHOD* X509V3_EXT_get_nid(int nid) {
  // Turns away -1 among others, the value X509V3_EXT_add_list uses as its end mark.
  if (nid < 0) return nullptr;
  const StandardTable& table = *g_standard;
  // The search stops at the first record whose NID is not below nid, which may be the end or a
  // higher NID, so both are checked. A hit returns at once, hence a run-time record cannot replace
  // a built-in one.
  const auto* it =
      std::lower_bound(table.begin(), table.end(), nid,
                       [](const X509V3_EXT_METHOD* m, int n) { return m->ext_nid < n; });
  if (it != table.end() && (*it)->ext_nid == nid) return *it;
  // The guard ends on return while the caller keeps the record pointer, so X509V3_EXT_cleanup must
  // not run while a dynamic record is still in use.
  tsrl::ReadLock lk(registry_lock());
  if (!lk) return nullptr;
  const TESSREL_STACK* list = g_registry->dynamic;
  if (list == nullptr) return nullptr;
  // The lower bound makes the earliest registered record win when several share a NID.
  const int i = bound(list, nid, false);
  if (i < TESSREL_sk_num(list) && method_at(list, i)->ext_nid == nid) return method_at(list, i);
  return nullptr;
}

const X509V3_EXT_METHOD* X509V3_EXT_get(X509_EXTENSION* ext) {
  const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
  // An OID without a known NID cannot be looked up, so it counts as having no record.
  if (nid == NID_undef) return nullptr;
  return X509V3_EXT_get_nid(nid);
}

int X509V3_EXT_add(X509V3_EXT_METHOD* ext) {
  if (ext == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  tsrl::WriteLock lk(registry_lock());
  if (!lk) return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  Registry& r = *g_registry;
  if (r.dynamic == nullptr && (r.dynamic = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  // Stores the pointer itself, not a copy. The upper bound keeps the list sorted and puts the new
  // record behind those of the same NID.
  if (!TESSREL_sk_insert(r.dynamic, ext, bound(r.dynamic, ext->ext_nid, true)))
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  return 1;
}

int X509V3_EXT_add_list(X509V3_EXT_METHOD* extlist) {
  // The array must end in a record with ext_nid -1. Registration stops at the first failure, and
  // the records added before it stay registered.
  for (; extlist->ext_nid != -1; ++extlist)
    if (!X509V3_EXT_add(extlist)) return 0;
  return 1;
}

int X509V3_EXT_add_alias(int nid_to, int nid_from) {
  // The lookup has let go of the read lock before X509V3_EXT_add takes the write lock; holding it
  // across both would block the add.
  const X509V3_EXT_METHOD* from = X509V3_EXT_get_nid(nid_from);
  if (from == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_EXTENSION_NOT_FOUND);
  auto* copy = static_cast<X509V3_EXT_METHOD*>(TSRL_malloc(sizeof(X509V3_EXT_METHOD)));
  if (copy == nullptr) return 0;
  *copy = *from;
  // The copy is shallow: its functions and usr_data are shared with the source, so whatever they
  // point to has to outlive the alias.
  copy->ext_nid = nid_to;
  // Marks the copy so that free_dynamic releases it at cleanup.
  copy->ext_flags |= X509V3_EXT_DYNAMIC;
  if (!X509V3_EXT_add(copy)) {
    // A failed add has not taken the copy, so it is freed here.
    TSRL_free(copy);
    return 0;
  }
  return 1;
}

void X509V3_EXT_cleanup(void) {
  tsrl::WriteLock lk(registry_lock());
  if (!lk) return;
  TESSREL_sk_pop_free(g_registry->dynamic, free_dynamic);
  // Null stands for no registrations, so a later X509V3_EXT_add starts a new list.
  g_registry->dynamic = nullptr;
}

// Nothing to load, as lookups read the built-in table directly.
int X509V3_add_standard_extensions(void) { return 1; }

void* X509V3_EXT_d2i(X509_EXTENSION* ext) {
  const X509V3_EXT_METHOD* method = X509V3_EXT_get(ext);
  if (method == nullptr) return nullptr;
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
  // The decoder moves p forward, so it gets a local copy and the extension's own data pointer
  // stays put.
  const unsigned char* p = data->data;
  if (method->it != nullptr)
    return ASN1_item_d2i(nullptr, &p, data->length, tsrl::bridge::call(method->it));
  if (method->d2i == nullptr) return nullptr;
  return tsrl::bridge::call(method->d2i, static_cast<void*>(nullptr), &p,
                            static_cast<long>(data->length));
}

void* X509V3_get_d2i(const TESSREL_STACK* x, int nid, int* crit, int* idx) {
  // Reports absence as -1, distinct from the -2 for an ambiguous duplicate and from the critical
  // flag of an extension that was found.
  auto not_found = [&](int c) -> void* {
    if (idx != nullptr) *idx = -1;
    if (crit != nullptr) *crit = c;
    return nullptr;
  };
  if (x == nullptr) return not_found(-1);
  // The search resumes after *idx, so -1 starts at 0, as does anything lower. With NIDs 5, 8, 5
  // and nid 5, repeated calls set *idx to 0, then 2, then -1.
  const int start = idx != nullptr ? std::max(*idx + 1, 0) : 0;
  X509_EXTENSION* found = nullptr;
  for (int i = start; i < TESSREL_sk_num(x); ++i) {
    auto* ex = static_cast<X509_EXTENSION*>(TESSREL_sk_value(x, i));
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ex)) != nid) continue;
    if (idx != nullptr) {
      *idx = i;
      found = ex;
      break;
    }
    if (found != nullptr) {
      // A second one without a position to resume from: which is meant is not known.
      if (crit != nullptr) *crit = -2;
      return nullptr;
    }
    found = ex;
  }
  if (found == nullptr) return not_found(-1);
  if (crit != nullptr) *crit = X509_EXTENSION_get_critical(found);
  // Null here with *crit at 0 or 1 means the extension is present but has no method record or did
  // not decode.
  return X509V3_EXT_d2i(found);
}

X509_EXTENSION* X509V3_EXT_i2d(int ext_nid, int crit, void* ext_struc) {
  const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(ext_nid);
  if (method == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_UNKNOWN_EXTENSION);
  return tsrl_do_ext_i2d(method, ext_nid, crit, ext_struc);
}

// Returns 1 when the list is as asked, 0 when the operation is refused or the value cannot be
// encoded, and -1 for a null x or a failed list change. The value is only encoded, so it stays the
// caller's.
int X509V3_add1_i2d(TESSREL_STACK** x, int nid, void* value, int crit, unsigned long flags) {
  if (x == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  const unsigned long op = flags & X509V3_ADD_OP_MASK;
  // X509V3_ADD_SILENT drops only the error entry; the result is still 0.
  auto refuse = [flags](int reason) {
    if (!(flags & X509V3_ADD_SILENT)) ERR_raise(ERR_LIB_X509V3, reason);
    return 0;
  };
  int at = -1;
  // Appending skips the search, so it adds another extension even when one of this NID is present.
  if (op != X509V3_ADD_APPEND) at = X509v3_get_ext_by_NID(*x, nid, -1);
  if (at >= 0) {
    if (op == X509V3_ADD_KEEP_EXISTING) return 1;
    if (op == X509V3_ADD_DEFAULT) return refuse(X509V3_R_EXTENSION_EXISTS);
    if (op == X509V3_ADD_DELETE) {
      X509_EXTENSION* old = X509v3_delete_ext(*x, at);
      if (old == nullptr) return -1;
      X509_EXTENSION_free(old);
      return 1;
    }
  } else if (op == X509V3_ADD_REPLACE_EXISTING || op == X509V3_ADD_DELETE) {
    return refuse(X509V3_R_EXTENSION_NOT_FOUND);
  }
  // Encoded before the list is touched, so a failure leaves the list as it was.
  X509_EXTENSION* ext = X509V3_EXT_i2d(nid, crit, value);
  if (ext == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, X509V3_R_ERROR_CREATING_EXTENSION);
  if (at >= 0) {
    // Replacing keeps the position: the old extension is freed and its slot takes the new one.
    X509_EXTENSION_free(static_cast<X509_EXTENSION*>(TESSREL_sk_value(*x, at)));
    TESSREL_sk_set(*x, at, ext);
    return 1;
  }
  TESSREL_STACK* list = *x;
  // A list made here reaches *x only after the push has worked; on failure it is freed and *x
  // stays null.
  const bool made = list == nullptr;
  if (made && (list = TESSREL_sk_new_null()) == nullptr) {
    X509_EXTENSION_free(ext);
    return -1;
  }
  if (!TESSREL_sk_push(list, ext)) {
    X509_EXTENSION_free(ext);
    if (made) TESSREL_sk_free(list);
    return -1;
  }
  *x = list;
  return 1;
}

}  // extern "C"
