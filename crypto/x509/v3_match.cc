// Whether a certificate was issued for a host name, e-mail address or IP address: the presented
// identities of its subject alternative names and, failing those, of its subject name, against
// the caller's reference (RFC 6125 section 6.4 wildcard rules for host names). Also the
// e-mail addresses a certificate names.
#include <cstring>

#include "crypto/x509/v3_gen_local.h"
#include "internal/err_raise.h"
#include "internal/o_str.h"
#include "internal/stack.h"
#include "internal/x509.h"
#include "tessrel/o_str.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// Set by the engine when the host reference begins with '.'; never the caller's.
constexpr unsigned kDotSubdomains = X509_CHECK_FLAG_DOT_SUBDOMAINS;

using Equal = int (*)(const unsigned char* pattern, size_t plen, const unsigned char* subject,
                      size_t slen, unsigned flags);

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

unsigned char lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool idna_prefix(const unsigned char* p, size_t len) {
  return len >= 4 && TESSREL_strncasecmp(reinterpret_cast<const char*>(p), "xn--", 4) == 0;
}

// With a reference that stood for "this domain and below", drops leading characters of the
// pattern (only up to the next '.' for single-label matching) while that can still make the
// lengths equal.
void skip_prefix(const unsigned char** pattern, size_t* plen, size_t slen, unsigned flags) {
  if ((flags & kDotSubdomains) == 0) return;
  const unsigned char* p = *pattern;
  size_t n = *plen;
  while (n > slen && *p != '\0') {
    if ((flags & X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS) != 0 && *p == '.') break;
    ++p;
    --n;
  }
  if (n == slen) {
    *pattern = p;
    *plen = n;
  }
}

int equal_nocase(const unsigned char* pattern, size_t plen, const unsigned char* subject,
                 size_t slen, unsigned flags) {
  skip_prefix(&pattern, &plen, slen, flags);
  if (plen != slen) return 0;
  for (size_t i = 0; i < plen; ++i) {
    if (pattern[i] == '\0') return 0;
    if (lower(pattern[i]) != lower(subject[i])) return 0;
  }
  return 1;
}

int equal_case(const unsigned char* pattern, size_t plen, const unsigned char* subject, size_t slen,
               unsigned flags) {
  skip_prefix(&pattern, &plen, slen, flags);
  if (plen != slen) return 0;
  return std::memcmp(pattern, subject, plen) == 0 ? 1 : 0;
}

// The domain (from the last at sign of either string) without case, the local part exactly.
int equal_email(const unsigned char* a, size_t alen, const unsigned char* b, size_t blen,
                unsigned) {
  if (alen != blen) return 0;
  size_t i = alen;
  while (i > 0) {
    --i;
    if (a[i] == '@' || b[i] == '@') {
      if (!equal_nocase(a + i, alen - i, b + i, alen - i, 0)) return 0;
      break;
    }
  }
  if (i == 0) i = alen;
  return equal_case(a, i, b, i, 0);
}

// The '*' of a pattern that may act as a wildcard: one only, in the left-most label, forming
// the label's start or end (both with NO_PARTIAL_WILDCARDS), in a name of at least three
// well-formed labels that is not an A-label; null when there is none.
const unsigned char* valid_star(const unsigned char* p, size_t len, unsigned flags) {
  constexpr unsigned kLabelStart = 1;
  constexpr unsigned kLabelIdna = 2;
  constexpr unsigned kLabelHyphen = 4;
  const unsigned char* star = nullptr;
  unsigned state = kLabelStart;
  int dots = 0;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = p[i];
    if (c == '*') {
      const bool at_start = (state & kLabelStart) != 0;
      const bool at_end = i == len - 1 || p[i + 1] == '.';
      if (star != nullptr || (state & kLabelIdna) != 0 || dots != 0) return nullptr;
      if ((flags & X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS) != 0 && (!at_start || !at_end))
        return nullptr;
      if (!at_start && !at_end) return nullptr;
      star = p + i;
      state &= ~kLabelStart;
    } else if (is_alnum(c)) {
      if ((state & kLabelStart) != 0 && idna_prefix(p + i, len - i)) state |= kLabelIdna;
      state &= ~(kLabelHyphen | kLabelStart);
    } else if (c == '.') {
      if ((state & (kLabelHyphen | kLabelStart)) != 0) return nullptr;
      state = kLabelStart;
      ++dots;
    } else if (c == '-') {
      if ((state & kLabelStart) != 0) return nullptr;
      state |= kLabelHyphen;
    } else {
      return nullptr;
    }
  }
  if ((state & (kLabelStart | kLabelHyphen)) != 0 || dots < 2) return nullptr;
  return star;
}

int wildcard_match(const unsigned char* prefix, size_t prefix_len, const unsigned char* suffix,
                   size_t suffix_len, const unsigned char* subject, size_t subject_len,
                   unsigned flags) {
  if (subject_len < prefix_len + suffix_len) return 0;
  if (!equal_nocase(prefix, prefix_len, subject, prefix_len, 0)) return 0;
  const unsigned char* start = subject + prefix_len;
  const unsigned char* end = subject + (subject_len - suffix_len);
  if (!equal_nocase(end, suffix_len, suffix, suffix_len, 0)) return 0;
  bool allow_idna = false;
  bool allow_multi = false;
  if (prefix_len == 0 && *suffix == '.') {
    // The wildcard is the whole first label: it stands for at least one character.
    if (start == end) return 0;
    allow_idna = true;
    allow_multi = (flags & X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS) != 0;
  }
  if (!allow_idna && idna_prefix(subject, subject_len)) return 0;
  if (end == start + 1 && *start == '*') return 1;
  for (const unsigned char* p = start; p != end; ++p) {
    if (!is_alnum(*p) && *p != '-' && !(allow_multi && *p == '.')) return 0;
  }
  return 1;
}

int equal_wildcard(const unsigned char* pattern, size_t plen, const unsigned char* subject,
                   size_t slen, unsigned flags) {
  const unsigned char* star = nullptr;
  if (!(slen > 1 && subject[0] == '.')) star = valid_star(pattern, plen, flags);
  if (star == nullptr) return equal_nocase(pattern, plen, subject, slen, flags);
  const size_t before = static_cast<size_t>(star - pattern);
  return wildcard_match(pattern, before, star + 1, plen - before - 1, subject, slen, flags);
}

// One presented identity against the reference: 1 match, 0 none, -1 a failed conversion.
int do_check_string(const ASN1_STRING* a, int cmp_type, Equal equal, unsigned flags,
                    const unsigned char* ref, size_t ref_len, char** peername) {
  if (a == nullptr || a->data == nullptr || a->length == 0) return 0;
  int rv = 0;
  if (cmp_type > 0) {
    if (cmp_type != a->type) return 0;
    const auto len = static_cast<size_t>(a->length);
    if (cmp_type == V_ASN1_IA5STRING) {
      rv = equal(a->data, len, ref, ref_len, flags);
    } else if (len == ref_len && std::memcmp(a->data, ref, len) == 0) {
      rv = 1;
    }
    if (rv > 0 && peername != nullptr) {
      *peername = TSRL_strndup(reinterpret_cast<const char*>(a->data), len);
      if (*peername == nullptr) return -1;
    }
    return rv;
  }
  unsigned char* utf8 = nullptr;
  const int ulen = ASN1_STRING_to_UTF8(&utf8, a);
  if (ulen < 0) return -1;
  rv = equal(utf8, static_cast<size_t>(ulen), ref, ref_len, flags);
  if (rv > 0 && peername != nullptr) {
    *peername = TSRL_strndup(reinterpret_cast<const char*>(utf8), static_cast<size_t>(ulen));
    if (*peername == nullptr) rv = -1;
  }
  TSRL_free(utf8);
  return rv;
}

int do_x509_check(const X509* x, const char* chk, size_t chklen, unsigned flags, int check_type,
                  char** peername) {
  flags &= ~kDotSubdomains;
  int cnid = NID_undef;
  int alt_type = V_ASN1_OCTET_STRING;
  Equal equal = equal_case;
  if (check_type == GEN_EMAIL) {
    cnid = NID_emailAddress;
    alt_type = V_ASN1_IA5STRING;
    equal = equal_email;
  } else if (check_type == GEN_DNS) {
    cnid = NID_commonName;
    if (chklen > 1 && chk[0] == '.') flags |= kDotSubdomains;
    alt_type = V_ASN1_IA5STRING;
    equal = (flags & X509_CHECK_FLAG_NO_WILDCARDS) != 0 ? equal_nocase : equal_wildcard;
  }
  if (chklen == 0) chklen = std::strlen(chk);
  const auto* ref = reinterpret_cast<const unsigned char*>(chk);

  GENERAL_NAMES* gens = tsrl::x509v3::subject_alt_names(x);
  if (gens != nullptr) {
    bool san_present = false;
    int rv = 0;
    for (int i = 0; i < TESSREL_sk_num(gens) && rv == 0; ++i) {
      const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(gens, i));
      const ASN1_STRING* cstr = nullptr;
      if (gen->type == GEN_OTHERNAME && check_type == GEN_EMAIL) {
        const OTHERNAME* oth = gen->d.otherName;
        if (OBJ_obj2nid(oth->type_id) != NID_id_on_SmtpUTF8Mailbox || oth->value == nullptr ||
            oth->value->type != V_ASN1_UTF8STRING)
          continue;
        // An internationalised mailbox is compared through its UTF-8 text, and so is every
        // address after it.
        alt_type = 0;
        cstr = oth->value->value.utf8string;
      } else if (gen->type != check_type) {
        continue;
      } else if (check_type == GEN_EMAIL) {
        cstr = gen->d.rfc822Name;
      } else if (check_type == GEN_DNS) {
        cstr = gen->d.dNSName;
      } else {
        cstr = gen->d.iPAddress;
      }
      san_present = true;
      rv = do_check_string(cstr, alt_type, equal, flags, ref, chklen, peername);
    }
    GENERAL_NAMES_free(gens);
    if (rv != 0) return rv;
    if (san_present && (flags & X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT) == 0) return 0;
  }
  if (cnid == NID_undef || (flags & X509_CHECK_FLAG_NEVER_CHECK_SUBJECT) != 0) return 0;
  const X509_NAME* name = X509_get_subject_name(x);
  for (int j = X509_NAME_get_index_by_NID(name, cnid, -1); j >= 0;
       j = X509_NAME_get_index_by_NID(name, cnid, j)) {
    const ASN1_STRING* str = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, j));
    const int rv = do_check_string(str, -1, equal, flags, ref, chklen, peername);
    if (rv != 0) return rv;
  }
  return 0;
}

// The length rules of host and e-mail references: 0 means the string length; a NUL before the
// last byte makes the reference unusable, a single trailing one is dropped. -2, or 0 with
// *len set.
int reference_length(const char* chk, size_t* len) {
  if (chk == nullptr) return -2;
  if (*len == 0) {
    *len = std::strlen(chk);
  } else if (std::memchr(chk, '\0', *len > 1 ? *len - 1 : *len) != nullptr) {
    return -2;
  }
  if (*len > 1 && chk[*len - 1] == '\0') --*len;
  return 0;
}

int sk_strcmp(const char* const* a, const char* const* b) { return std::strcmp(*a, *b); }

void str_free(char* s) { TSRL_free(s); }

// Adds a usable address once: an IA5String with data and no NUL byte.
bool append_ia5(TESSREL_STACK** sk, const ASN1_STRING* email) {
  if (email->type != V_ASN1_IA5STRING || email->data == nullptr || email->length == 0) return true;
  const auto len = static_cast<size_t>(email->length);
  if (std::memchr(email->data, '\0', len) != nullptr) return true;
  if (*sk == nullptr && (*sk = TESSREL_sk_new(tsrl::sk_compare<const char, sk_strcmp>)) == nullptr)
    return false;
  char* copy = TSRL_strndup(reinterpret_cast<const char*>(email->data), len);
  if (copy != nullptr && TESSREL_sk_find(*sk, copy) != -1) {
    TSRL_free(copy);
    return true;
  }
  if (copy == nullptr || !TESSREL_sk_push(*sk, copy)) {
    TSRL_free(copy);
    X509_email_free(*sk);
    *sk = nullptr;
    return false;
  }
  return true;
}

}  // namespace

namespace tsrl::x509v3 {

GENERAL_NAMES* subject_alt_names(const X509* x) {
  const X509_EXTENSION* found = nullptr;
  const TESSREL_STACK* exts = x->cert_info.extensions;
  for (int i = 0; i < TESSREL_sk_num(exts); ++i) {
    const auto* ext = static_cast<const X509_EXTENSION*>(TESSREL_sk_value(exts, i));
    if (OBJ_obj2nid(ext->object) != NID_subjectAltName) continue;
    if (found != nullptr) return nullptr;  // a repeated extension names nothing
    found = ext;
  }
  if (found == nullptr) return nullptr;
  const unsigned char* p = found->value.data;
  GENERAL_NAMES* gens = d2i_GENERAL_NAMES(nullptr, &p, found->value.length);
  if (gens != nullptr && p != found->value.data + found->value.length) {
    GENERAL_NAMES_free(gens);
    return nullptr;
  }
  return gens;
}

}  // namespace tsrl::x509v3

extern "C" int X509_check_host(X509* x, const char* chk, size_t chklen, unsigned int flags,
                               char** peername) {
  if (x == nullptr) return TSRL_FAIL(-2, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  if (reference_length(chk, &chklen) != 0) return -2;
  return do_x509_check(x, chk, chklen, flags, GEN_DNS, peername);
}

extern "C" int X509_check_email(X509* x, const char* chk, size_t chklen, unsigned int flags) {
  if (x == nullptr) return TSRL_FAIL(-2, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  if (reference_length(chk, &chklen) != 0) return -2;
  return do_x509_check(x, chk, chklen, flags, GEN_EMAIL, nullptr);
}

extern "C" int X509_check_ip(X509* x, const unsigned char* chk, size_t chklen, unsigned int flags) {
  if (x == nullptr) return TSRL_FAIL(-2, ERR_LIB_X509V3, ERR_R_PASSED_NULL_PARAMETER);
  if (chk == nullptr) return -2;
  return do_x509_check(x, reinterpret_cast<const char*>(chk), chklen, flags, GEN_IPADD, nullptr);
}

extern "C" int X509_check_ip_asc(X509* x, const char* ipasc, unsigned int flags) {
  if (ipasc == nullptr) return -2;
  unsigned char ip[16];
  const int iplen = tsrl_a2i_ipadd(ip, ipasc);
  if (iplen == 0) return -2;
  return do_x509_check(x, reinterpret_cast<const char*>(ip), static_cast<size_t>(iplen), flags,
                       GEN_IPADD, nullptr);
}

namespace {

// The subject's emailAddress entries, then the rfc822Name alternative names; null when there are
// none or a copy fails.
TESSREL_STACK* email_of(const X509_NAME* name, const GENERAL_NAMES* gens) {
  TESSREL_STACK* sk = nullptr;
  for (int j = X509_NAME_get_index_by_NID(name, NID_emailAddress, -1); j >= 0;
       j = X509_NAME_get_index_by_NID(name, NID_emailAddress, j)) {
    if (!append_ia5(&sk, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, j)))) return nullptr;
  }
  for (int i = 0; i < TESSREL_sk_num(gens); ++i) {
    const auto* gen = static_cast<const GENERAL_NAME*>(TESSREL_sk_value(gens, i));
    if (gen->type == GEN_EMAIL && !append_ia5(&sk, gen->d.rfc822Name)) return nullptr;
  }
  return sk;
}

}  // namespace

extern "C" TESSREL_STACK* X509_get1_email(X509* x) {
  GENERAL_NAMES* gens = tsrl::x509v3::subject_alt_names(x);
  TESSREL_STACK* sk = email_of(X509_get_subject_name(x), gens);
  GENERAL_NAMES_free(gens);
  return sk;
}

extern "C" TESSREL_STACK* X509_REQ_get1_email(X509_REQ* x) {
  TESSREL_STACK* exts = X509_REQ_get_extensions(x);
  auto* gens =
      static_cast<GENERAL_NAMES*>(X509V3_get_d2i(exts, NID_subjectAltName, nullptr, nullptr));
  TESSREL_sk_pop_free(exts, [](void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); });
  TESSREL_STACK* sk = email_of(X509_REQ_get_subject_name(x), gens);
  GENERAL_NAMES_free(gens);
  return sk;
}

// The URIs of the OCSP responders the authority information access names (RFC 5280 section
// 4.2.2.1); null when there are none.
extern "C" TESSREL_STACK* X509_get1_ocsp(X509* x) {
  auto* info = static_cast<AUTHORITY_INFO_ACCESS*>(
      X509_get_ext_d2i(x, NID_authorityInfoAccess, nullptr, nullptr));
  if (info == nullptr) return nullptr;
  TESSREL_STACK* sk = nullptr;
  for (int i = 0; i < TESSREL_sk_num(info); ++i) {
    const auto* ad = static_cast<const ACCESS_DESCRIPTION*>(TESSREL_sk_value(info, i));
    if (OBJ_obj2nid(ad->method) != NID_OCSP || ad->location->type != GEN_URI) continue;
    if (!append_ia5(&sk, ad->location->d.uniformResourceIdentifier)) break;
  }
  AUTHORITY_INFO_ACCESS_free(info);
  return sk;
}

extern "C" void X509_email_free(TESSREL_STACK* sk) {
  TESSREL_sk_pop_free(sk, tsrl::sk_free_as<char, str_free>);
}
