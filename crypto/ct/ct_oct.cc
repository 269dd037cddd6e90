// The TLS encodings of one SCT and of an SCT list (RFC 6962 section 3.3), and the DER wrapping
// of a list in an OCTET STRING used by the SCT-list extensions.
#include <cstring>

#include "crypto/ct/ct_local.h"
#include "internal/asn1.h"
#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "tessrel/asn1.h"
#include "tessrel/object_ids.h"

namespace {

using tsrl::bytes::load_be16;
using tsrl::bytes::load_be64;
using tsrl::bytes::store_be16;
using tsrl::bytes::store_be64;

// Version, log id, timestamp and the extensions length.
constexpr size_t kV1Fixed = 1 + CT_V1_HASHLEN + 8 + 2;
// Hash byte, signature byte and the signature length.
constexpr size_t kSigFixed = 4;
// The largest value a two-byte length field can hold.
constexpr size_t kMaxTlsLength = 0xFFFF;

// Writes through the output-pointer convention: no output only measures; a held buffer is
// written and advanced; a null one is allocated (not advanced).
template <typename Write>
int emit(size_t len, unsigned char** out, Write write) {
  // The writer does not run here, so callers can ask for the size first.
  if (out == nullptr) return static_cast<int>(len);
  if (*out != nullptr) {
    write(*out);
    *out += len;
    return static_cast<int>(len);
  }
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(len));
  if (buf == nullptr) return -1;
  // The writer must fill exactly len bytes, since len is both the size of the buffer and the
  // result.
  write(buf);
  *out = buf;
  return static_cast<int>(len);
}

}  // namespace

// Reads hash byte, signature byte, length and signature into sct. For the start 04 03 00 46 the
// length is 0x0046 = 70, so at least 74 bytes must be there and 74 is returned. *in moves only on
// success.
int o2i_SCT_signature(SCT* sct, const unsigned char** in, size_t len) {
  if (sct->version != SCT_VERSION_V1) return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_UNSUPPORTED_VERSION);
  // Room for the two algorithm bytes, the length and at least one signature byte.
  if (len <= kSigFixed) return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_SCT_INVALID_SIGNATURE);
  const unsigned char* p = *in;
  sct->hash_alg = p[0];
  sct->sig_alg = p[1];
  // The lookup reads the two algorithm bytes from sct, so they are stored before it. A pair it
  // does not know ends the parse.
  if (SCT_get_signature_nid(sct) == NID_undef)
    return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_SCT_INVALID_SIGNATURE);
  const size_t siglen = load_be16(p + 2);
  // The subtraction cannot wrap, as len is known to exceed kSigFixed.
  if (siglen > len - kSigFixed) return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_SCT_INVALID_SIGNATURE);
  TSRL_free(sct->sig);
  // Cleared before the copy, so a failed allocation leaves no pointer to the freed signature.
  sct->sig = nullptr;
  sct->sig_len = 0;
  if (siglen > 0) {
    sct->sig = static_cast<unsigned char*>(TSRL_memdup(p + kSigFixed, siglen));
    if (sct->sig == nullptr) return -1;
    sct->sig_len = siglen;
  }
  *in = p + kSigFixed + siglen;
  return static_cast<int>(kSigFixed + siglen);
}

// Decodes one SCT that fills len bytes. The result is returned and, if psct is given, also stored
// there in place of the old one; both are the same object, to be freed once.
extern "C" SCT* o2i_SCT(SCT** psct, const unsigned char** in, size_t len) {
  if (len == 0 || len > kMaxTlsLength) return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_SCT_INVALID);
  SCT* sct = SCT_new();
  if (sct == nullptr) return nullptr;
  auto drop = tsrl::scope_exit([&] { SCT_free(sct); });
  const unsigned char* p = *in;
  sct->version = static_cast<sct_version_t>(p[0]);
  if (sct->version == SCT_VERSION_V1) {
    // The fixed part is 1 + 32 + 8 + 2 = 43 bytes; below that the reads of timestamp and
    // extensions length would pass the end.
    if (len < kV1Fixed) return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_SCT_INVALID);
    sct->log_id = static_cast<unsigned char*>(TSRL_memdup(p + 1, CT_V1_HASHLEN));
    if (sct->log_id == nullptr) return nullptr;
    sct->log_id_len = CT_V1_HASHLEN;
    sct->timestamp = load_be64(p + 1 + CT_V1_HASHLEN);
    const size_t extlen = load_be16(p + 1 + CT_V1_HASHLEN + 8);
    // Compared with what is left after the fixed part, so the copy and the signature start stay
    // inside the item.
    if (extlen > len - kV1Fixed) return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_SCT_INVALID);
    if (extlen > 0) {
      sct->ext = static_cast<unsigned char*>(TSRL_memdup(p + kV1Fixed, extlen));
      if (sct->ext == nullptr) return nullptr;
      sct->ext_len = extlen;
    }
    // A pointer of its own, because the signature parser advances it while p must stay at the
    // start for the final step.
    const unsigned char* sig = p + kV1Fixed + extlen;
    if (o2i_SCT_signature(sct, &sig, len - kV1Fixed - extlen) <= 0)
      return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_SCT_INVALID);
  } else {
    // The layout of other versions is unknown, so the whole item is kept, version byte included,
    // and i2o_SCT can write it back unchanged.
    sct->sct = static_cast<unsigned char*>(TSRL_memdup(p, len));
    if (sct->sct == nullptr) return nullptr;
    sct->sct_len = len;
  }
  // Bytes after the signature inside the item are skipped.
  *in = p + len;
  // From here the SCT belongs to the caller, so the guard must not free it.
  drop.release();
  if (psct != nullptr) {
    SCT_free(*psct);
    *psct = sct;
  }
  return sct;
}

int i2o_SCT_signature(const SCT* sct, unsigned char** out) {
  if (!SCT_signature_is_complete(sct)) return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_SCT_INVALID_SIGNATURE);
  return emit(kSigFixed + sct->sig_len, out, [sct](unsigned char* p) {
    p[0] = sct->hash_alg;
    p[1] = sct->sig_alg;
    store_be16(p + 2, static_cast<uint16_t>(sct->sig_len));
    memcpy(p + kSigFixed, sct->sig, sct->sig_len);
  });
}

// Writes by the rules of emit: a null out only measures, and a null *out receives a new buffer the
// caller frees.
extern "C" int i2o_SCT(const SCT* sct, unsigned char** out) {
  if (!SCT_is_complete(sct)) return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_SCT_NOT_SET);
  if (sct->version != SCT_VERSION_V1) {
    return emit(sct->sct_len, out, [sct](unsigned char* p) { memcpy(p, sct->sct, sct->sct_len); });
  }
  // A log id set before the version escaped the length check: never read past it.
  if (sct->log_id_len != CT_V1_HASHLEN)
    return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_INVALID_LOG_ID_LENGTH);
  // The length fields are two bytes wide.
  if (sct->ext_len > kMaxTlsLength || sct->sig_len > kMaxTlsLength)
    return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_SCT_INVALID);
  // With no extensions and a signature of 70 bytes this is 43 + 0 + 4 + 70 = 117.
  const size_t len = kV1Fixed + sct->ext_len + kSigFixed + sct->sig_len;
  return emit(len, out, [sct](unsigned char* p) {
    p[0] = static_cast<unsigned char>(sct->version);
    memcpy(p + 1, sct->log_id, CT_V1_HASHLEN);
    store_be64(p + 1 + CT_V1_HASHLEN, sct->timestamp);
    store_be16(p + 1 + CT_V1_HASHLEN + 8, static_cast<uint16_t>(sct->ext_len));
    if (sct->ext_len > 0) memcpy(p + kV1Fixed, sct->ext, sct->ext_len);
    // sig is not null, so emit writes in place and allocates nothing. The length check above keeps
    // the two-byte signature length exact.
    unsigned char* sig = p + kV1Fixed + sct->ext_len;
    (void)i2o_SCT_signature(sct, &sig);
  });
}

// Decodes a whole list, which must fill len bytes exactly. A list passed in through a is emptied
// and reused; otherwise a new one is made and stored in *a if a is given.
extern "C" TESSREL_STACK* o2i_SCT_LIST(TESSREL_STACK** a, const unsigned char** pp, size_t len) {
  if (len < 2 || len > kMaxTlsLength) return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_SCT_LIST_INVALID);
  const unsigned char* p = *pp;
  size_t list_len = load_be16(p);
  if (list_len != len - 2) return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_SCT_LIST_INVALID);
  p += 2;

  TESSREL_STACK* list = nullptr;
  // Decided before *a can change, since the guard below relies on it: only a list made here is
  // freed on failure. A reused list stays with the caller, holding the SCTs decoded so far.
  const bool owned = a == nullptr || *a == nullptr;
  if (owned) {
    list = TESSREL_sk_new_null();
    if (list == nullptr) return nullptr;
  } else {
    list = *a;
    while (SCT* old = static_cast<SCT*>(TESSREL_sk_pop(list))) SCT_free(old);
  }
  auto drop = tsrl::scope_exit([&] {
    if (owned) SCT_LIST_free(list);
  });

  // list_len counts the bytes not yet read. Each round takes a two-byte length and then that many
  // bytes, so p and list_len move together.
  while (list_len > 0) {
    if (list_len < 2) return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_SCT_LIST_INVALID);
    const size_t item_len = load_be16(p);
    p += 2;
    list_len -= 2;
    // An empty item is refused, as is one that reaches past the end of the list.
    if (item_len == 0 || item_len > list_len)
      return TSRL_FAIL(nullptr, ERR_LIB_CT, CT_R_SCT_LIST_INVALID);
    list_len -= item_len;
    // o2i_SCT moves p past the whole item, even if bytes follow the signature inside it.
    SCT* sct = o2i_SCT(nullptr, &p, item_len);
    if (sct == nullptr) return nullptr;
    if (TESSREL_sk_push(list, sct) <= 0) {
      SCT_free(sct);
      return nullptr;
    }
  }
  drop.release();
  if (a != nullptr && *a == nullptr) *a = list;
  *pp = p;
  return list;
}

// Returns the total length including the two-byte prefix, or -1. Two SCTs of 117 bytes give 2 +
// 119 + 119 = 240, with 238 in the prefix.
extern "C" int i2o_SCT_LIST(const TESSREL_STACK* a, unsigned char** pp) {
  unsigned char* owned = nullptr;
  if (pp != nullptr && *pp == nullptr) {
    // A first pass with no output measures the list, so the buffer has the exact size when the
    // second pass writes.
    const int len = i2o_SCT_LIST(a, nullptr);
    if (len == -1) return TSRL_FAIL(-1, ERR_LIB_CT, CT_R_SCT_LIST_INVALID);
    owned = static_cast<unsigned char*>(TSRL_malloc(len));
    if (owned == nullptr) return -1;
    *pp = owned;
  }
  // Frees only a buffer allocated here and resets *pp; a buffer of the caller is left to the
  // caller.
  auto fail = [&] {
    if (owned != nullptr) {
      TSRL_free(owned);
      *pp = nullptr;
    }
    return -1;
  };
  unsigned char* const start = pp != nullptr ? *pp : nullptr;
  // The list length is known only at the end, so its two bytes are skipped now and filled in after
  // the loop.
  unsigned char* p = start != nullptr ? start + 2 : nullptr;
  size_t total = 2;
  const int n = TESSREL_sk_num(a);
  for (int i = 0; i < n; ++i) {
    const auto* sct = static_cast<const SCT*>(TESSREL_sk_value(a, i));
    int len = 0;
    if (p != nullptr) {
      // The item goes two bytes further on, leaving room for its length, which i2o_SCT returns. It
      // also moves item to the place of the next entry.
      unsigned char* item = p + 2;
      len = i2o_SCT(sct, &item);
      if (len == -1) return fail();
      if (static_cast<size_t>(len) > kMaxTlsLength - 2 - total) return fail();
      store_be16(p, static_cast<uint16_t>(len));
      p = item;
    } else {
      len = i2o_SCT(sct, nullptr);
      if (len == -1) return fail();
    }
    total += 2 + static_cast<size_t>(len);
    if (total > kMaxTlsLength) return fail();
  }
  if (start != nullptr) {
    store_be16(start, static_cast<uint16_t>(total - 2));
    // A buffer of the caller is advanced past the list; one allocated here keeps pointing at its
    // start, as in emit.
    if (owned == nullptr) *pp = start + total;
  }
  return static_cast<int>(total);
}

// Unwraps the OCTET STRING and decodes its content as a TLS list. The string is a temporary, which
// is fine since the SCTs copy what they keep.
extern "C" TESSREL_STACK* d2i_SCT_LIST(TESSREL_STACK** a, const unsigned char** pp, long len) {
  const unsigned char* q = *pp;
  ASN1_OCTET_STRING* oct = d2i_ASN1_OCTET_STRING(nullptr, &q, len);
  if (oct == nullptr) return nullptr;
  auto free_oct = tsrl::scope_exit([&] { ASN1_OCTET_STRING_free(oct); });
  const unsigned char* p = ASN1_STRING_get0_data(oct);
  TESSREL_STACK* list = o2i_SCT_LIST(a, &p, static_cast<size_t>(ASN1_STRING_length(oct)));
  if (list != nullptr) *pp += len;
  return list;
}

extern "C" int i2d_SCT_LIST(const TESSREL_STACK* a, unsigned char** pp) {
  unsigned char* tls = nullptr;
  const int len = i2o_SCT_LIST(a, &tls);
  // A valid list takes at least the two bytes of its prefix, so zero is no success either.
  if (len <= 0) return -1;
  // A stack object that borrows the buffer for encoding; only tls itself is freed.
  ASN1_OCTET_STRING oct{};
  oct.type = V_ASN1_OCTET_STRING;
  oct.length = len;
  oct.data = tls;
  const int ret = i2d_ASN1_OCTET_STRING(&oct, pp);
  TSRL_free(tls);
  return ret;
}
