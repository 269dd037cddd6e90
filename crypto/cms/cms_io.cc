// The encoded forms of a CMS message: DER, PEM labelled "CMS", S/MIME and streamed output.
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/pem_typed.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Decoding uses the context of the object the caller hands in, when there is one.
const CMS_CTX* ctx_of(CMS_ContentInfo** pcms) {
  // The pointer and the object behind it may each be null. A null result is fine for the callers
  // below, because the tsrl_cms_ctx_get0 accessors turn it into a null library context and a null
  // property query.
  return pcms != nullptr && *pcms != nullptr ? &(*pcms)->ctx : nullptr;
}

CMS_ContentInfo* resolved(CMS_ContentInfo* cms) {
  // A failed decode leaves before the mark is set, so the decoder's errors stay queued for the
  // caller.
  if (cms == nullptr) return nullptr;
  // A content type without signers or certificates leaves no error behind.
  ERR_set_mark();
  // Points signers and recipients at cms->ctx and hands the certificates its library context.
  // Those pointers lead into cms itself, so the children must not outlive it.
  tsrl_cms_resolve_libctx(cms);
  ERR_pop_to_mark();
  return cms;
}

}  // namespace

extern "C" {

CMS_ContentInfo* d2i_CMS_ContentInfo(CMS_ContentInfo** a, const unsigned char** in, long len) {
  // The context sits inside the object that a refers to, so it is looked up before the decoder is
  // given a.
  const CMS_CTX* ctx = ctx_of(a);
  auto* cms = reinterpret_cast<CMS_ContentInfo*>(
      ASN1_item_d2i_ex(reinterpret_cast<ASN1_VALUE**>(a), in, len, CMS_ContentInfo_it(),
                       tsrl_cms_ctx_get0_libctx(ctx), tsrl_cms_ctx_get0_propq(ctx)));
  return resolved(cms);
}

int i2d_CMS_ContentInfo(const CMS_ContentInfo* a, unsigned char** out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(a), out, CMS_ContentInfo_it());
}

CMS_ContentInfo* d2i_CMS_bio(BIO* bp, CMS_ContentInfo** cms) {
  const CMS_CTX* ctx = ctx_of(cms);
  auto* ret = static_cast<CMS_ContentInfo*>(ASN1_item_d2i_bio_ex(
      CMS_ContentInfo_it(), bp, cms, tsrl_cms_ctx_get0_libctx(ctx), tsrl_cms_ctx_get0_propq(ctx)));
  // This decoder works from the item and bypasses d2i_CMS_ContentInfo, so the context has to be
  // resolved here too.
  return resolved(ret);
}

int i2d_CMS_bio(BIO* bp, CMS_ContentInfo* cms) {
  return ASN1_item_i2d_bio(CMS_ContentInfo_it(), bp, cms);
}

CMS_ContentInfo* PEM_read_bio_CMS(BIO* bp, CMS_ContentInfo** x, pem_password_cb* cb, void* u) {
  // Decoding through d2i_CMS_ContentInfo, not the bare item, gives a PEM message the same context
  // resolution as a DER one.
  return tsrl::pem::read_typed<CMS_ContentInfo, d2i_CMS_ContentInfo>(PEM_STRING_CMS, bp, x, cb, u);
}

int PEM_write_bio_CMS(BIO* bp, const CMS_ContentInfo* x) {
  return tsrl::pem::write_typed<CMS_ContentInfo, i2d_CMS_ContentInfo>(PEM_STRING_CMS, bp, x);
}

BIO* BIO_new_CMS(BIO* out, CMS_ContentInfo* cms) {
  // Indefinite-length encoding lets content be written through the returned BIO before its length
  // is known.
  return BIO_new_NDEF(out, reinterpret_cast<ASN1_VALUE*>(cms), CMS_ContentInfo_it());
}

int i2d_CMS_bio_stream(BIO* out, CMS_ContentInfo* cms, BIO* in, int flags) {
  return i2d_ASN1_bio_stream(out, reinterpret_cast<ASN1_VALUE*>(cms), in, flags,
                             CMS_ContentInfo_it());
}

int PEM_write_bio_CMS_stream(BIO* out, CMS_ContentInfo* cms, BIO* in, int flags) {
  return PEM_write_bio_ASN1_stream(out, reinterpret_cast<ASN1_VALUE*>(cms), in, flags,
                                   PEM_STRING_CMS, CMS_ContentInfo_it());
}

int SMIME_write_CMS(BIO* bio, CMS_ContentInfo* cms, BIO* data, int flags) {
  const int ctype_nid = OBJ_obj2nid(CMS_get0_type(cms));
  int econt_nid = NID_undef;
  // CMS_get0_eContentType records an error for a content type that has no such slot. Here that is
  // no failure: econt_nid stays NID_undef and the mark takes the error away again.
  ERR_set_mark();
  if (const ASN1_OBJECT* econt = CMS_get0_eContentType(cms); econt != nullptr)
    econt_nid = OBJ_obj2nid(econt);
  ERR_pop_to_mark();
  STACK_OF_X509_ALGOR* mdalgs = nullptr;
  // The content type says which member of d is valid, so digestAlgorithms may be read for
  // SignedData alone; other types pass null.
  if (ctype_nid == NID_pkcs7_signedData)
    mdalgs = reinterpret_cast<STACK_OF_X509_ALGOR*>(cms->d.signedData->digestAlgorithms);
  return SMIME_write_ASN1_ex(bio, reinterpret_cast<ASN1_VALUE*>(cms), data, flags, ctype_nid,
                             econt_nid, mdalgs, CMS_ContentInfo_it(), cms->ctx.libctx,
                             cms->ctx.propq);
}

CMS_ContentInfo* SMIME_read_CMS_ex(BIO* bio, int flags, BIO** bcont, CMS_ContentInfo** cms) {
  const CMS_CTX* ctx = ctx_of(cms);
  auto* ret = reinterpret_cast<CMS_ContentInfo*>(SMIME_read_ASN1_ex(
      bio, flags, bcont, CMS_ContentInfo_it(), reinterpret_cast<ASN1_VALUE**>(cms),
      tsrl_cms_ctx_get0_libctx(ctx), tsrl_cms_ctx_get0_propq(ctx)));
  return resolved(ret);
}

CMS_ContentInfo* SMIME_read_CMS(BIO* bio, BIO** bcont) {
  // Without an object to reuse, ctx_of gives null and the message is decoded under the default
  // library context.
  return SMIME_read_CMS_ex(bio, 0, bcont, nullptr);
}

}  // extern "C"
