// The record method interface: the 25 operations through which a connection drives one
// direction of record protection at one protection level, the record template it hands to a
// write layer, and the callbacks a layer calls back into the connection with. The TLS, DTLS and
// QUIC handshake layers implement it; the connection never looks inside a layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/bio.h"
#include "tessrel/comp.h"
#include "tessrel/core.h"
#include "tessrel/evp.h"

struct tsrl_record_layer_st;
using TSRL_RECORD_LAYER = tsrl_record_layer_st;

// Directions.
inline constexpr int RLAYER_DIR_READ = 0;
inline constexpr int RLAYER_DIR_WRITE = 1;

// Protection levels. TLS 1.2 and earlier use the application level for every key change.
inline constexpr int RLAYER_LEVEL_NONE = 0;
inline constexpr int RLAYER_LEVEL_EARLY = 1;
inline constexpr int RLAYER_LEVEL_HANDSHAKE = 2;
inline constexpr int RLAYER_LEVEL_APPLICATION = 3;

// Results of the record-layer operations.
inline constexpr int RLAYER_RET_SUCCESS = 1;
inline constexpr int RLAYER_RET_RETRY = 0;
inline constexpr int RLAYER_RET_NON_FATAL = -1;
inline constexpr int RLAYER_RET_FATAL = -2;
inline constexpr int RLAYER_RET_EOF = -3;

// The version of a layer that still accepts any version.
inline constexpr int RLAYER_TLS_ANY_VERSION = 0x10000;

// Allowance over the maximum early data for a record that could not be decrypted.
inline constexpr size_t kEarlyDataCiphertextOverhead = 104;
inline constexpr int RLAYER_DTLS_ANY_VERSION = 0x1FFFF;

// Records per read batch and per write (pipelines).
inline constexpr size_t RLAYER_MAX_PIPELINES = 32;

// One record to write: never longer than the maximum fragment length (the connection splits).
struct TSRL_RECORD_TEMPLATE {
  uint8_t type;
  unsigned version;
  const unsigned char* buf;
  size_t buflen;
};

// Ids of the connection callbacks in the dispatch table handed to a new layer; the table ends
// with {0, null}, and an entry is left out when the connection has nothing behind it.
inline constexpr int RLAYER_FN_SKIP_EARLY_DATA = 1;
inline constexpr int RLAYER_FN_MSG_CALLBACK = 2;
inline constexpr int RLAYER_FN_SECURITY = 3;
inline constexpr int RLAYER_FN_PADDING = 4;

// The callbacks' forms; `cbarg` is the connection given to new_record_layer.
using rlayer_skip_early_data_fn = int (*)(void* cbarg);
using rlayer_msg_callback_fn = void (*)(int write_p, int version, int content_type, const void* buf,
                                        size_t len, void* cbarg);
using rlayer_security_fn = int (*)(void* cbarg, int op, int bits, int nid, void* other);
using rlayer_padding_fn = size_t (*)(void* cbarg, int type, size_t len);

// Pseudo content types of the message callback: a record header, and the TLS 1.3 inner type.
inline constexpr int RLAYER_MSG_RECORD_HEADER = 256;
inline constexpr int RLAYER_MSG_INNER_CONTENT_TYPE = 257;

// The operations of a record method, in slot order. An operation may be absent; callers test.
struct TSRL_RECORD_METHOD {
  int (*new_record_layer)(TSRL_LIB_CTX* libctx, const char* propq, int vers, int role,
                          int direction, int level, uint16_t epoch, unsigned char* secret,
                          size_t secretlen, unsigned char* key, size_t keylen, unsigned char* iv,
                          size_t ivlen, unsigned char* mackey, size_t mackeylen,
                          const EVP_CIPHER* ciph, size_t taglen, int mactype, const EVP_MD* md,
                          COMP_METHOD* comp, const EVP_MD* kdfdigest, BIO* prev, BIO* transport,
                          BIO* next, BIO_ADDR* local, BIO_ADDR* peer, const TSRL_PARAM* settings,
                          const TSRL_PARAM* options, const TSRL_DISPATCH* fns, void* cbarg,
                          void* rlarg, TSRL_RECORD_LAYER** ret);
  int (*free)(TSRL_RECORD_LAYER* rl);
  int (*unprocessed_read_pending)(TSRL_RECORD_LAYER* rl);
  int (*processed_read_pending)(TSRL_RECORD_LAYER* rl);
  size_t (*app_data_pending)(TSRL_RECORD_LAYER* rl);
  size_t (*get_max_records)(TSRL_RECORD_LAYER* rl, uint8_t type, size_t len, size_t maxfrag,
                            size_t* preffrag);
  int (*write_records)(TSRL_RECORD_LAYER* rl, TSRL_RECORD_TEMPLATE* templates, size_t numtempl);
  int (*retry_write_records)(TSRL_RECORD_LAYER* rl);
  int (*read_record)(TSRL_RECORD_LAYER* rl, void** rechandle, int* rversion, uint8_t* type,
                     const unsigned char** data, size_t* datalen, uint16_t* epoch,
                     unsigned char* seq_num);
  int (*release_record)(TSRL_RECORD_LAYER* rl, void* rechandle, size_t length);
  int (*get_alert_code)(TSRL_RECORD_LAYER* rl);
  int (*set1_bio)(TSRL_RECORD_LAYER* rl, BIO* bio);
  int (*set_protocol_version)(TSRL_RECORD_LAYER* rl, int version);
  void (*set_plain_alerts)(TSRL_RECORD_LAYER* rl, int allow);
  void (*set_first_handshake)(TSRL_RECORD_LAYER* rl, int first);
  void (*set_max_pipelines)(TSRL_RECORD_LAYER* rl, size_t max_pipelines);
  void (*set_in_init)(TSRL_RECORD_LAYER* rl, int in_init);
  void (*get_state)(TSRL_RECORD_LAYER* rl, const char** shortstr, const char** longstr);
  int (*set_options)(TSRL_RECORD_LAYER* rl, const TSRL_PARAM* options);
  const COMP_METHOD* (*get_compression)(TSRL_RECORD_LAYER* rl);
  void (*set_max_frag_len)(TSRL_RECORD_LAYER* rl, size_t max_frag_len);
  size_t (*get_max_record_overhead)(TSRL_RECORD_LAYER* rl);
  int (*increment_sequence_ctr)(TSRL_RECORD_LAYER* rl);
  int (*alloc_buffers)(TSRL_RECORD_LAYER* rl);
  int (*free_buffers)(TSRL_RECORD_LAYER* rl);
};

// The TLS record method (SSLv3, TLS 1.0 to 1.3 and the any-version layer).
extern const TSRL_RECORD_METHOD tls_record_method;
// The DTLS record method (DTLS 1.0, 1.2, the pre-standard 0x0100 and the any-version layer).
extern const TSRL_RECORD_METHOD dtls_record_method;
