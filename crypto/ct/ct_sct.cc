// The signed certificate timestamp: its fields, setters and getters, and its completeness.
#include "crypto/ct/ct_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "tessrel/object_ids.h"

namespace {

// Manages the lifetime and contents of an SCT object. The set0 setters take over the caller's
// buffer and the set1 setters store a copy; each kind goes through one helper that frees the old
// bytes first. A successful setter also resets validation_status, because a verdict reached for
// the old fields says nothing about the new ones. The signature algorithm is held as a hash byte
// and a signature byte, which the NID setter and getter translate to and from a NID. The
// completeness checks at the end build on that getter, so they depend on the version as well as on
// the signature bytes.
constexpr unsigned char kHashSha256 = 4;
constexpr unsigned char kSigRsa = 1;
constexpr unsigned char kSigEcdsa = 3;

// Replaces an owned buffer with a copy of the bytes (none for null or length 0).
int set1_buffer(unsigned char*& field, size_t& field_len, const unsigned char* data, size_t len) {
  // The old bytes go before the copy is made, so a failed copy leaves the field null with length
  // 0, not with its former value.
  TSRL_free(field);
  field = nullptr;
  field_len = 0;
  if (data == nullptr || len == 0) return 1;
  field = static_cast<unsigned char*>(TSRL_memdup(data, len));
  if (field == nullptr) return 0;
  field_len = len;
  return 1;
}

// Stores the pointer itself, so the object owns the buffer from here on and later releases it with
// TSRL_free.
void set0_buffer(unsigned char*& field, size_t& field_len, unsigned char* data, size_t len) {
  TSRL_free(field);
  field = data;
  field_len = len;
}

}  // namespace

extern "C" SCT* SCT_new() {
  // Zero filling leaves the buffer pointers null and the lengths 0, so SCT_free can take the
  // object at any stage of being filled in.
  auto* sct = static_cast<SCT*>(TSRL_zalloc(sizeof(SCT)));
  if (sct == nullptr) return nullptr;
  sct->version = SCT_VERSION_NOT_SET;
  sct->entry_type = CT_LOG_ENTRY_TYPE_NOT_SET;
  return sct;
}

extern "C" void SCT_free(SCT* sct) {
  if (sct == nullptr) return;
  TSRL_free(sct->log_id);
  TSRL_free(sct->ext);
  TSRL_free(sct->sig);
  TSRL_free(sct->sct);
  TSRL_free(sct);
}

// Frees the elements as well as the stack, so no SCT taken from the list may be used afterwards.
extern "C" void SCT_LIST_free(TESSREL_STACK* a) {
  TESSREL_sk_pop_free(a, tsrl::sk_free_as<SCT, SCT_free>);
}

extern "C" int SCT_set_version(SCT* sct, sct_version_t version) {
  // A rejected version returns before anything is written: the old version and the old verdict
  // both stay.
  if (version != SCT_VERSION_V1) return TSRL_FAIL(0, ERR_LIB_CT, CT_R_UNSUPPORTED_VERSION);
  sct->version = version;
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
  return 1;
}

extern "C" int SCT_set_log_entry_type(SCT* sct, ct_log_entry_type_t entry_type) {
  // The reset comes before the check, so even a rejected entry type discards an earlier verdict.
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
  if (entry_type != CT_LOG_ENTRY_TYPE_X509 && entry_type != CT_LOG_ENTRY_TYPE_PRECERT)
    return TSRL_FAIL(0, ERR_LIB_CT, CT_R_UNSUPPORTED_ENTRY_TYPE);
  sct->entry_type = entry_type;
  return 1;
}

extern "C" int SCT_set0_log_id(SCT* sct, unsigned char* log_id, size_t log_id_len) {
  // The length is checked only once the version is V1; set the version first to have it enforced.
  // On this failure the object has not taken the buffer, which still belongs to the caller.
  if (sct->version == SCT_VERSION_V1 && log_id_len != CT_V1_HASHLEN)
    return TSRL_FAIL(0, ERR_LIB_CT, CT_R_INVALID_LOG_ID_LENGTH);
  set0_buffer(sct->log_id, sct->log_id_len, log_id, log_id_len);
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
  return 1;
}

extern "C" int SCT_set1_log_id(SCT* sct, const unsigned char* log_id, size_t log_id_len) {
  if (sct->version == SCT_VERSION_V1 && log_id_len != CT_V1_HASHLEN)
    return TSRL_FAIL(0, ERR_LIB_CT, CT_R_INVALID_LOG_ID_LENGTH);
  // Reset before the copy, because a failed copy has already emptied the field and the old verdict
  // no longer fits.
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
  return set1_buffer(sct->log_id, sct->log_id_len, log_id, log_id_len);
}

extern "C" void SCT_set_timestamp(SCT* sct, uint64_t timestamp) {
  sct->timestamp = timestamp;
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
}

// Stores the pair of algorithm bytes for the NID; an unknown NID leaves both bytes and the verdict
// as they were. The version is not touched, so SCT_get_signature_nid still answers NID_undef until
// the version is V1.
extern "C" int SCT_set_signature_nid(SCT* sct, int nid) {
  switch (nid) {
    case NID_sha256WithRSAEncryption:
      sct->hash_alg = kHashSha256;
      sct->sig_alg = kSigRsa;
      break;
    case NID_ecdsa_with_SHA256:
      sct->hash_alg = kHashSha256;
      sct->sig_alg = kSigEcdsa;
      break;
    default:
      return TSRL_FAIL(0, ERR_LIB_CT, CT_R_UNRECOGNIZED_SIGNATURE_NID);
  }
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
  return 1;
}

extern "C" void SCT_set0_extensions(SCT* sct, unsigned char* ext, size_t ext_len) {
  set0_buffer(sct->ext, sct->ext_len, ext, ext_len);
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
}

extern "C" int SCT_set1_extensions(SCT* sct, const unsigned char* ext, size_t ext_len) {
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
  return set1_buffer(sct->ext, sct->ext_len, ext, ext_len);
}

extern "C" void SCT_set0_signature(SCT* sct, unsigned char* sig, size_t sig_len) {
  set0_buffer(sct->sig, sct->sig_len, sig, sig_len);
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
}

extern "C" int SCT_set1_signature(SCT* sct, const unsigned char* sig, size_t sig_len) {
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
  return set1_buffer(sct->sig, sct->sig_len, sig, sig_len);
}

// The source also decides the entry type, and with it which encoding the signature is checked
// over: an SCT from a TLS extension or OCSP response covers the certificate, one embedded in a
// certificate covers the precertificate.
extern "C" int SCT_set_source(SCT* sct, sct_source_t source) {
  sct->source = source;
  sct->validation_status = SCT_VALIDATION_STATUS_NOT_SET;
  switch (source) {
    case SCT_SOURCE_TLS_EXTENSION:
    case SCT_SOURCE_OCSP_STAPLED_RESPONSE:
      return SCT_set_log_entry_type(sct, CT_LOG_ENTRY_TYPE_X509);
    case SCT_SOURCE_X509V3_EXTENSION:
      return SCT_set_log_entry_type(sct, CT_LOG_ENTRY_TYPE_PRECERT);
    default:
      // For other sources the entry type keeps its earlier value.
      return 1;
  }
}

extern "C" sct_version_t SCT_get_version(const SCT* sct) { return sct->version; }
extern "C" ct_log_entry_type_t SCT_get_log_entry_type(const SCT* sct) { return sct->entry_type; }
extern "C" uint64_t SCT_get_timestamp(const SCT* sct) { return sct->timestamp; }
extern "C" sct_source_t SCT_get_source(const SCT* sct) { return sct->source; }
extern "C" sct_validation_status_t SCT_get_validation_status(const SCT* sct) {
  return sct->validation_status;
}

// Hands out the internal pointer, not a copy: the SCT still owns it, and the next log ID setter or
// SCT_free ends its life.
extern "C" size_t SCT_get0_log_id(const SCT* sct, unsigned char** log_id) {
  *log_id = sct->log_id;
  return sct->log_id_len;
}
extern "C" size_t SCT_get0_extensions(const SCT* sct, unsigned char** ext) {
  *ext = sct->ext;
  return sct->ext_len;
}
extern "C" size_t SCT_get0_signature(const SCT* sct, unsigned char** sig) {
  *sig = sct->sig;
  return sct->sig_len;
}

// Maps the stored bytes back to a NID: hash 4 with signature 3 gives NID_ecdsa_with_SHA256, while
// any other hash, or a version other than V1, gives NID_undef.
extern "C" int SCT_get_signature_nid(const SCT* sct) {
  if (sct->version != SCT_VERSION_V1 || sct->hash_alg != kHashSha256) return NID_undef;
  if (sct->sig_alg == kSigRsa) return NID_sha256WithRSAEncryption;
  if (sct->sig_alg == kSigEcdsa) return NID_ecdsa_with_SHA256;
  return NID_undef;
}

extern "C" const char* SCT_validation_status_string(const SCT* sct) {
  switch (sct->validation_status) {
    case SCT_VALIDATION_STATUS_NOT_SET:
      return "not set";
    case SCT_VALIDATION_STATUS_UNKNOWN_LOG:
      return "unknown log";
    case SCT_VALIDATION_STATUS_VALID:
      return "valid";
    case SCT_VALIDATION_STATUS_INVALID:
      return "invalid";
    case SCT_VALIDATION_STATUS_UNVERIFIED:
      return "unverified";
    case SCT_VALIDATION_STATUS_UNKNOWN_VERSION:
      return "unknown version";
  }
  // Reached only for a value that matches no case above.
  return "unknown status";
}

int SCT_signature_is_complete(const SCT* sct) {
  return SCT_get_signature_nid(sct) != NID_undef && sct->sig != nullptr && sct->sig_len > 0;
}

int SCT_is_complete(const SCT* sct) {
  switch (sct->version) {
    case SCT_VERSION_NOT_SET:
      return 0;
    case SCT_VERSION_V1:
      return sct->log_id != nullptr && SCT_signature_is_complete(sct);
  }
  // For any other version the fields cannot be judged, so having the raw encoding is enough.
  return sct->sct != nullptr;
}
