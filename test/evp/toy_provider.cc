#include "toy_provider.h"

#include <cstring>

#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"

namespace evptest {

ToyCounters g_toy;

namespace {

struct ToyCtx {
  uint32_t count;
  uint32_t h;
  size_t xoflen;
  uint32_t stream;  // the squeeze generator, once started
  bool squeezing;
};

void absorb(ToyCtx* c, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) c->h = c->h * 31 + p[i];
  c->count += static_cast<uint32_t>(n);
}

void put32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The output stream of the extendable-output digest: a linear congruential generator seeded by
// the absorbed state, one byte per step.
uint8_t next_byte(uint32_t* s) {
  *s = *s * 1103515245u + 12345u;
  return static_cast<uint8_t>(*s >> 16);
}

void* toy_newctx(void*) {
  ++g_toy.newctx;
  return new ToyCtx{};
}
void toy_freectx(void* c) {
  ++g_toy.freectx;
  delete static_cast<ToyCtx*>(c);
}
void* toy_dupctx(void* c) {
  ++g_toy.dupctx;
  ++g_toy.newctx;
  return new ToyCtx(*static_cast<ToyCtx*>(c));
}
int toy_init(void* c, const TSRL_PARAM params[]) {
  ++g_toy.inits;
  auto* t = static_cast<ToyCtx*>(c);
  const size_t xoflen = t->xoflen;
  *t = ToyCtx{};
  t->xoflen = xoflen;
  if (params != nullptr)
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "xoflen"))
      return TSRL_PARAM_get_size_t(p, &t->xoflen);
  return 1;
}
int toy_update(void* c, const unsigned char* in, size_t n) {
  absorb(static_cast<ToyCtx*>(c), in, n);
  return 1;
}
int toy_final(void* c, unsigned char* out, size_t* outl, size_t outsz) {
  g_toy.last_final_size = outsz;
  if (outsz < 8) return 0;
  auto* t = static_cast<ToyCtx*>(c);
  put32(out, t->count);
  put32(out + 4, t->h);
  *outl = 8;
  return 1;
}

int get_consts(TSRL_PARAM params[], size_t block, size_t size, int xof) {
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "blocksize")) && !TSRL_PARAM_set_size_t(p, block)) return 0;
  if ((p = TSRL_PARAM_locate(params, "size")) && !TSRL_PARAM_set_size_t(p, size)) return 0;
  if ((p = TSRL_PARAM_locate(params, "xof")) && !TSRL_PARAM_set_int(p, xof)) return 0;
  if ((p = TSRL_PARAM_locate(params, "algid-absent")) && !TSRL_PARAM_set_int(p, 1)) return 0;
  return 1;
}
int toy_get_params(TSRL_PARAM params[]) { return get_consts(params, 16, 8, 0); }
int toy_no_params(TSRL_PARAM[]) { return 0; }

const TSRL_PARAM kGettable[] = {
    {"blocksize", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
    {"size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
    {"xof", TSRL_PARAM_INTEGER, nullptr, sizeof(int), 0},
    {"algid-absent", TSRL_PARAM_INTEGER, nullptr, sizeof(int), 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* toy_gettable(void*) { return kGettable; }

// The extendable-output digest.
int xof_get_params(TSRL_PARAM params[]) { return get_consts(params, 16, 0, 1); }
int xof_final(void* c, unsigned char* out, size_t* outl, size_t outsz) {
  g_toy.last_final_size = outsz;
  auto* t = static_cast<ToyCtx*>(c);
  uint32_t s = t->h ^ t->count;
  for (size_t i = 0; i < outsz; ++i) out[i] = next_byte(&s);
  *outl = outsz;
  return 1;
}
int xof_squeeze(void* c, unsigned char* out, size_t* outl, size_t outsz) {
  auto* t = static_cast<ToyCtx*>(c);
  if (!t->squeezing) {
    t->stream = t->h ^ t->count;
    t->squeezing = true;
  }
  for (size_t i = 0; i < outsz; ++i) out[i] = next_byte(&t->stream);
  *outl = outsz;
  return 1;
}
int xof_set_ctx_params(void* c, const TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "xoflen");
  return p == nullptr || TSRL_PARAM_get_size_t(p, &static_cast<ToyCtx*>(c)->xoflen);
}
int xof_get_ctx_params(void* c, TSRL_PARAM params[]) {
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "size")) &&
      !TSRL_PARAM_set_size_t(p, static_cast<ToyCtx*>(c)->xoflen))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "micalg"))) {
    g_toy.last_micalg_room = p->data_size;
    if (!TSRL_PARAM_set_utf8_string(p, "toy-mic")) return 0;
  }
  return 1;
}
const TSRL_PARAM kXofCtxParams[] = {
    {"xoflen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, 0},
    {"size", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 0, 0},
    {"micalg", TSRL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* xof_ctx_params(void*, void*) { return kXofCtxParams; }

#define FN(f) reinterpret_cast<void (*)()>(f)
// The first entry of an id counts: the second init and final must never be called.
const TSRL_DISPATCH kSum[] = {
    {TSRL_FUNC_DIGEST_NEWCTX, FN(toy_newctx)},
    {TSRL_FUNC_DIGEST_INIT, FN(toy_init)},
    {TSRL_FUNC_DIGEST_UPDATE, FN(toy_update)},
    {TSRL_FUNC_DIGEST_FINAL, FN(toy_final)},
    {TSRL_FUNC_DIGEST_FREECTX, FN(toy_freectx)},
    {TSRL_FUNC_DIGEST_DUPCTX, FN(toy_dupctx)},
    {TSRL_FUNC_DIGEST_GET_PARAMS, FN(toy_get_params)},
    {TSRL_FUNC_DIGEST_GETTABLE_PARAMS, FN(toy_gettable)},
    {TSRL_FUNC_DIGEST_INIT, FN(toy_no_params)},
    {TSRL_FUNC_DIGEST_FINAL, FN(toy_no_params)},
    {999, FN(toy_no_params)},
    {0, nullptr},
};
const TSRL_DISPATCH kXof[] = {
    {TSRL_FUNC_DIGEST_NEWCTX, FN(toy_newctx)},
    {TSRL_FUNC_DIGEST_INIT, FN(toy_init)},
    {TSRL_FUNC_DIGEST_UPDATE, FN(toy_update)},
    {TSRL_FUNC_DIGEST_FINAL, FN(xof_final)},
    {TSRL_FUNC_DIGEST_SQUEEZE, FN(xof_squeeze)},
    {TSRL_FUNC_DIGEST_FREECTX, FN(toy_freectx)},
    {TSRL_FUNC_DIGEST_DUPCTX, FN(toy_dupctx)},
    {TSRL_FUNC_DIGEST_GET_PARAMS, FN(xof_get_params)},
    {TSRL_FUNC_DIGEST_SET_CTX_PARAMS, FN(xof_set_ctx_params)},
    {TSRL_FUNC_DIGEST_GET_CTX_PARAMS, FN(xof_get_ctx_params)},
    {TSRL_FUNC_DIGEST_SETTABLE_CTX_PARAMS, FN(xof_ctx_params)},
    {TSRL_FUNC_DIGEST_GETTABLE_CTX_PARAMS, FN(xof_ctx_params)},
    {0, nullptr},
};
const TSRL_DISPATCH kNoDup[] = {
    {TSRL_FUNC_DIGEST_NEWCTX, FN(toy_newctx)},
    {TSRL_FUNC_DIGEST_INIT, FN(toy_init)},
    {TSRL_FUNC_DIGEST_UPDATE, FN(toy_update)},
    {TSRL_FUNC_DIGEST_FINAL, FN(toy_final)},
    {TSRL_FUNC_DIGEST_FREECTX, FN(toy_freectx)},
    {TSRL_FUNC_DIGEST_GET_PARAMS, FN(toy_get_params)},
    {0, nullptr},
};
// Init, update and final without a context to run them on.
const TSRL_DISPATCH kThree[] = {
    {TSRL_FUNC_DIGEST_INIT, FN(toy_init)},
    {TSRL_FUNC_DIGEST_UPDATE, FN(toy_update)},
    {TSRL_FUNC_DIGEST_FINAL, FN(toy_final)},
    {0, nullptr},
};
const TSRL_DISPATCH kNoConst[] = {
    {TSRL_FUNC_DIGEST_NEWCTX, FN(toy_newctx)},
    {TSRL_FUNC_DIGEST_INIT, FN(toy_init)},
    {TSRL_FUNC_DIGEST_UPDATE, FN(toy_update)},
    {TSRL_FUNC_DIGEST_FINAL, FN(toy_final)},
    {TSRL_FUNC_DIGEST_FREECTX, FN(toy_freectx)},
    {TSRL_FUNC_DIGEST_GET_PARAMS, FN(toy_no_params)},
    {0, nullptr},
};

const TSRL_ALGORITHM kToyDigests[] = {
    {"TOY-SUM:TOYSUM", "provider=toy,fips=yes", kSum, "toy sum"},
    {"TOY-XOF", "provider=toy", kXof, nullptr},
    {"TOY-NODUP", "provider=toy", kNoDup, nullptr},
    {"TOY-THREE", "provider=toy", kThree, nullptr},
    {"TOY-NOCONST", "provider=toy", kNoConst, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kToy2Digests[] = {
    {"TOY-OTHER:TOY-SUM", "provider=toy2", kSum, "toy sum, second provider"},
    {nullptr, nullptr, nullptr, nullptr},
};

const TSRL_ALGORITHM* toy_query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  return operation_id == TSRL_OP_DIGEST ? kToyDigests : nullptr;
}
const TSRL_ALGORITHM* toy2_query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  return operation_id == TSRL_OP_DIGEST ? kToy2Digests : nullptr;
}
void teardown(void*) {}

const TSRL_DISPATCH kToyDispatch[] = {
    {TSRL_FUNC_PROVIDER_TEARDOWN, FN(teardown)},
    {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(toy_query)},
    {0, nullptr},
};
const TSRL_DISPATCH kToy2Dispatch[] = {
    {TSRL_FUNC_PROVIDER_TEARDOWN, FN(teardown)},
    {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(toy2_query)},
    {0, nullptr},
};
#undef FN

}  // namespace

std::vector<uint8_t> toy_sum(const uint8_t* data, size_t len) {
  ToyCtx c{};
  absorb(&c, data, len);
  std::vector<uint8_t> out(8);
  put32(out.data(), c.count);
  put32(out.data() + 4, c.h);
  return out;
}

std::vector<uint8_t> toy_xof(const uint8_t* data, size_t len, size_t n) {
  ToyCtx c{};
  absorb(&c, data, len);
  uint32_t s = c.h ^ c.count;
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = next_byte(&s);
  return out;
}

int toy_provider_init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out,
                      void** provctx) {
  *out = kToyDispatch;
  *provctx = nullptr;
  return 1;
}

int toy2_provider_init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out,
                       void** provctx) {
  *out = kToy2Dispatch;
  *provctx = nullptr;
  return 1;
}

}  // namespace evptest
