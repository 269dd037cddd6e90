// Configuration modules: selection by name in file order, instances and their finish, the load
// flags, diagnostics, the start section, the default file and its environment variable, the
// library's configuration step once per opener, list parsing, and the "oid_section" module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_test_util.h"
#include "host/fake.h"
#include "internal/conf.h"
#include "internal/opener_static.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test::conf {
namespace {

// What the recording modules saw; the test's own memory, not the library's.
struct Record {
  // Init and finish calls share one list, so a single comparison checks their order as well as
  // their content.
  std::vector<std::string> calls;
  int fail_value = 1;  // the init result of the "failmod" module
};
// The module callbacks receive no user argument, so they reach the running test's record through
// this pointer. It is valid only between SetUp and TearDown.
Record* g_rec = nullptr;

// Notes the configured name, the value, and the entry names of the section that the value refers
// to. A value that names no section gives a null stack and an empty list: "recmod.1 = one" with
// entries a and b gives "init recmod.1=one [a;b;]", while "rec = two" gives "init rec=two []".
int rec_init(CONF_IMODULE* md, const CONF* cnf) {
  std::string section;
  if (TESSREL_STACK* sk = NCONF_get_section(cnf, CONF_imodule_get_value(md))) {
    for (int i = 0; i < TESSREL_sk_num(sk); ++i)
      section += std::string(static_cast<CONF_VALUE*>(TESSREL_sk_value(sk, i))->name) + ";";
  }
  g_rec->calls.push_back(std::string("init ") + CONF_imodule_get_name(md) + "=" +
                         CONF_imodule_get_value(md) + " [" + section + "]");
  // rec_finish reads this back, so "flags 7" in a finish entry shows that the instance is one that
  // went through this function.
  CONF_imodule_set_flags(md, 7);
  return 1;
}
void rec_finish(CONF_IMODULE* md) {
  g_rec->calls.push_back(std::string("finish ") + CONF_imodule_get_name(md) + " flags " +
                         std::to_string(CONF_imodule_get_flags(md)));
}
// Sets no flags, so the matching finish entry reads "flags 0". The test picks the result through
// fail_value.
int fail_init(CONF_IMODULE* md, const CONF*) {
  g_rec->calls.push_back(std::string("init ") + CONF_imodule_get_name(md));
  return g_rec->fail_value;
}

class ConfModules : public ConfTest {
 protected:
  void SetUp() override {
    ConfTest::SetUp();
    g_rec = &rec_;
    ASSERT_EQ(CONF_module_add("recmod", rec_init, rec_finish), 1);
    ASSERT_EQ(CONF_module_add("failmod", fail_init, rec_finish), 1);
  }
  void TearDown() override {
    // Unloading finishes the instances that are still live, and rec_finish writes through g_rec,
    // so the pointer may be cleared only afterwards.
    CONF_modules_unload(1);
    g_rec = nullptr;
    ConfTest::TearDown();
  }
  ConfPtr loaded(const std::string& text) {
    ConfPtr c(NCONF_new(nullptr));
    EXPECT_EQ(load_text(c.get(), text), 1);
    return c;
  }
  // Turns each queued error into "reason:data" and empties the queue. Some tests call it just for
  // that, so that expected errors do not reach a later check.
  std::vector<std::string> reasons() {
    std::vector<std::string> out;
    for (auto& e : take_errors())
      out.push_back(std::to_string(ERR_GET_REASON(e.code)) + ":" + e.data);
    return out;
  }
  Record rec_;
};

TEST_F(ConfModules, RunInFileOrderAndFinishInReverse) {
  auto c = loaded(
      "tessrel_conf = start\n"
      "[start]\n"
      "recmod.1 = one\n"
      "rec = two\n"
      "recmod.2 = three\n"
      "[one]\n"
      "a = 1\n"
      "b = 2\n");
  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, 0), 1);
  // A suffix after the dot tells two uses of one module apart, and "rec" finds recmod by its
  // leading letters alone. The instance keeps the name as written in the file, not the registered
  // one.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"init recmod.1=one [a;b;]", "init rec=two []",
                                                  "init recmod.2=three []"}));
  rec_.calls.clear();
  EXPECT_EQ(CONF_modules_finish(), 1);
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"finish recmod.2 flags 7", "finish rec flags 7",
                                                  "finish recmod.1 flags 7"}));
  rec_.calls.clear();
  // The first finish removed the instances, so a second one succeeds with nothing to do.
  EXPECT_EQ(CONF_modules_finish(), 1);
  EXPECT_TRUE(rec_.calls.empty());
  EXPECT_TRUE(take_errors().empty());
}

TEST_F(ConfModules, UnknownModuleNames) {
  auto c = loaded("tessrel_conf = start\n[start]\nnosuch = s\nrecmod = t\n");
  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, 0), -1);
  // With no registered module of that name, the loader tries a shared library first and uses the
  // module name as its path. That attempt leaves the first error, the failed lookup the second.
  EXPECT_EQ(reasons(), (std::vector<std::string>{
                           std::to_string(CONF_R_ERROR_LOADING_DSO) + ":module=nosuch, path=nosuch",
                           std::to_string(CONF_R_UNKNOWN_MODULE_NAME) + ":module=nosuch"}));
  // The load stops at the first failing entry, so recmod, which comes after nosuch, is not
  // started.
  EXPECT_TRUE(rec_.calls.empty());

  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, CONF_MFLAGS_NO_DSO), -1);
  EXPECT_EQ(reasons(), (std::vector<std::string>{std::to_string(CONF_R_UNKNOWN_MODULE_NAME) +
                                                 ":module=nosuch"}));

  // Silence affects only the error queue; the result is still -1.
  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, CONF_MFLAGS_SILENT | CONF_MFLAGS_NO_DSO), -1);
  EXPECT_TRUE(reasons().empty());

  // Going on past the failure removes its errors.
  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, CONF_MFLAGS_IGNORE_ERRORS), 1);
  EXPECT_TRUE(reasons().empty());
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"init recmod=t []"}));
}

TEST_F(ConfModules, DsoPathComesFromTheModuleSection) {
  // The path entry in the section named by the module's value replaces the module name as the
  // library path.
  auto c = loaded("tessrel_conf = start\n[start]\nplug = plugsect\n[plugsect]\npath = Varkel:p\n");
  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, 0), -1);
  auto r = reasons();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], std::to_string(CONF_R_ERROR_LOADING_DSO) + ":module=plug, path=Varkel:p");
}

TEST_F(ConfModules, FailingInitIsFinishedAndReported) {
  auto c = loaded("tessrel_conf = start\n[start]\nfailmod = fv\nrecmod = after\n");
  // The loader reports any init result of zero or below as -1: both 0 and -5 end up as
  // "retcode=-1", padded with spaces to eight characters.
  for (int value : {0, -5}) {
    rec_.fail_value = value;
    rec_.calls.clear();
    EXPECT_EQ(CONF_modules_load(c.get(), nullptr, 0), -1);
    // The finish function runs even though init failed, so it must cope with an instance that was
    // only partly set up. The entry for recmod is not reached.
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"init failmod", "finish failmod flags 0"}));
    EXPECT_EQ(reasons(),
              (std::vector<std::string>{std::to_string(CONF_R_MODULE_INITIALIZATION_ERROR) +
                                        ":module=failmod, value=fv retcode=-1      "}));
  }
  CONF_modules_finish();
  rec_.calls.clear();
  EXPECT_EQ(CONF_modules_finish(), 1);
  EXPECT_TRUE(rec_.calls.empty()) << "a failed start leaves no instance";
}

TEST_F(ConfModules, StartSectionAndApplicationName) {
  auto c = loaded(
      "tessrel_conf = dflt\nmyapp = appsect\n"
      "[dflt]\nrecmod = from_default\n[appsect]\nrecmod = from_app\n");
  // The application name is looked up as a key outside any section, and its value names the
  // section to run: "myapp" leads to [appsect].
  EXPECT_EQ(CONF_modules_load(c.get(), "myapp", 0), 1);
  EXPECT_EQ(CONF_modules_load(c.get(), "otherapp", 0), 1) << "not named: nothing runs";
  // With this flag an application name that the file lacks falls back to tessrel_conf, and so to
  // [dflt].
  EXPECT_EQ(CONF_modules_load(c.get(), "otherapp", CONF_MFLAGS_DEFAULT_SECTION), 1);
  EXPECT_EQ(rec_.calls,
            (std::vector<std::string>{"init recmod=from_app []", "init recmod=from_default []"}));
  auto none = loaded("a = 1\n");
  // A file without a start entry, like a null configuration, counts as success with nothing to
  // run.
  EXPECT_EQ(CONF_modules_load(none.get(), nullptr, 0), 1);
  EXPECT_EQ(CONF_modules_load(nullptr, nullptr, 0), 1);

  auto missing = loaded("tessrel_conf = gone\n");
  // A start entry that points at a missing section gives 0, whereas a failing module gives -1.
  EXPECT_EQ(CONF_modules_load(missing.get(), nullptr, 0), 0);
  EXPECT_EQ(
      reasons(),
      (std::vector<std::string>{std::to_string(CONF_R_TESSREL_CONF_REFERENCES_MISSING_SECTION) +
                                ":tessrel_conf=gone"}));
  EXPECT_EQ(CONF_modules_load(missing.get(), nullptr, CONF_MFLAGS_SILENT), 0);
  EXPECT_TRUE(reasons().empty());
}

TEST_F(ConfModules, DiagnosticsOverrideTheLenientFlags) {
  const std::string body = "tessrel_conf = s\n[s]\nnosuch = x\n";
  auto on = loaded("config_diagnostics = 1\n" + body);
  // With diagnostics on, both flags lose their effect: the failure is returned and its errors stay
  // queued.
  EXPECT_EQ(CONF_modules_load(on.get(), nullptr, CONF_MFLAGS_IGNORE_ERRORS | CONF_MFLAGS_SILENT),
            -1);
  EXPECT_FALSE(reasons().empty());
  EXPECT_EQ(tsrl_lib_ctx_get_conf_diagnostics(nullptr), 1);
  // A file that does not say keeps the context's setting.
  auto plain = loaded(body);
  // The context still has the value 1 from the previous file, so ignoring errors does not help
  // here.
  EXPECT_EQ(CONF_modules_load(plain.get(), nullptr, CONF_MFLAGS_IGNORE_ERRORS), -1);
  reasons();
  auto off = loaded("config_diagnostics = 0\n" + body);
  EXPECT_EQ(CONF_modules_load(off.get(), nullptr, CONF_MFLAGS_IGNORE_ERRORS), 1);
  EXPECT_EQ(tsrl_lib_ctx_get_conf_diagnostics(nullptr), 0);

  // Files: ignored return codes give 1 unless diagnostics are on.
  write_file("bad.cnf", body);
  write_file("bad_diag.cnf", "config_diagnostics = 1\n" + body);
  const std::string bad = root() + "/bad.cnf";
  const std::string bad_diag = root() + "/bad_diag.cnf";
  // Diagnostics are off at this point, set by the "off" text above, so the -1 from the module
  // turns into 1.
  EXPECT_EQ(CONF_modules_load_file(bad.c_str(), nullptr, CONF_MFLAGS_IGNORE_RETURN_CODES), 1);
  EXPECT_TRUE(reasons().empty());
  EXPECT_EQ(CONF_modules_load_file(bad.c_str(), nullptr, 0), -1);
  EXPECT_FALSE(reasons().empty());
  EXPECT_EQ(CONF_modules_load_file(bad_diag.c_str(), nullptr, CONF_MFLAGS_IGNORE_RETURN_CODES), -1);
  reasons();
  // Loading bad_diag.cnf switched diagnostics on again in the default context, so the test puts
  // the setting back.
  tsrl_lib_ctx_set_conf_diagnostics(nullptr, 0);
}

TEST_F(ConfModules, MissingFilesAndTheDefaultFile) {
  const std::string absent = root() + "/absent.cnf";
  EXPECT_EQ(CONF_modules_load_file(absent.c_str(), nullptr, CONF_MFLAGS_IGNORE_MISSING_FILE), 1);
  EXPECT_TRUE(reasons().empty());
  EXPECT_EQ(CONF_modules_load_file(absent.c_str(), nullptr, 0), 0);
  EXPECT_FALSE(reasons().empty());

  char* dflt = CONF_get1_default_config_file();
  EXPECT_STREQ(dflt, "Varkel:tessrel.cnf");
  // The caller owns the returned name and has to free it.
  CRYPTO_free(dflt, __FILE__, __LINE__);
  write_file("tessrel.cnf", "tessrel_conf = s\n[s]\nrecmod = from_varkel\n");
  // A null file name stands for the default file, which is the tessrel.cnf just written.
  EXPECT_EQ(CONF_modules_load_file(nullptr, nullptr, 0), 1);
  write_file("other.cnf", "tessrel_conf = s\n[s]\nrecmod = from_env\n");
  // The environment variable takes precedence over the default file, which still exists.
  host::fake::set_env("TESSREL_CONF", (root() + "/other.cnf").c_str());
  EXPECT_EQ(CONF_modules_load_file(nullptr, nullptr, 0), 1);
  host::fake::set_env("TESSREL_CONF", "");
  EXPECT_EQ(CONF_modules_load_file(nullptr, nullptr, 0), 1);
  // Three loads succeeded but only two entries were recorded: the third one started no module.
  EXPECT_EQ(rec_.calls,
            (std::vector<std::string>{"init recmod=from_varkel []", "init recmod=from_env []"}));
  EXPECT_TRUE(reasons().empty());
}

TEST_F(ConfModules, TheLibraryStepRunsOncePerOpener) {
  write_file("tessrel.cnf", "tessrel_conf = s\n[s]\nrecmod = once\n");
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr), 1);
  EXPECT_EQ(TESSREL_config(nullptr), 1);
  EXPECT_EQ(TSRL_LIB_CTX_load_config(nullptr, (root() + "/tessrel.cnf").c_str()), 1)
      << "an explicit load is not the library's step";
  // Three calls give two entries. TESSREL_init_crypto runs the step, TESSREL_config finds it
  // already done, and the explicit load runs the file again.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"init recmod=once []", "init recmod=once []"}));
  EXPECT_EQ(TSRL_LIB_CTX_load_config(nullptr, (root() + "/absent.cnf").c_str()), 0);
  reasons();
}

TEST_F(ConfModules, DecliningTheStepKeepsTheFileUnread) {
  write_file("tessrel.cnf", "tessrel_conf = s\n[s]\nrecmod = never\n");
  // This has to come before the init call. It uses up the step, so the later request succeeds
  // without reading the file.
  EXPECT_EQ(TESSREL_no_config(), 1);
  EXPECT_EQ(TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr), 1);
  EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(ConfModules, SettingsRecords) {
  TESSREL_INIT_SETTINGS* s = TESSREL_INIT_new();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->filename, nullptr);
  EXPECT_EQ(s->appname, nullptr);
  EXPECT_EQ(s->flags, 0x32u);
  TESSREL_INIT_free(s);
  TESSREL_INIT_free(nullptr);
}

TEST_F(ConfModules, UnloadKeepsBuiltinModulesUnlessAll) {
  auto c = loaded("tessrel_conf = s\n[s]\nrecmod = v\n");
  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, 0), 1);
  rec_.calls.clear();
  // An argument of 0 finishes the instances but keeps the modules registered, so the same
  // configuration can be loaded again below.
  CONF_modules_unload(0);
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"finish recmod flags 7"}));
  rec_.calls.clear();
  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, 0), 1) << "still registered";
  CONF_modules_unload(1);
  // Without NO_DSO the loader would also try a shared library named recmod; the flag limits the
  // check to the registered modules.
  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, CONF_MFLAGS_NO_DSO), -1) << "all removed";
  reasons();
}

TEST_F(ConfModules, ParseList) {
  struct Case {
    const char* list;
    int sep;
    int trim;
    const char* expected;
  };
  // "()" marks an element passed as null, which is how an empty one arrives. A trailing separator
  // adds one more, so "a,,b," makes four calls. Blanks alone count as empty only when trimming is
  // on.
  const Case cases[] = {
      {"a,b,c", ',', 0, "[a][b][c]"},
      {" a , b ,c ", ',', 1, "[a][b][c]"},
      {" a , b ", ',', 0, "[ a ][ b ]"},
      {"", ',', 0, "()"},
      {"   ", ',', 1, "()"},
      {"a,,b,", ',', 0, "[a]()[b]()"},
      {"x:y", ':', 0, "[x][y]"},
  };
  for (const Case& k : cases) {
    std::string out;
    // The element points into the list and is not terminated at its end, so the length must be
    // used. Returning 1 asks for the next element.
    auto cb = [](const char* elem, int len, void* arg) {
      auto* s = static_cast<std::string*>(arg);
      *s += elem ? "[" + std::string(elem, static_cast<size_t>(len)) + "]" : "()";
      return 1;
    };
    EXPECT_EQ(CONF_parse_list(k.list, k.sep, k.trim, cb, &out), 1) << k.list;
    EXPECT_EQ(out, k.expected) << k.list;
  }
  // The callback's result ends the parse once it is not positive, and becomes the result of the
  // whole call. Here the second element returns -3, so "c" is never passed and n stays at 2.
  auto stop = [](const char*, int, void* arg) { return ++*static_cast<int*>(arg) == 2 ? -3 : 1; };
  int n = 0;
  EXPECT_EQ(CONF_parse_list("a,b,c", ',', 0, stop, &n), -3);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(CONF_parse_list(nullptr, ',', 0, stop, &n), 0);
  EXPECT_EQ(reasons(),
            (std::vector<std::string>{std::to_string(CONF_R_LIST_CANNOT_BE_NULL) + ":"}));
}

TEST_F(ConfModules, OidSection) {
  // An entry without a comma uses its key as both short and long name. With a comma, the text
  // before it is the long name, stripped of surrounding blanks, and the rest is the identifier.
  auto c = loaded(
      "tessrel_conf = s\n[s]\noid_section = oids\n"
      "[oids]\n"
      "tsrlTestOne = 1.3.6.1.4.1.99999.1\n"
      "tsrlTestTwo = Tessrel test two , 1.3.6.1.4.1.99999.2\n");
  EXPECT_EQ(CONF_modules_load(c.get(), nullptr, 0), 1);
  const int one = OBJ_sn2nid("tsrlTestOne");
  const int two = OBJ_sn2nid("tsrlTestTwo");
  // OBJ_sn2nid gives 0 for an unknown name, so a non-zero result shows that the object was
  // registered.
  EXPECT_NE(one, 0);
  ASSERT_NE(two, 0);
  EXPECT_STREQ(OBJ_nid2ln(one), "tsrlTestOne");
  EXPECT_STREQ(OBJ_nid2ln(two), "Tessrel test two");
  EXPECT_EQ(OBJ_txt2nid("1.3.6.1.4.1.99999.2"), two);
  // The comma promises an identifier but nothing follows it, so the entry is refused. One error
  // comes from the module and one from the loader.
  auto bad = loaded("tessrel_conf = s\n[s]\noid_section = oids\n[oids]\nx = long name,\n");
  EXPECT_EQ(CONF_modules_load(bad.get(), nullptr, 0), -1);
  auto r = reasons();
  ASSERT_EQ(r.size(), 2u);
  auto missing = loaded("tessrel_conf = s\n[s]\noid_section = nowhere\n");
  EXPECT_EQ(CONF_modules_load(missing.get(), nullptr, 0), -1);
  reasons();
}

}  // namespace
}  // namespace tsrl::test::conf
