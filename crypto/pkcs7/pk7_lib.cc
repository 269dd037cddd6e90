// The content info's type, body and detached state, and the context its parts fetch with.
#include "crypto/pkcs7/pk7_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/x509.h"
#include "tessrel/objects.h"

namespace {

// A content info's type decides which member of d is live, and each change of type here frees the
// old body under the old type before making the new one. Known types have an ASN.1 item, and any
// type without one is held as a generic value in d.other. The library context and property query
// live once in p7->ctx: signers, recipients and encrypted content point to it, while certificates
// are handed its values. After parts are added or the context changes, tsrl_pkcs7_resolve_libctx
// must run again to reach them.
template <typename T>
ASN1_VALUE* as_value(T* p) {
  return reinterpret_cast<ASN1_VALUE*>(p);
}

// The item of a known content type's body; null for other types.
const ASN1_ITEM* body_item(int nid) {
  switch (nid) {
    case NID_pkcs7_data:
      return ASN1_OCTET_STRING_NDEF_it();
    case NID_pkcs7_signedData:
      return PKCS7_SIGNED_it();
    case NID_pkcs7_envelopedData:
      return PKCS7_ENVELOPE_it();
    case NID_pkcs7_signedAndEnvelopedData:
      return PKCS7_SIGN_ENVELOPE_it();
    case NID_pkcs7_digestData:
      return PKCS7_DIGEST_it();
    case NID_pkcs7_encryptedData:
      return PKCS7_ENCRYPT_it();
    default:
      // Null doubles as the test for a type outside this list: PKCS7_set_type refuses it, while
      // free_body and PKCS7_get_octet_string treat the body as a generic value.
      return nullptr;
  }
}

// Frees the body under the item of the type it was made for.
void free_body(PKCS7* p7) {
  // Reads p7->type, so it must run before the type is overwritten; otherwise the body would be
  // freed under the wrong item.
  if (p7->d.ptr == nullptr) return;
  if (const ASN1_ITEM* it = body_item(OBJ_obj2nid(p7->type)); it != nullptr)
    ASN1_item_free(as_value(p7->d.ptr), it);
  else
    ASN1_TYPE_free(p7->d.other);
  p7->d.ptr = nullptr;
}

// Makes a body item, sets its version and, for encrypted content, its inner content type.
template <typename T>
T* make_body(const ASN1_ITEM* it, long version, PKCS7_ENC_CONTENT* T::*enc = nullptr) {
  auto* body = reinterpret_cast<T*>(ASN1_item_new(it));
  if (body == nullptr) return nullptr;
  if (!ASN1_INTEGER_set(body->version, version)) {
    ASN1_item_free(as_value(body), it);
    return nullptr;
  }
  // enc is a pointer to the member holding the encrypted content, null for bodies without one. The
  // inner type starts as id-data, and pkcs7_signed_content_type later reports it for signed and
  // enveloped content.
  if (enc != nullptr) {
    PKCS7_ENC_CONTENT* ec = body->*enc;
    ASN1_OBJECT_free(ec->content_type);
    ec->content_type = OBJ_nid2obj(NID_pkcs7_data);
  }
  return body;
}

PKCS7_CTX* ctx_of(PKCS7* p7) { return &p7->ctx; }

void point_signers(TESSREL_STACK* signers, const PKCS7_CTX* ctx) {
  // Stores a pointer into the content info itself, so the signers must not be used after that
  // object is freed.
  for (int i = 0; i < TESSREL_sk_num(signers); ++i)
    static_cast<PKCS7_SIGNER_INFO*>(TESSREL_sk_value(signers, i))->ctx = ctx;
}

void point_recipients(TESSREL_STACK* recipients, const PKCS7_CTX* ctx) {
  for (int i = 0; i < TESSREL_sk_num(recipients); ++i) {
    auto* ri = static_cast<PKCS7_RECIP_INFO*>(TESSREL_sk_value(recipients, i));
    ri->ctx = ctx;
    // The certificate is given the two values, not the address of ctx, so it does not follow a
    // later change as the recipient does. A failure is ignored.
    if (ri->cert != nullptr) (void)tsrl_x509_set0_libctx(ri->cert, ctx->libctx, ctx->propq);
  }
}

void point_certs(TESSREL_STACK* certs, const PKCS7_CTX* ctx) {
  for (int i = 0; i < TESSREL_sk_num(certs); ++i)
    (void)tsrl_x509_set0_libctx(static_cast<X509*>(TESSREL_sk_value(certs, i)), ctx->libctx,
                                ctx->propq);
}

}  // namespace

extern "C" {

int PKCS7_set_type(PKCS7* p7, int type) {
  if (body_item(type) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
  // The body made for the previous type goes first, under that type's item.
  free_body(p7);
  // Set before the body is made, so if that fails the object has the new type and an empty body,
  // and the call returns 0.
  p7->type = OBJ_nid2obj(type);
  switch (type) {
    case NID_pkcs7_data:
      p7->d.data = ASN1_OCTET_STRING_new();
      break;
    case NID_pkcs7_signedData:
      p7->d.sign = make_body<PKCS7_SIGNED>(PKCS7_SIGNED_it(), 1);
      break;
    case NID_pkcs7_envelopedData:
      p7->d.enveloped =
          make_body<PKCS7_ENVELOPE>(PKCS7_ENVELOPE_it(), 0, &PKCS7_ENVELOPE::enc_data);
      break;
    case NID_pkcs7_signedAndEnvelopedData:
      p7->d.signed_and_enveloped = make_body<PKCS7_SIGN_ENVELOPE>(PKCS7_SIGN_ENVELOPE_it(), 1,
                                                                  &PKCS7_SIGN_ENVELOPE::enc_data);
      break;
    case NID_pkcs7_digestData:
      p7->d.digest = make_body<PKCS7_DIGEST>(PKCS7_DIGEST_it(), 0);
      break;
    default:  // NID_pkcs7_encryptedData
      p7->d.encrypted = make_body<PKCS7_ENCRYPT>(PKCS7_ENCRYPT_it(), 0, &PKCS7_ENCRYPT::enc_data);
      break;
  }
  if (p7->d.ptr == nullptr) return 0;
  // The fresh body's encrypted content has no context yet; this points it at the one in p7.
  tsrl_pkcs7_resolve_libctx(p7);
  return 1;
}

// Takes ownership of other. The type must be one body_item does not know, because free_body and
// PKCS7_get_octet_string go by the type to decide that d.other is the live member.
int PKCS7_set0_type_other(PKCS7* p7, int type, ASN1_TYPE* other) {
  free_body(p7);
  p7->type = OBJ_nid2obj(type);
  p7->d.other = other;
  return 1;
}

int PKCS7_set_content(PKCS7* p7, PKCS7* p7_data) {
  PKCS7** slot = nullptr;
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_signedData:
      slot = &p7->d.sign->contents;
      break;
    case NID_pkcs7_digestData:
      slot = &p7->d.digest->contents;
      break;
    default:
      return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
  }
  // Frees the content held before and takes p7_data over. On the error return above nothing has
  // changed hands, so the caller still owns p7_data.
  PKCS7_free(*slot);
  *slot = p7_data;
  return 1;
}

int PKCS7_content_new(PKCS7* p7, int type) {
  PKCS7* inner = PKCS7_new();
  if (inner == nullptr) return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_ASN1_LIB);
  if (!PKCS7_set_type(inner, type) || !PKCS7_set_content(p7, inner)) {
    // Reached only when inner was not stored, since PKCS7_set_content takes it on success alone.
    PKCS7_free(inner);
    return 0;
  }
  return 1;
}

int PKCS7_type_is_other(const PKCS7* p7) {
  const int nid = OBJ_obj2nid(p7->type);
  return body_item(nid) == nullptr ? 1 : 0;
}

ASN1_OCTET_STRING* PKCS7_get_octet_string(const PKCS7* p7) {
  const int nid = OBJ_obj2nid(p7->type);
  if (nid == NID_pkcs7_data) return p7->d.data;
  // A known type other than data has a structured body, so d must not be read as a generic value.
  if (body_item(nid) != nullptr) return nullptr;
  if (p7->d.other != nullptr && p7->d.other->type == V_ASN1_OCTET_STRING)
    return p7->d.other->value.octet_string;
  return nullptr;
}

long PKCS7_ctrl(PKCS7* p7, int cmd, long larg, char*) {
  const bool is_signed = OBJ_obj2nid(p7->type) == NID_pkcs7_signedData;
  switch (cmd) {
    case PKCS7_OP_SET_DETACHED_SIGNATURE:
      if (!is_signed) break;
      // The flag is kept even when there is no content to remove, and PKCS7_dataFinal reads it to
      // drop data stored since. For id-data the string is freed at once; content of another type
      // stays.
      p7->detached = static_cast<int>(larg);
      if (larg != 0 && p7->d.sign != nullptr && p7->d.sign->contents != nullptr &&
          OBJ_obj2nid(p7->d.sign->contents->type) == NID_pkcs7_data) {
        ASN1_OCTET_STRING_free(p7->d.sign->contents->d.data);
        p7->d.sign->contents->d.data = nullptr;
      }
      return larg;
    case PKCS7_OP_GET_DETACHED_SIGNATURE: {
      if (!is_signed) break;
      const PKCS7_SIGNED* s = p7->d.sign;
      // The answer comes from the content, not from the stored flag, and overwrites it: after
      // setting detached to 1 on content of another type that is still present, this query returns
      // 0 and stores 0.
      p7->detached = (s == nullptr || s->contents == nullptr || s->contents->d.ptr == nullptr);
      return p7->detached;
    }
    default:
      return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_UNKNOWN_OPERATION);
  }
  return TSRL_FAIL(0, ERR_LIB_PKCS7, PKCS7_R_OPERATION_NOT_SUPPORTED_ON_THIS_TYPE);
}

// Marks the content string for indefinite-length output and points boundary at its data pointer,
// where the streaming code can record its position. Returns 0 when the type has nothing to stream.
int PKCS7_stream(unsigned char*** boundary, PKCS7* p7) {
  ASN1_OCTET_STRING** slot = nullptr;
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_data:
      slot = &p7->d.data;
      break;
    case NID_pkcs7_signedData:
      if (p7->d.sign == nullptr || p7->d.sign->contents == nullptr) return 0;
      slot = &p7->d.sign->contents->d.data;
      if (*slot == nullptr) return 0;  // a detached signature has nothing to stream
      break;
    case NID_pkcs7_envelopedData:
      slot = &p7->d.enveloped->enc_data->enc_data;
      break;
    case NID_pkcs7_signedAndEnvelopedData:
      slot = &p7->d.signed_and_enveloped->enc_data->enc_data;
      break;
    default:
      return 0;
  }
  // The flag needs a string to sit on, so a missing one is created empty. PKCS7_dataFinal sees the
  // flag and leaves the content alone.
  if (*slot == nullptr && (*slot = ASN1_OCTET_STRING_new()) == nullptr) return 0;
  (*slot)->flags |= ASN1_STRING_FLAG_NDEF;
  *boundary = &(*slot)->data;
  return 1;
}

const PKCS7_CTX* tsrl_pkcs7_get0_ctx(const PKCS7* p7) { return p7 != nullptr ? &p7->ctx : nullptr; }

TSRL_LIB_CTX* tsrl_pkcs7_ctx_get0_libctx(const PKCS7_CTX* ctx) {
  return ctx != nullptr ? ctx->libctx : nullptr;
}

const char* tsrl_pkcs7_ctx_get0_propq(const PKCS7_CTX* ctx) {
  return ctx != nullptr ? ctx->propq : nullptr;
}

// Stores the pointer without taking ownership. Certificates already in the object learn of the
// change only through tsrl_pkcs7_resolve_libctx.
void tsrl_pkcs7_set0_libctx(PKCS7* p7, TSRL_LIB_CTX* libctx) { p7->ctx.libctx = libctx; }

int tsrl_pkcs7_set1_propq(PKCS7* p7, const char* propq) {
  char* copy = nullptr;
  // Copied before the old string is freed, so a failed allocation leaves the old query in force
  // and passing the object's own string works. Null clears the query.
  if (propq != nullptr && (copy = TSRL_strdup(propq)) == nullptr) return 0;
  TSRL_free(p7->ctx.propq);
  p7->ctx.propq = copy;
  return 1;
}

void tsrl_pkcs7_resolve_libctx(PKCS7* p7) {
  // Without a body there are no parts to point, and the cases below read through d unchecked.
  if (p7 == nullptr || p7->d.ptr == nullptr) return;
  const PKCS7_CTX* ctx = ctx_of(p7);
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_signedData:
      point_certs(p7->d.sign->cert, ctx);
      point_signers(p7->d.sign->signer_info, ctx);
      break;
    case NID_pkcs7_envelopedData:
      point_recipients(p7->d.enveloped->recipientinfo, ctx);
      // Encrypted content keeps the address of p7->ctx, so later changes to the context show
      // through it.
      if (p7->d.enveloped->enc_data != nullptr) p7->d.enveloped->enc_data->ctx = ctx;
      break;
    case NID_pkcs7_signedAndEnvelopedData: {
      PKCS7_SIGN_ENVELOPE* se = p7->d.signed_and_enveloped;
      point_certs(se->cert, ctx);
      point_signers(se->signer_info, ctx);
      point_recipients(se->recipientinfo, ctx);
      if (se->enc_data != nullptr) se->enc_data->ctx = ctx;
      break;
    }
    case NID_pkcs7_encryptedData:
      if (p7->d.encrypted->enc_data != nullptr) p7->d.encrypted->enc_data->ctx = ctx;
      break;
    default:
      break;
  }
}

int tsrl_pkcs7_ctx_propagate(const PKCS7* from, PKCS7* to) {
  // The copy that can fail comes first, so a failure leaves the target's context as it was; the
  // parts are pointed last, when both values are in place.
  if (!tsrl_pkcs7_set1_propq(to, from->ctx.propq)) return 0;
  to->ctx.libctx = from->ctx.libctx;
  tsrl_pkcs7_resolve_libctx(to);
  return 1;
}

}  // extern "C"

namespace tsrl::pk7 {

void pkcs7_resolve_libctx(PKCS7* p7) { tsrl_pkcs7_resolve_libctx(p7); }

int pkcs7_ctx_propagate(const PKCS7* from, PKCS7* to) { return tsrl_pkcs7_ctx_propagate(from, to); }

// For signed content this is the inner content info's type, for signed and enveloped content the
// type of the encrypted data. Null means that nothing names a type, which signing takes as data
// and verification with attributes rejects.
const ASN1_OBJECT* pkcs7_signed_content_type(const PKCS7* p7) {
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_signedData:
      return p7->d.sign != nullptr && p7->d.sign->contents != nullptr ? p7->d.sign->contents->type
                                                                      : nullptr;
    case NID_pkcs7_signedAndEnvelopedData: {
      const PKCS7_SIGN_ENVELOPE* se = p7->d.signed_and_enveloped;
      return se != nullptr && se->enc_data != nullptr ? se->enc_data->content_type : nullptr;
    }
    default:
      return nullptr;
  }
}

PKCS7* pkcs7_make(int nid, TSRL_LIB_CTX* libctx, const char* propq) {
  // Any other type gives null without recording an error.
  if (nid != NID_pkcs7_data && nid != NID_pkcs7_encryptedData) return nullptr;
  PKCS7* p7 = PKCS7_new_ex(libctx, propq);
  if (p7 != nullptr && !PKCS7_set_type(p7, nid)) {
    PKCS7_free(p7);
    return nullptr;
  }
  return p7;
}

}  // namespace tsrl::pk7
