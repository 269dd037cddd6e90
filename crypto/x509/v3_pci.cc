// Proxy certificate information (RFC 3820 section 3.8): the path length and the proxy policy,
// printed as labelled lines and built from configuration text with inline, hex or file policy.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "crypto/asn1/item_functions.h"
#include "crypto/x509/v3_methods.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"

namespace {

constexpr ASN1_TEMPLATE kPolicyFields[] = {
    {0, 0, offsetof(PROXY_POLICY, policyLanguage), "policyLanguage", ASN1_OBJECT_it},
    {ASN1_TFLG_OPTIONAL, 0, offsetof(PROXY_POLICY, policy), "policy", ASN1_OCTET_STRING_it},
};

// The order here is the order of the fields in the encoded SEQUENCE. An absent path length stays
// null, which i2r_pci prints as infinite.
constexpr ASN1_TEMPLATE kPciFields[] = {
    {ASN1_TFLG_OPTIONAL, 0, offsetof(PROXY_CERT_INFO_EXTENSION, pcPathLengthConstraint),
     "pcPathLengthConstraint", ASN1_INTEGER_it},
    {0, 0, offsetof(PROXY_CERT_INFO_EXTENSION, proxyPolicy), "proxyPolicy", PROXY_POLICY_it},
};

// A policy file is copied into the certificate: keep it to a size a certificate can carry.
constexpr size_t kMaxPolicyFile = 64 * 1024;
// Size of the stack buffer in append_file; a file at the 64 KiB limit takes 32 full reads.
constexpr int kFileChunk = 2048;

void free_conf_values(TESSREL_STACK* list) {
  TESSREL_sk_pop_free(list, [](void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); });
}

void add_entry_data(const CONF_VALUE* val) {
  // The 6 is the number of strings that follow and must change with them, because the function
  // reads its variable arguments by that count.
  ERR_add_error_data(6, "section:", val->section, ",name:", val->name, ",value:", val->value);
}

// What the entries have given so far; whatever is left here at the end is freed.
struct PciParts {
  // Null also means "not given yet": process_pci_value uses it to refuse a second language or
  // pathlen, and r2i_pci to notice a missing language.
  ASN1_OBJECT* language = nullptr;
  ASN1_INTEGER* pathlen = nullptr;
  ASN1_OCTET_STRING* policy = nullptr;

  PciParts() = default;
  // Copying is disabled because two copies would free the same three objects.
  PciParts(const PciParts&) = delete;
  PciParts& operator=(const PciParts&) = delete;
  // Parts that r2i_pci has handed over are null by now, so only those still owned here are
  // released.
  ~PciParts() {
    ASN1_OBJECT_free(language);
    ASN1_INTEGER_free(pathlen);
    ASN1_OCTET_STRING_free(policy);
  }
};

// Appends bytes to the policy data, keeping a 0 byte after the last; without memory the data is
// emptied.
bool append_policy(ASN1_OCTET_STRING* policy, const unsigned char* data, size_t len) {
  const auto old_len = static_cast<size_t>(policy->length);
  // Keeps length + 1 within an int. Since length never grows past INT32_MAX - 1 here, the
  // subtraction cannot wrap below zero.
  if (len > static_cast<size_t>(INT32_MAX) - 1 - old_len) {
    TSRL_free(policy->data);
    policy->data = nullptr;
    policy->length = 0;
    return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  }
  // One byte more than the data, for the closing 0. With 3 bytes held and 4 added, 8 are
  // allocated, the new ones go to offsets 3 to 6, the 0 to offset 7, and length becomes 7.
  auto* grown = static_cast<unsigned char*>(TSRL_realloc(policy->data, old_len + len + 1));
  if (grown == nullptr) {
    // A failed realloc leaves the old block allocated, so it is freed here and length is reset
    // along with the pointer.
    TSRL_free(policy->data);
    policy->data = nullptr;
    policy->length = 0;
    return false;
  }
  // With len 0 the source may be null, which memcpy does not allow. The block is still allocated,
  // so an empty value gives non-null data of length 0.
  if (len != 0) std::memcpy(grown + old_len, data, len);
  grown[old_len + len] = 0;
  policy->data = grown;
  policy->length = static_cast<int>(old_len + len);
  return true;
}

// A policy file name names a file below the current directory: no device or assign part, no
// leading '/', no ".." component.
bool relative_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  // Checks one component per pass. For "a/.." the passes see "a" and then "..", which is refused;
  // names such as "a..b" or "..." pass, since only a whole component equal to ".." counts. The <=
  // lets a trailing '/' end with one empty component.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool append_file(X509V3_CTX* ctx, ASN1_OCTET_STRING* policy, const char* name) {
  // Files are read only if the caller set the flag in the context, so a null context refuses them
  // too. The name is checked before anything is opened.
  if (ctx == nullptr || !(ctx->flags & X509V3_CTX_ALLOW_POLICY_FILE) || !relative_name(name))
    return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_INVALID_PROXY_POLICY_SETTING);
  BIO* in = BIO_new_file(name, "rb");
  if (in == nullptr) return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_BIO_LIB);
  // Closes the file on every return below, including those from inside the loop.
  const auto close = tsrl::scope_exit([in] { BIO_free_all(in); });
  unsigned char buf[kFileChunk];
  size_t total = 0;
  int n = 0;
  // A read of 0 bytes is the end of the file unless the BIO asks for a retry; a negative result
  // leaves the loop and is reported after it.
  while ((n = BIO_read(in, buf, sizeof(buf))) > 0 || (n == 0 && BIO_should_retry(in))) {
    if (n == 0) continue;
    total += static_cast<size_t>(n);
    // Tested before the append, so the chunk that crosses the limit is not added. Earlier chunks
    // are already in the policy by then; the callers drop it when this returns false.
    if (total > kMaxPolicyFile)
      return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_INVALID_PROXY_POLICY_SETTING);
    if (!append_policy(policy, buf, static_cast<size_t>(n))) return false;
  }
  if (n < 0) return TSRL_FAIL(false, ERR_LIB_X509V3, ERR_R_BIO_LIB);
  // A file without any bytes counts as a failure, with no error raised here.
  return total != 0;
}

// Adds to what the policy already holds, so repeated policy entries join in order: "text:ab"
// followed by "hex:63" gives the three bytes "abc". The offsets 4 and 5 below are the lengths of
// the prefixes.
bool append_value(X509V3_CTX* ctx, ASN1_OCTET_STRING* policy, const char* value) {
  const std::string_view text(value);
  if (text.starts_with("hex:")) {
    long len = 0;
    unsigned char* bytes = TESSREL_hexstr2buf(value + 4, &len);
    if (bytes == nullptr) return false;
    const bool ok = append_policy(policy, bytes, static_cast<size_t>(len));
    // append_policy copies the bytes, so the decoded buffer is released whether or not the append
    // worked.
    TSRL_free(bytes);
    return ok;
  }
  if (text.starts_with("file:")) return append_file(ctx, policy, value + 5);
  if (text.starts_with("text:")) {
    return append_policy(policy, reinterpret_cast<const unsigned char*>(value + 5),
                         text.size() - 5);
  }
  return TSRL_FAIL(false, ERR_LIB_X509V3, X509V3_R_INCORRECT_POLICY_SYNTAX_TAG);
}

// Stores one entry in parts. Language and pathlen may be given once, while policy may repeat and
// grows. An entry with another name changes nothing and returns true.
bool process_pci_value(X509V3_CTX* ctx, const CONF_VALUE* val, PciParts& parts) {
  auto fail = [val](int reason) {
    // Reason 0 means the callee has already failed, so only the section, name and value are added
    // to the error.
    if (reason != 0) ERR_raise(ERR_LIB_X509V3, reason);
    add_entry_data(val);
    return false;
  };
  // Entries from a section arrive without the null check that r2i_pci makes on its own entries.
  const char* value = val->value != nullptr ? val->value : "";
  if (std::strcmp(val->name, "language") == 0) {
    if (parts.language != nullptr) return fail(X509V3_R_POLICY_LANGUAGE_ALREADY_DEFINED);
    if ((parts.language = OBJ_txt2obj(value, 0)) == nullptr)
      return fail(X509V3_R_INVALID_OBJECT_IDENTIFIER);
  } else if (std::strcmp(val->name, "pathlen") == 0) {
    if (parts.pathlen != nullptr) return fail(X509V3_R_POLICY_PATH_LENGTH_ALREADY_DEFINED);
    if (!X509V3_get_value_int(val, &parts.pathlen)) return fail(X509V3_R_POLICY_PATH_LENGTH);
  } else if (std::strcmp(val->name, "policy") == 0) {
    // Remembers whether this entry made the string, so that on failure it is removed and policy is
    // null again; a string from an earlier entry stays with parts.
    const bool created = parts.policy == nullptr;
    if (created && (parts.policy = ASN1_OCTET_STRING_new()) == nullptr) return fail(ERR_R_ASN1_LIB);
    if (!append_value(ctx, parts.policy, value)) {
      if (created) {
        ASN1_OCTET_STRING_free(parts.policy);
        parts.policy = nullptr;
      }
      return fail(0);
    }
  }
  return true;
}

bool process_section(X509V3_CTX* ctx, const CONF_VALUE* cnf, PciParts& parts) {
  // Skips the '@', so "@pol" looks up the section "pol".
  TESSREL_STACK* section = X509V3_get_section(ctx, cnf->name + 1);
  if (section == nullptr) {
    ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_SECTION);
    add_entry_data(cnf);
    return false;
  }
  bool ok = true;
  // A failure stops the loop through ok instead of returning, so that the section is still handed
  // back below.
  for (int i = 0; ok && i < TESSREL_sk_num(section); ++i)
    ok =
        process_pci_value(ctx, static_cast<const CONF_VALUE*>(TESSREL_sk_value(section, i)), parts);
  X509V3_section_free(ctx, section);
  return ok;
}

PROXY_CERT_INFO_EXTENSION* r2i_pci(X509V3_EXT_METHOD* /*method*/, X509V3_CTX* ctx,
                                   const char* value) {
  TESSREL_STACK* vals = X509V3_parse_list(value);
  if (vals == nullptr) return nullptr;
  const auto free_vals = tsrl::scope_exit([vals] { free_conf_values(vals); });
  PciParts parts;
  for (int i = 0; i < TESSREL_sk_num(vals); ++i) {
    const auto* cnf = static_cast<const CONF_VALUE*>(TESSREL_sk_value(vals, i));
    // An '@' entry needs no value because the section name is in its own name; other entries need
    // both.
    if (cnf->name == nullptr || (cnf->name[0] != '@' && cnf->value == nullptr)) {
      ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_PROXY_POLICY_SETTING);
      add_entry_data(cnf);
      return nullptr;
    }
    if (cnf->name[0] == '@') {
      if (!process_section(ctx, cnf, parts)) return nullptr;
    } else if (!process_pci_value(ctx, cnf, parts)) {
      add_entry_data(cnf);
      return nullptr;
    }
  }
  if (parts.language == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_NO_PROXY_CERT_POLICY_LANGUAGE_DEFINED);
  const int nid = OBJ_obj2nid(parts.language);
  // These two languages take no policy. The test waits until all entries are read, because policy
  // may come before language.
  if ((nid == NID_id_ppl_independent || nid == NID_id_ppl_inheritAll) && parts.policy != nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509V3,
                     X509V3_R_POLICY_WHEN_PROXY_LANGUAGE_REQUIRES_NO_POLICY);
  PROXY_CERT_INFO_EXTENSION* pci = PROXY_CERT_INFO_EXTENSION_new();
  if (pci == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_ASN1_LIB);
  // The new structure starts with an object in this required field, which would leak if it were
  // just overwritten.
  ASN1_OBJECT_free(pci->proxyPolicy->policyLanguage);
  // Ownership moves to pci, and the null left behind keeps the PciParts destructor from freeing
  // the same object.
  pci->proxyPolicy->policyLanguage = std::exchange(parts.language, nullptr);
  pci->proxyPolicy->policy = std::exchange(parts.policy, nullptr);
  pci->pcPathLengthConstraint = std::exchange(parts.pathlen, nullptr);
  return pci;
}

// Prints without a final newline. The "%*s" with an empty string writes indent spaces.
int i2r_pci(X509V3_EXT_METHOD* /*method*/, PROXY_CERT_INFO_EXTENSION* pci, BIO* out, int indent) {
  BIO_printf(out, "%*sPath Length Constraint: ", indent, "");
  if (pci->pcPathLengthConstraint != nullptr)
    i2a_ASN1_INTEGER(out, pci->pcPathLengthConstraint);
  else
    BIO_printf(out, "infinite");
  BIO_puts(out, "\n");
  BIO_printf(out, "%*sPolicy Language: ", indent, "");
  i2a_ASN1_OBJECT(out, pci->proxyPolicy->policyLanguage);
  // The policy line appears only when there is data. The precision limits the output to length
  // bytes, and a 0 byte inside the policy ends it sooner.
  if (const ASN1_OCTET_STRING* policy = pci->proxyPolicy->policy;
      policy != nullptr && policy->data != nullptr)
    BIO_printf(out, "\n%*sPolicy Text: %.*s", indent, "", policy->length,
               reinterpret_cast<const char*>(policy->data));
  return 1;
}

}  // namespace

extern "C" const ASN1_ITEM* PROXY_POLICY_it(void) {
  // The 2 is the number of entries in kPolicyFields and has to follow any change to that table.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,  V_ASN1_SEQUENCE, kPolicyFields, 2, nullptr,
      sizeof(PROXY_POLICY), "PROXY_POLICY"};
  return &kItem;
}

extern "C" const ASN1_ITEM* PROXY_CERT_INFO_EXTENSION_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE,
                                      V_ASN1_SEQUENCE,
                                      kPciFields,
                                      2,
                                      nullptr,
                                      sizeof(PROXY_CERT_INFO_EXTENSION),
                                      "PROXY_CERT_INFO_EXTENSION"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(PROXY_POLICY)
TSRL_ASN1_ITEM_FUNCTIONS(PROXY_CERT_INFO_EXTENSION)

constexpr X509V3_EXT_METHOD tsrl_v3_pci =
    tsrl::v3::item_method(NID_proxyCertInfo, 0, PROXY_CERT_INFO_EXTENSION_it,
                          {.i2r = tsrl::v3::i2r<i2r_pci>, .r2i = tsrl::v3::r2i<r2i_pci>});
