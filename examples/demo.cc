// Demonstration: a program opens the library image through the host loader, registers its task,
// and shows that two openers keep separate state while allocating from their own pools. Given a
// digest name and a file ("tessrel_demo SHA256 README.md"), it also prints the file's digest.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/fake.h"
#include "host/loader.h"
#include "tessrel/aes.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"

namespace {

// Main-interface slots the demonstration calls.
constexpr uint32_t kTaskRegister = 5;
constexpr uint32_t kTaskRelease = 7;
constexpr uint32_t kSetMemFunctions = 565;
constexpr uint32_t kMalloc = 577;
constexpr uint32_t kFree = 578;
constexpr uint32_t kBnCtxNew = 357;
constexpr uint32_t kBnCtxFree = 359;
constexpr uint32_t kBnNew = 369;
constexpr uint32_t kBnMul = 382;
constexpr uint32_t kBnDiv = 384;
constexpr uint32_t kBnFree = 404;
constexpr uint32_t kBnBn2dec = 425;
constexpr uint32_t kBnDec2bn = 427;
constexpr uint32_t kErrGetError = 663;
constexpr uint32_t kErrErrorStringN = 674;
constexpr uint32_t kAesSetEncryptKey = 2248;
constexpr uint32_t kAesEncrypt = 2250;
constexpr uint32_t kEvpQDigest = 6320;

int g_hook_calls = 0;

// Reads a whole file through stdio, whose failures (a directory gives EISDIR) are results
// rather than exceptions; null on success, else the reason.
const char* read_whole(const char* name, std::vector<char>* data) {
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return std::strerror(errno);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (!failed) return nullptr;
  return std::strerror(err != 0 ? err : EIO);
}

void* counting_malloc(size_t n, const char*, int) {
  ++g_hook_calls;
  return std::malloc(n);
}
// A replacement allocator replaces all three primitives: blocks must go back where they came from.
void* counting_realloc(void* p, size_t n, const char*, int) {
  if (!p) return counting_malloc(n, nullptr, 0);
  void* q = std::realloc(p, n);
  return q;
}
void counting_free(void* p, const char*, int) { std::free(p); }

}  // namespace

int main(int argc, char** argv) {
  // One argument names the image; two name a digest and a file to hash.
  const char* path = argc == 2 ? argv[1] : TESSREL_IMAGE_PATH;
  const char* digest_name = argc == 3 ? argv[1] : nullptr;
  const char* file_name = argc == 3 ? argv[2] : nullptr;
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
  int hooked = host::call_slot<int>(a, kSetMemFunctions, &counting_malloc, &counting_realloc,
                                    &counting_free);
  void* pa = host::call_slot<void*>(a, kMalloc, size_t{64}, __FILE__, __LINE__);
  void* pb = host::call_slot<void*>(b, kMalloc, size_t{64}, __FILE__, __LINE__);
  int late = host::call_slot<int>(b, kSetMemFunctions, &counting_malloc,
                                  static_cast<CRYPTO_realloc_fn>(nullptr), &counting_free);
  std::printf("first opener: hooks installed %d, allocation went through the hook: %s\n", hooked,
              g_hook_calls > 0 ? "yes" : "no");
  std::printf("second opener: allocated %p from its own pool; hooks refused after that: %s\n", pb,
              late == 0 ? "yes" : "no");
  host::call_slot<void>(a, kFree, pa, __FILE__, __LINE__);
  host::call_slot<void>(b, kFree, pb, __FILE__, __LINE__);
  void* leaked = host::call_slot<void*>(b, kMalloc, size_t{128}, __FILE__, __LINE__);
  std::printf("second opener keeps a block at %p; closing the opener returns it with its pool\n",
              leaked);

  // Big numbers: a product of two 30-digit numbers, printed in decimal.
  BN_CTX* bn_ctx = host::call_slot<BN_CTX*>(a, kBnCtxNew);
  BIGNUM* x = nullptr;
  BIGNUM* y = host::call_slot<BIGNUM*>(a, kBnNew);
  host::call_slot<int>(a, kBnDec2bn, &x, "123456789012345678901234567890");
  host::call_slot<int>(a, kBnMul, y, x, x, bn_ctx);
  char* product = host::call_slot<char*>(a, kBnBn2dec, y);
  std::printf("123456789012345678901234567890^2 = %s\n", product);
  host::call_slot<void>(a, kFree, static_cast<void*>(product), __FILE__, __LINE__);

  // A failure lands on the task's error queue and reads back in the library's text form.
  BIGNUM* zero = host::call_slot<BIGNUM*>(a, kBnNew);
  int divided = host::call_slot<int>(a, kBnDiv, y, static_cast<BIGNUM*>(nullptr), x, zero, bn_ctx);
  char text[256];
  host::call_slot<void>(a, kErrErrorStringN, host::call_slot<unsigned long>(a, kErrGetError), text,
                        sizeof text);
  std::printf("division by zero: result %d, queued %s\n", divided, text);
  for (BIGNUM* n : {x, y, zero}) host::call_slot<void>(a, kBnFree, n);
  host::call_slot<void>(a, kBnCtxFree, bn_ctx);

  // AES-128 on the example of FIPS 197 appendix C.1, with the routines the capability word picks.
  unsigned char key[16], block[16], out[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<unsigned char>(i);
    block[i] = static_cast<unsigned char>(i * 0x11);
  }
  AES_KEY aes;
  host::call_slot<int>(a, kAesSetEncryptKey, static_cast<const unsigned char*>(key), 128, &aes);
  host::call_slot<void>(a, kAesEncrypt, static_cast<const unsigned char*>(block), out,
                        static_cast<const AES_KEY*>(&aes));
  std::printf("AES-128(000102...0f, 00112233...ff) = ");
  for (unsigned char c : out) std::printf("%02x", c);
  std::printf("\n");

  // The digest of a file through the provider digest of the name given.
  int digest_failed = 0;
  if (digest_name != nullptr) {
    std::vector<char> data;
    unsigned char md[64];
    size_t mdlen = 0;
    if (const char* why_not = read_whole(file_name, &data); why_not != nullptr) {
      std::fprintf(stderr, "cannot read %s: %s\n", file_name, why_not);
      digest_failed = 1;
    } else if (host::call_slot<int>(a, kEvpQDigest, static_cast<TSRL_LIB_CTX*>(nullptr),
                                    digest_name, static_cast<const char*>(nullptr),
                                    static_cast<const void*>(data.data()), data.size(), md,
                                    &mdlen) != 1) {
      host::call_slot<void>(a, kErrErrorStringN, host::call_slot<unsigned long>(a, kErrGetError),
                            text, sizeof text);
      std::fprintf(stderr, "cannot digest with %s: %s\n", digest_name, text);
      digest_failed = 1;
    } else {
      std::printf("%s(%s)= ", digest_name, file_name);
      for (size_t i = 0; i < mdlen; ++i) std::printf("%02x", md[i]);
      std::printf("\n");
    }
  }

  host::call_slot<uint32_t>(a, kTaskRelease);
  image->close(first);
  image->close(second);
  void* seglist = image->expunge();
  std::printf("closed both openers; live pools now %d; image %s\n", host::fake::live_pools(),
              seglist ? "unloaded" : "still loaded");
  return seglist && !digest_failed ? 0 : 1;
}
