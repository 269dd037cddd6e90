// The slot adapters of the main interface (see internal/slot_adapters.h). They run behind their
// slots' stubs, so the opener's data is current and its memory pool holds the records.
#include "internal/slot_adapters.h"

#include <cstdint>
#include <type_traits>
#include <utility>

#include "internal/runtime.h"
#include "internal/scope_exit.h"

namespace {

// One argument of a record: pointers, integers and sizes alike take a machine word.
using Word = uintptr_t;

template <typename T>
Word to_word(T v) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<Word>(v);
  else
    return static_cast<Word>(v);  // a negative int keeps its value modulo the word
}

template <typename T>
T from_word(Word w) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(w);
  else
    return static_cast<T>(w);
}

// The record of a function's trailing arguments T..., word i holding argument i.
template <typename... T>
struct ArgRecord {
  static void* make(T... args) {
    auto* words = static_cast<Word*>(tsrl::cmt::malloc(sizeof(Word) * sizeof...(T)));
    if (words == nullptr) return nullptr;
    size_t i = 0;
    ((words[i++] = to_word(args)), ...);
    return words;
  }

  // Calls fn with the leading arguments and the record's words; the record is consumed.
  template <typename F, typename... L>
  static auto call(F fn, void* record, L... lead) {
    using R = decltype(fn(lead..., std::declval<T>()...));
    if (record == nullptr) return R{};
    auto release = tsrl::scope_exit([record] { tsrl::cmt::free(record); });
    const auto* words = static_cast<const Word*>(record);
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return fn(lead..., from_word<T>(words[I])...);
    }
    (std::index_sequence_for<T...>{});
  }
};

// TSRL_HTTP_get: callback argument, buffer size, headers, expected content type, ASN.1 flag,
// maximum response length, time-out.
using HttpGetRecord = ArgRecord<void*, int, const TESSREL_STACK*, const char*, int, size_t, int>;
// TSRL_HTTP_transfer: callback argument, buffer size, headers, content type, request body,
// expected content type, ASN.1 flag, maximum response length, time-out, keep-alive flag.
using HttpTransferRecord = ArgRecord<void*, int, const TESSREL_STACK*, const char*, BIO*,
                                     const char*, int, size_t, int, int>;

// RSA_X931_derive_ex: the prime seeds Xp2, Xp, Xq1, Xq2, Xq, the public exponent and the
// generation callback.
using X931DeriveRecord = ArgRecord<const BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*,
                                   const BIGNUM*, const BIGNUM*, BN_GENCB*>;

// EVP_PBE_scrypt_ex: salt length, key buffer, key length, library context, property query. The
// salt length is the fourth parameter: it travels in the record so that no 64-bit cost
// parameter has to move between argument registers, and goes back between salt and N here.
using ScryptExRecord = ArgRecord<size_t, unsigned char*, size_t, TSRL_LIB_CTX*, const char*>;
// The context-less form's record (salt length, key buffer, key length), which no slot takes.
using ScryptRecord = ArgRecord<size_t, unsigned char*, size_t>;

// PKCS12_create_ex2: iteration counts of the encryption and the MAC, key type, library context,
// property query, bag callback and its argument.
using Pkcs12CreateRecord =
    ArgRecord<int, int, int, TSRL_LIB_CTX*, const char*, PKCS12_create_cb*, void*>;

void fill(TSRL_PARAM* rec, const TSRL_PARAM& p) {
  if (rec != nullptr) *rec = p;
}

}  // namespace

extern "C" {

void* TSRL_HTTP_get_args_new(void* arg, int buf_size, const TESSREL_STACK* headers,
                             const char* expected_content_type, int expect_asn1,
                             size_t max_resp_len, int timeout) {
  return HttpGetRecord::make(arg, buf_size, headers, expected_content_type, expect_asn1,
                             max_resp_len, timeout);
}

BIO* TSRL_HTTP_get_with_args(const char* url, const char* proxy, const char* no_proxy, BIO* bio,
                             BIO* rbio, TSRL_HTTP_bio_cb_t bio_update_fn, void* record) {
  return HttpGetRecord::call(TSRL_HTTP_get, record, url, proxy, no_proxy, bio, rbio, bio_update_fn);
}

void* TSRL_HTTP_transfer_args_new(void* arg, int buf_size, const TESSREL_STACK* headers,
                                  const char* content_type, BIO* req,
                                  const char* expected_content_type, int expect_asn1,
                                  size_t max_resp_len, int timeout, int keep_alive) {
  return HttpTransferRecord::make(arg, buf_size, headers, content_type, req, expected_content_type,
                                  expect_asn1, max_resp_len, timeout, keep_alive);
}

BIO* TSRL_HTTP_transfer_with_args(TSRL_HTTP_REQ_CTX** prctx, const char* server, const char* port,
                                  const char* path, int use_ssl, const char* proxy,
                                  const char* no_proxy, BIO* bio, BIO* rbio,
                                  TSRL_HTTP_bio_cb_t bio_update_fn, void* record) {
  return HttpTransferRecord::call(TSRL_HTTP_transfer, record, prctx, server, port, path, use_ssl,
                                  proxy, no_proxy, bio, rbio, bio_update_fn);
}

void* RSA_X931_derive_ex_args_new(const BIGNUM* Xp2, const BIGNUM* Xp, const BIGNUM* Xq1,
                                  const BIGNUM* Xq2, const BIGNUM* Xq, const BIGNUM* e,
                                  BN_GENCB* cb) {
  return X931DeriveRecord::make(Xp2, Xp, Xq1, Xq2, Xq, e, cb);
}

int RSA_X931_derive_ex_with_args(RSA* rsa, BIGNUM* p1, BIGNUM* p2, BIGNUM* q1, BIGNUM* q2,
                                 const BIGNUM* Xp1, void* record) {
  return X931DeriveRecord::call(RSA_X931_derive_ex, record, rsa, p1, p2, q1, q2, Xp1);
}

void* EVP_PBE_scrypt_ex_args_new(size_t saltlen, unsigned char* key, size_t keylen,
                                 TSRL_LIB_CTX* ctx, const char* propq) {
  return ScryptExRecord::make(saltlen, key, keylen, ctx, propq);
}

void* EVP_PBE_scrypt_args_new(size_t saltlen, unsigned char* key, size_t keylen) {
  return ScryptRecord::make(saltlen, key, keylen);
}

int EVP_PBE_scrypt_ex_with_args(const char* pass, size_t passlen, const unsigned char* salt,
                                uint64_t N, uint64_t r, uint64_t p, uint64_t maxmem, void* record) {
  const auto scrypt = [&](size_t saltlen, unsigned char* key, size_t keylen, TSRL_LIB_CTX* ctx,
                          const char* propq) {
    return EVP_PBE_scrypt_ex(pass, passlen, salt, saltlen, N, r, p, maxmem, key, keylen, ctx,
                             propq);
  };
  return ScryptExRecord::call(scrypt, record);
}

void* PKCS12_create_ex2_args_new(int iter, int mac_iter, int keytype, TSRL_LIB_CTX* ctx,
                                 const char* propq, PKCS12_create_cb* cb, void* cbarg) {
  return Pkcs12CreateRecord::make(iter, mac_iter, keytype, ctx, propq, cb, cbarg);
}

PKCS12* PKCS12_create_ex2_with_args(const char* pass, const char* name, EVP_PKEY* pkey, X509* cert,
                                    TESSREL_STACK* ca, int nid_key, int nid_cert, void* record) {
  return Pkcs12CreateRecord::call(PKCS12_create_ex2, record, pass, name, pkey, cert, ca, nid_key,
                                  nid_cert);
}

void TSRL_PARAM_construct_int_by_ptr(TSRL_PARAM* rec, const char* key, int* buf) {
  fill(rec, TSRL_PARAM_construct_int(key, buf));
}
void TSRL_PARAM_construct_uint_by_ptr(TSRL_PARAM* rec, const char* key, unsigned int* buf) {
  fill(rec, TSRL_PARAM_construct_uint(key, buf));
}
void TSRL_PARAM_construct_long_by_ptr(TSRL_PARAM* rec, const char* key, long* buf) {
  fill(rec, TSRL_PARAM_construct_long(key, buf));
}
void TSRL_PARAM_construct_ulong_by_ptr(TSRL_PARAM* rec, const char* key, unsigned long* buf) {
  fill(rec, TSRL_PARAM_construct_ulong(key, buf));
}
void TSRL_PARAM_construct_int32_by_ptr(TSRL_PARAM* rec, const char* key, int32_t* buf) {
  fill(rec, TSRL_PARAM_construct_int32(key, buf));
}
void TSRL_PARAM_construct_uint32_by_ptr(TSRL_PARAM* rec, const char* key, uint32_t* buf) {
  fill(rec, TSRL_PARAM_construct_uint32(key, buf));
}
void TSRL_PARAM_construct_int64_by_ptr(TSRL_PARAM* rec, const char* key, int64_t* buf) {
  fill(rec, TSRL_PARAM_construct_int64(key, buf));
}
void TSRL_PARAM_construct_uint64_by_ptr(TSRL_PARAM* rec, const char* key, uint64_t* buf) {
  fill(rec, TSRL_PARAM_construct_uint64(key, buf));
}
void TSRL_PARAM_construct_size_t_by_ptr(TSRL_PARAM* rec, const char* key, size_t* buf) {
  fill(rec, TSRL_PARAM_construct_size_t(key, buf));
}
// The platform's time value is a signed 32-bit count: data type 1, four bytes.
void TSRL_PARAM_construct_time_t_by_ptr(TSRL_PARAM* rec, const char* key, int32_t* buf) {
  fill(rec, TSRL_PARAM_construct_int32(key, buf));
}
void TSRL_PARAM_construct_BN_by_ptr(TSRL_PARAM* rec, const char* key, unsigned char* buf,
                                    size_t bsize) {
  fill(rec, TSRL_PARAM_construct_BN(key, buf, bsize));
}
void TSRL_PARAM_construct_double_by_ptr(TSRL_PARAM* rec, const char* key, double* buf) {
  fill(rec, TSRL_PARAM_construct_double(key, buf));
}
void TSRL_PARAM_construct_utf8_string_by_ptr(TSRL_PARAM* rec, const char* key, char* buf,
                                             size_t bsize) {
  fill(rec, TSRL_PARAM_construct_utf8_string(key, buf, bsize));
}
void TSRL_PARAM_construct_utf8_ptr_by_ptr(TSRL_PARAM* rec, const char* key, char** buf,
                                          size_t bsize) {
  fill(rec, TSRL_PARAM_construct_utf8_ptr(key, buf, bsize));
}
void TSRL_PARAM_construct_octet_string_by_ptr(TSRL_PARAM* rec, const char* key, void* buf,
                                              size_t bsize) {
  fill(rec, TSRL_PARAM_construct_octet_string(key, buf, bsize));
}
void TSRL_PARAM_construct_octet_ptr_by_ptr(TSRL_PARAM* rec, const char* key, void** buf,
                                           size_t bsize) {
  fill(rec, TSRL_PARAM_construct_octet_ptr(key, buf, bsize));
}
void TSRL_PARAM_construct_end_by_ptr(TSRL_PARAM* rec) { fill(rec, TSRL_PARAM_construct_end()); }

}  // extern "C"
