// The global mask of string types and the per-attribute string rules used when values are
// built by NID: the built-in rows, and rules added at run time.
//
// The added rules sit in one stack per opener, kept sorted by NID: it is sorted under the write
// lock when a rule goes in, so a lookup (under the read lock) searches without changing it.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/asn1.h"
#include "internal/bsearch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "tessrel/crypto.h"
#include "tessrel/stack.h"

namespace {

constexpr unsigned long kNoMask = STABLE_NO_MASK;
constexpr unsigned long kDir = DIRSTRING_TYPE;

// Sorted by NID. The sizes of the X.520 attributes are the upper bounds of RFC 5280 appendix A
// (ub-common-name 64, ub-locality-name 128, ub-name 32768 ...).
constexpr ASN1_STRING_TABLE kBuiltinRules[] = {
    {13, 1, 64, kDir, 0},                            // commonName
    {14, 2, 2, B_ASN1_PRINTABLESTRING, kNoMask},     // countryName
    {15, 1, 128, kDir, 0},                           // localityName
    {16, 1, 128, kDir, 0},                           // stateOrProvinceName
    {17, 1, 64, kDir, 0},                            // organizationName
    {18, 1, 64, kDir, 0},                            // organizationalUnitName
    {48, 1, 128, B_ASN1_IA5STRING, kNoMask},         // emailAddress
    {49, 1, -1, kDir | B_ASN1_IA5STRING, 0},         // unstructuredName
    {54, 1, -1, kDir | B_ASN1_IA5STRING, 0},         // challengePassword
    {55, 1, -1, kDir, 0},                            // unstructuredAddress
    {99, 1, 32768, kDir, 0},                         // givenName
    {100, 1, 32768, kDir, 0},                        // surname
    {101, 1, 32768, kDir, 0},                        // initials
    {105, 1, 64, B_ASN1_PRINTABLESTRING, kNoMask},   // serialNumber
    {156, -1, -1, B_ASN1_BMPSTRING, kNoMask},        // friendlyName
    {173, 1, 32768, kDir, 0},                        // name
    {174, -1, -1, B_ASN1_PRINTABLESTRING, kNoMask},  // dnQualifier
    {391, 1, -1, B_ASN1_IA5STRING, kNoMask},         // domainComponent
    {417, -1, -1, B_ASN1_BMPSTRING, kNoMask},        // Microsoft CSP Name
    {460, 1, 256, B_ASN1_IA5STRING, kNoMask},        // rfc822Mailbox
    {957, 2, 2, B_ASN1_PRINTABLESTRING, kNoMask},    // jurisdictionCountryName
    {1004, 1, 12, B_ASN1_NUMERICSTRING, kNoMask},    // INN
    {1005, 1, 13, B_ASN1_NUMERICSTRING, kNoMask},    // OGRN
    {1006, 1, 11, B_ASN1_NUMERICSTRING, kNoMask},    // SNILS
    {1090, 3, 3, B_ASN1_PRINTABLESTRING, kNoMask},   // countryCode3c
    {1091, 3, 3, B_ASN1_NUMERICSTRING, kNoMask},     // countryCode3n
    {1092, 0, -1, B_ASN1_UTF8STRING, kNoMask},       // dnsName
    {1208, 1, 128, B_ASN1_UTF8STRING, kNoMask},      // id-on-SmtpUTF8Mailbox
};

constexpr bool sorted_by_nid() {
  for (size_t i = 1; i < std::size(kBuiltinRules); ++i)
    if (kBuiltinRules[i - 1].nid >= kBuiltinRules[i].nid) return false;
  return true;
}
static_assert(sorted_by_nid(), "the built-in rules are binary-searched");

struct StringTableState {
  unsigned long global_mask;
  TESSREL_STACK* added;  // of ASN1_STRING_TABLE, sorted by NID
  CRYPTO_RWLOCK* lock;
  CRYPTO_ONCE lock_once;
  int lock_ok;
};

TSRL_OPENER_STATIC(StringTableState, g_stable,
                   StringTableState{B_ASN1_UTF8STRING, nullptr, nullptr, CRYPTO_ONCE_STATIC_INIT,
                                    0});

void do_lock_init() {
  g_stable->lock = CRYPTO_THREAD_lock_new();
  g_stable->lock_ok = g_stable->lock != nullptr;
}

// Loads the configuration first, so that rules it adds exist before the table is read.
bool table_ready() {
  if (!TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr)) return false;
  return CRYPTO_THREAD_run_once(&g_stable->lock_once, do_lock_init) && g_stable->lock_ok;
}

int rule_cmp(const void* a, const void* b) {
  const auto* x = *static_cast<const ASN1_STRING_TABLE* const*>(a);
  const auto* y = *static_cast<const ASN1_STRING_TABLE* const*>(b);
  return x->nid < y->nid ? -1 : x->nid > y->nid ? 1 : 0;
}

int builtin_cmp(const void* key, const void* elem) {
  const int nid = static_cast<const ASN1_STRING_TABLE*>(key)->nid;
  const int other = static_cast<const ASN1_STRING_TABLE*>(elem)->nid;
  return nid < other ? -1 : nid > other ? 1 : 0;
}

const ASN1_STRING_TABLE* builtin_rule(int nid) {
  const ASN1_STRING_TABLE key{nid, 0, 0, 0, 0};
  return static_cast<const ASN1_STRING_TABLE*>(
      tsrl_bsearch(&key, kBuiltinRules, static_cast<int>(std::size(kBuiltinRules)),
                   sizeof(ASN1_STRING_TABLE), builtin_cmp, 0));
}

// The added rule for nid, or null; the caller holds the lock.
ASN1_STRING_TABLE* added_rule(int nid) {
  TESSREL_STACK* added = g_stable->added;
  if (added == nullptr) return nullptr;
  ASN1_STRING_TABLE key{nid, 0, 0, 0, 0};
  const int i = TESSREL_sk_find(added, &key);
  return i < 0 ? nullptr : static_cast<ASN1_STRING_TABLE*>(TESSREL_sk_value(added, i));
}

}  // namespace

bool tsrl_asn1_parse_ulong(const char* text, unsigned long* out) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text, &end, 0);
  if (*end != '\0' || errno != 0) return false;
  *out = v;
  return true;
}

extern "C" void ASN1_STRING_set_default_mask(unsigned long mask) { g_stable->global_mask = mask; }

extern "C" unsigned long ASN1_STRING_get_default_mask(void) { return g_stable->global_mask; }

extern "C" int ASN1_STRING_set_default_mask_asc(const char* p) {
  unsigned long mask;
  if (strncmp(p, "MASK:", 5) == 0) {
    if (!tsrl_asn1_parse_ulong(p + 5, &mask)) return 0;
  } else if (strcmp(p, "nombstr") == 0) {
    mask = ~static_cast<unsigned long>(B_ASN1_BMPSTRING | B_ASN1_UTF8STRING);
  } else if (strcmp(p, "pkix") == 0) {
    mask = ~static_cast<unsigned long>(B_ASN1_T61STRING);
  } else if (strcmp(p, "utf8only") == 0) {
    mask = B_ASN1_UTF8STRING;
  } else if (strcmp(p, "default") == 0) {
    mask = 0xFFFFFFFFul;
  } else {
    return 0;
  }
  ASN1_STRING_set_default_mask(mask);
  return 1;
}

extern "C" ASN1_STRING_TABLE* ASN1_STRING_TABLE_get(int nid) {
  if (!table_ready()) return nullptr;
  {
    tsrl::ReadLock lk(g_stable->lock);
    if (!lk) return nullptr;
    if (ASN1_STRING_TABLE* r = added_rule(nid)) return r;
  }
  // Built-in rows are constant; callers only read what they are handed.
  return const_cast<ASN1_STRING_TABLE*>(builtin_rule(nid));
}

extern "C" int ASN1_STRING_TABLE_add(int nid, long minsize, long maxsize, unsigned long mask,
                                     unsigned long flags) {
  if (!table_ready()) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  tsrl::WriteLock lk(g_stable->lock);
  if (!lk) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  StringTableState& st = *g_stable;
  if (st.added == nullptr && (st.added = TESSREL_sk_new(rule_cmp)) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  ASN1_STRING_TABLE* rule = added_rule(nid);
  if (rule == nullptr || !(rule->flags & STABLE_FLAGS_MALLOC)) {
    rule = static_cast<ASN1_STRING_TABLE*>(TSRL_zalloc(sizeof(ASN1_STRING_TABLE)));
    if (rule == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
    if (const ASN1_STRING_TABLE* base = builtin_rule(nid)) {
      *rule = *base;
      rule->flags |= STABLE_FLAGS_MALLOC;
    } else {
      *rule = ASN1_STRING_TABLE{nid, -1, -1, 0, STABLE_FLAGS_MALLOC};
    }
    if (!TESSREL_sk_push(st.added, rule)) {
      TSRL_free(rule);
      return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
    }
    TESSREL_sk_sort(st.added);
  }
  if (minsize >= 0) rule->minsize = minsize;
  if (maxsize >= 0) rule->maxsize = maxsize;
  if (mask != 0) rule->mask = mask;
  if (flags != 0) rule->flags = STABLE_FLAGS_MALLOC | flags;
  return 1;
}

extern "C" void ASN1_STRING_TABLE_cleanup(void) {
  StringTableState& st = *g_stable;
  TESSREL_STACK* added;
  {
    // No lock yet means no rule was ever added.
    tsrl::WriteLock lk(st.lock);
    added = st.added;
    st.added = nullptr;
  }
  if (added == nullptr) return;
  for (int i = 0; i < TESSREL_sk_num(added); ++i) {
    auto* rule = static_cast<ASN1_STRING_TABLE*>(TESSREL_sk_value(added, i));
    if (rule->flags & STABLE_FLAGS_MALLOC) TSRL_free(rule);
  }
  TESSREL_sk_free(added);
}

void tsrl_asn1_string_table_cleanup_int() {
  ASN1_STRING_TABLE_cleanup();
  StringTableState& st = *g_stable;
  CRYPTO_THREAD_lock_free(st.lock);
  st.lock = nullptr;
  st.lock_once = CRYPTO_ONCE_STATIC_INIT;
  st.lock_ok = 0;
}

extern "C" ASN1_STRING* ASN1_STRING_set_by_NID(ASN1_STRING** out, const unsigned char* in,
                                               int inlen, int inform, int nid) {
  ASN1_STRING* str = nullptr;
  ASN1_STRING** target = out != nullptr ? out : &str;
  const ASN1_STRING_TABLE* rule = ASN1_STRING_TABLE_get(nid);
  int ret;
  if (rule != nullptr) {
    unsigned long mask = rule->mask;
    if (!(rule->flags & STABLE_NO_MASK)) mask &= g_stable->global_mask;
    ret = ASN1_mbstring_ncopy(target, in, inlen, inform, mask, rule->minsize, rule->maxsize);
  } else {
    ret = ASN1_mbstring_copy(target, in, inlen, inform, DIRSTRING_TYPE & g_stable->global_mask);
  }
  if (ret <= 0) return nullptr;
  return *target;
}
