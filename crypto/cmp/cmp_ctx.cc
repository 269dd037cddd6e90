// The CMP context: its life cycle, options, setters and getters, with the OCTET STRING helpers
// the setters rest on.
#include <algorithm>
#include <cstring>

#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/stack.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Raises the error and yields 0, the failure result of the int setters. Functions that fail with
// null or -1 raise the same reason themselves, because TSRL_FAIL returns its first argument.
int null_arg() { return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT); }

// Frees a list together with its elements. sk_free_as wraps the typed Free so that it can serve as
// the element callback of TESSREL_sk_pop_free.
template <typename T, void (*Free)(T*)>
void free_list(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, tsrl::sk_free_as<T, Free>);
}
using tsrl::cmp::free_certs;
using tsrl::cmp::free_itavs;
using tsrl::cmp::free_texts;

// A shared secret is wiped before it goes.
void free_secret(ASN1_OCTET_STRING* secret) {
  // Handled here because the data and length of the string are read for wiping before the free
  // call is reached.
  if (secret == nullptr) return;
  TESSREL_cleanse(const_cast<unsigned char*>(ASN1_STRING_get0_data(secret)),
                  static_cast<size_t>(ASN1_STRING_length(secret)));
  ASN1_OCTET_STRING_free(secret);
}

// Stores a copy of text (null clears); the old one goes only after the copy.
int set1_string(TSRL_CMP_CTX* ctx, char* tsrl_cmp_ctx_st::*member, const char* text) {
  if (ctx == nullptr) return null_arg();
  char** field = &(ctx->*member);
  char* copy = nullptr;
  // Copying first means a failed allocation leaves the old string in place, and text may even
  // point into the string now stored in the field.
  if (text != nullptr && (copy = TSRL_strdup(text)) == nullptr) return 0;
  TSRL_free(*field);
  *field = copy;
  return 1;
}

// Stores a copy made by Dup (null clears); the old one goes only after the copy.
template <typename T, T* (*Dup)(const T*), void (*Free)(T*)>
int set1_copy(TSRL_CMP_CTX* ctx, T* tsrl_cmp_ctx_st::*member, const T* value) {
  if (ctx == nullptr) return null_arg();
  T** field = &(ctx->*member);
  T* copy = nullptr;
  // On a failed Dup the field still holds its old value. value may also be the very object the
  // context holds, since it is duplicated before Free runs.
  if (value != nullptr && (copy = Dup(value)) == nullptr) return 0;
  Free(*field);
  *field = copy;
  return 1;
}

// Holds a reference of cert, its extensions cached first (null releases the current one).
int set1_cert(TSRL_CMP_CTX* ctx, X509* tsrl_cmp_ctx_st::*member, X509* cert) {
  if (ctx == nullptr) return null_arg();
  X509** field = &(ctx->*member);
  if (cert != nullptr) {
    // Purpose -1 asks for no particular use: the call only makes the library parse and cache the
    // extensions, so a certificate whose extensions can't be parsed is turned away before the
    // context refers to it.
    if (X509_check_purpose(cert, -1, 0) <= 0)
      return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_POTENTIALLY_INVALID_CERTIFICATE);
    if (!X509_up_ref(cert)) return 0;
  }
  // The new reference is taken before the old one is dropped. If cert is the certificate already
  // stored and the context holds its last reference, the opposite order would destroy it.
  X509_free(*field);
  *field = cert;
  return 1;
}

// Replaces the list by a new one holding a reference to each of certs; null leaves it absent.
int set1_cert_list(TSRL_CMP_CTX* ctx, TESSREL_STACK* tsrl_cmp_ctx_st::*member,
                   TESSREL_STACK* certs) {
  if (ctx == nullptr) return null_arg();
  TESSREL_STACK** field = &(ctx->*member);
  // The field is nulled as soon as its list is gone, so a failure in X509_chain_up_ref leaves an
  // absent list and not a dangling pointer for TSRL_CMP_CTX_free.
  free_certs(*field);
  *field = nullptr;
  if (certs == nullptr) return 1;
  return (*field = X509_chain_up_ref(certs)) != nullptr;
}

// The caller owns the returned list and its references, and must free both. Null has two meanings:
// for a null context an error is raised, while for an absent list nothing is raised.
TESSREL_STACK* get1_cert_list(const TSRL_CMP_CTX* ctx, TESSREL_STACK* tsrl_cmp_ctx_st::*member) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  TESSREL_STACK* field = ctx->*member;
  if (field == nullptr) return nullptr;
  return X509_chain_up_ref(field);
}

// The digest named by nid, fetched under the context's library context and property query.
EVP_MD* fetch_digest(const TSRL_CMP_CTX* ctx, int nid) {
  // A nid without a short name and a digest that no provider offers both end as the same
  // unsupported algorithm error. On success the caller owns the fetched method and must release it
  // with EVP_MD_free.
  const char* name = OBJ_nid2sn(nid);
  EVP_MD* md = name != nullptr ? EVP_MD_fetch(ctx->libctx, name, ctx->propq) : nullptr;
  if (md == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_UNSUPPORTED_ALGORITHM);
  return md;
}

int has_san(const TESSREL_STACK* exts) {
  // The lookup gives the index of the extension, or a negative number when there is none. Index 0
  // is a hit, hence >= 0. An absent list counts as having no subjectAltName.
  return exts != nullptr && X509v3_get_ext_by_NID(exts, NID_subjectAltName, -1) >= 0;
}

// Closes a connection left open, as a success to the HTTP layer.
void close_http(TSRL_CMP_CTX* ctx) {
  if (ctx->http_conn == nullptr) return;
  TSRL_HTTP_close(ctx->http_conn, 1);
  tsrl_cmp_log(DEBUG, ctx, "disconnected from CMP server");
  // Nulling the pointer makes a second call do nothing, as when TSRL_CMP_CTX_reinit is followed by
  // TSRL_CMP_CTX_free.
  ctx->http_conn = nullptr;
}

// The option table: number, field, lowest and highest accepted value (-1: no upper bound).
struct Option {
  int number;
  // Null marks an option that holds a digest method and not an int. Such an option goes through
  // fetch_digest and digest_field, and its value is a nid.
  int tsrl_cmp_ctx_st::*field;
  int low;
  // The bound itself is accepted: with high 10, a value of 10 passes and 11 is refused.
  int high;
};
// Only high is compared with this marker. The -1 in the low column of the revocation reason is a
// real bound, which lets that option be set back to -1.
constexpr int kNoLimit = -1;
constexpr Option kOptions[] = {
    {TSRL_CMP_OPT_LOG_VERBOSITY, &tsrl_cmp_ctx_st::log_verbosity, 0, TSRL_CMP_LOG_MAX},
    {TSRL_CMP_OPT_KEEP_ALIVE, &tsrl_cmp_ctx_st::keep_alive, 0, kNoLimit},
    {TSRL_CMP_OPT_MSG_TIMEOUT, &tsrl_cmp_ctx_st::msg_timeout, 0, kNoLimit},
    {TSRL_CMP_OPT_TOTAL_TIMEOUT, &tsrl_cmp_ctx_st::total_timeout, 0, kNoLimit},
    {TSRL_CMP_OPT_USE_TLS, &tsrl_cmp_ctx_st::use_tls, 0, kNoLimit},
    {TSRL_CMP_OPT_VALIDITY_DAYS, &tsrl_cmp_ctx_st::validity_days, 0, kNoLimit},
    {TSRL_CMP_OPT_SAN_NODEFAULT, &tsrl_cmp_ctx_st::san_nodefault, 0, kNoLimit},
    {TSRL_CMP_OPT_SAN_CRITICAL, &tsrl_cmp_ctx_st::san_critical, 0, kNoLimit},
    {TSRL_CMP_OPT_POLICIES_CRITICAL, &tsrl_cmp_ctx_st::policies_critical, 0, kNoLimit},
    {TSRL_CMP_OPT_POPO_METHOD, &tsrl_cmp_ctx_st::popo_method, TSRL_CRMF_POPO_NONE,
     TSRL_CRMF_POPO_KEYAGREEMENT},
    {TSRL_CMP_OPT_IMPLICIT_CONFIRM, &tsrl_cmp_ctx_st::implicit_confirm, 0, kNoLimit},
    {TSRL_CMP_OPT_DISABLE_CONFIRM, &tsrl_cmp_ctx_st::disable_confirm, 0, kNoLimit},
    {TSRL_CMP_OPT_REVOCATION_REASON, &tsrl_cmp_ctx_st::revocation_reason, -1, 10},
    {TSRL_CMP_OPT_UNPROTECTED_SEND, &tsrl_cmp_ctx_st::unprotected_send, 0, kNoLimit},
    {TSRL_CMP_OPT_UNPROTECTED_ERRORS, &tsrl_cmp_ctx_st::unprotected_errors, 0, kNoLimit},
    {TSRL_CMP_OPT_OWF_NID, nullptr, 0, kNoLimit},
    {TSRL_CMP_OPT_MAC_NID, &tsrl_cmp_ctx_st::pbm_mac, 0, kNoLimit},
    {TSRL_CMP_OPT_DIGEST_NID, nullptr, 0, kNoLimit},
    {TSRL_CMP_OPT_IGNORE_KEYUSAGE, &tsrl_cmp_ctx_st::ignore_keyusage, 0, kNoLimit},
    {TSRL_CMP_OPT_TRUST_IP_EXTRACERTS, &tsrl_cmp_ctx_st::trust_ip_extra_certs, 0, kNoLimit},
    {TSRL_CMP_OPT_NO_CACHE_EXTRACERTS, &tsrl_cmp_ctx_st::no_cache_extra_certs, 0, kNoLimit},
};

// Searches the table in order and returns a pointer into it, which stays valid for the whole run.
// Null means the option number is unknown.
const Option* find_option(int number) {
  for (const Option& o : kOptions)
    if (o.number == number) return &o;
  return nullptr;
}

// The digest method field of options 32 and 34.
EVP_MD* tsrl_cmp_ctx_st::*digest_field(int number) {
  // Meant for options whose table field is null. Any number other than TSRL_CMP_OPT_OWF_NID
  // selects digest, so a new digest option in the table needs its own case here.
  return number == TSRL_CMP_OPT_OWF_NID ? &tsrl_cmp_ctx_st::pbm_owf : &tsrl_cmp_ctx_st::digest;
}

}  // namespace

// Replaces *target by a copy of src, and a null src clears it. When the copy fails, *target is
// unchanged. The caller keeps ownership of src.
int tsrl_cmp_asn1_octet_string_set1(ASN1_OCTET_STRING** target, const ASN1_OCTET_STRING* src) {
  if (target == nullptr) return null_arg();
  // Setting a value to itself, or null over null, succeeds at once without a copy, so pointers to
  // the stored string remain valid.
  if (*target == src) return 1;
  ASN1_OCTET_STRING* copy = nullptr;
  if (src != nullptr && (copy = ASN1_OCTET_STRING_dup(src)) == nullptr) return 0;
  ASN1_OCTET_STRING_free(*target);
  *target = copy;
  return 1;
}

// Null bytes clear *target whatever len is, while non-null bytes with len 0 store a string that is
// present but empty. The new string is complete before the old one is freed, so a failure changes
// nothing and bytes may point into the old value.
int tsrl_cmp_asn1_octet_string_set1_bytes(ASN1_OCTET_STRING** target, const unsigned char* bytes,
                                          int len) {
  if (target == nullptr) return null_arg();
  ASN1_OCTET_STRING* value = nullptr;
  if (bytes != nullptr) {
    if ((value = ASN1_OCTET_STRING_new()) == nullptr) return 0;
    if (!ASN1_OCTET_STRING_set(value, bytes, len)) {
      ASN1_OCTET_STRING_free(value);
      return 0;
    }
  }
  ASN1_OCTET_STRING_free(*target);
  *target = value;
  return 1;
}

// Builds a context with its defaults, or returns null with nothing left allocated. libctx is only
// borrowed: TSRL_CMP_CTX_free does not release it, so it must outlive the context. propq is
// copied.
extern "C" TSRL_CMP_CTX* TSRL_CMP_CTX_new(TSRL_LIB_CTX* libctx, const char* propq) {
  // Zeroed memory matters here: fields not yet set are null, which lets TSRL_CMP_CTX_free run on a
  // half-built context.
  auto* ctx = static_cast<TSRL_CMP_CTX*>(TSRL_zalloc(sizeof(TSRL_CMP_CTX)));
  if (ctx == nullptr) return nullptr;
  // Each early return below runs this guard, so the failure paths need no clean-up of their own.
  auto free_ctx = tsrl::scope_exit([&] { TSRL_CMP_CTX_free(ctx); });
  ctx->libctx = libctx;
  // libctx and propq have to be in place before the digests are fetched, because fetch_digest
  // reads both from the context.
  if (propq != nullptr && (ctx->propq = TSRL_strdup(propq)) == nullptr) return nullptr;
  ctx->log_verbosity = TSRL_CMP_LOG_INFO;
  // -1 stands for no status received yet; TSRL_CMP_CTX_reinit restores it, as it does for
  // failInfoCode.
  ctx->status = -1;
  ctx->failInfoCode = -1;
  ctx->keep_alive = 1;
  // This default lies below the lowest value the option table accepts, 0, so once the timeout has
  // been set, TSRL_CMP_CTX_set_option can't bring -1 back. The same holds for use_tls.
  ctx->msg_timeout = -1;
  ctx->use_tls = -1;
  // A new context starts with an empty list, not a null one. The field can become null later, when
  // TSRL_CMP_CTX_set1_untrusted is given null or an empty list.
  if ((ctx->untrusted = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_CRYPTO_LIB);
  ctx->pbm_salt_len = 16;
  if ((ctx->pbm_owf = fetch_digest(ctx, NID_SHA256)) == nullptr) return nullptr;
  ctx->pbm_iterations = 500;
  ctx->pbm_mac = NID_HMAC_SHA1;
  if ((ctx->digest = fetch_digest(ctx, NID_SHA256)) == nullptr) return nullptr;
  ctx->popo_method = TSRL_CRMF_POPO_SIGNATURE;
  ctx->revocation_reason = -1;
  // Disarms the guard. This must come after the last step that can fail, and without it the caller
  // would receive a freed context.
  free_ctx.release();
  return ctx;
}

// Releases what the context owns. libctx, the callbacks and their arguments are borrowed and left
// alone. A field added to the context that owns memory needs its release here, and also in
// TSRL_CMP_CTX_reinit if it belongs to one transaction.
extern "C" void TSRL_CMP_CTX_free(TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return;
  // Comes first because closing writes a log message through the context, which must still be
  // whole at that point.
  close_http(ctx);
  TSRL_free(ctx->propq);
  TSRL_free(ctx->serverPath);
  TSRL_free(ctx->server);
  TSRL_free(ctx->proxy);
  TSRL_free(ctx->no_proxy);
  X509_free(ctx->srvCert);
  X509_free(ctx->validatedSrvCert);
  X509_STORE_free(ctx->validatedSrvCert_anchors);
  X509_NAME_free(ctx->expected_sender);
  X509_STORE_free(ctx->trustedStore);
  free_certs(ctx->untrusted);
  X509_free(ctx->cert);
  free_certs(ctx->chain);
  EVP_PKEY_free(ctx->pkey);
  ASN1_OCTET_STRING_free(ctx->referenceValue);
  // The secret goes through free_secret and not the plain string free, so that its bytes are
  // overwritten before the memory is given back.
  free_secret(ctx->secretValue);
  EVP_MD_free(ctx->pbm_owf);
  X509_NAME_free(ctx->recipient);
  EVP_MD_free(ctx->digest);
  ASN1_OCTET_STRING_free(ctx->transactionID);
  ASN1_OCTET_STRING_free(ctx->senderNonce);
  ASN1_OCTET_STRING_free(ctx->recipNonce);
  ASN1_OCTET_STRING_free(ctx->first_senderNonce);
  free_itavs(ctx->geninfo_ITAVs);
  free_certs(ctx->extraCertsOut);
  EVP_PKEY_free(ctx->newPkey);
  X509_NAME_free(ctx->issuer);
  ASN1_INTEGER_free(ctx->serialNumber);
  X509_NAME_free(ctx->subjectName);
  free_list<GENERAL_NAME, GENERAL_NAME_free>(ctx->subjectAltNames);
  free_list<X509_EXTENSION, X509_EXTENSION_free>(ctx->reqExtensions);
  free_list<POLICYINFO, POLICYINFO_free>(ctx->policies);
  X509_free(ctx->oldCert);
  X509_REQ_free(ctx->p10CSR);
  free_itavs(ctx->genm_ITAVs);
  free_texts(ctx->statusString);
  X509_free(ctx->newCert);
  free_certs(ctx->newChain);
  free_certs(ctx->caPubs);
  free_certs(ctx->extraCertsIn);
  TSRL_free(ctx);
}

// Prepares the context for another transaction: the connection, the status, the received results,
// the nonces and the transaction ID are dropped. Configuration stays, including keys, own
// certificates, trust settings, options and the geninfo list.
extern "C" int TSRL_CMP_CTX_reinit(TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return null_arg();
  close_http(ctx);
  ctx->status = -1;
  ctx->failInfoCode = -1;
  free_itavs(ctx->genm_ITAVs);
  ctx->genm_ITAVs = nullptr;
  // Passing null makes each setter release its value without allocating. Clearing validatedSrvCert
  // also drops the trust anchors stored with it. The chain stops at the first setter that returns
  // 0.
  return tsrl_cmp_ctx_set0_statusString(ctx, nullptr) && tsrl_cmp_ctx_set0_newCert(ctx, nullptr) &&
         tsrl_cmp_ctx_set1_newChain(ctx, nullptr) && tsrl_cmp_ctx_set1_caPubs(ctx, nullptr) &&
         tsrl_cmp_ctx_set1_extraCertsIn(ctx, nullptr) &&
         tsrl_cmp_ctx_set1_validatedSrvCert(ctx, nullptr) &&
         tsrl_cmp_asn1_octet_string_set1(&ctx->first_senderNonce, nullptr) &&
         TSRL_CMP_CTX_set1_transactionID(ctx, nullptr) &&
         TSRL_CMP_CTX_set1_senderNonce(ctx, nullptr) && tsrl_cmp_ctx_set1_recipNonce(ctx, nullptr);
}

extern "C" TSRL_LIB_CTX* TSRL_CMP_CTX_get0_libctx(const TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return ctx->libctx;
}

extern "C" const char* TSRL_CMP_CTX_get0_propq(const TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return ctx->propq;
}

// Options.

extern "C" int TSRL_CMP_CTX_set_option(TSRL_CMP_CTX* ctx, int opt, int val) {
  if (ctx == nullptr) return null_arg();
  const Option* o = find_option(opt);
  // An unknown option is given a lower bound of 0, so the range check comes before the check for
  // existence: an unknown number with value -1 reports a value too small, and with value 5 an
  // invalid option.
  const int low = o != nullptr ? o->low : 0;
  if (val < low) return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_VALUE_TOO_SMALL);
  if (o == nullptr) return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_INVALID_OPTION);
  // A revocation reason of 11 is refused here since its high is 10, whereas a msg_timeout of 11
  // passes because its high is kNoLimit.
  if (o->high != kNoLimit && val > o->high) return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_VALUE_TOO_LARGE);
  if (o->field == nullptr) {
    // The new digest is fetched before the old one is released, so an unsupported nid leaves the
    // option as it was.
    EVP_MD* md = fetch_digest(ctx, val);
    if (md == nullptr) return 0;
    EVP_MD*& field = ctx->*digest_field(opt);
    EVP_MD_free(field);
    field = md;
    return 1;
  }
  // The int is stored as given. For TSRL_CMP_OPT_MAC_NID this means that only the range is checked
  // here, not whether the nid names a usable algorithm.
  ctx->*(o->field) = val;
  return 1;
}

extern "C" int TSRL_CMP_CTX_get_option(const TSRL_CMP_CTX* ctx, int opt) {
  // -1 reports failure but is also a legitimate value, for example the default of
  // revocation_reason or msg_timeout. A caller that must tell them apart has to look at the error
  // queue.
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  const Option* o = find_option(opt);
  if (o == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMP, CMP_R_INVALID_OPTION);
  // Gives back the nid of the method, so a digest option reads in the same form in which it is
  // set: after setting NID_SHA256 the result is NID_SHA256.
  if (o->field == nullptr) return EVP_MD_get_type(ctx->*digest_field(opt));
  return ctx->*(o->field);
}

// Plain values.

#define TSRL_CMP_CTX_PLAIN_SETTER(name, type, field)              \
  extern "C" int TSRL_CMP_CTX_##name(TSRL_CMP_CTX* ctx, type v) { \
    if (ctx == nullptr) return null_arg();                        \
    ctx->field = v;                                               \
    return 1;                                                     \
  }
// Null is returned both for a null context and for an argument that was never set; only the first
// raises an error.
#define TSRL_CMP_CTX_ARG_GETTER(name, field)                                         \
  extern "C" void* TSRL_CMP_CTX_##name(const TSRL_CMP_CTX* ctx) {                    \
    if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT); \
    return ctx->field;                                                               \
  }

// Callbacks and their arguments are stored as bare pointers. The context neither copies nor frees
// them, so each argument must stay valid for as long as its callback may be called.
TSRL_CMP_CTX_PLAIN_SETTER(set_log_cb, TSRL_CMP_log_cb_t, log_cb)
TSRL_CMP_CTX_PLAIN_SETTER(set_serverPort, int, serverPort)
TSRL_CMP_CTX_PLAIN_SETTER(set_http_cb, TSRL_HTTP_bio_cb_t, http_cb)
TSRL_CMP_CTX_PLAIN_SETTER(set_http_cb_arg, void*, http_cb_arg)
TSRL_CMP_CTX_PLAIN_SETTER(set_transfer_cb, TSRL_CMP_transfer_cb_t, transfer_cb)
TSRL_CMP_CTX_PLAIN_SETTER(set_transfer_cb_arg, void*, transfer_cb_arg)
TSRL_CMP_CTX_PLAIN_SETTER(set_certConf_cb, TSRL_CMP_certConf_cb_t, certConf_cb)
TSRL_CMP_CTX_PLAIN_SETTER(set_certConf_cb_arg, void*, certConf_cb_arg)
TSRL_CMP_CTX_ARG_GETTER(get_http_cb_arg, http_cb_arg)
TSRL_CMP_CTX_ARG_GETTER(get_transfer_cb_arg, transfer_cb_arg)
TSRL_CMP_CTX_ARG_GETTER(get_certConf_cb_arg, certConf_cb_arg)

#undef TSRL_CMP_CTX_PLAIN_SETTER
#undef TSRL_CMP_CTX_ARG_GETTER

// Strings.

extern "C" int TSRL_CMP_CTX_set1_serverPath(TSRL_CMP_CTX* ctx, const char* path) {
  return set1_string(ctx, &tsrl_cmp_ctx_st::serverPath, path);
}
extern "C" int TSRL_CMP_CTX_set1_server(TSRL_CMP_CTX* ctx, const char* address) {
  return set1_string(ctx, &tsrl_cmp_ctx_st::server, address);
}
extern "C" int TSRL_CMP_CTX_set1_proxy(TSRL_CMP_CTX* ctx, const char* name) {
  return set1_string(ctx, &tsrl_cmp_ctx_st::proxy, name);
}
extern "C" int TSRL_CMP_CTX_set1_no_proxy(TSRL_CMP_CTX* ctx, const char* names) {
  return set1_string(ctx, &tsrl_cmp_ctx_st::no_proxy, names);
}

// Certificates and keys.

extern "C" int TSRL_CMP_CTX_set1_srvCert(TSRL_CMP_CTX* ctx, X509* cert) {
  return set1_cert(ctx, &tsrl_cmp_ctx_st::srvCert, cert);
}
// The chain kept for the old signer certificate no longer belongs: it is built again for the new
// one when a message is next signed.
extern "C" int TSRL_CMP_CTX_set1_cert(TSRL_CMP_CTX* ctx, X509* cert) {
  // When the new certificate is refused, the function stops here and the old certificate keeps its
  // chain, so the two still match.
  if (set1_cert(ctx, &tsrl_cmp_ctx_st::cert, cert) != 1) return 0;
  free_certs(ctx->chain);
  ctx->chain = nullptr;
  return 1;
}
extern "C" int TSRL_CMP_CTX_set1_oldCert(TSRL_CMP_CTX* ctx, X509* cert) {
  return set1_cert(ctx, &tsrl_cmp_ctx_st::oldCert, cert);
}
// Moves the received certificates out of untrusted into a new list, with their references, so the
// caller owns both. They are the first untrusted_received entries of the list, and what follows
// them stays. Null means an allocation failed and nothing was moved.
TESSREL_STACK* tsrl_cmp_ctx_take_received_untrusted(TSRL_CMP_CTX* ctx) {
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  if (certs == nullptr) return nullptr;
  // The list may have been changed through its get0 pointer.
  const int n = std::min(ctx->untrusted_received, TESSREL_sk_num(ctx->untrusted));
  // Reserving all the room before the first move keeps the step whole: no push below has to
  // allocate after a certificate has already left untrusted.
  if (n > 0 && !TESSREL_sk_reserve(certs, n)) {
    TESSREL_sk_free(certs);
    return nullptr;
  }
  // Taking from the front and adding at the end keeps the order: with [a, b, x] and two received,
  // the result is [a, b] and untrusted is left with [x].
  for (int i = 0; i < n; ++i) TESSREL_sk_push(certs, TESSREL_sk_shift(ctx->untrusted));
  ctx->untrusted_received = 0;
  return certs;
}

// Frees up to n certificates from the front of untrusted. With three received in a list of five
// and n = 2, the first two go, three entries remain and the count falls to 1.
void tsrl_cmp_ctx_drop_received_untrusted(TSRL_CMP_CTX* ctx, int n) {
  n = std::min({n, ctx->untrusted_received, TESSREL_sk_num(ctx->untrusted)});
  for (int i = 0; i < n; ++i) X509_free(static_cast<X509*>(TESSREL_sk_shift(ctx->untrusted)));
  // n can be negative after the minimum, for instance when the caller passes -1. Without the clamp
  // to 0, the subtraction would then raise the count.
  ctx->untrusted_received -= std::max(n, 0);
}

// Takes certs over and frees the list, so the caller must not use it afterwards. A certificate
// that can't be put back is released and not counted, which keeps untrusted_received equal to the
// number really returned.
void tsrl_cmp_ctx_put_back_received_untrusted(TSRL_CMP_CTX* ctx, TESSREL_STACK* certs) {
  // Working from the last to the first restores the order: putting [a, b] before [x] first gives
  // [b, x], then [a, b, x]. The received certificates are thus at the front again, where the
  // functions above expect them.
  for (int i = TESSREL_sk_num(certs) - 1; i >= 0; --i) {
    auto* cert = static_cast<X509*>(TESSREL_sk_pop(certs));
    if (ctx->untrusted != nullptr && TESSREL_sk_unshift(ctx->untrusted, cert) > 0)
      ++ctx->untrusted_received;
    else
      X509_free(cert);
  }
  TESSREL_sk_free(certs);
}

int tsrl_cmp_ctx_set1_validatedSrvCert(TSRL_CMP_CTX* ctx, X509* cert) {
  if (set1_cert(ctx, &tsrl_cmp_ctx_st::validatedSrvCert, cert) != 1) return 0;
  // The anchors belong to the certificate validated with them, so a change of certificate discards
  // them. Code that stores both must set the certificate first and the anchors second. The anchors
  // setter doesn't check ctx, but set1_cert has already refused null.
  tsrl_cmp_ctx_set0_validatedSrvCert_anchors(ctx, nullptr);
  return 1;
}
void tsrl_cmp_ctx_set0_validatedSrvCert_anchors(TSRL_CMP_CTX* ctx, X509_STORE* anchors) {
  X509_STORE_free(ctx->validatedSrvCert_anchors);
  ctx->validatedSrvCert_anchors = anchors;
}

extern "C" int TSRL_CMP_CTX_set1_pkey(TSRL_CMP_CTX* ctx, EVP_PKEY* pkey) {
  if (ctx == nullptr) return null_arg();
  // The reference is taken before the old key is released, so setting the key already held is
  // harmless, and a failure leaves the old key in place.
  if (pkey != nullptr && !EVP_PKEY_up_ref(pkey)) return 0;
  EVP_PKEY_free(ctx->pkey);
  ctx->pkey = pkey;
  return 1;
}

// On success the caller's reference passes to the context, so the caller must not free it. priv
// records whether the key may be handed out as a private key, and TSRL_CMP_CTX_get0_newPkey obeys
// it.
extern "C" int TSRL_CMP_CTX_set0_newPkey(TSRL_CMP_CTX* ctx, int priv, EVP_PKEY* pkey) {
  if (ctx == nullptr) return null_arg();
  EVP_PKEY_free(ctx->newPkey);
  ctx->newPkey = pkey;
  ctx->newPkey_priv = priv;
  return 1;
}

extern "C" EVP_PKEY* TSRL_CMP_CTX_get0_newPkey(const TSRL_CMP_CTX* ctx, int priv) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  // A new key set with priv 0 answers a request for a private key with null. There is no fall back
  // to pkey, which would pair the request with a different key, and no error is raised.
  if (ctx->newPkey != nullptr) return priv && !ctx->newPkey_priv ? nullptr : ctx->newPkey;
  // A CSR carries only a public key, so a request for the private one gives null here, even if
  // pkey is set.
  if (ctx->p10CSR != nullptr) return priv ? nullptr : X509_REQ_get0_pubkey(ctx->p10CSR);
  return ctx->pkey;
}

// Picks the public key to be certified from the first source present: new key, CSR, old
// certificate, own certificate, then pkey. Unlike TSRL_CMP_CTX_get0_newPkey it also looks at the
// certificates. The result is borrowed, and a null context gives null without raising an error.
EVP_PKEY* tsrl_cmp_ctx_get0_newPubkey(const TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return nullptr;
  if (ctx->newPkey != nullptr) return ctx->newPkey;
  if (ctx->p10CSR != nullptr) return X509_REQ_get0_pubkey(ctx->p10CSR);
  if (ctx->oldCert != nullptr) return X509_get0_pubkey(ctx->oldCert);
  if (ctx->cert != nullptr) return X509_get0_pubkey(ctx->cert);
  return ctx->pkey;
}

extern "C" int TSRL_CMP_CTX_set1_referenceValue(TSRL_CMP_CTX* ctx, const unsigned char* ref,
                                                int len) {
  if (ctx == nullptr) return null_arg();
  return tsrl_cmp_asn1_octet_string_set1_bytes(&ctx->referenceValue, ref, len);
}

extern "C" int TSRL_CMP_CTX_set1_secretValue(TSRL_CMP_CTX* ctx, const unsigned char* sec, int len) {
  if (ctx == nullptr) return null_arg();
  ASN1_OCTET_STRING* value = nullptr;
  // The value is built in a local because the helper releases a previous target with a plain free.
  // Storing straight into secretValue would let the old secret go without being wiped.
  if (!tsrl_cmp_asn1_octet_string_set1_bytes(&value, sec, len)) return 0;
  free_secret(ctx->secretValue);
  ctx->secretValue = value;
  return 1;
}

// Trust.

extern "C" int TSRL_CMP_CTX_set0_trustedStore(TSRL_CMP_CTX* ctx, X509_STORE* store) {
  if (ctx == nullptr) return null_arg();
  // The store's reference moves to the context with the call. Null is accepted and leaves the
  // context without a trusted store.
  X509_STORE_free(ctx->trustedStore);
  ctx->trustedStore = store;
  return 1;
}

extern "C" X509_STORE* TSRL_CMP_CTX_get0_trustedStore(const TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return ctx->trustedStore;
}

extern "C" int TSRL_CMP_CTX_set1_untrusted(TSRL_CMP_CTX* ctx, TESSREL_STACK* certs) {
  if (ctx == nullptr) return null_arg();
  TESSREL_STACK* list = nullptr;
  // Null and an empty list both end with untrusted set to null. Otherwise a new list is filled
  // with its own references and without duplicates.
  if (certs != nullptr && TESSREL_sk_num(certs) > 0) {
    if ((list = TESSREL_sk_new_null()) == nullptr ||
        !X509_add_certs(list, certs, X509_ADD_FLAG_UP_REF | X509_ADD_FLAG_NO_DUP)) {
      free_certs(list);
      return 0;
    }
  }
  // The old list goes only once the new one is complete, so certs may be the context's own list
  // obtained through TSRL_CMP_CTX_get0_untrusted.
  free_certs(ctx->untrusted);
  ctx->untrusted = list;
  // The new list comes wholly from the caller, so none of its leading entries count as received.
  // An old count would make the take and drop functions remove the caller's certificates.
  ctx->untrusted_received = 0;
  return 1;
}

extern "C" TESSREL_STACK* TSRL_CMP_CTX_get0_untrusted(const TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  // The list itself is handed out, not a copy. It is valid until the next
  // TSRL_CMP_CTX_set1_untrusted or until the context is freed.
  return ctx->untrusted;
}

extern "C" X509* TSRL_CMP_CTX_get0_validatedSrvCert(const TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return ctx->validatedSrvCert;
}

extern "C" int TSRL_CMP_CTX_build_cert_chain(TSRL_CMP_CTX* ctx, X509_STORE* own_trusted,
                                             TESSREL_STACK* candidates) {
  // The signer certificate has to be set beforehand; its absence is reported as a null argument
  // too.
  if (ctx == nullptr || ctx->cert == nullptr) return null_arg();
  const bool created = ctx->untrusted == nullptr;
  if (created && (ctx->untrusted = TESSREL_sk_new_null()) == nullptr) return 0;
  // The candidates join the context's untrusted list and remain there after the call, even when no
  // chain can be built.
  if (candidates != nullptr &&
      !X509_add_certs(ctx->untrusted, candidates, X509_ADD_FLAG_UP_REF | X509_ADD_FLAG_NO_DUP))
    return 0;
  tsrl_cmp_log(DEBUG, ctx, "trying to build chain for own CMP signer cert");
  TESSREL_STACK* chain =
      X509_build_chain(ctx->cert, ctx->untrusted, own_trusted, 0, ctx->libctx, ctx->propq);
  if (chain == nullptr) return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_FAILED_BUILDING_OWN_CHAIN);
  tsrl_cmp_log(DEBUG, ctx, "success building chain for own CMP signer cert");
  // The previous chain is replaced only after a new one exists, so a failed build leaves it
  // usable. A later TSRL_CMP_CTX_set1_cert discards the chain, so the certificate must be set
  // before this call.
  free_certs(ctx->chain);
  ctx->chain = chain;
  return 1;
}

// Names and other copies.

extern "C" int TSRL_CMP_CTX_set1_expected_sender(TSRL_CMP_CTX* ctx, const X509_NAME* name) {
  return set1_copy<X509_NAME, X509_NAME_dup, X509_NAME_free>(ctx, &tsrl_cmp_ctx_st::expected_sender,
                                                             name);
}
extern "C" int TSRL_CMP_CTX_set1_recipient(TSRL_CMP_CTX* ctx, const X509_NAME* name) {
  return set1_copy<X509_NAME, X509_NAME_dup, X509_NAME_free>(ctx, &tsrl_cmp_ctx_st::recipient,
                                                             name);
}
extern "C" int TSRL_CMP_CTX_set1_issuer(TSRL_CMP_CTX* ctx, const X509_NAME* name) {
  return set1_copy<X509_NAME, X509_NAME_dup, X509_NAME_free>(ctx, &tsrl_cmp_ctx_st::issuer, name);
}
extern "C" int TSRL_CMP_CTX_set1_subjectName(TSRL_CMP_CTX* ctx, const X509_NAME* name) {
  return set1_copy<X509_NAME, X509_NAME_dup, X509_NAME_free>(ctx, &tsrl_cmp_ctx_st::subjectName,
                                                             name);
}
extern "C" int TSRL_CMP_CTX_set1_serialNumber(TSRL_CMP_CTX* ctx, const ASN1_INTEGER* sn) {
  return set1_copy<ASN1_INTEGER, ASN1_INTEGER_dup, ASN1_INTEGER_free>(
      ctx, &tsrl_cmp_ctx_st::serialNumber, sn);
}
extern "C" int TSRL_CMP_CTX_set1_p10CSR(TSRL_CMP_CTX* ctx, const X509_REQ* csr) {
  return set1_copy<X509_REQ, X509_REQ_dup, X509_REQ_free>(ctx, &tsrl_cmp_ctx_st::p10CSR, csr);
}

// Certificate lists.

extern "C" int TSRL_CMP_CTX_set1_extraCertsOut(TSRL_CMP_CTX* ctx, TESSREL_STACK* extraCertsOut) {
  return set1_cert_list(ctx, &tsrl_cmp_ctx_st::extraCertsOut, extraCertsOut);
}
int tsrl_cmp_ctx_set1_caPubs(TSRL_CMP_CTX* ctx, TESSREL_STACK* caPubs) {
  return set1_cert_list(ctx, &tsrl_cmp_ctx_st::caPubs, caPubs);
}
int tsrl_cmp_ctx_set1_extraCertsIn(TSRL_CMP_CTX* ctx, TESSREL_STACK* extraCertsIn) {
  return set1_cert_list(ctx, &tsrl_cmp_ctx_st::extraCertsIn, extraCertsIn);
}
int tsrl_cmp_ctx_set1_newChain(TSRL_CMP_CTX* ctx, TESSREL_STACK* newChain) {
  return set1_cert_list(ctx, &tsrl_cmp_ctx_st::newChain, newChain);
}
extern "C" TESSREL_STACK* TSRL_CMP_CTX_get1_newChain(const TSRL_CMP_CTX* ctx) {
  return get1_cert_list(ctx, &tsrl_cmp_ctx_st::newChain);
}
extern "C" TESSREL_STACK* TSRL_CMP_CTX_get1_caPubs(const TSRL_CMP_CTX* ctx) {
  return get1_cert_list(ctx, &tsrl_cmp_ctx_st::caPubs);
}
extern "C" TESSREL_STACK* TSRL_CMP_CTX_get1_extraCertsIn(const TSRL_CMP_CTX* ctx) {
  return get1_cert_list(ctx, &tsrl_cmp_ctx_st::extraCertsIn);
}

// Request contents.

extern "C" int TSRL_CMP_CTX_push0_geninfo_ITAV(TSRL_CMP_CTX* ctx, TSRL_CMP_ITAV* itav) {
  if (ctx == nullptr) return null_arg();
  return TSRL_CMP_ITAV_push0_stack_item(&ctx->geninfo_ITAVs, itav);
}

extern "C" int TSRL_CMP_CTX_push0_genm_ITAV(TSRL_CMP_CTX* ctx, TSRL_CMP_ITAV* itav) {
  if (ctx == nullptr) return null_arg();
  return TSRL_CMP_ITAV_push0_stack_item(&ctx->genm_ITAVs, itav);
}

extern "C" int TSRL_CMP_CTX_reset_geninfo_ITAVs(TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return null_arg();
  // TSRL_CMP_CTX_reinit keeps the geninfo list across transactions, so this call is what empties
  // it. The genm list needs no counterpart, as it is cleared there.
  free_itavs(ctx->geninfo_ITAVs);
  ctx->geninfo_ITAVs = nullptr;
  return 1;
}

extern "C" TESSREL_STACK* TSRL_CMP_CTX_get0_geninfo_ITAVs(const TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return ctx->geninfo_ITAVs;
}

extern "C" int TSRL_CMP_CTX_push0_policy(TSRL_CMP_CTX* ctx, POLICYINFO* pinfo) {
  if (ctx == nullptr || pinfo == nullptr) return null_arg();
  // On success the list owns pinfo and TSRL_CMP_CTX_free releases it. On failure it still belongs
  // to the caller.
  return tsrl_cmp_sk_push_creating(&ctx->policies, pinfo);
}

extern "C" int TSRL_CMP_CTX_reqExtensions_have_SAN(TSRL_CMP_CTX* ctx) {
  // The result is 1, 0, or -1 for a null context, so a caller must test for > 0 and not just for
  // nonzero.
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return has_san(ctx->reqExtensions);
}

extern "C" int TSRL_CMP_CTX_set0_reqExtensions(TSRL_CMP_CTX* ctx, TESSREL_STACK* exts) {
  if (ctx == nullptr) return null_arg();
  // Subject alternative names come either from the list of names or from an extension, never from
  // both. TSRL_CMP_CTX_push1_subjectAltName makes the mirrored check, so the conflict is caught in
  // either order. When it is refused here, exts still belongs to the caller.
  if (TESSREL_sk_num(ctx->subjectAltNames) > 0 && has_san(exts))
    return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_MULTIPLE_SAN_SOURCES);
  free_list<X509_EXTENSION, X509_EXTENSION_free>(ctx->reqExtensions);
  ctx->reqExtensions = exts;
  return 1;
}

extern "C" int TSRL_CMP_CTX_push1_subjectAltName(TSRL_CMP_CTX* ctx, const GENERAL_NAME* name) {
  if (ctx == nullptr || name == nullptr) return null_arg();
  if (has_san(ctx->reqExtensions)) return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_MULTIPLE_SAN_SOURCES);
  GENERAL_NAME* copy = GENERAL_NAME_dup(name);
  if (copy == nullptr) return 0;
  if (!tsrl_cmp_sk_push_creating(&ctx->subjectAltNames, copy)) {
    // A failed push has not taken the copy over, so it has to be released here.
    GENERAL_NAME_free(copy);
    return 0;
  }
  return 1;
}

// Transaction state and results.

extern "C" int TSRL_CMP_CTX_set1_transactionID(TSRL_CMP_CTX* ctx, const ASN1_OCTET_STRING* id) {
  if (ctx == nullptr) return null_arg();
  return tsrl_cmp_asn1_octet_string_set1(&ctx->transactionID, id);
}
extern "C" int TSRL_CMP_CTX_set1_senderNonce(TSRL_CMP_CTX* ctx, const ASN1_OCTET_STRING* nonce) {
  if (ctx == nullptr) return null_arg();
  return tsrl_cmp_asn1_octet_string_set1(&ctx->senderNonce, nonce);
}
int tsrl_cmp_ctx_set1_recipNonce(TSRL_CMP_CTX* ctx, const ASN1_OCTET_STRING* nonce) {
  if (ctx == nullptr) return null_arg();
  return tsrl_cmp_asn1_octet_string_set1(&ctx->recipNonce, nonce);
}
int tsrl_cmp_ctx_set1_first_senderNonce(TSRL_CMP_CTX* ctx, const ASN1_OCTET_STRING* nonce) {
  if (ctx == nullptr) return null_arg();
  return tsrl_cmp_asn1_octet_string_set1(&ctx->first_senderNonce, nonce);
}

// The value is stored without a range check; -1 is what a new or reinitialised context holds.
int tsrl_cmp_ctx_set_status(TSRL_CMP_CTX* ctx, int status) {
  if (ctx == nullptr) return null_arg();
  ctx->status = status;
  return 1;
}
int tsrl_cmp_ctx_set_failInfoCode(TSRL_CMP_CTX* ctx, int fail_info) {
  if (ctx == nullptr) return null_arg();
  ctx->failInfoCode = fail_info;
  return 1;
}
int tsrl_cmp_ctx_set0_statusString(TSRL_CMP_CTX* ctx, TESSREL_STACK* text) {
  if (ctx == nullptr) return null_arg();
  // The context takes over text and the strings in it, and passing null simply clears the field,
  // as TSRL_CMP_CTX_reinit does.
  free_texts(ctx->statusString);
  ctx->statusString = text;
  return 1;
}
int tsrl_cmp_ctx_set0_newCert(TSRL_CMP_CTX* ctx, X509* cert) {
  if (ctx == nullptr) return null_arg();
  // No extra reference is taken: the caller's own passes to the context.
  X509_free(ctx->newCert);
  ctx->newCert = cert;
  return 1;
}

extern "C" int TSRL_CMP_CTX_get_status(const TSRL_CMP_CTX* ctx) {
  // -1 means either a null context, with an error raised, or that no status has been stored since
  // creation or the last reinit.
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return ctx->status;
}
extern "C" int TSRL_CMP_CTX_get_failInfoCode(const TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(-1, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return ctx->failInfoCode;
}
extern "C" TESSREL_STACK* TSRL_CMP_CTX_get0_statusString(const TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return ctx->statusString;
}
extern "C" X509* TSRL_CMP_CTX_get0_newCert(const TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  // The certificate is borrowed. A caller that needs it beyond the next TSRL_CMP_CTX_reinit or the
  // freeing of the context must take its own reference.
  return ctx->newCert;
}
