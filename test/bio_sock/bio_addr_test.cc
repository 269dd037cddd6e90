// Socket addresses, host-and-service texts and the name lookup: the record layout, the
// accessors, the splitting rules, the lookup's checks and results, and its answers without a
// socket interface.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "host/fake.h"
#include "host/socket.h"
#include "internal/mem.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::SocketTest;

// The raw port is in network byte order. Taking its bytes out in memory order and putting the high
// one first gives the same number on any host: 0x12, 0x34 becomes 0x1234.
uint16_t port_of(const BIO_ADDR* a) {
  const unsigned short np = BIO_ADDR_rawport(a);
  unsigned char p[2];
  std::memcpy(p, &np, 2);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Returns "?" when there is no four-byte address, which cannot equal any dotted text the tests
// expect.
std::string ip_of(const BIO_ADDR* a) {
  unsigned char ip[4];
  size_t l = 0;
  if (!BIO_ADDR_rawaddress(a, ip, &l) || l != 4) return "?";
  std::ostringstream o;
  o << int(ip[0]) << '.' << int(ip[1]) << '.' << int(ip[2]) << '.' << int(ip[3]);
  return o.str();
}

using AddrTest = SocketTest;

TEST_F(AddrTest, RecordHasThePlatformLayout) {
  BIO_ADDR* a = loopback(0x1234);
  ASSERT_NE(a, nullptr);
  unsigned char raw[16];
  std::memcpy(raw, BIO_ADDR_sockaddr(a), 16);
  // Byte 0 is the length byte, left at 0 here, and byte 1 is the family. Then come the port with
  // its high byte first, the four address bytes and eight zero bytes.
  const unsigned char want[16] = {0, 2, 0x12, 0x34, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(raw, want, 16), 0);
  EXPECT_EQ(BIO_ADDR_sockaddr_size(a), 16u);
  EXPECT_EQ(BIO_ADDR_family(a), 2);
  EXPECT_EQ(port_of(a), 0x1234);
  EXPECT_EQ(BIO_ADDR_path_string(a), nullptr);

  char* host = BIO_ADDR_hostname_string(a, 0);
  char* serv = BIO_ADDR_service_string(a, 1);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(serv, nullptr);
  EXPECT_STREQ(host, "127.0.0.1");
  // 0x1234 in decimal: 4096 + 512 + 48 + 4.
  EXPECT_STREQ(serv, "4660");
  // Both texts are allocated for the caller, who has to release them.
  TSRL_free(host);
  TSRL_free(serv);

  // The length byte of a platform address is copied as it stands.
  unsigned char sa[16] = {16, 2, 0, 80, 10, 1, 2, 3};
  EXPECT_EQ(BIO_ADDR_make(a, reinterpret_cast<const struct sockaddr*>(sa)), 1);
  std::memcpy(raw, BIO_ADDR_sockaddr(a), 16);
  EXPECT_EQ(std::memcmp(raw, sa, 16), 0);
  sa[1] = 10;  // any other family is refused and leaves the record alone
  EXPECT_EQ(BIO_ADDR_make(a, reinterpret_cast<const struct sockaddr*>(sa)), 0);
  EXPECT_EQ(ip_of(a), "10.1.2.3");
  BIO_ADDR_free(a);
}

TEST_F(AddrTest, RawMakeCopyDupAndClear) {
  BIO_ADDR* a = BIO_ADDR_new();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(BIO_ADDR_family(a), 0);
  // The array is 16 bytes long so that the call claiming that length still names readable memory;
  // it is refused because family 2 takes 4 address bytes.
  const unsigned char ip[16] = {192, 168, 1, 9};
  EXPECT_EQ(BIO_ADDR_rawmake(a, 2, ip, 16, 0), 0);
  EXPECT_EQ(BIO_ADDR_rawmake(a, 10, ip, 4, 0), 0);
  EXPECT_EQ(BIO_ADDR_rawaddress(a, nullptr, nullptr), 0);  // still unspecified
  EXPECT_EQ(BIO_ADDR_rawport(a), 0);
  // The port is handed over raw, without conversion. On a little-endian host 0x5000 is stored as
  // the bytes 00 50, which is port 80.
  ASSERT_EQ(BIO_ADDR_rawmake(a, 2, ip, 4, 0x5000), 1);
  EXPECT_EQ(ip_of(a), "192.168.1.9");

  BIO_ADDR* d = BIO_ADDR_dup(a);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::memcmp(BIO_ADDR_sockaddr(d), BIO_ADDR_sockaddr(a), 16), 0);
  EXPECT_EQ(BIO_ADDR_dup(nullptr), nullptr);

  BIO_ADDR* unspec = BIO_ADDR_new();
  EXPECT_EQ(BIO_ADDR_copy(d, unspec), 1);  // an unspecified source clears
  const unsigned char zero[16] = {};
  EXPECT_EQ(std::memcmp(BIO_ADDR_sockaddr(d), zero, 16), 0);
  EXPECT_EQ(BIO_ADDR_copy(nullptr, a), 0);
  EXPECT_EQ(BIO_ADDR_copy(d, nullptr), 0);
  // The same target was cleared just before, so equal ports now show that the copy really filled
  // it again.
  EXPECT_EQ(BIO_ADDR_copy(d, a), 1);
  EXPECT_EQ(port_of(d), port_of(a));

  // A record of a foreign family is neither copied nor duplicated.
  unsigned char odd[16] = {0, 1};
  // Byte 1 is the family, here 1. It is put straight into the record through the writable pointer,
  // without going through the setters and their family check.
  std::memcpy(BIO_ADDR_sockaddr_noconst(unspec), odd, 16);
  EXPECT_EQ(BIO_ADDR_copy(d, unspec), 0);
  EXPECT_EQ(BIO_ADDR_dup(unspec), nullptr);

  BIO_ADDR_clear(a);
  EXPECT_EQ(std::memcmp(BIO_ADDR_sockaddr(a), zero, 16), 0);
  BIO_ADDR_free(a);
  BIO_ADDR_free(d);
  BIO_ADDR_free(unspec);
  BIO_ADDR_free(nullptr);
}

// One text with the outcome expected for it. A null host or serv means the output must be set to
// null, and a reason of 0 means no error may be queued.
struct ParseCase {
  const char* text;
  int prio;
  int result;
  const char* host;  // "<untouched>" when the output must keep its earlier value
  const char* serv;
  int reason;
};

TEST_F(AddrTest, ParseHostServ) {
  const char* kKeep = "<untouched>";
  // The priority settles what a bare text means: "8080" is a service under one and a host under
  // the other. Brackets make it a host either way. An empty part or "*" gives null, while a part
  // that is absent leaves its output alone.
  const ParseCase cases[] = {
      {"example:443", BIO_PARSE_PRIO_HOST, 1, "example", "443", 0},
      {"example:443", BIO_PARSE_PRIO_SERV, 1, "example", "443", 0},
      {"[10.0.0.1]:80", BIO_PARSE_PRIO_HOST, 1, "10.0.0.1", "80", 0},
      {"[10.0.0.1]", BIO_PARSE_PRIO_SERV, 1, "10.0.0.1", kKeep, 0},
      {"a:b:c", BIO_PARSE_PRIO_HOST, 0, kKeep, kKeep, BIO_R_AMBIGUOUS_HOST_OR_SERVICE},
      {"[a]b", BIO_PARSE_PRIO_HOST, 0, kKeep, kKeep, BIO_R_MALFORMED_HOST_OR_SERVICE},
      {"[a", BIO_PARSE_PRIO_HOST, 0, kKeep, kKeep, BIO_R_MALFORMED_HOST_OR_SERVICE},
      {"[a]:b:c", BIO_PARSE_PRIO_HOST, 0, kKeep, kKeep, BIO_R_MALFORMED_HOST_OR_SERVICE},
      {"*:443", BIO_PARSE_PRIO_HOST, 1, nullptr, "443", 0},
      {":443", BIO_PARSE_PRIO_HOST, 1, nullptr, "443", 0},
      {"host:", BIO_PARSE_PRIO_HOST, 1, "host", nullptr, 0},
      {"8080", BIO_PARSE_PRIO_SERV, 1, kKeep, "8080", 0},
      {"8080", BIO_PARSE_PRIO_HOST, 1, "8080", kKeep, 0},
      {"*", BIO_PARSE_PRIO_SERV, 1, kKeep, nullptr, 0},
      {"[]:*", BIO_PARSE_PRIO_HOST, 1, nullptr, nullptr, 0},
  };
  // Its address is the marker for an output that was not written. It is a writable array because
  // the outputs are plain char pointers.
  char keep[] = "keep";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char* host = keep;
    char* serv = keep;
    EXPECT_EQ(BIO_parse_hostserv(c.text, &host, &serv, c.prio), c.result);
    auto check = [&](char* got, const char* want) {
      // Compares pointers, not characters, so the rows must use kKeep itself and not a second
      // literal with the same text.
      if (want == kKeep) {
        EXPECT_EQ(got, keep);
      } else if (want == nullptr) {
        EXPECT_EQ(got, nullptr);
      } else {
        // A fatal assertion leaves only this lambda, so the other output and the error queue are
        // still checked.
        ASSERT_NE(got, nullptr);
        ASSERT_NE(got, keep);
        EXPECT_STREQ(got, want);
        TSRL_free(got);
      }
    };
    check(host, c.host);
    check(serv, c.serv);
    const unsigned long e = ERR_get_error();
    if (c.reason) {
      EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_BIO);
      EXPECT_EQ(ERR_GET_REASON(e), c.reason);
    } else {
      EXPECT_EQ(e, 0u);
    }
    ERR_clear_error();
  }
  // Null outputs are allowed and receive nothing.
  EXPECT_EQ(BIO_parse_hostserv("h:1", nullptr, nullptr, BIO_PARSE_PRIO_HOST), 1);
}

TEST_F(AddrTest, LookupWithoutHostGivesOneWildcardNode) {
  for (int kind : {BIO_LOOKUP_CLIENT, BIO_LOOKUP_SERVER}) {
    for (int type : {1, 2, 3}) {
      BIO_ADDRINFO* res = nullptr;
      ASSERT_EQ(BIO_lookup(nullptr, "4433", kind, 0, type, &res), 1);
      ASSERT_NE(res, nullptr);
      EXPECT_EQ(BIO_ADDRINFO_next(res), nullptr);
      EXPECT_EQ(BIO_ADDRINFO_family(res), 2);
      EXPECT_EQ(BIO_ADDRINFO_socktype(res), type);
      // Type 1 is a stream and gives TCP (6), type 2 is datagrams and gives UDP (17); type 3 gets
      // no particular protocol.
      EXPECT_EQ(BIO_ADDRINFO_protocol(res), type == 1 ? 6 : type == 2 ? 17 : 0);
      EXPECT_EQ(BIO_ADDRINFO_sockaddr_size(res), 0u);
      EXPECT_EQ(BIO_ADDRINFO_sockaddr(res), BIO_ADDR_sockaddr(BIO_ADDRINFO_address(res)));
      // The address is the wildcard for clients as well as servers; the lookup kind makes no
      // difference when no host is given.
      EXPECT_EQ(ip_of(BIO_ADDRINFO_address(res)), "0.0.0.0");
      EXPECT_EQ(port_of(BIO_ADDRINFO_address(res)), 4433);
      BIO_ADDRINFO_free(res);
    }
  }
  EXPECT_EQ(BIO_ADDRINFO_next(nullptr), nullptr);
  EXPECT_EQ(BIO_ADDRINFO_protocol(nullptr), 0);
  EXPECT_EQ(BIO_ADDRINFO_address(nullptr), nullptr);

  BIO_ADDRINFO* res = nullptr;
  // 2 is neither the client nor the server kind, and the lookup refuses it.
  EXPECT_EQ(BIO_lookup(nullptr, "80", 2, 0, 1, &res), 0);
  const unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_BIO);
  EXPECT_EQ(ERR_GET_REASON(e), ERR_R_INTERNAL_ERROR);
}

TEST_F(AddrTest, LookupChecksFamilyAndServiceText) {
  // Pointing the result at itself gives a value that is not null and that no lookup would return,
  // so any write to it would be noticed.
  BIO_ADDRINFO* res = reinterpret_cast<BIO_ADDRINFO*>(&res);  // untouched before the list
  EXPECT_EQ(BIO_lookup("127.0.0.1", "80", BIO_LOOKUP_CLIENT, 10, 1, &res), 0);
  EXPECT_EQ(res, reinterpret_cast<BIO_ADDRINFO*>(&res));
  unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e), BIO_R_UNSUPPORTED_PROTOCOL_FAMILY);
  // The refusal must queue exactly one error.
  EXPECT_EQ(ERR_get_error(), 0u);
  // The family is refused before any socket call.
  EXPECT_EQ(host::fake::socket_calls(iface_, host::kSockSlotGethostbyname), 0u);

  // Numeric ports run from 1 to 65535. Zero, negative and larger numbers are refused, as is "80x"
  // for what follows the digits, whereas a leading blank is skipped.
  const struct {
    const char* serv;
    int ok;
    uint16_t port;
  } services[] = {{"0", 0, 0},  {"65536", 0, 0},     {"70000", 0, 0}, {"80x", 0, 0},
                  {"-5", 0, 0}, {"65535", 1, 65535}, {" 80", 1, 80},  {"1", 1, 1}};
  for (const auto& s : services) {
    SCOPED_TRACE(s.serv);
    // Cleared on every round because the free at the end also runs after a refused lookup and must
    // not get the node of the round before.
    res = nullptr;
    EXPECT_EQ(BIO_lookup(nullptr, s.serv, BIO_LOOKUP_CLIENT, 2, 1, &res), s.ok);
    if (s.ok) {
      ASSERT_NE(res, nullptr);
      EXPECT_EQ(port_of(BIO_ADDRINFO_address(res)), s.port);
      EXPECT_EQ(ERR_get_error(), 0u);
    } else {
      e = ERR_get_error();
      EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_BIO);
      EXPECT_EQ(ERR_GET_REASON(e), BIO_R_MALFORMED_HOST_OR_SERVICE);
    }
    BIO_ADDRINFO_free(res);
  }
}

TEST_F(AddrTest, LookupOfNumericHostAndUnknownNames) {
  BIO_ADDRINFO* res = nullptr;
  // The protocol asked for, 99, does not show in the result: the node reports 17, which follows
  // from socket type 2. A missing service gives port 0.
  ASSERT_EQ(BIO_lookup_ex("127.0.0.1", nullptr, BIO_LOOKUP_CLIENT, 0, 2, 99, &res), 1);
  EXPECT_EQ(BIO_ADDRINFO_next(res), nullptr);
  EXPECT_EQ(ip_of(BIO_ADDRINFO_address(res)), "127.0.0.1");
  EXPECT_EQ(port_of(BIO_ADDRINFO_address(res)), 0);
  EXPECT_EQ(BIO_ADDRINFO_protocol(res), 17);
  BIO_ADDRINFO_free(res);

  res = nullptr;
  // The top-level name "invalid" is reserved and never resolves, so this fails whatever network
  // the test runs on.
  EXPECT_EQ(BIO_lookup("no-such-host.invalid", "80", BIO_LOOKUP_CLIENT, 0, 1, &res), 0);
  unsigned long e = ERR_get_error();
  EXPECT_TRUE(ERR_SYSTEM_ERROR(e));
  EXPECT_EQ(ERR_GET_REASON(e), 1000);
  EXPECT_EQ(res, nullptr);

  EXPECT_EQ(BIO_lookup(nullptr, "no-such-service-name", BIO_LOOKUP_CLIENT, 0, 1, &res), 0);
  e = ERR_get_error();
  EXPECT_TRUE(ERR_SYSTEM_ERROR(e));
}

// The host and service databases answer as getent reads them.
TEST_F(AddrTest, LookupAgreesWithGetent) {
  // getent prints an address once for each socket type; uniq folds those repeated lines into one
  // per address.
  auto hosts = tsrl::test::command_output("getent ahostsv4 localhost | awk '{print $1}' | uniq");
  auto serv = tsrl::test::command_output("getent services http/tcp | awk '{print $2}'");
  auto dserv = tsrl::test::command_output("getent services domain/udp | awk '{print $2}'");
  if (!hosts || !serv || !dserv || hosts->empty() || serv->empty())
    GTEST_SKIP() << "getent or its databases are missing";

  BIO_ADDRINFO* res = nullptr;
  ASSERT_EQ(BIO_lookup("localhost", "http", BIO_LOOKUP_CLIENT, 0, 1, &res), 1);
  std::string got;
  for (const BIO_ADDRINFO* n = res; n; n = BIO_ADDRINFO_next(n)) {
    got += ip_of(BIO_ADDRINFO_address(n)) + "\n";
    // The command prints port and protocol, such as "80/tcp", with its newline kept, so the
    // expected text is built in the same form.
    EXPECT_EQ(std::to_string(port_of(BIO_ADDRINFO_address(n))) + "/tcp\n", *serv);
  }
  // Comparing the joined text checks the order of the addresses as well as the addresses
  // themselves.
  EXPECT_EQ(got, *hosts);
  BIO_ADDRINFO_free(res);

  // With socket type 2 the service is looked up for UDP, so the answer is compared with the udp
  // entry.
  ASSERT_EQ(BIO_lookup(nullptr, "domain", BIO_LOOKUP_SERVER, 2, 2, &res), 1);
  EXPECT_EQ(std::to_string(port_of(BIO_ADDRINFO_address(res))) + "/udp\n", *dserv);
  BIO_ADDRINFO_free(res);

  unsigned short port = 0;
  ASSERT_EQ(BIO_get_port("http", &port), 1);
  // This port is already in host byte order and is used directly, unlike the raw port of an
  // address.
  EXPECT_EQ(std::to_string(port) + "/tcp\n", *serv);
}

class AddrNoIface : public SocketTest {
 protected:
  // Replaces the usual start with one that brings up no socket interface, so calls needing it
  // fail.
  void SetUp() override { start(false); }
};

TEST_F(AddrNoIface, LookupFailsWhereItNeedsTheSocketLibrary) {
  BIO_ADDRINFO* res = nullptr;
  // Even a numeric host goes through the socket library, so it fails here although there is no
  // name to resolve.
  EXPECT_EQ(BIO_lookup("127.0.0.1", nullptr, BIO_LOOKUP_CLIENT, 0, 1, &res), 0);
  unsigned long e = ERR_get_error();
  EXPECT_TRUE(ERR_SYSTEM_ERROR(e));
  EXPECT_EQ(ERR_GET_REASON(e), 1000);
  EXPECT_EQ(BIO_lookup(nullptr, "http", BIO_LOOKUP_CLIENT, 0, 1, &res), 0);
  e = ERR_get_error();
  EXPECT_TRUE(ERR_SYSTEM_ERROR(e));
  EXPECT_EQ(ERR_GET_REASON(e), 0);  // the task's error number, untouched
  // A numeric service without a host needs no socket call.
  ASSERT_EQ(BIO_lookup(nullptr, "80", BIO_LOOKUP_CLIENT, 0, 1, &res), 1);
  BIO_ADDRINFO_free(res);
  // Without inet_ntoa there is no host text, and so neither text.
  BIO_ADDR* a = loopback(80);
  EXPECT_EQ(BIO_ADDR_hostname_string(a, 1), nullptr);
  // The port can be written as digits without the library, so this text is still produced and has
  // to be freed.
  char* serv = BIO_ADDR_service_string(a, 1);
  EXPECT_STREQ(serv, "80");
  TSRL_free(serv);
  BIO_ADDR_free(a);
}

}  // namespace
