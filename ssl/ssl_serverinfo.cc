// Server info: pre-encoded TLS extensions of the current certificate slot, from memory or a PEM
// file, the server-side extension callbacks that send them, and their lookup by type.
#include "ssl/ssl_serverinfo.h"

#include <cstring>

#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/packet.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"

namespace {

// A version-1 record is a 2-byte type, a 2-byte length and the data; version 2 puts a 4-byte
// context in front. With 3 data bytes that makes 7 bytes against 11.
constexpr unsigned kServerinfoV1 = 1;
constexpr unsigned kServerinfoV2 = 2;
// The context word a version-1 record is stored with (ClientHello, TLS 1.2 ServerHello, ignored
// on resumption, TLS 1.2 and below only).
constexpr uint32_t kServerinfoV1Context = 0x1D0;
constexpr size_t kV1HeaderLen = 4;  // type, length
constexpr size_t kV2HeaderLen = 8;  // context, type, length
// Buffers must be shorter than this, which also lets the stored length fit its 32-bit field.
constexpr size_t kMaxServerinfoLen = 0x80000000u;
// The two prefixes part at the eleventh character, a space against a V, so a name can match only
// one of them. Their lengths without the final null are 15 and 17.
constexpr char kNamePrefix[] = "SERVERINFO FOR ";
constexpr char kNamePrefixV2[] = "SERVERINFOV2 FOR ";
constexpr size_t kNamePrefixLen = sizeof(kNamePrefix) - 1;
constexpr size_t kNamePrefixV2Len = sizeof(kNamePrefixV2) - 1;
constexpr int kAlertDecodeError = 50;
constexpr int kAlertInternalError = 80;
constexpr unsigned kExtContextCertificate = SSL_EXT_TLS1_3_CERTIFICATE;

// Big-endian fields of a record.
[[nodiscard]] bool take_u16(PACKET* pkt, unsigned* v) {
  // When fewer than two bytes are left the result is false and v is not written.
  PACKET field;
  if (!PACKET_get_sub_packet(pkt, &field, 2)) return false;
  *v = tsrl::bytes::load_be16(PACKET_data(&field));
  return true;
}
[[nodiscard]] bool take_u32(PACKET* pkt, uint32_t* v) {
  PACKET field;
  if (!PACKET_get_sub_packet(pkt, &field, 4)) return false;
  *v = tsrl::bytes::load_be32(PACKET_data(&field));
  return true;
}

// Found (1), absent (0) or malformed (-1): the data of the version-2 record of that type.
int serverinfo_find_extension(const unsigned char* serverinfo, size_t len, unsigned type,
                              const unsigned char** data, size_t* data_len) {
  *data = nullptr;
  *data_len = 0;
  PACKET pkt;
  // No buffer or an empty one counts as malformed, not as a missing type.
  if (serverinfo == nullptr || len == 0 || !PACKET_buf_init(&pkt, serverinfo, len)) return -1;
  while (PACKET_remaining(&pkt) != 0) {
    uint32_t context = 0;
    unsigned ext_type = 0;
    PACKET ext;
    // The length prefix is checked against what remains, so a record reaching past the end gives
    // -1.
    if (!take_u32(&pkt, &context) || !take_u16(&pkt, &ext_type) ||
        !PACKET_get_length_prefixed_2(&pkt, &ext))
      return -1;
    // The first record of the type wins; later ones, duplicates included, are not looked at.
    if (ext_type == type) {
      *data = PACKET_data(&ext);
      *data_len = PACKET_remaining(&ext);
      return 1;
    }
  }
  return 0;
}

// The stored server info of the slot chosen for this handshake, through the add callbacks.
int add_from_slot(SSL* s, unsigned type, const unsigned char** out, size_t* outlen, int* al) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) {
    *al = kAlertInternalError;
    return -1;
  }
  const unsigned char* serverinfo = nullptr;
  size_t serverinfo_length = 0;
  // A slot without server info answers 0, which leaves the extension out and lets the handshake go
  // on.
  if (!ssl_get_server_cert_serverinfo(sc, &serverinfo, &serverinfo_length)) return 0;
  // On a match, out points into the slot's own buffer and nothing is copied, so the callbacks are
  // registered without a free function.
  const int r = serverinfo_find_extension(serverinfo, serverinfo_length, type, out, outlen);
  // The records were checked before they were stored, so a malformed buffer here is an internal
  // error and not the client's doing.
  if (r == -1) {
    *al = kAlertInternalError;
    return -1;
  }
  return r;
}

// Serves records with the version-1 context; those with another context go through
// serverinfoex_srv_add_cb.
int serverinfo_srv_add_cb(SSL* s, unsigned ext_type, const unsigned char** out, size_t* outlen,
                          int* al, void* /*arg*/) {
  return add_from_slot(s, ext_type, out, outlen, al);
}

int serverinfoex_srv_add_cb(SSL* s, unsigned ext_type, unsigned context, const unsigned char** out,
                            size_t* outlen, X509* /*x*/, size_t chainidx, int* al, void* /*arg*/) {
  // Under TLS 1.3 a Certificate-message extension goes with the leaf only.
  if ((context & kExtContextCertificate) != 0 && chainidx != 0) return 0;
  return add_from_slot(s, ext_type, out, outlen, al);
}

// The client's extension of a server-info type must be empty.
int serverinfo_srv_parse_cb(SSL* /*s*/, unsigned /*ext_type*/, const unsigned char* /*in*/,
                            size_t inlen, int* al, void* /*arg*/) {
  if (inlen != 0) {
    *al = kAlertDecodeError;
    return 0;
  }
  return 1;
}

int serverinfoex_srv_parse_cb(SSL* s, unsigned ext_type, unsigned /*context*/,
                              const unsigned char* in, size_t inlen, X509* /*x*/,
                              size_t /*chainidx*/, int* al, void* arg) {
  return serverinfo_srv_parse_cb(s, ext_type, in, inlen, al, arg);
}

// 1 when the buffer is whole records of that version; with a context, each record's type is
// registered as a server extension too.
int serverinfo_process_buffer(unsigned version, const unsigned char* serverinfo, size_t len,
                              SSL_CTX* ctx) {
  // SSL_CTX_use_serverinfo_ex runs this twice: with a null ctx as a pure check before storing,
  // then with the context to register the types.
  if (serverinfo == nullptr || len == 0) return 0;
  if (version != kServerinfoV1 && version != kServerinfoV2) return 0;
  if (len >= kMaxServerinfoLen) return 0;
  PACKET pkt;
  if (!PACKET_buf_init(&pkt, serverinfo, len)) return 0;
  while (PACKET_remaining(&pkt) != 0) {
    uint32_t context = 0;
    unsigned ext_type = 0;
    PACKET data;
    if (version == kServerinfoV2 && !take_u32(&pkt, &context)) return 0;
    // For version 1 the context word is not read and stays 0. A header cut short or a length past
    // the end fails the whole buffer.
    if (!take_u16(&pkt, &ext_type) || !PACKET_get_length_prefixed_2(&pkt, &data)) return 0;
    if (ctx == nullptr) continue;
    // Version-1 data is stored in version-2 form, so the context word is what leads it back to the
    // plain server callbacks on registration.
    if (version == kServerinfoV1 || context == kServerinfoV1Context) {
      if (!SSL_CTX_add_server_custom_ext(ctx, ext_type, serverinfo_srv_add_cb, nullptr, nullptr,
                                         serverinfo_srv_parse_cb, nullptr))
        return 0;
    } else if (!SSL_CTX_add_custom_ext(ctx, ext_type, context, serverinfoex_srv_add_cb, nullptr,
                                       nullptr, serverinfoex_srv_parse_cb, nullptr)) {
      return 0;
    }
  }
  return 1;
}

// A whole version-1 buffer (already checked) in version-2 form: each record gets the context word.
bool v1_to_v2(const unsigned char* in, size_t len, unsigned char** out, size_t* out_len) {
  // The first pass counts the records to size the result, as each grows by 4 bytes. Records with 3
  // and 0 data bytes take 7 + 4 = 11 bytes in and 19 out. Lengths are followed without bounds
  // checks, so the buffer must have passed serverinfo_process_buffer.
  size_t records = 0;
  for (size_t off = 0; off < len; records++)
    off += kV1HeaderLen + tsrl::bytes::load_be16(in + off + 2);
  auto* v2 = static_cast<unsigned char*>(TSRL_malloc(len + 4 * records));
  if (v2 == nullptr) return false;
  size_t w = 0;
  for (size_t off = 0; off < len;) {
    const size_t rec = kV1HeaderLen + tsrl::bytes::load_be16(in + off + 2);
    tsrl::bytes::store_be32(v2 + w, kServerinfoV1Context);
    // Type, length and data move in one piece, since behind the context word both versions have
    // the same layout.
    memcpy(v2 + w + 4, in + off, rec);
    w += 4 + rec;
    off += rec;
  }
  *out = v2;
  *out_len = w;
  return true;
}

// One PEM block of a server-info file appended to the gathered version-2 buffer.
bool append_block(const char* name, const unsigned char* data, size_t len, unsigned char** buf,
                  size_t* buf_len) {
  const size_t name_len = strlen(name);
  if (name_len < kNamePrefixLen) return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_PEM_NAME_TOO_SHORT);
  size_t prefix = 0;
  if (strncmp(name, kNamePrefix, kNamePrefixLen) == 0) {
    // A block must hold exactly one record: in a 7-byte block the length field has to say 3.
    if (len < kV1HeaderLen || tsrl::bytes::load_be16(data + 2) != len - kV1HeaderLen)
      return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_BAD_DATA);
    prefix = 4;
  } else {
    // Names of 15 or 16 characters that lack the first prefix are too short for the second, which
    // needs 17.
    if (name_len <= kNamePrefixV2Len - 1)
      return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_PEM_NAME_TOO_SHORT);
    if (strncmp(name, kNamePrefixV2, kNamePrefixV2Len) != 0)
      return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_PEM_NAME_BAD_PREFIX);
    // The length field sits at offset 6, behind the 4-byte context and the 2-byte type.
    if (len < kV2HeaderLen || tsrl::bytes::load_be16(data + 6) != len - kV2HeaderLen)
      return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_BAD_DATA);
  }
  // For the first block *buf is null and this allocates. On failure the old buffer stays valid in
  // *buf, and the caller frees it.
  auto* grown = static_cast<unsigned char*>(TSRL_realloc(*buf, *buf_len + prefix + len));
  if (grown == nullptr) return false;
  *buf = grown;
  if (prefix != 0) tsrl::bytes::store_be32(grown + *buf_len, kServerinfoV1Context);
  memcpy(grown + *buf_len + prefix, data, len);
  *buf_len += prefix + len;
  return true;
}

}  // namespace

int ssl_get_server_cert_serverinfo(SSL_CONNECTION* s, const unsigned char** serverinfo,
                                   size_t* serverinfo_length) {
  *serverinfo_length = 0;
  const CERT_PKEY* cpk = s->s3.cert;
  // With no slot chosen or no data in it, the length is 0 and the serverinfo pointer is not
  // written.
  if (cpk == nullptr || cpk->serverinfo == nullptr) return 0;
  *serverinfo = cpk->serverinfo;
  *serverinfo_length = cpk->serverinfo_length;
  return 1;
}

int SSL_CTX_use_serverinfo_ex(SSL_CTX* ctx, unsigned version, const unsigned char* serverinfo,
                              size_t serverinfo_length) {
  if (ctx == nullptr || serverinfo == nullptr || serverinfo_length == 0)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  if (version == kServerinfoV1) {
    // Stored in version-2 form: every record behind the context word of version 1.
    if (!serverinfo_process_buffer(version, serverinfo, serverinfo_length, nullptr))
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_INVALID_SERVERINFO_DATA);
    unsigned char* v2 = nullptr;
    size_t v2_len = 0;
    // The check just above is what allows the conversion to trust the record lengths.
    if (!v1_to_v2(serverinfo, serverinfo_length, &v2, &v2_len)) return 0;
    // Runs the version-2 path once on the converted copy; that path stores a copy of its own, so
    // v2 is freed whatever the result.
    const int ret = SSL_CTX_use_serverinfo_ex(ctx, kServerinfoV2, v2, v2_len);
    TSRL_free(v2);
    return ret;
  }
  // Checked before the slot is touched, so bad data leaves the earlier server info in place.
  if (!serverinfo_process_buffer(version, serverinfo, serverinfo_length, nullptr))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_INVALID_SERVERINFO_DATA);
  // The data goes to the slot last set by a certificate or key call, so one of those has to come
  // first.
  CERT_PKEY* cpk = ctx->cert->key;
  if (cpk == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  auto* stored = static_cast<unsigned char*>(TSRL_realloc(cpk->serverinfo, serverinfo_length));
  if (stored == nullptr) return 0;
  // Saved at once, because the reallocation may have moved the block and the old pointer is then
  // dead.
  cpk->serverinfo = stored;
  memcpy(stored, serverinfo, serverinfo_length);
  cpk->serverinfo_length = static_cast<uint32_t>(serverinfo_length);
  // Registration comes after storing, so a failure here returns 0 with the new data already in the
  // slot.
  if (!serverinfo_process_buffer(version, serverinfo, serverinfo_length, ctx))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_INVALID_SERVERINFO_DATA);
  return 1;
}

int SSL_CTX_use_serverinfo(SSL_CTX* ctx, const unsigned char* serverinfo,
                           size_t serverinfo_length) {
  return SSL_CTX_use_serverinfo_ex(ctx, kServerinfoV1, serverinfo, serverinfo_length);
}

int SSL_CTX_use_serverinfo_file(SSL_CTX* ctx, const char* file) {
  if (ctx == nullptr || file == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  BIO* bin = BIO_new(BIO_s_file());
  if (bin == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_BUF_LIB);
  auto free_bin = tsrl::scope_exit([bin] { BIO_free(bin); });
  if (BIO_read_filename(bin, file) <= 0) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SYS_LIB);

  unsigned char* gathered = nullptr;
  size_t gathered_len = 0;
  // Captured by reference because append_block moves the buffer as it grows.
  auto free_gathered = tsrl::scope_exit([&] { TSRL_free(gathered); });
  for (size_t blocks = 0;; blocks++) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    const int read = PEM_read_bio(bin, &name, &header, &data, &len);
    // Declared inside the loop, so the three buffers of a block are freed at the end of each
    // round, also on break and return.
    auto free_block = tsrl::scope_exit([&] {
      TSRL_free(name);
      TSRL_free(header);
      TSRL_free(data);
    });
    if (read == 0) {
      if (blocks == 0) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NO_PEM_EXTENSIONS);
      // Only the end of the file ends the list; a damaged block fails the whole file.
      const unsigned long err = ERR_peek_last_error();
      // Looks at the newest error, the one from the read that just failed, so older entries in the
      // queue do not matter.
      if (ERR_GET_LIB(err) != ERR_LIB_PEM || ERR_GET_REASON(err) != PEM_R_NO_START_LINE)
        return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PEM_LIB);
      break;
    }
    // Nothing is stored until the whole file is read, so a bad block leaves the slot unchanged.
    if (!append_block(name, data, static_cast<size_t>(len), &gathered, &gathered_len)) return 0;
  }
  // Both kinds of block are in version-2 form by now, so a file may mix them: a 7-byte version-1
  // block and an 8-byte version-2 block gather to 11 + 8 = 19 bytes.
  return SSL_CTX_use_serverinfo_ex(ctx, kServerinfoV2, gathered, gathered_len);
}
