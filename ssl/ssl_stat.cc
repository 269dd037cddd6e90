// Texts for applications: the handshake state (long and short) and an alert's level and
// description.
#include "ssl/ssl_stat.h"

#include <span>

#include "ssl/ssl_local.h"

namespace {

// Turns handshake states and alert values into constant strings. State texts are found by using
// the state number as an index, alert texts by searching for the description code. The public
// state functions first ask state_of for the state, which folds a missing connection and a failed
// handshake into one marker, and then use the bounds-checked lookups. Alert values carry the level
// above the low byte and the description in it, and each half is decoded on its own. The strings
// are static, so callers must not free them.
struct StateText {
  const char* long_text;
  const char* short_text;
};

// Indexed by handshake state number.
constexpr StateText kStates[] = {
    {"before SSL initialization", "PINIT"},
    {"SSL negotiation finished successfully", "SSLOK"},
    {"DTLS1 read hello verify request", "DRCHV"},
    {"SSLv3/TLS read server hello", "TRSH"},
    {"SSLv3/TLS read server certificate", "TRSC"},
    {"TLSv1.3 read server compressed certificate", "TRSCC"},
    {"SSLv3/TLS read certificate status", "TRCS"},
    {"SSLv3/TLS read server key exchange", "TRSKE"},
    {"SSLv3/TLS read server certificate request", "TRCR"},
    {"SSLv3/TLS read server done", "TRSD"},
    {"SSLv3/TLS read server session ticket", "TRST"},
    {"SSLv3/TLS read change cipher spec", "TRCCS"},
    {"SSLv3/TLS read finished", "TRFIN"},
    {"SSLv3/TLS write client hello", "TWCH"},
    {"SSLv3/TLS write client certificate", "TWCC"},
    {"TLSv1.3 write client compressed certificate", "TWCCC"},
    {"SSLv3/TLS write client key exchange", "TWCKE"},
    {"SSLv3/TLS write certificate verify", "TWCV"},
    {"SSLv3/TLS write change cipher spec", "TWCCS"},
    {"SSLv3/TLS write next proto", "TWNP"},
    {"SSLv3/TLS write finished", "TWFIN"},
    {"SSLv3/TLS write hello request", "TWHR"},
    {"SSLv3/TLS read client hello", "TRCH"},
    {"DTLS1 write hello verify request", "DWCHV"},
    {"SSLv3/TLS write server hello", "TWSH"},
    {"SSLv3/TLS write certificate", "TWSC"},
    {"TLSv1.3 write server compressed certificate", "TWSCC"},
    {"SSLv3/TLS write key exchange", "TWSKE"},
    {"SSLv3/TLS write certificate request", "TWCR"},
    {"SSLv3/TLS write server done", "TWSD"},
    {"SSLv3/TLS read client certificate", "TRCC"},
    {"TLSv1.3 read client compressed certificate", "TRCCC"},
    {"SSLv3/TLS read client key exchange", "TRCKE"},
    {"SSLv3/TLS read certificate verify", "TRCV"},
    {"SSLv3/TLS read next proto", "TRNP"},
    {"SSLv3/TLS read change cipher spec", "TRCCS"},
    {"SSLv3/TLS read finished", "TRFIN"},
    {"SSLv3/TLS write session ticket", "TWST"},
    {"SSLv3/TLS write certificate status", "TWCS"},
    {"SSLv3/TLS write change cipher spec", "TWCCS"},
    {"SSLv3/TLS write finished", "TWFIN"},
    {"TLSv1.3 write encrypted extensions", "TWEE"},
    {"TLSv1.3 read encrypted extensions", "TREE"},
    {"TLSv1.3 read server certificate verify", "TRSCV"},
    {"TLSv1.3 write server certificate verify", "TWSCV"},
    {"SSLv3/TLS read hello request", "TRHR"},
    {"TLSv1.3 write server key update", "TWSKU"},
    {"TLSv1.3 write client key update", "TWCKU"},
    {"TLSv1.3 read client key update", "TRCKU"},
    {"TLSv1.3 read server key update", "TRSKU"},
    {"TLSv1.3 early data", "TED"},
    {"TLSv1.3 pending early data end", "TPEDE"},
    {"TLSv1.3 write end of early data", "TWEOED"},
    // A read state, so its code begins with TR like every other read state.
    {"TLSv1.3 read end of early data", "TREOED"},
};
// Catches a row added or lost, but not two rows swapped. A row's position is its state number, so
// inserting one in the middle shifts every later text.
static_assert(std::size(kStates) == 54);

// Holds its own code because alert numbers have gaps and cannot serve as an index. The short text
// comes before the long one here, the reverse of StateText.
struct AlertText {
  int desc;
  const char* short_text;
  const char* long_text;
};

constexpr AlertText kAlerts[] = {
    {0, "CN", "close notify"},
    {10, "UM", "unexpected message"},
    {20, "BM", "bad record mac"},
    {21, "DC", "decryption failed"},
    {22, "RO", "record overflow"},
    {30, "DF", "decompression failure"},
    {40, "HF", "handshake failure"},
    {41, "NC", "no certificate"},
    {42, "BC", "bad certificate"},
    {43, "UC", "unsupported certificate"},
    {44, "CR", "certificate revoked"},
    {45, "CE", "certificate expired"},
    {46, "CU", "certificate unknown"},
    {47, "IP", "illegal parameter"},
    {48, "CA", "unknown CA"},
    {49, "AD", "access denied"},
    {50, "DE", "decode error"},
    {51, "CY", "decrypt error"},
    {60, "ER", "export restriction"},
    {70, "PV", "protocol version"},
    {71, "IS", "insufficient security"},
    {80, "IE", "internal error"},
    {90, "US", "user canceled"},
    {100, "NR", "no renegotiation"},
    {110, "UE", "unsupported extension"},
    {111, "CO", "certificate unobtainable"},
    {112, "UN", "unrecognized name"},
    {113, "BR", "bad certificate status response"},
    {114, "BH", "bad certificate hash value"},
    {115, "UP", "unknown PSK identity"},
    {120, "UK", "no application protocol"},
};

// Finds the row for the low byte of value, or null when there is none. For example 0x0228 is
// masked to 0x28, which is 40, and gives "handshake failure"; the level 2 above it is ignored.
const AlertText* find_alert(int value) {
  const int desc = value & 0xff;
  for (const AlertText& a : kAlerts)
    if (a.desc == desc) return &a;
  return nullptr;
}

}  // namespace

// Numbers outside the table get a fixed text rather than a read past the array: 53 is the last
// row, while 54 and -1 give "unknown state".
const char* ssl_state_text_long(int state) {
  if (state < 0 || state >= static_cast<int>(std::size(kStates))) return "unknown state";
  return kStates[state].long_text;
}

// Short codes are not unique: rows 12 and 36 both read "TRFIN", so a code cannot be mapped back to
// one state.
const char* ssl_state_text_short(int state) {
  if (state < 0 || state >= static_cast<int>(std::size(kStates))) return "UNKWN";
  return kStates[state].short_text;
}

namespace {

// The message flow of a connection whose handshake failed.
constexpr int kMsgFlowError = 1;

// The handshake state of an object, or -2 for no connection or a failed handshake.
int state_of(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  // The failure test looks at the message flow, not at the handshake state. -2 lies outside the
  // table, so it cannot be mistaken for a state that has a text.
  if (sc == nullptr || sc->statem.state == kMsgFlowError) return -2;
  return sc->statem.hand_state;
}

}  // namespace

extern "C" {

const char* SSL_state_string_long(const SSL* s) {
  const int state = state_of(s);
  // The marker must be tested before the lookup, which would otherwise answer "unknown state" for
  // it.
  return state == -2 ? "error" : ssl_state_text_long(state);
}

const char* SSL_state_string(const SSL* s) {
  const int state = state_of(s);
  // As in the long form, a missing connection and a failed handshake read the same to the caller.
  return state == -2 ? "SSLERR" : ssl_state_text_short(state);
}

const char* SSL_alert_type_string_long(int value) {
  // The level is what remains above the low byte: 0x0100 is a warning and 0x0228 is fatal. A bare
  // description such as 40 shifts to 0 and reads "unknown".
  switch (value >> 8) {
    case 1:
      return "warning";
    case 2:
      return "fatal";
    default:
      return "unknown";
  }
}

const char* SSL_alert_type_string(int value) {
  // Takes the level from the same bits as the long form, so the two agree on every value.
  switch (value >> 8) {
    case 1:
      return "W";
    case 2:
      return "F";
    default:
      return "U";
  }
}

const char* SSL_alert_desc_string(int value) {
  const AlertText* a = find_alert(value);
  return a ? a->short_text : "UK";
}

const char* SSL_alert_desc_string_long(int value) {
  // The level does not matter here, so a bare description works too: 40 and 0x0228 give the same
  // text. A code without a row, such as 1, gives "unknown".
  const AlertText* a = find_alert(value);
  return a ? a->long_text : "unknown";
}

}  // extern "C"
