#!/usr/bin/env python3
"""Check the named-curve data file by the structural rules of a curve group, with plain integers.

usage: check_ec_curves.py curves.txt [shared curves.json]

For every row: the field (p prime, or the reduction polynomial irreducible), coefficients and
generator reduced, discriminant non-zero, the generator on the curve, n*G the point at infinity,
n prime (the two Oakley groups: n = 4r and 2r with r prime, n*h the group order of RFC 2409), the
cofactor inside the Hasse interval, and the rows that carry a seed and a cofactor other than the
field's usual one exactly as listed for the built-in table. With the shared curve file, every
value of every row is compared with it. Primality uses GMP through gmpy2.
"""
import json
import sys

import gmpy2

sys.path.insert(0, sys.path[0])
from gen_ec_curves import parse  # noqa: E402

UNSEEDED = set(
    "secp160k1 secp192k1 secp224k1 secp256k1 sect163k1 sect163r1 sect163r2 sect233k1 sect239k1 "
    "sect283k1 sect409k1 sect571k1 c2pnb176v1 c2pnb208w1 c2pnb272w1 c2pnb304w1 c2pnb368w1 "
    "c2tnb431r1 wap-wsg-idm-ecid-wtls1 wap-wsg-idm-ecid-wtls3 wap-wsg-idm-ecid-wtls8 "
    "wap-wsg-idm-ecid-wtls9 wap-wsg-idm-ecid-wtls10 wap-wsg-idm-ecid-wtls12 Oakley-EC2N-3 "
    "Oakley-EC2N-4 SM2".split()
) | {f"brainpoolP{s}{k}1" for s in (160, 192, 224, 256, 320, 384, 512) for k in "rt"}
COFACTORS = {
    "secp112r2": 4, "secp128r2": 4, "sect233k1": 4, "sect239k1": 4, "sect283k1": 4,
    "sect409k1": 4, "sect571k1": 4, "wap-wsg-idm-ecid-wtls10": 4, "c2pnb176v1": 65390,
    "c2tnb191v2": 4, "c2tnb191v3": 6, "c2pnb208w1": 65096, "c2tnb239v1": 4, "c2tnb239v2": 6,
    "c2tnb239v3": 10, "c2pnb272w1": 65286, "c2pnb304w1": 65070, "c2tnb359v1": 76,
    "c2pnb368w1": 65392, "c2tnb431r1": 10080, "Oakley-EC2N-3": 3,
}
# RFC 2409 sections 6.3 and 6.4: the group orders of the two Oakley curve groups, and the factor
# of n that is not the large prime.
OAKLEY = {
    "Oakley-EC2N-3": (0x0800000000000000000057DB5698537193AEF944, 4),
    "Oakley-EC2N-4": (0x01FFFFFFFFFFFFFFFFFFFFFFDBF2F889B73E484175F94EBC, 2),
}


# GF(2^m) in polynomial basis: ints whose bit i is the coefficient of x^i.
def pmul(a, b, f):
    m = f.bit_length() - 1
    r = 0
    while b:
        if b & 1:
            r ^= a
        b >>= 1
        a <<= 1
        if a >> m & 1:
            a ^= f
    return r


def pmod(a, f):
    m = f.bit_length() - 1
    while a.bit_length() > m:
        a ^= f << (a.bit_length() - 1 - m)
    return a


def pgcd(a, b):
    while b:
        a, b = b, pmod(a, b)
    return a


def ppow2k(a, k, f):
    """a^(2^k) mod f."""
    for _ in range(k):
        a = pmul(a, a, f)
    return a


def irreducible(f):
    """Rabin's test: x^(2^m) = x mod f, and gcd(x^(2^(m/q)) - x, f) = 1 for each prime q | m."""
    m = f.bit_length() - 1
    if ppow2k(2, m, f) != 2:
        return False
    primes = [q for q in range(2, m + 1) if m % q == 0 and gmpy2.is_prime(q)]
    return all(pgcd(ppow2k(2, m // q, f) ^ 2, f) == 1 for q in primes)


def binary_ladder_is_zero(k, x, b, f):
    """x-only Montgomery ladder on y^2 + xy = x^3 + ax^2 + b: True when k*P is the point at
    infinity (Z = 0), and then (k+1)*P must come out as P again."""
    x1, z1, x2, z2 = x, 1, pmod(pmul(pmul(x, x, f), pmul(x, x, f), f) ^ b, f), pmul(x, x, f)
    for i in range(k.bit_length() - 2, -1, -1):
        if k >> i & 1:
            x1, z1, x2, z2 = x2, z2, x1, z1
        # (x1 : z1) + (x2 : z2), difference P; then 2 (x1 : z1).
        t1, t2 = pmul(x1, z2, f), pmul(x2, z1, f)
        z3 = pmul(t1 ^ t2, t1 ^ t2, f)
        x3 = pmul(x, z3, f) ^ pmul(t1, t2, f)
        xx, zz = pmul(x1, x1, f), pmul(z1, z1, f)
        x1, z1 = pmul(xx, xx, f) ^ pmul(b, pmul(zz, zz, f), f), pmul(xx, zz, f)
        x2, z2 = x3, z3
        if k >> i & 1:
            x1, z1, x2, z2 = x2, z2, x1, z1
    return z1 == 0 and z2 != 0 and x2 == pmul(x, z2, f)


def prime_mul(k, pt, a, p):
    """k*pt on y^2 = x^3 + ax + b in affine coordinates; None is the point at infinity."""

    def add(u, v):
        if u is None:
            return v
        if v is None:
            return u
        if u[0] == v[0]:
            if (u[1] + v[1]) % p == 0:
                return None
            s = (3 * u[0] * u[0] + a) * gmpy2.invert(2 * u[1], p) % p
        else:
            s = (v[1] - u[1]) * gmpy2.invert(v[0] - u[0], p) % p
        x3 = (s * s - u[0] - v[0]) % p
        return (x3, (s * (u[0] - x3) - u[1]) % p)

    r = None
    for i in range(k.bit_length() - 1, -1, -1):
        r = add(r, r)
        if k >> i & 1:
            r = add(r, pt)
    return r


def check_row(row, failures):
    name = row["name"]

    def fail(what):
        failures.append(f"{name}: {what}")

    a, b, x, y, n = (int(row[k], 16) for k in ("a", "b", "x", "y", "order"))
    h = int(row["cofactor"])
    if row["field"] == "prime":
        p = int(row["p"], 16)
        q = p
        if not gmpy2.is_prime(p, 64):
            fail("p is not prime")
        if not all(v < p for v in (a, b, x, y)):
            fail("a value is not reduced modulo p")
        if (4 * a**3 + 27 * b * b) % p == 0:
            fail("singular curve (4a^3 + 27b^2 = 0)")
        if (y * y - x**3 - a * x - b) % p:
            fail("generator not on the curve")
        if prime_mul(n, (x, y), a, p) is not None:
            fail("n*G is not the point at infinity")
    else:
        f = sum(1 << int(e) for e in row["poly"].split())
        m = f.bit_length() - 1
        q = 1 << m
        if not irreducible(f):
            fail("reduction polynomial not irreducible")
        if not all(v.bit_length() <= m for v in (a, b, x, y)):
            fail("a value is not reduced modulo f")
        if b == 0:
            fail("singular curve (b = 0)")
        lhs = pmul(y, y, f) ^ pmul(x, y, f)
        xx = pmul(x, x, f)
        if lhs != pmul(xx, x, f) ^ pmul(a, xx, f) ^ b:
            fail("generator not on the curve")
        if not binary_ladder_is_zero(n, x, b, f):
            fail("n*G is not the point at infinity")
    if name in OAKLEY:
        group_order, small = OAKLEY[name]
        if n * h != group_order or n % small or not gmpy2.is_prime(n // small, 64):
            fail("order does not factor as the RFC 2409 group order gives")
        # n is the exact order of G: (n/r)*G is not the point at infinity for each prime r | n.
        for r in {2, n // small}:
            if binary_ladder_is_zero(n // r, x, b, f):
                fail(f"G has an order below n (n/{r})")
    elif not gmpy2.is_prime(n, 64):
        fail("n is not prime")
    # Hasse: |q + 1 - h*n| <= 2*sqrt(q); n > 4*sqrt(q) makes h the only cofactor that fits.
    if (q + 1 - h * n) ** 2 > 4 * q:
        fail("h*n outside the Hasse interval")
    if n * n <= 16 * q:
        fail("n too small for the cofactor to be determined")
    usual = 1 if row["field"] == "prime" else 2
    if h != COFACTORS.get(name, usual):
        fail(f"cofactor {h}")
    if ("seed" in row) == (name in UNSEEDED):
        fail("seed presence differs from the table's list")


def compare_shared(rows, path, failures):
    shared = json.load(open(path, encoding="utf-8"))["curves"]
    if [(r["name"], r["nid"]) for r in rows] != [(s["name"], s["nid"]) for s in shared]:
        failures.append("row names or order differ from the shared curve file")
        return
    for r, s in zip(rows, shared):
        if s["field"] == "prime":
            want = {"field": "prime", "p": int(s["p"], 16)}
            got = {"field": r["field"], "p": int(r.get("p", "0"), 16)}
        else:
            want = {"field": "binary", "poly": s["poly_exponents"]}
            got = {"field": r["field"], "poly": [int(e) for e in r.get("poly", "").split()]}
        for k in ("a", "b", "x", "y", "order"):
            want[k], got[k] = int(s[k], 16), int(r[k], 16)
        want["cofactor"], got["cofactor"] = s["cofactor_int"], int(r["cofactor"])
        want["seed"], got["seed"] = s["seed"], r.get("seed")
        for k in want:
            if want[k] != got[k]:
                failures.append(f"{r['name']}: {k} differs from the shared curve file")


def main():
    rows = parse(sys.argv[1])
    by_name = {r["name"]: r for r in rows}
    for r in rows:
        if "same" in r:
            r.update({k: v for k, v in by_name[r["same"]].items() if k not in ("name", "nid", "line", "comment")})
    failures = []
    for r in rows:
        check_row(r, failures)
    if len(sys.argv) > 2:
        compare_shared(rows, sys.argv[2], failures)
    for f in failures:
        print(f)
    print(f"{len(rows)} curves checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
