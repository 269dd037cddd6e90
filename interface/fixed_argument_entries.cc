// Functions of their own whose slot calls a shared target with fixed arguments added: an
// application-data class, a record location of the glue, an initialisation option, the parts of
// a URL nobody asked for.
#include <cstddef>

#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/http.h"
#include "tessrel/o_str.h"
#include "tessrel/ocsp.h"
#include "tessrel/ui.h"

namespace {

// Allocations made on an application's behalf are recorded at the glue's place.
constexpr const char* kGlueFile = "src/varkel_glue";

int init_option(uint64_t opts) { return TESSREL_init_crypto(opts, nullptr); }

}  // namespace

extern "C" {

int BIO_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                         CRYPTO_EX_free* free_func) {
  return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_BIO, argl, argp, new_func, dup_func, free_func);
}

int UI_get_ex_new_index(long argl, void* argp, CRYPTO_EX_new* new_func, CRYPTO_EX_dup* dup_func,
                        CRYPTO_EX_free* free_func) {
  return CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_UI, argl, argp, new_func, dup_func, free_func);
}

char* TESSREL_strdup(const char* str) { return CRYPTO_strdup(str, kGlueFile, 2846); }
char* TESSREL_strndup(const char* str, size_t s) {
  return CRYPTO_strndup(str, s, kGlueFile, 19800);
}
void* TESSREL_memdup(const void* data, size_t siz) {
  return CRYPTO_memdup(data, siz, kGlueFile, 19765);
}

int TESSREL_no_config(void) { return init_option(TESSREL_INIT_NO_LOAD_CONFIG); }
int ERR_load_crypto_strings(void) { return init_option(TESSREL_INIT_LOAD_CRYPTO_STRINGS); }
int TESSREL_add_all_algorithms_noconf(void) {
  return init_option(TESSREL_INIT_ADD_ALL_CIPHERS | TESSREL_INIT_ADD_ALL_DIGESTS);
}
int TESSREL_add_all_algorithms_conf(void) {
  return init_option(TESSREL_INIT_ADD_ALL_CIPHERS | TESSREL_INIT_ADD_ALL_DIGESTS |
                     TESSREL_INIT_LOAD_CONFIG);
}
int TESSREL_add_all_ciphers(void) { return init_option(TESSREL_INIT_ADD_ALL_CIPHERS); }
int TESSREL_add_all_digests(void) { return init_option(TESSREL_INIT_ADD_ALL_DIGESTS); }

// The responder URL's parts, without the user, port number, query and fragment.
int OCSP_parse_url(const char* url, char** phost, char** pport, char** ppath, int* pssl) {
  return TSRL_HTTP_parse_url(url, pssl, nullptr, phost, pport, nullptr, ppath, nullptr, nullptr);
}

// The old one-call recording: the function code is no longer kept.
void LIB_OBSOLETE_ERR_put_error(int lib, int func, int reason, const char* file, int line) {
  (void)func;
  ERR_new();
  ERR_set_debug(file, line, "LIB_OBSOLETE_ERR_put_error");
  ERR_set_error(lib, reason, nullptr);
}

}  // extern "C"
