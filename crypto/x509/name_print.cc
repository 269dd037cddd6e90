// The flag-driven printer of distinguished names: separators, field-name forms and alignment,
// reversed order, and the values through the escaping printer of strings.
#include <climits>
#include <cstdint>
#include <cstring>

#include "internal/asn1.h"
#include "internal/x509.h"
#include "tessrel/objects.h"

namespace {

// Field-name widths for alignment: short names, long names, dotted numbers.
constexpr int kShortWidth = 10;
// Padding fills a name up to its width: "commonName" has 10 characters and gets 15 spaces. Dotted
// numbers use width 0 and so are never padded.
constexpr int kLongWidth = 25;

struct Separators {
  const char* entry;
  const char* multi;
  bool indent_after_entry;
};

// Returns false, leaving sep unset, when the separator bits match none of the four styles; the
// printer then fails before writing anything.
bool separators_of(unsigned long flags, Separators* sep) {
  switch (flags & XN_FLAG_SEP_MASK) {
    case XN_FLAG_SEP_MULTILINE:
      *sep = {"\n", " + ", true};
      return true;
    case XN_FLAG_SEP_COMMA_PLUS:
      *sep = {",", "+", false};
      return true;
    case XN_FLAG_SEP_CPLUS_SPC:
      *sep = {", ", " + ", false};
      return true;
    case XN_FLAG_SEP_SPLUS_SPC:
      *sep = {"; ", " + ", false};
      return true;
    default:
      return false;
  }
}

// Writes and counts; false when the write fails or the count would pass INT_MAX.
class Out {
 public:
  explicit Out(BIO* bio) : bio_(bio) {}
  bool put(const char* s, int n) {
    // count_ is 64 bits wide, so the sum cannot overflow before it is compared with INT_MAX.
    if (n < 0 || count_ + n > INT_MAX) return false;
    if (!tsrl_asn1_send_bio_chars(bio_, s, n)) return false;
    count_ += n;
    return true;
  }
  bool put(const char* s) { return put(s, static_cast<int>(strlen(s))); }
  bool spaces(int n) {
    for (int i = 0; i < n; ++i)
      if (!put(" ", 1)) return false;
    return true;
  }
  // Counts characters that were written to the BIO without going through put.
  bool add(int n) {
    if (n < 0 || count_ + n > INT_MAX) return false;
    count_ += n;
    return true;
  }
  BIO* bio() const { return bio_; }
  int count() const { return static_cast<int>(count_); }

 private:
  BIO* bio_;
  int64_t count_ = 0;
};

}  // namespace

extern "C" int X509_NAME_print_ex(BIO* out, const X509_NAME* nm, int indent, unsigned long flags) {
  // Only a flags value exactly equal to XN_FLAG_COMPAT selects the old printer; any other value
  // must name a separator style.
  if (flags == XN_FLAG_COMPAT) return X509_NAME_print(out, nm, indent);
  if (indent < 0) indent = 0;
  Separators sep;
  if (!separators_of(flags, &sep)) return -1;
  const char* eq = (flags & XN_FLAG_SPC_EQ) ? " = " : "=";
  const unsigned long fn_opt = flags & XN_FLAG_FN_MASK;
  Out o(out);
  if (!o.spaces(indent)) return -1;
  const int count = X509_NAME_entry_count(nm);
  int prev_set = 0;
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* ent =
        X509_NAME_get_entry(nm, (flags & XN_FLAG_DN_REV) ? count - i - 1 : i);
    if (i > 0) {
      // Neighbours with the same set number belong to one multi-valued part. Sets 0, 1, 1, 2 under
      // the comma-plus style give "," then "+" then ",". Comparing neighbours works in reversed
      // order too.
      if (prev_set == X509_NAME_ENTRY_set(ent)) {
        if (!o.put(sep.multi)) return -1;
      } else {
        if (!o.put(sep.entry)) return -1;
        if (sep.indent_after_entry && !o.spaces(indent)) return -1;
      }
    }
    prev_set = X509_NAME_ENTRY_set(ent);
    const ASN1_OBJECT* fn = X509_NAME_ENTRY_get_object(ent);
    const ASN1_STRING* val = X509_NAME_ENTRY_get_data(ent);
    const int fn_nid = OBJ_obj2nid(fn);
    if (fn_opt != XN_FLAG_FN_NONE) {
      char objtmp[80];
      const char* objbuf;
      int width;
      // A type without a known NID has no short or long name, so it is printed as a dotted number
      // whatever form was asked for.
      if (fn_opt == XN_FLAG_FN_OID || fn_nid == NID_undef) {
        OBJ_obj2txt(objtmp, sizeof(objtmp), fn, 1);
        objbuf = objtmp;
        width = 0;
      } else if (fn_opt == XN_FLAG_FN_SN) {
        objbuf = OBJ_nid2sn(fn_nid);
        width = kShortWidth;
      } else {
        objbuf = OBJ_nid2ln(fn_nid);
        width = kLongWidth;
      }
      if (objbuf == nullptr) objbuf = "";
      const int len = static_cast<int>(strlen(objbuf));
      if (!o.put(objbuf, len)) return -1;
      // The padding goes before the equals sign, which lines the signs up: "CN" gets 8 spaces.
      if ((flags & XN_FLAG_FN_ALIGN) && len < width && !o.spaces(width - len)) return -1;
      if (!o.put(eq)) return -1;
    }
    const unsigned long orflags =
        (fn_nid == NID_undef && (flags & XN_FLAG_DUMP_UNKNOWN_FIELDS)) ? ASN1_STRFLGS_DUMP_ALL : 0;
    const int len = tsrl_asn1_do_print_ex(tsrl_asn1_send_bio_chars, o.bio(), flags | orflags, val);
    // The value printer writes to the BIO itself, so its length is added afterwards to keep the
    // total right. A failure here returns -1 with the earlier output already written.
    if (len < 0 || !o.add(len)) return -1;
  }
  return o.count();
}
