// Extensions from configuration text: the building context and its configuration database,
// the value syntax ("critical,", "DER:", "ASN1:", the type's own text or "@section"), one
// extension from a (name, value) pair and every line of a section.
#include <cstring>
#include <memory>

#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// Turns a line of configuration into an extension and puts the result on a certificate, a CRL or a
// request. The public calls end in nconf_int or X509V3_EXT_nconf_nid, which strip the prefixes
// with value_syntax and then choose between raw bytes and the type's own converter. Calls that
// take a bare hash wrap it in a HashConf first and join the same path. Two databases are in play:
// the conf argument resolves "@section", while converters look things up through the one set in
// the context. A caller therefore runs X509V3_set_ctx first, then a database setter.
char* nconf_get_string(void* db, const char* section, const char* name) {
  return NCONF_get_string(static_cast<const CONF*>(db), section, name);
}

TESSREL_STACK* nconf_get_section(void* db, const char* section) {
  return NCONF_get_section(static_cast<const CONF*>(db), section);
}

char* lhash_get_string(void* db, const char* section, const char* name) {
  return CONF_get_string(static_cast<TESSREL_LHASH*>(db), section, name);
}

TESSREL_STACK* lhash_get_section(void* db, const char* section) {
  return CONF_get_section(static_cast<TESSREL_LHASH*>(db), section);
}

// The database owns what it hands out: no free slots.
constexpr X509V3_CONF_METHOD kNconfMethod = {nconf_get_string, nconf_get_section, nullptr, nullptr};
constexpr X509V3_CONF_METHOD kLhashMethod = {lhash_get_string, lhash_get_section, nullptr, nullptr};

void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// Stops at the terminator too, which is not a space. The cast keeps bytes from 0x80 up from
// turning negative where char is signed.
const char* skip_space(const char* p) {
  while (tsrl_isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// An extension of any object from raw bytes: "DER:" hex (kind 1) or "ASN1:" generator text
// (kind 2).
X509_EXTENSION* v3_generic_extension(const char* name, const char* text, int crit, int kind,
                                     X509V3_CTX* ctx) {
  // The 0 lets OBJ_txt2obj accept registered names as well as dotted numbers, so this path also
  // serves types that have no method.
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(OBJ_txt2obj(name, 0),
                                                                ASN1_OBJECT_free);
  if (obj == nullptr)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_EXTENSION_NAME_ERROR, "name=%s", name);
  // Both kinds report failure by leaving bytes null, which the single check further down turns
  // into an error quoting the text.
  unsigned char* bytes = nullptr;
  long len = 0;
  if (kind == 1) {
    bytes = TESSREL_hexstr2buf(text, &len);
  } else {
    ASN1_TYPE* typ = ASN1_generate_v3(text, ctx);
    if (typ != nullptr) {
      // With a null target pointer, i2d allocates the buffer itself and returns its length.
      const int n = i2d_ASN1_TYPE(typ, &bytes);
      len = n;
      ASN1_TYPE_free(typ);
      if (n <= 0) bytes = nullptr;
    }
  }
  if (bytes == nullptr)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_EXTENSION_VALUE_ERROR, "value=%s",
                          text);
  ASN1_OCTET_STRING* oct = ASN1_OCTET_STRING_new();
  if (oct == nullptr) {
    // The octet string does not exist yet, so the buffer still belongs to this function.
    TSRL_free(bytes);
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  }
  // Ownership of bytes passes to oct here; from now on freeing oct frees them.
  ASN1_STRING_set0(oct, bytes, static_cast<int>(len));
  // The extension takes a copy of the object and of the octets, so both are released here whether
  // or not it was made.
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), crit, oct);
  ASN1_OCTET_STRING_free(oct);
  return ext;
}

// The extension of a NID from its type's own text.
X509_EXTENSION* do_ext_nconf(CONF* conf, X509V3_CTX* ctx, int ext_nid, int crit,
                             const char* value) {
  if (ext_nid == NID_undef)
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_UNKNOWN_EXTENSION_NAME);
  const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(ext_nid);
  if (method == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_UNKNOWN_EXTENSION);
  void* ext_struc = nullptr;
  // The first converter present wins, in the order v2i, s2i, r2i. Only v2i receives a parsed list;
  // the other two get the text unchanged.
  if (method->v2i != nullptr) {
    // "@name" is a section of the database, which keeps it; a one-line list is ours to free.
    const bool section = *value == '@';
    TESSREL_STACK* nval = section ? NCONF_get_section(conf, value + 1) : X509V3_parse_list(value);
    // A list without entries is refused here, so "@name" for an empty section is an error and not
    // a default value.
    if (TESSREL_sk_num(nval) <= 0) {
      if (!section) TESSREL_sk_pop_free(nval, conf_free);
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_EXTENSION_STRING,
                            "name=%s,section=%s", OBJ_nid2sn(ext_nid), value);
    }
    ext_struc = tsrl::bridge::call(method->v2i, method, ctx, nval);
    // The list must outlive the conversion that reads it, and is then freed whether or not that
    // succeeded.
    if (!section) TESSREL_sk_pop_free(nval, conf_free);
  } else if (method->s2i != nullptr) {
    ext_struc = tsrl::bridge::call(method->s2i, method, ctx, value);
  } else if (method->r2i != nullptr) {
    // These converters may consult the context's database, so passing conf is not enough:
    // X509V3_set_nconf or its hash counterpart must have been called.
    if (ctx == nullptr || ctx->db == nullptr || ctx->db_meth == nullptr)
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_NO_CONFIG_DATABASE);
    ext_struc = tsrl::bridge::call(method->r2i, method, ctx, value);
  } else {
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_EXTENSION_SETTING_NOT_SUPPORTED,
                          "name=%s", OBJ_nid2sn(ext_nid));
  }
  if (ext_struc == nullptr) return nullptr;
  X509_EXTENSION* ext = tsrl_do_ext_i2d(method, ext_nid, crit, ext_struc);
  // The structure is only a step towards the encoded extension and is freed even when encoding
  // failed.
  tsrl_v3_value_free(method, ext_struc);
  return ext;
}

// Splits "critical," and a "DER:" or "ASN1:" prefix off value; the kind is 0 for the type's
// own text.
const char* value_syntax(const char* value, int* crit, int* kind) {
  *crit = 0;
  *kind = 0;
  // The match is exact, comma included: "critical ,DER:" is not recognised and would go on as
  // ordinary text.
  if (strncmp(value, "critical,", 9) == 0) {
    *crit = 1;
    value = skip_space(value + 9);
  }
  // Tested after "critical," has been removed, so that word must come first. "critical, DER: 0500"
  // gives crit 1, kind 1 and the rest "0500".
  if (strncmp(value, "DER:", 4) == 0) {
    *kind = 1;
    value = skip_space(value + 4);
  } else if (strncmp(value, "ASN1:", 5) == 0) {
    *kind = 2;
    value = skip_space(value + 5);
  }
  // Points into the caller's string; nothing is copied, so it lives only as long as value does.
  return value;
}

X509_EXTENSION* nconf_int(CONF* conf, X509V3_CTX* ctx, const char* section, const char* name,
                          const char* value) {
  int crit = 0;
  int kind = 0;
  const char* rest = value_syntax(value, &crit, &kind);
  // Raw forms pass the name on as text, whereas the type's own text needs a registered short name.
  // OBJ_sn2nid gives NID_undef for others, and do_ext_nconf refuses that.
  if (kind != 0) return v3_generic_extension(name, rest, crit, kind, ctx);
  X509_EXTENSION* ret = do_ext_nconf(conf, ctx, OBJ_sn2nid(name), crit, rest);
  if (ret == nullptr) {
    // Adds the failing line to the error queue on top of the specific cause; the section is named
    // only when it is known.
    if (section != nullptr)
      ERR_raise_data(ERR_LIB_X509V3, X509V3_R_ERROR_IN_EXTENSION, "section=%s, name=%s, value=%s",
                     section, name, rest);
    else
      ERR_raise_data(ERR_LIB_X509V3, X509V3_R_ERROR_IN_EXTENSION, "name=%s, value=%s", name, rest);
  }
  return ret;
}

// A CONF object over a bare hash for the length of one call; null when it cannot be made.
class HashConf {
 public:
  // The hash is borrowed: the CONF merely points at it during the call.
  explicit HashConf(TESSREL_LHASH* hash) : conf_(NCONF_new(nullptr)) {
    if (conf_ != nullptr) CONF_set_nconf(conf_, hash);
  }
  ~HashConf() {
    if (conf_ == nullptr) return;
    // Detaching comes first, because NCONF_free would otherwise destroy the caller's hash along
    // with the CONF.
    CONF_set_nconf(conf_, nullptr);
    NCONF_free(conf_);
  }
  // A copy would release the same CONF twice.
  HashConf(const HashConf&) = delete;
  HashConf& operator=(const HashConf&) = delete;
  CONF* get() const { return conf_; }

 private:
  CONF* conf_;
};

}  // namespace

extern "C" {

// Stores the pointers as given without taking references, so the objects must outlive the use of
// the context.
void X509V3_set_ctx(X509V3_CTX* ctx, X509* issuer, X509* subject, X509_REQ* req, X509_CRL* crl,
                    int flags) {
  if (ctx == nullptr) {
    ERR_raise(ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  ctx->flags = flags;
  ctx->issuer_cert = issuer;
  ctx->subject_cert = subject;
  ctx->subject_req = req;
  ctx->crl = crl;
  // Clears the database and the issuer key, so their setters have to run after this call; run
  // before it, their effect is lost.
  ctx->db_meth = nullptr;
  ctx->db = nullptr;
  ctx->issuer_pkey = nullptr;
}

void X509V3_set_nconf(X509V3_CTX* ctx, CONF* conf) {
  if (ctx == nullptr) {
    ERR_raise(ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  ctx->db_meth = &kNconfMethod;
  // The method table and the database pointer are set as a pair, since the callbacks cast db to
  // the type their table expects.
  ctx->db = conf;
}

void X509V3_set_conf_lhash(X509V3_CTX* ctx, TESSREL_LHASH* lhash) {
  if (ctx == nullptr) {
    ERR_raise(ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  ctx->db_meth = &kLhashMethod;
  ctx->db = lhash;
}

int X509V3_set_issuer_pkey(X509V3_CTX* ctx, EVP_PKEY* pkey) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  // A key is accepted only when the context already has a subject certificate; a null key is
  // accepted regardless and clears the field.
  if (ctx->subject_cert == nullptr && pkey != nullptr)
    return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_PASSED_INVALID_ARGUMENT);
  ctx->issuer_pkey = pkey;
  return 1;
}

char* X509V3_get_string(X509V3_CTX* ctx, const char* section, const char* name) {
  // A context without a database raises an error here, whereas the two free functions below
  // silently do nothing.
  if (ctx == nullptr || ctx->db == nullptr || ctx->db_meth == nullptr ||
      ctx->db_meth->get_string == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_OPERATION_NOT_DEFINED);
  // The result belongs to the database's method; hand it back through X509V3_string_free, which
  // knows whether there is anything to release.
  return tsrl::bridge::call(ctx->db_meth->get_string, ctx->db, section, name);
}

TESSREL_STACK* X509V3_get_section(X509V3_CTX* ctx, const char* section) {
  if (ctx == nullptr || ctx->db == nullptr || ctx->db_meth == nullptr ||
      ctx->db_meth->get_section == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_OPERATION_NOT_DEFINED);
  return tsrl::bridge::call(ctx->db_meth->get_section, ctx->db, section);
}

void X509V3_string_free(X509V3_CTX* ctx, char* str) {
  if (str == nullptr || ctx == nullptr || ctx->db_meth == nullptr) return;
  // Both built-in methods leave this slot null, so for them the call has no effect and the
  // database keeps its string.
  if (ctx->db_meth->free_string != nullptr)
    tsrl::bridge::call(ctx->db_meth->free_string, ctx->db, str);
}

void X509V3_section_free(X509V3_CTX* ctx, TESSREL_STACK* section) {
  if (section == nullptr || ctx == nullptr || ctx->db_meth == nullptr) return;
  if (ctx->db_meth->free_section != nullptr)
    tsrl::bridge::call(ctx->db_meth->free_section, ctx->db, section);
}

X509_EXTENSION* X509V3_EXT_nconf(CONF* conf, X509V3_CTX* ctx, const char* name, const char* value) {
  return nconf_int(conf, ctx, nullptr, name, value);
}

// Here the type is already known by number, so the text holds only the value and errors carry no
// section or name line.
X509_EXTENSION* X509V3_EXT_nconf_nid(CONF* conf, X509V3_CTX* ctx, int ext_nid, const char* value) {
  int crit = 0;
  int kind = 0;
  const char* rest = value_syntax(value, &crit, &kind);
  if (kind != 0) {
    // The raw path takes a name, so the number is turned into its short name and looked up again
    // there.
    const char* sn = OBJ_nid2sn(ext_nid);
    if (sn == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_UNKNOWN_EXTENSION_NAME);
    return v3_generic_extension(sn, rest, crit, kind, ctx);
  }
  return do_ext_nconf(conf, ctx, ext_nid, crit, rest);
}

// The wrapper serves "@section" only. It does not touch the context, whose own database has to be
// set with X509V3_set_conf_lhash.
X509_EXTENSION* X509V3_EXT_conf(TESSREL_LHASH* conf, X509V3_CTX* ctx, const char* name,
                                const char* value) {
  HashConf c(conf);
  if (c.get() == nullptr) return nullptr;
  return X509V3_EXT_nconf(c.get(), ctx, name, value);
}

X509_EXTENSION* X509V3_EXT_conf_nid(TESSREL_LHASH* conf, X509V3_CTX* ctx, int ext_nid,
                                    const char* value) {
  HashConf c(conf);
  if (c.get() == nullptr) return nullptr;
  return X509V3_EXT_nconf_nid(c.get(), ctx, ext_nid, value);
}

// Works line by line and stops at the first failure, returning 0; extensions added before that
// stay in *sk. With sk null each line is still built and then discarded, which checks a section
// without changing anything.
int X509V3_EXT_add_nconf_sk(CONF* conf, X509V3_CTX* ctx, const char* section, TESSREL_STACK** sk) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  TESSREL_STACK* nval = NCONF_get_section(conf, section);
  if (nval == nullptr) return 0;
  const int n = TESSREL_sk_num(nval);
  auto line = [&](int i) { return static_cast<const CONF_VALUE*>(TESSREL_sk_value(nval, i)); };
  // The last line of each key identifier; the subject's is built first, so that the authority
  // key identifier of a self-signed certificate can find it.
  int akid = -1;
  int skid = -1;
  for (int i = 0; i < n; ++i) {
    if (strcmp(line(i)->name, "authorityKeyIdentifier") == 0) akid = i;
    if (strcmp(line(i)->name, "subjectKeyIdentifier") == 0) skid = i;
  }
  for (int i = 0; i < n; ++i) {
    int at = i;
    if (akid >= 0 && skid >= 0 && akid < skid) {
      if (i == akid) at = skid;
      if (i == skid) at = akid;
    }
    const CONF_VALUE* val = line(at);
    X509_EXTENSION* ext = nconf_int(conf, ctx, val->section, val->name, val->value);
    if (ext == nullptr) return 0;
    if (sk != nullptr) {
      // The replace bit alone decides, test mode or not.
      if (ctx->flags & X509V3_CTX_REPLACE) {
        const ASN1_OBJECT* obj = X509_EXTENSION_get_object(ext);
        // Each search restarts from the beginning because a deletion shifts the later positions;
        // the loop ends when no extension of that type is left. This also removes one added by an
        // earlier line of the same section.
        for (int j; (j = X509v3_get_ext_by_OBJ(*sk, obj, -1)) >= 0;)
          X509_EXTENSION_free(X509v3_delete_ext(*sk, j));
      }
      // The list receives its own copy at the end, so ext is freed here on failure and below on
      // success.
      if (X509v3_add_ext(sk, ext, -1) == nullptr) {
        X509_EXTENSION_free(ext);
        return 0;
      }
    }
    X509_EXTENSION_free(ext);
  }
  return 1;
}

int X509V3_EXT_add_nconf(CONF* conf, X509V3_CTX* ctx, const char* section, X509* cert) {
  // Without a certificate this is a trial run of the section.
  if (cert == nullptr) return X509V3_EXT_add_nconf_sk(conf, ctx, section, nullptr);
  const int ret = X509V3_EXT_add_nconf_sk(conf, ctx, section, &cert->cert_info.extensions);
  // Done even after a failure, since earlier lines may already have changed the list. The mark
  // keeps a cached encoding from being used for the altered certificate.
  tsrl_x509_mark_modified(cert);
  return ret;
}

int X509V3_EXT_add_conf(TESSREL_LHASH* conf, X509V3_CTX* ctx, const char* section, X509* cert) {
  HashConf c(conf);
  if (c.get() == nullptr) return 0;
  return X509V3_EXT_add_nconf(c.get(), ctx, section, cert);
}

int X509V3_EXT_CRL_add_nconf(CONF* conf, X509V3_CTX* ctx, const char* section, X509_CRL* crl) {
  if (crl == nullptr) return X509V3_EXT_add_nconf_sk(conf, ctx, section, nullptr);
  const int ret = X509V3_EXT_add_nconf_sk(conf, ctx, section, &crl->crl.extensions);
  // As with a certificate, set whatever the result, so that the CRL body is encoded afresh.
  crl->crl.enc.modified = 1;
  return ret;
}

// The request carries its extensions as one attribute: they are built apart and added at once.
int X509V3_EXT_REQ_add_nconf(CONF* conf, X509V3_CTX* ctx, const char* section, X509_REQ* req) {
  // Starts empty, so the replace flag acts only among the lines of this section and not on
  // extensions the request already has.
  TESSREL_STACK* exts = nullptr;
  int ret = X509V3_EXT_add_nconf_sk(conf, ctx, section, req != nullptr ? &exts : nullptr);
  // The request is touched only if every line succeeded and at least one extension came out, so a
  // failed section leaves it as it was.
  if (ret && req != nullptr && TESSREL_sk_num(exts) > 0) ret = X509_REQ_add_extensions(req, exts);
  // The built list stays ours on every path, including after it was added to the request.
  TESSREL_sk_pop_free(exts, [](void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); });
  return ret;
}

int X509V3_EXT_CRL_add_conf(TESSREL_LHASH* conf, X509V3_CTX* ctx, const char* section,
                            X509_CRL* crl) {
  HashConf c(conf);
  if (c.get() == nullptr) return 0;
  return X509V3_EXT_CRL_add_nconf(c.get(), ctx, section, crl);
}

int X509V3_EXT_REQ_add_conf(TESSREL_LHASH* conf, X509V3_CTX* ctx, const char* section,
                            X509_REQ* req) {
  // The wrapper lives until the function returns, and so covers the whole pass over the section.
  HashConf c(conf);
  if (c.get() == nullptr) return 0;
  return X509V3_EXT_REQ_add_nconf(c.get(), ctx, section, req);
}

}  // extern "C"
