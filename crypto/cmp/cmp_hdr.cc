// Operations on the header of a CMP message: version, names, time, nonces, free text and the
// general-information items.
#include <cstdint>
#include <ctime>
#include <initializer_list>

#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"

extern "C" {

// Fills the header of an outgoing CMP message and reads single fields of a received one.
// tsrl_cmp_hdr_init drives most of the setters in turn, taking its values from the context and
// stopping at the first failure. The transaction id and the latest sender nonce are stored in the
// context as well as in the header, the id so that later headers repeat it. Getters lend out
// members the header still owns. The push0 functions take their argument over only on success,
// while the push1 functions leave it with the caller and add a copy.
ASN1_OCTET_STRING* TSRL_CMP_HDR_get0_transactionID(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return hdr->transactionID;
}

ASN1_OCTET_STRING* TSRL_CMP_HDR_get0_recipNonce(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return hdr->recipNonce;
}

TESSREL_STACK* TSRL_CMP_HDR_get0_geninfo_ITAVs(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CMP, CMP_R_NULL_ARGUMENT);
  return hdr->generalInfo;
}

}  // extern "C"

int tsrl_cmp_hdr_set_pvno(TSRL_CMP_PKIHEADER* hdr, int pvno) {
  return hdr != nullptr && ASN1_INTEGER_set(hdr->pvno, pvno);
}

int tsrl_cmp_hdr_get_pvno(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return -1;
  // A version that does not read is -1, not an error of its own.
  ERR_set_mark();
  // The value is read in 64 bits and then narrowed. A version of 2147483648 would turn negative in
  // an int, so everything outside 0 to 2147483647 gives -1, the same result as an unreadable one.
  int64_t pvno = 0;
  const int ok = ASN1_INTEGER_get_int64(&pvno, hdr->pvno);
  ERR_pop_to_mark();
  return ok && pvno >= 0 && pvno <= INT32_MAX ? static_cast<int>(pvno) : -1;
}

int tsrl_cmp_hdr_get_protection_nid(const TSRL_CMP_PKIHEADER* hdr) {
  // A header without a protection algorithm gives NID_undef, without an error.
  if (hdr == nullptr || hdr->protectionAlg == nullptr) return NID_undef;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, hdr->protectionAlg);
  return OBJ_obj2nid(obj);
}

ASN1_OCTET_STRING* tsrl_cmp_hdr_get0_senderNonce(const TSRL_CMP_PKIHEADER* hdr) {
  return hdr != nullptr ? hdr->senderNonce : nullptr;
}

// True for a missing name and for a directory name with no entries. A name of another kind, such
// as a DNS name, never counts as empty here.
int tsrl_cmp_general_name_is_NULL_DN(const GENERAL_NAME* name) {
  return name == nullptr ||
         (name->type == GEN_DIRNAME && X509_NAME_entry_count(name->d.directoryName) == 0);
}

int tsrl_cmp_hdr_set1_sender(TSRL_CMP_PKIHEADER* hdr, const X509_NAME* name) {
  return hdr != nullptr && GENERAL_NAME_set1_X509_NAME(&hdr->sender, name);
}

int tsrl_cmp_hdr_set1_recipient(TSRL_CMP_PKIHEADER* hdr, const X509_NAME* name) {
  return hdr != nullptr && GENERAL_NAME_set1_X509_NAME(&hdr->recipient, name);
}

int tsrl_cmp_hdr_update_messageTime(TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return 0;
  // The time object is made on the first call and reused later, so updating a header again only
  // overwrites the value.
  if (hdr->messageTime == nullptr && (hdr->messageTime = ASN1_GENERALIZEDTIME_new()) == nullptr)
    return 0;
  return ASN1_GENERALIZEDTIME_set(hdr->messageTime, time(nullptr)) != nullptr;
}

int tsrl_cmp_hdr_push0_freeText(TSRL_CMP_PKIHEADER* hdr, ASN1_UTF8STRING* text) {
  return hdr != nullptr && text != nullptr && tsrl_cmp_sk_push_creating(&hdr->freeText, text);
}

int tsrl_cmp_hdr_push1_freeText(TSRL_CMP_PKIHEADER* hdr, const ASN1_UTF8STRING* text) {
  if (hdr == nullptr || text == nullptr) return 0;
  // Remembers whether the list is made by this call. If the push then fails, a header without free
  // text goes back to having none and does not keep an empty list.
  const bool created = hdr->freeText == nullptr;
  if (created && (hdr->freeText = TESSREL_sk_new_null()) == nullptr) return 0;
  if (tsrl_cmp_sk_ASN1_UTF8STRING_push_str(
          hdr->freeText, reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
          ASN1_STRING_length(text)))
    return 1;
  if (created) {
    TESSREL_sk_free(hdr->freeText);
    hdr->freeText = nullptr;
  }
  return 0;
}

int tsrl_cmp_hdr_generalInfo_push0_item(TSRL_CMP_PKIHEADER* hdr, TSRL_CMP_ITAV* itav) {
  return hdr != nullptr && itav != nullptr &&
         TSRL_CMP_ITAV_push0_stack_item(&hdr->generalInfo, itav);
}

int tsrl_cmp_hdr_generalInfo_push1_items(TSRL_CMP_PKIHEADER* hdr, const TESSREL_STACK* itavs) {
  if (hdr == nullptr) return 0;
  // This is not all or nothing: if the second of three items fails, the copy of the first stays in
  // the header, so after a 0 the header may have changed.
  for (int i = 0; i < TESSREL_sk_num(itavs); ++i) {
    TSRL_CMP_ITAV* copy =
        TSRL_CMP_ITAV_dup(static_cast<const TSRL_CMP_ITAV*>(TESSREL_sk_value(itavs, i)));
    if (copy == nullptr || !tsrl_cmp_hdr_generalInfo_push0_item(hdr, copy)) {
      TSRL_CMP_ITAV_free(copy);
      return 0;
    }
  }
  return 1;
}

int tsrl_cmp_hdr_set_implicitConfirm(TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return 0;
  // The NULL is the value itself, as the info type's value member holds it.
  ASN1_NULL* null = ASN1_NULL_new();
  TSRL_CMP_ITAV* itav = null != nullptr
                            ? TSRL_CMP_ITAV_create(OBJ_nid2obj(NID_id_it_implicitConfirm),
                                                   reinterpret_cast<ASN1_TYPE*>(null))
                            : nullptr;
  // A failed create has not taken the value over, so it is freed here. Once the create succeeds
  // the value belongs to itav, and the later failure path frees only that.
  if (itav == nullptr) {
    ASN1_NULL_free(null);
    return 0;
  }
  if (!tsrl_cmp_hdr_generalInfo_push0_item(hdr, itav)) {
    TSRL_CMP_ITAV_free(itav);
    return 0;
  }
  return 1;
}

int tsrl_cmp_hdr_has_implicitConfirm(const TSRL_CMP_PKIHEADER* hdr) {
  if (hdr == nullptr) return 0;
  for (int i = 0; i < TESSREL_sk_num(hdr->generalInfo); ++i) {
    const auto* itav = static_cast<const TSRL_CMP_ITAV*>(TESSREL_sk_value(hdr->generalInfo, i));
    const ASN1_OBJECT* type = TSRL_CMP_ITAV_get0_type(itav);
    // The presence of the info type decides; its value is not looked at.
    if (type != nullptr && OBJ_obj2nid(type) == NID_id_it_implicitConfirm) return 1;
  }
  return 0;
}

int tsrl_cmp_hdr_set1_senderKID(TSRL_CMP_PKIHEADER* hdr, const ASN1_OCTET_STRING* skid) {
  return hdr != nullptr && tsrl_cmp_asn1_octet_string_set1(&hdr->senderKID, skid);
}

namespace tsrl::cmp {

int set_random(ASN1_OCTET_STRING** target, const TSRL_CMP_CTX* ctx, size_t len) {
  // The extra byte keeps the request above zero when len is 0; a nonce of 16 asks for 17. The
  // limit on len is there because the setter below takes an int. A failed allocation is reported
  // with the same reason as failing random bytes.
  tsrl::Owned<unsigned char> bytes(
      len <= INT32_MAX ? static_cast<unsigned char*>(TSRL_malloc(len + 1)) : nullptr);
  if (bytes == nullptr || RAND_bytes_ex(ctx->libctx, bytes.get(), len, 0) <= 0)
    return TSRL_FAIL(0, ERR_LIB_CMP, CMP_R_FAILURE_OBTAINING_RANDOM);
  // The target is replaced only after the random bytes were obtained, so a failure there leaves
  // its old value in place.
  return tsrl_cmp_asn1_octet_string_set1_bytes(target, bytes.get(), static_cast<int>(len));
}

}  // namespace tsrl::cmp

namespace {

constexpr size_t kNonceLength = 16;
constexpr int kPvno = 2;

// The order of the arguments is the order of preference; null when all of them are null.
const X509_NAME* first_name(std::initializer_list<const X509_NAME*> names) {
  for (const X509_NAME* name : names)
    if (name != nullptr) return name;
  return nullptr;
}

const X509_NAME* subject_of(const X509* cert) {
  return cert != nullptr ? X509_get_subject_name(cert) : nullptr;
}

const X509_NAME* issuer_of(const X509* cert) {
  return cert != nullptr ? X509_get_issuer_name(cert) : nullptr;
}

}  // namespace

int tsrl_cmp_hdr_set_transactionID(TSRL_CMP_CTX* ctx, TSRL_CMP_PKIHEADER* hdr) {
  if (ctx == nullptr || hdr == nullptr) return 0;
  // The context owns the transaction: its id is made here once and then copied to every header.
  if (ctx->transactionID == nullptr) {
    if (!tsrl::cmp::set_random(&ctx->transactionID, ctx, kNonceLength)) return 0;
    // Without the text only the line is missing.
    tsrl::Owned<char> id(TESSREL_buf2hexstr(ASN1_STRING_get0_data(ctx->transactionID),
                                            ASN1_STRING_length(ctx->transactionID)));
    if (id != nullptr) tsrl_cmp_log(DEBUG, ctx, "Starting new transaction with ID=%s", id.get());
  }
  // The header gets a copy, so freeing it does not touch the context's id. While the context keeps
  // its id, each header set up through it carries the same one.
  return tsrl_cmp_asn1_octet_string_set1(&hdr->transactionID, ctx->transactionID);
}

int tsrl_cmp_hdr_init(TSRL_CMP_CTX* ctx, TSRL_CMP_PKIHEADER* hdr) {
  if (ctx == nullptr || hdr == nullptr) return 0;
  if (!tsrl_cmp_hdr_set_pvno(hdr, kPvno)) return 0;
  const X509_REQ* csr = ctx->p10CSR;
  // A certificate's subject goes before the configured name: with no cert but an oldCert, the
  // oldCert's subject is the sender even if subjectName is set.
  const X509_NAME* sender =
      first_name({subject_of(ctx->cert), subject_of(ctx->oldCert),
                  csr != nullptr ? X509_REQ_get_subject_name(csr) : nullptr, ctx->subjectName});
  if (!tsrl_cmp_hdr_set1_sender(hdr, sender)) return 0;
  // An explicit recipient wins, then the known server certificate, then the issuer names. With
  // only cert set, the message is addressed to the issuer of cert.
  const X509_NAME* recipient = first_name({ctx->recipient, subject_of(ctx->srvCert), ctx->issuer,
                                           issuer_of(ctx->oldCert), issuer_of(ctx->cert)});
  if (!tsrl_cmp_hdr_set1_recipient(hdr, recipient)) return 0;
  if (!tsrl_cmp_hdr_update_messageTime(hdr)) return 0;
  // Without a recipNonce in the context the header's field is left as it is.
  if (ctx->recipNonce != nullptr &&
      !tsrl_cmp_asn1_octet_string_set1(&hdr->recipNonce, ctx->recipNonce))
    return 0;
  if (!tsrl_cmp_hdr_set_transactionID(ctx, hdr)) return 0;
  // Each header gets a fresh 16-byte nonce. The context's copy is made from the header afterwards,
  // so it is replaced only once the new nonce exists and always matches the header filled last.
  return tsrl::cmp::set_random(&hdr->senderNonce, ctx, kNonceLength) &&
         tsrl_cmp_asn1_octet_string_set1(&ctx->senderNonce, hdr->senderNonce);
}
