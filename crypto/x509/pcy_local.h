// The policy records of chain verification (RFC 5280 section 6.1): per-certificate policy
// caches, policy data, and the nodes and levels of the policy tree. Shared by the policy
// extension types, the cache and the tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/x509.h"
#include "tessrel/x509v3.h"

// Flags of X509_POLICY_DATA.
inline constexpr uint32_t kPolicyDataMapped = 0x1;
inline constexpr uint32_t kPolicyDataMappedAny = 0x2;
inline constexpr uint32_t kPolicyDataMapMask = 0x3;
inline constexpr uint32_t kPolicyDataSharedQualifiers = 0x4;
inline constexpr uint32_t kPolicyDataExtraNode = 0x8;
inline constexpr uint32_t kPolicyDataCritical = 0x10;

// Flag of X509_POLICY_TREE: the user set is anyPolicy and the authority set stands for it.
inline constexpr unsigned kPolicyTreeAnyPolicy = 0x2;
// The tree's node limit.
inline constexpr size_t kPolicyTreeNodeMaximum = 1000;

struct X509_POLICY_DATA {
  uint32_t flags;
  ASN1_OBJECT* valid_policy;
  TESSREL_STACK* qualifier_set;        // of POLICYQUALINFO; borrowed with kPolicyDataShared...
  TESSREL_STACK* expected_policy_set;  // of ASN1_OBJECT
};

struct X509_POLICY_CACHE_st {
  X509_POLICY_DATA* anyPolicy;
  TESSREL_STACK* data;  // of X509_POLICY_DATA, sorted by valid policy once built
  long any_skip;
  long explicit_skip;
  long map_skip;
  bool invalid;  // the certificate's policy extensions are invalid or inconsistent
};
using X509_POLICY_CACHE = X509_POLICY_CACHE_st;

struct X509_POLICY_NODE_st {
  X509_POLICY_DATA* data;
  X509_POLICY_NODE* parent;
  int nchild;
};

struct X509_POLICY_LEVEL_st {
  X509* cert;
  TESSREL_STACK* nodes;  // of X509_POLICY_NODE other than anyPolicy
  X509_POLICY_NODE* anyPolicy;
  unsigned flags;  // X509_V_FLAG_INHIBIT_ANY, X509_V_FLAG_INHIBIT_MAP
};

struct X509_POLICY_TREE_st {
  size_t node_count;
  size_t node_maximum;  // 0 for no limit
  X509_POLICY_LEVEL* levels;
  int nlevel;
  TESSREL_STACK* extra_data;     // of X509_POLICY_DATA, owned
  TESSREL_STACK* auth_policies;  // of X509_POLICY_NODE, nodes owned by their levels
  TESSREL_STACK* user_policies;  // of X509_POLICY_NODE
  unsigned flags;
};

// The certificate's cache, built on first use under its lock; null when it cannot be made.
[[nodiscard]] const X509_POLICY_CACHE* tsrl_policy_cache_set(X509* x);
void tsrl_policy_cache_free(X509_POLICY_CACHE* cache);
// Binary search of the cache's sorted data; never reorders the shared stack.
[[nodiscard]] X509_POLICY_DATA* tsrl_policy_cache_find_data(const X509_POLICY_CACHE* cache,
                                                            const ASN1_OBJECT* id);
// Applies the mappings to the cache being built for x; 1, 0 (allocation) or -1 (invalid).
// Always frees maps.
[[nodiscard]] int tsrl_policy_cache_set_mapping(X509_POLICY_CACHE* cache, POLICY_MAPPINGS* maps);

// A record for policy (which loses its identifier and qualifiers) or for a copy of id.
[[nodiscard]] X509_POLICY_DATA* tsrl_policy_data_new(POLICYINFO* policy, const ASN1_OBJECT* id,
                                                     int crit);
void tsrl_policy_data_free(X509_POLICY_DATA* data);
// Ordering of data records and of nodes by valid policy, for the stacks.
int tsrl_policy_data_cmp(const void* a, const void* b);

[[nodiscard]] TESSREL_STACK* tsrl_policy_node_cmp_new();
void tsrl_policy_node_free(X509_POLICY_NODE* node);
[[nodiscard]] X509_POLICY_NODE* tsrl_policy_level_find_node(const X509_POLICY_LEVEL* level,
                                                            const X509_POLICY_NODE* parent,
                                                            const ASN1_OBJECT* id);
// Binary search of a node stack sorted by valid policy.
[[nodiscard]] X509_POLICY_NODE* tsrl_policy_tree_find_sk(const TESSREL_STACK* nodes,
                                                         const ASN1_OBJECT* id);
[[nodiscard]] int tsrl_policy_node_match(const X509_POLICY_LEVEL* lvl, const X509_POLICY_NODE* node,
                                         const ASN1_OBJECT* oid);
[[nodiscard]] X509_POLICY_NODE* tsrl_policy_level_add_node(X509_POLICY_LEVEL* level,
                                                           X509_POLICY_DATA* data,
                                                           X509_POLICY_NODE* parent,
                                                           X509_POLICY_TREE* tree, int extra_data);

// Printers of the policy extension types (the method records call them).
void tsrl_policy_print_qualifiers(BIO* out, const TESSREL_STACK* quals, int indent);
int tsrl_i2r_certpol(const CERTIFICATEPOLICIES* pol, BIO* out, int indent);
int tsrl_i2r_user_notices(const TSRL_USER_NOTICE_SYNTAX* notices, BIO* out, int indent);
