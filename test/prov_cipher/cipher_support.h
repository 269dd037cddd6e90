// Provider ciphers driven through their dispatch tables, as the cipher front end calls them.
#pragma once

#include <string>
#include <vector>

#include "internal/ciphercommon.h"
#include "support/aes_support.h"
#include "tessrel/params.h"

namespace tsrl::test::cipher {

using aes::Bytes;
using aes::hex;
using aes::to_hex;

// A dispatch table's operations by id.
class Dispatch {
 public:
  explicit Dispatch(const TSRL_DISPATCH* table);
  template <typename F>
  F get(int id) const {
    return reinterpret_cast<F>(fns_[id]);
  }

 private:
  void (*fns_[15])() = {};
};

// One context of a provider cipher; freed on destruction.
class Ctx {
 public:
  explicit Ctx(const TSRL_DISPATCH* table, void* provctx = nullptr);
  ~Ctx();
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  // A duplicate through dupctx.
  explicit Ctx(const Ctx& src, int);

  void* get() const { return ctx_; }
  int init(bool enc, const Bytes* key, const Bytes* iv, const TSRL_PARAM* params = nullptr);
  int update(unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in, size_t inl);
  int final(unsigned char* out, size_t* outl, size_t outsize);
  int cipher(unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in, size_t inl);
  int get_params(TSRL_PARAM* p);
  int set_params(const TSRL_PARAM* p);
  int set_uint(const char* key, unsigned int v);
  int set_size(const char* key, size_t v);
  int set_octets(const char* key, const Bytes& v);
  // Size-typed and octet-string getters; nothing when the get fails.
  bool get_size(const char* key, size_t* v);
  bool get_octets(const char* key, Bytes* v, size_t size);

  // The data through update calls cut at the given lengths (the rest in one last call), then
  // final; 0 when a call fails.
  int run(const Bytes& in, Bytes& out, const std::vector<size_t>& cuts = {});

  const Dispatch& fns() const { return fns_; }

 private:
  Dispatch fns_;
  void* ctx_ = nullptr;
};

// Update split patterns that reach every case of the buffering: one call, byte by byte, cuts
// around each block boundary, and a few mixed ones.
std::vector<std::vector<size_t>> split_patterns(size_t len);

// The reason of the newest error entry (0 when none), and the queue cleared.
int last_reason();

}  // namespace tsrl::test::cipher

namespace tsrl::test::cipher {

// The AES dispatch table for a mode name ("ECB", "CBC", "CBC-CTS", "OFB", "CFB", "CFB1",
// "CFB8", "CTR", "GCM", "CCM") and a key length in bytes.
const TSRL_DISPATCH* aes_table(const std::string& mode, size_t keylen);

}  // namespace tsrl::test::cipher
