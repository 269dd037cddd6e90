// AS identifier delegation (RFC 3779 section 3): the autonomous system numbers and routing
// domain identifiers a certificate's subject holds or inherits; their canonical form (section
// 3.2.3.4), the building of values, the printout, and the check along a chain that every
// certificate's numbers lie within its issuer's (section 3.3).
#include <cstddef>
#include <cstring>
#include <utility>

#include "crypto/x509/v3_methods.h"
#include "crypto/x509/x509_checks.h"
#include "internal/asn1.h"
#include "internal/asn1_item_fns.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "internal/x509_vfy.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// Numbers come in by decoding or from configuration text and are brought into one sorted and
// merged form, on which the containment test depends. AS numbers and routing domains share the
// same helpers. Text is parsed entry by entry and canonized once at the end. Chain validation
// starts from the leaf or from a set supplied by the caller and moves up, keeping for both kinds
// the numbers still to be covered. With a store context a finding goes to the verify callback,
// which may let the walk go on; without one the first finding ends it. The lists used in the walk
// are borrowed.
constexpr ASN1_TEMPLATE kRangeFields[] = {
    {0, 0, offsetof(ASRange, min), "min", ASN1_INTEGER_it},
    {0, 0, offsetof(ASRange, max), "max", ASN1_INTEGER_it},
};
// An INTEGER and a SEQUENCE differ in their own tags, so the alternatives need no further tagging.
constexpr ASN1_TEMPLATE kIdOrRangeFields[] = {
    {0, 0, offsetof(ASIdOrRange, u.id), "u.id", ASN1_INTEGER_it},
    {0, 0, offsetof(ASIdOrRange, u.range), "u.range", ASRange_it},
};
constexpr ASN1_TEMPLATE kChoiceFields[] = {
    {0, 0, offsetof(ASIdentifierChoice, u.inherit), "u.inherit", ASN1_NULL_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(ASIdentifierChoice, u.asIdsOrRanges), "u.asIdsOrRanges",
     ASIdOrRange_it},
};
// Both fields have the same type, so tags [0] and [1] alone tell which one is present. They must
// be explicit, because ASIdentifierChoice is a CHOICE and its own tag shows whether it inherits or
// lists numbers.
constexpr ASN1_TEMPLATE kIdentifiersFields[] = {
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(ASIdentifiers, asnum), "asnum",
     ASIdentifierChoice_it},
    {ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 1, offsetof(ASIdentifiers, rdi), "rdi",
     ASIdentifierChoice_it},
};

using tsrl::asn1::item_d2i;
using tsrl::asn1::item_free;
using tsrl::asn1::item_i2d;
using tsrl::asn1::item_new;

ASIdOrRange* aor_at(const ASIdOrRanges* aors, int i) {
  return static_cast<ASIdOrRange*>(TESSREL_sk_value(aors, i));
}

// Returns the address of the member, so that the add functions can create a missing choice in
// place. Null means an unknown which.
ASIdentifierChoice** choice_of(ASIdentifiers* asid, int which) {
  switch (which) {
    case V3_ASID_ASNUM:
      return &asid->asnum;
    case V3_ASID_RDI:
      return &asid->rdi;
    default:
      return nullptr;
  }
}

// An absent choice is neither inheriting nor a list, so this test and is_list both accept null.
bool is_inherit(const ASIdentifierChoice* c) {
  return c != nullptr && c->type == ASIdentifierChoice_inherit;
}
bool is_list(const ASIdentifierChoice* c) {
  return c != nullptr && c->type == ASIdentifierChoice_asIdsOrRanges;
}

// Orders entries by their lowest number, and two ranges with the same minimum by their maximum. An
// id and a range that starts at it compare equal, as with 5 and 5-9; choice_canonize then refuses
// the pair as an overlap, whichever comes first.
int aor_cmp(const ASIdOrRange* a, const ASIdOrRange* b) {
  if (a->type == ASIdOrRange_id && b->type == ASIdOrRange_id)
    return ASN1_INTEGER_cmp(a->u.id, b->u.id);
  if (a->type == ASIdOrRange_range && b->type == ASIdOrRange_range) {
    const int r = ASN1_INTEGER_cmp(a->u.range->min, b->u.range->min);
    return r != 0 ? r : ASN1_INTEGER_cmp(a->u.range->max, b->u.range->max);
  }
  if (a->type == ASIdOrRange_id) return ASN1_INTEGER_cmp(a->u.id, b->u.range->min);
  return ASN1_INTEGER_cmp(a->u.range->min, b->u.id);
}

// The stack passes pointers to its elements, which are themselves pointers, hence the double
// indirection.
int aor_cmp_sk(const void* a, const void* b) {
  return aor_cmp(*static_cast<const ASIdOrRange* const*>(a),
                 *static_cast<const ASIdOrRange* const*>(b));
}

// Treats an id as a range of one number, with both outputs pointing at the same INTEGER. The
// outputs are borrowed from aor and must not be freed. An entry with an unknown type or a missing
// member gives false.
bool extract_min_max(const ASIdOrRange* aor, ASN1_INTEGER** min, ASN1_INTEGER** max) {
  if (aor == nullptr) return false;
  switch (aor->type) {
    case ASIdOrRange_id:
      *min = *max = aor->u.id;
      return *min != nullptr;
    case ASIdOrRange_range:
      if (aor->u.range == nullptr) return false;
      *min = aor->u.range->min;
      *max = aor->u.range->max;
      return *min != nullptr && *max != nullptr;
    default:
      return false;
  }
}

// a + 1 as a new INTEGER; null after "BN lib" or "ASN1 lib".
ASN1_INTEGER* plus_one(const ASN1_INTEGER* a) {
  // A BIGNUM has no fixed width, so 4294967295 gives 4294967296 and does not wrap to 0.
  BIGNUM* bn = ASN1_INTEGER_to_BN(a, nullptr);
  auto free_bn = tsrl::scope_exit([&bn] { BN_free(bn); });
  if (bn == nullptr || !BN_add_word(bn, 1)) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_BN_LIB);
  ASN1_INTEGER* r = BN_to_ASN1_INTEGER(bn, nullptr);
  if (r == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  return r;
}

// Checks without changing anything that entries ascend, that ranges are not inverted and that a
// gap lies between neighbours. An absent or inheriting choice passes, an empty list does not.
bool choice_is_canonical(const ASIdentifierChoice* choice) {
  if (choice == nullptr || choice->type == ASIdentifierChoice_inherit) return true;
  if (choice->type != ASIdentifierChoice_asIdsOrRanges) return false;
  const ASIdOrRanges* aors = choice->u.asIdsOrRanges;
  const int n = TESSREL_sk_num(aors);
  if (n <= 0) return false;
  for (int i = 0; i < n - 1; ++i) {
    ASN1_INTEGER *a_min = nullptr, *a_max = nullptr, *b_min = nullptr, *b_max = nullptr;
    if (!extract_min_max(aor_at(aors, i), &a_min, &a_max) ||
        !extract_min_max(aor_at(aors, i + 1), &b_min, &b_max))
      return false;
    if (ASN1_INTEGER_cmp(a_min, b_min) >= 0 || ASN1_INTEGER_cmp(a_min, a_max) > 0 ||
        ASN1_INTEGER_cmp(b_min, b_max) > 0)
      return false;
    // One comparison covers both touching and overlapping entries. For 5-10 and 11, next is 11 and
    // not below 11, so the list should have held 5-11; for 5-10 and 12, next is 11 and the pair
    // passes.
    ASN1_INTEGER* next = plus_one(a_max);
    if (next == nullptr) return false;
    const int cmp = ASN1_INTEGER_cmp(next, b_min);
    ASN1_INTEGER_free(next);
    if (cmp >= 0) return false;
  }
  // The loop looks at pairs, so the entry of a one-element list has not been examined yet. A lone
  // range 9-3 is caught here.
  const ASIdOrRange* last = aor_at(aors, n - 1);
  if (last != nullptr && last->type == ASIdOrRange_range) {
    ASN1_INTEGER *a_min = nullptr, *a_max = nullptr;
    if (!extract_min_max(last, &a_min, &a_max) || ASN1_INTEGER_cmp(a_min, a_max) > 0) return false;
  }
  return true;
}

// Sorts and merges the list in place. After a false return the choice can still be freed as usual,
// but its entries may already have been reordered or partly merged.
bool choice_canonize(ASIdentifierChoice* choice) {
  if (choice == nullptr || choice->type == ASIdentifierChoice_inherit) return true;
  if (choice->type != ASIdentifierChoice_asIdsOrRanges ||
      TESSREL_sk_num(choice->u.asIdsOrRanges) == 0)
    return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_EXTENSION_VALUE_ERROR);
  ASIdOrRanges* aors = choice->u.asIdsOrRanges;
  (void)TESSREL_sk_set_cmp_func(aors, aor_cmp_sk);
  // The comparison is set first because a list that X509v3_asid_add_id_or_range did not create may
  // lack it. Once sorted, entries that touch or overlap show up as neighbours, so looking at pairs
  // is enough.
  TESSREL_sk_sort(aors);
  for (int i = 0; i < TESSREL_sk_num(aors) - 1; ++i) {
    ASIdOrRange* a = aor_at(aors, i);
    ASIdOrRange* b = aor_at(aors, i + 1);
    ASN1_INTEGER *a_min = nullptr, *a_max = nullptr, *b_min = nullptr, *b_max = nullptr;
    if (!extract_min_max(a, &a_min, &a_max) || !extract_min_max(b, &b_min, &b_max)) return false;
    if (ASN1_INTEGER_cmp(a_min, b_min) > 0 || ASN1_INTEGER_cmp(a_min, a_max) > 0 ||
        ASN1_INTEGER_cmp(b_min, b_max) > 0)
      return false;
    // An overlap is refused, not merged: 5-10 with 8-12 is an error, while 5-10 with 11-12 becomes
    // 5-12.
    if (ASN1_INTEGER_cmp(a_max, b_min) >= 0)
      return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_EXTENSION_VALUE_ERROR);
    ASN1_INTEGER* next = plus_one(a_max);
    if (next == nullptr) return false;
    const int cmp = ASN1_INTEGER_cmp(next, b_min);
    ASN1_INTEGER_free(next);
    if (cmp != 0) continue;
    // Adjacent: a absorbs b's maximum, b gives it up and goes.
    if (a->type == ASIdOrRange_id) {
      ASRange* r = ASRange_new();
      if (r == nullptr) return false;
      // The INTEGERs that came with the new range make way for existing ones. a_min is a's own id,
      // which moves into the range; it must not be freed, and overwriting a->u.id below loses
      // nothing.
      ASN1_INTEGER_free(r->min);
      ASN1_INTEGER_free(r->max);
      r->min = a_min;
      r->max = b_max;
      a->type = ASIdOrRange_range;
      a->u.range = r;
    } else {
      ASN1_INTEGER_free(a->u.range->max);
      a->u.range->max = b_max;
    }
    // b_max now belongs to a. Clearing b's pointer to it keeps the free below from destroying it;
    // if b is a range, its minimum is still its own and goes with it.
    if (b->type == ASIdOrRange_id)
      b->u.id = nullptr;
    else
      b->u.range->max = nullptr;
    ASIdOrRange_free(b);
    (void)TESSREL_sk_delete(aors, i + 1);
    // Stays on the widened entry so that it meets its new neighbour: 5, 6, 7-9 becomes 5-6, 7-9
    // and then 5-9.
    --i;
  }
  const int n = TESSREL_sk_num(aors);
  const ASIdOrRange* last = aor_at(aors, n - 1);
  // Needed for a list with a single entry, where the loop above did not run and an inverted range
  // would have gone unnoticed.
  if (last != nullptr && last->type == ASIdOrRange_range) {
    ASN1_INTEGER *a_min = nullptr, *a_max = nullptr;
    if (!extract_min_max(last, &a_min, &a_max) || ASN1_INTEGER_cmp(a_min, a_max) > 0) return false;
  }
  // The result is held to the same test that path validation applies later.
  return choice_is_canonical(choice);
}

// Whether every number of child lies within parent; both in canonical order.
bool asid_contains(const ASIdOrRanges* parent, const ASIdOrRanges* child) {
  // No child numbers means nothing to cover, which the path walk uses for a level that claims
  // none.
  if (child == nullptr || child == parent) return true;
  if (parent == nullptr) return false;
  // p is not reset between child entries. Both lists ascend, so a parent entry that ends too low
  // for one child entry is too low for the later ones as well, and the two lists are passed over
  // once.
  int p = 0;
  for (int c = 0; c < TESSREL_sk_num(child); ++c) {
    ASN1_INTEGER *c_min = nullptr, *c_max = nullptr;
    if (!extract_min_max(aor_at(child, c), &c_min, &c_max)) return false;
    for (;; ++p) {
      if (p >= TESSREL_sk_num(parent)) return false;
      ASN1_INTEGER *p_min = nullptr, *p_max = nullptr;
      if (!extract_min_max(aor_at(parent, p), &p_min, &p_max)) return false;
      // Canonical parent entries have gaps between them, so a child entry must fit inside a single
      // one. With parent 1-10, 20-30 and child 8-22, the first entry ends below 22 and is skipped,
      // the second begins above 8, and the answer is false.
      if (ASN1_INTEGER_cmp(p_max, c_max) < 0) continue;
      if (ASN1_INTEGER_cmp(p_min, c_min) > 0) return false;
      break;
    }
  }
  return true;
}

// The result belongs to x and is null when the certificate has no such extension. The cache must
// be filled before the field is read.
ASIdentifiers* cached_asid(X509* x) {
  // A certificate marked invalid still holds the resources that could be read.
  (void)tsrl_x509v3_cache_extensions(x);
  return x->rfc3779_asid;
}

// The walk's state for one of the two choices: the numbers the child below holds, or that it
// inherits them.
struct Working {
  // Borrowed from a certificate or from the caller's set; null while there are no numbers to be
  // covered.
  ASIdOrRanges* list = nullptr;
  // Set where the lowest level inherits, and cleared by the first explicit list found above it.
  bool inherit = false;
};

void start(Working* w, const ASIdentifierChoice* c) {
  if (is_list(c)) w->list = c->u.asIdsOrRanges;
  if (is_inherit(c)) w->inherit = true;
}

// The chain runs from the leaf to the trust anchor. Without ext the walk takes its numbers from
// the leaf, which calls for a ctx; with ext, chain[0] is treated as the issuer of that set.
// Returns 0 on failure, otherwise 1 or the last nonzero answer of the callback.
int asid_validate_path_internal(X509_STORE_CTX* ctx, TESSREL_STACK* chain, ASIdentifiers* ext) {
  if (chain == nullptr || TESSREL_sk_num(chain) == 0 || (ctx == nullptr && ext == nullptr) ||
      (ctx != nullptr && ctx->verify_cb == nullptr)) {
    if (ctx != nullptr) ctx->error = X509_V_ERR_UNSPECIFIED;
    return 0;
  }
  const int n = TESSREL_sk_num(chain);
  int i = 0;
  X509* x = nullptr;
  if (ext == nullptr) {
    x = static_cast<X509*>(TESSREL_sk_value(chain, 0));
    // A leaf without the extension claims no numbers, so the certificates above it are not looked
    // at.
    if ((ext = cached_asid(x)) == nullptr) return 1;
  } else {
    // -1 stands for a level below chain[0], so the increment at the start of the loop lands on
    // chain[0]. When the leaf supplied the numbers, the loop starts at 1.
    i = -1;
  }
  int ret = 1;
  // false: stop with 0.
  auto report = [&](int code, int depth) {
    // Without a context there is no callback to overrule the finding, so it is final.
    if (ctx == nullptr) return false;
    ctx->error = code;
    ctx->error_depth = depth;
    ctx->current_cert = x;
    // A nonzero answer tolerates the finding, and the walk goes on with that answer as its result.
    ret = ctx->verify_cb(0, ctx);
    return ret != 0;
  };
  // The form is checked before the numbers are compared, because asid_contains relies on ascending
  // lists.
  if ((!choice_is_canonical(ext->asnum) || !choice_is_canonical(ext->rdi)) &&
      !report(X509_V_ERR_INVALID_EXTENSION, i))
    return 0;
  Working as;
  Working rdi;
  start(&as, ext->asnum);
  start(&rdi, ext->rdi);

  // One choice of the certificate at depth i against the working state.
  auto step = [&](Working* w, const ASIdentifierChoice* c) {
    if (c == nullptr) {
      // This certificate lacks the choice. That is no problem if the level below listed nothing or
      // is still inheriting.
      if (w->list == nullptr) return true;
      if (!report(X509_V_ERR_UNNESTED_RESOURCE, i)) return false;
      // If the callback tolerated the finding, the claim is dropped here and is not reported again
      // further up.
      w->list = nullptr;
      w->inherit = false;
      return true;
    }
    // An inheriting issuer leaves the state alone, so the numbers are measured against the next
    // certificate up. With leaf 100, a middle certificate that inherits and a root with 64-128,
    // 100 passes the middle and is checked against the root.
    if (!is_list(c)) return true;
    // A level that inherits takes on this list as its own. Otherwise the list must cover the
    // numbers from below, and then replaces them as what the next issuer has to cover.
    if (w->inherit || asid_contains(c->u.asIdsOrRanges, w->list)) {
      w->list = c->u.asIdsOrRanges;
      w->inherit = false;
      return true;
    }
    // When tolerated, the uncovered numbers stay in the state and are compared with the next
    // issuer's.
    return report(X509_V_ERR_UNNESTED_RESOURCE, i);
  };

  for (++i; i < n; ++i) {
    x = static_cast<X509*>(TESSREL_sk_value(chain, i));
    if (x == nullptr) {
      if (ctx != nullptr) ctx->error = X509_V_ERR_UNSPECIFIED;
      return 0;
    }
    ASIdentifiers* parent = cached_asid(x);
    if (parent == nullptr) {
      // No extension at all means no numbers held, so a pending list is unnested, while a level
      // that merely inherits is carried on.
      if ((as.list != nullptr || rdi.list != nullptr) && !report(X509_V_ERR_UNNESTED_RESOURCE, i))
        return 0;
      continue;
    }
    if ((!choice_is_canonical(parent->asnum) || !choice_is_canonical(parent->rdi)) &&
        !report(X509_V_ERR_INVALID_EXTENSION, i))
      return 0;
    if (!step(&as, parent->asnum) || !step(&rdi, parent->rdi)) return 0;
  }
  // The trust anchor has no issuer to inherit from.
  if (x != nullptr && x->rfc3779_asid != nullptr) {
    // x is the last certificate of the chain by now. With a chain of one and no ext the loop does
    // not run and x is still the leaf, so a lone certificate that inherits is reported too.
    if (is_inherit(x->rfc3779_asid->asnum) && !report(X509_V_ERR_UNNESTED_RESOURCE, n - 1))
      return 0;
    if (is_inherit(x->rfc3779_asid->rdi) && !report(X509_V_ERR_UNNESTED_RESOURCE, n - 1)) return 0;
  }
  return ret;
}

void add_name_value(const CONF_VALUE* val) {
  // The 4 is the number of strings that follow.
  ERR_add_error_data(4, "name=", val->name, ", value=", val->value);
}

constexpr const char kDigits[] = "0123456789";

// Accepts the names AS and RDI, with the value inherit, a number such as 64512 or a range such as
// 64512-64520. Names may repeat, and their numbers gather in one list. The caller owns the result.
ASIdentifiers* v2i_ASIdentifiers(const X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                                 TESSREL_STACK* values) {
  ASIdentifiers* asid = ASIdentifiers_new();
  if (asid == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
  // Frees the structure on the early returns. The exchange at the end leaves null in asid, so the
  // guard does not free the structure that is returned.
  auto release = tsrl::scope_exit([&asid] { ASIdentifiers_free(asid); });
  for (int i = 0; i < TESSREL_sk_num(values); ++i) {
    const auto* val = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    int which = 0;
    if (tsrl_v3_name_cmp(val->name, "AS") == 0) {
      which = V3_ASID_ASNUM;
    } else if (tsrl_v3_name_cmp(val->name, "RDI") == 0) {
      which = V3_ASID_RDI;
    } else {
      ERR_raise(ERR_LIB_X509V3, X509V3_R_EXTENSION_NAME_ERROR);
      add_name_value(val);
      return nullptr;
    }
    if (val->value == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_EXTENSION_VALUE_ERROR);
    if (std::strcmp(val->value, "inherit") == 0) {
      if (!X509v3_asid_add_inherit(asid, which)) {
        ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_INHERITANCE);
        add_name_value(val);
        return nullptr;
      }
      continue;
    }
    const char* v = val->value;
    // For the value "10 - 20", i1 is 2, the end of the first number. i2 skips the blank to the
    // dash at 3, then dash and blank to 5, and i3 ends on the terminator at 7.
    const size_t i1 = std::strspn(v, kDigits);
    ASN1_INTEGER* min = nullptr;
    ASN1_INTEGER* max = nullptr;
    auto free_ints = tsrl::scope_exit([&min, &max] {
      ASN1_INTEGER_free(min);
      ASN1_INTEGER_free(max);
    });
    // The whole value is digits. max stays null, which tells X509v3_asid_add_id_or_range to store
    // an id and not a range.
    if (v[i1] == '\0') {
      if (!X509V3_get_value_int(val, &min))
        return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
    } else {
      size_t i2 = i1 + std::strspn(v + i1, " \t");
      if (v[i2] != '-') {
        ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_ASNUMBER);
        add_name_value(val);
        return nullptr;
      }
      ++i2;
      i2 += std::strspn(v + i2, " \t");
      const size_t i3 = i2 + std::strspn(v + i2, kDigits);
      // The second number must end the value, so even a trailing blank is refused.
      if (v[i3] != '\0') {
        ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_ASRANGE);
        add_name_value(val);
        return nullptr;
      }
      char* s = TSRL_strdup(v);
      if (s == nullptr) return nullptr;
      // Ending the copy at i1 splits it into two strings without touching the configuration value:
      // s reads 10 and s + i2 reads 20 in the example above.
      s[i1] = '\0';
      min = s2i_ASN1_INTEGER(nullptr, s);
      max = s2i_ASN1_INTEGER(nullptr, s + i2);
      TSRL_free(s);
      if (min == nullptr || max == nullptr)
        return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
      if (ASN1_INTEGER_cmp(min, max) > 0)
        return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_EXTENSION_VALUE_ERROR);
    }
    if (!X509v3_asid_add_id_or_range(asid, which, min, max))
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
    // The structure owns the INTEGERs now, so the guard must let go of them, or they would be
    // freed twice. Until this line a failure leaves them to the guard.
    free_ints.release();
  }
  // Runs once after the last entry, because clashes between separate entries show only when the
  // complete list is sorted.
  if (!X509v3_asid_canonize(asid)) return nullptr;
  return std::exchange(asid, nullptr);
}

// An absent choice prints nothing and counts as success. Entries go one per line, two columns in
// from the title.
bool i2r_choice(BIO* out, const ASIdentifierChoice* choice, int indent, const char* title) {
  if (choice == nullptr) return true;
  if (BIO_printf(out, "%*s%s:\n", indent, "", title) <= 0) return false;
  switch (choice->type) {
    case ASIdentifierChoice_inherit:
      return BIO_printf(out, "%*sinherit\n", indent + 2, "") > 0;
    case ASIdentifierChoice_asIdsOrRanges:
      for (int i = 0; i < TESSREL_sk_num(choice->u.asIdsOrRanges); ++i) {
        const ASIdOrRange* aor = aor_at(choice->u.asIdsOrRanges, i);
        switch (aor->type) {
          case ASIdOrRange_id: {
            char* s = i2s_ASN1_INTEGER(nullptr, aor->u.id);
            if (s == nullptr) return false;
            const int w = BIO_printf(out, "%*s%s\n", indent + 2, "", s);
            TSRL_free(s);
            if (w <= 0) return false;
            break;
          }
          case ASIdOrRange_range: {
            char* s = i2s_ASN1_INTEGER(nullptr, aor->u.range->min);
            if (s == nullptr) return false;
            // Written in two steps, the minimum with its dash and then the maximum, as the two
            // texts are allocated one after the other. The text is freed before the result of the
            // write is tested, so a failed write does not leak it.
            int w = BIO_printf(out, "%*s%s-", indent + 2, "", s);
            TSRL_free(s);
            if (w <= 0 || (s = i2s_ASN1_INTEGER(nullptr, aor->u.range->max)) == nullptr)
              return false;
            w = BIO_printf(out, "%s\n", s);
            TSRL_free(s);
            if (w <= 0) return false;
            break;
          }
          default:
            return false;
        }
      }
      return true;
    default:
      return false;
  }
}

int i2r_ASIdentifiers(const X509V3_EXT_METHOD* /*method*/, ASIdentifiers* asid, BIO* out,
                      int indent) {
  return i2r_choice(out, asid->asnum, indent, "Autonomous System Numbers") &&
         i2r_choice(out, asid->rdi, indent, "Routing Domain Identifiers");
}

}  // namespace

extern "C" {

const ASN1_ITEM* ASRange_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kRangeFields, 2, nullptr, sizeof(ASRange), "ASRange"};
  return &kItem;
}
// In a choice item the second entry is the offset of the type field, which tells the live union
// member, where a sequence item has its tag.
const ASN1_ITEM* ASIdOrRange_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(ASIdOrRange, type), kIdOrRangeFields, 2,
      nullptr,           sizeof(ASIdOrRange),         "ASIdOrRange"};
  return &kItem;
}
const ASN1_ITEM* ASIdentifierChoice_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(ASIdentifierChoice, type), kChoiceFields,       2,
      nullptr,           sizeof(ASIdentifierChoice),         "ASIdentifierChoice"};
  return &kItem;
}
const ASN1_ITEM* ASIdentifiers_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,   V_ASN1_SEQUENCE, kIdentifiersFields, 2, nullptr,
      sizeof(ASIdentifiers), "ASIdentifiers"};
  return &kItem;
}

ASRange* ASRange_new(void) { return item_new<ASRange>(ASRange_it()); }
void ASRange_free(ASRange* a) { item_free(a, ASRange_it()); }
ASRange* d2i_ASRange(ASRange** a, const unsigned char** in, long len) {
  return item_d2i(a, in, len, ASRange_it());
}
int i2d_ASRange(const ASRange* a, unsigned char** out) { return item_i2d(a, out, ASRange_it()); }
ASIdOrRange* ASIdOrRange_new(void) { return item_new<ASIdOrRange>(ASIdOrRange_it()); }
void ASIdOrRange_free(ASIdOrRange* a) { item_free(a, ASIdOrRange_it()); }
ASIdOrRange* d2i_ASIdOrRange(ASIdOrRange** a, const unsigned char** in, long len) {
  return item_d2i(a, in, len, ASIdOrRange_it());
}
int i2d_ASIdOrRange(const ASIdOrRange* a, unsigned char** out) {
  return item_i2d(a, out, ASIdOrRange_it());
}
ASIdentifierChoice* ASIdentifierChoice_new(void) {
  return item_new<ASIdentifierChoice>(ASIdentifierChoice_it());
}
void ASIdentifierChoice_free(ASIdentifierChoice* a) { item_free(a, ASIdentifierChoice_it()); }
ASIdentifierChoice* d2i_ASIdentifierChoice(ASIdentifierChoice** a, const unsigned char** in,
                                           long len) {
  return item_d2i(a, in, len, ASIdentifierChoice_it());
}
int i2d_ASIdentifierChoice(const ASIdentifierChoice* a, unsigned char** out) {
  return item_i2d(a, out, ASIdentifierChoice_it());
}
ASIdentifiers* ASIdentifiers_new(void) { return item_new<ASIdentifiers>(ASIdentifiers_it()); }
void ASIdentifiers_free(ASIdentifiers* a) { item_free(a, ASIdentifiers_it()); }
ASIdentifiers* d2i_ASIdentifiers(ASIdentifiers** a, const unsigned char** in, long len) {
  return item_d2i(a, in, len, ASIdentifiers_it());
}
int i2d_ASIdentifiers(const ASIdentifiers* a, unsigned char** out) {
  return item_i2d(a, out, ASIdentifiers_it());
}

// A repeated call finds the choice already inheriting and returns 1. A choice that holds a list
// gives 0, since inheriting and listing exclude each other.
int X509v3_asid_add_inherit(ASIdentifiers* asid, int which) {
  if (asid == nullptr) return 0;
  ASIdentifierChoice** choice = choice_of(asid, which);
  if (choice == nullptr) return 0;
  if (*choice == nullptr) {
    if ((*choice = ASIdentifierChoice_new()) == nullptr) return 0;
    if (((*choice)->u.inherit = ASN1_NULL_new()) == nullptr) {
      // Takes the new choice away again, so that asid is not left with one that lacks its value.
      ASIdentifierChoice_free(*choice);
      *choice = nullptr;
      return 0;
    }
    (*choice)->type = ASIdentifierChoice_inherit;
  }
  return (*choice)->type == ASIdentifierChoice_inherit;
}

// On success asid owns min and max; on failure both still belong to the caller. A null max stores
// min as a single id. Entries are appended as they come, so X509v3_asid_canonize has to run before
// the list is compared.
int X509v3_asid_add_id_or_range(ASIdentifiers* asid, int which, ASN1_INTEGER* min,
                                ASN1_INTEGER* max) {
  if (asid == nullptr) return 0;
  ASIdentifierChoice** choice = choice_of(asid, which);
  if (choice == nullptr) return 0;
  // Numbers cannot join a choice that already inherits.
  if (*choice != nullptr && (*choice)->type != ASIdentifierChoice_asIdsOrRanges) return 0;
  if (*choice == nullptr) {
    if ((*choice = ASIdentifierChoice_new()) == nullptr) return 0;
    if (((*choice)->u.asIdsOrRanges = TESSREL_sk_new(aor_cmp_sk)) == nullptr) {
      ASIdentifierChoice_free(*choice);
      *choice = nullptr;
      return 0;
    }
    (*choice)->type = ASIdentifierChoice_asIdsOrRanges;
  }
  ASIdOrRange* aor = ASIdOrRange_new();
  if (aor == nullptr) return 0;
  // Room is made before min and max are handed over, so that no step after the handover can fail
  // and leave their ownership in doubt.
  if (!TESSREL_sk_reserve((*choice)->u.asIdsOrRanges,
                          TESSREL_sk_num((*choice)->u.asIdsOrRanges) + 1)) {
    ASIdOrRange_free(aor);
    return 0;
  }
  if (max == nullptr) {
    aor->type = ASIdOrRange_id;
    aor->u.id = min;
  } else {
    ASRange* r = ASRange_new();
    if (r == nullptr) {
      ASIdOrRange_free(aor);
      return 0;
    }
    // The INTEGERs that came with the new range are released before the caller's take their place.
    ASN1_INTEGER_free(r->min);
    ASN1_INTEGER_free(r->max);
    r->min = min;
    r->max = max;
    aor->type = ASIdOrRange_range;
    aor->u.range = r;
  }
  // The place was reserved: the push cannot fail.
  (void)TESSREL_sk_push((*choice)->u.asIdsOrRanges, aor);
  return 1;
}

// True if either choice inherits, even when the other lists its numbers.
int X509v3_asid_inherits(ASIdentifiers* asid) {
  return asid != nullptr && (is_inherit(asid->asnum) || is_inherit(asid->rdi));
}

int X509v3_asid_is_canonical(ASIdentifiers* asid) {
  return asid == nullptr || (choice_is_canonical(asid->asnum) && choice_is_canonical(asid->rdi));
}

// Stops at the AS numbers if they cannot be canonized, leaving the routing domains as they were.
int X509v3_asid_canonize(ASIdentifiers* asid) {
  if (asid == nullptr) return 1;
  return choice_canonize(asid->asnum) && choice_canonize(asid->rdi);
}

// Tells whether the numbers of a lie within b; both must be canonical. A null a is the empty set
// and passes. Inheritance on either side gives 0, because the actual numbers then depend on a
// chain, though a set compared with itself has passed before that test.
int X509v3_asid_subset(ASIdentifiers* a, ASIdentifiers* b) {
  if (a == nullptr || a == b) return 1;
  if (b == nullptr) return 0;
  if (X509v3_asid_inherits(a) || X509v3_asid_inherits(b)) return 0;
  if (a->asnum != nullptr) {
    if (b->asnum == nullptr || !is_list(a->asnum) || !is_list(b->asnum) ||
        !asid_contains(b->asnum->u.asIdsOrRanges, a->asnum->u.asIdsOrRanges))
      return 0;
  }
  if (a->rdi != nullptr) {
    if (b->rdi == nullptr || !is_list(a->rdi) || !is_list(b->rdi) ||
        !asid_contains(b->rdi->u.asIdsOrRanges, a->rdi->u.asIdsOrRanges))
      return 0;
  }
  return 1;
}

// Takes the numbers from the leaf of the context's own chain. Findings reach the caller through
// the verify callback and the error fields of ctx.
int X509v3_asid_validate_path(X509_STORE_CTX* ctx) {
  if (ctx->chain == nullptr || TESSREL_sk_num(ctx->chain) == 0 || ctx->verify_cb == nullptr) {
    ctx->error = X509_V_ERR_UNSPECIFIED;
    return 0;
  }
  return asid_validate_path_internal(ctx, ctx->chain, nullptr);
}

// Checks a set that is not itself in the chain, with chain[0] as its issuer. There is no context,
// so the first finding gives 0 without an error code. A null ext passes even when the chain is
// empty. Without allow_inheritance a set that inherits is refused before the walk.
int X509v3_asid_validate_resource_set(TESSREL_STACK* chain, ASIdentifiers* ext,
                                      int allow_inheritance) {
  if (ext == nullptr) return 1;
  if (chain == nullptr || TESSREL_sk_num(chain) == 0) return 0;
  if (!allow_inheritance && X509v3_asid_inherits(ext)) return 0;
  return asid_validate_path_internal(nullptr, chain, ext);
}

}  // extern "C"

// Configuration text comes in through v2i, and printing goes straight to a BIO through i2r.
constexpr X509V3_EXT_METHOD tsrl_v3_asid = tsrl::v3::item_method(
    NID_sbgp_autonomousSysNum, 0, ASIdentifiers_it,
    {.v2i = tsrl::v3::v2i<v2i_ASIdentifiers>, .i2r = tsrl::v3::i2r<i2r_ASIdentifiers>});
