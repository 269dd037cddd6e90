// The DER form of a session ("SSL_SESSION_ASN1") and its PEM armour: the session is mapped onto
// an intermediate record that the table-driven codec encodes and decodes.
#include <cstddef>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/pem_typed.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/asn1t.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"

namespace {

// i2d_SSL_SESSION writes this number into each record, and fill_session refuses a record that
// carries another, so changing it makes sessions stored earlier unreadable.
constexpr uint32_t kFormatVersion = 1;
constexpr char kPemLabel[] = "SSL SESSION PARAMETERS";

// One field per element of the encoded sequence. Numbers sit in the struct itself, while a null
// pointer means that an optional element is absent. When encoding, the pointers borrow from the
// session and from locals of i2d_SSL_SESSION, so nothing here is freed. When decoding, the codec
// allocates them and ASN1_item_free releases whatever fill_session has not moved out.
struct SessionAsn1 {
  uint32_t version;
  int32_t ssl_version;
  ASN1_OCTET_STRING* cipher;
  ASN1_OCTET_STRING* session_id;
  ASN1_OCTET_STRING* master_key;
  ASN1_OCTET_STRING* key_arg;
  int64_t time;
  int64_t timeout;
  X509* peer;
  ASN1_OCTET_STRING* session_id_context;
  int32_t verify_result;
  ASN1_OCTET_STRING* tlsext_hostname;
  ASN1_OCTET_STRING* psk_identity_hint;
  ASN1_OCTET_STRING* psk_identity;
  uint64_t tlsext_tick_lifetime_hint;
  ASN1_OCTET_STRING* tlsext_tick;
  ASN1_OCTET_STRING* comp_id;
  ASN1_OCTET_STRING* srp_username;
  uint64_t flags;
  uint32_t tlsext_tick_age_add;
  uint32_t max_early_data;
  ASN1_OCTET_STRING* alpn_selected;
  uint32_t tlsext_max_fragment_len_mode;
  ASN1_OCTET_STRING* ticket_appdata;
  uint32_t kex_group;
  ASN1_OCTET_STRING* peer_rpk;
};

// The value lies inside SessionAsn1 rather than behind a pointer, so this flag has to match the
// member's type: set for the integers, clear for the octet strings and the certificate.
constexpr uint32_t kEmbed = ASN1_TFLG_EMBED;
constexpr uint32_t kImpOpt = ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL;
constexpr uint32_t kExpOpt = ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL;
constexpr uint32_t kExpOptEmbed = kExpOpt | ASN1_TFLG_EMBED;

#define FIELD(flags, tag, name, item) \
  { flags, tag, offsetof(SessionAsn1, name), #name, item }
// The order of the rows is the order of the elements in the encoding, and the second column is the
// context tag of an optional one. Reordering rows or reusing a tag would break the reading of
// sessions already stored.
constexpr ASN1_TEMPLATE kSessionFields[] = {
    FIELD(kEmbed, 0, version, UINT32_it),
    FIELD(kEmbed, 0, ssl_version, INT32_it),
    FIELD(0, 0, cipher, ASN1_OCTET_STRING_it),
    FIELD(0, 0, session_id, ASN1_OCTET_STRING_it),
    FIELD(0, 0, master_key, ASN1_OCTET_STRING_it),
    FIELD(kImpOpt, 0, key_arg, ASN1_OCTET_STRING_it),
    FIELD(kExpOptEmbed, 1, time, ZINT64_it),
    FIELD(kExpOptEmbed, 2, timeout, ZINT64_it),
    FIELD(kExpOpt, 3, peer, X509_it),
    FIELD(kExpOpt, 4, session_id_context, ASN1_OCTET_STRING_it),
    FIELD(kExpOptEmbed, 5, verify_result, ZINT32_it),
    FIELD(kExpOpt, 6, tlsext_hostname, ASN1_OCTET_STRING_it),
    FIELD(kExpOpt, 7, psk_identity_hint, ASN1_OCTET_STRING_it),
    FIELD(kExpOpt, 8, psk_identity, ASN1_OCTET_STRING_it),
    FIELD(kExpOptEmbed, 9, tlsext_tick_lifetime_hint, ZUINT64_it),
    FIELD(kExpOpt, 10, tlsext_tick, ASN1_OCTET_STRING_it),
    FIELD(kExpOpt, 11, comp_id, ASN1_OCTET_STRING_it),
    FIELD(kExpOpt, 12, srp_username, ASN1_OCTET_STRING_it),
    FIELD(kExpOptEmbed, 13, flags, ZUINT64_it),
    FIELD(kExpOptEmbed, 14, tlsext_tick_age_add, ZUINT32_it),
    FIELD(kExpOptEmbed, 15, max_early_data, ZUINT32_it),
    FIELD(kExpOpt, 16, alpn_selected, ASN1_OCTET_STRING_it),
    FIELD(kExpOptEmbed, 17, tlsext_max_fragment_len_mode, ZUINT32_it),
    FIELD(kExpOpt, 18, ticket_appdata, ASN1_OCTET_STRING_it),
    FIELD(kExpOptEmbed, 19, kex_group, UINT32_it),
    FIELD(kExpOpt, 20, peer_rpk, ASN1_OCTET_STRING_it),
};
#undef FIELD
// Five mandatory elements, key_arg under tag 0 and the tags 1 to 20 make 26. A row added or lost
// by accident stops the build here.
static_assert(std::size(kSessionFields) == 26);

const ASN1_ITEM* session_asn1_it() {
  // Static, because the codec gets a pointer to it after this function has returned. The sizeof
  // entry has to be that of the struct the offsets in kSessionFields were taken from.
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE,
                                      V_ASN1_SEQUENCE,
                                      kSessionFields,
                                      static_cast<int32_t>(std::size(kSessionFields)),
                                      nullptr,
                                      sizeof(SessionAsn1),
                                      "SSL_SESSION_ASN1"};
  return &kItem;
}

// An octet string over bytes the session keeps; the codec only reads it.
ASN1_OCTET_STRING view(const void* data, size_t len) {
  // Nothing is copied, so the bytes and the returned object must both outlive the encoding call.
  // The const is cast away only because the codec's string type has a mutable data pointer.
  ASN1_OCTET_STRING os{};
  os.type = V_ASN1_OCTET_STRING;
  os.length = static_cast<int>(len);
  os.data = static_cast<unsigned char*>(const_cast<void*>(data));
  return os;
}

// Stores a NUL-terminated copy of src (stopping at an embedded NUL) in place of *dst.
bool take_string(char** dst, const ASN1_OCTET_STRING* src) {
  // The old value goes first, so an absent element leaves the field null instead of keeping what a
  // reused session held. Absence counts as success, and only a failed copy gives false.
  TSRL_free(*dst);
  *dst = nullptr;
  if (src == nullptr) return true;
  *dst = TSRL_strndup(reinterpret_cast<const char*>(src->data), static_cast<size_t>(src->length));
  return *dst != nullptr;
}

// Moves the octets of *src into the session's field without a copy.
void take_bytes(unsigned char** dst, uint32_t* dst_len, ASN1_OCTET_STRING* src) {
  TSRL_free(*dst);
  *dst = nullptr;
  *dst_len = 0;
  if (src == nullptr) return;
  *dst = src->data;
  *dst_len = static_cast<uint32_t>(src->length);
  // The record is freed later by free_record. Emptying the string here keeps that from releasing
  // bytes the session now owns.
  src->data = nullptr;
  src->length = 0;
}

// Copies at most cap bytes into a fixed session buffer; false when the value is longer.
bool copy_fixed(unsigned char* dst, uint32_t* dst_len, size_t cap, const ASN1_OCTET_STRING* src) {
  // An absent element gives length 0; the old bytes stay in the buffer, but the length no longer
  // covers them.
  if (src == nullptr) {
    *dst_len = 0;
    return true;
  }
  // A value that is too long is refused rather than cut, and neither the buffer nor its length has
  // been touched at this point.
  if (static_cast<size_t>(src->length) > cap) return false;
  if (src->length > 0) std::memcpy(dst, src->data, static_cast<size_t>(src->length));
  *dst_len = static_cast<uint32_t>(src->length);
  return true;
}

// Only the high byte is checked for the two families: 0x0304 gives 0x03 and 0xFEFD gives 0xFE, so
// both pass. 0x0100 lies outside both families and is accepted as a single value.
bool is_known_version(int32_t v) { return (v >> 8) == 0x03 || (v >> 8) == 0xFE || v == 0x0100; }

// Fills target from the decoded record; false on the first value it refuses.
bool fill_session(SSL_SESSION* ret, SessionAsn1* as, TSRL_LIB_CTX* libctx, const char* propq) {
  if (as->version != kFormatVersion)
    return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_UNKNOWN_SSL_VERSION);
  if (!is_known_version(as->ssl_version))
    return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_UNSUPPORTED_SSL_VERSION);
  ret->ssl_version = as->ssl_version;
  ret->kex_group = as->kex_group;

  // Exactly two bytes are required, since the next statement reads data[0] and data[1].
  if (as->cipher->length != 2) return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_CIPHER_CODE_WRONG_LENGTH);
  // The two bytes become the low half of the id: 0x13 0x01 gives 0x03001301. i2d_SSL_SESSION does
  // the reverse and writes only the low 16 bits.
  const uint32_t id =
      0x03000000u | static_cast<uint32_t>(as->cipher->data[0]) << 8 | as->cipher->data[1];
  ret->cipher_id = id;
  // A session whose suite this library does not know cannot be used, so a failed lookup ends the
  // decoding.
  ret->cipher = ssl3_get_cipher_by_id(id);
  if (ret->cipher == nullptr) return false;

  if (!copy_fixed(ret->session_id, &ret->session_id_length, kSslMaxSessionIdLength,
                  as->session_id) ||
      !copy_fixed(ret->master_key, &ret->master_key_length, kSslMaxMasterKeyLength, as->master_key))
    return false;

  // The record holds whole seconds and the session nanoseconds. The value is widened to TSRL_TIME
  // before the multiplication, which would not fit 32 bits. Zero stands for a missing time, and
  // the session then counts from now.
  ret->time = as->time != 0
                  ? static_cast<TSRL_TIME>(static_cast<uint32_t>(as->time)) * kSslNanosPerSecond
                  : tsrl_time_now();
  ret->timeout = as->timeout != 0 ? static_cast<TSRL_TIME>(as->timeout) * kSslNanosPerSecond
                                  : kSslSessionDecodedTimeoutSeconds * kSslNanosPerSecond;
  // Has to follow the two assignments above, as it works from the stored time and timeout.
  ssl_session_calculate_timeout(ret);

  X509_free(ret->peer);
  ret->peer = as->peer;
  // The certificate changes owner without a new reference, so the record must forget it or
  // free_record would release it as well.
  as->peer = nullptr;

  EVP_PKEY_free(ret->peer_rpk);
  ret->peer_rpk = nullptr;
  if (as->peer_rpk != nullptr) {
    // The decoder advances the pointer it is given. A local copy keeps the record's own data
    // pointer intact for the later free.
    const unsigned char* p = as->peer_rpk->data;
    ret->peer_rpk = d2i_PUBKEY_ex(nullptr, &p, as->peer_rpk->length, libctx, propq);
    if (ret->peer_rpk == nullptr) return false;
  }

  if (!copy_fixed(ret->sid_ctx, &ret->sid_ctx_length, SSL_MAX_SID_CTX_LENGTH,
                  as->session_id_context))
    return false;
  ret->verify_result = as->verify_result;

  if (!take_string(&ret->hostname, as->tlsext_hostname) ||
      !take_string(&ret->psk_identity_hint, as->psk_identity_hint) ||
      !take_string(&ret->psk_identity, as->psk_identity))
    return false;
  ret->tick_lifetime_hint = static_cast<uint32_t>(as->tlsext_tick_lifetime_hint);
  ret->tick_age_add = as->tlsext_tick_age_add;
  take_bytes(&ret->tick, &ret->ticklen, as->tlsext_tick);

  if (as->comp_id != nullptr) {
    // The method is a single byte, and an element of any other length is refused. An absent
    // element means 0, which matches the encoder leaving out a zero method.
    if (as->comp_id->length != 1) return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_BAD_LENGTH);
    ret->compress_meth = as->comp_id->data[0];
  } else {
    ret->compress_meth = 0;
  }
  if (!take_string(&ret->srp_username, as->srp_username)) return false;
  ret->flags = static_cast<uint32_t>(as->flags);
  ret->max_early_data = as->max_early_data;
  take_bytes(&ret->alpn_selected, &ret->alpn_selected_len, as->alpn_selected);
  ret->max_fragment_len_mode = static_cast<uint8_t>(as->tlsext_max_fragment_len_mode);
  take_bytes(&ret->ticket_appdata, &ret->ticket_appdata_len, as->ticket_appdata);
  return true;
}

}  // namespace

extern "C" {

// Builds the record on the stack out of views into the session and encodes it before returning, so
// the session is only read. A session with neither a cipher nor a cipher id gives 0, because the
// cipher element is mandatory.
int i2d_SSL_SESSION(const SSL_SESSION* in, unsigned char** pp) {
  if (in == nullptr || (in->cipher == nullptr && in->cipher_id == 0)) return 0;
  SessionAsn1 as{};
  as.version = kFormatVersion;
  as.ssl_version = in->ssl_version;
  as.kex_group = in->kex_group;

  // The cipher object wins when it is set; the bare id serves a session that has only that.
  const uint32_t id = in->cipher != nullptr ? SSL_CIPHER_get_id(in->cipher) : in->cipher_id;
  const unsigned char cipher_bytes[2] = {static_cast<unsigned char>((id >> 8) & 0xff),
                                         static_cast<unsigned char>(id & 0xff)};
  ASN1_OCTET_STRING cipher = view(cipher_bytes, 2);
  as.cipher = &cipher;

  const unsigned char comp_byte = static_cast<unsigned char>(in->compress_meth & 0xff);
  ASN1_OCTET_STRING comp = view(&comp_byte, 1);
  // The view is made in either case, but the element is written only for a nonzero method.
  if (in->compress_meth != 0) as.comp_id = &comp;

  ASN1_OCTET_STRING master_key = view(in->master_key, in->master_key_length);
  ASN1_OCTET_STRING session_id = view(in->session_id, in->session_id_length);
  ASN1_OCTET_STRING sid_ctx = view(in->sid_ctx, in->sid_ctx_length);
  as.master_key = &master_key;
  as.session_id = &session_id;
  // Set even when the context is empty, unlike the strings below, which are left out when their
  // pointer is null.
  as.session_id_context = &sid_ctx;

  // Fractions of a second are dropped: a time of 1700000000.9 seconds is written as 1700000000.
  as.time = static_cast<int64_t>(static_cast<uint32_t>(in->time / kSslNanosPerSecond));
  as.timeout = static_cast<int64_t>(in->timeout / kSslNanosPerSecond);
  as.verify_result = in->verify_result;
  as.peer = in->peer;

  unsigned char* rpk = nullptr;
  // The encoded public key is the one buffer allocated here. The guard frees it after the return
  // expression has run, so the view in the record stays valid throughout the encoding.
  auto free_rpk = tsrl::scope_exit([&rpk] { TSRL_free(rpk); });
  ASN1_OCTET_STRING peer_rpk{};
  if (in->peer_rpk != nullptr) {
    const int len = i2d_PUBKEY(in->peer_rpk, &rpk);
    if (len > 0 && rpk != nullptr) {
      peer_rpk = view(rpk, static_cast<size_t>(len));
      as.peer_rpk = &peer_rpk;
    }
  }

  // Declared outside the lambda because the record keeps pointers to them until the final call.
  ASN1_OCTET_STRING hostname{}, hint{}, identity{}, srp{};
  auto set_string = [](ASN1_OCTET_STRING* os, const char* s, ASN1_OCTET_STRING** field) {
    if (s == nullptr) return;
    *os = view(s, std::strlen(s));
    *field = os;
  };
  set_string(&hostname, in->hostname, &as.tlsext_hostname);
  set_string(&hint, in->psk_identity_hint, &as.psk_identity_hint);
  set_string(&identity, in->psk_identity, &as.psk_identity);
  set_string(&srp, in->srp_username, &as.srp_username);

  ASN1_OCTET_STRING tick{}, alpn{}, appdata{};
  // The pointer decides, not the length: a ticket that is set but has length 0 is still written,
  // as an empty element.
  if (in->tick != nullptr) {
    tick = view(in->tick, in->ticklen);
    as.tlsext_tick = &tick;
  }
  as.tlsext_tick_lifetime_hint = in->tick_lifetime_hint;
  as.tlsext_tick_age_add = in->tick_age_add;
  as.flags = in->flags;
  as.max_early_data = in->max_early_data;
  as.tlsext_max_fragment_len_mode = in->max_fragment_len_mode;
  if (in->alpn_selected != nullptr) {
    alpn = view(in->alpn_selected, in->alpn_selected_len);
    as.alpn_selected = &alpn;
  }
  if (in->ticket_appdata != nullptr) {
    appdata = view(in->ticket_appdata, in->ticket_appdata_len);
    as.ticket_appdata = &appdata;
  }
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(&as), pp, session_asn1_it());
}

// Decodes into *a when the caller supplies a session, otherwise into a new one, which is also
// stored in *a if a is given. *pp moves past the record only on success, so after a failure the
// caller still points at its start.
SSL_SESSION* d2i_SSL_SESSION_ex(SSL_SESSION** a, const unsigned char** pp, long length,
                                TSRL_LIB_CTX* libctx, const char* propq) {
  if (pp == nullptr || *pp == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  const unsigned char* p = *pp;
  auto* as = reinterpret_cast<SessionAsn1*>(ASN1_item_d2i(nullptr, &p, length, session_asn1_it()));
  if (as == nullptr) return nullptr;
  // The decoded master secret is wiped before the record goes.
  auto free_record = tsrl::scope_exit([&as] {
    if (as->master_key != nullptr && as->master_key->data != nullptr) {
      TESSREL_cleanse(as->master_key->data, static_cast<size_t>(as->master_key->length));
    }
    // Fields that fill_session moved out are null or empty by now, so this releases only what the
    // record still owns.
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(as), session_asn1_it());
  });

  SSL_SESSION* ret = a != nullptr && *a != nullptr ? *a : SSL_SESSION_new();
  if (ret == nullptr) return nullptr;
  if (!fill_session(ret, as, libctx, propq)) {
    // The caller's session keeps what was already stored into it.
    if (a == nullptr || *a != ret) SSL_SESSION_free(ret);
    return nullptr;
  }
  if (a != nullptr && *a == nullptr) *a = ret;
  *pp = p;
  return ret;
}

SSL_SESSION* d2i_SSL_SESSION(SSL_SESSION** a, const unsigned char** pp, long length) {
  return d2i_SSL_SESSION_ex(a, pp, length, nullptr, nullptr);
}

int PEM_write_bio_SSL_SESSION(BIO* bp, const SSL_SESSION* x) {
  return tsrl::pem::write_typed<SSL_SESSION, i2d_SSL_SESSION>(kPemLabel, bp, x);
}

// Reads through the d2i_SSL_SESSION form, so a key or certificate in the session is decoded with a
// null library context and property query.
SSL_SESSION* PEM_read_bio_SSL_SESSION(BIO* bp, SSL_SESSION** x, pem_password_cb* cb, void* u) {
  return tsrl::pem::read_typed<SSL_SESSION, d2i_SSL_SESSION>(kPemLabel, bp, x, cb, u);
}

}  // extern "C"
