// Fetches a file over HTTP/3 on a QUIC connection, verifying the server's certificate against a
// trusted root and its name against the one given, and writes the body to standard output:
//   tessrel_quic_client <host:port> <server name> <trusted root.pem> <path>
// Exit status 0 after a verified fetch answered with status 200, 2 when the server's
// certificate or name does not verify, 1 on any other failure (the error queue is printed).
//
// HTTP/3 (RFC 9114) is spoken only as far as one GET needs: our control stream with an empty
// SETTINGS frame (no dynamic table, so no QPACK streams, RFC 9204 section 4.2), a request whose
// field section refers to the static table only, and a response whose status is the first field.
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/socket.h"  // the socket library's BSD values; a platform program has its own
#include "library.h"

namespace {

constexpr uint64_t kH3NoError = 0x100;
constexpr uint64_t kFrameData = 0x00, kFrameHeaders = 0x01, kFrameSettings = 0x04;
constexpr uint64_t kControlStream = 0x00;
constexpr unsigned char kAlpn[] = {2, 'h', '3'};  // one protocol name, length first

// A QUIC variable-length integer (RFC 9000 section 16).
void put_varint(std::string& out, uint64_t v) {
  // The two top bits of the first byte give the length: 1, 2, 4 or 8 bytes.
  const int log_len = v < 0x40 ? 0 : v < 0x4000 ? 1 : v < 0x40000000 ? 2 : 3;
  for (int i = (1 << log_len) - 1; i >= 0; --i) {
    auto b = static_cast<unsigned char>(v >> (8 * i));
    if (i == (1 << log_len) - 1) b = static_cast<unsigned char>(b | (log_len << 6));
    out.push_back(static_cast<char>(b));
  }
}
bool get_varint(const std::string& in, size_t* pos, uint64_t* v) {
  if (*pos >= in.size()) return false;
  const size_t len = size_t{1} << (static_cast<unsigned char>(in[*pos]) >> 6);
  if (in.size() - *pos < len) return false;
  *v = static_cast<unsigned char>(in[*pos]) & 0x3f;
  for (size_t i = 1; i < len; ++i) *v = (*v << 8) | static_cast<unsigned char>(in[*pos + i]);
  *pos += len;
  return true;
}

std::string frame(uint64_t type, const std::string& payload) {
  std::string out;
  put_varint(out, type);
  put_varint(out, payload.size());
  return out + payload;
}

// A QPACK prefixed integer (RFC 9204 section 4.1.1) in the low prefix bits of the first byte.
void put_prefixed(std::string& out, unsigned char first, unsigned prefix, uint64_t v) {
  const uint64_t max = (uint64_t{1} << prefix) - 1;
  if (v < max) {
    out.push_back(static_cast<char>(first | v));
    return;
  }
  out.push_back(static_cast<char>(first | max));
  for (v -= max; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(0x80 | (v & 0x7f)));
  out.push_back(static_cast<char>(v));
}

// GET of path at authority: :method GET (static 17) and :scheme https (23) as indexed lines,
// :authority (0) and :path (1) as literals with a static name reference.
std::string get_request(const std::string& authority, const std::string& path) {
  std::string fields(2, '\0');  // required insert count 0, base 0
  put_prefixed(fields, 0xc0, 6, 17);
  put_prefixed(fields, 0xc0, 6, 23);
  for (const auto& [index, value] : {std::pair{0, authority}, std::pair{1, path}}) {
    put_prefixed(fields, 0x50, 4, static_cast<uint64_t>(index));
    put_prefixed(fields, 0x00, 7, value.size());
    fields += value;
  }
  return frame(kFrameHeaders, fields);
}

// The :status of a response's field section when its first line is an indexed static entry
// (RFC 9204 Appendix A); -1 otherwise.
int status_of(const std::string& fields) {
  if (fields.size() < 3) return -1;
  const auto line = static_cast<unsigned char>(fields[2]);
  if ((line & 0xc0) != 0xc0 || (line & 0x3f) == 0x3f) return -1;
  constexpr int kStatusByIndex[][2] = {{24, 103}, {25, 200}, {26, 304}, {27, 404}, {28, 503},
                                       {63, 100}, {64, 204}, {65, 206}, {66, 302}, {67, 400},
                                       {68, 403}, {69, 421}, {70, 425}, {71, 500}};
  for (const auto& entry : kStatusByIndex)
    if (entry[0] == (line & 0x3f)) return entry[1];
  return -1;
}

// Writes all of data to a blocking stream, concluding it after the last byte when asked.
bool write_all(SSL* s, const std::string& data, uint64_t flags) {
  size_t done = 0;
  while (done < data.size()) {
    size_t n = 0;
    if (SSL_write_ex2(s, data.data() + done, data.size() - done, flags, &n) != 1) return false;
    done += n;
  }
  return true;
}

// Reads a blocking stream to its end.
bool read_all(SSL* s, std::string* out) {
  char buf[16384];
  size_t n = 0;
  while (SSL_read_ex(s, buf, sizeof buf, &n) == 1) out->append(buf, n);
  return SSL_get_error(s, 0) == SSL_ERROR_ZERO_RETURN;
}

// A connection over a blocking UDP socket to where, verifying name and offering ALPN "h3".
SSL* connect_to(SSL_CTX* ctx, const char* where, const char* name) {
  char* node = nullptr;
  char* service = nullptr;
  BIO_ADDRINFO* res = nullptr;
  const bool found =
      BIO_parse_hostserv(where, &node, &service, BIO_PARSE_PRIO_HOST) == 1 &&
      BIO_lookup_ex(node, service, BIO_LOOKUP_CLIENT, 0, host::bsd::kSockDgram, 0, &res) == 1;
  // The parsed parts are the library's allocations.
  CRYPTO_free(node, __FILE__, __LINE__);
  CRYPTO_free(service, __FILE__, __LINE__);
  if (!found) return nullptr;
  SSL* conn = SSL_new(ctx);
  const int sock = BIO_socket(BIO_ADDRINFO_family(res), BIO_ADDRINFO_socktype(res),
                              BIO_ADDRINFO_protocol(res), 0);
  BIO* net = sock >= 0 ? BIO_new_dgram(sock, BIO_CLOSE) : nullptr;
  if (net == nullptr && sock >= 0) BIO_closesocket(sock);
  bool ok = conn != nullptr && net != nullptr;
  if (ok) {
    // The connection owns the socket's BIO from here, for reading and writing.
    SSL_set_bio(conn, net, net);
    net = nullptr;
    // A QUIC client is told where its first datagram goes; later ones follow the peer.
    ok = SSL_set1_initial_peer_addr(conn, BIO_ADDRINFO_address(res)) == 1 &&
         SSL_set1_host(conn, name) == 1 && SSL_set_tlsext_host_name(conn, name) == 1 &&
         SSL_set_alpn_protos(conn, kAlpn, sizeof kAlpn) == 0 &&
         // Streams are opened explicitly: no default stream on the connection object.
         SSL_set_default_stream_mode(conn, SSL_DEFAULT_STREAM_MODE_NONE) == 1;
  }
  BIO_free(net);
  BIO_ADDRINFO_free(res);
  if (!ok) {
    SSL_free(conn);
    return nullptr;
  }
  return conn;
}

// Our control stream, which stays open while the connection lives (RFC 9114 section 6.2.1).
SSL* open_control_stream(SSL* conn) {
  SSL* control = SSL_new_stream(conn, SSL_STREAM_FLAG_UNI);
  std::string preface;
  put_varint(preface, kControlStream);
  preface += frame(kFrameSettings, "");
  if (control != nullptr && !write_all(control, preface, 0)) {
    SSL_free(control);
    return nullptr;
  }
  return control;
}

// One request stream: the response's status and body.
int fetch(SSL* conn, const char* name, const char* path, std::string* body) {
  SSL* request = SSL_new_stream(conn, 0);
  std::string response;
  const bool done = request != nullptr &&
                    write_all(request, get_request(name, path), SSL_WRITE_FLAG_CONCLUDE) &&
                    read_all(request, &response);
  SSL_free(request);
  if (!done) return -1;
  int status = -1;
  size_t pos = 0;
  uint64_t type = 0, len = 0;
  while (get_varint(response, &pos, &type) && get_varint(response, &pos, &len) &&
         response.size() - pos >= len) {
    const std::string payload = response.substr(pos, len);
    if (type == kFrameHeaders && status < 0) status = status_of(payload);
    if (type == kFrameData) *body += payload;
    pos += len;
  }
  return pos == response.size() ? status : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <host:port> <server name> <root.pem> <path>\n", argv[0]);
    return 1;
  }
  const char* where = argv[1];
  const char* name = argv[2];
  Library library(true);
  if (!library.ready()) return 1;
  SSL_CTX* ctx = SSL_CTX_new(TSRL_QUIC_client_method());
  if (ctx == nullptr || SSL_CTX_load_verify_locations(ctx, argv[3], nullptr) != 1) {
    std::fprintf(stderr, "cannot load %s:\n%s\n", argv[3], last_error().c_str());
    SSL_CTX_free(ctx);
    return 1;
  }
  // The handshake fails unless the chain and the name verify.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* conn = connect_to(ctx, where, name);
  int status = 0;
  if (conn == nullptr) {
    std::fprintf(stderr, "%s: cannot set up the connection:\n%s\n", where, last_error().c_str());
    status = 1;
  } else if (SSL_connect(conn) != 1) {
    const long verdict = SSL_get_verify_result(conn);
    if (verdict != X509_V_OK) {
      std::fprintf(stderr, "%s: certificate not verified: %s\n", where,
                   X509_verify_cert_error_string(verdict));
      status = 2;
    } else {
      std::fprintf(stderr, "%s: handshake failed:\n%s\n", where, last_error().c_str());
      status = 1;
    }
  } else {
    std::fprintf(stderr, "connected to %s over QUIC, certificate verified for %s\n", where, name);
    std::string body;
    SSL* control = open_control_stream(conn);
    const int http_status = control != nullptr ? fetch(conn, name, argv[4], &body) : -1;
    if (http_status < 0) {
      std::fprintf(stderr, "%s: no HTTP/3 response:\n%s\n", where, last_error().c_str());
      status = 1;
    } else {
      std::fprintf(stderr, "status %d, %zu bytes\n", http_status, body.size());
      std::fwrite(body.data(), 1, body.size(), stdout);
      if (http_status != 200) status = 1;
    }
    // A blocking shutdown returns 0 when it could not finish (for instance the peer closed
    // while our stream data was still being flushed): the caller calls again.
    SSL_SHUTDOWN_EX_ARGS args = {kH3NoError, "done"};
    int closed = 0;
    for (int tries = 0; tries < 3 && closed == 0; ++tries)
      closed = SSL_shutdown_ex(conn, 0, &args, sizeof args);
    if (closed != 1) {
      std::fprintf(stderr, "%s: shutdown did not finish:\n%s\n", where, last_error().c_str());
      status = 1;
    }
    SSL_free(control);
  }
  SSL_free(conn);
  SSL_CTX_free(ctx);
  return status;
}
