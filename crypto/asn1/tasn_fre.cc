// Release of a value of any item with everything it owns.
#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/mem.h"
#include "tessrel/objects.h"
#include "tessrel/stack.h"
#include "tessrel/varkel.h"

// Releases a value by walking its item description: tsrl_asn1_item_embed_free branches on itype
// and hands fields to tsrl_asn1_template_free, which calls back into it for a single field or for
// the elements of a stack, until tsrl_asn1_primitive_free or an extern callback ends the descent.
// A nonzero embed means the structure lies inside its parent, so its contents go but its own
// memory stays. For sequences the reference count is dropped first, and the saved encoding and the
// fields go only with the last reference.
void tsrl_asn1_item_embed_free(ASN1_VALUE** pval, const ASN1_ITEM* it, int embed) {
  if (pval == nullptr) return;
  // A primitive slot may hold a BOOLEAN, whose 0 is a value and not a missing pointer, so
  // primitives go on past this test.
  if (it->itype != ASN1_ITYPE_PRIMITIVE && *pval == nullptr) return;
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  ASN1_aux_cb* cb = aux != nullptr ? aux->asn1_cb : nullptr;
  switch (it->itype) {
    case ASN1_ITYPE_PRIMITIVE:
      if (it->templates != nullptr)
        tsrl_asn1_template_free(pval, it->templates);
      else
        tsrl_asn1_primitive_free(pval, it, embed);
      break;
    case ASN1_ITYPE_MSTRING:
      tsrl_asn1_primitive_free(pval, it, embed);
      break;
    case ASN1_ITYPE_CHOICE: {
      // Result 2 ends the work here: the selected field and the structure stay untouched and
      // ASN1_OP_FREE_POST is not sent.
      if (cb != nullptr && tsrl_asn1_call_aux(cb, ASN1_OP_FREE_PRE, pval, it, nullptr) == 2) return;
      const int i = tsrl_asn1_get_choice_selector(pval, it);
      // A choice that was created but never set has selector -1 and no field to release, so just
      // the structure goes.
      if (i >= 0 && i < it->tcount) {
        const ASN1_TEMPLATE* tt = it->templates + i;
        tsrl_asn1_template_free(tsrl_asn1_get_field_ptr(pval, tt), tt);
      }
      if (cb != nullptr) tsrl_asn1_call_aux(cb, ASN1_OP_FREE_POST, pval, it, nullptr);
      if (!embed) {
        TSRL_free(*pval);
        *pval = nullptr;
      }
      break;
    }
    case ASN1_ITYPE_EXTERN: {
      const auto* ef = static_cast<const ASN1_EXTERN_FUNCS*>(it->funcs);
      if (ef != nullptr && ef->asn1_ex_free != nullptr)
        tsrl::bridge::call(ef->asn1_ex_free, pval, it);
      break;
    }
    case ASN1_ITYPE_SEQUENCE:
    case ASN1_ITYPE_NDEF_SEQUENCE: {
      // Other holders keep the value; the last reference releases it.
      if (tsrl_asn1_do_lock(pval, -1, it) != 0) {
        if (embed) TESSREL_die("assertion failed: embed == 0", __FILE__, __LINE__);
        *pval = nullptr;
        return;
      }
      if (cb != nullptr && tsrl_asn1_call_aux(cb, ASN1_OP_FREE_PRE, pval, it, nullptr) == 2) return;
      tsrl_asn1_enc_free(pval, it);
      // Reverse order, so that an ANY DEFINED BY field is freed while its selector still exists.
      for (int i = it->tcount - 1; i >= 0; --i) {
        const ASN1_TEMPLATE* seqtt = tsrl_asn1_do_adb(*pval, it->templates + i, 0);
        if (seqtt == nullptr) continue;
        tsrl_asn1_template_free(tsrl_asn1_get_field_ptr(pval, seqtt), seqtt);
      }
      if (cb != nullptr) tsrl_asn1_call_aux(cb, ASN1_OP_FREE_POST, pval, it, nullptr);
      if (!embed) {
        TSRL_free(*pval);
        *pval = nullptr;
      }
      break;
    }
    default:
      break;
  }
}

void tsrl_asn1_template_free(ASN1_VALUE** pval, const ASN1_TEMPLATE* tt) {
  const int embed = tt->flags & ASN1_TFLG_EMBED;
  ASN1_VALUE* tval;
  // An embedded field has no pointer of its own. tval supplies one, so *pval is the field's
  // address, and nulling it later changes just this local.
  if (embed) {
    tval = reinterpret_cast<ASN1_VALUE*>(pval);
    pval = &tval;
  }
  const ASN1_ITEM* it = tsrl_asn1_template_item(tt);
  if (tt->flags & ASN1_TFLG_SK_MASK) {
    auto* sk = reinterpret_cast<TESSREL_STACK*>(*pval);
    for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
      auto* vtmp = static_cast<ASN1_VALUE*>(TESSREL_sk_value(sk, i));
      tsrl_asn1_item_embed_free(&vtmp, it, embed);
    }
    TESSREL_sk_free(sk);
    *pval = nullptr;
  } else {
    tsrl_asn1_item_embed_free(pval, it, embed);
  }
}

void tsrl_asn1_primitive_free(ASN1_VALUE** pval, const ASN1_ITEM* it, int embed) {
  int utype;
  if (it != nullptr) {
    const auto* pf = static_cast<const ASN1_PRIMITIVE_FUNCS*>(it->funcs);
    // An embedded value is cleared, not freed, because its memory belongs to the parent.
    if (embed) {
      if (pf != nullptr && pf->prim_clear != nullptr) {
        tsrl::bridge::call(pf->prim_clear, pval, it);
        return;
      }
    } else if (pf != nullptr && pf->prim_free != nullptr) {
      tsrl::bridge::call(pf->prim_free, pval, it);
      return;
    }
  }
  if (it == nullptr) {
    // The slot holds an ASN1_TYPE whose content is released.
    auto* typ = reinterpret_cast<ASN1_TYPE*>(*pval);
    utype = typ->type;
    pval = reinterpret_cast<ASN1_VALUE**>(&typ->value.asn1_value);
    if (*pval == nullptr) return;
  } else if (it->itype == ASN1_ITYPE_MSTRING) {
    // -1 matches no case below, so a multi-string takes the default branch and is freed as an
    // ASN1_STRING whatever type it holds.
    utype = -1;
    if (*pval == nullptr) return;
  } else {
    utype = it->utype;
    // The value sits in the slot itself, so there is nothing to free; it goes back to the item's
    // default.
    if (utype == V_ASN1_BOOLEAN) {
      *reinterpret_cast<ASN1_BOOLEAN*>(pval) = it->size;
      return;
    }
  }
  if (utype == V_ASN1_BOOLEAN && it == nullptr) {
    // A BOOLEAN inside an ASN1_TYPE keeps its value in the word itself.
    *reinterpret_cast<ASN1_BOOLEAN*>(pval) = -1;
    return;
  }
  if (*pval == nullptr) return;
  switch (utype) {
    case V_ASN1_OBJECT:
      ASN1_OBJECT_free(reinterpret_cast<ASN1_OBJECT*>(*pval));
      break;
    case V_ASN1_NULL:
      break;
    case V_ASN1_ANY:
      // The null item makes this call release the content of the ASN1_TYPE. The holder must go
      // second, since the call reads its type and value.
      tsrl_asn1_primitive_free(pval, nullptr, 0);
      TSRL_free(*pval);
      break;
    default:
      tsrl_asn1_string_embed_free(reinterpret_cast<ASN1_STRING*>(*pval), embed);
      break;
  }
  *pval = nullptr;
}

extern "C" void ASN1_item_ex_free(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  tsrl_asn1_item_embed_free(pval, it, 0);
}

// Works on a copy of the pointer, so the caller's own variable is not nulled, unlike with
// ASN1_item_ex_free.
extern "C" void ASN1_item_free(ASN1_VALUE* val, const ASN1_ITEM* it) {
  tsrl_asn1_item_embed_free(&val, it, 0);
}
