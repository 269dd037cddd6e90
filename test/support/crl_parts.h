// DER pieces the revocation-list suites build by hand: elements of a tag, the encodings of
// names and lists, and extensions made from their value bytes.
#pragma once

#include <string>

#include "internal/x509.h"
#include "tessrel/x509.h"

namespace tsrl::test {

// One DER element: the tag, the shortest length form and the contents.
std::string tlv(unsigned char tag, const std::string& content);

std::string name_der(const X509_NAME* nm);
std::string crl_der(const X509_CRL* crl);

// An extension of nid holding value as it stands.
X509_EXTENSION* make_ext(int nid, bool critical, const std::string& value);
// Appends ext to the stack, making the stack on first use.
void push_ext(TESSREL_STACK** exts, X509_EXTENSION* ext);

}  // namespace tsrl::test
