// Nodes and levels of the policy tree: matching, searching and adding under the node limit.
#include "crypto/x509/pcy_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509_vfy.h"

namespace {

// Makes, orders and finds the nodes of the policy tree. A new node is linked to its parent and,
// when one is given, its level; the tree's node count and the parent's child count rise only after
// every allocation has succeeded, and pruning relies on the child counts. Nodes borrow their data,
// so freeing a node leaves its policy record alone. Sorted stacks are searched by halving, while a
// level's own nodes are scanned one by one.
int node_cmp(const void* a, const void* b) {
  const auto* na = *static_cast<const X509_POLICY_NODE* const*>(a);
  const auto* nb = *static_cast<const X509_POLICY_NODE* const*>(b);
  return OBJ_cmp(na->data->valid_policy, nb->data->valid_policy);
}

}  // namespace

TESSREL_STACK* tsrl_policy_node_cmp_new() { return TESSREL_sk_new(node_cmp); }

void tsrl_policy_node_free(X509_POLICY_NODE* node) { TSRL_free(node); }

X509_POLICY_NODE* tsrl_policy_tree_find_sk(const TESSREL_STACK* nodes, const ASN1_OBJECT* id) {
  // The stack was sorted when it was made; the search reads it only.
  int lo = 0;
  int hi = TESSREL_sk_num(nodes);
  while (lo < hi) {
    // A match can only lie in [lo, hi). With 5 nodes the first probe is index 2; a smaller policy
    // there moves lo to 3, a larger one moves hi to 2.
    const int mid = lo + (hi - lo) / 2;
    auto* node = static_cast<X509_POLICY_NODE*>(TESSREL_sk_value(nodes, mid));
    const int c = OBJ_cmp(node->data->valid_policy, id);
    if (c == 0) return node;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// The parent is part of the key because one policy can have several nodes in a level, one under
// each node it matched in the level before.
X509_POLICY_NODE* tsrl_policy_level_find_node(const X509_POLICY_LEVEL* level,
                                              const X509_POLICY_NODE* parent,
                                              const ASN1_OBJECT* id) {
  for (int i = 0; i < TESSREL_sk_num(level->nodes); ++i) {
    auto* node = static_cast<X509_POLICY_NODE*>(TESSREL_sk_value(level->nodes, i));
    if (node->parent == parent && OBJ_cmp(node->data->valid_policy, id) == 0) return node;
  }
  return nullptr;
}

int tsrl_policy_node_match(const X509_POLICY_LEVEL* lvl, const X509_POLICY_NODE* node,
                           const ASN1_OBJECT* oid) {
  const X509_POLICY_DATA* x = node->data;
  // Once mapped, a node answers only to its expected set: policy A mapped to B matches B, and A
  // only if the set lists it too. Inhibited mapping brings back the comparison with A itself.
  if ((lvl->flags & X509_V_FLAG_INHIBIT_MAP) != 0 || (x->flags & kPolicyDataMapMask) == 0)
    return OBJ_cmp(x->valid_policy, oid) == 0 ? 1 : 0;
  for (int i = 0; i < TESSREL_sk_num(x->expected_policy_set); ++i) {
    const auto* policy =
        static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(x->expected_policy_set, i));
    if (OBJ_cmp(policy, oid) == 0) return 1;
  }
  return 0;
}

// With extra_data the tree owns data once this succeeds; after a null result the caller still owns
// it and must free it. A null level leaves the node itself to the caller.
X509_POLICY_NODE* tsrl_policy_level_add_node(X509_POLICY_LEVEL* level, X509_POLICY_DATA* data,
                                             X509_POLICY_NODE* parent, X509_POLICY_TREE* tree,
                                             int extra_data) {
  // The limit counts every node ever made: a chain of mappings cannot grow the tree past it.
  if (tree->node_maximum > 0 && tree->node_count >= tree->node_maximum) return nullptr;
  auto* node = static_cast<X509_POLICY_NODE*>(TSRL_zalloc(sizeof(X509_POLICY_NODE)));
  if (node == nullptr) return nullptr;
  node->data = data;
  node->parent = parent;
  if (level != nullptr) {
    if (OBJ_obj2nid(data->valid_policy) == NID_anyPolicy) {
      // A level holds at most one anyPolicy node, so a second one is refused.
      if (level->anyPolicy != nullptr) {
        tsrl_policy_node_free(node);
        return nullptr;
      }
      level->anyPolicy = node;
    } else {
      if (level->nodes == nullptr && (level->nodes = tsrl_policy_node_cmp_new()) == nullptr) {
        tsrl_policy_node_free(node);
        return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509_LIB);
      }
      if (!TESSREL_sk_push(level->nodes, node)) {
        tsrl_policy_node_free(node);
        return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
      }
    }
  }
  if (extra_data) {
    if ((tree->extra_data == nullptr && (tree->extra_data = TESSREL_sk_new_null()) == nullptr) ||
        !TESSREL_sk_push(tree->extra_data, data)) {
      // The node is already in the level and must come out before it is freed. It was pushed last,
      // so the pop removes exactly this node.
      if (level != nullptr) {
        if (level->anyPolicy == node)
          level->anyPolicy = nullptr;
        else
          (void)TESSREL_sk_pop(level->nodes);
      }
      tsrl_policy_node_free(node);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
    }
  }
  ++tree->node_count;
  if (parent != nullptr) ++parent->nchild;
  return node;
}
