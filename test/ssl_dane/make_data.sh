#!/bin/sh
# Writes the TLSA records the DANE suite reads (test/ssl_dane/data/tlsa.txt), made by GnuTLS's
# danetool over the certificate-set suite's certtool chain (test/ssl_cert/data: root,
# intermediate, the RSA leaf tls-rsa.test and an unrelated leaf), and the DER certificate and
# key values of the full-value records, written by certtool. One record a line:
#   name usage selector matching-type hex-data
# The output is committed; run again only to change it:
#   test/ssl_dane/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
certs="$here/../ssl_cert/data"
out="$here/data"
mkdir -p "$out"

# name, certificate, danetool options
rr() {
  name=$1
  cert=$2
  shift 2
  danetool --tlsa-rr --host tls-rsa.test --load-certificate "$certs/$cert.pem" "$@" 2>/dev/null |
    sed -n 's/^.*IN TLSA ( \([0-9a-f]*\) \([0-9a-f]*\) \([0-9a-f]*\) \([0-9a-f]*\) )$/\1 \2 \3 \4/p' |
    awk -v n="$name" '{ printf "%s %d %d %d %s\n", n, $1, $2, $3, $4 }'
}
{
  rr ee_spki_sha256 rsa
  rr ee_spki_sha512 rsa --hash sha512
  rr ee_cert_sha256 rsa --x509
  rr other_ee_spki_sha256 rsa_other
  rr ta_inter_spki_sha256 inter --ca
  rr ta_root_cert_sha512 root --ca --x509 --hash sha512
  rr pkix_ta_root_cert_sha256 root --ca --x509 --no-domain
  rr pkix_ee_spki_sha256 rsa --no-domain
  rr pkix_ee_other_spki_sha256 rsa_other --no-domain
} > "$out/tlsa.txt"

ct() { certtool "$@" >/dev/null 2>&1; }
ct --certificate-info --infile "$certs/inter.pem" --outder --outfile "$out/inter.der"
ct --pubkey-info --load-certificate "$certs/inter.pem" --outder --outfile "$out/inter_spki.der"
ct --pubkey-info --load-certificate "$certs/rsa.pem" --outder --outfile "$out/rsa_spki.der"
