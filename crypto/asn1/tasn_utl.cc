// Field access, choice selectors, ANY DEFINED BY selection, reference counts and the cache of a
// value's received encoding: the small operations the template codec works with.
#include <atomic>
#include <cstring>

#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Treats a value as raw bytes and uses the offsets in items, templates and aux records to reach
// its fields, choice selector, reference count and cached encoding. The cache functions all start
// from enc_ptr, which returns null for a null value or an item without ASN1_AFLG_ENCODING, and
// then they do nothing. On fresh memory tsrl_asn1_enc_init must come before a save or free, since
// both release the old buffer; the count likewise needs its op 0 call first. The field and
// selector functions check nothing and need a live value in *pval.
ASN1_ENCODING* enc_ptr(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  if (pval == nullptr || *pval == nullptr) return nullptr;
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  if (aux == nullptr || (aux->flags & ASN1_AFLG_ENCODING) == 0) return nullptr;
  return reinterpret_cast<ASN1_ENCODING*>(reinterpret_cast<unsigned char*>(*pval) +
                                          aux->enc_offset);
}

}  // namespace

const ASN1_ITEM* tsrl_asn1_template_item(const ASN1_TEMPLATE* tt) {
  return tsrl::bridge::call(tt->item);
}

const ASN1_AUX* tsrl_asn1_item_aux(const ASN1_ITEM* it) {
  if (it == nullptr) return nullptr;
  // Just these item types keep an ASN1_AUX in funcs. A primitive item can hold an
  // ASN1_PRIMITIVE_FUNCS table there, as the BIGNUM item does, and reading that as an ASN1_AUX
  // would give meaningless flags and offsets.
  switch (it->itype) {
    case ASN1_ITYPE_SEQUENCE:
    case ASN1_ITYPE_NDEF_SEQUENCE:
    case ASN1_ITYPE_CHOICE:
      return static_cast<const ASN1_AUX*>(it->funcs);
    default:
      return nullptr;
  }
}

int tsrl_asn1_call_aux(ASN1_aux_cb* cb, int op, ASN1_VALUE** pval, const ASN1_ITEM* it,
                       void* exarg) {
  return tsrl::bridge::call(cb, op, pval, it, exarg);
}

int tsrl_asn1_call_aux_const(ASN1_aux_const_cb* cb, int op, const ASN1_VALUE** pval,
                             const ASN1_ITEM* it, void* exarg) {
  return tsrl::bridge::call(cb, op, pval, it, exarg);
}

// For a CHOICE item, utype is the byte offset of the selector within the value and not a tag.
// *pval must not be null.
int tsrl_asn1_get_choice_selector(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  int32_t sel;
  memcpy(&sel, reinterpret_cast<unsigned char*>(*pval) + it->utype, sizeof(sel));
  return sel;
}

int tsrl_asn1_get_choice_selector_const(const ASN1_VALUE** pval, const ASN1_ITEM* it) {
  int32_t sel;
  memcpy(&sel, reinterpret_cast<const unsigned char*>(*pval) + it->utype, sizeof(sel));
  return sel;
}

// Returns the selector that was there before, so the caller can tell which alternative was active.
// The alternative's own field is left untouched.
int tsrl_asn1_set_choice_selector(ASN1_VALUE** pval, int value, const ASN1_ITEM* it) {
  unsigned char* p = reinterpret_cast<unsigned char*>(*pval) + it->utype;
  int32_t old;
  memcpy(&old, p, sizeof(old));
  const int32_t v = value;
  memcpy(p, &v, sizeof(v));
  return old;
}

// Yields the address of the field's slot, not its content, so a caller can store a new pointer
// through it. With an offset of 16 the slot starts 16 bytes into the value.
ASN1_VALUE** tsrl_asn1_get_field_ptr(ASN1_VALUE** pval, const ASN1_TEMPLATE* tt) {
  return reinterpret_cast<ASN1_VALUE**>(reinterpret_cast<unsigned char*>(*pval) + tt->offset);
}

const ASN1_VALUE** tsrl_asn1_get_const_field_ptr(const ASN1_VALUE** pval, const ASN1_TEMPLATE* tt) {
  return reinterpret_cast<const ASN1_VALUE**>(
      const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(*pval)) + tt->offset);
}

// Picks the template for a field whose type depends on another field. An ordinary template is
// returned unchanged, so callers need not test for this case. The selector field must already be
// filled in, because its content makes the choice. nullerr decides whether a missing selector
// without a null_tt, or a value without a match, also raises an error.
const ASN1_TEMPLATE* tsrl_asn1_do_adb(const ASN1_VALUE* val, const ASN1_TEMPLATE* tt, int nullerr) {
  if ((tt->flags & ASN1_TFLG_ADB_MASK) == 0) return tt;
  // The template's getter yields the selection table in place of an item.
  const auto* adb = reinterpret_cast<const ASN1_ADB*>(tsrl::bridge::call(tt->item));
  const auto* sfld = reinterpret_cast<const unsigned char*>(val) + adb->offset;
  const void* selector;
  // The selector field holds a pointer to an object or integer, so the pointer itself is copied
  // out.
  memcpy(&selector, sfld, sizeof(selector));
  auto fail = [&]() -> const ASN1_TEMPLATE* {
    if (nullerr) ERR_raise(ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_ANY_DEFINED_BY_TYPE);
    return nullptr;
  };
  if (selector == nullptr) {
    if (adb->null_tt != nullptr) return adb->null_tt;
    return fail();
  }
  int32_t selval;
  if (tt->flags & ASN1_TFLG_ADB_OID)
    selval = OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(selector));
  else
    selval = static_cast<int32_t>(ASN1_INTEGER_get(static_cast<const ASN1_INTEGER*>(selector)));
  // The callback gets the address of selval and may change it before the table search. A zero
  // return rejects the value and raises an error whatever nullerr says.
  if (adb->adb_cb != nullptr && tsrl::bridge::call(adb->adb_cb, &selval) == 0)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_UNSUPPORTED_ANY_DEFINED_BY_TYPE);
  // The first match wins, and default_tt is considered after the whole table has been searched.
  for (int32_t i = 0; i < adb->tblcount; ++i)
    if (adb->tbl[i].value == selval) return &adb->tbl[i].tt;
  if (adb->default_tt != nullptr) return adb->default_tt;
  return fail();
}

// Op 0 sets up the count, 1 adds a reference and -1 drops one. A result of 0 means either that the
// item keeps no count or that the last reference has gone; a positive result is the new count, and
// -1 reports a failed setup or an unknown op.
int tsrl_asn1_do_lock(ASN1_VALUE** pval, int op, const ASN1_ITEM* it) {
  if (it->itype != ASN1_ITYPE_SEQUENCE && it->itype != ASN1_ITYPE_NDEF_SEQUENCE) return 0;
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  if (aux == nullptr || (aux->flags & ASN1_AFLG_REFCOUNT) == 0) return 0;
  auto* base = reinterpret_cast<unsigned char*>(*pval);
  auto* refs = reinterpret_cast<int32_t*>(base + aux->ref_offset);
  auto* lock = reinterpret_cast<CRYPTO_RWLOCK**>(base + aux->ref_lock);
  switch (op) {
    case 0:
      *refs = 1;
      *lock = CRYPTO_THREAD_lock_new();
      if (*lock == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ERR_R_CRYPTO_LIB);
      return 1;
    case 1:
      // Relaxed order is enough because whoever adds a reference already holds one.
      return std::atomic_ref<int32_t>(*refs).fetch_add(1, std::memory_order_relaxed) + 1;
    case -1: {
      // The acquire-release order makes writes by earlier holders visible to the thread that drops
      // the last reference, before it tears the value down. fetch_sub returns the old count, so
      // going from 1 gives n == 0.
      const int32_t n = std::atomic_ref<int32_t>(*refs).fetch_sub(1, std::memory_order_acq_rel) - 1;
      if (n == 0) {
        CRYPTO_THREAD_lock_free(*lock);
        *lock = nullptr;
      }
      return n;
    }
    default:
      return -1;
  }
}

void tsrl_asn1_enc_init(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  ASN1_ENCODING* enc = enc_ptr(pval, it);
  if (enc == nullptr) return;
  // The old pointer is overwritten without being freed, so this is for new storage and not for a
  // cache in use.
  enc->enc = nullptr;
  enc->len = 0;
  enc->modified = 1;
}

void tsrl_asn1_enc_free(ASN1_VALUE** pval, const ASN1_ITEM* it) {
  ASN1_ENCODING* enc = enc_ptr(pval, it);
  if (enc == nullptr) return;
  TSRL_free(enc->enc);
  enc->enc = nullptr;
  enc->len = 0;
  enc->modified = 1;
}

// Keeps a private copy of the received octets. Returns 1 when the item has no cache, since there
// is nothing to fail.
int tsrl_asn1_enc_save(ASN1_VALUE** pval, const unsigned char* in, long inlen,
                       const ASN1_ITEM* it) {
  ASN1_ENCODING* enc = enc_ptr(pval, it);
  if (enc == nullptr) return 1;
  TSRL_free(enc->enc);
  enc->enc = nullptr;
  enc->len = 0;
  // The cache stays marked as modified until the copy is complete, so after a failure below
  // tsrl_asn1_enc_restore finds nothing to use.
  enc->modified = 1;
  if (inlen <= 0) return 0;
  enc->enc = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(inlen)));
  if (enc->enc == nullptr) return 0;
  memcpy(enc->enc, in, static_cast<size_t>(inlen));
  enc->len = static_cast<int32_t>(inlen);
  enc->modified = 0;
  return 1;
}

int tsrl_asn1_enc_restore(int* len, unsigned char** out, const ASN1_VALUE** pval,
                          const ASN1_ITEM* it) {
  const ASN1_ENCODING* enc = enc_ptr(const_cast<ASN1_VALUE**>(pval), it);
  // A result of 0 means no usable copy exists and the value has to be encoded from its fields.
  if (enc == nullptr || enc->modified) return 0;
  // *out needs room for enc->len octets and is moved past them; a null out asks for the length
  // alone.
  if (out != nullptr) {
    memcpy(*out, enc->enc, static_cast<size_t>(enc->len));
    *out += enc->len;
  }
  if (len != nullptr) *len = enc->len;
  return 1;
}
