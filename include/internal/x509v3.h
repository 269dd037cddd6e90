// The extension layer's configuration helpers used by other modules, and the adapters that give
// a typed text conversion the slot type of an extension method record.
#pragma once

#include <cstddef>
#include <tuple>

#include "tessrel/conf.h"
#include "tessrel/stack.h"
#include "tessrel/x509v3.h"

namespace tsrl::v3 {

template <typename>
struct FnArgs;
template <typename R, typename... A>
struct FnArgs<R (*)(A...)> {
  using type = std::tuple<A...>;
};
template <auto Fn, size_t I>
using arg_t = std::tuple_element_t<I, typename FnArgs<decltype(Fn)>::type>;

// A conversion written over its own value type, seen through the record's slot type: the
// method pointer keeps or drops its const, the value pointer is the record's value type.
template <auto Fn>
char* i2s(const X509V3_EXT_METHOD* m, void* v) {
  return Fn(const_cast<arg_t<Fn, 0>>(m), static_cast<arg_t<Fn, 1>>(v));
}
template <auto Fn>
void* s2i(const X509V3_EXT_METHOD* m, X509V3_CTX* ctx, const char* text) {
  return Fn(const_cast<arg_t<Fn, 0>>(m), ctx, text);
}
template <auto Fn>
TESSREL_STACK* i2v(const X509V3_EXT_METHOD* m, void* v, TESSREL_STACK* list) {
  return Fn(const_cast<arg_t<Fn, 0>>(m), static_cast<arg_t<Fn, 1>>(v), list);
}
template <auto Fn>
void* v2i(const X509V3_EXT_METHOD* m, X509V3_CTX* ctx, TESSREL_STACK* values) {
  return Fn(const_cast<arg_t<Fn, 0>>(m), ctx, values);
}
template <auto Fn>
int i2r(const X509V3_EXT_METHOD* m, void* v, BIO* out, int indent) {
  return Fn(const_cast<arg_t<Fn, 0>>(m), static_cast<arg_t<Fn, 1>>(v), out, indent);
}
template <auto Fn>
void* r2i(const X509V3_EXT_METHOD* m, X509V3_CTX* ctx, const char* text) {
  return Fn(const_cast<arg_t<Fn, 0>>(m), ctx, text);
}

// A record whose value is an item, with the given conversions.
struct Conversions {
  X509V3_EXT_I2S i2s = nullptr;
  X509V3_EXT_S2I s2i = nullptr;
  X509V3_EXT_I2V i2v = nullptr;
  X509V3_EXT_V2I v2i = nullptr;
  X509V3_EXT_I2R i2r = nullptr;
  X509V3_EXT_R2I r2i = nullptr;
};
constexpr X509V3_EXT_METHOD item_method(int nid, unsigned flags, ASN1_ITEM_EXP* it, Conversions c,
                                        const void* usr_data = nullptr) {
  return X509V3_EXT_METHOD{
      nid,   flags, it,    nullptr, nullptr, nullptr, nullptr,
      c.i2s, c.s2i, c.i2v, c.v2i,   c.i2r,   c.r2i,   const_cast<void*>(usr_data)};
}

}  // namespace tsrl::v3

// Encodes a value with the method into a new extension of that NID; null on failure.
X509_EXTENSION* tsrl_do_ext_i2d(const X509V3_EXT_METHOD* method, int ext_nid, int crit,
                                void* ext_struc);
// Frees a value decoded or built by the method.
void tsrl_v3_value_free(const X509V3_EXT_METHOD* method, void* value);
// Frees the registry's lock at the library's clean-up (the registered records stay).
void tsrl_v3_registry_lock_free();
// The standard table as it stands in the current opener's data, for its checks.
const X509V3_EXT_METHOD* const* tsrl_v3_standard_table(size_t* count);
// The pair list helpers over a length: value null, or exactly length bytes without a NUL.
int x509v3_add_len_value(const char* name, const char* value, size_t vallen,
                         TESSREL_STACK** extlist);
int x509v3_add_len_value_uchar(const char* name, const unsigned char* value, size_t vallen,
                               TESSREL_STACK** extlist);
// 0 when name is keyword, or keyword followed by '.' and anything.
int tsrl_v3_name_cmp(const char* name, const char* keyword);
