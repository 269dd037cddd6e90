// Decoding and encoding a 1.5 KB certificate (made by certtool at start-up) through items that
// describe RFC 5280's structures, and as a tree of SEQUENCE OF ANY values, per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "support/bench_opener.h"
#include "tessrel/stack.h"

namespace tsrl::bench_asn1 {

struct AlgId {
  ASN1_OBJECT* algorithm;
  ASN1_TYPE* parameters;
};
struct Atv {
  ASN1_OBJECT* type;
  ASN1_TYPE* value;
};
struct Validity {
  ASN1_STRING* not_before;
  ASN1_STRING* not_after;
};
struct Spki {
  AlgId* algorithm;
  ASN1_BIT_STRING* key;
};
struct Extension {
  ASN1_OBJECT* id;
  ASN1_BOOLEAN critical;
  ASN1_OCTET_STRING* value;
};
struct Tbs {
  ASN1_INTEGER* version;
  ASN1_INTEGER* serial;
  AlgId* signature;
  TESSREL_STACK* issuer;  // SEQUENCE OF RDN, an RDN a SET OF Atv
  Validity* validity;
  TESSREL_STACK* subject;
  Spki* spki;
  ASN1_BIT_STRING* issuer_uid;
  ASN1_BIT_STRING* subject_uid;
  TESSREL_STACK* extensions;
  ASN1_ENCODING enc;
};
struct Certificate {
  Tbs* tbs;
  AlgId* algorithm;
  ASN1_BIT_STRING* signature;
};
struct Attribute {
  ASN1_OBJECT* type;
  TESSREL_STACK* values;
};
struct RequestInfo {
  ASN1_INTEGER* version;
  TESSREL_STACK* subject;
  Spki* spki;
  TESSREL_STACK* attributes;
};
struct Request {
  RequestInfo* info;
  AlgId* algorithm;
  ASN1_BIT_STRING* signature;
};
struct RsaKey {
  uint32_t version;
  BIGNUM* n;
  BIGNUM* e;
  BIGNUM* d;
  BIGNUM* p;
  BIGNUM* q;
  BIGNUM* dp;
  BIGNUM* dq;
  BIGNUM* qinv;
};
struct EcKey {
  long version;
  ASN1_OCTET_STRING* key;
  ASN1_OBJECT* curve;
  ASN1_BIT_STRING* pub;
};
// The pyasn1 record: SEQUENCE { num INTEGER, flag BOOLEAN DEFAULT FALSE, octets OCTET STRING
// OPTIONAL, name [0] EXPLICIT UTF8String OPTIONAL, ints [1] IMPLICIT SET OF INTEGER OPTIONAL,
// seq SEQUENCE OF INTEGER, label IA5String }
struct BerRecord {
  ASN1_INTEGER* num;
  ASN1_BOOLEAN flag;
  ASN1_OCTET_STRING* octets;
  ASN1_UTF8STRING* name;
  TESSREL_STACK* ints;
  TESSREL_STACK* seq;
  ASN1_IA5STRING* label;
};

const ASN1_ITEM* Certificate_it();
const ASN1_ITEM* Tbs_it();
const ASN1_ITEM* Request_it();
const ASN1_ITEM* RsaKey_it();
const ASN1_ITEM* EcKey_it();
const ASN1_ITEM* BerRecord_it();
const ASN1_ITEM* IntegerSet_it();
const ASN1_ITEM* OctetSet_it();

namespace {

#define FIELD(flags, tag, type, member, name, item) \
  { flags, tag, offsetof(type, member), name, item }

const ASN1_ITEM* AlgId_it();
const ASN1_ITEM* Atv_it();
const ASN1_ITEM* Rdn_it();
const ASN1_ITEM* Name_it();
const ASN1_ITEM* Validity_it();
const ASN1_ITEM* Time_it();
const ASN1_ITEM* Spki_it();
const ASN1_ITEM* Extension_it();
const ASN1_ITEM* Attribute_it();
const ASN1_ITEM* RequestInfo_it();

constexpr ASN1_TEMPLATE kAlgId[] = {
    FIELD(0, 0, AlgId, algorithm, "algorithm", ASN1_OBJECT_it),
    FIELD(ASN1_TFLG_OPTIONAL, 0, AlgId, parameters, "parameters", ASN1_ANY_it)};
constexpr ASN1_TEMPLATE kAtv[] = {FIELD(0, 0, Atv, type, "type", ASN1_OBJECT_it),
                                  FIELD(0, 0, Atv, value, "value", ASN1_ANY_it)};
constexpr ASN1_TEMPLATE kRdn = {ASN1_TFLG_SET_OF, 0, 0, "RDN", Atv_it};
constexpr ASN1_TEMPLATE kName = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "Name", Rdn_it};
constexpr ASN1_TEMPLATE kValidity[] = {FIELD(0, 0, Validity, not_before, "notBefore", Time_it),
                                       FIELD(0, 0, Validity, not_after, "notAfter", Time_it)};
constexpr ASN1_TEMPLATE kSpki[] = {FIELD(0, 0, Spki, algorithm, "algorithm", AlgId_it),
                                   FIELD(0, 0, Spki, key, "subjectPublicKey", ASN1_BIT_STRING_it)};
constexpr ASN1_TEMPLATE kExtension[] = {
    FIELD(0, 0, Extension, id, "extnID", ASN1_OBJECT_it),
    FIELD(ASN1_TFLG_OPTIONAL, 0, Extension, critical, "critical", ASN1_FBOOLEAN_it),
    FIELD(0, 0, Extension, value, "extnValue", ASN1_OCTET_STRING_it)};
constexpr ASN1_TEMPLATE kTbs[] = {
    FIELD(ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, Tbs, version, "version", ASN1_INTEGER_it),
    FIELD(0, 0, Tbs, serial, "serialNumber", ASN1_INTEGER_it),
    FIELD(0, 0, Tbs, signature, "signature", AlgId_it),
    FIELD(0, 0, Tbs, issuer, "issuer", Name_it),
    FIELD(0, 0, Tbs, validity, "validity", Validity_it),
    FIELD(0, 0, Tbs, subject, "subject", Name_it),
    FIELD(0, 0, Tbs, spki, "subjectPublicKeyInfo", Spki_it),
    FIELD(ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 1, Tbs, issuer_uid, "issuerUniqueID",
          ASN1_BIT_STRING_it),
    FIELD(ASN1_TFLG_IMPLICIT | ASN1_TFLG_OPTIONAL, 2, Tbs, subject_uid, "subjectUniqueID",
          ASN1_BIT_STRING_it),
    FIELD(ASN1_TFLG_EXPLICIT | ASN1_TFLG_SEQUENCE_OF | ASN1_TFLG_OPTIONAL, 3, Tbs, extensions,
          "extensions", Extension_it)};
// The to-be-signed part keeps its received encoding, as signed structures must.
constexpr ASN1_AUX kTbsAux = {nullptr, ASN1_AFLG_ENCODING, 0,      0,
                              nullptr, offsetof(Tbs, enc), nullptr};
constexpr ASN1_TEMPLATE kCertificate[] = {
    FIELD(0, 0, Certificate, tbs, "tbsCertificate", Tbs_it),
    FIELD(0, 0, Certificate, algorithm, "signatureAlgorithm", AlgId_it),
    FIELD(0, 0, Certificate, signature, "signatureValue", ASN1_BIT_STRING_it)};
constexpr ASN1_TEMPLATE kAttribute[] = {
    FIELD(0, 0, Attribute, type, "type", ASN1_OBJECT_it),
    FIELD(ASN1_TFLG_SET_OF, 0, Attribute, values, "values", ASN1_ANY_it)};
constexpr ASN1_TEMPLATE kRequestInfo[] = {
    FIELD(0, 0, RequestInfo, version, "version", ASN1_INTEGER_it),
    FIELD(0, 0, RequestInfo, subject, "subject", Name_it),
    FIELD(0, 0, RequestInfo, spki, "subjectPKInfo", Spki_it),
    FIELD(ASN1_TFLG_IMPLICIT | ASN1_TFLG_SET_OF, 0, RequestInfo, attributes, "attributes",
          Attribute_it)};
constexpr ASN1_TEMPLATE kRequest[] = {
    FIELD(0, 0, Request, info, "certificationRequestInfo", RequestInfo_it),
    FIELD(0, 0, Request, algorithm, "signatureAlgorithm", AlgId_it),
    FIELD(0, 0, Request, signature, "signature", ASN1_BIT_STRING_it)};
constexpr ASN1_TEMPLATE kRsaKey[] = {
    FIELD(ASN1_TFLG_EMBED, 0, RsaKey, version, "version", UINT32_it),
    FIELD(0, 0, RsaKey, n, "modulus", BIGNUM_it),
    FIELD(0, 0, RsaKey, e, "publicExponent", BIGNUM_it),
    FIELD(0, 0, RsaKey, d, "privateExponent", CBIGNUM_it),
    FIELD(0, 0, RsaKey, p, "prime1", CBIGNUM_it),
    FIELD(0, 0, RsaKey, q, "prime2", CBIGNUM_it),
    FIELD(0, 0, RsaKey, dp, "exponent1", CBIGNUM_it),
    FIELD(0, 0, RsaKey, dq, "exponent2", CBIGNUM_it),
    FIELD(0, 0, RsaKey, qinv, "coefficient", CBIGNUM_it)};
constexpr ASN1_TEMPLATE kEcKey[] = {
    FIELD(0, 0, EcKey, version, "version", LONG_it),
    FIELD(0, 0, EcKey, key, "privateKey", ASN1_OCTET_STRING_it),
    FIELD(ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, EcKey, curve, "parameters", ASN1_OBJECT_it),
    FIELD(ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 1, EcKey, pub, "publicKey", ASN1_BIT_STRING_it)};
constexpr ASN1_TEMPLATE kBerRecord[] = {
    FIELD(0, 0, BerRecord, num, "num", ASN1_INTEGER_it),
    FIELD(ASN1_TFLG_OPTIONAL, 0, BerRecord, flag, "flag", ASN1_FBOOLEAN_it),
    FIELD(ASN1_TFLG_OPTIONAL, 0, BerRecord, octets, "octets", ASN1_OCTET_STRING_it),
    FIELD(ASN1_TFLG_EXPLICIT | ASN1_TFLG_OPTIONAL, 0, BerRecord, name, "name", ASN1_UTF8STRING_it),
    FIELD(ASN1_TFLG_IMPLICIT | ASN1_TFLG_SET_OF | ASN1_TFLG_OPTIONAL, 1, BerRecord, ints, "ints",
          ASN1_INTEGER_it),
    FIELD(ASN1_TFLG_SEQUENCE_OF, 0, BerRecord, seq, "seq", ASN1_INTEGER_it),
    FIELD(0, 0, BerRecord, label, "label", ASN1_IA5STRING_it)};
constexpr ASN1_TEMPLATE kIntegerSet = {ASN1_TFLG_SET_OF, 0, 0, "IntegerSet", ASN1_INTEGER_it};
constexpr ASN1_TEMPLATE kOctetSet = {ASN1_TFLG_SET_OF, 0, 0, "OctetSet", ASN1_OCTET_STRING_it};

constexpr ASN1_ITEM sequence(const ASN1_TEMPLATE* t, int n, int32_t size, const char* name,
                             const void* aux = nullptr) {
  return ASN1_ITEM{ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, t, n, aux, size, name};
}
constexpr ASN1_ITEM wrapper(const ASN1_TEMPLATE* t, const char* name) {
  return ASN1_ITEM{ASN1_ITYPE_PRIMITIVE, -1, t, 0, nullptr, 0, name};
}

#define ITEM(name, make)                     \
  const ASN1_ITEM* name##_it() {             \
    static constexpr ASN1_ITEM kItem = make; \
    return &kItem;                           \
  }

ITEM(AlgId, sequence(kAlgId, 2, sizeof(AlgId), "AlgId"))
ITEM(Atv, sequence(kAtv, 2, sizeof(Atv), "Atv"))
ITEM(Rdn, wrapper(&kRdn, "Rdn"))
ITEM(Name, wrapper(&kName, "Name"))
ITEM(Validity, sequence(kValidity, 2, sizeof(Validity), "Validity"))
ITEM(Time,
     (ASN1_ITEM{ASN1_ITYPE_MSTRING, 0xC000, nullptr, 0, nullptr, sizeof(ASN1_STRING), "Time"}))
ITEM(Spki, sequence(kSpki, 2, sizeof(Spki), "Spki"))
ITEM(Extension, sequence(kExtension, 3, sizeof(Extension), "Extension"))
ITEM(Attribute, sequence(kAttribute, 2, sizeof(Attribute), "Attribute"))
ITEM(RequestInfo, sequence(kRequestInfo, 4, sizeof(RequestInfo), "RequestInfo"))

}  // namespace

ITEM(Tbs, sequence(kTbs, 10, sizeof(Tbs), "Tbs", &kTbsAux))
ITEM(Certificate, sequence(kCertificate, 3, sizeof(Certificate), "Certificate"))
ITEM(Request, sequence(kRequest, 3, sizeof(Request), "Request"))
ITEM(RsaKey, sequence(kRsaKey, 9, sizeof(RsaKey), "RsaKey"))
ITEM(EcKey, sequence(kEcKey, 4, sizeof(EcKey), "EcKey"))
ITEM(BerRecord, sequence(kBerRecord, 7, sizeof(BerRecord), "BerRecord"))
ITEM(IntegerSet, wrapper(&kIntegerSet, "IntegerSet"))
ITEM(OctetSet, wrapper(&kOctetSet, "OctetSet"))

}  // namespace tsrl::bench_asn1

namespace {

using namespace tsrl::bench_asn1;

std::vector<unsigned char> g_cert;

void decode_items(benchmark::State& state) {
  for (auto _ : state) {
    const unsigned char* p = g_cert.data();
    ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(g_cert.size()), Certificate_it());
    if (v == nullptr) {
      state.SkipWithError("decoding failed");
      break;
    }
    ASN1_item_free(v, Certificate_it());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_cert.size()));
}

// Encoding field by field: the kept encoding of the to-be-signed part is marked stale.
void encode_items(benchmark::State& state) {
  const unsigned char* p = g_cert.data();
  auto* c = reinterpret_cast<Certificate*>(
      ASN1_item_d2i(nullptr, &p, static_cast<long>(g_cert.size()), Certificate_it()));
  if (c == nullptr) {
    state.SkipWithError("decoding failed");
    return;
  }
  c->tbs->enc.modified = 1;
  std::vector<unsigned char> out(g_cert.size());
  for (auto _ : state) {
    unsigned char* q = out.data();
    if (ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(c), &q, Certificate_it()) !=
        static_cast<int>(g_cert.size())) {
      state.SkipWithError("encoding failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), Certificate_it());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_cert.size()));
}

// Every constructed element decoded as SEQUENCE/SET OF ANY and the tree encoded again.
size_t any_tree(const unsigned char* der, long len, bool encode) {
  const unsigned char* p = der;
  long clen;
  int tag, xclass;
  const int r = ASN1_get_object(&p, &clen, &tag, &xclass, len);
  if (!(r & V_ASN1_CONSTRUCTED) || xclass != V_ASN1_UNIVERSAL ||
      (tag != V_ASN1_SEQUENCE && tag != V_ASN1_SET))
    return 1;
  const ASN1_ITEM* it = tag == V_ASN1_SET ? ASN1_SET_ANY_it() : ASN1_SEQUENCE_ANY_it();
  p = der;
  auto* sk = reinterpret_cast<TESSREL_STACK*>(ASN1_item_d2i(nullptr, &p, len, it));
  if (sk == nullptr) return 0;
  size_t nodes = 1;
  for (int i = 0; i < TESSREL_sk_num(sk); ++i) {
    auto* t = static_cast<ASN1_TYPE*>(TESSREL_sk_value(sk, i));
    if (t->type == V_ASN1_SEQUENCE || t->type == V_ASN1_SET)
      nodes += any_tree(t->value.asn1_string->data, t->value.asn1_string->length, encode);
    else
      ++nodes;
  }
  if (encode && ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(sk), nullptr, it) != len) nodes = 0;
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(sk), it);
  return nodes;
}

void any_tree_round_trip(benchmark::State& state) {
  for (auto _ : state) {
    if (any_tree(g_cert.data(), static_cast<long>(g_cert.size()), true) == 0) {
      state.SkipWithError("tree failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_cert.size()));
}

bool make_certificate() {
  char dir[] = "/tmp/asn1_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string d = dir;
  std::ofstream(d + "/t.tmpl") << "cn = \"Tessrel Bench\"\norganization = \"Example\"\n"
                                  "country = GR\nexpiration_days = 30\nca\nsigning_key\n"
                                  "cert_signing_key\ncrl_dist_points = \"http://crl.example/a\"\n"
                               <<
      [] {
        std::string names;
        for (int i = 0; i < 28; ++i)
          names += "dns_name = \"host" + std::to_string(i) + ".bench.example\"\n";
        return names;
      }();
  const std::string run = "certtool --generate-privkey --key-type rsa --bits 2048 --outfile " + d +
                          "/k.pem >/dev/null 2>&1 && certtool --generate-self-signed "
                          "--load-privkey " +
                          d + "/k.pem --template " + d + "/t.tmpl --outder --outfile " + d +
                          "/c.der >/dev/null 2>&1";
  const bool ok = std::system(run.c_str()) == 0;
  std::ifstream f(d + "/c.der", std::ios::binary);
  g_cert.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  std::system(("rm -rf " + d).c_str());
  return ok && !g_cert.empty();
}

}  // namespace

int main(int argc, char** argv) {
  tsrl::bench::BenchOpener opener;
  if (!make_certificate()) {
    std::fprintf(stderr, "asn1_bench: certtool (gnutls-bin) could not make the certificate\n");
    return 1;
  }
  std::fprintf(stderr, "certificate: %zu bytes\n", g_cert.size());
  benchmark::RegisterBenchmark("decode/items", decode_items);
  benchmark::RegisterBenchmark("encode/items", encode_items);
  benchmark::RegisterBenchmark("round_trip/any_tree", any_tree_round_trip);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
