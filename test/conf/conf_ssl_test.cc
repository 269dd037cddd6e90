// The "ssl_conf" module: TLS command lists stored by name, their commands in file order, the
// failures that leave nothing stored, and a second run replacing the first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_test_util.h"
#include "internal/conf.h"
#include "tessrel/err.h"

namespace tsrl::test::conf {
namespace {

// Stores named lists of TLS commands from configuration text and reads them back as one string to
// compare. run() puts a fixed head before the text that points the module at section "ssl", and
// list() goes from name to index to commands. The lists outlive the configuration they came from
// and belong to no object the test holds, so TearDown() unloads the modules to keep them from the
// next test.
class ConfSsl : public ConfTest {
 protected:
  void TearDown() override {
    CONF_modules_unload(1);
    ConfTest::TearDown();
  }
  int run(const std::string& text) {
    ConfPtr c(NCONF_new(nullptr));
    EXPECT_EQ(load_text(c.get(), "tessrel_conf = start\n[start]\nssl_conf = ssl\n" + text), 1);
    return CONF_modules_load(c.get(), nullptr, 0);
  }
  // "cmd=arg;" for every command of the list of that name, or "<none>".
  static std::string list(const char* name) {
    size_t idx = 0;
    if (!conf_ssl_name_find(name, &idx)) return "<none>";
    const char* stored = nullptr;
    size_t cnt = 0;
    const ssl_conf_cmd* cmds = conf_ssl_get(idx, &stored, &cnt);
    // The label is the name kept in the store, not the argument, so a wrong index shows up in the
    // comparison.
    std::string out = std::string(stored) + ":";
    for (size_t i = 0; i < cnt; ++i) {
      char* cmd = nullptr;
      char* arg = nullptr;
      conf_ssl_get_cmd(cmds, i, &cmd, &arg);
      out += std::string(cmd) + "=" + arg + ";";
    }
    return out;
  }
};

TEST_F(ConfSsl, ListsByName) {
  EXPECT_EQ(run("[ssl]\nsystem_default = sys\nclient = cli\nsystem_default = other\n"
                "[sys]\n1.Options = -SessionTicket\nMinProtocol = TLSv1.2\na.b.c = dotted\n"
                "[cli]\nCipherString = DEFAULT\n[other]\nx = y\n"),
            1);
  // A later entry of the same name replaces the earlier one in its section.
  EXPECT_EQ(list("client"), "client:CipherString=DEFAULT;");
  EXPECT_EQ(list("system_default"), "system_default:x=y;");
  EXPECT_EQ(list("absent"), "<none>");
  size_t idx = 0;
  // A null name is simply not found.
  EXPECT_EQ(conf_ssl_name_find(nullptr, &idx), 0);
  EXPECT_EQ(run("[ssl]\nsystem_default = sys\n"
                "[sys]\n1.Options = -SessionTicket\nMinProtocol = TLSv1.2\na.b.c = dotted\n"),
            1);
  // A command loses everything up to its first dot: "1.Options" becomes Options and "a.b.c"
  // becomes b.c. File order is kept.
  EXPECT_EQ(list("system_default"),
            "system_default:Options=-SessionTicket;MinProtocol=TLSv1.2;b.c=dotted;");
  EXPECT_EQ(list("client"), "<none>") << "the second run replaced the first";
}

TEST_F(ConfSsl, FailuresLeaveNothingStored) {
  struct Case {
    const char* text;
    int reason;
    const char* data;
  };
  const Case cases[] = {
      {"", CONF_R_SSL_SECTION_NOT_FOUND, "section=ssl"},
      {"[ssl]\n", CONF_R_SSL_SECTION_EMPTY, "section=ssl"},
      {"[ssl]\ngood = g\nbad = nowhere\n[g]\nk = v\n", CONF_R_SSL_COMMAND_SECTION_NOT_FOUND,
       "name=bad, value=nowhere"},
      {"[ssl]\ngood = g\nbad = e\n[g]\nk = v\n[e]\n", CONF_R_SSL_COMMAND_SECTION_EMPTY,
       "name=bad, value=e"},
  };
  for (const Case& k : cases) {
    // A good list is stored first, so each case also shows that a failing run removes what an
    // earlier run had stored.
    ASSERT_EQ(run("[ssl]\nkeep = g\n[g]\nk = v\n"), 1);
    ASSERT_EQ(list("keep"), "keep:k=v;");
    EXPECT_EQ(run(k.text), -1) << k.text;
    auto errs = take_errors();
    // The module's own entry comes first, then the one the loader adds for the failed module.
    ASSERT_EQ(errs.size(), 2u) << k.text;
    EXPECT_EQ(ERR_GET_REASON(errs[0].code), k.reason) << k.text;
    EXPECT_EQ(errs[0].data, k.data) << k.text;
    EXPECT_EQ(list("keep"), "<none>") << k.text;
    // "good" is read before the bad entry, so a list that was already complete is not kept either.
    EXPECT_EQ(list("good"), "<none>") << k.text;
  }
}

TEST_F(ConfSsl, FinishingTheModulesEmptiesTheStore) {
  EXPECT_EQ(run("[ssl]\nl = s\n[s]\nc = a\n"), 1);
  EXPECT_EQ(list("l"), "l:c=a;");
  // Finishing alone empties the store; the modules need not be unloaded for that.
  EXPECT_EQ(CONF_modules_finish(), 1);
  EXPECT_EQ(list("l"), "<none>");
}

}  // namespace
}  // namespace tsrl::test::conf
