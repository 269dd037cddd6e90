// URL parsing for the HTTP client and the choice of a proxy from the arguments or the
// environment. Grammar: [scheme "://"] [userinfo "@"] host [":" port] [path] ["?" query]
// ["#" fragment].
#include <cstring>

#include "internal/err_raise.h"
#include "internal/info.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/err.h"
#include "tessrel/http.h"

namespace {

// One produced text, or null when the caller did not ask for it (false when a copy failed).
bool copy_part(char** out, const char* begin, const char* end) {
  if (out == nullptr) return true;
  *out = TSRL_strndup(begin, static_cast<size_t>(end - begin));
  return *out != nullptr;
}

// Nulling the caller's pointer after the free lets the failure paths run over outputs that were
// never filled, and leaves no dangling pointer behind.
void free_part(char** p) {
  if (p == nullptr) return;
  TSRL_free(*p);
  *p = nullptr;
}

}  // namespace

extern "C" {

// Walks the URL once from left to right with p and notes each part as a begin/end pair into url;
// nothing is allocated until the whole text has been accepted. On success the caller owns each
// text it asked for, and an absent part is an empty string, except that the port becomes "0" and
// the path "/". On failure the requested texts are null and the port number is 0.
int TSRL_parse_url(const char* url, char** pscheme, char** puser, char** phost, char** pport,
                   int* pport_num, char** ppath, char** pquery, char** pfrag) {
  char** const outs[] = {pscheme, puser, phost, pport, ppath, pquery, pfrag};
  // Must come before the first failure exit: free_all frees whatever the outputs hold, which would
  // otherwise be the caller's uninitialised pointers.
  for (char** o : outs)
    if (o != nullptr) *o = nullptr;
  if (pport_num != nullptr) *pport_num = 0;
  if (url == nullptr) return TSRL_FAIL(0, ERR_LIB_HTTP, ERR_R_PASSED_NULL_PARAMETER);

  auto free_all = [&] {
    for (char** o : outs) free_part(o);
    if (pport_num != nullptr) *pport_num = 0;
  };

  const char* scheme = url;
  const char* scheme_end = url;
  const char* p = std::strstr(url, "://");
  if (p == nullptr) {
    p = url;
  } else {
    scheme_end = p;
    // A missing scheme is accepted and stays empty, but "://host" with nothing before the
    // separator is an error.
    if (scheme_end == scheme) {
      free_all();
      return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_ERROR_PARSING_URL);
    }
    p += 3;
  }

  // User information: only within the authority, which ends at the first "/", "?" or "#";
  // an "@" in a path or query never moves the host.
  const char* user = p;
  const char* user_end = user;
  const size_t authority_len = std::strcspn(p, "/?#");
  const void* at = std::memchr(p, '@', authority_len);
  if (at != nullptr) {
    user_end = static_cast<const char*>(at);
    p = user_end + 1;
  }

  const char* host = p;
  const char* host_end;
  if (*host == '[') {
    // A bracketed literal, which may hold ':'; the brackets stay in the host.
    const char* close = std::strchr(host + 1, ']');
    if (close == nullptr) {
      free_all();
      return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_ERROR_PARSING_URL);
    }
    host_end = close + 1;
  } else {
    host_end = host + std::strcspn(host, ":/?#");
  }
  p = host_end;

  // Without a ":" the literal "0" goes through the same digit loop, so the port text and number
  // are still set; TSRL_HTTP_parse_url takes "0" as the cue for the scheme's default.
  const char* port = "0";
  const char* port_end;
  const bool explicit_port = *p == ':';
  if (explicit_port) port = ++p;
  {
    unsigned long portnum = 0;
    const char* d = port;
    for (; *d >= '0' && *d <= '9'; ++d) {
      portnum = portnum * 10 + static_cast<unsigned long>(*d - '0');
      // Stopping at the first value above 65535 keeps a long digit string from overflowing
      // portnum: "70000" reaches 70000 on its fifth digit and is rejected below.
      if (portnum > 65535) break;
    }
    // d == port means that no digit followed the colon, as in "host:/x".
    if (d == port || portnum > 65535) {
      ERR_raise_data(ERR_LIB_HTTP, HTTP_R_INVALID_PORT_NUMBER, "%.*s",
                     static_cast<int>(std::strcspn(port, "/?#")), port);
      free_all();
      return 0;
    }
    port_end = d;
    if (explicit_port) p = port_end;
    if (pport_num != nullptr) *pport_num = static_cast<int>(portnum);
  }

  // Catches leftovers after the host or port, such as "host:80x" or "[::1]x".
  if (*p != '\0' && *p != '/' && *p != '?' && *p != '#') {
    ERR_raise(ERR_LIB_HTTP, HTTP_R_INVALID_URL_PATH);
    free_all();
    return TSRL_FAIL(0, ERR_LIB_HTTP, HTTP_R_ERROR_PARSING_URL);
  }

  const char* path = p;
  const char* end = p + std::strlen(p);
  const char* query = end;
  const char* query_end = end;
  const char* frag = end;
  const char* qmark = std::strchr(path, '?');
  const char* hash = std::strchr(qmark != nullptr ? qmark + 1 : path, '#');
  const char* path_end = hash != nullptr ? hash : end;
  if (qmark != nullptr) {
    query = qmark + 1;
    query_end = path_end;
    // The query is cut from the path only for a caller that takes it separately. "/a?b=1#f" gives
    // "/a" and "b=1" with pquery, but "/a?b=1" without it, so TSRL_HTTP_get still sends the query.
    if (pquery != nullptr) path_end = qmark;
  }
  if (hash != nullptr) frag = hash + 1;

  if (!copy_part(pscheme, scheme, scheme_end) || !copy_part(phost, host, host_end) ||
      !copy_part(pport, port, port_end) || !copy_part(puser, user, user_end) ||
      !copy_part(pquery, query, query_end) || !copy_part(pfrag, frag, end)) {
    free_all();
    return 0;
  }
  if (ppath != nullptr) {
    const size_t n = static_cast<size_t>(path_end - path);
    // A path that is empty or starts with "?" gets a leading slash: "?q=1" has n = 4 and takes 6
    // bytes, for the slash, the text and the terminator.
    const bool slash = n > 0 && path[0] == '/';
    *ppath = static_cast<char*>(TSRL_malloc(n + (slash ? 1 : 2)));
    if (*ppath == nullptr) {
      free_all();
      return 0;
    }
    char* w = *ppath;
    if (!slash) *w++ = '/';
    std::memcpy(w, path, n);
    w[n] = '\0';
  }
  return 1;
}

int TSRL_HTTP_parse_url(const char* url, int* pssl, char** puser, char** phost, char** pport,
                        int* pport_num, char** ppath, char** pquery, char** pfrag) {
  if (pssl != nullptr) *pssl = 0;
  // Scheme and port are fetched into locals because the default port depends on both, whether or
  // not the caller wants them.
  char* scheme = nullptr;
  char* port = nullptr;
  int port_num = 0;
  if (!TSRL_parse_url(url, &scheme, puser, phost, &port, &port_num, ppath, pquery, pfrag)) {
    if (pport != nullptr) *pport = nullptr;
    if (pport_num != nullptr) *pport_num = 0;
    return 0;
  }
  auto fail = [&] {
    TSRL_free(scheme);
    TSRL_free(port);
    for (char** o : {puser, phost, ppath, pquery, pfrag}) free_part(o);
    if (pport != nullptr) *pport = nullptr;
    if (pport_num != nullptr) *pport_num = 0;
    return 0;
  };

  bool ssl = false;
  // An empty scheme counts as http, so "example.com/x" yields no TLS and port 80.
  if (std::strcmp(scheme, "https") == 0) {
    ssl = true;
  } else if (std::strcmp(scheme, "http") != 0 && *scheme != '\0') {
    ERR_raise_data(ERR_LIB_HTTP, HTTP_R_INVALID_URL_SCHEME, "%s", scheme);
    return fail();
  }
  if (std::strcmp(port, "0") == 0) {
    TSRL_free(port);
    // If the copy fails, port is already null here, so fail() does not free the old text a second
    // time.
    if ((port = TSRL_strdup(ssl ? TSRL_HTTPS_PORT : TSRL_HTTP_PORT)) == nullptr) return fail();
    port_num = ssl ? 443 : 80;
  }
  TSRL_free(scheme);
  if (pssl != nullptr) *pssl = ssl ? 1 : 0;
  if (pport_num != nullptr) *pport_num = port_num;
  if (pport != nullptr)
    *pport = port;
  else
    TSRL_free(port);
  return 1;
}

// Returns the proxy to use, or null for a direct connection. The result is borrowed from the
// argument or the environment, so the caller must not free it.
const char* TSRL_HTTP_adapt_proxy(const char* proxy, const char* no_proxy, const char* server,
                                  int use_ssl) {
  // An environment value lives only until the next lookup: the exclusion list is looked up
  // (and copied) before the proxy.
  tsrl::Owned<char> no_proxy_copy;
  if (no_proxy == nullptr && server != nullptr) {
    const char* env = tsrl_safe_getenv("no_proxy");
    if (env == nullptr) env = tsrl_safe_getenv("NO_PROXY");
    if (env != nullptr) {
      no_proxy_copy.reset(TSRL_strdup(env));
      if (no_proxy_copy == nullptr) return nullptr;
      no_proxy = no_proxy_copy.get();
    }
  }
  // Only a null argument consults the environment; an empty string suppresses the lookup and ends
  // in a direct connection.
  if (proxy == nullptr) {
    proxy = tsrl_safe_getenv(use_ssl ? "https_proxy" : "http_proxy");
    if (proxy == nullptr) proxy = tsrl_safe_getenv(use_ssl ? "HTTPS_PROXY" : "HTTP_PROXY");
  }
  if (proxy == nullptr || *proxy == '\0' || server == nullptr) return nullptr;
  if (no_proxy == nullptr) return proxy;

  size_t sl = std::strlen(server);
  char host[257];
  // Brackets are stripped so that "[::1]" matches a list entry "::1". The bound of 256 leaves at
  // most 254 characters plus the terminator for host, and sl has to shrink along with server
  // because the loop below steps and indexes by it.
  if (sl >= 2 && sl <= 256 && server[0] == '[' && server[sl - 1] == ']') {
    sl -= 2;
    std::memcpy(host, server + 1, sl);
    host[sl] = '\0';
    server = host;
  }
  // An empty name matches nothing (and would match everywhere).
  if (sl == 0) return proxy;
  // Only a whole entry, bounded by commas, white space or the ends of the list, exempts the
  // server. For "b.com" in "a.b.com, b.com" the first hit follows a "." and is passed over; the
  // second follows a space and ends the list, so no proxy is used.
  for (const char* found = no_proxy; (found = std::strstr(found, server)) != nullptr; found += sl) {
    const bool starts = found == no_proxy || tsrl_isspace(static_cast<unsigned char>(found[-1])) ||
                        found[-1] == ',';
    const char after = found[sl];
    const bool ends =
        after == '\0' || tsrl_isspace(static_cast<unsigned char>(after)) || after == ',';
    if (starts && ends) return nullptr;
  }
  return proxy;
}

}  // extern "C"
