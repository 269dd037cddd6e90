// The string object that carries the content of strings, integers, bit strings and times.
#include <climits>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

// Manages the lifetime and content of the counted string that the ASN.1 types share. A string
// starts zeroed with a type, gets its octets by copying or by taking over a buffer, and is
// released by one routine that consults the flags. Those flags say whether the structure is
// embedded in another object and whether the data belongs to the string, and for bit strings they
// also hold the unused bit count. Content set from a source gets a zero octet after it that the
// length does not count.
extern "C" ASN1_STRING* ASN1_STRING_type_new(int type) {
  auto* ret = static_cast<ASN1_STRING*>(TSRL_zalloc(sizeof(ASN1_STRING)));
  if (ret == nullptr) return nullptr;
  ret->type = type;
  return ret;
}

extern "C" ASN1_STRING* ASN1_STRING_new(void) { return ASN1_STRING_type_new(V_ASN1_OCTET_STRING); }

void tsrl_asn1_string_embed_free(ASN1_STRING* a, int embed) {
  if (a == nullptr) return;
  // With the NDEF flag the data is not the string's to free.
  if (!(a->flags & ASN1_STRING_FLAG_NDEF)) TSRL_free(a->data);
  // An embedded structure is part of its parent's memory, so just its content is released.
  if (embed == 0) TSRL_free(a);
}

extern "C" void ASN1_STRING_free(ASN1_STRING* a) {
  if (a == nullptr) return;
  tsrl_asn1_string_embed_free(a, a->flags & ASN1_STRING_FLAG_EMBED);
}

extern "C" void ASN1_STRING_clear_free(ASN1_STRING* a) {
  if (a == nullptr) return;
  // Wiping has to come before the free, and it covers length octets.
  if (a->data != nullptr && !(a->flags & ASN1_STRING_FLAG_NDEF))
    TESSREL_cleanse(a->data, static_cast<size_t>(a->length));
  ASN1_STRING_free(a);
}

extern "C" int ASN1_STRING_set(ASN1_STRING* str, const void* data, int len_in) {
  if (str == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  size_t len;
  // A negative length means data is terminated text to be measured.
  if (len_in < 0) {
    if (data == nullptr) return 0;
    len = strlen(static_cast<const char*>(data));
  } else {
    len = static_cast<size_t>(len_in);
  }
  // Leaves room for the extra zero octet, so len + 1 still fits an int.
  if (len > static_cast<size_t>(INT_MAX) - 1) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
  // Equal lengths also reallocate, because a buffer taken over by ASN1_STRING_set0 may have no
  // room for the terminator. Going from 5 to 4 octets reuses the buffer.
  if (static_cast<size_t>(str->length) <= len || str->data == nullptr) {
    auto* c = static_cast<unsigned char*>(CRYPTO_realloc(str->data, len + 1, __FILE__, __LINE__));
    if (c == nullptr) return 0;
    str->data = c;
  }
  str->length = static_cast<int>(len);
  // With null data the call just sizes the buffer, and the caller fills it.
  if (data != nullptr) {
    memcpy(str->data, data, len);
    str->data[len] = 0;
  }
  return 1;
}

// Takes ownership without copying, so the buffer must come from the matching allocator and the
// caller must not free it.
extern "C" void ASN1_STRING_set0(ASN1_STRING* str, void* data, int len) {
  if (str == nullptr) return;
  TSRL_free(str->data);
  str->data = static_cast<unsigned char*>(data);
  str->length = len;
}

// Commits the source's type and flags only once its content has been copied, so that a failed
// copy leaves the destination as it was.
extern "C" int ASN1_STRING_copy(ASN1_STRING* dst, const ASN1_STRING* str) {
  if (str == nullptr) return 0;
  if (dst == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  if (!ASN1_STRING_set(dst, str->data, str->length)) return 0;
  dst->type = str->type;
  // The embed flag tells how dst itself was allocated, so it is kept, never copied.
  dst->flags = (dst->flags & ASN1_STRING_FLAG_EMBED) | (str->flags & ~ASN1_STRING_FLAG_EMBED);
  return 1;
}

extern "C" ASN1_STRING* ASN1_STRING_dup(const ASN1_STRING* str) {
  if (str == nullptr) return nullptr;
  ASN1_STRING* ret = ASN1_STRING_new();
  if (ret == nullptr) return nullptr;
  if (!ASN1_STRING_copy(ret, str)) {
    ASN1_STRING_free(ret);
    return nullptr;
  }
  return ret;
}

// Shorter strings sort first whatever they contain, so "b" comes before "aa". Type breaks a tie
// between equal contents.
extern "C" int ASN1_STRING_cmp(const ASN1_STRING* a, const ASN1_STRING* b) {
  int i = a->length - b->length;
  if (i == 0) {
    if (a->length != 0) i = memcmp(a->data, b->data, static_cast<size_t>(a->length));
    if (i == 0) return a->type - b->type;
    return i;
  }
  return i;
}

extern "C" int ASN1_STRING_length(const ASN1_STRING* x) {
  return x == nullptr ? TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER) : x->length;
}
extern "C" void ASN1_STRING_length_set(ASN1_STRING* x, int len) {
  // Changes the count alone; the buffer is not resized.
  if (x != nullptr) x->length = len;
}
extern "C" int ASN1_STRING_type(const ASN1_STRING* x) {
  return x == nullptr ? TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER) : x->type;
}
extern "C" const unsigned char* ASN1_STRING_get0_data(const ASN1_STRING* x) {
  return x == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER) : x->data;
}
extern "C" unsigned char* ASN1_STRING_data(ASN1_STRING* x) {
  return x == nullptr ? TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER) : x->data;
}

void tsrl_asn1_string_set_bits_left(ASN1_STRING* str, unsigned int num) {
  // Clears the old count first, since OR-ing 2 onto 5 would give 7.
  str->flags &= ~0x07;
  str->flags |= ASN1_STRING_FLAG_BITS_LEFT | (num & 0x07);
}

unsigned int tsrl_asn1_string_get_bits_left(const ASN1_STRING* str) {
  return (str->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0
             ? static_cast<unsigned int>(str->flags & 0x07)
             : 0;
}

// Joins the strings with sep in two passes, one to measure and one to copy. A max_len of 0 means
// no limit, and the terminator is not counted. "ab" and "c" with ", " measure 5 and allocate 6.
// The caller owns the result.
char* tsrl_sk_ASN1_UTF8STRING2text(TESSREL_STACK* text, const char* sep, size_t max_len) {
  if (sep == nullptr) sep = "";
  const size_t sep_len = strlen(sep);
  const int n = TESSREL_sk_num(text);
  size_t length = 0;
  for (int i = 0; i < n; ++i) {
    const auto* current = static_cast<const ASN1_STRING*>(TESSREL_sk_value(text, i));
    if (i > 0) length += sep_len;
    length += static_cast<size_t>(ASN1_STRING_length(current));
    if (max_len != 0 && length > max_len) return nullptr;
  }
  auto* result = static_cast<char*>(TSRL_malloc(length + 1));
  if (result == nullptr) return nullptr;
  char* p = result;
  for (int i = 0; i < n; ++i) {
    const auto* current = static_cast<const ASN1_STRING*>(TESSREL_sk_value(text, i));
    if (i > 0) {
      memcpy(p, sep, sep_len);
      p += sep_len;
    }
    // A bounded text copy: a zero octet inside the string ends its text, the rest is zeros.
    const size_t len = static_cast<size_t>(ASN1_STRING_length(current));
    const auto* src = reinterpret_cast<const char*>(ASN1_STRING_get0_data(current));
    const size_t text_len = len > 0 ? strnlen(src, len) : 0;
    memcpy(p, src, text_len);
    memset(p + text_len, 0, len - text_len);
    // Moves by the full length, matching the measured size even when the text ended early.
    p += len;
  }
  *p = '\0';
  return result;
}
