// The "engines" configuration module: one section per engine, its commands in file order, the
// soft load, the init setting, default algorithms, the loader engine, and what a failure records.
#include <string>

#include "engine_support.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"

namespace {

using namespace tsrl::test::engine;

// The numbers must match the cases in conf_ctrl, and the zero entry ends the table.
constexpr ENGINE_CMD_DEFN kDefns[] = {
    {200, "LEVEL", "a number", ENGINE_CMD_FLAG_NUMERIC},
    {201, "PIN", "a secret", ENGINE_CMD_FLAG_STRING},
    {202, "GO", "no input", ENGINE_CMD_FLAG_NO_INPUT},
    {0, nullptr, nullptr, 0},
};

// The list outlives a single test, so SetUp has to clear it.
std::vector<std::string>& calls() {
  static std::vector<std::string> c;  // the test's own record
  return c;
}

// A number arrives in i and a string in p. Each command is recorded before it is judged, so a
// refused PIN still appears in calls().
int conf_ctrl(ENGINE*, int cmd, long i, void* p, void (*)(void)) {
  switch (cmd) {
    case 200:
      calls().push_back("LEVEL " + std::to_string(i));
      return 1;
    case 201:
      calls().push_back(std::string("PIN ") + static_cast<const char*>(p));
      return std::string(static_cast<const char*>(p)) == "1234";  // a wrong PIN is refused
    case 202:
      calls().push_back("GO");
      return 1;
  }
  return 0;
}

// Holds no functions. It only gives the engine something to register for RAND, and the tests
// compare engines without calling through it.
const RAND_METHOD kMethod = {};

// Puts one engine, "confeng", on the engine list for each test, then lets run() configure it from
// text.
class EnginesModuleTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    calls().clear();
    e_ = make_engine("confeng");
    ENGINE_set_ctrl_function(e_, conf_ctrl);
    ENGINE_set_cmd_defns(e_, kDefns);
    ENGINE_set_RAND(e_, &kMethod);
    ASSERT_EQ(ENGINE_add(e_), 1);
  }
  void TearDown() override {
    // The modules go first, since they may still hold a reference to the engine and were loaded
    // from conf_. The test's own reference to the engine is dropped after that.
    CONF_modules_unload(1);
    NCONF_free(conf_);
    ENGINE_free(e_);
    EngineTest::TearDown();
  }

  // Loads the text and runs its modules; the modules' result.
  int run(const std::string& text) {
    // A test may call run() more than once, so the configuration of the previous call is released
    // here. The new one stays in conf_ until the next call or TearDown.
    NCONF_free(conf_);
    conf_ = NCONF_new(nullptr);
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    const int loaded = NCONF_load_bio(conf_, in, nullptr);
    BIO_free(in);
    // An ASSERT would not compile here, because it returns without a value.
    EXPECT_EQ(loaded, 1);
    return CONF_modules_load(conf_, nullptr, 0);
  }

  // The data of the engine library's "engine configuration error" entry, or "<none>".
  static std::string config_error_data() {
    std::string found = "<none>";
    // Empties the whole error queue, so look for other errors before calling this. If several
    // entries match, the last one wins.
    for (;;) {
      const char* data = nullptr;
      int flags = 0;
      const unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
      if (e == 0) break;
      if (ERR_GET_LIB(e) == ERR_LIB_ENGINE &&
          ERR_GET_REASON(e) == ENGINE_R_ENGINE_CONFIGURATION_ERROR)
        found = data != nullptr ? data : "";
    }
    return found;
  }

  // The text continues inside [engines_sect], so its first lines name engines, and it can open
  // further sections after them.
  static std::string start(const std::string& engines) {
    return "tessrel_conf = start\n[start]\nengines = engines_sect\n[engines_sect]\n" + engines;
  }

  ENGINE* e_ = nullptr;
  CONF* conf_ = nullptr;
};

TEST_F(EnginesModuleTest, CommandsRunInOrderAndTheEngineIsInitialisedAtTheEnd) {
  ASSERT_EQ(run(start("confeng = confeng_sect\n"
                      "[confeng_sect]\n"
                      "LEVEL = 7\n"
                      "PIN = 1234\n"
                      "GO = EMPTY\n"
                      "default_algorithms = RAND\n")),
            1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"LEVEL 7", "PIN 1234", "GO"}));
  // Two functional references but one init call: the engine's init function runs only for the
  // first.
  EXPECT_EQ(counts().init, 1);
  // The default-algorithm setting holds one functional reference, the module another.
  EXPECT_EQ(funct_refs(e_), 2);
  // This adds a third functional reference, which the finish below gives back before the count is
  // checked again.
  ENGINE* got = ENGINE_get_default_RAND();
  EXPECT_EQ(got, e_);
  ENGINE_finish(got);
  CONF_modules_finish();  // the module's finish releases its reference
  EXPECT_EQ(funct_refs(e_), 1);
}

TEST_F(EnginesModuleTest, EngineIdAndDottedNamesSelectTheEngine) {
  // The engine comes from engine_id, not from the entry name "any.1". The part before a dot in a
  // command is dropped, so x.LEVEL and y.LEVEL run the same command twice.
  ASSERT_EQ(run(start("any.1 = sect\n"
                      "[sect]\n"
                      "engine_id = confeng\n"
                      "x.LEVEL = 1\n"
                      "y.LEVEL = 2\n"
                      "init = 0\n")),
            1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"LEVEL 1", "LEVEL 2"}));
  EXPECT_EQ(funct_refs(e_), 0);  // "init = 0" leaves it uninitialised
  ASSERT_EQ(run(start("x.confeng = sect\n[sect]\ninit = 1\nLEVEL = 3\n")), 1);
  EXPECT_EQ(funct_refs(e_), 1);
  // calls() still holds the entries of the first run, so only the last one is compared.
  EXPECT_EQ(calls().back(), "LEVEL 3");
}

TEST_F(EnginesModuleTest, SoftLoadSkipsAMissingEngine) {
  EXPECT_EQ(run(start("nosuch = sect\n[sect]\nsoft_load = 1\nLEVEL = 1\n")), 1);
  // The lookup that failed must not leave an error behind either.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_TRUE(calls().empty());
}

TEST_F(EnginesModuleTest, FailuresNameTheSectionAndEntry) {
  const struct {
    const char* engines;
    int reason;
    const char* data;
  } rows[] = {
      {"nosuch = sect\n[sect]\nLEVEL = 1\n", ENGINE_R_NO_SUCH_ENGINE, "section=sect, name=LEVEL"},
      {"confeng = sect\n[sect]\ninit = 2\n", ENGINE_R_INVALID_INIT_VALUE,
       "section=sect, name=init"},
      {"confeng = sect\n[sect]\nLEVEL = 12x\n", ENGINE_R_ARGUMENT_IS_NOT_A_NUMBER,
       "section=sect, name=LEVEL"},
      {"confeng = sect\n[sect]\nNOPE = 1\n", ENGINE_R_INVALID_CMD_NAME, "section=sect, name=NOPE"},
      {"confeng = sect\n[sect]\ndefault_algorithms = RSA,,DSA\n", ENGINE_R_INVALID_STRING,
       "section=sect, name=default_algorithms"},
      {"dyn = sect\n[sect]\ndynamic_path = Varkel:engines/x.library\n", ENGINE_R_DSO_NOT_FOUND,
       "section=sect, name=dynamic_path"},
      {"confeng = missing_sect\n", ENGINE_R_ENGINE_SECTION_ERROR, "<none>"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.engines);
    ERR_clear_error();
    NCONF_free(conf_);
    // run() frees conf_ again, so it must be null by then.
    conf_ = nullptr;
    EXPECT_LE(run(start(r.engines)), 0);
    bool seen = false;
    // Peeks and removes only entries that do not match. The wanted entry and those after it stay
    // queued for config_error_data().
    for (unsigned long e; (e = ERR_peek_error()) != 0 && !seen;) {
      seen = ERR_GET_LIB(e) == ERR_LIB_ENGINE && ERR_GET_REASON(e) == r.reason;
      if (!seen) ERR_get_error();
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(config_error_data(), r.data);
    // Releases whatever this row initialised, since the next row uses the same engine.
    CONF_modules_finish();
  }
}

// A refused command's value is typically a PIN or a key pass phrase: the error names the entry
// and never carries the value.
TEST_F(EnginesModuleTest, AFailingCommandsValueIsNeverRecorded) {
  EXPECT_LE(run(start("confeng = sect\n[sect]\nPIN = s3cr3t-pin\n")), 0);
  // Shows that the value did reach the engine, so its absence from the errors below means
  // something.
  EXPECT_EQ(calls(), (std::vector<std::string>{"PIN s3cr3t-pin"}));
  std::string all;
  // Joins the data of all queued errors, whichever library raised them, so a leak in any entry
  // would be found.
  for (;;) {
    const char* data = nullptr;
    int flags = 0;
    const unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
    if (e == 0) break;
    if (data != nullptr) all += std::string(data) + "|";
  }
  EXPECT_NE(all.find("section=sect, name=PIN"), std::string::npos) << all;
  EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
  // The section stopped at the refused command, so the engine was not left initialised.
  EXPECT_EQ(funct_refs(e_), 0);
}

TEST_F(EnginesModuleTest, AMissingEnginesSectionFailsTheModule) {
  EXPECT_LE(run("tessrel_conf = start\n[start]\nengines = nowhere\n"), 0);
  bool seen = false;
  // Reads the queue to its end and accumulates the result, so the position of the expected error
  // does not matter.
  for (unsigned long e; (e = ERR_get_error()) != 0;)
    seen |= ERR_GET_LIB(e) == ERR_LIB_ENGINE && ERR_GET_REASON(e) == ENGINE_R_ENGINES_SECTION_ERROR;
  EXPECT_TRUE(seen);
}

}  // namespace
