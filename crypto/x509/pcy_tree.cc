// The policy tree of a verified chain (RFC 5280 section 6.1): built level by level from the
// trust anchor down, pruned as it grows, and evaluated into the authority-constrained and
// user-constrained policy sets.
#include "crypto/x509/pcy_local.h"
#include "crypto/x509/x509_checks.h"
#include "internal/mem.h"
#include "tessrel/objects.h"
#include "tessrel/x509_vfy.h"

namespace {

// States of the initialisation, or-ed together.
constexpr int kTreeValid = 1;
constexpr int kTreeEmpty = 2;
constexpr int kTreeExplicit = 4;

X509* cert_at(TESSREL_STACK* certs, int i) {
  return static_cast<X509*>(TESSREL_sk_value(certs, i));
}

X509_POLICY_NODE* node_at(const TESSREL_STACK* nodes, int i) {
  return static_cast<X509_POLICY_NODE*>(TESSREL_sk_value(nodes, i));
}

void exnode_free(X509_POLICY_NODE* node) {
  if (node->data != nullptr && (node->data->flags & kPolicyDataExtraNode) != 0)
    tsrl_policy_node_free(node);
}

// A skip count after one more certificate: decreased unless the certificate is self-issued,
// then lowered to the certificate's own count when that is smaller.
void step_skip(long* skip, const X509* x, long own) {
  if ((x->ex_flags & kExflagSi) == 0) --*skip;
  if (own >= 0 && own < *skip) *skip = own;
}

// Steps 2.1 to 2.6: the skips, the state, and the tree's levels. *ptree is set when the state
// is valid and no allocation failed; the result is the state, 0 (internal) or -1 (invalid).
int tree_init(X509_POLICY_TREE** ptree, TESSREL_STACK* certs, unsigned int flags) {
  const int n = TESSREL_sk_num(certs) - 1;
  long explicit_policy = (flags & X509_V_FLAG_EXPLICIT_POLICY) != 0 ? 0 : n + 1;
  long any_skip = (flags & X509_V_FLAG_INHIBIT_ANY) != 0 ? 0 : n + 1;
  long map_skip = (flags & X509_V_FLAG_INHIBIT_MAP) != 0 ? 0 : n + 1;
  for (int i = n - 1; i >= 0; --i) {
    X509* x = cert_at(certs, i);
    (void)tsrl_x509v3_cache_extensions(x);
    if (tsrl_policy_cache_set(x) == nullptr) return 0;
  }
  int state = kTreeValid;
  for (int i = n - 1; i >= 0 && (explicit_policy > 0 || (state & kTreeEmpty) == 0); --i) {
    X509* x = cert_at(certs, i);
    const X509_POLICY_CACHE* cache = x->policy_cache;
    if (cache->invalid || (x->ex_flags & kExflagInvalidPolicy) != 0) return -1;
    if (state == kTreeValid && cache->data == nullptr) state = kTreeEmpty;
    if (explicit_policy > 0) step_skip(&explicit_policy, x, cache->explicit_skip);
  }
  if (explicit_policy == 0) state |= kTreeExplicit;
  if ((state & kTreeValid) == 0) return state;

  auto* tree = static_cast<X509_POLICY_TREE*>(TSRL_zalloc(sizeof(X509_POLICY_TREE)));
  if (tree == nullptr) return 0;
  tree->node_maximum = kPolicyTreeNodeMaximum;
  tree->levels = static_cast<X509_POLICY_LEVEL*>(TSRL_zalloc(sizeof(X509_POLICY_LEVEL) * (n + 1)));
  if (tree->levels == nullptr) {
    TSRL_free(tree);
    return 0;
  }
  tree->nlevel = n + 1;
  X509_POLICY_DATA* any = tsrl_policy_data_new(nullptr, OBJ_nid2obj(NID_anyPolicy), 0);
  if (any == nullptr ||
      tsrl_policy_level_add_node(&tree->levels[0], any, nullptr, tree, 1) == nullptr) {
    tsrl_policy_data_free(any);
    X509_policy_tree_free(tree);
    return 0;
  }
  for (int i = n - 1; i >= 0; --i) {
    X509* x = cert_at(certs, i);
    X509_POLICY_LEVEL* level = &tree->levels[n - i];
    const X509_POLICY_CACHE* cache = x->policy_cache;
    if (!X509_up_ref(x)) {
      X509_policy_tree_free(tree);
      return 0;
    }
    level->cert = x;
    if (cache->anyPolicy == nullptr) level->flags |= X509_V_FLAG_INHIBIT_ANY;
    if (any_skip == 0) {
      // A self-issued intermediate does not use up the count (RFC 5280 section 6.1.4 (i)).
      if ((x->ex_flags & kExflagSi) == 0 || i == 0) level->flags |= X509_V_FLAG_INHIBIT_ANY;
    } else {
      step_skip(&any_skip, x, cache->any_skip);
    }
    if (map_skip == 0)
      level->flags |= X509_V_FLAG_INHIBIT_MAP;
    else
      step_skip(&map_skip, x, cache->map_skip);
  }
  *ptree = tree;
  return state;
}

// Step 4.1: a node for each policy of the certificate under each matching node of last.
bool tree_link_matching_nodes(X509_POLICY_LEVEL* curr, const X509_POLICY_CACHE* cache,
                              X509_POLICY_TREE* tree) {
  const X509_POLICY_LEVEL* last = curr - 1;
  for (int i = 0; i < TESSREL_sk_num(cache->data); ++i) {
    auto* data = static_cast<X509_POLICY_DATA*>(TESSREL_sk_value(cache->data, i));
    // A policy mapped from anyPolicy stands for an anyPolicy node of this level, which an
    // inhibited anyPolicy does not give (RFC 5280 section 6.1.4 (b)(1)).
    if ((data->flags & kPolicyDataMappedAny) != 0 && (curr->flags & X509_V_FLAG_INHIBIT_ANY) != 0)
      continue;
    bool matched = false;
    for (int j = 0; j < TESSREL_sk_num(last->nodes); ++j) {
      X509_POLICY_NODE* node = node_at(last->nodes, j);
      if (!tsrl_policy_node_match(last, node, data->valid_policy)) continue;
      if (tsrl_policy_level_add_node(curr, data, node, tree, 0) == nullptr) return false;
      matched = true;
    }
    if (!matched && last->anyPolicy != nullptr &&
        tsrl_policy_level_add_node(curr, data, last->anyPolicy, tree, 0) == nullptr)
      return false;
  }
  return true;
}

// A node for id under node, of new data that borrows the anyPolicy qualifiers.
bool tree_add_unmatched(X509_POLICY_LEVEL* curr, const X509_POLICY_CACHE* cache,
                        const ASN1_OBJECT* id, X509_POLICY_NODE* node, X509_POLICY_TREE* tree) {
  X509_POLICY_DATA* data =
      tsrl_policy_data_new(nullptr, id, (node->data->flags & kPolicyDataCritical) != 0);
  if (data == nullptr) return false;
  data->qualifier_set = cache->anyPolicy->qualifier_set;
  data->flags |= kPolicyDataSharedQualifiers;
  if (tsrl_policy_level_add_node(curr, data, node, tree, 1) == nullptr) {
    tsrl_policy_data_free(data);
    return false;
  }
  return true;
}

bool tree_link_unmatched(X509_POLICY_LEVEL* curr, const X509_POLICY_CACHE* cache,
                         X509_POLICY_NODE* node, X509_POLICY_TREE* tree) {
  const X509_POLICY_LEVEL* last = curr - 1;
  // A policy reached by a mapping from anyPolicy expects its subject-domain policies too
  // (RFC 5280 section 6.1.3 (d)(2)), not its own identifier.
  if ((last->flags & X509_V_FLAG_INHIBIT_MAP) != 0 ||
      (node->data->flags & kPolicyDataMapMask) == 0) {
    if (node->nchild != 0) return true;
    return tree_add_unmatched(curr, cache, node->data->valid_policy, node, tree);
  }
  const TESSREL_STACK* expected = node->data->expected_policy_set;
  if (node->nchild == TESSREL_sk_num(expected)) return true;
  for (int i = 0; i < TESSREL_sk_num(expected); ++i) {
    const auto* id = static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(expected, i));
    if (tsrl_policy_level_find_node(curr, node, id) != nullptr) continue;
    if (!tree_add_unmatched(curr, cache, id, node, tree)) return false;
  }
  return true;
}

// Step 4.2: the policies of last that no policy of the certificate matched, under its
// anyPolicy.
bool tree_link_any(X509_POLICY_LEVEL* curr, const X509_POLICY_CACHE* cache,
                   X509_POLICY_TREE* tree) {
  const X509_POLICY_LEVEL* last = curr - 1;
  for (int i = 0; i < TESSREL_sk_num(last->nodes); ++i)
    if (!tree_link_unmatched(curr, cache, node_at(last->nodes, i), tree)) return false;
  if (last->anyPolicy != nullptr &&
      tsrl_policy_level_add_node(curr, cache->anyPolicy, last->anyPolicy, tree, 0) == nullptr)
    return false;
  return true;
}

void remove_node(TESSREL_STACK* nodes, int i) {
  X509_POLICY_NODE* node = node_at(nodes, i);
  if (node->parent != nullptr) --node->parent->nchild;
  (void)TESSREL_sk_delete(nodes, i);
  tsrl_policy_node_free(node);
}

// Step 4.3: false when the anchor's level lost its anyPolicy node (no valid policy is left).
bool tree_prune(X509_POLICY_TREE* tree, X509_POLICY_LEVEL* curr) {
  if ((curr->flags & X509_V_FLAG_INHIBIT_MAP) != 0) {
    for (int i = TESSREL_sk_num(curr->nodes) - 1; i >= 0; --i)
      if ((node_at(curr->nodes, i)->data->flags & kPolicyDataMapMask) != 0)
        remove_node(curr->nodes, i);
  }
  for (X509_POLICY_LEVEL* level = curr - 1; level >= tree->levels; --level) {
    for (int i = TESSREL_sk_num(level->nodes) - 1; i >= 0; --i)
      if (node_at(level->nodes, i)->nchild == 0) remove_node(level->nodes, i);
    if (level->anyPolicy != nullptr && level->anyPolicy->nchild == 0) {
      if (level->anyPolicy->parent != nullptr) --level->anyPolicy->parent->nchild;
      tsrl_policy_node_free(level->anyPolicy);
      level->anyPolicy = nullptr;
    }
  }
  return tree->levels[0].anyPolicy != nullptr;
}

int node_sk_cmp_add(TESSREL_STACK** pnodes, X509_POLICY_NODE* node) {
  if (*pnodes == nullptr && (*pnodes = tsrl_policy_node_cmp_new()) == nullptr) return 0;
  for (int i = 0; i < TESSREL_sk_num(*pnodes); ++i)
    if (node_at(*pnodes, i) == node) return 1;
  return TESSREL_sk_push(*pnodes, node) > 0 ? 1 : 0;
}

// Step 5: the set of nodes whose parent is an anyPolicy node. *pnodes receives the set that
// the user set is computed from; with the last level's anyPolicy the collected nodes go to a
// temporary set (returned as 2) and auth_policies holds that node alone.
int tree_calculate_authority_set(X509_POLICY_TREE* tree, TESSREL_STACK** pnodes) {
  X509_POLICY_LEVEL* last = &tree->levels[tree->nlevel - 1];
  TESSREL_STACK** target = &tree->auth_policies;
  TESSREL_STACK* temp = nullptr;
  int ret = 1;
  if (last->anyPolicy != nullptr) {
    if (!node_sk_cmp_add(&tree->auth_policies, last->anyPolicy)) return 0;
    target = &temp;
    ret = 2;
  }
  for (int k = 1; k < tree->nlevel; ++k) {
    const X509_POLICY_NODE* any = tree->levels[k - 1].anyPolicy;
    if (any == nullptr) break;
    const X509_POLICY_LEVEL* level = &tree->levels[k];
    for (int i = 0; i < TESSREL_sk_num(level->nodes); ++i) {
      X509_POLICY_NODE* node = node_at(level->nodes, i);
      if (node->parent == any && !node_sk_cmp_add(target, node)) {
        TESSREL_sk_free(temp);
        return 0;
      }
    }
  }
  TESSREL_sk_sort(*target);
  *pnodes = *target;
  return ret;
}

// Step 6: the caller's acceptable policies against the authority set.
bool tree_calculate_user_set(X509_POLICY_TREE* tree, TESSREL_STACK* policy_oids,
                             const TESSREL_STACK* auth_nodes) {
  const int num = TESSREL_sk_num(policy_oids);
  if (num <= 0) return true;
  for (int i = 0; i < num; ++i) {
    const auto* oid = static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(policy_oids, i));
    if (OBJ_obj2nid(oid) == NID_anyPolicy) {
      tree->flags |= kPolicyTreeAnyPolicy;
      return true;
    }
  }
  X509_POLICY_NODE* anyptr = tree->levels[tree->nlevel - 1].anyPolicy;
  for (int i = 0; i < num; ++i) {
    const auto* oid = static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(policy_oids, i));
    X509_POLICY_NODE* node = tsrl_policy_tree_find_sk(auth_nodes, oid);
    if (node == nullptr) {
      if (anyptr == nullptr) continue;
      X509_POLICY_DATA* extra =
          tsrl_policy_data_new(nullptr, oid, (anyptr->data->flags & kPolicyDataCritical) != 0);
      if (extra == nullptr) return false;
      extra->qualifier_set = anyptr->data->qualifier_set;
      extra->flags = kPolicyDataSharedQualifiers | kPolicyDataExtraNode;
      node = tsrl_policy_level_add_node(nullptr, extra, anyptr->parent, tree, 1);
      if (node == nullptr) {
        tsrl_policy_data_free(extra);
        return false;
      }
    }
    if ((tree->user_policies == nullptr &&
         (tree->user_policies = TESSREL_sk_new_null()) == nullptr) ||
        !TESSREL_sk_push(tree->user_policies, node)) {
      exnode_free(node);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" void X509_policy_tree_free(X509_POLICY_TREE* tree) {
  if (tree == nullptr) return;
  TESSREL_sk_free(tree->auth_policies);
  TESSREL_sk_pop_free(tree->user_policies,
                      [](void* n) { exnode_free(static_cast<X509_POLICY_NODE*>(n)); });
  for (int i = 0; i < tree->nlevel; ++i) {
    X509_POLICY_LEVEL* level = &tree->levels[i];
    X509_free(level->cert);
    TESSREL_sk_pop_free(level->nodes,
                        [](void* n) { tsrl_policy_node_free(static_cast<X509_POLICY_NODE*>(n)); });
    tsrl_policy_node_free(level->anyPolicy);
  }
  TESSREL_sk_pop_free(tree->extra_data,
                      [](void* d) { tsrl_policy_data_free(static_cast<X509_POLICY_DATA*>(d)); });
  TSRL_free(tree->levels);
  TSRL_free(tree);
}

extern "C" int X509_policy_check(X509_POLICY_TREE** ptree, int* pexplicit_policy,
                                 TESSREL_STACK* certs, TESSREL_STACK* policy_oids,
                                 unsigned int flags) {
  *ptree = nullptr;
  *pexplicit_policy = 0;
  const int num = TESSREL_sk_num(certs);
  if (num <= 0) return X509_PCY_TREE_INTERNAL;
  if (num == 1) return X509_PCY_TREE_VALID;

  X509_POLICY_TREE* tree = nullptr;
  const int init = tree_init(&tree, certs, flags);
  if (init <= 0) return init == 0 ? X509_PCY_TREE_INTERNAL : X509_PCY_TREE_INVALID;
  if ((init & kTreeExplicit) != 0) {
    *pexplicit_policy = 1;
    if ((init & kTreeEmpty) != 0) return X509_PCY_TREE_FAILURE;
  } else if ((init & kTreeEmpty) != 0) {
    return X509_PCY_TREE_VALID;
  }

  for (int k = 1; k < tree->nlevel; ++k) {
    X509_POLICY_LEVEL* curr = &tree->levels[k];
    const X509_POLICY_CACHE* cache = curr->cert->policy_cache;
    if (!tree_link_matching_nodes(curr, cache, tree) ||
        ((curr->flags & X509_V_FLAG_INHIBIT_ANY) == 0 && !tree_link_any(curr, cache, tree))) {
      X509_policy_tree_free(tree);
      return X509_PCY_TREE_INTERNAL;
    }
    if (!tree_prune(tree, curr)) {
      X509_policy_tree_free(tree);
      return (init & kTreeExplicit) != 0 ? X509_PCY_TREE_FAILURE : X509_PCY_TREE_VALID;
    }
  }

  TESSREL_STACK* auth_nodes = nullptr;
  const int auth = tree_calculate_authority_set(tree, &auth_nodes);
  if (auth == 0) {
    X509_policy_tree_free(tree);
    return X509_PCY_TREE_INTERNAL;
  }
  const bool user_ok = tree_calculate_user_set(tree, policy_oids, auth_nodes);
  if (auth == 2) TESSREL_sk_free(auth_nodes);
  if (!user_ok) {
    X509_policy_tree_free(tree);
    return X509_PCY_TREE_INTERNAL;
  }

  *ptree = tree;
  if ((init & kTreeExplicit) != 0 && TESSREL_sk_num(X509_policy_tree_get0_user_policies(tree)) <= 0)
    return X509_PCY_TREE_FAILURE;
  return X509_PCY_TREE_VALID;
}
