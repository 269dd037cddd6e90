// The template-driven decoder: DER and BER octets (ITU-T X.690) into a value of any item.
#include <climits>
#include <cstring>

#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace {

// Item levels: the top-level item is depth 1, depth 31 is refused.
constexpr int kMaxItemDepth = 30;
// Constructed strings nest at most this many levels below the outer string.
constexpr int kMaxStringNest = 5;

// Indexed by universal tag number, 0 to 30. The MSTRING case ANDs an entry with the item's mask,
// so a tag whose entry is 0 matches no mask.
constexpr unsigned long kTag2Bit[31] = {
    0,      0,      0,      0x400,  0x200,  0,       0,     0x1000, 0x1000, 0x1000, 0,
    0x1000, 0x2000, 0x1000, 0x1000, 0x1000, 0x10000, 0,     0x1,    0x2,    0x4,    0x8,
    0x10,   0x4000, 0x8000, 0x20,   0x40,   0x80,    0x100, 0x1000, 0x800};

// Forces the next check_tlen call to parse a header from the input again. A null cache is
// accepted, because find_end and collect walk their elements without one.
void tlc_clear(ASN1_TLC* c) {
  if (c != nullptr) c->valid = 0;
}

// Consumes an end-of-contents marker at *in.
bool check_eoc(const unsigned char** in, long len) {
  const unsigned char* p = *in;
  // The length test comes first, so that p[1] is not read when a single octet is left. On false
  // *in has not moved, and the caller can go on to read the same octets as a header.
  if (len >= 2 && p[0] == 0 && p[1] == 0) {
    *in += 2;
    return true;
  }
  return false;
}

// Reads (or takes from the cache) the header at *in and checks it against the expected tag and
// class. 1 matched, -1 absent (optional and a different tag), 0 error.
int check_tlen(long* olen, int* otag, int* oclass, char* inf, char* cst, const unsigned char** in,
               long len, int exptag, int expclass, char opt, ASN1_TLC* ctx) {
  // p moves past the header while q stays at its first octet, so p - q is the header length
  // whether it was parsed or came from the cache. *in is written only on success, which lets a
  // caller try another tag at the same place after -1 or 0.
  const unsigned char* p = *in;
  const unsigned char* q = p;
  auto fail = [&](int reason) {
    ERR_raise(ERR_LIB_ASN1, reason);
    tlc_clear(ctx);
    return 0;
  };
  if (len <= 0) return fail(ASN1_R_TOO_SMALL);
  int i, ptag, pclass;
  long plen;
  // A valid cache describes the header at *in. It spares a run of optional fields or CHOICE
  // alternatives from parsing the same header once per candidate.
  if (ctx != nullptr && ctx->valid) {
    i = ctx->ret;
    plen = ctx->plen;
    pclass = ctx->pclass;
    ptag = ctx->ptag;
    p += ctx->hdrlen;
  } else {
    i = ASN1_get_object(&p, &plen, &ptag, &pclass, len);
    if (ctx != nullptr) {
      ctx->ret = i;
      ctx->plen = static_cast<int32_t>(plen);
      ctx->pclass = pclass;
      ctx->ptag = ptag;
      ctx->hdrlen = static_cast<int>(p - q);
      ctx->valid = 1;
    }
  }
  if (i & 0x80) return fail(ASN1_R_BAD_OBJECT_HEADER);
  // A negative exptag means a peek: any tag is accepted and the cache stays valid for the call
  // that then consumes the element. On a match the cache is cleared, because the caller moves on
  // to other octets. An optional mismatch keeps it for the next candidate.
  if (exptag >= 0) {
    if (exptag != ptag || expclass != pclass) {
      if (opt) return -1;
      return fail(ASN1_R_WRONG_TAG);
    }
    tlc_clear(ctx);
  }
  // Indefinite length: the content may reach to the end of the input, so the remainder is
  // reported. With len 10 and a two-octet header, plen becomes 8, and the caller has to find the
  // end-of-contents marker itself.
  if (i & 1) plen = len - (p - q);
  if (inf != nullptr) *inf = static_cast<char>(i & 1);
  if (cst != nullptr) *cst = static_cast<char>(i & V_ASN1_CONSTRUCTED);
  if (olen != nullptr) *olen = plen;
  if (oclass != nullptr) *oclass = pclass;
  if (otag != nullptr) *otag = ptag;
  *in = p;
  return 1;
}

// Finds the end of an indefinite-length element whose header has been read.
bool find_end(const unsigned char** in, long len, char inf) {
  if (!inf) {
    *in += len;
    return true;
  }
  // Open indefinite-length levels are counted instead of recursed into, so nesting here costs no
  // stack. For the content 24 80 04 01 AA 00 00 00 00 the count goes 1, 2, stays 2 over the 04
  // element, then 1, then 0, and p ends after the last marker.
  uint32_t expected_eoc = 1;
  const unsigned char* p = *in;
  while (len > 0) {
    if (check_eoc(&p, len)) {
      if (--expected_eoc == 0) break;
      len -= 2;
      continue;
    }
    const unsigned char* q = p;
    long plen;
    char ininf;
    if (!check_tlen(&plen, nullptr, nullptr, &ininf, nullptr, &p, len, -1, 0, 0, nullptr))
      return TSRL_FAIL(false, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
    // An indefinite element is entered: p stays just after its header and its children are read by
    // the same loop. A definite one is skipped whole, whatever it contains.
    if (ininf) {
      if (expected_eoc == UINT32_MAX)
        return TSRL_FAIL(false, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
      ++expected_eoc;
    } else {
      p += plen;
    }
    len -= p - q;
  }
  // The input ran out with levels still open. *in is left where it was.
  if (expected_eoc) return TSRL_FAIL(false, ERR_LIB_ASN1, ASN1_R_MISSING_EOC);
  *in = p;
  return true;
}

// Appends plen octets to buf and moves *p past them. The old length is taken first because growing
// the buffer changes buf->length, and the copy has to start where the earlier chunks ended.
bool collect_data(BUF_MEM* buf, const unsigned char** p, long plen) {
  const size_t len = buf->length;
  if (!BUF_MEM_grow_clean(buf, len + static_cast<size_t>(plen)))
    return TSRL_FAIL(false, ERR_LIB_ASN1, ERR_R_BUF_LIB);
  memcpy(buf->data + len, *p, static_cast<size_t>(plen));
  *p += plen;
  return true;
}

// Assembles the content octets of a constructed string from its primitive chunks.
bool collect(BUF_MEM* buf, const unsigned char** in, long len, char inf, int depth) {
  const unsigned char* p = *in;
  // inf is both the form of this level and a flag for a marker still owed. It is reset when the
  // marker is met, so a value left at the end means the marker is missing.
  inf &= 1;
  if (buf == nullptr && !inf) {
    *in += len;
    return true;
  }
  while (len > 0) {
    const unsigned char* q = p;
    if (check_eoc(&p, len)) {
      if (!inf) return TSRL_FAIL(false, ERR_LIB_ASN1, ASN1_R_UNEXPECTED_EOC);
      inf = 0;
      break;
    }
    long plen;
    char ininf, cst;
    if (!check_tlen(&plen, nullptr, nullptr, &ininf, &cst, &p, len, -1, 0, 0, nullptr))
      return TSRL_FAIL(false, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
    // A constructed chunk is flattened into the same buffer. Content 04 02 AA BB 24 03 04 01 CC
    // gives AA BB CC. The depth test precedes the recursion and so bounds the stack that nested
    // input can use.
    if (cst) {
      if (depth >= kMaxStringNest) return TSRL_FAIL(false, ERR_LIB_ASN1, ASN1_R_NESTED_ASN1_STRING);
      if (!collect(buf, &p, plen, ininf, depth + 1)) return false;
    } else if (plen > 0 && !collect_data(buf, &p, plen)) {
      return false;
    }
    // Uses what was really consumed, not plen, because for an indefinite chunk plen is just the
    // upper bound that check_tlen reported.
    len -= p - q;
  }
  if (inf) return TSRL_FAIL(false, ERR_LIB_ASN1, ASN1_R_MISSING_EOC);
  *in = p;
  return true;
}

// Converts content octets into the value of a primitive item.
int ex_c2i(ASN1_VALUE** pval, const unsigned char* cont, int len, int utype, char* free_cont,
           const ASN1_ITEM* it) {
  const auto* pf = static_cast<const ASN1_PRIMITIVE_FUNCS*>(it->funcs);
  // An item with its own conversion function takes over completely; the type switch and the length
  // checks below do not run for it.
  if (pf != nullptr && pf->prim_c2i != nullptr)
    return tsrl::bridge::call(pf->prim_c2i, pval, cont, len, utype, free_cont, it);
  ASN1_VALUE** opval = nullptr;
  ASN1_TYPE* typ = nullptr;
  // An ANY is held in an ASN1_TYPE that records the type beside the value. From here pval points
  // at the value slot inside it, so the switch stores the value as it would for a plain item,
  // while opval keeps the outer slot for the failure path.
  if (it->utype == V_ASN1_ANY) {
    if (*pval == nullptr) {
      typ = ASN1_TYPE_new();
      if (typ == nullptr) return 0;
      *pval = reinterpret_cast<ASN1_VALUE*>(typ);
    } else {
      typ = reinterpret_cast<ASN1_TYPE*>(*pval);
    }
    // Changing the type before decoding keeps the switch from treating a value of the former type
    // as one of the new type.
    if (utype != typ->type) ASN1_TYPE_set(typ, utype, nullptr);
    opval = pval;
    pval = reinterpret_cast<ASN1_VALUE**>(&typ->value.asn1_value);
  }
  // Reason 0 means the called converter failed and no further record is raised here. For an ANY
  // the whole wrapper is freed, even one the caller passed in, and the outer slot is nulled so
  // that it does not dangle.
  auto fail = [&](int reason) {
    if (reason != 0) ERR_raise(ERR_LIB_ASN1, reason);
    if (typ != nullptr) {
      ASN1_TYPE_free(typ);
      *opval = nullptr;
    }
    return 0;
  };
  switch (utype) {
    case V_ASN1_OBJECT:
      if (tsrl_c2i_ASN1_OBJECT(reinterpret_cast<ASN1_OBJECT**>(pval), &cont, len) == nullptr)
        return fail(0);
      break;
    case V_ASN1_NULL:
      // A NULL has no content to store, so the slot gets the non-null marker 1 to show that the
      // field is present. It is not an address and must not be dereferenced.
      if (len != 0) return fail(ASN1_R_NULL_IS_WRONG_LENGTH);
      *pval = reinterpret_cast<ASN1_VALUE*>(1);
      break;
    case V_ASN1_BOOLEAN:
      // The boolean sits in the slot itself, not behind a pointer. The octet is stored as read, so
      // FF becomes 255.
      if (len != 1) return fail(ASN1_R_BOOLEAN_IS_WRONG_LENGTH);
      *reinterpret_cast<ASN1_BOOLEAN*>(pval) = *cont;
      break;
    case V_ASN1_BIT_STRING:
      if (tsrl_c2i_ASN1_BIT_STRING(reinterpret_cast<ASN1_BIT_STRING**>(pval), &cont, len) ==
          nullptr)
        return fail(0);
      break;
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED: {
      auto** tint = reinterpret_cast<ASN1_INTEGER**>(pval);
      // The converter sets the sign flag in the type. The line after it puts in the decoded tag
      // and keeps that flag, so a negative ENUMERATED stays both negative and ENUMERATED.
      if (tsrl_c2i_ASN1_INTEGER(tint, &cont, len) == nullptr) return fail(0);
      (*tint)->type = utype | ((*tint)->type & V_ASN1_NEG);
      break;
    }
    default: {
      // BMPString uses two octets per character and UniversalString four, so a length of 5 is
      // refused for both and 6 for the second.
      if (utype == V_ASN1_BMPSTRING && (len & 1)) return fail(ASN1_R_BMPSTRING_IS_WRONG_LENGTH);
      if (utype == V_ASN1_UNIVERSALSTRING && (len & 3))
        return fail(ASN1_R_UNIVERSALSTRING_IS_WRONG_LENGTH);
      // The minimum lengths are those of YYYYMMDDHHMMSSZ, 15 characters, and YYMMDDHHMMSSZ, 13.
      // The content of the time is not examined here.
      if (utype == V_ASN1_GENERALIZEDTIME && len < 15)
        return fail(ASN1_R_GENERALIZEDTIME_IS_TOO_SHORT);
      if (utype == V_ASN1_UTCTIME && len < 13) return fail(ASN1_R_UTCTIME_IS_TOO_SHORT);
      ASN1_STRING* stmp;
      if (*pval == nullptr) {
        stmp = ASN1_STRING_type_new(utype);
        if (stmp == nullptr) return fail(ERR_R_ASN1_LIB);
        *pval = reinterpret_cast<ASN1_VALUE*>(stmp);
      } else {
        stmp = reinterpret_cast<ASN1_STRING*>(*pval);
        stmp->type = utype;
      }
      // Ownership: when free_cont is set, cont is the heap buffer built by collect. Clearing the
      // flag after the handover stops the caller's scope guard from freeing memory that the string
      // now owns.
      if (*free_cont) {
        // The decoder's assembled buffer is handed over without a copy.
        ASN1_STRING_set0(stmp, const_cast<unsigned char*>(cont), len);
        *free_cont = 0;
      } else if (!ASN1_STRING_set(stmp, cont, len)) {
        // For an ANY, pval is the slot inside typ. It has to be nulled before fail frees typ, or
        // the string would be freed twice.
        ASN1_STRING_free(stmp);
        *pval = nullptr;
        return fail(ERR_R_ASN1_LIB);
      }
      break;
    }
  }
  // The marker 1 stored above is for plain NULL items. Inside an ASN1_TYPE the type field already
  // says NULL, so the value pointer is set back to null.
  if (typ != nullptr && utype == V_ASN1_NULL) typ->value.ptr = nullptr;
  return 1;
}

// The primitive step: a universal value, an ANY or a captured element.
int d2i_ex_primitive(ASN1_VALUE** pval, const unsigned char** in, long inlen, const ASN1_ITEM* it,
                     int tag, int aclass, char opt, ASN1_TLC* ctx) {
  if (pval == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ILLEGAL_NULL);
  int utype;
  // The MSTRING case has already read the tag and passes it in as the type to decode. Setting tag
  // to -1 makes the code below expect that type's own universal tag.
  if (it->itype == ASN1_ITYPE_MSTRING) {
    utype = tag;
    tag = -1;
  } else {
    utype = it->utype;
  }
  const unsigned char* p;
  if (utype == V_ASN1_ANY) {
    // An ANY takes its type from the tag it finds. An implicit tag would hide that type, and with
    // no expected tag there is no mismatch by which to tell that an optional one is absent.
    if (tag >= 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ILLEGAL_TAGGED_ANY);
    if (opt) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ILLEGAL_OPTIONAL_ANY);
    p = *in;
    int oclass;
    // A peek to learn the type. p is reset afterwards and the real read below takes the same
    // header from the cache, if there is one.
    if (!check_tlen(nullptr, &utype, &oclass, nullptr, nullptr, &p, inlen, -1, 0, 0, ctx))
      return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
    // Tag numbers outside the universal class do not name a built-in type, so such an element is
    // captured whole as V_ASN1_OTHER.
    if (oclass != V_ASN1_UNIVERSAL) utype = V_ASN1_OTHER;
  }
  if (tag == -1) {
    tag = utype;
    aclass = V_ASN1_UNIVERSAL;
  }
  p = *in;
  long plen;
  char inf, cst;
  const int r = check_tlen(&plen, nullptr, nullptr, &inf, &cst, &p, inlen, tag, aclass, opt, ctx);
  if (r == 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
  if (r == -1) return -1;
  BUF_MEM buf{};
  char free_cont = 0;
  // Tests the flag when the scope ends, not when the guard is made, so it frees the assembled
  // buffer on each failure but leaves it alone once ex_c2i has handed it over.
  auto release = tsrl::scope_exit([&] {
    if (free_cont) TSRL_free(buf.data);
  });
  const unsigned char* cont;
  long len;
  if (utype == V_ASN1_SEQUENCE || utype == V_ASN1_SET || utype == V_ASN1_OTHER) {
    // The whole element, header included, is kept.
    if (utype == V_ASN1_OTHER)
      tlc_clear(ctx);
    else if (!cst)
      return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TYPE_NOT_CONSTRUCTED);
    // cont starts at the header, not at p. For 30 03 02 01 05 the header is 2 octets and plen is
    // 3, so len is 5. For the indefinite form find_end moves p past the closing marker, which is
    // kept as well.
    cont = *in;
    if (inf) {
      if (!find_end(&p, plen, inf)) return 0;
      len = p - cont;
    } else {
      len = p - cont + plen;
      p += plen;
    }
  } else if (cst) {
    if (utype == V_ASN1_NULL || utype == V_ASN1_BOOLEAN || utype == V_ASN1_OBJECT ||
        utype == V_ASN1_INTEGER || utype == V_ASN1_ENUMERATED)
      return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TYPE_NOT_PRIMITIVE);
    // Set before collect runs, so that a buffer left partly filled by a failure is released.
    free_cont = 1;
    if (!collect(&buf, &p, plen, inf, 0)) return 0;
    len = static_cast<long>(buf.length);
    // The extra octet holds a terminating zero that is not part of the value. len is taken first
    // because growing the buffer also raises buf.length.
    if (!BUF_MEM_grow_clean(&buf, static_cast<size_t>(len) + 1))
      return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_BUF_LIB);
    buf.data[len] = 0;
    cont = reinterpret_cast<const unsigned char*>(buf.data);
  } else {
    cont = p;
    len = plen;
    p += plen;
  }
  // ex_c2i takes the length as an int, so a larger one has to be refused before the cast.
  if (len > INT_MAX) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TOO_LONG);
  if (!ex_c2i(pval, cont, static_cast<int>(len), utype, &free_cont, it)) return 0;
  *in = p;
  return 1;
}

// Declared early because items and templates decode each other recursively. The result is 1 when
// decoded, 0 on error and -1 when an optional element is absent; *in advances only for 1.
int item_embed_d2i(ASN1_VALUE** pval, const unsigned char** in, long len, const ASN1_ITEM* it,
                   int tag, int aclass, char opt, ASN1_TLC* ctx, int depth, TSRL_LIB_CTX* libctx,
                   const char* propq);

// A template without its EXPLICIT wrapper: a list, an IMPLICIT tagged or an untagged field.
int template_noexp_d2i(ASN1_VALUE** val, const unsigned char** in, long len,
                       const ASN1_TEMPLATE* tt, char opt, ASN1_TLC* ctx, int depth,
                       TSRL_LIB_CTX* libctx, const char* propq) {
  if (val == nullptr) return 0;
  const uint32_t flags = tt->flags;
  const int aclass = static_cast<int>(flags & ASN1_TFLG_TAG_CLASS);
  const unsigned char* p = *in;
  ASN1_VALUE* tval;
  // An embedded field lies inside its parent instead of behind a pointer, so val is the address of
  // the object itself. The local tval supplies the missing level of indirection, and the code
  // below handles both kinds alike.
  if (flags & ASN1_TFLG_EMBED) {
    tval = reinterpret_cast<ASN1_VALUE*>(val);
    val = &tval;
  }
  const ASN1_ITEM* item = tsrl_asn1_template_item(tt);
  if (flags & ASN1_TFLG_SK_MASK) {
    int sktag, skaclass;
    // An IMPLICIT tag replaces the list's own SET or SEQUENCE tag. The elements keep theirs, which
    // is why they are decoded with tag -1 further down.
    if (flags & ASN1_TFLG_IMPTAG) {
      sktag = tt->tag;
      skaclass = aclass;
    } else {
      skaclass = V_ASN1_UNIVERSAL;
      sktag = (flags & ASN1_TFLG_SET_OF) ? V_ASN1_SET : V_ASN1_SEQUENCE;
    }
    char sk_eoc, cst;
    const int r =
        check_tlen(&len, nullptr, nullptr, &sk_eoc, &cst, &p, len, sktag, skaclass, opt, ctx);
    if (r == 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
    if (r == -1) return -1;
    // X.690 8.10.1 and 8.12.1: the list is constructed; a primitive header would be a second
    // encoding of the same value.
    if (!cst) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_SEQUENCE_NOT_CONSTRUCTED);
    // A list that is already there is reused but emptied first, each old element being freed.
    // Otherwise the decoded elements would be appended to the earlier ones.
    if (*val == nullptr) {
      *val = reinterpret_cast<ASN1_VALUE*>(TESSREL_sk_new_null());
    } else {
      auto* sk = reinterpret_cast<TESSREL_STACK*>(*val);
      while (TESSREL_sk_num(sk) > 0) {
        auto* vtmp = static_cast<ASN1_VALUE*>(TESSREL_sk_pop(sk));
        ASN1_item_ex_free(&vtmp, item);
      }
    }
    if (*val == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_CRYPTO_LIB);
    while (len > 0) {
      const unsigned char* q = p;
      if (check_eoc(&p, len)) {
        // A marker is valid only in an indefinite-length list. Clearing sk_eoc records that it was
        // seen, so the test after the loop reports just the lists that ended without one.
        if (!sk_eoc) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_UNEXPECTED_EOC);
        len -= p - q;
        sk_eoc = 0;
        break;
      }
      ASN1_VALUE* skfield = nullptr;
      if (item_embed_d2i(&skfield, &p, len, item, -1, 0, 0, ctx, depth, libctx, propq) <= 0) {
        // A failed decode may leave a partly built element, which is not yet in the list and has
        // to be freed here. The same holds when the push fails; after a successful push the list
        // owns it.
        ASN1_item_ex_free(&skfield, item);
        return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
      }
      len -= p - q;
      if (!TESSREL_sk_push(reinterpret_cast<TESSREL_STACK*>(*val), skfield)) {
        ASN1_item_ex_free(&skfield, item);
        return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_CRYPTO_LIB);
      }
    }
    if (sk_eoc) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_MISSING_EOC);
  } else {
    int r;
    if (flags & ASN1_TFLG_IMPTAG)
      r = item_embed_d2i(val, &p, len, item, tt->tag, aclass, opt, ctx, depth, libctx, propq);
    else
      r = item_embed_d2i(val, &p, len, item, -1, 0, opt, ctx, depth, libctx, propq);
    if (r == 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
    if (r == -1) return -1;
  }
  *in = p;
  return 1;
}

// A template with its EXPLICIT wrapper, if it has one.
int template_ex_d2i(ASN1_VALUE** val, const unsigned char** in, long inlen, const ASN1_TEMPLATE* tt,
                    char opt, ASN1_TLC* ctx, int depth, TSRL_LIB_CTX* libctx, const char* propq) {
  if (val == nullptr) return 0;
  const uint32_t flags = tt->flags;
  if (!(flags & ASN1_TFLG_EXPTAG))
    return template_noexp_d2i(val, in, inlen, tt, opt, ctx, depth, libctx, propq);
  const int aclass = static_cast<int>(flags & ASN1_TFLG_TAG_CLASS);
  const unsigned char* p = *in;
  long len;
  char exp_eoc, cst;
  const int r =
      check_tlen(&len, nullptr, nullptr, &exp_eoc, &cst, &p, inlen, tt->tag, aclass, opt, ctx);
  const unsigned char* q = p;
  if (r == 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
  if (r == -1) return -1;
  if (!cst) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_EXPLICIT_TAG_NOT_CONSTRUCTED);
  // The wrapper has matched, so the field is present and its content is decoded with opt 0: a
  // wrong inner tag is now an error, not an absence.
  if (template_noexp_d2i(val, &p, len, tt, 0, ctx, depth, libctx, propq) == 0)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
  // The inner element has to fill the wrapper exactly. For A0 03 02 01 05, len is 3, the INTEGER
  // takes 3 and nothing is left; a longer wrapper is refused. An indefinite wrapper needs its
  // marker at this point.
  len -= p - q;
  if (exp_eoc) {
    if (!check_eoc(&p, len)) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_MISSING_EOC);
  } else if (len != 0) {
    return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_EXPLICIT_LENGTH_MISMATCH);
  }
  *in = p;
  return 1;
}

// Dispatches on the kind of item. Structured kinds come back here through template_ex_d2i for each
// field, passing the same cache and the raised depth.
int item_embed_d2i(ASN1_VALUE** pval, const unsigned char** in, long len, const ASN1_ITEM* it,
                   int tag, int aclass, char opt, ASN1_TLC* ctx, int depth, TSRL_LIB_CTX* libctx,
                   const char* propq) {
  if (pval == nullptr || it == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  if (len <= 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
  const ASN1_TEMPLATE* errtt = nullptr;
  // Adds the level's field and item names to the most recent error record.
  auto err = [&](int reason) {
    if (reason != 0) ERR_raise(ERR_LIB_ASN1, reason);
    if (errtt != nullptr)
      ERR_add_error_data(4, "Field=", errtt->field_name, ", Type=", it->sname);
    else
      ERR_add_error_data(2, "Type=", it->sname);
    return 0;
  };
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  ASN1_aux_cb* cb = aux != nullptr ? aux->asn1_cb : nullptr;
  // depth is passed by value, so it measures nesting and not the number of elements: siblings
  // start from the same figure. The limit bounds the recursion that nested input can cause.
  if (++depth > kMaxItemDepth) return err(ASN1_R_NESTED_TOO_DEEP);
  switch (it->itype) {
    case ASN1_ITYPE_PRIMITIVE:
      if (it->templates != nullptr) {
        // A wrapping item takes neither a tag nor the optional flag.
        if (tag != -1 || opt) return err(ASN1_R_ILLEGAL_OPTIONS_ON_ITEM_TEMPLATE);
        return template_ex_d2i(pval, in, len, it->templates, 0, ctx, depth, libctx, propq);
      }
      return d2i_ex_primitive(pval, in, len, it, tag, aclass, opt, ctx);
    case ASN1_ITYPE_MSTRING: {
      if (tag != -1) return err(ASN1_R_BAD_TEMPLATE);
      const unsigned char* p = *in;
      int otag, oclass;
      // With no expected tag this call cannot return -1, so the zero test is enough. The header
      // stays in the cache for d2i_ex_primitive, which reads the element again from *in.
      if (!check_tlen(nullptr, &otag, &oclass, nullptr, nullptr, &p, len, -1, 0, 1, ctx))
        return err(ERR_R_NESTED_ASN1_ERROR);
      if (oclass != V_ASN1_UNIVERSAL) {
        if (opt) return -1;
        return err(ASN1_R_MSTRING_NOT_UNIVERSAL);
      }
      // The item's utype is a mask of permitted string types here, not a tag number. An unlisted
      // type counts as absent for an optional field and as an error otherwise.
      if (!(ASN1_tag2bit(otag) & it->utype)) {
        if (opt) return -1;
        return err(ASN1_R_MSTRING_WRONG_TAG);
      }
      return d2i_ex_primitive(pval, in, len, it, otag, 0, 0, ctx);
    }
    case ASN1_ITYPE_EXTERN: {
      const auto* ef = static_cast<const ASN1_EXTERN_FUNCS*>(it->funcs);
      if (ef->asn1_ex_d2i_ex != nullptr)
        return tsrl::bridge::call(ef->asn1_ex_d2i_ex, pval, in, len, it, tag, aclass, opt,
                                  static_cast<void*>(ctx), libctx, propq);
      return tsrl::bridge::call(ef->asn1_ex_d2i, pval, in, len, it, tag, aclass, opt,
                                static_cast<void*>(ctx));
    }
    case ASN1_ITYPE_CHOICE: {
      // A CHOICE has no tag of its own, so an implicit tag would have nothing to replace.
      if (tag != -1) return err(ASN1_R_BAD_TEMPLATE);
      if (cb != nullptr && !tsrl_asn1_call_aux(cb, ASN1_OP_D2I_PRE, pval, it, nullptr))
        return err(ASN1_R_AUX_ERROR);
      if (*pval != nullptr) {
        // Decoding into an existing value: its chosen alternative goes first.
        const int i = tsrl_asn1_get_choice_selector(pval, it);
        if (i >= 0 && i < it->tcount) {
          const ASN1_TEMPLATE* tt = it->templates + i;
          tsrl_asn1_template_free(tsrl_asn1_get_field_ptr(pval, tt), tt);
          // The selector is reset together with the freed alternative, so a failure further on
          // does not leave the value naming a field that is gone.
          tsrl_asn1_set_choice_selector(pval, -1, it);
        }
      } else if (!tsrl_asn1_item_ex_new_intern(pval, it, libctx, propq)) {
        return err(ERR_R_NESTED_ASN1_ERROR);
      }
      const unsigned char* p = *in;
      int i = 0;
      for (; i < it->tcount; ++i) {
        const ASN1_TEMPLATE* tt = it->templates + i;
        ASN1_VALUE** pchptr = tsrl_asn1_get_field_ptr(pval, tt);
        // Each alternative is tried as optional: -1 means its tag did not match, p has not moved,
        // and the next one is tried. An error after a matching tag ends the decode and does not
        // fall through to later alternatives.
        const int r = template_ex_d2i(pchptr, &p, len, tt, 1, ctx, depth, libctx, propq);
        if (r == -1) continue;
        if (r > 0) break;
        tsrl_asn1_template_free(pchptr, tt);
        errtt = tt;
        return err(ERR_R_NESTED_ASN1_ERROR);
      }
      if (i == it->tcount) {
        if (opt) {
          ASN1_item_ex_free(pval, it);
          return -1;
        }
        return err(ASN1_R_NO_MATCHING_CHOICE_TYPE);
      }
      // The selector is set after the alternative has been decoded and before the POST callback,
      // which therefore sees a complete value.
      tsrl_asn1_set_choice_selector(pval, i, it);
      if (cb != nullptr && !tsrl_asn1_call_aux(cb, ASN1_OP_D2I_POST, pval, it, nullptr))
        return err(ASN1_R_AUX_ERROR);
      *in = p;
      return 1;
    }
    case ASN1_ITYPE_SEQUENCE:
    case ASN1_ITYPE_NDEF_SEQUENCE: {
      const unsigned char* p = *in;
      // check_tlen overwrites len with the content length, so the full input length is kept for
      // the flagged case below.
      const long tmplen = len;
      if (tag == -1) {
        tag = V_ASN1_SEQUENCE;
        aclass = V_ASN1_UNIVERSAL;
      }
      char seq_eoc, cst;
      const int r =
          check_tlen(&len, nullptr, nullptr, &seq_eoc, &cst, &p, len, tag, aclass, opt, ctx);
      if (r == 0) return err(ERR_R_NESTED_ASN1_ERROR);
      if (r == -1) return -1;
      char seq_nolen;
      if (aux != nullptr && (aux->flags & ASN1_AFLG_BROKEN)) {
        // The sequence's own length is not trusted: it runs to the end of the input.
        len = tmplen - (p - *in);
        seq_nolen = 1;
      } else {
        seq_nolen = seq_eoc;
      }
      if (!cst) return err(ASN1_R_SEQUENCE_NOT_CONSTRUCTED);
      if (*pval == nullptr && !tsrl_asn1_item_ex_new_intern(pval, it, libctx, propq))
        return err(ERR_R_NESTED_ASN1_ERROR);
      if (cb != nullptr && !tsrl_asn1_call_aux(cb, ASN1_OP_D2I_PRE, pval, it, nullptr))
        return err(ASN1_R_AUX_ERROR);
      // Fields selected by an earlier value go before the selectors are read again.
      for (int i = 0; i < it->tcount; ++i) {
        const ASN1_TEMPLATE* tt = it->templates + i;
        if (!(tt->flags & ASN1_TFLG_ADB_MASK)) continue;
        // Here a selector that names no field is skipped, since a new or reused value may not have
        // one yet. In the decoding loop the same result is an error.
        const ASN1_TEMPLATE* seqtt = tsrl_asn1_do_adb(*pval, tt, 0);
        if (seqtt == nullptr) continue;
        tsrl_asn1_template_free(tsrl_asn1_get_field_ptr(pval, seqtt), seqtt);
      }
      int i = 0;
      for (; i < it->tcount; ++i) {
        // The field is resolved inside the loop because its type can depend on a selector decoded
        // by an earlier field of the same sequence.
        const ASN1_TEMPLATE* seqtt = tsrl_asn1_do_adb(*pval, it->templates + i, 1);
        if (seqtt == nullptr) return err(0);
        ASN1_VALUE** pseqval = tsrl_asn1_get_field_ptr(pval, seqtt);
        // Stops with i at the first field not decoded. The loop after the length checks goes on
        // from there.
        if (len == 0) break;
        const unsigned char* q = p;
        if (check_eoc(&p, len)) {
          if (!seq_eoc) return err(ASN1_R_UNEXPECTED_EOC);
          len -= p - q;
          seq_eoc = 0;
          break;
        }
        // The last field is mandatory while content remains.
        const char isopt =
            i == it->tcount - 1 ? 0 : static_cast<char>(seqtt->flags & ASN1_TFLG_OPTIONAL);
        const int fr = template_ex_d2i(pseqval, &p, len, seqtt, isopt, ctx, depth, libctx, propq);
        if (fr == 0) {
          errtt = seqtt;
          return err(0);
        }
        // The field is absent, so a value left from an earlier decode into the same object is
        // cleared and does not pass for received data.
        if (fr == -1) {
          tsrl_asn1_template_free(pseqval, seqtt);
          continue;
        }
        len -= p - q;
      }
      // seq_eoc is still set only if the loop did not meet the marker, as when every field was
      // read first. If it was met there, no second one is looked for.
      if (seq_eoc && !check_eoc(&p, len)) return err(ASN1_R_MISSING_EOC);
      if (!seq_nolen && len != 0) return err(ASN1_R_SEQUENCE_LENGTH_MISMATCH);
      // The content ended before these fields, so each has to be optional. They are cleared for
      // the same reason as the skipped ones above.
      for (; i < it->tcount; ++i) {
        const ASN1_TEMPLATE* seqtt = tsrl_asn1_do_adb(*pval, it->templates + i, 1);
        if (seqtt == nullptr) return err(0);
        if (!(seqtt->flags & ASN1_TFLG_OPTIONAL)) {
          errtt = seqtt;
          return err(ASN1_R_FIELD_MISSING);
        }
        tsrl_asn1_template_free(tsrl_asn1_get_field_ptr(pval, seqtt), seqtt);
      }
      // Runs before *in advances, so the octets from *in to p are the whole element with its
      // header. The encoder's tsrl_asn1_enc_restore can then write them back unchanged.
      if (!tsrl_asn1_enc_save(pval, *in, p - *in, it)) return err(ASN1_R_AUX_ERROR);
      if (cb != nullptr && !tsrl_asn1_call_aux(cb, ASN1_OP_D2I_POST, pval, it, nullptr))
        return err(ASN1_R_AUX_ERROR);
      *in = p;
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

extern "C" int ASN1_tag2bit(int tag) {
  // Checks the range before indexing the table, which has entries for 0 to 30. Other tags get 0
  // and so match no mask.
  if (tag < 0 || tag > 30) return 0;
  return static_cast<int>(kTag2Bit[tag]);
}

// Common entry of the public decoders; it starts the depth count at 0.
int tsrl_asn1_item_ex_d2i_intern(ASN1_VALUE** pval, const unsigned char** in, long len,
                                 const ASN1_ITEM* it, int tag, int aclass, char opt, ASN1_TLC* ctx,
                                 TSRL_LIB_CTX* libctx, const char* propq) {
  if (pval == nullptr || it == nullptr || in == nullptr || (*in == nullptr && len > 0))
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  const int rv = item_embed_d2i(pval, in, len, it, tag, aclass, opt, ctx, 0, libctx, propq);
  // Applies to -1 as well as 0, and to an object the caller passed in: after a failed decode into
  // an existing value, that value has been freed. The argument check above returns before this and
  // frees nothing.
  if (rv <= 0) ASN1_item_ex_free(pval, it);
  return rv;
}

extern "C" int ASN1_item_ex_d2i(ASN1_VALUE** pval, const unsigned char** in, long len,
                                const ASN1_ITEM* it, int tag, int aclass, char opt, ASN1_TLC* ctx) {
  return tsrl_asn1_item_ex_d2i_intern(pval, in, len, it, tag, aclass, opt, ctx, nullptr, nullptr);
}

extern "C" ASN1_VALUE* ASN1_item_d2i_ex(ASN1_VALUE** pval, const unsigned char** in, long len,
                                        const ASN1_ITEM* it, TSRL_LIB_CTX* libctx,
                                        const char* propq) {
  // Zeroed, so the cache starts invalid and the first header is parsed from the input. It lives
  // for this one decode.
  ASN1_TLC c{};
  ASN1_VALUE* ptmpval = nullptr;
  // Without a slot from the caller the value is built in a local one and reaches the caller
  // through the return value alone, so the caller has to keep it.
  if (pval == nullptr) pval = &ptmpval;
  if (tsrl_asn1_item_ex_d2i_intern(pval, in, len, it, -1, 0, 0, &c, libctx, propq) > 0)
    return *pval;
  return nullptr;
}

extern "C" ASN1_VALUE* ASN1_item_d2i(ASN1_VALUE** pval, const unsigned char** in, long len,
                                     const ASN1_ITEM* it) {
  return ASN1_item_d2i_ex(pval, in, len, it, nullptr, nullptr);
}
