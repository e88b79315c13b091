/*
 * Builds a signed invoice by trial: each candidate copy goes back through the caller's inspector,
 * and the first one that reads as the original plus the signature wins. WriteSignedCopy first
 * refuses input it cannot test, then fills closed signature elements that exist, then tries
 * insertion points. Every candidate is cut from the untouched input, so the offsets from
 * ScanElementSpans stay valid throughout.
 */
#include "signed_copy.h"

#include "xml_spans.h"

#include <algorithm>

namespace varnotte {

namespace {

// Matched against the names of scanned elements and also used to write new ones, so search and
// output cannot drift apart.
const char kSignatureElement[] = "qmz";

// None of the accepted characters is XML markup, so the signature can stand between tags without
// escaping.
bool IsBase64Text(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    });
}

bool ReadsSame(const InvoiceFacts& original, const InvoiceFacts& copy,
               const std::string& signature) {
    // The result code comes first because the other fields of a copy that was not read say
    // nothing. Comparing the signature rejects a place that leaves the invoice intact but that the
    // handler does not read.
    return copy.result == 0 && copy.signature == signature && copy.signText == original.signText &&
           copy.typeCode == original.typeCode && copy.keyField1 == original.keyField1 &&
           copy.keyField2 == original.keyField2 && copy.keyField3 == original.keyField3;
}

// The line break and indentation that stand before the tag at pos, so that an inserted element
// lines up with its neighbour; "" when the tag does not begin a line.
std::string IndentBefore(const std::string& xml, std::size_t pos) {
    std::size_t begin = pos;
    while (begin > 0 && (xml[begin - 1] == ' ' || xml[begin - 1] == '\t')) {
        --begin;
    }
    if (begin > 0 && xml[begin - 1] == '\n') {
        --begin;
        // Takes the carriage return along, so a document with CRLF line ends gets CRLF before the
        // new element too.
        if (begin > 0 && xml[begin - 1] == '\r') {
            --begin;
        }
        return xml.substr(begin, pos - begin);
    }
    return "";
}

// The range is half-open: begin equal to end inserts without removing a byte.
std::string Replace(const std::string& xml, std::size_t begin, std::size_t end,
                    const std::string& with) {
    std::string out;
    out.reserve(xml.size() - (end - begin) + with.size());
    out.append(xml, 0, begin);
    out.append(with);
    out.append(xml, end, std::string::npos);
    return out;
}

} // namespace

SignedCopy WriteSignedCopy(const std::string& xml, const std::string& signatureBase64,
                           const InvoiceInspector& inspect) {
    SignedCopy result;
    if (!IsBase64Text(signatureBase64)) {
        result.problem = "the signature is not a Base64 text";
        return result;
    }
    // The inspector takes a C string and would stop at the zero byte, so the rest of the document
    // would go unchecked.
    if (xml.find('\0') != std::string::npos) {
        result.problem = "the invoice holds a zero byte";
        return result;
    }
    const InvoiceFacts original = inspect(xml.c_str());
    if (original.result != 0) {
        result.problem = "the invoice is not read (result " + std::to_string(original.result) + ")";
        return result;
    }
    auto accept = [&](std::string candidate, bool inserted) {
        if (!ReadsSame(original, inspect(candidate.c_str()), signatureBase64)) {
            return false;
        }
        result.isWritten = true;
        result.isInserted = inserted;
        result.xml = std::move(candidate);
        return true;
    };

    const std::vector<ElementSpan> spans = ScanElementSpans(xml);
    const std::string element = std::string("<") + kSignatureElement + ">" + signatureBase64 +
                                "</" + kSignatureElement + ">";

    for (const ElementSpan& span : spans) {
        // Without an end tag there is no known end of the content to replace.
        if (span.name != kSignatureElement || !span.isClosed) {
            continue;
        }
        std::string candidate =
            span.isEmptyTag
                // <qmz/> keeps its start tag bytes up to the "/": <qmz a="1"/> -> <qmz a="1">
                ? Replace(xml, span.startTagEnd - 2, span.endTagEnd,
                          ">" + signatureBase64 + "</" + kSignatureElement + ">")
                : Replace(xml, span.startTagEnd, span.endTagBegin, signatureBase64);
        if (accept(std::move(candidate), false)) {
            return result;
        }
    }

    // Insertion points in document order: behind the start tag of an element (as its first
    // child) and behind the end of an element (as its next sibling).
    struct Point {
        std::size_t at;
        std::size_t alignWith; // the tag whose indentation the new element copies
    };
    std::vector<Point> points;
    for (const ElementSpan& span : spans) {
        if (!span.isEmptyTag) {
            // If text follows the start tag, alignWith is the position just behind ">", where
            // IndentBefore finds no line break and adds no whitespace to that text.
            std::size_t child = xml.find_first_not_of(" \t\r\n", span.startTagEnd);
            bool childTag = child != std::string::npos && xml[child] == '<';
            points.push_back({span.startTagEnd, childTag ? child : span.startTagEnd});
        }
        if (span.isClosed) {
            points.push_back({span.endTagEnd, span.startTagBegin});
        }
    }
    // Each element adds its two points together, so they arrive out of order: <a><b></b></a> gives
    // 3, 14, 6, 10 when a is scanned first, and must be tried as 3, 6, 10, 14.
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.at < b.at; });
    for (const Point& point : points) {
        std::string candidate =
            Replace(xml, point.at, point.at, IndentBefore(xml, point.alignWith) + element);
        if (accept(std::move(candidate), true)) {
            return result;
        }
    }
    result.problem = "the invoice has no place where its handler would read a signature";
    return result;
}

} // namespace varnotte
