// The processor-capability word, filled from exec's processor information.
#include "internal/cpucap.h"
#include "internal/runtime.h"

namespace tsrl {

TSRL_OPENER_STATIC(uint32_t, TESSREL_ppccap_P, 0);

namespace {

constexpr uint32_t kFamilyNoFpu = 8;
constexpr uint32_t kFamily64BitFpuA = 5;
constexpr uint32_t kFamily64BitFpuB = 7;

// The vector unit is usable from exec 51.12 on.
bool exec_supports_vector_unit(const cmt::ProcessorInfo& info) {
  return info.exec_version > 51 || (info.exec_version == 51 && info.exec_revision > 11);
}

}  // namespace
}  // namespace tsrl

void TESSREL_cpuid_setup() {
  uint32_t& cap = *tsrl::TESSREL_ppccap_P;
  const tsrl::cmt::ProcessorInfo info = tsrl::cmt::processor_info();
  if (info.family != tsrl::kFamilyNoFpu) cap |= tsrl::kPpcCapFpu;
  if (info.family == tsrl::kFamily64BitFpuA || info.family == tsrl::kFamily64BitFpuB)
    cap |= tsrl::kPpcCapFpu64;
  if (info.altivec && tsrl::exec_supports_vector_unit(info)) cap |= tsrl::kPpcCapAltivec;
}

uint32_t TESSREL_rdtsc() { return 0; }
