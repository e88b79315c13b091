// Byte ranges of the elements of an XML text, for editing a document in place. Lenient: it
// never fails, skips comments, CDATA, processing instructions and declarations, and steps over
// GBK double-byte characters as a whole.
#ifndef VARNOTTE_TOOLS_XML_SPANS_H
#define VARNOTTE_TOOLS_XML_SPANS_H

#include <cstddef>
#include <string>
#include <vector>

namespace varnotte {

struct ElementSpan {
    std::string name;
    std::size_t startTagBegin = 0; // offset of "<"
    std::size_t startTagEnd = 0;   // offset behind ">"
    std::size_t endTagBegin = 0;   // offset of "</" (== startTagEnd - 2 for "<x/>")
    std::size_t endTagEnd = 0;     // offset behind the end tag's ">"
    bool isEmptyTag = false;       // written as <x/>
    bool isClosed = false;         // an end tag (or "/>") was found
};

// Elements in document order of their start tags.
std::vector<ElementSpan> ScanElementSpans(const std::string& xml);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_XML_SPANS_H
