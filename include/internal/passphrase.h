// Pass-phrase sources: a fixed pass phrase, a PEM-style callback, a library pass-phrase
// callback or a prompt method, asked through one call, with an optional cache of the last
// answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/core.h"
#include "tessrel/ui.h"

struct tsrl_passphrase_data_st {
  enum Type : int32_t {
    kNone = 0,
    kPassphrase = 1,
    kPemCallback = 2,
    kTsrlCallback = 3,
    kUiMethod = 4
  };
  int32_t type;
  union {
    struct {
      char* passphrase_copy;
      size_t passphrase_len;
    } expl_passphrase;
    struct {
      pem_password_cb* password_cb;
      void* password_cbarg;
    } pem_password;
    struct {
      TSRL_PASSPHRASE_CALLBACK* passphrase_cb;
      void* passphrase_cbarg;
    } tsrl_passphrase;
    struct {
      const UI_METHOD* ui_method;
      void* ui_method_data;
    } ui_method;
  } _;
  uint32_t flags;  // bit 31: cache the pass phrase
  char* cached_passphrase;
  size_t cached_passphrase_len;
};
typedef struct tsrl_passphrase_data_st TSRL_PASSPHRASE_DATA;

[[nodiscard]] int tsrl_pw_set_passphrase(TSRL_PASSPHRASE_DATA* data,
                                         const unsigned char* passphrase, size_t passphrase_len);
[[nodiscard]] int tsrl_pw_set_pem_password_cb(TSRL_PASSPHRASE_DATA* data, pem_password_cb* cb,
                                              void* cbarg);
[[nodiscard]] int tsrl_pw_set_tsrl_passphrase_cb(TSRL_PASSPHRASE_DATA* data,
                                                 TSRL_PASSPHRASE_CALLBACK* cb, void* cbarg);
[[nodiscard]] int tsrl_pw_set_ui_method(TSRL_PASSPHRASE_DATA* data, const UI_METHOD* ui_method,
                                        void* ui_data);
int tsrl_pw_enable_passphrase_caching(TSRL_PASSPHRASE_DATA* data);
int tsrl_pw_disable_passphrase_caching(TSRL_PASSPHRASE_DATA* data);
void tsrl_pw_clear_passphrase_cache(TSRL_PASSPHRASE_DATA* data);
void tsrl_pw_clear_passphrase_data(TSRL_PASSPHRASE_DATA* data);

[[nodiscard]] int tsrl_pw_get_passphrase(char* pass, size_t pass_size, size_t* pass_len,
                                         const TSRL_PARAM params[], int verify,
                                         TSRL_PASSPHRASE_DATA* data);

// Adapters with the callback shapes of the PEM and PVK readers and of the pass-phrase
// callbacks; data is the TSRL_PASSPHRASE_DATA.
int tsrl_pw_pem_password(char* buf, int size, int rwflag, void* userdata);
int tsrl_pw_pvk_password(char* buf, int size, int rwflag, void* userdata);
int tsrl_pw_passphrase_callback_enc(char* pass, size_t pass_size, size_t* pass_len,
                                    const TSRL_PARAM params[], void* arg);
int tsrl_pw_passphrase_callback_dec(char* pass, size_t pass_size, size_t* pass_len,
                                    const TSRL_PARAM params[], void* arg);
