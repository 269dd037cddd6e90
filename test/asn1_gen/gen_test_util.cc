/*
 * Turns configuration text, generator text and the error queue into values that a test can compare
 * directly. generated_der generates, encodes and frees in one call but leaves errors queued. A
 * test therefore calls take_errors before its next case, or old entries would show up in the later
 * result.
 */
#include "gen_test_util.h"

#include "tessrel/err.h"

namespace tsrl::test {

ConfPtr conf_of(const std::string& text) {
  ConfPtr conf(NCONF_new(nullptr));
  if (conf == nullptr) return nullptr;
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  long eline = 0;
  const int r = NCONF_load_bio(conf.get(), in, &eline);
  BIO_free(in);
  // After a failed load the unique_ptr frees the database as the function returns.
  return r == 1 ? std::move(conf) : nullptr;
}

std::string generated_der(const std::string& text, CONF* conf) {
  ASN1_TYPE* t = ASN1_generate_nconf(text.c_str(), conf);
  if (t == nullptr) return "<fail>";
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_TYPE(t, &der);
  ASN1_TYPE_free(t);
  if (n <= 0) return "<no encoding>";
  std::string hex = to_hex(der, static_cast<size_t>(n));
  CRYPTO_free(der, __FILE__, __LINE__);
  return hex;
}

std::vector<std::string> take_errors(std::vector<std::string>* data) {
  std::vector<std::string> out;
  for (;;) {
    const char* func = nullptr;
    const char* d = nullptr;
    int flags = 0;
    const unsigned long e = ERR_get_error_all(nullptr, nullptr, &func, &d, &flags);
    if (e == 0) break;
    const char* reason = ERR_reason_error_string(e);
    out.push_back(std::string(func ? func : "?") + ":" + (reason ? reason : "?"));
    // One string goes in per entry, empty when there is no text, so data and the result share
    // their indexes.
    if (data != nullptr) data->push_back(d != nullptr && (flags & ERR_TXT_STRING) ? d : "");
  }
  return out;
}

}  // namespace tsrl::test
