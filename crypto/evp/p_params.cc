// A key's contents as typed parameters: the getters and setters of provider keys through their
// key management, the getters of legacy keys through the key-parameter translation, and the typed
// one-parameter forms over both.
#include <cstring>

#include "internal/ctrl_params_translate.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/bn.h"
#include "tessrel/ec.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"

namespace {

// The largest number the big-number getter reads without asking for the size first, and the
// largest the setter sends.
constexpr size_t kBnBufSize = 2048;
// The buffer of the point-format and field-type names.
constexpr size_t kNameBufSize = 80;

int invalid_key() { return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_KEY); }

// One parameter got through the key's own path; 1 only when the value arrived.
int get_one(const EVP_PKEY* pk, TSRL_PARAM* p) {
  TSRL_PARAM params[2] = {*p, TSRL_PARAM_construct_end()};
  const int ok = EVP_PKEY_get_params(pk, params);
  *p = params[0];
  return ok && TSRL_PARAM_modified(p);
}

int set_one(EVP_PKEY* pk, const TSRL_PARAM& p) {
  TSRL_PARAM params[2] = {p, TSRL_PARAM_construct_end()};
  return EVP_PKEY_set_params(pk, params);
}

// Whether the key's EC details are read from its legacy EC_KEY.
bool ec_details_legacy(const EVP_PKEY* pk) {
  return pk->keymgmt == nullptr || pk->keydata == nullptr;
}

// The named value of a string parameter, by exact comparison with a table of names.
struct NamedValue {
  const char* name;
  int value;
};

template <size_t N>
int named_param(const EVP_PKEY* pk, const char* key, const NamedValue (&tab)[N]) {
  char buf[kNameBufSize];
  if (!EVP_PKEY_get_utf8_string_param(pk, key, buf, sizeof(buf), nullptr)) return 0;
  for (const NamedValue& e : tab)
    if (std::strcmp(buf, e.name) == 0) return e.value;
  return 0;
}

constexpr NamedValue kPointForms[] = {{"uncompressed", POINT_CONVERSION_UNCOMPRESSED},
                                      {"compressed", POINT_CONVERSION_COMPRESSED},
                                      {"hybrid", POINT_CONVERSION_HYBRID}};
// The field types by their object numbers (prime-field, characteristic-two-field).
constexpr NamedValue kFieldTypes[] = {{"prime-field", 406}, {"characteristic-two-field", 407}};

}  // namespace

extern "C" {

int EVP_PKEY_get_params(const EVP_PKEY* pk, TSRL_PARAM params[]) {
  if (pk != nullptr) {
    if (pk->keymgmt != nullptr) return evp_keymgmt_get_params(pk->keymgmt, pk->keydata, params) > 0;
    if (evp_pkey_is_legacy(pk)) return evp_pkey_get_params_by_translation(pk, params) > 0;
  }
  return invalid_key();
}

const TSRL_PARAM* EVP_PKEY_gettable_params(const EVP_PKEY* pk) {
  return pk != nullptr ? EVP_KEYMGMT_gettable_params(pk->keymgmt) : nullptr;
}

int EVP_PKEY_set_params(EVP_PKEY* pk, TSRL_PARAM params[]) {
  if (pk == nullptr || pk->keymgmt == nullptr) return invalid_key();
  // Cached legacy copies and operation keys are stale from here, whatever the provider says.
  ++pk->dirty_count;
  return evp_keymgmt_set_params(pk->keymgmt, pk->keydata, params);
}

const TSRL_PARAM* EVP_PKEY_settable_params(const EVP_PKEY* pk) {
  return pk != nullptr ? EVP_KEYMGMT_settable_params(pk->keymgmt) : nullptr;
}

int EVP_PKEY_get_int_param(const EVP_PKEY* pk, const char* key_name, int* out) {
  if (key_name == nullptr) return 0;
  TSRL_PARAM p = TSRL_PARAM_construct_int(key_name, out);
  return get_one(pk, &p);
}

int EVP_PKEY_get_size_t_param(const EVP_PKEY* pk, const char* key_name, size_t* out) {
  if (key_name == nullptr) return 0;
  TSRL_PARAM p = TSRL_PARAM_construct_size_t(key_name, out);
  return get_one(pk, &p);
}

int EVP_PKEY_get_bn_param(const EVP_PKEY* pk, const char* key_name, BIGNUM** bn) {
  if (key_name == nullptr || bn == nullptr) return 0;
  unsigned char stack_buf[kBnBufSize] = {};
  unsigned char* heap_buf = nullptr;
  TSRL_PARAM params[2] = {TSRL_PARAM_construct_BN(key_name, stack_buf, sizeof(stack_buf)),
                          TSRL_PARAM_construct_end()};
  // The number may be a private value: both buffers are wiped once it is converted.
  auto wipe = tsrl::scope_exit([&] {
    const bool modified = TSRL_PARAM_modified(params) != 0;
    if (heap_buf != nullptr) {
      if (modified)
        TSRL_clear_free(heap_buf, params[0].data_size);
      else
        TSRL_free(heap_buf);
    } else if (modified) {
      TESSREL_cleanse(stack_buf, params[0].data_size);
    }
  });
  if (!EVP_PKEY_get_params(pk, params)) {
    // Too long for the stack buffer: ask again with room for the size it reported.
    if (!TSRL_PARAM_modified(params) || params[0].return_size == 0) return 0;
    const size_t size = params[0].return_size;
    heap_buf = static_cast<unsigned char*>(TSRL_zalloc(size));
    if (heap_buf == nullptr) return 0;
    params[0] = TSRL_PARAM_construct_BN(key_name, heap_buf, size);
    if (!EVP_PKEY_get_params(pk, params)) return 0;
  }
  if (!TSRL_PARAM_modified(params)) return 0;
  return TSRL_PARAM_get_BN(params, bn);
}

int EVP_PKEY_get_utf8_string_param(const EVP_PKEY* pk, const char* key_name, char* str,
                                   size_t max_buf_sz, size_t* out_len) {
  if (key_name == nullptr) return 0;
  TSRL_PARAM p = TSRL_PARAM_construct_utf8_string(key_name, str, max_buf_sz);
  if (!get_one(pk, &p)) return 0;
  if (out_len != nullptr) *out_len = p.return_size;
  // No room for the terminator.
  if (p.return_size == max_buf_sz) return 0;
  if (str != nullptr) str[p.return_size] = '\0';
  return 1;
}

int EVP_PKEY_get_octet_string_param(const EVP_PKEY* pk, const char* key_name, unsigned char* buf,
                                    size_t max_buf_sz, size_t* out_len) {
  if (key_name == nullptr) return 0;
  TSRL_PARAM p = TSRL_PARAM_construct_octet_string(key_name, buf, max_buf_sz);
  if (!get_one(pk, &p)) return 0;
  if (out_len != nullptr) *out_len = p.return_size;
  return 1;
}

int EVP_PKEY_get_group_name(const EVP_PKEY* pk, char* name, size_t name_sz, size_t* gname_len) {
  return EVP_PKEY_get_utf8_string_param(pk, "group", name, name_sz, gname_len);
}

int EVP_PKEY_get_ec_point_conv_form(const EVP_PKEY* pk) {
  if (pk == nullptr) return 0;
  if (ec_details_legacy(pk)) {
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(pk);
    return ec != nullptr ? static_cast<int>(EC_KEY_get_conv_form(ec)) : 0;
  }
  return named_param(pk, "point-format", kPointForms);
}

int EVP_PKEY_get_field_type(const EVP_PKEY* pk) {
  if (pk == nullptr) return 0;
  if (ec_details_legacy(pk)) {
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(pk);
    const EC_GROUP* grp = ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
    return grp != nullptr ? EC_GROUP_get_field_type(grp) : 0;
  }
  return named_param(pk, "field-type", kFieldTypes);
}

int EVP_PKEY_set_int_param(EVP_PKEY* pk, const char* key_name, int in) {
  if (key_name == nullptr) return 0;
  return set_one(pk, TSRL_PARAM_construct_int(key_name, &in));
}

int EVP_PKEY_set_size_t_param(EVP_PKEY* pk, const char* key_name, size_t in) {
  if (key_name == nullptr) return 0;
  return set_one(pk, TSRL_PARAM_construct_size_t(key_name, &in));
}

int EVP_PKEY_set_bn_param(EVP_PKEY* pk, const char* key_name, const BIGNUM* bn) {
  if (key_name == nullptr || bn == nullptr || pk == nullptr || !evp_pkey_is_assigned(pk)) return 0;
  const size_t len = (static_cast<size_t>(BN_num_bits(bn)) + 7) / 8;
  if (len > kBnBufSize) return 0;
  unsigned char buf[kBnBufSize];
  auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(buf, len); });
  if (BN_bn2nativepad(bn, buf, static_cast<int>(len)) < 0) return 0;
  return set_one(pk, TSRL_PARAM_construct_BN(key_name, buf, len));
}

int EVP_PKEY_set_utf8_string_param(EVP_PKEY* pk, const char* key_name, const char* str) {
  if (key_name == nullptr) return 0;
  return set_one(pk, TSRL_PARAM_construct_utf8_string(key_name, const_cast<char*>(str), 0));
}

int EVP_PKEY_set_octet_string_param(EVP_PKEY* pk, const char* key_name, const unsigned char* buf,
                                    size_t bsize) {
  if (key_name == nullptr) return 0;
  return set_one(
      pk, TSRL_PARAM_construct_octet_string(key_name, const_cast<unsigned char*>(buf), bsize));
}

}  // extern "C"
