// General names as name/value pairs and back: the list form of the alternative-name extensions,
// names built from configuration items ("DNS:host", "IP:addr", "dirName:section", ...), the
// "email:copy", "email:move" and "issuer:copy" forms, and the records of subjectAltName,
// issuerAltName and certificateIssuer.
#include <cstdio>
#include <cstring>

#include "crypto/x509/v3_gen_local.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/o_str.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509.h"

namespace {

// Turns general names into name/value pairs for display and builds them from configuration pairs.
// On the way in, names_from walks the pairs, lets a callback take forms such as "email:copy", and
// sends the rest through v2i_GENERAL_NAME_ex to a2i_GENERAL_NAME, which fills in one name by its
// type. On the way out, i2v_GENERAL_NAMES passes one growing list through i2v_GENERAL_NAME for
// each name. The copy forms read the subject or issuer held in the X509V3_CTX, and "email:move"
// also edits that subject, so the context must be filled in before names are built.
void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }
void gen_free(void* v) { GENERAL_NAME_free(static_cast<GENERAL_NAME*>(v)); }

// The length goes along with the bytes because the data of an ASN1_STRING need not end at a NUL.
// The list is created on demand through the double pointer.
bool add_string(const char* name, const ASN1_STRING* s, TESSREL_STACK** list) {
  return x509v3_add_len_value_uchar(name, s->data, static_cast<size_t>(s->length), list) != 0;
}

// The pair of an other name; false when it cannot be added.
bool othername_pair(const OTHERNAME* oth, TESSREL_STACK** list) {
  const int nid = OBJ_obj2nid(oth->type_id);
  for (const tsrl::x509v3::OtherNameKind& k : tsrl::x509v3::kOtherNameKinds) {
    if (k.nid != nid) continue;
    // A known type with a value of another string type has no list form.
    if (oth->value == nullptr || oth->value->type != k.value_type) return false;
    return add_string(k.list_name, oth->value->value.asn1_string, list);
  }
  // The sizes fit together: the prefix "othername: " takes 11 characters and obj holds at most 255
  // plus its NUL, so the label needs at most 267 of the 300 bytes.
  char obj[256];
  char name[300];
  const int n = OBJ_obj2txt(obj, sizeof(obj), oth->type_id, 0);
  if (n > 0)
    std::snprintf(name, sizeof(name), "othername: %s", obj);
  else
    std::snprintf(name, sizeof(name), "othername");
  // The value may be absent, and -1 then matches neither string type, so the pair falls through to
  // the "<unsupported>" marker without the pointer being followed.
  const int vtype = oth->value != nullptr ? oth->value->type : -1;
  if ((vtype == V_ASN1_IA5STRING || vtype == V_ASN1_UTF8STRING) &&
      add_string(name, oth->value->value.asn1_string, list))
    return true;
  return X509V3_add_value(name, "<unsupported>", list) != 0;
}

// Returns a new string that the caller owns, or null with nothing left allocated.
ASN1_IA5STRING* ia5_of(const char* text) {
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  if (s == nullptr) return nullptr;
  if (!ASN1_STRING_set(s, text, static_cast<int>(std::strlen(text)))) {
    ASN1_IA5STRING_free(s);
    return nullptr;
  }
  return s;
}

// A directory name from the configuration section named by text.
X509_NAME* do_dirname(const char* section, X509V3_CTX* ctx) {
  X509_NAME* nm = X509_NAME_new();
  if (nm == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  // The section list is borrowed from the context's configuration and goes back through
  // X509V3_section_free on both paths. X509V3_NAME_from_section fills nm from it, so nm is the
  // only thing to free on failure.
  TESSREL_STACK* sk = X509V3_get_section(ctx, section);
  bool ok = false;
  if (sk == nullptr) {
    // This error names the missing section. The general X509V3_R_DIRNAME_ERROR is raised after it,
    // so the queue holds both.
    ERR_raise_data(ERR_LIB_X509V3, X509V3_R_SECTION_NOT_FOUND, "section=%s", section);
  } else {
    ok = X509V3_NAME_from_section(nm, sk, MBSTRING_ASC) != 0;
  }
  X509V3_section_free(ctx, sk);
  if (ok) return nm;
  X509_NAME_free(nm);
  return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_DIRNAME_ERROR);
}

// "OID;generator text" as an other name into gen.
bool do_othername(GENERAL_NAME* gen, const char* text, X509V3_CTX* ctx) {
  const char* semi = std::strchr(text, ';');
  if (semi == nullptr) return false;
  OTHERNAME* oth = OTHERNAME_new();
  if (oth == nullptr) return false;
  // OTHERNAME_new has already allocated a value, which must be freed before the generated one
  // replaces it.
  ASN1_TYPE_free(oth->value);
  oth->value = ASN1_generate_v3(semi + 1, ctx);
  char* objtxt = TSRL_strndup(text, static_cast<size_t>(semi - text));
  if (oth->value != nullptr && objtxt != nullptr) oth->type_id = OBJ_txt2obj(objtxt, 0);
  TSRL_free(objtxt);
  if (oth->value == nullptr || oth->type_id == nullptr) {
    OTHERNAME_free(oth);
    return false;
  }
  // The name receives oth only once it is complete, so a failure above leaves gen untouched.
  gen->d.otherName = oth;
  return true;
}

// Appends the subject's e-mail addresses (removing them from it with move).
bool copy_email(X509V3_CTX* ctx, GENERAL_NAMES* gens, bool move) {
  // In test mode the form is accepted and nothing is appended, so a configuration can be checked
  // without a subject. This has to come before the test for a missing subject.
  if (ctx != nullptr && (ctx->flags & X509V3_CTX_TEST) != 0) return true;
  if (ctx == nullptr || (ctx->subject_cert == nullptr && ctx->subject_req == nullptr))
    return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_NO_SUBJECT_DETAILS);
  // The certificate wins when the context holds both a certificate and a request.
  X509_NAME* nm = ctx->subject_cert != nullptr ? X509_get_subject_name(ctx->subject_cert)
                                               : X509_REQ_get_subject_name(ctx->subject_req);
  for (int i = X509_NAME_get_index_by_NID(nm, NID_emailAddress, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(nm, NID_emailAddress, i)) {
    X509_NAME_ENTRY* ne = X509_NAME_get_entry(nm, i);
    // The address is duplicated before any removal, since deleting the entry frees the string it
    // came from.
    ASN1_STRING* email = ASN1_STRING_dup(X509_NAME_ENTRY_get_data(ne));
    if (move) {
      X509_NAME_ENTRY_free(X509_NAME_delete_entry(nm, i));
      // The search resumes after index i. With addresses at 1 and 2, deleting 1 shifts the second
      // down to 1; stepping i back to 0 lets the search find it there, where it would otherwise be
      // skipped.
      --i;  // the next entry moved into this place
    }
    GENERAL_NAME* gen = email != nullptr ? GENERAL_NAME_new() : nullptr;
    if (gen == nullptr) {
      ASN1_STRING_free(email);
      return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    }
    // From here gen owns the string, so the failure path below frees gen alone.
    GENERAL_NAME_set0_value(gen, GEN_EMAIL, email);
    if (!TESSREL_sk_push(gens, gen)) {
      GENERAL_NAME_free(gen);
      return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
    }
  }
  // Removing entries changes the signed part of the subject, so it is marked as modified to keep a
  // cached encoding from being used again. The mark goes on the object whose name was edited: the
  // certificate if there is one, otherwise the request.
  if (move && ctx->subject_cert != nullptr) tsrl_x509_mark_modified(ctx->subject_cert);
  if (move && ctx->subject_cert == nullptr) ctx->subject_req->req_info.enc.modified = 1;
  return true;
}

// Appends the issuer certificate's subject alternative names.
bool copy_issuer(X509V3_CTX* ctx, GENERAL_NAMES* gens) {
  if (ctx != nullptr && (ctx->flags & X509V3_CTX_TEST) != 0) return true;
  if (ctx == nullptr || ctx->issuer_cert == nullptr)
    return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_NO_ISSUER_DETAILS);
  const int i = X509_get_ext_by_NID(ctx->issuer_cert, NID_subjectAltName, -1);
  // An issuer without alternative names is not an error; nothing is added.
  if (i < 0) return true;
  X509_EXTENSION* ext = X509_get_ext(ctx->issuer_cert, i);
  auto* ialt = ext != nullptr ? static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext)) : nullptr;
  if (ialt == nullptr) return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_ISSUER_DECODE_ERROR);
  // Room for all the names is reserved first, so the pushes below need no allocation and cannot
  // fail halfway, with some names owned by both lists.
  if (!TESSREL_sk_reserve(gens, TESSREL_sk_num(gens) + TESSREL_sk_num(ialt))) {
    GENERAL_NAMES_free(ialt);
    return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  }
  for (int j = 0; j < TESSREL_sk_num(ialt); ++j)
    (void)TESSREL_sk_push(gens, TESSREL_sk_value(ialt, j));
  // Frees only the list itself: the names now belong to gens.
  TESSREL_sk_free(ialt);
  return true;
}

// The list conversion shared by the alternative-name builders: special returns 1 when it took
// the pair itself, 0 on failure and -1 for a plain name.
template <typename Special>
GENERAL_NAMES* names_from(X509V3_CTX* ctx, TESSREL_STACK* nval, Special special) {
  // One slot per pair is reserved up front. The copy forms may add several names or none, so the
  // final count can differ from the number of pairs.
  GENERAL_NAMES* gens = TESSREL_sk_new_reserve(nullptr, TESSREL_sk_num(nval));
  if (gens == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  for (int i = 0; i < TESSREL_sk_num(nval); ++i) {
    auto* cnf = static_cast<CONF_VALUE*>(TESSREL_sk_value(nval, i));
    const int r = special(cnf, gens);
    if (r == 1) continue;
    // A result of 0 from special leaves gen null and so shares the failure path below. That path
    // frees the whole list, including names special had already appended.
    GENERAL_NAME* gen = r < 0 ? v2i_GENERAL_NAME_ex(nullptr, nullptr, ctx, cnf, 0) : nullptr;
    if (gen == nullptr || !TESSREL_sk_push(gens, gen)) {
      GENERAL_NAME_free(gen);
      TESSREL_sk_pop_free(gens, gen_free);
      return nullptr;
    }
  }
  return gens;
}

// The value must match exactly, including case. "email:Copy" is therefore not a special form and
// is handled as a plain e-mail name with the text "Copy".
bool value_is(const CONF_VALUE* cnf, const char* keyword, const char* value) {
  return tsrl_v3_name_cmp(cnf->name, keyword) == 0 && cnf->value != nullptr &&
         std::strcmp(cnf->value, value) == 0;
}

// "email:copy", "email:move" and "issuer:copy" beside plain names.
GENERAL_NAMES* v2i_subject_alt(X509V3_EXT_METHOD*, X509V3_CTX* ctx, TESSREL_STACK* nval) {
  return names_from(ctx, nval, [ctx](CONF_VALUE* cnf, GENERAL_NAMES* gens) {
    if (value_is(cnf, "email", "copy")) return copy_email(ctx, gens, false) ? 1 : 0;
    if (value_is(cnf, "email", "move")) return copy_email(ctx, gens, true) ? 1 : 0;
    return -1;
  });
}

GENERAL_NAMES* v2i_issuer_alt(X509V3_EXT_METHOD*, X509V3_CTX* ctx, TESSREL_STACK* nval) {
  return names_from(ctx, nval, [ctx](CONF_VALUE* cnf, GENERAL_NAMES* gens) {
    if (value_is(cnf, "issuer", "copy")) return copy_issuer(ctx, gens) ? 1 : 0;
    return -1;
  });
}

using tsrl::v3::item_method;

constexpr tsrl::v3::Conversions kSubjectAlt = {.i2v = tsrl::v3::i2v<i2v_GENERAL_NAMES>,
                                               .v2i = tsrl::v3::v2i<v2i_subject_alt>};
constexpr tsrl::v3::Conversions kIssuerAlt = {.i2v = tsrl::v3::i2v<i2v_GENERAL_NAMES>,
                                              .v2i = tsrl::v3::v2i<v2i_issuer_alt>};
// With no v2i, this set can show an extension but cannot build one from configuration pairs.
constexpr tsrl::v3::Conversions kListOnly = {.i2v = tsrl::v3::i2v<i2v_GENERAL_NAMES>};

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_alt[3] = {
    item_method(NID_subjectAltName, 0, GENERAL_NAMES_it, kSubjectAlt),
    item_method(NID_issuerAltName, 0, GENERAL_NAMES_it, kIssuerAlt),
    item_method(NID_certificateIssuer, 0, GENERAL_NAMES_it, kListOnly),
};

extern "C" {

// Appends one pair for the name and returns the list, which may be newly created when ret was
// null. On failure it returns null without freeing a list passed in. Some labels differ from the
// configuration keywords: "IP Address", "DirName" and "Registered ID" here, against "IP",
// "dirName" and "RID" in v2i_GENERAL_NAME_ex.
TESSREL_STACK* i2v_GENERAL_NAME(X509V3_EXT_METHOD*, GENERAL_NAME* gen, TESSREL_STACK* ret) {
  bool ok = true;
  switch (gen->type) {
    case GEN_OTHERNAME:
      ok = othername_pair(gen->d.otherName, &ret);
      break;
    case GEN_X400:
      ok = X509V3_add_value("X400Name", "<unsupported>", &ret) != 0;
      break;
    case GEN_EDIPARTY:
      ok = X509V3_add_value("EdiPartyName", "<unsupported>", &ret) != 0;
      break;
    case GEN_EMAIL:
      ok = add_string("email", gen->d.rfc822Name, &ret);
      break;
    case GEN_DNS:
      ok = add_string("DNS", gen->d.dNSName, &ret);
      break;
    case GEN_URI:
      ok = add_string("URI", gen->d.uniformResourceIdentifier, &ret);
      break;
    case GEN_DIRNAME: {
      // The one-line form is cut to fit this buffer, so a long directory name is shown shortened.
      char line[256];
      ok = X509_NAME_oneline(gen->d.directoryName, line, sizeof(line)) != nullptr &&
           X509V3_add_value("DirName", line, &ret) != 0;
      break;
    }
    case GEN_IPADD: {
      char* text = tsrl_ipaddr_to_asc(gen->d.iPAddress->data, gen->d.iPAddress->length);
      ok = text != nullptr && X509V3_add_value("IP Address", text, &ret) != 0;
      TSRL_free(text);
      break;
    }
    case GEN_RID: {
      char oline[256];
      (void)i2t_ASN1_OBJECT(oline, sizeof(oline), gen->d.registeredID);
      ok = X509V3_add_value("Registered ID", oline, &ret) != 0;
      break;
    }
    default:
      break;
  }
  return ok ? ret : nullptr;
}

TESSREL_STACK* i2v_GENERAL_NAMES(X509V3_EXT_METHOD* method, GENERAL_NAMES* gens,
                                 TESSREL_STACK* ret) {
  // Remembers the caller's list. On failure only a list created here is freed; one passed in stays
  // with the caller, along with any pairs already added to it.
  TESSREL_STACK* const given = ret;
  for (int i = 0; i < TESSREL_sk_num(gens); ++i) {
    auto* gen = static_cast<GENERAL_NAME*>(TESSREL_sk_value(gens, i));
    TESSREL_STACK* next = i2v_GENERAL_NAME(method, gen, ret);
    if (next == nullptr) {
      if (ret != given) TESSREL_sk_pop_free(ret, conf_free);
      return nullptr;
    }
    ret = next;
  }
  // An empty set of names gives an empty list, because null would be read as a failure.
  // X509V3_EXT_val_prn then prints "<EMPTY>".
  if (ret == nullptr) return TESSREL_sk_new_null();
  return ret;
}

// Fills out when given, otherwise a new name. On failure a new name is freed, while a name passed
// in remains the caller's to free.
GENERAL_NAME* a2i_GENERAL_NAME(GENERAL_NAME* out, const X509V3_EXT_METHOD*, X509V3_CTX* ctx,
                               int gen_type, const char* value, int is_nc) {
  if (value == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_MISSING_VALUE);
  GENERAL_NAME* gen = out != nullptr ? out : GENERAL_NAME_new();
  if (gen == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  bool ok = false;
  switch (gen_type) {
    case GEN_URI:
    case GEN_EMAIL:
    case GEN_DNS: {
      ASN1_IA5STRING* s = ia5_of(value);
      ok = s != nullptr;
      if (!ok) {
        ERR_raise(ERR_LIB_X509V3, ERR_R_ASN1_LIB);
      } else if (gen_type == GEN_URI) {
        gen->d.uniformResourceIdentifier = s;
      } else if (gen_type == GEN_EMAIL) {
        gen->d.rfc822Name = s;
      } else {
        gen->d.dNSName = s;
      }
      break;
    }
    case GEN_RID: {
      ASN1_OBJECT* obj = OBJ_txt2obj(value, 0);
      ok = obj != nullptr;
      if (ok) {
        gen->d.registeredID = obj;
      } else {
        ERR_raise_data(ERR_LIB_X509V3, X509V3_R_BAD_OBJECT, "value=%s", value);
      }
      break;
    }
    case GEN_IPADD: {
      ASN1_OCTET_STRING* ip = is_nc ? a2i_IPADDRESS_NC(value) : a2i_IPADDRESS(value);
      ok = ip != nullptr;
      if (ok) {
        gen->d.iPAddress = ip;
      } else {
        ERR_raise_data(ERR_LIB_X509V3, X509V3_R_BAD_IP_ADDRESS, "value=%s", value);
      }
      break;
    }
    case GEN_DIRNAME: {
      X509_NAME* nm = do_dirname(value, ctx);
      ok = nm != nullptr;
      if (ok) gen->d.directoryName = nm;
      break;
    }
    case GEN_OTHERNAME:
      ok = do_othername(gen, value, ctx);
      if (!ok) ERR_raise(ERR_LIB_X509V3, X509V3_R_OTHERNAME_ERROR);
      break;
    default:
      ERR_raise(ERR_LIB_X509V3, X509V3_R_UNSUPPORTED_TYPE);
      break;
  }
  if (!ok) {
    if (out == nullptr) GENERAL_NAME_free(gen);
    return nullptr;
  }
  // The type selects the union member, so it is set only once that member holds its value.
  gen->type = gen_type;
  return gen;
}

GENERAL_NAME* v2i_GENERAL_NAME_ex(GENERAL_NAME* out, const X509V3_EXT_METHOD* method,
                                  X509V3_CTX* ctx, CONF_VALUE* cnf, int is_nc) {
  struct Keyword {
    const char* name;
    int type;
  };
  static constexpr Keyword kKeywords[] = {
      {"email", GEN_EMAIL},
      {"URI", GEN_URI},
      {"DNS", GEN_DNS},
      {"RID", GEN_RID},
      {"IP", GEN_IPADD},
      {"dirName", GEN_DIRNAME},
      {"otherName", GEN_OTHERNAME},
  };
  // Checked before the keywords, so a pair without a value is reported as that even when its name
  // is unknown too.
  if (cnf->value == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_MISSING_VALUE);
  for (const Keyword& k : kKeywords) {
    if (tsrl_v3_name_cmp(cnf->name, k.name) == 0)
      return a2i_GENERAL_NAME(out, method, ctx, k.type, cnf->value, is_nc);
  }
  return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_UNSUPPORTED_OPTION, "name=%s", cnf->name);
}

GENERAL_NAME* v2i_GENERAL_NAME(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, CONF_VALUE* cnf) {
  return v2i_GENERAL_NAME_ex(nullptr, method, ctx, cnf, 0);
}

GENERAL_NAMES* v2i_GENERAL_NAMES(const X509V3_EXT_METHOD*, X509V3_CTX* ctx, TESSREL_STACK* nval) {
  // The callback answers -1 for every pair, so "email:copy" has no special meaning here and "copy"
  // is taken as the address.
  return names_from(ctx, nval, [](CONF_VALUE*, GENERAL_NAMES*) { return -1; });
}

}  // extern "C"
