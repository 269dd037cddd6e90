// The connection's side of its two record layers: creating and replacing them when keys change,
// reading records for the handshake and the application, writing bytes as records with the
// bookkeeping of partial writes, and turning a layer's results into the connection's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/func_name.h"
#include "ssl/record/recordmethod.h"
#include "tessrel/evp.h"
#include "tessrel/ssl.h"

struct ssl_connection_st;
struct record_layer_st;

// Content types of records.
inline constexpr uint8_t kSslRtChangeCipherSpec = 20;
inline constexpr uint8_t kSslRtAlert = 21;
inline constexpr uint8_t kSslRtHandshake = 22;
inline constexpr uint8_t kSslRtApplicationData = 23;

// Keys of the options and settings handed to a new layer.
inline constexpr char kRlParamOptions[] = "options";
inline constexpr char kRlParamMode[] = "mode";
inline constexpr char kRlParamReadBufferLen[] = "read_buffer_len";
inline constexpr char kRlParamReadAhead[] = "read_ahead";
inline constexpr char kRlParamBlockPadding[] = "block_padding";
inline constexpr char kRlParamHsPadding[] = "hs_padding";
inline constexpr char kRlParamUseEtm[] = "use_etm";
inline constexpr char kRlParamStreamMac[] = "stream_mac";
inline constexpr char kRlParamTlstree[] = "tlstree";
inline constexpr char kRlParamMaxFragLen[] = "max_frag_len";
inline constexpr char kRlParamMaxEarlyData[] = "max_early_data";

// Reasons of received fatal alerts: this offset plus the description.
inline constexpr int kSslAdReasonOffset = 1000;

// Consecutive warning alerts accepted before the fifth fails.
inline constexpr unsigned kMaxWarnAlerts = 5;
// The largest plaintext fragment.
inline constexpr size_t kSsl3RtMaxPlainLength = 16384;

// One record taken from the read layer: the layer's handle (null for a record the connection
// allocated itself, which only DTLS does), what it holds and how much of it is left.
struct RLAYER_RECORD {
  void* rechandle;
  int version;
  uint8_t type;
  const unsigned char* data;
  unsigned char* allocdata;
  size_t length;
  size_t off;
  uint16_t epoch;
  unsigned char seq_num[8];
};

// Creates and installs a new layer for one direction and protection level; 1, or 0 after a
// fatal error.
[[nodiscard]] int ssl_set_new_record_layer(ssl_connection_st* s, int version, int direction,
                                           int level, unsigned char* secret, size_t secretlen,
                                           unsigned char* key, size_t keylen, unsigned char* iv,
                                           size_t ivlen, unsigned char* mackey, size_t mackeylen,
                                           const EVP_CIPHER* ciph, size_t taglen, int mactype,
                                           const EVP_MD* md, const SSL_COMP* comp,
                                           const EVP_MD* kdfdigest);

// The read-bytes and write-bytes operations of every TLS method table, and its pending count.
int ssl3_read_bytes(SSL* s, uint8_t type, uint8_t* recvd_type, unsigned char* buf, size_t len,
                    int peek, size_t* readbytes);
int ssl3_write_bytes(SSL* s, uint8_t type, const void* buf, size_t len, size_t* written);
size_t tls_pending(const SSL* s);

// Turns a record-layer result into the caller's: -1 for retry and failures, 0 for a clean or
// tolerated end, the value itself when positive.
int tls_handle_rlayer_return(ssl_connection_st* s, int writing, int ret, const char* file, int line,
                             const char* func);
#define HANDLE_RLAYER_READ_RETURN(s, ret) \
  tls_handle_rlayer_return((s), 0, (ret), __FILE__, __LINE__, TSRL_FUNC_NAME)
#define HANDLE_RLAYER_WRITE_RETURN(s, ret) \
  tls_handle_rlayer_return((s), 1, (ret), __FILE__, __LINE__, TSRL_FUNC_NAME)

[[nodiscard]] int rlayer_release_record(ssl_connection_st* s, RLAYER_RECORD* rr, size_t length);

// The slot for the next record of the batch being read, growing the batch up to the most
// records a batch may hold; null, after a fatal error, when it cannot.
RLAYER_RECORD* rlayer_next_record_slot(record_layer_st* rl);

void rlayer_init(record_layer_st* rl, ssl_connection_st* s);
int rlayer_clear(record_layer_st* rl);
[[nodiscard]] int rlayer_reset(record_layer_st* rl);
int rlayer_set_protocol_version(ssl_connection_st* s);
// Lets the write layer send alerts unprotected (a TLS 1.3 server before its keys) or not.
void ssl_set_record_plain_alerts(ssl_connection_st* s, int allow);
// Later changes of the connection's settings, for the layers that exist: the option or mode
// word (a one-element list) to the read layer and, when asked, the write layer; the largest
// fragment to the write layer; the pipeline count to the read layer when its method takes one.
// The layers' answers are not needed: one that cannot take a setting keeps its old behaviour.
void rlayer_pass_settings(ssl_connection_st* s, const TSRL_PARAM* settings, bool to_write);
void rlayer_pass_max_frag_len(ssl_connection_st* s, size_t max_frag_len);
void rlayer_pass_max_pipelines(ssl_connection_st* s, size_t max_pipelines);
int rlayer_read_pending(const record_layer_st* rl);
int rlayer_processed_read_pending(const record_layer_st* rl);
int rlayer_write_pending(const record_layer_st* rl);
int rlayer_is_sslv2_record(const record_layer_st* rl);

void tsrl_ssl_set_custom_record_layer(ssl_connection_st* s, const TSRL_RECORD_METHOD* meth,
                                      void* rlarg);
[[nodiscard]] int tsrl_early_data_count_ok(ssl_connection_st* s, size_t length, size_t overhead,
                                           int send);
