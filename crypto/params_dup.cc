// Whole parameter arrays: the deep copy in one allocation (secure values in a second), its
// free, the sorted merge of two arrays, and the octet-string collectors of the providers.
#include <algorithm>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/packet.h"
#include "internal/params.h"
#include "tessrel/err.h"

namespace {

constexpr size_t kMergeListMax = 128;

bool is_ptr_type(uint32_t type) {
  return type == TSRL_PARAM_UTF8_PTR || type == TSRL_PARAM_OCTET_PTR;
}

// Bytes the value of a record takes in a copy: text keeps room for its terminator, a pointer
// type copies only the pointer.
size_t value_bytes(const TSRL_PARAM* p) {
  if (is_ptr_type(p->data_type)) return sizeof(void*);
  if (p->data_type == TSRL_PARAM_UTF8_STRING) return p->data_size + 1;
  return p->data_size;
}

struct Area {
  unsigned char* base;
  unsigned char* cur;
  size_t blocks;
};

int key_order(const TSRL_PARAM* a, const TSRL_PARAM* b) {
  return TESSREL_strcasecmp(a->key, b->key);
}

// Pointers to the first records of an array, at most kMergeListMax of them.
size_t collect(const TSRL_PARAM* p, const TSRL_PARAM** list) {
  size_t n = 0;
  if (p != nullptr)
    for (; p->key != nullptr && n < kMergeListMax; ++p) list[n++] = p;
  std::sort(list, list + n,
            [](const TSRL_PARAM* a, const TSRL_PARAM* b) { return key_order(a, b) < 0; });
  return n;
}

// Writes the concatenated values of every record with the key, from p on, into out (or only
// counts them when out is null); *outlen is the capacity on entry and the total on success.
int setbuf_fromparams(const TSRL_PARAM* p, const char* name, unsigned char* out, size_t* outlen) {
  WPACKET pkt;
  if (out == nullptr ? !WPACKET_init_null(&pkt, 0)
                     : !WPACKET_init_static_len(&pkt, out, *outlen, 0))
    return 0;
  auto write_all = [&]() -> int {
    for (; p != nullptr; p = TSRL_PARAM_locate_const(p + 1, name)) {
      if (p->data_type != TSRL_PARAM_OCTET_STRING) return 0;
      if (p->data != nullptr && p->data_size != 0 && !WPACKET_memcpy(&pkt, p->data, p->data_size))
        return 0;
    }
    return WPACKET_get_total_written(&pkt, outlen) && WPACKET_finish(&pkt);
  };
  const int ret = write_all();
  WPACKET_cleanup(&pkt);
  return ret;
}

}  // namespace

extern "C" {

TSRL_PARAM* TSRL_PARAM_dup(const TSRL_PARAM* src) {
  if (src == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  Area pub{}, sec{};
  size_t count = 1;  // the terminator
  for (const TSRL_PARAM* in = src; in->key != nullptr; ++in, ++count) {
    Area& a = CRYPTO_secure_allocated(in->data) ? sec : pub;
    a.blocks += tsrl_param_bytes_to_blocks(value_bytes(in));
  }
  const size_t p_blocks = tsrl_param_bytes_to_blocks(count * sizeof(TSRL_PARAM));

  pub.base = static_cast<unsigned char*>(TSRL_zalloc((p_blocks + pub.blocks) * kTsrlParamAlign));
  if (pub.base == nullptr) return nullptr;
  if (sec.blocks > 0) {
    sec.base = static_cast<unsigned char*>(
        CRYPTO_secure_zalloc(sec.blocks * kTsrlParamAlign, __FILE__, __LINE__));
    if (sec.base == nullptr) {
      TSRL_free(pub.base);
      return nullptr;
    }
  }
  pub.cur = pub.base + p_blocks * kTsrlParamAlign;
  sec.cur = sec.base;

  auto* dst = reinterpret_cast<TSRL_PARAM*>(pub.base);
  TSRL_PARAM* out = dst;
  for (const TSRL_PARAM* in = src; in->key != nullptr; ++in, ++out) {
    Area& a = CRYPTO_secure_allocated(in->data) ? sec : pub;
    *out = *in;
    // A record without storage (a size query) stays one in the copy.
    if (in->data != nullptr) {
      out->data = a.cur;
      if (is_ptr_type(in->data_type))
        std::memcpy(out->data, in->data, sizeof(void*));
      else if (in->data_size > 0)
        std::memcpy(out->data, in->data, in->data_size);
    }
    a.cur += tsrl_param_bytes_to_blocks(value_bytes(in)) * kTsrlParamAlign;
  }
  *out = TSRL_PARAM_construct_end();
  out->data_type = TSRL_PARAM_ALLOCATED_END;
  out->data = sec.base;
  out->data_size = sec.blocks * kTsrlParamAlign;
  return dst;
}

void TSRL_PARAM_free(TSRL_PARAM* params) {
  if (params == nullptr) return;
  TSRL_PARAM* p = params;
  while (p->key != nullptr) ++p;
  if (p->data_type == TSRL_PARAM_ALLOCATED_END)
    CRYPTO_secure_clear_free(p->data, p->data_size, __FILE__, __LINE__);
  TSRL_free(params);
}

TSRL_PARAM* TSRL_PARAM_merge(const TSRL_PARAM* p1, const TSRL_PARAM* p2) {
  if (p1 == nullptr && p2 == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  const TSRL_PARAM* list1[kMergeListMax];
  const TSRL_PARAM* list2[kMergeListMax];
  const size_t n1 = collect(p1, list1);
  const size_t n2 = collect(p2, list2);
  if (n1 == 0 && n2 == 0) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, CRYPTO_R_NO_PARAMS_TO_MERGE);
  auto* params = static_cast<TSRL_PARAM*>(TSRL_zalloc((n1 + n2 + 1) * sizeof(TSRL_PARAM)));
  if (params == nullptr) return nullptr;

  // The second array wins on equal keys; the zero-filled record after the last ends the array.
  size_t i = 0, j = 0, k = 0;
  while (i < n1 && j < n2) {
    const int diff = key_order(list1[i], list2[j]);
    if (diff < 0) {
      params[k++] = *list1[i++];
    } else if (diff > 0) {
      params[k++] = *list2[j++];
    } else {
      params[k++] = *list2[j++];
      ++i;
    }
  }
  while (i < n1) params[k++] = *list1[i++];
  while (j < n2) params[k++] = *list2[j++];
  return params;
}

}  // extern "C"

int tsrl_param_get1_octet_string(const TSRL_PARAM* params, const char* name, unsigned char** out,
                                 size_t* out_len) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, name);
  if (p == nullptr) return -1;
  void* res = nullptr;
  size_t sz = 0;
  if (p->data != nullptr && p->data_size > 0 && !TSRL_PARAM_get_octet_string(p, &res, 0, &sz))
    return 0;
  TSRL_clear_free(*out, *out_len);
  *out = static_cast<unsigned char*>(res);
  *out_len = sz;
  return 1;
}

int tsrl_param_get1_concat_octet_string(const TSRL_PARAM* params, const char* name,
                                        unsigned char** out, size_t* out_len, size_t maxsize) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, name);
  if (p == nullptr) return -1;
  size_t sz = 0;
  if (!setbuf_fromparams(p, name, nullptr, &sz)) return 0;
  if (maxsize > 0 && sz > maxsize) return 0;
  // One record of the size already held is copied over it, sparing an allocation per call.
  if (*out != nullptr && sz != 0 && sz == *out_len &&
      TSRL_PARAM_locate_const(p + 1, name) == nullptr) {
    std::memmove(*out, p->data, sz);
    return 1;
  }
  unsigned char* res;
  if (sz == 0) {
    res = static_cast<unsigned char*>(TSRL_zalloc(1));
    if (res == nullptr) return 0;
  } else {
    res = static_cast<unsigned char*>(TSRL_malloc(sz));
    if (res == nullptr) return 0;
    if (!setbuf_fromparams(p, name, res, &sz)) {
      TSRL_clear_free(res, sz);
      return 0;
    }
  }
  TSRL_clear_free(*out, *out_len);
  *out = res;
  *out_len = sz;
  return 1;
}
