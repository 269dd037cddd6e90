// Control commands answered by the framework, named commands with their argument rules, the
// default-algorithm strings, and the commands of the loader engine "dynamic".
#include "engine_support.h"

namespace {

using namespace tsrl::test::engine;

// The numbers rise and the zero entry ends the table, so a walk that reaches 206 has nowhere
// further to go. The gap from 201 to 205 leaves numbers such as 202 that lie inside the range but
// name no command. TEXT has a null description, which must read back as a string of length 0.
constexpr ENGINE_CMD_DEFN kDefns[] = {
    {200, "NUMBER", "takes a number", ENGINE_CMD_FLAG_NUMERIC},
    {201, "TEXT", nullptr, ENGINE_CMD_FLAG_STRING},
    {205, "GO", "takes nothing", ENGINE_CMD_FLAG_NO_INPUT},
    {206, "HIDDEN", "internal only", ENGINE_CMD_FLAG_INTERNAL},
    {0, nullptr, nullptr, 0},
};

// Holds the latest call to record_ctrl. p is copied into a string, so a test can read it after the
// argument's buffer is gone.
struct Seen {
  int cmd = 0;
  long i = 0;
  std::string p;
  int calls = 0;
};
// One object serves all engines that use record_ctrl, here e_ as well as the bare engine of a
// later test, so a test has to know which of them it called last.
Seen& seen() {
  static Seen s;
  return s;
}

// p is read as NUL-terminated text, so a command sent to this function must carry null or a C
// string. A null p is stored as the empty string and cannot be told from "" afterwards.
int record_ctrl(ENGINE*, int cmd, long i, void* p, void (*)(void)) {
  Seen& s = seen();
  // The old count is read while the new value is being built, before the assignment replaces s.
  // That is how calls keeps growing while the other fields are overwritten.
  s = Seen{cmd, i, p != nullptr ? static_cast<const char*>(p) : "", s.calls + 1};
  // GO answers with a positive result other than 1, so a test can see whether a caller passes the
  // result on or reduces it to plain success.
  return cmd == 205 ? 7 : 1;
}

class CtrlTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Without this reset the count from an earlier test in the same process would remain, and
    // checks such as calls being 0 would depend on test order.
    seen() = Seen{};
    e_ = make_engine("ctrl");
    ENGINE_set_ctrl_function(e_, record_ctrl);
    ENGINE_set_cmd_defns(e_, kDefns);
  }
  void TearDown() override {
    // The engine goes before the base tear-down, which ends with the library clean-up.
    ENGINE_free(e_);
    EngineTest::TearDown();
  }
  ENGINE* e_ = nullptr;
};

TEST_F(CtrlTest, FrameworkWalksTheDefinitionTable) {
  EXPECT_EQ(ENGINE_ctrl(e_, ENGINE_CTRL_HAS_CTRL_FUNCTION, 0, nullptr, nullptr), 1);
  std::vector<int> nums;
  // The current number is passed in i and the following one comes back: 200 gives 201, 201 gives
  // 205, 205 gives 206, and 206 gives 0. The condition n > 0 ends the loop on that 0 and on a -1
  // failure alike.
  for (int n = ENGINE_ctrl(e_, ENGINE_CTRL_GET_FIRST_CMD_TYPE, 0, nullptr, nullptr); n > 0;
       n = ENGINE_ctrl(e_, ENGINE_CTRL_GET_NEXT_CMD_TYPE, n, nullptr, nullptr))
    nums.push_back(n);
  EXPECT_EQ(nums, (std::vector<int>{200, 201, 205, 206}));
  EXPECT_EQ(ENGINE_ctrl(e_, ENGINE_CTRL_GET_CMD_FROM_NAME, 0, const_cast<char*>("GO"), nullptr),
            205);
  // The length leaves out the terminating NUL: "GO" gives 2. A caller sizing a buffer from it
  // needs one byte more, and no buffer size is passed to the calls that copy the text.
  EXPECT_EQ(ENGINE_ctrl(e_, ENGINE_CTRL_GET_NAME_LEN_FROM_CMD, 205, nullptr, nullptr), 2);
  char buf[32];
  EXPECT_EQ(ENGINE_ctrl(e_, ENGINE_CTRL_GET_NAME_FROM_CMD, 200, buf, nullptr), 6);
  EXPECT_STREQ(buf, "NUMBER");
  EXPECT_EQ(ENGINE_ctrl(e_, ENGINE_CTRL_GET_DESC_LEN_FROM_CMD, 205, nullptr, nullptr), 13);
  EXPECT_EQ(ENGINE_ctrl(e_, ENGINE_CTRL_GET_DESC_FROM_CMD, 205, buf, nullptr), 13);
  EXPECT_STREQ(buf, "takes nothing");
  // A missing description reads as the empty string.
  EXPECT_EQ(ENGINE_ctrl(e_, ENGINE_CTRL_GET_DESC_LEN_FROM_CMD, 201, nullptr, nullptr), 0);
  EXPECT_EQ(ENGINE_ctrl(e_, ENGINE_CTRL_GET_DESC_FROM_CMD, 201, buf, nullptr), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ENGINE_ctrl(e_, ENGINE_CTRL_GET_CMD_FLAGS, 201, nullptr, nullptr),
            static_cast<int>(ENGINE_CMD_FLAG_STRING));
  EXPECT_EQ(seen().calls, 0);  // none of these reached the engine
}

TEST_F(CtrlTest, FrameworkRefusesUnknownNumbersNamesAndMissingBuffers) {
  // 202 falls in the gap, 199 lies below the table and 300 above it. Asking for the command after
  // 202 fails even though 205 follows, because the starting number must itself be defined.
  const struct {
    int cmd;
    long i;
    const char* p;
    int reason;
  } rows[] = {
      {ENGINE_CTRL_GET_NEXT_CMD_TYPE, 202, nullptr, ENGINE_R_INVALID_CMD_NUMBER},
      {ENGINE_CTRL_GET_CMD_FLAGS, 199, nullptr, ENGINE_R_INVALID_CMD_NUMBER},
      {ENGINE_CTRL_GET_NAME_LEN_FROM_CMD, 300, nullptr, ENGINE_R_INVALID_CMD_NUMBER},
      {ENGINE_CTRL_GET_CMD_FROM_NAME, 0, "NOPE", ENGINE_R_INVALID_CMD_NAME},
      {ENGINE_CTRL_GET_CMD_FROM_NAME, 0, nullptr, ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER)},
      {ENGINE_CTRL_GET_NAME_FROM_CMD, 200, nullptr, ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cmd);
    // last_reason() only peeks at the queue, so a row that raised nothing would otherwise pass on
    // the reason left by the row before.
    ERR_clear_error();
    EXPECT_EQ(ENGINE_ctrl(e_, r.cmd, r.i, const_cast<char*>(r.p), nullptr), -1);
    EXPECT_EQ(last_reason(), r.reason);
  }
  // 206 is a defined number with no successor, so the result is 0 for the end of the table, not
  // the -1 given for an unknown number.
  EXPECT_EQ(ENGINE_ctrl(e_, ENGINE_CTRL_GET_NEXT_CMD_TYPE, 206, nullptr, nullptr), 0);
}

TEST_F(CtrlTest, EnginesWithoutControlOrDefinitions) {
  ENGINE* bare = make_engine("bare");
  // Asking whether a control function exists is a plain question: the answer no is 0 and leaves no
  // error. The two calls after it do raise a reason, but a query command returns -1 while an
  // engine's own command, 200, returns 0.
  EXPECT_EQ(ENGINE_ctrl(bare, ENGINE_CTRL_HAS_CTRL_FUNCTION, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(ENGINE_ctrl(bare, ENGINE_CTRL_GET_FIRST_CMD_TYPE, 0, nullptr, nullptr), -1);
  EXPECT_EQ(last_reason(), ENGINE_R_NO_CONTROL_FUNCTION);
  EXPECT_EQ(ENGINE_ctrl(bare, 200, 0, nullptr, nullptr), 0);
  EXPECT_EQ(last_reason(), ENGINE_R_NO_CONTROL_FUNCTION);
  // Now there is a control function but still no definition table. A name lookup fails as an
  // unknown name, while the walk returns 0 as for an empty table.
  ENGINE_set_ctrl_function(bare, record_ctrl);
  EXPECT_EQ(ENGINE_ctrl(bare, ENGINE_CTRL_GET_CMD_FROM_NAME, 0, const_cast<char*>("GO"), nullptr),
            -1);
  EXPECT_EQ(last_reason(), ENGINE_R_INVALID_CMD_NAME);
  EXPECT_EQ(ENGINE_ctrl(bare, ENGINE_CTRL_GET_FIRST_CMD_TYPE, 0, nullptr, nullptr), 0);
  // With the manual flag the engine answers the query commands itself.
  ENGINE_set_flags(bare, ENGINE_FLAGS_MANUAL_CMD_CTRL);
  // The 1 is record_ctrl's own return value, not a command number. The recorded cmd confirms that
  // the query itself reached the engine.
  EXPECT_EQ(ENGINE_ctrl(bare, ENGINE_CTRL_GET_FIRST_CMD_TYPE, 0, nullptr, nullptr), 1);
  EXPECT_EQ(seen().cmd, ENGINE_CTRL_GET_FIRST_CMD_TYPE);
  EXPECT_EQ(ENGINE_ctrl(nullptr, 200, 0, nullptr, nullptr), 0);
  ENGINE_free(bare);
}

TEST_F(CtrlTest, CommandStringsFollowTheDefinitionFlags) {
  // The flags decide where the text goes: for a numeric command it is converted, sign included,
  // and arrives in i; for a string command it arrives unchanged in p.
  EXPECT_EQ(ENGINE_ctrl_cmd_string(e_, "NUMBER", "-42", 0), 1);
  EXPECT_EQ(seen().cmd, 200);
  EXPECT_EQ(seen().i, -42);
  EXPECT_EQ(ENGINE_ctrl_cmd_string(e_, "TEXT", "hello", 0), 1);
  EXPECT_EQ(seen().cmd, 201);
  EXPECT_EQ(seen().p, "hello");
  EXPECT_EQ(ENGINE_ctrl_cmd_string(e_, "GO", nullptr, 0), 1);  // a result of 7 counts as 1
  EXPECT_EQ(seen().cmd, 205);
  // Taken after the accepted commands. The same value after the loop shows that the refusals are
  // decided before the control function is called.
  const int calls = seen().calls;
  // "12x" fails for its trailing letter and "" for having no digits. Null means that no argument
  // was given at all, so NUMBER then reports missing input instead of a bad number. HIDDEN is
  // found by name but its internal flag bars it, whereas MISSING already fails at the lookup.
  const struct {
    const char* name;
    const char* arg;
    int reason;
  } rows[] = {
      {"NUMBER", "12x", ENGINE_R_ARGUMENT_IS_NOT_A_NUMBER},
      {"NUMBER", "", ENGINE_R_ARGUMENT_IS_NOT_A_NUMBER},
      {"NUMBER", nullptr, ENGINE_R_COMMAND_TAKES_INPUT},
      {"GO", "anything", ENGINE_R_COMMAND_TAKES_NO_INPUT},
      {"HIDDEN", "x", ENGINE_R_CMD_NOT_EXECUTABLE},
      {"MISSING", "x", ENGINE_R_INVALID_CMD_NAME},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ERR_clear_error();
    EXPECT_EQ(ENGINE_ctrl_cmd_string(e_, r.name, r.arg, 0), 0);
    EXPECT_EQ(last_reason(), r.reason);
  }
  EXPECT_EQ(seen().calls, calls);
  EXPECT_EQ(ENGINE_ctrl_cmd_string(e_, nullptr, "x", 0), 0);
  EXPECT_EQ(ENGINE_ctrl_cmd_string(nullptr, "GO", nullptr, 0), 0);
}

TEST_F(CtrlTest, OptionalUnknownCommandsSucceedWithAnEmptyQueue) {
  ERR_raise(ERR_LIB_ENGINE, ENGINE_R_NOT_LOADED);  // cleared along with the lookup's entry
  // The last argument marks the command as optional: with 1 a name that is not found counts as
  // success, with 0 the same call fails and leaves a reason.
  EXPECT_EQ(ENGINE_ctrl_cmd_string(e_, "MISSING", "x", 1), 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(ENGINE_ctrl_cmd(e_, "MISSING", 0, nullptr, nullptr, 1), 1);
  EXPECT_EQ(ENGINE_ctrl_cmd(e_, "MISSING", 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), ENGINE_R_INVALID_CMD_NAME);
  // This form takes i and p directly and hands both on, 3 and "raw", with no conversion from text.
  EXPECT_EQ(ENGINE_ctrl_cmd(e_, "TEXT", 3, const_cast<char*>("raw"), nullptr, 0), 1);
  EXPECT_EQ(seen().i, 3);
  EXPECT_EQ(seen().p, "raw");
  // 206 and 207 both give 0 for different causes: 206 is defined but internal, 207 is not defined,
  // and the reason checked below belongs to 207.
  EXPECT_EQ(ENGINE_cmd_is_executable(e_, 205), 1);
  EXPECT_EQ(ENGINE_cmd_is_executable(e_, 206), 0);
  EXPECT_EQ(ENGINE_cmd_is_executable(e_, 207), 0);
  EXPECT_EQ(last_reason(), ENGINE_R_INVALID_CMD_NUMBER);
}

// An engine that carries one method of every single-method class, for the set-default strings.
const RAND_METHOD kMethod = {};

// All five classes get the same address, cast to the type each setter wants. The tests only ask
// which engine is the default, so nothing may be called through these pointers.
ENGINE* engine_with_methods(const char* id) {
  ENGINE* e = make_engine(id);
  ENGINE_set_RSA(e, reinterpret_cast<const RSA_METHOD*>(&kMethod));
  ENGINE_set_DSA(e, reinterpret_cast<const DSA_METHOD*>(&kMethod));
  ENGINE_set_DH(e, reinterpret_cast<const DH_METHOD*>(&kMethod));
  ENGINE_set_EC(e, reinterpret_cast<const EC_KEY_METHOD*>(&kMethod));
  ENGINE_set_RAND(e, &kMethod);
  return e;
}

// Which single-method classes have e as their default, as the keyword letters.
std::string defaults_of(ENGINE* e) {
  std::string out;
  // The letters come out in this fixed order whatever the order in the string under test, so
  // expected values must be written as a subsequence of RSHEN.
  const struct {
    char tag;
    ENGINE* (*query)();
  } classes[] = {{'R', ENGINE_get_default_RSA},
                 {'S', ENGINE_get_default_DSA},
                 {'H', ENGINE_get_default_DH},
                 {'E', ENGINE_get_default_EC},
                 {'N', ENGINE_get_default_RAND}};
  for (const auto& c : classes) {
    ENGINE* got = c.query();
    if (got == e) out += c.tag;
    // The query returned a functional reference, which has to be given back or the engine would
    // outlive its last ENGINE_free. A class without a default gives null, which ENGINE_finish
    // accepts.
    ENGINE_finish(got);
  }
  return out;
}

TEST_F(EngineTest, DefaultStringsSelectClassesByKeywordPrefix) {
  // A shortened keyword takes the class it is matched with: "D" sets DSA alone and not DH, "RA"
  // sets RAND. Blanks around an entry are ignored. DIGESTS and PKEY_C are accepted although this
  // engine offers nothing for them, so they add no letter and the call still returns 1.
  const struct {
    const char* list;
    const char* classes;
  } rows[] = {
      {"RSA, DIGESTS", "R"}, {"D", "S"},  {"DH", "H"},         {" EC ,RAND", "EN"},
      {"ALL", "RSHEN"},      {"RA", "N"}, {"PKEY_C,DSA", "S"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.list);
    // The engines are not added to the list, so reusing one id for each row causes no conflict.
    ENGINE* e = engine_with_methods("strings");
    EXPECT_EQ(ENGINE_set_default_string(e, r.list), 1);
    EXPECT_EQ(defaults_of(e), r.classes);
    // Leave the tables empty for the next row.
    ENGINE_unregister_RSA(e);
    ENGINE_unregister_DSA(e);
    ENGINE_unregister_DH(e);
    ENGINE_unregister_EC(e);
    ENGINE_unregister_RAND(e);
    ENGINE_free(e);
  }
}

TEST_F(EngineTest, BadDefaultStringsSetNothing) {
  // Empty entries are refused, whether from a doubled comma, a trailing comma or an empty string.
  // So are keywords with extra letters, such as RSAX, and lower-case ones.
  for (const char* list : {"RSA,,DSA", "RSAX", "", "RSA,", "digests", "PKEY_CRYPTOX"}) {
    SCOPED_TRACE(list);
    ERR_clear_error();
    ENGINE* e = engine_with_methods("bad");
    EXPECT_EQ(ENGINE_set_default_string(e, list), 0);
    EXPECT_EQ(last_reason(), ENGINE_R_INVALID_STRING);
    // The error data carries the whole string, not the entry that failed: "RSA,,DSA" is reported
    // as "str=RSA,,DSA".
    EXPECT_EQ(last_data(), std::string("str=") + list);
    // "RSA," starts with a valid entry, yet RSA is not set either: one bad entry voids the whole
    // string. No table needs clearing here for that reason.
    EXPECT_EQ(defaults_of(e), "");
    ENGINE_free(e);
  }
}

// The loader engine: each lookup is a copy with a load context of its own.
class DynamicTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Lookup by id loads the built-in engines itself, so no load call is needed first. The fixture
    // owns the returned reference and drops it in TearDown.
    d_ = ENGINE_by_id("dynamic");
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    ENGINE_free(d_);
    EngineTest::TearDown();
  }
  ENGINE* d_ = nullptr;
};

TEST_F(DynamicTest, CommandsAreDefinedAsTheLoaderDescribesThem) {
  // Command numbers belong to one engine: 200 is SO_PATH here and NUMBER in kDefns. Each row
  // resolves the name first and then asks for the flags by number, which ties all three together.
  const struct {
    const char* name;
    int num;
    unsigned flags;
  } rows[] = {
      {"SO_PATH", 200, ENGINE_CMD_FLAG_STRING},   {"NO_VCHECK", 201, ENGINE_CMD_FLAG_NUMERIC},
      {"ID", 202, ENGINE_CMD_FLAG_STRING},        {"LIST_ADD", 203, ENGINE_CMD_FLAG_NUMERIC},
      {"DIR_LOAD", 204, ENGINE_CMD_FLAG_NUMERIC}, {"DIR_ADD", 205, ENGINE_CMD_FLAG_STRING},
      {"LOAD", 206, ENGINE_CMD_FLAG_NO_INPUT}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ENGINE_ctrl(d_, ENGINE_CTRL_GET_CMD_FROM_NAME, 0, const_cast<char*>(r.name), nullptr),
              r.num);
    EXPECT_EQ(ENGINE_ctrl(d_, ENGINE_CTRL_GET_CMD_FLAGS, r.num, nullptr, nullptr),
              static_cast<int>(r.flags));
  }
  const char* want = "Load up the ENGINE specified by other settings";
  char desc[128];
  // Asserted, not just expected, because the next call writes into desc without knowing its size.
  // The expected 46 characters and the NUL fit in 128 bytes.
  ASSERT_EQ(ENGINE_ctrl(d_, ENGINE_CTRL_GET_DESC_LEN_FROM_CMD, 206, nullptr, nullptr),
            static_cast<int>(strlen(want)));
  ENGINE_ctrl(d_, ENGINE_CTRL_GET_DESC_FROM_CMD, 206, desc, nullptr);
  EXPECT_STREQ(desc, want);
}

TEST_F(DynamicTest, SettingsAreCheckedAndLoadingFindsNothing) {
  // Nothing named: the load does nothing and says nothing.
  EXPECT_EQ(ENGINE_ctrl_cmd_string(d_, "LOAD", nullptr, 0), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // LIST_ADD is refused on both sides of its range, at 3 and at -1. DIR_LOAD shares the upper
  // limit; the test after this one uses its accepted values 0, 1 and 2.
  const struct {
    const char* name;
    const char* arg;
  } bad[] = {{"LIST_ADD", "3"}, {"LIST_ADD", "-1"}, {"DIR_LOAD", "3"}, {"DIR_ADD", ""}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    ERR_clear_error();
    EXPECT_EQ(ENGINE_ctrl_cmd_string(d_, b.name, b.arg, 0), 0);
    EXPECT_EQ(last_reason(), ENGINE_R_INVALID_ARGUMENT);
  }
  EXPECT_EQ(ENGINE_ctrl_cmd_string(d_, "SO_PATH", "", 0), 0);  // empty counts as none
  // Setting a path only records it. That nothing can be loaded from there shows up later, at LOAD.
  EXPECT_EQ(ENGINE_ctrl_cmd_string(d_, "SO_PATH", "Varkel:engines/x.library", 0), 1);
  EXPECT_EQ(ENGINE_ctrl_cmd_string(d_, "NO_VCHECK", "1", 0), 1);
  EXPECT_EQ(ENGINE_ctrl_cmd_string(d_, "DIR_ADD", "Varkel:engines", 0), 1);
  // A number outside the loader's table still reaches its control function, so the reason is that
  // of an unimplemented command and not of an invalid number.
  EXPECT_EQ(ENGINE_ctrl(d_, 299, 0, nullptr, nullptr), 0);
  EXPECT_EQ(last_reason(), ENGINE_R_CTRL_COMMAND_NOT_IMPLEMENTED);
  ERR_clear_error();
  // The same command was silent at the top of the test. With a path set there is something to look
  // for, so the failure now leaves a reason.
  EXPECT_EQ(ENGINE_ctrl_cmd_string(d_, "LOAD", nullptr, 0), 0);
  EXPECT_EQ(last_reason(), ENGINE_R_DSO_NOT_FOUND);
  // The copy is left as it was.
  EXPECT_STREQ(ENGINE_get_id(d_), "dynamic");
  EXPECT_EQ(ENGINE_get_flags(d_), ENGINE_FLAGS_BY_ID_COPY);
}

// Every place the loader looks goes through the shared-object loader, which loads nothing here
// and merges no directory with a name, so a directory search ends at its first merge.
TEST_F(DynamicTest, LoadingByIdGoesThroughTheSharedObjectLoader) {
  // Settings 0 and 1 both count one refusal, from the direct attempt, because the search through
  // directories adds none. Setting 2 skips the direct attempt and counts 0. The last row shows
  // that an empty directory list changes nothing for setting 1.
  const struct {
    const char* dir_load;
    int dirs;
    int attempts;  // refused loads: the direct one unless only directories may be tried
  } rows[] = {{"0", 2, 1}, {"1", 2, 1}, {"2", 2, 0}, {"1", 0, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.dir_load) + " " + std::to_string(r.dirs));
    // DIR_ADD accumulates, so each row takes a copy of its own; on d_ the directories of earlier
    // rows would still be there.
    ENGINE* d = ENGINE_by_id("dynamic");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(ENGINE_ctrl_cmd_string(d, "ID", "someengine", 0), 1);
    ASSERT_EQ(ENGINE_ctrl_cmd_string(d, "DIR_LOAD", r.dir_load, 0), 1);
    for (int i = 0; i < r.dirs; i++)
      ASSERT_EQ(ENGINE_ctrl_cmd_string(d, "DIR_ADD", i == 0 ? "Varkel:engines" : "Work:e", 0), 1);
    // Cleared after the settings, so that the entries counted below come from LOAD alone.
    ERR_clear_error();
    EXPECT_EQ(ENGINE_ctrl_cmd_string(d, "LOAD", nullptr, 0), 0);
    int dso_refusals = 0;
    bool not_found = false;
    // drain() empties the queue, so both results have to be gathered in this single pass. Each
    // comparison adds 0 or 1 to the count.
    for (auto [lib, reason] : drain()) {
      dso_refusals += lib == ERR_LIB_DSO;
      not_found |= lib == ERR_LIB_ENGINE && reason == ENGINE_R_DSO_NOT_FOUND;
    }
    EXPECT_TRUE(not_found);
    EXPECT_EQ(dso_refusals, r.attempts);
    // Nothing was loaded, so the copy still takes commands.
    EXPECT_EQ(ENGINE_ctrl_cmd_string(d, "NO_VCHECK", "0", 0), 1);
    ENGINE_free(d);
  }
}

TEST_F(DynamicTest, EachCopyKeepsItsOwnSettings) {
  ENGINE* other = ENGINE_by_id("dynamic");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, d_);
  // If the two copies shared one load context, this id would also reach the other copy, and its
  // load would fail with a reason instead of staying silent.
  ASSERT_EQ(ENGINE_ctrl_cmd_string(d_, "ID", "mine", 0), 1);
  // The other copy has no id, so its load does nothing.
  EXPECT_EQ(ENGINE_ctrl_cmd_string(other, "LOAD", nullptr, 0), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(ENGINE_ctrl_cmd_string(d_, "LOAD", nullptr, 0), 0);
  EXPECT_EQ(last_reason(), ENGINE_R_DSO_NOT_FOUND);
  ENGINE_free(other);
}

}  // namespace
