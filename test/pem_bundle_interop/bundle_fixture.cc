#include "bundle_fixture.h"

#include <cstdio>

namespace tsrl::test::bundle {

std::string slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

void BundleTest::SetUp() {
  OpenerTest::SetUp();
  certtool_ = find_tool("certtool");
}

void BundleTest::TearDown() {
  ERR_clear_error();
  OpenerTest::TearDown();
}

std::string BundleTest::file(const std::string& text) {
  return dir_.write("f" + std::to_string(files_++ + 1000) + ".pem", text);
}

std::string BundleTest::certtool(std::vector<std::string> args) {
  const std::string out = dir_.path() + "/out" + std::to_string(files_++) + ".pem";
  args.insert(args.begin(), certtool_);
  args.insert(args.end(), {"--no-text", "--outfile", out});
  const ToolResult r = run_tool(args);
  EXPECT_EQ(r.status, 0) << args[1];
  return slurp(out);
}

std::string BundleTest::make_key(const std::string& type) {
  std::vector<std::string> args = {"--generate-privkey", "--key-type", type};
  if (type == "rsa") args.insert(args.end(), {"--bits", "1024"});
  return certtool(args);
}

std::string BundleTest::make_cert(const std::string& key_pem, const std::string& cn) {
  const std::string tmpl =
      dir_.write("cert.tmpl", "cn = \"" + cn + "\"\nserial = 7\nexpiration_days = 30\n");
  return certtool({"--generate-self-signed", "--load-privkey", file(key_pem), "--template", tmpl});
}

std::string BundleTest::make_crl(const std::string& key_pem, const std::string& cert_pem) {
  const std::string tmpl = dir_.write("crl.tmpl", "crl_next_update = 30\ncrl_number = 1\n");
  return certtool({"--generate-crl", "--load-ca-privkey", file(key_pem), "--load-ca-certificate",
                   file(cert_pem), "--template", tmpl});
}

std::string BundleTest::peer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TSRL_PEER_PYTHON, TSRL_BUNDLE_PEER};
  argv.insert(argv.end(), args.begin(), args.end());
  const ToolResult r = run_tool(argv);
  EXPECT_EQ(r.status, 0) << args[0];
  return r.out;
}

}  // namespace tsrl::test::bundle
