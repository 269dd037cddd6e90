// The authority key identifier (RFC 5280 section 4.2.1.1): built from the issuer certificate
// (its subject key identifier, else its issuer name and serial number) under the keyid and
// issuer options, and listed one field per line.
#include <cstddef>
#include <cstring>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509.h"

namespace {

// Builds the extension from configuration options and turns a finished one into name/value pairs
// for display. Building reads the options first, then draws on the issuer certificate and key in
// the context. The key identifier is settled before the issuer name and serial, because the weaker
// form of the issuer option depends on whether an identifier was found. Partly built results hang
// on one owner, so a failure can free them in one place. On the wire the three fields are
// optional, and their tags 0 to 2 tell which are present.
constexpr ASN1_TEMPLATE kAkidFields[] = {
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(AUTHORITY_KEYID, keyid), "keyid",
     ASN1_OCTET_STRING_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 1,
     offsetof(AUTHORITY_KEYID, issuer), "issuer", GENERAL_NAME_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 2, offsetof(AUTHORITY_KEYID, serial), "serial",
     ASN1_INTEGER_it},
};

void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// The issuer names as name/value pairs: a directory name as "DirName" and its one-line form,
// any other name as its printed form.
bool add_names(const GENERAL_NAMES* gens, TESSREL_STACK** list) {
  for (int i = 0; i < TESSREL_sk_num(gens); ++i) {
    const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(gens, i));
    if (gen->type != GEN_DIRNAME) {
      BIO* mem = BIO_new(BIO_s_mem());
      if (mem == nullptr) return false;
      bool ok = GENERAL_NAME_print(mem, gen) > 0;
      const size_t n = BIO_ctrl_pending(mem);
      // BIO_read adds no terminator, so one zeroed byte more than the pending text is allocated:
      // 11 printed characters take 12 bytes.
      tsrl::Owned<char> text(static_cast<char*>(TSRL_zalloc(n + 1)));
      ok = ok && text != nullptr && BIO_read(mem, text.get(), static_cast<int>(n)) >= 0;
      BIO_free(mem);
      // The pair has no name because the printed form carries its own label, as in DNS:host.
      if (!ok || !X509V3_add_value(nullptr, text.get(), list)) return false;
      continue;
    }
    tsrl::Owned<char> line(X509_NAME_oneline(gen->d.directoryName, nullptr, 0));
    if (line == nullptr || !X509V3_add_value("DirName", line.get(), list)) return false;
  }
  return true;
}

// Appends to extlist, or starts a list when that is null. On failure a list started here is freed,
// while the caller's own list is left to the caller with the pairs already added.
TESSREL_STACK* i2v_AUTHORITY_KEYID(X509V3_EXT_METHOD* /*method*/, AUTHORITY_KEYID* akeyid,
                                   TESSREL_STACK* extlist) {
  TESSREL_STACK* list = extlist;
  auto fail = [&](int reason) -> TESSREL_STACK* {
    ERR_raise(ERR_LIB_X509V3, reason);
    if (list != extlist) TESSREL_sk_pop_free(list, conf_free);
    return nullptr;
  };
  if (akeyid->keyid != nullptr) {
    tsrl::Owned<char> hex(TESSREL_buf2hexstr(akeyid->keyid->data, akeyid->keyid->length));
    if (hex == nullptr) return fail(ERR_R_ASN1_LIB);
    // A lone key identifier is listed without a label; with an issuer or serial beside it, it
    // needs one. Bytes AB CD appear as AB:CD alone, or as keyid with the value AB:CD.
    const bool named = akeyid->issuer != nullptr || akeyid->serial != nullptr;
    if (!X509V3_add_value(named ? "keyid" : nullptr, hex.get(), &list)) return fail(ERR_R_X509_LIB);
  }
  if (akeyid->issuer != nullptr && !add_names(akeyid->issuer, &list)) return fail(ERR_R_X509_LIB);
  if (akeyid->serial != nullptr) {
    tsrl::Owned<char> hex(TESSREL_buf2hexstr(akeyid->serial->data, akeyid->serial->length));
    if (hex == nullptr) return fail(ERR_R_ASN1_LIB);
    if (!X509V3_add_value("serial", hex.get(), &list)) return fail(ERR_R_X509_LIB);
  }
  return list;
}

// The issuer certificate's own key identifier, null when it has none (or an empty one).
ASN1_OCTET_STRING* issuer_skid(X509* issuer) {
  // Starting at -1 makes the search include the extension at index 0.
  const int i = X509_get_ext_by_NID(issuer, NID_subjectKeyIdentifier, -1);
  if (i < 0) return nullptr;
  auto* id = static_cast<ASN1_OCTET_STRING*>(X509V3_EXT_d2i(X509_get_ext(issuer, i)));
  // An empty identifier names no key, so it is freed and counts as none, which lets the caller
  // fall back to other means. Otherwise the caller owns the result.
  if (id != nullptr && id->length == 0) {
    ASN1_OCTET_STRING_free(id);
    return nullptr;
  }
  return id;
}

// With keyid and issuer both plain, a certificate signed by another key gets the issuer's key
// identifier if there is one, and the issuer name and serial if not. With issuer:always it gets
// the name and serial in either case. A self-signed certificate with both options plain gets an
// empty structure.
AUTHORITY_KEYID* v2i_AUTHORITY_KEYID(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* ctx,
                                     TESSREL_STACK* values) {
  AUTHORITY_KEYID* akeyid = AUTHORITY_KEYID_new();
  if (akeyid == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  auto fail = [&]() -> AUTHORITY_KEYID* {
    AUTHORITY_KEYID_free(akeyid);
    return nullptr;
  };
  const int n = TESSREL_sk_num(values);
  auto name_of = [&](int i) {
    const char* name = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i))->name;
    return name != nullptr ? name : "";
  };
  // A lone none is answered before the context is looked at, so it works without an issuer
  // certificate.
  if (n == 1 && strcmp(name_of(0), "none") == 0) return akeyid;
  int keyid = 0;   // 1 where it applies, 2 always
  int issuer = 0;  // the same for the issuer name and serial
  for (int i = 0; i < n; ++i) {
    const auto* cnf = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    const char* name = name_of(i);
    if (cnf->value != nullptr && strcmp(cnf->value, "always") != 0) {
      ERR_raise_data(ERR_LIB_X509V3, X509V3_R_UNKNOWN_OPTION, "name=%s option=%s", name,
                     cnf->value);
      return fail();
    }
    int* option = strcmp(name, "keyid") == 0    ? &keyid
                  : strcmp(name, "issuer") == 0 ? &issuer
                                                : nullptr;
    // Zero means the option has not been seen yet. A second keyid therefore falls through to the
    // bad value branch, as does none next to other options.
    if (option != nullptr && *option == 0) {
      *option = cnf->value != nullptr ? 2 : 1;
    } else if (option != nullptr || strcmp(name, "none") == 0) {
      ERR_raise_data(ERR_LIB_X509V3, X509V3_R_BAD_VALUE, "name=%s", name);
      return fail();
    } else {
      ERR_raise_data(ERR_LIB_X509V3, X509V3_R_UNKNOWN_VALUE, "name=%s", name);
      return fail();
    }
  }
  // In test mode the options have now been checked and that is enough. This has to come before the
  // issuer checks, which such a context need not pass.
  if (ctx != nullptr && (ctx->flags & X509V3_CTX_TEST)) return akeyid;
  if (ctx == nullptr) {
    ERR_raise(ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
    return fail();
  }
  X509* cert = ctx->issuer_cert;
  if (cert == nullptr) {
    ERR_raise(ERR_LIB_X509V3, X509V3_R_NO_ISSUER_CERTIFICATE);
    return fail();
  }
  // Compares the pointers, so two separate copies of one certificate do not count as the same.
  const bool same_issuer = ctx->subject_cert == cert;
  bool self_signed = same_issuer;
  // With the issuer's key at hand, the key decides instead of the pointers: the certificate is
  // self-signed if its own public key matches. No subject certificate counts as no match, and a
  // negative result is an error.
  if (ctx->issuer_pkey != nullptr) {
    const int match = ctx->subject_cert != nullptr
                          ? tsrl_x509_key_matches(ctx->subject_cert, ctx->issuer_pkey)
                          : 0;
    if (match < 0) return fail();
    self_signed = match == 1;
  }
  ASN1_OCTET_STRING* ikeyid = nullptr;
  if (keyid == 2 || (keyid == 1 && !self_signed)) {
    // A certificate of the issuer's name that the issuer's key did not sign is another key's.
    if (!(same_issuer && !self_signed)) ikeyid = issuer_skid(cert);
    // Subject and issuer are the same object here and no usable identifier was found, so one is
    // computed from the issuer key itself.
    if (ikeyid == nullptr && same_issuer && ctx->issuer_pkey != nullptr) {
      X509_PUBKEY* pubkey = nullptr;
      if (X509_PUBKEY_set(&pubkey, ctx->issuer_pkey)) ikeyid = tsrl_x509_pubkey_hash(pubkey);
      X509_PUBKEY_free(pubkey);
    }
    if (keyid == 2 && ikeyid == nullptr) {
      ERR_raise(ERR_LIB_X509V3, X509V3_R_UNABLE_TO_GET_ISSUER_KEYID);
      return fail();
    }
  }
  // From here akeyid owns the identifier, and fail frees it along with the rest.
  akeyid->keyid = ikeyid;
  if (issuer == 2 || (issuer == 1 && !self_signed && ikeyid == nullptr)) {
    // The pair identifies the issuer certificate by who issued it, not by its subject. If R issued
    // CA with serial 7 and CA issues a leaf, the leaf gets the name R and serial 7.
    X509_NAME* isname = X509_NAME_dup(X509_get_issuer_name(cert));
    akeyid->serial = ASN1_INTEGER_dup(X509_get_serialNumber(cert));
    if (isname == nullptr || akeyid->serial == nullptr) {
      X509_NAME_free(isname);
      ERR_raise(ERR_LIB_X509V3, X509V3_R_UNABLE_TO_GET_ISSUER_DETAILS);
      return fail();
    }
    GENERAL_NAME* gen = GENERAL_NAME_new();
    akeyid->issuer = GENERAL_NAMES_new();
    if (gen == nullptr || akeyid->issuer == nullptr) {
      X509_NAME_free(isname);
      GENERAL_NAME_free(gen);
      ERR_raise(ERR_LIB_X509V3, ERR_R_ASN1_LIB);
      return fail();
    }
    // gen takes over isname here, so a failed push frees gen alone; before this point the two are
    // freed separately.
    GENERAL_NAME_set0_value(gen, GEN_DIRNAME, isname);
    if (!TESSREL_sk_push(akeyid->issuer, gen)) {
      GENERAL_NAME_free(gen);
      ERR_raise(ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
      return fail();
    }
  }
  return akeyid;
}

}  // namespace

extern "C" const ASN1_ITEM* AUTHORITY_KEYID_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,     V_ASN1_SEQUENCE,  kAkidFields, 3, nullptr,
      sizeof(AUTHORITY_KEYID), "AUTHORITY_KEYID"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(AUTHORITY_KEYID)

constexpr X509V3_EXT_METHOD tsrl_v3_akey_id = tsrl::v3::item_method(
    NID_authorityKeyIdentifier, X509V3_EXT_MULTILINE, AUTHORITY_KEYID_it,
    {.i2v = tsrl::v3::i2v<i2v_AUTHORITY_KEYID>, .v2i = tsrl::v3::v2i<v2i_AUTHORITY_KEYID>});
