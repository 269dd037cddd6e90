// Distinguished names: the entry item, the wire items, and the name's own extern item, which keeps
// the received DER and the canonical encoding beside the flat list of entries.
#include <climits>
#include <cstddef>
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

// Decoding accepts at most this much for one name.
constexpr long kNameMax = 0x100000;

// The set and owner members of an entry have no row: they are not encoded. set is the index of the
// RDN the entry belongs to and is filled in when a name is decoded.
constexpr ASN1_TEMPLATE kEntryFields[] = {
    {0, 0, offsetof(X509_NAME_ENTRY, object), "object", ASN1_OBJECT_it},
    {0, 0, offsetof(X509_NAME_ENTRY, value), "value", ASN1_PRINTABLE_it},
};

// On the wire a name is a SEQUENCE OF RDNs, each a SET OF entries. These two templates describe
// that nesting, while X509_NAME holds one flat stack and uses set to recall the grouping.
constexpr ASN1_TEMPLATE kEntriesTemplate = {ASN1_TFLG_SET_OF, 0, 0, "RDNS", X509_NAME_ENTRY_it};
constexpr ASN1_TEMPLATE kInternalTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "Name",
                                             X509_NAME_ENTRIES_it};

// Adapter with the void pointer signature that TESSREL_sk_pop_free calls for its elements.
void entry_free(void* e) { X509_NAME_ENTRY_free(static_cast<X509_NAME_ENTRY*>(e)); }

// Frees a SEQUENCE OF SET OF whose inner stacks still own the entries left in them.
void free_internal_owning(TESSREL_STACK* outer) {
  for (int i = 0; i < TESSREL_sk_num(outer); ++i)
    TESSREL_sk_pop_free(static_cast<TESSREL_STACK*>(TESSREL_sk_value(outer, i)), entry_free);
  TESSREL_sk_free(outer);
}

// Frees a SEQUENCE OF SET OF that only shares its entries.
void free_internal_shared(TESSREL_STACK* outer) {
  for (int i = 0; i < TESSREL_sk_num(outer); ++i)
    TESSREL_sk_free(static_cast<TESSREL_STACK*>(TESSREL_sk_value(outer, i)));
  TESSREL_sk_free(outer);
}

// Builds an empty name. If a later allocation fails, the earlier ones are released and *val is
// left as it was.
int x509_name_ex_new(ASN1_VALUE** val, const ASN1_ITEM*) {
  auto* ret = static_cast<X509_NAME*>(TSRL_zalloc(sizeof(X509_NAME)));
  if (ret == nullptr) return 0;
  if ((ret->entries = TESSREL_sk_new_null()) == nullptr) {
    TSRL_free(ret);
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_CRYPTO_LIB);
  }
  if ((ret->bytes = BUF_MEM_new()) == nullptr) {
    TESSREL_sk_free(ret->entries);
    TSRL_free(ret);
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_BUF_LIB);
  }
  // bytes is still empty, although even a name without entries has an encoding (30 00), so the
  // first i2d must build it.
  ret->modified = 1;
  *val = reinterpret_cast<ASN1_VALUE*>(ret);
  return 1;
}

// Frees the entries along with the name. Clearing *pval makes a second call harmless, and the null
// check lets the decoder call it when there is no earlier name.
void x509_name_ex_free(ASN1_VALUE** pval, const ASN1_ITEM*) {
  if (pval == nullptr || *pval == nullptr) return;
  auto* a = reinterpret_cast<X509_NAME*>(*pval);
  BUF_MEM_free(a->bytes);
  TESSREL_sk_pop_free(a->entries, entry_free);
  TSRL_free(a->canon_enc);
  TSRL_free(a);
  *pval = nullptr;
}

bool is_ws(unsigned char c) { return tsrl_isspace(c) != 0; }

// Types outside this mask, such as NumericString, keep their tag and bytes in the canonical form.
constexpr unsigned long kCanonTypes = B_ASN1_UTF8STRING | B_ASN1_BMPSTRING |
                                      B_ASN1_UNIVERSALSTRING | B_ASN1_VISIBLESTRING |
                                      B_ASN1_IA5STRING | B_ASN1_T61STRING | B_ASN1_PRINTABLESTRING;

bool is_canon_type(const ASN1_STRING* s) {
  return (static_cast<unsigned long>(ASN1_tag2bit(s->type)) & kCanonTypes) != 0;
}

// The canonical text of a listed string type: UTF-8 with the outer white space dropped, inner
// runs of white space made one space and ASCII upper case folded. Its length, or -1.
int canon_text(const ASN1_STRING* in, unsigned char** out) {
  unsigned char* utf8 = nullptr;
  const int len = ASN1_STRING_to_UTF8(&utf8, in);
  if (len < 0) return -1;
  *out = utf8;
  // An empty string is a success, not an error; *out is already set, so the caller still takes
  // over the buffer.
  if (len == 0) return 0;
  unsigned char* from = utf8;
  unsigned char* const end = from + len;
  while (from < end && is_ws(*from)) ++from;
  // A text of white space alone ends with from equal to end, so this loop does not run and the
  // result has length 0.
  const unsigned char* last = end;
  while (last > from && is_ws(last[-1])) --last;
  // Rewrites the buffer in place, which works because the output never grows past the read
  // position. "  Foo   BAR " becomes "foo bar", length 7.
  unsigned char* to = utf8;
  while (from < last) {
    // Bytes with the high bit set belong to multi-byte UTF-8 sequences and are copied as they are,
    // so case folding covers ASCII only.
    if (*from & 0x80) {
      *to++ = *from++;
    } else if (is_ws(*from)) {
      *to++ = ' ';
      while (from < last && is_ws(*from)) ++from;
    } else {
      *to++ = static_cast<unsigned char>(tsrl_tolower(*from++));
    }
  }
  return static_cast<int>(to - utf8);
}

// The canonical value: the listed string types as a UTF8String of their canonical text, other
// types as they are.
bool asn1_string_canon(ASN1_STRING* out, const ASN1_STRING* in) {
  if (!is_canon_type(in)) return ASN1_STRING_copy(out, in) != 0;
  unsigned char* text = nullptr;
  const int len = canon_text(in, &text);
  if (len < 0) return false;
  out->type = V_ASN1_UTF8STRING;
  // Hands text over to out, so it must not be freed here.
  ASN1_STRING_set0(out, text, len);
  return true;
}

// Appends len bytes to buf; where they go, or null.
unsigned char* buf_extend(BUF_MEM* buf, size_t len) {
  const size_t at = buf->length;
  // Comparing with INT_MAX - at avoids overflow in the sum and keeps the total within the int that
  // canon_enclen holds. Growing may move the data, so pointers from an earlier call are no longer
  // valid.
  if (len > static_cast<size_t>(INT_MAX) - at || BUF_MEM_grow(buf, at + len) == 0) return nullptr;
  return reinterpret_cast<unsigned char*>(buf->data) + at;
}

// An RDN of one entry with a listed string type, the usual case, is written directly:
// SET { SEQUENCE { type, UTF8String text } }. False leaves it to the general path.
bool canon_single(BUF_MEM* buf, const X509_NAME_ENTRY* entry, bool* failed) {
  // Returning false must leave buf untouched, because the caller then encodes the same entry with
  // canon_rdn.
  if (!is_canon_type(entry->value)) return false;
  const int oid_len = i2d_ASN1_OBJECT(entry->object, nullptr);
  // Two bytes are just a tag and a length, so an object without content goes to the general path
  // as well.
  if (oid_len <= 2) return false;
  unsigned char* text = nullptr;
  const int text_len = canon_text(entry->value, &text);
  auto free_text = tsrl::scope_exit([&] { TSRL_free(text); });
  *failed = true;
  if (text_len < 0) return true;
  // Sizes are worked out from the inside. For commonName, whose OID takes 5 bytes, and the text
  // foo: value_len is 5, seq_len 12 for a content of 10, and set_len 14.
  const int value_len = ASN1_object_size(0, text_len, V_ASN1_UTF8STRING);
  // From here on true together with *failed still set reports an error; ASN1_object_size gives -1
  // when a size does not fit an int.
  if (value_len < 0 || value_len > INT_MAX - oid_len) return true;
  const int seq_len = ASN1_object_size(1, oid_len + value_len, V_ASN1_SEQUENCE);
  const int set_len = seq_len < 0 ? -1 : ASN1_object_size(1, seq_len, V_ASN1_SET);
  if (set_len < 0) return true;
  unsigned char* p = buf_extend(buf, static_cast<size_t>(set_len));
  if (p == nullptr) return true;
  // ASN1_put_object takes content lengths, so the SET gets seq_len and the SEQUENCE oid_len +
  // value_len. The example above starts 31 0C 30 0A, and each call moves p on to where the next
  // part goes.
  ASN1_put_object(&p, 1, seq_len, V_ASN1_SET, V_ASN1_UNIVERSAL);
  ASN1_put_object(&p, 1, oid_len + value_len, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  (void)i2d_ASN1_OBJECT(entry->object, &p);
  ASN1_put_object(&p, 0, text_len, V_ASN1_UTF8STRING, V_ASN1_UNIVERSAL);
  // An empty text may come with a null pointer, which memcpy must not be given.
  if (text_len != 0) std::memcpy(p, text, static_cast<size_t>(text_len));
  *failed = false;
  return true;
}

// Appends the DER of the RDN made of entries[first, last) with canonical values.
bool canon_rdn(BUF_MEM* buf, const TESSREL_STACK* entries, int first, int last) {
  TESSREL_STACK* rdn = TESSREL_sk_new_null();
  if (rdn == nullptr) return TSRL_FAIL(false, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  // rdn owns the temporary entries pushed so far, so every return below frees them; the entries of
  // the name itself are only read.
  auto free_rdn = tsrl::scope_exit([&] { TESSREL_sk_pop_free(rdn, entry_free); });
  for (int i = first; i < last; ++i) {
    const auto* entry = static_cast<const X509_NAME_ENTRY*>(TESSREL_sk_value(entries, i));
    X509_NAME_ENTRY* tmp = X509_NAME_ENTRY_new();
    if (tmp == nullptr) return TSRL_FAIL(false, ERR_LIB_X509, ERR_R_ASN1_LIB);
    auto free_tmp = tsrl::scope_exit([&] { X509_NAME_ENTRY_free(tmp); });
    // A new entry comes with a placeholder object, which has to go before the copy takes its
    // place.
    ASN1_OBJECT_free(tmp->object);
    tmp->object = OBJ_dup(entry->object);
    if (tmp->object == nullptr) return TSRL_FAIL(false, ERR_LIB_X509, ERR_R_OBJ_LIB);
    if (tmp->value == nullptr && (tmp->value = ASN1_STRING_new()) == nullptr)
      return TSRL_FAIL(false, ERR_LIB_X509, ERR_R_ASN1_LIB);
    if (!asn1_string_canon(tmp->value, entry->value)) return false;
    if (!TESSREL_sk_push(rdn, tmp)) return TSRL_FAIL(false, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
    // Only after the push succeeded does rdn own tmp; releasing earlier would leak it on failure,
    // and not releasing would free it twice.
    free_tmp.release();
  }
  const auto* v = reinterpret_cast<const ASN1_VALUE*>(rdn);
  // The first pass measures and the second writes. The SET OF encoder sorts its elements, so two
  // RDNs with the same attributes in a different order get the same canonical bytes.
  const int len = ASN1_item_i2d(v, nullptr, X509_NAME_ENTRIES_it());
  if (len < 0) return false;
  unsigned char* p = buf_extend(buf, static_cast<size_t>(len));
  return p != nullptr && ASN1_item_i2d(v, &p, X509_NAME_ENTRIES_it()) == len;
}

// The canonical encoding: the DER of each RDN with canonical values, one after another.
bool x509_name_canon(X509_NAME* a) {
  // The old encoding goes first, so a failure below leaves none rather than one that no longer
  // matches the entries.
  TSRL_free(a->canon_enc);
  a->canon_enc = nullptr;
  a->canon_enclen = 0;
  const int n = TESSREL_sk_num(a->entries);
  // An empty name is valid: its canonical encoding is null with length 0.
  if (n <= 0) return true;
  BUF_MEM* buf = BUF_MEM_new();
  if (buf == nullptr) return TSRL_FAIL(false, ERR_LIB_X509, ERR_R_BUF_LIB);
  auto free_buf = tsrl::scope_exit([&] { BUF_MEM_free(buf); });
  // There is no outer SEQUENCE header, so the canonical bytes of a name begin with those of its
  // leading RDNs.
  for (int first = 0; first < n;) {
    const auto* entry = static_cast<const X509_NAME_ENTRY*>(TESSREL_sk_value(a->entries, first));
    int last = first + 1;
    // Neighbours with equal set form one RDN, so entries must be stored with each group together.
    // Sets 0, 1, 1, 2 give the ranges [0,1), [1,3) and [3,4), and the middle one needs canon_rdn.
    while (last < n &&
           static_cast<const X509_NAME_ENTRY*>(TESSREL_sk_value(a->entries, last))->set ==
               entry->set)
      ++last;
    bool failed = false;
    if (last - first == 1 && canon_single(buf, entry, &failed)) {
      if (failed) return false;
    } else if (!canon_rdn(buf, a->entries, first, last)) {
      return false;
    }
    first = last;
  }
  const size_t len = buf->length;
  auto* enc = static_cast<unsigned char*>(TSRL_malloc(len));
  if (enc == nullptr) return false;
  std::memcpy(enc, buf->data, len);
  a->canon_enc = enc;
  a->canon_enclen = static_cast<int>(len);
  return true;
}

// Re-encodes the entries into bytes; the length, or -1.
int x509_name_encode(X509_NAME* a) {
  // The stacks built here borrow the entries, so the cleanup frees the stacks alone; freeing with
  // free_internal_owning would destroy the name's own entries.
  TESSREL_STACK* rdns = TESSREL_sk_new_null();
  if (rdns == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_CRYPTO_LIB);
  auto free_rdns = tsrl::scope_exit([&] { free_internal_shared(rdns); });
  TESSREL_STACK* current = nullptr;
  int set = -1;
  for (int i = 0; i < TESSREL_sk_num(a->entries); ++i) {
    auto* entry = static_cast<X509_NAME_ENTRY*>(TESSREL_sk_value(a->entries, i));
    // The test for i == 0 makes sure a stack exists before the first push, whatever set the first
    // entry has. Sets 0, 0, 1 give a stack of two entries and one of one.
    if (i == 0 || entry->set != set) {
      current = TESSREL_sk_new_null();
      if (current == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_CRYPTO_LIB);
      if (!TESSREL_sk_push(rdns, current)) {
        // current is not yet part of rdns, so the cleanup would miss it.
        TESSREL_sk_free(current);
        return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_CRYPTO_LIB);
      }
      set = entry->set;
    }
    if (!TESSREL_sk_push(current, entry)) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_CRYPTO_LIB);
  }
  const auto* v = reinterpret_cast<const ASN1_VALUE*>(rdns);
  const int len = ASN1_item_i2d(v, nullptr, X509_NAME_INTERNAL_it());
  // Even an empty list encodes to two bytes, so 0 counts as a failure.
  if (len <= 0) return -1;
  // Growing also sets bytes->length to len, which x509_name_ex_i2d reads later as the size of the
  // encoding.
  if (!BUF_MEM_grow(a->bytes, static_cast<size_t>(len)))
    return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_BUF_LIB);
  auto* p = reinterpret_cast<unsigned char*>(a->bytes->data);
  if (ASN1_item_i2d(v, &p, X509_NAME_INTERNAL_it()) != len) return -1;
  a->modified = 0;
  return len;
}

int x509_name_ex_d2i(ASN1_VALUE** val, const unsigned char** in, long len, const ASN1_ITEM*,
                     int tag, int aclass, char opt, void* ctx) {
  const unsigned char* p = *in;
  // Remembers the start of the element, because decoding advances p and the raw bytes are copied
  // afterwards.
  const unsigned char* const q = p;
  // len may cover data after the name, so it is cut instead of refused: a short name followed by
  // megabytes of other data still decodes, and a name longer than the limit runs out of input.
  if (len > kNameMax) len = kNameMax;
  ASN1_VALUE* internal = nullptr;
  const int ret = ASN1_item_ex_d2i(&internal, &p, len, X509_NAME_INTERNAL_it(), tag, aclass, opt,
                                   static_cast<ASN1_TLC*>(ctx));
  // Also passes on the result for an absent optional field, with *val and *in unchanged.
  if (ret <= 0) return ret;
  auto* rdns = reinterpret_cast<TESSREL_STACK*>(internal);
  auto free_rdns = tsrl::scope_exit([&] { free_internal_owning(rdns); });
  // From here on the earlier name is gone and *val is null until the new one is stored, so a later
  // failure leaves the caller with null.
  x509_name_ex_free(val, nullptr);
  ASN1_VALUE* made = nullptr;
  if (!x509_name_ex_new(&made, nullptr)) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
  auto* nm = reinterpret_cast<X509_NAME*>(made);
  // If the move below stops halfway, this frees the entries already moved and free_rdns frees the
  // rest, so each entry has one owner at any moment.
  auto free_nm = tsrl::scope_exit([&] { x509_name_ex_free(&made, nullptr); });
  const auto consumed = static_cast<size_t>(p - q);
  if (!BUF_MEM_grow(nm->bytes, consumed))
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
  // Keeps the received bytes, so that encoding an unchanged name gives back exactly what was read
  // and not a re-encoding.
  memcpy(nm->bytes->data, q, consumed);
  for (int i = 0; i < TESSREL_sk_num(rdns); ++i) {
    auto* rdn = static_cast<TESSREL_STACK*>(TESSREL_sk_value(rdns, i));
    for (int j = 0; j < TESSREL_sk_num(rdn); ++j) {
      auto* entry = static_cast<X509_NAME_ENTRY*>(TESSREL_sk_value(rdn, j));
      // Records the RDN index that the flat list would otherwise lose; the encoders use it to
      // rebuild the groups.
      entry->set = i;
      entry->owner = nm;
      if (!TESSREL_sk_push(nm->entries, entry))
        return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
      (void)TESSREL_sk_set(rdn, j, nullptr);  // the name owns it now
    }
  }
  if (!x509_name_canon(nm)) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
  // x509_name_ex_new marked the name as modified; without this the next i2d would replace the
  // received bytes.
  nm->modified = 0;
  // Must come before the cleanup runs, or the name about to be handed out in *val would be freed
  // on return.
  free_nm.release();
  *val = made;
  *in = p;
  return ret;
}

int x509_name_ex_i2d(const ASN1_VALUE** val, unsigned char** out, const ASN1_ITEM*, int, int) {
  // Encoding can change a const name: bytes and the canonical encoding are rebuilt here on demand,
  // so callers sharing a modified name between threads need a lock.
  auto* a = reinterpret_cast<X509_NAME*>(const_cast<ASN1_VALUE*>(*val));
  if (a->modified) {
    const int r = x509_name_encode(a);
    if (r < 0) return r;
    if (!x509_name_canon(a)) return -1;
  }
  // The rebuild comes before this read and does not depend on out, so a call with a null out still
  // refreshes bytes.
  const int len = static_cast<int>(a->bytes->length);
  if (out != nullptr) {
    memcpy(*out, a->bytes->data, static_cast<size_t>(len));
    *out += len;
  }
  return len;
}

// The item printer shows a name through the flag-driven name printer, with the print
// context's name flags; 2 tells it the field is done.
int x509_name_ex_print(BIO* out, const ASN1_VALUE** pval, int indent, const char* /*fname*/,
                       const ASN1_PCTX* pctx) {
  const auto* name = reinterpret_cast<const X509_NAME*>(*pval);
  return X509_NAME_print_ex(out, name, indent, ASN1_PCTX_get_name_flags(pctx)) > 0 ? 2 : 0;
}

// Filled by position, so a new callback must go into its own slot and the null ones must stay.
constexpr ASN1_EXTERN_FUNCS kNameFuncs = {
    nullptr,          x509_name_ex_new,   x509_name_ex_free, nullptr, x509_name_ex_d2i,
    x509_name_ex_i2d, x509_name_ex_print, nullptr,           nullptr,
};

}  // namespace

extern "C" const ASN1_ITEM* X509_NAME_ENTRY_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,     V_ASN1_SEQUENCE,  kEntryFields, 2, nullptr,
      sizeof(X509_NAME_ENTRY), "X509_NAME_ENTRY"};
  return &kItem;
}

// Encodes one RDN: canon_rdn passes it a single stack of entries, without the outer SEQUENCE.
const ASN1_ITEM* X509_NAME_ENTRIES_it() {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kEntriesTemplate, 0, nullptr, 0,
                                      "X509_NAME_ENTRIES"};
  return &kItem;
}

// The nested wire form, used just to decode and encode; its values are stacks of stacks, not
// X509_NAME records.
const ASN1_ITEM* X509_NAME_INTERNAL_it() {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kInternalTemplate, 0, nullptr, 0,
                                      "X509_NAME_INTERNAL"};
  return &kItem;
}

// An extern item has no field table: the library calls kNameFuncs instead, so X509_NAME_new ends
// in x509_name_ex_new and d2i_X509_NAME in x509_name_ex_d2i.
extern "C" const ASN1_ITEM* X509_NAME_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_EXTERN, V_ASN1_SEQUENCE, nullptr, 0, &kNameFuncs, 0, "X509_NAME"};
  return &kItem;
}

extern "C" X509_NAME_ENTRY* X509_NAME_ENTRY_new(void) {
  return reinterpret_cast<X509_NAME_ENTRY*>(ASN1_item_new(X509_NAME_ENTRY_it()));
}

extern "C" void X509_NAME_ENTRY_free(X509_NAME_ENTRY* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), X509_NAME_ENTRY_it());
}

extern "C" X509_NAME_ENTRY* d2i_X509_NAME_ENTRY(X509_NAME_ENTRY** a, const unsigned char** in,
                                                long len) {
  return reinterpret_cast<X509_NAME_ENTRY*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_NAME_ENTRY_it()));
}

extern "C" int i2d_X509_NAME_ENTRY(const X509_NAME_ENTRY* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_NAME_ENTRY_it());
}

extern "C" X509_NAME* X509_NAME_new(void) {
  return reinterpret_cast<X509_NAME*>(ASN1_item_new(X509_NAME_it()));
}

extern "C" void X509_NAME_free(X509_NAME* a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(a), X509_NAME_it());
}

extern "C" X509_NAME* d2i_X509_NAME(X509_NAME** a, const unsigned char** in, long len) {
  return reinterpret_cast<X509_NAME*>(
      ASN1_item_d2i(reinterpret_cast<ASN1_VALUE**>(a), in, len, X509_NAME_it()));
}

extern "C" int i2d_X509_NAME(const X509_NAME* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, X509_NAME_it());
}

extern "C" X509_NAME_ENTRY* X509_NAME_ENTRY_dup(const X509_NAME_ENTRY* a) {
  return static_cast<X509_NAME_ENTRY*>(ASN1_item_dup(X509_NAME_ENTRY_it(), a));
}

extern "C" X509_NAME* X509_NAME_dup(const X509_NAME* a) {
  return static_cast<X509_NAME*>(ASN1_item_dup(X509_NAME_it(), a));
}

extern "C" int X509_NAME_set(X509_NAME** xn, const X509_NAME* name) {
  // Setting a name to itself does nothing and succeeds; two null pointers give 0.
  if (*xn == name) return name != nullptr;
  // The copy is made before the old name is freed, so a failure leaves *xn as it was.
  X509_NAME* copy = X509_NAME_dup(name);
  if (copy == nullptr) return 0;
  X509_NAME_free(*xn);
  *xn = copy;
  return 1;
}

// Lends the name's own buffer: the pointer must not be freed, and it lasts until the name is
// re-encoded or freed.
extern "C" int X509_NAME_get0_der(const X509_NAME* nm, const unsigned char** pder,
                                  size_t* pderlen) {
  // Called for its side effect: it brings bytes up to date if entries have changed.
  if (i2d_X509_NAME(nm, nullptr) <= 0) return 0;
  if (pder != nullptr) *pder = reinterpret_cast<const unsigned char*>(nm->bytes->data);
  if (pderlen != nullptr) *pderlen = nm->bytes->length;
  return 1;
}
