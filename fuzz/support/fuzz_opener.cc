/*
 * Loads the library image, opens its base and registers the task once per process, then keeps the
 * result in a global that is not released. Harnesses call open_library() before any library
 * function, and report broken checks through fail(), whose abort libFuzzer records as a crash.
 */
#include "support/fuzz_opener.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/loader.h"
#include "internal/opener_static.h"

namespace tsrl::fuzz {

namespace {

// Kept for the process lifetime: libFuzzer ends the process without unwinding.
struct Opened {
  std::unique_ptr<host::Image> image;
  host::Library* base = nullptr;
  std::unique_ptr<frame::DataBaseGuard> guard;
};

Opened* g_opened = nullptr;

}  // namespace

void open_library() {
  if (g_opened != nullptr) return;
  auto* o = new Opened;
  std::string why;
  o->image = host::Image::load(nullptr, &why);
  if (!o->image || !(o->base = o->image->open())) {
    std::fprintf(stderr, "cannot open the library image: %s\n", why.c_str());
    std::exit(1);
  }
  host::Interface* main = host::Image::main_interface(o->base);
  static const host::TagItem kNone[] = {{host::kTagDone, 0}};
  if (host::call_slot<uint32_t>(main, 5, kNone) != 0) {
    std::fprintf(stderr, "registering the task failed\n");
    std::exit(1);
  }
  // The guard lives as long as the never-deleted `o`, so the data block stays current between
  // inputs.
  o->guard = std::make_unique<frame::DataBaseGuard>(main->data);
  g_opened = o;
}

void fail(const char* what) {
  std::fprintf(stderr, "harness check failed: %s\n", what);
  std::abort();
}

}  // namespace tsrl::fuzz
