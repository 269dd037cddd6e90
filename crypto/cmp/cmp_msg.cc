// The CMP messages the client and server send: the body content of each type filled from the
// context, the accessors the transactions use, and the DER and file input and output.
#include <cstdint>
#include <ctime>

#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace {

// Lets a failing path raise its reason and return in one statement. With nullptr as the argument,
// T is the null pointer type, which converts to whichever pointer type the caller returns.
template <typename T>
T fail(T ret, int reason) {
  return TSRL_FAIL(ret, ERR_LIB_CMP, reason);
}

// Indexed by body type number in tsrl_cmp_bodytype_to_string, so the order must follow the
// numbering of the types: 0 is "IR" and 23 is "ERROR". Inserting or moving a name would shift
// those after it.
constexpr const char* kBodyNames[] = {
    "IR",     "IP",      "CR",     "CP",   "P10CR", "POPDECC", "POPDECR",  "KUR",     "KUP",
    "KRR",    "KRP",     "RR",     "RP",   "CCR",   "CCP",     "CKUANN",   "CANN",    "RANN",
    "CRLANN", "PKICONF", "NESTED", "GENM", "GENP",  "ERROR",   "CERTCONF", "POLLREQ", "POLLREP"};

// A mask with every failure bit from 0 to the highest one set, so it is also the largest valid
// combination. Were the highest bit 2, this would be (1 << 3) - 1 = 7. tsrl_cmp_certConf_new
// checks its argument against it.
constexpr int kMaxFailInfo = (1 << (TSRL_CMP_PKIFAILUREINFO_MAX + 1)) - 1;

// Must accept null, since a guard that has been released, or whose message could not be created,
// still ends up here.
void free_msg(TSRL_CMP_MSG* msg) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(msg), TSRL_CMP_MSG_it());
}

// The message is freed when the guard is not released: one exit for every failure.
struct MsgGuard {
  // Owned by the guard until release() is called. The plain msg pointers that constructors take
  // from it are aliases and must not be freed on their own.
  TSRL_CMP_MSG* msg;
  ~MsgGuard() { free_msg(msg); }
  // Clearing the member is what stops the destructor from freeing the message that is being
  // returned.
  TSRL_CMP_MSG* release() {
    TSRL_CMP_MSG* m = msg;
    msg = nullptr;
    return m;
  }
};

// Sets an INTEGER field, making it when absent.
bool set_int(ASN1_INTEGER** field, int64_t value) {
  // When setting the value fails, a newly made integer stays in *field and is freed together with
  // the structure that holds it.
  if (*field == nullptr && (*field = ASN1_INTEGER_new()) == nullptr) return false;
  return ASN1_INTEGER_set_int64(*field, value) != 0;
}

bool is_rejection(const TSRL_CMP_PKISI* si) {
  return tsrl_cmp_pkisi_get_status(si) == TSRL_CMP_PKISTATUS_rejection;
}

// The empty content of a body of the given type, or false for a type no constructor makes.
bool make_body(const TSRL_CMP_CTX* ctx, TSRL_CMP_PKIBODY* body, int type) {
  // Expects the type to be stored in the body already, as tsrl_cmp_msg_create does, so that
  // freeing the message after a failure picks the alternative that is filled here.
  switch (type) {
    case TSRL_CMP_PKIBODY_IR:
    case TSRL_CMP_PKIBODY_CR:
    case TSRL_CMP_PKIBODY_KUR:
    case TSRL_CMP_PKIBODY_RR:
    case TSRL_CMP_PKIBODY_GENM:
    case TSRL_CMP_PKIBODY_GENP:
    case TSRL_CMP_PKIBODY_CERTCONF:
    case TSRL_CMP_PKIBODY_POLLREQ:
    case TSRL_CMP_PKIBODY_POLLREP:
      // Every list alternative shares the one stack member.
      return (body->value.ir = TESSREL_sk_new_null()) != nullptr;
    case TSRL_CMP_PKIBODY_P10CR:
      // A PKCS#10 request cannot start out empty like the lists do: its whole content is a copy of
      // the context's CSR, so a missing CSR fails before anything is allocated.
      if (ctx->p10CSR == nullptr) return fail(false, CMP_R_MISSING_P10CSR);
      return (body->value.p10cr = X509_REQ_dup(ctx->p10CSR)) != nullptr;
    case TSRL_CMP_PKIBODY_IP:
    case TSRL_CMP_PKIBODY_CP:
    case TSRL_CMP_PKIBODY_KUP: {
      TSRL_CMP_CERTREPMESSAGE* rep = TSRL_CMP_CERTREPMESSAGE_new();
      if (rep == nullptr) return false;
      body->value.ip = rep;
      // The response list is made here if the constructor left it null, because
      // tsrl_cmp_certrep_new pushes to it without a test of its own.
      return rep->response != nullptr || (rep->response = TESSREL_sk_new_null()) != nullptr;
    }
    case TSRL_CMP_PKIBODY_RP:
      return (body->value.rp = TSRL_CMP_REVREPCONTENT_new()) != nullptr;
    case TSRL_CMP_PKIBODY_PKICONF:
      if ((body->value.pkiconf = ASN1_TYPE_new()) == nullptr) return false;
      // A confirmation has no data, so its content is an explicit ASN.1 NULL and not an absent
      // value.
      ASN1_TYPE_set(body->value.pkiconf, V_ASN1_NULL, nullptr);
      return true;
    case TSRL_CMP_PKIBODY_ERROR:
      return (body->value.error = TSRL_CMP_ERRORMSGCONTENT_new()) != nullptr;
    default:
      return fail(false, CMP_R_UNEXPECTED_PKIBODY);
  }
}

// The three CRMF request types share value.ir. P10CR is a request as well, but its body holds a
// CSR and not a list, so it gives null like the types that are not requests.
TSRL_CRMF_MSGS* request_list(const TSRL_CMP_MSG* msg) {
  switch (msg->body->type) {
    case TSRL_CMP_PKIBODY_IR:
    case TSRL_CMP_PKIBODY_CR:
    case TSRL_CMP_PKIBODY_KUR:
      return msg->body->value.ir;
    default:
      return nullptr;
  }
}

// Pushes a new reference to each certificate; the list is made when absent.
bool add_certs(TESSREL_STACK** list, TESSREL_STACK* certs, int flags) {
  // With nothing to add, success is reported before a list is made, so the optional field stays
  // absent instead of becoming an empty list.
  if (TESSREL_sk_num(certs) <= 0) return true;
  if (*list == nullptr && (*list = TESSREL_sk_new_null()) == nullptr) return false;
  return X509_add_certs(*list, certs, flags) != 0;
}

// Inserts a new extension of nid with the value at the front of *exts.
bool insert_ext(TESSREL_STACK** exts, int nid, int crit, void* value) {
  // The list keeps its own copy of the extension, so the local one is freed whether or not the
  // insertion worked. The caller likewise still owns value.
  X509_EXTENSION* ext = X509V3_EXT_i2d(nid, crit, value);
  if (ext == nullptr) return false;
  const bool ok = X509v3_add_ext(exts, ext, 0) != nullptr;
  X509_EXTENSION_free(ext);
  return ok;
}

void free_exts(TESSREL_STACK* exts) {
  TESSREL_sk_pop_free(exts, reinterpret_cast<TESSREL_sk_freefunc>(X509_EXTENSION_free));
}

// The extensions of the template, in the order the request ends up with them.
bool build_extensions(const TSRL_CMP_CTX* ctx, const X509* refcert, bool sans_requested, int crit,
                      TESSREL_STACK** out) {
  // exts grows in place and belongs to the scope exit until the end, so an early return frees
  // whatever has been gathered. Later front insertions end up first: a CSR with extension A, plus
  // names and policies from the context, gives policies, subjectAltName, A.
  TESSREL_STACK* exts = nullptr;
  auto free_list = tsrl::scope_exit([&] { free_exts(exts); });
  if (ctx->p10CSR != nullptr && (exts = X509_REQ_get_extensions(ctx->p10CSR)) == nullptr)
    return false;
  // The names of the reference certificate are a default. They are copied unless the context turns
  // that off or names were requested explicitly, since otherwise the request could carry names
  // from two sources.
  if (!ctx->san_nodefault && !sans_requested && refcert != nullptr) {
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(refcert, NID_subjectAltName, nullptr, nullptr));
    if (names != nullptr) {
      const bool ok = insert_ext(&exts, NID_subjectAltName, crit, names);
      GENERAL_NAMES_free(names);
      if (!ok) return false;
    }
  }
  if (ctx->reqExtensions != nullptr && X509v3_add_extensions(&exts, ctx->reqExtensions) == nullptr)
    return false;
  if (TESSREL_sk_num(ctx->subjectAltNames) > 0 &&
      !insert_ext(&exts, NID_subjectAltName, crit, ctx->subjectAltNames))
    return false;
  if (ctx->policies != nullptr &&
      !insert_ext(&exts, NID_certificatePolicies, ctx->policies_critical, ctx->policies))
    return false;
  *out = exts;
  // The list now belongs to the caller; clearing the local pointer keeps the scope exit from
  // freeing it.
  exts = nullptr;
  return true;
}

// Treats a name without entries like no name at all. A caller can thereby set an empty subject to
// ask for none, and fill_crm then sees null.
const X509_NAME* name_or_none(const X509_NAME* name) {
  return name != nullptr && X509_NAME_entry_count(name) > 0 ? name : nullptr;
}

// Fills a caller-owned request from the context, with the old certificate preferred over ctx->cert
// as reference for the defaults. On failure crm may be partly filled; TSRL_CMP_CTX_setup_CRM frees
// it then.
bool fill_crm(TSRL_CMP_CTX* ctx, TSRL_CRMF_MSG* crm, int for_KUR, int rid) {
  X509* refcert = ctx->oldCert != nullptr ? ctx->oldCert : ctx->cert;
  EVP_PKEY* pubkey = tsrl_cmp_ctx_get0_newPubkey(ctx);
  const bool sans_requested =
      TESSREL_sk_num(ctx->subjectAltNames) > 0 || TSRL_CMP_CTX_reqExtensions_have_SAN(ctx) == 1;
  // The first source that is set wins: the context's subject, the CSR's, then the reference
  // certificate's. An explicitly empty subject does not fall through to the others. The
  // certificate's subject is left out when alternative names were requested, except in a key
  // update, which keeps the identity.
  const X509_NAME* subject = nullptr;
  if (ctx->subjectName != nullptr)
    subject = name_or_none(ctx->subjectName);
  else if (ctx->p10CSR != nullptr)
    subject = X509_REQ_get_subject_name(ctx->p10CSR);
  else if (refcert != nullptr && (for_KUR || !sans_requested))
    subject = X509_get_subject_name(refcert);
  // An issuer set in the context wins even when it is empty, which yields none. The reference
  // certificate's issuer is the default when the context has no issuer.
  const X509_NAME* issuer = ctx->issuer != nullptr || refcert == nullptr
                                ? name_or_none(ctx->issuer)
                                : X509_get_issuer_name(refcert);
  // A certificate without subject must mark its subjectAltName critical.
  const int crit = ctx->san_critical || subject == nullptr ? 1 : 0;
  if (pubkey == nullptr) return fail(false, CMP_R_MISSING_PUBLIC_KEY);
  // A key update must say what it updates. Either a reference certificate or a CSR satisfies this
  // test, but the control that names the old certificate, added further down, needs the
  // certificate.
  if (for_KUR && refcert == nullptr && ctx->p10CSR == nullptr)
    return fail(false, CMP_R_MISSING_REFERENCE_CERT);
  if (!TSRL_CRMF_MSG_set_certReqId(crm, rid) ||
      !TSRL_CRMF_CERTTEMPLATE_fill(TSRL_CRMF_MSG_get0_tmpl(crm), pubkey, subject, issuer, nullptr))
    return false;
  // Zero days means that the request states no validity period.
  if (ctx->validity_days != 0) {
    // The clock is read once so that both ends derive from the same moment and lie exactly
    // validity_days apart.
    const time_t now = time(nullptr);
    ASN1_TIME* not_before = ASN1_TIME_set(nullptr, now);
    ASN1_TIME* not_after = ASN1_TIME_adj(nullptr, now, ctx->validity_days, 0);
    // Ownership of both times passes to crm on success alone, so they are freed here when the call
    // fails or when one of them could not be made.
    if (not_before == nullptr || not_after == nullptr ||
        !TSRL_CRMF_MSG_set0_validity(crm, not_before, not_after)) {
      ASN1_TIME_free(not_before);
      ASN1_TIME_free(not_after);
      return false;
    }
  }
  TESSREL_STACK* exts = nullptr;
  if (!build_extensions(ctx, refcert, sans_requested, crit, &exts)) return false;
  // As with the validity, crm takes over the list if the call succeeds, and otherwise it has to be
  // freed here.
  if (!TSRL_CRMF_MSG_set0_extensions(crm, exts)) {
    free_exts(exts);
    return false;
  }
  // Issuer and serial number identify the certificate being replaced. The control stores its own
  // copy of the id, so cid is freed on both outcomes.
  if (for_KUR && refcert != nullptr) {
    TSRL_CRMF_CERTID* cid =
        TSRL_CRMF_CERTID_gen(X509_get_issuer_name(refcert), X509_get0_serialNumber(refcert));
    const bool ok = cid != nullptr && TSRL_CRMF_MSG_set1_regCtrl_oldCertID(crm, cid);
    TSRL_CRMF_CERTID_free(cid);
    if (!ok) return false;
  }
  return true;
}

// Protects the message, or frees it: the common last step of the constructors.
TSRL_CMP_MSG* protected_or_null(TSRL_CMP_CTX* ctx, MsgGuard& guard, bool protect, int reason) {
  // A failure leaves the message in the guard, which frees it when the calling constructor
  // returns. When protect is false the message is released as it is. Protection has to come last
  // because it covers the header and body as they stand at that point.
  if (protect && !tsrl_cmp_msg_protect(ctx, guard.msg)) return fail(nullptr, reason);
  return guard.release();
}

// An entry of a list searched by request id; rid -1 takes the first.
template <typename Entry>
Entry* find_by_rid(const TESSREL_STACK* entries, int rid) {
  // A null list gives null without raising an error, unlike a list in which the id is not found.
  // The result is borrowed from the list, and if an id occurs twice the first entry is returned.
  if (entries == nullptr) return nullptr;
  for (int i = 0; i < TESSREL_sk_num(entries); ++i) {
    auto* entry = static_cast<Entry*>(TESSREL_sk_value(entries, i));
    // The wildcard returns before the id is read, so the first entry is accepted whatever its
    // certReqId holds.
    if (rid == -1) return entry;
    const int id = tsrl_cmp_asn1_get_int(entry->certReqId);
    // An id below -1 is reported and skipped, and the search goes on. With ids -5 and 0 and rid 0,
    // the second entry is returned and the error for the first stays in the queue.
    if (id < -1) {
      ERR_raise(ERR_LIB_CMP, CMP_R_BAD_REQUEST_ID);
      continue;
    }
    if (id == rid) return entry;
  }
  return TSRL_FAIL_DATA(nullptr, ERR_LIB_CMP, CMP_R_CERTRESPONSE_NOT_FOUND,
                        "expected certReqId = %d", rid);
}

// Common path of GENM and GENP messages. A null itavs is allowed and leaves the body an empty
// list; the items are copied, so the caller keeps its own.
TSRL_CMP_MSG* gen_new(TSRL_CMP_CTX* ctx, const TESSREL_STACK* itavs, int bodytype, int reason) {
  if (ctx == nullptr) return nullptr;
  MsgGuard guard{tsrl_cmp_msg_create(ctx, bodytype)};
  if (guard.msg == nullptr) return nullptr;
  if (itavs != nullptr && !tsrl_cmp_msg_gen_push1_ITAVs(guard.msg, itavs))
    return fail(nullptr, reason);
  return protected_or_null(ctx, guard, true, reason);
}

bool push_utf8(TESSREL_STACK* list, const char* text) {
  return tsrl_cmp_sk_ASN1_UTF8STRING_push_str(list, text, -1) != 0;
}

bool fill_error(TSRL_CMP_ERRORMSGCONTENT* err, const TSRL_CMP_PKISI* si, int64_t errorCode,
                const char* details) {
  // The status made by the constructor is replaced. Assigning the copy directly means that a
  // failed copy leaves null in the field and not the freed pointer.
  TSRL_CMP_PKISI_free(err->pKIStatusInfo);
  if ((err->pKIStatusInfo = TSRL_CMP_PKISI_dup(si)) == nullptr) return false;
  if (!set_int(&err->errorCode, errorCode)) return false;
  const char* lib = nullptr;
  const char* reason = nullptr;
  // Codes that are positive and fit in 32 bits are looked up as packed library error codes. The
  // bound also keeps the cast exact where unsigned long has 32 bits.
  if (errorCode > 0 && errorCode < (int64_t{1} << 32)) {
    const auto code = static_cast<unsigned long>(errorCode);
    lib = ERR_lib_error_string(code);
    reason = ERR_reason_error_string(code);
  }
  // With no text to give, errorDetails stays absent. Otherwise the order is library, reason, then
  // the caller's details; code 0 with details "x" yields a list holding just "x".
  if (lib == nullptr && reason == nullptr && details == nullptr) return true;
  if ((err->errorDetails = TESSREL_sk_new_null()) == nullptr) return false;
  if (lib != nullptr && *lib != '\0' && !push_utf8(err->errorDetails, lib)) return false;
  if (reason != nullptr && *reason != '\0' && !push_utf8(err->errorDetails, reason)) return false;
  return details == nullptr || push_utf8(err->errorDetails, details);
}

bool fill_certstatus(TSRL_CMP_MSG* msg, TSRL_CMP_CERTSTATUS* status, const X509* cert,
                     int certReqId, int fail_info, const char* text) {
  // The status is already in the message's list when this runs, so a failure simply returns and
  // the caller's guard frees it with the message.
  if (!set_int(&status->certReqId, certReqId)) return false;
  EVP_MD* md = nullptr;
  int fallback = 0;
  ASN1_OCTET_STRING* hash = X509_digest_sig(cert, &md, &fallback);
  auto free_md = tsrl::scope_exit([&] { EVP_MD_free(md); });
  if (hash == nullptr) return false;
  // The status takes over the hash here, so no later failure needs to free it separately.
  tsrl_cmp_certstatus_set0_certHash(status, hash);
  // A stale algorithm must not remain: hashAlg is to be present exactly when the hash comes from
  // the fallback digest.
  X509_ALGOR_free(status->hashAlg);
  status->hashAlg = nullptr;
  if (fallback) {
    // A hash the signature algorithm does not name is stated, which needs version 3.
    if (!tsrl_cmp_hdr_set_pvno(msg->header, 3)) return false;
    if ((status->hashAlg = X509_ALGOR_new()) == nullptr) return false;
    X509_ALGOR_set_md(status->hashAlg, md);
  }
  TSRL_CMP_PKISI_free(status->statusInfo);
  // A fail_info of 0 means the certificate is accepted; another value makes this a rejection that
  // carries those failure bits. The text goes along in both cases.
  status->statusInfo = fail_info != 0
                           ? TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, fail_info, text)
                           : TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_accepted, 0, text);
  return status->statusInfo != nullptr;
}

// Decodes with the library context and property query of *msg when it holds a message, which
// the decoded one takes over and replaces.
template <typename Decode>
TSRL_CMP_MSG* decode_into(TSRL_CMP_MSG** msg, Decode decode) {
  TSRL_LIB_CTX* libctx = msg != nullptr && *msg != nullptr ? (*msg)->libctx : nullptr;
  const char* propq = msg != nullptr && *msg != nullptr ? (*msg)->propq : nullptr;
  TSRL_CMP_MSG* decoded = decode(libctx, propq);
  if (decoded == nullptr) return nullptr;
  // propq may point into the old message, so its copy must be made before that message is freed
  // below. On failure the old message is left as it was and remains the caller's.
  if (!tsrl_cmp_msg_set0_libctx(decoded, libctx, propq)) {
    free_msg(decoded);
    return nullptr;
  }
  if (msg != nullptr) {
    free_msg(*msg);
    *msg = decoded;
  }
  // The same pointer is now in *msg when msg was given. That is one reference and not two, so it
  // must be freed once.
  return decoded;
}

}  // namespace

extern "C" {

void TSRL_CMP_MSG_free(TSRL_CMP_MSG* msg) { free_msg(msg); }

TSRL_CMP_MSG* d2i_TSRL_CMP_MSG(TSRL_CMP_MSG** msg, const unsigned char** in, long len) {
  return decode_into(msg, [&](TSRL_LIB_CTX* libctx, const char* propq) {
    // The decoder gets null as its target, so it builds a fresh message and does not write into
    // the old one. decode_into does the replacing after success.
    return reinterpret_cast<TSRL_CMP_MSG*>(
        ASN1_item_d2i_ex(nullptr, in, len, TSRL_CMP_MSG_it(), libctx, propq));
  });
}

int i2d_TSRL_CMP_MSG(const TSRL_CMP_MSG* msg, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(msg), out, TSRL_CMP_MSG_it());
}

TSRL_CMP_MSG* d2i_TSRL_CMP_MSG_bio(BIO* bio, TSRL_CMP_MSG** msg) {
  return decode_into(msg, [&](TSRL_LIB_CTX* libctx, const char* propq) {
    return static_cast<TSRL_CMP_MSG*>(
        ASN1_item_d2i_bio_ex(TSRL_CMP_MSG_it(), bio, nullptr, libctx, propq));
  });
}

int i2d_TSRL_CMP_MSG_bio(BIO* bio, const TSRL_CMP_MSG* msg) {
  return ASN1_item_i2d_bio(TSRL_CMP_MSG_it(), bio, msg);
}

TSRL_CMP_MSG* TSRL_CMP_MSG_read(const char* file, TSRL_LIB_CTX* libctx, const char* propq) {
  if (file == nullptr) return fail(nullptr, CMP_R_NULL_ARGUMENT);
  // An empty message is made first just to carry the library context and property query into the
  // decoder, which replaces it with the decoded one.
  TSRL_CMP_MSG* msg = TSRL_CMP_MSG_new(libctx, propq);
  if (msg == nullptr) return fail(nullptr, ERR_LIB_CMP | ERR_RFLAG_COMMON);
  BIO* bio = BIO_new_file(file, "rb");
  // If decoding fails, msg is still the empty message made above and has to be freed here.
  if (bio == nullptr || d2i_TSRL_CMP_MSG_bio(bio, &msg) == nullptr) {
    BIO_free(bio);
    free_msg(msg);
    return nullptr;
  }
  BIO_free(bio);
  return msg;
}

int TSRL_CMP_MSG_write(const char* file, const TSRL_CMP_MSG* msg) {
  // The results tell the failures apart: -1 for a null argument, -2 for a file that cannot be
  // opened, and otherwise what the encoder returns.
  if (file == nullptr || msg == nullptr) return fail(-1, CMP_R_NULL_ARGUMENT);
  BIO* bio = BIO_new_file(file, "wb");
  if (bio == nullptr) return -2;
  const int res = i2d_TSRL_CMP_MSG_bio(bio, msg);
  BIO_free(bio);
  return res;
}

TSRL_CMP_PKIHEADER* TSRL_CMP_MSG_get0_header(const TSRL_CMP_MSG* msg) {
  if (msg == nullptr) return fail(nullptr, CMP_R_NULL_ARGUMENT);
  return msg->header;
}

int TSRL_CMP_MSG_get_bodytype(const TSRL_CMP_MSG* msg) {
  if (msg == nullptr || msg->body == nullptr) return -1;
  return msg->body->type;
}

// Looks at the first request in the list and returns a key that still belongs to the message. A
// P10CR message is refused with CMP_R_UNEXPECTED_PKIBODY because request_list gives null for it.
X509_PUBKEY* TSRL_CMP_MSG_get0_certreq_publickey(const TSRL_CMP_MSG* msg) {
  if (msg == nullptr || msg->body == nullptr) return fail(nullptr, CMP_R_UNEXPECTED_PKIBODY);
  const TSRL_CRMF_MSGS* reqs = request_list(msg);
  if (reqs == nullptr) return fail(nullptr, CMP_R_UNEXPECTED_PKIBODY);
  const auto* crm = static_cast<const TSRL_CRMF_MSG*>(TESSREL_sk_value(reqs, 0));
  if (crm == nullptr) return fail(nullptr, CMP_R_CERTREQMSG_NOT_FOUND);
  const TSRL_CRMF_CERTTEMPLATE* tmpl = TSRL_CRMF_MSG_get0_tmpl(crm);
  if (tmpl == nullptr) return fail(nullptr, CMP_R_CERTREQMSG_NOT_FOUND);
  X509_PUBKEY* key = TSRL_CRMF_CERTTEMPLATE_get0_publicKey(tmpl);
  if (key == nullptr) return fail(nullptr, CMP_R_MISSING_PUBLIC_KEY);
  return key;
}

int TSRL_CMP_MSG_update_transactionID(TSRL_CMP_CTX* ctx, TSRL_CMP_MSG* msg) {
  if (ctx == nullptr || msg == nullptr) return fail(0, CMP_R_NULL_ARGUMENT);
  if (!tsrl_cmp_hdr_set_transactionID(ctx, msg->header)) return 0;
  // Changing the header makes existing protection stale, so a message that has a protection
  // algorithm is protected again. One without it stays unprotected.
  return msg->header->protectionAlg == nullptr || tsrl_cmp_msg_protect(ctx, msg);
}

int TSRL_CMP_MSG_update_recipNonce(TSRL_CMP_CTX* ctx, TSRL_CMP_MSG* msg) {
  if (ctx == nullptr || msg == nullptr || msg->header == nullptr)
    return fail(0, CMP_R_NULL_ARGUMENT);
  // Without a nonce in the context the message is left alone, its protection included, and this
  // counts as success.
  if (ctx->recipNonce == nullptr) return 1;
  if (!tsrl_cmp_asn1_octet_string_set1(&msg->header->recipNonce, ctx->recipNonce)) return 0;
  return msg->header->protectionAlg == nullptr || tsrl_cmp_msg_protect(ctx, msg);
}

// Returns a request without proof of possession, owned by the caller. tsrl_cmp_certreq_new adds
// the proof afterwards, since it must cover the finished template.
TSRL_CRMF_MSG* TSRL_CMP_CTX_setup_CRM(TSRL_CMP_CTX* ctx, int for_KUR, int rid) {
  if (ctx == nullptr) return fail(nullptr, CMP_R_NULL_ARGUMENT);
  TSRL_CRMF_MSG* crm = TSRL_CRMF_MSG_new();
  if (crm == nullptr) return nullptr;
  if (!fill_crm(ctx, crm, for_KUR, rid)) {
    TSRL_CRMF_MSG_free(crm);
    return nullptr;
  }
  return crm;
}

}  // extern "C"

TSRL_CMP_MSG* TSRL_CMP_MSG_new(TSRL_LIB_CTX* libctx, const char* propq) {
  auto* msg = reinterpret_cast<TSRL_CMP_MSG*>(ASN1_item_new(TSRL_CMP_MSG_it()));
  if (msg == nullptr) return nullptr;
  if (!tsrl_cmp_msg_set0_libctx(msg, libctx, propq)) {
    free_msg(msg);
    return nullptr;
  }
  return msg;
}

int tsrl_cmp_msg_set0_libctx(TSRL_CMP_MSG* msg, TSRL_LIB_CTX* libctx, const char* propq) {
  // A null message is accepted as nothing to do.
  if (msg == nullptr) return 1;
  char* copy = nullptr;
  // The copy is made before the old string is freed, so a failure changes nothing and msg->propq
  // itself may be passed in. The library context is stored as a bare pointer and must outlive the
  // message.
  if (propq != nullptr && (copy = TSRL_strdup(propq)) == nullptr) return 0;
  TSRL_free(msg->propq);
  msg->propq = copy;
  msg->libctx = libctx;
  return 1;
}

// Changes the type number alone. The content must be made to match afterwards, because readers
// choose the alternative of value by this number.
int tsrl_cmp_msg_set_bodytype(TSRL_CMP_MSG* msg, int type) {
  if (msg == nullptr || msg->body == nullptr) return 0;
  msg->body->type = type;
  return 1;
}

const char* tsrl_cmp_bodytype_to_string(int type) {
  constexpr int kCount = static_cast<int>(sizeof(kBodyNames) / sizeof(kBodyNames[0]));
  // Both ends are tested because the type may come from a received message or be the -1 of
  // TSRL_CMP_MSG_get_bodytype. With 27 names, 26 is the last valid index.
  return type >= 0 && type < kCount ? kBodyNames[type] : "illegal body type";
}

int tsrl_cmp_is_error_with_waiting(const TSRL_CMP_MSG* msg) {
  // value.error may be read only after this test. A null message has type -1 and so gives 0 as
  // well.
  if (TSRL_CMP_MSG_get_bodytype(msg) != TSRL_CMP_PKIBODY_ERROR) return 0;
  return tsrl_cmp_pkisi_get_status(msg->body->value.error->pKIStatusInfo) ==
         TSRL_CMP_PKISTATUS_waiting;
}

TSRL_CMP_CERTRESPONSE* tsrl_cmp_certrepmessage_get0_certresponse(
    const TSRL_CMP_CERTREPMESSAGE* crepmsg, int rid) {
  if (crepmsg == nullptr) return nullptr;
  return find_by_rid<TSRL_CMP_CERTRESPONSE>(crepmsg->response, rid);
}

TSRL_CMP_POLLREP* tsrl_cmp_pollrepcontent_get0_pollrep(const TESSREL_STACK* prc, int rid) {
  return find_by_rid<TSRL_CMP_POLLREP>(prc, rid);
}

// rsid is a position in the status list, not an id that is searched for as in find_by_rid. A
// position outside the list gives null and raises the error.
TSRL_CMP_PKISI* tsrl_cmp_revrepcontent_get_pkisi(const TSRL_CMP_REVREPCONTENT* rrep, int rsid) {
  if (rrep == nullptr) return nullptr;
  auto* si = static_cast<TSRL_CMP_PKISI*>(TESSREL_sk_value(rrep->status, rsid));
  return si != nullptr ? si : fail(nullptr, CMP_R_PKISTATUSINFO_NOT_FOUND);
}

TSRL_CRMF_CERTID* tsrl_cmp_revrepcontent_get_CertId(const TSRL_CMP_REVREPCONTENT* rrep, int rsid) {
  if (rrep == nullptr) return nullptr;
  auto* cid = static_cast<TSRL_CRMF_CERTID*>(TESSREL_sk_value(rrep->revCerts, rsid));
  return cid != nullptr ? cid : fail(nullptr, CMP_R_CERTID_NOT_FOUND);
}

// Returns a certificate that the caller must free. A response without a key pair, or with an empty
// certificate field, ends in CMP_R_CERTIFICATE_NOT_FOUND.
X509* tsrl_cmp_certresponse_get1_cert(const TSRL_CMP_CTX* ctx, const TSRL_CMP_CERTRESPONSE* crep) {
  if (ctx == nullptr || crep == nullptr) return nullptr;
  X509* cert = nullptr;
  const TSRL_CMP_CERTIFIEDKEYPAIR* pair = crep->certifiedKeyPair;
  if (pair != nullptr && pair->certOrEncCert != nullptr) {
    const TSRL_CMP_CERTORENCCERT* coec = pair->certOrEncCert;
    switch (coec->type) {
      case TSRL_CMP_CERTORENCCERT_CERTIFICATE:
        if (coec->value.certificate != nullptr &&
            (cert = X509_dup(coec->value.certificate)) == nullptr)
          return nullptr;
        break;
      case TSRL_CMP_CERTORENCCERT_ENCRYPTEDCERT: {
        // The certificate was encrypted for the key being certified, so the new private key is
        // needed to open it.
        EVP_PKEY* pkey = TSRL_CMP_CTX_get0_newPkey(ctx, 1);
        if (pkey == nullptr) return fail(nullptr, CMP_R_MISSING_PRIVATE_KEY);
        cert = TSRL_CRMF_ENCRYPTEDVALUE_get1_encCert(coec->value.encryptedCert, ctx->libctx,
                                                     ctx->propq, pkey);
        if (cert == nullptr) return nullptr;
        break;
      }
      default:
        return fail(nullptr, CMP_R_UNKNOWN_CERT_TYPE);
    }
  }
  if (cert == nullptr) return fail(nullptr, CMP_R_CERTIFICATE_NOT_FOUND);
  // The copy takes on the library context and property query of ctx, so that later operations on
  // it use the same ones.
  if (!tsrl_x509_set0_libctx(cert, ctx->libctx, ctx->propq)) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// Takes ownership of hash and frees the one before; a null hash just clears the field. When
// certStatus is null, the hash stays with the caller.
int tsrl_cmp_certstatus_set0_certHash(TSRL_CMP_CERTSTATUS* certStatus, ASN1_OCTET_STRING* hash) {
  if (certStatus == nullptr) return 0;
  ASN1_OCTET_STRING_free(certStatus->certHash);
  certStatus->certHash = hash;
  return 1;
}

int tsrl_cmp_msg_gen_push0_ITAV(TSRL_CMP_MSG* msg, TSRL_CMP_ITAV* itav) {
  // Both general message types keep their items in value.genm, and other types are refused because
  // that member would mean something else. A null message has type -1 and is refused too. The
  // caller still owns itav after a failure.
  const int type = TSRL_CMP_MSG_get_bodytype(msg);
  if (type != TSRL_CMP_PKIBODY_GENM && type != TSRL_CMP_PKIBODY_GENP)
    return fail(0, CMP_R_INVALID_ARGS);
  return TSRL_CMP_ITAV_push0_stack_item(&msg->body->value.genm, itav);
}

// If a copy or push fails midway, the items added before it stay in the message. The caller is
// expected to discard the message, as gen_new does.
int tsrl_cmp_msg_gen_push1_ITAVs(TSRL_CMP_MSG* msg, const TESSREL_STACK* itavs) {
  if (msg == nullptr) return 0;
  for (int i = 0; i < TESSREL_sk_num(itavs); ++i) {
    TSRL_CMP_ITAV* copy =
        TSRL_CMP_ITAV_dup(static_cast<const TSRL_CMP_ITAV*>(TESSREL_sk_value(itavs, i)));
    if (copy == nullptr || !tsrl_cmp_msg_gen_push0_ITAV(msg, copy)) {
      TSRL_CMP_ITAV_free(copy);
      return 0;
    }
  }
  return 1;
}

// Builds the unprotected frame that the constructors here share: header, type, general info, then
// an empty body. The type is set before the content so that a guard freeing a half-built message
// finds the two in agreement.
TSRL_CMP_MSG* tsrl_cmp_msg_create(TSRL_CMP_CTX* ctx, int bodytype) {
  if (ctx == nullptr) return nullptr;
  MsgGuard guard{TSRL_CMP_MSG_new(ctx->libctx, ctx->propq)};
  TSRL_CMP_MSG* msg = guard.msg;
  if (msg == nullptr || !tsrl_cmp_hdr_init(ctx, msg->header) ||
      !tsrl_cmp_msg_set_bodytype(msg, bodytype))
    return nullptr;
  if (ctx->geninfo_ITAVs != nullptr &&
      !tsrl_cmp_hdr_generalInfo_push1_items(msg->header, ctx->geninfo_ITAVs))
    return nullptr;
  if (!make_body(ctx, msg->body, bodytype)) return nullptr;
  return guard.release();
}

TSRL_CMP_MSG* tsrl_cmp_certreq_new(TSRL_CMP_CTX* ctx, int bodytype, const TSRL_CRMF_MSG* crm) {
  if (ctx == nullptr) return nullptr;
  // The CSR is the whole content of a P10CR message, so a CRMF request given along with that type
  // is refused instead of being ignored.
  if ((bodytype != TSRL_CMP_PKIBODY_IR && bodytype != TSRL_CMP_PKIBODY_CR &&
       bodytype != TSRL_CMP_PKIBODY_KUR && bodytype != TSRL_CMP_PKIBODY_P10CR) ||
      (bodytype == TSRL_CMP_PKIBODY_P10CR && crm != nullptr)) {
    return fail(nullptr, CMP_R_INVALID_ARGS);
  }
  MsgGuard guard{tsrl_cmp_msg_create(ctx, bodytype)};
  TSRL_CMP_MSG* msg = guard.msg;
  if (msg == nullptr) return fail(nullptr, CMP_R_ERROR_CREATING_CERTREQ);
  if (ctx->implicit_confirm && !tsrl_cmp_hdr_set_implicitConfirm(msg->header))
    return fail(nullptr, CMP_R_ERROR_CREATING_CERTREQ);
  if (bodytype != TSRL_CMP_PKIBODY_P10CR) {
    EVP_PKEY* privkey = TSRL_CMP_CTX_get0_newPkey(ctx, 1);
    // Methods from signature upwards prove possession with the private key, so its absence is
    // reported early. The test also applies when the caller supplies a finished request.
    if (ctx->popo_method >= TSRL_CRMF_POPO_SIGNATURE && privkey == nullptr) {
      ERR_raise(ERR_LIB_CMP, CMP_R_MISSING_PRIVATE_KEY_FOR_POPO);
      return fail(nullptr, CMP_R_ERROR_CREATING_CERTREQ);
    }
    TSRL_CRMF_MSG* req = nullptr;
    if (crm == nullptr) {
      // The request is the single one in the message and gets id 0, which is one of the two ids
      // tsrl_cmp_certConf_new accepts.
      req = TSRL_CMP_CTX_setup_CRM(ctx, bodytype == TSRL_CMP_PKIBODY_KUR, 0);
      if (req != nullptr && !TSRL_CRMF_MSG_create_popo(ctx->popo_method, req, privkey, ctx->digest,
                                                       ctx->libctx, ctx->propq)) {
        TSRL_CRMF_MSG_free(req);
        req = nullptr;
      }
    } else {
      // A request from the caller is copied as it is, including its proof of possession; no new
      // proof is made for it.
      req = TSRL_CRMF_MSG_dup(crm);
    }
    // After a successful push the message owns req. On failure it is still separate and has to be
    // freed here.
    if (req == nullptr || TESSREL_sk_push(msg->body->value.ir, req) <= 0) {
      TSRL_CRMF_MSG_free(req);
      return fail(nullptr, CMP_R_ERROR_CREATING_CERTREQ);
    }
  }
  return protected_or_null(ctx, guard, true, CMP_R_ERROR_CREATING_CERTREQ);
}

TSRL_CMP_MSG* tsrl_cmp_certrep_new(TSRL_CMP_CTX* ctx, int bodytype, int certReqId,
                                   const TSRL_CMP_PKISI* si, X509* cert,
                                   const EVP_PKEY* encryption_recip, TESSREL_STACK* chain,
                                   TESSREL_STACK* caPubs, int unprotectedErrors) {
  if (ctx == nullptr || si == nullptr) return nullptr;
  // Only the certificate responses share the content filled here.
  if (bodytype != TSRL_CMP_PKIBODY_IP && bodytype != TSRL_CMP_PKIBODY_CP &&
      bodytype != TSRL_CMP_PKIBODY_KUP)
    return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
  MsgGuard guard{tsrl_cmp_msg_create(ctx, bodytype)};
  TSRL_CMP_MSG* msg = guard.msg;
  if (msg == nullptr) return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
  if (ctx->implicit_confirm && !tsrl_cmp_hdr_set_implicitConfirm(msg->header))
    return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
  TSRL_CMP_CERTREPMESSAGE* rep = msg->body->value.ip;
  TSRL_CMP_CERTRESPONSE* resp = TSRL_CMP_CERTRESPONSE_new();
  // Frees the response on every early return up to the push; the lambda captures by reference and
  // so sees the pointer being cleared later.
  auto free_resp = tsrl::scope_exit([&] { TSRL_CMP_CERTRESPONSE_free(resp); });
  if (resp == nullptr) return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
  TSRL_CMP_PKISI_free(resp->status);
  if ((resp->status = TSRL_CMP_PKISI_dup(si)) == nullptr || !set_int(&resp->certReqId, certReqId))
    return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
  // A certificate is attached only if the status is neither rejection nor waiting. For those two,
  // cert is ignored without an error, so the caller may pass it regardless.
  const int status = tsrl_cmp_pkisi_get_status(si);
  if (status != TSRL_CMP_PKISTATUS_rejection && status != TSRL_CMP_PKISTATUS_waiting &&
      cert != nullptr) {
    // Encrypted delivery is not available: naming a recipient fails the whole response, so the
    // certificate is not sent in the clear instead.
    if (encryption_recip != nullptr) {
      ERR_raise(ERR_LIB_CMP, ERR_R_UNSUPPORTED);
      return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
    }
    if ((resp->certifiedKeyPair = TSRL_CMP_CERTIFIEDKEYPAIR_new()) == nullptr)
      return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
    TSRL_CMP_CERTORENCCERT* coec = resp->certifiedKeyPair->certOrEncCert;
    if (coec == nullptr &&
        (coec = resp->certifiedKeyPair->certOrEncCert = TSRL_CMP_CERTORENCCERT_new()) == nullptr)
      return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
    // The reference is taken before the certificate is stored. If it were stored first and this
    // failed, freeing the response would drop a reference that belongs to the caller.
    if (!X509_up_ref(cert)) return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
    coec->type = TSRL_CMP_CERTORENCCERT_CERTIFICATE;
    coec->value.certificate = cert;
  }
  if (TESSREL_sk_push(rep->response, resp) <= 0) return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
  // The list owns the response now; without this line the scope exit would free it a second time.
  resp = nullptr;
  // CA certificates go into an IP response alone. For CP and KUP they are passed over without an
  // error.
  if (bodytype == TSRL_CMP_PKIBODY_IP && caPubs != nullptr &&
      (rep->caPubs = X509_chain_up_ref(caPubs)) == nullptr)
    return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
  // The message holds its own references, and a certificate already present is not added again.
  if (!add_certs(&msg->extraCerts, chain, X509_ADD_FLAG_UP_REF | X509_ADD_FLAG_NO_DUP))
    return fail(nullptr, CMP_R_ERROR_CREATING_CERTREP);
  // Protection is left off only when both hold: the caller allows unprotected errors and the
  // status is a rejection. An accepted response is protected even with unprotectedErrors set.
  return protected_or_null(ctx, guard, !(unprotectedErrors && is_rejection(si)),
                           CMP_R_ERROR_CREATING_CERTREP);
}

TSRL_CMP_MSG* tsrl_cmp_rr_new(TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return nullptr;
  // Names the certificate by the first source available: issuer and serial number from the
  // context, then the old certificate, then the CSR. A serial number without an issuer does not
  // identify a certificate, so it is not used by itself.
  const bool by_serial = ctx->serialNumber != nullptr && ctx->issuer != nullptr;
  if (!by_serial && ctx->oldCert == nullptr && ctx->p10CSR == nullptr) return nullptr;
  TSRL_CMP_REVDETAILS* rd = TSRL_CMP_REVDETAILS_new();
  auto free_rd = tsrl::scope_exit([&] { TSRL_CMP_REVDETAILS_free(rd); });
  if (rd == nullptr) return fail(nullptr, CMP_R_ERROR_CREATING_RR);
  if (rd->certDetails == nullptr && (rd->certDetails = TSRL_CRMF_CERTTEMPLATE_new()) == nullptr)
    return fail(nullptr, CMP_R_ERROR_CREATING_RR);
  int filled = 0;
  // The first two branches fill issuer and serial number. A CSR has neither, so the last branch
  // describes the certificate by public key and subject.
  if (by_serial)
    filled = TSRL_CRMF_CERTTEMPLATE_fill(rd->certDetails, nullptr, nullptr, ctx->issuer,
                                         ctx->serialNumber);
  else if (ctx->oldCert != nullptr)
    filled = TSRL_CRMF_CERTTEMPLATE_fill(rd->certDetails, nullptr, nullptr,
                                         X509_get_issuer_name(ctx->oldCert),
                                         X509_get0_serialNumber(ctx->oldCert));
  else
    filled = TSRL_CRMF_CERTTEMPLATE_fill(rd->certDetails, X509_REQ_get0_pubkey(ctx->p10CSR),
                                         X509_REQ_get_subject_name(ctx->p10CSR), nullptr, nullptr);
  if (!filled) return fail(nullptr, CMP_R_ERROR_CREATING_RR);
  // The value -1 means that no reason was chosen. Reason 0 is a real value and is written out.
  if (ctx->revocation_reason != -1) {
    ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
    const bool ok = reason != nullptr && ASN1_ENUMERATED_set(reason, ctx->revocation_reason) &&
                    insert_ext(&rd->crlEntryDetails, NID_CRLReason, 0, reason);
    // insert_ext encodes the value, so the integer is no longer needed, whether or not it
    // succeeded.
    ASN1_ENUMERATED_free(reason);
    if (!ok) return fail(nullptr, CMP_R_ERROR_CREATING_RR);
  }
  MsgGuard guard{tsrl_cmp_msg_create(ctx, TSRL_CMP_PKIBODY_RR)};
  if (guard.msg == nullptr || TESSREL_sk_push(guard.msg->body->value.rr, rd) <= 0)
    return fail(nullptr, CMP_R_ERROR_CREATING_RR);
  // The message owns the details from here on, so the scope exit must not free them as well.
  rd = nullptr;
  return protected_or_null(ctx, guard, true, CMP_R_ERROR_CREATING_RR);
}

TSRL_CMP_MSG* tsrl_cmp_rp_new(TSRL_CMP_CTX* ctx, const TSRL_CMP_PKISI* si,
                              const TSRL_CRMF_CERTID* cid, int unprotectedErrors) {
  if (ctx == nullptr || si == nullptr) return nullptr;
  MsgGuard guard{tsrl_cmp_msg_create(ctx, TSRL_CMP_PKIBODY_RP)};
  if (guard.msg == nullptr) return fail(nullptr, CMP_R_ERROR_CREATING_RP);
  TSRL_CMP_REVREPCONTENT* rep = guard.msg->body->value.rp;
  TSRL_CMP_PKISI* si_copy = TSRL_CMP_PKISI_dup(si);
  // The push makes the status list when it is absent. The copy belongs to the list only after
  // success and is freed here otherwise.
  if (si_copy == nullptr || !tsrl_cmp_sk_push_creating(&rep->status, si_copy)) {
    TSRL_CMP_PKISI_free(si_copy);
    return fail(nullptr, CMP_R_ERROR_CREATING_RP);
  }
  // The list exists even without a certificate id, so the push below needs no test. With an id, it
  // sits at position 0 in revCerts just as its status does in status, which is how the accessors
  // pair them by rsid.
  if (rep->revCerts == nullptr && (rep->revCerts = TESSREL_sk_new_null()) == nullptr)
    return fail(nullptr, CMP_R_ERROR_CREATING_RP);
  if (cid != nullptr) {
    TSRL_CRMF_CERTID* cid_copy = TSRL_CRMF_CERTID_dup(cid);
    if (cid_copy == nullptr || TESSREL_sk_push(rep->revCerts, cid_copy) <= 0) {
      TSRL_CRMF_CERTID_free(cid_copy);
      return fail(nullptr, CMP_R_ERROR_CREATING_RP);
    }
  }
  return protected_or_null(ctx, guard, !(unprotectedErrors && is_rejection(si)),
                           CMP_R_ERROR_CREATING_RP);
}

TSRL_CMP_MSG* tsrl_cmp_pkiconf_new(TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return nullptr;
  MsgGuard guard{tsrl_cmp_msg_create(ctx, TSRL_CMP_PKIBODY_PKICONF)};
  if (guard.msg == nullptr) return fail(nullptr, CMP_R_ERROR_CREATING_PKICONF);
  return protected_or_null(ctx, guard, true, CMP_R_ERROR_CREATING_PKICONF);
}

TSRL_CMP_MSG* tsrl_cmp_genm_new(TSRL_CMP_CTX* ctx) {
  // The context is tested here, although gen_new does so too, because its genm_ITAVs member is
  // read to make the call.
  if (ctx == nullptr) return nullptr;
  return gen_new(ctx, ctx->genm_ITAVs, TSRL_CMP_PKIBODY_GENM, CMP_R_ERROR_CREATING_GENM);
}

TSRL_CMP_MSG* tsrl_cmp_genp_new(TSRL_CMP_CTX* ctx, const TESSREL_STACK* itavs) {
  return gen_new(ctx, itavs, TSRL_CMP_PKIBODY_GENP, CMP_R_ERROR_CREATING_GENP);
}

TSRL_CMP_MSG* tsrl_cmp_error_new(TSRL_CMP_CTX* ctx, const TSRL_CMP_PKISI* si, int64_t errorCode,
                                 const char* details, int unprotected) {
  if (ctx == nullptr || si == nullptr) return nullptr;
  MsgGuard guard{tsrl_cmp_msg_create(ctx, TSRL_CMP_PKIBODY_ERROR)};
  if (guard.msg == nullptr || !fill_error(guard.msg->body->value.error, si, errorCode, details))
    return fail(nullptr, CMP_R_ERROR_CREATING_ERROR);
  // Here the flag alone decides, whatever the status is, unlike in the certificate and revocation
  // responses.
  return protected_or_null(ctx, guard, !unprotected, CMP_R_ERROR_CREATING_ERROR);
}

TSRL_CMP_MSG* tsrl_cmp_certConf_new(TSRL_CMP_CTX* ctx, int certReqId, int fail_info,
                                    const char* text) {
  // Needs the newly received certificate, whose hash is sent back. Ids other than 0 and -1 give
  // null without raising an error.
  if (ctx == nullptr || ctx->newCert == nullptr || (certReqId != 0 && certReqId != -1))
    return nullptr;
  // The unsigned comparison also catches negative values: -1 becomes the largest unsigned number
  // and lies above the mask.
  if (static_cast<unsigned int>(fail_info) > static_cast<unsigned int>(kMaxFailInfo))
    return fail(nullptr, CMP_R_FAIL_INFO_OUT_OF_RANGE);
  MsgGuard guard{tsrl_cmp_msg_create(ctx, TSRL_CMP_PKIBODY_CERTCONF)};
  if (guard.msg == nullptr) return fail(nullptr, CMP_R_ERROR_CREATING_CERTCONF);
  TSRL_CMP_CERTSTATUS* status = TSRL_CMP_CERTSTATUS_new();
  // The status is pushed while still empty, so from then on the guard covers it and a failure in
  // fill_certstatus needs no cleanup of its own.
  if (status == nullptr || TESSREL_sk_push(guard.msg->body->value.certConf, status) <= 0) {
    TSRL_CMP_CERTSTATUS_free(status);
    return fail(nullptr, CMP_R_ERROR_CREATING_CERTCONF);
  }
  if (!fill_certstatus(guard.msg, status, ctx->newCert, certReqId, fail_info, text))
    return fail(nullptr, CMP_R_ERROR_CREATING_CERTCONF);
  return protected_or_null(ctx, guard, true, CMP_R_ERROR_CREATING_CERTCONF);
}

TSRL_CMP_MSG* tsrl_cmp_pollReq_new(TSRL_CMP_CTX* ctx, int crid) {
  if (ctx == nullptr) return nullptr;
  MsgGuard guard{tsrl_cmp_msg_create(ctx, TSRL_CMP_PKIBODY_POLLREQ)};
  if (guard.msg == nullptr) return fail(nullptr, CMP_R_ERROR_CREATING_POLLREQ);
  TSRL_CMP_POLLREQ* preq = TSRL_CMP_POLLREQ_new();
  // The push comes last in the chain, so whenever this branch is entered preq is not yet in the
  // list and can be freed here.
  if (preq == nullptr || !set_int(&preq->certReqId, crid) ||
      TESSREL_sk_push(guard.msg->body->value.pollReq, preq) <= 0) {
    TSRL_CMP_POLLREQ_free(preq);
    return fail(nullptr, CMP_R_ERROR_CREATING_POLLREQ);
  }
  return protected_or_null(ctx, guard, true, CMP_R_ERROR_CREATING_POLLREQ);
}

TSRL_CMP_MSG* tsrl_cmp_pollRep_new(TSRL_CMP_CTX* ctx, int crid, int64_t poll_after) {
  if (ctx == nullptr) return nullptr;
  MsgGuard guard{tsrl_cmp_msg_create(ctx, TSRL_CMP_PKIBODY_POLLREP)};
  if (guard.msg == nullptr) return fail(nullptr, CMP_R_ERROR_CREATING_POLLREP);
  TSRL_CMP_POLLREP* prep = TSRL_CMP_POLLREP_new();
  // Follows the same order as the poll request: both integers are set before the push, so a failed
  // entry is still owned here.
  if (prep == nullptr || !set_int(&prep->certReqId, crid) ||
      !set_int(&prep->checkAfter, poll_after) ||
      TESSREL_sk_push(guard.msg->body->value.pollRep, prep) <= 0) {
    TSRL_CMP_POLLREP_free(prep);
    return fail(nullptr, CMP_R_ERROR_CREATING_POLLREP);
  }
  return protected_or_null(ctx, guard, true, CMP_R_ERROR_CREATING_POLLREP);
}
