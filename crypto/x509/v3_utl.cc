// Value conversions shared by the extension types: integers to and from text, and the boolean
// words of configuration values.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/x509v3.h"

namespace {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

constexpr const char* kTrueWords[] = {"TRUE", "true", "Y", "y", "YES", "yes"};
constexpr const char* kFalseWords[] = {"FALSE", "false", "N", "n", "NO", "no"};

template <size_t N>
bool is_one_of(const char* s, const char* const (&words)[N]) {
  for (const char* w : words)
    if (strcmp(s, w) == 0) return true;
  return false;
}

// Integers of this many bits and more are written in hexadecimal.
constexpr int kHexFromBits = 128;

}  // namespace

extern "C" {

int X509V3_get_value_bool(const CONF_VALUE* value, int* asn1_bool) {
  const char* word = value != nullptr ? value->value : nullptr;
  if (word != nullptr && is_one_of(word, kTrueWords)) {
    *asn1_bool = 0xFF;
    return 1;
  }
  if (word != nullptr && is_one_of(word, kFalseWords)) {
    *asn1_bool = 0;
    return 1;
  }
  ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_BOOLEAN_STRING);
  ERR_add_error_data(4, "name=", value != nullptr ? value->name : nullptr, ", value=", word);
  return 0;
}

char* i2s_ASN1_INTEGER(X509V3_EXT_METHOD* /*meth*/, const ASN1_INTEGER* aint) {
  if (aint == nullptr) return nullptr;
  BnPtr bn(ASN1_INTEGER_to_BN(aint, nullptr));
  if (bn == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  if (BN_num_bits(bn.get()) < kHexFromBits) {
    char* text = BN_bn2dec(bn.get());
    if (text == nullptr) ERR_raise(ERR_LIB_X509V3, ERR_R_X509V3_LIB);
    return text;
  }
  const bool negative = BN_is_negative(bn.get()) != 0;
  BN_set_negative(bn.get(), 0);
  tsrl::Owned<char> hex(BN_bn2hex(bn.get()));
  if (hex == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
  const size_t len = strlen(hex.get());
  // "-0x" or "0x", the digits, the terminator.
  const size_t prefix = negative ? 3 : 2;
  auto* text = static_cast<char*>(TSRL_malloc(prefix + len + 1));
  if (text == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
  memcpy(text, negative ? "-0x" : "0x", prefix);
  memcpy(text + prefix, hex.get(), len + 1);
  return text;
}

ASN1_INTEGER* s2i_ASN1_INTEGER(X509V3_EXT_METHOD* /*meth*/, const char* value) {
  if (value == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_NULL_VALUE);
  BnPtr bn(BN_new());
  if (bn == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_BN_LIB);
  bool negative = false;
  if (value[0] == '-') {
    ++value;
    negative = true;
  }
  const bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  if (hex) value += 2;
  BIGNUM* read = bn.get();
  // The big-number readers take a sign of their own: only the one above is allowed.
  const int used = value[0] == '-' ? 0 : (hex ? BN_hex2bn(&read, value) : BN_dec2bn(&read, value));
  if (used == 0 || value[used] != '\0')
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_BN_DEC2BN_ERROR);
  // A minus sign on zero is dropped.
  if (negative && BN_is_zero(bn.get())) negative = false;
  BN_set_negative(bn.get(), negative ? 1 : 0);
  ASN1_INTEGER* aint = BN_to_ASN1_INTEGER(bn.get(), nullptr);
  if (aint == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_BN_TO_ASN1_INTEGER_ERROR);
  return aint;
}

}  // extern "C"
