// A time-stamping authority configured from its section of a configuration file: each function
// reads one key and applies it to a response context.
#include <cstdlib>
#include <cstring>

#include "crypto/ts/ts_local.h"
#include "tessrel/engine.h"
#include "tessrel/objects.h"
#include "tessrel/pem.h"
#include "tessrel/x509_info.h"

namespace {

using tsrl::ts::Ptr;

// Turns the settings of one configuration section into calls on a response context, and loads the
// certificates and keys those settings name from PEM files. Most setters work alike: an argument
// from the caller wins over the configuration key, a missing required key fails, and a missing
// optional key counts as success. Values are then parsed and handed to the context, with a bad
// value reported under its section and key. TS_CONF_get_tsa_section supplies the section name the
// setters take, so it normally comes first.
constexpr char kEnvSection[] = "tsa";
constexpr char kEnvDefaultTsa[] = "default_tsa";

// Always returns 0, so callers can return it directly. The error data reads like
// "tsa::default_tsa".
int lookup_fail(const char* section, const char* key) {
  return TSRL_FAIL_DATA(0, ERR_LIB_TS, TS_R_CANNOT_FIND_CONFIG_VARIABLE, "%s::%s", section, key);
}

int invalid(const char* section, const char* key) {
  return TSRL_FAIL_DATA(0, ERR_LIB_TS, TS_R_VAR_BAD_VALUE, "%s::%s", section, key);
}

// Frees the list together with its CONF_VALUE items, so the parsing loops below can return early
// without leaking.
struct ConfListFree {
  void operator()(TESSREL_STACK* list) const {
    TESSREL_sk_pop_free(list, [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); });
  }
};
using ConfList = std::unique_ptr<TESSREL_STACK, ConfListFree>;

// The value of an item of a list: its value when it has one, else its name.
const char* item_text(const CONF_VALUE* v) { return v->value != nullptr ? v->value : v->name; }

// The string of an optional key, or null without an error.
const char* optional(const CONF* conf, const char* section, const char* key) {
  // A missing key makes the lookup record an error. Popping to the mark drops that error and keeps
  // those recorded earlier.
  ERR_set_mark();
  const char* value = NCONF_get_string(conf, section, key);
  ERR_pop_to_mark();
  return value;
}

// A key that takes only "yes" or "no"; "yes" adds flag.
int set_yes_no(CONF* conf, const char* section, const char* key, int flag, TS_RESP_CTX* ctx) {
  const char* value = optional(conf, section, key);
  if (value == nullptr) return 1;
  // The comparison is exact, so "YES" or "true" is a bad value. "no" only refrains from adding the
  // flag and does not clear one set earlier.
  if (std::strcmp(value, "yes") == 0)
    TS_RESP_CTX_add_flags(ctx, flag);
  else if (std::strcmp(value, "no") != 0)
    return invalid(section, key);
  return 1;
}

// The string of a key, or null after recording its absence.
const char* required(CONF* conf, const char* section, const char* key) {
  const char* value = NCONF_get_string(conf, section, key);
  if (value == nullptr) lookup_fail(section, key);
  return value;
}

}  // namespace

extern "C" {

X509* TS_CONF_load_cert(const char* file) {
  Ptr<BIO, BIO_free> bio(BIO_new_file(file, "r"));
  // A file that cannot be opened and one without a readable certificate end in the same error. The
  // caller owns the certificate returned.
  X509* x = bio != nullptr ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  return x != nullptr ? x : TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_CANNOT_LOAD_CERT);
}

TESSREL_STACK* TS_CONF_load_certs(const char* file) {
  Ptr<BIO, BIO_free> bio(BIO_new_file(file, "r"));
  if (bio == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_CANNOT_LOAD_CERT);
  // Owns the certificates collected so far, so a failure midway frees them; release() at the end
  // hands the stack to the caller.
  std::unique_ptr<TESSREL_STACK, tsrl::ts::FreeWith<tsrl::ts::free_certs>> certs(
      TESSREL_sk_new_null());
  auto free_infos = [](TESSREL_STACK* s) {
    TESSREL_sk_pop_free(s, [](void* i) { X509_INFO_free(static_cast<X509_INFO*>(i)); });
  };
  std::unique_ptr<TESSREL_STACK, decltype(free_infos)> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr), free_infos);
  if (certs == nullptr || infos == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_CANNOT_LOAD_CERT);
  for (int i = 0; i < TESSREL_sk_num(infos.get()); ++i) {
    auto* info = static_cast<X509_INFO*>(TESSREL_sk_value(infos.get(), i));
    // A PEM file may also hold keys or CRLs, and entries without a certificate are skipped. A file
    // with no certificate at all gives an empty stack, not an error.
    if (info->x509 == nullptr) continue;
    if (TESSREL_sk_push(certs.get(), info->x509) <= 0)
      return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_CANNOT_LOAD_CERT);
    // The stack owns the certificate now. Without clearing the pointer, freeing infos would free
    // it a second time.
    info->x509 = nullptr;
  }
  return certs.release();
}

EVP_PKEY* TS_CONF_load_key(const char* file, const char* pass) {
  Ptr<BIO, BIO_free> bio(BIO_new_file(file, "r"));
  // With no callback given, the PEM reader takes the last argument as the NUL-terminated
  // passphrase, hence the cast. A null pass leaves it to its default prompt.
  EVP_PKEY* key =
      bio != nullptr ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(pass))
                     : nullptr;
  return key != nullptr ? key : TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_CANNOT_LOAD_KEY);
}

// An explicit section is returned unchecked. Otherwise the result is a string owned by conf, so it
// must not be freed and is valid only as long as conf is.
const char* TS_CONF_get_tsa_section(CONF* conf, const char* section) {
  if (section != nullptr) return section;
  const char* value = NCONF_get_string(conf, kEnvSection, kEnvDefaultTsa);
  if (value == nullptr) lookup_fail(kEnvSection, kEnvDefaultTsa);
  return value;
}

int TS_CONF_set_serial(CONF* conf, const char* section, TS_serial_cb cb, TS_RESP_CTX* ctx) {
  char* serial = NCONF_get_string(conf, section, "serial");
  if (serial == nullptr) return lookup_fail(section, "serial");
  // The string goes to the callback as its data pointer and still belongs to conf, so conf has to
  // stay alive while the callback can run.
  TS_RESP_CTX_set_serial_cb(ctx, cb, serial);
  return 1;
}

int TS_CONF_set_default_engine(const char* name) {
  // The built-in implementations need no engine, so this name succeeds without a lookup.
  if (std::strcmp(name, "builtin") == 0) return 1;
  ENGINE* e = ENGINE_by_id(name);
  bool ok = e != nullptr;
  // The result is ignored, so a failure of this control call does not by itself make the function
  // fail.
  if (ok && std::strcmp(name, "chil") == 0) ENGINE_ctrl(e, 100, 1, nullptr, nullptr);
  ok = ok && ENGINE_set_default(e, 0xFFFF) == 1;
  // Releases the reference from ENGINE_by_id on success and failure alike.
  if (e != nullptr) ENGINE_free(e);
  if (!ok) return TSRL_FAIL_DATA(0, ERR_LIB_TS, TS_R_COULD_NOT_SET_ENGINE, "engine:%s", name);
  return 1;
}

int TS_CONF_set_crypto_device(CONF* conf, const char* section, const char* device) {
  // With neither an argument nor a key, the defaults stay as they are and the call succeeds.
  if (device == nullptr && (device = optional(conf, section, "crypto_device")) == nullptr) return 1;
  if (TS_CONF_set_default_engine(device) != 1) return invalid(section, "crypto_device");
  return 1;
}

// The configuration is consulted only when cert is null. If loading fails, the loader's error
// stands and the context is not touched.
int TS_CONF_set_signer_cert(CONF* conf, const char* section, const char* cert, TS_RESP_CTX* ctx) {
  if (cert == nullptr && (cert = required(conf, section, "signer_cert")) == nullptr) return 0;
  Ptr<X509, X509_free> x(TS_CONF_load_cert(cert));
  return x != nullptr && TS_RESP_CTX_set_signer_cert(ctx, x.get()) == 1 ? 1 : 0;
}

int TS_CONF_set_certs(CONF* conf, const char* section, const char* certs, TS_RESP_CTX* ctx) {
  // Extra certificates are optional, but once a file is named, failing to load it is an error.
  if (certs == nullptr && (certs = optional(conf, section, "certs")) == nullptr) return 1;
  std::unique_ptr<TESSREL_STACK, tsrl::ts::FreeWith<tsrl::ts::free_certs>> list(
      TS_CONF_load_certs(certs));
  return list != nullptr && TS_RESP_CTX_set_certs(ctx, list.get()) == 1 ? 1 : 0;
}

int TS_CONF_set_signer_key(CONF* conf, const char* section, const char* key, const char* pass,
                           TS_RESP_CTX* ctx) {
  // The key file may come from the configuration, but the passphrase comes only from the caller.
  if (key == nullptr && (key = required(conf, section, "signer_key")) == nullptr) return 0;
  Ptr<EVP_PKEY, EVP_PKEY_free> pkey(TS_CONF_load_key(key, pass));
  return pkey != nullptr && TS_RESP_CTX_set_signer_key(ctx, pkey.get()) == 1 ? 1 : 0;
}

int TS_CONF_set_signer_digest(CONF* conf, const char* section, const char* md, TS_RESP_CTX* ctx) {
  if (md == nullptr && (md = required(conf, section, "signer_digest")) == nullptr) return 0;
  // Digests returned by name are shared constants, so nothing is freed here.
  const EVP_MD* digest = EVP_get_digestbyname(md);
  if (digest == nullptr) return invalid(section, "signer_digest");
  return TS_RESP_CTX_set_signer_digest(ctx, digest);
}

int TS_CONF_set_def_policy(CONF* conf, const char* section, const char* policy, TS_RESP_CTX* ctx) {
  if (policy == nullptr && (policy = required(conf, section, "default_policy")) == nullptr)
    return 0;
  // The 0 lets the policy be a registered object name as well as dotted numbers such as 1.2.3.4.
  Ptr<ASN1_OBJECT, ASN1_OBJECT_free> obj(OBJ_txt2obj(policy, 0));
  if (obj == nullptr) return invalid(section, "default_policy");
  return TS_RESP_CTX_set_def_policy(ctx, obj.get());
}

int TS_CONF_set_policies(CONF* conf, const char* section, TS_RESP_CTX* ctx) {
  const char* value = optional(conf, section, "other_policies");
  if (value == nullptr) return 1;
  ConfList list(X509V3_parse_list(value));
  if (list == nullptr) return invalid(section, "other_policies");
  for (int i = 0; i < TESSREL_sk_num(list.get()); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(list.get(), i));
    Ptr<ASN1_OBJECT, ASN1_OBJECT_free> obj(OBJ_txt2obj(item_text(v), 0));
    if (obj == nullptr) return invalid(section, "other_policies");
    if (TS_RESP_CTX_add_policy(ctx, obj.get()) != 1) return 0;
  }
  return 1;
}

int TS_CONF_set_digests(CONF* conf, const char* section, TS_RESP_CTX* ctx) {
  const char* value = required(conf, section, "digests");
  if (value == nullptr) return 0;
  ConfList list(X509V3_parse_list(value));
  // Unlike the other policies, the digest list is mandatory and must have at least one entry.
  if (list == nullptr || TESSREL_sk_num(list.get()) == 0) return invalid(section, "digests");
  for (int i = 0; i < TESSREL_sk_num(list.get()); ++i) {
    const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(list.get(), i));
    const EVP_MD* md = EVP_get_digestbyname(item_text(v));
    if (md == nullptr) return invalid(section, "digests");
    if (TS_RESP_CTX_add_md(ctx, md) != 1) return 0;
  }
  return 1;
}

int TS_CONF_set_accuracy(CONF* conf, const char* section, TS_RESP_CTX* ctx) {
  // Holds seconds, milliseconds and microseconds in the order of kNames. For "secs:1,
  // millisecs:500, microsecs:100" it becomes {1, 500, 100}; a part that is not mentioned stays 0,
  // and without the key all three zeros go to the context.
  int parts[3] = {0, 0, 0};
  const char* value = optional(conf, section, "accuracy");
  if (value != nullptr) {
    ConfList list(X509V3_parse_list(value));
    if (list == nullptr) return invalid(section, "accuracy");
    constexpr const char* kNames[] = {"secs", "millisecs", "microsecs"};
    for (int i = 0; i < TESSREL_sk_num(list.get()); ++i) {
      const auto* v = static_cast<const CONF_VALUE*>(TESSREL_sk_value(list.get(), i));
      int which = -1;
      for (int n = 0; n < 3; ++n)
        if (std::strcmp(v->name, kNames[n]) == 0) which = n;
      if (which < 0) return invalid(section, "accuracy");
      // A name without a value leaves its part unchanged, text that is not a number becomes 0, and
      // a repeated name takes the last value given.
      if (v->value != nullptr) parts[which] = std::atoi(v->value);
    }
  }
  // The context refuses millis and micros outside 1..999.
  if (TS_RESP_CTX_set_accuracy(ctx, parts[0], parts[1], parts[2]) != 1)
    return invalid(section, "accuracy");
  return 1;
}

int TS_CONF_set_clock_precision_digits(const CONF* conf, const char* section, TS_RESP_CTX* ctx) {
  long digits = 0;
  ERR_set_mark();
  // A missing key, or any other failure to read the number, counts as 0 digits, and the mark
  // removes the error it caused.
  if (NCONF_get_number_e(conf, section, "clock_precision_digits", &digits) != 1) digits = 0;
  ERR_pop_to_mark();
  // Checked while still signed: -1 would turn into a huge number in the cast below.
  if (digits < 0 || digits > TS_MAX_CLOCK_PRECISION_DIGITS)
    return invalid(section, "clock_precision_digits");
  return TS_RESP_CTX_set_clock_precision_digits(ctx, static_cast<unsigned>(digits));
}

int TS_CONF_set_ordering(CONF* conf, const char* section, TS_RESP_CTX* ctx) {
  return set_yes_no(conf, section, "ordering", TS_ORDERING, ctx);
}

int TS_CONF_set_tsa_name(CONF* conf, const char* section, TS_RESP_CTX* ctx) {
  return set_yes_no(conf, section, "tsa_name", TS_TSA_NAME, ctx);
}

int TS_CONF_set_ess_cert_id_chain(CONF* conf, const char* section, TS_RESP_CTX* ctx) {
  return set_yes_no(conf, section, "ess_cert_id_chain", TS_ESS_CERT_ID_CHAIN, ctx);
}

int TS_CONF_set_ess_cert_id_digest(CONF* conf, const char* section, TS_RESP_CTX* ctx) {
  const char* name = optional(conf, section, "ess_cert_id_alg");
  // Without the key, SHA-256 is used. An unknown name is an error and does not fall back to that
  // default.
  const EVP_MD* md = EVP_get_digestbyname(name != nullptr ? name : "sha256");
  if (md == nullptr) return invalid(section, "ess_cert_id_alg");
  return TS_RESP_CTX_set_ess_cert_id_digest(ctx, md);
}

}  // extern "C"
