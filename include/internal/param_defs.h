// Descriptors for the constant parameter lists that providers answer to gettable, settable,
// import and export queries: a key and a type, no data.
#pragma once

#include <cstddef>

#include "tessrel/params.h"

namespace tsrl::pdef {

constexpr TSRL_PARAM bn(const char* key) {
  return {key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, TSRL_PARAM_UNMODIFIED};
}
constexpr TSRL_PARAM integer(const char* key) {
  return {key, TSRL_PARAM_INTEGER, nullptr, sizeof(int), TSRL_PARAM_UNMODIFIED};
}
constexpr TSRL_PARAM unsigned_int(const char* key) {
  return {key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned int), TSRL_PARAM_UNMODIFIED};
}
constexpr TSRL_PARAM size(const char* key) {
  return {key, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED};
}
constexpr TSRL_PARAM utf8(const char* key) {
  return {key, TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED};
}
constexpr TSRL_PARAM octet(const char* key) {
  return {key, TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED};
}
inline constexpr TSRL_PARAM kEnd = {nullptr, 0, nullptr, 0, 0};

}  // namespace tsrl::pdef
