// Writing S/MIME messages (RFC 5751 section 3): one base64 "application/pkcs7-mime" body, or a
// "multipart/signed" message (RFC 1847) with the content in clear and a detached signature.
#include <cstdarg>
#include <cstdio>

#include "internal/asn1.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/mime.h"
#include "internal/x509.h"
#include "tessrel/objects.h"
#include "tessrel/rand.h"

namespace {

using Algorithms = tsrl::StackOf<X509_ALGOR>;

// Formatted writes to the output, remembering any that failed.
struct Out {
  BIO* bio;
  // Once false it stays false, so a run of writes needs a single check at its end.
  bool ok = true;
  void put(const char* s) {
    if (BIO_puts(bio, s) <= 0) ok = false;
  }
  [[gnu::format(printf, 2, 3)]] void printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (BIO_vprintf(bio, fmt, ap) <= 0) ok = false;
    va_end(ap);
  }
};

struct Micalg {
  int nid;
  const char* name;
};

// The micalg names of RFC 5751 section 3.4.3.2, RFC 5843 and RFC 4490 / RFC 9215 (GOST).
constexpr Micalg kMicalgs[] = {
    {NID_md5, "md5"},
    {NID_sha1, "sha1"},
    {NID_sha256, "sha-256"},
    {NID_sha384, "sha-384"},
    {NID_sha512, "sha-512"},
    {NID_id_GostR3411_94, "gostr3411-94"},
    {NID_id_GostR3411_2012_256, "gostr3411-2012-256"},
    {NID_id_GostR3411_2012_512, "gostr3411-2012-512"},
};

// The fallback for digests whose own record gives no name; null when the table has none either.
const char* table_micalg(int nid) {
  for (const Micalg& m : kMicalgs)
    if (m.nid == nid) return m.name;
  return nullptr;
}

// The digest's own name for the list, when its record gives one: a string of the library's
// allocator, or null.
char* record_micalg(int nid) {
  const char* sn = OBJ_nid2sn(nid);
  const EVP_MD* md = sn == nullptr ? nullptr : EVP_get_digestbyname(sn);
  if (md == nullptr || md->md_ctrl == nullptr) return nullptr;
  char* mic = nullptr;
  // The control is called without a context, as only the name is wanted. A result above 0 hands
  // the string in mic to the caller.
  if (tsrl::bridge::call(md->md_ctrl, static_cast<EVP_MD_CTX*>(nullptr), EVP_MD_CTRL_MICALG, 0,
                         static_cast<void*>(&mic)) > 0)
    return mic;
  // A control that reports failure may still have set mic.
  TSRL_free(mic);
  return nullptr;
}

// Every digest of the stack, in order, separated by commas; the digests without a name are
// listed once as "unknown".
void asn1_write_micalg(Out& out, Algorithms* mdalgs) {
  // With SHA-256 followed by two nameless digests the list reads "sha-256,unknown". The comma
  // depends on written and not on the index, so skipped digests leave no stray commas.
  bool written = false, unknown = false;
  for (int i = 0; i < tsrl::sk_num(mdalgs); ++i) {
    const int nid = OBJ_obj2nid(tsrl::sk_value(mdalgs, i)->algorithm);
    // Owns the allocated name until the end of this round; table names are constants and are not
    // freed.
    tsrl::Owned<char> mic(record_micalg(nid));
    const char* name = mic != nullptr ? mic.get() : table_micalg(nid);
    if (name == nullptr && !unknown) {
      name = "unknown";
      unknown = true;
    }
    if (name == nullptr) continue;
    if (written) out.put(",");
    out.put(name);
    written = true;
  }
}

// Expects an item with a callback; asn1_output_data checks that before the first call.
int item_callback(int op, ASN1_VALUE** pval, const ASN1_ITEM* it, ASN1_STREAM_ARG* sarg) {
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  return tsrl_asn1_call_aux(aux->asn1_cb, op, pval, it, sarg);
}

// The clear-text part: copied through the digest filters the item's callback puts in front of
// the output, so that the signature covers exactly the bytes written.
int asn1_output_data(BIO* out, BIO* data, ASN1_VALUE* val, int flags, const ASN1_ITEM* it) {
  // With SMIME_REUSE_DIGEST the digests are not computed anew, so the content is copied straight
  // to the output without filters.
  if ((flags & SMIME_REUSE_DIGEST) != 0) return SMIME_crlf_copy(data, out, flags);
  const ASN1_AUX* aux = tsrl_asn1_item_aux(it);
  if (aux == nullptr || aux->asn1_cb == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_STREAMING_NOT_SUPPORTED);
  ASN1_STREAM_ARG sarg{out, nullptr, nullptr};
  // The callback leaves the head of its filter chain in sarg.ndef_bio, and the content is written
  // there instead of to out.
  if (item_callback(ASN1_OP_DETACHED_PRE, &val, it, &sarg) <= 0) return 0;
  const int copied = SMIME_crlf_copy(data, sarg.ndef_bio, flags);
  // Runs even after a failed copy, and before the filters are freed, because it gets the same sarg
  // and may still need them.
  const int finished = item_callback(ASN1_OP_DETACHED_POST, &val, it, &sarg);
  // Frees the filters from the head down and stops at out, which belongs to the caller. The next
  // BIO has to be taken from BIO_pop before b is freed.
  for (BIO* b = sarg.ndef_bio; b != nullptr && b != out;) {
    BIO* next = BIO_pop(b);
    BIO_free(b);
    b = next;
  }
  return copied > 0 && finished > 0 ? 1 : 0;
}

// The order is fixed: the content goes out first, because its digests pass through the callbacks
// on the way, and the signature part follows. Returns 1 only if all steps and writes succeeded.
int write_signed(Out& out, ASN1_VALUE* val, BIO* data, int flags, Algorithms* mdalgs,
                 const ASN1_ITEM* it, TSRL_LIB_CTX* libctx, const char* eol, const char* prefix) {
  constexpr char kHex[] = "0123456789ABCDEF";
  unsigned char rnd[32];
  if (RAND_bytes_ex(libctx, rnd, sizeof rnd, 0) <= 0) return 0;
  char bound[sizeof rnd + 1];
  // The low four bits of each byte pick one digit, so 0x3A gives 'A'. The 32 digits carry 128
  // random bits, which makes a clash with a line of the content most unlikely.
  for (size_t i = 0; i < sizeof rnd; ++i) bound[i] = kHex[rnd[i] & 0xf];
  bound[sizeof rnd] = '\0';

  out.printf("MIME-Version: 1.0%s", eol);
  out.put("Content-Type: multipart/signed;");
  out.printf(" protocol=\"%ssignature\";", prefix);
  out.put(" micalg=\"");
  asn1_write_micalg(out, mdalgs);
  // The declared boundary is four dashes and the digits. A delimiter line puts two more dashes in
  // front, hence the six dashes in the formats below, and the closing one also ends in two.
  out.printf("\"; boundary=\"----%s\"%s%s", bound, eol, eol);
  out.printf("This is an S/MIME signed message%s%s", eol, eol);
  out.printf("------%s%s", bound, eol);
  if (!asn1_output_data(out.bio, data, val, flags, it)) return 0;
  // The line end before a delimiter belongs to the delimiter in MIME, so it is written here, past
  // the digest filters, and is not part of the signed content.
  out.printf("%s------%s%s", eol, bound, eol);
  out.printf("Content-Type: %ssignature;", prefix);
  out.printf(" name=\"smime.p7s\"%s", eol);
  out.printf("Content-Transfer-Encoding: base64%s", eol);
  out.put("Content-Disposition: attachment;");
  out.printf(" filename=\"smime.p7s\"%s%s", eol, eol);
  // The content is already out, so null data and flags of 0 have just the signature structure
  // encoded.
  if (!B64_write_ASN1(out.bio, val, nullptr, 0, it)) return 0;
  out.printf("%s------%s--%s%s", eol, bound, eol, eol);
  return out.ok ? 1 : 0;
}

// The smime-type parameter of RFC 5751 section 3.2.2 for the content type, or null.
const char* smime_type(int ctype_nid, int econt_nid, const Algorithms* mdalgs) {
  switch (ctype_nid) {
    case NID_pkcs7_enveloped:
      return "enveloped-data";
    case NID_id_smime_ct_authEnvelopedData:
      return "authEnveloped-data";
    case NID_pkcs7_signed:
      if (econt_nid == NID_id_smime_ct_receipt) return "signed-receipt";
      // The pointer itself decides: a null list means that there are no signers and only
      // certificates are carried, while an empty but existing list still gives "signed-data".
      return mdalgs != nullptr ? "signed-data" : "certs-only";
    case NID_id_smime_ct_compressedData:
      return "compressed-data";
    default:
      return nullptr;
  }
}

// Writes one base64 body that holds the whole structure. Here data and flags go on to the encoder,
// unlike in the detached form.
int write_single(Out& out, ASN1_VALUE* val, BIO* data, int flags, int ctype_nid, int econt_nid,
                 const Algorithms* mdalgs, const ASN1_ITEM* it, const char* eol,
                 const char* prefix) {
  const char* type = smime_type(ctype_nid, econt_nid, mdalgs);
  const char* file = ctype_nid == NID_id_smime_ct_compressedData ? "smime.p7z" : "smime.p7m";
  out.printf("MIME-Version: 1.0%s", eol);
  out.put("Content-Disposition: attachment;");
  out.printf(" filename=\"%s\"%s", file, eol);
  out.printf("Content-Type: %smime;", prefix);
  // An unknown content type just omits the optional smime-type parameter; the message is still
  // written.
  if (type != nullptr) out.printf(" smime-type=%s;", type);
  out.printf(" name=\"%s\"%s", file, eol);
  out.printf("Content-Transfer-Encoding: base64%s%s", eol, eol);
  if (!B64_write_ASN1(out.bio, val, data, flags, it)) return 0;
  out.put(eol);
  return out.ok ? 1 : 0;
}

}  // namespace

// The property query is accepted but not used, and libctx serves only the random boundary of the
// signed form.
extern "C" int SMIME_write_ASN1_ex(BIO* bio, ASN1_VALUE* val, BIO* data, int flags, int ctype_nid,
                                   int econt_nid, STACK_OF_X509_ALGOR* mdalgs, const ASN1_ITEM* it,
                                   TSRL_LIB_CTX* libctx, const char*) {
  // Governs the line ends of the headers and delimiters written here.
  const char* eol = (flags & SMIME_CRLFEOL) != 0 ? "\r\n" : "\n";
  const char* prefix = (flags & SMIME_OLDMIME) != 0 ? "application/x-pkcs7-" : "application/pkcs7-";
  auto* algs = reinterpret_cast<Algorithms*>(mdalgs);
  Out out{bio};
  // Without data there is no clear text to send, so a detached request then still yields the
  // single-body form.
  if ((flags & SMIME_DETACHED) != 0 && data != nullptr)
    return write_signed(out, val, data, flags, algs, it, libctx, eol, prefix);
  return write_single(out, val, data, flags, ctype_nid, econt_nid, algs, it, eol, prefix);
}

extern "C" int SMIME_write_ASN1(BIO* bio, ASN1_VALUE* val, BIO* data, int flags, int ctype_nid,
                                int econt_nid, STACK_OF_X509_ALGOR* mdalgs, const ASN1_ITEM* it) {
  return SMIME_write_ASN1_ex(bio, val, data, flags, ctype_nid, econt_nid, mdalgs, it, nullptr,
                             nullptr);
}
