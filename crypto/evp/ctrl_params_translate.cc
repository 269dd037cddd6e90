// Translation between the three older ways of configuring a public-key operation (numeric
// commands, text controls, parameters on a legacy method) and typed parameters. One table of
// entries drives every direction; a per-entry fixup adapts the arguments where a command's
// arguments are not the parameter's value as such.
#include "internal/ctrl_params_translate.h"

#include <cstdio>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/evp_legacy.h"
#include "internal/evp_pkey.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "tessrel/asn1.h"
#include "tessrel/bn.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"
#include "tessrel/rsa_reasons.h"

namespace tsrl::xlate {

namespace {

// Raises the "command not supported" error. Most callers pass -2, the result that tells an unknown
// command from one that failed.
int not_supported(int ret) { return TSRL_FAIL(ret, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED); }

// Folds only A to Z, so the result does not depend on the locale. It returns 0 when both texts end
// together, otherwise the difference of the first unequal bytes: "MD" against "md" gives 0.
int ascii_casecmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// Copies the text with its terminator into the Work's own buffer. A text that does not fit leaves
// the buffer untouched and gives false.
bool set_name(Work* w, const char* text) {
  const size_t n = std::strlen(text);
  if (n >= sizeof(w->name_buf)) return false;
  std::memcpy(w->name_buf, text, n + 1);
  return true;
}

// The operation's provider side is missing for the operation class the context is in.
bool provider_side_missing(const EVP_PKEY_CTX* ctx) {
  const int op = ctx->operation;
  // Operations in this mask keep their provider state in algctx, while the generating ones below
  // keep it in genctx. An operation in neither group is not counted as missing anything.
  if ((op & (kOpSig | EVP_PKEY_OP_DERIVE | 0x600 | 0x3000)) != 0) return ctx->algctx == nullptr;
  if ((op & (EVP_PKEY_OP_PARAMGEN | EVP_PKEY_OP_KEYGEN | EVP_PKEY_OP_FROMDATA)) != 0)
    return ctx->op.genctx == nullptr;
  return false;
}

// Turns a numeric command's p1 and p2 into one typed parameter in w->params. For a get, the
// parameter points at the place where the answer should land, so p1 and p2 must already be
// prepared by the fixup.
int ctrl_pre(const Translation* t, Work* w) {
  // Rows that serve both directions start with no action. Their fixup has to settle on get or set
  // before the default step is reached.
  if (w->action == kActionNone)
    return TSRL_FAIL_DATA(0, ERR_LIB_EVP, ERR_R_UNSUPPORTED, "[action:%d, state:%d]", w->action,
                          kStCtrlPre);
  // Without provider state there is nothing to receive the parameter, so the command is reported
  // as unsupported instead of being sent on.
  if (t->optype != 0 && w->pctx != nullptr && provider_side_missing(w->pctx))
    return not_supported(-2);
  TSRL_PARAM* p = w->params;
  const size_t len = w->p1 > 0 ? static_cast<size_t>(w->p1) : 0;
  switch (t->data_type) {
    // The parameter refers to w->p1 itself. A set sends that value, and a get overwrites it in
    // place, which is why evp_pkey_ctx_ctrl_to_param then leaves p1 alone.
    case kTypeInt:
      *p = TSRL_PARAM_construct_int(t->param_key, &w->p1);
      break;
    case kTypeUint:
      // An unsigned value travels in p1 unless a set supplies p2, which is then taken as a big
      // number.
      if (w->p2 == nullptr || w->action == kActionGet) {
        *p = TSRL_PARAM_construct_uint(t->param_key, reinterpret_cast<unsigned*>(&w->p1));
        break;
      }
      if (w->action == kActionGet)
        return TSRL_FAIL_DATA(0, ERR_LIB_EVP, ERR_R_UNSUPPORTED,
                              "[action:%d, state:%d] trying to get a BIGNUM via ctrl call",
                              w->action, kStCtrlPre);
      {
        const BIGNUM* bn = static_cast<const BIGNUM*>(w->p2);
        // Rounds the bit count up to whole bytes: 65537 has 17 bits, so (17 + 7) / 8 = 3 bytes.
        // Zero has no bits, so it is given one byte.
        const size_t n = (static_cast<size_t>(BN_num_bits(bn)) + 7) / 8;
        auto* buf = static_cast<unsigned char*>(TSRL_zalloc(n == 0 ? 1 : n));
        if (buf == nullptr) return 0;
        // Recorded before the value is written, so the early return below needs no release of its
        // own.
        w->allocated_buf = buf;
        w->allocated_buf_len = n == 0 ? 1 : n;
        // The parameter carries the magnitude in the host's own byte order.
        *p = TSRL_PARAM_construct_BN(t->param_key, buf, n == 0 ? 1 : n);
        if (!TSRL_PARAM_set_BN(p, bn)) return 0;
        // The parameter was built with the full buffer size; it is narrowed to the size the setter
        // reports.
        p->data_size = p->return_size;
      }
      break;
    // For a get, p2 and p1 are the buffer and its capacity, as use_name_buf sets them up. For a
    // set, several fixups leave p1 at 0 and rely on the length being measured here.
    case kTypeUtf8: {
      // A text sent with length 0 is sent whole.
      size_t n = len;
      if (n == 0 && w->action == kActionSet && w->p2 != nullptr)
        n = std::strlen(static_cast<const char*>(w->p2));
      *p = TSRL_PARAM_construct_utf8_string(t->param_key, static_cast<char*>(w->p2), n);
    } break;
    case kTypeOctets:
      *p = TSRL_PARAM_construct_octet_string(t->param_key, w->p2, len);
      break;
    // For the pointer types p2 is the address of a pointer, which the answer fills in with no
    // copying of the data.
    case kTypeUtf8Ptr:
      *p = TSRL_PARAM_construct_utf8_ptr(t->param_key, static_cast<char**>(w->p2), len);
      break;
    case kTypeOctetPtr:
      *p = TSRL_PARAM_construct_octet_ptr(t->param_key, static_cast<void**>(w->p2), len);
      break;
    default:
      break;
  }
  return 1;
}

// Builds the parameter from text. With a table entry the entry's parameter key replaces the
// command's name; without one the name is tried as a parameter key as it stands.
int str_pre(const Translation* t, Work* w) {
  if (w->action != kActionSet)
    return TSRL_FAIL_DATA(0, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED,
                          "[action:%d, state:%d] only setting allowed", w->action, kStStrPre);
  const char* key = w->ctrl_str;
  if (t != nullptr) {
    key = w->ctrl_str = t->param_key;
    if (w->ishex) {
      // The text parser recognises hexadecimal input by a "hex" prefix on the key. Command
      // "hexsecret" matches the row for "secret" in its hex form, so the prefix is put back and
      // the parser is asked for "hexsecret".
      const int n = std::snprintf(w->name_buf, sizeof(w->name_buf), "hex%s", t->param_key);
      // A length of 3 or less means that nothing followed the prefix or that formatting failed; a
      // length at or above the buffer size means that the key was cut short.
      if (n <= 3 || static_cast<size_t>(n) >= sizeof(w->name_buf))
        return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
      key = w->name_buf;
    }
  }
  const char* value = static_cast<const char*>(w->p2);
  int found = 0;
  const TSRL_PARAM* defs = EVP_PKEY_CTX_settable_params(w->pctx);
  // The settable list tells the parser which type the key has, and so how to read the text.
  if (TSRL_PARAM_allocate_from_text(w->params, defs, key, value, std::strlen(value), &found)) {
    // The parser allocated the value, so the Work takes it over.
    w->allocated_buf = w->params->data;
    w->allocated_buf_len = w->params->data_size;
    return 1;
  }
  // A known key whose text could not be converted is a plain failure, 0; an unknown key is an
  // unsupported command, -2.
  if (found) return 0;
  return TSRL_FAIL_DATA(-2, ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED,
                        "[action:%d, state:%d] name=%s, value=%s", w->action, kStStrPre,
                        w->ctrl_str, value);
}

// The opposite of ctrl_pre: it reads the caller's typed parameter into p1 and p2 so that the older
// numeric command can be sent.
int params_pre(const Translation* t, Work* w) {
  if (w->action == kActionGet) {
    // The command stores its pointer in bufp, and write_back later reads it from there through p2.
    if (t->data_type == kTypeOctetPtr) w->p2 = &w->bufp;
    return 1;
  }
  if (w->action != kActionSet) return 1;
  const TSRL_PARAM* p = w->params;
  switch (t->data_type) {
    case kTypeInt:
      return TSRL_PARAM_get_int(p, &w->p1);
    case kTypeUint:
      // A non-null p2 here is a place for a big number that a fixup has prepared; otherwise the
      // value must fit p1.
      if (w->p2 != nullptr) return TSRL_PARAM_get_BN(p, static_cast<BIGNUM**>(w->p2));
      return TSRL_PARAM_get_uint(p, reinterpret_cast<unsigned*>(&w->p1));
    case kTypeUtf8: {
      // The text is held as a buffer of this translation so that fixups read it through p2.
      char* text = nullptr;
      // A fixup may supply its own buffer in p2 with the capacity in sz, as fix_ec_paramgen_curve
      // does. Then nothing is allocated and p2 stays as it was.
      if (w->p2 != nullptr) {
        text = static_cast<char*>(w->p2);
        return TSRL_PARAM_get_utf8_string(p, &text, w->sz);
      }
      // With a null target the text is allocated, and the Work then owns it. Fixups may afterwards
      // point p2 elsewhere, because the release goes by allocated_buf.
      if (!TSRL_PARAM_get_utf8_string(p, &text, 0)) return 0;
      w->allocated_buf = w->p2 = text;
      w->allocated_buf_len = std::strlen(text) + 1;
      return 1;
    }
    case kTypeOctets: {
      void* data = nullptr;
      size_t len = 0;
      if (!TSRL_PARAM_get_octet_string(p, &data, 0, &len)) return 0;
      // Owned by the translation: the command copies what it keeps.
      w->allocated_buf = w->p2 = data;
      w->allocated_buf_len = len;
      // Older commands take the octets in p2 and their length as the int p1.
      w->p1 = static_cast<int>(len);
      return 1;
    }
    case kTypeOctetPtr: {
      const void* data = nullptr;
      if (!TSRL_PARAM_get_octet_ptr(p, &data, &w->sz)) return 0;
      // Here p2 points into the caller's own parameter data and no buffer is recorded, so nothing
      // is released.
      w->p2 = const_cast<void*>(data);
      w->p1 = static_cast<int>(w->sz);
      return 1;
    }
    default:
      return TSRL_FAIL_DATA(0, ERR_LIB_EVP, ERR_R_UNSUPPORTED,
                            "[action:%d, state:%d] unknown TSRL_PARAM data type %d", w->action,
                            kStParamsPre, static_cast<int>(t->data_type));
  }
}

// Puts an answer into the caller's parameter, for both the command route and the key route. When
// nothing is being fetched it just returns p1, which holds the command's result.
int write_back(int state, const Translation* t, Work* w) {
  if (w->action != kActionGet) return w->p1;
  unsigned type = t->data_type;
  // The caller's parameter decides the form. A fixup must then have prepared p2 to match, so a row
  // of this kind without one is a mistake in the table.
  if (type == kTypeCaller) {
    if (t->fixup == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
    type = w->params->data_type;
  }
  // On the command route p1 holds the command's return value, which is the length for octet
  // answers: a command returning 32 yields a 32-byte value. The key getters leave the length in
  // sz.
  const size_t len = state == kStKeyGet ? w->sz : static_cast<size_t>(w->p1 > 0 ? w->p1 : 0);
  TSRL_PARAM* p = w->params;
  switch (type) {
    case kTypeInt:
      return TSRL_PARAM_set_int(p, w->p1);
    case kTypeUint:
      if (w->p2 != nullptr) return TSRL_PARAM_set_BN(p, static_cast<const BIGNUM*>(w->p2));
      return TSRL_PARAM_set_uint(p, static_cast<unsigned>(w->p1));
    case kTypeUtf8:
      return TSRL_PARAM_set_utf8_string(p, static_cast<const char*>(w->p2));
    case kTypeOctets:
      return TSRL_PARAM_set_octet_string(p, w->p2, len);
    case kTypeOctetPtr:
      // p2 is the address of bufp from params_pre, so one dereference gives the pointer that the
      // command stored.
      return TSRL_PARAM_set_octet_ptr(p, *static_cast<void**>(w->p2), len);
    default:
      return TSRL_FAIL_DATA(0, ERR_LIB_EVP, ERR_R_UNSUPPORTED,
                            "[action:%d, state:%d] unsupported TSRL_PARAM data type %d", w->action,
                            state, static_cast<int>(t->data_type));
  }
}

}  // namespace

// Decides, before arguments are touched, whether the row can serve this route at all. A missing
// row means an unsupported request, while a row lacking what the route needs is reported as an
// internal error.
int default_check(int state, const Translation* t, const Work* w) {
  (void)w;
  switch (state) {
    case kStCtrlPre:
      if (t == nullptr) return not_supported(-2);
      if (t->param_key == nullptr || t->data_type == kTypeCaller)
        return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
      return 1;
    case kStStrPre:
      // Text controls may go on without a row, since str_pre can look the name up among the
      // settable parameters.
      if (t == nullptr) return 1;
      if (t->action == kActionGet) return not_supported(-2);
      if (t->param_key == nullptr || t->data_type == kTypeCaller)
        return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
      return 1;
    case kStParamsPre:
    case kStParamsPost:
      if (t == nullptr) return not_supported(-2);
      // Going from a parameter to a command needs a command number. The key table has 0 in that
      // column, so its rows could not be used on this route.
      if (t->ctrl_num == 0 || t->data_type == kTypeCaller)
        return TSRL_FAIL(-1, ERR_LIB_EVP, ERR_R_INTERNAL_ERROR);
      return 1;
    default:
      return 1;
  }
}

// The step behind each row without a fixup of its own, and the middle of most fixups: they adapt
// p1 and p2 before it, after it, or both. It checks the row first, then does the work of the given
// state.
int default_fixup_args(int state, const Translation* t, Work* w) {
  const int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  switch (state) {
    case kStCtrlPre:
      return ctrl_pre(t, w);
    case kStCtrlPost:
      if (w->action == kActionGet) {
        // This is a range test, so it relies on the numeric order of the type constants from text
        // to octet pointer. For these types the command's result becomes the length of the answer.
        if (t->data_type >= kTypeUtf8 && t->data_type <= kTypeOctetPtr)
          w->p1 = static_cast<int>(w->params->return_size);
        else if ((t->data_type == kTypeInt || t->data_type == kTypeUint) && w->p2 != nullptr) {
          // A number asked by command is delivered through the int the caller's p2 designates.
          *static_cast<int*>(w->p2) = w->p1;
          // The value has been delivered through p2, so p1 is free to carry plain success, which
          // evp_pkey_ctx_ctrl_to_param returns.
          w->p1 = 1;
        }
      }
      return 1;
    case kStStrPre:
      return str_pre(t, w);
    case kStStrPost:
      return 1;
    case kStParamsPre:
      return params_pre(t, w);
    // The key route has no command and thus no pre state; it shares only the final write with the
    // parameter route.
    case kStKeyGet:
    case kStParamsPost:
      return write_back(state, t, w);
    default:
      return TSRL_FAIL_DATA(0, ERR_LIB_EVP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED,
                            "[action:%d, state:%d]", w->action, state);
  }
}

// Returns the first row that matches, so specific rows must stand above general ones. The search
// goes by number if there is one, else by text, else by parameter key. For text it also changes
// the template to tell the caller which form matched.
const Translation* lookup_translation_entry(Translation* tmpl, const Translation* table,
                                            size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Translation* t = &table[i];
    // A row names either two key types or none; one with a single wildcard is passed over.
    if ((t->keytype1 == -1) != (t->keytype2 == -1)) continue;
    // The row's operations are a mask and one shared bit is enough. A template value of -1 has all
    // bits set, so it meets each mask that is not zero.
    if (t->optype != -1 && (tmpl->optype & t->optype) == 0) continue;
    // The row is skipped only when both types differ. A row listing RSA and RSA-PSS therefore
    // serves a context of either type.
    if (t->keytype1 != -1 && tmpl->keytype1 != t->keytype1 && tmpl->keytype2 != t->keytype2)
      continue;
    if (tmpl->ctrl_num != 0) {
      if (tmpl->ctrl_num == t->ctrl_num) return t;
    } else if (tmpl->ctrl_str != nullptr) {
      // Text controls can only set, so rows that purely fetch are passed over, even where they
      // carry the same text.
      if (t->action != kActionNone && t->action != kActionSet) continue;
      if (t->ctrl_str != nullptr && ascii_casecmp(t->ctrl_str, tmpl->ctrl_str) == 0) {
        // The caller puts the same name in both fields; clearing one records whether the plain or
        // the hex spelling matched. evp_pkey_ctx_ctrl_str_to_param derives ishex from this.
        tmpl->ctrl_hexstr = nullptr;
        return t;
      }
      if (t->ctrl_hexstr != nullptr && tmpl->ctrl_hexstr != nullptr &&
          ascii_casecmp(t->ctrl_hexstr, tmpl->ctrl_hexstr) == 0) {
        tmpl->ctrl_str = nullptr;
        return t;
      }
    } else if (tmpl->param_key != nullptr) {
      // Rows with no fixed action serve both directions. Other rows must agree, which separates
      // the get and set rows that share a parameter key.
      if (t->action != kActionNone && t->action != tmpl->action) continue;
      if (t->param_key == nullptr || ascii_casecmp(t->param_key, tmpl->param_key) == 0) return t;
    } else {
      return t;
    }
  }
  return nullptr;
}

namespace {

// One pairing of a command's number with the parameter's name, read in both directions by by_num
// and by_name.
struct NumName {
  int num;
  const char* name;
};

constexpr NumName kDhKdfTypes[] = {{1, ""}, {2, "X942KDF-ASN1"}};
constexpr NumName kEcdhKdfTypes[] = {{1, ""}, {2, "X963KDF"}};
// Number 4 is listed twice: by_num stops at "oaep", so that spelling is given out, while by_name
// also accepts "oeap" and gives 4. Number 7 is a known mode with no text form, and 2 is absent and
// thus unknown.
constexpr NumName kRsaPadModes[] = {{1, "pkcs1"}, {3, "none"}, {4, "oaep"}, {4, "oeap"},
                                    {5, "x931"},  {6, "pss"},  {7, nullptr}};
// Only these negative lengths have names; fix_rsa_pss_saltlen passes other values as decimal text.
constexpr NumName kPssSaltLens[] = {{-1, "digest"}, {-3, "max"}, {-2, "auto"}};
constexpr NumName kHkdfModes[] = {
    {0, "EXTRACT_AND_EXPAND"}, {1, "EXTRACT_ONLY"}, {2, "EXPAND_ONLY"}};

template <size_t N>
const NumName* by_num(const NumName (&tab)[N], int num) {
  for (const NumName& e : tab)
    if (e.num == num) return &e;
  return nullptr;
}

// Entries without a name are skipped and a null name matches nothing, so both end as "not found".
template <size_t N>
const NumName* by_name(const NumName (&tab)[N], const char* name, bool nocase) {
  for (const NumName& e : tab)
    if (e.name != nullptr && name != nullptr &&
        (nocase ? ascii_casecmp(e.name, name) : std::strcmp(e.name, name)) == 0)
      return &e;
  return nullptr;
}

// Decimal text to int; false for anything that is not a whole number in range.
bool parse_int(const char* text, int* out) {
  if (text == nullptr || *text == '\0') return false;
  bool neg = false;
  if (*text == '-') {
    neg = true;
    ++text;
  }
  long v = 0;
  for (; *text != '\0'; ++text) {
    // The limit is tested before the next digit is added, which keeps the result within int.
    // "1000000009" is accepted, since its first nine digits give exactly 100000000; "1000000010"
    // is refused, because they give 100000001.
    if (*text < '0' || *text > '9' || v > 100000000L) return false;
    v = v * 10 + (*text - '0');
  }
  *out = static_cast<int>(neg ? -v : v);
  return true;
}

// Prepares a fetch by command whose answer is a name: the text lands in the Work's buffer, and the
// caller's pointer is kept in orig_p2 so that the post step can store the converted value there.
void use_name_buf(Work* w) {
  w->orig_p2 = w->p2;
  w->p2 = w->name_buf;
  w->p1 = sizeof(w->name_buf);
}

const char* text_of(const Work* w) { return static_cast<const char*>(w->p2); }

// Borrows the text without copying it, so it has to outlive the parameter built from it: a
// literal, a library table entry or name_buf.
void put_text(Work* w, const char* text) {
  w->p2 = const_cast<char*>(text);
  w->p1 = static_cast<int>(std::strlen(text));
}

// The two lookups that differ between digests and ciphers, from object to name and from name to
// object, so that one fixup can serve both.
struct AlgKind {
  const char* (*name_of)(const void* obj);
  const void* (*by_name)(TSRL_LIB_CTX* libctx, const char* name);
};

constexpr AlgKind kDigestKind = {
    [](const void* o) { return EVP_MD_get0_name(static_cast<const EVP_MD*>(o)); },
    [](TSRL_LIB_CTX* l, const char* n) -> const void* { return evp_get_digestbyname_ex(l, n); }};
constexpr AlgKind kCipherKind = {
    [](const void* o) { return EVP_CIPHER_get0_name(static_cast<const EVP_CIPHER*>(o)); },
    [](TSRL_LIB_CTX* l, const char* n) -> const void* { return evp_get_cipherbyname_ex(l, n); }};

TSRL_LIB_CTX* libctx_of(const Work* w) { return w->pctx != nullptr ? w->pctx->libctx : nullptr; }

// Commands pass a method object, parameters its name. A command set turns object to name before
// the default step; a command get turns name to object after it. The parameter route does the
// reverse. Text controls already carry a name and pass straight through.
int fix_algorithm_name(const AlgKind& kind, int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if (state == kStCtrlPre && w->action == kActionGet) {
    use_name_buf(w);
  } else if (state == kStCtrlPre && w->action == kActionSet) {
    // A set command without an object may give the algorithm as a NID in p1 instead.
    const char* name = w->p2 != nullptr ? kind.name_of(w->p2) : OBJ_nid2sn(w->p1);
    if (name == nullptr) return 0;
    put_text(w, name);
  } else if (state == kStParamsPre && w->action == kActionGet) {
    w->p2 = &w->bufp;  // the command stores the method object here
  } else if (state == kStParamsPost && w->action == kActionGet) {
    // No object stored by the command is reported as an empty name, matching how an empty name is
    // read back below.
    const char* name = w->bufp != nullptr ? kind.name_of(w->bufp) : "";
    put_text(w, name != nullptr ? name : "");
  }
  if (state == kStParamsPre && w->action == kActionGet) return 1;
  if ((ret = default_fixup_args(state, t, w)) <= 0) return ret;
  if (state == kStCtrlPost && w->action == kActionGet) {
    // An empty name is the answer "none set".
    const void* obj = w->name_buf[0] != '\0' ? kind.by_name(libctx_of(w), w->name_buf) : nullptr;
    // A name that is present but cannot be resolved is a failure; treating it as null would report
    // "none set" for an algorithm that is set.
    if (obj == nullptr && w->name_buf[0] != '\0') return 0;
    *static_cast<const void**>(w->orig_p2) = obj;
    w->p1 = 1;
    ret = 1;
  } else if (state == kStParamsPre && w->action == kActionSet) {
    // The default step has just read the parameter's text into p2. The object replaces it there,
    // while the text itself stays owned through allocated_buf.
    const void* obj = kind.by_name(libctx_of(w), text_of(w));
    if (obj == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE);
    w->p2 = const_cast<void*>(obj);
    w->p1 = 0;
  }
  return ret;
}

int fix_digest_name(int state, const Translation* t, Work* w) {
  return fix_algorithm_name(kDigestKind, state, t, w);
}

int fix_cipher_name(int state, const Translation* t, Work* w) {
  return fix_algorithm_name(kCipherKind, state, t, w);
}

// The identifier and its length by command: the parameter hands out a pointer, which is copied
// into the caller's buffer (command 16) or whose length is stored (command 17).
int fix_distid_get(int state, const Translation* t, Work* w) {
  // The caller's destination is put aside and bufp takes its place, so the parameter's answer is a
  // pointer held in the Work. Both commands start alike and differ only in the post state.
  if (state == kStCtrlPre && w->action == kActionGet) {
    w->orig_p2 = w->p2;
    w->p2 = &w->bufp;
    w->p1 = 0;
  }
  int ret = default_fixup_args(state, t, w);
  if (ret <= 0) return ret;
  if (state == kStCtrlPre) return 1;
  // Only fetching by command is served; other routes end with 0 here.
  if (state != kStCtrlPost || w->action != kActionGet || w->orig_p2 == nullptr) return 0;
  const size_t n = w->params->return_size;
  if (t->ctrl_num == 17) {
    *static_cast<size_t*>(w->orig_p2) = n;
  } else if (n != 0) {
    if (w->bufp == nullptr) return 0;
    // The command passes no capacity, so the caller's buffer must already have room for n bytes,
    // the length that command 17 gives.
    std::memcpy(w->orig_p2, w->bufp, n);
  }
  w->p1 = 1;
  return 1;
}

// One command number both sets and gets the type, with p1 = -2 asking for the current value. The
// row therefore has no action, and this fixup chooses it.
template <size_t N>
int fix_kdf_type(const NumName (&tab)[N], int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if (state == kStCtrlPre) {
    if (w->action != kActionNone) return 0;
    if (w->p1 == -2) {
      w->action = kActionGet;
      // The caller's pointer is not kept, as use_name_buf would do, because this command answers
      // through its return value.
      w->p2 = w->name_buf;
      w->p1 = sizeof(w->name_buf);
    } else {
      w->action = kActionSet;
    }
    if ((ret = default_check(state, t, w)) <= 0) return ret;
  }
  if ((state == kStCtrlPre && w->action == kActionSet) ||
      (state == kStParamsPost && w->action == kActionGet)) {
    const NumName* e = by_num(tab, w->p1);
    // A number without a name in the table counts as an unsupported value, not as a plain failure.
    if (e == nullptr) return -2;
    put_text(w, e->name);
  }
  if (state == kStParamsPre && w->action == kActionGet) {
    // Passes the query convention on to the command, whose return value is then the type number
    // that the post state looks up.
    w->p1 = -2;
    return 1;
  }
  if ((ret = default_fixup_args(state, t, w)) <= 0) return ret;
  if ((state == kStCtrlPost && w->action == kActionGet) ||
      (state == kStParamsPre && w->action == kActionSet)) {
    // Case is ignored here, so "x963kdf" also gives 2. The number goes to the command on a set, or
    // becomes the command's result on a get; an unknown name gives -1 in both.
    const NumName* e = by_name(tab, text_of(w), true);
    w->p2 = nullptr;
    w->p1 = e != nullptr ? e->num : -1;
    return e != nullptr ? 1 : -1;
  }
  return ret;
}

int fix_dh_kdf_type_name(int state, const Translation* t, Work* w) {
  return fix_kdf_type(kDhKdfTypes, state, t, w);
}

int fix_ecdh_kdf_type_name(int state, const Translation* t, Work* w) {
  return fix_kdf_type(kEcdhKdfTypes, state, t, w);
}

// Commands pass an ASN.1 object, parameters its text. The conversions sit on either side of the
// default step, as in fix_algorithm_name, but here text to object creates a new object whose
// ownership has to be settled.
int fix_object_id(int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if ((state == kStCtrlPre && w->action == kActionSet) ||
      (state == kStParamsPost && w->action == kActionGet)) {
    const auto* obj = static_cast<const ASN1_OBJECT*>(state == kStCtrlPre ? w->p2 : w->bufp);
    // The text form is the object's name if the library knows one, else the dotted number. It is
    // written to name_buf, so it lives as long as the Work.
    if (obj == nullptr || OBJ_obj2txt(w->name_buf, sizeof(w->name_buf), obj, 0) <= 0) return 0;
    w->p2 = w->name_buf;
    // A length of 0 makes ctrl_pre measure the text itself.
    w->p1 = 0;
  } else if (state == kStCtrlPre && w->action == kActionGet) {
    use_name_buf(w);
  } else if (state == kStParamsPre && w->action == kActionGet) {
    w->p2 = &w->bufp;
    return 1;
  }
  if ((ret = default_fixup_args(state, t, w)) <= 0) return ret;
  if ((state == kStParamsPre && w->action == kActionSet) ||
      (state == kStCtrlPost && w->action == kActionGet)) {
    ASN1_OBJECT* obj = OBJ_txt2obj(text_of(w), 0);
    if (obj == nullptr) return 0;
    if (state == kStCtrlPost) {
      // The caller owns the object it asked for.
      *static_cast<ASN1_OBJECT**>(w->orig_p2) = obj;
      w->p1 = 1;
      return 1;
    }
    // The Work holds the new object until the command has succeeded; setget_params_via_ctrl then
    // clears handed_obj so that it is not released twice.
    w->p2 = w->handed_obj = obj;
  }
  return ret;
}

// Replaces a group number by its name in p2. The zero p1 again leaves the length to ctrl_pre.
int group_name_of(Work* w, int uid) {
  const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(uid);
  if (g == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE);
  w->p2 = const_cast<char*>(tsrl_ffc_named_group_get_name(g));
  w->p1 = 0;
  return 1;
}

// Only the numeric command needs converting. By text the caller gives the group's name, which
// already is the parameter's value.
int fix_dh_nid(int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if (w->action != kActionSet) return 0;
  if (state == kStCtrlPre && (ret = group_name_of(w, w->p1)) <= 0) return ret;
  return default_fixup_args(state, t, w);
}

int fix_dh_nid5114(int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if (w->action != kActionSet) return 0;
  if (state == kStCtrlPre) {
    if ((ret = group_name_of(w, w->p1)) <= 0) return ret;
  } else if (state == kStStrPre) {
    // Unlike "dh_param", this control's text is itself a number, so it is parsed and mapped to a
    // group name before str_pre reads p2.
    int uid = 0;
    if (w->p2 == nullptr) return 0;
    if (!parse_int(text_of(w), &uid)) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE);
    if ((ret = group_name_of(w, uid)) <= 0) return ret;
  }
  return default_fixup_args(state, t, w);
}

int fix_dh_paramgen_type(int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if (w->action != kActionSet) return 0;
  if (state == kStStrPre || state == kStCtrlPre) {
    // Both routes carry the same number, as p1 or as text: the text "2" becomes "fips186_4". A
    // number outside the generation table is refused before the default step.
    int id = w->p1;
    if (state == kStStrPre && !parse_int(text_of(w), &id))
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE);
    const char* name = tsrl_dh_gen_type_id_to_name(id);
    if (name == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE);
    put_text(w, name);
  }
  return default_fixup_args(state, t, w);
}

// The command numbers the encodings 0 for "explicit" and 1 for "named_curve". Command sets are
// translated before the default step, parameter sets after it, and text controls pass their name
// unchanged.
int fix_ec_param_enc(int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if (w->action != kActionSet) return 0;
  if (state == kStCtrlPre) {
    if (w->p1 != 0 && w->p1 != 1) return not_supported(-2);
    w->p2 = const_cast<char*>(w->p1 == 0 ? "explicit" : "named_curve");
    w->p1 = 0;
  }
  if ((ret = default_fixup_args(state, t, w)) <= 0) return ret;
  if (state == kStParamsPre) {
    // The text is kept in a local, since p2 must be null when the command is sent but the
    // comparisons still need it.
    const char* text = text_of(w);
    w->p2 = nullptr;
    if (std::strcmp(text, "explicit") == 0) {
      w->p1 = 0;
    } else if (std::strcmp(text, "named_curve") == 0) {
      w->p1 = 1;
    } else {
      w->p1 = -2;
      return not_supported(-2);
    }
  }
  return ret;
}

int fix_ec_paramgen_curve(int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if (w->action != kActionSet) return 0;
  if (state == kStCtrlPre) {
    const char* sn = OBJ_nid2sn(w->p1);
    if (sn == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE);
    w->p2 = const_cast<char*>(sn);
    w->p1 = 0;
  } else if (state == kStParamsPre) {
    // Gives params_pre a buffer with its capacity, so the curve name is copied into the Work and
    // not allocated.
    w->p2 = w->name_buf;
    w->sz = sizeof(w->name_buf);
  }
  if ((ret = default_fixup_args(state, t, w)) <= 0) return ret;
  if (state == kStParamsPre) {
    // The command takes the curve's NID in p1. A name the object table does not know gives
    // NID_undef.
    w->p1 = OBJ_sn2nid(w->name_buf);
    w->p2 = nullptr;
  }
  return ret;
}

// Like the KDF type, one command serves both directions and p1 = -2 means get. Here the value is a
// number on both sides, so only the direction and the range need attention.
int fix_ecdh_cofactor_mode(int state, const Translation* t, Work* w) {
  if (state == kStCtrlPre) {
    if (w->action != kActionNone) return 0;
    w->action = w->p1 == -2 ? kActionGet : kActionSet;
  } else if (state == kStStrPre) {
    // The row has no action of its own, while str_pre accepts nothing but a set.
    w->action = kActionSet;
  } else if (state == kStParamsPre && w->action == kActionNone) {
    return 0;
  }
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  // A set may pass 0, 1 or -1; other values give -2.
  if (state == kStCtrlPre && w->action == kActionSet && (w->p1 < -1 || w->p1 > 1)) return -2;
  if (state == kStParamsPre && w->action == kActionGet) {
    w->p1 = -2;
    return 1;
  }
  if ((ret = default_fixup_args(state, t, w)) <= 0) return ret;
  // A fetched mode has to be 0 or 1; any other answer is turned into the command's error result,
  // -1.
  if (state == kStCtrlPost && w->action == kActionGet && (w->p1 < 0 || w->p1 > 1)) {
    w->p1 = -1;
    return -1;
  }
  return ret;
}

bool is_number_param(const TSRL_PARAM* p) {
  return p->data_type == TSRL_PARAM_INTEGER || p->data_type == TSRL_PARAM_UNSIGNED_INTEGER;
}

// The padding mode may be a number or a name on the parameter side, while commands use a number.
// Numeric parameters are handled directly and return early; names go through the default step and
// the mode table.
int fix_rsa_padding_mode(int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if (state == kStCtrlPre && w->action == kActionGet) {
    use_name_buf(w);
  } else if (state == kStCtrlPre && w->action == kActionSet) {
    *w->params = TSRL_PARAM_construct_int("pad-mode", &w->p1);
    // Returning here keeps ctrl_pre from building the parameter again with the row's text type.
    return 1;
  } else if (state == kStParamsPre && w->action == kActionGet) {
    w->p2 = &w->num;  // the command answers through an int
    return 1;
  } else if (state == kStParamsPre && w->action == kActionSet && is_number_param(w->params)) {
    w->p2 = nullptr;
    return TSRL_PARAM_get_int(w->params, &w->p1);
  } else if (state == kStParamsPost && w->action == kActionGet) {
    w->p1 = w->num;
    // The caller's own parameter type decides between number and name. A mode without a name, such
    // as 7, can therefore be fetched as a number only.
    if (is_number_param(w->params)) return TSRL_PARAM_set_int(w->params, w->p1);
    const NumName* e = by_num(kRsaPadModes, w->p1);
    if (e == nullptr)
      return TSRL_FAIL_DATA(-2, ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE,
                            "[action:%d, state:%d] padding number %d", w->action, state, w->p1);
    if (e->name == nullptr) return not_supported(-2);
    put_text(w, e->name);
  }
  if ((ret = default_fixup_args(state, t, w)) <= 0) return ret;
  if ((state == kStParamsPre && w->action == kActionSet) ||
      (state == kStCtrlPost && w->action == kActionGet)) {
    // Taken before p2 is cleared, because the error message still needs it. The comparison is
    // case-sensitive.
    const char* text = text_of(w);
    const NumName* e = by_name(kRsaPadModes, text, false);
    w->p2 = nullptr;
    if (e == nullptr) {
      w->p1 = -2;
      return TSRL_FAIL_DATA(-2, ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE,
                            "[action:%d, state:%d] padding name %s", w->action, state, text);
    }
    if (state == kStCtrlPost)
      *static_cast<int*>(w->orig_p2) = e->num;
    else
      w->p1 = e->num;
  }
  return ret;
}

// Commands carry the salt length as an int and parameters as text. Special negative values have
// names and the rest are decimal, so -1 travels as "digest" and 20 as "20".
int fix_rsa_pss_saltlen(int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if (state == kStCtrlPre && w->action == kActionGet) {
    use_name_buf(w);
  } else if (state == kStParamsPre && w->action == kActionGet) {
    w->p2 = &w->num;
    return 1;
  } else if ((state == kStCtrlPre && w->action == kActionSet) ||
             (state == kStParamsPost && w->action == kActionGet)) {
    // The command wrote its answer to num, since p1 was overwritten with its return value.
    if (state == kStParamsPost) w->p1 = w->num;
    const NumName* e = by_num(kPssSaltLens, w->p1);
    if (e != nullptr)
      (void)set_name(w, e->name);
    else
      (void)std::snprintf(w->name_buf, sizeof(w->name_buf), "%d", w->p1);
    put_text(w, w->name_buf);
  }
  if ((ret = default_fixup_args(state, t, w)) <= 0) return ret;
  if ((state == kStParamsPre && w->action == kActionSet) ||
      (state == kStCtrlPost && w->action == kActionGet)) {
    const char* text = text_of(w);
    // Names are tried first, then decimal text. Text that is neither fails before any command is
    // sent.
    const NumName* e = by_name(kPssSaltLens, text, false);
    int n = 0;
    if (e != nullptr)
      n = e->num;
    else if (!parse_int(text, &n))
      return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INVALID_VALUE);
    if (state == kStCtrlPost)
      *static_cast<int*>(w->orig_p2) = n;
    else
      w->p1 = n;
    w->p2 = nullptr;
  }
  return ret;
}

// Maps the three HKDF modes between number and exact name: a command set with p1 = 1 sends
// "EXTRACT_ONLY", and setting that name by parameter sends 1. Unknown values give 0.
int fix_hkdf_mode_name(int state, const Translation* t, Work* w) {
  int ret = default_check(state, t, w);
  if (ret <= 0) return ret;
  if ((state == kStCtrlPre && w->action == kActionSet) ||
      (state == kStParamsPost && w->action == kActionGet)) {
    const NumName* e = by_num(kHkdfModes, w->p1);
    if (e == nullptr) return 0;
    put_text(w, e->name);
  }
  if ((ret = default_fixup_args(state, t, w)) <= 0) return ret;
  if ((state == kStParamsPre && w->action == kActionSet) ||
      (state == kStCtrlPost && w->action == kActionGet)) {
    const NumName* e = by_name(kHkdfModes, text_of(w), false);
    if (e == nullptr) return 0;
    w->p2 = nullptr;
    if (state != kStCtrlPost) w->p1 = e->num;
  }
  return 1;
}

// X25519 and X448 have one group each: setting it names the key type and sends no command.
int fix_group_ecx(int state, const Translation* t, Work* w) {
  (void)t;
  if (state == kStParamsPre) {
    // A group can only be chosen while parameters or a key are being generated.
    if ((w->pctx->operation & (EVP_PKEY_OP_PARAMGEN | EVP_PKEY_OP_KEYGEN)) == 0) return 0;
    // With no action, setget_params_via_ctrl skips the command but still runs the post state,
    // where the name is checked.
    w->action = kActionNone;
    return 1;
  }
  if (state != kStParamsPost) return 0;
  const char* text = nullptr;
  if (w->params->data_type == TSRL_PARAM_UTF8_STRING)
    text = static_cast<const char*>(w->params->data);
  else if (!TSRL_PARAM_get_utf8_ptr(w->params, &text))
    text = nullptr;
  const char* keytype = w->pctx->keytype;
  // The only acceptable group is the context's own key type, compared without regard to case.
  // Missing text or a missing key type counts as a mismatch.
  if (text == nullptr || keytype == nullptr || ascii_casecmp(text, keytype) != 0) {
    w->p1 = 0;
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_INVALID_ARGUMENT);
  }
  w->p1 = 1;
  return 1;
}

constexpr int kAny = -1;
constexpr int kRsa = NID_rsaEncryption, kRsaPss = NID_RSASSA_PSS, kDh = NID_dhKeyAgreement,
              kDhx = NID_dhpublicnumber, kDsa = NID_DSA, kEc = NID_id_ecPublicKey, kSm2 = NID_SM2,
              kX25519 = NID_X25519, kX448 = NID_X448;
constexpr int G = kActionGet, S = kActionSet, N = kActionNone;
constexpr unsigned I = kTypeInt, U = kTypeUint, T = kTypeUtf8, O = kTypeOctets, OP = kTypeOctetPtr;
// Algorithm commands are counted from this base and reused between key types: K + 1 is a prime
// length for DH but a curve for EC. A number therefore identifies a row only together with key
// type and operation.
constexpr int K = 0x1000;

// Columns are action, two key types, operation mask, command number, text, hex text, parameter
// key, type and fixup. Order matters: an EC derivation with K + 5 must meet its own row before the
// general "key" row. "md" and "salt" appear twice so that each command number is found; by text
// the first row answers, with the same parameter.
constexpr Translation kCtxTable[] = {
    {S, kAny, kAny, kOpSig, 15, "distid", "hexdistid", "distid", O, nullptr},
    {G, kAny, kAny, kAny, 16, "distid", "hexdistid", "distid", OP, fix_distid_get},
    {G, kAny, kAny, kAny, 17, nullptr, nullptr, "distid", OP, fix_distid_get},
    {N, kDhx, kDhx, 0x800, K + 6, nullptr, nullptr, "kdf-type", T, fix_dh_kdf_type_name},
    {S, kDhx, kDhx, 0x800, K + 7, nullptr, nullptr, "kdf-digest", T, fix_digest_name},
    {G, kDhx, kDhx, 0x800, K + 8, nullptr, nullptr, "kdf-digest", T, fix_digest_name},
    {S, kDhx, kDhx, 0x800, K + 9, nullptr, nullptr, "kdf-outlen", U, nullptr},
    {G, kDhx, kDhx, 0x800, K + 10, nullptr, nullptr, "kdf-outlen", U, nullptr},
    {S, kDhx, kDhx, 0x800, K + 11, nullptr, nullptr, "kdf-ukm", O, nullptr},
    {G, kDhx, kDhx, 0x800, K + 12, nullptr, nullptr, "kdf-ukm", OP, nullptr},
    {S, kDhx, kDhx, 0x800, K + 13, nullptr, nullptr, "cekalg", T, fix_object_id},
    {G, kDhx, kDhx, 0x800, K + 14, nullptr, nullptr, "cekalg", T, fix_object_id},
    {S, kDhx, kDhx, 0x2, K + 5, "dh_paramgen_type", nullptr, "type", T, fix_dh_paramgen_type},
    {S, kDhx, kDhx, 0x2, K + 1, "dh_paramgen_prime_len", nullptr, "pbits", U, nullptr},
    {S, kDhx, kDhx, 0x6, K + 15, "dh_param", nullptr, "group", T, fix_dh_nid},
    {S, kDhx, kDhx, 0x6, K + 3, "dh_rfc5114", nullptr, "group", T, fix_dh_nid5114},
    {S, kDh, kDh, 0x2, K + 5, "dh_paramgen_type", nullptr, "type", T, fix_dh_paramgen_type},
    {S, kDh, kDh, 0x2, K + 1, "dh_paramgen_prime_len", nullptr, "pbits", U, nullptr},
    {S, kDh, kDh, 0x6, K + 15, "dh_param", nullptr, "group", T, fix_dh_nid},
    {S, kDh, kDh, 0x6, K + 3, "dh_rfc5114", nullptr, "group", T, fix_dh_nid5114},
    {S, kDh, kDh, 0x2, K + 2, "dh_paramgen_generator", nullptr, "safeprime-generator", I, nullptr},
    {S, kDhx, kDhx, 0x2, K + 4, "dh_paramgen_subprime_len", nullptr, "qbits", U, nullptr},
    {S, kDh, kDh, 0x800, K + 16, "dh_pad", nullptr, "pad", U, nullptr},
    {S, kDsa, kDsa, 0x2, K + 1, "dsa_paramgen_bits", nullptr, "pbits", U, nullptr},
    {S, kDsa, kDsa, 0x2, K + 2, "dsa_paramgen_q_bits", nullptr, "qbits", U, nullptr},
    {S, kDsa, kDsa, 0x2, K + 3, "dsa_paramgen_md", nullptr, "digest", T, fix_digest_name},
    {S, kEc, kEc, 0x6, K + 2, "ec_param_enc", nullptr, "encoding", T, fix_ec_param_enc},
    {S, kEc, kEc, 0x6, K + 1, "ec_paramgen_curve", nullptr, "group", T, fix_ec_paramgen_curve},
    {N, kEc, kEc, 0x800, K + 3, "ecdh_cofactor_mode", nullptr, "ecdh-cofactor-mode", I,
     fix_ecdh_cofactor_mode},
    {N, kEc, kEc, 0x800, K + 4, nullptr, nullptr, "kdf-type", T, fix_ecdh_kdf_type_name},
    {S, kEc, kEc, 0x800, K + 5, "ecdh_kdf_md", nullptr, "kdf-digest", T, fix_digest_name},
    {G, kEc, kEc, 0x800, K + 6, nullptr, nullptr, "kdf-digest", T, fix_digest_name},
    {S, kEc, kEc, 0x800, K + 7, nullptr, nullptr, "kdf-outlen", U, nullptr},
    {G, kEc, kEc, 0x800, K + 8, nullptr, nullptr, "kdf-outlen", U, nullptr},
    {S, kEc, kEc, 0x800, K + 9, nullptr, nullptr, "kdf-ukm", O, nullptr},
    {G, kEc, kEc, 0x800, K + 10, nullptr, nullptr, "kdf-ukm", OP, nullptr},
    {S, kSm2, kSm2, 0x6, K + 2, "ec_param_enc", nullptr, "encoding", T, fix_ec_param_enc},
    {S, kSm2, kSm2, 0x6, K + 1, "ec_paramgen_curve", nullptr, "group", T, fix_ec_paramgen_curve},
    {N, kSm2, kSm2, 0x800, K + 3, "ecdh_cofactor_mode", nullptr, "ecdh-cofactor-mode", I,
     fix_ecdh_cofactor_mode},
    {N, kSm2, kSm2, 0x800, K + 4, nullptr, nullptr, "kdf-type", T, fix_ecdh_kdf_type_name},
    {S, kSm2, kSm2, 0x800, K + 5, "ecdh_kdf_md", nullptr, "kdf-digest", T, fix_digest_name},
    {G, kSm2, kSm2, 0x800, K + 6, nullptr, nullptr, "kdf-digest", T, fix_digest_name},
    {S, kSm2, kSm2, 0x800, K + 7, nullptr, nullptr, "kdf-outlen", U, nullptr},
    {G, kSm2, kSm2, 0x800, K + 8, nullptr, nullptr, "kdf-outlen", U, nullptr},
    {S, kSm2, kSm2, 0x800, K + 9, nullptr, nullptr, "kdf-ukm", O, nullptr},
    {G, kSm2, kSm2, 0x800, K + 10, nullptr, nullptr, "kdf-ukm", OP, nullptr},
    {S, kRsa, kRsaPss, 0xC7F0, K + 1, "rsa_padding_mode", nullptr, "pad-mode", T,
     fix_rsa_padding_mode},
    {G, kRsa, kRsaPss, 0xC7F0, K + 6, nullptr, nullptr, "pad-mode", T, fix_rsa_padding_mode},
    {S, kRsa, kRsaPss, 0xC7F0, K + 5, "rsa_mgf1_md", nullptr, "mgf1-digest", T, fix_digest_name},
    {G, kRsa, kRsaPss, 0xC7F0, K + 8, nullptr, nullptr, "mgf1-digest", T, fix_digest_name},
    {S, kRsa, kRsaPss, 0xC1F0, K + 2, "rsa_pss_saltlen", nullptr, "saltlen", T,
     fix_rsa_pss_saltlen},
    {G, kRsa, kRsaPss, 0xC1F0, K + 7, nullptr, nullptr, "saltlen", T, fix_rsa_pss_saltlen},
    {S, kRsa, kRsa, 0x600, K + 9, "rsa_oaep_md", nullptr, "digest", T, fix_digest_name},
    {G, kRsa, kRsa, 0x600, K + 11, nullptr, nullptr, "digest", T, fix_digest_name},
    {S, kRsa, kRsa, 0x600, K + 10, nullptr, "rsa_oaep_label", "oaep-label", O, nullptr},
    {G, kRsa, kRsa, 0x600, K + 12, nullptr, nullptr, "oaep-label", OP, nullptr},
    {S, kRsa, kRsa, 0x600, K + 14, nullptr, "rsa_pkcs1_implicit_rejection", "implicit-rejection", U,
     nullptr},
    {S, kRsaPss, kRsaPss, 0x6, 1, "rsa_pss_keygen_md", nullptr, "digest", T, fix_digest_name},
    {S, kRsaPss, kRsaPss, 0x6, K + 5, "rsa_pss_keygen_mgf1_md", nullptr, "mgf1-digest", T,
     fix_digest_name},
    {S, kRsaPss, kRsaPss, 0x6, K + 2, "rsa_pss_keygen_saltlen", nullptr, "saltlen", I, nullptr},
    {S, kRsa, kRsaPss, 0x4, K + 3, "rsa_keygen_bits", nullptr, "bits", U, nullptr},
    {S, kRsa, kRsaPss, 0x4, K + 4, "rsa_keygen_pubexp", nullptr, "e", U, nullptr},
    {S, kRsa, kRsaPss, 0x4, K + 13, "rsa_keygen_primes", nullptr, "primes", U, nullptr},
    {S, kAny, kAny, 0xC1F0, 14, "digestsize", nullptr, "size", U, nullptr},
    {S, kAny, kAny, 0x800, K + 0, "md", nullptr, "digest", T, fix_digest_name},
    {S, kAny, kAny, 0x800, K + 1, "secret", "hexsecret", "secret", O, nullptr},
    {S, kAny, kAny, 0x800, K + 2, "seed", "hexseed", "seed", O, nullptr},
    {S, kAny, kAny, 0x800, K + 3, "md", nullptr, "digest", T, fix_digest_name},
    {S, kAny, kAny, 0x800, K + 4, "salt", "hexsalt", "salt", O, nullptr},
    {S, kAny, kAny, 0x800, K + 5, "key", "hexkey", "key", O, nullptr},
    {S, kAny, kAny, 0x800, K + 6, "info", "hexinfo", "info", O, nullptr},
    {S, kAny, kAny, 0x800, K + 7, "mode", nullptr, "mode", T, fix_hkdf_mode_name},
    {S, kAny, kAny, 0x800, K + 8, "pass", "hexpass", "pass", O, nullptr},
    {S, kAny, kAny, 0x800, K + 9, "salt", "hexsalt", "salt", O, nullptr},
    {S, kAny, kAny, 0x800, K + 10, "N", nullptr, "n", U, nullptr},
    {S, kAny, kAny, 0x800, K + 11, "r", nullptr, "r", U, nullptr},
    {S, kAny, kAny, 0x800, K + 12, "p", nullptr, "p", U, nullptr},
    {S, kAny, kAny, 0x800, K + 13, "maxmem_bytes", nullptr, "maxmem_bytes", U, nullptr},
    {S, kAny, kAny, 0x604, 12, nullptr, nullptr, "cipher", T, fix_cipher_name},
    {S, kAny, kAny, 0x4, 6, "key", "hexkey", "priv", O, nullptr},
    {S, kAny, kAny, 0xC1F0, 1, nullptr, nullptr, "digest", T, fix_digest_name},
    {G, kAny, kAny, 0xC1F0, 13, nullptr, nullptr, "digest", T, fix_digest_name},
    {S, kX25519, kX25519, 0x4, -1, nullptr, nullptr, "group", T, fix_group_ecx},
    {S, kX25519, kX25519, 0x2, -1, nullptr, nullptr, "group", T, fix_group_ecx},
    {S, kX448, kX448, 0x4, -1, nullptr, nullptr, "group", T, fix_group_ecx},
    {S, kX448, kX448, 0x2, -1, nullptr, nullptr, "group", T, fix_group_ecx},
};
// The expected row count has to be changed together with the table.
static_assert(sizeof(kCtxTable) / sizeof(kCtxTable[0]) == 86);

constexpr size_t kCtxCount = sizeof(kCtxTable) / sizeof(kCtxTable[0]);

// A way of generating DH parameters: its name, the number used by commands, and the flavour it
// belongs to, where -1 fits any flavour.
struct GenType {
  const char* name;
  int id;
  int flavour;
};

constexpr GenType kDhGenTypes[] = {
    {"group", 3, -1}, {"generator", 0, 0}, {"fips186_4", 2, 0x1000}, {"fips186_2", 1, 0x1000}};

}  // namespace

const Translation* ctx_table(size_t* count) {
  *count = kCtxCount;
  return kCtxTable;
}

// The entry points call rows through this, so a null row or a null fixup falls back to the default
// step, which judges whether a missing row is acceptable.
int run_fixup(int state, const Translation* t, Work* w) {
  const Fixup f = t != nullptr && t->fixup != nullptr ? t->fixup : default_fixup_args;
  return f(state, t, w);
}

}  // namespace tsrl::xlate

const char* tsrl_dh_gen_type_id_to_name(int id) {
  for (const auto& g : tsrl::xlate::kDhGenTypes)
    if (g.id == id) return g.name;
  return nullptr;
}

// The name must not be null and must match exactly. Failure is -1, because 0 is a valid answer:
// "generator" gives 0 with flavour 0, but -1 with flavour 0x1000.
int tsrl_dh_gen_type_name_to_id(const char* name, int flavour) {
  for (const auto& g : tsrl::xlate::kDhGenTypes)
    if ((g.flavour == -1 || g.flavour == flavour) && std::strcmp(g.name, name) == 0) return g.id;
  return -1;
}

using namespace tsrl::xlate;

// Sends a numeric command as one typed parameter: look up the row, let the pre state build the
// parameter, pass it to the context, then let the post state deliver the answer. The result is the
// command's own, so it may be a length and not just 1.
int evp_pkey_ctx_ctrl_to_param(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1,
                               void* p2) {
  if (keytype == -1) keytype = ctx->legacy_keytype;
  Translation tmpl{};
  tmpl.keytype1 = tmpl.keytype2 = keytype;
  tmpl.optype = optype;
  tmpl.ctrl_num = cmd;
  const Translation* t = lookup_translation_entry(&tmpl, kCtxTable, kCtxCount);
  if (t == nullptr) return not_supported(-2);
  // A context whose legacy method is for another key type than the row gets -1, which differs from
  // the -2 of an unknown command.
  if (ctx->pmeth != nullptr && t->keytype1 != -1 && ctx->pmeth->pkey_id != t->keytype1 &&
      ctx->pmeth->pkey_id != t->keytype2)
    return -1;
  // The second element stays as the end marker; the pre state overwrites only the first.
  TSRL_PARAM params[2] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  Work w{};
  BufferGuard guard{w};
  w.action = t->action;
  w.ctrl_cmd = cmd;
  w.p1 = p1;
  w.p2 = p2;
  w.pctx = ctx;
  w.params = params;
  int ret = run_fixup(kStCtrlPre, t, &w);
  if (ret > 0) {
    // A number fetched by command lands in p1 itself and is kept there.
    const bool number_get = w.action == kActionGet && is_number_param(params);
    if (w.action == kActionGet)
      ret = evp_pkey_ctx_get_params_strict(ctx, params);
    else if (w.action == kActionSet)
      ret = evp_pkey_ctx_set_params_strict(ctx, params);
    if (ret > 0) {
      // For other commands the result replaces p1, so that by default the command returns what the
      // parameter call returned. The post state may still change it.
      if (!number_get) w.p1 = ret;
      ret = run_fixup(kStCtrlPost, t, &w);
      if (ret > 0) ret = w.p1;
    }
  }
  return ret;
}

// Sets one control from text. The value goes through the parameter's own text parser, and the row
// mainly supplies the parameter key and any conversion of the value.
int evp_pkey_ctx_ctrl_str_to_param(EVP_PKEY_CTX* ctx, const char* name, const char* value) {
  Translation tmpl{};
  tmpl.action = kActionSet;
  tmpl.keytype1 = tmpl.keytype2 = ctx->legacy_keytype;
  // A context with no operation yet uses -1, so no row is excluded on account of its operations.
  tmpl.optype = ctx->operation == 0 ? -1 : ctx->operation;
  tmpl.ctrl_str = tmpl.ctrl_hexstr = name;
  const Translation* t = lookup_translation_entry(&tmpl, kCtxTable, kCtxCount);
  TSRL_PARAM params[2] = {TSRL_PARAM_construct_end(), TSRL_PARAM_construct_end()};
  Work w{};
  BufferGuard guard{w};
  // A name without a row is still tried, as a set of the parameter called by that name.
  w.action = t != nullptr ? t->action : kActionSet;
  w.ishex = t != nullptr && tmpl.ctrl_hexstr != nullptr ? 1 : 0;
  w.ctrl_str = name;
  w.p1 = value != nullptr ? static_cast<int>(std::strlen(value)) : 0;
  w.p2 = const_cast<char*>(value);
  w.pctx = ctx;
  w.params = params;
  // With no fixup to supply a value there would be no text to parse.
  if (value == nullptr && (t == nullptr || t->fixup == nullptr)) return 0;
  int ret = run_fixup(kStStrPre, t, &w);
  if (ret > 0 && w.action == kActionSet) {
    ret = evp_pkey_ctx_set_params_strict(ctx, params);
    if (ret > 0) ret = run_fixup(kStStrPost, t, &w);
  }
  return ret;
}

namespace {

// Serves typed parameters on a legacy method by sending one command per parameter. It stops at the
// first failure, so earlier commands have already taken effect.
int setget_params_via_ctrl(EVP_PKEY_CTX* ctx, int action, TSRL_PARAM* params) {
  const int keytype = ctx->legacy_keytype;
  const int optype = ctx->operation == 0 ? -1 : ctx->operation;
  for (TSRL_PARAM* p = params; p != nullptr && p->key != nullptr; ++p) {
    Translation tmpl{};
    tmpl.action = action;
    tmpl.keytype1 = tmpl.keytype2 = keytype;
    tmpl.optype = optype;
    tmpl.param_key = p->key;
    const Translation* t = lookup_translation_entry(&tmpl, kCtxTable, kCtxCount);
    Work w{};
    BufferGuard guard{w};
    w.action = action;
    // A missing row is not handled here: the default step reports it as unsupported in the pre
    // state, before the command would be sent.
    w.ctrl_cmd = t != nullptr ? t->ctrl_num : 0;
    w.pctx = ctx;
    w.params = p;
    int ret = run_fixup(kStParamsPre, t, &w);
    // Fixups may clear the action when there is nothing to send; ret then stays at the pre state's
    // success.
    if (ret > 0 && w.action != kActionNone)
      ret = EVP_PKEY_CTX_ctrl(ctx, keytype, optype, w.ctrl_cmd, w.p1, w.p2);
    if (ret > 0) {
      w.handed_obj = nullptr;  // the command owns it now
      // The post state reads the command's return value from p1: a length for octets, or a number
      // for the KDF type and cofactor mode.
      w.p1 = ret;
      ret = run_fixup(kStParamsPost, t, &w);
      if (ret > 0) ret = w.p1;
    }
    // Negative results such as -2 are folded into 0, so callers learn only that the list was not
    // completed.
    if (ret <= 0) return 0;
  }
  return 1;
}

}  // namespace

int evp_pkey_ctx_set_params_via_ctrl(EVP_PKEY_CTX* ctx, const TSRL_PARAM* params) {
  // The cast lets both directions share one body; on a set the caller's parameters are only read.
  return setget_params_via_ctrl(ctx, kActionSet, const_cast<TSRL_PARAM*>(params));
}

int evp_pkey_ctx_get_params_via_ctrl(EVP_PKEY_CTX* ctx, TSRL_PARAM* params) {
  return setget_params_via_ctrl(ctx, kActionGet, params);
}
