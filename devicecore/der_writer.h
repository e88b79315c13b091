// The few DER encodings a certificate of ours is made of, each returned as its whole TLV, so a
// structure reads as nested calls in the order of its ASN.1 definition.
#ifndef VARNOTTE_DEVICECORE_DER_WRITER_H
#define VARNOTTE_DEVICECORE_DER_WRITER_H

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace varnotte::devicecore::der {

using CBytes = std::vector<uint8_t>;

CBytes Tlv(uint8_t tag, const CBytes& content);
// The elements one after another inside the tag (SEQUENCE by default).
CBytes Sequence(std::initializer_list<CBytes> elements, uint8_t tag = 0x30);
// An INTEGER of the unsigned big-endian value (minimal, with a sign byte where needed).
CBytes UnsignedInteger(const CBytes& value);
// Dotted decimal; empty for a text that is not an OID of two arcs or more.
CBytes Oid(std::string_view dotted);
CBytes Boolean(bool value);
CBytes OctetString(const CBytes& value);
// A BIT STRING of whole bytes.
CBytes BitString(const CBytes& value);
// UTCTime from 1950 to 2049, GeneralizedTime otherwise; always UTC with seconds.
CBytes Time(int64_t secondsSinceEpoch);

} // namespace varnotte::devicecore::der

#endif // VARNOTTE_DEVICECORE_DER_WRITER_H
