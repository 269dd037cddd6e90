// The core BIO on both sides of the provider boundary: the core's counted handles, a context's
// receiving side, and a built-in provider's "BIO to Core filter" over a core handle.
#include "internal/core_bio.h"

#include <cstring>
#include <string>

#include "internal/cryptlib.h"
#include "internal/provider.h"
#include "internal/provider_ctx.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/provider.h"

namespace {

using CoreBioTest = tsrl::test::LibCtxTest;

// Reads until the BIO fails or delivers nothing. The buffer is small on purpose: the 20 bytes of
// "through the boundary" arrive as 7, 7 and 6, so reading in pieces is covered as well.
std::string read_all(BIO* b) {
  std::string out;
  char buf[7];
  size_t n = 0;
  while (BIO_read_ex(b, buf, sizeof buf, &n) && n > 0) out.append(buf, n);
  return out;
}

TEST_F(CoreBioTest, CountedHandleFreesItsBioOnTheLastRelease) {
  TSRL_CORE_BIO* cb = tsrl_core_bio_new_mem_buf("abc", 3);
  ASSERT_NE(cb, nullptr);
  // The count goes from 1 to 2 here, back to 1 at the first free, and to 0 at the second, which
  // releases the BIO.
  EXPECT_EQ(tsrl_core_bio_up_ref(cb), 1);
  EXPECT_EQ(tsrl_core_bio_free(cb), 1);  // one reference left: the handle still reads
  char buf[4] = {};
  size_t n = 0;
  ASSERT_EQ(tsrl_core_bio_read_ex(cb, buf, sizeof buf, &n), 1);
  EXPECT_EQ(std::string(buf, n), "abc");
  EXPECT_EQ(tsrl_core_bio_free(cb), 1);  // BIO_free's answer
  // Freeing a null handle counts as success.
  EXPECT_EQ(tsrl_core_bio_free(nullptr), 1);
}

TEST_F(CoreBioTest, WrappingACallersBioTakesAndReturnsOneReference) {
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_NE(mem, nullptr);
  TSRL_CORE_BIO* cb = tsrl_core_bio_new_from_bio(mem);
  ASSERT_NE(cb, nullptr);
  // Nine is the eight visible characters plus the newline. The text goes into mem, where it is
  // read back after the handle is gone.
  EXPECT_EQ(tsrl_core_bio_puts(cb, "line one\n"), 9);
  EXPECT_EQ(tsrl_core_bio_free(cb), 1);
  // The caller's reference survives; had the wrapper not taken its own, this would be freed.
  char line[32];
  EXPECT_EQ(BIO_gets(mem, line, sizeof line), 9);
  EXPECT_STREQ(line, "line one\n");
  EXPECT_EQ(BIO_free(mem), 1);
  EXPECT_EQ(tsrl_core_bio_new_from_bio(nullptr), nullptr);
}

TEST_F(CoreBioTest, CoreTableCarriesTheBioFunctions) {
  int found = 0;
  for (const TSRL_DISPATCH* d = tsrl_core_dispatch; d->function_id != 0; ++d) {
    switch (d->function_id) {
      case TSRL_FUNC_BIO_NEW_MEMBUF:
        // The constructor is checked by address, while the other nine functions are checked by
        // presence alone.
        EXPECT_EQ(d->function, reinterpret_cast<void (*)()>(tsrl_core_bio_new_mem_buf));
        ++found;
        break;
      case TSRL_FUNC_BIO_READ_EX:
      case TSRL_FUNC_BIO_WRITE_EX:
      case TSRL_FUNC_BIO_UP_REF:
      case TSRL_FUNC_BIO_FREE:
      case TSRL_FUNC_BIO_VPRINTF:
      case TSRL_FUNC_BIO_VSNPRINTF:
      case TSRL_FUNC_BIO_PUTS:
      case TSRL_FUNC_BIO_GETS:
      case TSRL_FUNC_BIO_CTRL:
        ++found;
        break;
      default:
        break;
    }
  }
  // The constructor plus nine others. A missing entry or an id listed twice changes the sum.
  EXPECT_EQ(found, 10);
}

// The two readers report different byte counts and return values, which shows which of them was
// bound.
int first_read(TSRL_CORE_BIO*, void*, size_t, size_t* n) {
  *n = 1;
  return 11;
}
int second_read(TSRL_CORE_BIO*, void*, size_t, size_t* n) {
  *n = 2;
  return 22;
}
// Accepts the reference without keeping a count, which is enough because the handle in these tests
// is not a real core BIO.
int count_up_ref(TSRL_CORE_BIO*) { return 1; }
int count_free(TSRL_CORE_BIO*) { return 1; }
int refuse_up_ref(TSRL_CORE_BIO*) { return 0; }

// Dispatch tables store functions under one generic type, and the receiving side casts each back
// according to its id.
#define FN(f) reinterpret_cast<void (*)()>(f)

TEST_F(CoreBioTest, ReceivingSideBindsTheFirstFunctionOfEachKind) {
  const TSRL_DISPATCH table[] = {{TSRL_FUNC_BIO_READ_EX, FN(first_read)},
                                 {TSRL_FUNC_BIO_READ_EX, FN(second_read)},
                                 {TSRL_FUNC_BIO_UP_REF, FN(count_up_ref)},
                                 {TSRL_FUNC_BIO_FREE, FN(count_free)},
                                 {0, nullptr}};
  ASSERT_EQ(tsrl_core_bio_init_from_dispatch(ctx_, table), 1);
  int anything = 0;
  // The address of a local int serves as the handle. The stub functions ignore their handle
  // argument, so nothing looks behind it.
  auto* dummy = reinterpret_cast<TSRL_CORE_BIO*>(&anything);
  BIO* b = BIO_new_from_core_bio(ctx_, dummy);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BIO_method_type(b), 0x0419);
  EXPECT_STREQ(BIO_method_name(b), "BIO to Core filter");
  char buf[4];
  size_t n = 0;
  // first_read returns 11, but BIO_read_ex is expected to answer plain 1.
  EXPECT_EQ(BIO_read_ex(b, buf, sizeof buf, &n), 1);
  EXPECT_EQ(n, 1u) << "the first read function is bound";
  // The table had no entry for puts, so the call fails with -1 instead of reaching a function.
  EXPECT_EQ(BIO_puts(b, "x"), -1) << "no puts function in the context";
  EXPECT_EQ(BIO_free(b), 1);
}

TEST_F(CoreBioTest, ReceivingSideRefusesWithoutFunctionsOrReference) {
  int anything = 0;
  auto* dummy = reinterpret_cast<TSRL_CORE_BIO*>(&anything);
  EXPECT_EQ(BIO_new_from_core_bio(ctx_, dummy), nullptr) << "context made without a table";
  const TSRL_DISPATCH table[] = {{TSRL_FUNC_BIO_READ_EX, FN(first_read)},
                                 {TSRL_FUNC_BIO_UP_REF, FN(refuse_up_ref)},
                                 {TSRL_FUNC_BIO_FREE, FN(count_free)},
                                 {0, nullptr}};
  // The table itself is accepted. The refusal comes when the BIO is created, because the handle's
  // up-ref answers 0.
  ASSERT_EQ(tsrl_core_bio_init_from_dispatch(ctx_, table), 1);
  EXPECT_EQ(BIO_new_from_core_bio(ctx_, dummy), nullptr);
}

TEST_F(CoreBioTest, TheCoresOwnBioPassesThroughAReceivingContext) {
  ASSERT_EQ(tsrl_core_bio_init_from_dispatch(ctx_, tsrl_core_dispatch), 1);
  // A length of -1 has the text measured up to its terminating zero.
  TSRL_CORE_BIO* cb = tsrl_core_bio_new_mem_buf("first\nsecond\n", -1);
  ASSERT_NE(cb, nullptr);
  BIO* b = BIO_new_from_core_bio(ctx_, cb);
  ASSERT_NE(b, nullptr);
  char line[16];
  EXPECT_EQ(BIO_gets(b, line, sizeof line), 6);
  EXPECT_STREQ(line, "first\n");
  EXPECT_EQ(BIO_free(b), 1);
  // The filter released its own reference only: the handle still reads.
  EXPECT_EQ(tsrl_core_bio_gets(cb, line, sizeof line), 7);
  EXPECT_EQ(tsrl_core_bio_free(cb), 1);
}

// A built-in provider uses a core handle as a BIO through its own method.
TEST_F(CoreBioTest, DefaultProviderReadsAndWritesThroughCoreHandles) {
  TSRL_PROVIDER* prov = TSRL_PROVIDER_load(ctx_, "default");
  ASSERT_NE(prov, nullptr);
  auto* pctx = static_cast<PROV_CTX*>(TSRL_PROVIDER_get0_provider_ctx(prov));
  ASSERT_NE(pctx, nullptr);
  // The default provider works in the loading context itself, and its core handle is the provider
  // object under another type.
  EXPECT_EQ(tsrl_prov_ctx_get0_libctx(pctx), ctx_);
  EXPECT_EQ(tsrl_prov_ctx_get0_handle(pctx), reinterpret_cast<const TSRL_CORE_HANDLE*>(prov));

  const char text[] = "through the boundary";
  TSRL_CORE_BIO* in = tsrl_prov_core_bio_new_membuf(text, static_cast<int>(strlen(text)));
  ASSERT_NE(in, nullptr);
  BIO* pin = tsrl_prov_bio_from_core(pctx, in);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(BIO_method_type(pin), 0x0419);
  EXPECT_EQ(read_all(pin), text);
  // The filter and the test hold separate references to the handle, so each is released on its
  // own.
  EXPECT_EQ(BIO_free(pin), 1);
  EXPECT_EQ(tsrl_prov_core_bio_free(in), 1);

  BIO* sink = BIO_new(BIO_s_mem());
  ASSERT_NE(sink, nullptr);
  TSRL_CORE_BIO* out = tsrl_core_bio_new_from_bio(sink);
  ASSERT_NE(out, nullptr);
  BIO* pout = tsrl_prov_bio_from_core(pctx, out);
  ASSERT_NE(pout, nullptr);
  EXPECT_EQ(BIO_puts(pout, "key="), 4);
  // "42:x" is four characters, and the return value counts what was written.
  EXPECT_EQ(BIO_printf(pout, "%d:%s", 42, "x"), 4);
  // Written to the handle directly, past the filter. The final text shows that both routes reach
  // the sink in call order.
  EXPECT_EQ(tsrl_prov_core_bio_printf(out, "%c", '!'), 1);
  EXPECT_EQ(BIO_free(pout), 1);
  EXPECT_EQ(tsrl_prov_core_bio_free(out), 1);
  EXPECT_EQ(read_all(sink), "key=42:x!");
  EXPECT_EQ(BIO_free(sink), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(prov), 1);
}

TEST_F(CoreBioTest, ProviderImportKeepsTheFirstFunctions) {
  TSRL_PROVIDER* prov = TSRL_PROVIDER_load(ctx_, "default");  // imports the core table
  ASSERT_NE(prov, nullptr);
  const TSRL_DISPATCH other[] = {{TSRL_FUNC_BIO_READ_EX, FN(second_read)}, {0, nullptr}};
  // Answers 1 although the function offered is not adopted.
  EXPECT_EQ(tsrl_prov_core_bio_import(other), 1);
  TSRL_CORE_BIO* cb = tsrl_prov_core_bio_new_membuf("zz", 2);
  ASSERT_NE(cb, nullptr);
  char buf[2];
  size_t n = 0;
  // second_read would also report 2 bytes but returns 22, so the answer 1 tells the two apart, not
  // the count.
  EXPECT_EQ(tsrl_prov_core_bio_read_ex(cb, buf, sizeof buf, &n), 1) << "still the core's read";
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(tsrl_prov_core_bio_free(cb), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(prov), 1);
}

TEST_F(CoreBioTest, ProviderContextAccessorsTolerateNull) {
  EXPECT_EQ(tsrl_prov_ctx_get0_libctx(nullptr), nullptr);
  EXPECT_EQ(tsrl_prov_ctx_get0_handle(nullptr), nullptr);
  EXPECT_EQ(tsrl_prov_ctx_get0_core_bio_method(nullptr), nullptr);
  // Has no result to check. Returning from the call with a null context is the test.
  tsrl_prov_ctx_set0_libctx(nullptr, ctx_);
  PROV_CTX* p = tsrl_prov_ctx_new();
  ASSERT_NE(p, nullptr);
  // A newly made context has not been given a BIO method, so no filter can be built from it.
  EXPECT_EQ(tsrl_prov_bio_from_core(p, nullptr), nullptr) << "no core BIO method";
  tsrl_prov_ctx_free(p);
}

}  // namespace
