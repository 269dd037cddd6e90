// One code path for both directions of key export: push the value into a builder when the
// caller passed one, else write it into the key's record of the caller's array.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/params.h"
#include "internal/stack.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"

// Exports one value at a time to whichever destination the caller gave. A non-null bld takes the
// value and p is ignored; otherwise the record for key is located in p and the typed setter of
// params.cc converts the value into it. A key absent from the array, or a null array, counts as
// success, so an exporter may offer values nobody asked for. Nothing is kept between calls.
int tsrl_param_build_set_int(TSRL_PARAM_BLD* bld, TSRL_PARAM* p, const char* key, int num) {
  if (bld != nullptr) return TSRL_PARAM_BLD_push_int(bld, key, num);
  p = TSRL_PARAM_locate(p, key);
  return p == nullptr || TSRL_PARAM_set_int(p, num);
}

int tsrl_param_build_set_long(TSRL_PARAM_BLD* bld, TSRL_PARAM* p, const char* key, long num) {
  if (bld != nullptr) return TSRL_PARAM_BLD_push_long(bld, key, num);
  p = TSRL_PARAM_locate(p, key);
  return p == nullptr || TSRL_PARAM_set_long(p, num);
}

int tsrl_param_build_set_utf8_string(TSRL_PARAM_BLD* bld, TSRL_PARAM* p, const char* key,
                                     const char* buf) {
  if (bld != nullptr) return TSRL_PARAM_BLD_push_utf8_string(bld, key, buf, 0);
  p = TSRL_PARAM_locate(p, key);
  return p == nullptr || TSRL_PARAM_set_utf8_string(p, buf);
}

int tsrl_param_build_set_octet_string(TSRL_PARAM_BLD* bld, TSRL_PARAM* p, const char* key,
                                      const unsigned char* data, size_t data_len) {
  if (bld != nullptr) return TSRL_PARAM_BLD_push_octet_string(bld, key, data, data_len);
  p = TSRL_PARAM_locate(p, key);
  return p == nullptr || TSRL_PARAM_set_octet_string(p, data, data_len);
}

int tsrl_param_build_set_bn(TSRL_PARAM_BLD* bld, TSRL_PARAM* p, const char* key, const BIGNUM* bn) {
  if (bld != nullptr) return TSRL_PARAM_BLD_push_BN(bld, key, bn);
  p = TSRL_PARAM_locate(p, key);
  return p == nullptr || TSRL_PARAM_set_BN(p, bn);
}

int tsrl_param_build_set_bn_pad(TSRL_PARAM_BLD* bld, TSRL_PARAM* p, const char* key,
                                const BIGNUM* bn, size_t sz) {
  if (bld != nullptr) return TSRL_PARAM_BLD_push_BN_pad(bld, key, bn, sz);
  p = TSRL_PARAM_locate(p, key);
  if (p == nullptr) return 1;
  if (p->data_size < sz) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_TOO_SMALL_BUFFER);
  // The setter pads to the record's whole size, so the record is narrowed to exactly sz.
  p->data_size = sz;
  // A bn longer than sz bytes is refused by the setter when the record has storage; the narrowed
  // size stays in the caller's record either way.
  return TSRL_PARAM_set_BN(p, bn);
}

int tsrl_param_build_set_multi_key_bn(TSRL_PARAM_BLD* bld, TSRL_PARAM* params, const char* names[],
                                      const tsrl::StackOf<const BIGNUM>* stk) {
  const int sz = tsrl::sk_num(stk);
  // The count is tested before the name is read, so names needs either sz entries or an earlier
  // null to stop at.
  for (int i = 0; i < sz && names[i] != nullptr; ++i) {
    const BIGNUM* bn = tsrl::sk_value(stk, i);
    // Skipping the slot skips its name too, so values and names stay paired by index.
    if (bn == nullptr) continue;
    if (bld != nullptr) {
      if (!TSRL_PARAM_BLD_push_BN(bld, names[i], bn)) return 0;
    } else if (TSRL_PARAM* p = TSRL_PARAM_locate(params, names[i]); p != nullptr) {
      // A failure stops the loop but leaves the values written for earlier names in place.
      if (!TSRL_PARAM_set_BN(p, bn)) return 0;
    }
  }
  return 1;
}
