// Accessors of the policy tree, its levels and nodes.
#include "crypto/x509/pcy_local.h"

// Gives read access to a policy tree from the tree down to levels, nodes and their policy data.
// The accessors accept a null object and answer with 0 or null. Pointers are returned as stored,
// without a copy or a new reference, so they stay valid no longer than the tree's data.
extern "C" int X509_policy_tree_level_count(const X509_POLICY_TREE* tree) {
  return tree != nullptr ? tree->nlevel : 0;
}

extern "C" X509_POLICY_LEVEL* X509_policy_tree_get0_level(const X509_POLICY_TREE* tree, int i) {
  if (tree == nullptr || i < 0 || i >= tree->nlevel) return nullptr;
  return &tree->levels[i];
}

extern "C" TESSREL_STACK* X509_policy_tree_get0_policies(const X509_POLICY_TREE* tree) {
  return tree != nullptr ? tree->auth_policies : nullptr;
}

extern "C" TESSREL_STACK* X509_policy_tree_get0_user_policies(const X509_POLICY_TREE* tree) {
  if (tree == nullptr) return nullptr;
  // With the any-policy flag set, the user's policies are the authority's own list, so both
  // accessors return the same stack.
  return (tree->flags & kPolicyTreeAnyPolicy) != 0 ? tree->auth_policies : tree->user_policies;
}

extern "C" int X509_policy_level_node_count(X509_POLICY_LEVEL* level) {
  if (level == nullptr) return 0;
  const int nodes = level->nodes != nullptr ? TESSREL_sk_num(level->nodes) : 0;
  return nodes + (level->anyPolicy != nullptr ? 1 : 0);
}

extern "C" X509_POLICY_NODE* X509_policy_level_get0_node(const X509_POLICY_LEVEL* level, int i) {
  if (level == nullptr || i < 0) return nullptr;
  // The anyPolicy node takes index 0 and shifts the others by one, matching the node count. With
  // it and two plain nodes the count is 3, and index 2 reads nodes entry 1.
  if (level->anyPolicy != nullptr) {
    if (i == 0) return level->anyPolicy;
    --i;
  }
  if (i >= TESSREL_sk_num(level->nodes)) return nullptr;
  return static_cast<X509_POLICY_NODE*>(TESSREL_sk_value(level->nodes, i));
}

extern "C" const ASN1_OBJECT* X509_policy_node_get0_policy(const X509_POLICY_NODE* node) {
  return node != nullptr ? node->data->valid_policy : nullptr;
}

extern "C" TESSREL_STACK* X509_policy_node_get0_qualifiers(const X509_POLICY_NODE* node) {
  return node != nullptr ? node->data->qualifier_set : nullptr;
}

extern "C" const X509_POLICY_NODE* X509_policy_node_get0_parent(const X509_POLICY_NODE* node) {
  return node != nullptr ? node->parent : nullptr;
}
