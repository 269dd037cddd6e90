// The processor-capability word, filled from exec's processor information.
#include "host/exec.h"
#include "internal/cpucap.h"
#include "internal/frame.h"

namespace tsrl {

TSRL_OPENER_STATIC(uint32_t, TESSREL_ppccap_P, 0);

namespace {

constexpr uint32_t kFamilyNoFpu = 8;
constexpr uint32_t kFamily64BitFpuA = 5;
constexpr uint32_t kFamily64BitFpuB = 7;

// The vector unit is usable from exec 51.12 on.
bool exec_supports_vector_unit(const host::Library* exec) {
  return exec->version > 51 || (exec->version == 51 && exec->revision > 11);
}

}  // namespace
}  // namespace tsrl

void TESSREL_cpuid_setup() {
  host::Interface* iexec = tsrl::frame::iexec();
  uint32_t& cap = *tsrl::TESSREL_ppccap_P;
  const uint32_t family = host::exec_cpu_family(iexec);
  if (family != tsrl::kFamilyNoFpu) cap |= tsrl::kPpcCapFpu;
  if (family == tsrl::kFamily64BitFpuA || family == tsrl::kFamily64BitFpuB) cap |= tsrl::kPpcCapFpu64;
  if (host::exec_vector_unit(iexec) == host::kVectorUnitAltivec &&
      tsrl::exec_supports_vector_unit(tsrl::frame::g_frame->exec_base))
    cap |= tsrl::kPpcCapAltivec;
}
