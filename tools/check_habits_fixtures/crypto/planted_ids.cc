// NIDs typed as numbers and object identifiers typed as text, and what may stay.
constexpr int kNidSm2 = 1172;       // planted: nid
constexpr int kSha256Nid = 672;     // planted: nid
constexpr int kNidAes128Ecb = 418,  // planted: nid
    kNidAes128Cbc = 419;            // planted: nid
enum : int { kNidX25519 = 1034 };   // planted: nid
#define NID_sm3 1143                // planted: nid

constexpr char kDigest[] = "SHA2-256:2.16.840.1.101.3.4.2.1";  // planted: oid
int is_ec(const char* type) {
  return std::strcmp(type, "1.2.840.10045.2.1") == 0;  // planted: oid
}

// The generated names; control commands whose argument is a NID; an index kind; version
// strings, protocol names and an object identifier in a comment (1.2.840.113549).
constexpr int kNidSm3 = NID_SM3;
constexpr int kCtrlDefaultMdNid = 3;
enum Kind : int { kContent = 0, kNid = 3 };
constexpr char kVersion[] = "3.4.0";
constexpr char kProtocol[] = "HTTP/1.1";
constexpr char kSha1[] = "SHA1:" TSRL_OID_SHA1;

// Table rows of structures with a member named as a NID: the number is found in that member
// only, here or through a header's structure, a typedef or a designated initialiser.
struct NidName {
  int nid;
  const char* name;
  unsigned bits;
};
constexpr NidName kNames[] = {
    {64, "SHA1", 160},  // planted: nid
    {NID_SHA256, "SHA256", 256},
    {0, nullptr, 0},
};
constexpr NidName kOne = {0x2a0, "SHA256", 256};            // planted: nid
constexpr DIGEST_ROW kRows[] = {{NID_MD5, 16}, {675, 28}};  // planted: nid
using Digests = DIGEST_ROW;
constexpr Digests kMore[2] = {{NID_SHA1, 20},
                              {
                                  // planted: nid
                                  672,
                                  32,
                              }};
constexpr NidName kDesignated = {.nid = 4, .name = "MD5", .bits = 128};  // planted: nid
struct Limits {
  int bits;
  int rounds;
};
constexpr Limits kLimits[] = {{4096, 201}, {2048, 141}};
