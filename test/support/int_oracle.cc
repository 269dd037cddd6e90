/*
 * Answers batches of integer operations by running an embedded Python script and reading its
 * output. An input line is an operation name and its operands, and the script prints one line for
 * it, so answers are matched to questions by position. python_eval writes script and input to a
 * fresh temporary directory, runs python3 once for the whole batch, and removes the files on
 * success and failure alike.
 */
#include "support/int_oracle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace tsrl::test {
namespace {

// The reference: Python's integer arithmetic only.
constexpr const char* kOracle = R"PY(
import sys

def h(s):
    neg = s.startswith('-')
    v = int(s.lstrip('-'), 16)
    return -v if neg else v

def fmt(v):
    return ('-' if v < 0 else '') + format(abs(v), 'x')

def signed_mag(a, m):
    return -m if a < 0 else m

def atan_inv(x, one):
    s = t = one // x
    n, sign = 1, -1
    while t:
        t //= x * x
        n += 2
        s += sign * (t // n)
        sign = -sign
    return s

def pi_fixed(bits):
    # floor(pi * 2^bits) by Machin's formula with guard bits
    one = 1 << (bits + 64)
    return (16 * atan_inv(5, one) - 4 * atan_inv(239, one)) >> 64

def e_fixed(bits):
    one = 1 << (bits + 64)
    s, t, k = 0, one, 0
    while t:
        s += t
        k += 1
        t //= k
    return s >> 64

def clmul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a <<= 1
        b >>= 1
    return r

def gf2_mod(a, p):
    dp = p.bit_length()
    while a.bit_length() >= dp:
        a ^= p << (a.bit_length() - dp)
    return a

def gf2_exp(a, e, p):
    r, a = 1, gf2_mod(a, p)
    while e:
        if e & 1:
            r = gf2_mod(clmul(r, a), p)
        a = gf2_mod(clmul(a, a), p)
        e >>= 1
    return r

for line in sys.stdin:
    f = line.split()
    op = f[0]
    if op == 'add':
        r = fmt(h(f[1]) + h(f[2]))
    elif op == 'sub':
        r = fmt(h(f[1]) - h(f[2]))
    elif op == 'uadd':
        r = fmt(abs(h(f[1])) + abs(h(f[2])))
    elif op == 'usub':
        r = fmt(abs(h(f[1])) - abs(h(f[2])))
    elif op == 'mul':
        r = fmt(h(f[1]) * h(f[2]))
    elif op == 'sqr':
        r = fmt(h(f[1]) * h(f[1]))
    elif op == 'lshift':
        r = fmt(h(f[1]) << int(f[2]))
    elif op == 'rshift':
        a = h(f[1])
        r = fmt(signed_mag(a, abs(a) >> int(f[2])))
    elif op == 'addw':
        r = fmt(h(f[1]) + int(f[2], 16))
    elif op == 'muladdw':  # r + a w
        r = fmt(h(f[1]) + h(f[2]) * int(f[3], 16))
    elif op == 'wsub':  # a - b modulo 2^(32 n), then the borrow
        r = fmt((h(f[1]) - h(f[2])) % (1 << (32 * int(f[3])))) + ' ' + str(int(h(f[1]) < h(f[2])))
    elif op == 'subw':
        r = fmt(h(f[1]) - int(f[2], 16))
    elif op == 'mulw':
        r = fmt(h(f[1]) * int(f[2], 16))
    elif op == 'divw':
        a = h(f[1])
        q, m = divmod(abs(a), int(f[2], 16))
        r = fmt(signed_mag(a, q)) + ' ' + format(m, 'x')
    elif op == 'modw':
        r = format(abs(h(f[1])) % int(f[2], 16), 'x')
    elif op == 'tobytes':
        a = h(f[1])
        signed = f[4] == 's'
        v = a if signed else abs(a)
        r = v.to_bytes(int(f[2]), f[3], signed=signed).hex() or '-'
    elif op == 'frombytes':
        b = bytes.fromhex('' if f[1] == '-' else f[1])
        r = fmt(int.from_bytes(b, f[2], signed=(f[3] == 's')))
    elif op == 'div':
        a, b = h(f[1]), h(f[2])
        q = abs(a) // abs(b)
        q = -q if (a < 0) != (b < 0) else q
        r = fmt(q) + ' ' + fmt(a - q * b)
    elif op == 'nnmod':
        r = fmt(h(f[1]) % abs(h(f[2])))
    elif op == 'modadd':
        r = fmt((h(f[1]) + h(f[2])) % abs(h(f[3])))
    elif op == 'modsub':
        r = fmt((h(f[1]) - h(f[2])) % abs(h(f[3])))
    elif op == 'modmul':
        r = fmt((h(f[1]) * h(f[2])) % abs(h(f[3])))
    elif op == 'modlshift':
        r = fmt((h(f[1]) << int(f[2])) % abs(h(f[3])))
    elif op == 'powmod':
        r = fmt(pow(h(f[1]), h(f[2]), abs(h(f[3]))))
    elif op == 'pow2mod':
        m = abs(h(f[5]))
        r = fmt(pow(h(f[1]), h(f[2]), m) * pow(h(f[3]), h(f[4]), m) % m)
    elif op == 'pow':
        r = fmt(h(f[1]) ** h(f[2]))
    elif op == 'inverse':
        try:
            r = fmt(pow(h(f[1]), -1, abs(h(f[2]))))
        except ValueError:
            r = 'none'
    elif op == 'gcd':
        import math
        r = fmt(math.gcd(h(f[1]), h(f[2])))
    elif op == 'dec':
        r = str(h(f[1]))
    elif op == 'fromdec':
        r = fmt(int(f[1]))
    elif op == 'prime':
        # RFC 2409 section 6, RFC 3526, RFC 7919 appendix A: the primes from pi or e.
        n, k = int(f[2]), int(f[3])
        if f[1] == 'pi':
            r = fmt(2**n - 2**(n - 64) - 1 + 2**64 * (pi_fixed(n - 130) + k))
        else:
            r = fmt(2**n - 2**(n - 64) + (e_fixed(n - 130) + k) * 2**64 - 1)
    elif op in ('gf2mod', 'gf2mul', 'gf2sqr', 'gf2inv', 'gf2exp'):
        # Polynomials over GF(2) as plain integers: carry-less products, long division.
        p = h(f[-1])
        if op == 'gf2mod':
            r = fmt(gf2_mod(h(f[1]), p))
        elif op == 'gf2mul':
            r = fmt(gf2_mod(clmul(h(f[1]), h(f[2])), p))
        elif op == 'gf2sqr':
            r = fmt(gf2_mod(clmul(h(f[1]), h(f[1])), p))
        elif op == 'gf2exp':
            # The exponent 1 returns a as it is, unreduced.
            r = f[1] if h(f[2]) == 1 else fmt(gf2_exp(h(f[1]), h(f[2]), p))
        else:
            # a^(2^m - 2) is the inverse in GF(2^m).
            a = gf2_mod(h(f[1]), p)
            r = 'none' if a == 0 else fmt(gf2_exp(a, 2 ** (p.bit_length() - 1) - 2, p))
    else:
        r = 'unknown-op'
    print(r)
)PY";

}  // namespace

// Runs a Python statement that does nothing. The result is 0 only if the shell found python3 and
// it exited normally with status 0.
bool python_available() { return std::system("python3 -c 'pass' >/dev/null 2>&1") == 0; }

// Big operands are hex with an optional minus sign, while shift counts and byte lengths are
// decimal: "lshift 1 10" gives "400". "div -7 2" gives "-3 -1", as the quotient is cut toward zero
// and the remainder takes the sign of the dividend, whereas "nnmod -7 2" gives "1". An empty byte
// string is written "-" in both directions. A missing inverse answers "none" and an unknown
// operation "unknown-op"; neither makes the call fail.
bool python_eval(const std::vector<std::string>& lines, std::vector<std::string>* out) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal. The unique name keeps test programs that run at the same time apart.
  char dir[] = "/tmp/tessrel_bn_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string base(dir);
  {
    // Both streams close at the end of this block, which flushes the files before python3 opens
    // them.
    std::ofstream script(base + "/oracle.py");
    script << kOracle;
    std::ofstream in(base + "/in.txt");
    // An empty string must not be passed: the script takes the first word of its line and would
    // stop with an exception, which fails the whole batch.
    for (const auto& l : lines) in << l << '\n';
  }
  // Errors go to a file of their own so that a Python traceback cannot mix with the answers. The
  // path needs no shell quoting, being made of the template and the suffix from mkdtemp.
  const std::string cmd = "python3 " + base + "/oracle.py < " + base + "/in.txt > " + base +
                          "/out.txt 2>" + base + "/err.txt";
  const int rc = std::system(cmd.c_str());
  bool ok = rc == 0;
  if (ok) {
    std::ifstream res(base + "/out.txt");
    std::string l;
    // The caller's vector is touched only once the script has succeeded; after a failed run it
    // keeps its old contents.
    out->clear();
    while (std::getline(res, l)) out->push_back(l);
    // Guards the matching by position. An entry with a line break inside, such as two operations
    // in one string, would yield two answers and is caught here.
    ok = out->size() == lines.size();
  } else {
    // Shows the traceback in the test's own error output, since err.txt is removed below.
    std::ifstream err(base + "/err.txt");
    std::cerr << err.rdbuf();
  }
  // rmdir removes only an empty directory, so the four files go first. Results are ignored, as a
  // file may not exist after a failed start.
  std::remove((base + "/oracle.py").c_str());
  std::remove((base + "/in.txt").c_str());
  std::remove((base + "/out.txt").c_str());
  std::remove((base + "/err.txt").c_str());
  rmdir(dir);
  return ok;
}

}  // namespace tsrl::test
