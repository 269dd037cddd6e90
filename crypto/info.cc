// The library's information texts, default locations and platform answers. The CPU and
// seed-source texts are written once per opener.
#include "internal/info.h"

#include <cstring>

#include "internal/cpucap.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/runtime.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"

namespace {

// Answers queries about the library from fixed strings and from two texts kept in a block per
// opener. TESSREL_info passes through the once control before it looks at the type, so a failure
// there makes even the constant answers null. The file opener and the directory calls refuse every
// request.
constexpr int32_t kEinval = 22;

// The seed-source text is the buffer itself; no pointer is kept, since an initial value never
// points into the block.
struct InfoData {
  char cpu_info[128];
  char seed_sources[512];
};

TSRL_OPENER_STATIC(InfoData, g_info, InfoData{});
TSRL_OPENER_STATIC(CRYPTO_ONCE, g_info_once, CRYPTO_ONCE_STATIC_INIT);

void init_info_strings() {
  InfoData& info = *g_info;
  // A failed print empties the text, and type 1008 then answers null instead of part of a line.
  if (BIO_snprintf(info.cpu_info, sizeof info.cpu_info, "%sTESSREL_ppccap=0x%x",
                   TSRL_CPUINFO_PREFIX, tsrl::ppccap()) < 0)
    info.cpu_info[0] = '\0';
  // The space goes in only when a text already stands before it.
  if (info.seed_sources[0] != '\0')
    TESSREL_strlcat(info.seed_sources, " ", sizeof info.seed_sources);
  TESSREL_strlcat(info.seed_sources, "os-specific", sizeof info.seed_sources);
}

}  // namespace

const char* tsrl_get_tessreldir() { return "Varkel:"; }
const char* tsrl_get_enginesdir() { return "Varkel:engines"; }
const char* tsrl_get_modulesdir() { return "Varkel:modules"; }
const char* tsrl_get_wininstallcontext() { return "Undefined"; }

FILE* tessrel_fopen(const char*, const char*) { return nullptr; }

extern "C" {

// The pointers returned are constants or lie inside g_info, so the caller must not free them.
const char* TESSREL_info(int type) {
  if (!CRYPTO_THREAD_run_once(&*g_info_once, init_info_strings)) return nullptr;
  switch (type) {
    case 1001:
      return tsrl_get_tessreldir();
    case 1002:
      return tsrl_get_enginesdir();
    case 1003:
      return tsrl_get_modulesdir();
    case 1004:
      return ".so";
    case 1005:
      return "/";
    case 1006:
      return ";";
    case 1007:
      return g_info->seed_sources;
    case 1008: {
      const char* cpu = g_info->cpu_info;
      if (cpu[0] == '\0') return nullptr;
      // Skips the prefix written by init_info_strings; TSRL_CPUINFO_PREFIX_LEN must match its
      // length, or the answer starts at the wrong character.
      return cpu + TSRL_CPUINFO_PREFIX_LEN;
    }
    case 1009:
      return tsrl_get_wininstallcontext();
    default:
      return nullptr;
  }
}

void TESSREL_init() {}

int TESSREL_issetugid() { return 0; }

// Sets the task's error number along with the null, so that a refusal can be told from the end of
// a listing. The context pointer is left untouched.
const char* TESSREL_DIR_read(TESSREL_DIR_CTX**, const char*) {
  tsrl::cmt::task_errno_set(kEinval);
  return nullptr;
}

int TESSREL_DIR_end(TESSREL_DIR_CTX**) {
  tsrl::cmt::task_errno_set(kEinval);
  return 0;
}

}  // extern "C"

const char* tsrl_safe_getenv(const char* name) { return tsrl::cmt::secure_getenv(name); }
