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
#include "tessrel/interface_calls.h"

// The interface the calls by name go through: the first opener's.
TessrelIFace* ITessrel = nullptr;

namespace {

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
  // The interface structure lies over each opener's main interface.
  ITessrel = reinterpret_cast<TessrelIFace*>(host::Image::main_interface(first));
  TessrelIFace* b = reinterpret_cast<TessrelIFace*>(host::Image::main_interface(second));

  int32_t task_errno = 0;
  host::Library* my_base = nullptr;
  const TessrelTagItem tags[] = {
      {TESSREL_TAG_ERRNO_PTR, reinterpret_cast<uintptr_t>(&task_errno)},
      {TESSREL_TAG_OUT_OPENER_BASE, reinterpret_cast<uintptr_t>(&my_base)},
      {TESSREL_TAG_DONE, 0},
  };
  uint32_t rc = ITessrel->task_register(ITessrel, tags);
  std::printf("task registered through the first opener: %s (opener base %s)\n",
              rc == 0 ? "yes" : "no", my_base == first ? "handed back" : "missing");

  // The first opener installs allocation hooks; the second keeps the pool allocator. The second
  // opener's calls name its member in parentheses, which keeps the call-by-name macro out.
  int hooked = CRYPTO_set_mem_functions(&counting_malloc, &counting_realloc, &counting_free);
  void* pa = CRYPTO_malloc(64, __FILE__, __LINE__);
  void* pb = (b->CRYPTO_malloc)(b, 64, __FILE__, __LINE__);
  int late = (b->CRYPTO_set_mem_functions)(b, &counting_malloc, nullptr, &counting_free);
  std::printf("first opener: hooks installed %d, allocation went through the hook: %s\n", hooked,
              g_hook_calls > 0 ? "yes" : "no");
  std::printf("second opener: allocated %p from its own pool; hooks refused after that: %s\n", pb,
              late == 0 ? "yes" : "no");
  CRYPTO_free(pa, __FILE__, __LINE__);
  (b->CRYPTO_free)(b, pb, __FILE__, __LINE__);
  void* leaked = (b->CRYPTO_malloc)(b, 128, __FILE__, __LINE__);
  std::printf("second opener keeps a block at %p; closing the opener returns it with its pool\n",
              leaked);

  // Big numbers: a product of two 30-digit numbers, printed in decimal.
  BN_CTX* bn_ctx = BN_CTX_new();
  BIGNUM* x = nullptr;
  BIGNUM* y = BN_new();
  BN_dec2bn(&x, "123456789012345678901234567890");
  BN_mul(y, x, x, bn_ctx);
  char* product = BN_bn2dec(y);
  std::printf("123456789012345678901234567890^2 = %s\n", product);
  CRYPTO_free(product, __FILE__, __LINE__);

  // A failure lands on the task's error queue and reads back in the library's text form.
  BIGNUM* zero = BN_new();
  int divided = BN_div(y, nullptr, x, zero, bn_ctx);
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  std::printf("division by zero: result %d, queued %s\n", divided, text);
  for (BIGNUM* n : {x, y, zero}) BN_free(n);
  BN_CTX_free(bn_ctx);

  // AES-128 on the example of FIPS 197 appendix C.1, with the routines the capability word picks.
  unsigned char key[16], block[16], out[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<unsigned char>(i);
    block[i] = static_cast<unsigned char>(i * 0x11);
  }
  AES_KEY aes;
  AES_set_encrypt_key(key, 128, &aes);
  AES_encrypt(block, out, &aes);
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
    } else if (EVP_Q_digest(nullptr, digest_name, nullptr, data.data(), data.size(), md, &mdlen) !=
               1) {
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      std::fprintf(stderr, "cannot digest with %s: %s\n", digest_name, text);
      digest_failed = 1;
    } else {
      std::printf("%s(%s)= ", digest_name, file_name);
      for (size_t i = 0; i < mdlen; ++i) std::printf("%02x", md[i]);
      std::printf("\n");
    }
  }

  ITessrel->task_release(ITessrel);
  image->close(first);
  image->close(second);
  void* seglist = image->expunge();
  std::printf("closed both openers; live pools now %d; image %s\n", host::fake::live_pools(),
              seglist ? "unloaded" : "still loaded");
  return seglist && !digest_failed ? 0 : 1;
}
