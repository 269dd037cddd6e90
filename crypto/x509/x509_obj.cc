// The one-line text form of a name, "/C=US/O=Example+OU=Unit", and the simple printer built on it.
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/buffer.h"
#include "tessrel/objects.h"

namespace {

// The one-line form refuses values and results longer than this.
constexpr long kNameOnelineMax = 1024 * 1024;

// The measuring and the writing loop below must share this test, or the computed length would not
// match the bytes written.
bool needs_hex(unsigned char c) { return c < ' ' || c > '~'; }

// Hands over the growable buffer's storage and frees its record.
char* take_buffer(BUF_MEM* b) {
  char* p = b->data;
  // Detached first, so that freeing the record leaves the storage to the caller.
  b->data = nullptr;
  BUF_MEM_free(b);
  return p;
}

}  // namespace

// Measures each entry's escaped text before writing it. With a null buf the result is allocated
// and the caller releases it with TSRL_free; otherwise the text goes into the caller's len bytes
// and buf is returned.
extern "C" char* X509_NAME_oneline(const X509_NAME* a, char* buf, int len) {
  BUF_MEM* b = nullptr;
  if (buf == nullptr) {
    if ((b = BUF_MEM_new()) == nullptr || !BUF_MEM_grow(b, 200)) {
      BUF_MEM_free(b);
      return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_BUF_LIB);
    }
    b->data[0] = '\0';
    len = 200;
  } else if (len == 0) {
    return nullptr;
  }
  auto free_b = tsrl::scope_exit([&] { BUF_MEM_free(b); });
  if (a == nullptr) {
    if (b != nullptr) {
      // The guard is disarmed first because take_buffer frees the record itself.
      free_b.release();
      buf = take_buffer(b);
    }
    TESSREL_strlcpy(buf, "NO X509_NAME", static_cast<size_t>(len));
    return buf;
  }
  if (b != nullptr) buf = b->data;
  buf[0] = '\0';
  long l = 0;
  int prev_set = -1;
  for (int i = 0; i < TESSREL_sk_num(a->entries); ++i) {
    const auto* ne = static_cast<const X509_NAME_ENTRY*>(TESSREL_sk_value(a->entries, i));
    char tmp_buf[80];
    const int nid = OBJ_obj2nid(ne->object);
    const char* s = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    // A type without a short name is shown as the text of its object identifier, limited by
    // tmp_buf.
    if (s == nullptr) {
      i2t_ASN1_OBJECT(tmp_buf, sizeof(tmp_buf), ne->object);
      s = tmp_buf;
    }
    const long l1 = static_cast<long>(strlen(s));
    const int type = ne->value->type;
    const int num = ne->value->length;
    const unsigned char* q = ne->value->data;
    if (num > kNameOnelineMax) return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_NAME_TOO_LONG);
    // A GeneralString of UCS-4 Latin-1 characters is reduced to its low bytes.
    bool every_byte = true;
    // For bytes 00 00 00 41 only gs[3] is set, so just the "A" is printed; a nonzero byte in
    // another position makes every byte count.
    if (type == V_ASN1_GENERALSTRING && (num % 4) == 0) {
      bool gs[4] = {};
      for (int j = 0; j < num; ++j)
        if (q[j] != 0) gs[j & 3] = true;
      every_byte = gs[0] || gs[1] || gs[2];
    }
    auto printed = [&](int j) { return every_byte || (j & 3) == 3; };
    long l2 = 0;
    for (int j = 0; j < num; ++j) {
      if (!printed(j)) continue;
      // A plain byte takes one character, an escaped "/" or "+" two, and a \xHH form four.
      ++l2;
      if (q[j] == '/' || q[j] == '+')
        ++l2;
      else if (needs_hex(q[j]))
        l2 += 3;
    }
    const long lold = l;
    // Separator, type, "=" and value: "/C=US" adds 1 + 1 + 1 + 2 = 5.
    l += 1 + l1 + 1 + l2;
    if (l > kNameOnelineMax) return TSRL_FAIL(nullptr, ERR_LIB_X509, X509_R_NAME_TOO_LONG);
    if (b != nullptr) {
      // The extra byte holds the terminator. Growing may move the storage, so buf is reloaded
      // afterwards.
      if (!BUF_MEM_grow(b, static_cast<size_t>(l) + 1))
        return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_BUF_LIB);
      buf = b->data;
    } else if (l > len - 1) {
      // An entry that does not fit is dropped whole, with all after it: with len 10,
      // "/C=US/O=Example" needs 15 characters and gives "/C=US".
      break;
    }
    // Writing starts on the previous terminator. An entry of the same set as the one before is
    // joined with "+".
    char* p = buf + lold;
    *p++ = ne->set == prev_set ? '+' : '/';
    memcpy(p, s, static_cast<size_t>(l1));
    p += l1;
    *p++ = '=';
    for (int j = 0; j < num; ++j) {
      if (!printed(j)) continue;
      const unsigned char n = q[j];
      if (needs_hex(n)) {
        *p++ = '\\';
        *p++ = 'x';
        p += tsrl_to_hex(p, n);
      } else {
        if (n == '/' || n == '+') *p++ = '\\';
        *p++ = static_cast<char>(n);
      }
    }
    *p = '\0';
    prev_set = ne->set;
  }
  if (b != nullptr) {
    free_b.release();
    return take_buffer(b);
  }
  return buf;
}

extern "C" int X509_NAME_print(BIO* bp, const X509_NAME* name, int /*obase*/) {
  char* b = X509_NAME_oneline(name, nullptr, 0);
  if (b == nullptr) return 0;
  auto free_b = tsrl::scope_exit([&] { TSRL_free(b); });
  // An empty name prints nothing and succeeds; returning here also keeps b + 1 within the string.
  if (*b == '\0') return 1;
  // Cut at each "/" followed by one or two upper-case letters and "=".
  const char* s = b + 1;
  const char* c = s;
  for (;;) {
    const bool at_end = *s == '\0';
    // Each later character is read only once the one before it matched, so the test stops at the
    // terminator. "/UID=" is no cut, having three letters.
    const bool cut =
        *s == '/' && tsrl_isupper(static_cast<unsigned char>(s[1])) &&
        (s[2] == '=' || (tsrl_isupper(static_cast<unsigned char>(s[2])) && s[3] == '='));
    if (cut || at_end) {
      // The piece runs from c up to the slash or the end: "/C=US/O=Example" comes out as "C=US,
      // O=Example".
      const int n = static_cast<int>(s - c);
      if (BIO_write(bp, c, n) != n) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_BUF_LIB);
      if (at_end) break;
      c = s + 1;
      if (BIO_write(bp, ", ", 2) != 2) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_BUF_LIB);
    }
    ++s;
  }
  return 1;
}
