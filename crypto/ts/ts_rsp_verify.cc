// Checking a time-stamp response: its status, the token's signature, signer chain and ESS
// binding, and the TSTInfo against what was asked and the bounds of its accuracy.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "crypto/ts/ts_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/evp_lookup.h"
#include "internal/mem.h"
#include "tessrel/ess.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"

namespace {

using tsrl::ts::Ptr;
using CertList = std::unique_ptr<TESSREL_STACK, tsrl::ts::FreeWith<tsrl::ts::free_certs>>;
using RawList = Ptr<TESSREL_STACK, TESSREL_sk_free>;

// Given to the chain check in verify_cert, so that the signer is judged for time stamping and not
// only for a path to a trusted root.
constexpr int kTimeStampSignPurpose = 9;

// Indexed directly by the status number. The two granted texts are never printed, since
// check_status_info returns before the lookup, but they keep the later entries at their right
// positions: status 2 finds "rejection".
constexpr std::array<const char*, 6> kStatusShort = {
    "granted", "grantedWithMods",   "rejection",
    "waiting", "revocationWarning", "revocationNotification",
};

struct FailureName {
  int bit;
  const char* text;
};
// The order of the rows is the order in which names appear in the error text. A new row enlarges
// the buffer by itself, because failure_names_size walks this table.
constexpr FailureName kFailureShort[] = {
    {TS_INFO_BAD_ALG, "badAlg"},
    {TS_INFO_BAD_REQUEST, "badRequest"},
    {TS_INFO_BAD_DATA_FORMAT, "badDataFormat"},
    {TS_INFO_TIME_NOT_AVAILABLE, "timeNotAvailable"},
    {TS_INFO_UNACCEPTED_POLICY, "unacceptedPolicy"},
    {TS_INFO_UNACCEPTED_EXTENSION, "unacceptedExtension"},
    {TS_INFO_ADD_INFO_NOT_AVAILABLE, "addInfoNotAvailable"},
    {TS_INFO_SYSTEM_FAILURE, "systemFailure"},
};

// Counts one byte for the terminator, then each name plus one for a separator. The eight names
// have 112 characters, giving 1 + 112 + 8 = 121. The longest list needs 112 + 7 commas + 1
// terminator = 120, so it is never cut short.
constexpr size_t failure_names_size() {
  size_t n = 1;
  for (const auto& f : kFailureShort) n += std::string_view(f.text).size() + 1;
  return n;
}
constexpr size_t kFailureNamesSize = failure_names_size();

// Returns 1 for the two granted states alone. For any other status it gathers the status text and
// the failure names into a single error and returns 0.
int check_status_info(const TS_RESP* response) {
  const TS_STATUS_INFO* info = response->status_info;
  const long status = ASN1_INTEGER_get(info->status);
  if (status == TS_STATUS_GRANTED || status == TS_STATUS_GRANTED_WITH_MODS) return 1;
  // The range test guards the array index; a status such as 7 or -1 becomes "unknown code".
  const char* status_text =
      status >= 2 && status <= 5 ? kStatusShort[static_cast<size_t>(status)] : "unknown code";
  tsrl::Owned<char> embedded;
  // The text is optional, and without it the message says "unspecified". If joining the strings
  // fails, the function returns 0 at once and the detailed error below is not raised.
  if (TESSREL_sk_num(info->text) > 0) {
    embedded.reset(tsrl_sk_ASN1_UTF8STRING2text(info->text, "/", 1048576));
    if (embedded == nullptr) return 0;
  }
  // Room for every name and a separator after each: the list never needs an allocation.
  std::array<char, kFailureNamesSize> failures{};
  if (info->failure_info != nullptr) {
    for (const auto& f : kFailureShort) {
      if (!ASN1_BIT_STRING_get_bit(info->failure_info, f.bit)) continue;
      // An empty first byte means no name has been written yet, so the comma goes only between
      // names: two set bits give "badAlg,badRequest".
      if (failures[0] != '\0') TESSREL_strlcat(failures.data(), ",", failures.size());
      TESSREL_strlcat(failures.data(), f.text, failures.size());
    }
  }
  return TSRL_FAIL_DATA(0, ERR_LIB_TS, TS_R_NO_TIME_STAMP_TOKEN,
                        "status code: %s, status text: %s, failure codes: %s", status_text,
                        embedded != nullptr ? embedded.get() : "unspecified",
                        failures[0] != '\0' ? failures.data() : "unspecified");
}

// The one signer certificate of the token, among the given certificates, then those the token
// carries.
X509* find_signer(PKCS7* token, TESSREL_STACK* certs) {
  // The get0 call gives a new list of borrowed certificates. That is why only the list is freed
  // below, and why the result lives no longer than the token or certs it came from. No signer, or
  // more than one, gives null.
  TESSREL_STACK* signers = PKCS7_get0_signers(token, certs, 0);
  if (signers == nullptr) return nullptr;
  X509* x =
      TESSREL_sk_num(signers) == 1 ? static_cast<X509*>(TESSREL_sk_value(signers, 0)) : nullptr;
  TESSREL_sk_free(signers);
  return x;
}

// Builds and checks the chain from signer up to the store. The returned chain holds its own
// references (get1), so it outlives the context and the caller must free the certificates with the
// list.
TESSREL_STACK* verify_cert(X509_STORE* store, X509* signer, TESSREL_STACK* untrusted) {
  Ptr<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_TS, ERR_R_X509_LIB);
  if (X509_STORE_CTX_init(ctx.get(), store, signer, untrusted) != 1) return nullptr;
  // Must come after the init, which sets the context up afresh, and before X509_verify_cert, which
  // reads the purpose.
  X509_STORE_CTX_set_purpose(ctx.get(), kTimeStampSignPurpose);
  if (X509_verify_cert(ctx.get()) <= 0)
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_TS, TS_R_CERTIFICATE_VERIFY_ERROR, "Verify error:%s",
                          X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
  return X509_STORE_CTX_get1_chain(ctx.get());
}

// Decodes a signed attribute into a new object that the caller owns. Null stands both for an
// absent attribute and for one that does not decode. The cast is unchecked, so T must be the type
// that the item describes.
template <typename T>
T* signed_attr_value(PKCS7_SIGNER_INFO* si, int nid, const ASN1_ITEM* it) {
  const ASN1_TYPE* attr = PKCS7_get_signed_attribute(si, nid);
  if (attr == nullptr) return nullptr;
  return static_cast<T*>(ASN1_TYPE_unpack_sequence(it, attr));
}

// Ties the signature to its certificate: the signing-certificate attributes, in the older and the
// V2 form, are compared with the verified chain. Either may be null here. Zero and negative
// results both count as failure.
bool check_signing_certs(PKCS7_SIGNER_INFO* si, const TESSREL_STACK* chain) {
  Ptr<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free> ss(signed_attr_value<ESS_SIGNING_CERT>(
      si, NID_id_smime_aa_signingCertificate, ESS_SIGNING_CERT_it()));
  Ptr<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free> ssv2(signed_attr_value<ESS_SIGNING_CERT_V2>(
      si, NID_id_smime_aa_signingCertificateV2, ESS_SIGNING_CERT_V2_it()));
  return TSRL_ESS_check_signing_certs(ss.get(), ssv2.get(), chain, 1) > 0;
}

// Reads the token's content through its data stream (which digests it) and checks the
// signature over it.
bool check_signature(PKCS7* token, PKCS7_SIGNER_INFO* si, X509* signer) {
  // The null second argument means the content comes from the token itself;
  // TS_RESP_verify_signature has already turned away detached tokens.
  Ptr<BIO, BIO_free_all> in(PKCS7_dataInit(token, nullptr));
  if (in == nullptr) return false;
  std::array<unsigned char, 4096> buf;
  int n = 0;
  // The body is empty because reading is the whole purpose: the bytes pass through the digest
  // filters of the chain, and PKCS7_signatureVerify then takes the digest from them. Without this
  // loop it would be computed over no content.
  while ((n = BIO_read(in.get(), buf.data(), static_cast<int>(buf.size()))) > 0) {
  }
  if (PKCS7_signatureVerify(in.get(), token, si, signer) <= 0)
    return TSRL_FAIL(false, ERR_LIB_TS, TS_R_SIGNATURE_FAILURE);
  return true;
}

// Compares an expected imprint with the one in the token. A null alg skips the algorithm
// comparison and leaves only the bytes to match; otherwise both algorithms must be the same object
// and pass algor_params_null.
bool check_imprints(const X509_ALGOR* alg, const unsigned char* imprint, unsigned len,
                    const TS_TST_INFO* tst) {
  const TS_MSG_IMPRINT* mi = tst->msg_imprint;
  bool ok = true;
  if (alg != nullptr) {
    const X509_ALGOR* theirs = mi->hash_algo;
    ok = OBJ_cmp(tsrl::ts::algor_object(alg), tsrl::ts::algor_object(theirs)) == 0 &&
         tsrl::ts::algor_params_null(alg) && tsrl::ts::algor_params_null(theirs);
  }
  // The lengths must agree before memcmp runs, so it never reads past the shorter buffer: 32
  // expected bytes against 20 in the token fail here. A zero len skips memcmp, as imprint may then
  // be null.
  ok = ok && static_cast<int>(len) == ASN1_STRING_length(mi->hashed_msg) &&
       (len == 0 || std::memcmp(imprint, ASN1_STRING_get0_data(mi->hashed_msg), len) == 0);
  return ok ? true : TSRL_FAIL(false, ERR_LIB_TS, TS_R_MESSAGE_IMPRINT_MISMATCH);
}

// Owns the result of compute_imprint, so each early return of its caller releases both the
// algorithm and the digest.
struct Imprint {
  Ptr<X509_ALGOR, X509_ALGOR_free> alg;
  tsrl::Owned<unsigned char> digest;
  unsigned len = 0;
};

// Hashes data with the algorithm that the token names, so the later check_imprints call compares
// equal algorithm objects and is decided by their parameters and the digest bytes. The BIO is read
// to its end; a second verification needs it rewound or replaced.
bool compute_imprint(BIO* data, const TS_TST_INFO* tst, Imprint& out) {
  out.alg.reset(X509_ALGOR_dup(tst->msg_imprint->hash_algo));
  if (out.alg == nullptr) return false;
  EVP_MD* found = nullptr;
  const EVP_MD* md =
      tsrl::evp::digest_by_object(nullptr, tsrl::ts::algor_object(out.alg.get()), nullptr, &found);
  // Takes over the digest that the lookup may have fetched, so it is released on every path out of
  // the function.
  Ptr<EVP_MD, EVP_MD_free> fetched(found);
  if (md == nullptr) return TSRL_FAIL(false, ERR_LIB_TS, TS_R_UNSUPPORTED_MD_ALGORITHM);
  const int size = EVP_MD_get_size(md);
  // Rejects a zero or negative size before the cast to size_t, which would turn -1 into a huge
  // allocation.
  if (size <= 0) return false;
  out.digest.reset(static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(size))));
  if (out.digest == nullptr) return false;
  Ptr<EVP_MD_CTX, EVP_MD_CTX_free> mctx(EVP_MD_CTX_new());
  if (mctx == nullptr) return TSRL_FAIL(false, ERR_LIB_TS, ERR_R_EVP_LIB);
  if (EVP_DigestInit_ex(mctx.get(), md, nullptr) != 1) return false;
  // The digest context carries the operation from here on. md may point to the object released
  // here, so it must not be used below this line.
  fetched.reset();
  std::array<unsigned char, 4096> buf;
  int n = 0;
  while ((n = BIO_read(data, buf.data(), static_cast<int>(buf.size()))) > 0)
    if (EVP_DigestUpdate(mctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return false;
  unsigned int got = 0;
  if (EVP_DigestFinal_ex(mctx.get(), out.digest.get(), &got) != 1) return false;
  out.len = got;
  return true;
}

// A directory name equal to the certificate's subject, or a name among its subjectAltNames.
bool names_signer(const GENERAL_NAME* name, const X509* signer) {
  // X509_NAME_cmp applies to directory names alone, and the type must be tested first because d is
  // a union. A directory name that differs from the subject can still match an alternative name
  // below.
  if (name->type == GEN_DIRNAME &&
      X509_NAME_cmp(name->d.directoryName, X509_get_subject_name(signer)) == 0)
    return true;
  // Starting from -1 finds the first extension, and passing idx back continues after it, so every
  // subjectAltName extension is searched.
  for (int idx = X509_get_ext_by_NID(signer, NID_subjectAltName, -1); idx >= 0;
       idx = X509_get_ext_by_NID(signer, NID_subjectAltName, idx)) {
    // The decoded list owns its names, so they are freed along with it; TESSREL_sk_free alone
    // would leak them.
    auto free_names = [](TESSREL_STACK* s) {
      TESSREL_sk_pop_free(s, [](void* g) { GENERAL_NAME_free(static_cast<GENERAL_NAME*>(g)); });
    };
    std::unique_ptr<TESSREL_STACK, decltype(free_names)> names(
        static_cast<TESSREL_STACK*>(X509V3_EXT_d2i(X509_get_ext(signer, idx))), free_names);
    for (int i = 0; i < TESSREL_sk_num(names.get()); ++i)
      if (GENERAL_NAME_cmp(static_cast<const GENERAL_NAME*>(TESSREL_sk_value(names.get(), i)),
                           name) == 0)
        return true;
  }
  return false;
}

// RFC 3161 section 2.4.2 bounds the accuracy's millis and micros to 1..999: a TSTInfo with any
// other value is malformed, whatever the checks asked for.
bool accuracy_well_formed(const TS_TST_INFO* tst) {
  const TS_ACCURACY* a = tst->accuracy;
  // The accuracy is optional, and so are its parts: an absent one is well formed.
  if (a == nullptr) return true;
  struct Part {
    const ASN1_INTEGER* value;
    const char* name;
  };
  for (const Part& p : {Part{a->millis, "millis"}, Part{a->micros, "micros"}}) {
    if (p.value == nullptr) continue;
    int64_t v = 0;
    // Conversion comes first, since v means nothing if the integer does not fit 64 bits. After
    // that, micros of 1000 is reported as too large and 0 as too small.
    if (ASN1_INTEGER_get_int64(&v, p.value) != 1)
      return TSRL_FAIL_DATA(false, ERR_LIB_ASN1, ASN1_R_INVALID_NUMBER, "accuracy %s", p.name);
    if (v > 999)
      return TSRL_FAIL_DATA(false, ERR_LIB_ASN1, ASN1_R_TOO_LARGE, "accuracy %s", p.name);
    if (v < 1) return TSRL_FAIL_DATA(false, ERR_LIB_ASN1, ASN1_R_TOO_SMALL, "accuracy %s", p.name);
  }
  return true;
}

// Runs the checks selected by the flags and stops at the first failure. The accuracy test comes
// before them and has no flag to turn it off.
int verify_token(TS_VERIFY_CTX* ctx, PKCS7* token, TS_TST_INFO* tst) {
  if (!accuracy_well_formed(tst)) return 0;
  unsigned flags = ctx->flags;
  // Both name checks need the signer's certificate, which only the signature check supplies, so
  // asking for either switches that check on. The change is made to a local copy, and the flags in
  // the context stay as they were.
  if (((flags & TS_VFY_SIGNER) != 0 && tst->tsa != nullptr) || (flags & TS_VFY_TSA_NAME) != 0)
    flags |= TS_VFY_SIGNATURE;
  Ptr<X509, X509_free> signer;
  if ((flags & TS_VFY_SIGNATURE) != 0) {
    X509* s = nullptr;
    if (TS_RESP_verify_signature(token, ctx->certs, ctx->store, &s) != 1) return 0;
    // Takes over the reference that TS_RESP_verify_signature added for its caller.
    signer.reset(s);
  }
  if ((flags & TS_VFY_VERSION) != 0 && TS_TST_INFO_get_version(tst) != 1)
    return TSRL_FAIL(0, ERR_LIB_TS, TS_R_UNSUPPORTED_VERSION);
  // A policy check that was requested without a policy to compare with fails instead of being
  // skipped. The data, nonce and TSA name checks treat a missing expected value in the same way.
  if ((flags & TS_VFY_POLICY) != 0 &&
      (ctx->policy == nullptr || OBJ_cmp(ctx->policy, tst->policy_id) != 0))
    return TSRL_FAIL(0, ERR_LIB_TS, TS_R_POLICY_MISMATCH);
  if ((flags & TS_VFY_IMPRINT) != 0 &&
      !check_imprints(ctx->md_alg, ctx->imprint, ctx->imprint_len, tst))
    return 0;
  if ((flags & TS_VFY_DATA) != 0) {
    Imprint computed;
    if (ctx->data == nullptr || !compute_imprint(ctx->data, tst, computed) ||
        !check_imprints(computed.alg.get(), computed.digest.get(), computed.len, tst))
      return 0;
  }
  if ((flags & TS_VFY_NONCE) != 0) {
    // A token without a nonce gets its own error, which separates it from one that returned a
    // different nonce.
    if (tst->nonce == nullptr) return TSRL_FAIL(0, ERR_LIB_TS, TS_R_NONCE_NOT_RETURNED);
    if (ctx->nonce == nullptr || ASN1_INTEGER_cmp(ctx->nonce, tst->nonce) != 0)
      return TSRL_FAIL(0, ERR_LIB_TS, TS_R_NONCE_MISMATCH);
  }
  // Compares the name the token claims with the certificate that signed it. The tsa field is
  // optional, so a token without it passes this check.
  if ((flags & TS_VFY_SIGNER) != 0 && tst->tsa != nullptr && !names_signer(tst->tsa, signer.get()))
    return TSRL_FAIL(0, ERR_LIB_TS, TS_R_TSA_NAME_MISMATCH);
  // Here the name expected by the caller is compared with the certificate, whether or not the
  // token states a name.
  if ((flags & TS_VFY_TSA_NAME) != 0 &&
      (ctx->tsa_name == nullptr || !names_signer(ctx->tsa_name, signer.get())))
    return TSRL_FAIL(0, ERR_LIB_TS, TS_R_TSA_UNTRUSTED);
  return 1;
}

}  // namespace

extern "C" {

// Checks the token's form first, then the signer's chain, the signing-certificate attributes and
// finally the signature over the content. signer_out may be null, and is written only on success.
int TS_RESP_verify_signature(PKCS7* token, TESSREL_STACK* certs, X509_STORE* store,
                             X509** signer_out) {
  if (token == nullptr) return TSRL_FAIL(0, ERR_LIB_TS, TS_R_INVALID_NULL_POINTER);
  // Must precede any use of token->d.sign below, because d is a union that holds signed data only
  // for this type.
  if (OBJ_obj2nid(token->type) != NID_pkcs7_signedData)
    return TSRL_FAIL(0, ERR_LIB_TS, TS_R_WRONG_CONTENT_TYPE);
  TESSREL_STACK* sinfos = PKCS7_get_signer_info(token);
  // Exactly one signer is required, which also makes element 0 below valid.
  if (TESSREL_sk_num(sinfos) != 1) return TSRL_FAIL(0, ERR_LIB_TS, TS_R_THERE_MUST_BE_ONE_SIGNER);
  if (PKCS7_get_detached(token) != 0) return TSRL_FAIL(0, ERR_LIB_TS, TS_R_NO_CONTENT);
  auto* si = static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(sinfos, 0));
  X509* signer = find_signer(token, certs);
  if (signer == nullptr) return 0;
  // The untrusted list borrows its certificates.
  RawList untrusted(TESSREL_sk_new_null());
  if (untrusted == nullptr) return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_CRYPTO_LIB);
  // Certificates from the caller and from the token serve only as material for building the path;
  // trust comes from the store.
  for (TESSREL_STACK* from : {certs, token->d.sign->cert})
    for (int i = 0; i < TESSREL_sk_num(from); ++i)
      if (TESSREL_sk_push(untrusted.get(), TESSREL_sk_value(from, i)) <= 0)
        return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_CRYPTO_LIB);
  CertList chain(verify_cert(store, signer, untrusted.get()));
  // The order matters: the attribute check needs the finished chain, and the content is read only
  // after both have passed.
  if (chain == nullptr || !check_signing_certs(si, chain.get()) ||
      !check_signature(token, si, signer))
    return 0;
  if (signer_out != nullptr) {
    // signer is borrowed from the token or certs, so the caller needs a reference of its own, to
    // be released with X509_free.
    X509_up_ref(signer);
    *signer_out = signer;
  }
  return 1;
}

// Verifies a bare token, with no response status to consult. The TSTInfo is decoded from the token
// itself and freed on return.
int TS_RESP_verify_token(TS_VERIFY_CTX* ctx, PKCS7* token) {
  if (ctx == nullptr || token == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
  Ptr<TS_TST_INFO, TS_TST_INFO_free> tst(PKCS7_to_TS_TST_INFO(token));
  return tst != nullptr ? verify_token(ctx, token, tst.get()) : 0;
}

int TS_RESP_verify_response(TS_VERIFY_CTX* ctx, TS_RESP* response) {
  if (ctx == nullptr || response == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TS, ERR_R_PASSED_NULL_PARAMETER);
  // Status comes first, so that a refusal, which normally carries no token, is reported with its
  // status and failure codes and not merely as a missing token.
  if (check_status_info(response) != 1) return 0;
  if (response->token == nullptr || response->tst_info == nullptr)
    return TSRL_FAIL(0, ERR_LIB_TS, TS_R_NO_TIME_STAMP_TOKEN);
  return verify_token(ctx, response->token, response->tst_info);
}

}  // extern "C"
