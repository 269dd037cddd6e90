// The library's configuration step: TESSREL_config, the settings record of the initialisation,
// and loading a configuration file into a library context.
#include <cstring>

#include "internal/conf.h"
#include "internal/runtime.h"

extern "C" {

TESSREL_INIT_SETTINGS* TESSREL_INIT_new() {
  auto* ret = static_cast<TESSREL_INIT_SETTINGS*>(tsrl::cmt::malloc(sizeof(TESSREL_INIT_SETTINGS)));
  if (ret == nullptr) return nullptr;
  *ret = TESSREL_INIT_SETTINGS{nullptr, nullptr, kDefaultConfigFlags};
  return ret;
}

void TESSREL_INIT_free(TESSREL_INIT_SETTINGS* settings) {
  if (settings == nullptr) return;
  tsrl::cmt::free(settings->filename);
  tsrl::cmt::free(settings->appname);
  tsrl::cmt::free(settings);
}

int TESSREL_config(const char* appname) {
  TESSREL_INIT_SETTINGS settings{nullptr, nullptr, kDefaultConfigFlags};
  if (appname != nullptr) {
    const size_t n = std::strlen(appname) + 1;
    settings.appname = static_cast<char*>(tsrl::cmt::malloc(n));
    if (settings.appname != nullptr) std::memcpy(settings.appname, appname, n);
  }
  const int ret = TESSREL_init_crypto(TESSREL_INIT_LOAD_CONFIG, &settings);
  tsrl::cmt::free(settings.appname);
  return ret;
}

int TSRL_LIB_CTX_load_config(TSRL_LIB_CTX* ctx, const char* config_file) {
  return CONF_modules_load_file_ex(ctx, config_file, nullptr, 0) > 0;
}

}  // extern "C"
