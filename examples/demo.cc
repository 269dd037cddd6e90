// Demonstration: a program opens the library image through the host loader, registers its task,
// and shows that two openers keep separate state while allocating from their own pools.
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/fake.h"
#include "host/loader.h"
#include "tessrel/crypto.h"

namespace {

// Main-interface slots the demonstration calls.
constexpr uint32_t kTaskRegister = 5;
constexpr uint32_t kTaskRelease = 7;
constexpr uint32_t kSetMemFunctions = 565;
constexpr uint32_t kMalloc = 577;
constexpr uint32_t kFree = 578;

int g_hook_calls = 0;
void* counting_malloc(size_t n, const char*, int) {
  ++g_hook_calls;
  return ::operator new(n);
}
void counting_free(void* p, const char*, int) { ::operator delete(p); }

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : TESSREL_IMAGE_PATH;
  std::string why;
  auto image = host::Image::load(path, &why);
  if (!image) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, why.c_str());
    return 1;
  }
  std::printf("loaded %s: %s", image->master()->name, image->master()->id_string);

  host::Library* first = image->open();
  host::Library* second = image->open();
  if (!first || !second) {
    std::fprintf(stderr, "opening the library failed\n");
    return 1;
  }
  host::Interface* a = host::Image::main_interface(first);
  host::Interface* b = host::Image::main_interface(second);

  int32_t task_errno = 0;
  host::Library* my_base = nullptr;
  const host::TagItem tags[] = {
      {0x8000000bu, reinterpret_cast<uintptr_t>(&task_errno)},
      {0x8000000du, reinterpret_cast<uintptr_t>(&my_base)},
      {host::kTagDone, 0},
  };
  uint32_t rc = host::call_slot<uint32_t>(a, kTaskRegister, tags);
  std::printf("task registered through the first opener: %s (opener base %s)\n",
              rc == 0 ? "yes" : "no", my_base == first ? "handed back" : "missing");

  // The first opener installs allocation hooks; the second keeps the pool allocator.
  int hooked = host::call_slot<int>(a, kSetMemFunctions, &counting_malloc,
                                    static_cast<CRYPTO_realloc_fn>(nullptr), &counting_free);
  void* pa = host::call_slot<void*>(a, kMalloc, size_t{64}, __FILE__, __LINE__);
  void* pb = host::call_slot<void*>(b, kMalloc, size_t{64}, __FILE__, __LINE__);
  int late = host::call_slot<int>(b, kSetMemFunctions, &counting_malloc,
                                  static_cast<CRYPTO_realloc_fn>(nullptr), &counting_free);
  std::printf("first opener: hooks installed %d, allocation went through the hook %d time(s)\n",
              hooked, g_hook_calls);
  std::printf("second opener: allocated %p from its own pool; hooks refused after that: %s\n", pb,
              late == 0 ? "yes" : "no");
  host::call_slot<void>(a, kFree, pa, __FILE__, __LINE__);
  host::call_slot<void>(b, kFree, pb, __FILE__, __LINE__);
  void* leaked = host::call_slot<void*>(b, kMalloc, size_t{128}, __FILE__, __LINE__);
  std::printf("second opener keeps a block at %p; closing the opener returns it with its pool\n",
              leaked);

  host::call_slot<uint32_t>(a, kTaskRelease);
  image->close(first);
  image->close(second);
  void* seglist = image->expunge();
  std::printf("closed both openers; live pools now %d; image %s\n", host::fake::live_pools(),
              seglist ? "unloaded" : "still loaded");
  return seglist ? 0 : 1;
}
