// The protection of an outgoing CMP message: none, a password-based MAC with the shared secret, or
// a signature with the client key, computed over the DER of header and body, and the sender's
// certificates the receiver needs to check a signature.
#include <cstring>

#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/crmf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// Protection is built in a fixed order: the mode chosen from the context puts the algorithm and
// the sender key identifier into the header, and only then is the MAC or signature computed,
// because the header is part of the protected bytes. The calculation reads its algorithm back from
// the header, not from the context, so header and protection value agree. The certificates lie
// outside the protected part and are added last. Errors are raised where they occur, and the entry
// point adds a general one on top.
template <typename T>
T fail(T ret, int reason) {
  return TSRL_FAIL(ret, ERR_LIB_CMP, reason);
}

// The signature protection applies: no unprotected sending, no shared secret, certificate and key.
bool signs(const TSRL_CMP_CTX* ctx) {
  // This keeps the precedence of protect(): unprotected sending wins over a secret, and a secret
  // wins over certificate and key. The server clears secretValue for a while to get a signed
  // answer.
  return !ctx->unprotected_send && ctx->secretValue == nullptr && ctx->cert != nullptr &&
         ctx->pkey != nullptr;
}

// A BIT STRING of the bytes with no unused bits, so that trailing zero bits stay.
ASN1_BIT_STRING* whole_bytes(const unsigned char* bytes, size_t len) {
  ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
  // The setter takes an int, so a longer length is refused before the cast could change its value.
  if (bits == nullptr || len > INT32_MAX ||
      !ASN1_BIT_STRING_set(bits, const_cast<unsigned char*>(bytes), static_cast<int>(len))) {
    ASN1_BIT_STRING_free(bits);
    return nullptr;
  }
  tsrl_asn1_string_set_bits_left(bits, 0);
  return bits;
}

ASN1_BIT_STRING* mac_protection(const TSRL_CMP_CTX* ctx, const TSRL_CMP_PROTECTEDPART* part,
                                int ptype, const void* pval) {
  // The caller owns the returned bit string. The secret comes from the context, but salt,
  // iterations and algorithms come from pval, the still encoded parameters in the header.
  if (ctx->secretValue == nullptr) return fail(nullptr, CMP_R_MISSING_PBM_SECRET);
  if (ptype != V_ASN1_SEQUENCE || pval == nullptr)
    return fail(nullptr, CMP_R_ERROR_CALCULATING_PROTECTION);
  unsigned char* der = nullptr;
  const int der_len = i2d_TSRL_CMP_PROTECTEDPART(part, &der);
  auto free_der = tsrl::scope_exit([&] { TSRL_free(der); });
  if (der_len <= 0) return fail(nullptr, CMP_R_ERROR_CALCULATING_PROTECTION);
  const auto* param = static_cast<const ASN1_STRING*>(pval);
  // The decoder advances p, so it works on a local copy of the pointer and leaves the string's own
  // one alone.
  const unsigned char* p = ASN1_STRING_get0_data(param);
  TSRL_CRMF_PBMPARAMETER* pbm = d2i_TSRL_CRMF_PBMPARAMETER(nullptr, &p, ASN1_STRING_length(param));
  if (pbm == nullptr) return fail(nullptr, CMP_R_WRONG_ALGORITHM_OID);
  auto free_pbm = tsrl::scope_exit([&] { TSRL_CRMF_PBMPARAMETER_free(pbm); });
  unsigned char* mac = nullptr;
  size_t mac_len = 0;
  if (!TSRL_CRMF_pbm_new(ctx->libctx, ctx->propq, pbm, der, static_cast<size_t>(der_len),
                         ASN1_STRING_get0_data(ctx->secretValue),
                         static_cast<size_t>(ASN1_STRING_length(ctx->secretValue)), &mac, &mac_len))
    return nullptr;
  // The bit string gets its own copy of the bytes, so the MAC buffer is released on return, also
  // when that copy fails.
  tsrl::Owned<unsigned char> owned_mac(mac);
  return whole_bytes(mac, mac_len);
}

ASN1_BIT_STRING* signature_protection(const TSRL_CMP_CTX* ctx, TSRL_CMP_PROTECTEDPART* part,
                                      X509_ALGOR* alg) {
  if (ctx->pkey == nullptr) return fail(nullptr, CMP_R_MISSING_KEY_INPUT_FOR_CREATING_PROTECTION);
  const EVP_MD* md = ctx->digest;
  // Keys that sign the message itself (Ed25519, Ed448) take no separate digest.
  char name[80] = "";
  if (EVP_PKEY_get_default_digest_name(ctx->pkey, name, sizeof(name)) > 0 &&
      std::strcmp(name, "UNDEF") == 0)
    md = nullptr;
  ASN1_BIT_STRING* sig = ASN1_BIT_STRING_new();
  if (sig == nullptr) return nullptr;
  // Here alg is the protectionAlg of the very header that part encodes, so the identifier written
  // by this call is itself covered by the signature.
  if (ASN1_item_sign_ex(TSRL_CMP_PROTECTEDPART_it(), alg, nullptr, sig, part, nullptr, ctx->pkey,
                        md, ctx->libctx, ctx->propq) <= 0) {
    ASN1_BIT_STRING_free(sig);
    return nullptr;
  }
  return sig;
}

// The header's protection algorithm: id-PasswordBasedMAC with new parameters from the context.
bool set_pbm_algorithm(const TSRL_CMP_CTX* ctx, TSRL_CMP_PKIHEADER* hdr) {
  TSRL_CRMF_PBMPARAMETER* pbm = TSRL_CRMF_pbmp_new(
      ctx->libctx, static_cast<size_t>(ctx->pbm_salt_len), EVP_MD_get_type(ctx->pbm_owf),
      static_cast<size_t>(ctx->pbm_iterations), ctx->pbm_mac);
  if (pbm == nullptr) return false;
  ASN1_STRING* param = ASN1_item_pack(pbm, TSRL_CRMF_PBMPARAMETER_it(), nullptr);
  // The packed string holds its own encoding, so the structure can go whether or not packing
  // succeeded.
  TSRL_CRMF_PBMPARAMETER_free(pbm);
  X509_ALGOR* alg = param != nullptr ? X509_ALGOR_new() : nullptr;
  // On success alg takes over param. On failure it does not, so both are freed separately.
  if (alg == nullptr ||
      !X509_ALGOR_set0(alg, OBJ_nid2obj(NID_id_PasswordBasedMAC), V_ASN1_SEQUENCE, param)) {
    ASN1_STRING_free(param);
    X509_ALGOR_free(alg);
    return false;
  }
  hdr->protectionAlg = alg;
  return true;
}

bool protect(TSRL_CMP_CTX* ctx, TSRL_CMP_MSG* msg) {
  TSRL_CMP_PKIHEADER* hdr = msg->header;
  // Protection is always over the current header.
  X509_ALGOR_free(hdr->protectionAlg);
  // Freed fields are nulled at once because the returns below can leave the message half filled,
  // and its owner will still free it.
  hdr->protectionAlg = nullptr;
  ASN1_BIT_STRING_free(msg->protection);
  msg->protection = nullptr;

  const ASN1_OCTET_STRING* ref = ctx->referenceValue;
  if (ctx->unprotected_send) {
    if (ref != nullptr && !tsrl_cmp_hdr_set1_senderKID(hdr, ref)) return false;
  } else if (ctx->secretValue != nullptr) {
    if (!set_pbm_algorithm(ctx, hdr)) return false;
    if (ref != nullptr && !tsrl_cmp_hdr_set1_senderKID(hdr, ref)) return false;
  } else if (ctx->cert != nullptr && ctx->pkey != nullptr) {
    // A negative result means the comparison itself failed, which is kept apart from a plain
    // mismatch (0).
    const int match = tsrl_x509_key_matches(ctx->cert, ctx->pkey);
    if (match < 0) return false;
    if (match == 0) return fail(false, CMP_R_CERT_AND_KEY_DO_NOT_MATCH);
    // Filled in by the signing.
    if ((hdr->protectionAlg = X509_ALGOR_new()) == nullptr) return false;
    // The certificate's own key identifier takes precedence; the reference value stands in when
    // the certificate has none.
    const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(ctx->cert);
    if (skid == nullptr) skid = ref;
    if (skid != nullptr && !tsrl_cmp_hdr_set1_senderKID(hdr, skid)) return false;
  } else {
    return fail(false, CMP_R_MISSING_KEY_INPUT_FOR_CREATING_PROTECTION);
  }

  // Nothing in the header may change after this step, or the protection would no longer match.
  if (!ctx->unprotected_send && (msg->protection = tsrl_cmp_calc_protection(ctx, msg)) == nullptr)
    return false;
  if (!tsrl_cmp_msg_add_extraCerts(ctx, msg)) return false;
  // The receiver needs a sender name or a key identifier, so an empty name is accepted only with a
  // senderKID.
  if (tsrl_cmp_general_name_is_NULL_DN(hdr->sender) && hdr->senderKID == nullptr)
    return fail(false, CMP_R_MISSING_SENDER_IDENTIFICATION);
  return true;
}

}  // namespace

ASN1_BIT_STRING* tsrl_cmp_calc_protection(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* msg) {
  if (ctx == nullptr || msg == nullptr) return nullptr;
  // part only borrows header and body, so nothing is freed through it.
  TSRL_CMP_PROTECTEDPART part{msg->header, msg->body};
  X509_ALGOR* alg = msg->header != nullptr ? msg->header->protectionAlg : nullptr;
  if (alg == nullptr) return fail(nullptr, CMP_R_UNKNOWN_ALGORITHM_ID);
  const ASN1_OBJECT* obj = nullptr;
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);
  // Any algorithm other than the password-based MAC is treated as a signature, including the still
  // empty one that protect() sets.
  if (OBJ_obj2nid(obj) == NID_id_PasswordBasedMAC) return mac_protection(ctx, &part, ptype, pval);
  return signature_protection(ctx, &part, alg);
}

int tsrl_cmp_msg_add_extraCerts(TSRL_CMP_CTX* ctx, TSRL_CMP_MSG* msg) {
  if (ctx == nullptr || msg == nullptr) return 0;
  if (msg->extraCerts == nullptr && (msg->extraCerts = TESSREL_sk_new_null()) == nullptr) return 0;
  // An empty list is not encoded at all.
  auto drop_empty = tsrl::scope_exit([&] {
    // Runs on every later return, including failures, and leaves extraCerts null instead of empty.
    if (TESSREL_sk_num(msg->extraCerts) == 0) {
      TESSREL_sk_free(msg->extraCerts);
      msg->extraCerts = nullptr;
    }
  });
  // Own certificates go to the front and self-signed ones are left out. A chain S, I, R with
  // self-signed R, and extraCertsOut I, X, gives S, I, X.
  constexpr int kOwn =
      X509_ADD_FLAG_UP_REF | X509_ADD_FLAG_PREPEND | X509_ADD_FLAG_NO_DUP | X509_ADD_FLAG_NO_SS;
  if (signs(ctx)) {
    // The chain is cached in the context, so later messages reuse it. A failed build leaves it
    // null and is tried again next time.
    if (ctx->chain == nullptr) {
      tsrl_cmp_log(DEBUG, ctx, "trying to build chain for own CMP signer cert");
      ctx->chain = X509_build_chain(ctx->cert, ctx->untrusted, nullptr, 0, ctx->libctx, ctx->propq);
      if (ctx->chain != nullptr) {
        tsrl_cmp_log(DEBUG, ctx, "success building chain for own CMP signer cert");
      } else {
        TSRL_CMP_CTX_print_errors(ctx);
        tsrl_cmp_log(WARN, ctx, "could not build chain for own CMP signer cert");
      }
    }
    if (ctx->chain != nullptr) {
      if (!X509_add_certs(msg->extraCerts, ctx->chain, kOwn)) return 0;
    } else {
      // A missing chain is not fatal, since the receiver may hold the intermediates itself. A
      // self-signed own certificate is skipped here too.
      if (!X509_add_cert(msg->extraCerts, ctx->cert, kOwn)) return 0;
      tsrl_cmp_log(DEBUG, ctx, "fallback: adding just own CMP signer cert");
    }
  }
  return X509_add_certs(msg->extraCerts, ctx->extraCertsOut,
                        X509_ADD_FLAG_UP_REF | X509_ADD_FLAG_NO_DUP);
}

int tsrl_cmp_msg_protect(TSRL_CMP_CTX* ctx, TSRL_CMP_MSG* msg) {
  if (ctx == nullptr || msg == nullptr) return 0;
  // On failure the message may already have a changed header or a protection value, so a result of
  // 0 means it is not ready to send.
  if (!protect(ctx, msg)) return fail(0, CMP_R_ERROR_PROTECTING_MESSAGE);
  return 1;
}
