// The RFC 4514 text of an X.509 Name as the device has always shown it (GetCertInfo's subject
// and issuer): the last RDN first, the parts of a multi-valued RDN joined by '+' in their DER
// order, the nine short names of RFC 4514 (CN, L, ST, O, OU, C, STREET, DC, UID) and dotted
// OIDs for every other type, whose values come as '#' and the hex of their content bytes.
#ifndef VARNOTTE_SOFTDEVICE_NAME_TEXT_H
#define VARNOTTE_SOFTDEVICE_NAME_TEXT_H

#include <openssl/types.h>
#include <string>

namespace varnotte::softdevice {

// False for a name without any attribute, or one OpenSSL cannot take apart.
bool NameText(const X509_NAME* name, std::string* utf8);

} // namespace varnotte::softdevice

#endif // VARNOTTE_SOFTDEVICE_NAME_TEXT_H
