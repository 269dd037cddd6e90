// Enrols a new key for a certificate over CMP (RFC 4210): an initialization request signed with
// the client's existing certificate and key, answered by a CA, confirmed, and the new
// certificate written out.
//   tessrel_cmp_enrol local <ca.pem> <ca key.pem> <client.pem> <client key.pem> <new key.pem>
//                     <subject CN> <out.pem>
//       against the library's server in this process, issuing with the CA's key;
//   tessrel_cmp_enrol <http://host:port/path> <ca.pem> <client.pem> <client key.pem>
//                     <new key.pem> <subject CN> <out.pem>
//       against a CMP server over HTTP whose messages and certificates verify under ca.pem;
//   tessrel_cmp_enrol serve <ca.pem> <ca key.pem> <port file> <transactions>
//       that server: the library's server over HTTP on a port of 127.0.0.1 from the system
//       (written to the port file), for the given number of request-answer exchanges (a bad
//       request among them, or one not read whole within 20 seconds, gets an HTTP error
//       status, and the server goes on).
// Exit status 0 on success, 1 on any failure (the error queue is printed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "%s:\n%s\n", what, last_error().c_str());
  return 1;
}

X509* read_cert(const char* path) {
  BIO* in = BIO_new_file(path, "r");
  X509* cert = in != nullptr ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return cert;
}
EVP_PKEY* read_key(const char* path) {
  BIO* in = BIO_new_file(path, "r");
  EVP_PKEY* key = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  return key;
}
X509_STORE* store_of(X509* ca) {
  X509_STORE* store = X509_STORE_new();
  if (store != nullptr && X509_STORE_add_cert(store, ca) != 1) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

// ---- The CA behind the server context ----

struct Ca {
  X509* cert;
  EVP_PKEY* key;
  long next_serial;
};

// Issues the requested key under the requested subject for a year, signed by the CA.
TSRL_CMP_PKISI* issue(TSRL_CMP_SRV_CTX* srv, const TSRL_CMP_MSG*, int, const TSRL_CRMF_MSG* crm,
                      const X509_REQ*, X509** cert_out, TESSREL_STACK**, TESSREL_STACK**) {
  auto* ca = static_cast<Ca*>(TSRL_CMP_SRV_CTX_get0_custom_ctx(srv));
  if (crm == nullptr) return nullptr;  // a PKCS#10 request is not served here
  const TSRL_CRMF_CERTTEMPLATE* tmpl = TSRL_CRMF_MSG_get0_tmpl(crm);
  EVP_PKEY* key = X509_PUBKEY_get(TSRL_CRMF_CERTTEMPLATE_get0_publicKey(tmpl));
  const X509_NAME* subject = TSRL_CRMF_CERTTEMPLATE_get0_subject(tmpl);
  X509* cert = X509_new();
  const bool ok = key != nullptr && subject != nullptr && cert != nullptr &&
                  X509_set_version(cert, 2) == 1 &&
                  ASN1_INTEGER_set(X509_get_serialNumber(cert), ca->next_serial++) == 1 &&
                  X509_set_issuer_name(cert, X509_get_subject_name(ca->cert)) == 1 &&
                  X509_set_subject_name(cert, subject) == 1 &&
                  X509_gmtime_adj(X509_getm_notBefore(cert), -60) != nullptr &&
                  X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400) != nullptr &&
                  X509_set_pubkey(cert, key) == 1 && X509_sign(cert, ca->key, EVP_sha256()) > 0;
  EVP_PKEY_free(key);
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  *cert_out = cert;
  return TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_accepted, 0, nullptr);
}

// The client's confirmation of the certificate: nothing more to do here.
int confirmed(TSRL_CMP_SRV_CTX*, const TSRL_CMP_MSG*, int, const ASN1_OCTET_STRING*,
              const TSRL_CMP_PKISI*) {
  return 1;
}

// A server context that answers with the CA's certificate and key as its own credentials and
// takes requests whose signature verifies under the CA.
TSRL_CMP_SRV_CTX* new_server(Ca* ca) {
  TSRL_CMP_SRV_CTX* srv = TSRL_CMP_SRV_CTX_new(nullptr, nullptr);
  TSRL_CMP_CTX* ctx = srv != nullptr ? TSRL_CMP_SRV_CTX_get0_cmp_ctx(srv) : nullptr;
  X509_STORE* trusted = store_of(ca->cert);
  if (ctx == nullptr || trusted == nullptr || TSRL_CMP_CTX_set0_trustedStore(ctx, trusted) != 1) {
    X509_STORE_free(trusted);
    TSRL_CMP_SRV_CTX_free(srv);
    return nullptr;
  }
  if (TSRL_CMP_CTX_set1_cert(ctx, ca->cert) != 1 || TSRL_CMP_CTX_set1_pkey(ctx, ca->key) != 1 ||
      TSRL_CMP_SRV_CTX_init(srv, ca, issue, nullptr, nullptr, nullptr, confirmed, nullptr) != 1) {
    TSRL_CMP_SRV_CTX_free(srv);
    return nullptr;
  }
  return srv;
}

// Through the interface a library function's name is a call macro and its slot takes the
// interface first, so it cannot be handed over as a callback; a function of ours that calls it
// can. This one is the transfer to the in-process server (the context's transfer argument).
TSRL_CMP_MSG* server_perform(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* req) {
  return TSRL_CMP_CTX_server_perform(ctx, req);
}

// ---- The client ----

// A client context signing with the client's credentials, asking for new_key under CN=cn and
// trusting the CA for the server's messages and the new certificate.
TSRL_CMP_CTX* new_client(X509* ca, const char* cert_path, const char* key_path,
                         const char* new_key_path, const char* cn) {
  TSRL_CMP_CTX* ctx = TSRL_CMP_CTX_new(nullptr, nullptr);
  X509* cert = read_cert(cert_path);
  EVP_PKEY* key = read_key(key_path);
  EVP_PKEY* new_key = read_key(new_key_path);
  X509_NAME* subject = X509_NAME_new();
  X509_STORE* trusted = store_of(ca);
  bool ok =
      ctx != nullptr && cert != nullptr && key != nullptr && new_key != nullptr &&
      subject != nullptr && trusted != nullptr &&
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(cn), -1, -1, 0) == 1 &&
      TSRL_CMP_CTX_set1_cert(ctx, cert) == 1 && TSRL_CMP_CTX_set1_pkey(ctx, key) == 1 &&
      TSRL_CMP_CTX_set1_subjectName(ctx, subject) == 1 &&
      TSRL_CMP_CTX_set0_trustedStore(ctx, trusted) == 1;
  if (ok) {
    trusted = nullptr;  // the context's now
    ok = TSRL_CMP_CTX_set0_newPkey(ctx, 1, new_key) == 1;
    if (ok) new_key = nullptr;
  }
  X509_STORE_free(trusted);
  EVP_PKEY_free(new_key);
  X509_NAME_free(subject);
  EVP_PKEY_free(key);
  X509_free(cert);
  if (!ok) {
    TSRL_CMP_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Points the client at a server URL (http://host:port/path).
bool set_server_url(TSRL_CMP_CTX* ctx, const char* url) {
  char* host = nullptr;
  char* path = nullptr;
  int port = 0, tls = 0;
  bool ok = TSRL_HTTP_parse_url(url, &tls, nullptr, &host, nullptr, &port, &path, nullptr,
                                nullptr) == 1 &&
            tls == 0 && TSRL_CMP_CTX_set1_server(ctx, host) == 1 &&
            TSRL_CMP_CTX_set_serverPort(ctx, port) == 1 &&
            TSRL_CMP_CTX_set1_serverPath(ctx, path) == 1;
  CRYPTO_free(host, __FILE__, __LINE__);
  CRYPTO_free(path, __FILE__, __LINE__);
  return ok;
}

int enrol(TSRL_CMP_CTX* ctx, const char* out_path) {
  X509* cert = TSRL_CMP_exec_certreq(ctx, TSRL_CMP_PKIBODY_IR, nullptr);
  if (cert == nullptr) {
    // The server's status, when it answered with one, says why.
    char status[256];
    if (TSRL_CMP_CTX_snprint_PKIStatus(ctx, status, sizeof status) != nullptr)
      std::fprintf(stderr, "server status: %s\n", status);
    return fail("enrolment failed");
  }
  BIO* out = BIO_new_file(out_path, "w");
  const bool written = out != nullptr && PEM_write_bio_X509(out, cert) == 1;
  BIO_free(out);
  if (!written) return fail(out_path);
  char subject[256];
  std::printf("enrolled: %s\n",
              X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject));
  return 0;
}

// ---- The server over HTTP ----

// How a request was read.
enum class Read { kWhole, kBad, kLate };

// Reads one HTTP POST from fd (header block, then a Content-Length body), all of it within
// kRequestSeconds of the start: a client that trickles its bytes cannot hold the server, which
// serves one connection at a time, for longer.
Read read_post(int fd, std::string* body) {
  constexpr size_t kMaxHead = 16 * 1024;
  constexpr size_t kMaxBody = 1024 * 1024;
  constexpr auto kRequestSeconds = std::chrono::seconds(20);
  const auto deadline = std::chrono::steady_clock::now() + kRequestSeconds;
  std::string in;
  char buf[4096];
  size_t head_end = std::string::npos;
  size_t want = 0;
  while (head_end == std::string::npos || in.size() < head_end + want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Read::kLate;
    pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready == 0) return Read::kLate;
    if (ready != 1) return Read::kBad;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return Read::kBad;
    in.append(buf, static_cast<size_t>(n));
    if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
      head_end += 4;
      const size_t at = in.find("Content-Length:");
      if (at == std::string::npos || at > head_end) return Read::kBad;
      want = std::strtoul(in.c_str() + at + 15, nullptr, 10);
      if (want > kMaxBody) return Read::kBad;
    }
    if (head_end == std::string::npos && in.size() > kMaxHead) return Read::kBad;
  }
  *body = in.substr(head_end, want);
  return Read::kWhole;
}

bool write_all(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    // A client gone before its answer is no reason for the signal that would end the server.
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// An HTTP answer with its status line and body.
bool reply(int fd, const char* status, const char* type, const unsigned char* body, int len) {
  std::string head = std::string("HTTP/1.0 ") + status + "\r\n";
  if (type != nullptr) head += std::string("Content-Type: ") + type + "\r\n";
  head += "Content-Length: " + std::to_string(len) + "\r\n\r\n";
  if (body != nullptr) head.append(reinterpret_cast<const char*>(body), static_cast<size_t>(len));
  return write_all(fd, head);
}

// One exchange: the request decoded, answered by the server context and sent back. A request
// that cannot be read or decoded is answered "400 Bad Request", one not read whole in time
// "408 Request Timeout", one for which not even a CMP error message can be built "500 Internal
// Server Error"; false then, with the reason queued.
bool serve_one(TSRL_CMP_SRV_CTX* srv, int fd) {
  std::string body;
  if (const Read read = read_post(fd, &body); read != Read::kWhole) {
    (void)reply(fd, read == Read::kLate ? "408 Request Timeout" : "400 Bad Request", nullptr,
                nullptr, 0);
    return false;
  }
  const auto* der = reinterpret_cast<const unsigned char*>(body.data());
  TSRL_CMP_MSG* req = d2i_TSRL_CMP_MSG(nullptr, &der, static_cast<long>(body.size()));
  if (req == nullptr) {
    (void)reply(fd, "400 Bad Request", nullptr, nullptr, 0);
    return false;
  }
  TSRL_CMP_MSG* rsp = TSRL_CMP_SRV_process_request(srv, req);
  TSRL_CMP_MSG_free(req);
  unsigned char* out = nullptr;
  const int len = rsp != nullptr ? i2d_TSRL_CMP_MSG(rsp, &out) : -1;
  TSRL_CMP_MSG_free(rsp);
  if (len <= 0) {
    (void)reply(fd, "500 Internal Server Error", nullptr, nullptr, 0);
    return false;
  }
  const bool sent = reply(fd, "200 OK", "application/pkixcmp", out, len);
  CRYPTO_free(out, __FILE__, __LINE__);
  return sent;
}

int serve(TSRL_CMP_SRV_CTX* srv, const char* port_file, int exchanges) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  // The port goes to a new file that is renamed into place, so a reader never sees half of it.
  const std::string tmp = std::string(port_file) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr || std::fprintf(f, "%d\n", ntohs(a.sin_port)) < 0 || std::fclose(f) != 0 ||
      std::rename(tmp.c_str(), port_file) != 0) {
    std::perror(port_file);
    close(listener);
    return 1;
  }
  // A bad request is answered and logged, and the next one served; only the listening socket
  // (or a minute without any client) ends the server early.
  int status = 0;
  for (int i = 0; i < exchanges && status == 0; ++i) {
    pollfd p = {listener, POLLIN, 0};
    const int fd = poll(&p, 1, 60000) == 1 ? accept(listener, nullptr, nullptr) : -1;
    if (fd < 0) {
      status = fail("waiting for a request");
      continue;
    }
    if (!serve_one(srv, fd)) (void)fail("serving a request");
    close(fd);
  }
  close(listener);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const bool local = argc == 9 && std::strcmp(argv[1], "local") == 0;
  const bool remote = argc == 8 && std::strncmp(argv[1], "http://", 7) == 0;
  const bool server = argc == 6 && std::strcmp(argv[1], "serve") == 0;
  if (!local && !remote && !server) {
    std::fprintf(
        stderr,
        "usage: %s local <ca.pem> <ca key> <client.pem> <client key> <new key> <CN> <out>\n"
        "       %s <http://host:port/path> <ca.pem> <client.pem> <client key> <new key>"
        " <CN> <out>\n"
        "       %s serve <ca.pem> <ca key> <port file> <exchanges>\n",
        argv[0], argv[0], argv[0]);
    return 1;
  }
  Library library(remote);
  if (!library.ready()) return 1;
  X509* ca_cert = read_cert(argv[2]);
  if (ca_cert == nullptr) return fail(argv[2]);
  Ca ca = {ca_cert, nullptr, 1000};
  TSRL_CMP_SRV_CTX* srv = nullptr;
  if (local || server) {
    ca.key = read_key(argv[3]);
    if (ca.key == nullptr) return fail(argv[3]);
    srv = new_server(&ca);
    if (srv == nullptr) return fail("server context");
  }
  int status = 1;
  if (server) {
    status = serve(srv, argv[4], std::atoi(argv[5]));
  } else {
    const int first = local ? 4 : 3;  // client certificate, key, new key, CN, output
    TSRL_CMP_CTX* ctx =
        new_client(ca_cert, argv[first], argv[first + 1], argv[first + 2], argv[first + 3]);
    bool ready = ctx != nullptr;
    if (ready && local)
      ready = TSRL_CMP_CTX_set_transfer_cb(ctx, server_perform) == 1 &&
              TSRL_CMP_CTX_set_transfer_cb_arg(ctx, srv) == 1;
    if (ready && remote) ready = set_server_url(ctx, argv[1]);
    status = ready ? enrol(ctx, argv[first + 4]) : fail("client context");
    TSRL_CMP_CTX_free(ctx);
  }
  TSRL_CMP_SRV_CTX_free(srv);
  EVP_PKEY_free(ca.key);
  X509_free(ca_cert);
  return status;
}
