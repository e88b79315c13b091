// Double-byte stepping in GBK, the invoices' code page: a lead byte 0x81-0xFE takes the next
// byte with it, whatever that byte is (unless the text ends there).
#ifndef VARNOTTE_TEXT_GBK_H
#define VARNOTTE_TEXT_GBK_H

#include <cstddef>

namespace varnotte {

inline bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Length in bytes of the character at text[pos] of a text of size bytes: 2 for a lead byte
// followed by another byte, else 1.
inline std::size_t GbkCharLength(const char* text, std::size_t pos, std::size_t size) {
    return (IsGbkLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < size) ? 2 : 1;
}

} // namespace varnotte

#endif // VARNOTTE_TEXT_GBK_H
