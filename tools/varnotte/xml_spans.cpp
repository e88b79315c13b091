/*
 * Walks the text once from "<" to "<", decides from the next characters what kind of node begins
 * there, and jumps behind its end. Start tags append a span, and end tags fill in the span of the
 * element they close. The helpers return the offset behind a node, or npos when the text ends
 * first, which stops the scan with the spans found so far.
 */
#include "xml_spans.h"

#include "text/gbk.h"

#include <cstring>

namespace varnotte {

namespace {

bool IsNameEnd(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>';
}

// Offset behind the first occurrence of the delimiter at or after pos; npos when there is none.
std::size_t After(const std::string& xml, std::size_t pos, const char* delimiter) {
    std::size_t at = xml.find(delimiter, pos);
    return at == std::string::npos ? at : at + std::strlen(delimiter);
}

// Offset behind the ">" that ends a tag begun at pos, following quoted attribute values.
std::size_t TagEnd(const std::string& xml, std::size_t pos) {
    // Holds the quote character that opened the current value, or 0 outside one. In <a b="1>2">
    // the first ">" is therefore passed over, and a ' inside "..." does not end the value.
    char quote = 0;
    for (std::size_t i = pos; i < xml.size(); i += GbkCharLength(xml.data(), i, xml.size())) {
        char c = xml[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string::npos;
}

// Offset behind a DOCTYPE, whose internal subset in "[...]" may hold ">" characters.
std::size_t DoctypeEnd(const std::string& xml, std::size_t pos) {
    int depth = 0;
    // The second byte of a GBK character can equal "[" or "]", so stepping by single bytes could
    // miscount the depth.
    for (std::size_t i = pos; i < xml.size(); i += GbkCharLength(xml.data(), i, xml.size())) {
        if (xml[i] == '[') {
            ++depth;
        } else if (xml[i] == ']') {
            --depth;
        } else if (xml[i] == '>' && depth <= 0) {
            return i + 1;
        }
    }
    return std::string::npos;
}

} // namespace

std::vector<ElementSpan> ScanElementSpans(const std::string& xml) {
    std::vector<ElementSpan> spans;
    // Used as a stack with the innermost element last. It holds indexes because push_back may move
    // the spans in memory, which would leave pointers dangling.
    std::vector<std::size_t> open; // indexes into spans of elements not yet closed
    std::size_t pos = 0;
    while (pos < xml.size()) {
        // A bytewise search is enough here: "<" is 0x3C, and second bytes of GBK characters start
        // at 0x40.
        std::size_t lt = xml.find('<', pos);
        if (lt == std::string::npos || lt + 1 >= xml.size()) {
            break;
        }
        std::size_t next = std::string::npos;
        char c = xml[lt + 1];
        // The specific "<!" forms must be tested before the general c == '!' branch, because
        // comments, CDATA and DOCTYPE each end by a different rule.
        if (xml.compare(lt, 4, "<!--") == 0) {
            next = After(xml, lt + 4, "-->");
        } else if (xml.compare(lt, 9, "<![CDATA[") == 0) {
            next = After(xml, lt + 9, "]]>");
        } else if (c == '?') {
            next = After(xml, lt + 2, "?>");
        } else if (xml.compare(lt, 9, "<!DOCTYPE") == 0) {
            next = DoctypeEnd(xml, lt + 2);
        } else if (c == '!') {
            next = TagEnd(xml, lt + 2);
        } else if (c == '/') {
            std::size_t nameEnd = lt + 2;
            while (nameEnd < xml.size() && !IsNameEnd(xml[nameEnd])) {
                nameEnd += GbkCharLength(xml.data(), nameEnd, xml.size());
            }
            std::string name = xml.substr(lt + 2, nameEnd - (lt + 2));
            next = TagEnd(xml, nameEnd);
            if (next != std::string::npos) {
                // Close the innermost open element of that name; end tags that match nothing
                // open are stray and close nothing.
                for (std::size_t k = open.size(); k-- > 0;) {
                    if (spans[open[k]].name == name) {
                        ElementSpan& span = spans[open[k]];
                        span.endTagBegin = lt;
                        span.endTagEnd = next;
                        span.isClosed = true;
                        // Drops the closed element and everything opened inside it. For
                        // <a><b></a>, a is closed while b leaves the stack with isClosed false and
                        // its end offsets still 0.
                        open.resize(k);
                        break;
                    }
                }
            }
        } else {
            std::size_t nameEnd = lt + 1;
            while (nameEnd < xml.size() && !IsNameEnd(xml[nameEnd])) {
                nameEnd += GbkCharLength(xml.data(), nameEnd, xml.size());
            }
            next = TagEnd(xml, nameEnd);
            // A "<" without a name behind it yields no span, but the scan still moves on past its
            // ">".
            if (next != std::string::npos && nameEnd > lt + 1) {
                ElementSpan span;
                span.name = xml.substr(lt + 1, nameEnd - (lt + 1));
                span.startTagBegin = lt;
                span.startTagEnd = next;
                // The name has at least one character, so next - 2 lies behind the "<". For <x/>
                // at offset 0, next is 4 and xml[2] is the slash, giving an end tag range of 2 to
                // 4.
                span.isEmptyTag = xml[next - 2] == '/';
                if (span.isEmptyTag) {
                    span.endTagBegin = next - 2;
                    span.endTagEnd = next;
                    span.isClosed = true;
                    spans.push_back(span);
                } else {
                    spans.push_back(span);
                    // Only elements awaiting an end tag go on the stack; an empty tag is complete
                    // already.
                    open.push_back(spans.size() - 1);
                }
            }
        }
        if (next == std::string::npos) {
            break; // the text ends inside this node
        }
        pos = next;
    }
    return spans;
}

} // namespace varnotte
