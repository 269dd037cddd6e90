// A context member that holds one counted reference on a shared object (a key, a digest
// method): it lets go of it when replaced, reset or destroyed. Taking a reference can fail, so
// a copy is a call that answers, not a copy constructor. A record with such members is made
// and released with tsrl::new_record and tsrl::free_record (internal/secret_buf.h).
#pragma once

#include "tessrel/evp.h"

namespace tsrl {

template <typename T, auto UpRef, auto Free>
class CountedRef {
 public:
  CountedRef() = default;
  ~CountedRef() { reset(); }
  CountedRef(const CountedRef&) = delete;
  CountedRef& operator=(const CountedRef&) = delete;

  void reset() {
    if (p_ != nullptr) Free(p_);
    p_ = nullptr;
  }

  // Holds a reference of its own on p (null: nothing) in place of the previous one; false, with
  // the previous one kept, when p's count cannot be raised.
  [[nodiscard]] bool take(T* p) {
    if (p != nullptr && UpRef(p) == 0) return false;
    reset();
    p_ = p;
    return true;
  }

  // Holds p, whose reference the caller hands over, in place of the previous one.
  void adopt(T* p) {
    reset();
    p_ = p;
  }

  // Holds its own reference on what src holds; false, with the previous one kept, on failure.
  [[nodiscard]] bool copy_from(const CountedRef& src) { return this == &src || take(src.p_); }

  [[nodiscard]] T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

using MdRef = CountedRef<EVP_MD, EVP_MD_up_ref, EVP_MD_free>;

}  // namespace tsrl
