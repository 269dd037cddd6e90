// The selection rule of the key encoders: selection 0 asks for nothing in particular and is
// taken; otherwise the first of private key, public key and parameters that the selection
// names decides whether the encoder's mask covers it.
#pragma once

#include <initializer_list>

namespace tsrl::enc {

inline constexpr int kPrivate = 0x01;
inline constexpr int kPublic = 0x02;
inline constexpr int kParams = 0x84;

[[nodiscard]] constexpr int check_selection(int selection, int mask) {
  if (selection == 0) return 1;
  for (const int cls : {kPrivate, kPublic, kParams})
    if ((selection & cls) != 0) return (mask & cls) != 0 ? 1 : 0;
  return 0;
}

}  // namespace tsrl::enc
