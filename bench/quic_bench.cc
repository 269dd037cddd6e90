// A 64 MiB download over HTTP/3 from ngtcp2's server over GnuTLS (gtlsserver, AES-128-GCM), by our
// QUIC client and by ngtcp2's client over GnuTLS (gtlsclient), timed alike: each timed download is
// a process of its own, started by exec (ours is this program again, in its client mode), and
// its time is its processor time, user and system, from the resource usage its parent collects
// at its end: start-up, library set-up, handshake, download and exit, on both sides. Both discard
// the body in the timed rounds, counting it: ours exits with success only when the response
// stream ends with as many bytes as the checked download's, gtlsclient when all its streams
// closed. Ours verifies the server's chain and name; gtlsclient loads the system's roots and does
// not check the chain it is given. Both are held to TLS_AES_128_GCM_SHA256. Before the timed
// rounds each side makes one download, untimed, whose body is compared with the served file
// (ours in this process, gtlsclient's written to a file). The server runs on a core of its own;
// both clients run on the pinned core, in alternating rounds (bench/support/rounds.h). gtlsclient
// runs with GnuTLS held to SSSE3 and nettle to its portable code (GNUTLS_CPUID_OVERRIDE=0x4,
// NETTLE_FAT_OVERRIDE=none), the class of the platform's vector unit that ours keep to; `--only
// native` leaves it on its default code paths instead.
//
// `quic_bench [--cpu N] [--rounds R] [--only native]`
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtls_server.h"
#include "h3.h"
#include "host/fake.h"
#include "internal/task_record.h"
#include "support/bench_opener.h"
#include "support/peer_tool.h"
#include "support/rounds.h"
#include "support/run_options.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::GtlsServer;
namespace h3 = tsrl::test::h3;

constexpr size_t kFileSize = size_t{64} << 20;
constexpr int kDefaultRounds = 5;
constexpr uint64_t kStreamFlagUni = 1, kWriteFlagConclude = 1;
constexpr int kStreamStateFinished = 3;
constexpr char kSuite[] = "TLS_AES_128_GCM_SHA256";

struct CpuTime {
  double user = 0, sys = 0;
  double total() const { return user + sys; }
};

double seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}
CpuTime cpu_of(const rusage& ru) { return {seconds(ru.ru_utime), seconds(ru.ru_stime)}; }

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct AddrFree {
  void operator()(BIO_ADDR* a) const { BIO_ADDR_free(a); }
};
using Ctx = std::unique_ptr<SSL_CTX, CtxFree>;
using Ssl = std::unique_ptr<SSL, SslFree>;
using Addr = std::unique_ptr<BIO_ADDR, AddrFree>;

Addr loopback(uint16_t port) {
  Addr a(BIO_ADDR_new());
  const unsigned char ip[4] = {127, 0, 0, 1};
  const unsigned char p[2] = {static_cast<unsigned char>(port >> 8),
                              static_cast<unsigned char>(port)};
  uint16_t net_port;
  std::memcpy(&net_port, p, 2);
  if (a && !BIO_ADDR_rawmake(a.get(), 2, ip, sizeof(ip), net_port)) a.reset();
  return a;
}

bool write_all(SSL* s, const Bytes& data, uint64_t flags) {
  size_t n = 0;
  return SSL_write_ex2(s, data.data(), data.size(), flags, &n) == 1 && n == data.size();
}

// Our client's download over a blocking connection: the response stream as received into
// stream, or only counted when stream is null; its length in *received.
bool our_download(uint16_t port, const char* root_pem, std::string* stream, size_t* received) {
  Ctx ctx(SSL_CTX_new(TSRL_QUIC_client_method()));
  if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), root_pem, nullptr) != 1) return false;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_ciphersuites(ctx.get(), kSuite) != 1) return false;
  Ssl conn(SSL_new(ctx.get()));
  const int fd = BIO_socket(2, 2, 17, 0);
  if (!conn || fd < 0) return false;
  Addr any = loopback(0);
  BIO* b = any && BIO_listen(fd, any.get(), 0) ? BIO_new_dgram(fd, BIO_CLOSE) : nullptr;
  if (b == nullptr) {
    BIO_closesocket(fd);
    return false;
  }
  SSL_set_bio(conn.get(), b, b);
  Addr peer = loopback(port);
  static constexpr unsigned char kAlpn[] = {2, 'h', '3'};
  char* host = const_cast<char*>(GtlsServer::kHostName);
  if (!peer || SSL_set1_initial_peer_addr(conn.get(), peer.get()) != 1 ||
      SSL_set1_host(conn.get(), host) != 1 ||
      SSL_set_alpn_protos(conn.get(), kAlpn, sizeof(kAlpn)) != 0 ||
      SSL_ctrl(conn.get(), 55, TLSEXT_NAMETYPE_host_name, host) != 1 ||
      SSL_set_default_stream_mode(conn.get(), 0) != 1 || SSL_connect(conn.get()) != 1 ||
      SSL_get_verify_result(conn.get()) != 0)
    return false;
  const char* suite = SSL_CIPHER_get_name(SSL_get_current_cipher(conn.get()));
  if (std::strcmp(suite, kSuite) != 0) {
    std::fprintf(stderr, "negotiated %s, not %s\n", suite, kSuite);
    return false;
  }
  // The control and the two QPACK streams stay open until the connection goes.
  const Bytes firsts[] = {h3::control_stream_preface(), h3::stream_type(h3::kQpackEncoderStream),
                          h3::stream_type(h3::kQpackDecoderStream)};
  Ssl uni[3];
  for (size_t i = 0; i < 3; ++i) {
    uni[i].reset(SSL_new_stream(conn.get(), kStreamFlagUni));
    if (!uni[i] || !write_all(uni[i].get(), firsts[i], 0)) return false;
  }
  Ssl req(SSL_new_stream(conn.get(), 0));
  if (!req || !write_all(req.get(), h3::get_request(GtlsServer::kHostName, GtlsServer::kFilePath),
                         kWriteFlagConclude))
    return false;
  if (stream != nullptr) {
    stream->clear();
    stream->reserve(kFileSize + 4096);
  }
  *received = 0;
  std::vector<char> buf(65536);
  for (;;) {
    size_t got = 0;
    if (SSL_read_ex(req.get(), buf.data(), buf.size(), &got) != 1) break;
    if (stream != nullptr) stream->append(buf.data(), got);
    *received += got;
  }
  return SSL_get_error(req.get(), 0) == SSL_ERROR_ZERO_RETURN &&
         SSL_get_stream_read_state(req.get()) == kStreamStateFinished;
}

// Runs args as a process of its own with its output to /dev/null: whether it exited with
// success, and its processor time.
bool timed_process(std::vector<std::string> args, bool same_class, CpuTime* t) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
    }
    if (same_class) {
      setenv("GNUTLS_CPUID_OVERRIDE", "0x4", 1);
      setenv("NETTLE_FAT_OVERRIDE", "none", 1);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  *t = cpu_of(ru);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// gtlsclient's download, into dir, or discarded when dir is empty.
bool peer_download(const GtlsServer& srv, const std::string& dir, bool same_class, CpuTime* t) {
  std::vector<std::string> args = {TSRL_GTLSCLIENT, "-q", "--exit-on-all-streams-close"};
  if (!dir.empty()) args.push_back("--download=" + dir);
  args.insert(args.end(),
              {"127.0.0.1", std::to_string(srv.port()),
               std::string("https://") + GtlsServer::kHostName + GtlsServer::kFilePath});
  return timed_process(args, same_class, t);
}

constexpr char kClientMode[] = "--our-client";

// Our download as a process of its own: this program in its client mode, discarding the body.
bool our_timed_download(const GtlsServer& srv, size_t expected, CpuTime* t) {
  return timed_process({"/proc/self/exe", kClientMode, std::to_string(srv.port()), srv.root_pem(),
                        std::to_string(expected)},
                       false, t);
}

// The library opened as any program of ours does, with the task's socket interface.
struct OurTask {
  host::Interface* sockets = host::fake::socket_interface_new();
  int32_t err = 0;
  const host::TagItem tags[3] = {
      {tsrl::frame::kTagSocketIface, reinterpret_cast<uintptr_t>(sockets)},
      {tsrl::frame::kTagErrnoPtr, reinterpret_cast<uintptr_t>(&err)},
      {host::kTagDone, 0}};
  tsrl::bench::BenchOpener opener{tags};
};

// The client mode: `--our-client PORT ROOT_PEM BYTES`; success when the response stream had
// BYTES bytes.
int our_client_main(char** args) {
  OurTask task;
  size_t received = 0;
  const bool done = our_download(static_cast<uint16_t>(std::strtoul(args[0], nullptr, 10)), args[1],
                                 nullptr, &received);
  return done && received == std::strtoull(args[2], nullptr, 10) ? 0 : 1;
}

// The body of a response stream, empty when it is not a 200 with the whole file.
bool body_matches(const std::string& stream, const std::string& file) {
  const std::optional<h3::Response> r = h3::parse_response(Bytes(stream.begin(), stream.end()));
  return r && r->status == 200 && r->body == file;
}

// The first core the process may run on other than client_cpu (-1: none).
int other_core(int client_cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return -1;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set) && c != client_cpu) return c;
  return -1;
}

bool pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

int first_core() { return other_core(-1); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], kClientMode) == 0) return our_client_main(argv + 2);
  tsrl::bench::RunOptions opts;
  opts.rounds = kDefaultRounds;
  if (!tsrl::bench::parse_run_options(argc, argv, false, &opts)) return 2;
  if (std::strlen(TSRL_GTLSCLIENT) == 0) {
    std::printf("gtlsserver, gtlsclient or certtool missing: nothing timed\n");
    return 1;
  }
  const bool same_class = opts.only == nullptr || std::strstr(opts.only, "native") == nullptr;
  const int client_cpu = opts.cpu >= 0 ? opts.cpu : first_core();
  const int server_cpu = other_core(client_cpu);
  // The server inherits its core at its start; the clients then keep to theirs.
  if (client_cpu < 0 || server_cpu < 0 || !pin(server_cpu)) {
    std::fprintf(stderr, "needs two cores to pin to\n");
    return 1;
  }
  // The task reaches the host's sockets through a socket interface of its own.
  OurTask task;
  GtlsServer srv(kFileSize);
  if (!srv.start()) {
    std::fprintf(stderr, "%s\n", srv.why().c_str());
    return 1;
  }
  if (!pin(client_cpu)) return 1;
  tsrl::test::TempDir dl;
  const std::string dl_file = dl.path() + GtlsServer::kFilePath;
  std::printf(
      "64 MiB HTTP/3 download from gtlsserver, client on core %d, server on core %d, %d "
      "rounds, gtlsclient %s\n",
      client_cpu, server_cpu, opts.rounds,
      same_class ? "same class (GNUTLS_CPUID_OVERRIDE=0x4, NETTLE_FAT_OVERRIDE=none)"
                 : "as shipped");
  tsrl::bench::print_load("before");
  // One checked download of each side before any timing.
  std::string stream;
  size_t expected = 0;
  if (!our_download(srv.port(), srv.root_pem().c_str(), &stream, &expected) ||
      !body_matches(stream, srv.file_contents())) {
    std::fprintf(stderr, "our download failed or differs: %s\n",
                 ERR_reason_error_string(ERR_peek_last_error()));
    return 1;
  }
  CpuTime untimed;
  if (!peer_download(srv, dl.path(), same_class, &untimed) ||
      tsrl::test::read_file(dl_file) != srv.file_contents()) {
    std::fprintf(stderr, "gtlsclient's download failed or differs\n");
    return 1;
  }
  bool ok = true;
  std::vector<double> ours_sys, peer_sys;
  const auto ours = [&] {
    CpuTime t;
    if (!our_timed_download(srv, expected, &t)) {
      std::fprintf(stderr, "our download failed or was cut short\n");
      ok = false;
    }
    ours_sys.push_back(t.sys);
    return t.total();
  };
  const auto peer = [&] {
    CpuTime t;
    if (!peer_download(srv, "", same_class, &t)) {
      std::fprintf(stderr, "gtlsclient's download failed\n");
      ok = false;
    }
    peer_sys.push_back(t.sys);
    return t.total();
  };
  const tsrl::bench::Rounds r = tsrl::bench::alternate(opts.rounds, ours, peer);
  srv.stop();
  if (!ok) return 1;
  const auto row = [](const char* what, const tsrl::bench::Spread& a,
                      const tsrl::bench::Spread& b) {
    std::printf("| %s | %.3f s | %.3f s |\n", what, a.median, b.median);
  };
  std::printf(
      "| client process's processor time, from exec to exit, body discarded (median) | ours | "
      "gtlsclient |\n|---|---|---|\n");
  row("user + system", tsrl::bench::spread(r.ours), tsrl::bench::spread(r.peer));
  row("system", tsrl::bench::spread(ours_sys), tsrl::bench::spread(peer_sys));
  const tsrl::bench::Spread q = tsrl::bench::spread(r.ratio);
  std::printf("ratio ours / gtlsclient: %.2f (%.2f-%.2f)\n", q.median, q.lo, q.hi);
  tsrl::bench::print_load("after");
  return 0;
}
