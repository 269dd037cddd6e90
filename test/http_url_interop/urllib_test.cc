// URL parsing against Python's urllib.parse, run at test time: a table of URLs on which both
// agree part by part, and the table of the parser's own rules where they differ (each of which
// is checked to differ from urllib still, and to give the parser's values).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/socket_fixture.h"
#include "tessrel/err.h"
#include "tessrel/http.h"

namespace {

using tsrl::test::command_output;
using tsrl::test::SocketTest;

// scheme, user, host, port, path, query, fragment
using Parts = std::array<std::string, 7>;

// The parts as urllib gives them, one row per URL.
std::vector<Parts> urllib_parts(const std::vector<std::string>& urls) {
  const std::string in =
      std::string(TESSREL_BINARY_DIR) + "/test/urls-" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream f(in);
    for (const std::string& u : urls) f << u << "\n";
  }
  const auto out =
      command_output(std::string("'") + TSRL_PYTHON3 + "' '" + TSRL_URLSPLIT + "' < '" + in + "'");
  std::remove(in.c_str());
  std::vector<Parts> rows;
  if (!out) return rows;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    Parts p;
    size_t i = 0, start = 0;
    for (; i < 6; ++i) {
      const size_t tab = line.find('\t', start);
      p[i] = line.substr(start, tab - start);
      start = tab + 1;
    }
    p[6] = line.substr(start);
    rows.push_back(p);
  }
  return rows;
}

bool our_parts(const std::string& url, Parts* p) {
  char *scheme, *user, *host, *port, *path, *query, *frag;
  int num = 0;
  if (!TSRL_parse_url(url.c_str(), &scheme, &user, &host, &port, &num, &path, &query, &frag)) {
    ERR_clear_error();
    return false;
  }
  *p = {scheme, user, host, port, path, query, frag};
  for (char* s : {scheme, user, host, port, path, query, frag}) CRYPTO_free(s, __FILE__, __LINE__);
  return true;
}

using UrllibTest = SocketTest;

TEST_F(UrllibTest, AgreesWithUrllib) {
  const std::vector<std::string> urls = {
      "https://user@srv:8443/a/b?x=1#f",
      "http://srv",
      "http://srv/",
      "http://srv:80/ocsp",
      "https://srv/pkix?a=b&c=d",
      "http://srv/#frag",
      "http://srv?only=query",
      "srv",
      "srv:8080/path",
      "[::1]:81/p",
      "http://[fe80::1]/",
      "http://user:secret@srv/a",
      "http://srv/p/@not-a-host",
      "http://srv/a:80",
      "http://srv/a?b=c:d#e:f",
      "ftp://srv/file",
      "http://srv/%41%20b",
      "http://srv:65535/",
      "http://srv:0/",
  };
  const std::vector<Parts> theirs = urllib_parts(urls);
  ASSERT_EQ(theirs.size(), urls.size()) << "python3 urllib.parse did not run";
  for (size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    Parts ours;
    ASSERT_TRUE(our_parts(urls[i], &ours));
    EXPECT_EQ(ours, theirs[i]);
  }
}

TEST_F(UrllibTest, DifferencesFromUrllib) {
  struct Case {
    std::string url;
    bool ok;
    Parts ours;  // as the parser gives them
    const char* why;
  };
  const std::vector<Case> cases = {
      {"[10.1.2.3]:81/p",
       true,
       {"", "", "[10.1.2.3]", "81", "/p", "", ""},
       "an IPv4 address in brackets is taken"},
      {"HTTP://Srv/",
       true,
       {"HTTP", "", "Srv", "0", "/", "", ""},
       "the scheme keeps its letter case"},
      {"http://srv#frag?no",
       true,
       {"http", "", "srv", "0", "/#frag", "no", ""},
       "a ? is looked for before the #, even inside the fragment"},
      {"http://a@b@srv/",
       true,
       {"http", "a", "b@srv", "0", "/", "", ""},
       "the user information ends at the first @"},
      {"srv/a?u=http://x/",
       true,
       {"srv/a?u=http", "", "x", "0", "/", "", ""},
       "the scheme ends at the first ://, wherever it is"},
      {"srv:70000", false, {}, "ports above 65535 are refused"},
      {"srv:80x/", false, {}, "a port must be digits only"},
      {"http://srv:/", false, {}, "an empty port is refused"},
  };
  std::vector<std::string> urls;
  for (const Case& c : cases) urls.push_back(c.url);
  const std::vector<Parts> theirs = urllib_parts(urls);
  ASSERT_EQ(theirs.size(), urls.size()) << "python3 urllib.parse did not run";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.url + ": " + c.why);
    Parts ours;
    ASSERT_EQ(our_parts(c.url, &ours), c.ok);
    if (!c.ok) {
      EXPECT_NE(theirs[i][0], "refused");  // urllib splits it
      continue;
    }
    EXPECT_EQ(ours, c.ours);
    EXPECT_NE(ours, theirs[i]);
  }
}

}  // namespace
