// Null arguments a caller easily passes (the unchecked result of a failed constructor or fetch, a
// missing name, a missing output pointer) given to the constructors and operations of the front
// ends. Each probe runs in a child process, so that a crash fails its own row only; a probe
// holds when the call returns its failure value (with the null-parameter error where the call
// records one), or does what is stated for a null argument (freeing null does nothing).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/cmac.h"
#include "tessrel/conf.h"
#include "tessrel/crypto.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/evp_encode.h"
#include "tessrel/hmac.h"
#include "tessrel/lhash.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"
#include "tessrel/rand.h"
#include "tessrel/txt_db.h"
#include "tessrel/ui.h"
#include "tessrel/x509.h"

namespace {

// One call and its own verdict: the closure makes the call and answers whether the outcome is the
// stated one. For functions that return nothing, the closures use the comma operator, as in
// "EVP_MD_CTX_free(nullptr), true", so such a row can fail only if the child dies or exits early.
struct Probe {
  const char* call;
  std::function<bool()> holds;
};

// The call failed and recorded the null-parameter error last.
bool null_error(bool failed) {
  // The caller writes the tested call inside the argument, so it has already run by the time the
  // queue is read. With an empty queue the peek gives 0, whose reason does not match, and a call
  // that fails silently is therefore rejected. The library of the entry is not compared. If failed
  // is false the queue is not looked at.
  return failed &&
         ERR_GET_REASON(ERR_peek_last_error()) == ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER);
}

// A null pointer that carries its pointee type, which a bare nullptr does not: none<const
// TSRL_PARAM> is a const TSRL_PARAM*.
template <typename T>
constexpr T* none = nullptr;

// A real callback for the names_do_all rows, so that the null algorithm is the only argument they
// can be refused for. It does nothing, because those rows expect the call to fail and look only at
// its result and error entry.
void ignore_name(const char*, void*) {}

// Supplies live algorithms, contexts and buffers for the arguments that a row does not want to be
// null. They are made once per test in the parent, and a forked child changes only its own copy.
// Rows may therefore share buf_ and the length members, write to them freely and still start from
// the same state, whatever order they stand in.
class NullProbe : public tsrl::test::OpenerTest {
 protected:
  // Works in three steps: fetch the algorithms, make the contexts and other objects, then start
  // the digest, cipher and encoding contexts. The starts come after the assertion because they
  // need both their context and their algorithm to exist.
  void SetUp() override {
    OpenerTest::SetUp();
    md_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    cipher_ = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // This source is used without a parent, as the null second argument of EVP_RAND_CTX_new below
    // shows. The context made from it is not instantiated here; the rows that use it pass a null
    // output and expect to be refused for that.
    rand_ = EVP_RAND_fetch(nullptr, "SEED-SRC", nullptr);
    md_ctx_ = EVP_MD_CTX_new();
    cipher_ctx_ = EVP_CIPHER_CTX_new();
    encode_ctx_ = EVP_ENCODE_CTX_new();
    // Needs rand_, so it has to follow the fetch above.
    rand_ctx_ = EVP_RAND_CTX_new(rand_, nullptr);
    bn_ = BN_new();
    // Points to an object in the library's own table and not to a new one, which is why obj_ is
    // const and TearDown has no matching free.
    obj_ = OBJ_nid2obj(NID_sha256WithRSAEncryption);
    conf_ = NCONF_new(nullptr);
    // Stops the test before a missing object could stand in for a valid argument. Without this, a
    // row meant to try "valid context, null input" would in fact try a null context and could pass
    // for the wrong reason.
    ASSERT_TRUE(md_ && cipher_ && mac_ && rand_ && md_ctx_ && cipher_ctx_ && encode_ctx_ &&
                rand_ctx_ && bn_ && obj_ && conf_);
    // The digest context is started so that rows such as EVP_DigestUpdate(ctx, NULL, 5) are
    // refused for the null pointer and not for a context without a digest. The row that adds zero
    // bytes from null also needs it, since it expects success.
    ASSERT_EQ(EVP_DigestInit_ex2(md_ctx_, md_, nullptr), 1);
    // key_ is passed as key and as IV alike. That works because AES-128 takes a 16-byte key, CBC
    // takes a 16-byte IV, and key_ has exactly 16 bytes. Changing the cipher means checking both
    // lengths against the array.
    ASSERT_EQ(EVP_EncryptInit_ex2(cipher_ctx_, cipher_, key_, key_, nullptr), 1);
    // Returns nothing, so there is no result to assert.
    EVP_EncodeInit(encode_ctx_);
  }
  // Releases in the reverse order of creation, contexts before the algorithms they were made with.
  // obj_ is left out because it is not owned. After a failed SetUp some members are still null
  // here, and the free rows of the tests below hold these functions to accepting that.
  void TearDown() override {
    NCONF_free(conf_);
    BN_free(bn_);
    EVP_RAND_CTX_free(rand_ctx_);
    EVP_ENCODE_CTX_free(encode_ctx_);
    EVP_CIPHER_CTX_free(cipher_ctx_);
    EVP_MD_CTX_free(md_ctx_);
    EVP_RAND_free(rand_);
    EVP_MAC_free(mac_);
    EVP_CIPHER_free(cipher_);
    EVP_MD_free(md_);
    // Removes entries that SetUp or this teardown may have left, before the base class takes over.
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Runs each probe in a child of its own and reports the ones that crash or answer otherwise.
  void run(const std::vector<Probe>& probes) {
    // A row that dies or answers wrongly is recorded and the loop goes on; only a failing fork or
    // waitpid ends it early, because ASSERT returns from this function.
    for (const Probe& p : probes) {
      // Pending stdio output would be duplicated into the child by fork(), so it is written out
      // first.
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Clears the copy of the queue inherited from the parent. Without this, null_error could
        // find an old null-parameter entry and accept a call that recorded nothing.
        ERR_clear_error();
        // The whole verdict is one bit, 0 for held and 1 for not, so the message in the parent
        // cannot tell a wrong return value from a wrong error entry. Using _exit keeps the child
        // from running the exit handlers it inherited or continuing into the parent's loop.
        _exit(p.holds() ? 0 : 1);
      }
      int status = 0;
      // Collects exactly the child just started, so no two rows run at once.
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // A signal is reported apart from a wrong answer, because a child killed by one has no exit
      // status that could be compared with 0.
      if (WIFSIGNALED(status))
        ADD_FAILURE() << p.call << ": crashed with signal " << WTERMSIG(status);
      else
        EXPECT_EQ(WEXITSTATUS(status), 0) << p.call << ": not the failure expected";
    }
  }

  EVP_MD* md_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
  EVP_MAC* mac_ = nullptr;
  EVP_RAND* rand_ = nullptr;
  EVP_MD_CTX* md_ctx_ = nullptr;
  EVP_CIPHER_CTX* cipher_ctx_ = nullptr;
  EVP_ENCODE_CTX* encode_ctx_ = nullptr;
  EVP_RAND_CTX* rand_ctx_ = nullptr;
  BIGNUM* bn_ = nullptr;
  // Borrowed from the library's object table; do not free.
  const ASN1_OBJECT* obj_ = nullptr;
  CONF* conf_ = nullptr;
  // Sixteen bytes, of which the first three are set and the rest are zero. The tests use it as
  // key, as IV and as plain input, so shortening it would make the length 16 passed in many rows
  // wrong.
  unsigned char key_[16] = {1, 2, 3};
  // Common output buffer. The calls that name an output size ask for at most sizeof buf_, and the
  // others work on 16 bytes or fewer of input.
  unsigned char buf_[128] = {};
  // Three length members of different types, because the interfaces differ: the digest finals and
  // HMAC take an unsigned int pointer, the MAC and CMAC finals a size_t pointer, and the cipher
  // and base64 calls an int pointer.
  unsigned int uint_len_ = 0;
  size_t size_len_ = 0;
  int int_len_ = 0;
};

// Separates three kinds of answer to null. The operations must fail with the null-parameter entry,
// the plain getters need only give their neutral value, and the releases must simply return.
// EVP_MD_CTX_reset belongs with the releases although it has a result: resetting nothing counts as
// success, 1. EVP_DigestInit is held to its 0 only, while its _ex forms must record the error as
// well.
TEST_F(NullProbe, DigestFrontEnd) {
  // Local copies let closures written with [=] hold the pointers by value. Closures that name a
  // member, such as &uint_len_ or md_, go through the fixture and use [&].
  auto* c = md_ctx_;
  auto* b = buf_;
  run({
      {"EVP_MD_CTX_free(NULL)", [] { return EVP_MD_CTX_free(nullptr), true; }},
      {"EVP_MD_CTX_reset(NULL)", [] { return EVP_MD_CTX_reset(nullptr) == 1; }},
      {"EVP_DigestInit_ex(NULL, md)",
       [&] { return null_error(EVP_DigestInit_ex(nullptr, md_, nullptr) == 0); }},
      {"EVP_DigestInit_ex2(NULL, md)",
       [&] { return null_error(EVP_DigestInit_ex2(nullptr, md_, nullptr) == 0); }},
      {"EVP_DigestInit(NULL, md)", [&] { return EVP_DigestInit(nullptr, md_) == 0; }},
      {"EVP_DigestInit_ex2(fresh, NULL)",
       [] {
         // A context that has not been given a digest, so a null digest leaves nothing to fall
         // back on and the start has to fail. md_ctx_ would not do here, because SetUp has already
         // set SHA256 in it. No particular error is asked for.
         EVP_MD_CTX* f = EVP_MD_CTX_new();
         // The result is kept in a variable so that the context can be freed before the row
         // answers.
         const bool ok = EVP_DigestInit_ex2(f, nullptr, nullptr) == 0;
         EVP_MD_CTX_free(f);
         return ok;
       }},
      {"EVP_DigestUpdate(NULL)", [] { return null_error(EVP_DigestUpdate(nullptr, "a", 1) == 0); }},
      {"EVP_DigestUpdate(ctx, NULL, 5)",
       [=] { return null_error(EVP_DigestUpdate(c, nullptr, 5) == 0); }},
      {"EVP_DigestUpdate(ctx, NULL, 0)", [=] { return EVP_DigestUpdate(c, nullptr, 0) == 1; }},
      {"EVP_DigestFinal_ex(NULL)",
       [&] { return null_error(EVP_DigestFinal_ex(nullptr, b, &uint_len_) == 0); }},
      {"EVP_DigestFinal_ex(ctx, NULL)",
       [&] { return null_error(EVP_DigestFinal_ex(c, nullptr, &uint_len_) == 0); }},
      {"EVP_DigestFinal(NULL)",
       [&] { return null_error(EVP_DigestFinal(nullptr, b, &uint_len_) == 0); }},
      {"EVP_DigestFinalXOF(NULL)",
       [=] { return null_error(EVP_DigestFinalXOF(nullptr, b, 16) == 0); }},
      {"EVP_DigestSqueeze(NULL)",
       [=] { return null_error(EVP_DigestSqueeze(nullptr, b, 16) == 0); }},
      {"EVP_Digest(md NULL)",
       [&] { return EVP_Digest("a", 1, b, &uint_len_, nullptr, nullptr) == 0; }},
      {"EVP_Digest(out NULL)",
       [&] { return null_error(EVP_Digest("a", 1, nullptr, &uint_len_, md_, nullptr) == 0); }},
      {"EVP_Q_digest(name NULL)",
       [&] {
         // Needs a failure result and a length of 0. The length starts at 0 in the child, so the
         // second half catches a call that fails but still writes some other length.
         return EVP_Q_digest(nullptr, nullptr, nullptr, "a", 1, b, &size_len_) == 0 &&
                size_len_ == 0;
       }},
      {"EVP_MD_CTX_copy_ex(NULL, ctx)",
       [=] { return null_error(EVP_MD_CTX_copy_ex(nullptr, c) == 0); }},
      {"EVP_MD_CTX_copy_ex(ctx, NULL)",
       [=] { return null_error(EVP_MD_CTX_copy_ex(c, nullptr) == 0); }},
      {"EVP_MD_CTX_dup(NULL)", [] { return EVP_MD_CTX_dup(nullptr) == nullptr; }},
      {"EVP_MD_CTX_get_size(NULL)", [] { return null_error(EVP_MD_CTX_get_size(nullptr) == -1); }},
      {"EVP_MD_CTX_get0_md(NULL)", [] { return EVP_MD_CTX_get0_md(nullptr) == nullptr; }},
      {"EVP_MD_CTX_md_data(NULL)", [] { return EVP_MD_CTX_md_data(nullptr) == nullptr; }},
      {"EVP_MD_CTX_set_flags(NULL)", [] { return EVP_MD_CTX_set_flags(nullptr, 1), true; }},
      {"EVP_MD_CTX_test_flags(NULL)", [] { return EVP_MD_CTX_test_flags(nullptr, 1) == 0; }},
      {"EVP_MD_CTX_set_params(NULL)",
       [] { return EVP_MD_CTX_set_params(nullptr, none<const TSRL_PARAM>) == 0; }},
      {"EVP_MD_CTX_ctrl(NULL)",
       [] { return null_error(EVP_MD_CTX_ctrl(nullptr, 3, 0, nullptr) == 0); }},
      {"EVP_MD_fetch(name NULL)",
       [] { return EVP_MD_fetch(nullptr, nullptr, nullptr) == nullptr; }},
      {"EVP_MD_free(NULL)", [] { return EVP_MD_free(nullptr), true; }},
      {"EVP_MD_get_size(NULL)", [] { return EVP_MD_get_size(nullptr) == -1; }},
      {"EVP_MD_get_type(NULL)", [] { return EVP_MD_get_type(nullptr) == NID_undef; }},
      {"EVP_MD_get_flags(NULL)", [] { return EVP_MD_get_flags(nullptr) == 0; }},
      {"EVP_MD_get0_name(NULL)", [] { return EVP_MD_get0_name(nullptr) == nullptr; }},
      {"EVP_MD_get0_provider(NULL)", [] { return EVP_MD_get0_provider(nullptr) == nullptr; }},
      {"EVP_MD_is_a(NULL)", [] { return EVP_MD_is_a(nullptr, "SHA256") == 0; }},
      {"EVP_MD_names_do_all(NULL)",
       [] { return null_error(EVP_MD_names_do_all(nullptr, ignore_name, nullptr) == 0); }},
      {"EVP_MD_do_all(NULL)", [] { return EVP_MD_do_all(nullptr, nullptr), true; }},
      {"EVP_MD_do_all_provided(NULL)",
       [] { return EVP_MD_do_all_provided(nullptr, nullptr, nullptr), true; }},
      {"EVP_get_digestbyname(NULL)", [] { return EVP_get_digestbyname(nullptr) == nullptr; }},
      {"EVP_MD_meth_dup(NULL)", [] { return null_error(EVP_MD_meth_dup(nullptr) == nullptr); }},
      {"EVP_MD_meth_set_result_size(NULL)",
       [] { return null_error(EVP_MD_meth_set_result_size(nullptr, 32) == 0); }},
      {"EVP_MD_meth_get_init(NULL)", [] { return EVP_MD_meth_get_init(nullptr) == nullptr; }},
      {"EVP_MD_meth_free(NULL)", [] { return EVP_MD_meth_free(nullptr), true; }},
  });
}

// Covers starting, feeding and finishing a cipher, the settings of a context, and the cipher
// object itself. Getters answer null with 0 or a null pointer, except EVP_CIPHER_CTX_get_num,
// which must give -1 because 0 is an ordinary position. EVP_CIPHER_CTX_copy is stricter about a
// null destination, where the error entry is required, than about a null source.
TEST_F(NullProbe, CipherFrontEnd) {
  auto* c = cipher_ctx_;
  auto* b = buf_;
  // The same 16 bytes serve as key, IV and input. An update row passes 16 bytes, one full AES
  // block, so that the input is well formed and only the context or the length pointer is wrong.
  const unsigned char* k = key_;
  // A parameter list holding nothing but its terminator: valid, empty and not null, which leaves
  // the context as the only fault. The rows take it with [&], because an array captured by value
  // is const inside an ordinary closure and could not be handed to a function that writes to the
  // list.
  TSRL_PARAM end[] = {TSRL_PARAM_construct_end()};
  run({
      {"EVP_CIPHER_CTX_free(NULL)", [] { return EVP_CIPHER_CTX_free(nullptr), true; }},
      {"EVP_CipherInit_ex2(NULL, cipher)",
       [&] { return null_error(EVP_CipherInit_ex2(nullptr, cipher_, k, k, 1, nullptr) == 0); }},
      {"EVP_EncryptInit_ex(NULL, cipher)",
       [&] { return null_error(EVP_EncryptInit_ex(nullptr, cipher_, nullptr, k, k) == 0); }},
      {"EVP_DecryptInit_ex2(NULL, cipher)",
       [&] { return null_error(EVP_DecryptInit_ex2(nullptr, cipher_, k, k, nullptr) == 0); }},
      {"EVP_CipherInit(NULL, cipher)",
       [&] { return EVP_CipherInit(nullptr, cipher_, k, k, 1) == 0; }},
      {"EVP_EncryptInit_ex2(fresh, NULL)",
       [=] {
         // A new context without a cipher, so a null cipher cannot mean "keep the present one", as
         // it could for cipher_ctx_. The key and IV are valid and cannot be the cause of the
         // failure.
         EVP_CIPHER_CTX* f = EVP_CIPHER_CTX_new();
         // Judged by the result alone; the free on the next line must not depend on it, so the
         // answer is stored first.
         const bool ok = EVP_EncryptInit_ex2(f, nullptr, k, k, nullptr) == 0;
         EVP_CIPHER_CTX_free(f);
         return ok;
       }},
      {"EVP_CipherUpdate(NULL)",
       [&] { return null_error(EVP_CipherUpdate(nullptr, b, &int_len_, k, 16) == 0); }},
      {"EVP_EncryptUpdate(NULL)",
       [&] { return null_error(EVP_EncryptUpdate(nullptr, b, &int_len_, k, 16) == 0); }},
      {"EVP_DecryptUpdate(NULL)",
       [&] { return null_error(EVP_DecryptUpdate(nullptr, b, &int_len_, k, 16) == 0); }},
      {"EVP_EncryptUpdate(ctx, outl NULL)",
       [=] { return null_error(EVP_EncryptUpdate(c, b, nullptr, k, 16) == 0); }},
      {"EVP_CipherFinal_ex(NULL)",
       [&] { return null_error(EVP_CipherFinal_ex(nullptr, b, &int_len_) == 0); }},
      {"EVP_EncryptFinal_ex(NULL)",
       [&] { return null_error(EVP_EncryptFinal_ex(nullptr, b, &int_len_) == 0); }},
      {"EVP_DecryptFinal_ex(NULL)",
       [&] { return null_error(EVP_DecryptFinal_ex(nullptr, b, &int_len_) == 0); }},
      {"EVP_Cipher(NULL)", [=] { return EVP_Cipher(nullptr, b, k, 16) == 0; }},
      {"EVP_CIPHER_CTX_copy(NULL, ctx)",
       [=] { return null_error(EVP_CIPHER_CTX_copy(nullptr, c) == 0); }},
      {"EVP_CIPHER_CTX_copy(ctx, NULL)", [=] { return EVP_CIPHER_CTX_copy(c, nullptr) == 0; }},
      {"EVP_CIPHER_CTX_set_key_length(NULL)",
       [] { return null_error(EVP_CIPHER_CTX_set_key_length(nullptr, 16) == 0); }},
      {"EVP_CIPHER_CTX_set_padding(NULL)",
       [] { return null_error(EVP_CIPHER_CTX_set_padding(nullptr, 0) == 0); }},
      {"EVP_CIPHER_CTX_set_params(NULL)",
       [&] { return null_error(EVP_CIPHER_CTX_set_params(nullptr, end) == 0); }},
      {"EVP_CIPHER_CTX_get_params(NULL)",
       [&] { return null_error(EVP_CIPHER_CTX_get_params(nullptr, end) == 0); }},
      {"EVP_CIPHER_CTX_rand_key(NULL)",
       [=] { return null_error(EVP_CIPHER_CTX_rand_key(nullptr, b) == 0); }},
      {"EVP_CIPHER_CTX_rand_key(ctx, NULL)",
       [=] { return null_error(EVP_CIPHER_CTX_rand_key(c, nullptr) == 0); }},
      {"EVP_CIPHER_CTX_ctrl(NULL)",
       [] { return EVP_CIPHER_CTX_ctrl(nullptr, EVP_CTRL_GET_IVLEN, 0, nullptr) <= 0; }},
      {"EVP_CIPHER_CTX_get_key_length(NULL)",
       [] { return EVP_CIPHER_CTX_get_key_length(nullptr) == 0; }},
      {"EVP_CIPHER_CTX_get_iv_length(NULL)",
       [] { return EVP_CIPHER_CTX_get_iv_length(nullptr) == 0; }},
      {"EVP_CIPHER_CTX_get_block_size(NULL)",
       [] { return EVP_CIPHER_CTX_get_block_size(nullptr) == 0; }},
      {"EVP_CIPHER_CTX_get_nid(NULL)", [] { return EVP_CIPHER_CTX_get_nid(nullptr) == 0; }},
      {"EVP_CIPHER_CTX_is_encrypting(NULL)",
       [] { return EVP_CIPHER_CTX_is_encrypting(nullptr) == 0; }},
      {"EVP_CIPHER_CTX_get_tag_length(NULL)",
       [] { return EVP_CIPHER_CTX_get_tag_length(nullptr) == 0; }},
      {"EVP_CIPHER_CTX_iv(NULL)", [] { return EVP_CIPHER_CTX_iv(nullptr) == nullptr; }},
      {"EVP_CIPHER_CTX_original_iv(NULL)",
       [] { return EVP_CIPHER_CTX_original_iv(nullptr) == nullptr; }},
      {"EVP_CIPHER_CTX_get_updated_iv(NULL)",
       [=] { return EVP_CIPHER_CTX_get_updated_iv(nullptr, b, 16) == 0; }},
      {"EVP_CIPHER_CTX_get_num(NULL)", [] { return EVP_CIPHER_CTX_get_num(nullptr) == -1; }},
      {"EVP_CIPHER_CTX_set_num(NULL)",
       [] { return null_error(EVP_CIPHER_CTX_set_num(nullptr, 0) == 0); }},
      {"EVP_CIPHER_CTX_get_app_data(NULL)",
       [] { return EVP_CIPHER_CTX_get_app_data(nullptr) == nullptr; }},
      {"EVP_CIPHER_CTX_set_flags(NULL)", [] { return EVP_CIPHER_CTX_set_flags(nullptr, 1), true; }},
      {"EVP_CIPHER_CTX_test_flags(NULL)",
       [] { return EVP_CIPHER_CTX_test_flags(nullptr, 1) == 0; }},
      {"EVP_CIPHER_CTX_get0_cipher(NULL)",
       [] { return EVP_CIPHER_CTX_get0_cipher(nullptr) == nullptr; }},
      {"EVP_CIPHER_CTX_get_algor(NULL)",
       [] {
         // Begins as null and has to be null afterwards, so a failing call that still hands out an
         // object breaks the row. Both 0 and negative results count as failure.
         X509_ALGOR* alg = nullptr;
         return EVP_CIPHER_CTX_get_algor(nullptr, &alg) <= 0 && alg == nullptr;
       }},
      {"EVP_CIPHER_fetch(name NULL)",
       [] { return EVP_CIPHER_fetch(nullptr, nullptr, nullptr) == nullptr; }},
      {"EVP_CIPHER_free(NULL)", [] { return EVP_CIPHER_free(nullptr), true; }},
      {"EVP_CIPHER_get_key_length(NULL)", [] { return EVP_CIPHER_get_key_length(nullptr) == 0; }},
      {"EVP_CIPHER_get_iv_length(NULL)", [] { return EVP_CIPHER_get_iv_length(nullptr) == 0; }},
      {"EVP_CIPHER_impl_ctx_size(NULL)", [] { return EVP_CIPHER_impl_ctx_size(nullptr) == 0; }},
      {"EVP_CIPHER_get0_name(NULL)", [] { return EVP_CIPHER_get0_name(nullptr) == nullptr; }},
      {"EVP_CIPHER_get0_provider(NULL)",
       [] { return EVP_CIPHER_get0_provider(nullptr) == nullptr; }},
      {"EVP_CIPHER_names_do_all(NULL)",
       [] { return null_error(EVP_CIPHER_names_do_all(nullptr, ignore_name, nullptr) == 0); }},
      {"EVP_CIPHER_do_all(NULL)", [] { return EVP_CIPHER_do_all(nullptr, nullptr), true; }},
      {"EVP_CIPHER_do_all_provided(NULL)",
       [] { return EVP_CIPHER_do_all_provided(nullptr, nullptr, nullptr), true; }},
      {"EVP_get_cipherbyname(NULL)", [] { return EVP_get_cipherbyname(nullptr) == nullptr; }},
      {"EVP_CIPHER_meth_dup(NULL)",
       [] { return null_error(EVP_CIPHER_meth_dup(nullptr) == nullptr); }},
      {"EVP_CIPHER_meth_set_iv_length(NULL)",
       [] { return null_error(EVP_CIPHER_meth_set_iv_length(nullptr, 16) == 0); }},
      {"EVP_CIPHER_meth_get_init(NULL)",
       [] { return EVP_CIPHER_meth_get_init(nullptr) == nullptr; }},
      {"EVP_CIPHER_meth_free(NULL)", [] { return EVP_CIPHER_meth_free(nullptr), true; }},
  });
}

// Three interfaces to message authentication with three degrees of strictness. The EVP_MAC rows
// ask for the error entry from starting, updating and the parameter calls but not from the finals.
// The HMAC rows ask for a return value alone. The CMAC operations must all record the entry.
// HMAC_CTX_reset gives 0 for null, the opposite of EVP_MD_CTX_reset, so the two cannot share an
// expectation.
TEST_F(NullProbe, MacFrontEnd) {
  auto* b = buf_;
  // Stands for key and message both, with length 16 in each use.
  const unsigned char* k = key_;
  // An empty list with its terminator, so that the parameter rows differ from a correct call in
  // the object alone.
  TSRL_PARAM end[] = {TSRL_PARAM_construct_end()};
  run({
      {"EVP_MAC_CTX_new(NULL)", [] { return null_error(EVP_MAC_CTX_new(nullptr) == nullptr); }},
      {"EVP_MAC_CTX_new(EVP_MAC_fetch(\"NO-SUCH-MAC\"))",
       [] { return EVP_MAC_CTX_new(EVP_MAC_fetch(nullptr, "NO-SUCH-MAC", nullptr)) == nullptr; }},
      {"EVP_MAC_CTX_dup(NULL)", [] { return EVP_MAC_CTX_dup(nullptr) == nullptr; }},
      {"EVP_MAC_CTX_free(NULL)", [] { return EVP_MAC_CTX_free(nullptr), true; }},
      {"EVP_MAC_init(NULL)",
       [=] { return null_error(EVP_MAC_init(nullptr, k, 16, nullptr) == 0); }},
      {"EVP_MAC_update(NULL)", [=] { return null_error(EVP_MAC_update(nullptr, k, 16) == 0); }},
      {"EVP_MAC_final(NULL)",
       [&] { return EVP_MAC_final(nullptr, b, &size_len_, sizeof buf_) == 0; }},
      {"EVP_MAC_finalXOF(NULL)", [=] { return EVP_MAC_finalXOF(nullptr, b, 16) == 0; }},
      {"EVP_MAC_CTX_get_params(NULL)",
       [&] { return null_error(EVP_MAC_CTX_get_params(nullptr, end) == 0); }},
      {"EVP_MAC_CTX_set_params(NULL)",
       [&] { return null_error(EVP_MAC_CTX_set_params(nullptr, end) == 0); }},
      {"EVP_MAC_CTX_gettable_params(NULL)",
       [] { return EVP_MAC_CTX_gettable_params(nullptr) == nullptr; }},
      {"EVP_MAC_CTX_settable_params(NULL)",
       [] { return EVP_MAC_CTX_settable_params(nullptr) == nullptr; }},
      {"EVP_MAC_CTX_get_mac_size(NULL)", [] { return EVP_MAC_CTX_get_mac_size(nullptr) == 0; }},
      {"EVP_MAC_CTX_get_block_size(NULL)", [] { return EVP_MAC_CTX_get_block_size(nullptr) == 0; }},
      {"EVP_MAC_CTX_get0_mac(NULL)", [] { return EVP_MAC_CTX_get0_mac(nullptr) == nullptr; }},
      {"EVP_MAC_fetch(name NULL)",
       [] { return EVP_MAC_fetch(nullptr, nullptr, nullptr) == nullptr; }},
      {"EVP_MAC_free(NULL)", [] { return EVP_MAC_free(nullptr), true; }},
      {"EVP_MAC_get0_name(NULL)", [] { return EVP_MAC_get0_name(nullptr) == nullptr; }},
      {"EVP_MAC_get0_description(NULL)",
       [] { return EVP_MAC_get0_description(nullptr) == nullptr; }},
      {"EVP_MAC_get0_provider(NULL)", [] { return EVP_MAC_get0_provider(nullptr) == nullptr; }},
      {"EVP_MAC_is_a(NULL)", [] { return EVP_MAC_is_a(nullptr, "HMAC") == 0; }},
      {"EVP_MAC_names_do_all(NULL)",
       [] { return null_error(EVP_MAC_names_do_all(nullptr, ignore_name, nullptr) == 0); }},
      {"EVP_MAC_get_params(NULL)",
       [&] { return null_error(EVP_MAC_get_params(nullptr, end) == 0); }},
      {"EVP_MAC_gettable_params(NULL)", [] { return EVP_MAC_gettable_params(nullptr) == nullptr; }},
      {"EVP_MAC_settable_ctx_params(NULL)",
       [] { return EVP_MAC_settable_ctx_params(nullptr) == nullptr; }},
      {"EVP_MAC_do_all_provided(NULL)",
       [] { return EVP_MAC_do_all_provided(nullptr, nullptr, nullptr), true; }},
      {"EVP_Q_mac(name NULL)",
       [&] {
         // The name is the only required argument left out; digest, key, message, output buffer,
         // its size and the length pointer are all good. The function returns a pointer to the
         // output, so failure shows as null and not as 0.
         return EVP_Q_mac(nullptr, nullptr, nullptr, "SHA256", nullptr, k, 16, k, 16, b,
                          sizeof buf_, &size_len_) == nullptr;
       }},
      {"HMAC(md NULL)", [&] { return HMAC(nullptr, k, 16, k, 16, b, &uint_len_) == nullptr; }},
      {"HMAC_CTX_free(NULL)", [] { return HMAC_CTX_free(nullptr), true; }},
      {"HMAC_CTX_reset(NULL)", [] { return HMAC_CTX_reset(nullptr) == 0; }},
      {"HMAC_Init_ex(NULL)", [&] { return HMAC_Init_ex(nullptr, k, 16, md_, nullptr) == 0; }},
      {"HMAC_Update(NULL)", [=] { return HMAC_Update(nullptr, k, 16) == 0; }},
      {"HMAC_Final(NULL)", [&] { return HMAC_Final(nullptr, b, &uint_len_) == 0; }},
      {"HMAC_CTX_copy(NULL, NULL)", [] { return HMAC_CTX_copy(nullptr, nullptr) == 0; }},
      {"HMAC_CTX_get_md(NULL)", [] { return HMAC_CTX_get_md(nullptr) == nullptr; }},
      {"HMAC_size(NULL)", [] { return HMAC_size(nullptr) == 0; }},
      {"CMAC_CTX_free(NULL)", [] { return CMAC_CTX_free(nullptr), true; }},
      {"CMAC_Init(NULL)",
       [&] { return null_error(CMAC_Init(nullptr, k, 16, cipher_, nullptr) == 0); }},
      {"CMAC_Update(NULL)", [=] { return null_error(CMAC_Update(nullptr, k, 16) == 0); }},
      {"CMAC_Final(NULL)", [&] { return null_error(CMAC_Final(nullptr, b, &size_len_) == 0); }},
      {"CMAC_resume(NULL)", [] { return null_error(CMAC_resume(nullptr) == 0); }},
      {"CMAC_CTX_copy(NULL, NULL)",
       [] { return null_error(CMAC_CTX_copy(nullptr, nullptr) == 0); }},
      {"CMAC_CTX_get0_cipher_ctx(NULL)",
       [] { return CMAC_CTX_get0_cipher_ctx(nullptr) == nullptr; }},
  });
}

// The first half treats key derivation, the second random generators. In both, the calls that set
// or get parameters and the walks over names must record the error entry, while fetching, freeing
// and describing only have to give their empty answer. EVP_KDF_CTX_new and EVP_KDF_derive need
// only fail, whereas EVP_RAND_generate and its neighbours must name the null parameter.
TEST_F(NullProbe, KdfAndRandFrontEnds) {
  // Used by the two rows with a null output. There the context is live and 16 bytes are asked for,
  // so the missing buffer has to be noticed. The context has not been instantiated, and null_error
  // therefore also fixes which complaint must be the last one recorded.
  auto* r = rand_ctx_;
  auto* b = buf_;
  // A terminated empty list shared by the derivation and the generator rows; since children get
  // copies, neither half can disturb it for the other.
  TSRL_PARAM end[] = {TSRL_PARAM_construct_end()};
  run({
      {"EVP_KDF_CTX_new(NULL)", [] { return EVP_KDF_CTX_new(nullptr) == nullptr; }},
      {"EVP_KDF_CTX_new(EVP_KDF_fetch(\"NO-SUCH-KDF\"))",
       [] { return EVP_KDF_CTX_new(EVP_KDF_fetch(nullptr, "NO-SUCH-KDF", nullptr)) == nullptr; }},
      {"EVP_KDF_CTX_dup(NULL)", [] { return EVP_KDF_CTX_dup(nullptr) == nullptr; }},
      {"EVP_KDF_CTX_free(NULL)", [] { return EVP_KDF_CTX_free(nullptr), true; }},
      {"EVP_KDF_CTX_reset(NULL)", [] { return EVP_KDF_CTX_reset(nullptr), true; }},
      {"EVP_KDF_derive(NULL)", [=] { return EVP_KDF_derive(nullptr, b, 16, nullptr) == 0; }},
      {"EVP_KDF_CTX_get_kdf_size(NULL)", [] { return EVP_KDF_CTX_get_kdf_size(nullptr) == 0; }},
      {"EVP_KDF_CTX_get_params(NULL)",
       [&] { return null_error(EVP_KDF_CTX_get_params(nullptr, end) == 0); }},
      {"EVP_KDF_CTX_set_params(NULL)",
       [&] { return null_error(EVP_KDF_CTX_set_params(nullptr, end) == 0); }},
      {"EVP_KDF_CTX_gettable_params(NULL)",
       [] { return EVP_KDF_CTX_gettable_params(nullptr) == nullptr; }},
      {"EVP_KDF_CTX_settable_params(NULL)",
       [] { return EVP_KDF_CTX_settable_params(nullptr) == nullptr; }},
      {"EVP_KDF_CTX_kdf(NULL)", [] { return EVP_KDF_CTX_kdf(nullptr) == nullptr; }},
      {"EVP_KDF_fetch(name NULL)",
       [] { return EVP_KDF_fetch(nullptr, nullptr, nullptr) == nullptr; }},
      {"EVP_KDF_free(NULL)", [] { return EVP_KDF_free(nullptr), true; }},
      {"EVP_KDF_get0_name(NULL)", [] { return EVP_KDF_get0_name(nullptr) == nullptr; }},
      {"EVP_KDF_get0_provider(NULL)", [] { return EVP_KDF_get0_provider(nullptr) == nullptr; }},
      {"EVP_KDF_get0_description(NULL)",
       [] { return EVP_KDF_get0_description(nullptr) == nullptr; }},
      {"EVP_KDF_is_a(NULL)", [] { return EVP_KDF_is_a(nullptr, "HKDF") == 0; }},
      {"EVP_KDF_names_do_all(NULL)",
       [] { return null_error(EVP_KDF_names_do_all(nullptr, ignore_name, nullptr) == 0); }},
      {"EVP_KDF_get_params(NULL)",
       [&] { return null_error(EVP_KDF_get_params(nullptr, end) == 0); }},
      {"EVP_KDF_settable_ctx_params(NULL)",
       [] { return EVP_KDF_settable_ctx_params(nullptr) == nullptr; }},
      {"EVP_KDF_do_all_provided(NULL)",
       [] { return EVP_KDF_do_all_provided(nullptr, nullptr, nullptr), true; }},

      {"EVP_RAND_CTX_new(NULL)", [] { return EVP_RAND_CTX_new(nullptr, nullptr) == nullptr; }},
      {"EVP_RAND_CTX_free(NULL)", [] { return EVP_RAND_CTX_free(nullptr), true; }},
      {"EVP_RAND_generate(NULL)",
       [=] { return null_error(EVP_RAND_generate(nullptr, b, 16, 0, 0, nullptr, 0) == 0); }},
      {"EVP_RAND_generate(ctx, out NULL)",
       [=] { return null_error(EVP_RAND_generate(r, nullptr, 16, 0, 0, nullptr, 0) == 0); }},
      {"EVP_RAND_instantiate(NULL)",
       [] { return null_error(EVP_RAND_instantiate(nullptr, 0, 0, nullptr, 0, nullptr) == 0); }},
      {"EVP_RAND_uninstantiate(NULL)",
       [] { return null_error(EVP_RAND_uninstantiate(nullptr) == 0); }},
      {"EVP_RAND_reseed(NULL)",
       [] { return null_error(EVP_RAND_reseed(nullptr, 0, nullptr, 0, nullptr, 0) == 0); }},
      {"EVP_RAND_nonce(NULL)", [=] { return null_error(EVP_RAND_nonce(nullptr, b, 16) == 0); }},
      {"EVP_RAND_nonce(ctx, out NULL)",
       [=] { return null_error(EVP_RAND_nonce(r, nullptr, 16) == 0); }},
      {"EVP_RAND_enable_locking(NULL)",
       [] { return null_error(EVP_RAND_enable_locking(nullptr) == 0); }},
      {"EVP_RAND_verify_zeroization(NULL)",
       [] { return EVP_RAND_verify_zeroization(nullptr) == 0; }},
      {"EVP_RAND_get_strength(NULL)", [] { return EVP_RAND_get_strength(nullptr) == 0; }},
      {"EVP_RAND_get_state(NULL)",
       [] { return EVP_RAND_get_state(nullptr) == EVP_RAND_STATE_ERROR; }},
      {"EVP_RAND_CTX_get_params(NULL)",
       [&] { return null_error(EVP_RAND_CTX_get_params(nullptr, end) == 0); }},
      {"EVP_RAND_CTX_set_params(NULL)",
       [&] { return null_error(EVP_RAND_CTX_set_params(nullptr, end) == 0); }},
      {"EVP_RAND_CTX_gettable_params(NULL)",
       [] { return EVP_RAND_CTX_gettable_params(nullptr) == nullptr; }},
      {"EVP_RAND_CTX_settable_params(NULL)",
       [] { return EVP_RAND_CTX_settable_params(nullptr) == nullptr; }},
      {"EVP_RAND_CTX_get0_rand(NULL)", [] { return EVP_RAND_CTX_get0_rand(nullptr) == nullptr; }},
      {"EVP_RAND_CTX_up_ref(NULL)", [] { return null_error(EVP_RAND_CTX_up_ref(nullptr) == 0); }},
      {"EVP_RAND_fetch(name NULL)",
       [] { return EVP_RAND_fetch(nullptr, nullptr, nullptr) == nullptr; }},
      {"EVP_RAND_free(NULL)", [] { return EVP_RAND_free(nullptr), true; }},
      {"EVP_RAND_get0_name(NULL)", [] { return EVP_RAND_get0_name(nullptr) == nullptr; }},
      {"EVP_RAND_get0_provider(NULL)", [] { return EVP_RAND_get0_provider(nullptr) == nullptr; }},
      {"EVP_RAND_names_do_all(NULL)",
       [] { return null_error(EVP_RAND_names_do_all(nullptr, ignore_name, nullptr) == 0); }},
      {"EVP_RAND_get_params(NULL)",
       [&] { return null_error(EVP_RAND_get_params(nullptr, end) == 0); }},
      {"EVP_RAND_gettable_ctx_params(NULL)",
       [] { return EVP_RAND_gettable_ctx_params(nullptr) == nullptr; }},
      {"EVP_RAND_do_all_provided(NULL)",
       [] { return EVP_RAND_do_all_provided(nullptr, nullptr, nullptr), true; }},
  });
}

// Encoding and decoding report failure differently: the encoding calls expect 0, the decoding
// calls -1. For decoding 0 is a usual answer, returned when the end of the data is reached, so it
// could not mark a failure. The lengths follow the codec: three input bytes make one group when
// encoding, four characters make one when decoding.
TEST_F(NullProbe, Base64Codec) {
  // Set up for encoding by the fixture. The rows use it where the context must be valid and a
  // pointer beside it is null.
  auto* e = encode_ctx_;
  auto* b = buf_;
  // Borrowed bytes that are readable for the lengths 3 and 4 used here. They are not chosen as
  // base64 text; that does no harm, because the decoding rows insist on the null-parameter entry
  // and would reject a complaint about the characters.
  const unsigned char* in = key_;
  run({
      {"EVP_ENCODE_CTX_free(NULL)", [] { return EVP_ENCODE_CTX_free(nullptr), true; }},
      {"EVP_ENCODE_CTX_copy(NULL, ctx)",
       [=] { return null_error(EVP_ENCODE_CTX_copy(nullptr, e) == 0); }},
      {"EVP_ENCODE_CTX_copy(ctx, NULL)",
       [=] { return null_error(EVP_ENCODE_CTX_copy(e, nullptr) == 0); }},
      {"EVP_ENCODE_CTX_num(NULL)", [] { return EVP_ENCODE_CTX_num(nullptr) == 0; }},
      {"EVP_EncodeInit(NULL)", [] { return EVP_EncodeInit(nullptr), true; }},
      {"EVP_EncodeUpdate(NULL)",
       [&] { return null_error(EVP_EncodeUpdate(nullptr, b, &int_len_, in, 3) == 0); }},
      {"EVP_EncodeUpdate(ctx, outl NULL)",
       [=] { return null_error(EVP_EncodeUpdate(e, b, nullptr, in, 3) == 0); }},
      {"EVP_EncodeUpdate(ctx, in NULL)",
       [&] { return null_error(EVP_EncodeUpdate(e, b, &int_len_, nullptr, 3) == 0); }},
      {"EVP_EncodeFinal(NULL)",
       [&] {
         // The function returns nothing, so failure has to be read from the length. Starting from
         // 7 makes the write visible: the row holds only if the call changes 7 to 0 and records
         // the error. From the initial 0 an untouched length would look the same as a cleared one.
         int_len_ = 7;
         EVP_EncodeFinal(nullptr, b, &int_len_);
         // Passes the state of the output as the failure condition, since there is no return value
         // to pass.
         return null_error(int_len_ == 0);
       }},
      {"EVP_EncodeBlock(out NULL)",
       [=] { return null_error(EVP_EncodeBlock(nullptr, in, 3) == 0); }},
      {"EVP_EncodeBlock(in NULL)", [=] { return null_error(EVP_EncodeBlock(b, nullptr, 3) == 0); }},
      {"EVP_DecodeInit(NULL)", [] { return EVP_DecodeInit(nullptr), true; }},
      {"EVP_DecodeUpdate(NULL)",
       [&] { return null_error(EVP_DecodeUpdate(nullptr, b, &int_len_, in, 4) == -1); }},
      {"EVP_DecodeUpdate(ctx, in NULL)",
       [&] { return null_error(EVP_DecodeUpdate(e, b, &int_len_, nullptr, 4) == -1); }},
      {"EVP_DecodeFinal(NULL)",
       [&] { return null_error(EVP_DecodeFinal(nullptr, b, &int_len_) == -1); }},
      {"EVP_DecodeBlock(out NULL)",
       [=] { return null_error(EVP_DecodeBlock(nullptr, in, 4) == -1); }},
      {"EVP_DecodeBlock(in NULL)",
       [=] { return null_error(EVP_DecodeBlock(b, nullptr, 4) == -1); }},
  });
}

// The lookups answer NID_undef, the comparison treats null as smaller than an object, and the
// decoders must report the null input as such. The decoders are given length 5 without data, so a
// decoder that trusted the length would read through null. The OBJ_cmp row tries both orders, as a
// comparison is usable for sorting only if swapping the arguments swaps the sign; two nulls
// compare equal.
TEST_F(NullProbe, ObjectsAndAsn1Codec) {
  const ASN1_OBJECT* o = obj_;
  run({
      {"OBJ_txt2obj(NULL, 0)", [] { return null_error(OBJ_txt2obj(nullptr, 0) == nullptr); }},
      {"OBJ_txt2obj(NULL, 1)", [] { return null_error(OBJ_txt2obj(nullptr, 1) == nullptr); }},
      {"OBJ_txt2nid(NULL)", [] { return OBJ_txt2nid(nullptr) == NID_undef; }},
      {"OBJ_sn2nid(NULL)", [] { return OBJ_sn2nid(nullptr) == NID_undef; }},
      {"OBJ_ln2nid(NULL)", [] { return OBJ_ln2nid(nullptr) == NID_undef; }},
      {"OBJ_obj2nid(NULL)", [] { return OBJ_obj2nid(nullptr) == NID_undef; }},
      {"OBJ_cmp(NULL, obj)", [=] { return OBJ_cmp(nullptr, o) < 0 && OBJ_cmp(o, nullptr) > 0; }},
      {"OBJ_cmp(NULL, NULL)", [] { return OBJ_cmp(nullptr, nullptr) == 0; }},
      {"OBJ_dup(NULL)", [] { return OBJ_dup(nullptr) == nullptr; }},
      {"OBJ_length(NULL)", [] { return OBJ_length(nullptr) == 0; }},
      {"OBJ_get0_data(NULL)", [] { return OBJ_get0_data(nullptr) == nullptr; }},
      {"OBJ_obj2txt(obj NULL)",
       [] {
         // A valid buffer with its true size, so that the object is the only thing missing. A
         // result of 0 or less holds; what the buffer contains afterwards is not checked.
         char t[32] = "x";
         return OBJ_obj2txt(t, sizeof t, nullptr, 0) <= 0;
       }},
      {"ASN1_OBJECT_free(NULL)", [] { return ASN1_OBJECT_free(nullptr), true; }},

      {"d2i_X509_ALGOR(NULL, NULL, 5)",
       [] { return null_error(d2i_X509_ALGOR(nullptr, nullptr, 5) == nullptr); }},
      {"d2i_X509_ALGOR(NULL, &null, 5)",
       [] {
         // The address passed to the decoder is good, but the position stored there is null.
         // Checking only the outer pointer would let this case through to the read.
         const unsigned char* p = nullptr;
         return null_error(d2i_X509_ALGOR(nullptr, &p, 5) == nullptr);
       }},
      {"d2i_ASN1_TYPE(NULL, NULL, 5)",
       [] { return null_error(d2i_ASN1_TYPE(nullptr, nullptr, 5) == nullptr); }},
      {"d2i_ASN1_INTEGER(NULL, NULL, 5)",
       [] { return null_error(d2i_ASN1_INTEGER(nullptr, nullptr, 5) == nullptr); }},
      {"d2i_ASN1_UINTEGER(NULL, NULL, 5)",
       [] { return null_error(d2i_ASN1_UINTEGER(nullptr, nullptr, 5) == nullptr); }},
      {"d2i_ASN1_OBJECT(NULL, NULL, 5)",
       [] { return null_error(d2i_ASN1_OBJECT(nullptr, nullptr, 5) == nullptr); }},
      {"d2i_ASN1_BIT_STRING(NULL, NULL, 5)",
       [] { return null_error(d2i_ASN1_BIT_STRING(nullptr, nullptr, 5) == nullptr); }},
      {"ASN1_item_d2i(item NULL)",
       [] {
         // Readable input with its right length, so the decoder has nothing to object to except
         // the missing item that should describe the type. It is static, so the closure needs no
         // capture.
         static const unsigned char der[] = {0x05, 0x00};
         // The decoder takes the address of a position that it may move forward, hence a separate
         // pointer and not the array itself.
         const unsigned char* p = der;
         return null_error(ASN1_item_d2i(nullptr, &p, sizeof der, nullptr) == nullptr);
       }},
      {"ASN1_item_i2d(item NULL)",
       [] {
         // An encoder given a pointer to null allocates the output and stores it there. Starting
         // from null and requiring null afterwards shows that a failed call allocated nothing for
         // the caller to free.
         unsigned char* out = nullptr;
         // This row is stricter than the typed encoders that follow: it wants exactly -1 together
         // with the error entry, while they may answer 0 or any negative value.
         return null_error(ASN1_item_i2d(nullptr, &out, nullptr) == -1) && out == nullptr;
       }},
      {"i2d_X509_ALGOR(NULL)",
       [] {
         // Asks for allocation in the same manner. A missing value gives no encoding, so neither a
         // positive length nor a buffer may come back.
         unsigned char* out = nullptr;
         return i2d_X509_ALGOR(nullptr, &out) <= 0 && out == nullptr;
       }},
      {"i2d_ASN1_OBJECT(NULL)",
       [] {
         unsigned char* out = nullptr;
         return i2d_ASN1_OBJECT(nullptr, &out) <= 0 && out == nullptr;
       }},
      {"i2d_ASN1_INTEGER(NULL)",
       [] {
         unsigned char* out = nullptr;
         return i2d_ASN1_INTEGER(nullptr, &out) <= 0 && out == nullptr;
       }},
      {"X509_ALGOR_free(NULL)", [] { return X509_ALGOR_free(nullptr), true; }},
      {"ASN1_TYPE_free(NULL)", [] { return ASN1_TYPE_free(nullptr), true; }},
      {"ASN1_STRING_free(NULL)", [] { return ASN1_STRING_free(nullptr), true; }},
  });
}

// One number, bn_, plays the operands and results that are not null, so most rows pass it several
// times over. It is new and thus zero, which matters where it is a divisor or a modulus: the rows
// demand the null-parameter entry last, so a complaint about zero would fail them. Predicates and
// releases need no error entry; arithmetic does.
TEST_F(NullProbe, BigNumbers) {
  // Used as result and input at once. The rows expect a refusal, so its value should not change,
  // and each child has its own copy in any case.
  auto* n = bn_;
  auto* b = buf_;
  run({
      {"BN_free(NULL)", [] { return BN_free(nullptr), true; }},
      {"BN_clear_free(NULL)", [] { return BN_clear_free(nullptr), true; }},
      {"BN_CTX_free(NULL)", [] { return BN_CTX_free(nullptr), true; }},
      {"BN_dup(NULL)", [] { return BN_dup(nullptr) == nullptr; }},
      {"BN_copy(bn, NULL)", [=] { return null_error(BN_copy(n, nullptr) == nullptr); }},
      {"BN_bn2hex(NULL)", [] { return null_error(BN_bn2hex(nullptr) == nullptr); }},
      {"BN_bn2dec(NULL)", [] { return null_error(BN_bn2dec(nullptr) == nullptr); }},
      {"BN_hex2bn(&bn, NULL)",
       [] {
         // With a pointer to null the parser would allocate the number itself. The row therefore
         // checks that nothing was stored, in addition to the 0 that means no characters were
         // read.
         BIGNUM* r = nullptr;
         return BN_hex2bn(&r, nullptr) == 0 && r == nullptr;
       }},
      {"BN_dec2bn(&bn, NULL)",
       [] {
         // The decimal form is held to the same pair of conditions, with no error entry required.
         BIGNUM* r = nullptr;
         return BN_dec2bn(&r, nullptr) == 0 && r == nullptr;
       }},
      {"BN_asc2bn(&bn, NULL)",
       [] {
         // Unlike the two parsers above, this one has to record the null-parameter error, so the 0
         // goes through null_error and the untouched output is checked beside it.
         BIGNUM* r = nullptr;
         return null_error(BN_asc2bn(&r, nullptr) == 0) && r == nullptr;
       }},
      {"BN_bn2bin(NULL)", [=] { return null_error(BN_bn2bin(nullptr, b) == -1); }},
      {"BN_bn2binpad(NULL)", [=] { return null_error(BN_bn2binpad(nullptr, b, 4) == -1); }},
      {"BN_bn2binpad(bn, NULL, 4)", [=] { return null_error(BN_bn2binpad(n, nullptr, 4) == -1); }},
      {"BN_bn2lebinpad(bn, NULL, 4)",
       [=] { return null_error(BN_bn2lebinpad(n, nullptr, 4) == -1); }},
      {"BN_rand(NULL)", [] { return null_error(BN_rand(nullptr, 8, 0, 0) == 0); }},
      {"BN_rand(bn, INT_MAX)",
       [=] {
         // Not a null case but a size that cannot be served. Rounding INT_MAX bits up to whole
         // bytes with (bits + 7) / 8 would exceed an int, so the call has to refuse before it
         // computes or allocates. The reason is compared directly, because null_error knows only
         // the null-parameter one.
         return BN_rand(n, INT_MAX, 0, 0) == 0 &&
                ERR_GET_REASON(ERR_peek_last_error()) == BN_R_BIGNUM_TOO_LONG;
       }},
      {"BN_priv_rand(bn, INT_MAX)",
       [=] {
         // The private variant must refuse the same size. It is tried with 1 and 1 for the last
         // two arguments where the row above uses 0 and 0, so the limit is seen to hold with other
         // settings too.
         return BN_priv_rand(n, INT_MAX, 1, 1) == 0 &&
                ERR_GET_REASON(ERR_peek_last_error()) == BN_R_BIGNUM_TOO_LONG;
       }},
      {"BN_rand_range(NULL, range)", [=] { return null_error(BN_rand_range(nullptr, n) == 0); }},
      {"BN_rand_range(bn, NULL)", [=] { return null_error(BN_rand_range(n, nullptr) == 0); }},
      {"BN_add(r, a, NULL)", [=] { return null_error(BN_add(n, n, nullptr) == 0); }},
      {"BN_sub(NULL, a, b)", [=] { return null_error(BN_sub(nullptr, n, n) == 0); }},
      {"BN_uadd(r, NULL, b)", [=] { return null_error(BN_uadd(n, nullptr, n) == 0); }},
      {"BN_usub(r, a, NULL)", [=] { return null_error(BN_usub(n, n, nullptr) == 0); }},
      {"BN_mul(r, a, NULL)", [=] { return null_error(BN_mul(n, n, nullptr, nullptr) == 0); }},
      {"BN_sqr(NULL, a)", [=] { return null_error(BN_sqr(nullptr, n, nullptr) == 0); }},
      {"BN_div(q, r, NULL, d)",
       [=] { return null_error(BN_div(n, nullptr, nullptr, n, nullptr) == 0); }},
      {"BN_div(q, r, a, NULL)",
       [=] { return null_error(BN_div(n, nullptr, n, nullptr, nullptr) == 0); }},
      {"BN_nnmod(r, a, NULL)", [=] { return null_error(BN_nnmod(n, n, nullptr, nullptr) == 0); }},
      {"BN_mod_add(r, a, b, NULL)",
       [=] { return null_error(BN_mod_add(n, n, n, nullptr, nullptr) == 0); }},
      {"BN_mod_sub(r, a, b, NULL)",
       [=] { return null_error(BN_mod_sub(n, n, n, nullptr, nullptr) == 0); }},
      {"BN_mod_mul(r, a, b, NULL)",
       [=] { return null_error(BN_mod_mul(n, n, n, nullptr, nullptr) == 0); }},
      {"BN_exp(r, a, NULL)", [=] { return null_error(BN_exp(n, n, nullptr, nullptr) == 0); }},
      {"BN_mod_exp(r, a, p, NULL)",
       [=] { return null_error(BN_mod_exp(n, n, n, nullptr, nullptr) == 0); }},
      {"BN_mod_inverse(r, a, NULL)",
       [=] { return null_error(BN_mod_inverse(n, n, nullptr, nullptr) == nullptr); }},
      {"BN_gcd(r, a, NULL)", [=] { return null_error(BN_gcd(n, n, nullptr, nullptr) == 0); }},
      {"BN_lshift(NULL, a, 1)", [=] { return null_error(BN_lshift(nullptr, n, 1) == 0); }},
      {"BN_rshift(r, NULL, 1)", [=] { return null_error(BN_rshift(n, nullptr, 1) == 0); }},
      {"BN_lshift1(r, NULL)", [=] { return null_error(BN_lshift1(n, nullptr) == 0); }},
      {"BN_rshift1(NULL, a)", [=] { return null_error(BN_rshift1(nullptr, n) == 0); }},
      {"BN_set_word(NULL)", [] { return null_error(BN_set_word(nullptr, 1) == 0); }},
      {"BN_zero(NULL)", [] { return BN_zero(nullptr), true; }},
      {"BN_set_negative(NULL)", [] { return BN_set_negative(nullptr, 1), true; }},
      {"BN_num_bits(NULL)", [] { return BN_num_bits(nullptr) == 0; }},
      {"BN_is_zero(NULL)", [] { return BN_is_zero(nullptr) == 0; }},
      {"BN_is_one(NULL)", [] { return BN_is_one(nullptr) == 0; }},
      {"BN_is_odd(NULL)", [] { return BN_is_odd(nullptr) == 0; }},
      {"BN_is_negative(NULL)", [] { return BN_is_negative(nullptr) == 0; }},
  });
}

// Constructors must give null, and the two pair constructors must also leave the other output
// alone. The single constructors are tried with each required argument missing in turn, for
// instance a name without a mode and a mode without a name. BIO_free answers 0 for null, so
// callers cannot read its result as success there, while BIO_free_all returns nothing.
TEST_F(NullProbe, BioConstructors) {
  run({
      {"BIO_new(NULL)", [] { return null_error(BIO_new(nullptr) == nullptr); }},
      {"BIO_new_mem_buf(NULL, 5)", [] { return BIO_new_mem_buf(nullptr, 5) == nullptr; }},
      {"BIO_new_file(NULL, \"r\")", [] { return BIO_new_file(nullptr, "r") == nullptr; }},
      {"BIO_new_file(name, NULL)", [] { return BIO_new_file("x", nullptr) == nullptr; }},
      {"BIO_new_bio_pair(NULL, ...)",
       [] {
         // The second half of the pair. Only the first output pointer is null, so a constructor
         // that made this half before noticing would leave it set, and the row would fail.
         BIO* two = nullptr;
         return null_error(BIO_new_bio_pair(nullptr, 0, &two, 0) == 0) && two == nullptr;
       }},
      {"BIO_new_bio_dgram_pair(NULL, ...)",
       [] {
         // The datagram pair is held to the same rule: no half may be handed out when the other
         // has nowhere to go.
         BIO* two = nullptr;
         return null_error(BIO_new_bio_dgram_pair(nullptr, 0, &two, 0) == 0) && two == nullptr;
       }},
      {"BIO_free(NULL)", [] { return BIO_free(nullptr) == 0; }},
      {"BIO_free_all(NULL)", [] { return BIO_free_all(nullptr), true; }},
  });
}

// Chain operations treat null as an empty chain and answer with null or 0, except BIO_ctrl, which
// gives -1. The method getters return a function pointer, and null is also what they give for a
// method that has no such function; the error entry is what tells a missing method from a missing
// function, so each of those rows asks for it.
TEST_F(NullProbe, BioAccessorsAndMethods) {
  // A null of the method type, shared by the setter and getter rows. Being a local constant
  // pointer, it is captured by value with [=].
  BIO_METHOD* const nm = nullptr;
  run({
      {"BIO_up_ref(NULL)", [] { return null_error(BIO_up_ref(nullptr) == 0); }},
      {"BIO_ctrl(NULL)", [] { return BIO_ctrl(nullptr, BIO_CTRL_PENDING, 0, nullptr) == -1; }},
      {"BIO_ctrl_pending(NULL)", [] { return BIO_ctrl_pending(nullptr) == 0; }},
      {"BIO_ctrl_wpending(NULL)", [] { return BIO_ctrl_wpending(nullptr) == 0; }},
      {"BIO_push(NULL, NULL)", [] { return BIO_push(nullptr, nullptr) == nullptr; }},
      {"BIO_pop(NULL)", [] { return BIO_pop(nullptr) == nullptr; }},
      {"BIO_next(NULL)", [] { return BIO_next(nullptr) == nullptr; }},
      {"BIO_number_read(NULL)", [] { return BIO_number_read(nullptr) == 0; }},
      {"BIO_meth_free(NULL)", [] { return BIO_meth_free(nullptr), true; }},
      {"BIO_meth_set_write(NULL)",
       [=] { return null_error(BIO_meth_set_write(nm, nullptr) == 0); }},
      {"BIO_meth_set_write_ex(NULL)",
       [=] { return null_error(BIO_meth_set_write_ex(nm, nullptr) == 0); }},
      {"BIO_meth_set_read(NULL)", [=] { return null_error(BIO_meth_set_read(nm, nullptr) == 0); }},
      {"BIO_meth_set_read_ex(NULL)",
       [=] { return null_error(BIO_meth_set_read_ex(nm, nullptr) == 0); }},
      {"BIO_meth_set_puts(NULL)", [=] { return null_error(BIO_meth_set_puts(nm, nullptr) == 0); }},
      {"BIO_meth_set_gets(NULL)", [=] { return null_error(BIO_meth_set_gets(nm, nullptr) == 0); }},
      {"BIO_meth_set_ctrl(NULL)", [=] { return null_error(BIO_meth_set_ctrl(nm, nullptr) == 0); }},
      {"BIO_meth_set_create(NULL)",
       [=] { return null_error(BIO_meth_set_create(nm, nullptr) == 0); }},
      {"BIO_meth_set_destroy(NULL)",
       [=] { return null_error(BIO_meth_set_destroy(nm, nullptr) == 0); }},
      {"BIO_meth_set_callback_ctrl(NULL)",
       [=] { return null_error(BIO_meth_set_callback_ctrl(nm, nullptr) == 0); }},
      {"BIO_meth_set_sendmmsg(NULL)",
       [=] { return null_error(BIO_meth_set_sendmmsg(nm, nullptr) == 0); }},
      {"BIO_meth_set_recvmmsg(NULL)",
       [=] { return null_error(BIO_meth_set_recvmmsg(nm, nullptr) == 0); }},
      {"BIO_meth_get_write(NULL)", [=] { return null_error(BIO_meth_get_write(nm) == nullptr); }},
      {"BIO_meth_get_write_ex(NULL)",
       [=] { return null_error(BIO_meth_get_write_ex(nm) == nullptr); }},
      {"BIO_meth_get_read(NULL)", [=] { return null_error(BIO_meth_get_read(nm) == nullptr); }},
      {"BIO_meth_get_read_ex(NULL)",
       [=] { return null_error(BIO_meth_get_read_ex(nm) == nullptr); }},
      {"BIO_meth_get_puts(NULL)", [=] { return null_error(BIO_meth_get_puts(nm) == nullptr); }},
      {"BIO_meth_get_gets(NULL)", [=] { return null_error(BIO_meth_get_gets(nm) == nullptr); }},
      {"BIO_meth_get_ctrl(NULL)", [=] { return null_error(BIO_meth_get_ctrl(nm) == nullptr); }},
      {"BIO_meth_get_create(NULL)", [=] { return null_error(BIO_meth_get_create(nm) == nullptr); }},
      {"BIO_meth_get_destroy(NULL)",
       [=] { return null_error(BIO_meth_get_destroy(nm) == nullptr); }},
      {"BIO_meth_get_callback_ctrl(NULL)",
       [=] { return null_error(BIO_meth_get_callback_ctrl(nm) == nullptr); }},
      {"BIO_meth_get_sendmmsg(NULL)",
       [=] { return null_error(BIO_meth_get_sendmmsg(nm) == nullptr); }},
      {"BIO_meth_get_recvmmsg(NULL)",
       [=] { return null_error(BIO_meth_get_recvmmsg(nm) == nullptr); }},
  });
}

// Setters must fail with the error entry. For the readers the return value alone says little:
// ASN1_STRING_length gives 0 for null and for an empty string alike, so the entry is required
// there. ASN1_INTEGER_get and ASN1_ENUMERATED_get are the exceptions, held to their 0 only.
// Functions that return nothing have merely to come back.
TEST_F(NullProbe, Asn1StringsAndIntegers) {
  // One null serves the string, integer and enumerated rows, because these names stand for the
  // same structure and the pointer type fits all of them.
  ASN1_STRING* const ns = nullptr;
  run({
      {"ASN1_STRING_set(NULL)", [=] { return null_error(ASN1_STRING_set(ns, "a", 1) == 0); }},
      {"ASN1_STRING_set0(NULL)", [=] { return ASN1_STRING_set0(ns, nullptr, 0), true; }},
      {"ASN1_STRING_copy(NULL, str)",
       [=] {
         // A real source string, so that the missing destination is the only fault. It is made in
         // the child and freed before the row answers.
         ASN1_STRING* s = ASN1_STRING_new();
         const bool ok = null_error(ASN1_STRING_copy(ns, s) == 0);
         ASN1_STRING_free(s);
         return ok;
       }},
      {"ASN1_STRING_copy(str, NULL)",
       [] {
         // The mirror case: the destination is real and the source is null. Only the 0 is required
         // here, without an error entry.
         ASN1_STRING* s = ASN1_STRING_new();
         const bool ok = ASN1_STRING_copy(s, nullptr) == 0;
         ASN1_STRING_free(s);
         return ok;
       }},
      {"ASN1_STRING_dup(NULL)", [] { return ASN1_STRING_dup(nullptr) == nullptr; }},
      {"ASN1_STRING_length(NULL)", [] { return null_error(ASN1_STRING_length(nullptr) == 0); }},
      {"ASN1_STRING_length_set(NULL)", [=] { return ASN1_STRING_length_set(ns, 1), true; }},
      {"ASN1_STRING_type(NULL)", [] { return null_error(ASN1_STRING_type(nullptr) == 0); }},
      {"ASN1_STRING_get0_data(NULL)",
       [] { return null_error(ASN1_STRING_get0_data(nullptr) == nullptr); }},
      {"ASN1_STRING_data(NULL)", [=] { return null_error(ASN1_STRING_data(ns) == nullptr); }},
      {"ASN1_INTEGER_set(NULL)", [=] { return null_error(ASN1_INTEGER_set(ns, 1) == 0); }},
      {"ASN1_ENUMERATED_set(NULL)", [=] { return null_error(ASN1_ENUMERATED_set(ns, 1) == 0); }},
      {"ASN1_INTEGER_set_int64(NULL)",
       [=] { return null_error(ASN1_INTEGER_set_int64(ns, 1) == 0); }},
      {"ASN1_ENUMERATED_set_int64(NULL)",
       [=] { return null_error(ASN1_ENUMERATED_set_int64(ns, 1) == 0); }},
      {"ASN1_INTEGER_set_uint64(NULL)",
       [=] { return null_error(ASN1_INTEGER_set_uint64(ns, 1) == 0); }},
      {"ASN1_INTEGER_get(NULL)", [] { return ASN1_INTEGER_get(nullptr) == 0; }},
      {"ASN1_ENUMERATED_get(NULL)", [] { return ASN1_ENUMERATED_get(nullptr) == 0; }},
      {"ASN1_INTEGER_get_int64(out, NULL)",
       [] {
         // A valid place for the value; the integer to be read is what is missing.
         int64_t v = 0;
         return null_error(ASN1_INTEGER_get_int64(&v, nullptr) == 0);
       }},
      {"ASN1_INTEGER_get_int64(NULL, int)",
       [] {
         // Holds 5, a value that fits easily into 64 signed bits, so neither range nor type can be
         // the reason for refusal and the null output remains.
         ASN1_STRING* s = ASN1_INTEGER_new();
         // The left side must hold first: if 5 could not be stored, the row fails without trying
         // the read, and does not pass on an unrelated error.
         const bool ok =
             ASN1_INTEGER_set(s, 5) == 1 && null_error(ASN1_INTEGER_get_int64(nullptr, s) == 0);
         // The string release is right for an integer too, since both are the same structure.
         ASN1_STRING_free(s);
         return ok;
       }},
      {"ASN1_INTEGER_get_uint64(out, NULL)",
       [] {
         // The unsigned reader gets its own row because it takes an output of another type and is
         // a separate entry point.
         uint64_t v = 0;
         return null_error(ASN1_INTEGER_get_uint64(&v, nullptr) == 0);
       }},
      {"ASN1_INTEGER_dup(NULL)", [] { return ASN1_INTEGER_dup(nullptr) == nullptr; }},
  });
}

// Covers bit and word operations, Montgomery and reciprocal contexts, blinding and primes. Here
// the failure value is often forced by the legitimate answers. BN_div_word returns a remainder, so
// 0 is a normal result (10 divided by 5) and the largest BN_ULONG stands for failure.
// BN_check_prime uses 0 for composite and 1 for prime, which leaves -1.
TEST_F(NullProbe, BigNumberRarerOperations) {
  auto* n = bn_;
  // The typed null target of the operations that change a number in place.
  BIGNUM* const nn = nullptr;
  run({
      {"BN_set_bit(NULL)", [=] { return null_error(BN_set_bit(nn, 1) == 0); }},
      {"BN_clear_bit(NULL)", [=] { return null_error(BN_clear_bit(nn, 1) == 0); }},
      {"BN_mask_bits(NULL)", [=] { return null_error(BN_mask_bits(nn, 1) == 0); }},
      {"BN_is_bit_set(NULL)", [] { return BN_is_bit_set(nullptr, 1) == 0; }},
      {"BN_add_word(NULL)", [=] { return null_error(BN_add_word(nn, 1) == 0); }},
      {"BN_sub_word(NULL)", [=] { return null_error(BN_sub_word(nn, 1) == 0); }},
      {"BN_mul_word(NULL)", [=] { return null_error(BN_mul_word(nn, 1) == 0); }},
      {"BN_div_word(NULL)",
       [=] { return null_error(BN_div_word(nn, 1) == static_cast<BN_ULONG>(-1)); }},
      {"BN_mod_word(NULL)",
       [] { return null_error(BN_mod_word(nullptr, 1) == static_cast<BN_ULONG>(-1)); }},
      {"BN_mod_sqr(r, a, NULL)",
       [=] { return null_error(BN_mod_sqr(n, n, nullptr, nullptr) == 0); }},
      {"BN_mod_lshift1(r, a, NULL)",
       [=] { return null_error(BN_mod_lshift1(n, n, nullptr, nullptr) == 0); }},
      {"BN_MONT_CTX_free(NULL)", [] { return BN_MONT_CTX_free(nullptr), true; }},
      {"BN_MONT_CTX_set(NULL, m)",
       [=] { return null_error(BN_MONT_CTX_set(nullptr, n, nullptr) == 0); }},
      {"BN_MONT_CTX_set(mont, NULL)",
       [] {
         // The context is real and so is the BN_CTX made next, which leaves the modulus as the
         // only null argument.
         BN_MONT_CTX* m = BN_MONT_CTX_new();
         BN_CTX* c = BN_CTX_new();
         // Stored before the two releases below, which run whatever the answer was.
         const bool ok = null_error(BN_MONT_CTX_set(m, nullptr, c) == 0);
         BN_CTX_free(c);
         BN_MONT_CTX_free(m);
         return ok;
       }},
      {"BN_MONT_CTX_copy(mont, NULL)",
       [] {
         // A copy with a real destination and no source; failure is a null pointer, since success
         // returns the destination.
         BN_MONT_CTX* m = BN_MONT_CTX_new();
         const bool ok = null_error(BN_MONT_CTX_copy(m, nullptr) == nullptr);
         BN_MONT_CTX_free(m);
         return ok;
       }},
      {"BN_mod_mul_montgomery(r, a, b, NULL)",
       [=] { return null_error(BN_mod_mul_montgomery(n, n, n, nullptr, nullptr) == 0); }},
      {"BN_RECP_CTX_free(NULL)", [] { return BN_RECP_CTX_free(nullptr), true; }},
      {"BN_RECP_CTX_set(NULL, d)",
       [=] { return null_error(BN_RECP_CTX_set(nullptr, n, nullptr) == 0); }},
      {"BN_div_recp(q, r, m, NULL)",
       [=] { return null_error(BN_div_recp(n, nullptr, n, nullptr, nullptr) == 0); }},
      {"BN_BLINDING_free(NULL)", [] { return BN_BLINDING_free(nullptr), true; }},
      {"BN_BLINDING_new(NULL, NULL, NULL)",
       [] { return null_error(BN_BLINDING_new(nullptr, nullptr, nullptr) == nullptr); }},
      {"BN_BLINDING_convert(n, NULL)",
       [=] { return null_error(BN_BLINDING_convert(n, nullptr, nullptr) == 0); }},
      {"BN_kronecker(NULL, b)",
       [=] {
         // The calculation works with temporary numbers from this context, so a valid one is
         // supplied and only the first operand is null.
         BN_CTX* c = BN_CTX_new();
         // The symbol itself can be -1, 0 or 1, so -2 is the first value free to mean an error. No
         // error entry is asked for.
         const bool ok = BN_kronecker(nullptr, n, c) == -2;
         BN_CTX_free(c);
         return ok;
       }},
      {"BN_mod_sqrt(NULL, NULL, p)",
       [=] { return null_error(BN_mod_sqrt(nullptr, nullptr, n, nullptr) == nullptr); }},
      {"BN_nist_mod_192(r, NULL)",
       [=] { return null_error(BN_nist_mod_192(n, nullptr, nullptr, nullptr) == 0); }},
      {"BN_GF2m_add(r, a, NULL)", [=] { return null_error(BN_GF2m_add(n, n, nullptr) == 0); }},
      {"BN_generate_prime_ex(NULL)",
       [] {
         // 64 bits is an ordinary size, and the optional add, rem and callback arguments are null
         // as a normal caller may leave them. That makes the missing result number the sole cause
         // of failure.
         return null_error(BN_generate_prime_ex(nullptr, 64, 0, nullptr, nullptr, nullptr) == 0);
       }},
      {"BN_check_prime(NULL)",
       [] { return null_error(BN_check_prime(nullptr, nullptr, nullptr) == -1); }},
  });
}

// Most rows put a null UI in front of otherwise complete arguments. Adding a string may fail with
// 0 or a negative number, so those rows test "<= 0". For UI_add_user_data and UI_get0_user_data a
// null pointer is also the answer when no data was set before, so the error entry has to settle
// it. The method functions are judged by return value alone.
TEST_F(NullProbe, ConfigurationModulesAndPrompts) {
  // Null of the type the prompt functions take, captured by value in the rows that need nothing
  // else.
  UI* const nu = nullptr;
  // Result buffer for the prompt rows, which set a longest answer of 4 characters: with a
  // terminator that is 5 bytes, inside the 8. The closures capture it by reference, as a copy held
  // by value would be const and could not be passed as a writable buffer.
  char out[8] = {};
  run({
      {"CONF_module_add(NULL)", [] { return CONF_module_add(nullptr, nullptr, nullptr) == 0; }},
      {"UI_free(NULL)", [=] { return UI_free(nu), true; }},
      {"UI_destroy_method(NULL)", [] { return UI_destroy_method(nullptr), true; }},
      {"UI_method_set_opener(NULL)", [] { return UI_method_set_opener(nullptr, nullptr) == -1; }},
      {"UI_method_get_opener(NULL)", [] { return UI_method_get_opener(nullptr) == nullptr; }},
      {"UI_add_input_string(NULL)",
       [&] { return null_error(UI_add_input_string(nu, "p", 0, out, 0, 4) <= 0); }},
      {"UI_dup_input_string(NULL)",
       [&] { return null_error(UI_dup_input_string(nu, "p", 0, out, 0, 4) <= 0); }},
      {"UI_add_verify_string(NULL)",
       [&] { return null_error(UI_add_verify_string(nu, "p", 0, out, 0, 4, "t") <= 0); }},
      {"UI_dup_verify_string(NULL)",
       [&] { return null_error(UI_dup_verify_string(nu, "p", 0, out, 0, 4, "t") <= 0); }},
      {"UI_add_input_boolean(NULL)",
       [&] { return null_error(UI_add_input_boolean(nu, "p", "a", "y", "n", 0, out) <= 0); }},
      {"UI_dup_input_boolean(NULL)",
       [&] { return null_error(UI_dup_input_boolean(nu, "p", "a", "y", "n", 0, out) <= 0); }},
      {"UI_add_info_string(NULL)", [=] { return null_error(UI_add_info_string(nu, "i") <= 0); }},
      {"UI_dup_info_string(NULL)", [=] { return null_error(UI_dup_info_string(nu, "i") <= 0); }},
      {"UI_add_error_string(NULL)", [=] { return null_error(UI_add_error_string(nu, "e") <= 0); }},
      {"UI_dup_error_string(NULL)", [=] { return null_error(UI_dup_error_string(nu, "e") <= 0); }},
      {"UI_construct_prompt(NULL, NULL, NULL)",
       [=] { return UI_construct_prompt(nu, nullptr, nullptr) == nullptr; }},
      {"UI_add_user_data(NULL)", [&] { return null_error(UI_add_user_data(nu, out) == nullptr); }},
      {"UI_dup_user_data(NULL)", [&] { return null_error(UI_dup_user_data(nu, out) == -1); }},
      {"UI_get0_user_data(NULL)", [=] { return null_error(UI_get0_user_data(nu) == nullptr); }},
      {"UI_get0_result(NULL)", [=] { return null_error(UI_get0_result(nu, 0) == nullptr); }},
      {"UI_get_result_length(NULL)", [=] { return null_error(UI_get_result_length(nu, 0) == -1); }},
      {"UI_process(NULL)", [=] { return null_error(UI_process(nu) == -1); }},
      {"UI_ctrl(NULL)",
       [=] { return null_error(UI_ctrl(nu, UI_CTRL_IS_REDOABLE, 0, nullptr, nullptr) == -1); }},
      {"UI_set_ex_data(NULL)", [=] { return null_error(UI_set_ex_data(nu, 0, nullptr) == 0); }},
      {"UI_get_ex_data(NULL)", [=] { return null_error(UI_get_ex_data(nu, 0) == nullptr); }},
      {"UI_get_method(NULL)", [=] { return null_error(UI_get_method(nu) == nullptr); }},
      {"UI_set_method(NULL)", [=] { return null_error(UI_set_method(nu, UI_null()) == nullptr); }},
      {"UI_set_result(NULL)", [=] { return null_error(UI_set_result(nu, nullptr, "y") == -1); }},
      {"UI_set_result(ui, string, NULL)",
       [&] {
         // Here the UI is real, made with the null method that asks nobody, so the refusal must
         // come from the arguments after it.
         UI* ui = UI_new_method(UI_null());
         // The parts are ordered for short circuit: the UI must exist before a string is added,
         // and one string must be in place before a result is offered. A failure in this
         // preparation makes the row fail and cannot be taken for the refusal it looks for.
         const bool ok = ui != nullptr && UI_add_input_string(ui, "p", 0, out, 0, 4) == 1 &&
                         null_error(UI_set_result(ui, nullptr, nullptr) == -1);
         // Runs on all paths, also with a null ui, which another row of this table expects UI_free
         // to accept.
         UI_free(ui);
         return ok;
       }},
  });
}

// Releasing nothing succeeds: ENGINE_free and ENGINE_finish give 1 for null, and so does
// ENGINE_register_complete. Taking a reference, starting, naming or registering for one kind of
// algorithm must fail. Walking the list needs the error entry, because a null pointer from
// ENGINE_get_next or ENGINE_get_prev is also how the end of the list looks. ENGINE_add and
// ENGINE_remove are held to their 0 only.
TEST_F(NullProbe, Engines) {
  // Passed by value into the closures; no row of this test uses a real engine.
  ENGINE* const ne = nullptr;
  run({
      {"ENGINE_free(NULL)", [=] { return ENGINE_free(ne) == 1; }},
      {"ENGINE_up_ref(NULL)", [=] { return null_error(ENGINE_up_ref(ne) == 0); }},
      {"ENGINE_init(NULL)", [=] { return null_error(ENGINE_init(ne) == 0); }},
      {"ENGINE_finish(NULL)", [=] { return ENGINE_finish(ne) == 1; }},
      {"ENGINE_add(NULL)", [=] { return ENGINE_add(ne) == 0; }},
      {"ENGINE_remove(NULL)", [=] { return ENGINE_remove(ne) == 0; }},
      {"ENGINE_by_id(NULL)", [] { return null_error(ENGINE_by_id(nullptr) == nullptr); }},
      {"ENGINE_get_next(NULL)", [=] { return null_error(ENGINE_get_next(ne) == nullptr); }},
      {"ENGINE_get_prev(NULL)", [=] { return null_error(ENGINE_get_prev(ne) == nullptr); }},
      {"ENGINE_set_id(NULL, id)", [=] { return null_error(ENGINE_set_id(ne, "x") == 0); }},
      {"ENGINE_set_name(NULL, name)", [=] { return null_error(ENGINE_set_name(ne, "x") == 0); }},
      {"ENGINE_get_id(NULL)", [=] { return null_error(ENGINE_get_id(ne) == nullptr); }},
      {"ENGINE_get_name(NULL)", [=] { return null_error(ENGINE_get_name(ne) == nullptr); }},
      {"ENGINE_set_ex_data(NULL)",
       [=] { return null_error(ENGINE_set_ex_data(ne, 0, nullptr) == 0); }},
      {"ENGINE_get_ex_data(NULL)",
       [=] { return null_error(ENGINE_get_ex_data(ne, 0) == nullptr); }},
      {"ENGINE_ctrl(NULL)",
       [=] { return null_error(ENGINE_ctrl(ne, 1, 0, nullptr, nullptr) == 0); }},
      {"ENGINE_cmd_is_executable(NULL)", [=] { return ENGINE_cmd_is_executable(ne, 1) == 0; }},
      {"ENGINE_ctrl_cmd_string(NULL)",
       [=] { return null_error(ENGINE_ctrl_cmd_string(ne, "c", nullptr, 0) == 0); }},
      {"ENGINE_register_complete(NULL)", [=] { return ENGINE_register_complete(ne) == 1; }},
      {"ENGINE_register_ciphers(NULL)",
       [=] { return null_error(ENGINE_register_ciphers(ne) == 0); }},
      {"ENGINE_register_RSA(NULL)", [=] { return null_error(ENGINE_register_RSA(ne) == 0); }},
      {"ENGINE_unregister_digests(NULL)", [=] { return ENGINE_unregister_digests(ne), true; }},
      {"ENGINE_set_default_RAND(NULL)",
       [=] { return null_error(ENGINE_set_default_RAND(ne) == 0); }},
      {"ENGINE_get_cipher(NULL)", [=] { return null_error(ENGINE_get_cipher(ne, 1) == nullptr); }},
      {"ENGINE_get_digest(NULL)", [=] { return null_error(ENGINE_get_digest(ne, 1) == nullptr); }},
      {"ENGINE_set_default(NULL)", [=] { return null_error(ENGINE_set_default(ne, 0xFFFF) == 0); }},
      {"ENGINE_load_private_key(NULL)",
       [=] { return ENGINE_load_private_key(ne, "k", nullptr, nullptr) == nullptr; }},
      {"ENGINE_load_public_key(NULL)",
       [=] { return ENGINE_load_public_key(ne, "k", nullptr, nullptr) == nullptr; }},
  });
}

// Insert, delete and retrieve return null in ordinary use as well, for a new key or for one that
// is not there, so these three must record the error to make the null table visible. Counting,
// walking and flushing treat a missing table as an empty one. The walks also get a null callback,
// which is harmless only if the table is checked before anything is called.
TEST_F(NullProbe, HashTables) {
  // The typed null table that all but the string hash row receive.
  TESSREL_LHASH* const nl = nullptr;
  run({
      {"TESSREL_LH_free(NULL)", [=] { return TESSREL_LH_free(nl), true; }},
      {"TESSREL_LH_flush(NULL)", [=] { return TESSREL_LH_flush(nl), true; }},
      {"TESSREL_LH_insert(NULL)",
       [=] { return null_error(TESSREL_LH_insert(nl, const_cast<char*>("a")) == nullptr); }},
      {"TESSREL_LH_delete(NULL)",
       [=] { return null_error(TESSREL_LH_delete(nl, "a") == nullptr); }},
      {"TESSREL_LH_retrieve(NULL)",
       [=] { return null_error(TESSREL_LH_retrieve(nl, "a") == nullptr); }},
      {"TESSREL_LH_doall(NULL)", [=] { return TESSREL_LH_doall(nl, nullptr), true; }},
      {"TESSREL_LH_doall_arg(NULL)",
       [=] { return TESSREL_LH_doall_arg(nl, nullptr, nullptr), true; }},
      {"TESSREL_LH_strhash(NULL)", [] { return TESSREL_LH_strhash(nullptr) == 0; }},
      {"TESSREL_LH_num_items(NULL)", [=] { return TESSREL_LH_num_items(nl) == 0; }},
      {"TESSREL_LH_get_down_load(NULL)", [=] { return TESSREL_LH_get_down_load(nl) == 0; }},
      {"TESSREL_LH_set_down_load(NULL)", [=] { return TESSREL_LH_set_down_load(nl, 1), true; }},
      {"TESSREL_LH_error(NULL)", [=] { return TESSREL_LH_error(nl) == 0; }},
  });
}

// Four small groups share this test. Storing, making, copying and allocating application data must
// record the error, while reading it need only give null, the same answer as for a slot that was
// not set. Lock operations answer 0, which callers must not read as having the lock. Freeing a
// null lock or text database does nothing.
TEST_F(NullProbe, ApplicationDataLocksTextDatabasesAndErrorStrings) {
  // Serves as both source and destination in the row that copies application data.
  CRYPTO_EX_DATA* const nd = nullptr;
  // The database is null in the rows that write, index, look up, insert and free; the read row has
  // a null BIO in its place.
  TXT_DB* const ndb = nullptr;
  run({
      {"CRYPTO_set_ex_data(NULL)",
       [=] { return null_error(CRYPTO_set_ex_data(nd, 0, nullptr) == 0); }},
      {"CRYPTO_get_ex_data(NULL)", [=] { return CRYPTO_get_ex_data(nd, 0) == nullptr; }},
      {"CRYPTO_new_ex_data(NULL)",
       [=] { return null_error(CRYPTO_new_ex_data(CRYPTO_EX_INDEX_BIO, nullptr, nd) == 0); }},
      {"CRYPTO_dup_ex_data(NULL, NULL)",
       [=] { return null_error(CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_BIO, nd, nd) == 0); }},
      {"CRYPTO_free_ex_data(NULL)",
       [=] { return CRYPTO_free_ex_data(CRYPTO_EX_INDEX_BIO, nullptr, nd), true; }},
      {"CRYPTO_alloc_ex_data(NULL)",
       [=] { return null_error(CRYPTO_alloc_ex_data(CRYPTO_EX_INDEX_BIO, nullptr, nd, 0) == 0); }},
      {"CRYPTO_THREAD_read_lock(NULL)", [] { return CRYPTO_THREAD_read_lock(nullptr) == 0; }},
      {"CRYPTO_THREAD_write_lock(NULL)", [] { return CRYPTO_THREAD_write_lock(nullptr) == 0; }},
      {"CRYPTO_THREAD_unlock(NULL)", [] { return CRYPTO_THREAD_unlock(nullptr) == 0; }},
      {"CRYPTO_THREAD_lock_free(NULL)", [] { return CRYPTO_THREAD_lock_free(nullptr), true; }},
      {"TXT_DB_read(NULL)", [] { return null_error(TXT_DB_read(nullptr, 2) == nullptr); }},
      {"TXT_DB_write(bio, NULL)",
       [=] {
         // A working memory BIO as the target, so that the database is all that is missing.
         BIO* b = BIO_new(BIO_s_mem());
         // Writing returns a byte count, for which 0 would be possible, so failure is -1.
         const bool ok = null_error(TXT_DB_write(b, ndb) == -1);
         BIO_free(b);
         return ok;
       }},
      {"TXT_DB_create_index(NULL)",
       [=] { return null_error(TXT_DB_create_index(ndb, 0, nullptr, nullptr, nullptr) == 0); }},
      {"TXT_DB_get_by_index(NULL)",
       [=] { return null_error(TXT_DB_get_by_index(ndb, 0, nullptr) == nullptr); }},
      {"TXT_DB_insert(NULL)", [=] { return null_error(TXT_DB_insert(ndb, nullptr) == 0); }},
      {"TXT_DB_free(NULL)", [=] { return TXT_DB_free(ndb), true; }},
      {"ERR_load_strings(lib, NULL)", [] { return null_error(ERR_load_strings(1, nullptr) == 0); }},
      {"ERR_load_strings_const(NULL)",
       [] { return null_error(ERR_load_strings_const(nullptr) == 0); }},
      {"ERR_unload_strings(lib, NULL)",
       [] { return null_error(ERR_unload_strings(1, nullptr) == 0); }},
  });
}

// Three groups. The configuration rows use an empty configuration and leave out the file, the BIO
// or the names. The parameter rows try a null list, a null key and a null output. The provider
// rows leave out the name, the callback or the provider itself. Unloading a null provider gives 0,
// unlike the releases that return nothing, so a caller cannot take it for a completed unload.
TEST_F(NullProbe, ConfigurationParamsAndProviders) {
  // Made by SetUp and not loaded from any file, so lookups find no values in it.
  auto* cf = conf_;
  // Backs the parameter below and is also the output of the row that reads from a null parameter.
  // It has to outlive the list, which points to it and does not hold the value.
  int i = 0;
  // A list with one real entry and its terminator. The entry matters for the null key: in an empty
  // list the search would stop before comparing names, while here it meets "n" and has to cope
  // with having nothing to compare it with.
  TSRL_PARAM one[] = {TSRL_PARAM_construct_int("n", &i), TSRL_PARAM_construct_end()};
  run({
      {"NCONF_free(NULL)", [] { return NCONF_free(nullptr), true; }},
      {"NCONF_load(NULL, file)",
       [] {
         // Receives the line of a parse error. It is supplied so that the missing configuration is
         // the only null that matters; its value afterwards is not checked.
         long line = 0;
         return NCONF_load(nullptr, "x.cnf", &line) == 0;
       }},
      {"NCONF_load(conf, NULL)",
       [=] {
         // The reverse of the row above: a live configuration and no file name. Failure alone is
         // enough here, whereas the BIO row that follows needs the error entry too.
         long line = 0;
         return NCONF_load(cf, nullptr, &line) == 0;
       }},
      {"NCONF_load_bio(conf, NULL)",
       [=] {
         long line = 0;
         return null_error(NCONF_load_bio(cf, nullptr, &line) == 0);
       }},
      {"NCONF_get_string(conf, NULL, NULL)",
       [=] { return NCONF_get_string(cf, nullptr, nullptr) == nullptr; }},
      {"NCONF_get_section(conf, NULL)", [=] { return NCONF_get_section(cf, nullptr) == nullptr; }},
      {"NCONF_get_number_e(conf, NULL, NULL)",
       [=] {
         // A valid place for the number, kept apart from the result, because the function reports
         // success or failure in its return value and the number through this pointer.
         long v = 0;
         return NCONF_get_number_e(cf, nullptr, nullptr, &v) == 0;
       }},
      {"NCONF_get0_libctx(NULL)", [] { return NCONF_get0_libctx(nullptr) == nullptr; }},
      {"CONF_set_nconf(NULL)", [] { return CONF_set_nconf(nullptr, nullptr), true; }},

      {"TSRL_PARAM_locate(NULL)", [] { return TSRL_PARAM_locate(nullptr, "n") == nullptr; }},
      {"TSRL_PARAM_locate(params, NULL)",
       [&] { return TSRL_PARAM_locate(one, nullptr) == nullptr; }},
      {"TSRL_PARAM_get_int(NULL)",
       [&] { return null_error(TSRL_PARAM_get_int(nullptr, &i) == 0); }},
      {"TSRL_PARAM_get_int(param, NULL)",
       [&] { return null_error(TSRL_PARAM_get_int(one, nullptr) == 0); }},
      {"TSRL_PARAM_set_int(NULL)", [] { return TSRL_PARAM_set_int(nullptr, 1) == 0; }},
      {"TSRL_PARAM_dup(NULL)", [] { return TSRL_PARAM_dup(nullptr) == nullptr; }},
      {"TSRL_PARAM_free(NULL)", [] { return TSRL_PARAM_free(nullptr), true; }},
      {"TSRL_PARAM_BLD_push_int(NULL)",
       [] { return TSRL_PARAM_BLD_push_int(nullptr, "n", 1) == 0; }},
      {"TSRL_PARAM_BLD_to_param(NULL)", [] { return TSRL_PARAM_BLD_to_param(nullptr) == nullptr; }},
      {"TSRL_PARAM_BLD_free(NULL)", [] { return TSRL_PARAM_BLD_free(nullptr), true; }},

      {"TSRL_PROVIDER_load(name NULL)",
       [] { return TSRL_PROVIDER_load(nullptr, nullptr) == nullptr; }},
      {"TSRL_PROVIDER_try_load(name NULL)",
       [] { return TSRL_PROVIDER_try_load(nullptr, nullptr, 0) == nullptr; }},
      {"TSRL_PROVIDER_unload(NULL)", [] { return TSRL_PROVIDER_unload(nullptr) == 0; }},
      {"TSRL_PROVIDER_available(name NULL)",
       [] { return TSRL_PROVIDER_available(nullptr, nullptr) == 0; }},
      {"TSRL_PROVIDER_add_builtin(name NULL)",
       [] { return null_error(TSRL_PROVIDER_add_builtin(nullptr, nullptr, nullptr) == 0); }},
      {"TSRL_PROVIDER_do_all(callback NULL)",
       [] { return null_error(TSRL_PROVIDER_do_all(nullptr, nullptr, nullptr) == 0); }},
      {"TSRL_PROVIDER_get0_name(NULL)", [] { return TSRL_PROVIDER_get0_name(nullptr) == nullptr; }},
      {"TSRL_PROVIDER_gettable_params(NULL)",
       [] { return TSRL_PROVIDER_gettable_params(nullptr) == nullptr; }},
      {"TSRL_PROVIDER_get_params(NULL)",
       [&] { return null_error(TSRL_PROVIDER_get_params(nullptr, one) == 0); }},
      {"TSRL_PROVIDER_get_capabilities(NULL)",
       [] {
         // The capability name is given and the callback is null. The provider is missing as well,
         // and the call has to fail with the null-parameter entry.
         return null_error(TSRL_PROVIDER_get_capabilities(nullptr, "x", nullptr, nullptr) == 0);
       }},
      {"TSRL_PROVIDER_query_operation(NULL)",
       [] {
         // The query may write here whether its answer can be kept, so a real variable is
         // supplied. The row looks only at the returned table, which has to be null without a
         // provider.
         int no_cache = 0;
         return TSRL_PROVIDER_query_operation(nullptr, 1, &no_cache) == nullptr;
       }},
      {"TSRL_PROVIDER_unquery_operation(NULL)",
       [] { return TSRL_PROVIDER_unquery_operation(nullptr, 1, nullptr), true; }},
      {"TSRL_PROVIDER_self_test(NULL)",
       [] { return null_error(TSRL_PROVIDER_self_test(nullptr) == 0); }},
  });
}

}  // namespace
