/*
 * Builds and signs small X.509 certificates from a short spec and provides the Root, Mid and Leaf
 * chain that the verification tests start from. The names go through the public setters, while the
 * key and the hand-encoded extensions are written straight into the certificate, so everything
 * must be in place before the signature is made last. The fixture keeps each certificate it makes
 * in one list and frees them together with the three keys.
 */
#include "x509_vfy/vfy_certs.h"

#include "internal/asn1.h"
#include "internal/x509.h"
#include "support/cert_keys.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

// The organisation goes in before the common name, which gives subjects such as O=Example, CN=Mid.
// The caller owns the result.
X509_NAME* name_of(const std::string& cn) {
  X509_NAME* n = X509_NAME_new();
  const auto* org = reinterpret_cast<const unsigned char*>("Example");
  if (!X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC, org, -1, -1, 0) ||
      !X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0)) {
    X509_NAME_free(n);
    return nullptr;
  }
  return n;
}

// The bytes in der become the content of the extension's octet string and are not checked here, so
// the caller must pass a complete encoding.
bool add_ext(X509* x, const char* oid, bool critical, const Bytes& der) {
  X509_EXTENSION* ext = X509_EXTENSION_new();
  if (ext == nullptr) return false;
  ext->object = OBJ_txt2obj(oid, 0);
  // 0xff is the DER form of a true boolean.
  ext->critical = critical ? 0xff : 0;
  if (ext->object == nullptr ||
      !ASN1_OCTET_STRING_set(&ext->value, der.data(), static_cast<int>(der.size()))) {
    X509_EXTENSION_free(ext);
    return false;
  }
  if (x->cert_info.extensions == nullptr) x->cert_info.extensions = TESSREL_sk_new_null();
  return TESSREL_sk_push(x->cert_info.extensions, ext) > 0;
}

// Writes the tag, a single length byte and the content. The short length form holds at most 127
// bytes, so this suits small values only: tag 0x30 around 01 01 ff gives 30 03 01 01 ff.
Bytes wrapped(unsigned char tag, const Bytes& content) {
  Bytes out;
  out.reserve(content.size() + 2);
  out.push_back(tag);
  out.push_back(static_cast<unsigned char>(content.size()));
  for (unsigned char c : content) out.push_back(c);
  return out;
}

}  // namespace

// Returns a certificate the caller owns, or null if any step failed. Both keys stay with the
// caller.
X509* vfy_cert(const CertSpec& spec, EVP_PKEY* key, EVP_PKEY* signer) {
  X509* x = X509_new();
  X509_NAME* subject = name_of(spec.subject);
  X509_NAME* issuer = name_of(spec.issuer);
  ASN1_INTEGER* sn = ASN1_INTEGER_new();
  ASN1_TIME* nb = ASN1_TIME_new();
  ASN1_TIME* na = ASN1_TIME_new();
  X509_PUBKEY* spki = cert_spki_of(key);
  bool ok = x != nullptr && subject != nullptr && issuer != nullptr && spki != nullptr &&
            ASN1_INTEGER_set(sn, spec.serial) && ASN1_TIME_set_string_X509(nb, spec.not_before) &&
            ASN1_TIME_set_string_X509(na, spec.not_after) && X509_set_version(x, 2) &&
            X509_set_serialNumber(x, sn) && X509_set_subject_name(x, subject) &&
            X509_set_issuer_name(x, issuer) && X509_set1_notBefore(x, nb) &&
            X509_set1_notAfter(x, na);
  if (ok) {
    // The key structure will drop a reference when it is freed, so it needs one of its own.
    EVP_PKEY_up_ref(key);
    spki->pkey = key;
    X509_PUBKEY_free(x->cert_info.key);
    x->cert_info.key = spki;
    // The certificate owns the structure now. Without this the cleanup below would free it a
    // second time.
    spki = nullptr;
    if (spec.ca) {
      // A path length of 0 is a real limit and is written, giving 30 06 01 01 ff 02 01 00, while a
      // negative one leaves the field out.
      Bytes body = {0x01, 0x01, 0xff};
      if (spec.pathlen >= 0)
        body.insert(body.end(), {0x02, 0x01, static_cast<unsigned char>(spec.pathlen)});
      ok = ok && add_ext(x, "basicConstraints", true, wrapped(0x30, body));
      ok = ok && add_ext(x, "keyUsage", true, {0x03, 0x02, 0x01, 0x06});
    }
    if (!spec.skid.empty())
      ok = ok && add_ext(x, "subjectKeyIdentifier", false, wrapped(0x04, spec.skid));
    if (!spec.akid.empty())
      ok = ok &&
           add_ext(x, "authorityKeyIdentifier", false, wrapped(0x30, wrapped(0x80, spec.akid)));
    if (spec.critical_unknown) ok = ok && add_ext(x, "1.3.6.1.4.1.99999.1", true, {0x05, 0x00});
    // The key and extensions were set without the setters, so the change is recorded here, after
    // the last edit and before signing.
    tsrl_x509_mark_modified(x);
    // EdDSA takes no separate digest, so these signers get null.
    const bool eddsa = EVP_PKEY_is_a(signer, "ED25519") || EVP_PKEY_is_a(signer, "ED448");
    ok = ok && X509_sign(x, signer, eddsa ? nullptr : EVP_sha256()) > 0;
  }
  X509_PUBKEY_free(spki);
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  ASN1_INTEGER_free(sn);
  ASN1_TIME_free(nb);
  ASN1_TIME_free(na);
  if (!ok) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

// Validity ends in 2045, 2044 and 2043 going down the chain, and each authority key id repeats the
// issuer's subject key id. Mid has path length 0, so it may issue Leaf but no further CA.
void VfyChainTest::SetUp() {
  OpenerTest::SetUp();
  root_key_ = cert_key_generate("EC", "prime256v1");
  mid_key_ = cert_key_generate("EC", "prime256v1");
  leaf_key_ = cert_key_generate("EC", "prime256v1");
  ASSERT_TRUE(root_key_ && mid_key_ && leaf_key_);
  root_ = make({"Root", "Root", 1, "20200101000000Z", "20450101000000Z", true, -1, {1}, {}},
               root_key_, root_key_);
  mid_ = make({"Mid", "Root", 2, "20200101000000Z", "20440101000000Z", true, 0, {2}, {1}}, mid_key_,
              root_key_);
  leaf_ = make({"Leaf", "Mid", 3, "20200101000000Z", "20430101000000Z", false, -1, {3}, {2}},
               leaf_key_, mid_key_);
}

void VfyChainTest::TearDown() {
  for (X509* x : certs_) X509_free(x);
  EVP_PKEY_free(root_key_);
  EVP_PKEY_free(mid_key_);
  EVP_PKEY_free(leaf_key_);
  ERR_clear_error();
  OpenerTest::TearDown();
}

// The fixture keeps the certificate and frees it in TearDown, so a test that needs it longer, or
// gives it away, must take its own reference.
X509* VfyChainTest::make(const CertSpec& spec, EVP_PKEY* key, EVP_PKEY* signer) {
  X509* x = vfy_cert(spec, key, signer);
  EXPECT_NE(x, nullptr) << spec.subject;
  certs_.push_back(x);
  return x;
}

}  // namespace tsrl::test
