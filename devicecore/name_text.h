// The RFC 4514 text of an X.509 Name as the device has always shown it (GetCertInfo's subject
// and issuer): the last RDN first, the parts of a multi-valued RDN joined by '+' in their DER
// order, the nine short names of RFC 4514 (CN, L, ST, O, OU, C, STREET, DC, UID) and dotted
// OIDs for every other type, whose values come as '#' and the hex of their content bytes.
#ifndef VARNOTTE_DEVICECORE_NAME_TEXT_H
#define VARNOTTE_DEVICECORE_NAME_TEXT_H

#include <cstdint>
#include <openssl/types.h>
#include <string>
#include <vector>

namespace varnotte::devicecore {

// False for a name without any attribute, or one OpenSSL cannot take apart.
bool NameText(const X509_NAME* name, std::string* utf8);

// The value of a hex digit (either case), -1 for any other character: the escapes of name
// texts.
int HexDigit(char c);

// The DER Name of a text, for the certificates and requests the device makes, encoded as the
// device always encoded it: RDNs in reverse order of the text, one attribute each (a '+' is
// refused); ',' or ';' between them; the short names CN, SN, SERIALNUMBER, C, L, ST, STREET,
// O, OU, T, D, BC, ADDR and POSTALCODE (both postalCode), PSEUDO, GN, DC, UID and EMAIL in any
// case, or a dotted OID; values plain (spaces before them dropped, after them kept), quoted, or
// '#' and hex bytes; each a PrintableString when it can be one, an IA5String when only an '@'
// keeps it from that, else a UTF8String (which must then be valid UTF-8). False for a text
// that is no such name.
bool NameFromText(const std::string& utf8, std::vector<uint8_t>* der);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_NAME_TEXT_H
