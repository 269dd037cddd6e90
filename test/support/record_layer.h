// Record layers made directly through the TLS record method for the record suites: a spec of
// the layer's version, level, keys and parameters, and helpers that write templates and read
// records back whole.
#pragma once

#include <string>
#include <vector>

#include "ssl/record/methods/recmethod_local.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "tessrel/ssl.h"

namespace tsrl::test::record {

struct Spec {
  int version = RLAYER_TLS_ANY_VERSION;
  int role = 0;
  int direction = RLAYER_DIR_READ;
  int level = RLAYER_LEVEL_NONE;
  std::string cipher;  // fetched by name; empty for none
  // A static cipher record used as it is, in place of a fetched one.
  const EVP_CIPHER* static_cipher = nullptr;
  std::string digest;  // fetched by name; empty for none
  Bytes key, iv, mac_key;
  size_t taglen = 0;
  int mactype = EVP_PKEY_HMAC;
  // Settings and options; the helpers below add to them.
  int use_etm = -1;
  int tlstree = 0;
  unsigned max_frag_len = 0;
  uint32_t max_early_data = 0;
  uint64_t options = 0;
  uint32_t mode = 0;
  size_t block_padding = 0, hs_padding = 0;
  int read_ahead = -1;
  size_t read_buffer_len = 0;
  BIO* transport = nullptr;
  BIO* prev = nullptr;
  BIO* next = nullptr;
  const TSRL_DISPATCH* fns = nullptr;
  void* cbarg = nullptr;
  // The record method and, for DTLS, the layer's epoch.
  const TSRL_RECORD_METHOD* method = &tls_record_method;
  uint16_t epoch = 0;
};

// A layer with its own references on what it was given; freed with the record method.
struct Layer {
  TSRL_RECORD_LAYER* rl = nullptr;
  int result = 0;  // of new_record_layer
  const TSRL_RECORD_METHOD* method = &tls_record_method;
  Layer() = default;
  explicit Layer(const Spec& s);
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  Layer(Layer&& o) noexcept : rl(o.rl), result(o.result), method(o.method) { o.rl = nullptr; }
};

struct Rec {
  int type = 0;
  int version = 0;
  Bytes data;
};

// One record template written whole: the record-layer result.
int write(TSRL_RECORD_LAYER* rl, int type, unsigned version, const Bytes& data);
// Several templates in one batch.
int write_batch(TSRL_RECORD_LAYER* rl, int type, unsigned version, const std::vector<Bytes>& d);
// The next record, released whole; the record-layer result.
int read(TSRL_RECORD_LAYER* rl, Rec* out);

// The reason of the newest error, 0 when none (the queue is left as it is).
int last_reason();

}  // namespace tsrl::test::record
