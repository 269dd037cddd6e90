// The textual ASN.1 generator: a one-line text of tagging and wrapping modifiers and one typed
// value ("IMP:0,EXP:1,INTEGER:42") made into an ANY value, with SEQUENCE and SET contents taken
// from configuration sections; and type masks from keyword lists.
#include <climits>
#include <cstring>
#include <iterator>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "tessrel/asn1.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/stack.h"
#include "tessrel/x509v3.h"

namespace {

// Modifier codes carry this bit, which no type number has.
constexpr int kGenFlag = 0x10000;
constexpr int kGenImplicit = kGenFlag | 1;
constexpr int kGenExplicit = kGenFlag | 2;
constexpr int kGenBitWrap = kGenFlag | 4;
constexpr int kGenOctWrap = kGenFlag | 5;
constexpr int kGenSeqWrap = kGenFlag | 6;
constexpr int kGenSetWrap = kGenFlag | 7;
constexpr int kGenFormat = kGenFlag | 8;

// The way the value text is read, chosen by the FORMAT modifier; kAscii applies when none is
// given.
enum Format { kAscii = 1, kUtf8 = 2, kHex = 3, kBitList = 4 };

constexpr int kMaxExplicit = 20;
// SEQUENCE and SET sections may nest this deep.
constexpr int kMaxDepth = 50;
// PrintableString, T61String, BMPString, UniversalString and UTF8String.
constexpr unsigned long kDirectoryStringMask = 0x2906;

// Several names may share one code. A code is either a type number or a modifier code with
// kGenFlag set.
struct Keyword {
  const char* name;
  int code;
};

constexpr Keyword kKeywords[] = {
    {"BOOL", V_ASN1_BOOLEAN},
    {"BOOLEAN", V_ASN1_BOOLEAN},
    {"NULL", V_ASN1_NULL},
    {"INT", V_ASN1_INTEGER},
    {"INTEGER", V_ASN1_INTEGER},
    {"ENUM", V_ASN1_ENUMERATED},
    {"ENUMERATED", V_ASN1_ENUMERATED},
    {"OID", V_ASN1_OBJECT},
    {"OBJECT", V_ASN1_OBJECT},
    {"UTCTIME", V_ASN1_UTCTIME},
    {"UTC", V_ASN1_UTCTIME},
    {"GENERALIZEDTIME", V_ASN1_GENERALIZEDTIME},
    {"GENTIME", V_ASN1_GENERALIZEDTIME},
    {"OCT", V_ASN1_OCTET_STRING},
    {"OCTETSTRING", V_ASN1_OCTET_STRING},
    {"BITSTR", V_ASN1_BIT_STRING},
    {"BITSTRING", V_ASN1_BIT_STRING},
    {"UNIVERSALSTRING", V_ASN1_UNIVERSALSTRING},
    {"UNIV", V_ASN1_UNIVERSALSTRING},
    {"IA5", V_ASN1_IA5STRING},
    {"IA5STRING", V_ASN1_IA5STRING},
    {"UTF8", V_ASN1_UTF8STRING},
    {"UTF8String", V_ASN1_UTF8STRING},
    {"BMP", V_ASN1_BMPSTRING},
    {"BMPSTRING", V_ASN1_BMPSTRING},
    {"VISIBLESTRING", V_ASN1_VISIBLESTRING},
    {"VISIBLE", V_ASN1_VISIBLESTRING},
    {"PRINTABLESTRING", V_ASN1_PRINTABLESTRING},
    {"PRINTABLE", V_ASN1_PRINTABLESTRING},
    {"T61", V_ASN1_T61STRING},
    {"T61STRING", V_ASN1_T61STRING},
    {"TELETEXSTRING", V_ASN1_T61STRING},
    {"GeneralString", V_ASN1_GENERALSTRING},
    {"GENSTR", V_ASN1_GENERALSTRING},
    {"NUMERIC", V_ASN1_NUMERICSTRING},
    {"NUMERICSTRING", V_ASN1_NUMERICSTRING},
    {"SEQUENCE", V_ASN1_SEQUENCE},
    {"SEQ", V_ASN1_SEQUENCE},
    {"SET", V_ASN1_SET},
    {"EXP", kGenExplicit},
    {"EXPLICIT", kGenExplicit},
    {"IMP", kGenImplicit},
    {"IMPLICIT", kGenImplicit},
    {"OCTWRAP", kGenOctWrap},
    {"SEQWRAP", kGenSeqWrap},
    {"SETWRAP", kGenSetWrap},
    {"BITWRAP", kGenBitWrap},
    {"FORM", kGenFormat},
    {"FORMAT", kGenFormat},
};
static_assert(std::size(kKeywords) == 49);

// One explicit tag or wrapper around the value, outermost first.
struct ExplicitTag {
  // The tag and class written for this layer. For a wrapper they are its universal type unless an
  // implicit tag replaced them.
  int tag;
  int xclass;
  int constructed;
  // 1 for a BIT STRING wrapper, whose content starts with a byte counting unused bits; otherwise
  // 0.
  int pad;
  // Filled in only by the sizing pass, and read when the headers are written. It includes the pad
  // byte.
  long content_length;
};

// What the list of one text sets.
struct GenState {
  // -1 means no implicit tag is waiting. A wrapper that follows uses it up; one still pending at
  // the end retags the value itself.
  int imp_tag = -1;
  int imp_class = -1;
  int utype = -1;  // -1 until the type element is read
  int format = kAscii;
  // Points into the caller's text and is not a copy; null if the type element had no colon.
  const char* str = nullptr;
  ExplicitTag exp_list[kMaxExplicit] = {};
  int exp_count = 0;
};

// Finds a keyword's code, in any letter case, or -1. Comparing the lengths first keeps INT from
// matching the start of INTEGER. A len of -1 means the text is null-terminated.
int asn1_str2tag(const char* tagstr, int len) {
  if (len == -1) len = static_cast<int>(strlen(tagstr));
  for (const Keyword& k : kKeywords) {
    if (strlen(k.name) == static_cast<size_t>(len) && TESSREL_strncasecmp(k.name, tagstr, len) == 0)
      return k.code;
  }
  return -1;
}

enum class Number { kOk, kMissing, kInvalid };

// A decimal number at the start of s (after blanks), as a non-negative int; *used counts the
// characters read. A minus sign or a value above INT_MAX is invalid.
Number read_decimal(const char* s, int len, int* value, int* used) {
  // The outputs are written only for kOk. For "12A" the value is 12 and used is 2, leaving the
  // caller to judge the A.
  int i = 0;
  while (i < len && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < len && s[i] == '-') return Number::kInvalid;
  if (i < len && s[i] == '+') ++i;
  const int start = i;
  long long v = 0;
  for (; i < len && tsrl_ascii_isdigit(s[i]); ++i) {
    v = v * 10 + (s[i] - '0');
    // Testing after each digit keeps v at INT_MAX or below before the next multiplication, so the
    // long long can't overflow however many digits follow.
    if (v > INT_MAX) return Number::kInvalid;
  }
  if (i == start) return Number::kMissing;
  *value = static_cast<int>(v);
  *used = i;
  return Number::kOk;
}

// Reads a tag number with an optional class letter: "3" gives context-specific tag 3, and "3A"
// gives application tag 3. A missing number is an error.
int parse_tagging(const char* vstart, int vlen, int* ptag, int* pclass) {
  if (vstart == nullptr) return 0;
  int used = 0;
  if (read_decimal(vstart, vlen, ptag, &used) != Number::kOk)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_INVALID_NUMBER);
  if (used == vlen) {
    *pclass = V_ASN1_CONTEXT_SPECIFIC;
    return 1;
  }
  // One class letter; anything after it is ignored.
  switch (vstart[used]) {
    case 'U':
      *pclass = V_ASN1_UNIVERSAL;
      return 1;
    case 'A':
      *pclass = V_ASN1_APPLICATION;
      return 1;
    case 'P':
      *pclass = V_ASN1_PRIVATE;
      return 1;
    case 'C':
      *pclass = V_ASN1_CONTEXT_SPECIFIC;
      return 1;
    default:
      return TSRL_FAIL_DATA(0, ERR_LIB_ASN1, ASN1_R_INVALID_MODIFIER, "Char=%c", vstart[used]);
  }
}

// Adds one layer inside those already listed. imp_ok is 0 for an explicit tag and 1 for the
// wrappers, which alone may take over a pending implicit tag.
int append_exp(GenState* arg, int exp_tag, int exp_class, int exp_constructed, int exp_pad,
               int imp_ok) {
  // "IMP:0,EXP:1,INTEGER:42" is refused here, while "EXP:1,IMP:0,INTEGER:42" is accepted, since
  // there the implicit tag applies to the integer.
  if (arg->imp_tag != -1 && !imp_ok) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ILLEGAL_IMPLICIT_TAG);
  if (arg->exp_count == kMaxExplicit) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_DEPTH_EXCEEDED);
  ExplicitTag& e = arg->exp_list[arg->exp_count++];
  // A pending implicit tag retags this wrapper.
  if (arg->imp_tag != -1) {
    e.tag = arg->imp_tag;
    e.xclass = arg->imp_class;
    // The implicit tag is used up, so it won't also retag the value, and another IMP may follow.
    arg->imp_tag = -1;
    arg->imp_class = -1;
  } else {
    e.tag = exp_tag;
    e.xclass = exp_class;
  }
  e.constructed = exp_constructed;
  e.pad = exp_pad;
  return 1;
}

// One element of the list: 1 to go on, 0 after the type element, -1 on failure.
int asn1_cb(const char* elem, int len, void* bitstr) {
  auto* arg = static_cast<GenState*>(bitstr);
  if (elem == nullptr) return -1;
  const char* vstart = nullptr;
  int vlen = 0;
  // Only the first colon splits the element, so a value may contain colons itself. After the
  // split, len covers the keyword alone.
  for (int i = 0; i < len; ++i) {
    if (elem[i] == ':') {
      vstart = elem + i + 1;
      vlen = len - i - 1;
      len = i;
      break;
    }
  }
  const int utype = asn1_str2tag(elem, len);
  if (utype == -1) return TSRL_FAIL_DATA(-1, ERR_LIB_ASN1, ASN1_R_UNKNOWN_TAG, "tag=%s", elem);
  if (!(utype & kGenFlag)) {
    // The value runs to the end of the whole text, commas included.
    arg->utype = utype;
    arg->str = vstart;
    // A type without a value is accepted only at the end of the text: "NULL" passes, but
    // "NULL,INT:1" fails.
    if (vstart == nullptr && elem[len] != '\0')
      return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_MISSING_VALUE);
    // Returning 0 stops the list parser, so the commas in the value are not taken as separators.
    return 0;
  }
  switch (utype) {
    case kGenImplicit:
      if (vstart == nullptr) return -1;
      // Two implicit tags with no wrapper between them would apply to the same element, so the
      // second is refused.
      if (arg->imp_tag != -1) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_ILLEGAL_NESTED_TAGGING);
      if (!parse_tagging(vstart, vlen, &arg->imp_tag, &arg->imp_class)) return -1;
      break;
    case kGenExplicit: {
      int tag = 0;
      int xclass = 0;
      if (vstart == nullptr) return -1;
      if (!parse_tagging(vstart, vlen, &tag, &xclass)) return -1;
      if (!append_exp(arg, tag, xclass, 1, 0, 0)) return -1;
      break;
    }
    case kGenSeqWrap:
      if (!append_exp(arg, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, 1, 0, 1)) return -1;
      break;
    case kGenSetWrap:
      if (!append_exp(arg, V_ASN1_SET, V_ASN1_UNIVERSAL, 1, 0, 1)) return -1;
      break;
    case kGenBitWrap:
      if (!append_exp(arg, V_ASN1_BIT_STRING, V_ASN1_UNIVERSAL, 0, 1, 1)) return -1;
      break;
    case kGenOctWrap:
      if (!append_exp(arg, V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL, 0, 0, 1)) return -1;
      break;
    default:  // kGenFormat
      if (vstart == nullptr) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_UNKNOWN_FORMAT);
      // Only the beginning of the name is compared, and unlike the keywords it must be in
      // capitals.
      if (strncmp(vstart, "ASCII", 5) == 0)
        arg->format = kAscii;
      else if (strncmp(vstart, "UTF8", 4) == 0)
        arg->format = kUtf8;
      else if (strncmp(vstart, "HEX", 3) == 0)
        arg->format = kHex;
      else if (strncmp(vstart, "BITLIST", 7) == 0)
        arg->format = kBitList;
      else
        return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_UNKNOWN_FORMAT);
      break;
  }
  return 1;
}

// Sets one bit of the string passed as bitstr. Bit 0 is the top bit of the first byte, so "1,5"
// gives the byte 0x44. Empty elements and characters after the number end the list as a failure.
int bitstr_cb(const char* elem, int len, void* bitstr) {
  if (elem == nullptr) return 0;
  int bitnum = 0;
  int used = 0;
  const Number n = read_decimal(elem, len, &bitnum, &used);
  if (n == Number::kInvalid) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_INVALID_NUMBER);
  if (n == Number::kMissing || used != len) return 0;
  if (!ASN1_BIT_STRING_set_bit(static_cast<ASN1_BIT_STRING*>(bitstr), bitnum, 1))
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  return 1;
}

// Adds one type to the mask. "DIR" stands for a group of types and must be in capitals; the other
// names are keywords in any letter case.
int mask_cb(const char* elem, int len, void* arg) {
  auto* pmask = static_cast<unsigned long*>(arg);
  if (elem == nullptr) return 0;
  if (len == 3 && strncmp(elem, "DIR", 3) == 0) {
    *pmask |= kDirectoryStringMask;
    return 1;
  }
  const int tag = asn1_str2tag(elem, len);
  // Modifiers such as EXP are keywords too but name no type, so they are turned down, as are types
  // that have no mask bit.
  if (tag == -1 || (tag & kGenFlag)) return 0;
  const unsigned long bit = static_cast<unsigned long>(ASN1_tag2bit(tag));
  if (bit == 0) return 0;
  *pmask |= bit;
  return 1;
}

// The value of one type from its text (conversion failures are raised here).
ASN1_TYPE* asn1_str2type(const char* str, int format, int utype) {
  ASN1_TYPE* atmp = ASN1_TYPE_new();
  if (atmp == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  // Each early return below frees the partly built value through this guard; only the release at
  // the end lets it out.
  auto free_atmp = tsrl::scope_exit([&] { ASN1_TYPE_free(atmp); });
  if (str == nullptr) str = "";
  // The type first, so that freeing releases whatever value is set below.
  atmp->type = utype;
  // Reasons about the text carry it as "string=", under this step's name.
  auto bad_text = [&](int reason) {
    return TSRL_FAIL_DATA(static_cast<ASN1_TYPE*>(nullptr), ERR_LIB_ASN1, reason, "string=%s", str);
  };
  switch (utype) {
    case V_ASN1_NULL:
      // A NULL has no content, so "NULL" and "NULL:" are accepted and any other text is an error.
      if (*str != '\0') return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_ILLEGAL_NULL_VALUE);
      break;
    case V_ASN1_BOOLEAN: {
      if (format != kAscii) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_NOT_ASCII_FORMAT);
      // The boolean parser expects a configuration entry, so the text is wrapped in one that has
      // only its value set.
      CONF_VALUE vtmp{nullptr, nullptr, const_cast<char*>(str)};
      if (!X509V3_get_value_bool(&vtmp, &atmp->value.boolean))
        return bad_text(ASN1_R_ILLEGAL_BOOLEAN);
      break;
    }
    case V_ASN1_INTEGER:
    case V_ASN1_ENUMERATED:
      if (format != kAscii)
        return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_INTEGER_NOT_ASCII_FORMAT);
      // An ENUMERATED holds the INTEGER record; the ANY's type gives the tag.
      atmp->value.integer = s2i_ASN1_INTEGER(nullptr, str);
      if (atmp->value.integer == nullptr) return bad_text(ASN1_R_ILLEGAL_INTEGER);
      break;
    case V_ASN1_OBJECT:
      if (format != kAscii) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_OBJECT_NOT_ASCII_FORMAT);
      atmp->value.object = OBJ_txt2obj(str, 0);
      if (atmp->value.object == nullptr) return bad_text(ASN1_R_ILLEGAL_OBJECT);
      break;
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME:
      if (format != kAscii) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_TIME_NOT_ASCII_FORMAT);
      atmp->value.asn1_string = ASN1_STRING_new();
      if (atmp->value.asn1_string == nullptr || !ASN1_STRING_set(atmp->value.asn1_string, str, -1))
        return bad_text(ERR_R_ASN1_LIB);
      // The type is set before the check because ASN1_TIME_check judges the text by the rules of
      // the string's type.
      atmp->value.asn1_string->type = utype;
      if (!ASN1_TIME_check(atmp->value.asn1_string)) return bad_text(ASN1_R_ILLEGAL_TIME_VALUE);
      break;
    case V_ASN1_BMPSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_GENERALSTRING:
    case V_ASN1_NUMERICSTRING: {
      int inform;
      if (format == kAscii)
        inform = MBSTRING_ASC;
      else if (format == kUtf8)
        inform = MBSTRING_UTF8;
      else
        return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_ILLEGAL_FORMAT);
      // The mask holds the bit of one type only, so the conversion must produce that type or fail
      // when a character doesn't fit it.
      if (ASN1_mbstring_copy(&atmp->value.asn1_string, reinterpret_cast<const unsigned char*>(str),
                             -1, inform, static_cast<unsigned long>(ASN1_tag2bit(utype))) <= 0)
        return bad_text(ERR_R_ASN1_LIB);
      break;
    }
    default: {  // OCTET STRING and BIT STRING
      atmp->value.asn1_string = ASN1_STRING_type_new(utype);
      if (atmp->value.asn1_string == nullptr) return bad_text(ERR_R_ASN1_LIB);
      ASN1_STRING* s = atmp->value.asn1_string;
      if (format == kHex) {
        long rdlen = 0;
        unsigned char* rdata = TESSREL_hexstr2buf(str, &rdlen);
        if (rdata == nullptr) return bad_text(ASN1_R_ILLEGAL_HEX);
        // The string takes over rdata, so it is not freed here.
        ASN1_STRING_set0(s, rdata, static_cast<int>(rdlen));
      } else if (format == kAscii) {
        if (!ASN1_STRING_set(s, str, -1)) return bad_text(ERR_R_ASN1_LIB);
      } else if (format == kBitList && utype == V_ASN1_BIT_STRING) {
        // A bit list makes sense only for a BIT STRING; the same format with an OCTET STRING ends
        // in the error below.
        if (CONF_parse_list(str, ',', 1, bitstr_cb, s) <= 0) return bad_text(ASN1_R_LIST_ERROR);
      } else {
        return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_ILLEGAL_BITSTRING_FORMAT);
      }
      // Bytes given whole are encoded whole: no unused bits.
      if (utype == V_ASN1_BIT_STRING && format != kBitList) tsrl_asn1_string_set_bits_left(s, 0);
      break;
    }
  }
  free_atmp.release();
  return atmp;
}

// Declared ahead because this overload and asn1_multi call each other. It reads a complete text,
// while the three-argument overload above only converts the value of one known type.
ASN1_TYPE* asn1_str2type(const char* str, X509V3_CTX* cnf, int depth, int* perr);

struct TypeStackFree {
  void operator()(TESSREL_STACK* sk) const {
    TESSREL_sk_pop_free(sk, [](void* t) { ASN1_TYPE_free(static_cast<ASN1_TYPE*>(t)); });
  }
};

// A SEQUENCE or SET whose elements are the values of a section's entries, in section order.
ASN1_TYPE* asn1_multi(int utype, const char* section, X509V3_CTX* cnf, int depth, int* perr) {
  std::unique_ptr<TESSREL_STACK, TypeStackFree> sk(TESSREL_sk_new_null());
  if (sk == nullptr) return nullptr;
  // Without a section name the stack stays empty and the result is an empty SEQUENCE or SET,
  // encoded as 30 00 or 31 00.
  if (section != nullptr) {
    TESSREL_STACK* sect = X509V3_get_section(cnf, section);
    if (sect == nullptr) return nullptr;
    // Hands the section back on each way out, including a failing entry in the middle of the loop.
    auto release = tsrl::scope_exit([&] { X509V3_section_free(cnf, sect); });
    for (int i = 0; i < TESSREL_sk_num(sect); ++i) {
      const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(sect, i));
      // Each entry's value is a full generator text and may name another section. Passing depth +
      // 1 is what stops a section that refers to itself.
      ASN1_TYPE* typ = asn1_str2type(v->value, cnf, depth + 1, perr);
      if (typ == nullptr) return nullptr;
      if (!TESSREL_sk_push(sk.get(), typ)) {
        // The stack didn't take the element, so its deleter won't free it.
        ASN1_TYPE_free(typ);
        return nullptr;
      }
    }
  }
  unsigned char* der = nullptr;
  // The elements are encoded into one block including the outer header, and the result holds that
  // block as a string of type utype.
  const int derlen = utype == V_ASN1_SET ? i2d_ASN1_SET_ANY(sk.get(), &der)
                                         : i2d_ASN1_SEQUENCE_ANY(sk.get(), &der);
  if (derlen < 0) return nullptr;
  auto free_der = tsrl::scope_exit([&] { TSRL_free(der); });
  ASN1_TYPE* ret = ASN1_TYPE_new();
  if (ret == nullptr) return nullptr;
  ASN1_STRING* s = ASN1_STRING_type_new(utype);
  if (s == nullptr) {
    ASN1_TYPE_free(ret);
    return nullptr;
  }
  ASN1_STRING_set0(s, der, derlen);
  // The string owns der from here on, so the guard must let go of it or it would be freed twice.
  free_der.release();
  ASN1_TYPE_set(ret, utype, s);
  return ret;
}

// The generator core: the value of one text at a nesting depth, or null with *perr set to the
// reason the caller raises (0 when the failing step raised its own).
ASN1_TYPE* asn1_str2type(const char* str, X509V3_CTX* cnf, int depth, int* perr) {
  GenState tags;
  *perr = ASN1_R_UNKNOWN_TAG;
  if (str == nullptr) return nullptr;
  // The parser must end with the 0 that asn1_cb returns for a type element. Any other result means
  // a failure or a text made only of modifiers.
  if (CONF_parse_list(str, ',', 1, asn1_cb, &tags) != 0 || tags.utype == -1) return nullptr;
  *perr = 0;

  ASN1_TYPE* ret;
  if (tags.utype == V_ASN1_SEQUENCE || tags.utype == V_ASN1_SET) {
    if (cnf == nullptr) {
      *perr = ASN1_R_SEQUENCE_OR_SET_NEEDS_CONFIG;
      return nullptr;
    }
    // The outermost text has depth 0, so 50 nested sections pass and the next one is refused.
    if (depth >= kMaxDepth) {
      *perr = ASN1_R_ILLEGAL_NESTED_TAGGING;
      return nullptr;
    }
    ret = asn1_multi(tags.utype, tags.str, cnf, depth, perr);
  } else {
    ret = asn1_str2type(tags.str, tags.format, tags.utype);
  }
  if (ret == nullptr) return nullptr;
  // Without modifiers the value is returned as it is, and the encoding below is skipped.
  if (tags.imp_tag == -1 && tags.exp_count == 0) return ret;

  // Retag: encode the value, then write the explicit headers and the implicit tag around it.
  unsigned char* orig_der = nullptr;
  const int derlen = i2d_ASN1_TYPE(ret, &orig_der);
  // The encoding in orig_der is all that is needed from here on.
  ASN1_TYPE_free(ret);
  if (derlen <= 0) return nullptr;
  auto free_orig = tsrl::scope_exit([&] { TSRL_free(orig_der); });
  const unsigned char* cpy_start = orig_der;
  long cpy_len = derlen;
  long hdr_len = 0;
  int hdr_constructed = 0;
  long len;
  if (tags.imp_tag != -1) {
    int hdr_tag = 0;
    int hdr_class = 0;
    // The implicit tag replaces the value's own header. This call moves cpy_start past that header
    // and stores the content length in hdr_len. For INTEGER:42, encoded as 02 01 2A, what remains
    // is the single byte 2A.
    const int r = ASN1_get_object(&cpy_start, &hdr_len, &hdr_tag, &hdr_class, derlen);
    if (r & 0x80) return nullptr;
    cpy_len -= cpy_start - orig_der;
    if (r & 0x1) {
      // Indefinite length: constructed, with the length left open.
      hdr_constructed = 2;
      hdr_len = 0;
    } else {
      hdr_constructed = r & V_ASN1_CONSTRUCTED;
    }
    len = ASN1_object_size(0, static_cast<int>(hdr_len), tags.imp_tag);
  } else {
    len = cpy_len;
  }
  if (len <= 0) return nullptr;
  // Sizes are worked out from the innermost layer outwards, because the length of each layer
  // includes the headers inside it. For "EXP:1,IMP:0,INTEGER:42" the retagged integer takes 3
  // bytes, so the explicit layer has content length 3 and the total is 5.
  for (int i = tags.exp_count - 1; i >= 0; --i) {
    ExplicitTag& e = tags.exp_list[i];
    // Checked before the addition so that len still fits the int that ASN1_object_size takes.
    if (len > INT_MAX - e.pad) return nullptr;
    len += e.pad;
    e.content_length = len;
    len = ASN1_object_size(0, static_cast<int>(len), e.tag);
    if (len <= 0) return nullptr;
  }

  auto* new_der = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)));
  if (new_der == nullptr) return nullptr;
  auto free_new = tsrl::scope_exit([&] { TSRL_free(new_der); });
  unsigned char* p = new_der;
  // Headers are written outermost first, the reverse of the sizing order. The example above comes
  // out as A1 03 80 01 2A.
  for (int i = 0; i < tags.exp_count; ++i) {
    const ExplicitTag& e = tags.exp_list[i];
    ASN1_put_object(&p, e.constructed, static_cast<int>(e.content_length), e.tag, e.xclass);
    // The unused-bits count of a BIT STRING, 0 because whole bytes are wrapped.
    // "BITWRAP,INTEGER:42" gives 03 04 00 02 01 2A, where the length 4 includes this byte.
    if (e.pad) *p++ = 0;
  }
  if (tags.imp_tag != -1) {
    // A SEQUENCE or SET is always constructed, so a value retagged as one, as with IMP:16U, gets
    // that bit even if it was primitive before.
    if (tags.imp_class == V_ASN1_UNIVERSAL &&
        (tags.imp_tag == V_ASN1_SEQUENCE || tags.imp_tag == V_ASN1_SET))
      hdr_constructed = V_ASN1_CONSTRUCTED;
    ASN1_put_object(&p, hdr_constructed, static_cast<int>(hdr_len), tags.imp_tag, tags.imp_class);
  }
  memcpy(p, cpy_start, static_cast<size_t>(cpy_len));
  // Decoding advances the pointer it is given, so a copy is passed and new_der stays valid for the
  // guard to free.
  const unsigned char* cp = new_der;
  return d2i_ASN1_TYPE(nullptr, &cp, len);
}

}  // namespace

extern "C" {

// Raises the reason only when err is not 0; 0 after a null result means the failing step reported
// for itself. cnf may be null as long as the text needs no SEQUENCE or SET.
ASN1_TYPE* ASN1_generate_v3(const char* str, X509V3_CTX* cnf) {
  int err = 0;
  ASN1_TYPE* ret = asn1_str2type(str, cnf, 0, &err);
  if (err != 0) ERR_raise(ERR_LIB_ASN1, err);
  return ret;
}

// Wraps the configuration in a context that lives only for this call. Without one, SEQUENCE and
// SET texts fail with ASN1_R_SEQUENCE_OR_SET_NEEDS_CONFIG.
ASN1_TYPE* ASN1_generate_nconf(const char* str, CONF* nconf) {
  if (nconf == nullptr) return ASN1_generate_v3(str, nullptr);
  X509V3_CTX cnf{};
  X509V3_set_nconf(&cnf, nconf);
  return ASN1_generate_v3(str, &cnf);
}

// Combines type names separated by '|': "UTF8|BMP" gives 0x2800. The mask is cleared first, and
// after a failure it may hold the bits of the names read so far, so the result must be checked
// before using it.
int ASN1_str2mask(const char* str, unsigned long* pmask) {
  *pmask = 0;
  return CONF_parse_list(str, '|', 1, mask_cb, pmask);
}

}  // extern "C"
