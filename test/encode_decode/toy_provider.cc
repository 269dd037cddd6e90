/*
 * Implements two providers for a small key format and counts the calls they receive. toy_init and
 * toy2_init hand out a dispatch table with a query function, which returns lists of algorithms
 * that point at the function tables. On the way out, encode_der turns a Key into DER and enc_pem
 * may wrap that DER as text. On the way in, dec_pem turns text back into DER and decode_der builds
 * a Key and passes it to the callback by reference. The functions share g_rec, whose counts add up
 * until reset is called.
 */
#include "toy_provider.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "internal/core_bio.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace toyed {

// One record serves both providers. The counters are atomic but the strings and the flag are plain
// members, so call reset and set the flag only while no encoder or decoder is running.
Record g_rec;

// Also turns pem_decoder_fails off, so a test that wants the failure must set it after the reset.
void Record::reset() {
  newctx = freectx = encodes = decodes = pem_decodes = imports = free_objects = passphrase_asks = 0;
  last_cipher.clear();
  last_data_type.clear();
  last_data_structure.clear();
  pem_decoder_fails = false;
}

namespace {

// The same bits serve as selection masks and as the flags byte of the DER: der_of writes 3 for a
// private key and 2 for a public one, and decode_der tests the byte with these masks.
constexpr int kPriv = 0x01, kPub = 0x02;

// Two lowercase digits per byte, high half first, so 0xA5 gives "a5". The loop variable is
// unsigned because a negative char would index in front of the digit table.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Refuses an odd length before touching the output. A failure further on leaves the bytes
// converted so far in it, so callers must use the result only on true. An empty string succeeds
// with no bytes.
bool unhex(const std::string& h, std::string* out) {
  if (h.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < h.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(h.c_str() + i, "%2x", &v) != 1) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

// XOR undoes itself, so pem_of and dec_pem use this one function in both directions. The phrase
// repeats: with four characters, byte 5 is combined with character 1. The early return for an
// empty phrase also avoids a modulo by zero.
std::string xor_with(std::string s, const std::string& pass) {
  if (pass.empty()) return s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ pass[i % pass.size()]);
  return s;
}

// A short write counts as a failure, even when the call itself reports success.
bool write_all(TSRL_CORE_BIO* out, const std::string& s) {
  size_t written = 0;
  return tsrl_core_bio_write_ex(out, s.data(), s.size(), &written) && written == s.size();
}

// Asks the library's pass-phrase callback.
bool ask(TSRL_PASSPHRASE_CALLBACK* cb, void* cbarg, std::string* pass) {
  // Counted before the callback is checked, so a request without a callback or with a failing one
  // shows up too.
  ++g_rec.passphrase_asks;
  char buf[64];
  size_t len = 0;
  if (cb == nullptr || !cb(buf, sizeof(buf), &len, nullptr, cbarg)) return false;
  pass->assign(buf, len);
  return true;
}

// Key management.
void* km_new(void*) { return new Key; }
void km_free(void* kd) { delete static_cast<Key*>(kd); }
// Each selected part must be present. A selection with neither bit gives 1 for any key that is not
// null.
int km_has(const void* kd, int selection) {
  const auto* k = static_cast<const Key*>(kd);
  if (k == nullptr) return 0;
  if ((selection & kPub) && !k->has_pub) return 0;
  if ((selection & kPriv) && !k->has_priv) return 0;
  return 1;
}
int km_import(void* kd, int selection, const TSRL_PARAM params[]) {
  auto* k = static_cast<Key*>(kd);
  auto octets = [&](const char* name, int bit, uint8_t* dst, bool* flag) {
    const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, name);
    // A part that is absent or not selected is no error; its flag just stays as it was. Only a
    // part that is wanted and is not exactly 8 bytes fails the import.
    if (p == nullptr || !(selection & bit)) return true;
    void* out = dst;
    size_t used = 0;
    if (!TSRL_PARAM_get_octet_string(p, &out, 8, &used) || used != 8) return false;
    *flag = true;
    return true;
  };
  // The public part goes first and is kept when the private part then fails, so after a 0 the key
  // may be half filled.
  return octets("pub", kPub, k->pub, &k->has_pub) && octets("priv", kPriv, k->priv, &k->has_priv);
}
int km_export(void* kd, int selection, TSRL_CALLBACK* cb, void* cbarg) {
  auto* k = static_cast<Key*>(kd);
  // Room for both parts and the end marker. When no selected part is present, the callback still
  // runs, with an empty list.
  TSRL_PARAM params[3];
  int n = 0;
  if ((selection & kPub) && k->has_pub)
    params[n++] = TSRL_PARAM_construct_octet_string("pub", k->pub, 8);
  if ((selection & kPriv) && k->has_priv)
    params[n++] = TSRL_PARAM_construct_octet_string("priv", k->priv, 8);
  params[n] = TSRL_PARAM_construct_end();
  return cb(params, cbarg);
}
// Names and types only, without data. Import and export share the list, and the names must match
// those used in km_import and km_export.
const TSRL_PARAM kTypes[] = {{"pub", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
                             {"priv", TSRL_PARAM_OCTET_STRING, nullptr, 0, 0},
                             {nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM* km_types(int) { return kTypes; }
// The reference is the address of a Key pointer; loading takes the key over.
void* km_load(const void* reference, size_t reference_sz) {
  // The size check is the only test that the reference has the form decode_der produces.
  if (reference_sz != sizeof(Key*)) return nullptr;
  Key** slot = static_cast<Key**>(const_cast<void*>(reference));
  // Ownership moves here: clearing the slot makes the later delete in decode_der act on null.
  // Without that the loaded key would be freed under its new owner, who must release it with
  // km_free.
  Key* k = *slot;
  *slot = nullptr;
  return k;
}

// Encoders.
struct EncCtx {
  std::string cipher;
};
void* enc_newctx(void*) {
  ++g_rec.newctx;
  return new EncCtx;
}
void enc_freectx(void* c) {
  ++g_rec.freectx;
  delete static_cast<EncCtx*>(c);
}
// A missing "cipher" leaves the setting alone, one with null data clears it, and a string replaces
// it. The name is never looked up; enc_pem only asks whether it is empty.
int enc_set_ctx_params(void* c, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<EncCtx*>(c);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "cipher")) {
    const char* s = nullptr;
    if (p->data == nullptr) {
      ctx->cipher.clear();
    } else {
      if (!TSRL_PARAM_get_utf8_string_ptr(p, &s)) return 0;
      ctx->cipher = s;
    }
    g_rec.last_cipher = ctx->cipher;
  }
  return 1;
}
// Selection 2 (public only) gives 0 and selection 3 gives 1, so this encoder applies only where
// the private part is wanted.
int enc_does_priv(void*, int selection) { return (selection & kPriv) != 0; }

int encode_der(const Key* k, TSRL_CORE_BIO* out, bool with_private) {
  // The public part is needed in both forms because der_of copies it without looking at the flags.
  if (k == nullptr || !k->has_pub || (with_private && !k->has_priv)) return 0;
  return write_all(out, der_of(*k, with_private));
}

int enc_pki(void*, TSRL_CORE_BIO* out, const void* obj, const TSRL_PARAM[], int,
            TSRL_PASSPHRASE_CALLBACK*, void*) {
  // Counted on entry, so refused keys count as encodes too.
  ++g_rec.encodes;
  return encode_der(static_cast<const Key*>(obj), out, true);
}
int enc_spki(void*, TSRL_CORE_BIO* out, const void* obj, const TSRL_PARAM[], int,
             TSRL_PASSPHRASE_CALLBACK*, void*) {
  ++g_rec.encodes;
  return encode_der(static_cast<const Key*>(obj), out, false);
}

// Works on the description in the abstract parameters and ignores the object pointer. "data-type"
// and "data" are required, "data-structure" is optional.
int enc_pem(void* c, TSRL_CORE_BIO* out, const void*, const TSRL_PARAM abstract[], int,
            TSRL_PASSPHRASE_CALLBACK* cb, void* cbarg) {
  ++g_rec.encodes;
  auto* ctx = static_cast<EncCtx*>(c);
  const char* type = nullptr;
  const char* structure = nullptr;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(abstract, "data-type");
  if (p == nullptr || !TSRL_PARAM_get_utf8_string_ptr(p, &type)) return 0;
  g_rec.last_data_type = type;
  if ((p = TSRL_PARAM_locate_const(abstract, "data-structure")) != nullptr &&
      !TSRL_PARAM_get_utf8_string_ptr(p, &structure))
    return 0;
  // The dash lets a test tell a structure that was not passed from one passed as an empty string.
  g_rec.last_data_structure = structure != nullptr ? structure : "-";
  if ((p = TSRL_PARAM_locate_const(abstract, "data")) == nullptr ||
      p->data_type != TSRL_PARAM_OCTET_STRING)
    return 0;
  std::string der(static_cast<const char*>(p->data), p->data_size);
  // Only PrivateKeyInfo, in any letter case, gets the private label. Any other structure, or none,
  // is labelled as a public key.
  const char* label = structure != nullptr && strcasecmp(structure, "PrivateKeyInfo") == 0
                          ? "TOY PRIVATE KEY"
                          : "TOY PUBLIC KEY";
  std::string pass;
  // The phrase is fetched before anything is written, so a failing callback leaves the output
  // untouched.
  if (!ctx->cipher.empty() && !ask(cb, cbarg, &pass)) return 0;
  return write_all(out, pem_of(der, label, pass));
}

// The object toy2 builds for itself from exported parameters, as it has no key management of its
// own and does not receive toy's Key directly.
struct TextObj {
  Key k;
};
void* enc_text_import(void*, int selection, const TSRL_PARAM params[]) {
  // Counts attempts. A failed import frees its object here and not through enc_text_free, so
  // imports can exceed free_objects.
  ++g_rec.imports;
  auto* o = new TextObj;
  if (!km_import(&o->k, selection, params)) {
    delete o;
    return nullptr;
  }
  return o;
}
void enc_text_free(void* o) {
  ++g_rec.free_objects;
  delete static_cast<TextObj*>(o);
}
int enc_text(void*, TSRL_CORE_BIO* out, const void* obj, const TSRL_PARAM[], int,
             TSRL_PASSPHRASE_CALLBACK*, void*) {
  ++g_rec.encodes;
  const auto* o = static_cast<const TextObj*>(obj);
  if (o == nullptr) return 0;
  std::string pub(reinterpret_cast<const char*>(o->k.pub), 8);
  return write_all(out, "TOY key pub=" + hex(pub) + "\n");
}

// Decoders.
struct DecCtx {
  int unused = 0;
};
void* dec_newctx(void*) {
  ++g_rec.newctx;
  return new DecCtx;
}
void dec_freectx(void* c) {
  ++g_rec.freectx;
  delete static_cast<DecCtx*>(c);
}

// Strips line feeds and carriage returns, so both line endings work. The longest body a toy key
// needs is 19 bytes, or 38 hex digits, which fits the buffer easily.
bool read_line(TSRL_CORE_BIO* in, std::string* line) {
  char buf[256];
  const int n = tsrl_core_bio_gets(in, buf, sizeof(buf));
  if (n <= 0) return false;
  line->assign(buf, static_cast<size_t>(n));
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

// Reads one text block; returns 1 without calling back when the input is not one.
int dec_pem(void*, TSRL_CORE_BIO* in, int, TSRL_CALLBACK* data_cb, void* data_cbarg,
            TSRL_PASSPHRASE_CALLBACK* pw_cb, void* pw_cbarg) {
  ++g_rec.pem_decodes;
  // Raises an error and returns 0, which unlike the 1 for foreign input reports a real failure.
  if (g_rec.pem_decoder_fails) {
    ERR_raise(ERR_LIB_USER, 7);
    return 0;
  }
  std::string begin, body, end;
  const std::string kBegin = "-----BEGIN ", kDashes = "-----";
  // The opening is 11 characters and the closing dashes are 5, so more than 16 leaves a label of
  // at least one character and keeps the length in the next line from wrapping below zero.
  if (!read_line(in, &begin) || begin.rfind(kBegin, 0) != 0 || begin.size() <= 16) return 1;
  std::string label = begin.substr(kBegin.size(), begin.size() - kBegin.size() - kDashes.size());
  // Exactly one body line is expected, as pem_of writes it. The end line is compared while the
  // label still has its "ENCRYPTED " prefix, so this must come before the prefix is cut off.
  if (!read_line(in, &body) || !read_line(in, &end) || end != "-----END " + label + kDashes)
    return 1;
  bool encrypted = false;
  if (label.rfind("ENCRYPTED ", 0) == 0) {
    encrypted = true;
    label = label.substr(10);
  }
  const char* structure = nullptr;
  if (label == "TOY PRIVATE KEY")
    structure = "PrivateKeyInfo";
  else if (label == "TOY PUBLIC KEY")
    structure = "SubjectPublicKeyInfo";
  else
    return 1;
  std::string der;
  if (!unhex(body, &der)) return 1;
  if (encrypted) {
    std::string pass;
    // By now the input is known to be a toy block, so a missing phrase is a failure and not a
    // mismatch.
    if (!ask(pw_cb, pw_cbarg, &pass)) return 0;
    // A wrong phrase is not noticed here; it only yields other bytes, which decode_der then checks
    // for the leading "TK".
    der = xor_with(der, pass);
  }
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("data-type", const_cast<char*>("TOY"), 0),
      TSRL_PARAM_construct_utf8_string("data-structure", const_cast<char*>(structure), 0),
      TSRL_PARAM_construct_octet_string("data", der.data(), der.size()),
      TSRL_PARAM_construct_end()};
  return data_cb(params, data_cbarg);
}

int decode_der(TSRL_CORE_BIO* in, int selection, bool want_private, TSRL_CALLBACK* data_cb,
               void* data_cbarg) {
  ++g_rec.decodes;
  // 3 bytes of header plus at most two parts of 8.
  unsigned char buf[19];
  size_t got = 0;
  // Input that does not fit returns 1 without a callback, here and in the checks below, so that it
  // does not count as a failure.
  if (!tsrl_core_bio_read_ex(in, buf, 3, &got) || got != 3 || buf[0] != 'T' || buf[1] != 'K')
    return 1;
  const int flags = buf[2];
  const bool has_priv = (flags & kPriv) != 0;
  // Splits the work between the two decoders: flags 3 belongs to dec_pki and flags 2 to dec_spki.
  // Flags 1, a private part alone, fits neither.
  if (has_priv != want_private || !(flags & kPub)) return 1;
  // A private part that the selection does not ask for is still read, and dropped.
  const size_t body = has_priv ? 16 : 8;
  if (!tsrl_core_bio_read_ex(in, buf + 3, body, &got) || got != body) return 1;
  if ((selection & kPriv) && !has_priv) return 1;
  auto* k = new Key;
  k->has_pub = true;
  std::memcpy(k->pub, buf + 3, 8);
  // Selection 0 means no preference and keeps the private part. With selection 2 the key comes out
  // public only.
  if (has_priv && (selection == 0 || (selection & kPriv))) {
    k->has_priv = true;
    std::memcpy(k->priv, buf + 11, 8);
  }
  int object_type = TSRL_OBJECT_PKEY;
  // The reference is the address of the local pointer k, not of the key, so that km_load can clear
  // it. It is valid only during the callback.
  TSRL_PARAM params[] = {TSRL_PARAM_construct_int("type", &object_type),
                         TSRL_PARAM_construct_utf8_string("data-type", const_cast<char*>("TOY"), 0),
                         TSRL_PARAM_construct_octet_string("reference", &k, sizeof(k)),
                         TSRL_PARAM_construct_end()};
  const int ok = data_cb(params, data_cbarg);
  delete k;  // still here when nobody loaded it
  return ok;
}

int dec_pki(void*, TSRL_CORE_BIO* in, int selection, TSRL_CALLBACK* cb, void* cbarg,
            TSRL_PASSPHRASE_CALLBACK*, void*) {
  return decode_der(in, selection, true, cb, cbarg);
}
int dec_spki(void*, TSRL_CORE_BIO* in, int selection, TSRL_CALLBACK* cb, void* cbarg,
             TSRL_PASSPHRASE_CALLBACK*, void*) {
  return decode_der(in, selection, false, cb, cbarg);
}
// A decoder of another provider hands the key over as parameters.
int dec_export(void*, const void* reference, size_t reference_sz, TSRL_CALLBACK* cb, void* cbarg) {
  if (reference_sz != sizeof(Key*)) return 0;
  Key* k = *static_cast<Key* const*>(reference);
  return km_export(k, kPriv | kPub, cb, cbarg);
}

// The cast removes the signature, so the compiler cannot check a table entry. A function must
// match exactly what its TSRL_FUNC number stands for.
#define FN(f) reinterpret_cast<void (*)()>(f)
const TSRL_DISPATCH kKeymgmt[] = {
    {TSRL_FUNC_KEYMGMT_NEW, FN(km_new)},
    {TSRL_FUNC_KEYMGMT_FREE, FN(km_free)},
    {TSRL_FUNC_KEYMGMT_HAS, FN(km_has)},
    {TSRL_FUNC_KEYMGMT_LOAD, FN(km_load)},
    {TSRL_FUNC_KEYMGMT_IMPORT, FN(km_import)},
    {TSRL_FUNC_KEYMGMT_IMPORT_TYPES, FN(km_types)},
    {TSRL_FUNC_KEYMGMT_EXPORT, FN(km_export)},
    {TSRL_FUNC_KEYMGMT_EXPORT_TYPES, FN(km_types)},
    {0, nullptr},
};
const TSRL_DISPATCH kEncPki[] = {
    {TSRL_FUNC_ENCODER_NEWCTX, FN(enc_newctx)},
    {TSRL_FUNC_ENCODER_FREECTX, FN(enc_freectx)},
    {TSRL_FUNC_ENCODER_SET_CTX_PARAMS, FN(enc_set_ctx_params)},
    {TSRL_FUNC_ENCODER_DOES_SELECTION, FN(enc_does_priv)},
    {TSRL_FUNC_ENCODER_ENCODE, FN(enc_pki)},
    {0, nullptr},
};
// enc_spki ignores its context, so the table can do without the context functions.
const TSRL_DISPATCH kEncSpki[] = {
    {TSRL_FUNC_ENCODER_ENCODE, FN(enc_spki)},
    {0, nullptr},
};
const TSRL_DISPATCH kEncPem[] = {
    {TSRL_FUNC_ENCODER_NEWCTX, FN(enc_newctx)},
    {TSRL_FUNC_ENCODER_FREECTX, FN(enc_freectx)},
    {TSRL_FUNC_ENCODER_SET_CTX_PARAMS, FN(enc_set_ctx_params)},
    {TSRL_FUNC_ENCODER_ENCODE, FN(enc_pem)},
    {0, nullptr},
};
const TSRL_DISPATCH kEncText[] = {
    {TSRL_FUNC_ENCODER_ENCODE, FN(enc_text)},
    {TSRL_FUNC_ENCODER_IMPORT_OBJECT, FN(enc_text_import)},
    {TSRL_FUNC_ENCODER_FREE_OBJECT, FN(enc_text_free)},
    {0, nullptr},
};
const TSRL_DISPATCH kEncBrokenNewctx[] = {
    {TSRL_FUNC_ENCODER_NEWCTX, FN(enc_newctx)},
    {TSRL_FUNC_ENCODER_ENCODE, FN(enc_pki)},
    {0, nullptr},
};
const TSRL_DISPATCH kEncBrokenEncode[] = {
    {TSRL_FUNC_ENCODER_NEWCTX, FN(enc_newctx)},
    {TSRL_FUNC_ENCODER_FREECTX, FN(enc_freectx)},
    {0, nullptr},
};
const TSRL_DISPATCH kDecPem[] = {
    {TSRL_FUNC_DECODER_DECODE, FN(dec_pem)},
    {0, nullptr},
};
const TSRL_DISPATCH kDecPki[] = {
    {TSRL_FUNC_DECODER_NEWCTX, FN(dec_newctx)},
    {TSRL_FUNC_DECODER_FREECTX, FN(dec_freectx)},
    {TSRL_FUNC_DECODER_DECODE, FN(dec_pki)},
    {TSRL_FUNC_DECODER_EXPORT_OBJECT, FN(dec_export)},
    {0, nullptr},
};
const TSRL_DISPATCH kDecSpki[] = {
    {TSRL_FUNC_DECODER_NEWCTX, FN(dec_newctx)},
    {TSRL_FUNC_DECODER_FREECTX, FN(dec_freectx)},
    {TSRL_FUNC_DECODER_DECODE, FN(dec_spki)},
    {TSRL_FUNC_DECODER_EXPORT_OBJECT, FN(dec_export)},
    {0, nullptr},
};
const TSRL_DISPATCH kDecBroken[] = {
    {TSRL_FUNC_DECODER_NEWCTX, FN(dec_newctx)},
    {TSRL_FUNC_DECODER_FREECTX, FN(dec_freectx)},
    {0, nullptr},
};

const TSRL_ALGORITHM kToyKeymgmt[] = {
    {"TOY:TOY-ALIAS", "provider=toy", kKeymgmt, "toy key"},
    {nullptr, nullptr, nullptr, nullptr},
};
// NO-OUTPUT reuses the working kEncSpki table, so the missing output property is all that is wrong
// with it.
const TSRL_ALGORITHM kToyEncoders[] = {
    {"TOY:TOY-ALIAS", "provider=toy,output=DER,structure=PrivateKeyInfo", kEncPki, "toy to DER"},
    {"TOY:TOY-ALIAS", "provider=toy,output=DER,structure=SubjectPublicKeyInfo", kEncSpki,
     "toy public to DER"},
    {"DER", "provider=toy,output=PEM", kEncPem, "DER to text"},
    {"BROKEN-NEWCTX", "provider=toy,output=DER", kEncBrokenNewctx, nullptr},
    {"BROKEN-ENCODE", "provider=toy,output=DER", kEncBrokenEncode, nullptr},
    {"NO-OUTPUT", "provider=toy", kEncSpki, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kToyDecoders[] = {
    {"DER", "provider=toy,input=PEM", kDecPem, "text to DER"},
    {"TOY:TOY-ALIAS", "provider=toy,input=DER,structure=PrivateKeyInfo", kDecPki, "DER to toy"},
    {"TOY:TOY-ALIAS", "provider=toy,input=DER,structure=SubjectPublicKeyInfo", kDecSpki,
     "DER to toy public"},
    {"BROKEN-DECODE", "provider=toy,input=DER", kDecBroken, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
const TSRL_ALGORITHM kToy2Encoders[] = {
    {"TOY", "provider=toy2,output=TEXT", kEncText, "toy to text"},
    {nullptr, nullptr, nullptr, nullptr},
};

const TSRL_ALGORITHM* toy_query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  switch (operation_id) {
    case TSRL_OP_KEYMGMT:
      return kToyKeymgmt;
    case TSRL_OP_ENCODER:
      return kToyEncoders;
    case TSRL_OP_DECODER:
      return kToyDecoders;
    default:
      return nullptr;
  }
}

const TSRL_ALGORITHM* toy2_query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  return operation_id == TSRL_OP_ENCODER ? kToy2Encoders : nullptr;
}

// Both providers give out this address as their context. Its value is not used, as the query
// functions ignore the argument.
int dummy_ctx;
const TSRL_DISPATCH kToyDispatch[] = {{TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(toy_query)},
                                      {0, nullptr}};
const TSRL_DISPATCH kToy2Dispatch[] = {{TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(toy2_query)},
                                       {0, nullptr}};

}  // namespace

int toy_init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out,
             void** provctx) {
  *out = kToyDispatch;
  *provctx = &dummy_ctx;
  return 1;
}

int toy2_init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out,
              void** provctx) {
  *out = kToy2Dispatch;
  *provctx = &dummy_ctx;
  return 1;
}

// Gives 11 bytes for a public key and 19 with the private part. encode_der calls this as well, so
// a new layout changes the provider's output along with it, while decode_der has its own copy of
// the offsets.
std::string der_of(const Key& k, bool with_private) {
  std::string out = "TK";
  out += static_cast<char>(kPub | (with_private ? kPriv : 0));
  out.append(reinterpret_cast<const char*>(k.pub), 8);
  if (with_private) out.append(reinterpret_cast<const char*>(k.priv), 8);
  return out;
}

// The hex stays on one line because dec_pem reads just one. An empty phrase gives neither the
// prefix nor any XOR.
std::string pem_of(const std::string& der, const char* label, const std::string& passphrase) {
  const std::string full = (passphrase.empty() ? "" : "ENCRYPTED ") + std::string(label);
  return "-----BEGIN " + full + "-----\n" + hex(xor_with(der, passphrase)) + "\n-----END " + full +
         "-----\n";
}

// Predictable bytes: seed 0x10 gives a public part 10 to 17 and a private part B0 to B7 in hex.
// Sums wrap at 256, so seed 0x60 starts the private part at 0.
Key make_key(uint8_t seed, bool with_private) {
  Key k;
  k.has_pub = true;
  k.has_priv = with_private;
  for (int i = 0; i < 8; ++i) {
    k.pub[i] = static_cast<uint8_t>(seed + i);
    if (with_private) k.priv[i] = static_cast<uint8_t>(0xA0 + seed + i);
  }
  return k;
}

}  // namespace toyed
