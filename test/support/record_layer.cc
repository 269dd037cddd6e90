// Record layers for the record suites, made and driven through the TLS record method.
#include "support/record_layer.h"

#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::test::record {

// Settings and options carry pointers to the locals below, not values, so each local must stay in
// scope until new_record_layer returns.
Layer::Layer(const Spec& s) {
  EVP_CIPHER* ciph = s.cipher.empty() ? nullptr : EVP_CIPHER_fetch(nullptr, s.cipher.c_str(), "");
  EVP_MD* md = s.digest.empty() ? nullptr : EVP_MD_fetch(nullptr, s.digest.c_str(), "");
  std::vector<TSRL_PARAM> settings, options;
  int use_etm = s.use_etm;
  unsigned max_frag = s.max_frag_len;
  uint32_t max_early = s.max_early_data;
  int tlstree = s.tlstree;
  // Zero is a real value for use_etm, so a negative one leaves the parameter out; for the next
  // three, zero leaves it out.
  if (use_etm >= 0) settings.push_back(TSRL_PARAM_construct_int("use_etm", &use_etm));
  if (tlstree != 0) settings.push_back(TSRL_PARAM_construct_int("tlstree", &tlstree));
  if (max_frag != 0) settings.push_back(TSRL_PARAM_construct_uint("max_frag_len", &max_frag));
  if (max_early != 0) settings.push_back(TSRL_PARAM_construct_uint32("max_early_data", &max_early));
  settings.push_back(TSRL_PARAM_construct_end());
  uint64_t opts = s.options;
  uint32_t mode = s.mode;
  size_t bp = s.block_padding, hp = s.hs_padding, rbl = s.read_buffer_len;
  int ra = s.read_ahead;
  options.push_back(TSRL_PARAM_construct_uint64("options", &opts));
  options.push_back(TSRL_PARAM_construct_uint32("mode", &mode));
  // Each direction gets its own options: a reader its buffer length and read-ahead when set, a
  // writer both paddings even when they are zero.
  if (s.direction == RLAYER_DIR_READ) {
    if (rbl != 0) options.push_back(TSRL_PARAM_construct_size_t("read_buffer_len", &rbl));
    if (ra >= 0) options.push_back(TSRL_PARAM_construct_int("read_ahead", &ra));
  } else {
    options.push_back(TSRL_PARAM_construct_size_t("block_padding", &bp));
    options.push_back(TSRL_PARAM_construct_size_t("hs_padding", &hp));
  }
  options.push_back(TSRL_PARAM_construct_end());
  Bytes key = s.key, iv = s.iv, mac_key = s.mac_key;
  method = s.method;
  // A static cipher wins over a fetched one. The result is kept for the test, since a refused
  // layer may be what it expects.
  result = method->new_record_layer(
      nullptr, nullptr, s.version, s.role, s.direction, s.level, s.epoch, nullptr, 0, key.data(),
      key.size(), iv.data(), iv.size(), mac_key.data(), mac_key.size(),
      s.static_cipher != nullptr ? s.static_cipher : ciph, s.taglen, s.mactype, md, nullptr,
      nullptr, s.prev, s.transport, s.next, nullptr, nullptr, settings.data(), options.data(),
      s.fns, s.cbarg, nullptr, &rl);
  // Clearing rl on failure keeps the destructor from freeing a layer that was not made.
  if (result != RLAYER_RET_SUCCESS) rl = nullptr;
  // The layer holds its own references, so the fetched ones are dropped here on success and
  // failure alike.
  EVP_CIPHER_free(ciph);
  EVP_MD_free(md);
}

Layer::~Layer() {
  // A moved-from layer has a null rl, so the layer is freed once, by its last holder.
  if (rl != nullptr) (void)method->free(rl);
}

int write(TSRL_RECORD_LAYER* rl, int type, unsigned version, const Bytes& data) {
  return write_batch(rl, type, version, {data});
}

// The templates point into the buffers of d, which must stay unchanged during the call. The call
// goes through tls_record_method, whatever method the layer's Spec named.
int write_batch(TSRL_RECORD_LAYER* rl, int type, unsigned version, const std::vector<Bytes>& d) {
  std::vector<TSRL_RECORD_TEMPLATE> t;
  for (const Bytes& b : d) t.push_back({static_cast<uint8_t>(type), version, b.data(), b.size()});
  return tls_record_method.write_records(rl, t.data(), t.size());
}

int read(TSRL_RECORD_LAYER* rl, Rec* out) {
  void* handle = nullptr;
  int version = 0;
  uint8_t type = 0;
  const unsigned char* data = nullptr;
  size_t len = 0;
  const int r =
      tls_record_method.read_record(rl, &handle, &version, &type, &data, &len, nullptr, nullptr);
  // Any other result, a retry included, leaves out untouched.
  if (r != RLAYER_RET_SUCCESS) return r;
  out->type = type;
  out->version = version;
  // The bytes belong to the layer until the record is released, so they are copied first.
  out->data.assign(data, data + len);
  return tls_record_method.release_record(rl, handle, len);
}

int last_reason() {
  const unsigned long e = ERR_peek_last_error();
  return e == 0 ? 0 : ERR_GET_REASON(e);
}

}  // namespace tsrl::test::record
