// The default property query of a library context, merged into every fetch made in it.
#include "internal/cryptlib.h"
#include "internal/mem.h"
#include "internal/property.h"

namespace {

// The record comes zeroed from TSRL_zalloc, so a new context starts with no default query and
// no_mirrored clear. It owns the list, which is freed with it.
struct GlobalProperties {
  TSRL_PROPERTY_LIST* list;
  uint32_t no_mirrored : 1;
};

GlobalProperties* globals_of(TSRL_LIB_CTX* ctx) {
  return static_cast<GlobalProperties*>(tsrl_lib_ctx_get_data(ctx, TSRL_LIB_CTX_GLOBAL_PROPERTIES));
}

}  // namespace

void* tsrl_global_properties_new(TSRL_LIB_CTX*) { return TSRL_zalloc(sizeof(GlobalProperties)); }

void tsrl_global_properties_free(void* vglobp) {
  auto* globp = static_cast<GlobalProperties*>(vglobp);
  if (globp == nullptr) return;
  tsrl_property_free(globp->list);
  TSRL_free(globp);
}

// Hands out the address of the field rather than the list, so a caller can replace the list as
// well as read it. The pointer behind it is null while no default query is set.
TSRL_PROPERTY_LIST** tsrl_global_properties_get(TSRL_LIB_CTX* ctx, int loadconfig) {
  if (loadconfig && !TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, nullptr)) return nullptr;
  GlobalProperties* globp = globals_of(ctx);
  return globp != nullptr ? &globp->list : nullptr;
}

int tsrl_global_properties_no_mirrored(TSRL_LIB_CTX* ctx) {
  GlobalProperties* globp = globals_of(ctx);
  return globp != nullptr && globp->no_mirrored;
}

// Nothing clears the bit again; it stays set until the record is freed.
void tsrl_global_properties_stop_mirroring(TSRL_LIB_CTX* ctx) {
  if (GlobalProperties* globp = globals_of(ctx)) globp->no_mirrored = 1;
}
