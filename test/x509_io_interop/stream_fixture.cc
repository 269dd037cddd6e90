/*
 * Each test looks for certtool first and is skipped when it is absent; a key query then writes its
 * DER to a file in the fixture's directory and runs the tool on that.
 */
#include "stream_fixture.h"

#include "tessrel/err.h"

namespace tsrl::test {

BioPtr mem_of(const std::string& data) {
  BioPtr b(BIO_new(BIO_s_mem()));
  // Empty data skips the write and leaves an empty stream; a failed allocation reaches the caller
  // as null.
  if (b && !data.empty()) (void)BIO_write(b.get(), data.data(), static_cast<int>(data.size()));
  return b;
}

// The lines after "Public Key ID:" in certtool's key information: the key's SHA-1 and SHA-256.
void StreamForms::SetUp() {
  SocketTest::SetUp();
  certtool_ = find_tool("certtool");
  if (certtool_.empty()) GTEST_SKIP() << "certtool (gnutls-bin) is not installed";
}

void StreamForms::TearDown() {
  ERR_clear_error();
  SocketTest::TearDown();
}

ToolResult StreamForms::certtool(std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), certtool_);
  return run_tool(args, input);
}

std::string StreamForms::key_info(const std::string& der) {
  const std::string f = dir_.write("in.der", der);
  const ToolResult r = certtool({"--key-info", "--inder", "--infile", f});
  return r.status == 0 ? r.out : std::string();
}

}  // namespace tsrl::test
