// The error module as the rest of the library sees it: the queue layout, the per-task state
// accessor and its shelving, the loaders of the reason tables and the module's clean-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/err.h"

// The queue of one task in one opener. Save and restore copy and clear it as one block, so the
// field order and widths are part of its contract.
struct err_state_st {
  int32_t flags[ERR_NUM_ERRORS];
  int32_t marks[ERR_NUM_ERRORS];
  uint32_t codes[ERR_NUM_ERRORS];
  char* data[ERR_NUM_ERRORS];
  uint32_t data_size[ERR_NUM_ERRORS];
  int32_t data_flags[ERR_NUM_ERRORS];
  char* file[ERR_NUM_ERRORS];
  int32_t line[ERR_NUM_ERRORS];
  char* func[ERR_NUM_ERRORS];
  int32_t top;
  int32_t bottom;
};

// The calling task's state in the current opener, created on first use; null when none can be
// had or while it is being created or shelved. Leaves the task's error number unchanged.
[[nodiscard]] ERR_STATE* tsrl_err_get_state_int();

// Sets the task's state aside so that errors raised meanwhile are dropped; 0 on failure.
[[nodiscard]] int err_shelve_state(ERR_STATE** saved);
void err_unshelve_state(ERR_STATE* saved);

// Thread-stop handler: frees the calling task's state.
void err_delete_thread_state(void* arg);

// Flags the newest entry as removed when clear is non-zero, without branching on it.
void err_clear_last_constant_time(int clear);

// The text form of a code with a function name.
void tsrl_err_string_int(unsigned long e, const char* func, char* buf, size_t len);

// Loaders of the reason tables: 1, or 0 when the string table cannot be set up.
[[nodiscard]] int tsrl_err_load_ERR_strings();
[[nodiscard]] int tsrl_err_load_ASN1_strings();
[[nodiscard]] int tsrl_err_load_ASYNC_strings();
[[nodiscard]] int tsrl_err_load_BIO_strings();
[[nodiscard]] int tsrl_err_load_BN_strings();
[[nodiscard]] int tsrl_err_load_RSA_strings();
[[nodiscard]] int tsrl_err_load_PEM_strings();
[[nodiscard]] int tsrl_err_load_BUF_strings();
[[nodiscard]] int tsrl_err_load_COMP_strings();
[[nodiscard]] int tsrl_err_load_CONF_strings();
[[nodiscard]] int tsrl_err_load_CRYPTO_strings();
[[nodiscard]] int tsrl_err_load_CT_strings();
[[nodiscard]] int tsrl_err_load_DH_strings();
[[nodiscard]] int tsrl_err_load_DSA_strings();
[[nodiscard]] int tsrl_err_load_DSO_strings();
[[nodiscard]] int tsrl_err_load_EC_strings();
[[nodiscard]] int tsrl_err_load_ENGINE_strings();
[[nodiscard]] int tsrl_err_load_EVP_strings();
[[nodiscard]] int tsrl_err_load_HTTP_strings();
[[nodiscard]] int tsrl_err_load_OBJ_strings();
[[nodiscard]] int tsrl_err_load_PKCS12_strings();
[[nodiscard]] int tsrl_err_load_CRMF_strings();
[[nodiscard]] int tsrl_err_load_ESS_strings();
[[nodiscard]] int tsrl_err_load_PKCS7_strings();
[[nodiscard]] int tsrl_err_load_OCSP_strings();
[[nodiscard]] int tsrl_err_load_CMP_strings();
[[nodiscard]] int tsrl_err_load_CMS_strings();
[[nodiscard]] int tsrl_err_load_PROP_strings();
[[nodiscard]] int tsrl_err_load_PROV_strings();
[[nodiscard]] int tsrl_err_load_RAND_strings();
[[nodiscard]] int tsrl_err_load_X509_strings();
[[nodiscard]] int tsrl_err_load_X509V3_strings();
[[nodiscard]] int tsrl_err_load_SSL_strings();
[[nodiscard]] int tsrl_err_load_TS_strings();
[[nodiscard]] int tsrl_err_load_UI_strings();

// Every library's loader in the fixed order; 0 as soon as one fails.
[[nodiscard]] int tsrl_err_load_crypto_strings();

// The module's clean-up: the task-local key, the string lock and table. Safe to call again;
// the queue can be set up afresh afterwards.
void tsrl_err_cleanup();
