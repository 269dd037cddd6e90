// Benchmarks run on an opener of this program's own image, with its data block current.
#pragma once

#include <memory>

#include "host/loader.h"
#include "internal/opener_static.h"

namespace tsrl::bench {

// Loads the image, opens it, registers the task and makes the opener's data current for the
// lifetime of the object. The task is registered with tags when given (a socket interface, the
// error-number cell), else with none.
class BenchOpener {
 public:
  explicit BenchOpener(const host::TagItem* tags = nullptr);
  ~BenchOpener();
  BenchOpener(const BenchOpener&) = delete;
  BenchOpener& operator=(const BenchOpener&) = delete;

  // The opener's main interface, for programs that run work on further tasks.
  host::Interface* main() const { return host::Image::main_interface(base_); }

 private:
  std::unique_ptr<host::Image> image_;
  host::Library* base_ = nullptr;
  std::unique_ptr<frame::DataBaseGuard> guard_;
};

}  // namespace tsrl::bench
