// The processor-capability word, read by the primitives to choose between routines.
#pragma once

#include <cstdint>

#include "internal/opener_static.h"

namespace tsrl {

inline constexpr uint32_t kPpcCapFpu64 = 0x1;
// The vector unit: AltiVec on the target, SSSE3 (the host's vector permute) here.
inline constexpr uint32_t kPpcCapAltivec = 0x2;
inline constexpr uint32_t kPpcCapFpu = 0x8;

extern frame::OpenerStatic<uint32_t> TESSREL_ppccap_P;

inline uint32_t ppccap() { return *TESSREL_ppccap_P; }

}  // namespace tsrl

// No cycle counter is offered: always 0.
extern "C" uint32_t TESSREL_rdtsc();

// Fills the capability word from the system's processor information; bits are only added.
void TESSREL_cpuid_setup();
