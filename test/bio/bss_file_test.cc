// File BIOs over real files in a temporary directory (modes, seek and tell, end of file, gets,
// errors, the "Varkel:" assign, the core BIO over a file); the descriptor BIO whose calls fail;
// the null sink and the missing log BIO.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/dos.h"
#include "host/fake.h"
#include "internal/core_bio.h"
#include "internal/frame.h"
#include "internal/runtime.h"
#include "support/bio_test_util.h"

namespace tsrl::test::bio {
namespace {

namespace fs = std::filesystem;

class FileBio : public BioTest {
 protected:
  void SetUp() override {
    BioTest::SetUp();
    std::string templ = (fs::temp_directory_path() / "tessrel-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    dos_version_ = frame::g_frame->dos_base->version;
  }
  void TearDown() override {
    host::fake::reset_dos_files();
    host::fake::set_library_version("dos.library", dos_version_, 0);
    fs::remove_all(dir_);
    BioTest::TearDown();
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  void put(const char* name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string get(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  uint16_t dos_version_ = 0;
};

// The two errors of a failed open: the system error with the call's text, then the BIO reason.
void expect_open_errors(int sys_errno, const std::string& text, int reason, const char* func) {
  const char* data = nullptr;
  int flags = 0;
  const unsigned long sys = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  EXPECT_EQ(ERR_GET_LIB(sys), ERR_LIB_SYS);
  EXPECT_EQ(ERR_GET_REASON(sys), sys_errno);
  EXPECT_STREQ(data, text.c_str());
  expect_error(ERR_LIB_BIO, reason, func);
}

TEST_F(FileBio, WriteThenReadBack) {
  BIO* w = BIO_new_file(path("a.bin").c_str(), "wb");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(BIO_method_type(w), BIO_TYPE_FILE);
  EXPECT_STREQ(BIO_method_name(w), "FILE pointer (Amiga)");
  EXPECT_EQ(BIO_get_close(w), BIO_CLOSE);
  EXPECT_EQ(BIO_write(w, "hello ", 6), 6);
  EXPECT_EQ(BIO_puts(w, "world\nsecond line\n"), 18);
  EXPECT_EQ(BIO_printf(w, "%d\n", 42), 3);
  EXPECT_EQ(BIO_tell(w), 27);
  EXPECT_EQ(BIO_flush(w), 1);
  EXPECT_EQ(get("a.bin"), "hello world\nsecond line\n42\n");
  BIO_free(w);

  BIO* r = BIO_new_file(path("a.bin").c_str(), "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(BIO_get_close(r), BIO_CLOSE);  // the text flag changes nothing
  char buf[64];
  EXPECT_EQ(BIO_gets(r, buf, sizeof buf), 12);
  EXPECT_STREQ(buf, "hello world\n");
  EXPECT_EQ(BIO_eof(r), 0);
  EXPECT_EQ(BIO_read(r, buf, sizeof buf), 15);
  EXPECT_EQ(std::string(buf, 15), "second line\n42\n");
  // The end of the file is no error.
  EXPECT_EQ(BIO_read(r, buf, sizeof buf), 0);
  EXPECT_EQ(BIO_gets(r, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(BIO_eof(r), 1);
  expect_no_error();
  EXPECT_EQ(BIO_number_read(r), 15u);
  BIO_free(r);
}

TEST_F(FileBio, Modes) {
  put("m.txt", "0123456789");
  // w empties.
  BIO* b = BIO_new_file(path("m.txt").c_str(), "w");
  ASSERT_NE(b, nullptr);
  BIO_free(b);
  EXPECT_EQ(get("m.txt"), "");
  // a writes at the end of an existing file, and creates a missing one.
  put("m.txt", "0123456789");
  b = BIO_new_file(path("m.txt").c_str(), "a");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BIO_write(b, "AB", 2), 2);
  BIO_free(b);
  EXPECT_EQ(get("m.txt"), "0123456789AB");
  b = BIO_new_file(path("new.txt").c_str(), "ab");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BIO_puts(b, "fresh"), 5);
  BIO_free(b);
  EXPECT_EQ(get("new.txt"), "fresh");
  // By open-mode bits: read and write over the start of an existing file.
  b = BIO_new(BIO_s_file());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BIO_rw_filename(b, path("m.txt").c_str()), 1);
  EXPECT_EQ(BIO_write(b, "xy", 2), 2);
  char buf[16];
  EXPECT_EQ(BIO_read(b, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  // Appending with reading: writes go to the end.
  EXPECT_EQ(BIO_ctrl(b, BIO_C_SET_FILENAME, BIO_CLOSE | BIO_FP_APPEND | BIO_FP_READ,
                     const_cast<char*>(path("m.txt").c_str())),
            1);
  EXPECT_EQ(BIO_write(b, "Z", 1), 1);
  EXPECT_EQ(BIO_write_filename(b, path("w.txt").c_str()), 1);
  EXPECT_EQ(BIO_puts(b, "w"), 1);
  EXPECT_EQ(BIO_read_filename(b, path("new.txt").c_str()), 1);
  EXPECT_EQ(drain(b), "fresh");
  BIO_free(b);
  EXPECT_EQ(get("m.txt"), "xy23456789ABZ");
  EXPECT_EQ(get("w.txt"), "w");
  // No mode bits at all.
  b = BIO_new(BIO_s_file());
  EXPECT_EQ(BIO_ctrl(b, BIO_C_SET_FILENAME, BIO_CLOSE, const_cast<char*>("x")), 0);
  expect_error(ERR_LIB_BIO, BIO_R_BAD_FOPEN_MODE, "file_ctrl");
  BIO_free(b);
}

TEST_F(FileBio, FailedOpens) {
  const std::string missing = path("missing.txt");
  EXPECT_EQ(BIO_new_file(missing.c_str(), "r"), nullptr);
  expect_open_errors(2, "FOpenFromMode('" + missing + "','r')", BIO_R_NO_SUCH_FILE, "BIO_new_file");
  // A directory is no file.
  EXPECT_EQ(BIO_new_file(dir_.c_str(), "rb"), nullptr);
  expect_open_errors(21, "FOpenFromMode('" + dir_.string() + "','rb')", ERR_R_SYS_LIB,
                     "BIO_new_file");
  // A name too long for the system and a link loop: each with the error number of its cause.
  const std::string long_name = path(std::string(5000, 'n').c_str());
  EXPECT_EQ(BIO_new_file(long_name.c_str(), "r"), nullptr);
  // (its text is longer than an error's data holds: the data is dropped)
  expect_open_errors(63, "", ERR_R_SYS_LIB, "BIO_new_file");
  fs::create_symlink(path("loop"), path("loop"));
  EXPECT_EQ(BIO_new_file(path("loop").c_str(), "r"), nullptr);
  expect_open_errors(62, "FOpenFromMode('" + path("loop") + "','r')", ERR_R_SYS_LIB,
                     "BIO_new_file");
  // A mode that is none of r, w, a fails the same way with the last DOS error.
  host::dos_set_io_err(frame::g_frame->idos, 0);
  EXPECT_EQ(BIO_new_file(path("m").c_str(), "x"), nullptr);
  expect_open_errors(0, "FOpenFromMode('" + path("m") + "','x')", ERR_R_SYS_LIB, "BIO_new_file");
  EXPECT_FALSE(fs::exists(path("m")));
  // Opening by name on an existing BIO.
  BIO* b = BIO_new(BIO_s_file());
  EXPECT_EQ(BIO_read_filename(b, missing.c_str()), 0);
  expect_open_errors(2, "FOpenFromMode('" + missing + "','r')", ERR_R_SYS_LIB, "file_ctrl");
  EXPECT_EQ(BIO_get_init(b), 0);
  char buf[4];
  EXPECT_EQ(BIO_read(b, buf, 4), -1);
  expect_error(ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  BIO_free(b);
}

TEST_F(FileBio, SeekTellAndEnd) {
  put("s.bin", std::string(200, 's'));
  BIO* b = BIO_new_file(path("s.bin").c_str(), "rb");
  ASSERT_NE(b, nullptr);
  char buf[40];
  ASSERT_EQ(BIO_read(b, buf, 40), 40);
  // A seek answers the position it left.
  EXPECT_EQ(BIO_seek(b, 100), 40);
  EXPECT_EQ(BIO_tell(b), 100);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_INFO, 0, nullptr), 100);
  EXPECT_EQ(BIO_eof(b), 0);
  EXPECT_EQ(BIO_tell(b), 100);  // the end-of-file test moves back
  EXPECT_EQ(BIO_read(b, buf, 40), 40);
  EXPECT_EQ(BIO_reset(b), 140);
  EXPECT_EQ(BIO_tell(b), 0);
  EXPECT_EQ(BIO_seek(b, 200), 0);
  EXPECT_EQ(BIO_eof(b), 1);
  // Controls the type does not handle.
  EXPECT_EQ(BIO_pending(b), 0);
  EXPECT_EQ(BIO_wpending(b), 0);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DUP, 0, nullptr), 1);
  // Failed position queries.
  host::fake::fail_dos_file_call("position", host::kErrorSeekError);
  EXPECT_EQ(BIO_seek(b, 10), -1);
  EXPECT_EQ(BIO_tell(b), -1);
  EXPECT_EQ(BIO_eof(b), 0);
  host::fake::fail_dos_file_call("position", 0);
  host::fake::fail_dos_file_call("seek", host::kErrorSeekError);
  EXPECT_EQ(BIO_seek(b, 10), -1);
  EXPECT_EQ(BIO_tell(b), -1);
  EXPECT_EQ(BIO_eof(b), 0);
  host::fake::fail_dos_file_call("seek", 0);
  EXPECT_EQ(BIO_tell(b), 200);
  expect_no_error();
  BIO_free(b);
}

TEST_F(FileBio, FailedReadsAndWrites) {
  put("f.bin", "data");
  BIO* b = BIO_new_file(path("f.bin").c_str(), "r+");
  ASSERT_NE(b, nullptr);
  host::fake::fail_dos_file_call("read", host::kErrorReadProtected);
  char buf[8];
  EXPECT_EQ(BIO_read(b, buf, 8), -1);
  const unsigned long sys = ERR_get_error();
  EXPECT_EQ(ERR_GET_LIB(sys), ERR_LIB_SYS);
  EXPECT_EQ(ERR_GET_REASON(sys), 13);
  expect_error(ERR_LIB_BIO, ERR_R_SYS_LIB, "file_read");
  EXPECT_EQ(BIO_gets(b, buf, 8), 0);
  host::fake::fail_dos_file_call("read", 0);
  // A failed write answers what the write call did, and records nothing.
  host::fake::fail_dos_file_call("write", host::kErrorDiskFull);
  EXPECT_EQ(BIO_write(b, "abc", 3), 0);
  expect_no_error();
  host::fake::fail_dos_file_call("write", 0);
  EXPECT_EQ(BIO_read(b, buf, 8), 4);
  BIO_free(b);
}

TEST_F(FileBio, GetsKeepsWithinTheBuffer) {
  put("g.txt", "abcdefgh\nij\n");
  struct Case {
    uint16_t version;
    const char* first;
  };
  // Versions up to 38 store one byte past what they are given, so they are given one less: the
  // line is the same, and nothing is stored past the buffer.
  for (const Case c : {Case{dos_version_, "abcd"}, Case{38, "abcd"}}) {
    SCOPED_TRACE(c.version);
    host::fake::set_library_version("dos.library", c.version, 0);
    BIO* b = BIO_new_file(path("g.txt").c_str(), "r");
    ASSERT_NE(b, nullptr);
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(BIO_gets(b, buf, 5), static_cast<int>(std::strlen(c.first)));
    EXPECT_STREQ(buf, c.first);
    EXPECT_EQ(buf[5], '#');
    EXPECT_EQ(BIO_gets(b, buf, 1), 0);
    BIO_free(b);
  }
}

TEST_F(FileBio, AdoptedHandlesAndTheCloseFlag) {
  put("h.txt", "handle");
  host::Interface* idos = frame::g_frame->idos;
  host::DosFile* f = host::dos_fopen(idos, path("h.txt").c_str(), host::kModeOldFile, 512);
  ASSERT_NE(f, nullptr);
  BIO* b = BIO_new_fp(f, BIO_NOCLOSE);
  ASSERT_NE(b, nullptr);
  void* got = nullptr;
  EXPECT_EQ(BIO_get_fp(b, &got), 1);
  EXPECT_EQ(got, f);
  char buf[8];
  EXPECT_EQ(BIO_read(b, buf, 3), 3);
  BIO_free(b);
  // Not closed: the handle reads on.
  char rest[8] = {};
  EXPECT_EQ(host::dos_fread(idos, f, rest, 1, 8), 3u);
  EXPECT_STREQ(rest, "dle");
  // The duplicate of a file BIO has no handle and so reads nothing.
  b = BIO_new_fp(f, BIO_CLOSE);
  BIO* dup = BIO_dup_chain(b);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(BIO_read(dup, buf, 8), 0);
  EXPECT_EQ(BIO_tell(dup), -1);
  BIO_free(dup);
  BIO_free(b);  // closes f
}

TEST_F(FileBio, TheVarkelAssign) {
  host::fake::set_env("VARKEL_ROOT", dir_.c_str());
  BIO* b = BIO_new_file("Varkel:conf.txt", "w");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BIO_puts(b, "[section]\n"), 10);
  BIO_free(b);
  EXPECT_EQ(get("conf.txt"), "[section]\n");
  EXPECT_EQ(BIO_new_file("Varkel:absent.cnf", "r"), nullptr);
  expect_open_errors(2, "FOpenFromMode('Varkel:absent.cnf','r')", BIO_R_NO_SUCH_FILE,
                     "BIO_new_file");
  host::fake::unset_env("VARKEL_ROOT");
}

TEST_F(FileBio, CoreBioOverAFile) {
  put("c.txt", "core");
  TSRL_CORE_BIO* cb = tsrl_core_bio_new_file(path("c.txt").c_str(), "r");
  ASSERT_NE(cb, nullptr);
  char buf[8];
  size_t n = 0;
  EXPECT_EQ(tsrl_core_bio_read_ex(cb, buf, sizeof buf, &n), 1);
  EXPECT_EQ(std::string(buf, n), "core");
  EXPECT_EQ(tsrl_core_bio_free(cb), 1);
  EXPECT_EQ(tsrl_core_bio_new_file(path("none").c_str(), "r"), nullptr);
  ERR_clear_error();
}

using FdBio = BioTest;

TEST_F(FdBio, DescriptorCallsFailWithInvalidArgument) {
  BIO* b = BIO_new_fd(3, BIO_NOCLOSE);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BIO_method_type(b), BIO_TYPE_FD);
  EXPECT_STREQ(BIO_method_name(b), "file descriptor");
  EXPECT_EQ(BIO_get_fd(b, nullptr), 3);
  int fd = 0;
  EXPECT_EQ(BIO_get_fd(b, &fd), 3);
  EXPECT_EQ(fd, 3);
  char buf[8];
  EXPECT_EQ(BIO_read(b, buf, 8), -1);
  EXPECT_EQ(cmt::task_errno_get(), 22);
  EXPECT_EQ(BIO_test_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY | BIO_FLAGS_IN_EOF), 0);
  EXPECT_EQ(BIO_write(b, "x", 1), -1);
  EXPECT_FALSE(BIO_should_retry(b));
  EXPECT_EQ(BIO_puts(b, "x"), -1);
  EXPECT_EQ(BIO_gets(b, buf, 8), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(BIO_seek(b, 10), -1);
  EXPECT_EQ(BIO_reset(b), -1);
  EXPECT_EQ(BIO_tell(b), -1);
  EXPECT_EQ(BIO_eof(b), 0);
  EXPECT_EQ(BIO_pending(b), 0);
  EXPECT_EQ(BIO_flush(b), 1);
  EXPECT_EQ(BIO_get_close(b), BIO_NOCLOSE);
  expect_no_error();
  BIO_free(b);
  BIO* unset = BIO_new(BIO_s_fd());
  EXPECT_EQ(BIO_get_fd(unset, nullptr), -1);
  BIO_free(unset);
}

TEST_F(FdBio, NonFatalErrorNumbers) {
  for (int e = 0; e < 100; ++e) {
    const bool non_fatal = e == 4 || e == 35 || e == 36 || e == 37 || e == 57;
    EXPECT_EQ(BIO_fd_non_fatal_error(e), non_fatal ? 1 : 0) << e;
  }
  cmt::task_errno_set(35);
  EXPECT_EQ(BIO_fd_should_retry(-1), 1);
  EXPECT_EQ(BIO_fd_should_retry(0), 1);
  EXPECT_EQ(BIO_fd_should_retry(-2), 0);
  EXPECT_EQ(BIO_fd_should_retry(5), 0);
  cmt::task_errno_set(22);
  EXPECT_EQ(BIO_fd_should_retry(-1), 0);
}

using NullAndLogBio = BioTest;

TEST_F(NullAndLogBio, TheNullSinkSwallowsEverything) {
  BIO* b = BIO_new(BIO_s_null());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BIO_method_type(b), BIO_TYPE_NULL);
  EXPECT_STREQ(BIO_method_name(b), "NULL");
  const std::string data(1000, 'n');
  EXPECT_EQ(BIO_write(b, data.data(), 1000), 1000);
  EXPECT_EQ(BIO_puts(b, "text"), 4);
  EXPECT_EQ(BIO_printf(b, "%s", "abc"), 3);
  char buf[8] = "keep";
  EXPECT_EQ(BIO_read(b, buf, 8), 0);
  EXPECT_EQ(BIO_gets(b, buf, 8), 0);
  EXPECT_EQ(BIO_number_written(b), 1007u);
  struct Ctrl {
    int cmd;
    long answer;
  };
  const Ctrl ctrls[] = {{BIO_CTRL_RESET, 1},     {BIO_CTRL_EOF, 1},      {BIO_CTRL_SET, 1},
                        {BIO_CTRL_SET_CLOSE, 1}, {BIO_CTRL_FLUSH, 1},    {BIO_CTRL_DUP, 1},
                        {BIO_CTRL_GET_CLOSE, 0}, {BIO_CTRL_PENDING, 0},  {BIO_CTRL_INFO, 0},
                        {BIO_C_FILE_SEEK, 0},    {BIO_CTRL_WPENDING, 0}, {BIO_C_GET_FD, 0}};
  for (const Ctrl& c : ctrls) EXPECT_EQ(BIO_ctrl(b, c.cmd, 0, nullptr), c.answer) << c.cmd;
  BIO_free(b);
}

TEST_F(NullAndLogBio, ThereIsNoLogBio) {
  EXPECT_EQ(BIO_s_log(), nullptr);
  EXPECT_EQ(BIO_new(BIO_s_log()), nullptr);
  expect_error(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER, "BIO_new_ex");
}

}  // namespace
}  // namespace tsrl::test::bio
