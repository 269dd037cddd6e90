/*
 * Loads and opens the image, calls slot 5 with the tags and then sets the data guard; the
 * destructor undoes this in reverse.
 */
#include "support/bench_opener.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tsrl::bench {

BenchOpener::BenchOpener(const host::TagItem* tags) {
  std::string why;
  image_ = host::Image::load(nullptr, &why);
  if (!image_ || !(base_ = image_->open())) {
    std::fprintf(stderr, "cannot open the library image: %s\n", why.c_str());
    std::exit(1);
  }
  host::Interface* main = host::Image::main_interface(base_);
  static const host::TagItem kNone[] = {{host::kTagDone, 0}};
  host::call_slot<uint32_t>(main, 5, tags != nullptr ? tags : kNone);
  guard_ = std::make_unique<frame::DataBaseGuard>(main->data);
}

BenchOpener::~BenchOpener() {
  // Reset by hand, as members are destroyed only after this body, when the base is already closed.
  guard_.reset();
  host::call_slot<uint32_t>(host::Image::main_interface(base_), 7);
  image_->close(base_);
}

}  // namespace tsrl::bench
