// Multipart/signed messages that readers could split in more than one way, each with what RFC
// 2046 section 5.1.1 makes of it: a line that only begins like the delimiter, a delimiter hidden
// behind a line longer than the reader's line buffer, transport padding after the delimiters, a
// close delimiter longer than the buffer, a header line longer than the buffer whose tail reads
// like a header, two boundary parameters and two Content-Type headers. Shared by the reader's
// tests and the comparison with an independent MIME parser.
#pragma once

#include <string>
#include <vector>

#include "tessrel/asn1.h"

namespace tsrl::test {

// DER of Digested { id-digestedData, [0] OCTET STRING "abc" } in base64.
inline constexpr char kSigB64[] = "MBIGCSqGSIb3DQEHBaAFBANhYmM=";

inline std::string sig_part(const std::string& type = "application/pkcs7-signature",
                            const std::string& body = kSigB64) {
  return "Content-Type: " + type +
         "; name=\"smime.p7s\"\n"
         "Content-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"smime.p7s\"\n\n" +
         body + "\n\n";
}

// Every line end as CR LF.
inline std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Ambiguous {
  const char* what;
  std::string msg;
  int reason;           // the reader's refusal, or 0 when it reads the message
  std::string content;  // then the clear text, as the RFC splits it (canonical CR LF)
};

inline std::vector<Ambiguous> ambiguous_messages() {
  const std::string head =
      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
      "micalg=sha-256; boundary=\"B\"\n\n";
  const std::string text = "Content-Type: text/plain\n\nsigned text";
  // A delimiter and a close delimiter that hide behind lines of 1,023 characters.
  const std::string hidden = text + "\n" + std::string(1023, 'y') + "--B\n" + sig_part() +
                             std::string(1023, 'z') + "--B--";
  const std::string two_texts = "--Z\n" + text + "\n--Z\n" + sig_part() + "--Z--\n--B\n" + text +
                                "\n--B\n" + sig_part() + "--B--\n";
  return {
      {"a line that only begins like the delimiter",
       head + "--Bx\n" + text + "\n--Bx\n" + sig_part() + "--B--x\n--B\n" +
           "Content-Type: text/plain\n\nother text\n--B\n" + sig_part() + "--B--\n",
       ASN1_R_NO_MULTIPART_BODY_FAILURE, ""},
      {"text after the delimiter's blanks",
       head + "--B \tx\n" + text + "\n--B\n" + sig_part() + "--B--\n",
       ASN1_R_NO_MULTIPART_BODY_FAILURE, ""},
      {"delimiters hidden behind long lines",
       head + "--B\n" + hidden + "\n--B\n" + sig_part() + "--B--\n", 0, crlf(hidden)},
      {"transport padding after the delimiters",
       head + "--B \t\n" + text + "\n--B  \n" + sig_part() + "--B--\t \n", 0, crlf(text)},
      {"a close delimiter at the very end",
       head + "--B\n" + text + "\n--B\n" + sig_part() + "--B--", 0, crlf(text)},
      // The line buffer cuts it before its line end: it would have to end the input.
      {"a close delimiter longer than the line buffer, text after it",
       head + "--B\n" + text + "\n--B\n" + sig_part() + "--B--" + std::string(1100, ' ') +
           "\nAn epilogue.\n",
       ASN1_R_NO_MULTIPART_BODY_FAILURE, ""},
      {"the tail of a long header line reads like a header",
       "Subject: " + std::string(1023 - 9, 'a') + head + "--B\n" + text + "\n--B\n" + sig_part() +
           "--B--\n",
       ASN1_R_NO_CONTENT_TYPE, ""},
      {"two boundary parameters",
       "Content-Type: multipart/signed; boundary=\"Z\"; boundary=\"B\"\n\n" + two_texts,
       ASN1_R_NO_MULTIPART_BOUNDARY, ""},
      {"two boundary parameters, the other order",
       "Content-Type: multipart/signed; boundary=\"B\"; boundary=\"Z\"\n\n" + two_texts,
       ASN1_R_NO_MULTIPART_BOUNDARY, ""},
      {"two Content-Type headers",
       "Content-Type: multipart/signed; boundary=\"B\"\nContent-Type: application/pkcs7-mime\n\n" +
           two_texts,
       ASN1_R_NO_CONTENT_TYPE, ""},
      {"two Content-Type headers in the signature part",
       head + "--B\n" + text + "\n--B\nContent-Type: application/pgp-signature\n" + sig_part() +
           "--B--\n",
       ASN1_R_NO_SIG_CONTENT_TYPE, ""},
  };
}

}  // namespace tsrl::test
