// Constant-time checks under valgrind's memcheck: a test marks its secrets undefined, so any
// branch or memory index that depends on them is reported. A parent test runs this program's
// child tests under valgrind; the child tests do nothing outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/bn.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"

namespace tsrl::test::memcheck {

// Whether this program runs under valgrind now.
bool running();

// Marks memory as secret (undefined to memcheck) or as public again. No-ops outside valgrind.
void secret(const void* p, size_t n);
void reveal(const void* p, size_t n);

// For its scope, every draw of the number library (nonces, blinding factors, key material) comes
// from a splitmix64 stream seeded with the given value whose bytes are marked secret as they are
// handed out, so a secret is secret from its birth.
class SecretDraws {
 public:
  explicit SecretDraws(uint64_t seed = 0x5eed5eed5eed5eedULL);
  ~SecretDraws();
  SecretDraws(const SecretDraws&) = delete;
  SecretDraws& operator=(const SecretDraws&) = delete;

 private:
  tsrl_bn_rand_source_fn prev_;
};

// Marks the private exponents and CRT coefficient of every RSA object of a key that an
// operation may run on secret, or public again: its provider data, its legacy object and the
// provider copies exported from that (a getter's legacy copy of a provider key is not one).
void rsa_private_parts(const EVP_PKEY* key, bool make_secret);

// The negative control of the content-key checks: reads the first byte of the content through
// a decrypting chain and branches on it, which memcheck must report while the key is secret.
void branch_on_first_byte(BIO* chain);

// Runs the child tests that filter selects under memcheck twice, the child variable set: as they
// are, where every one must pass with nothing reported (passed is the summary line gtest then
// prints), and with the control variable set too, where memcheck must report the control's
// branch. Records a failure of the calling test for either.
void expect_clean_and_control_caught(const std::string& child_env, const std::string& control_env,
                                     const std::string& filter, const std::string& passed,
                                     const std::string& suppressions);

// Why memcheck cannot run this program here (a sanitized build, valgrind or its header
// missing), or empty when it can.
std::string unavailable();

struct Run {
  int status;  // the exit status, or -1 when the program did not exit
  std::string log;
};

// Runs this program under memcheck (errors exit 99) with the given environment assignments
// ("NAME=value ...") and gtest filter, and optional suppressions text.
Run run_self(const std::string& env, const std::string& filter,
             const std::string& suppressions = "");

// The public outcomes of an EC scalar multiplication with a secret scalar, for every suite that
// runs one: whether a range draw or a blinding factor is accepted, whether the final inversion
// failed, and whether the product (of the ladder or the generator table) is the point at
// infinity. Suites append their own entries to it.
extern const char* const kEcMultiplicationOutcomes;

// The public outcomes of an RSA private-key operation with secret exponents: the normalisation
// and the fit of a finished (blinded) result below n, the normalisation of the blinded input,
// the check of the CRT result against the public exponent, and the acceptance of a blinding
// factor (below n, and invertible).
extern const char* const kRsaPrivateOperationOutcomes;

}  // namespace tsrl::test::memcheck
