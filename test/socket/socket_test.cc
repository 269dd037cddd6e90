// Socket calls through the task's socket interface: the failure results without an interface,
// error numbers in the task's cell, the interface variable, the base tags, a loopback exchange,
// and the socket library's translation of BSD values.
#include "host/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "host/fake.h"
#include "internal/opener_static.h"
#include "internal/runtime.h"
#include "internal/socket.h"
#include "internal/task_record.h"
#include "support/opener_fixture.h"

namespace {

namespace bsd = host::bsd;
namespace cmt = tsrl::cmt;
using host::TagItem;
using tsrl::frame::kTagErrnoPtr;
using tsrl::frame::kTagSocketBase;
using tsrl::frame::kTagSocketIface;
using tsrl::frame::kTagSocketIfacePtr;

// Tag data is an integer, so every pointer handed over in a tag goes through this cast.
uintptr_t w(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Port and address are stored in network order. Port 0 asks the system to pick a free port when
// the address is bound.
bsd::SockaddrIn loopback(uint16_t port) {
  bsd::SockaddrIn a{};
  a.sin_len = sizeof a;
  a.sin_family = bsd::kAfInet;
  a.sin_port = htons(port);
  a.sin_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// One opener; each test registers the task with its own tags and the data block current.
class SocketCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    opener_.emplace();
    iface_ = host::fake::socket_interface_new();
    other_ = host::fake::socket_interface_new();
  }
  // The order matters: the guard on the data block goes first, then the task is released while the
  // opener still exists, and the interfaces are freed only after the opener, since the task was
  // registered with pointers to them.
  void TearDown() override {
    guard_.reset();
    if (registered_) opener_->release_task();
    opener_.reset();
    host::fake::socket_reset();
    host::fake::socket_interface_free(iface_);
    host::fake::socket_interface_free(other_);
    host::fake::reset();
  }
  // Adds the closing tag itself, so callers list only the tags they mean. If registration fails,
  // the assertion leaves this helper with registered_ still false, and TearDown does not release a
  // task that was never registered.
  void reg(std::initializer_list<TagItem> items) {
    std::vector<TagItem> tags(items);
    tags.push_back({host::kTagDone, 0});
    ASSERT_EQ(opener_->register_task(tags.data()), 0u);
    registered_ = true;
    guard_.emplace(opener_->data());
  }
  tsrl::frame::TaskRecord* record() { return tsrl::frame::task_record_get(); }

  std::optional<tsrl::test::Opener> opener_;
  std::optional<tsrl::frame::DataBaseGuard> guard_;
  bool registered_ = false;
  host::Interface* iface_ = nullptr;
  host::Interface* other_ = nullptr;
  // The variable most tests hand over with kTagErrnoPtr. It is a member so that it outlives the
  // registration, which TearDown ends after the test body has returned.
  int32_t err_ = 0;
};

TEST_F(SocketCalls, WithoutInterfaceEveryCallFailsAndLeavesErrnoAlone) {
  reg({{kTagErrnoPtr, w(&err_)}});
  // A value that no call here would store, so any write to the variable shows up.
  err_ = 1234;
  bsd::SockaddrIn a = loopback(1);
  uint32_t len = sizeof a;
  char buf[4] = {};
  int32_t v = 1;
  bsd::FdSet set{};
  bsd::Timeval tv{0, 0};
  // The calls are wrapped in functions so that the loop can check the result and the error
  // variable after each one, and name the call that went wrong.
  const std::pair<const char*, std::function<int32_t()>> calls[] = {
      {"socket", [&] { return cmt::socket(bsd::kAfInet, bsd::kSockStream, 0); }},
      {"bind", [&] { return cmt::bind(3, &a, sizeof a); }},
      {"listen", [&] { return cmt::listen(3, 1); }},
      {"accept", [&] { return cmt::accept(3, &a, &len); }},
      {"connect", [&] { return cmt::connect(3, &a, sizeof a); }},
      {"send", [&] { return cmt::send(3, buf, 1, 0); }},
      {"sendto", [&] { return cmt::sendto(3, buf, 1, 0, &a, sizeof a); }},
      {"recv", [&] { return cmt::recv(3, buf, 1, 0); }},
      {"recvfrom", [&] { return cmt::recvfrom(3, buf, 1, 0, &a, &len); }},
      {"shutdown", [&] { return cmt::shutdown(3, 2); }},
      {"setsockopt", [&] { return cmt::setsockopt(3, bsd::kSolSocket, bsd::kSoReuseAddr, &v, 4); }},
      {"getsockopt", [&] { return cmt::getsockopt(3, bsd::kSolSocket, bsd::kSoType, &v, &len); }},
      {"getsockname", [&] { return cmt::getsockname(3, &a, &len); }},
      {"getpeername", [&] { return cmt::getpeername(3, &a, &len); }},
      {"ioctlsocket", [&] { return cmt::ioctlsocket(3, bsd::kFionbio, &v); }},
      {"closesocket", [&] { return cmt::closesocket(3); }},
      {"select", [&] { return cmt::select(1, &set, nullptr, nullptr, &tv); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(), -1) << name;
    EXPECT_EQ(err_, 1234) << name;
  }
  // Calls that return a pointer report the missing interface with null where the others give -1.
  EXPECT_EQ(cmt::gethostbyname("127.0.0.1"), nullptr);
  EXPECT_EQ(cmt::getservbyname("http", "tcp"), nullptr);
  EXPECT_EQ(cmt::inet_ntoa(htonl(INADDR_LOOPBACK)), nullptr);
  EXPECT_EQ(err_, 1234);
  EXPECT_EQ(tsrl::frame::task_socket_interface(), nullptr);
  // Error numbers of the runtime still go to the variable.
  tsrl::cmt::task_errno_set(7);
  EXPECT_EQ(err_, 7);
}

TEST_F(SocketCalls, FailedCallsLeaveTheBsdErrorNumberInTheTasksVariable) {
  reg({{kTagSocketIface, w(iface_)}, {kTagErrnoPtr, w(&err_)}});
  int32_t s = cmt::socket(bsd::kAfInet, bsd::kSockDgram, 0);
  ASSERT_GE(s, 0);
  bsd::SockaddrIn a = loopback(0);
  ASSERT_EQ(cmt::bind(s, &a, sizeof a), 0);
  int32_t on = 1;
  // Without non-blocking mode the recv below would wait for a datagram that nobody sends.
  ASSERT_EQ(cmt::ioctlsocket(s, bsd::kFionbio, &on), 0);
  char buf[8];
  EXPECT_EQ(cmt::recv(s, buf, sizeof buf, 0), -1);
  EXPECT_EQ(err_, bsd::kEwouldblock);
  EXPECT_EQ(record()->errno_cell, 0);  // the record's own cell is not the one in use

  // An injected failure reaches the same variable, and only for its slot.
  host::fake::fail_socket_call(host::kSockSlotConnect, bsd::kEconnrefused);
  bsd::SockaddrIn to = loopback(9);
  EXPECT_EQ(cmt::connect(s, &to, sizeof to), -1);
  EXPECT_EQ(err_, bsd::kEconnrefused);
  // Error number 0 takes the injected failure away again, so the next connect reaches the real
  // socket.
  host::fake::fail_socket_call(host::kSockSlotConnect, 0);
  EXPECT_EQ(cmt::connect(s, &to, sizeof to), 0);  // a datagram socket just records the peer
  EXPECT_EQ(cmt::closesocket(s), 0);
  // The descriptor is already closed and nothing has opened another since, so the second close
  // must fail with EBADF.
  EXPECT_EQ(cmt::closesocket(s), -1);
  EXPECT_EQ(err_, bsd::kEbadf);
}

TEST_F(SocketCalls, WithoutAnErrnoVariableTheRecordsCellGetsTheNumbers) {
  reg({{kTagSocketIface, w(iface_)}});
  EXPECT_EQ(cmt::socket(bsd::kAfInet, 5, 0), -1);
  // With no variable given, the interface must have been told the address of the record's own
  // cell. The error of the refused socket type then lands there, and task_errno_get reads it.
  EXPECT_EQ(host::fake::socket_errno_ptr(iface_), &record()->errno_cell);
  EXPECT_EQ(tsrl::cmt::task_errno_get(), bsd::kEsocktnosupport);
}

TEST_F(SocketCalls, TheInterfaceVariableIsReadAtEveryCall) {
  // The registration gets the address of this local, not its value, so each assignment below
  // changes the interface in use without registering again.
  host::Interface* variable = iface_;
  // The variable wins over the interface tag.
  reg({{kTagSocketIface, w(other_)}, {kTagSocketIfacePtr, w(&variable)}, {kTagErrnoPtr, w(&err_)}});
  EXPECT_EQ(tsrl::frame::task_socket_interface(), iface_);
  // Closing -1 fails without touching a real socket but still counts as a call in the close slot,
  // which shows which interface was used.
  EXPECT_EQ(cmt::closesocket(-1), -1);
  EXPECT_EQ(host::fake::socket_calls(iface_, host::kSockSlotClose), 1u);
  EXPECT_EQ(host::fake::socket_calls(other_, host::kSockSlotClose), 0u);

  variable = other_;
  EXPECT_EQ(cmt::closesocket(-1), -1);
  EXPECT_EQ(host::fake::socket_calls(iface_, host::kSockSlotClose), 1u);
  EXPECT_EQ(host::fake::socket_calls(other_, host::kSockSlotClose), 1u);

  // A null variable means no interface at all. The call fails, the error variable keeps its 99,
  // and the interface given by the other tag is not used as a fallback: its count stays at 1.
  variable = nullptr;
  err_ = 99;
  EXPECT_EQ(cmt::closesocket(-1), -1);
  EXPECT_EQ(err_, 99);
  EXPECT_EQ(host::fake::socket_calls(other_, host::kSockSlotClose), 1u);
}

TEST_F(SocketCalls, BaseTagsAreGivenOncePerRecord) {
  reg({{kTagSocketIface, w(iface_)}, {kTagErrnoPtr, w(&err_)}});
  // Given by the registration or, at the latest, by the first call.
  EXPECT_EQ(cmt::closesocket(-1), -1);
  // The count is checked only after a call, so the test holds whether the tags are passed at
  // registration or at first use.
  ASSERT_EQ(host::fake::socket_base_tag_calls(iface_), 1u);
  const auto tags = host::fake::socket_last_base_tags(iface_);
  ASSERT_EQ(tags.size(), 2u);
  // The order is fixed: first the address of the error variable, then the break mask, whose 0x1000
  // must also be what the interface reports below.
  EXPECT_EQ(tags[0].tag, 0x80000031u);
  EXPECT_EQ(tags[0].data, w(&err_));
  EXPECT_EQ(tags[1].tag, 0x80000003u);
  EXPECT_EQ(tags[1].data, 0x1000u);
  EXPECT_EQ(host::fake::socket_break_mask(iface_), 0x1000u);
  EXPECT_EQ(record()->socket_ready, 1u);
  // Three more calls and one direct setup leave the count at 1, because socket_ready already marks
  // this record as done.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cmt::closesocket(-1), -1);
  tsrl::frame::task_socket_setup(record());
  EXPECT_EQ(host::fake::socket_base_tag_calls(iface_), 1u);
}

TEST_F(SocketCalls, AVariableFilledAfterRegistrationGetsTheBaseTagsOnFirstUse) {
  host::Interface* variable = nullptr;
  reg({{kTagSocketIfacePtr, w(&variable)}, {kTagErrnoPtr, w(&err_)}});
  // With the variable still null there was no interface to set up, so the flag has to stay 0.
  // Setting it here would keep the tags from ever reaching the interface that arrives later.
  EXPECT_EQ(record()->socket_ready, 0u);
  variable = iface_;
  // The setup has to come before the call itself. Otherwise the error of the refused type would
  // not reach err_, which the interface learns of only through the base tags.
  EXPECT_EQ(cmt::socket(bsd::kAfInet, 99, 0), -1);
  EXPECT_EQ(host::fake::socket_base_tag_calls(iface_), 1u);
  EXPECT_EQ(err_, bsd::kEsocktnosupport);
  EXPECT_EQ(cmt::socket(bsd::kAfInet, 99, 0), -1);
  EXPECT_EQ(host::fake::socket_base_tag_calls(iface_), 1u);
}

TEST_F(SocketCalls, SetupOfARecordMadeByHand) {
  // Registered without an interface, so the tag calls counted on iface_ can come only from the
  // record built below.
  reg({{kTagErrnoPtr, w(&err_)}});
  tsrl::frame::TaskRecord r{};
  r.errno_ptr = &r.errno_cell;
  r.socket_iface = iface_;
  r.socket_iface_ptr = &r.socket_iface;
  tsrl::frame::task_socket_setup(&r);
  tsrl::frame::task_socket_setup(&r);
  EXPECT_EQ(r.socket_ready, 1u);
  EXPECT_EQ(host::fake::socket_base_tag_calls(iface_), 1u);
  EXPECT_EQ(host::fake::socket_errno_ptr(iface_), &r.errno_cell);
  // Already flagged: nothing is passed.
  tsrl::frame::TaskRecord ready = r;
  // The copy carries socket_ready 1 along with a pointer to r's interface field. Both the field
  // and the pointer are aimed at other_, so that its count of 0 shows the flag stopped the setup,
  // not that another interface was used.
  ready.socket_iface = other_;
  ready.socket_iface_ptr = &ready.socket_iface;
  tsrl::frame::task_socket_setup(&ready);
  EXPECT_EQ(host::fake::socket_base_tag_calls(other_), 0u);
}

TEST_F(SocketCalls, TheLibraryBaseGivesItsMainInterface) {
  host::Library* lib = host::socket_library();
  host::fake::socket_reset();
  reg({{kTagSocketBase, w(lib)}, {kTagErrnoPtr, w(&err_)}});
  // No interface tag was given, only the library, so this must be an interface obtained from that
  // library. The next checks show that it belongs to the library and has received the error
  // variable too.
  host::Interface* iface = tsrl::frame::task_socket_interface();
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->library, lib);
  EXPECT_EQ(host::fake::socket_errno_ptr(iface), &err_);
  EXPECT_EQ(cmt::listen(-1, 1), -1);
  EXPECT_EQ(err_, bsd::kEbadf);
}

// One thread plays both ends. That works because the system completes a connection into the
// listener's queue, so connect returns before accept is called. Where data or a connection must
// have arrived, a select with a five-second limit waits for it.
TEST_F(SocketCalls, LoopbackExchange) {
  reg({{kTagSocketIface, w(iface_)}, {kTagErrnoPtr, w(&err_)}});
  int32_t srv = cmt::socket(bsd::kAfInet, bsd::kSockStream, 0);
  ASSERT_GE(srv, 0);
  int32_t on = 1;
  EXPECT_EQ(cmt::setsockopt(srv, bsd::kSolSocket, bsd::kSoReuseAddr, &on, sizeof on), 0);
  bsd::SockaddrIn any = loopback(0);
  ASSERT_EQ(cmt::bind(srv, &any, sizeof any), 0);
  ASSERT_EQ(cmt::listen(srv, 4), 0);

  // The BSD layout: length byte 16, family byte 2, port and address in network order.
  unsigned char raw[20];
  // The buffer is four bytes longer than the address and filled with 0xEE, so an untouched byte 16
  // shows that the call wrote no further than the 16 bytes it reports.
  std::memset(raw, 0xEE, sizeof raw);
  uint32_t len = sizeof raw;
  ASSERT_EQ(cmt::getsockname(srv, raw, &len), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(raw[0], 16);
  EXPECT_EQ(raw[1], 2);
  EXPECT_EQ(raw[4], 127);
  EXPECT_EQ(raw[5], 0);
  EXPECT_EQ(raw[6], 0);
  EXPECT_EQ(raw[7], 1);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(raw[i], 0) << i;
  EXPECT_EQ(raw[16], 0xEE);
  // The port is put together by hand from network order, high byte first: bytes 0x1F and 0x90 give
  // 0x1F90, which is 8080.
  const uint16_t port = static_cast<uint16_t>(raw[2] << 8 | raw[3]);
  EXPECT_NE(port, 0);

  // Nothing pending yet: select waits out its time-out and reports nothing.
  bsd::FdSet rd{};
  bsd::fds_set(srv, &rd);
  // 20000 microseconds, so this check costs about 20 ms.
  bsd::Timeval tv{0, 20000};
  EXPECT_EQ(cmt::select(srv + 1, &rd, nullptr, nullptr, &tv), 0);
  EXPECT_FALSE(bsd::fds_isset(srv, &rd));

  int32_t cli = cmt::socket(bsd::kAfInet, bsd::kSockStream, 0);
  ASSERT_GE(cli, 0);
  bsd::SockaddrIn to = loopback(port);
  ASSERT_EQ(cmt::connect(cli, &to, sizeof to), 0);

  // The select that timed out cleared the listener's bit, so the set is filled again before each
  // wait. The time-out is set anew as well, since a select may change it.
  bsd::fds_zero(&rd);
  bsd::fds_set(srv, &rd);
  tv = {5, 0};
  ASSERT_EQ(cmt::select(srv + 1, &rd, nullptr, nullptr, &tv), 1);
  EXPECT_TRUE(bsd::fds_isset(srv, &rd));

  bsd::SockaddrIn peer{};
  // The length goes in as the room available and comes back as the address size, so it is set
  // again before every call that takes it.
  len = sizeof peer;
  int32_t conn = cmt::accept(srv, &peer, &len);
  ASSERT_GE(conn, 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(peer.sin_len, 16);
  EXPECT_EQ(peer.sin_family, bsd::kAfInet);
  EXPECT_EQ(peer.sin_addr, htonl(INADDR_LOOPBACK));
  EXPECT_STREQ(cmt::inet_ntoa(peer.sin_addr), "127.0.0.1");

  // The client's own name is the accepted peer's; its peer is the listener.
  bsd::SockaddrIn mine{};
  len = sizeof mine;
  ASSERT_EQ(cmt::getsockname(cli, &mine, &len), 0);
  // Comparing whole structures works only if the padding matches too, so both calls must fill it
  // the same way.
  EXPECT_EQ(std::memcmp(&mine, &peer, sizeof mine), 0);
  bsd::SockaddrIn theirs{};
  len = sizeof theirs;
  ASSERT_EQ(cmt::getpeername(cli, &theirs, &len), 0);
  EXPECT_EQ(theirs.sin_port, htons(port));

  const char msg[] = "ping over loopback";
  // sizeof counts the closing zero: 18 characters plus 1 make 19 bytes, and the received buffer is
  // therefore a complete string for EXPECT_STREQ.
  ASSERT_EQ(cmt::send(cli, msg, sizeof msg, 0), static_cast<int32_t>(sizeof msg));
  bsd::fds_zero(&rd);
  bsd::fds_set(conn, &rd);
  tv = {5, 0};
  ASSERT_EQ(cmt::select(conn + 1, &rd, nullptr, nullptr, &tv), 1);
  char got[64] = {};
  EXPECT_EQ(cmt::recv(conn, got, sizeof got, 0), static_cast<int32_t>(sizeof msg));
  EXPECT_STREQ(got, msg);

  // Peeking leaves the data in place (BSD MSG_PEEK).
  ASSERT_EQ(cmt::send(conn, "ab", 2, 0), 2);
  char two[2];
  tv = {5, 0};
  bsd::fds_zero(&rd);
  bsd::fds_set(cli, &rd);
  ASSERT_EQ(cmt::select(cli + 1, &rd, nullptr, nullptr, &tv), 1);
  // Both reads must return the same two bytes. If the peek consumed them, the second recv would
  // find the queue empty and block.
  EXPECT_EQ(cmt::recv(cli, two, 2, bsd::kMsgPeek), 2);
  EXPECT_EQ(cmt::recv(cli, two, 2, 0), 2);
  EXPECT_EQ(std::memcmp(two, "ab", 2), 0);

  int32_t type = 0;
  len = sizeof type;
  EXPECT_EQ(cmt::getsockopt(cli, bsd::kSolSocket, bsd::kSoType, &type, &len), 0);
  EXPECT_EQ(type, bsd::kSockStream);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int32_t soerr = -1;
  len = sizeof soerr;
  EXPECT_EQ(cmt::getsockopt(cli, bsd::kSolSocket, bsd::kSoError, &soerr, &len), 0);
  EXPECT_EQ(soerr, 0);
  // Three and a half seconds, with both fields nonzero, so a translation that loses or swaps one
  // of them does not survive the round trip.
  bsd::Timeval rcv{3, 500000};
  EXPECT_EQ(cmt::setsockopt(conn, bsd::kSolSocket, bsd::kSoRcvTimeo, &rcv, sizeof rcv), 0);
  bsd::Timeval back{};
  len = sizeof back;
  EXPECT_EQ(cmt::getsockopt(conn, bsd::kSolSocket, bsd::kSoRcvTimeo, &back, &len), 0);
  EXPECT_EQ(len, sizeof(bsd::Timeval));
  EXPECT_EQ(back.tv_sec, 3);
  EXPECT_EQ(back.tv_usec, 500000);

  // A shut-down peer reads as end of data.
  EXPECT_EQ(cmt::shutdown(cli, 1), 0);
  // Only the client's sending side was shut down, so the server reads 0 for end of data instead of
  // waiting.
  EXPECT_EQ(cmt::recv(conn, got, sizeof got, 0), 0);
  // Sending on the shut side must come back as an error number. On a POSIX host the same send can
  // raise SIGPIPE, which by default would end the whole test program.
  EXPECT_EQ(cmt::send(cli, "x", 1, 0), -1);
  EXPECT_EQ(err_, bsd::kEpipe);

  EXPECT_EQ(cmt::closesocket(conn), 0);
  EXPECT_EQ(cmt::closesocket(cli), 0);
  EXPECT_EQ(cmt::closesocket(srv), 0);

  // Nobody listens on the port any more.
  int32_t late = cmt::socket(bsd::kAfInet, bsd::kSockStream, 0);
  ASSERT_GE(late, 0);
  // The address still holds the old listener's port, which was closed above, so the connection is
  // refused.
  EXPECT_EQ(cmt::connect(late, &to, sizeof to), -1);
  EXPECT_EQ(err_, bsd::kEconnrefused);
  EXPECT_EQ(cmt::closesocket(late), 0);
}

TEST_F(SocketCalls, DatagramsCarryTheirSenderInBsdLayout) {
  reg({{kTagSocketIface, w(iface_)}, {kTagErrnoPtr, w(&err_)}});
  int32_t a = cmt::socket(bsd::kAfInet, bsd::kSockDgram, 0);
  int32_t b = cmt::socket(bsd::kAfInet, bsd::kSockDgram, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  bsd::SockaddrIn any = loopback(0);
  ASSERT_EQ(cmt::bind(a, &any, sizeof any), 0);
  // The same address with port 0 serves both binds, because each socket gets a port of its own;
  // getsockname then tells them apart.
  ASSERT_EQ(cmt::bind(b, &any, sizeof any), 0);
  bsd::SockaddrIn na{}, nb{};
  uint32_t len = sizeof na;
  ASSERT_EQ(cmt::getsockname(a, &na, &len), 0);
  len = sizeof nb;
  ASSERT_EQ(cmt::getsockname(b, &nb, &len), 0);
  ASSERT_EQ(cmt::sendto(a, "dgram", 5, 0, &nb, sizeof nb), 5);
  char buf[16];
  bsd::SockaddrIn from{};
  len = sizeof from;
  // The socket is in blocking mode, so this waits for the datagram and needs no select before it.
  ASSERT_EQ(cmt::recvfrom(b, buf, sizeof buf, 0, &from, &len), 5);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(std::memcmp(&from, &na, sizeof from), 0);
  // A short length gets the address truncated and the full length back.
  ASSERT_EQ(cmt::sendto(a, "x", 1, 0, &nb, sizeof nb), 1);
  // Room for 4 of the 16 address bytes: length, family and the two port bytes fit and the rest is
  // cut off, while len still reports 16.
  unsigned char part[4];
  len = sizeof part;
  ASSERT_EQ(cmt::recvfrom(b, buf, sizeof buf, 0, part, &len), 1);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(part[0], 16);
  EXPECT_EQ(part[1], 2);
  EXPECT_EQ(cmt::closesocket(a), 0);
  EXPECT_EQ(cmt::closesocket(b), 0);
}

TEST_F(SocketCalls, NameLookups) {
  reg({{kTagSocketIface, w(iface_)}, {kTagErrnoPtr, w(&err_)}});
  // A dotted address needs no name server, so this lookup works without a network.
  bsd::Hostent* h = cmt::gethostbyname("127.0.0.1");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, bsd::kAfInet);
  EXPECT_EQ(h->h_length, 4);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  EXPECT_EQ(std::memcmp(h->h_addr_list[0], "\x7f\x00\x00\x01", 4), 0);
  // The .invalid domain is reserved and never resolves.
  EXPECT_EQ(cmt::gethostbyname("no-such-host.invalid"), nullptr);
  bsd::Servent* s = cmt::getservbyname("http", "tcp");
  ASSERT_NE(s, nullptr) << "the host's service database lacks http";
  EXPECT_EQ(s->s_port, htons(80));
  EXPECT_STREQ(s->s_proto, "tcp");
  EXPECT_EQ(cmt::getservbyname("no-such-service", "tcp"), nullptr);
  // The bytes 0xC0, 0x00, 0x02 and 0x01 are 192, 0, 2 and 1.
  EXPECT_STREQ(cmt::inet_ntoa(htonl(0xC0000201)), "192.0.2.1");
}

TEST_F(SocketCalls, BsdValuesThatAreRefused) {
  reg({{kTagSocketIface, w(iface_)}, {kTagErrnoPtr, w(&err_)}});
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    // Not called errno, because that name is a macro in <cerrno>.
    int32_t errno_value;
  };
  int32_t s = cmt::socket(bsd::kAfInet, bsd::kSockStream, 0);
  ASSERT_GE(s, 0);
  bsd::SockaddrIn six = loopback(0);
  six.sin_family = 28;  // BSD AF_INET6
  bsd::SockaddrIn ok = loopback(0);
  int32_t v = 1;
  uint32_t len = sizeof v;
  // Most of these calls run on one open, unconnected stream socket, so each case fails for the
  // value it names. The short address, for example, is a valid one passed with 8 of its 16 bytes.
  const Case cases[] = {
      {"domain", [] { return cmt::socket(28, bsd::kSockStream, 0); }, bsd::kEafnosupport},
      {"type", [] { return cmt::socket(bsd::kAfInet, 7, 0); }, bsd::kEsocktnosupport},
      {"family", [&] { return cmt::bind(s, &six, sizeof six); }, bsd::kEafnosupport},
      {"short address", [&] { return cmt::bind(s, &ok, 8); }, bsd::kEinval},
      {"option", [&] { return cmt::setsockopt(s, bsd::kSolSocket, 0x4000, &v, 4); },
       bsd::kEnoprotoopt},
      {"level", [&] { return cmt::getsockopt(s, 1, bsd::kSoType, &v, &len); }, bsd::kEnoprotoopt},
      {"ioctl", [&] { return cmt::ioctlsocket(s, 0x12345678u, &v); }, bsd::kEinval},
      {"not connected", [&] { return cmt::getpeername(s, &ok, &len); }, bsd::kEnotconn},
      {"not a socket", [&] { return cmt::listen(0x7F, 1); }, bsd::kEbadf},
  };
  for (const Case& c : cases) {
    // Cleared before each case, so that a number left by the case before cannot pass for this one.
    err_ = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(err_, c.errno_value) << c.what;
  }
  EXPECT_EQ(cmt::closesocket(s), 0);
}

TEST(SocketTranslation, HostErrorNumbersBecomeBsdAndBack) {
  // Numbers such as EINTR 4 and EPIPE 32 are the same on Linux and BSD, others are not. EAGAIN and
  // EDEADLK even trade places: Linux has 11 and 35, BSD 35 and 11, so a number passed through
  // untranslated would turn one error into the other.
  const std::pair<int, int32_t> table[] = {
      {EAGAIN, 35},      {EINPROGRESS, 36},  {EALREADY, 37},     {ENOTSOCK, 38},     {EMSGSIZE, 40},
      {ENOPROTOOPT, 42}, {EAFNOSUPPORT, 47}, {EADDRINUSE, 48},   {ECONNRESET, 54},   {EISCONN, 56},
      {ENOTCONN, 57},    {ETIMEDOUT, 60},    {ECONNREFUSED, 61}, {EHOSTUNREACH, 65}, {EDEADLK, 11},
      {EINTR, 4},        {EBADF, 9},         {EINVAL, 22},       {EPIPE, 32},
  };
  // Each pair is checked in both directions, so two host errors listed here cannot share one BSD
  // number.
  for (auto [host_errno, bsd_errno] : table) {
    EXPECT_EQ(host::socket_errno_from_host(host_errno), bsd_errno) << host_errno;
    EXPECT_EQ(host::socket_errno_to_host(bsd_errno), host_errno) << bsd_errno;
  }
}

}  // namespace
