// Version numbers and the version and build texts.
#include "internal/info.h"

namespace {

// The major number sits in the top four bits and the minor from bit 20 up: 3 << 28 | 4 << 20 gives
// 0x30400000. The separate accessors and the texts below repeat these numbers and must change with
// it.
constexpr unsigned long kVersionNumber = 0x30400000UL;
// Adjacent literals join into one string at compile time. Clang is tested first because it defines
// __GNUC__ too.
constexpr const char* kCompilerLine =
    "compiler: "
#if defined(__clang__)
    "clang "
#elif defined(__GNUC__)
    "gcc "
#endif
    __VERSION__;

}  // namespace

extern "C" {

unsigned long Tessrel_version_num() { return kVersionNumber; }
unsigned int TESSREL_version_major() { return 3; }
unsigned int TESSREL_version_minor() { return 4; }
unsigned int TESSREL_version_patch() { return 0; }
const char* TESSREL_version_pre_release() { return ""; }
const char* TESSREL_version_build_metadata() { return ""; }

const char* Tessrel_version(int type) {
  switch (type) {
    case 0:
      return "Tessrel 3.4.0 22 Oct 2024";
    case 1:
      return kCompilerLine;
    case 2:
      return "built on: Wed Oct 23 11:09:26 2024 UTC";
    case 3:
      return "platform: amiga-os4";
    case 4:
      return "TESSRELDIR: \"Varkel:\"";
    case 5:
      return "ENGINESDIR: \"Varkel:engines\"";
    case 6:
    case 7:
      return "3.4.0";
    case 8:
      return "MODULESDIR: \"Varkel:modules\"";
    case 9: {
      // TESSREL_info leaves out the prefix that the buffer holds.
      const char* cpu = TESSREL_info(1008);
      // Stepping back is valid only because the prefix lies directly before the returned text;
      // null must be ruled out before the subtraction.
      return cpu != nullptr ? cpu - TSRL_CPUINFO_PREFIX_LEN : "CPUINFO: N/A";
    }
    case 10:
      return "TSRL_WINCTX: Undefined";
    default:
      return "not available";
  }
}

}  // extern "C"
