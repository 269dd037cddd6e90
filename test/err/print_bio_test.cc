// The error queue printed to a memory BIO, and a memory BIO's text added to the newest entry.
#include <gtest/gtest.h>

#include <string>

#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

// Checks both directions between the error queue and a memory BIO: entries printed into one, and
// one's text attached to the newest entry. Each test clears the queue first, so what it reads back
// comes only from the entries it raises.
class ErrBio : public tsrl::test::OpenerTest {};

std::string contents(BIO* b) {
  char* data = nullptr;
  // The BIO keeps ownership of the text and hands out a pointer and a length. Copying by length
  // needs no terminator, and the copy stays valid after BIO_free.
  long n = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

TEST_F(ErrBio, PrintsOneLinePerEntryAndEmptiesTheQueue) {
  ERR_clear_error();
  ERR_new();
  ERR_set_debug("crypto/x.c", 12, "my_func");
  ERR_set_error(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "size %d", 40);
  ERR_new();
  ERR_set_debug("crypto/y.c", 7, "other");
  ERR_set_error(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_TRUE(out);
  ERR_print_errors(out);
  std::string text = contents(out);
  // Searching from the first colon skips the task identity, which varies. Code 078C0100 is library
  // 15 shifted left by 23, plus reason C0100.
  EXPECT_NE(text.find(":error:078C0100:common libvault routines:my_func:malloc "
                      "failure:crypto/x.c:12:size 40\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(":error:100C0102:BIO routines:other:passed a null parameter:crypto/y.c:7:\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(ERR_peek_error(), 0u);
  BIO_free(out);
}

TEST_F(ErrBio, MemoryBioTextJoinsTheNewestEntry) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_BIO, ERR_R_INTERNAL_ERROR);
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_EQ(BIO_puts(mem, "peer said no"), 12);  // no terminator yet: one is written
  ERR_add_error_mem_bio("; ", mem);
  const char* data = nullptr;
  int flags = 0;
  ERR_peek_last_error_data(&data, &flags);
  EXPECT_STREQ(data, "peer said no");
  EXPECT_TRUE(flags & ERR_TXT_STRING);
  ERR_add_error_mem_bio("; ", nullptr);  // nothing
  BIO_free(mem);
  ERR_clear_error();
}

}  // namespace
