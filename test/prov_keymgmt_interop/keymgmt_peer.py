#!/usr/bin/python3
"""Independent checks of generated keys over GMP (gmpy2); one answer line per input line.

  rsa E D P Q [R...]   "1" when every factor is prime (50 rounds) and e d = 1 mod the lcm of
                       the factors less one, else "0"; then N, the product of the factors (hex)
  safeprime P G        "1" when p and (p - 1) / 2 are prime and 1 < g < p - 1, else "0"
  ffc P Q G            "1" when p and q are prime, q divides p - 1, 1 < g < p and g^q = 1 mod p
  pub P G X Y          "1" when y = g^x mod p
"""
import sys

import gmpy2


def prime(x):
    return gmpy2.is_prime(x, 50)


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        op, args = words[0], [gmpy2.mpz(w, 16) for w in words[1:]]
        if op == "rsa":
            e, d, factors = args[0], args[1], args[2:]
            lcm = gmpy2.mpz(1)
            n = gmpy2.mpz(1)
            for f in factors:
                lcm = gmpy2.lcm(lcm, f - 1)
                n *= f
            ok = all(prime(f) for f in factors) and (e * d) % lcm == 1
            print(("1" if ok else "0") + " " + format(n, "X"))
        elif op == "safeprime":
            p, g = args
            print("1" if prime(p) and prime((p - 1) // 2) and 1 < g < p - 1 else "0")
        elif op == "ffc":
            p, q, g = args
            ok = prime(p) and prime(q) and (p - 1) % q == 0 and 1 < g < p
            print("1" if ok and gmpy2.powmod(g, q, p) == 1 else "0")
        elif op == "pub":
            p, g, x, y = args
            print("1" if gmpy2.powmod(g, x, p) == y else "0")
        else:
            print("?")
        sys.stdout.flush()


main()
