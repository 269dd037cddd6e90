#!/usr/bin/env python3
"""Certificate policy processing as RFC 5280 section 6.1 writes it, for the policy suite.

Reads one chain on standard input as JSON:
  {"certs": [cert, ...]            the certificates below the trust anchor, anchor side first
   "initial": [oid, ...]           user-initial-policy-set ("2.5.29.32.0" for any-policy)
   "explicit": bool, "inhibit_any": bool, "inhibit_map": bool}
where a cert is {"policies": [oid, ...] or null, "mappings": [[issuer, subject], ...],
"require": int or null, "inhibit_map": int or null, "inhibit_any": int or null}.
Writes {"valid": bool, "invalid_extension": bool, "explicit": bool, "user": [oid, ...]}:
"explicit" says whether explicit_policy ended at 0, "user" lists the valid_policy of each node
of the valid_policy_node_set that survives the intersection with the user set (6.1.5 (g)), or
["2.5.29.32.0"] when the initial set is any-policy and the last depth keeps an anyPolicy node.
"""
import json
import sys

ANY = "2.5.29.32.0"


class Node:
    def __init__(self, policy, expected, parent):
        self.policy = policy
        self.expected = set(expected)
        self.parent = parent
        self.children = []
        if parent is not None:
            parent.children.append(self)


def depth_nodes(root, depth):
    level = [root]
    for _ in range(depth):
        level = [c for n in level for c in n.children]
    return level


def prune(root, depth):
    """Deletes nodes of depth < `depth` that have no children, bottom up."""
    for d in range(depth - 1, -1, -1):
        for n in depth_nodes(root, d):
            if not n.children and n.parent is not None:
                n.parent.children.remove(n)
    return root if root.children or depth == 0 else None


def run(chain):
    certs = chain["certs"]
    n = len(certs)
    explicit_policy = 0 if chain["explicit"] else n + 1
    inhibit_any = 0 if chain["inhibit_any"] else n + 1
    policy_mapping = 0 if chain["inhibit_map"] else n + 1
    tree = Node(ANY, [ANY], None)
    for i, cert in enumerate(certs, start=1):
        policies = cert.get("policies")
        # 6.1.3 (d)
        if policies is not None and tree is not None:
            for p in policies:
                if p == ANY:
                    continue
                parents = [x for x in depth_nodes(tree, i - 1) if p in x.expected]
                if not parents:
                    parents = [x for x in depth_nodes(tree, i - 1) if x.policy == ANY]
                for x in parents:
                    Node(p, [p], x)
            if ANY in policies and inhibit_any > 0:
                for x in depth_nodes(tree, i - 1):
                    present = {c.policy for c in x.children}
                    for e in sorted(x.expected):
                        if e not in present:
                            Node(e, [e], x)
            tree = prune(tree, i)
            if tree is not None and not depth_nodes(tree, i):
                tree = None
        # 6.1.3 (e), (f)
        if policies is None:
            tree = None
        if explicit_policy <= 0 and tree is None:
            return {"valid": False, "invalid_extension": False, "explicit": True, "user": []}
        if i == n:
            break
        # 6.1.4 (a), (b)
        maps = {}
        for idp, sdp in cert.get("mappings", []):
            if idp == ANY or sdp == ANY:
                return {"valid": False, "invalid_extension": True, "explicit": False, "user": []}
            maps.setdefault(idp, []).append(sdp)
        if tree is not None:
            for idp, sdps in maps.items():
                nodes = [x for x in depth_nodes(tree, i) if x.policy == idp]
                if policy_mapping > 0:
                    for x in nodes:
                        x.expected = set(sdps)
                    if not nodes:
                        anys = [x for x in depth_nodes(tree, i) if x.policy == ANY]
                        for a in anys:
                            Node(idp, sdps, a.parent)
                else:
                    for x in nodes:
                        x.parent.children.remove(x)
                    tree = prune(tree, i)
        # 6.1.4 (h), (i), (j); a certificate here is never self-issued
        explicit_policy = max(explicit_policy - 1, 0)
        policy_mapping = max(policy_mapping - 1, 0)
        inhibit_any = max(inhibit_any - 1, 0)
        if cert.get("require") is not None and cert["require"] < explicit_policy:
            explicit_policy = cert["require"]
        if cert.get("inhibit_map") is not None and cert["inhibit_map"] < policy_mapping:
            policy_mapping = cert["inhibit_map"]
        if cert.get("inhibit_any") is not None and cert["inhibit_any"] < inhibit_any:
            inhibit_any = cert["inhibit_any"]
    # 6.1.5 (a), (b)
    explicit_policy = max(explicit_policy - 1, 0)
    if certs[-1].get("require") == 0:
        explicit_policy = 0
    # 6.1.5 (g)
    user = []
    if tree is not None:
        leaf_any = any(x.policy == ANY for x in depth_nodes(tree, n))
        node_set = []
        for d in range(1, n + 1):
            node_set += [x.policy for x in depth_nodes(tree, d)
                         if x.parent.policy == ANY and x.policy != ANY]
        initial = chain["initial"]
        if ANY in initial:
            user = [ANY] if leaf_any else node_set
        else:
            for p in initial:
                if p in node_set:
                    user += [q for q in node_set if q == p]
                elif leaf_any:
                    user.append(p)
    valid = explicit_policy > 0 or (tree is not None and (bool(user) or not chain["initial"]))
    return {"valid": valid, "invalid_extension": False, "explicit": explicit_policy == 0,
            "user": sorted(user)}


if __name__ == "__main__":
    json.dump(run(json.load(sys.stdin)), sys.stdout)
