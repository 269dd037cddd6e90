// The configuration parser over outside bytes. The first byte picks the syntax; the rest is
// the text. A load that succeeds is dumped, and every section and value is looked up again and
// read as a number: lookups must find what the dump lists.
#include "tessrel/conf.h"

#include <string>

#include "support/fuzz_opener.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

void check_sections(const CONF* conf) {
  TESSREL_STACK* names = NCONF_get_section_names(conf);
  if (names == nullptr) return;
  for (int i = 0; i < TESSREL_sk_num(names); ++i) {
    const char* section = static_cast<const char*>(TESSREL_sk_value(names, i));
    TESSREL_STACK* values = NCONF_get_section(conf, section);
    if (values == nullptr) tsrl::fuzz::fail("a listed section is not found");
    for (int j = 0; j < TESSREL_sk_num(values); ++j) {
      const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, j));
      const char* found = NCONF_get_string(conf, section, v->name);
      if (found != v->value) tsrl::fuzz::fail("a section's value is not what the lookup finds");
      long n = 0;
      (void)NCONF_get_number_e(conf, section, v->name, &n);
      if (n < 0) tsrl::fuzz::fail("a number read negative");
    }
  }
  TESSREL_sk_free(names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  if (size < 1 || size - 1 > 0x7fffffff) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Includes would read the fuzzing host's own files.
  if (text.find(".include") != std::string::npos) return 0;
  CONF* conf = NCONF_new((data[0] & 1) ? NCONF_WIN32() : NCONF_default());
  if (conf == nullptr) return 0;
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  long eline = 0;
  if (in != nullptr && NCONF_load_bio(conf, in, &eline) == 1) {
    BIO* out = BIO_new(BIO_s_mem());
    if (out != nullptr && NCONF_dump_bio(conf, out) != 1) tsrl::fuzz::fail("dump failed");
    BIO_free(out);
    check_sections(conf);
  } else if (in != nullptr) {
    if (conf->data != nullptr) tsrl::fuzz::fail("a failed first load kept its database");
    if (eline < 0) tsrl::fuzz::fail("negative error line");
  }
  BIO_free(in);
  NCONF_free(conf);
  ERR_clear_error();
  return 0;
}
