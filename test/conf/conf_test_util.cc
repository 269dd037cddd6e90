/*
 * Gives each configuration test its own scratch directory and points the fake host's VARKEL_ROOT
 * at it, with helpers that write files there, load text and read back values or queued errors.
 * SetUp must have run before write_file or make_dir, because both build their paths from root_.
 * The error queue is emptied at both ends of a test, so errors seen by take_errors come from that
 * test alone.
 */
#include "conf_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/fake.h"
#include "tessrel/err.h"

namespace tsrl::test::conf {

void ConfTest::SetUp() {
  OpenerTest::SetUp();
  char tmpl[] = "/tmp/tessrel_conf_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  host::fake::set_env("VARKEL_ROOT", root_.c_str());
  host::fake::unset_env("TESSREL_CONF");
  host::fake::unset_env("TESSREL_CONF_INCLUDE");
  ERR_clear_error();
}

void ConfTest::TearDown() {
  ERR_clear_error();
  host::fake::reset();
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  OpenerTest::TearDown();
}

std::string ConfTest::write_file(const std::string& rel, const std::string& text) const {
  const std::string path = root_ + "/" + rel;
  // The temporary stream closes at the end of this statement, so the file is complete on return.
  // Parent directories are not created; make_dir must come first for a nested path.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string ConfTest::make_dir(const std::string& rel) const {
  const std::string path = root_ + "/" + rel;
  std::filesystem::create_directories(path);
  return path;
}

int load_text(CONF* conf, const std::string& text, long* eline) {
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  const int r = NCONF_load_bio(conf, in, eline);
  BIO_free(in);
  return r;
}

std::vector<QueuedError> take_errors() {
  std::vector<QueuedError> out;
  for (;;) {
    const char* data = nullptr;
    int flags = 0;
    const unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
    if (e == 0) break;
    out.push_back({e, (data && (flags & ERR_TXT_STRING)) ? data : ""});
  }
  return out;
}

std::string get(const CONF* conf, const char* section, const char* name) {
  const char* v = NCONF_get_string(conf, section, name);
  // A missing value empties the whole queue, earlier errors included, so call take_errors before
  // this when the errors matter.
  if (v == nullptr) ERR_clear_error();
  return v ? v : "<null>";
}

}  // namespace tsrl::test::conf
