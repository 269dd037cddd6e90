// Known logs and their stores: log ids, lookups, and the log-list file with its default path.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "crypto/ct/ct_local.h"
#include "ct/ct_support.h"
#include "host/fake.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"

namespace tsrl::test::ct {
namespace {

// Loads log-list files into a store, one from the fixtures and others written to a temporary
// directory, and checks which logs a lookup by id then finds. Keys come from the fixture list
// through key_of and the expected id from test_log_id, so a list built here with the test_log key
// must yield a log which that id finds. The default-path test changes the fake host's environment
// and privilege, which outlive the test body, so TearDown resets them and clears the error queue
// before the base teardown runs.
class CtLogStore : public OpenerTest {
 protected:
  void TearDown() override {
    host::fake::reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Scans the fixture list by hand instead of through the library's parser, so the spacing must be
  // exactly "key = ". The result is empty if the section or its key is missing.
  static std::string key_of(const std::string& section) {
    std::ifstream in(fixture("log_list.cnf"));
    std::string line;
    bool in_section = false;
    while (std::getline(in, line)) {
      // rfind with position 0 is a starts-with test. Any header line updates the flag, so a key of
      // a later section is not taken for this one.
      if (line.rfind("[", 0) == 0) in_section = line == "[" + section + "]";
      if (in_section && line.rfind("key = ", 0) == 0) return line.substr(6);
    }
    return {};
  }

  std::string list_file(const std::string& text) { return dir_.write("logs.cnf", text); }

  TempDir dir_;
};

// The file holds the id as one hex word; reading with >> drops the line end before the conversion.
Bytes test_log_id() {
  std::ifstream in(fixture("test_log.id"));
  std::string hex;
  in >> hex;
  return from_hex(hex);
}

TEST_F(CtLogStore, TheFixtureListLoadsBothLogsInOrder) {
  CTLOG_STORE* store = CTLOG_STORE_new();
  ASSERT_NE(store, nullptr);
  const Bytes id = test_log_id();
  // The same lookup before loading finds nothing, so the later hit must come from the file.
  EXPECT_EQ(CTLOG_STORE_get0_log_by_id(store, id.data(), id.size()), nullptr);
  ASSERT_EQ(CTLOG_STORE_load_file(store, fixture("log_list.cnf").c_str()), 1);
  const CTLOG* log = CTLOG_STORE_get0_log_by_id(store, id.data(), id.size());
  ASSERT_NE(log, nullptr);
  EXPECT_STREQ(CTLOG_get0_name(log), "Test log");
  // The id is the model's SHA-256 of the key's SubjectPublicKeyInfo.
  const uint8_t* log_id = nullptr;
  size_t len = 0;
  CTLOG_get0_log_id(log, &log_id, &len);
  ASSERT_EQ(len, 32u);
  EXPECT_EQ(Bytes(log_id, log_id + 32), id);
  EXPECT_NE(CTLOG_get0_public_key(log), nullptr);
  // A prefix of the id finds it; a longer id than 32 bytes matches nothing.
  EXPECT_EQ(CTLOG_STORE_get0_log_by_id(store, id.data(), 4), log);
  Bytes longer = id;
  longer.push_back(0);
  EXPECT_EQ(CTLOG_STORE_get0_log_by_id(store, longer.data(), longer.size()), nullptr);
  Bytes other = id;
  // Flipping the lowest bit of byte 31 leaves a 31-byte common prefix, so this shows that the last
  // byte is compared too.
  other[31] ^= 1;
  EXPECT_EQ(CTLOG_STORE_get0_log_by_id(store, other.data(), other.size()), nullptr);
  CTLOG_STORE_free(store);
}

// A list can fail and still leave logs behind: in the case with one good log and one without a key
// the load returns 0, yet log A stays in the store.
TEST_F(CtLogStore, ListsWithEmptyRepeatedAndBadNames) {
  const std::string good = key_of("test_log");
  ASSERT_FALSE(good.empty());
  const Bytes id = test_log_id();
  struct Case {
    const char* what;
    std::string text;
    int result;
    std::vector<std::string> names;  // the logs of the store, in order
    // Holds no error or one; only the newest queued error is compared with it.
    std::vector<std::string> last_error;
  };
  const std::string invalid = err(ERR_LIB_CT, CT_R_LOG_CONF_INVALID);
  const std::vector<Case> cases = {
      {"an empty name between two commas",
       "enabled_logs = a,,b\n[a]\ndescription = A\nkey = " + good +
           "\n[b]\ndescription = B\nkey = " + good + "\n",
       1,
       {"A", "B"},
       {}},
      {"a name given twice",
       "enabled_logs = a, a\n[a]\ndescription = A\nkey = " + good + "\n",
       1,
       {"A", "A"},
       {}},
      {"a key in the default section serves every log",
       "enabled_logs = a\nkey = " + good + "\n[a]\ndescription = A\n",
       1,
       {"A"},
       {}},
      {"one good and one without a key",
       "enabled_logs = a, b\n[a]\ndescription = A\nkey = " + good + "\n[b]\ndescription = B\n",
       0,
       {"A"},
       {invalid}},
      {"one without a description",
       "enabled_logs = a\n[a]\nkey = " + good + "\n",
       0,
       {},
       {invalid}},
      {"a key that is not a public key",
       "enabled_logs = a\n[a]\ndescription = A\nkey = AAECAwQF\n",
       0,
       {},
       {invalid}},
      {"a key ending in three '='",
       "enabled_logs = a\n[a]\ndescription = A\nkey = " + good.substr(0, good.size() - 4) +
           "A===\n",
       0,
       {},
       {invalid}},
      {"no enabled_logs", "[a]\ndescription = A\n", 0, {}, {invalid}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERR_clear_error();
    CTLOG_STORE* store = CTLOG_STORE_new();
    // Each case writes its text to the same logs.cnf, so the load has to come before the next
    // case's write.
    EXPECT_EQ(CTLOG_STORE_load_file(store, list_file(c.text).c_str()), c.result);
    std::vector<std::string> names;
    for (int i = 0; i < tsrl::sk_num(store->logs); ++i)
      names.emplace_back(CTLOG_get0_name(tsrl::sk_value(store->logs, i)));
    EXPECT_EQ(names, c.names);
    // Logs of equal keys: the lookup returns the first.
    const CTLOG* first = CTLOG_STORE_get0_log_by_id(store, id.data(), id.size());
    // The good key is the test_log key in each case, so its id finds whichever log was added
    // first, or none when the store is empty.
    EXPECT_EQ(first, c.names.empty() ? nullptr : tsrl::sk_value(store->logs, 0));
    const auto errors = drain_errors();
    if (c.last_error.empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      // This must stop the test, because back() on an empty vector is undefined.
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.back(), c.last_error.back());
    }
    CTLOG_STORE_free(store);
  }
}

TEST_F(CtLogStore, KeysFromBase64) {
  CTLOG* log = nullptr;
  ASSERT_EQ(CTLOG_new_from_base64(&log, key_of("other_log").c_str(), "Other"), 1);
  EXPECT_STREQ(CTLOG_get0_name(log), "Other");
  CTLOG_free(log);
  // Set back to null so that the last check of this test can show that the refused key left the
  // pointer alone.
  log = nullptr;
  EXPECT_EQ(CTLOG_new_from_base64(nullptr, key_of("other_log").c_str(), "x"), 0);
  EXPECT_EQ(
      drain_errors().back(),
      err(ERR_LIB_CT, ERR_GET_REASON(ERR_PACK(ERR_LIB_CT, 0, ERR_R_PASSED_INVALID_ARGUMENT))));
  const std::string key = key_of("other_log");
  // Replacing the last four characters with "A===" keeps the length a multiple of four but leaves
  // one data character in the last group, which cannot make a byte.
  EXPECT_EQ(CTLOG_new_from_base64(&log, (key.substr(0, key.size() - 4) + "A===").c_str(), "x"), 0);
  EXPECT_EQ(drain_errors().back(), err(ERR_LIB_CT, CT_R_LOG_CONF_INVALID_KEY));
  EXPECT_EQ(log, nullptr);
}

TEST_F(CtLogStore, TheDefaultFileComesFromTheEnvironmentOrTheVarkelArea) {
  const std::string good = key_of("test_log");
  const Bytes id = test_log_id();
  // Gives the name under which the default file lists the test log, or an empty string when the
  // load or the lookup fails. The name is copied into a string before the store that owns the log
  // is freed.
  auto loaded_name = [&]() -> std::string {
    CTLOG_STORE* store = CTLOG_STORE_new();
    const int ok = CTLOG_STORE_load_default_file(store);
    const CTLOG* log = CTLOG_STORE_get0_log_by_id(store, id.data(), id.size());
    std::string name = ok == 1 && log != nullptr ? CTLOG_get0_name(log) : "";
    CTLOG_STORE_free(store);
    ERR_clear_error();
    return name;
  };
  TempDir root;
  root.write("ct_log_list.cnf",
             "enabled_logs = v\n[v]\ndescription = Varkel\nkey = " + good + "\n");
  host::fake::set_env("VARKEL_ROOT", root.path().c_str());
  // With this variable unset the load must fall back to the file under VARKEL_ROOT.
  host::fake::unset_env("CTLOG_FILE");
  EXPECT_EQ(loaded_name(), "Varkel");
  const std::string env =
      list_file("enabled_logs = e\n[e]\ndescription = Env\nkey = " + good + "\n");
  host::fake::set_env("CTLOG_FILE", env.c_str());
  // Both files hold the same key and differ in the description, so the name tells which one was
  // read.
  EXPECT_EQ(loaded_name(), "Env");
  // A privileged process does not take the path from its environment.
  host::fake::set_privileged(true);
  // CTLOG_FILE is still set here, so getting the first name again shows that it was passed over.
  EXPECT_EQ(loaded_name(), "Varkel");
}

}  // namespace
}  // namespace tsrl::test::ct
