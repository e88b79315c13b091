// The scanned-name reading of the tests and the reference index, on the tokenizer's scanner:
// ScanName as the finds and the attribute reader take a name, and the scanner's range as a
// string.
#ifndef VARNOTTE_TESTS_XML_SCANNED_NAME_H
#define VARNOTTE_TESTS_XML_SCANNED_NAME_H

#include "xml/xml_tokenizer.h"

#include <string>

namespace varnotte {

// Skips white space and scans one name from scanner.next into the scanner's range; false (and
// an empty range) at the end of the text.
inline bool ScanName(TagScanner& scanner) {
    const char* t = scanner.text;
    int i = scanner.next;
    scanner.quoted = false;
    if (!SkipSpace(t, i)) {
        scanner.start = i;
        scanner.end = i - 1;
        scanner.next = i;
        return false;
    }
    scanner.start = i;
    i += ScannedNameLengthPortable(t + i, 0);
    scanner.end = i - 1;
    scanner.next = i;
    return true;
}

// The scanner's range as a string; "" when the range is empty.
inline std::string ScannedText(const TagScanner& scanner) {
    if (scanner.end < scanner.start) {
        return std::string();
    }
    return std::string(scanner.text + scanner.start,
                       static_cast<std::size_t>(scanner.end - scanner.start + 1));
}

} // namespace varnotte

#endif // VARNOTTE_TESTS_XML_SCANNED_NAME_H
