// The deterministic DSA and ECDSA nonce: the k values of RFC 6979 appendix A.2 for the DSA and
// prime-curve ECDSA examples with SHA-1 and the SHA-2 digests (k needs only q, the private key and
// the message digest), the argument edge cases, and the secret key under memcheck.
#include "internal/deterministic_nonce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/bn.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

// One expected k. It is compared as a number, so leading zeros in the hex text carry no meaning:
// "09ECE7CA..." and "9ECE7CA..." would be the same value.
struct KCase {
  // Used twice per case: to hash the message and, passed on as md_name, to name the digest inside
  // the generator. A name must therefore be known to both.
  const char* digest;
  // Hashed without its terminating zero, so "sample" contributes six bytes.
  const char* message;
  const char* k;
};

// One private key with its group order. The tests also pick rows by position: kKeys[0] and
// kKeys[1] supply the argument checks and kKeys[4] the memcheck run, so a new key belongs at the
// end of the table.
struct KeyCase {
  // Only labels failures.
  const char* name;
  // Its bit length fixes the width of k: 160 bits in the first row, 521 in the last (130 full hex
  // digits below a leading 1).
  const char* q;
  // May have fewer bits than q: the P-521 key starts with a zero digit and has 520.
  const char* x;
  // Index 2 has to stay SHA256 with "sample", because the memcheck test takes its message and
  // expected k from there.
  std::vector<KCase> ks;
};

// RFC 6979 appendix A.2.1 to A.2.7: q, x and, per digest and message, k.
const KeyCase kKeys[] = {
    {"A.2.1 DSA 1024",
     "996F967F6C8E388D9E28D01E205FBA957A5698B1",
     "411602CB19A6CCC34494D79D98EF1E7ED5AF25F7",
     {
         {"SHA1", "sample", "7BDB6B0FF756E1BB5D53583EF979082F9AD5BD5B"},
         {"SHA224", "sample", "562097C06782D60C3037BA7BE104774344687649"},
         {"SHA256", "sample", "519BA0546D0C39202A7D34D7DFA5E760B318BCFB"},
         {"SHA384", "sample", "95897CD7BBB944AA932DBC579C1C09EB6FCFC595"},
         {"SHA512", "sample", "09ECE7CA27D0F5A4DD4E556C9DF1D21D28104F8B"},
         {"SHA1", "test", "5C842DF4F9E344EE09F056838B42C7A17F4A6433"},
         {"SHA224", "test", "4598B8EFC1A53BC8AECD58D1ABBB0C0C71E67297"},
         {"SHA256", "test", "5A67592E8128E03A417B0484410FB72C0B630E1A"},
         {"SHA384", "test", "220156B761F6CA5E6C9F1B9CF9C24BE25F98CD89"},
         {"SHA512", "test", "65D2C2EEB175E370F28C75BFCDC028D22C7DBE9C"},
     }},
    {"A.2.2 DSA 2048",
     "F2C3119374CE76C9356990B465374A17F23F9ED35089BD969F61C6DDE9998C1F",
     "69C7548C21D0DFEA6B9A51C9EAD4E27C33D3B3F180316E5BCAB92C933F0E4DBC",
     {
         {"SHA1", "sample", "888FA6F7738A41BDC9846466ABDB8174C0338250AE50CE955CA16230F9CBD53E"},
         {"SHA224", "sample", "BC372967702082E1AA4FCE892209F71AE4AD25A6DFD869334E6F153BD0C4D806"},
         {"SHA256", "sample", "8926A27C40484216F052F4427CFD5647338B7B3939BC6573AF4333569D597C52"},
         {"SHA384", "sample", "C345D5AB3DA0A5BCB7EC8F8FB7A7E96069E03B206371EF7D83E39068EC564920"},
         {"SHA512", "sample", "5A12994431785485B3F5F067221517791B85A597B7A9436995C89ED0374668FC"},
         {"SHA1", "test", "6EEA486F9D41A037B2C640BC5645694FF8FF4B98D066A25F76BE641CCB24BA4F"},
         {"SHA224", "test", "06BD4C05ED74719106223BE33F2D95DA6B3B541DAD7BFBD7AC508213B6DA6670"},
         {"SHA256", "test", "1D6CE6DDA1C5D37307839CD03AB0A5CBB18E60D800937D67DFB4479AAC8DEAD7"},
         {"SHA384", "test", "206E61F73DBE1B2DC8BE736B22B079E9DACD974DB00EEBBC5B64CAD39CF9F91C"},
         {"SHA512", "test", "AFF1651E4CD6036D57AA8B2A05CCF1A9D5A40166340ECBBDC55BE10B568AA0AA"},
     }},
    {"A.2.3 ECDSA P-192",
     "FFFFFFFFFFFFFFFFFFFFFFFF99DEF836146BC9B1B4D22831",
     "6FAB034934E4C0FC9AE67F5B5659A9D7D1FEFD187EE09FD4",
     {
         {"SHA1", "sample", "37D7CA00D2C7B0E5E412AC03BD44BA837FDD5B28CD3B0021"},
         {"SHA224", "sample", "4381526B3FC1E7128F202E194505592F01D5FF4C5AF015D8"},
         {"SHA256", "sample", "32B1B6D7D42A05CB449065727A84804FB1A3E34D8F261496"},
         {"SHA384", "sample", "4730005C4FCB01834C063A7B6760096DBE284B8252EF4311"},
         {"SHA512", "sample", "A2AC7AB055E4F20692D49209544C203A7D1F2C0BFBC75DB1"},
         {"SHA1", "test", "D9CF9C3D3297D3260773A1DA7418DB5537AB8DD93DE7FA25"},
         {"SHA224", "test", "F5DC805F76EF851800700CCE82E7B98D8911B7D510059FBE"},
         {"SHA256", "test", "5C4CE89CF56D9E7C77C8585339B006B97B5F0680B4306C6C"},
         {"SHA384", "test", "5AFEFB5D3393261B828DB6C91FBC68C230727B030C975693"},
         {"SHA512", "test", "0758753A5254759C7CFBAD2E2D9B0792EEE44136C9480527"},
     }},
    {"A.2.4 ECDSA P-224",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D",
     "F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1",
     {
         {"SHA1", "sample", "7EEFADD91110D8DE6C2C470831387C50D3357F7F4D477054B8B426BC"},
         {"SHA224", "sample", "C1D1F2F10881088301880506805FEB4825FE09ACB6816C36991AA06D"},
         {"SHA256", "sample", "AD3029E0278F80643DE33917CE6908C70A8FF50A411F06E41DEDFCDC"},
         {"SHA384", "sample", "52B40F5A9D3D13040F494E83D3906C6079F29981035C7BD51E5CAC40"},
         {"SHA512", "sample", "9DB103FFEDEDF9CFDBA05184F925400C1653B8501BAB89CEA0FBEC14"},
         {"SHA1", "test", "2519178F82C3F0E4F87ED5883A4E114E5B7A6E374043D8EFD329C253"},
         {"SHA224", "test", "DF8B38D40DCA3E077D0AC520BF56B6D565134D9B5F2EAE0D34900524"},
         {"SHA256", "test", "FF86F57924DA248D6E44E8154EB69F0AE2AEBAEE9931D0B5A969F904"},
         {"SHA384", "test", "7046742B839478C1B5BD31DB2E862AD868E1A45C863585B5F22BDC2D"},
         {"SHA512", "test", "E39C2AA4EA6BE2306C72126D40ED77BF9739BB4D6EF2BBB1DCB6169D"},
     }},
    {"A.2.5 ECDSA P-256",
     "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551",
     "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
     {
         {"SHA1", "sample", "882905F1227FD620FBF2ABF21244F0BA83D0DC3A9103DBBEE43A1FB858109DB4"},
         {"SHA224", "sample", "103F90EE9DC52E5E7FB5132B7033C63066D194321491862059967C715985D473"},
         {"SHA256", "sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60"},
         {"SHA384", "sample", "09F634B188CEFD98E7EC88B1AA9852D734D0BC272F7D2A47DECC6EBEB375AAD4"},
         {"SHA512", "sample", "5FA81C63109BADB88C1F367B47DA606DA28CAD69AA22C4FE6AD7DF73A7173AA5"},
         {"SHA1", "test", "8C9520267C55D6B980DF741E56B4ADEE114D84FBFA2E62137954164028632A2E"},
         {"SHA224", "test", "669F4426F2688B8BE0DB3A6BD1989BDAEFFF84B649EEB84F3DD26080F667FAA7"},
         {"SHA256", "test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0"},
         {"SHA384", "test", "16AEFFA357260B04B1DD199693960740066C1A8F3E8EDD79070AA914D361B3B8"},
         {"SHA512", "test", "6915D11632ACA3C40D5D51C08DAF9C555933819548784480E93499000D9F0B7F"},
     }},
    {"A.2.6 ECDSA P-384",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF"
     "581A0DB248B0A77AECEC196ACCC52973",
     "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D8"
     "96D5724E4C70A825F872C9EA60D2EDF5",
     {
         {"SHA1", "sample",
          "4471EF7518BB2C7C20F62EAE1C387AD0C5E8E470995DB4ACF694466E6AB09663"
          "0F29E5938D25106C3C340045A2DB01A7"},
         {"SHA224", "sample",
          "A4E4D2F0E729EB786B31FC20AD5D849E304450E0AE8E3E341134A5C1AFA03CAB"
          "8083EE4E3C45B06A5899EA56C51B5879"},
         {"SHA256", "sample",
          "180AE9F9AEC5438A44BC159A1FCB277C7BE54FA20E7CF404B490650A8ACC414E"
          "375572342863C899F9F2EDF9747A9B60"},
         {"SHA384", "sample",
          "94ED910D1A099DAD3254E9242AE85ABDE4BA15168EAF0CA87A555FD56D10FBCA"
          "2907E3E83BA95368623B8C4686915CF9"},
         {"SHA512", "sample",
          "92FC3C7183A883E24216D1141F1A8976C5B0DD797DFA597E3D7B32198BD35331"
          "A4E966532593A52980D0E3AAA5E10EC3"},
         {"SHA1", "test",
          "66CC2C8F4D303FC962E5FF6A27BD79F84EC812DDAE58CF5243B64A4AD8094D47"
          "EC3727F3A3C186C15054492E30698497"},
         {"SHA224", "test",
          "18FA39DB95AA5F561F30FA3591DC59C0FA3653A80DAFFA0B48D1A4C6DFCBFF6E"
          "3D33BE4DC5EB8886A8ECD093F2935726"},
         {"SHA256", "test",
          "0CFAC37587532347DC3389FDC98286BBA8C73807285B184C83E62E26C401C0FA"
          "A48DD070BA79921A3457ABFF2D630AD7"},
         {"SHA384", "test",
          "015EE46A5BF88773ED9123A5AB0807962D193719503C527B031B4C2D225092AD"
          "A71F4A459BC0DA98ADB95837DB8312EA"},
         {"SHA512", "test",
          "3780C4F67CB15518B6ACAE34C9F83568D2E12E47DEAB6C50A4E4EE5319D1E8CE"
          "0E2CC8A136036DC4B9C00E6888F66B6C"},
     }},
    {"A.2.7 ECDSA P-521",
     "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FFA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386"
     "409",
     "0FAD06DAA62BA3B25D2FB40133DA757205DE67F5BB0018FEE8C86E1B68C7E75C"
     "AA896EB32F1F47C70855836A6D16FCC1466F6D8FBEC67DB89EC0C08B0E996B83"
     "538",
     {
         {"SHA1", "sample",
          "089C071B419E1C2820962321787258469511958E80582E95D8378E0C2CCDB3CB"
          "42BEDE42F50E3FA3C71F5A76724281D31D9C89F0F91FC1BE4918DB1C03A5838D"
          "0F9"},
         {"SHA224", "sample",
          "121415EC2CD7726330A61F7F3FA5DE14BE9436019C4DB8CB4041F3B54CF31BE0"
          "493EE3F427FB906393D895A19C9523F3A1D54BB8702BD4AA9C99DAB2597B9211"
          "3F3"},
         {"SHA256", "sample",
          "0EDF38AFCAAECAB4383358B34D67C9F2216C8382AAEA44A3DAD5FDC9C3257576"
          "1793FEF24EB0FC276DFC4F6E3EC476752F043CF01415387470BCBD8678ED2C7E"
          "1A0"},
         {"SHA384", "sample",
          "1546A108BC23A15D6F21872F7DED661FA8431DDBD922D0DCDB77CC878C8553FF"
          "AD064C95A920A750AC9137E527390D2D92F153E66196966EA554D9ADFCB109C4"
          "211"},
         {"SHA512", "sample",
          "1DAE2EA071F8110DC26882D4D5EAE0621A3256FC8847FB9022E2B7D28E6F1019"
          "8B1574FDD03A9053C08A1854A168AA5A57470EC97DD5CE090124EF52A2F7ECBF"
          "FD3"},
         {"SHA1", "test",
          "0BB9F2BF4FE1038CCF4DABD7139A56F6FD8BB1386561BD3C6A4FC818B20DF5DD"
          "BA80795A947107A1AB9D12DAA615B1ADE4F7A9DC05E8E6311150F47F5C57CE8B"
          "222"},
         {"SHA224", "test",
          "040D09FCF3C8A5F62CF4FB223CBBB2B9937F6B0577C27020A99602C25A011369"
          "87E452988781484EDBBCF1C47E554E7FC901BC3085E5206D9F619CFF07E73D6F"
          "706"},
         {"SHA256", "test",
          "01DE74955EFAABC4C4F17F8E84D881D1310B5392D7700275F82F145C61E84384"
          "1AF09035BF7A6210F5A431A6A9E81C9323354A9E69135D44EBD2FCAA7731B909"
          "258"},
         {"SHA384", "test",
          "1F1FC4A349A7DA9A9E116BFDD055DC08E78252FF8E23AC276AC88B1770AE0B5D"
          "CEB1ED14A4916B769A523CE1E90BA22846AF11DF8B300C38818F713DADD85DE0"
          "C88"},
         {"SHA512", "test",
          "16200813020EC986863BEDFC1B121F605C1215645018AEA1A7B215A564DE9EB1"
          "B38A67AA1128B80CE391C4FB71187654AAA3431027BFC7F395766CA988C964DC"
          "56D"},
     }},
};

// Owns one BIGNUM for the length of a scope, so a number is released even when an ASSERT leaves
// the test early.
struct Bn {
  // Has to start as null for the hex constructor: BN_hex2bn allocates a number when it finds a
  // null pointer and otherwise writes into the one it is given.
  BIGNUM* b = nullptr;
  // An empty number, for use as the output of the generator.
  Bn() : b(BN_new()) {}
  // BN_hex2bn returns how many digits it read, so "0" counts as success with 1. EXPECT is used
  // since a fatal ASSERT returns from its function, which a constructor does not allow.
  explicit Bn(const char* hex) { EXPECT_GT(BN_hex2bn(&b, hex), 0) << hex; }
  ~Bn() { BN_free(b); }
  // A copy would hold the same pointer, and both destructors would free it.
  Bn(const Bn&) = delete;
  Bn& operator=(const Bn&) = delete;
};

class DeterministicNonce : public tsrl::test::LibCtxTest {
 protected:
  // Hashes msg in one call and returns exactly the digest's bytes, 32 for SHA256. Failures are
  // reported with EXPECT because ASSERT only works in functions returning void.
  std::vector<unsigned char> digest(const char* md_name, const std::string& msg) {
    EVP_MD* md = EVP_MD_fetch(ctx_, md_name, nullptr);
    EXPECT_NE(md, nullptr) << md_name;
    // Sized for the largest digest, since the real length is known only once EVP_Digest has stored
    // it in n.
    std::vector<unsigned char> h(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), h.data(), &n, md, nullptr), 1);
    EVP_MD_free(md);
    // The trim matters: nonce() passes h.size() as the digest length, so leftover zero bytes would
    // become part of the input and change k.
    h.resize(n);
    return h;
  }
  // Calls the generator in the fixture's library context and hands back its result, 1 for success
  // and 0 for refusal. An empty h arrives as length 0 with a data pointer that may be null.
  int nonce(BIGNUM* out, const BIGNUM* q, const BIGNUM* x, const std::vector<unsigned char>& h,
            const char* md_name) {
    return tsrl_gen_deterministic_nonce_rfc6979(out, q, x, h.data(), h.size(), md_name, ctx_,
                                                nullptr);
  }
};

// Seven keys with ten cases each give 70 values, every one computed twice. The mix covers digests
// longer than q (SHA512 with 160 bits) and shorter ones: for P-521 a candidate takes 66 bytes, so
// SHA1 has to join four 20-byte HMAC blocks.
TEST_F(DeterministicNonce, Rfc6979Examples) {
  for (const KeyCase& key : kKeys) {
    // Parsed once and shared by the ten cases, so the generator must leave q and x unchanged for
    // the later ones to match.
    Bn q(key.q), x(key.x);
    for (const KCase& c : key.ks) {
      // Names the case in a failure, such as "A.2.1 DSA 1024 SHA1 sample". This is needed because
      // the checks below sit on the same lines for every case.
      SCOPED_TRACE(std::string(key.name) + " " + c.digest + " " + c.message);
      // Created anew for each case, so a value left from the previous one cannot satisfy the
      // comparison.
      Bn k, expected(c.k);
      ASSERT_EQ(nonce(k.b, q.b, x.b, digest(c.digest, c.message), c.digest), 1);
      EXPECT_EQ(BN_cmp(k.b, expected.b), 0);
      // The result keeps its fixed width and is marked constant-time.
      EXPECT_NE(BN_get_flags(k.b, BN_FLG_CONSTTIME), 0);
      // The same key and digest always give the same k.
      Bn again;
      // The message is hashed again too, and the result goes into a fresh number, so the match
      // shows that the whole path repeats.
      ASSERT_EQ(nonce(again.b, q.b, x.b, digest(c.digest, c.message), c.digest), 1);
      EXPECT_EQ(BN_cmp(again.b, k.b), 0);
    }
  }
}

// Each refused call differs from a valid one in a single argument, so its 0 has only one possible
// cause. When adding a case, keep the other arguments valid.
TEST_F(DeterministicNonce, Arguments) {
  const KeyCase& dsa = kKeys[0];
  // The first key's q is 20 bytes wide, while big comes from the second key and needs 32.
  Bn q(dsa.q), x(dsa.x), k, zero("0"), big(kKeys[1].x);
  const std::vector<unsigned char> h = digest("SHA256", "sample");
  ERR_clear_error();
  EXPECT_EQ(nonce(k.b, zero.b, x.b, h, "SHA256"), 0);  // q of no bits
  // A missing output is refused with 0 like the other bad arguments.
  EXPECT_EQ(nonce(nullptr, q.b, x.b, h, "SHA256"), 0);
  EXPECT_EQ(nonce(k.b, q.b, big.b, h, "SHA256"), 0);  // a 256-bit key does not fit 160 bits
  // The digest bytes are still a genuine SHA-256 value; only the name is unknown, so the refusal
  // comes from looking it up.
  EXPECT_EQ(nonce(k.b, q.b, x.b, h, "no-such-digest"), 0);
  EXPECT_EQ(nonce(k.b, q.b, x.b, h, "SHAKE-256"), 0);  // no HMAC over an extendable output
  // No error entries of its own: those left come from the generator's parameters only.
  ERR_clear_error();
  EXPECT_EQ(nonce(k.b, zero.b, x.b, h, "SHA256"), 0);
  // The queue was emptied just before the call, so 0 here means that refusing a zero q recorded
  // nothing.
  EXPECT_EQ(ERR_peek_error(), 0u);

  // An empty digest is a valid input (bits2octets of nothing is zero).
  EXPECT_EQ(nonce(k.b, q.b, x.b, {}, "SHA256"), 1);
  // There is no listed k for an empty digest, so only the upper bound is checked.
  EXPECT_LT(BN_cmp(k.b, q.b), 0);
}

TEST_F(DeterministicNonce, SmallGroupOrders) {
  // k is drawn from [2, q): for q = 3 it can only be 2; q = 1 and q = 2 leave no value and fail
  // instead of drawing for ever.
  const std::vector<unsigned char> h = digest("SHA256", "sample");
  // The key 1 needs a single bit and so fits the width of every q used here. The failures for 1
  // and 2 thus come from the empty range and not from the key.
  Bn x("1"), k;
  for (const char* none : {"1", "2"}) {
    Bn q(none);
    EXPECT_EQ(nonce(k.b, q.b, x.b, h, "SHA256"), 0) << none;
  }
  Bn three("3"), two("2");
  // Candidates for q = 3 have two bits, 0 to 3. Of these 0, 1 and 3 are rejected and drawn again
  // until 2 appears.
  ASSERT_EQ(nonce(k.b, three.b, x.b, h, "SHA256"), 1);
  EXPECT_EQ(BN_cmp(k.b, two.b), 0);
  // A 17-bit q: every k lies in [2, q) and differs with the message.
  Bn q17("1000F");
  // q17 is 65551, so each k fits in one BN_ULONG and BN_get_word returns it whole.
  std::vector<BN_ULONG> seen;
  // The values are fixed by key and message, so the outcome cannot vary between runs. A different
  // set of messages could still collide by chance: eight values out of 65549 form 28 pairs, about
  // one chance in 2300.
  for (const char* m : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
    ASSERT_EQ(nonce(k.b, q17.b, x.b, digest("SHA256", m), "SHA256"), 1) << m;
    EXPECT_LT(BN_cmp(k.b, q17.b), 0);
    // Greater than -1 means 0 or 1, so k = 2 itself is accepted as the lowest value.
    EXPECT_GT(BN_cmp(k.b, two.b), -1);
    seen.push_back(BN_get_word(k.b));
  }
  // std::unique only drops equal neighbours, hence the sort first. It returns the old end exactly
  // when no value occurred twice.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

namespace mc = tsrl::test::memcheck;

// Links the two halves of the memcheck test: the parent sets it to 1 for the child run, and the
// child fixture looks only at whether it is present.
constexpr const char* kChildEnv = "TESSREL_NONCE_CT_CHILD";

// Whether a candidate is accepted is public: the draw loop branches on that alone.
constexpr const char* kSuppressions = R"(
{
   public-acceptance-of-a-candidate
   Memcheck:Cond
   fun:*tsrl_gen_deterministic_nonce_rfc6979*
}
)";

// The parent half. It runs this same program again under memcheck, restricted to the child
// fixture, and judges that run by its exit status and its log.
TEST(DeterministicNonceConstTime, SecretKeyUnderMemcheck) {
  // A non-empty text is the reason memcheck cannot be used on this host, and it becomes the skip
  // message.
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  // When the whole program is already running under memcheck, this avoids starting a second one
  // inside it.
  if (mc::running()) GTEST_SKIP() << "the child run";
  // The suppression matches conditional jumps whose innermost frame is the generator itself. A
  // jump on undefined data inside a function it calls is still reported, and so are other kinds of
  // report.
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "DeterministicNonceChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  // The exit status alone is not enough, since a run in which the child test was skipped or the
  // filter matched nothing also ends with 0. Only a test that really ran is counted as passed. A
  // second child test would turn this text into "2 tests" and the check would have to follow.
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
}

// The child half, which skips itself in an ordinary run of the program, so it has to cope with a
// set-up that never happened.
class DeterministicNonceChild : public DeterministicNonce {
 protected:
  // Both conditions are required: the variable from the parent and an actual memcheck run.
  // GTEST_SKIP returns at once, so the base fixture is then not set up and the test body does not
  // run.
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    DeterministicNonce::SetUp();
    set_up_ = true;
  }
  // GoogleTest calls TearDown even after a skip in SetUp. Without the flag the base would tear
  // down what it had never built.
  void TearDown() override {
    if (set_up_) DeterministicNonce::TearDown();
  }
  bool set_up_ = false;
};

// Marks most of the key as secret, runs the generator, then makes key and result readable again
// before looking at them. The order is essential, as any ordinary comparison of a secret word
// would itself be reported.
TEST_F(DeterministicNonceChild, KeyAndCandidatesAreNeverBranchedOn) {
  // P-256 with SHA-256: the key's length is public, its value is not.
  const KeyCase& key = kKeys[4];
  Bn q(key.q), x(key.x), expected(key.ks[2].k), k;
  // Guards the fixed indices: if the table is reordered this stops the test before it checks
  // against the wrong k. The std::string makes it compare text and not pointers.
  ASSERT_EQ(std::string(key.ks[2].digest), "SHA256");
  const std::vector<unsigned char> h = digest("SHA256", key.ks[2].message);
  // All words but the most significant one. With 64-bit words the key has four, so 24 bytes are
  // secret and the top word, which determines the key's length, stays public.
  const size_t low = static_cast<size_t>(x.b->top - 1) * sizeof(BN_ULONG);
  // Done only after the key has been parsed and the message hashed, so that neither step touches
  // marked memory.
  mc::secret(x.b->d, low);
  ASSERT_EQ(nonce(k.b, q.b, x.b, h, "SHA256"), 1);
  mc::reveal(x.b->d, low);
  // The result was computed from secret bytes, so its word count has to be revealed before BN_cmp
  // can use it.
  mc::reveal(&k.b->top, sizeof(k.b->top));
  // Covers the allocated words (dmax) and not just those in use, so no part of the buffer stays
  // marked.
  mc::reveal(k.b->d, static_cast<size_t>(k.b->dmax) * sizeof(BN_ULONG));
  // Also confirms that the run under memcheck carried out the full computation with the right
  // result.
  EXPECT_EQ(BN_cmp(k.b, expected.b), 0);
}

}  // namespace
