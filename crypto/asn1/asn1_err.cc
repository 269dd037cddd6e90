// The reason texts of the ASN.1 library raised by its header, string and object code.
#include "internal/asn1.h"
#include "internal/err.h"
#include "tessrel/err.h"

namespace {

// The function part of each code is 0, so a text belongs to the library and reason alone. The row
// with code 0 ends the list and must stay last.
constexpr ERR_STRING_DATA kAsn1Reasons[] = {
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_BAD_OBJECT_HEADER), "bad object header"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_BUFFER_TOO_SMALL), "buffer too small"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_EXPECTING_AN_OBJECT), "expecting an object"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_FIRST_NUM_TOO_LARGE), "first num too large"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_HEADER_TOO_LONG), "header too long"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_INVALID_DIGIT), "invalid digit"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_INVALID_SEPARATOR), "invalid separator"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_MISSING_SECOND_NUMBER), "missing second number"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_SECOND_NUMBER_TOO_LARGE), "second number too large"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_TOO_LONG), "too long"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_INVALID_OBJECT_ENCODING), "invalid object encoding"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_TOO_LARGE), "too large"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_TOO_SMALL), "too small"},
    {ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_LENGTH_TOO_LONG), "length too long"},
    {0, nullptr},
};

}  // namespace

// The first row serves as the probe: if its text is already known, the table counts as loaded and
// isn't registered again, so repeated calls do no harm. The table is constant and has static
// storage, so it stays valid after this returns. The result is 1 in either case.
int tsrl_err_load_ASN1_strings() {
  if (ERR_reason_error_string(kAsn1Reasons[0].error) == nullptr)
    ERR_load_strings_const(kAsn1Reasons);
  return 1;
}

// The public entry point with C linkage; it shares the loading check with internal callers.
extern "C" int ERR_load_ASN1_strings(void) { return tsrl_err_load_ASN1_strings(); }
