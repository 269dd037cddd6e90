// An owned byte string from the library allocator that wipes itself whenever it lets go of its
// block (replacement, reset, destruction): the passwords, keys, salts and labels of the KDF
// contexts. Copying can be refused by the allocator, so it is a call that answers, not a copy
// constructor. "Held" and "empty" differ: an empty value still holds a one-byte block, so a
// context can tell "set to the empty string" from "never set". A value of up to kInline bytes
// lives in the object itself: the TLS key schedules set a handful of short ones per derivation.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "internal/mem.h"
#include "internal/params.h"
#include "tessrel/params.h"

namespace tsrl {

class SecretBuf {
 public:
  SecretBuf() = default;
  ~SecretBuf() { reset(); }
  SecretBuf(const SecretBuf&) = delete;
  SecretBuf& operator=(const SecretBuf&) = delete;

  static constexpr size_t kInline = 64;

  // Wipes and frees the value: nothing is held.
  void reset() {
    if (is_inline())
      TESSREL_cleanse(inline_, kInline);
    else if (p_ != nullptr)
      TSRL_clear_free(p_, n_);
    p_ = nullptr;
    n_ = 0;
  }

  // Holds a copy of len bytes at data (len 0: the empty value); false, with nothing held, when
  // the allocator refuses.
  [[nodiscard]] bool assign(const void* data, size_t len) {
    reset();
    auto* p = len <= kInline ? inline_ : static_cast<unsigned char*>(TSRL_malloc(len));
    if (p == nullptr) return false;
    if (len > 0) std::memcpy(p, data, len);
    p_ = p;
    n_ = len;
    return true;
  }

  // Wipes the value and keeps the block as the empty value: what was held is spent.
  void wipe_to_empty() {
    if (p_ == nullptr) return;
    TESSREL_cleanse(p_, n_);
    n_ = 0;
  }

  // Holds len zero bytes for the caller to fill through data(); false, with nothing held, when
  // the allocator refuses.
  [[nodiscard]] bool allocate(size_t len) {
    reset();
    if (len <= kInline) {
      std::memset(inline_, 0, len);
      p_ = inline_;
    } else if ((p_ = static_cast<unsigned char*>(TSRL_zalloc(len))) == nullptr) {
      return false;
    }
    n_ = len;
    return true;
  }

  // Inline values change objects by copy of the whole inline blocks (kept wiped beyond their
  // values), so that no copy is left behind.
  void swap(SecretBuf& other) noexcept {
    if (this == &other) return;
    const bool mine = is_inline(), theirs = other.is_inline();
    if (mine || theirs) {
      unsigned char kept[kInline];
      std::memcpy(kept, inline_, kInline);
      std::memcpy(inline_, other.inline_, kInline);
      std::memcpy(other.inline_, kept, kInline);
      TESSREL_cleanse(kept, kInline);
    }
    std::swap(p_, other.p_);
    std::swap(n_, other.n_);
    if (theirs) p_ = inline_;
    if (mine) other.p_ = other.inline_;
  }

  // Holds a copy of src's value, or nothing when src holds nothing; false, with nothing held,
  // when the allocator refuses.
  [[nodiscard]] bool copy_from(const SecretBuf& src) {
    if (this == &src) return true;
    if (!src.held()) {
      reset();
      return true;
    }
    return assign(src.p_, src.n_);
  }

  // Takes the parameter's octets (TSRL_PARAM_get_octet_string, whose errors it reports); the
  // previous value is wiped first and nothing is held after a failure.
  [[nodiscard]] bool set_octets(const TSRL_PARAM* p) {
    // A value of the size already held is copied over it, sparing an allocation per call.
    if (p_ != nullptr && n_ != 0 && p->data_type == TSRL_PARAM_OCTET_STRING && p->data != nullptr &&
        p->data_size == n_) {
      std::memmove(p_, p->data, n_);
      return true;
    }
    reset();
    void* v = p->data_size <= kInline ? inline_ : nullptr;
    size_t n = 0;
    if (!TSRL_PARAM_get_octet_string(p, &v, kInline, &n)) return false;
    p_ = static_cast<unsigned char*>(v);
    n_ = n;
    return true;
  }

  // As set_octets, except that a parameter of size 0 is the empty value and one with no data
  // but a size leaves nothing held.
  // As set_octets, except that a parameter without data or of size 0 leaves nothing held.
  [[nodiscard]] bool set_octets_or_none(const TSRL_PARAM* p) {
    if (p->data == nullptr || p->data_size == 0) {
      reset();
      return true;
    }
    return set_octets(p);
  }

  // As set_octets, except that the previous value stays when the parameter cannot be read.
  [[nodiscard]] bool replace_octets(const TSRL_PARAM* p) {
    void* v = nullptr;
    size_t n = 0;
    if (!TSRL_PARAM_get_octet_string(p, &v, 0, &n)) return false;
    reset();
    p_ = static_cast<unsigned char*>(v);
    n_ = n;
    return true;
  }

  [[nodiscard]] bool set_octets_or_empty(const TSRL_PARAM* p) {
    if (p->data_size == 0) return assign(nullptr, 0);
    if (p->data == nullptr) {
      reset();
      return true;
    }
    return set_octets(p);
  }

  // The values of every record of the key concatenated (tsrl_param_get1_concat_octet_string,
  // total at most a non-zero maxsize): 1, 0 on failure with the value kept, -1 when the key is
  // absent.
  [[nodiscard]] int set_concat(const TSRL_PARAM* params, const char* name, size_t maxsize) {
    // The concatenation comes in a block of its own; an inline value is only replaced by it.
    unsigned char* q = is_inline() ? nullptr : p_;
    size_t m = is_inline() ? 0 : n_;
    const int r = tsrl_param_get1_concat_octet_string(params, name, &q, &m, maxsize);
    if (r != 1) return r;
    if (is_inline()) TESSREL_cleanse(inline_, kInline);
    p_ = q;
    n_ = m;
    return 1;
  }

  [[nodiscard]] bool held() const { return p_ != nullptr; }
  [[nodiscard]] const unsigned char* data() const { return p_; }
  [[nodiscard]] unsigned char* data() { return p_; }
  [[nodiscard]] size_t size() const { return n_; }

 private:
  bool is_inline() const { return p_ == inline_; }

  unsigned char* p_ = nullptr;
  size_t n_ = 0;
  alignas(8) unsigned char inline_[kInline] = {};
};

// A context record with owning members (SecretBuf), made in and released from the library
// allocator: value-initialised on creation, its members' destructors run on release, and the
// record's own bytes are wiped with its block.
template <typename T>
[[nodiscard]] T* new_record() {
  void* mem = TSRL_malloc(sizeof(T));
  return mem != nullptr ? std::construct_at(static_cast<T*>(mem)) : nullptr;
}

// Back to a new record's values: the members' destructors wipe and free what they own.
template <typename T>
void renew_record(T* r) {
  std::destroy_at(r);
  std::construct_at(r);
}

template <typename T>
void free_record(T* r) {
  if (r == nullptr) return;
  std::destroy_at(r);
  TSRL_clear_free(r, sizeof(T));
}

}  // namespace tsrl
