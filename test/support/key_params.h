// Parameter arrays for making keys from typed values, a key made from them, and the text dump
// layout of numbers and byte strings that the key printers share.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "support/hex.h"
#include "tessrel/bn.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace tsrl::test {

// A parameter array built by chained calls; values are copied and live as long as the builder.
class Params {
 public:
  Params() : bld_(TSRL_PARAM_BLD_new()) {}
  ~Params();
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;
  Params& bn(const char* key, std::string_view hex);
  Params& octets(const char* key, std::string_view hex);
  Params& utf8(const char* key, const char* s);
  Params& integer(const char* key, int v);
  const TSRL_PARAM* get();

 private:
  TSRL_PARAM_BLD* bld_;
  TSRL_PARAM* params_ = nullptr;
  std::deque<BIGNUM*> bns_;
  std::deque<Bytes> octets_;
  std::deque<std::string> strings_;
};

// A key of the provider the properties select, made from parameters; fails the test (and gives
// null) when it cannot be made.
EVP_PKEY* key_from_data(TSRL_LIB_CTX* libctx, const char* type, int selection, Params& params,
                        const char* props = "provider=default");

// The lines of a number's dump: four spaces, two lower-case digits a byte with a leading 00
// when the top bit is set, 15 bytes a line, colons between and at each line end but the last.
std::string number_dump(std::string_view hex);
// The same layout for a byte string, without the leading 00.
std::string bytes_dump(std::string_view hex);

}  // namespace tsrl::test
