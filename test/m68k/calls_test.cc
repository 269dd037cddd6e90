// Real calls through the 68k entries of an opener's library base and extension base, compared
// with the same calls made natively: a digest, a cipher, BIOs, X.509 names, TLS contexts and a
// parameter set from a double; the standard entries; two openers each on their own data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "entry_list.h"
#include "host/exec.h"
#include "host/fake.h"
#include "internal/m68k_entry.h"
#include "internal/opener_static.h"
#include "internal/task_record.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace {

using m68k_test::entry_of;
using m68k_test::word;

// A 68k program's view of one opener: it registers through entry 5 and so learns its extension
// base, and calls each function through the entry of its slot.
class M68kCalls : public ::testing::Test {
 protected:
  // Registration must come first: ext_ is null until the tag's out-variable is filled, and every
  // function of the extension base is called through it.
  void SetUp() override {
    const host::TagItem tags[] = {{tsrl::frame::kTagOutExtBase, reinterpret_cast<uintptr_t>(&ext_)},
                                  {host::kTagDone, 0}};
    ASSERT_EQ(call("task_register", {word(tags)}, "p"), 0u);
    ASSERT_NE(ext_, nullptr);
    guard_.emplace(opener_.data());  // for the native calls compared with
  }
  // Undoes SetUp in reverse: the guard for native calls goes before the task's registration is
  // released, which is why it sits in an optional.
  void TearDown() override {
    guard_.reset();
    EXPECT_EQ(call("task_release", {}, ""), 0u);
  }

  // Calls a function by its slot's name through its entry, on the library base or, for the
  // extension base's table, on the extension base.
  uintptr_t call(const std::string& fn, const std::vector<uint64_t>& args,
                 const std::string& kinds) {
    // The entry found by name tells which base to use, and place puts the arguments where that
    // entry expects them. kinds is either empty or has one letter per argument, p for a pointer
    // and i for an integer.
    const m68k_test::Entry& e = entry_of(fn);
    host::Library* base = e.table == 1 ? opener_.base() : ext_;
    return m68k_test::call(base, e, m68k_test::place(e, args, kinds));
  }
  template <typename T>
  T* ptr(uintptr_t d0) {
    return reinterpret_cast<T*>(d0);
  }

  tsrl::test::Opener opener_;
  host::Library* ext_ = nullptr;
  std::optional<tsrl::frame::DataBaseGuard> guard_;
};

TEST_F(M68kCalls, Digest) {
  const unsigned char msg[] = "abc";
  unsigned char native[EVP_MAX_MD_SIZE], emulated[EVP_MAX_MD_SIZE] = {};
  unsigned int native_len = 0, emulated_len = 0;
  const EVP_MD* md = ptr<const EVP_MD>(call("EVP_sha256", {}, ""));
  // Both routes must give the same method object, so the pointer can be handed to native and
  // emulated calls alike.
  EXPECT_EQ(md, EVP_sha256());
  ASSERT_EQ(EVP_Digest(msg, 3, native, &native_len, EVP_sha256(), nullptr), 1);
  // The length 3 leaves out the terminating zero of msg. The result length goes through a pointer
  // to unsigned int.
  EXPECT_EQ(call("EVP_Digest", {word(msg), 3, word(emulated), word(&emulated_len), word(md), 0},
                 "pipppp"),
            1u);
  ASSERT_EQ(emulated_len, 32u);
  EXPECT_EQ(std::memcmp(native, emulated, 32), 0);
  EXPECT_EQ(call("EVP_MD_get_size", {word(md)}, ""), 32u);
  // The extension base's one-shot digest, by name.
  unsigned char q[EVP_MAX_MD_SIZE] = {};
  // This function reports the length through a size_t, where EVP_Digest writes an unsigned int.
  size_t q_len = 0;
  EXPECT_EQ(call("EVP_Q_digest", {0, word("SHA256"), 0, word(msg), 3, word(q), word(&q_len)}, ""),
            1u);
  EXPECT_EQ(q_len, 32u);
  EXPECT_EQ(std::memcmp(native, q, 32), 0);
}

TEST_F(M68kCalls, Cipher) {
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const unsigned char iv[16] = {};
  // Twenty characters and the terminating zero make 21 bytes. In CBC mode the update yields one
  // block of 16 and the final call pads the other 5 bytes to a second, 32 bytes in all, which fits
  // the 48-byte buffers.
  const unsigned char in[21] = "twenty bytes of text";
  unsigned char native[48], emulated[48] = {};
  int n1 = 0, n2 = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // The native run comes first and gives the reference for both emulated runs.
  ASSERT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key, iv), 1);
  ASSERT_EQ(EVP_EncryptUpdate(c, native, &n1, in, sizeof in), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(c, native + n1, &n2), 1);
  EVP_CIPHER_CTX_free(c);
  const int native_len = n1 + n2;

  auto* ctx = ptr<EVP_CIPHER_CTX>(call("EVP_CIPHER_CTX_new", {}, ""));
  ASSERT_NE(ctx, nullptr);
  const auto* cipher = ptr<const EVP_CIPHER>(call("EVP_aes_128_cbc", {}, ""));
  int m1 = 0, m2 = 0;
  EXPECT_EQ(call("EVP_EncryptInit_ex", {word(ctx), word(cipher), 0, word(key), word(iv)}, "ppppp"),
            1u);
  EXPECT_EQ(call("EVP_EncryptUpdate", {word(ctx), word(emulated), word(&m1), word(in), sizeof in},
                 "ppppi"),
            1u);
  EXPECT_EQ(call("EVP_EncryptFinal_ex", {word(ctx), word(emulated + m1), word(&m2)}, "ppp"), 1u);
  // The lengths are compared before the bytes, as the memcmp covers native_len bytes.
  EXPECT_EQ(m1 + m2, native_len);
  EXPECT_EQ(std::memcmp(native, emulated, native_len), 0);
  EXPECT_EQ(call("EVP_CIPHER_CTX_get_block_size", {word(ctx)}, ""), 16u);
  // Again through the extension base's initialisation with a fetched cipher.
  auto* fetched = ptr<EVP_CIPHER>(call("EVP_CIPHER_fetch", {0, word("AES-128-CBC"), 0}, ""));
  ASSERT_NE(fetched, nullptr);
  // The same context is started again with the same key and IV, so the chaining begins afresh and
  // the ciphertext must equal the native one again.
  EXPECT_EQ(call("EVP_EncryptInit_ex2", {word(ctx), word(fetched), word(key), word(iv), 0}, ""),
            1u);
  EXPECT_EQ(call("EVP_EncryptUpdate", {word(ctx), word(emulated), word(&m1), word(in), sizeof in},
                 "ppppi"),
            1u);
  EXPECT_EQ(call("EVP_EncryptFinal_ex", {word(ctx), word(emulated + m1), word(&m2)}, "ppp"), 1u);
  EXPECT_EQ(std::memcmp(native, emulated, native_len), 0);
  // A fetched cipher belongs to the caller and has to be freed, unlike the one EVP_aes_128_cbc
  // returns.
  call("EVP_CIPHER_free", {word(fetched)}, "p");
  call("EVP_CIPHER_CTX_free", {word(ctx)}, "p");
}

TEST_F(M68kCalls, Bio) {
  auto* method = ptr<const BIO_METHOD>(call("BIO_s_mem", {}, ""));
  EXPECT_EQ(method, BIO_s_mem());
  auto* bio = ptr<BIO>(call("BIO_new", {word(method)}, "p"));
  ASSERT_NE(bio, nullptr);
  const char text[] = "first line\nsecond";
  // The text is split between the two write functions: 11 bytes up to and including the newline
  // here, then the 6 of "second", 17 in all.
  EXPECT_EQ(call("BIO_write", {word(bio), word(text), 11}, "ppi"), 11u);
  size_t written = 0;
  EXPECT_EQ(call("BIO_write_ex", {word(bio), word(text + 11), 6, word(&written)}, ""), 1u);
  EXPECT_EQ(written, 6u);
  // BIO_ctrl's long and pointer: the pending count, as the native call gives it.
  EXPECT_EQ(call("BIO_ctrl", {word(bio), BIO_CTRL_PENDING, 0, 0}, "piip"),
            static_cast<uintptr_t>(BIO_ctrl(bio, BIO_CTRL_PENDING, 0, nullptr)));
  EXPECT_EQ(BIO_ctrl(bio, BIO_CTRL_PENDING, 0, nullptr), 17);
  char line[32] = {};
  // The count of 11 includes the newline, which stays in the line.
  EXPECT_EQ(call("BIO_get_line", {word(bio), word(line), sizeof line}, ""), 11u);
  EXPECT_STREQ(line, "first line\n");
  char rest[8] = {};
  size_t got = 0;
  EXPECT_EQ(call("BIO_read_ex", {word(bio), word(rest), 3, word(&got)}, ""), 1u);
  EXPECT_EQ(got, 3u);
  // Asks for 5 bytes but only "ond" is left, so 3 come back. The zeroed buffer supplies the
  // terminator for the string comparison.
  EXPECT_EQ(call("BIO_read", {word(bio), word(rest + 3), 5}, "ppi"), 3u);
  EXPECT_STREQ(rest, "second");
  // The BIO is empty now. The native int is widened with its sign before the comparison, so a
  // result of -1 is expected as a word of all ones, not as 0xFFFFFFFF in a wider type.
  EXPECT_EQ(call("BIO_read", {word(bio), word(rest), 5}, "ppi"),
            static_cast<uintptr_t>(static_cast<intptr_t>(BIO_read(bio, rest, 5))));
  EXPECT_EQ(call("BIO_free", {word(bio)}, "p"), 1u);
  auto* bio2 = ptr<BIO>(call("BIO_new_ex", {0, word(method)}, ""));
  ASSERT_NE(bio2, nullptr);
  // Made through an entry and freed natively: both routes work on the same objects.
  BIO_free(bio2);
}

TEST_F(M68kCalls, X509Names) {
  auto* name = ptr<X509_NAME>(call("X509_NAME_new", {}, ""));
  ASSERT_NE(name, nullptr);
  // The masked -1 is 0xFFFFFFFF, the 32-bit pattern a 68k register would hold, and the function
  // must take it as the int -1. As a length it means zero-terminated text, as a position it means
  // append; the last 0 starts a new name component.
  EXPECT_EQ(call("X509_NAME_add_entry_by_txt",
                 {word(name), word("CN"), MBSTRING_ASC, word("m68k.test"),
                  uint64_t(-1 & 0xFFFFFFFF), uint64_t(-1 & 0xFFFFFFFF), 0},
                 "ppipiii"),
            1u);
  char buf[64] = {};
  // The function returns the caller's buffer, so d0 must hold the address of buf.
  EXPECT_EQ(call("X509_NAME_oneline", {word(name), word(buf), sizeof buf}, "ppi"), word(buf));
  EXPECT_STREQ(buf, "/CN=m68k.test");
  int ok = 0;
  const unsigned long native = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  ASSERT_EQ(ok, 1);
  // Cleared so that the 1 checked below can only come from the emulated call.
  ok = 0;
  // Both sides are cut to 32 bits because unsigned long may be wider than that on the host.
  EXPECT_EQ(static_cast<uint32_t>(call("X509_NAME_hash_ex", {word(name), 0, 0, word(&ok)}, "")),
            static_cast<uint32_t>(native));
  EXPECT_EQ(ok, 1);
  call("X509_NAME_free", {word(name)}, "p");
  auto* cert = ptr<X509>(call("X509_new_ex", {0, 0}, ""));
  ASSERT_NE(cert, nullptr);
  // X.509 encodes version 1 as 0, which is what a new certificate reports.
  EXPECT_EQ(call("X509_get_version", {word(cert)}, "p"), 0u);
  call("X509_free", {word(cert)}, "p");
}

TEST_F(M68kCalls, TlsContext) {
  auto* method = ptr<const SSL_METHOD>(call("TLS_method", {}, ""));
  EXPECT_EQ(method, TLS_method());
  auto* ctx = ptr<SSL_CTX>(call("SSL_CTX_new", {word(method)}, "p"));
  ASSERT_NE(ctx, nullptr);
  // The option word is 64 bits: with 1 in its upper half and 4 in its lower half a 68k caller
  // gets 1 in d0 and nothing of the 4.
  SSL_CTX_clear_options(ctx, ~uint64_t{0});
  const uint64_t op = uint64_t{1} << 32 | 4;
  EXPECT_EQ(call("SSL_CTX_set_options", {word(ctx), op}, ""), 1u);
  // The native getter shows that both halves of the argument arrived: only the returned value is
  // narrowed.
  EXPECT_EQ(SSL_CTX_get_options(ctx), op);
  EXPECT_EQ(call("SSL_CTX_get_options", {word(ctx)}, ""), 1u);
  auto* ssl = ptr<SSL>(call("SSL_new", {word(ctx)}, "p"));
  ASSERT_NE(ssl, nullptr);
  const unsigned char types[] = {2, 0};  // RFC 7250: a raw public key, then X.509
  EXPECT_EQ(call("SSL_set1_client_cert_type", {word(ssl), word(types), 2}, ""),
            static_cast<uintptr_t>(1));
  unsigned char* got = nullptr;
  size_t len = 0;
  // The getter hands out a pointer into the SSL object, so the bytes are compared before SSL_free
  // and got is not freed.
  EXPECT_EQ(call("SSL_get0_client_cert_type", {word(ssl), word(&got), word(&len)}, ""), 1u);
  ASSERT_EQ(len, 2u);
  EXPECT_EQ(std::memcmp(got, types, 2), 0);
  call("SSL_free", {word(ssl)}, "p");
  call("SSL_CTX_free", {word(ctx)}, "p");
}

// A double crosses in d0:d1: 1.0 is 0x3FF00000 00000000.
TEST_F(M68kCalls, DoubleFromARegisterPair) {
  double v = 0;
  // The parameter points at v, so a successful set shows up in v itself. The end element closes
  // the array.
  TSRL_PARAM p[] = {TSRL_PARAM_construct_double("v", &v), TSRL_PARAM_construct_end()};
  // The bit pattern is passed as one 64-bit argument, which is then split over the two registers.
  EXPECT_EQ(call("TSRL_PARAM_set_double", {word(p), 0x3FF0000000000000u}, ""), 1u);
  EXPECT_EQ(v, 1.0);
  double back = 0;
  EXPECT_EQ(call("TSRL_PARAM_get_double", {word(p), word(&back)}, ""), 1u);
  EXPECT_EQ(back, 1.0);
}

// A registration through entry 5 that fails leaves the out-variable as it was; one that succeeds
// hands back the same extension base each time.
TEST(M68kRegistration, ExtensionBaseOutTag) {
  // The opener is made here, not by the fixture, because the fixture would already have registered
  // the task.
  tsrl::test::Opener opener;
  const auto& reg = entry_of("task_register");
  const auto& rel = entry_of("task_release");
  // A marker address that is only compared, not followed. If it is still there after a call, the
  // out-variable was not written.
  host::Library* ext = reinterpret_cast<host::Library*>(uintptr_t{0x1000});
  const host::TagItem tags[] = {{tsrl::frame::kTagOutExtBase, reinterpret_cast<uintptr_t>(&ext)},
                                {host::kTagDone, 0}};
  // Makes the next pool allocation fail, so registration returns 1; the call with -1 turns the
  // failure off again before the loop registers for real.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(m68k_test::call(opener.base(), reg, m68k_test::place(reg, {word(tags)}, "p")), 1u);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(ext, reinterpret_cast<host::Library*>(uintptr_t{0x1000}));
  host::Library* seen = nullptr;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(m68k_test::call(opener.base(), reg, m68k_test::place(reg, {word(tags)}, "p")), 0u);
    EXPECT_NE(ext, reinterpret_cast<host::Library*>(uintptr_t{0x1000}));
    // Null on the first round, so the comparison starts with the second registration, after a
    // release in between.
    if (seen) {
      EXPECT_EQ(ext, seen);
    }
    seen = ext;
    EXPECT_EQ(m68k_test::call(opener.base(), rel, m68k_test::place(rel, {}, "")), 0u);
  }
}

// Removed entries answer 0 whatever the registers hold; so do Expunge and the reserved entry.
TEST_F(M68kCalls, RemovedAndStandardEntries) {
  host::fake::Regs68k regs{};
  // The registers are filled with patterns that are not zero, so an answer of 0 must come from the
  // entry and not from a register it left alone.
  for (auto& d : regs.d) d = 0x55AA55AAu;
  for (auto& a : regs.a) a = 0xAA55AA55u;
  for (int entry : {2, 3, 5460, 3902, 7})
    EXPECT_EQ(host::fake::call_68k_vector(opener_.base(), m68k_test::offset_of(entry), regs), 0u)
        << entry;
  // Open through the master's entry 0 makes a new opener; its entry 1 closes it.
  host::Library* master = tsrl::test::image().master();
  regs.d[0] = 0x1234;
  auto* base = reinterpret_cast<host::Library*>(
      host::fake::call_68k_vector(master, m68k_test::offset_of(0), regs));
  ASSERT_NE(base, nullptr);
  EXPECT_NE(base, master);
  EXPECT_NE(base, opener_.base());
  // Entry 0 lies 6 bytes below the base, so the new opener's base must carry the library table's
  // first word there.
  EXPECT_EQ(host::fake::vector_68k_target(base, -6), tsrl::m68k::table1.words[0]);
  EXPECT_EQ(host::fake::call_68k_vector(base, m68k_test::offset_of(1), regs), 0u);
}

// Starts at a value that differs from 0, so finding 0 afterwards proves that the manager's Open
// was called with it.
uint32_t g_version = 0xFFFFFFFFu;
host::Interface* g_manager = nullptr;
host::Library* fake_open(host::Interface* self, uint32_t version) {
  g_version = version;
  g_manager = self;
  // Returning the manager's own library lets the test recognise the result in d0.
  return self->library;
}
void* fake_close(host::Interface* self) {
  g_manager = self;
  // An arbitrary marker that is only compared, to show that the result of Close reaches d0
  // unchanged.
  return reinterpret_cast<void*>(uintptr_t{0x7770});
}

// Open passes version 0 whatever d0 holds, and Close hands back what the manager's Close gives.
TEST(M68kStandardEntries, OpenAndCloseCallTheManager) {
  // The order is the interface's layout: Open and Close follow four other slots, at indexes 4 and
  // 5. The null slots are not called in this test.
  static const host::Vector vectors[] = {nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         reinterpret_cast<host::Vector>(&fake_open),
                                         reinterpret_cast<host::Vector>(&fake_close),
                                         nullptr,
                                         nullptr,
                                         HOST_VECTOR_END};
  static const host::InterfaceSpec manager = {"__library", 1, vectors};
  static const host::InterfaceSpec* const list[] = {&manager, nullptr};
  const host::TagItem tags[] = {
      {host::kCreateDataSize, 2 * sizeof(host::Library)},
      {host::kCreateInterfaces, reinterpret_cast<uintptr_t>(list)},
      {host::kCreateVector68k, reinterpret_cast<uintptr_t>(tsrl::m68k::table1.words)},
      {host::kTagDone, 0}};
  host::Library* base = host::exec_create_library(host::exec_interface(), tags);
  ASSERT_NE(base, nullptr);
  host::fake::Regs68k regs{};
  // A version that is not 0, to show that d0 is ignored.
  regs.d[0] = 51;
  EXPECT_EQ(host::fake::call_68k_vector(base, -6, regs), reinterpret_cast<uintptr_t>(base));
  EXPECT_EQ(g_version, 0u);
  EXPECT_EQ(g_manager, host::exec_library_tail(base)->manager);
  // Cleared so that the check after Close does not see the pointer Open recorded.
  g_manager = nullptr;
  // Close is entry 1, so its vector lies at -12, 6 bytes below that of Open.
  EXPECT_EQ(host::fake::call_68k_vector(base, -12, regs), 0x7770u);
  EXPECT_EQ(g_manager, host::exec_library_tail(base)->manager);
  host::exec_delete_library(host::exec_interface(), base);
}

// Two openers calling through their own bases, the extension bases included, each see their
// own error queue.
TEST(M68kOpeners, EachSeesItsOwnData) {
  // Both openers exist at once and both register before the first checked call, so any shared
  // state would show.
  tsrl::test::Opener a, b;
  host::Library* ext[2] = {};
  for (int i = 0; i < 2; ++i) {
    host::Library* base = i == 0 ? a.base() : b.base();
    const host::TagItem tags[] = {
        {tsrl::frame::kTagOutExtBase, reinterpret_cast<uintptr_t>(&ext[i])}, {host::kTagDone, 0}};
    const auto& e = entry_of("task_register");
    ASSERT_EQ(m68k_test::call(base, e, m68k_test::place(e, {word(tags)}, "p")), 0u);
    ASSERT_NE(ext[i], nullptr);
  }
  EXPECT_NE(ext[0], ext[1]);
  // Unlike the fixture's call, this one does not choose the base from the entry's table: the
  // caller must pass the base to which the function belongs.
  auto on = [](host::Library* base, const std::string& fn, const std::vector<uint64_t>& args,
               const std::string& kinds) {
    const auto& e = entry_of(fn);
    return m68k_test::call(base, e, m68k_test::place(e, args, kinds));
  };
  // A new BIGNUM has the value 0, so the second one serves as the divisor without being set.
  const uintptr_t x = on(a.base(), "BN_new", {}, "");
  const uintptr_t zero = on(a.base(), "BN_new", {}, "");
  ASSERT_TRUE(x && zero);
  // x is both the quotient and the dividend, with no remainder wanted. The division by zero
  // returns 0 and leaves an error in the queue of opener a.
  EXPECT_EQ(on(a.base(), "BN_div", {x, 0, x, zero, 0}, "ppppp"), 0u);
  const uintptr_t err = on(a.base(), "ERR_peek_error", {}, "");
  EXPECT_EQ(ERR_GET_LIB(err), ERR_LIB_BN);
  EXPECT_EQ(ERR_GET_REASON(err), BN_R_DIV_BY_ZERO);
  // The other opener's queue must still be empty after the failure in a.
  EXPECT_EQ(on(b.base(), "ERR_peek_error", {}, ""), 0u);
  // The extension base leads to its own opener's interface.
  EXPECT_EQ(on(ext[0], "ERR_peek_error_all", {0, 0, 0, 0, 0}, ""), err);
  EXPECT_EQ(on(ext[1], "ERR_peek_error_all", {0, 0, 0, 0, 0}, ""), 0u);
  // The error is cleared and the numbers are freed through the base that made them, before the
  // registrations are released.
  on(a.base(), "ERR_clear_error", {}, "");
  on(a.base(), "BN_free", {x}, "p");
  on(a.base(), "BN_free", {zero}, "p");
  for (host::Library* base : {a.base(), b.base()}) EXPECT_EQ(on(base, "task_release", {}, ""), 0u);
}

}  // namespace
