// Configuration faults: includes that loop, a dump whose output refuses part of it, and an
// opener that loaded a configuration giving back every block of an application allocator.
#include <gtest/gtest.h>

#include <string>

#include "conf_test_util.h"
#include "host/fake.h"
#include "internal/frame.h"
#include "support/alloc_sweep.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/crypto.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"

namespace tsrl::test::conf {
namespace {

class ConfLimits : public ConfTest {};

TEST_F(ConfLimits, IncludeLoopsFailInsteadOfOpeningFilesForEver) {
  write_file("self.cnf", "a = 1\n.include Varkel:self.cnf\n");
  write_file("ping.cnf", "[ping]\np = 1\n.include Varkel:pong.cnf\n");
  write_file("pong.cnf", "[pong]\nq = 2\n.include Varkel:ping.cnf\n");
  struct Case {
    const char* what;
    const char* text;
  };
  const Case cases[] = {
      {"a file that includes itself", ".include Varkel:self.cnf\n"},
      {"a cycle of two files", "x = 0\n.include Varkel:ping.cnf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ERR_clear_error();
    ConfPtr conf(NCONF_new(nullptr));
    ASSERT_TRUE(conf);
    EXPECT_EQ(load_text(conf.get(), c.text), 0);
    const char* data = nullptr;
    int flags = 0;
    const unsigned long e = ERR_peek_last_error_data(&data, &flags);
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_CONF);
    EXPECT_EQ(ERR_GET_REASON(e), CONF_R_RECURSIVE_DIRECTORY_INCLUDE);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(std::string(data).find("includes nested more than 16 deep"), std::string::npos)
        << data;
  }
}

TEST_F(ConfLimits, IncludesNestUpToTheLimit) {
  // level<i> includes level<i+1> up to level16: a text that includes level1 nests sixteen files
  // below it, one that includes level0 seventeen.
  for (int i = 0; i <= 16; ++i) {
    std::string text = "[s" + std::to_string(i) + "]\nv = " + std::to_string(i) + "\n";
    if (i < 16) text += ".include Varkel:level" + std::to_string(i + 1) + ".cnf\n";
    write_file("level" + std::to_string(i) + ".cnf", text);
  }
  ConfPtr conf(NCONF_new(nullptr));
  ASSERT_TRUE(conf);
  ASSERT_EQ(load_text(conf.get(), "[top]\n.include Varkel:level1.cnf\n"), 1);
  EXPECT_EQ(get(conf.get(), "s16", "v"), "16");

  // One more level is refused.
  ConfPtr deeper(NCONF_new(nullptr));
  ASSERT_TRUE(deeper);
  EXPECT_EQ(load_text(deeper.get(), "[top]\n.include Varkel:level0.cnf\n"), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), CONF_R_RECURSIVE_DIRECTORY_INCLUDE);
}

// An output that takes a fixed number of bytes, and nothing after them.
struct Budget {
  int left;
};

int limited_write(BIO* b, const char*, int n) {
  auto* budget = static_cast<Budget*>(BIO_get_data(b));
  const int take = n < budget->left ? n : budget->left;
  budget->left -= take;
  return take > 0 ? take : -1;
}

TEST_F(ConfLimits, DumpReportsAnOutputThatRefusedPartOfIt) {
  ConfPtr conf(NCONF_new(nullptr));
  ASSERT_TRUE(conf);
  ASSERT_EQ(load_text(conf.get(), "[one]\na = 1\nb = 22\n[two]\nc = 333\n"), 1);
  BIO_METHOD* meth = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "limited");
  ASSERT_NE(meth, nullptr);
  ASSERT_EQ(BIO_meth_set_write(meth, limited_write), 1);

  // Everything the dump writes, measured on a memory BIO.
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_EQ(NCONF_dump_bio(conf.get(), mem), 1);
  const int total = static_cast<int>(BIO_number_written(mem));
  BIO_free(mem);
  ASSERT_GT(total, 20);

  // Room for all of it, for all but the last byte, for part of the first line, for nothing.
  struct Case {
    int room;
    int expect;
  };
  for (Case c : {Case{total, 1}, Case{total - 1, 0}, Case{3, 0}, Case{0, 0}}) {
    SCOPED_TRACE(::testing::Message() << "room for " << c.room << " of " << total << " bytes");
    Budget budget{c.room};
    BIO* out = BIO_new(meth);
    ASSERT_NE(out, nullptr);
    BIO_set_data(out, &budget);
    BIO_set_init(out, 1);
    EXPECT_EQ(NCONF_dump_bio(conf.get(), out), c.expect);
    BIO_free(out);
  }
  BIO_meth_free(meth);
  ERR_clear_error();
}

// Loading a configuration that sets up engines, in an opener with an application allocator:
// after the close the allocator holds nothing of it.
TEST_F(ConfLimits, ClosingAnOpenerThatLoadedAConfigurationGivesEveryBlockBack) {
  const std::string path = write_file("engines.cnf",
                                      "tessrel_conf = main\n"
                                      "[main]\nengines = engine_section\n"
                                      "[engine_section]\ntessrel = tessrel_engine\n"
                                      "[tessrel_engine]\ndefault_algorithms = ALL\ninit = 1\n");
  const long blocks = sweep_hook_live_blocks();
  const int mutexes = host::fake::live_mutexes();
  {
    Opener fresh;
    frame::DataBaseGuard guard(fresh.data());
    ASSERT_TRUE(install_sweep_hooks());
    ENGINE_load_tessrel();
    EXPECT_EQ(CONF_modules_load_file(path.c_str(), nullptr, 0), 1);
    ERR_clear_error();
  }
  EXPECT_EQ(sweep_hook_live_blocks(), blocks);
  EXPECT_EQ(host::fake::live_mutexes(), mutexes);
}

}  // namespace
}  // namespace tsrl::test::conf
