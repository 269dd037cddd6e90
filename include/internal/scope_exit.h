// Runs a clean-up when a scope ends, on every path out of it, unless dismissed first. It takes the
// place of goto clean-ups and one-off guard structures:
//   auto free_buf = tsrl::scope_exit([&] { TSRL_free(buf); });
//   ...
//   free_buf.release();  // the buffer now belongs to the caller
#pragma once

#include <utility>

namespace tsrl {

template <typename F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (active_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  void release() { active_ = false; }

 private:
  F f_;
  bool active_ = true;
};

template <typename F>
ScopeExit<F> scope_exit(F f) {
  return ScopeExit<F>(std::move(f));
}

}  // namespace tsrl
