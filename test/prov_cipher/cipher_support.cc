/*
 * Lets the cipher tests call a provider's functions straight from its dispatch table. Dispatch
 * files the table's pointers by function id, and Ctx creates a cipher context with them, calls
 * through them and frees the context at the end. Parameter helpers wrap one value in a terminated
 * array and go through set_params or get_params. After an init, run feeds a message through update
 * in the pieces it is given and finishes it, with split_patterns supplying the pieces. last_reason
 * reports the latest error, and aes_table finds an AES table by mode and key length.
 */
#include "cipher_support.h"

#include "tessrel/err.h"

namespace tsrl::test::cipher {

Dispatch::Dispatch(const TSRL_DISPATCH* table) {
  // An id of 0 ends the table. Ids above 14 are skipped, which keeps the index within the slots
  // used here.
  for (const TSRL_DISPATCH* d = table; d->function_id != 0; ++d)
    if (d->function_id > 0 && d->function_id < 15) fns_[d->function_id] = d->function;
}

// The table holds untyped pointers, so the type given to get must match the real function's
// signature; the compiler cannot check it.
Ctx::Ctx(const TSRL_DISPATCH* table, void* provctx) : fns_(table) {
  ctx_ = fns_.get<void* (*)(void*)>(kCipherFuncNewctx)(provctx);
}

// The unused int selects this constructor, which asks the provider for a duplicate. The result is
// a context of its own, freed separately from the source.
Ctx::Ctx(const Ctx& src, int) : fns_(src.fns_) {
  ctx_ = fns_.get<void* (*)(void*)>(kCipherFuncDupctx)(src.ctx_);
}

Ctx::~Ctx() { fns_.get<void (*)(void*)>(kCipherFuncFreectx)(ctx_); }

// A null key or iv is passed on as a null pointer with length 0, which is how tests keep the key
// they set earlier.
int Ctx::init(bool enc, const Bytes* key, const Bytes* iv, const TSRL_PARAM* params) {
  using Init =
      int (*)(void*, const unsigned char*, size_t, const unsigned char*, size_t, const TSRL_PARAM*);
  auto fn = fns_.get<Init>(enc ? kCipherFuncEncryptInit : kCipherFuncDecryptInit);
  return fn(ctx_, key ? key->data() : nullptr, key ? key->size() : 0, iv ? iv->data() : nullptr,
            iv ? iv->size() : 0, params);
}

int Ctx::update(unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in,
                size_t inl) {
  using Update = int (*)(void*, unsigned char*, size_t*, size_t, const unsigned char*, size_t);
  return fns_.get<Update>(kCipherFuncUpdate)(ctx_, out, outl, outsize, in, inl);
}

int Ctx::final(unsigned char* out, size_t* outl, size_t outsize) {
  using Final = int (*)(void*, unsigned char*, size_t*, size_t);
  return fns_.get<Final>(kCipherFuncFinal)(ctx_, out, outl, outsize);
}

int Ctx::cipher(unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in,
                size_t inl) {
  using Cipher = int (*)(void*, unsigned char*, size_t*, size_t, const unsigned char*, size_t);
  return fns_.get<Cipher>(kCipherFuncCipher)(ctx_, out, outl, outsize, in, inl);
}

int Ctx::get_params(TSRL_PARAM* p) {
  return fns_.get<int (*)(void*, TSRL_PARAM*)>(kCipherFuncGetCtxParams)(ctx_, p);
}

int Ctx::set_params(const TSRL_PARAM* p) {
  return fns_.get<int (*)(void*, const TSRL_PARAM*)>(kCipherFuncSetCtxParams)(ctx_, p);
}

int Ctx::set_uint(const char* key, unsigned int v) {
  TSRL_PARAM p[] = {TSRL_PARAM_construct_uint(key, &v), TSRL_PARAM_construct_end()};
  return set_params(p);
}

int Ctx::set_size(const char* key, size_t v) {
  TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t(key, &v), TSRL_PARAM_construct_end()};
  return set_params(p);
}

int Ctx::set_octets(const char* key, const Bytes& v) {
  TSRL_PARAM p[] = {
      TSRL_PARAM_construct_octet_string(key, const_cast<unsigned char*>(v.data()), v.size()),
      TSRL_PARAM_construct_end()};
  return set_params(p);
}

bool Ctx::get_size(const char* key, size_t* v) {
  TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t(key, v), TSRL_PARAM_construct_end()};
  return get_params(p) == 1;
}

// Shrinks the result to the size the getter reported. If it succeeded without touching the entry,
// v stays at size zero bytes.
bool Ctx::get_octets(const char* key, Bytes* v, size_t size) {
  v->assign(size, 0);
  TSRL_PARAM p[] = {TSRL_PARAM_construct_octet_string(key, v->data(), size),
                    TSRL_PARAM_construct_end()};
  if (get_params(p) != 1) return false;
  if (p[0].return_size != TSRL_PARAM_UNMODIFIED) v->resize(p[0].return_size);
  return true;
}

int Ctx::run(const Bytes& in, Bytes& out, const std::vector<size_t>& cuts) {
  // The 32 extra bytes leave room for a padding block. If a call fails, out keeps this full size,
  // so its contents count only when 1 is returned.
  out.assign(in.size() + 32, 0);
  size_t pos = 0, written = 0;
  // Input and output positions advance separately, because a block mode may hold bytes back and
  // write them in a later piece.
  auto piece = [&](size_t n) {
    size_t outl = 0;
    if (!update(out.data() + written, &outl, out.size() - written, in.data() + pos, n)) return 0;
    pos += n;
    written += outl;
    return 1;
  };
  for (size_t c : cuts) {
    // The first cut that does not fit ends the pattern, and what is left goes in as one piece. For
    // 20 bytes and 5, 11, 16, 3 the pieces are 5, 11 and 4.
    if (c > in.size() - pos) break;
    if (!piece(c)) return 0;
  }
  if (pos < in.size() && !piece(in.size() - pos)) return 0;
  size_t outl = 0;
  if (!final(out.data() + written, &outl, out.size() - written)) return 0;
  out.resize(written + outl);
  return 1;
}

std::vector<std::vector<size_t>> split_patterns(size_t len) {
  // The empty pattern stands for the whole message in one update.
  std::vector<std::vector<size_t>> out = {{}};
  out.push_back(std::vector<size_t>(len, 1));  // byte by byte
  for (size_t first : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{32}})
    if (first < len) out.push_back({first});
  out.push_back({0, 16, 0, 16});        // empty updates between whole blocks
  out.push_back({5, 11, 16, 3});        // partial blocks completed exactly
  out.push_back({7, 25, 1});            // crossing two boundaries
  out.push_back({16, 16, 16, 16, 16});  // block by block (the last held back)
  return out;
}

// Reads the newest error and then clears the queue, so a second call returns 0 unless something
// has failed since.
int last_reason() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return e == 0 ? 0 : ERR_GET_REASON(e);
}

}  // namespace tsrl::test::cipher

#include "internal/ciphers_aes.h"

namespace tsrl::test::cipher {

// An unknown mode gives null. Key lengths other than 16 and 24 select the 256-bit table.
const TSRL_DISPATCH* aes_table(const std::string& mode, size_t keylen) {
  struct Row {
    const char* mode;
    const TSRL_DISPATCH* t128;
    const TSRL_DISPATCH* t192;
    const TSRL_DISPATCH* t256;
  };
#define ROW(m, s) \
  { m, tsrl_aes128##s##_functions, tsrl_aes192##s##_functions, tsrl_aes256##s##_functions }
  static const Row kRows[] = {ROW("ECB", ecb),   ROW("CBC", cbc), ROW("CBC-CTS", cbc_cts),
                              ROW("OFB", ofb),   ROW("CFB", cfb), ROW("CFB1", cfb1),
                              ROW("CFB8", cfb8), ROW("CTR", ctr), ROW("GCM", gcm),
                              ROW("CCM", ccm)};
#undef ROW
  for (const Row& r : kRows)
    if (mode == r.mode) return keylen == 16 ? r.t128 : keylen == 24 ? r.t192 : r.t256;
  return nullptr;
}

}  // namespace tsrl::test::cipher
