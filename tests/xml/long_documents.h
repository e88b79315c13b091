// Documents at the record's limits, shared by the limit tests and the reference tests.
#ifndef VARNOTTE_TESTS_XML_LONG_DOCUMENTS_H
#define VARNOTTE_TESTS_XML_LONG_DOCUMENTS_H

#include <cstddef>
#include <string>

inline std::string Repeat(const std::string& part, int times) {
    std::string s;
    s.reserve(part.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) {
        s += part;
    }
    return s;
}

// <r><a x='...'>t</a></r> with a start tag of the given length.
inline std::string WithStartTag(int startTagLength) {
    const std::string head = "<a x='";
    const std::string tail = "'>";
    return "<r>" + head +
           std::string(static_cast<std::size_t>(startTagLength) - head.size() - tail.size(), 'y') +
           tail + "t</a></r>";
}

#endif // VARNOTTE_TESTS_XML_LONG_DOCUMENTS_H
