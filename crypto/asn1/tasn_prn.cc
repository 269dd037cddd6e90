// The template-driven printer: an indented rendering of any item's value, one line per field
// named after its template, with values by type; the print context chooses what is shown. The
// scan context is a record the library makes and frees for callers.
#include <cstring>

#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/mem.h"
#include "tessrel/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/bio.h"
#include "tessrel/objects.h"
#include "tessrel/stack.h"
#include "tessrel/x509v3.h"

// Prints a value by walking its item description: ASN1_item_print enters asn1_item_print_ctx,
// which goes through asn1_template_print_ctx for each field and back, until asn1_primitive_print
// writes a leaf. The print context travels unchanged down the whole walk and its flag words decide
// on names, type tags, braces and absent fields. Each level of nesting adds 2 to the indent. A
// failed write ends the walk with 0, so output may stop half way. The accessors at the end only
// read and store words of the two context records.
struct asn1_pctx_st {
  uint32_t flags;
  uint32_t nm_flags;
  uint32_t cert_flags;
  uint32_t oid_flags;
  uint32_t str_flags;
};

struct asn1_sctx_st {
  const ASN1_ITEM* it;
  const ASN1_TEMPLATE* tt;
  uint32_t flags;
  // Kept for callers of the scan record; nothing here reads or writes them.
  uint32_t reserved[6];
  int (*scan_cb)(ASN1_SCTX* ctx);
  void* app_data;
};

namespace {

// Stands in when the caller passes no context. The values follow the field order of the struct, so
// the first one is flags.
constexpr ASN1_PCTX kDefaultPctx = {ASN1_PCTX_FLAGS_SHOW_ABSENT, 0, 0, 0, 0};

// Object identifiers print into a buffer of this size.
constexpr int kObjectTextSize = 80;

int asn1_item_print_ctx(BIO* out, const ASN1_VALUE** fld, int indent, const ASN1_ITEM* it,
                        const char* fname, const char* sname, int nohdr, const ASN1_PCTX* pctx);

// Writes the indent, then the names that the flags allow, then ": ". With both names the form is
// "field (struct): ", with one it is "name: ".
int asn1_print_fsname(BIO* out, int indent, const char* fname, const char* sname,
                      const ASN1_PCTX* pctx) {
  static constexpr char kSpaces[] = "                    ";
  constexpr int kChunk = sizeof(kSpaces) - 1;
  if (indent < 0) indent = 0;
  // Writes long indents in pieces. An indent of exactly two chunks takes one turn and leaves one
  // full chunk for the write below, which also handles an indent of 0.
  while (indent > kChunk) {
    if (BIO_write(out, kSpaces, kChunk) != kChunk) return 0;
    indent -= kChunk;
  }
  if (BIO_write(out, kSpaces, indent) != indent) return 0;
  if (pctx->flags & ASN1_PCTX_FLAGS_NO_STRUCT_NAME) sname = nullptr;
  if (pctx->flags & ASN1_PCTX_FLAGS_NO_FIELD_NAME) fname = nullptr;
  // Without a name the colon is left out as well, but the indent has been written. List elements
  // rely on this to be indented without a header.
  if (sname == nullptr && fname == nullptr) return 1;
  if (fname != nullptr && BIO_puts(out, fname) <= 0) return 0;
  if (sname != nullptr) {
    if (fname != nullptr ? BIO_printf(out, " (%s)", sname) <= 0 : BIO_puts(out, sname) <= 0)
      return 0;
  }
  return BIO_write(out, ": ", 2) == 2;
}

// Prints one field. A single value goes straight on to the item printer; a SET OF or SEQUENCE OF
// gets a heading and then its elements, two columns deeper.
int asn1_template_print_ctx(BIO* out, const ASN1_VALUE** fld, int indent, const ASN1_TEMPLATE* tt,
                            const ASN1_PCTX* pctx) {
  const ASN1_ITEM* item = tsrl_asn1_template_item(tt);
  const char* sname =
      (pctx->flags & ASN1_PCTX_FLAGS_SHOW_FIELD_STRUCT_NAME) ? item->sname : nullptr;
  const char* fname = (pctx->flags & ASN1_PCTX_FLAGS_NO_FIELD_NAME) ? nullptr : tt->field_name;
  // An embedded field is the value itself, not a pointer to it.
  const ASN1_VALUE* embedded = nullptr;
  if (tt->flags & ASN1_TFLG_EMBED) {
    embedded = reinterpret_cast<const ASN1_VALUE*>(fld);
    fld = &embedded;
  }
  if (!(tt->flags & ASN1_TFLG_SK_MASK))
    return asn1_item_print_ctx(out, fld, indent, item, fname, sname, 0, pctx);

  // The null check of the item printer does not cover stacks, so an absent one arrives here as a
  // null pointer and is handled after the loop.
  const auto* stack = reinterpret_cast<const TESSREL_STACK*>(*fld);
  if (fname != nullptr) {
    if (pctx->flags & ASN1_PCTX_FLAGS_SHOW_SSOF) {
      const char* kind = (tt->flags & ASN1_TFLG_SET_OF) ? "SET" : "SEQUENCE";
      if (BIO_printf(out, "%*s%s OF %s {\n", indent, "", kind, tt->field_name) <= 0) return 0;
    } else if (BIO_printf(out, "%*s%s:\n", indent, "", fname) <= 0) {
      return 0;
    }
  }
  int i = 0;
  for (; i < TESSREL_sk_num(stack); ++i) {
    // Puts an empty line between elements, not before the first or after the last.
    if (i > 0 && BIO_puts(out, "\n") <= 0) return 0;
    const auto* element = static_cast<const ASN1_VALUE*>(TESSREL_sk_value(stack, i));
    // Elements carry no names, and nohdr is 1 so that a structured element does not print an
    // indent for a header it lacks; its fields indent themselves.
    if (!asn1_item_print_ctx(out, &element, indent + 2, item, nullptr, nullptr, 1, pctx)) return 0;
  }
  // i is still 0 when the loop never ran, which covers both a missing stack and one without
  // elements.
  if (i == 0 &&
      BIO_printf(out, "%*s<%s>\n", indent + 2, "", stack == nullptr ? "ABSENT" : "EMPTY") <= 0)
    return 0;
  if ((pctx->flags & ASN1_PCTX_FLAGS_SHOW_SEQUENCE) && BIO_printf(out, "%*s}\n", indent, "") <= 0)
    return 0;
  return 1;
}

// Three states: -1 is absent, 0 is false, and any other number, such as 1 or 255, prints as TRUE.
int asn1_print_boolean(BIO* out, int boolval) {
  const char* text = boolval == -1 ? "BOOL ABSENT" : (boolval == 0 ? "FALSE" : "TRUE");
  return BIO_puts(out, text) > 0;
}

int asn1_print_integer(BIO* out, const ASN1_INTEGER* str) {
  // The text is allocated for this call; Owned releases it on both the success and the failure
  // path.
  tsrl::Owned<char> s(i2s_ASN1_INTEGER(nullptr, str));
  return s != nullptr && BIO_puts(out, s.get()) > 0;
}

int asn1_print_oid(BIO* out, const ASN1_OBJECT* oid) {
  const char* ln = OBJ_nid2ln(OBJ_obj2nid(oid));
  // The %s below needs a string, so a missing long name becomes an empty one.
  if (ln == nullptr) ln = "";
  char objbuf[kObjectTextSize];
  OBJ_obj2txt(objbuf, sizeof(objbuf), oid, 1);
  return BIO_printf(out, "%s (%s)", ln, objbuf) > 0;
}

int asn1_print_obstring(BIO* out, const ASN1_STRING* str, int utype, int indent) {
  if (utype == V_ASN1_BIT_STRING) {
    // The low three bits of flags hold the number of unused bits in the last byte: 10 bits fill 2
    // bytes and leave 6 unused.
    if (BIO_printf(out, " (%ld unused bits)\n", static_cast<long>(str->flags & 0x7)) <= 0) return 0;
  } else if (BIO_puts(out, "\n") <= 0) {
    return 0;
  }
  // An empty string is a success with just the heading line, and the dump is not called.
  return str->length <= 0 || BIO_dump_indent(out, str->data, str->length, indent + 2) > 0;
}

// Prints a leaf value after its indent and names. It takes no nohdr, so list elements come with
// both names null and get only the indent.
int asn1_primitive_print(BIO* out, const ASN1_VALUE** fld, const ASN1_ITEM* it, int indent,
                         const char* fname, const char* sname, const ASN1_PCTX* pctx) {
  if (!asn1_print_fsname(out, indent, fname, sname, pctx)) return 0;
  const auto* pf = static_cast<const ASN1_PRIMITIVE_FUNCS*>(it->funcs);
  // The callback starts after the header and its result is returned directly, so it must end the
  // line itself. Multi-strings do not take this path.
  if (it->itype == ASN1_ITYPE_PRIMITIVE && pf != nullptr && pf->prim_print != nullptr)
    return tsrl::bridge::call(pf->prim_print, out, fld, it, indent, pctx);

  int utype;
  if (it->itype == ASN1_ITYPE_MSTRING)
    utype = reinterpret_cast<const ASN1_STRING*>(*fld)->type & ~V_ASN1_NEG;
  else
    utype = it->utype;
  const char* pname;
  if (utype == V_ASN1_ANY) {
    auto* atype = reinterpret_cast<ASN1_TYPE*>(const_cast<ASN1_VALUE*>(*fld));
    utype = atype->type;
    // The value word of the ANY stands in for the field (a BOOLEAN is read from it directly).
    fld = static_cast<const ASN1_VALUE**>(static_cast<void*>(&atype->value.asn1_value));
    // The type of an ANY is shown unless a flag turns it off, since the item does not tell it. For
    // fixed types below it is the reverse: hidden unless asked for.
    pname = (pctx->flags & ASN1_PCTX_FLAGS_NO_ANY_TYPE) ? nullptr : ASN1_tag2str(utype);
  } else {
    pname = (pctx->flags & ASN1_PCTX_FLAGS_SHOW_TYPE) ? ASN1_tag2str(utype) : nullptr;
  }
  // Handled before the value is used, since NULL has no content to read; it also gets no type
  // prefix.
  if (utype == V_ASN1_NULL) return BIO_puts(out, "NULL\n") > 0;
  if (pname != nullptr && (BIO_puts(out, pname) <= 0 || BIO_puts(out, ":") <= 0)) return 0;

  const auto* str = reinterpret_cast<const ASN1_STRING*>(*fld);
  int ret;
  bool needlf = true;
  switch (utype) {
    case V_ASN1_BOOLEAN: {
      // A BOOLEAN is held in the field itself; -1 stands for the item's default.
      int boolval = *reinterpret_cast<const int*>(fld);
      // With a stored -1 and an item size of 0, the output is FALSE. If the size is -1 too, it is
      // "BOOL ABSENT".
      if (boolval == -1) boolval = it->size;
      ret = asn1_print_boolean(out, boolval);
      break;
    }
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED:
      ret = asn1_print_integer(out, str);
      break;
    case V_ASN1_UTCTIME:
      ret = ASN1_UTCTIME_print(out, str);
      break;
    case V_ASN1_GENERALIZEDTIME:
      ret = ASN1_GENERALIZEDTIME_print(out, str);
      break;
    case V_ASN1_OBJECT:
      ret = asn1_print_oid(out, reinterpret_cast<const ASN1_OBJECT*>(*fld));
      break;
    case V_ASN1_OCTET_STRING:
    case V_ASN1_BIT_STRING:
      ret = asn1_print_obstring(out, str, utype, indent);
      needlf = false;
      break;
    case V_ASN1_SEQUENCE:
    case V_ASN1_SET:
    case V_ASN1_OTHER:
      // These types hold a complete encoding in the string, so it is parsed and dumped as a tree
      // on lines of its own, and no line end is added after it.
      ret = BIO_puts(out, "\n") > 0 && ASN1_parse_dump(out, str->data, str->length, indent, 0) > 0;
      needlf = false;
      break;
    default:
      // The result is a character count, so 0 is a valid outcome for an empty string and only a
      // negative number is a failure.
      ret = ASN1_STRING_print_ex(out, str, pctx->str_flags) >= 0;
      break;
  }
  if (!ret) return 0;
  return !needlf || BIO_puts(out, "\n") > 0;
}

// Calls the item's print callback for operation 8 or 9; 1 when there is none.
int print_callback(int op, const ASN1_VALUE** fld, const ASN1_ITEM* it, ASN1_PRINT_ARG* parg) {
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  if (aux == nullptr) return 1;
  // The flag says which of the two callback members is valid, so only that one is looked at.
  if (aux->flags & ASN1_AFLG_CONST_CB) {
    if (aux->asn1_const_cb == nullptr) return 1;
    return tsrl_asn1_call_aux_const(aux->asn1_const_cb, op, fld, it, parg);
  }
  if (aux->asn1_cb == nullptr) return 1;
  return tsrl_asn1_call_aux(aux->asn1_cb, op, const_cast<ASN1_VALUE**>(fld), it, parg);
}

// Prints any item and returns 1 on success, 0 on failure. nohdr suppresses the name header of
// structured and extern items.
int asn1_item_print_ctx(BIO* out, const ASN1_VALUE** fld, int indent, const ASN1_ITEM* it,
                        const char* fname, const char* sname, int nohdr, const ASN1_PCTX* pctx) {
  ASN1_PRINT_ARG parg{out, indent, pctx};
  const bool boolean = it->itype == ASN1_ITYPE_PRIMITIVE && it->utype == V_ASN1_BOOLEAN;
  // A BOOLEAN is excluded because its slot holds the number itself, and FALSE would look like a
  // null pointer.
  if (!boolean && *fld == nullptr) {
    // Without this flag an absent value leaves no trace in the output and still counts as printed.
    if (pctx->flags & ASN1_PCTX_FLAGS_SHOW_ABSENT) {
      if (!nohdr && !asn1_print_fsname(out, indent, fname, sname, pctx)) return 0;
      if (BIO_puts(out, "<ABSENT>\n") <= 0) return 0;
    }
    return 1;
  }
  switch (it->itype) {
    case ASN1_ITYPE_PRIMITIVE:
      if (it->templates != nullptr)
        return asn1_template_print_ctx(out, fld, indent, it->templates, pctx);
      return asn1_primitive_print(out, fld, it, indent, fname, sname, pctx);
    case ASN1_ITYPE_MSTRING:
      return asn1_primitive_print(out, fld, it, indent, fname, sname, pctx);
    case ASN1_ITYPE_EXTERN: {
      if (!nohdr && !asn1_print_fsname(out, indent, fname, sname, pctx)) return 0;
      const auto* ef = static_cast<const ASN1_EXTERN_FUNCS*>(it->funcs);
      if (ef != nullptr && ef->asn1_ex_print != nullptr) {
        const int i = tsrl::bridge::call(ef->asn1_ex_print, out, fld, indent, "", pctx);
        if (i == 0) return 0;
        // Result 2 asks for a line end to be added here; with any other nonzero result the
        // callback has finished its own output.
        return i != 2 || BIO_puts(out, "\n") > 0;
      }
      return sname == nullptr || BIO_printf(out, ":EXTERNAL TYPE %s\n", sname) > 0;
    }
    case ASN1_ITYPE_CHOICE: {
      const int i = tsrl_asn1_get_choice_selector_const(fld, it);
      // An unset choice, with selector -1, prints this line and the rest of the value goes on
      // printing.
      if (i < 0 || i >= it->tcount) return BIO_printf(out, "ERROR: selector [%d] invalid\n", i) > 0;
      const ASN1_TEMPLATE* tt = it->templates + i;
      // The choice adds no line or indent of its own: the chosen alternative prints under its own
      // field name at the same indent.
      return asn1_template_print_ctx(out, tsrl_asn1_get_const_field_ptr(fld, tt), indent, tt, pctx);
    }
    case ASN1_ITYPE_SEQUENCE:
    case ASN1_ITYPE_NDEF_SEQUENCE: {
      if (!nohdr && !asn1_print_fsname(out, indent, fname, sname, pctx)) return 0;
      // Ends the header line. Without names, as for list elements, there is no header to end and
      // the fields start directly.
      if (fname != nullptr || sname != nullptr) {
        const char* open = (pctx->flags & ASN1_PCTX_FLAGS_SHOW_SEQUENCE) ? " {\n" : "\n";
        if (BIO_puts(out, open) <= 0) return 0;
      }
      const int pre = print_callback(ASN1_OP_PRINT_PRE, fld, it, &parg);
      if (pre == 0) return 0;
      // Result 2 means the callback has printed the value itself, so the fields, the closing brace
      // and the ASN1_OP_PRINT_POST call are all left out.
      if (pre == 2) return 1;
      for (int i = 0; i < it->tcount; ++i) {
        const ASN1_TEMPLATE* seqtt = tsrl_asn1_do_adb(*fld, it->templates + i, 1);
        // A field whose template can't be determined stops the printing, whereas the release code
        // passes over it.
        if (seqtt == nullptr) return 0;
        const ASN1_VALUE** tmpfld = tsrl_asn1_get_const_field_ptr(fld, seqtt);
        if (!asn1_template_print_ctx(out, tmpfld, indent + 2, seqtt, pctx)) return 0;
      }
      if ((pctx->flags & ASN1_PCTX_FLAGS_SHOW_SEQUENCE) &&
          BIO_printf(out, "%*s}\n", indent, "") < 0)
        return 0;
      return print_callback(ASN1_OP_PRINT_POST, fld, it, &parg) != 0;
    }
    default:
      BIO_printf(out, "Unprocessed type %d\n", it->itype);
      return 0;
  }
}

}  // namespace

extern "C" {

int ASN1_item_print(BIO* out, const ASN1_VALUE* ifld, int indent, const ASN1_ITEM* it,
                    const ASN1_PCTX* pctx) {
  if (pctx == nullptr) pctx = &kDefaultPctx;
  // At the top there is no field name, so the item's structure name alone serves as the heading.
  const char* sname = (pctx->flags & ASN1_PCTX_FLAGS_NO_STRUCT_NAME) ? nullptr : it->sname;
  return asn1_item_print_ctx(out, &ifld, indent, it, nullptr, sname, 0, pctx);
}

// All flag words start at 0, which differs from passing no context: a new context leaves absent
// fields out until ASN1_PCTX_FLAGS_SHOW_ABSENT is set.
ASN1_PCTX* ASN1_PCTX_new(void) { return static_cast<ASN1_PCTX*>(TSRL_zalloc(sizeof(ASN1_PCTX))); }
void ASN1_PCTX_free(ASN1_PCTX* p) { TSRL_free(p); }

unsigned long ASN1_PCTX_get_flags(const ASN1_PCTX* p) { return p->flags; }
// Replaces the whole word and does not add to it; to add a flag, combine it with
// ASN1_PCTX_get_flags first. Only the low 32 bits are kept, so where long has 64 bits 0x100000001
// reads back as 1. The other setters work the same way.
void ASN1_PCTX_set_flags(ASN1_PCTX* p, unsigned long flags) {
  p->flags = static_cast<uint32_t>(flags);
}
unsigned long ASN1_PCTX_get_name_flags(const ASN1_PCTX* p) { return p->nm_flags; }
void ASN1_PCTX_set_name_flags(ASN1_PCTX* p, unsigned long flags) {
  p->nm_flags = static_cast<uint32_t>(flags);
}
unsigned long ASN1_PCTX_get_cert_flags(const ASN1_PCTX* p) { return p->cert_flags; }
void ASN1_PCTX_set_cert_flags(ASN1_PCTX* p, unsigned long flags) {
  p->cert_flags = static_cast<uint32_t>(flags);
}
unsigned long ASN1_PCTX_get_oid_flags(const ASN1_PCTX* p) { return p->oid_flags; }
void ASN1_PCTX_set_oid_flags(ASN1_PCTX* p, unsigned long flags) {
  p->oid_flags = static_cast<uint32_t>(flags);
}
unsigned long ASN1_PCTX_get_string_flags(const ASN1_PCTX* p) { return p->str_flags; }
// These flags go to ASN1_STRING_print_ex, so they affect only types without a case of their own in
// asn1_primitive_print.
void ASN1_PCTX_set_string_flags(ASN1_PCTX* p, unsigned long flags) {
  p->str_flags = static_cast<uint32_t>(flags);
}

// Everything but scan_cb starts as zero, so the item and template getters give null on a new
// record. Returns null when the allocation fails.
ASN1_SCTX* ASN1_SCTX_new(int (*scan_cb)(ASN1_SCTX* ctx)) {
  auto* ret = static_cast<ASN1_SCTX*>(TSRL_zalloc(sizeof(ASN1_SCTX)));
  if (ret != nullptr) ret->scan_cb = scan_cb;
  return ret;
}
void ASN1_SCTX_free(ASN1_SCTX* p) { TSRL_free(p); }
const ASN1_ITEM* ASN1_SCTX_get_item(ASN1_SCTX* p) { return p->it; }
const ASN1_TEMPLATE* ASN1_SCTX_get_template(ASN1_SCTX* p) { return p->tt; }
unsigned long ASN1_SCTX_get_flags(ASN1_SCTX* p) { return p->flags; }
// The pointer is stored as it is; ASN1_SCTX_free releases only the record, so the data stays the
// caller's to free.
void ASN1_SCTX_set_app_data(ASN1_SCTX* p, void* data) { p->app_data = data; }
void* ASN1_SCTX_get_app_data(ASN1_SCTX* p) { return p->app_data; }

}  // extern "C"
