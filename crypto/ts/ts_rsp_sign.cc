// TS_RESP_create_response: a DER request in, a response out. Every refusal becomes a rejection
// with a status text and a failure bit; a granted response carries the TSTInfo signed as a
// PKCS#7 SignedData token with an ESS signing-certificate attribute.
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "crypto/ts/ts_local.h"
#include "internal/x509.h"
#include "tessrel/ess.h"
#include "tessrel/o_time.h"
#include "tessrel/objects.h"

namespace {

using tsrl::ts::Ptr;

// A refusal of the request: rejection, its text and its failure bit.
void reject(TS_RESP_CTX* ctx, const char* text, int failure) {
  // The order matters: setting the status installs a new object, which would discard a failure bit
  // added before it.
  TS_RESP_CTX_set_status_info(ctx, TS_STATUS_REJECTION, text);
  TS_RESP_CTX_add_failure_info(ctx, failure);
}

bool check_request(TS_RESP_CTX* ctx) {
  TS_REQ* req = ctx->request;
  if (TS_REQ_get_version(req) != 1) {
    reject(ctx, "Bad request version.", TS_INFO_BAD_REQUEST);
    return false;
  }
  const X509_ALGOR* alg = req->msg_imprint->hash_algo;
  std::array<char, 50> name{};
  OBJ_obj2txt(name.data(), static_cast<int>(name.size()), tsrl::ts::algor_object(alg), 0);
  const EVP_MD* md = nullptr;
  // A null list has a count of -1, so the loop is skipped and the request is refused below.
  for (int i = 0; md == nullptr && i < TESSREL_sk_num(ctx->mds); ++i) {
    const auto* candidate = static_cast<const EVP_MD*>(TESSREL_sk_value(ctx->mds, i));
    // Comparing names rather than pointers lets a digest match whichever provider it came from.
    if (EVP_MD_is_a(candidate, name.data())) md = candidate;
  }
  if (md == nullptr) {
    reject(ctx, "Message digest algorithm is not supported.", TS_INFO_BAD_ALG);
    return false;
  }
  const int size = EVP_MD_get_size(md);
  // No status is set here; the general rejection in TS_RESP_create_response covers it.
  if (size <= 0) return false;
  if (!tsrl::ts::algor_params_null(alg)) {
    reject(ctx, "Superfluous message digest parameter.", TS_INFO_BAD_ALG);
    return false;
  }
  // The data itself is not in the request, so the length is what can be checked: a SHA256 imprint
  // must be exactly 32 bytes.
  if (ASN1_STRING_length(req->msg_imprint->hashed_msg) != size) {
    reject(ctx, "Bad message digest.", TS_INFO_BAD_DATA_FORMAT);
    return false;
  }
  return true;
}

// The result is borrowed from default_policy or from the policies list and stays owned by ctx. A
// request that names no policy gets the default.
const ASN1_OBJECT* choose_policy(TS_RESP_CTX* ctx) {
  if (ctx->default_policy == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_INVALID_NULL_POINTER);
  const ASN1_OBJECT* requested = ctx->request->policy_id;
  if (requested == nullptr || OBJ_cmp(requested, ctx->default_policy) == 0)
    return ctx->default_policy;
  for (int i = 0; i < TESSREL_sk_num(ctx->policies); ++i) {
    const auto* p = static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(ctx->policies, i));
    if (OBJ_cmp(requested, p) == 0) return p;
  }
  ERR_raise(ERR_LIB_TS, TS_R_UNACCEPTABLE_POLICY);
  reject(ctx, "Requested policy is not supported.", TS_INFO_UNACCEPTED_POLICY);
  return nullptr;
}

// The generation time with up to precision digits of second fractions, cut, not rounded, and
// without trailing zeros.
ASN1_GENERALIZEDTIME* gen_time(long sec, long usec, unsigned precision) {
  if (precision > TS_MAX_CLOCK_PRECISION_DIGITS)
    return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_COULD_NOT_SET_TIME);
  const time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  if (TESSREL_gmtime(&t, &tm) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_COULD_NOT_SET_TIME);
  // Room for 14 date and time digits, a point, six fraction digits, the Z and the terminator, 23
  // in all.
  std::array<char, 23> text{};
  int n = std::snprintf(text.data(), text.size(), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // A year above 9999 needs a fifth digit, which makes n 15, and is refused.
  if (n != 14) return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_COULD_NOT_SET_TIME);
  if (precision > 0) {
    // The size limit does the cutting: precision 3 leaves room for the point, three digits and the
    // terminator, so usec 129900 becomes ".129".
    std::snprintf(text.data() + n, precision + 2, ".%06ld", usec);
    n += static_cast<int>(precision) + 1;
    while (text[static_cast<size_t>(n - 1)] == '0') --n;
    // Usec 120000 at precision 3 gives ".120", trimmed to ".12". For usec 400 it gives ".000"; the
    // trimming stops at the point, which goes too, so the digits of the seconds are not touched.
    if (text[static_cast<size_t>(n - 1)] == '.') --n;
  }
  text[static_cast<size_t>(n)] = 'Z';
  text[static_cast<size_t>(n + 1)] = '\0';
  ASN1_GENERALIZEDTIME* g = ASN1_GENERALIZEDTIME_new();
  if (g == nullptr || ASN1_GENERALIZEDTIME_set_string(g, text.data()) != 1) {
    ASN1_GENERALIZEDTIME_free(g);
    return TSRL_FAIL(nullptr, ERR_LIB_TS, TS_R_COULD_NOT_SET_TIME);
  }
  return g;
}

bool fill_tst_info(TS_RESP_CTX* ctx, TS_TST_INFO* tst, const ASN1_OBJECT* policy) {
  TS_REQ* req = ctx->request;
  if (TS_TST_INFO_set_version(tst, 1) != 1 ||
      TS_TST_INFO_set_policy_id(tst, const_cast<ASN1_OBJECT*>(policy)) != 1 ||
      TS_TST_INFO_set_msg_imprint(tst, req->msg_imprint) != 1)
    return false;
  // serial stays owned here and is freed on return.
  Ptr<ASN1_INTEGER, ASN1_INTEGER_free> serial(ctx->serial_cb(ctx, ctx->serial_cb_data));
  if (serial == nullptr || TS_TST_INFO_set_serial(tst, serial.get()) != 1) return false;
  long sec = 0, usec = 0;
  // A status set by the callback survives, because create_tst_info only replaces one that is still
  // granted.
  if (!ctx->time_cb(ctx, ctx->time_cb_data, &sec, &usec)) return false;
  Ptr<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> when(
      gen_time(sec, usec, ctx->clock_precision_digits));
  if (when == nullptr || TS_TST_INFO_set_time(tst, when.get()) != 1) return false;
  if (ctx->seconds != nullptr || ctx->millis != nullptr || ctx->micros != nullptr) {
    Ptr<TS_ACCURACY, TS_ACCURACY_free> acc(TS_ACCURACY_new());
    if (acc == nullptr ||
        (ctx->seconds != nullptr && TS_ACCURACY_set_seconds(acc.get(), ctx->seconds) != 1) ||
        (ctx->millis != nullptr && TS_ACCURACY_set_millis(acc.get(), ctx->millis) != 1) ||
        (ctx->micros != nullptr && TS_ACCURACY_set_micros(acc.get(), ctx->micros) != 1) ||
        TS_TST_INFO_set_accuracy(tst, acc.get()) != 1)
      return false;
  }
  if ((ctx->flags & TS_ORDERING) != 0) TS_TST_INFO_set_ordering(tst, 1);
  // Returning the nonce lets the client match the response to its own request.
  if (req->nonce != nullptr && TS_TST_INFO_set_nonce(tst, req->nonce) != 1) return false;
  if ((ctx->flags & TS_TSA_NAME) != 0) {
    Ptr<GENERAL_NAME, GENERAL_NAME_free> name(GENERAL_NAME_new());
    // A duplicate is needed because name takes ownership of the subject below; until then a
    // failure has to free it by hand.
    X509_NAME* subject = X509_NAME_dup(X509_get_subject_name(ctx->signer_cert));
    if (name == nullptr || subject == nullptr) {
      X509_NAME_free(subject);
      return false;
    }
    GENERAL_NAME_set0_value(name.get(), GEN_DIRNAME, subject);
    if (TS_TST_INFO_set_tsa(tst, name.get()) != 1) return false;
  }
  return true;
}

TS_TST_INFO* create_tst_info(TS_RESP_CTX* ctx, const ASN1_OBJECT* policy) {
  Ptr<TS_TST_INFO, TS_TST_INFO_free> tst(TS_TST_INFO_new());
  if (tst == nullptr || !fill_tst_info(ctx, tst.get(), policy)) {
    ERR_raise(ERR_LIB_TS, TS_R_TST_INFO_SETUP_ERROR);
    // The conditional form keeps a more precise text, such as "Time is not available.", that a
    // callback has already set.
    TS_RESP_CTX_set_status_info_cond(ctx, TS_STATUS_REJECTION, "Error during TSTInfo generation.");
    return nullptr;
  }
  return tst.release();
}

bool process_extensions(TS_RESP_CTX* ctx) {
  // A request without extensions skips the loop and passes.
  TESSREL_STACK* exts = ctx->request->extensions;
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    auto* ext = static_cast<X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    // The data registered with the callback is what it gets.
    if (!ctx->extension_cb(ctx, ext, ctx->extension_cb_data)) return false;
  }
  return true;
}

// The DER of an ESS value as the SEQUENCE of a signed attribute.
template <typename T>
bool add_ess_attribute(PKCS7_SIGNER_INFO* si, int nid, const T* value,
                       int (*i2d)(const T*, unsigned char**)) {
  // The first pass only measures the encoding; the second writes it into a buffer of that length.
  const int len = i2d(value, nullptr);
  if (len <= 0) return false;
  Ptr<ASN1_STRING, ASN1_STRING_free> seq(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
  // Null data with a length allocates the buffer without filling it.
  if (seq == nullptr || ASN1_STRING_set(seq.get(), nullptr, len) != 1) return false;
  // i2d moves p past what it writes, so it works on a copy of the buffer's address.
  unsigned char* p = const_cast<unsigned char*>(ASN1_STRING_get0_data(seq.get()));
  if (i2d(value, &p) != len) return false;
  if (PKCS7_add_signed_attribute(si, nid, V_ASN1_SEQUENCE, seq.get()) != 1) return false;
  // After a successful add the attribute owns seq, and freeing it here too would be a double free.
  seq.release();
  return true;
}

bool add_signing_cert(TS_RESP_CTX* ctx, PKCS7_SIGNER_INFO* si) {
  // Without the flag the attribute identifies just the signer, even if ctx holds more
  // certificates.
  const TESSREL_STACK* chain = (ctx->flags & TS_ESS_CERT_ID_CHAIN) != 0 ? ctx->certs : nullptr;
  const EVP_MD* md = ctx->ess_cert_id_digest;
  // The first form of the attribute is defined with SHA-1 hashes, so other digests need V2.
  if (md == nullptr || EVP_MD_is_a(md, "SHA1")) {
    Ptr<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free> sc(
        TSRL_ESS_signing_cert_new_init(ctx->signer_cert, chain, 0));
    if (sc == nullptr) return false;
    if (!add_ess_attribute(si, NID_id_smime_aa_signingCertificate, sc.get(), i2d_ESS_SIGNING_CERT))
      return TSRL_FAIL(false, ERR_LIB_TS, TS_R_ESS_ADD_SIGNING_CERT_ERROR);
    return true;
  }
  Ptr<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free> sc(
      TSRL_ESS_signing_cert_v2_new_init(md, ctx->signer_cert, chain, 0));
  if (sc == nullptr) return false;
  if (!add_ess_attribute(si, NID_id_smime_aa_signingCertificateV2, sc.get(),
                         i2d_ESS_SIGNING_CERT_V2))
    return TSRL_FAIL(false, ERR_LIB_TS, TS_R_ESS_ADD_SIGNING_CERT_V2_ERROR);
  return true;
}

// The inner content: id-smime-ct-TSTInfo holding an OCTET STRING the data stream fills.
bool set_tst_content(PKCS7* p7) {
  Ptr<PKCS7, PKCS7_free> inner(PKCS7_new());
  Ptr<ASN1_TYPE, ASN1_TYPE_free> any(ASN1_TYPE_new());
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  if (inner == nullptr || any == nullptr || octets == nullptr) {
    ASN1_OCTET_STRING_free(octets);
    return false;
  }
  // Ownership moves inwards to outwards: octets to any here, then any to inner and inner to p7.
  // Each release() follows the call that took the object, so an early return frees exactly what
  // has not been handed on.
  ASN1_TYPE_set(any.get(), V_ASN1_OCTET_STRING, octets);
  if (PKCS7_set0_type_other(inner.get(), NID_id_smime_ct_TSTInfo, any.get()) != 1) return false;
  any.release();
  if (PKCS7_set_content(p7, inner.get()) != 1) return false;
  inner.release();
  return true;
}

bool write_token(PKCS7* p7, const TS_TST_INFO* tst) {
  // PKCS7_dataInit returns a chain of BIOs, which is why BIO_free_all releases it.
  Ptr<BIO, BIO_free_all> out(PKCS7_dataInit(p7, nullptr));
  if (out == nullptr) return TSRL_FAIL(false, ERR_LIB_TS, ERR_R_PKCS7_LIB);
  // The DER runs through the digest into the content, and PKCS7_dataFinal then produces the
  // signature.
  if (i2d_TS_TST_INFO_bio(out.get(), tst) != 1 || PKCS7_dataFinal(p7, out.get()) != 1)
    return TSRL_FAIL(false, ERR_LIB_TS, TS_R_TS_DATASIGN);
  return true;
}

bool sign_token(TS_RESP_CTX* ctx, PKCS7* p7) {
  // Only 0 is reported as a mismatch; a negative result fails without an error raised here.
  const int match = tsrl_x509_key_matches(ctx->signer_cert, ctx->signer_key);
  if (match < 0) return false;
  if (match == 0) return TSRL_FAIL(false, ERR_LIB_TS, TS_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
  // The type comes first because setting it creates the d.sign part whose version is written next.
  // SignedData around content other than plain data uses version 3.
  if (PKCS7_set_type(p7, NID_pkcs7_signed) != 1 || ASN1_INTEGER_set(p7->d.sign->version, 3) != 1)
    return false;
  // Certificates are included only on request; the ESS attribute names the signer either way.
  if (ctx->request->cert_req != 0) {
    if (PKCS7_add_certificate(p7, ctx->signer_cert) != 1) return false;
    for (int i = 0; i < TESSREL_sk_num(ctx->certs); ++i)
      if (PKCS7_add_certificate(p7, static_cast<X509*>(TESSREL_sk_value(ctx->certs, i))) != 1)
        return false;
  }
  // A digest of the static table has no provider: sign with one fetched for the context.
  Ptr<EVP_MD, EVP_MD_free> fetched;
  const EVP_MD* md = ctx->signer_md;
  if (md == nullptr)
    fetched.reset(EVP_MD_fetch(ctx->libctx, "SHA256", ctx->propq));
  else if (EVP_MD_get0_provider(md) == nullptr)
    fetched.reset(EVP_MD_fetch(ctx->libctx, EVP_MD_get0_name(md), ctx->propq));
  if (fetched != nullptr) md = fetched.get();
  if (md == nullptr) return false;
  PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7, ctx->signer_cert, ctx->signer_key, md);
  if (si == nullptr) return TSRL_FAIL(false, ERR_LIB_TS, TS_R_PKCS7_ADD_SIGNATURE_ERROR);
  // Signed attributes must include the content type, and it has to equal the type that
  // set_tst_content gives the inner content.
  if (PKCS7_add_signed_attribute(si, NID_contentType, V_ASN1_OBJECT,
                                 OBJ_nid2obj(NID_id_smime_ct_TSTInfo)) != 1)
    return TSRL_FAIL(false, ERR_LIB_TS, TS_R_PKCS7_ADD_SIGNED_ATTR_ERROR);
  // The order is needed: the signature covers the signed attributes, and the content must be in
  // place before the data is streamed into it.
  return add_signing_cert(ctx, si) && set_tst_content(p7) && write_token(p7, ctx->tst_info);
}

bool sign_response(TS_RESP_CTX* ctx) {
  Ptr<PKCS7, PKCS7_free> p7(PKCS7_new_ex(ctx->libctx, ctx->propq));
  if (p7 == nullptr) return TSRL_FAIL(false, ERR_LIB_TS, ERR_R_ASN1_LIB);
  // On failure p7 is freed with the scope, so no partly built token reaches the response.
  if (!sign_token(ctx, p7.get())) {
    TS_RESP_CTX_set_status_info_cond(ctx, TS_STATUS_REJECTION,
                                     "Error during signature generation.");
    return false;
  }
  TS_RESP_set_tst_info(ctx->response, p7.release(), ctx->tst_info);
  // The response owns the TSTInfo now; without this reset the cleanup in TS_RESP_create_response
  // would free it as well.
  ctx->tst_info = nullptr;
  return true;
}

bool build_response(TS_RESP_CTX* ctx, BIO* req_bio) {
  if ((ctx->request = d2i_TS_REQ_bio(req_bio, nullptr)) == nullptr) {
    reject(ctx, "Bad request format or system error.", TS_INFO_BAD_DATA_FORMAT);
    return false;
  }
  // Granted is set before the checks because TS_RESP_CTX_set_status_info_cond replaces only that
  // status.
  if (TS_RESP_CTX_set_status_info(ctx, TS_STATUS_GRANTED, nullptr) != 1) return false;
  if (!check_request(ctx)) return false;
  const ASN1_OBJECT* policy = choose_policy(ctx);
  if (policy == nullptr) return false;
  // Kept in ctx so that an extension callback can reach it through TS_RESP_CTX_get_tst_info.
  if ((ctx->tst_info = create_tst_info(ctx, policy)) == nullptr) return false;
  // Extensions are handled before signing, while the TSTInfo can still be changed.
  return process_extensions(ctx) && sign_response(ctx);
}

}  // namespace

// A refusal comes back as a response with a rejection status, so callers must read the status and
// not just test for null. The result belongs to the caller. ctx can serve many calls in turn but
// not two at once, as it holds the work in progress.
extern "C" TS_RESP* TS_RESP_create_response(TS_RESP_CTX* ctx, BIO* req_bio) {
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
  ctx->request = nullptr;
  ctx->tst_info = nullptr;
  if ((ctx->response = TS_RESP_new()) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_TS, ERR_R_TS_LIB);
  const bool ok = build_response(ctx, req_bio);
  if (!ok) {
    ERR_raise(ERR_LIB_TS, TS_R_RESPONSE_SETUP_ERROR);
    // Gives a general text to failures that recorded none. If even that fails the response is
    // discarded, so a failed run does not return one still marked granted.
    if (TS_RESP_CTX_set_status_info_cond(ctx, TS_STATUS_REJECTION,
                                         "Error during response generation.") != 1) {
      TS_RESP_free(ctx->response);
      ctx->response = nullptr;
    }
  }
  // Saved before the fields are cleared; the request, and a TSTInfo that was not handed to the
  // response, are freed here.
  TS_RESP* response = ctx->response;
  TS_REQ_free(ctx->request);
  TS_TST_INFO_free(ctx->tst_info);
  ctx->request = nullptr;
  ctx->response = nullptr;
  ctx->tst_info = nullptr;
  return response;
}
