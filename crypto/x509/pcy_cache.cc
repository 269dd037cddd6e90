// The policy cache of a certificate: its policies, mappings and constraints decoded once, on
// first use, into the form the policy tree searches.
#include <atomic>

#include "crypto/x509/pcy_local.h"
#include "crypto/x509/x509_checks.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/threads.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Absent, present more than once, or present once (the value may then still fail to decode).
enum class ExtCount { kAbsent, kDuplicate, kOne };

// The extension of that NID decoded with item; the whole value must be one encoding.
void* decode_ext(const X509* x, int nid, const ASN1_ITEM* item, ExtCount* count, int* crit) {
  const X509_EXTENSION* found = nullptr;
  *count = ExtCount::kAbsent;
  for (int i = 0; i < TESSREL_sk_num(x->cert_info.extensions); ++i) {
    const auto* ext =
        static_cast<const X509_EXTENSION*>(TESSREL_sk_value(x->cert_info.extensions, i));
    if (OBJ_obj2nid(ext->object) != nid) continue;
    if (found != nullptr) {
      *count = ExtCount::kDuplicate;
      return nullptr;
    }
    found = ext;
  }
  if (found == nullptr) return nullptr;
  *count = ExtCount::kOne;
  if (crit != nullptr) *crit = found->critical != 0 ? 1 : 0;
  const unsigned char* p = found->value.data;
  ASN1_VALUE* value = ASN1_item_d2i(nullptr, &p, found->value.length, item);
  if (value != nullptr && p != found->value.data + found->value.length) {
    ASN1_item_free(value, item);
    return nullptr;
  }
  return value;
}

// Inserts data at its place in the sorted stack: the duplicate tests are searches, and a long
// policy list costs no sort per entry.
bool insert_sorted(TESSREL_STACK* sk, X509_POLICY_DATA* data) {
  int lo = 0;
  int hi = TESSREL_sk_num(sk);
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const auto* at = static_cast<const X509_POLICY_DATA*>(TESSREL_sk_value(sk, mid));
    if (OBJ_cmp(at->valid_policy, data->valid_policy) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return TESSREL_sk_insert(sk, data, lo) > 0;
}

void free_data(void* d) { tsrl_policy_data_free(static_cast<X509_POLICY_DATA*>(d)); }
void free_policy(void* p) { POLICYINFO_free(static_cast<POLICYINFO*>(p)); }

// The policy data of the certificate-policies extension; false marks the certificate invalid.
bool set_policies(X509_POLICY_CACHE* cache, CERTIFICATEPOLICIES* policies, int crit) {
  bool ok = true;
  const int num = TESSREL_sk_num(policies);
  if (num > 0) {
    cache->data = TESSREL_sk_new_reserve(tsrl_policy_data_cmp, num);
    // An allocation failure is not a mark: the cache just lacks the data.
    if (cache->data == nullptr) ERR_raise(ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  }
  bool dropped = cache->data == nullptr && num > 0;
  for (int i = 0; i < num && !dropped; ++i) {
    auto* policy = static_cast<POLICYINFO*>(TESSREL_sk_value(policies, i));
    X509_POLICY_DATA* data = tsrl_policy_data_new(policy, nullptr, crit);
    if (data == nullptr) {
      ERR_raise(ERR_LIB_X509V3, ERR_R_X509_LIB);
      dropped = true;
      break;
    }
    if (OBJ_obj2nid(data->valid_policy) == NID_anyPolicy) {
      if (cache->anyPolicy != nullptr) {
        ok = false;
        dropped = true;
        tsrl_policy_data_free(data);
        break;
      }
      cache->anyPolicy = data;
    } else if (tsrl_policy_cache_find_data(cache, data->valid_policy) != nullptr) {
      ok = false;
      dropped = true;
      tsrl_policy_data_free(data);
    } else if (!insert_sorted(cache->data, data)) {
      ERR_raise(ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
      dropped = true;
      tsrl_policy_data_free(data);
    }
  }
  TESSREL_sk_pop_free(policies, free_policy);
  if (dropped) {
    TESSREL_sk_pop_free(cache->data, free_data);
    cache->data = nullptr;
  }
  return ok;
}

// The cache's fields from x's extensions. Malformed or contradictory extensions set invalid;
// the cache always ends usable.
void build(X509* x, X509_POLICY_CACHE* cache) {
  ExtCount count;
  int crit = 0;
  auto* pcons = static_cast<POLICY_CONSTRAINTS*>(
      decode_ext(x, NID_policyConstraints, POLICY_CONSTRAINTS_it(), &count, nullptr));
  const auto free_pcons = tsrl::scope_exit([pcons] { POLICY_CONSTRAINTS_free(pcons); });
  if (count != ExtCount::kAbsent) {
    if (pcons == nullptr) {
      cache->invalid = true;
      return;
    }
    const ASN1_INTEGER* rep = pcons->requireExplicitPolicy;
    const ASN1_INTEGER* ipm = pcons->inhibitPolicyMapping;
    if ((rep == nullptr && ipm == nullptr) || (rep != nullptr && rep->type == V_ASN1_NEG_INTEGER) ||
        (ipm != nullptr && ipm->type == V_ASN1_NEG_INTEGER)) {
      cache->invalid = true;
      return;
    }
    if (rep != nullptr) cache->explicit_skip = ASN1_INTEGER_get(rep);
    if (ipm != nullptr) cache->map_skip = ASN1_INTEGER_get(ipm);
  }

  auto* policies = static_cast<CERTIFICATEPOLICIES*>(
      decode_ext(x, NID_certificatePolicies, CERTIFICATEPOLICIES_it(), &count, &crit));
  if (count == ExtCount::kAbsent) return;
  if (policies == nullptr) {
    cache->invalid = true;
    return;
  }
  if (!set_policies(cache, policies, crit)) cache->invalid = true;
  if (cache->invalid || cache->data == nullptr) return;

  auto* maps = static_cast<POLICY_MAPPINGS*>(
      decode_ext(x, NID_policyMappings, POLICY_MAPPINGS_it(), &count, nullptr));
  if (count != ExtCount::kAbsent) {
    if (maps == nullptr || tsrl_policy_cache_set_mapping(cache, maps) <= 0) {
      cache->invalid = true;
      return;
    }
  }

  auto* inhibit = static_cast<ASN1_INTEGER*>(
      decode_ext(x, NID_inhibitAnyPolicy, ASN1_INTEGER_it(), &count, nullptr));
  const auto free_inhibit = tsrl::scope_exit([inhibit] { ASN1_INTEGER_free(inhibit); });
  if (count == ExtCount::kAbsent) return;
  if (inhibit == nullptr || inhibit->type == V_ASN1_NEG_INTEGER) {
    cache->invalid = true;
    return;
  }
  cache->any_skip = ASN1_INTEGER_get(inhibit);
}

X509_POLICY_CACHE* published(const X509* x) {
  return std::atomic_ref<X509_POLICY_CACHE*>(const_cast<X509*>(x)->policy_cache)
      .load(std::memory_order_acquire);
}

}  // namespace

const X509_POLICY_CACHE* tsrl_policy_cache_set(X509* x) {
  if (X509_POLICY_CACHE* cache = published(x); cache != nullptr) return cache;
  tsrl::WriteLock lk(x->lock);
  if (!lk) return nullptr;
  if (X509_POLICY_CACHE* cache = published(x); cache != nullptr) return cache;
  auto* cache = static_cast<X509_POLICY_CACHE*>(TSRL_zalloc(sizeof(X509_POLICY_CACHE)));
  if (cache == nullptr) return nullptr;
  cache->any_skip = -1;
  cache->explicit_skip = -1;
  cache->map_skip = -1;
  build(x, cache);
  // The data went in at its sorted place; sorting marks the stack sorted for its own searches.
  // From now on it is only read, by any number of tasks without the lock.
  if (cache->data != nullptr) TESSREL_sk_sort(cache->data);
  if (cache->invalid)
    std::atomic_ref<uint32_t>(x->ex_flags)
        .fetch_or(kExflagInvalidPolicy, std::memory_order_relaxed);
  // Published whole: a reader that sees the pointer sees every field.
  std::atomic_ref<X509_POLICY_CACHE*>(x->policy_cache).store(cache, std::memory_order_release);
  return cache;
}

void tsrl_policy_cache_free(X509_POLICY_CACHE* cache) {
  if (cache == nullptr) return;
  tsrl_policy_data_free(cache->anyPolicy);
  TESSREL_sk_pop_free(cache->data, free_data);
  TSRL_free(cache);
}

X509_POLICY_DATA* tsrl_policy_cache_find_data(const X509_POLICY_CACHE* cache,
                                              const ASN1_OBJECT* id) {
  int lo = 0;
  int hi = TESSREL_sk_num(cache->data);
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    auto* data = static_cast<X509_POLICY_DATA*>(TESSREL_sk_value(cache->data, mid));
    const int c = OBJ_cmp(data->valid_policy, id);
    if (c == 0) return data;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

int tsrl_policy_cache_set_mapping(X509_POLICY_CACHE* cache, POLICY_MAPPINGS* maps) {
  const auto free_maps = tsrl::scope_exit([maps] {
    TESSREL_sk_pop_free(maps,
                        [](void* m) { POLICY_MAPPING_free(static_cast<POLICY_MAPPING*>(m)); });
  });
  if (TESSREL_sk_num(maps) == 0) return -1;
  for (int i = 0; i < TESSREL_sk_num(maps); ++i) {
    auto* map = static_cast<POLICY_MAPPING*>(TESSREL_sk_value(maps, i));
    if (OBJ_obj2nid(map->subjectDomainPolicy) == NID_anyPolicy ||
        OBJ_obj2nid(map->issuerDomainPolicy) == NID_anyPolicy)
      return -1;
    X509_POLICY_DATA* data = tsrl_policy_cache_find_data(cache, map->issuerDomainPolicy);
    if (data == nullptr && cache->anyPolicy == nullptr) continue;
    if (data == nullptr) {
      data = tsrl_policy_data_new(nullptr, map->issuerDomainPolicy,
                                  (cache->anyPolicy->flags & kPolicyDataCritical) != 0);
      if (data == nullptr) return 0;
      data->qualifier_set = cache->anyPolicy->qualifier_set;
      data->flags |= kPolicyDataMappedAny | kPolicyDataSharedQualifiers;
      // In order, so that a later mapping of the same policy finds this record.
      if (!insert_sorted(cache->data, data)) {
        tsrl_policy_data_free(data);
        return 0;
      }
    } else {
      data->flags |= kPolicyDataMapped;
    }
    if (!TESSREL_sk_push(data->expected_policy_set, map->subjectDomainPolicy)) return 0;
    map->subjectDomainPolicy = nullptr;
  }
  return 1;
}
