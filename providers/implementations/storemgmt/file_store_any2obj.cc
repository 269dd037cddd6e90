// The loader's own decoders "obj": one DER or BER object, one Microsoft key blob or one PVK file,
// read whole and reported by their bytes, so that the store sees them even when no provider
// decoder makes a typed object of them.
#include <cstddef>

#include "internal/core_dispatch.h"
#include "internal/endecoder_common.h"
#include "internal/file_store.h"
#include "internal/mem.h"
#include "internal/provider_ctx.h"
#include "internal/pvk.h"
#include "internal/scope_exit.h"
#include "tessrel/buffer.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace {

// The store's object types reported here.
constexpr int kObjectUnknown = 0;
constexpr int kObjectKey = 2;
// The largest key-blob or PVK body read: a header cannot make the loader allocate more.
constexpr size_t kMaxBody = 102400;
// A blob body holds at least bitlen / 8 bytes, so a longer bit length is over the cap anyway and
// is refused before the body length is computed (whose 32-bit formula it would overflow).
constexpr unsigned kMaxBlobBits = 8 * kMaxBody;

void* any2obj_newctx(void* provctx) { return provctx; }

void any2obj_freectx(void*) {}

int any2obj_report(int type, const void* data, size_t len, TSRL_CALLBACK* data_cb,
                   void* data_cbarg) {
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_int("type", &type),
      TSRL_PARAM_construct_octet_string("data", const_cast<void*>(data), len),
      TSRL_PARAM_construct_end(),
  };
  return data_cb(params, data_cbarg);
}

int der2obj_decode(void* provctx, TSRL_CORE_BIO* cin, int, TSRL_CALLBACK* data_cb, void* data_cbarg,
                   TSRL_PASSPHRASE_CALLBACK*, void*) {
  unsigned char* der = nullptr;
  long len = 0;
  // Input that is not DER is no error of this decoder's.
  ERR_set_mark();
  const int ok = tsrl_read_der(static_cast<PROV_CTX*>(provctx), cin, &der, &len);
  (void)ERR_pop_to_mark();
  if (!ok) return 1;
  // The object may be a private key: its bytes are wiped with the buffer.
  auto free_der = tsrl::scope_exit([&] { TSRL_clear_free(der, static_cast<size_t>(len)); });
  return any2obj_report(kObjectUnknown, der, static_cast<size_t>(len), data_cb, data_cbarg);
}

// Reads exactly n bytes at offset `at` of the buffer, growing it first; false for a short read.
// A failed growth is recorded and reported through *grow_failed.
bool read_into(BIO* in, BUF_MEM* mem, size_t at, size_t n, bool* grow_failed) {
  if (BUF_MEM_grow_clean(mem, at + n) == 0) {
    *grow_failed = true;
    return false;
  }
  size_t got = 0;
  return BIO_read_ex(in, mem->data + at, n, &got) == 1 && got == n;
}

// The body length behind a header, or 0 when the header is refused or claims too much.
using BodyLength = size_t (*)(const unsigned char* header);

size_t msblob_body(const unsigned char* header) {
  const unsigned char* p = header;
  unsigned int magic = 0, bitlen = 0;
  int isdss = -1, ispub = -1;
  if (tsrl_do_blob_header(&p, kMsBlobHeaderLength, &magic, &bitlen, &isdss, &ispub) <= 0 ||
      bitlen > kMaxBlobBits)
    return 0;
  const size_t body = tsrl_blob_length(bitlen, isdss, ispub);
  return body <= kMaxBody ? body : 0;
}

size_t pvk_body(const unsigned char* header) {
  const unsigned char* p = header;
  unsigned int saltlen = 0, keylen = 0;
  if (tsrl_do_PVK_header(&p, kPvkHeaderLength, 0, &saltlen, &keylen) != 1) return 0;
  const size_t body = static_cast<size_t>(saltlen) + keylen;
  return body <= kMaxBody ? body : 0;
}

// One header and its body read whole and reported as a key object.
template <size_t HeaderLength, BodyLength Body>
int blob2obj_decode(void* provctx, TSRL_CORE_BIO* cin, int, TSRL_CALLBACK* data_cb,
                    void* data_cbarg, TSRL_PASSPHRASE_CALLBACK*, void*) {
  BIO* in = tsrl_prov_bio_from_core(static_cast<PROV_CTX*>(provctx), cin);
  if (in == nullptr) return 0;
  auto free_in = tsrl::scope_exit([&] { BIO_free(in); });
  BUF_MEM* mem = BUF_MEM_new();
  if (mem == nullptr) {
    ERR_raise(ERR_LIB_PEM, ERR_R_BUF_LIB);
    return 0;
  }
  // A private key's body is wiped with the buffer.
  auto free_mem = tsrl::scope_exit([&] {
    TSRL_clear_free(mem->data, mem->max);
    TSRL_free(mem);
  });
  bool grow_failed = false;
  bool have = false;
  ERR_set_mark();
  if (read_into(in, mem, 0, HeaderLength, &grow_failed)) {
    const size_t body = Body(reinterpret_cast<const unsigned char*>(mem->data));
    have = body != 0 && read_into(in, mem, HeaderLength, body, &grow_failed);
  }
  (void)ERR_pop_to_mark();
  if (grow_failed) {
    ERR_raise(ERR_LIB_PEM, ERR_R_BUF_LIB);
    return 0;
  }
  if (!have) return 1;
  return any2obj_report(kObjectKey, mem->data, mem->length, data_cb, data_cbarg);
}

template <auto Decode>
const TSRL_DISPATCH kAny2Obj[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_NEWCTX, any2obj_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_FREECTX, any2obj_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DECODE, Decode),
    {0, nullptr},
};

}  // namespace

const TSRL_ALGORITHM tsrl_file_store_any2obj_algorithms[] = {
    {"obj", "input=DER", kAny2Obj<der2obj_decode>, nullptr},
    {"obj", "input=MSBLOB", kAny2Obj<blob2obj_decode<kMsBlobHeaderLength, msblob_body>>, nullptr},
    {"obj", "input=PVK", kAny2Obj<blob2obj_decode<kPvkHeaderLength, pvk_body>>, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
