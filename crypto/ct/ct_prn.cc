// The text printout of SCTs and SCT lists.
#include <climits>

#include "crypto/ct/ct_local.h"
#include "internal/asn1.h"
#include "tessrel/asn1.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"

namespace {

// Prints SCTs as indented text, one labelled field after another. SCT_print writes a v1 SCT field
// by field and any other version as a raw dump, with dump and print_timestamp doing the hex and
// the time. SCT_LIST_print repeats this for a list, putting a separator between entries.
constexpr int kDumpWidth = 16;
constexpr uint64_t kMsPerDay = 86400000;

// The indent is 4 for the field plus 12 for its label, so further lines of a dump align under the
// first.
void dump(BIO* out, int indent, const unsigned char* data, size_t len) {
  BIO_hex_string(out, indent + 16, kDumpWidth, data, static_cast<int>(len));
}

// The timestamp as a GeneralizedTime with milliseconds; nothing when it cannot be formed.
void print_timestamp(BIO* out, uint64_t timestamp) {
  const uint64_t days = timestamp / kMsPerDay;
  // The days are passed on as an int, so a larger timestamp prints nothing.
  if (days > INT_MAX) return;
  ASN1_GENERALIZEDTIME* gen = ASN1_GENERALIZEDTIME_new();
  if (gen == nullptr) return;
  // For 1500000000123 the days are 17361, the seconds 9600 and the milliseconds 123, which gives
  // 20170714024000.123Z.
  const auto secs = static_cast<long>((timestamp % kMsPerDay) / 1000);
  if (ASN1_GENERALIZEDTIME_adj(gen, 0, static_cast<int>(days), secs) != nullptr &&
      ASN1_STRING_length(gen) >= 14) {
    char text[32];
    // Takes the 14 digits from year to second and puts the milliseconds in front of a new Z. The
    // text has 19 characters and fits the buffer.
    BIO_snprintf(text, sizeof text, "%.14s.%03dZ", ASN1_STRING_get0_data(gen),
                 static_cast<int>(timestamp % 1000));
    if (ASN1_GENERALIZEDTIME_set_string(gen, text)) ASN1_GENERALIZEDTIME_print(out, gen);
  }
  ASN1_GENERALIZEDTIME_free(gen);
}

}  // namespace

extern "C" void SCT_print(const SCT* sct, BIO* out, int indent, const CTLOG_STORE* logs) {
  BIO_printf(out, "%*sSigned Certificate Timestamp:", indent, "");
  BIO_printf(out, "\n%*sVersion   : ", indent + 4, "");
  if (sct->version != SCT_VERSION_V1) {
    // The raw bytes start on a line of their own, indented here for the first line of the dump.
    BIO_printf(out, "unknown\n%*s", indent + 16, "");
    dump(out, indent, sct->sct, sct->sct_len);
    return;
  }
  BIO_printf(out, "v1 (0x0)");
  if (logs != nullptr) {
    // A log missing from the store is no error: the name is left out and the id below is still
    // printed.
    if (const CTLOG* log = CTLOG_STORE_get0_log_by_id(logs, sct->log_id, sct->log_id_len))
      BIO_printf(out, "\n%*sLog       : %s", indent + 4, "", CTLOG_get0_name(log));
  }
  BIO_printf(out, "\n%*sLog ID    : ", indent + 4, "");
  dump(out, indent, sct->log_id, sct->log_id_len);
  BIO_printf(out, "\n%*sTimestamp : ", indent + 4, "");
  print_timestamp(out, sct->timestamp);
  BIO_printf(out, "\n%*sExtensions: ", indent + 4, "");
  if (sct->ext_len == 0)
    BIO_printf(out, "none");
  else
    dump(out, indent, sct->ext, sct->ext_len);
  BIO_printf(out, "\n%*sSignature : ", indent + 4, "");
  const int nid = SCT_get_signature_nid(sct);
  // An unknown pair of algorithms is shown as its two raw bytes in hex.
  if (nid == NID_undef)
    BIO_printf(out, "%02X%02X", sct->hash_alg, sct->sig_alg);
  else
    BIO_printf(out, "%s", OBJ_nid2ln(nid));
  BIO_printf(out, "\n%*s            ", indent + 4, "");
  dump(out, indent, sct->sig, sct->sig_len);
}

extern "C" void SCT_LIST_print(const TESSREL_STACK* sct_list, BIO* out, int indent,
                               const char* separator, const CTLOG_STORE* logs) {
  const int n = TESSREL_sk_num(sct_list);
  for (int i = 0; i < n; ++i) {
    SCT_print(static_cast<const SCT*>(TESSREL_sk_value(sct_list, i)), out, indent, logs);
    // The separator is left out after the last entry.
    if (i < n - 1) BIO_printf(out, "%s", separator);
  }
}
