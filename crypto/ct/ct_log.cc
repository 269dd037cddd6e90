// Known logs, stores of them, and the log-list file that fills a store.
#include <cstring>

#include "crypto/ct/ct_local.h"
#include "internal/err_raise.h"
#include "internal/info.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "tessrel/conf.h"
#include "tessrel/x509.h"

namespace {

// Creates log records, keeps them in a store and fills the store from a configuration file. Each
// log is identified by a hash of its public key, computed once on creation and used for lookup.
// CTLOG_STORE_load_file reads the list of enabled names and has load_log run for each, which
// builds a log from the section of that name and pushes it onto the store. The store owns its
// logs, and the pointers that lookups return are borrowed from it.
constexpr char kDefaultLogListFile[] = "Varkel:ct_log_list.cnf";

// The log id: SHA-256 of the key's DER SubjectPublicKeyInfo.
int compute_log_id(CTLOG* log) {
  unsigned char* der = nullptr;
  const int derlen = i2d_PUBKEY(log->public_key, &der);
  if (derlen <= 0) return TSRL_FAIL(0, ERR_LIB_CT, CT_R_LOG_KEY_INVALID);
  auto free_der = tsrl::scope_exit([&] { TSRL_free(der); });
  EVP_MD* sha256 = EVP_MD_fetch(log->libctx, "SHA2-256", log->propq);
  if (sha256 == nullptr) return TSRL_FAIL(0, ERR_LIB_CT, ERR_R_EVP_LIB);
  unsigned int len = 0;
  // The digest is written straight into the record, whose array has exactly the 32 bytes of a
  // SHA-256 value.
  const int ok = EVP_Digest(der, static_cast<size_t>(derlen), log->log_id, &len, sha256, nullptr);
  EVP_MD_free(sha256);
  return ok;
}

// State passed through the void pointer of CONF_parse_list. The store and conf are borrowed; the
// counter lets the load fail at the end without stopping at the first bad log.
struct LoadingRecord {
  CTLOG_STORE* store;
  CONF* conf;
  size_t invalid_log_entries;
};

// One name of "enabled_logs": 1 to go on (also after an invalid log), -1 to stop.
int load_log(const char* elem, int len, void* arg) {
  auto* load = static_cast<LoadingRecord*>(arg);
  if (elem == nullptr || len == 0) return 1;  // an empty name is skipped
  // The list parser gives a slice of the whole value with a length, while the section lookup needs
  // a terminated string.
  char* name = TSRL_strndup(elem, static_cast<size_t>(len));
  if (name == nullptr) return -1;
  auto free_name = tsrl::scope_exit([&] { TSRL_free(name); });

  CTLOG* log = nullptr;
  const char* description = NCONF_get_string(load->conf, name, "description");
  if (description == nullptr) {
    ERR_raise(ERR_LIB_CT, CT_R_LOG_CONF_MISSING_DESCRIPTION);
  } else if (const char* key = NCONF_get_string(load->conf, name, "key"); key == nullptr) {
    ERR_raise(ERR_LIB_CT, CT_R_LOG_CONF_MISSING_KEY);
  } else if (!CTLOG_new_from_base64_ex(&log, key, description, load->store->libctx,
                                       load->store->propq)) {
    log = nullptr;
  }
  // Going on after a bad log lets the error queue name the trouble of each bad entry in one run.
  // The count makes CTLOG_STORE_load_file return 0 in the end.
  if (log == nullptr) {
    ++load->invalid_log_entries;
    return 1;
  }
  // The store takes the log over only if the push succeeds; otherwise it is freed here.
  if (tsrl::sk_push(load->store->logs, log) <= 0) {
    CTLOG_free(log);
    return TSRL_FAIL(-1, ERR_LIB_CT, ERR_R_CRYPTO_LIB);
  }
  return 1;
}

}  // namespace

// On success the log owns public_key and CTLOG_free releases it; name and propq are copied.
extern "C" CTLOG* CTLOG_new_ex(EVP_PKEY* public_key, const char* name, TSRL_LIB_CTX* libctx,
                               const char* propq) {
  auto* log = static_cast<CTLOG*>(TSRL_zalloc(sizeof(CTLOG)));
  if (log == nullptr) return nullptr;
  log->libctx = libctx;
  // Frees what has been set so far, which works at each step because the record starts zeroed. The
  // key is left out on purpose: releasing it here as well as in the caller would free it twice.
  auto drop = tsrl::scope_exit([&] {
    TSRL_free(log->propq);
    TSRL_free(log->name);
    TSRL_free(log);
  });
  if (propq != nullptr) {
    log->propq = TSRL_strdup(propq);
    if (log->propq == nullptr) return nullptr;
  }
  log->name = TSRL_strdup(name);
  if (log->name == nullptr) return nullptr;
  // The key, libctx and propq must be in place before compute_log_id, which reads all three from
  // the record.
  log->public_key = public_key;
  if (!compute_log_id(log)) return nullptr;  // the key stays with the caller
  drop.release();
  return log;
}

extern "C" CTLOG* CTLOG_new(EVP_PKEY* public_key, const char* name) {
  return CTLOG_new_ex(public_key, name, nullptr, nullptr);
}

// Also releases the key, so a caller that wants to go on using it needs a reference of its own.
extern "C" void CTLOG_free(CTLOG* log) {
  if (log == nullptr) return;
  TSRL_free(log->name);
  EVP_PKEY_free(log->public_key);
  TSRL_free(log->propq);
  TSRL_free(log);
}

extern "C" const char* CTLOG_get0_name(const CTLOG* log) { return log->name; }

extern "C" void CTLOG_get0_log_id(const CTLOG* log, const uint8_t** log_id, size_t* log_id_len) {
  *log_id = log->log_id;
  *log_id_len = CT_V1_HASHLEN;
}

extern "C" EVP_PKEY* CTLOG_get0_public_key(const CTLOG* log) { return log->public_key; }

extern "C" CTLOG_STORE* CTLOG_STORE_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  auto* store = static_cast<CTLOG_STORE*>(TSRL_zalloc(sizeof(CTLOG_STORE)));
  if (store == nullptr) return nullptr;
  store->libctx = libctx;
  if (propq != nullptr) {
    store->propq = TSRL_strdup(propq);
    if (store->propq == nullptr) {
      TSRL_free(store);
      return nullptr;
    }
  }
  store->logs = tsrl::sk_new_null<CTLOG>();
  if (store->logs == nullptr) {
    TSRL_free(store->propq);
    TSRL_free(store);
    return TSRL_FAIL(nullptr, ERR_LIB_CT, ERR_R_CRYPTO_LIB);
  }
  return store;
}

extern "C" CTLOG_STORE* CTLOG_STORE_new() { return CTLOG_STORE_new_ex(nullptr, nullptr); }

// Frees the logs with the store; pointers got from CTLOG_STORE_get0_log_by_id are invalid
// afterwards.
extern "C" void CTLOG_STORE_free(CTLOG_STORE* store) {
  if (store == nullptr) return;
  TSRL_free(store->propq);
  tsrl::sk_pop_free(store->logs, tsrl::sk_free_as<CTLOG, CTLOG_free>);
  TSRL_free(store);
}

// A linear search in the order the logs were added, so the first match wins. Null means that no
// log matches.
extern "C" const CTLOG* CTLOG_STORE_get0_log_by_id(const CTLOG_STORE* store, const uint8_t* log_id,
                                                   size_t log_id_len) {
  // An id longer than ours matches nothing: never compare past the 32 bytes.
  if (log_id_len > CT_V1_HASHLEN) return nullptr;
  const int n = tsrl::sk_num(store->logs);
  for (int i = 0; i < n; ++i) {
    const CTLOG* log = tsrl::sk_value(store->logs, i);
    if (log_id_len == 0 || memcmp(log->log_id, log_id, log_id_len) == 0) return log;
  }
  return nullptr;
}

// Returns 1 only if every listed log was loaded. After a failure the logs that were valid stay in
// the store, since nothing is taken back.
extern "C" int CTLOG_STORE_load_file(CTLOG_STORE* store, const char* file) {
  LoadingRecord load{store, NCONF_new(nullptr), 0};
  if (load.conf == nullptr) return 0;
  // The configuration can go at the end because each log holds its own copy of the description and
  // its decoded key.
  auto free_conf = tsrl::scope_exit([&] { NCONF_free(load.conf); });
  if (NCONF_load(load.conf, file, nullptr) <= 0)
    return TSRL_FAIL(0, ERR_LIB_CT, CT_R_LOG_CONF_INVALID);
  const char* enabled = NCONF_get_string(load.conf, nullptr, "enabled_logs");
  if (enabled == nullptr) return TSRL_FAIL(0, ERR_LIB_CT, CT_R_LOG_CONF_INVALID);
  // The parser result covers a stop by load_log, the counter the entries it passed over; both must
  // be checked.
  if (CONF_parse_list(enabled, ',', 1, load_log, &load) <= 0 || load.invalid_log_entries > 0)
    return TSRL_FAIL(0, ERR_LIB_CT, CT_R_LOG_CONF_INVALID);
  return 1;
}

// The CTLOG_FILE environment variable takes precedence over the built-in path.
extern "C" int CTLOG_STORE_load_default_file(CTLOG_STORE* store) {
  const char* file = tsrl_safe_getenv("CTLOG_FILE");
  if (file == nullptr) file = kDefaultLogListFile;
  return CTLOG_STORE_load_file(store, file);
}
