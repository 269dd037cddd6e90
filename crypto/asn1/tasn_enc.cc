// The template-driven encoder: DER (ITU-T X.690, 10) of a value of any item, and the
// indefinite-length forms where the templates allow them and the caller asks for them.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

int template_ex_i2d(const ASN1_VALUE** pval, unsigned char** out, const ASN1_TEMPLATE* tt, int tag,
                    int iclass);

// The content octets of a primitive value: their length, -1 when the value is omitted, -2 for
// streamed content; written to cout when given.
int ex_i2c(const ASN1_VALUE** pval, unsigned char* cout, int* putype, const ASN1_ITEM* it) {
  const auto* pf = static_cast<const ASN1_PRIMITIVE_FUNCS*>(it->funcs);
  if (pf != nullptr && pf->prim_i2c != nullptr)
    return tsrl::bridge::call(pf->prim_i2c, pval, cout, putype, it);
  // A BOOLEAN lives in the slot itself; every other value must be present.
  if (it->itype != ASN1_ITYPE_PRIMITIVE || it->utype != V_ASN1_BOOLEAN) {
    if (*pval == nullptr) return -1;
  }
  int utype;
  if (it->itype == ASN1_ITYPE_MSTRING) {
    utype = reinterpret_cast<const ASN1_STRING*>(*pval)->type;
    *putype = utype;
  } else if (it->utype == V_ASN1_ANY) {
    const auto* typ = reinterpret_cast<const ASN1_TYPE*>(*pval);
    utype = typ->type;
    *putype = utype;
    pval = const_cast<const ASN1_VALUE**>(
        reinterpret_cast<ASN1_VALUE* const*>(&typ->value.asn1_value));
    // An ANY without a value has nothing to write.
    if (utype != V_ASN1_BOOLEAN && utype != V_ASN1_NULL && *pval == nullptr) return -1;
  } else {
    utype = *putype;
  }
  const unsigned char* cont;
  int len;
  unsigned char c;
  switch (utype) {
    case V_ASN1_OBJECT: {
      const auto* otmp = reinterpret_cast<const ASN1_OBJECT*>(*pval);
      cont = otmp->data;
      len = otmp->length;
      if (cont == nullptr || len == 0) return -1;
      break;
    }
    case V_ASN1_NULL:
      cont = nullptr;
      len = 0;
      break;
    case V_ASN1_BOOLEAN: {
      const ASN1_BOOLEAN tbool = *reinterpret_cast<const ASN1_BOOLEAN*>(pval);
      if (tbool == -1) return -1;
      if (it->utype != V_ASN1_ANY) {
        // A value equal to the item's DEFAULT is omitted.
        if (tbool && it->size > 0) return -1;
        if (!tbool && it->size == 0) return -1;
      }
      c = static_cast<unsigned char>(tbool);
      cont = &c;
      len = 1;
      break;
    }
    case V_ASN1_BIT_STRING:
      return tsrl_i2c_ASN1_BIT_STRING(reinterpret_cast<const ASN1_BIT_STRING*>(*pval),
                                      cout != nullptr ? &cout : nullptr);
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED:
      return tsrl_i2c_ASN1_INTEGER(reinterpret_cast<const ASN1_INTEGER*>(*pval),
                                   cout != nullptr ? &cout : nullptr);
    default: {
      auto* strtmp = const_cast<ASN1_STRING*>(reinterpret_cast<const ASN1_STRING*>(*pval));
      if (it->size == ASN1_ITEM_SIZE_NDEF && (strtmp->flags & ASN1_STRING_FLAG_NDEF)) {
        // Streamed: the filter places the content right after the header.
        if (cout != nullptr) {
          strtmp->data = cout;
          strtmp->length = 0;
        }
        return -2;
      }
      cont = strtmp->data;
      len = strtmp->length;
      break;
    }
  }
  if (cout != nullptr && len > 0) memcpy(cout, cont, static_cast<size_t>(len));
  return len;
}

int i2d_ex_primitive(const ASN1_VALUE** pval, unsigned char** out, const ASN1_ITEM* it, int tag,
                     int aclass) {
  int utype = it->utype;
  int len = ex_i2c(pval, nullptr, &utype, it);
  // A SEQUENCE, SET or other element is held whole, header included.
  const bool usetag = !(utype == V_ASN1_SEQUENCE || utype == V_ASN1_SET || utype == V_ASN1_OTHER);
  if (len == -1) return 0;
  int ndef = 0;
  if (len == -2) {
    ndef = 2;
    len = 0;
  }
  if (tag == -1) tag = utype;
  if (out != nullptr) {
    if (usetag) ASN1_put_object(out, ndef, len, tag, aclass);
    ex_i2c(pval, *out, &utype, it);
    if (ndef)
      ASN1_put_eoc(out);
    else
      *out += len;
  }
  if (usetag) return ASN1_object_size(ndef, len, tag);
  return len;
}

struct SortEntry {
  const unsigned char* data;
  int length;
  int index;  // the element's place in the stack
  const ASN1_VALUE* element;
};

// X.690 11.6: the elements of a SET OF in the order of their encodings, compared as unsigned
// octet strings with the shorter first when one is a prefix of the other. Equal encodings keep
// their stack order, so that the sort is stable without a merge buffer.
bool sort_less(const SortEntry& a, const SortEntry& b) {
  const int n = std::min(a.length, b.length);
  const int c = n > 0 ? memcmp(a.data, b.data, static_cast<size_t>(n)) : 0;
  if (c != 0) return c < 0;
  if (a.length != b.length) return a.length < b.length;
  return a.index < b.index;
}

// The elements of a SET OF encoded into scratch memory and sorted. Built before any header is
// written, so that a failure leaves nothing half-written.
struct SortedSet {
  tsrl::Owned<unsigned char> scratch;
  tsrl::Owned<SortEntry> entries;
  size_t count = 0;

  bool build(TESSREL_STACK* sk, int skcontlen, const ASN1_ITEM* item, int iclass) {
    const int n = TESSREL_sk_num(sk);
    if (static_cast<size_t>(n) > SIZE_MAX / sizeof(SortEntry))
      return TSRL_FAIL(false, ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
    scratch.reset(static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(skcontlen) + 1)));
    if (scratch == nullptr) return false;
    entries.reset(static_cast<SortEntry*>(TSRL_malloc(static_cast<size_t>(n) * sizeof(SortEntry))));
    if (entries == nullptr) return false;
    unsigned char* p = scratch.get();
    for (int i = 0; i < n; ++i) {
      const auto* skitem = static_cast<const ASN1_VALUE*>(TESSREL_sk_value(sk, i));
      SortEntry& e = entries.get()[i];
      e.data = p;
      e.length = ASN1_item_ex_i2d(&skitem, &p, item, -1, iclass);
      if (e.length < 0) return false;
      e.index = i;
      e.element = skitem;
      ++count;
    }
    std::sort(entries.get(), entries.get() + count, sort_less);
    return true;
  }

  const SortEntry* begin() const { return entries.get(); }
  const SortEntry* end() const { return entries.get() + count; }
};

int template_ex_i2d(const ASN1_VALUE** pval, unsigned char** out, const ASN1_TEMPLATE* tt, int tag,
                    int iclass) {
  const uint32_t flags = tt->flags;
  const ASN1_VALUE* tval;
  if (flags & ASN1_TFLG_EMBED) {
    tval = reinterpret_cast<const ASN1_VALUE*>(pval);
    pval = &tval;
  }
  int ttag, tclass = 0;
  if (flags & ASN1_TFLG_TAG_MASK) {
    // The template's own tagging; a tag handed down as well is an error.
    if (tag != -1) return -1;
    ttag = tt->tag;
    tclass = static_cast<int>(flags & ASN1_TFLG_TAG_CLASS);
  } else if (tag != -1) {
    ttag = tag;
    tclass = iclass & ASN1_TFLG_TAG_CLASS;
  } else {
    ttag = -1;
  }
  iclass &= ~ASN1_TFLG_TAG_CLASS;
  const int ndef = ((flags & ASN1_TFLG_NDEF) && (iclass & ASN1_TFLG_NDEF_REQUEST)) ? 2 : 1;
  const ASN1_ITEM* item = tsrl_asn1_template_item(tt);

  if (flags & ASN1_TFLG_SK_MASK) {
    auto* sk = reinterpret_cast<TESSREL_STACK*>(const_cast<ASN1_VALUE*>(*pval));
    if (sk == nullptr) return 0;
    int isset = 0;
    if (flags & ASN1_TFLG_SET_OF) isset = (flags & ASN1_TFLG_SEQUENCE_OF) ? 2 : 1;
    int sktag, skaclass;
    if (ttag != -1 && !(flags & ASN1_TFLG_EXPTAG)) {
      sktag = ttag;
      skaclass = tclass;
    } else {
      skaclass = V_ASN1_UNIVERSAL;
      sktag = isset ? V_ASN1_SET : V_ASN1_SEQUENCE;
    }
    const int n = TESSREL_sk_num(sk);
    int skcontlen = 0;
    for (int i = 0; i < n; ++i) {
      const auto* skitem = static_cast<const ASN1_VALUE*>(TESSREL_sk_value(sk, i));
      const int tmplen = ASN1_item_ex_i2d(&skitem, nullptr, item, -1, iclass);
      if (tmplen == -1 || skcontlen > INT_MAX - tmplen) return -1;
      if (tmplen == 0 && !(flags & ASN1_TFLG_OPTIONAL))
        return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_ILLEGAL_ZERO_CONTENT);
      skcontlen += tmplen;
    }
    const int sklen = ASN1_object_size(ndef, skcontlen, sktag);
    if (sklen == -1) return -1;
    const int ret = (flags & ASN1_TFLG_EXPTAG) ? ASN1_object_size(ndef, sklen, ttag) : sklen;
    if (out == nullptr || ret == -1) return ret;
    SortedSet sorted;
    const bool sorting = isset && n > 1;
    if (sorting && !sorted.build(sk, skcontlen, item, iclass)) return -1;
    if (flags & ASN1_TFLG_EXPTAG) ASN1_put_object(out, ndef, sklen, ttag, tclass);
    ASN1_put_object(out, ndef, skcontlen, sktag, skaclass);
    if (sorting) {
      for (const SortEntry& e : sorted) {
        memcpy(*out, e.data, static_cast<size_t>(e.length));
        *out += e.length;
      }
      // SET OF with the order flag: the stack itself takes the sorted order.
      if (isset == 2)
        for (int i = 0; i < n; ++i) TESSREL_sk_set(sk, i, sorted.begin()[i].element);
    } else {
      for (int i = 0; i < n; ++i) {
        const auto* skitem = static_cast<const ASN1_VALUE*>(TESSREL_sk_value(sk, i));
        if (ASN1_item_ex_i2d(&skitem, out, item, -1, iclass) < 0) return -1;
      }
    }
    if (ndef == 2) {
      ASN1_put_eoc(out);
      if (flags & ASN1_TFLG_EXPTAG) ASN1_put_eoc(out);
    }
    return ret;
  }

  if (flags & ASN1_TFLG_EXPTAG) {
    const int i = ASN1_item_ex_i2d(pval, nullptr, item, -1, iclass);
    if (i == 0) {
      if (!(flags & ASN1_TFLG_OPTIONAL))
        return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_ILLEGAL_ZERO_CONTENT);
      return 0;
    }
    if (i < 0) return -1;
    const int ret = ASN1_object_size(ndef, i, ttag);
    if (out != nullptr && ret != -1) {
      ASN1_put_object(out, ndef, i, ttag, tclass);
      if (ASN1_item_ex_i2d(pval, out, item, -1, iclass) < 0) return -1;
      if (ndef == 2) ASN1_put_eoc(out);
    }
    return ret;
  }

  const int i = ASN1_item_ex_i2d(pval, out, item, ttag, tclass | iclass);
  if (i == 0 && !(flags & ASN1_TFLG_OPTIONAL))
    return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_ILLEGAL_ZERO_CONTENT);
  return i;
}

int item_flags_i2d(const ASN1_VALUE* val, unsigned char** out, const ASN1_ITEM* it, int flags) {
  if (it == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  if (out != nullptr && *out == nullptr) {
    const int len = ASN1_item_ex_i2d(&val, nullptr, it, -1, flags);
    if (len <= 0) return len;
    auto* buf = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)));
    if (buf == nullptr) return -1;
    unsigned char* p = buf;
    if (ASN1_item_ex_i2d(&val, &p, it, -1, flags) != len) {
      TSRL_free(buf);
      return -1;
    }
    *out = buf;
    return len;
  }
  return ASN1_item_ex_i2d(&val, out, it, -1, flags);
}

}  // namespace

extern "C" int ASN1_item_ex_i2d(const ASN1_VALUE** pval, unsigned char** out, const ASN1_ITEM* it,
                                int tag, int aclass) {
  if (it->itype != ASN1_ITYPE_PRIMITIVE && *pval == nullptr) return 0;
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  // Encoding calls the read-only callback when the item asks for it.
  auto callback = [&](int op) {
    if (aux == nullptr) return 1;
    if (aux->flags & ASN1_AFLG_CONST_CB) {
      if (aux->asn1_const_cb == nullptr) return 1;
      return tsrl_asn1_call_aux_const(aux->asn1_const_cb, op, pval, it, nullptr);
    }
    if (aux->asn1_cb == nullptr) return 1;
    return tsrl_asn1_call_aux(aux->asn1_cb, op, const_cast<ASN1_VALUE**>(pval), it, nullptr);
  };
  int ndef = 1;
  switch (it->itype) {
    case ASN1_ITYPE_PRIMITIVE:
      if (it->templates != nullptr) return template_ex_i2d(pval, out, it->templates, tag, aclass);
      return i2d_ex_primitive(pval, out, it, tag, aclass);
    case ASN1_ITYPE_MSTRING:
      if (tag != -1) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_BAD_TEMPLATE);
      return i2d_ex_primitive(pval, out, it, -1, aclass);
    case ASN1_ITYPE_EXTERN: {
      const auto* ef = static_cast<const ASN1_EXTERN_FUNCS*>(it->funcs);
      return tsrl::bridge::call(ef->asn1_ex_i2d, pval, out, it, tag, aclass);
    }
    case ASN1_ITYPE_CHOICE: {
      if (tag != -1) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_BAD_TEMPLATE);
      if (!callback(ASN1_OP_I2D_PRE)) return 0;
      const int i = tsrl_asn1_get_choice_selector_const(pval, it);
      if (i >= 0 && i < it->tcount) {
        const ASN1_TEMPLATE* chtt = it->templates + i;
        return template_ex_i2d(tsrl_asn1_get_const_field_ptr(pval, chtt), out, chtt, -1, aclass);
      }
      // An unset choice writes nothing.
      callback(ASN1_OP_I2D_POST);
      return 0;
    }
    case ASN1_ITYPE_NDEF_SEQUENCE:
      if (aclass & ASN1_TFLG_NDEF_REQUEST) ndef = 2;
      [[fallthrough]];
    case ASN1_ITYPE_SEQUENCE: {
      int seqcontlen;
      // A kept received encoding is written as it came while the value is unmodified.
      if (tsrl_asn1_enc_restore(&seqcontlen, out, pval, it) > 0) return seqcontlen;
      seqcontlen = 0;
      if (tag == -1) {
        tag = V_ASN1_SEQUENCE;
        aclass = (aclass & ~ASN1_TFLG_TAG_CLASS) | V_ASN1_UNIVERSAL;
      }
      if (!callback(ASN1_OP_I2D_PRE)) return 0;
      for (int i = 0; i < it->tcount; ++i) {
        const ASN1_TEMPLATE* seqtt = tsrl_asn1_do_adb(*pval, it->templates + i, 1);
        if (seqtt == nullptr) return 0;
        const int tmplen =
            template_ex_i2d(tsrl_asn1_get_const_field_ptr(pval, seqtt), nullptr, seqtt, -1, aclass);
        if (tmplen == -1 || tmplen > INT_MAX - seqcontlen) return -1;
        seqcontlen += tmplen;
      }
      const int seqlen = ASN1_object_size(ndef, seqcontlen, tag);
      if (out == nullptr || seqlen == -1) return seqlen;
      ASN1_put_object(out, ndef, seqcontlen, tag, aclass);
      for (int i = 0; i < it->tcount; ++i) {
        const ASN1_TEMPLATE* seqtt = tsrl_asn1_do_adb(*pval, it->templates + i, 1);
        if (seqtt == nullptr) return 0;
        // A field that fails while being written (its SET OF cannot be sorted, say) fails the
        // whole encoding rather than leaving a header over missing content.
        if (template_ex_i2d(tsrl_asn1_get_const_field_ptr(pval, seqtt), out, seqtt, -1, aclass) < 0)
          return -1;
      }
      if (ndef == 2) ASN1_put_eoc(out);
      if (!callback(ASN1_OP_I2D_POST)) return 0;
      return seqlen;
    }
    default:
      return 0;
  }
}

extern "C" int ASN1_item_i2d(const ASN1_VALUE* val, unsigned char** out, const ASN1_ITEM* it) {
  return item_flags_i2d(val, out, it, 0);
}

extern "C" int ASN1_item_ndef_i2d(const ASN1_VALUE* val, unsigned char** out, const ASN1_ITEM* it) {
  return item_flags_i2d(val, out, it, ASN1_TFLG_NDEF_REQUEST);
}
