// Name constraints (RFC 5280 section 4.2.1.10): the NameConstraints and GeneralSubtree items, the
// records that build and print them, and the checks of a certificate's subject name, e-mail
// attributes, alternative names and host-like common names against them.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_gen_local.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/o_str.h"
#include "internal/punycode.h"
#include "internal/x509.h"
#include "internal/x509v3.h"
#include "tessrel/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace {

constexpr ASN1_TEMPLATE kSubtreeFields[] = {
    {0, 0, offsetof(GENERAL_SUBTREE, base), "base", GENERAL_NAME_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 0, offsetof(GENERAL_SUBTREE, minimum), "minimum",
     ASN1_INTEGER_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 1, offsetof(GENERAL_SUBTREE, maximum), "maximum",
     ASN1_INTEGER_it},
};

constexpr ASN1_TEMPLATE kConstraintsFields[] = {
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 0,
     offsetof(NAME_CONSTRAINTS, permittedSubtrees), "permittedSubtrees", GENERAL_SUBTREE_it},
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 1,
     offsetof(NAME_CONSTRAINTS, excludedSubtrees), "excludedSubtrees", GENERAL_SUBTREE_it},
};

// The comparisons one certificate may cost (names times constraints).
constexpr int kNameCheckMax = 1 << 20;

GENERAL_SUBTREE* subtree_at(const TESSREL_STACK* sk, int i) {
  return static_cast<GENERAL_SUBTREE*>(TESSREL_sk_value(sk, i));
}

bool ia5ncasecmp_equal(const unsigned char* a, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = a[i];
    unsigned char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const unsigned char* last_at(const unsigned char* p, size_t n) {
  for (size_t i = n; i > 0; --i)
    if (p[i - 1] == '@') return p + i - 1;
  return nullptr;
}

std::string_view text_of(const ASN1_STRING* s) {
  return {reinterpret_cast<const char*>(s->data), static_cast<size_t>(s->length)};
}

bool all_of(std::string_view s, bool (*in_class)(int)) {
  for (const char c : s)
    if (!in_class(static_cast<unsigned char>(c))) return false;
  return true;
}

// A name ending in a dot lies outside the preferred name syntax (RFC 5280 section 4.2.1.6) and
// would escape a subtree it belongs to by its one more byte.
bool ends_in_dot(std::string_view s) { return !s.empty() && s.back() == '.'; }

bool label_char(int c) { return tsrl_isalnum(c) != 0 || c == '-' || c == '_'; }
bool host_char(int c) { return label_char(c) || c == '.'; }
// A DNS name may also carry the '*' of a wildcard.
bool dns_char(int c) { return host_char(c) || c == '*'; }

// A Unicode space, control or invisible format character, which a reader of the text may drop.
bool blank_or_control(unsigned long cp) {
  return cp < 0xA1 || cp == 0xAD || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 ||
         cp == 0xFEFF;
}

// The host of an SmtpUTF8 mailbox, in U-labels (RFC 8398 section 3): host bytes and UTF-8 of
// other visible characters.
bool utf8_host(std::string_view h) {
  const auto* p = reinterpret_cast<const unsigned char*>(h.data());
  for (size_t i = 0; i < h.size();) {
    unsigned long cp = 0;
    const int n = UTF8_getc(p + i, static_cast<int>(h.size() - i), &cp);
    if (n <= 0 || cp > 0x10FFFF ||
        (cp < 0x80 ? !host_char(static_cast<int>(cp)) : blank_or_control(cp)))
      return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

// RFC 5321 section 4.1.2 atext; RFC 6531 section 3.3 adds UTF-8 to it and to qtextSMTP.
bool atext(int c, bool utf8) {
  return tsrl_isalnum(c) != 0 ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
             std::string_view::npos ||
         (utf8 && c >= 0x80);
}

// An RFC 5321 Local-part: a Dot-string of atoms, or a Quoted-string. Blanks, controls and
// brackets outside quotes would let a reader of the text see another mailbox.
bool local_part_ok(std::string_view s, bool utf8) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    const std::string_view q = s.substr(1, s.size() - 2);
    for (size_t i = 0; i < q.size(); ++i) {
      const auto c = static_cast<unsigned char>(q[i]);
      if (c == '\\') {
        if (++i == q.size() || q[i] < 32 || q[i] > 126) return false;
      } else if (!((c >= 32 && c <= 126 && c != '"') || (utf8 && c >= 0x80))) {
        return false;
      }
    }
    return true;
  }
  bool atom_start = true;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (atom_start) return false;
      atom_start = true;
    } else if (atext(c, utf8)) {
      atom_start = false;
    } else {
      return false;
    }
  }
  return !atom_start;
}

// A mailbox's host: non-empty, of host bytes (or U-labels), not ending in a dot.
bool mail_host_ok(std::string_view host, bool utf8) {
  return !host.empty() && !ends_in_dot(host) && (utf8 ? utf8_host(host) : all_of(host, host_char));
}

// A mailbox split at its last at sign, both parts in their syntax.
bool mailbox_ok(std::string_view m, bool utf8) {
  const size_t at = m.rfind('@');
  return at != std::string_view::npos && local_part_ok(m.substr(0, at), utf8) &&
         mail_host_ok(m.substr(at + 1), utf8);
}

int nc_dn(const X509_NAME* nm, const X509_NAME* base) {
  // A name changed since decoding is encoded again, which refreshes its canonical form.
  if ((nm->modified && i2d_X509_NAME(nm, nullptr) < 0) ||
      (base->modified && i2d_X509_NAME(base, nullptr) < 0))
    return X509_V_ERR_OUT_OF_MEM;
  if (base->canon_enclen > nm->canon_enclen) return X509_V_ERR_PERMITTED_VIOLATION;
  if (base->canon_enclen != 0 &&
      std::memcmp(base->canon_enc, nm->canon_enc, static_cast<size_t>(base->canon_enclen)) != 0)
    return X509_V_ERR_PERMITTED_VIOLATION;
  return X509_V_OK;
}

int nc_dns(const ASN1_IA5STRING* dns, const ASN1_IA5STRING* base) {
  const auto blen = static_cast<size_t>(base->length);
  const auto dlen = static_cast<size_t>(dns->length);
  // Any other byte (a NUL, a blank, a port) lets a reader of the text see a name the bytes
  // here do not match.
  if (ends_in_dot(text_of(dns)) || !all_of(text_of(dns), dns_char))
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  if (blen == 0) return X509_V_OK;
  if (dlen < blen) return X509_V_ERR_PERMITTED_VIOLATION;
  const unsigned char* d = dns->data;
  if (dlen > blen) {
    d += dlen - blen;
    if (base->data[0] != '.' && d[-1] != '.') return X509_V_ERR_PERMITTED_VIOLATION;
  }
  return ia5ncasecmp_equal(base->data, d, blen) ? X509_V_OK : X509_V_ERR_PERMITTED_VIOLATION;
}

int nc_email(const ASN1_IA5STRING* eml, const ASN1_IA5STRING* base) {
  const unsigned char* b = base->data;
  const unsigned char* e = eml->data;
  const auto blen = static_cast<size_t>(base->length);
  const auto elen = static_cast<size_t>(eml->length);
  const unsigned char* emlat = last_at(e, elen);
  if (emlat == nullptr || !mailbox_ok(text_of(eml), false))
    return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  const unsigned char* baseat = last_at(b, blen);
  // A base of a dot and a domain: any mailbox at a host below it.
  if (baseat == nullptr && blen > 0 && b[0] == '.') {
    if (elen > blen && ia5ncasecmp_equal(b, e + elen - blen, blen)) return X509_V_OK;
    return X509_V_ERR_PERMITTED_VIOLATION;
  }
  const unsigned char* host = b;
  size_t hostlen = blen;
  if (baseat != nullptr) {
    if (baseat != b) {
      // A full address: the local parts must be equal, case and all.
      const auto blocal = static_cast<size_t>(baseat - b);
      const auto elocal = static_cast<size_t>(emlat - e);
      if (blocal != elocal) return X509_V_ERR_PERMITTED_VIOLATION;
      if (std::memchr(b, 0, blocal) != nullptr || std::memchr(e, 0, elocal) != nullptr)
        return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
      if (std::memcmp(b, e, blocal) != 0) return X509_V_ERR_PERMITTED_VIOLATION;
    }
    host = baseat + 1;
    hostlen = blen - static_cast<size_t>(host - b);
  }
  const unsigned char* ehost = emlat + 1;
  const auto ehostlen = elen - static_cast<size_t>(ehost - e);
  if (hostlen != ehostlen || !ia5ncasecmp_equal(host, ehost, hostlen))
    return X509_V_ERR_PERMITTED_VIOLATION;
  return X509_V_OK;
}

// An SmtpUTF8 mailbox against an e-mail base given in A-labels.
int nc_email_eai(const ASN1_TYPE* emltype, const ASN1_IA5STRING* base) {
  const auto blen = static_cast<size_t>(base->length);
  if (std::memchr(base->data, 0, blen) != nullptr) return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  char* baseptr = TSRL_strndup(reinterpret_cast<const char*>(base->data), blen);
  if (baseptr == nullptr) return X509_V_ERR_OUT_OF_MEM;
  int ret = X509_V_OK;
  if (emltype->type != V_ASN1_UTF8STRING) {
    ret = X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  } else {
    const ASN1_UTF8STRING* eml = emltype->value.utf8string;
    const unsigned char* e = eml->data;
    const auto elen = static_cast<size_t>(eml->length);
    const unsigned char* emlat = last_at(e, elen);
    char ulabel[256];
    if (emlat == nullptr || !mailbox_ok(text_of(eml), true)) {
      ret = X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
    } else if (baseptr[0] == '.') {
      // The domain after the dot in U-labels, behind the dot again.
      ulabel[0] = '.';
      if (tsrl_a2ulabel(baseptr + 1, ulabel + 1, sizeof(ulabel) - 1) <= 0) {
        ret = X509_V_ERR_UNSPECIFIED;
      } else {
        const size_t ulen = std::strlen(ulabel);
        if (!(elen > ulen && ia5ncasecmp_equal(reinterpret_cast<const unsigned char*>(ulabel),
                                               e + elen - ulen, ulen)))
          ret = X509_V_ERR_PERMITTED_VIOLATION;
      }
    } else if (tsrl_a2ulabel(baseptr, ulabel, sizeof(ulabel)) <= 0) {
      ret = X509_V_ERR_UNSPECIFIED;
    } else {
      const unsigned char* ehost = emlat + 1;
      const auto ehostlen = elen - static_cast<size_t>(ehost - e);
      const size_t ulen = std::strlen(ulabel);
      if (ulen != ehostlen ||
          !ia5ncasecmp_equal(reinterpret_cast<const unsigned char*>(ulabel), ehost, ulen))
        ret = X509_V_ERR_PERMITTED_VIOLATION;
    }
  }
  TSRL_free(baseptr);
  return ret;
}

// RFC 3986 section 3.2.1: unreserved, percent-encoded, sub-delims and ':', never '@'.
bool userinfo_char(int c) {
  return tsrl_isalnum(c) != 0 ||
         std::string_view("-._~%!$&'()*+,;=:").find(static_cast<char>(c)) != std::string_view::npos;
}
bool scheme_char(int c) { return tsrl_isalnum(c) != 0 || c == '+' || c == '-' || c == '.'; }
bool digit(int c) { return tsrl_ascii_isdigit(c) != 0; }
bool hex_digit(int c) { return tsrl_isxdigit(c) != 0; }

// A host name of non-empty labels of letters, digits, '-' and '_'. A last label that is a number
// (decimal, or hexadecimal after "0x") makes the host an IPv4 address in the forms resolvers take.
bool plain_host_name(std::string_view host) {
  std::string_view last;
  for (std::string_view rest = host;;) {
    const size_t dot = rest.find('.');
    last = rest.substr(0, dot);
    if (last.empty() || !all_of(last, label_char)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (all_of(last, digit)) return false;
  return !(last.size() > 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
           all_of(last.substr(2), hex_digit));
}

// The host of a URI's authority (RFC 3986 section 3.2): after "scheme://" and any "userinfo@",
// before any ":port", the authority ending at the first '/', '?' or '#'. Empty when there is no
// authority or its host is no plain host name (percent-encoded, an IP literal or address, a
// trailing dot), which a constraint cannot be checked against.
std::string_view uri_host(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || tsrl_isalpha(uri[0]) == 0 ||
      !all_of(uri.substr(0, colon), scheme_char) || uri.substr(colon + 1, 2) != "//")
    return {};
  std::string_view authority = uri.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    if (!all_of(authority.substr(0, at), userinfo_char)) return {};
    authority.remove_prefix(at + 1);
  }
  const size_t port = authority.find(':');
  if (port != std::string_view::npos && !all_of(authority.substr(port + 1), digit)) return {};
  const std::string_view host = authority.substr(0, port);
  return plain_host_name(host) ? host : std::string_view{};
}

int nc_uri(const ASN1_IA5STRING* uri, const ASN1_IA5STRING* base) {
  const std::string_view host =
      uri_host({reinterpret_cast<const char*>(uri->data), static_cast<size_t>(uri->length)});
  if (host.empty()) return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  const auto* h = reinterpret_cast<const unsigned char*>(host.data());
  const size_t hostlen = host.size();
  const auto blen = static_cast<size_t>(base->length);
  if (blen > 0 && base->data[0] == '.') {
    if (hostlen > blen && ia5ncasecmp_equal(h + hostlen - blen, base->data, blen)) return X509_V_OK;
    return X509_V_ERR_PERMITTED_VIOLATION;
  }
  if (blen != hostlen || !ia5ncasecmp_equal(h, base->data, blen))
    return X509_V_ERR_PERMITTED_VIOLATION;
  return X509_V_OK;
}

int nc_ip(const ASN1_OCTET_STRING* ip, const ASN1_OCTET_STRING* base) {
  const int hostlen = ip->length;
  const int baselen = base->length;
  if (hostlen != 4 && hostlen != 16) return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  if (baselen != 8 && baselen != 32) return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
  if (hostlen * 2 != baselen) return X509_V_ERR_PERMITTED_VIOLATION;
  const unsigned char* mask = base->data + hostlen;
  for (int i = 0; i < hostlen; ++i) {
    if ((ip->data[i] & mask[i]) != (base->data[i] & mask[i])) return X509_V_ERR_PERMITTED_VIOLATION;
  }
  return X509_V_OK;
}

int nc_match_single(int effective_type, const GENERAL_NAME* gen, const GENERAL_NAME* base) {
  switch (gen->type) {
    case GEN_OTHERNAME:
      if (effective_type == GEN_EMAIL)
        return nc_email_eai(gen->d.otherName->value, base->d.rfc822Name);
      return X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE;
    case GEN_DIRNAME:
      return nc_dn(gen->d.directoryName, base->d.directoryName);
    case GEN_DNS:
      return nc_dns(gen->d.dNSName, base->d.dNSName);
    case GEN_EMAIL:
      return nc_email(gen->d.rfc822Name, base->d.rfc822Name);
    case GEN_URI:
      return nc_uri(gen->d.uniformResourceIdentifier, base->d.uniformResourceIdentifier);
    case GEN_IPADD:
      return nc_ip(gen->d.iPAddress, base->d.iPAddress);
    default:
      return X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE;
  }
}

int effective_type(const GENERAL_NAME* gen) {
  if (gen->type == GEN_OTHERNAME &&
      OBJ_obj2nid(gen->d.otherName->type_id) == NID_id_on_SmtpUTF8Mailbox)
    return GEN_EMAIL;
  return gen->type;
}

// The subtree applies to the name: same type, and for other names the same type id.
bool applies(const GENERAL_SUBTREE* sub, int type, const GENERAL_NAME* gen) {
  if (sub->base->type != type) return false;
  if (type == GEN_OTHERNAME &&
      OBJ_cmp(gen->d.otherName->type_id, sub->base->d.otherName->type_id) != 0)
    return false;
  return true;
}

// Only a minimum of 0 and no maximum are usable.
bool minmax_unsupported(const GENERAL_SUBTREE* sub) {
  if (sub->maximum != nullptr) return true;
  if (sub->minimum == nullptr) return false;
  BIGNUM* bn = ASN1_INTEGER_to_BN(sub->minimum, nullptr);
  const bool zero = bn != nullptr && BN_is_zero(bn);
  BN_free(bn);
  return !zero;
}

// Whether a DNS, e-mail or URI base can be held to a name at all: one outside its syntax (a
// trailing dot, a byte no host carries) matches no name that is in it, which would make an
// excluded subtree a no-op (RFC 5280 section 4.2.1.10 fails what it cannot process). The
// configuration writer refuses what this refuses, so that we never write such a subtree.
bool base_usable(const GENERAL_NAME* base) {
  auto below = [](std::string_view b) { return b.empty() || b[0] != '.' ? b : b.substr(1); };
  switch (base->type) {
    case GEN_DNS: {
      const std::string_view b = text_of(base->d.dNSName);
      return !ends_in_dot(b) && all_of(below(b), host_char);
    }
    case GEN_EMAIL: {
      const std::string_view b = text_of(base->d.rfc822Name);
      const size_t at = b.rfind('@');
      if (at == std::string_view::npos) return mail_host_ok(below(b), false);
      return (at == 0 || local_part_ok(b.substr(0, at), false)) &&
             mail_host_ok(b.substr(at + 1), false);
    }
    case GEN_URI:
      return plain_host_name(below(text_of(base->d.uniformResourceIdentifier)));
    default:
      return true;
  }
}

int nc_match(const GENERAL_NAME* gen, const NAME_CONSTRAINTS* nc) {
  const int type = effective_type(gen);
  int match = 0;  // 0: no subtree of the type, 1: some but none matched, 2: matched
  for (int i = 0; i < TESSREL_sk_num(nc->permittedSubtrees); ++i) {
    const GENERAL_SUBTREE* sub = subtree_at(nc->permittedSubtrees, i);
    if (!applies(sub, type, gen)) continue;
    if (minmax_unsupported(sub)) return X509_V_ERR_SUBTREE_MINMAX;
    if (match == 2) continue;
    if (match == 0) match = 1;
    const int r = nc_match_single(type, gen, sub->base);
    if (r == X509_V_OK) {
      match = 2;
    } else if (r != X509_V_ERR_PERMITTED_VIOLATION) {
      return r;
    }
  }
  if (match == 1) return X509_V_ERR_PERMITTED_VIOLATION;
  for (int i = 0; i < TESSREL_sk_num(nc->excludedSubtrees); ++i) {
    const GENERAL_SUBTREE* sub = subtree_at(nc->excludedSubtrees, i);
    if (!applies(sub, type, gen)) continue;
    if (minmax_unsupported(sub)) return X509_V_ERR_SUBTREE_MINMAX;
    if (!base_usable(sub->base)) return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
    const int r = nc_match_single(type, gen, sub->base);
    if (r == X509_V_OK) return X509_V_ERR_EXCLUDED_VIOLATION;
    if (r != X509_V_ERR_PERMITTED_VIOLATION) return r;
  }
  return X509_V_OK;
}

int count(const TESSREL_STACK* sk) { return sk != nullptr ? TESSREL_sk_num(sk) : 0; }

// Sums a + b into *out unless that passes INT_MAX.
bool add_within(int a, int b, int* out) {
  if (a < 0 || b < 0 || a > INT_MAX - b) return false;
  *out = a + b;
  return true;
}

// A common name that reads as a host name of at least two labels: letters, digits, '_', the '*'
// of a wildcard, inner '-' and '.' that do not stand next to a '-' or another '.', and a final
// '.'. The host check matches such a name, wildcard and trailing dot too, so it is held to the
// DNS subtrees like a DNS name.
bool cn2dnsid(const unsigned char* s, size_t len) {
  bool has_dot = false;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '*')
      continue;
    if (c == '-' && i > 0 && i < len - 1) continue;
    if (c == '.' && i > 0 && i < len - 1 && s[i + 1] != '.' && s[i + 1] != '-' && s[i - 1] != '-') {
      has_dot = true;
      continue;
    }
    if (c == '.' && i > 0 && i == len - 1 && s[i - 1] != '-') continue;
    return false;
  }
  return has_dot;
}

void print_nc_ipadd(BIO* bp, const ASN1_OCTET_STRING* ip) {
  const int len1 = ip->length >= 16 ? 16 : ip->length >= 4 ? 4 : ip->length;
  const int len2 = ip->length - len1;
  char* ip1 = tsrl_ipaddr_to_asc(ip->data, len1);
  char* ip2 = tsrl_ipaddr_to_asc(ip->data + len1, len2);
  if (ip1 != nullptr && ip2 != nullptr) (void)BIO_printf(bp, "IP:%s/%s", ip1, ip2);
  TSRL_free(ip1);
  TSRL_free(ip2);
}

void print_subtrees(BIO* bp, const TESSREL_STACK* trees, int ind, const char* name) {
  if (TESSREL_sk_num(trees) > 0) (void)BIO_printf(bp, "%*s%s:\n", ind, "", name);
  for (int i = 0; i < TESSREL_sk_num(trees); ++i) {
    if (i > 0) (void)BIO_puts(bp, "\n");
    const GENERAL_SUBTREE* tree = subtree_at(trees, i);
    (void)BIO_printf(bp, "%*s", ind + 2, "");
    if (tree->base->type == GEN_IPADD)
      print_nc_ipadd(bp, tree->base->d.iPAddress);
    else
      (void)GENERAL_NAME_print(bp, tree->base);
  }
}

NAME_CONSTRAINTS* v2i_NAME_CONSTRAINTS(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx,
                                       TESSREL_STACK* nval) {
  NAME_CONSTRAINTS* ncons = NAME_CONSTRAINTS_new();
  if (ncons == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  for (int i = 0; i < TESSREL_sk_num(nval); ++i) {
    auto* val = static_cast<CONF_VALUE*>(TESSREL_sk_value(nval, i));
    TESSREL_STACK** ptree = nullptr;
    CONF_VALUE tval = *val;
    if (std::strncmp(val->name, "permitted", 9) == 0 && val->name[9] != '\0') {
      ptree = &ncons->permittedSubtrees;
      tval.name = val->name + 10;
    } else if (std::strncmp(val->name, "excluded", 8) == 0 && val->name[8] != '\0') {
      ptree = &ncons->excludedSubtrees;
      tval.name = val->name + 9;
    } else {
      NAME_CONSTRAINTS_free(ncons);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_SYNTAX);
    }
    GENERAL_SUBTREE* sub = GENERAL_SUBTREE_new();
    if (sub == nullptr) {
      NAME_CONSTRAINTS_free(ncons);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
    }
    if (v2i_GENERAL_NAME_ex(sub->base, method, ctx, &tval, 1) == nullptr) {
      GENERAL_SUBTREE_free(sub);
      NAME_CONSTRAINTS_free(ncons);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
    }
    // A base our verifier cannot process would fail or admit nothing below the CA.
    if (!base_usable(sub->base)) {
      GENERAL_SUBTREE_free(sub);
      NAME_CONSTRAINTS_free(ncons);
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_INVALID_SYNTAX, "name=%s, value=%s",
                            val->name, val->value);
    }
    if (*ptree == nullptr) *ptree = TESSREL_sk_new_null();
    if (*ptree == nullptr || !TESSREL_sk_push(*ptree, sub)) {
      GENERAL_SUBTREE_free(sub);
      NAME_CONSTRAINTS_free(ncons);
      return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
    }
  }
  return ncons;
}

int i2r_NAME_CONSTRAINTS(const X509V3_EXT_METHOD*, void* value, BIO* bp, int ind) {
  const auto* ncons = static_cast<const NAME_CONSTRAINTS*>(value);
  print_subtrees(bp, ncons->permittedSubtrees, ind, "Permitted");
  if (ncons->permittedSubtrees != nullptr && ncons->excludedSubtrees != nullptr)
    (void)BIO_puts(bp, "\n");
  print_subtrees(bp, ncons->excludedSubtrees, ind, "Excluded");
  return 1;
}

constexpr tsrl::v3::Conversions kConstraints = {.v2i = tsrl::v3::v2i<v2i_NAME_CONSTRAINTS>,
                                                .i2r = i2r_NAME_CONSTRAINTS};

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_name_constraints[3] = {
    tsrl::v3::item_method(NID_nameConstraints, 0, NAME_CONSTRAINTS_it, kConstraints),
    tsrl::v3::item_method(NID_delegatedNameConstraints, 0, NAME_CONSTRAINTS_it, kConstraints),
    tsrl::v3::item_method(NID_holderNameConstraints, 0, NAME_CONSTRAINTS_it, kConstraints),
};

extern "C" const ASN1_ITEM* GENERAL_SUBTREE_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,     V_ASN1_SEQUENCE,  kSubtreeFields, 3, nullptr,
      sizeof(GENERAL_SUBTREE), "GENERAL_SUBTREE"};
  return &kItem;
}

extern "C" const ASN1_ITEM* NAME_CONSTRAINTS_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,      V_ASN1_SEQUENCE,   kConstraintsFields, 2, nullptr,
      sizeof(NAME_CONSTRAINTS), "NAME_CONSTRAINTS"};
  return &kItem;
}

extern "C" GENERAL_SUBTREE* GENERAL_SUBTREE_new(void) {
  return tsrl::asn1::ItemFunctions<GENERAL_SUBTREE, GENERAL_SUBTREE_it>::make();
}
extern "C" void GENERAL_SUBTREE_free(GENERAL_SUBTREE* a) {
  tsrl::asn1::ItemFunctions<GENERAL_SUBTREE, GENERAL_SUBTREE_it>::drop(a);
}
extern "C" NAME_CONSTRAINTS* NAME_CONSTRAINTS_new(void) {
  return tsrl::asn1::ItemFunctions<NAME_CONSTRAINTS, NAME_CONSTRAINTS_it>::make();
}
extern "C" void NAME_CONSTRAINTS_free(NAME_CONSTRAINTS* a) {
  tsrl::asn1::ItemFunctions<NAME_CONSTRAINTS, NAME_CONSTRAINTS_it>::drop(a);
}

extern "C" int NAME_CONSTRAINTS_check(X509* x, NAME_CONSTRAINTS* nc) {
  const X509_NAME* nm = X509_get_subject_name(x);
  int names = 0;
  int constraints = 0;
  if (!add_within(X509_NAME_entry_count(nm), count(x->altname), &names) ||
      !add_within(count(nc->permittedSubtrees), count(nc->excludedSubtrees), &constraints) ||
      (names > 0 && constraints > kNameCheckMax / names))
    return X509_V_ERR_UNSPECIFIED;
  if (X509_NAME_entry_count(nm) > 0) {
    GENERAL_NAME gntmp{};
    gntmp.type = GEN_DIRNAME;
    gntmp.d.directoryName = const_cast<X509_NAME*>(nm);
    int r = nc_match(&gntmp, nc);
    if (r != X509_V_OK) return r;
    gntmp.type = GEN_EMAIL;
    for (int i = X509_NAME_get_index_by_NID(nm, NID_emailAddress, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(nm, NID_emailAddress, i)) {
      ASN1_STRING* email = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nm, i));
      if (email->type != V_ASN1_IA5STRING) return X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
      gntmp.d.rfc822Name = email;
      r = nc_match(&gntmp, nc);
      if (r != X509_V_OK) return r;
    }
  }
  for (int i = 0; i < count(x->altname); ++i) {
    const int r = nc_match(static_cast<const GENERAL_NAME*>(TESSREL_sk_value(x->altname, i)), nc);
    if (r != X509_V_OK) return r;
  }
  return X509_V_OK;
}

extern "C" int NAME_CONSTRAINTS_check_CN(X509* x, NAME_CONSTRAINTS* nc) {
  const X509_NAME* nm = X509_get_subject_name(x);
  for (int i = X509_NAME_get_index_by_NID(nm, NID_commonName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(nm, NID_commonName, i)) {
    unsigned char* cn = nullptr;
    const int len = ASN1_STRING_to_UTF8(&cn, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nm, i)));
    if (len < 0) return X509_V_ERR_OUT_OF_MEM;
    auto n = static_cast<size_t>(len);
    while (n > 0 && cn[n - 1] == '\0') --n;
    int r = X509_V_OK;
    if (std::memchr(cn, '\0', n) != nullptr) {
      r = X509_V_ERR_UNSUPPORTED_NAME_SYNTAX;
    } else if (cn2dnsid(cn, n)) {
      ASN1_STRING stmp{};
      stmp.type = V_ASN1_IA5STRING;
      stmp.data = cn;
      stmp.length = static_cast<int>(n);
      GENERAL_NAME gntmp{};
      gntmp.type = GEN_DNS;
      gntmp.d.dNSName = &stmp;
      r = nc_match(&gntmp, nc);
    }
    TSRL_free(cn);
    if (r != X509_V_OK) return r;
  }
  return X509_V_OK;
}
