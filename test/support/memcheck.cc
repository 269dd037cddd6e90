/*
 * Marks secrets undefined for memcheck and runs this same program again under valgrind, where a
 * branch on such memory is an error that ends in exit status 99. The selected tests run twice,
 * first to pass and then with a control that must be caught, so a setup that detects nothing
 * cannot succeed. The suppression texts name branches on outcomes that are public although
 * computed from secrets. Without the valgrind header, marking does nothing and running() is false.
 */
#include "support/memcheck.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "internal/evp_pkey.h"
#include "internal/rsa.h"
#include "support/sanitizer.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TSRL_HAVE_MEMCHECK 1
#else
#define TSRL_HAVE_MEMCHECK 0
#endif

namespace tsrl::test::memcheck {

// Each entry lists stack frames from the innermost outwards, and "..." stands for any number of
// them. The kind Cond covers conditional jumps and moves only, so a memory access at a secret
// index is still reported. Naming the caller keeps an entry narrow: bn_correct_top is excused
// under the callers listed, not everywhere.
const char* const kRsaPrivateOperationOutcomes = R"(
{
   public-normalisation-of-the-crt-result
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*verify_crt_result*
}
{
   public-normalisation-of-the-exponentiation-result
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*rsa_tsrl_mod_exp*
}
{
   public-normalisation-of-the-blinded-input
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_mod_mul_montgomery
   ...
   fun:*private_exp*
}
{
   public-existence-of-the-blinding-inverse
   Memcheck:Cond
   fun:*mod_inverse_consttime*
   fun:*int_bn_mod_inverse*
   fun:BN_BLINDING_create_param
}
{
   public-check-of-the-crt-result
   Memcheck:Cond
   ...
   fun:*verify_crt_result*
}
{
   public-fit-of-the-written-result
   Memcheck:Cond
   fun:fits_unsigned
   fun:*bn2binpad*
}
{
   public-length-of-the-written-result
   Memcheck:Cond
   fun:*bn2binpad*
}
{
   public-acceptance-of-a-range-draw
   Memcheck:Cond
   fun:*tsrl_bn_priv_rand_range_fixed_top*
}
)";

// The names inverse and limb_post carry no asterisk and match only when spelled exactly so. The
// entry with ladder_post alone applies when the branch is in that function itself, not in
// something it calls.
const char* const kEcMultiplicationOutcomes = R"(
{
   public-acceptance-of-a-range-draw
   Memcheck:Cond
   fun:*tsrl_bn_priv_rand_range_fixed_top*
}
{
   public-acceptance-of-a-non-zero-factor
   Memcheck:Cond
   fun:*draw_factor*
}
{
   public-failure-of-the-inversion
   Memcheck:Cond
   fun:inverse
   fun:*tsrl_ec_GFp_simple_ladder_post*
}
{
   public-failure-of-the-limb-inversion
   Memcheck:Cond
   fun:limb_post
   fun:*tsrl_ec_GFp_simple_ladder_post*
}
{
   public-result-at-infinity
   Memcheck:Cond
   fun:*tsrl_ec_GFp_simple_ladder_post*
}
{
   public-result-of-the-projective-product-at-infinity
   Memcheck:Cond
   fun:*proj*Curve*store*
}
)";

namespace {

// Global because the source is installed as a plain function pointer. A second SecretDraws in
// scope restarts the one stream for both.
uint64_t g_draw_state = 0;

int secret_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  for (size_t i = 0; i < len; ++i) {
    // Each byte takes a whole splitmix64 step and keeps its low eight bits, so two draws of 16
    // bytes give the same bytes as one of 32.
    uint64_t z = (g_draw_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    buf[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  // Marking comes after the loop because storing a defined value makes the memory defined again.
  secret(buf, len);
  return 1;
}

}  // namespace

SecretDraws::SecretDraws(uint64_t seed) {
  g_draw_state = seed;
  prev_ = tsrl_bn_set_rand_source(&secret_source);
}

SecretDraws::~SecretDraws() { tsrl_bn_set_rand_source(prev_); }

bool running() {
#if TSRL_HAVE_MEMCHECK
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

void secret(const void* p, size_t n) {
#if TSRL_HAVE_MEMCHECK
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#else
  (void)p;
  (void)n;
#endif
}

void reveal(const void* p, size_t n) {
#if TSRL_HAVE_MEMCHECK
  VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  (void)p;
  (void)n;
#endif
}

namespace {

void rsa_parts(const RSA* rsa, bool make_secret) {
  for (const BIGNUM* b : {rsa->d, rsa->dmp1, rsa->dmq1, rsa->iqmp}) {
    // The size comes from dmax, not from the number's current length, so words above the top one
    // are marked too. All four numbers must be present, since each is dereferenced.
    const size_t n = static_cast<size_t>(b->dmax) * sizeof(BN_ULONG);
    make_secret ? secret(b->d, n) : reveal(b->d, n);
  }
}

}  // namespace

// The casts check nothing, so the key must be an RSA key.
void rsa_private_parts(const EVP_PKEY* key, bool make_secret) {
  if (key->keydata != nullptr) rsa_parts(static_cast<const RSA*>(key->keydata), make_secret);
  if (key->legacy_key != nullptr) rsa_parts(static_cast<const RSA*>(key->legacy_key), make_secret);
  const int n = key->op_cache != nullptr ? TESSREL_sk_num(key->op_cache) : 0;
  for (int i = 0; i < n; ++i)
    rsa_parts(static_cast<const RSA*>(
                  static_cast<const EvpOpCacheElem*>(TESSREL_sk_value(key->op_cache, i))->keydata),
              make_secret);
}

void branch_on_first_byte(BIO* chain) {
  unsigned char first = 0;
  const int n = BIO_read(chain, &first, 1);
  // The count may itself depend on secret data. Making it public leaves the content byte as the
  // only secret in the condition below.
  reveal(&n, sizeof(n));
  if (n == 1 && (first & 1) != 0) {
    volatile int v = 1;  // the control: a branch on the decrypted content
    (void)v;
  }
}

std::string unavailable() {
  if (!TSRL_HAVE_MEMCHECK) return "valgrind/memcheck.h is not installed";
  if (kBuiltWithSanitizer) return "memcheck cannot run a sanitized program";
  if (kRunsUnderEmulator) return "memcheck cannot follow a program under the emulator";
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) return "valgrind is not installed";
  return "";
}

Run run_self(const std::string& env, const std::string& filter, const std::string& suppressions) {
  char dir[] = "/tmp/tessrel_ct_XXXXXX";
  if (mkdtemp(dir) == nullptr) return {-1, "no temporary directory"};
  const std::string base(dir);
  const std::string supp_path = base + "/ct.supp";
  const std::string log_path = base + "/log.txt";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // valgrind reads it.
  if (!suppressions.empty()) std::ofstream(supp_path) << suppressions;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return {-1, "cannot find this program"};
  // readlink writes no terminator; the size passed to it left room for this one.
  self[n] = '\0';
  // The child is started without a shell: the program path, the filter and the assignments
  // are arguments and environment entries as they stand, whatever characters they hold.
  std::vector<std::string> assignments;
  std::istringstream words(env);
  // Splitting at white space turns "A=1 B=2" into two entries, so a value cannot contain a space.
  for (std::string w; words >> w;) {
    if (w.find('=') == std::string::npos) return {-1, "not an assignment: " + w};
    assignments.push_back(w);
  }
  std::vector<std::string> args = {"valgrind", "-q", "--error-exitcode=99", "--track-origins=yes"};
  if (!suppressions.empty()) args.push_back("--suppressions=" + supp_path);
  args.push_back(self);
  args.push_back("--gtest_filter=" + filter);
  // These pointers lead into the strings of args, which must not change from here until the child
  // has called execvp.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A child that cannot start valgrind leaves with 127, distinct from memcheck's 99. It uses
    // _exit so that output buffered by the parent before the fork is not written twice.
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
    // putenv keeps the pointer it is given; the strings last until execvp replaces the program.
    for (std::string& a : assignments) putenv(a.data());
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0) {
    while (waitpid(pid, &rc, 0) < 0 && errno == EINTR) {
    }
  }
  std::stringstream text;
  text << std::ifstream(log_path).rdbuf();
  std::remove(supp_path.c_str());
  std::remove(log_path.c_str());
  rmdir(dir);
  if (pid < 0) return {-1, "cannot start valgrind"};
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, text.str()};
}

void expect_clean_and_control_caught(const std::string& child_env, const std::string& control_env,
                                     const std::string& filter, const std::string& passed,
                                     const std::string& suppressions) {
  const Run run = run_self(child_env + "=1", filter, suppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  // A filter that selects no test also exits with 0, so the summary line is needed to show that
  // the tests ran.
  EXPECT_NE(run.log.find(passed), std::string::npos) << run.log;
  const Run control = run_self(child_env + "=1 " + control_env + "=1", filter, suppressions);
  EXPECT_EQ(control.status, 99) << "memcheck did not catch the control\n" << control.log;
}

}  // namespace tsrl::test::memcheck
