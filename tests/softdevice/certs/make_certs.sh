#!/bin/sh
# How the checked-in certificates and signatures of this folder were made, once; they stay as
# they are (the tests hold what the device showed for them). The CA, the RSA certificate and
# the CA-issued leaf come from the openssl command; the names that openssl's -subj cannot
# encode (BMPString, T61String, IA5String, unknown attribute types, multi-valued parts) from
# Python's cryptography package, signed by the same CA. The token certificates (p256_token,
# sm2_token) and their signatures were made by the device library itself.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
data="$tmp/data"
printf 'Varnotte signed record 0001\n' > "$data"

openssl ecparam -name prime256v1 -genkey -noout -out "$tmp/ca.key"
openssl req -x509 -new -key "$tmp/ca.key" -sha256 -days 7300 -set_serial 0x01 \
    -subj "/C=DE/O=Example CA/CN=Varnotte Test CA" -outform DER -out ca.der

openssl ecparam -name prime256v1 -genkey -noout -out "$tmp/leaf.key"
openssl req -new -key "$tmp/leaf.key" -subj "/C=CN/O=Example Ltd/CN=Issued Signer" \
    -out "$tmp/leaf.csr"
printf 'keyUsage=critical,digitalSignature\nbasicConstraints=CA:FALSE\n' > "$tmp/ext"
openssl x509 -req -in "$tmp/leaf.csr" -CA ca.der -CAform DER -CAkey "$tmp/ca.key" -days 3650 \
    -sha256 -set_serial 0x7F0102030405060708090A0B0C0D0E0F10111213 -extfile "$tmp/ext" \
    -outform DER -out issued.der
openssl dgst -sha256 -sign "$tmp/leaf.key" -out issued.sig "$data"

openssl genrsa -out "$tmp/rsa.key" 2048
openssl req -x509 -new -key "$tmp/rsa.key" -sha256 -days 3650 -set_serial 0x0A0B \
    -subj "/O=Example/CN=RSA Signer" -outform DER -out rsa2048.der
openssl dgst -sha256 -sign "$tmp/rsa.key" -out rsa2048.sig "$data"

# Keys the device does not take: RSA below 2048 bits, another curve.
openssl genrsa -out "$tmp/rsa1024.key" 1024
openssl req -x509 -new -key "$tmp/rsa1024.key" -sha256 -days 3650 -set_serial 7 \
    -subj "/CN=RSA 1024" -outform DER -out rsa1024.der
openssl dgst -sha256 -sign "$tmp/rsa1024.key" -out rsa1024.sig "$data"
openssl ecparam -name secp384r1 -genkey -noout -out "$tmp/p384.key"
openssl req -x509 -new -key "$tmp/p384.key" -sha384 -days 3650 -set_serial 8 \
    -subj "/CN=P-384" -outform DER -out p384.der
openssl dgst -sha256 -sign "$tmp/p384.key" -out p384.sig "$data"

openssl pkcs8 -topk8 -nocrypt -in "$tmp/ca.key" -out "$tmp/ca.pk8"
python3 - "$tmp/ca.pk8" "$tmp/leaf.key" <<'PY'
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509.name import _ASN1Type as T
from cryptography.x509.oid import NameOID as N, ObjectIdentifier as Oid

ca_key = serialization.load_pem_private_key(open(sys.argv[1], "rb").read(), None)
leaf = serialization.load_pem_private_key(open(sys.argv[2], "rb").read(), None).public_key()
issuer = x509.load_der_x509_certificate(open("ca.der", "rb").read()).subject
A = x509.NameAttribute
def rdns(*groups):
    return x509.Name([x509.RelativeDistinguishedName(g) for g in groups])

utc = datetime.timezone.utc
def make(name, subject, serial=0x1234, before=None, after=None):
    before = before or datetime.datetime(2026, 1, 1, tzinfo=utc)
    after = after or datetime.datetime(2036, 1, 1, tzinfo=utc)
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
         .public_key(leaf).serial_number(serial).not_valid_before(before)
         .not_valid_after(after))
    open(name + ".der", "wb").write(
        b.sign(ca_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))

make("utf8_names", x509.Name([A(N.COUNTRY_NAME, "CN"),
    A(N.ORGANIZATION_NAME, "\u00dcn\u00efc\u00f6de GmbH"),
    A(N.COMMON_NAME, "Zo\u00eb M\u00fcller \u6d4b\u8bd5\u5355\u4f4d")]))
make("escaped_names", x509.Name([A(N.ORGANIZATION_NAME, " lead and trail "),
    A(N.ORGANIZATIONAL_UNIT_NAME, "#hash"),
    A(N.COMMON_NAME, 'a,b+c"d\\e<f>g;h=i')]))
make("multi_valued", rdns([A(N.ORGANIZATION_NAME, "Example")],
    [A(N.COMMON_NAME, "Alice"), A(N.ORGANIZATIONAL_UNIT_NAME, "Sales")]))
make("bmp_string", x509.Name([A(N.ORGANIZATION_NAME, "Bmp Org", _type=T.BMPString),
    A(N.COMMON_NAME, "Bmp \u540d\u5b57", _type=T.BMPString)]))
make("string_types", x509.Name([A(N.COUNTRY_NAME, "CN", _type=T.PrintableString),
    A(N.ORGANIZATION_NAME, "Printable Org", _type=T.PrintableString),
    A(N.ORGANIZATIONAL_UNIT_NAME, "T61 Unit", _type=T.T61String),
    A(N.EMAIL_ADDRESS, "signer@example.com", _type=T.IA5String),
    A(N.COMMON_NAME, "Ia5 Signer", _type=T.IA5String)]))
make("unknown_types", x509.Name([A(Oid("1.2.3.4.5"), "custom value"),
    A(N.ORGANIZATION_IDENTIFIER, "VATDE-123456789"),
    A(N.SERIAL_NUMBER, "91310000MA1K000000"),
    A(N.COMMON_NAME, "Unknown Types")]))
make("attribute_names", x509.Name([A(N.DOMAIN_COMPONENT, "example"),
    A(N.DOMAIN_COMPONENT, "com"), A(N.LOCALITY_NAME, "Shanghai"),
    A(N.STATE_OR_PROVINCE_NAME, "SH"), A(N.STREET_ADDRESS, "1 Road"),
    A(N.TITLE, "Clerk"), A(N.GIVEN_NAME, "Li"), A(N.SURNAME, "Wang"),
    A(N.USER_ID, "uid42"), A(N.COMMON_NAME, "Many Types")]))
make("serial_leading_zero", x509.Name([A(N.COMMON_NAME, "High Serial")]),
     serial=0x80112233445566778899AABBCCDDEEFF)
make("generalized_time", x509.Name([A(N.COMMON_NAME, "Far Future")]),
     before=datetime.datetime(2049, 12, 31, 23, 59, 59, tzinfo=utc),
     after=datetime.datetime(2051, 6, 1, 12, 30, 45, tzinfo=utc))
make("control_chars", x509.Name([A(N.ORGANIZATION_NAME, "T61 caf\u00e9", _type=T.T61String),
    A(N.COMMON_NAME, "tab\there\x7f")]))
make("empty_subject", x509.Name([]), serial=1)
PY
