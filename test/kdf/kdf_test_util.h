// Helpers of the KDF suites: derive through the front end with a parameter list built in place,
// and a fixture holding a context of one KDF.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::test::kdf {

// A parameter list under construction; the strings and buffers it points at live in it.
class Params {
 public:
  Params& str(const char* key, const std::string& v) {
    strings_.push_back(v);
    pending_.push_back({key, 's', strings_.size() - 1});
    return *this;
  }
  Params& oct(const char* key, const Bytes& v) {
    bufs_.push_back(v);
    pending_.push_back({key, 'o', bufs_.size() - 1});
    return *this;
  }
  Params& i32(const char* key, int v) {
    ints_.push_back(v);
    pending_.push_back({key, 'i', ints_.size() - 1});
    return *this;
  }
  Params& u64(const char* key, uint64_t v) {
    u64s_.push_back(v);
    pending_.push_back({key, 'u', u64s_.size() - 1});
    return *this;
  }
  Params& u32(const char* key, uint32_t v) {
    u32s_.push_back(v);
    pending_.push_back({key, 'w', u32s_.size() - 1});
    return *this;
  }
  Params& raw(const TSRL_PARAM& p) {
    raws_.push_back(p);
    pending_.push_back({nullptr, 'r', raws_.size() - 1});
    return *this;
  }
  // The list; valid until the next change.
  const TSRL_PARAM* get() {
    built_.clear();
    for (const auto& e : pending_) {
      switch (e.kind) {
        case 's':
          built_.push_back(TSRL_PARAM_construct_utf8_string(e.key, strings_[e.index].data(), 0));
          break;
        case 'o':
          built_.push_back(TSRL_PARAM_construct_octet_string(
              e.key, bufs_[e.index].empty() ? static_cast<void*>(empty_) : bufs_[e.index].data(),
              bufs_[e.index].size()));
          break;
        case 'i':
          built_.push_back(TSRL_PARAM_construct_int(e.key, &ints_[e.index]));
          break;
        case 'u':
          built_.push_back(TSRL_PARAM_construct_uint64(e.key, &u64s_[e.index]));
          break;
        case 'w':
          built_.push_back(TSRL_PARAM_construct_uint32(e.key, &u32s_[e.index]));
          break;
        default:
          built_.push_back(raws_[e.index]);
      }
    }
    built_.push_back(TSRL_PARAM_construct_end());
    return built_.data();
  }

 private:
  struct Entry {
    const char* key;
    char kind;
    size_t index;
  };
  std::vector<Entry> pending_;
  std::vector<std::string> strings_;
  std::vector<Bytes> bufs_;
  std::vector<int> ints_;
  std::vector<uint64_t> u64s_;
  std::vector<uint32_t> u32s_;
  std::vector<TSRL_PARAM> raws_;
  std::vector<TSRL_PARAM> built_;
  unsigned char empty_[1] = {0};
};

// A suite over one KDF: a context of it is made before each test and freed after it.
class KdfTest : public tsrl::test::LibCtxTest {
 protected:
  explicit KdfTest(const char* name) : name_(name) {}
  void SetUp() override {
    LibCtxTest::SetUp();
    EVP_KDF* kdf = EVP_KDF_fetch(ctx_, name_, nullptr);
    ASSERT_NE(kdf, nullptr) << name_;
    kctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    ASSERT_NE(kctx, nullptr);
  }
  void TearDown() override {
    EVP_KDF_CTX_free(kctx);
    LibCtxTest::TearDown();
  }
  // Derives n bytes on the context: the hex, or "failed".
  std::string derive(Params& p, size_t n) {
    Bytes out(n + 1);
    if (EVP_KDF_derive(kctx, out.data(), n, p.get()) != 1) return "failed";
    return to_hex(out.data(), n);
  }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  EVP_KDF_CTX* kctx = nullptr;

 private:
  const char* name_;
};

}  // namespace tsrl::test::kdf
