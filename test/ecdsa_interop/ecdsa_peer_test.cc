// ECDSA against independent peers: our signatures verified by libgcrypt (in process) and
// python3-ecdsa, theirs verified here, and the RFC 6979 candidates after the first (the ones a
// zero s moves on to) against a model of RFC 6979 section 3.2 over libgcrypt's HMAC.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../ecdsa/ecdsa_support.h"
#include "internal/deterministic_nonce.h"
#include "internal/ec_backend.h"
#include "internal/ec_kem.h"
#include "support/gcrypt_peer.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/err.h"

namespace tsrl::test::ecdsa {
namespace {

// Rounds up to whole bytes: 521 bits give 66, and zero gives 0.
size_t num_bytes(const BIGNUM* a) { return (static_cast<size_t>(BN_num_bits(a)) + 7) / 8; }

// One curve under the name each library uses, with the digest to sign. A curve may appear twice
// with different digests.
struct PeerCurve {
  const char* sn;
  const char* gcrypt_name;
  const char* ecdsa_name;
  const char* digest;
  // Length of the group order, 66 for the 521-bit one. for_gcrypt cuts longer digests to it.
  size_t order_bytes;
};
constexpr PeerCurve kCurves[] = {
    {"prime256v1", "NIST P-256", "NIST256p", "SHA-256", 32},
    {"secp384r1", "NIST P-384", "NIST384p", "SHA-384", 48},
    {"secp521r1", "NIST P-521", "NIST521p", "SHA-512", 66},
    {"secp256k1", "secp256k1", "SECP256k1", "SHA-256", 32},
    {"brainpoolP256r1", "brainpoolP256r1", "BRAINPOOLP256r1", "SHA-256", 32},
    // A digest longer than the order: both sides take its leftmost 256 bits.
    {"prime256v1", "NIST P-256", "NIST256p", "SHA-512", 32},
};

// "verify curve point digest der" prints ok or bad; "sign curve d digest" prints a DER signature.
constexpr const char* kEcdsaScript = R"(
import sys
from ecdsa import curves, SigningKey, VerifyingKey
from ecdsa.util import sigencode_der, sigdecode_der
for line in sys.stdin:
    f = line.split()
    c = getattr(curves, f[1])
    if f[0] == "verify":
        vk = VerifyingKey.from_string(bytes.fromhex(f[2]), curve=c)
        try:
            ok = vk.verify_digest(bytes.fromhex(f[4]), bytes.fromhex(f[3]),
                                  sigdecode=sigdecode_der, allow_truncate=True)
        except Exception:
            ok = False
        print("ok" if ok else "bad")
    else:
        sk = SigningKey.from_secret_exponent(int(f[2], 16), curve=c)
        print(sk.sign_digest(bytes.fromhex(f[3]), sigencode=sigencode_der,
                             allow_truncate=True).hex())
)";

class EcdsaPeers : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Returns 0x04 || X || Y, 65 bytes on a 256-bit curve. The library allocates the buffer, so it
  // is copied and then released with the library's own free.
  static Bytes point_of(const EC_KEY* key) {
    unsigned char* p = nullptr;
    const size_t n = EC_KEY_key2buf(key, POINT_CONVERSION_UNCOMPRESSED, &p, nullptr);
    Bytes b(p, p + n);
    CRYPTO_free(p, __FILE__, __LINE__);
    return b;
  }
};

// gcry_sexp_nth_data returns a pointer into part, so the bytes are copied before part is released.
// A missing token gives an empty result.
Bytes mpi_bytes(gcry_sexp_t sexp, const char* name) {
  gcry_sexp_t part = gcry_sexp_find_token(sexp, name, 0);
  size_t len = 0;
  const char* data = part != nullptr ? gcry_sexp_nth_data(part, 1, &len) : nullptr;
  Bytes out(data, data + (data != nullptr ? len : 0));
  gcry_sexp_release(part);
  return out;
}

// libgcrypt's raw input keeps the leftmost bits of the number, not of the byte string: a digest
// longer than the order is given to it cut to the order's bytes (whole bytes on these curves),
// which is what the standard's leftmost bits are.
Bytes for_gcrypt(const PeerCurve& c, const Bytes& dg) {
  // A 64-byte SHA-512 digest on a 256-bit curve is cut to 32 bytes. On the 521-bit curve 64 is
  // below 66, so it passes whole.
  const size_t n = c.order_bytes;
  return dg.size() > n ? Bytes(dg.begin(), dg.begin() + static_cast<long>(n)) : dg;
}

bool gcrypt_verify(const PeerCurve& c, const Bytes& q, const Bytes& digest, const Bytes& r,
                   const Bytes& s) {
  gcrypt::init();
  const Bytes dg = for_gcrypt(c, digest);
  gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
  // Each %b consumes an int length and then a pointer, which is why the sizes are cast: a size_t
  // passed through the variable arguments would be read wrongly.
  gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve %s) (q %b)))", c.gcrypt_name,
                  static_cast<int>(q.size()), q.data());
  gcry_sexp_build(&data, nullptr, "(data (flags raw) (value %b))", static_cast<int>(dg.size()),
                  dg.data());
  gcry_sexp_build(&sig, nullptr, "(sig-val (ecdsa (r %b) (s %b)))", static_cast<int>(r.size()),
                  r.data(), static_cast<int>(s.size()), s.data());
  // Any nonzero code counts as a refusal, so false covers a signature that does not match as well
  // as an expression libgcrypt could not use.
  const bool ok = gcry_pk_verify(sig, data, key) == 0;
  gcry_sexp_release(key);
  gcry_sexp_release(data);
  gcry_sexp_release(sig);
  return ok;
}

// libgcrypt's signature (r, s) of the digest by d.
std::pair<Bytes, Bytes> gcrypt_sign(const PeerCurve& c, const Bytes& q, const Bytes& d,
                                    const Bytes& digest) {
  gcrypt::init();
  const Bytes dg = for_gcrypt(c, digest);
  gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
  gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve %s) (q %b) (d %b)))", c.gcrypt_name,
                  static_cast<int>(q.size()), q.data(), static_cast<int>(d.size()), d.data());
  gcry_sexp_build(&data, nullptr, "(data (flags raw) (value %b))", static_cast<int>(dg.size()),
                  dg.data());
  std::pair<Bytes, Bytes> out;
  // On failure both halves of the pair stay empty, which the caller detects by asserting that r is
  // not empty.
  if (gcry_pk_sign(&sig, data, key) == 0) out = {mpi_bytes(sig, "r"), mpi_bytes(sig, "s")};
  gcry_sexp_release(key);
  gcry_sexp_release(data);
  gcry_sexp_release(sig);
  return out;
}

TEST_F(EcdsaPeers, SignaturesCrossVerify) {
  std::mt19937_64 rng = seeded_rng();
  std::ostringstream lines;
  std::vector<std::string> expect;  // per python line: what it must answer
  // What is needed to check a python signature once the tool has run, when the round's key is
  // gone. The pointer stays valid because kCurves is static.
  struct Theirs {
    const PeerCurve* c;
    Bytes digest;
    Bytes point;
  };
  std::vector<Theirs> theirs;
  for (const PeerCurve& c : kCurves) {
    SCOPED_TRACE(std::string(c.sn) + " " + c.digest);
    for (int round = 0; round < 4; ++round) {
      Key key(EC_KEY_new_by_curve_name(curve_nid(c.sn)));
      ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
      Bytes msg(16);
      for (auto& b : msg) b = static_cast<unsigned char>(rng());
      const Bytes dg = digest(c.digest, msg);
      const Bytes q = point_of(key.get());
      Bytes der(static_cast<size_t>(ECDSA_size(key.get())));
      unsigned int len = 0;
      ASSERT_EQ(ECDSA_sign(0, dg.data(), static_cast<int>(dg.size()), der.data(), &len, key.get()),
                1);
      der.resize(len);
      // d2i advances the pointer it is given, so it gets a copy and der itself remains usable for
      // the python lines.
      const unsigned char* p = der.data();
      Sig sig(d2i_ECDSA_SIG(nullptr, &p, len));
      ASSERT_TRUE(sig);
      Bytes r(num_bytes(ECDSA_SIG_get0_r(sig.get()))), s(num_bytes(ECDSA_SIG_get0_s(sig.get())));
      BN_bn2bin(ECDSA_SIG_get0_r(sig.get()), r.data());
      BN_bn2bin(ECDSA_SIG_get0_s(sig.get()), s.data());
      // Ours through libgcrypt, and a changed digest refused there too.
      EXPECT_TRUE(gcrypt_verify(c, q, dg, r, s));
      Bytes other = dg;
      // The changed byte must lie in the part of the digest that counts. With SHA-512 on a 256-bit
      // curve only bytes 0 to 31 are used, so a change further on would still verify.
      other[1] ^= 0x40;
      EXPECT_FALSE(gcrypt_verify(c, q, other, r, s));
      // Theirs (libgcrypt's) verified here.
      unsigned char priv[66];
      // The buffer holds the longest scalar in the table, 66 bytes, and dn is the length actually
      // written.
      const size_t dn = EC_KEY_priv2oct(key.get(), priv, sizeof priv);
      auto [gr, gs] = gcrypt_sign(c, q, Bytes(priv, priv + dn), dg);
      ASSERT_FALSE(gr.empty());
      Num br(BN_bin2bn(gr.data(), static_cast<int>(gr.size()), nullptr));
      Num bs(BN_bin2bn(gs.data(), static_cast<int>(gs.size()), nullptr));
      Sig gsig(ECDSA_SIG_new());
      // ECDSA_SIG_set0 takes ownership of its numbers. It is handed duplicates because br and bs
      // are still freed by their own holders.
      ASSERT_EQ(ECDSA_SIG_set0(gsig.get(), BN_dup(br.get()), BN_dup(bs.get())), 1);
      EXPECT_EQ(ECDSA_do_verify(dg.data(), static_cast<int>(dg.size()), gsig.get(), key.get()), 1);
      // Ours through python3-ecdsa, and one of its own signatures for us to check.
      lines << "verify " << c.ecdsa_name << " " << to_hex(Bytes(q.begin() + 1, q.end())) << " "
            << to_hex(dg) << " " << to_hex(der) << "\n";
      expect.push_back("ok");
      // As in the line before, the point goes without its leading 0x04 byte, leaving the raw X ||
      // Y form that from_string accepts.
      lines << "verify " << c.ecdsa_name << " " << to_hex(Bytes(q.begin() + 1, q.end())) << " "
            << to_hex(other) << " " << to_hex(der) << "\n";
      expect.push_back("bad");
      lines << "sign " << c.ecdsa_name << " " << to_hex(Bytes(priv, priv + dn)) << " " << to_hex(dg)
            << "\n";
      // An empty expectation marks an answer that is a signature to verify rather than a fixed
      // word. Each round adds ok, bad and empty, in the order of its input lines.
      expect.push_back("");
      // Pushed in the same order as the empty expectations, so the reading loop can pair them with
      // a counter of its own.
      theirs.push_back({&c, dg, q});
    }
  }
  // All requests go through a single python run after the loops, so the interpreter starts once
  // rather than once per signature.
  const ToolResult run = run_tool({TSRL_ECDSA_PYTHON, "-c", kEcdsaScript}, lines.str());
  ASSERT_EQ(run.status, 0) << run.out;
  std::istringstream got(run.out);
  std::string line;
  size_t i = 0, t = 0;
  for (; std::getline(got, line); ++i) {
    // Stops surplus output from indexing past expect. Output that ends early is caught by the
    // count after the loop.
    ASSERT_LT(i, expect.size());
    if (!expect[i].empty()) {
      EXPECT_EQ(line, expect[i]) << "line " << i;
      continue;
    }
    const Theirs& th = theirs[t++];
    // Rebuilt from the point alone, so the check uses nothing but the public half.
    Key pub = key_from_point(curve_nid(th.c->sn), th.point);
    ASSERT_TRUE(pub);
    const Bytes der = from_hex(line);
    EXPECT_EQ(ECDSA_verify(0, th.digest.data(), static_cast<int>(th.digest.size()), der.data(),
                           static_cast<int>(der.size()), pub.get()),
              1)
        << th.c->sn << " line " << i;
  }
  EXPECT_EQ(i, expect.size());
}

// RFC 6979 section 3.2 over libgcrypt's HMAC: the n-th acceptable candidate for key x and digest h.
struct Rfc6979Model {
  int md;
  size_t hlen;
  Bytes q;  // the order, rlen bytes
  // Length of the order in bits, which need not be a multiple of 8: 521 here goes with 66 bytes in
  // q.
  int qlen;

  Bytes hmac(const Bytes& key, const Bytes& msg) const {
    gcry_md_hd_t h;
    EXPECT_EQ(gcry_md_open(&h, md, GCRY_MD_FLAG_HMAC), 0u);
    EXPECT_EQ(gcry_md_setkey(h, key.data(), key.size()), 0u);
    gcry_md_write(h, msg.data(), msg.size());
    // The read finalises the HMAC and returns memory owned by the handle, so the bytes are copied
    // before the handle is closed.
    const unsigned char* d = gcry_md_read(h, md);
    Bytes out(d, d + hlen);
    gcry_md_close(h);
    return out;
  }
  // bits2int: the leftmost qlen bits, as rlen bytes (big-endian) via libgcrypt's integers.
  gcry_mpi_t bits2int(const Bytes& b) const {
    gcry_mpi_t v = nullptr;
    gcry_mpi_scan(&v, GCRYMPI_FMT_USG, b.data(), b.size(), nullptr);
    const int blen = static_cast<int>(b.size() * 8);
    // Two SHA-512 blocks are 1024 bits, so for a 521-bit order they shift right by 503. Input no
    // longer than qlen is left alone: a 160-bit SHA-1 digest keeps its value under a 384-bit
    // order. The caller releases the returned integer.
    if (blen > qlen) gcry_mpi_rshift(v, v, static_cast<unsigned>(blen - qlen));
    return v;
  }
  // libgcrypt prints without leading zeros, so the value is padded on the left to the order's
  // length. A 65-byte value for a 66-byte order gets one zero byte in front; without it the HMAC
  // input would differ.
  Bytes octets(gcry_mpi_t v) const {
    Bytes out(q.size());
    size_t n = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, out.data(), out.size(), &n, v);
    Bytes padded(q.size() - n, 0);
    padded.insert(padded.end(), out.begin(), out.begin() + static_cast<long>(n));
    return padded;
  }
  // wanted counts from 1. x goes into the HMAC as it stands, so it must already be padded to the
  // order's length.
  Bytes candidate(const Bytes& x, const Bytes& h1, int wanted) const {
    gcrypt::init();
    gcry_mpi_t qm = nullptr;
    gcry_mpi_scan(&qm, GCRYMPI_FMT_USG, q.data(), q.size(), nullptr);
    gcry_mpi_t z = bits2int(h1);
    // One subtraction is a full reduction: z has at most qlen bits and the order has its top bit
    // set, so z is below twice the order.
    if (gcry_mpi_cmp(z, qm) >= 0) gcry_mpi_sub(z, z, qm);
    const Bytes hb = octets(z);
    gcry_mpi_release(z);
    Bytes v(hlen, 0x01), k(hlen, 0x00);
    // Seeds K and V in two passes that differ only in the separator byte. The second pass must use
    // the K and V left by the first, so the passes cannot be merged or reordered.
    for (unsigned char sep : {0x00, 0x01}) {
      Bytes m = v;
      m.push_back(sep);
      m.insert(m.end(), x.begin(), x.end());
      m.insert(m.end(), hb.begin(), hb.end());
      k = hmac(k, m);
      v = hmac(k, v);
    }
    Bytes out;
    for (int found = 0;;) {
      Bytes t;
      // Blocks are joined until they cover qlen bits. SHA-256 needs one for a 256-bit order; SHA-1
      // needs three for 384 bits, giving 480, of which bits2int drops the last 96.
      while (t.size() * 8 < static_cast<size_t>(qlen)) {
        v = hmac(k, v);
        t.insert(t.end(), v.begin(), v.end());
      }
      gcry_mpi_t kk = bits2int(t);
      // Accepts 2 up to the order minus 1. Values outside that range do not count towards wanted.
      const bool ok = gcry_mpi_cmp_ui(kk, 1) > 0 && gcry_mpi_cmp(kk, qm) < 0;
      if (ok && ++found == wanted) {
        out = octets(kk);
        gcry_mpi_release(kk);
        break;
      }
      gcry_mpi_release(kk);
      // Reached both for a value out of range and for an acceptable one that is not yet the wanted
      // one. Either way the generator advances in the same manner, which is how later candidates
      // arise.
      Bytes m = v;
      m.push_back(0x00);
      k = hmac(k, m);
      v = hmac(k, v);
    }
    gcry_mpi_release(qm);
    return out;
  }
};

TEST_F(EcdsaPeers, LaterRfc6979CandidatesMatchTheModel) {
  // The rows vary how hash and order lengths relate: equal, slightly shorter, and much shorter.
  // The last two columns name the same hash, one for the nonce routine and one for the test's
  // digest helper.
  const struct {
    const char* sn;
    int md;
    const char* name;
    const char* vec_digest;
  } cases[] = {{"prime256v1", GCRY_MD_SHA256, "SHA256", "SHA-256"},
               {"secp521r1", GCRY_MD_SHA512, "SHA512", "SHA-512"},
               {"secp384r1", GCRY_MD_SHA1, "SHA1", "SHA-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sn);
    Key key(EC_KEY_new_by_curve_name(curve_nid(c.sn)));
    ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
    const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(key.get()));
    const size_t rlen = num_bytes(n);
    Rfc6979Model model{c.md, gcry_md_get_algo_dlen(c.md), Bytes(rlen), BN_num_bits(n)};
    // Fills the model's order at full width, since octets takes its output length from q.size().
    ASSERT_EQ(BN_bn2binpad(n, model.q.data(), static_cast<int>(rlen)), static_cast<int>(rlen));
    Bytes x(rlen);
    ASSERT_EQ(BN_bn2binpad(EC_KEY_get0_private_key(key.get()), x.data(), static_cast<int>(rlen)),
              static_cast<int>(rlen));
    const Bytes h1 = digest(c.vec_digest, Bytes{'t', 'e', 's', 't'});
    // skip counts the acceptable candidates passed over, from 0, while the model counts from 1,
    // hence the + 1 in the comparison.
    for (unsigned int skip = 0; skip < 3; ++skip) {
      Num k(BN_new());
      ASSERT_EQ(tsrl_gen_deterministic_nonce_rfc6979_next(
                    k.get(), n, EC_KEY_get0_private_key(key.get()), h1.data(), h1.size(), c.name,
                    nullptr, nullptr, skip),
                1);
      Bytes ours(rlen);
      ASSERT_EQ(BN_bn2binpad(k.get(), ours.data(), static_cast<int>(rlen)), static_cast<int>(rlen));
      EXPECT_EQ(to_hex(ours), to_hex(model.candidate(x, h1, static_cast<int>(skip) + 1)))
          << "candidate " << skip + 1;
    }
  }
}

// RFC 9180 DeriveKeyPair for the NIST curves, modelled over libgcrypt's HMAC: LabeledExtract and
// LabeledExpand (sections 4 and 7.1.3) written out from HKDF (RFC 5869). The shared vectors
// have no DHKEM(P-384) example; this covers it, and P-256 and P-521 with other inputs.
struct DhkemModel {
  int md;
  size_t nh;
  uint16_t kem_id;
  size_t nsk;
  // Applied to the first byte of each candidate. With 66 bytes and 0x01, one bit of that byte and
  // 65 * 8 = 520 others remain, 521 in all, so a candidate is not far above the order.
  unsigned char mask;

  Bytes hmac(const Bytes& key, const Bytes& msg) const {
    gcry_md_hd_t h;
    EXPECT_EQ(gcry_md_open(&h, md, GCRY_MD_FLAG_HMAC), 0u);
    // An empty HKDF salt is a key of zeros (RFC 5869 section 2.2), the same HMAC key.
    const Bytes k = key.empty() ? Bytes(nh, 0) : key;
    EXPECT_EQ(gcry_md_setkey(h, k.data(), k.size()), 0u);
    gcry_md_write(h, msg.data(), msg.size());
    const unsigned char* d = gcry_md_read(h, md);
    Bytes out(d, d + nh);
    gcry_md_close(h);
    return out;
  }
  Bytes labelled(const char* label) const {
    // "HPKE-v1" || "KEM" || I2OSP(kem_id, 2) || label (RFC 9180 section 4).
    std::string s = "HPKE-v1KEM";
    // The id goes in as two raw bytes, high one first. For 0x10 the first is zero, which
    // std::string keeps as data because it is appended as a character.
    s += static_cast<char>(kem_id >> 8);
    s += static_cast<char>(kem_id & 0xff);
    s += label;
    return Bytes(s.begin(), s.end());
  }
  // HKDF-Expand: each block hashes the previous block, info and a one-byte counter from 1, and the
  // first has no previous block. Asking for 66 bytes from a 64-byte hash takes two blocks, cut to
  // length afterwards.
  Bytes expand(const Bytes& prk, const Bytes& info, size_t len) const {
    Bytes out, t;
    for (unsigned char i = 1; out.size() < len; ++i) {
      Bytes m = t;
      m.insert(m.end(), info.begin(), info.end());
      m.push_back(i);
      t = hmac(prk, m);
      out.insert(out.end(), t.begin(), t.end());
    }
    out.resize(len);
    return out;
  }
  // The first candidate below the order and not zero, as Nsk bytes.
  Bytes derive(const Bytes& ikm, const Bytes& order) const {
    gcrypt::init();
    Bytes m = labelled("dkp_prk");
    m.insert(m.end(), ikm.begin(), ikm.end());
    // The empty key is the empty salt of LabeledExtract, which hmac turns into zeros. The label
    // has to precede the key material in m.
    const Bytes prk = hmac({}, m);
    for (int counter = 0; counter < 256; ++counter) {
      // LabeledExpand puts the output length ahead of the label as two bytes, so 66 becomes 00 42
      // in hex.
      Bytes info = {static_cast<unsigned char>(nsk >> 8), static_cast<unsigned char>(nsk)};
      const Bytes l = labelled("candidate");
      info.insert(info.end(), l.begin(), l.end());
      // The counter is a single byte, which bounds the loop at 256 tries. A refused candidate
      // changes only this byte; prk stays the same.
      info.push_back(static_cast<unsigned char>(counter));
      Bytes sk = expand(prk, info, nsk);
      sk[0] &= mask;
      // Both sides of the comparison need the same length, since vectors compare byte by byte from
      // the front and that is numeric order only at equal width. The order must not be longer than
      // nsk, or the subtraction would wrap.
      Bytes padded_order(nsk - order.size(), 0);
      padded_order.insert(padded_order.end(), order.begin(), order.end());
      if (sk != Bytes(nsk, 0) && sk < padded_order) return sk;
    }
    return {};
  }
};

TEST_F(EcdsaPeers, DhkemDerivationMatchesTheModel) {
  std::mt19937_64 rng = seeded_rng();
  const struct {
    const char* sn;
    DhkemModel model;
  } suites[] = {{"prime256v1", {GCRY_MD_SHA256, 32, 0x10, 32, 0xff}},
                {"secp384r1", {GCRY_MD_SHA384, 48, 0x11, 48, 0xff}},
                {"secp521r1", {GCRY_MD_SHA512, 64, 0x12, 66, 0x01}}};
  for (const auto& s : suites) {
    SCOPED_TRACE(s.sn);
    Key key(EC_KEY_new_by_curve_name(curve_nid(s.sn)));
    ASSERT_TRUE(key);
    const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(key.get()));
    Bytes order(num_bytes(n));
    BN_bn2bin(n, order.data());
    // For the first suite these are 32, 49 and 200 bytes of input key material.
    for (size_t len : {s.model.nh, s.model.nh + 17, size_t{200}}) {
      Bytes ikm(len);
      for (auto& b : ikm) b = static_cast<unsigned char>(rng());
      // Each derivation replaces the pair held in key, so one object serves every length and only
      // its group carries over.
      ASSERT_EQ(tsrl_ec_generate_key_dhkem(key.get(), ikm.data(), ikm.size()), 1);
      Bytes ours(s.model.nsk);
      ASSERT_EQ(BN_bn2binpad(EC_KEY_get0_private_key(key.get()), ours.data(),
                             static_cast<int>(ours.size())),
                static_cast<int>(ours.size()));
      EXPECT_EQ(to_hex(ours), to_hex(s.model.derive(ikm, order))) << len;
      // The model yields only the private scalar, so this is what checks that the public point
      // belongs to it.
      EXPECT_EQ(EC_KEY_check_key(key.get()), 1);
    }
  }
}

}  // namespace
}  // namespace tsrl::test::ecdsa
