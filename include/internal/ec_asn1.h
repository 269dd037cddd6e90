// The in-memory forms of the EC parameter and private-key structures (X9.62, RFC 5480, RFC 5915)
// and their item descriptors, for the EC module and its tests.
#pragma once

#include <cstdint>

#include "tessrel/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/ec_asn1.h"

struct X9_62_PENTANOMIAL {
  int32_t k1;
  int32_t k2;
  int32_t k3;
};

struct X9_62_CHARACTERISTIC_TWO {
  int32_t m;
  ASN1_OBJECT* type;  // the basis type
  union {
    char* ptr;
    ASN1_NULL* onBasis;
    ASN1_INTEGER* tpBasis;
    X9_62_PENTANOMIAL* ppBasis;
    ASN1_TYPE* other;
  } p;
};

struct X9_62_FIELDID {
  ASN1_OBJECT* fieldType;
  union {
    char* ptr;
    ASN1_INTEGER* prime;
    X9_62_CHARACTERISTIC_TWO* char_two;
    ASN1_TYPE* other;
  } p;
};

struct X9_62_CURVE {
  ASN1_OCTET_STRING* a;
  ASN1_OCTET_STRING* b;
  ASN1_BIT_STRING* seed;  // optional
};

struct ec_parameters_st {
  int32_t version;
  X9_62_FIELDID* fieldID;
  X9_62_CURVE* curve;
  ASN1_OCTET_STRING* base;  // the generator, encoded
  ASN1_INTEGER* order;
  ASN1_INTEGER* cofactor;  // optional
};

// The CHOICE's selectors.
inline constexpr int32_t kEcPkNamedCurve = 0;
inline constexpr int32_t kEcPkParameters = 1;
inline constexpr int32_t kEcPkImplicitlyCA = 2;

struct ecpk_parameters_st {
  int32_t type;
  union {
    ASN1_OBJECT* named_curve;
    ECPARAMETERS* parameters;
    ASN1_NULL* implicitlyCA;
  } value;
};

struct EC_PRIVATEKEY {
  int32_t version;
  ASN1_OCTET_STRING* privateKey;
  ECPKPARAMETERS* parameters;  // [0] EXPLICIT, optional
  ASN1_BIT_STRING* publicKey;  // [1] EXPLICIT, optional
};

// The two type-selection tables (by basis type and by field type), as the codec reaches them.
const ASN1_ITEM* tsrl_x9_62_char_two_adb(void);
const ASN1_ITEM* tsrl_x9_62_fieldid_adb(void);

extern "C" {
const ASN1_ITEM* X9_62_PENTANOMIAL_it(void);
const ASN1_ITEM* X9_62_CHARACTERISTIC_TWO_it(void);
const ASN1_ITEM* X9_62_FIELDID_it(void);
const ASN1_ITEM* X9_62_CURVE_it(void);
const ASN1_ITEM* EC_PRIVATEKEY_it(void);

X9_62_PENTANOMIAL* X9_62_PENTANOMIAL_new(void);
void X9_62_PENTANOMIAL_free(X9_62_PENTANOMIAL* a);
X9_62_CHARACTERISTIC_TWO* X9_62_CHARACTERISTIC_TWO_new(void);
void X9_62_CHARACTERISTIC_TWO_free(X9_62_CHARACTERISTIC_TWO* a);
EC_PRIVATEKEY* EC_PRIVATEKEY_new(void);
void EC_PRIVATEKEY_free(EC_PRIVATEKEY* a);
EC_PRIVATEKEY* d2i_EC_PRIVATEKEY(EC_PRIVATEKEY** a, const unsigned char** in, long len);
int i2d_EC_PRIVATEKEY(const EC_PRIVATEKEY* a, unsigned char** out);
ECPKPARAMETERS* d2i_ECPKPARAMETERS(ECPKPARAMETERS** a, const unsigned char** in, long len);
int i2d_ECPKPARAMETERS(const ECPKPARAMETERS* a, unsigned char** out);
}
