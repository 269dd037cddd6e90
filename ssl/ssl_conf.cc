// Configuration commands: the command context, the lookup of a command by its file or
// command-line name, the switches, the handlers of the commands with values, and finishing.
#include "ssl/ssl_conf.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_local.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/decoder.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509_vfy.h"

namespace {

// Row flags of the command and name tables (the context's flags of the same bits).
constexpr unsigned kConfFlagClient = SSL_CONF_FLAG_CLIENT;
constexpr unsigned kConfFlagServer = SSL_CONF_FLAG_SERVER;
constexpr unsigned kConfFlagCertificate = SSL_CONF_FLAG_CERTIFICATE;
constexpr unsigned kConfFlagBoth = kConfFlagClient | kConfFlagServer;

// Switch and name-table row kinds: the word they change, and inversion.
constexpr unsigned kSwitchInverted = 0x1;
constexpr unsigned kSwitchOption = 0x000;
constexpr unsigned kSwitchCertFlags = 0x100;
constexpr unsigned kSwitchVerifyMode = 0x200;
// Picks the kind out of a row's flags: 0x101 & 0xF00 is 0x100, an inverted row for the certificate
// flags.
constexpr unsigned kSwitchTypeMask = 0xF00;

// Results of SSL_CONF_cmd.
constexpr int kCmdBadName = -2;
// SSL_CONF_cmd_argv hands this one on unchanged, while it turns kCmdBadName into 0.
constexpr int kCmdMissingValue = -3;

}  // namespace

// A row of the Protocol, Options and VerifyMode name tables.
struct ssl_flag_tbl {
  const char* name;
  // Compared before the text, since a list element comes as pointer and length and the next
  // element may follow it directly.
  int namelen;
  unsigned flags;
  // 64 bits wide because some option rows lie above bit 31, such as 0x800000000.
  uint64_t value;
};

namespace {

// What a command without a value changes. Its position in kSwitches must equal that of its row in
// kCommands, as the index is all that links the two.
struct Switch {
  uint64_t value;
  unsigned type;
};

using CmdHandler = int (*)(SSL_CONF_CTX* cctx, const char* value);

// One command and the two names it can be found by. A null name hides the command from that form
// of lookup.
struct ConfCmd {
  CmdHandler handler;
  const char* file_name;
  const char* cmdline_name;
  // The client, server and certificate bits here must all be set in the context, or find_cmd
  // passes the row over.
  unsigned flags;
  unsigned value_type;
};

// Takes the length from the view at compile time. The name must also end in a null byte, as a
// string literal does, because parse_list_element may hand it to strcmp.
constexpr ssl_flag_tbl row(std::string_view name, unsigned flags, uint64_t value) {
  return {name.data(), static_cast<int>(name.size()), flags, value};
}

constexpr unsigned kBothInv = kConfFlagBoth | kSwitchInverted;
// The bits switch a protocol off, so the rows are inverted: "TLSv1.2" clears 0x8000000 and
// "-TLSv1.2" sets it. "ALL" is the union of the five version bits, so "ALL,-TLSv1.3" clears
// 0x3e000000 and then sets 0x20000000. The DTLS rows share the bits of TLSv1 and TLSv1.2. A row
// with value 0 is accepted and changes nothing.
constexpr ssl_flag_tbl kProtocolTable[] = {
    row("ALL", kBothInv, 0x3e000000),     row("SSLv2", kBothInv, 0),
    row("SSLv3", kBothInv, 0x2000000),    row("TLSv1", kBothInv, 0x4000000),
    row("TLSv1.1", kBothInv, 0x10000000), row("TLSv1.2", kBothInv, 0x8000000),
    row("TLSv1.3", kBothInv, 0x20000000), row("DTLSv1", kBothInv, 0x4000000),
    row("DTLSv1.2", kBothInv, 0x8000000),
};

// Rows can overlap, so the order of a list matters: on a zero word "Bugs,EmptyFragments" sets
// 0x80000850, then clears 0x800 and leaves 0x80000050.
constexpr ssl_flag_tbl kOptionsTable[] = {
    row("SessionTicket", kBothInv, 0x4000),
    row("EmptyFragments", kBothInv, 0x800),
    row("Bugs", kConfFlagBoth, 0x80000850),
    row("Compression", kBothInv, 0x20000),
    row("ServerPreference", kConfFlagServer, 0x400000),
    row("NoResumptionOnRenegotiation", kConfFlagServer, 0x10000),
    row("DHSingle", kConfFlagServer, 0),
    row("ECDHSingle", kConfFlagServer, 0),
    row("UnsafeLegacyRenegotiation", kConfFlagBoth, 0x40000),
    row("UnsafeLegacyServerConnect", kConfFlagBoth, 0x4),
    row("ClientRenegotiation", kConfFlagBoth, 0x100),
    row("EncryptThenMac", kBothInv, 0x80000),
    row("NoRenegotiation", kConfFlagBoth, 0x40000000),
    row("AllowNoDHEKEX", kConfFlagBoth, 0x400),
    row("PreferNoDHEKEX", kConfFlagBoth, 0x800000000),
    row("PrioritizeChaCha", kConfFlagBoth, 0x200000),
    row("MiddleboxCompat", kConfFlagBoth, 0x100000),
    row("AntiReplay", kBothInv, 0x1000000),
    row("ExtendedMasterSecret", kBothInv, 0x1),
    row("CANames", kBothInv, 0x200),
    row("KTLS", kConfFlagBoth, 0x8),
    row("StrictCertCheck", kConfFlagBoth | kSwitchCertFlags, 0x1),
    row("TxCertificateCompression", kBothInv, 0x100000000),
    row("RxCertificateCompression", kBothInv, 0x200000000),
    row("KTLSTxZerocopySendfile", kConfFlagBoth, 0x400000000),
    row("IgnoreUnexpectedEOF", kConfFlagBoth, 0x80),
};

// The values share bit 0x1, so taking one away can undo another: "Request,-Require" sets 0x1, then
// clears 0x3 and ends at 0. To a context with only the client flag, "Peer" is the one visible row.
constexpr ssl_flag_tbl kVerifyTable[] = {
    row("Peer", kConfFlagClient | kSwitchVerifyMode, 0x1),
    row("Request", kConfFlagServer | kSwitchVerifyMode, 0x1),
    row("Require", kConfFlagServer | kSwitchVerifyMode, 0x3),
    row("Once", kConfFlagServer | kSwitchVerifyMode, 0x5),
    row("RequestPostHandshake", kConfFlagServer | kSwitchVerifyMode, 0x9),
    row("RequirePostHandshake", kConfFlagServer | kSwitchVerifyMode, 0xb),
};

struct VersionName {
  const char* name;
  int version;
};
// "None" maps to 0, which version_bound hands on like the other versions.
constexpr VersionName kVersionNames[] = {
    {"None", 0},
    {"SSLv3", SSL3_VERSION},
    {"TLSv1", TLS1_VERSION},
    {"TLSv1.1", TLS1_1_VERSION},
    {"TLSv1.2", TLS1_2_VERSION},
    {"TLSv1.3", TLS1_3_VERSION},
    {"DTLSv1", DTLS1_VERSION},
    {"DTLSv1.2", DTLS1_2_VERSION},
};

// Sets or clears a row's value in the word its kind names.
void apply_flag(SSL_CONF_CTX* cctx, unsigned flags, uint64_t value, bool onoff) {
  // A minus sign and an inverted row cancel out: "-Compression" comes in as false, becomes true
  // here and sets 0x20000.
  if ((flags & kSwitchInverted) != 0) onoff = !onoff;
  // The certificate and verify words take the low 32 bits; the option word below uses the full
  // value.
  const auto low = static_cast<uint32_t>(value);
  switch (flags & kSwitchTypeMask) {
    case kSwitchCertFlags:
      // A null pointer means no target is set: the name has been found in its table, but there is
      // no word to change.
      if (cctx->pcert_flags == nullptr) return;
      *cctx->pcert_flags = onoff ? (*cctx->pcert_flags | low) : (*cctx->pcert_flags & ~low);
      return;
    case kSwitchVerifyMode:
      if (cctx->pvfy_flags == nullptr) return;
      *cctx->pvfy_flags = onoff ? (*cctx->pvfy_flags | low) : (*cctx->pvfy_flags & ~low);
      return;
    case kSwitchOption:
      if (cctx->poptions == nullptr) return;
      *cctx->poptions = onoff ? (*cctx->poptions | value) : (*cctx->poptions & ~value);
      return;
    default:
      return;
  }
}

// One element of a list command; false when it names no row of the table.
int parse_list_element(const char* elem, int len, void* arg) {
  auto* cctx = static_cast<SSL_CONF_CTX*>(arg);
  if (elem == nullptr) return 0;
  bool onoff = true;
  // A len of -1 marks a whole null-terminated name, which takes no sign and must match in case. A
  // counted element may start with + or - and matches in any case.
  if (len != -1) {
    if (*elem == '+') {
      ++elem;
      --len;
    } else if (*elem == '-') {
      onoff = false;
      ++elem;
      --len;
    }
  }
  for (size_t i = 0; i < cctx->ntbl; ++i) {
    const ssl_flag_tbl& t = cctx->tbl[i];
    // One shared side is enough here, unlike in row_allowed. A context with neither the client nor
    // the server flag matches no row, so each element fails.
    if ((t.flags & kConfFlagBoth & cctx->flags) == 0) continue;
    const bool match = len == -1 ? std::strcmp(t.name, elem) == 0
                                 : t.namelen == len && TESSREL_strncasecmp(t.name, elem, len) == 0;
    if (match) {
      apply_flag(cctx, t.flags, t.value, onoff);
      return 1;
    }
  }
  return 0;
}

int parse_list(SSL_CONF_CTX* cctx, const char* value, const ssl_flag_tbl* tbl, size_t n) {
  // The callback gets a single argument, so the table travels inside the context. Nothing is
  // rolled back: flags changed by earlier elements stay when a later one names no row.
  cctx->tbl = tbl;
  cctx->ntbl = n;
  return CONF_parse_list(value, ',', 1, parse_list_element, cctx);
}

SSL_CONNECTION* target_conn(SSL_CONF_CTX* cctx) { return tsrl_ssl_connection(cctx->ssl); }

// The SSL_CTX is taken before the connection. Null means there is no target, or that the SSL
// handle has no connection behind it; callers take that as nothing to do.
CERT* target_cert(SSL_CONF_CTX* cctx) {
  if (cctx->ctx != nullptr) return cctx->ctx->cert;
  SSL_CONNECTION* sc = target_conn(cctx);
  return sc != nullptr ? sc->cert : nullptr;
}

// A connection has no library context of its own here; it is read through its SSL_CTX, as is the
// property query below.
TSRL_LIB_CTX* target_libctx(SSL_CONF_CTX* cctx) {
  if (cctx->ctx != nullptr) return cctx->ctx->libctx;
  return cctx->ssl != nullptr ? cctx->ssl->ctx->libctx : nullptr;
}
const char* target_propq(SSL_CONF_CTX* cctx) {
  if (cctx->ctx != nullptr) return cctx->ctx->propq;
  return cctx->ssl != nullptr ? cctx->ssl->ctx->propq : nullptr;
}

// The list controls: the connection when set, else the context; without either the context
// control only checks the text.
int list_ctrl(SSL_CONF_CTX* cctx, int cmd, const char* value) {
  void* arg = const_cast<char*>(value);
  const long rv = cctx->ssl != nullptr ? SSL_ctrl(cctx->ssl, cmd, 0, arg)
                                       : SSL_CTX_ctrl(cctx->ctx, cmd, 0, arg);
  return rv > 0 ? 1 : 0;
}

int cmd_sigalgs(SSL_CONF_CTX* cctx, const char* value) {
  return list_ctrl(cctx, SSL_CTRL_SET_SIGALGS_LIST, value);
}
int cmd_client_sigalgs(SSL_CONF_CTX* cctx, const char* value) {
  return list_ctrl(cctx, SSL_CTRL_SET_CLIENT_SIGALGS_LIST, value);
}
int cmd_groups(SSL_CONF_CTX* cctx, const char* value) {
  return list_ctrl(cctx, SSL_CTRL_SET_GROUPS_LIST, value);
}

int cmd_ecdhparam(SSL_CONF_CTX* cctx, const char* value) {
  // The automatic choice is the default: nothing to do.
  if ((cctx->flags & SSL_CONF_FLAG_FILE) != 0 &&
      (TESSREL_strcasecmp(value, "+automatic") == 0 || TESSREL_strcasecmp(value, "automatic") == 0))
    return 1;
  // On the command line the word must match in case, while the file form above does not care about
  // case.
  if ((cctx->flags & SSL_CONF_FLAG_CMDLINE) != 0 && std::strcmp(value, "auto") == 0) return 1;
  // A single group only.
  if (std::strchr(value, ':') != nullptr) return 0;
  void* arg = const_cast<char*>(value);
  if (cctx->ctx != nullptr) return SSL_CTX_ctrl(cctx->ctx, SSL_CTRL_SET_GROUPS_LIST, 0, arg) > 0;
  if (cctx->ssl != nullptr) return SSL_ctrl(cctx->ssl, SSL_CTRL_SET_GROUPS_LIST, 0, arg) > 0;
  // Without a target the name is accepted unchecked.
  return 1;
}

int cmd_cipher_list(SSL_CONF_CTX* cctx, const char* value) {
  // Stays 1 when no target is set, so the string then passes unchecked; cmd_ciphersuites and
  // cmd_private_key start the same way.
  int rv = 1;
  if (cctx->ctx != nullptr) rv = SSL_CTX_set_cipher_list(cctx->ctx, value);
  if (cctx->ssl != nullptr) rv = SSL_set_cipher_list(cctx->ssl, value);
  return rv > 0;
}

int cmd_ciphersuites(SSL_CONF_CTX* cctx, const char* value) {
  int rv = 1;
  if (cctx->ctx != nullptr) rv = SSL_CTX_set_ciphersuites(cctx->ctx, value);
  if (cctx->ssl != nullptr) rv = SSL_set_ciphersuites(cctx->ssl, value);
  return rv > 0;
}

int cmd_protocol(SSL_CONF_CTX* cctx, const char* value) {
  return parse_list(cctx, value, kProtocolTable, std::size(kProtocolTable));
}
int cmd_options(SSL_CONF_CTX* cctx, const char* value) {
  if (value == nullptr) return kCmdMissingValue;
  return parse_list(cctx, value, kOptionsTable, std::size(kOptionsTable));
}
int cmd_verify_mode(SSL_CONF_CTX* cctx, const char* value) {
  if (value == nullptr) return kCmdMissingValue;
  return parse_list(cctx, value, kVerifyTable, std::size(kVerifyTable));
}

// Finds the version number for a name and lets ssl_set_version_bound store it, judged against the
// version of the target's method. Without a target it fails before bound is used, which matters
// because clear_target leaves that pointer null.
int version_bound(SSL_CONF_CTX* cctx, const char* value, int* bound) {
  int method_version = 0;
  if (cctx->ctx != nullptr)
    method_version = cctx->ctx->method->version;
  else if (cctx->ssl != nullptr)
    method_version = cctx->ssl->defltmeth->version;
  else
    return 0;
  for (const VersionName& v : kVersionNames) {
    // The match is exact: "TLSv1.2" is found, "tlsv1.2" falls through to 0.
    if (std::strcmp(v.name, value) == 0)
      return ssl_set_version_bound(method_version, v.version, bound);
  }
  return 0;
}
int cmd_min_protocol(SSL_CONF_CTX* cctx, const char* value) {
  return version_bound(cctx, value, cctx->min_version);
}
int cmd_max_protocol(SSL_CONF_CTX* cctx, const char* value) {
  return version_bound(cctx, value, cctx->max_version);
}

// Loads the chain and, under SSL_CONF_FLAG_REQUIRE_PRIVATE, remembers the file name for the slot
// the certificate went into. SSL_CONF_CTX_finish later tries that file for the private key if the
// slot has none by then.
int cmd_certificate(SSL_CONF_CTX* cctx, const char* value) {
  int rv = 1;
  CERT* c = nullptr;
  if (cctx->ctx != nullptr) {
    rv = SSL_CTX_use_certificate_chain_file(cctx->ctx, value);
    c = cctx->ctx->cert;
  }
  if (cctx->ssl != nullptr) {
    SSL_CONNECTION* sc = target_conn(cctx);
    if (sc == nullptr) return 0;
    rv = SSL_use_certificate_chain_file(cctx->ssl, value);
    c = sc->cert;
  }
  if (rv > 0 && c != nullptr && (cctx->flags & SSL_CONF_FLAG_REQUIRE_PRIVATE) != 0) {
    char** pfilename = &cctx->cert_filename[ssl_cert_slot_index(c, c->key)];
    // A second certificate for the same slot replaces the remembered name, so the old copy is
    // released first.
    TSRL_free(*pfilename);
    *pfilename = TSRL_strdup(value);
    if (*pfilename == nullptr) rv = 0;
  }
  return rv > 0;
}

int cmd_private_key(SSL_CONF_CTX* cctx, const char* value) {
  // SSL_CONF_CTX_finish calls this directly, without the row check of find_cmd, so the flag is
  // tested here too.
  if ((cctx->flags & SSL_CONF_FLAG_CERTIFICATE) == 0) return kCmdBadName;
  int rv = 1;
  if (cctx->ctx != nullptr) rv = SSL_CTX_use_PrivateKey_file(cctx->ctx, value, SSL_FILETYPE_PEM);
  if (cctx->ssl != nullptr) rv = SSL_use_PrivateKey_file(cctx->ssl, value, SSL_FILETYPE_PEM);
  return rv > 0;
}

int cmd_server_info_file(SSL_CONF_CTX* cctx, const char* value) {
  // Server info can be loaded only into an SSL_CTX; for a connection, or without a target, the
  // command is accepted and does nothing.
  if (cctx->ctx == nullptr) return 1;
  return SSL_CTX_use_serverinfo_file(cctx->ctx, value) > 0;
}

enum class StoreKind { kFile, kDir, kStore };

// Shared by the six CA commands: chain picks the store, kind picks the loader. Without a
// certificate block to load into, it reports success and does not read the value.
int load_store(SSL_CONF_CTX* cctx, const char* value, bool chain, StoreKind kind) {
  CERT* c = target_cert(cctx);
  if (c == nullptr) return 1;
  X509_STORE** st = chain ? &c->chain_store : &c->verify_store;
  // The store is made on first use and then kept, so several commands add to the same one. It
  // stays in place even when the load below fails.
  if (*st == nullptr) {
    *st = X509_STORE_new();
    if (*st == nullptr) return 0;
  }
  switch (kind) {
    case StoreKind::kFile:
      return X509_STORE_load_file_ex(*st, value, target_libctx(cctx), target_propq(cctx)) > 0;
    case StoreKind::kDir:
      return X509_STORE_load_path(*st, value) > 0;
    case StoreKind::kStore:
      return X509_STORE_load_store_ex(*st, value, target_libctx(cctx), target_propq(cctx)) > 0;
  }
  return 0;
}

int cmd_chain_ca_path(SSL_CONF_CTX* cctx, const char* v) {
  return load_store(cctx, v, true, StoreKind::kDir);
}
int cmd_chain_ca_file(SSL_CONF_CTX* cctx, const char* v) {
  return load_store(cctx, v, true, StoreKind::kFile);
}
int cmd_chain_ca_store(SSL_CONF_CTX* cctx, const char* v) {
  return load_store(cctx, v, true, StoreKind::kStore);
}
int cmd_verify_ca_path(SSL_CONF_CTX* cctx, const char* v) {
  return load_store(cctx, v, false, StoreKind::kDir);
}
int cmd_verify_ca_file(SSL_CONF_CTX* cctx, const char* v) {
  return load_store(cctx, v, false, StoreKind::kFile);
}
int cmd_verify_ca_store(SSL_CONF_CTX* cctx, const char* v) {
  return load_store(cctx, v, false, StoreKind::kStore);
}

int request_names(SSL_CONF_CTX* cctx, const char* value, StoreKind kind) {
  // The list is made on first use and collects names over several commands; SSL_CONF_CTX_finish
  // hands it to the target.
  if (cctx->canames == nullptr) cctx->canames = TESSREL_sk_new_null();
  if (cctx->canames == nullptr) return 0;
  switch (kind) {
    case StoreKind::kFile:
      return SSL_add_file_cert_subjects_to_stack(cctx->canames, value);
    case StoreKind::kDir:
      return SSL_add_dir_cert_subjects_to_stack(cctx->canames, value);
    case StoreKind::kStore:
      return SSL_add_store_cert_subjects_to_stack(cctx->canames, value);
  }
  return 0;
}
int cmd_request_ca_file(SSL_CONF_CTX* cctx, const char* v) {
  return request_names(cctx, v, StoreKind::kFile);
}
int cmd_request_ca_path(SSL_CONF_CTX* cctx, const char* v) {
  return request_names(cctx, v, StoreKind::kDir);
}
int cmd_request_ca_store(SSL_CONF_CTX* cctx, const char* v) {
  return request_names(cctx, v, StoreKind::kStore);
}

int cmd_dh_parameters(SSL_CONF_CTX* cctx, const char* value) {
  // With no target the file is not even opened.
  if (cctx->ctx == nullptr && cctx->ssl == nullptr) return 1;
  BIO* in = BIO_new_file(value, "r");
  if (in == nullptr) return 0;
  auto free_in = tsrl::scope_exit([in] { BIO_free(in); });
  EVP_PKEY* dhpkey = nullptr;
  TSRL_DECODER_CTX* decoder =
      TSRL_DECODER_CTX_new_for_pkey(&dhpkey, "PEM", nullptr, "DH", EVP_PKEY_KEY_PARAMETERS,
                                    target_libctx(cctx), target_propq(cctx));
  if (decoder == nullptr) return 0;
  // The guards run in reverse order, so the decoder goes before the BIO, on each return below.
  auto free_decoder = tsrl::scope_exit([decoder] { TSRL_DECODER_CTX_free(decoder); });
  (void)ERR_set_mark();
  // A try that yields no key is repeated on what is left of the file, until a key comes out or the
  // input ends. The errors such tries leave behind are dropped at the mark set above.
  while (!TSRL_DECODER_from_bio(decoder, in) || dhpkey == nullptr) {
    if (BIO_eof(in)) break;
  }
  if (dhpkey == nullptr) {
    (void)ERR_pop_to_mark();
    return 0;
  }
  (void)ERR_pop_to_mark();
  int rv = 1;
  if (cctx->ctx != nullptr) {
    rv = SSL_CTX_set0_tmp_dh_pkey(cctx->ctx, dhpkey);
    // On success the target owns the key. Clearing the pointer keeps the free at the end from
    // releasing it and skips the connection branch; after a refusal the key is still ours and is
    // freed there.
    if (rv > 0) dhpkey = nullptr;
  }
  if (cctx->ssl != nullptr && dhpkey != nullptr) {
    rv = SSL_set0_tmp_dh_pkey(cctx->ssl, dhpkey);
    if (rv > 0) dhpkey = nullptr;
  }
  EVP_PKEY_free(dhpkey);
  return rv > 0;
}

// An unsigned number in automatic base; no sign.
bool parse_unsigned(const char* text, size_t* out) {
  // The C strtoul family takes a sign and wraps negative numbers into large positive ones, so
  // signs are refused up front.
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  unsigned long v = 0;
  // The whole text must be the number: "0x10" gives 16 through base 0, while "12k" stops at the k
  // and is refused.
  if (!TESSREL_strtoul(text, &end, 0, &v) || end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// Takes one block size or two: "512,64" gives block 512 and hs 64, while "512" uses 512 for both.
int cmd_record_padding(SSL_CONF_CTX* cctx, const char* value) {
  // The comma is overwritten to split the text, and value is const, so the work is done on a copy.
  char* copy = TSRL_strdup(value);
  if (copy == nullptr) return 0;
  auto free_copy = tsrl::scope_exit([copy] { TSRL_free(copy); });
  size_t block = 0;
  size_t hs = 0;
  char* comma = std::strchr(copy, ',');
  if (comma != nullptr) {
    *comma = '\0';
    // "512," ends right after the comma and is refused, as is ",64", whose first part is empty.
    if (comma[1] == '\0' || !parse_unsigned(comma + 1, &hs) || !parse_unsigned(copy, &block))
      return 0;
  } else {
    if (!parse_unsigned(copy, &block)) return 0;
    hs = block;
  }
  // Starts at 0, so without a target even a well-formed value fails, unlike in the cipher and key
  // commands. cmd_num_tickets does the same.
  int rv = 0;
  if (cctx->ctx != nullptr) rv = SSL_CTX_set_block_padding_ex(cctx->ctx, block, hs);
  if (cctx->ssl != nullptr) rv = SSL_set_block_padding_ex(cctx->ssl, block, hs);
  return rv;
}

int cmd_num_tickets(SSL_CONF_CTX* cctx, const char* value) {
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  // Decimal only, and the whole text must be used: "", "2x" and "-1" are refused, while "0" is
  // allowed.
  if (end == value || *end != '\0' || n < 0) return 0;
  int rv = 0;
  if (cctx->ctx != nullptr) rv = SSL_CTX_set_num_tickets(cctx->ctx, static_cast<size_t>(n));
  if (cctx->ssl != nullptr) rv = SSL_set_num_tickets(cctx->ssl, static_cast<size_t>(n));
  return rv;
}

#include "ssl/conf_commands.inc"

constexpr Switch kSwitches[] = {TSRL_SSL_CONF_SWITCHES};
constexpr ConfCmd kCommands[] = {TSRL_SSL_CONF_CMDS};
static_assert(std::size(kCommands) == 60, "the command table has 60 rows");
// SSL_CONF_cmd uses a row's index in kCommands to reach kSwitches, so the switch rows must come
// first and in the same order. The asserts check the counts alone, so a reordering has to be made
// in both lists.
static_assert(std::size(kSwitches) == 30, "the first 30 rows are the switches");

// The name after the prefix (or the command-line dash); none when the form does not match.
const char* strip_prefix(const SSL_CONF_CTX* cctx, const char* cmd) {
  if (cmd == nullptr) return nullptr;
  if (cctx->prefix != nullptr) {
    // A command that is just the prefix, or shorter, leaves no name, hence <= and not <.
    if (std::strlen(cmd) <= cctx->prefixlen) return nullptr;
    // The prefix must match in case for the command line and in any case for a file. With both
    // flags set, both tests have to pass.
    if ((cctx->flags & SSL_CONF_FLAG_CMDLINE) != 0 &&
        std::strncmp(cmd, cctx->prefix, cctx->prefixlen) != 0)
      return nullptr;
    if ((cctx->flags & SSL_CONF_FLAG_FILE) != 0 &&
        TESSREL_strncasecmp(cmd, cctx->prefix, cctx->prefixlen) != 0)
      return nullptr;
    return cmd + cctx->prefixlen;
  }
  if ((cctx->flags & SSL_CONF_FLAG_CMDLINE) != 0) {
    // Without a prefix the command line needs a dash and at least one character after it; a lone
    // "-" is no command.
    if (cmd[0] != '-' || cmd[1] == '\0') return nullptr;
    return cmd + 1;
  }
  return cmd;
}

// Every side or certificate bit that the row names must be set in the context. A row that needs
// client and server is refused when only the client flag is set; a row that needs none is open to
// all.
bool row_allowed(const SSL_CONF_CTX* cctx, const ConfCmd& t) {
  const unsigned need = t.flags & (kConfFlagClient | kConfFlagServer | kConfFlagCertificate);
  return (cctx->flags & need) == need;
}

// Scans the rows in order and returns the first match. It accepts a null name so that the result
// of strip_prefix can be passed straight in. With neither the file nor the command-line flag set,
// nothing is found.
const ConfCmd* find_cmd(const SSL_CONF_CTX* cctx, const char* name) {
  if (name == nullptr) return nullptr;
  for (const ConfCmd& t : kCommands) {
    if (!row_allowed(cctx, t)) continue;
    if ((cctx->flags & SSL_CONF_FLAG_CMDLINE) != 0 && t.cmdline_name != nullptr &&
        std::strcmp(name, t.cmdline_name) == 0)
      return &t;
    if ((cctx->flags & SSL_CONF_FLAG_FILE) != 0 && t.file_name != nullptr &&
        TESSREL_strcasecmp(name, t.file_name) == 0)
      return &t;
  }
  return nullptr;
}

// Leaves the context without words to change: apply_flag then does nothing, and no pointer into an
// earlier target remains.
void clear_target(SSL_CONF_CTX* cctx) {
  cctx->poptions = nullptr;
  cctx->pcert_flags = nullptr;
  cctx->pvfy_flags = nullptr;
  cctx->min_version = nullptr;
  cctx->max_version = nullptr;
}

}  // namespace

extern "C" {

SSL_CONF_CTX* SSL_CONF_CTX_new(void) {
  // All zero means no flags, no prefix and no target. Before a command can be found, the caller
  // has to set the file or command-line flag.
  return static_cast<SSL_CONF_CTX*>(TSRL_zalloc(sizeof(SSL_CONF_CTX)));
}

// Releases what the context owns: the remembered file names, the prefix and any CA names not yet
// handed over by finish. The SSL or SSL_CTX is only borrowed and is left alone.
void SSL_CONF_CTX_free(SSL_CONF_CTX* cctx) {
  if (cctx == nullptr) return;
  for (char* name : cctx->cert_filename) TSRL_free(name);
  TSRL_free(cctx->prefix);
  TESSREL_sk_pop_free(cctx->canames, [](void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); });
  TSRL_free(cctx);
}

unsigned int SSL_CONF_CTX_set_flags(SSL_CONF_CTX* cctx, unsigned int flags) {
  // Flags are added, never replaced; going from client to server also needs
  // SSL_CONF_CTX_clear_flags.
  cctx->flags |= flags;
  return cctx->flags;
}

unsigned int SSL_CONF_CTX_clear_flags(SSL_CONF_CTX* cctx, unsigned int flags) {
  cctx->flags &= ~flags;
  return cctx->flags;
}

int SSL_CONF_CTX_set1_prefix(SSL_CONF_CTX* cctx, const char* pre) {
  char* copy = nullptr;
  if (pre != nullptr) {
    // The copy is made before the old prefix is freed, so a failed allocation leaves the old one
    // in force, and pre may even be that old string.
    copy = TSRL_strdup(pre);
    if (copy == nullptr) return 0;
  }
  TSRL_free(cctx->prefix);
  cctx->prefix = copy;
  // Kept in step with the string, as strip_prefix compares and skips by this length. A null pre
  // removes the prefix and gives 0.
  cctx->prefixlen = copy != nullptr ? std::strlen(copy) : 0;
  return 1;
}

// Makes a connection the target and drops an earlier SSL_CTX. The pointers lead straight into the
// connection, so commands take effect at once and the connection must outlive their use. A handle
// without a connection behind it leaves no words to change.
void SSL_CONF_CTX_set_ssl(SSL_CONF_CTX* cctx, SSL* ssl) {
  cctx->ssl = ssl;
  cctx->ctx = nullptr;
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) {
    clear_target(cctx);
    return;
  }
  cctx->poptions = &sc->options;
  cctx->min_version = &sc->min_proto_version;
  cctx->max_version = &sc->max_proto_version;
  cctx->pcert_flags = &sc->cert->cert_flags;
  cctx->pvfy_flags = &sc->verify_mode;
}

// Counterpart for an SSL_CTX: it drops an earlier connection, so after either setter at most one
// target is set. A null ctx detaches the context, and later commands mostly just check their text.
void SSL_CONF_CTX_set_ssl_ctx(SSL_CONF_CTX* cctx, SSL_CTX* ctx) {
  cctx->ctx = ctx;
  cctx->ssl = nullptr;
  if (ctx == nullptr) {
    clear_target(cctx);
    return;
  }
  cctx->poptions = &ctx->options;
  cctx->min_version = &ctx->min_proto_version;
  cctx->max_version = &ctx->max_proto_version;
  cctx->pcert_flags = &ctx->cert->cert_flags;
  cctx->pvfy_flags = &ctx->verify_mode;
}

// Runs one command. The result is 2 when the value was used, 1 for a switch, which ignores value,
// kCmdBadName for an unknown name, kCmdMissingValue for a null value and 0 for a failure.
// SSL_CONF_cmd_argv relies on 1 and 2 being the number of arguments consumed.
int SSL_CONF_cmd(SSL_CONF_CTX* cctx, const char* cmd, const char* value) {
  if (cmd == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_INVALID_NULL_CMD_NAME);
  const char* name = strip_prefix(cctx, cmd);
  if (name == nullptr) return kCmdBadName;
  const ConfCmd* t = find_cmd(cctx, name);
  const bool show = (cctx->flags & SSL_CONF_FLAG_SHOW_ERRORS) != 0;
  if (t == nullptr) {
    if (show) ERR_raise_data(ERR_LIB_SSL, SSL_R_UNKNOWN_CMD_NAME, "cmd=%s", name);
    return kCmdBadName;
  }
  if (t->value_type == SSL_CONF_TYPE_NONE) {
    // The row's offset in kCommands is also its index in kSwitches; the bound check catches a row
    // of type NONE placed after the switches.
    const auto idx = static_cast<size_t>(t - kCommands);
    if (idx >= std::size(kSwitches)) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    // Without a target a known switch still counts as accepted.
    if (cctx->poptions == nullptr) return 1;
    apply_flag(cctx, kSwitches[idx].type, kSwitches[idx].value, true);
    return 1;
  }
  if (value == nullptr) return kCmdMissingValue;
  const int rv = t->handler(cctx, value);
  // Handlers differ in their positive results, so any of them becomes 2 here.
  if (rv > 0) return 2;
  if (show)
    ERR_raise_data(ERR_LIB_SSL, SSL_R_BAD_VALUE, "cmd=%s, value=%s", name,
                   value != nullptr ? value : "<EMPTY>");
  return rv == kCmdBadName ? kCmdBadName : 0;
}

int SSL_CONF_cmd_argv(SSL_CONF_CTX* cctx, int* pargc, char*** pargv) {
  // A null pargc means the array ends in a null pointer, which then marks the end in place of the
  // count.
  if (pargc != nullptr && *pargc <= 0) return 0;
  char* arg = **pargv;
  if (arg == nullptr) return 0;
  // The last argument has no value after it; null is fine for a switch and yields kCmdMissingValue
  // for a command that needs one.
  const char* value = pargc == nullptr || *pargc > 1 ? (*pargv)[1] : nullptr;
  // Forces the command-line form; the change stays in the context after the call.
  cctx->flags &= ~static_cast<unsigned>(SSL_CONF_FLAG_FILE);
  cctx->flags |= SSL_CONF_FLAG_CMDLINE;
  const int rv = SSL_CONF_cmd(cctx, arg, value);
  // Moves the caller past what was used: with *pargc at 5, a command and its value give rv 2 and
  // leave 3, a switch leaves 4.
  if (rv > 0) {
    *pargv += rv;
    if (pargc != nullptr) *pargc -= rv;
    return rv;
  }
  // An unknown name becomes 0 with nothing consumed, so the caller can treat the argument as its
  // own. A bad value therefore has to be -1.
  if (rv == kCmdBadName) return 0;
  if (rv == 0) return -1;
  return rv;
}

int SSL_CONF_cmd_value_type(SSL_CONF_CTX* cctx, const char* cmd) {
  // Goes through the same name and flag checks as SSL_CONF_cmd, so a command the context does not
  // allow is reported as unknown too.
  const ConfCmd* t = find_cmd(cctx, strip_prefix(cctx, cmd));
  return t != nullptr ? static_cast<int>(t->value_type) : SSL_CONF_TYPE_UNKNOWN;
}

// Completes the work the commands put off: it reads missing private keys and hands over the
// collected CA names. Call it after the last command, while the target is still set. A key that
// cannot be loaded returns 0 before the names are handed over, and they stay with the context.
int SSL_CONF_CTX_finish(SSL_CONF_CTX* cctx) {
  CERT* c = target_cert(cctx);
  if (c != nullptr && (cctx->flags & SSL_CONF_FLAG_REQUIRE_PRIVATE) != 0) {
    // Without SSL_CONF_FLAG_CERTIFICATE, cmd_private_key returns kCmdBadName and loads nothing;
    // the flag test at the end of the condition keeps that from counting as a failure.
    for (size_t i = 0; i < kSslPkeyNum; ++i) {
      const char* p = cctx->cert_filename[i];
      // The key is read from the certificate file when no key was given for the slot.
      if (p != nullptr && c->pkeys[i].privatekey == nullptr && cmd_private_key(cctx, p) <= 0 &&
          (cctx->flags & SSL_CONF_FLAG_CERTIFICATE) != 0)
        return 0;
    }
  }
  if (cctx->canames != nullptr) {
    if (cctx->ssl != nullptr)
      SSL_set_client_ca_names(cctx->ssl, cctx->canames);
    else if (cctx->ctx != nullptr)
      SSL_CTX_set_client_ca_names(cctx->ctx, cctx->canames);
    else
      TESSREL_sk_pop_free(cctx->canames,
                          [](void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); });
    // The list now belongs to the target or has been freed, so the pointer is cleared; otherwise
    // SSL_CONF_CTX_free would release it a second time.
    cctx->canames = nullptr;
  }
  return 1;
}

}  // extern "C"
