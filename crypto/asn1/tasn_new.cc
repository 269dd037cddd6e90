// Creation of a value of any item with its mandatory parts in their initial state.
#include <cstring>

#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/stack.h"

namespace {

// Builds a value from its item description, the mirror of the release code:
// tsrl_asn1_item_embed_new branches on itype, a sequence runs template_new on each field, and that
// comes back to it for a mandatory single field. Optional fields and those whose type depends on a
// selector are only cleared, and mandatory SET OF or SEQUENCE OF fields start as empty stacks.
// With embed set, *pval must already point at memory inside the parent, which is initialised in
// place. A failure part way through a sequence hands the partial value to
// tsrl_asn1_item_embed_free, which relies on the structure having been zeroed first.
int template_new(ASN1_VALUE** pval, const ASN1_TEMPLATE* tt, TSRL_LIB_CTX* libctx,
                 const char* propq);
void template_clear(ASN1_VALUE** pval, const ASN1_TEMPLATE* tt);

void primitive_clear(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  if (it->funcs != nullptr) {
    const auto* pf = static_cast<const ASN1_PRIMITIVE_FUNCS*>(it->funcs);
    if (pf->prim_clear != nullptr)
      tsrl::bridge::call(pf->prim_clear, pval, it);
    else
      *pval = nullptr;
    return;
  }
  if (it->itype == ASN1_ITYPE_PRIMITIVE && it->utype == V_ASN1_BOOLEAN)
    *reinterpret_cast<ASN1_BOOLEAN*>(pval) = it->size;
  else
    *pval = nullptr;
}

// Puts a slot into its absent state without allocating: callbacks may choose their own form, a
// BOOLEAN takes its default, and other slots become null.
void item_clear(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  switch (it->itype) {
    case ASN1_ITYPE_EXTERN: {
      const auto* ef = static_cast<const ASN1_EXTERN_FUNCS*>(it->funcs);
      if (ef != nullptr && ef->asn1_ex_clear != nullptr)
        tsrl::bridge::call(ef->asn1_ex_clear, pval, it);
      else
        *pval = nullptr;
      break;
    }
    case ASN1_ITYPE_PRIMITIVE:
      if (it->templates != nullptr)
        template_clear(pval, it->templates);
      else
        primitive_clear(pval, it);
      break;
    case ASN1_ITYPE_MSTRING:
      primitive_clear(pval, it);
      break;
    default:
      *pval = nullptr;
  }
}

void template_clear(ASN1_VALUE** pval, const ASN1_TEMPLATE* tt) {
  // A stack or a selector-dependent field is a plain pointer at this level, so null means absent
  // whatever the item says.
  if (tt->flags & (ASN1_TFLG_ADB_MASK | ASN1_TFLG_SK_MASK))
    *pval = nullptr;
  else
    item_clear(pval, tsrl_asn1_template_item(tt));
}

// Returns 1 on success and 0 on failure. Embedded values prefer prim_clear and separate ones
// prim_new; if the wanted callback is missing, the generic code by type runs instead.
int primitive_new(ASN1_VALUE** pval, const ASN1_ITEM* it, int embed) {
  if (it == nullptr) return 0;
  if (it->funcs != nullptr) {
    const auto* pf = static_cast<const ASN1_PRIMITIVE_FUNCS*>(it->funcs);
    if (embed) {
      if (pf->prim_clear != nullptr) {
        tsrl::bridge::call(pf->prim_clear, pval, it);
        return 1;
      }
    } else if (pf->prim_new != nullptr) {
      return tsrl::bridge::call(pf->prim_new, pval, it);
    }
  }
  const int utype = it->itype == ASN1_ITYPE_MSTRING ? -1 : it->utype;
  switch (utype) {
    case V_ASN1_OBJECT:
      *pval = reinterpret_cast<ASN1_VALUE*>(OBJ_nid2obj(NID_undef));
      return 1;
    // Returns at once because the final test reads the slot as a pointer, and a default of 0
    // (FALSE) would look like a failed allocation there.
    case V_ASN1_BOOLEAN:
      *reinterpret_cast<ASN1_BOOLEAN*>(pval) = it->size;
      return 1;
    // The 1 is only a non-null mark for "present". It is not an address, and the release code just
    // nulls the slot without freeing it.
    case V_ASN1_NULL:
      *pval = reinterpret_cast<ASN1_VALUE*>(1);
      return 1;
    case V_ASN1_ANY: {
      auto* typ = static_cast<ASN1_TYPE*>(TSRL_zalloc(sizeof(ASN1_TYPE)));
      if (typ == nullptr) return 0;
      typ->value.ptr = nullptr;
      // No type is chosen yet. With the value null as well, the release code finds no content and
      // frees only the ASN1_TYPE.
      typ->type = -1;
      *pval = reinterpret_cast<ASN1_VALUE*>(typ);
      break;
    }
    default:
      if (embed) {
        auto* str = reinterpret_cast<ASN1_STRING*>(*pval);
        memset(str, 0, sizeof(*str));
        str->type = utype;
        // Marks the string structure as part of its parent, so that it is not taken for a separate
        // allocation.
        str->flags = ASN1_STRING_FLAG_EMBED;
      } else {
        *pval = reinterpret_cast<ASN1_VALUE*>(ASN1_STRING_type_new(utype));
        if (it->itype == ASN1_ITYPE_MSTRING && *pval != nullptr)
          reinterpret_cast<ASN1_STRING*>(*pval)->flags |= ASN1_STRING_FLAG_MSTRING;
      }
      break;
  }
  return *pval != nullptr;
}

// The structure of a sequence or choice: zeroed in place when embedded, else allocated.
bool structure_new(ASN1_VALUE** pval, const ASN1_ITEM* it, int embed) {
  if (embed) {
    memset(*pval, 0, static_cast<size_t>(it->size));
    return true;
  }
  *pval = static_cast<ASN1_VALUE*>(TSRL_zalloc(static_cast<size_t>(it->size)));
  return *pval != nullptr;
}

int template_new(ASN1_VALUE** pval, const ASN1_TEMPLATE* tt, TSRL_LIB_CTX* libctx,
                 const char* propq) {
  const int embed = tt->flags & ASN1_TFLG_EMBED;
  ASN1_VALUE* tval;
  if (embed) {
    tval = reinterpret_cast<ASN1_VALUE*>(pval);
    pval = &tval;
  }
  // Tested before the stack case, so an optional SEQUENCE OF stays null while a mandatory one gets
  // an empty stack. The printer shows the first as <ABSENT> and the second as <EMPTY>.
  if (tt->flags & ASN1_TFLG_OPTIONAL) {
    template_clear(pval, tt);
    return 1;
  }
  // Which template applies depends on a selector field that has no meaningful value yet, so
  // nothing can be built.
  if (tt->flags & ASN1_TFLG_ADB_MASK) {
    *pval = nullptr;
    return 1;
  }
  if (tt->flags & ASN1_TFLG_SK_MASK) {
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    if (sk == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_CRYPTO_LIB);
    *pval = reinterpret_cast<ASN1_VALUE*>(sk);
    return 1;
  }
  return tsrl_asn1_item_embed_new(pval, tsrl_asn1_template_item(tt), embed, libctx, propq);
}

}  // namespace

// Returns 1 or 0. libctx and propq are passed down through the nested fields, and asn1_ex_new_ex
// is the one callback that receives them.
int tsrl_asn1_item_embed_new(ASN1_VALUE** pval, const ASN1_ITEM* it, int embed,
                             TSRL_LIB_CTX* libctx, const char* propq) {
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  ASN1_aux_cb* cb = aux != nullptr ? aux->asn1_cb : nullptr;
  auto asn1_err = [] { return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB); };
  auto aux_err = [&](bool free_it) {
    // Needed only once the structure exists. The release sends the free callbacks too, so they
    // must cope with a value whose ASN1_OP_NEW_POST failed.
    if (free_it) tsrl_asn1_item_embed_free(pval, it, embed);
    return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_AUX_ERROR);
  };
  switch (it->itype) {
    case ASN1_ITYPE_EXTERN: {
      const auto* ef = static_cast<const ASN1_EXTERN_FUNCS*>(it->funcs);
      if (ef != nullptr) {
        // The constructor that takes a library context wins over the plain one. If the item has
        // neither, the slot is left as it was and the call still succeeds.
        if (ef->asn1_ex_new_ex != nullptr) {
          if (!tsrl::bridge::call(ef->asn1_ex_new_ex, pval, it, libctx, propq)) return asn1_err();
        } else if (ef->asn1_ex_new != nullptr) {
          if (!tsrl::bridge::call(ef->asn1_ex_new, pval, it)) return asn1_err();
        }
      }
      return 1;
    }
    case ASN1_ITYPE_PRIMITIVE:
      if (it->templates != nullptr) {
        if (!template_new(pval, it->templates, libctx, propq)) return asn1_err();
      } else if (!primitive_new(pval, it, embed)) {
        return asn1_err();
      }
      return 1;
    case ASN1_ITYPE_MSTRING:
      if (!primitive_new(pval, it, embed)) return asn1_err();
      return 1;
    case ASN1_ITYPE_CHOICE: {
      if (cb != nullptr) {
        const int i = tsrl_asn1_call_aux(cb, ASN1_OP_NEW_PRE, pval, it, nullptr);
        if (i == 0) return aux_err(false);
        // Result 2 means the callback has taken over creation, so no structure is made and
        // ASN1_OP_NEW_POST is not sent.
        if (i == 2) return 1;
      }
      if (!structure_new(pval, it, embed)) return 0;
      // Zeroed memory would read as selector 0, the first alternative. -1 is outside 0..tcount-1,
      // so release and printing see that none is chosen.
      tsrl_asn1_set_choice_selector(pval, -1, it);
      if (cb != nullptr && !tsrl_asn1_call_aux(cb, ASN1_OP_NEW_POST, pval, it, nullptr))
        return aux_err(true);
      return 1;
    }
    case ASN1_ITYPE_SEQUENCE:
    case ASN1_ITYPE_NDEF_SEQUENCE: {
      if (cb != nullptr) {
        const int i = tsrl_asn1_call_aux(cb, ASN1_OP_NEW_PRE, pval, it, nullptr);
        if (i == 0) return aux_err(false);
        if (i == 2) return 1;
      }
      if (!structure_new(pval, it, embed)) return 0;
      // Sets up the reference count before any field exists. On failure the bare memory is freed
      // directly, because the full release would begin by lowering a count that was never set up.
      if (tsrl_asn1_do_lock(pval, 0, it) < 0) {
        if (!embed) {
          TSRL_free(*pval);
          *pval = nullptr;
        }
        return asn1_err();
      }
      tsrl_asn1_enc_init(pval, it);
      for (int i = 0; i < it->tcount; ++i) {
        const ASN1_TEMPLATE* tt = it->templates + i;
        if (!template_new(tsrl_asn1_get_field_ptr(pval, tt), tt, libctx, propq)) {
          // Fields before i are built and the later ones are still zero, so the release can walk
          // the whole sequence. If field 2 of 5 fails, fields 3 and 4 hold null pointers or zero
          // values.
          tsrl_asn1_item_embed_free(pval, it, embed);
          return asn1_err();
        }
      }
      if (cb != nullptr && !tsrl_asn1_call_aux(cb, ASN1_OP_NEW_POST, pval, it, nullptr))
        return aux_err(true);
      return 1;
    }
    default:
      return 1;
  }
}

int tsrl_asn1_item_ex_new_intern(ASN1_VALUE** pval, const ASN1_ITEM* it, TSRL_LIB_CTX* libctx,
                                 const char* propq) {
  return tsrl_asn1_item_embed_new(pval, it, 0, libctx, propq);
}

extern "C" int ASN1_item_ex_new(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  return tsrl_asn1_item_embed_new(pval, it, 0, nullptr, nullptr);
}

// The caller owns the result and releases it with ASN1_item_free. ret starts null, and a failed
// creation gives null.
extern "C" ASN1_VALUE* ASN1_item_new_ex(const ASN1_ITEM* it, TSRL_LIB_CTX* libctx,
                                        const char* propq) {
  ASN1_VALUE* ret = nullptr;
  if (tsrl_asn1_item_embed_new(&ret, it, 0, libctx, propq) > 0) return ret;
  return nullptr;
}

extern "C" ASN1_VALUE* ASN1_item_new(const ASN1_ITEM* it) {
  return ASN1_item_new_ex(it, nullptr, nullptr);
}
