/*
 * Cuts the text at scanner.next into one node per call, in a single forward pass with two phases.
 * Phase 1 reads the characters behind "<" until the node's kind and closing delimiter are known;
 * phase 2 collects a name where the kind has one and runs to that delimiter, minding quotes where
 * they count. A DOCTYPE alternates between the two, once for each tag nested in its body. Each
 * node starts where the last one ended, so nodes follow each other without gaps, and callers
 * repeat ScanNode until it returns NodeEndOfText.
 */
#include "xml/xml_tokenizer.h"

#include "text/gbk.h"

#include <cstring>

namespace varnotte {

namespace {

// How a node that has a known kind ends.
enum Delimiter { DelimNone, DelimLessThan, DelimGreaterThan, DelimPi, DelimComment, DelimCData };

// The part of a longer closing delimiter that stands before its ">".
const char* DelimiterRest(int delimiter) {
    switch (delimiter) {
    case DelimPi:
        return "?";
    case DelimComment:
        return "--";
    default:
        return "]]";
    }
}

// Puts the offset between what and after: "", "Comment", " unterminated" and 12 give "Comment at
// offset 12 unterminated".
std::string OffsetMessage(const char* before, const char* what, const char* after, int offset) {
    std::string message(before);
    message += what;
    message += " at offset ";
    message += std::to_string(offset);
    message += after;
    return message;
}

// The DOCTYPE test comes first because kind may by then be that of a tag nested in its body, while
// the message is about the whole DOCTYPE.
const char* UnterminatedWhat(int kind, bool isDoctype) {
    if (isDoctype || kind == NodeDoctype) {
        return "Doctype";
    }
    switch (kind) {
    case NodeElement:
        return "Element tag";
    case NodeEndTag:
        return "Element end tag";
    case NodeCData:
        return "CDATA Section";
    case NodeProcessingInstruction:
        return "Processing instruction";
    case NodeComment:
        return "Comment";
    default:
        return "tag";
    }
}

} // namespace

int ScanNode(TagScanner& scanner, ScannedNode& node) {
    const char* t = scanner.text;
    const int s = scanner.next;
    node.start = s;
    node.isEmpty = false;
    node.text.clear();
    node.length = 0;
    // scanner.next stays on the zero byte, so further calls return NodeEndOfText again.
    if (t[s] == 0) {
        node.kind = NodeEndOfText;
        return NodeEndOfText;
    }

    enum State { AfterLt, AfterBang, AfterBangDash, AfterBangBracket, DoctypeBody, Phase2 };
    int kind = NodeFault; // meaningful once the state is Phase2
    int delimiter = DelimNone;
    bool isDoctype = false; // the node began as a DOCTYPE
    bool isFaulty = false;
    int nameStart = -1; // set when a name is to be collected first
    int i = s;
    int end = -1;
    State state;

    // Leaves i where it is and switches to phase 2, which looks for the ">" or "<" that ends the
    // faulty tag. The message gives the offset of the whole node, also for a tag nested in a
    // DOCTYPE. isFaulty is not reset, because kind is overwritten when the DOCTYPE body goes on to
    // another tag.
    auto fault = [&](const char* what) {
        node.text = OffsetMessage("Incorrect ", what, "", s);
        isFaulty = true;
        kind = NodeFault;
        delimiter = DelimGreaterThan;
        state = Phase2;
    };

    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '<') {
        ++i;
        state = AfterLt;
    } else {
        if (IsByteOf(c, kSpace)) {
            while (IsByteOf(t[i], kSpace)) {
                ++i;
            }
            // White space is a node of its own only when a tag or the end of the text follows.
            // Otherwise it opens a text node: "  ab<c>" gives a text of length 4, since the node
            // still starts at s.
            if (t[i] == '<' || t[i] == 0) {
                node.kind = NodeWhiteSpace;
                node.length = i - s;
                scanner.next = i;
                return NodeWhiteSpace;
            }
        }
        kind = NodeText;
        delimiter = DelimLessThan;
        state = Phase2;
    }

    // Phase 1: decide the kind. An undecided node that meets the end of the text is "tag".
    bool unterminated = false;
    while (true) {
        c = static_cast<unsigned char>(t[i]);
        // Phase 2 has its own test for the zero byte, so this one covers only the undecided states
        // and the DOCTYPE body.
        if (c == 0 && state != Phase2) {
            unterminated = true;
            break;
        }
        switch (state) {
        case AfterLt:
            if (IsByteOf(c, kNameStart)) {
                kind = NodeElement;
                delimiter = DelimGreaterThan;
                nameStart = i;
                state = Phase2;
            } else if (c == '/') {
                kind = NodeEndTag;
                delimiter = DelimGreaterThan;
                nameStart = ++i;
                state = Phase2;
            } else if (c == '?') {
                kind = NodeProcessingInstruction;
                delimiter = DelimPi;
                nameStart = ++i;
                state = Phase2;
            } else if (c == '!') {
                ++i;
                state = AfterBang;
            } else {
                fault("tag name character");
            }
            break;
        case AfterBang:
            if (c == '-') {
                ++i;
                state = AfterBangDash;
            } else if (c == '[' && !isDoctype) {
                ++i;
                state = AfterBangBracket;
            } else if (c == 'D' && !isDoctype) {
                ++i;
                isDoctype = true;
                state = DoctypeBody;
            } else if (c == 'E' || c == 'A' || c == 'N') {
                // These declarations are accepted outside a DOCTYPE as well: "<!ELEMENT a>" on its
                // own is a NodeDoctype. isDoctype stays false there, so its ">" ends the node
                // instead of leading back to DoctypeBody.
                ++i;
                kind = NodeDoctype;
                delimiter = DelimGreaterThan;
                state = Phase2;
            } else {
                fault("! tag");
            }
            break;
        case AfterBangDash:
            if (c == '-') {
                ++i;
                kind = NodeComment;
                delimiter = DelimComment;
                state = Phase2;
            } else {
                fault("comment tag");
            }
            break;
        case AfterBangBracket:
            if (c == 'C') {
                ++i;
                kind = NodeCData;
                delimiter = DelimCData;
                state = Phase2;
            } else {
                fault("tag");
            }
            break;
        case DoctypeBody:
            if (c == '<') {
                // A nested tag goes through the same states as an outer one. isDoctype remains
                // set, which bars a nested "<!D" or "<![" and brings the scan back here after the
                // tag's end.
                ++i;
                state = AfterLt;
            } else if (c == '>') {
                end = i;
            } else {
                i += CharLength(t, i);
            }
            break;
        case Phase2:
            break;
        }
        if (end >= 0) {
            break;
        }
        if (state != Phase2) {
            continue;
        }

        // Phase 2: the closing delimiter is known.
        int prev1 = -1; // the last two characters: byte value, or -1 for a double-byte one
        int prev2 = -1;
        int prev1At = -1;
        int nameEnd = -1;
        if (nameStart >= 0) {
            int j = nameStart;
            // There is no other stop in this loop, so kTagNameEnd has to contain the zero byte.
            while (!IsByteOf(t[j], kTagNameEnd)) {
                int length = CharLength(t, j);
                prev2 = prev1;
                prev1 = length == 2 ? -1 : static_cast<unsigned char>(t[j]);
                prev1At = j;
                j += length;
            }
            // Names of tags nested in a DOCTYPE are stepped over but not stored, so they overwrite
            // neither a fault message in node.text nor the scanner's range.
            if (!isDoctype) {
                if (kind == NodeEndTag) {
                    scanner.start = nameStart;
                    // The end is inclusive, so an end tag without a name, "</>", leaves end one
                    // below start, which counts as empty.
                    scanner.end = j - 1;
                } else {
                    node.text.assign(t + nameStart, static_cast<std::size_t>(j - nameStart));
                }
            }
            nameEnd = j;
            // Cleared so that a later nested tag without a name, such as a comment, does not send
            // i back to this one.
            nameStart = -1;
            i = j;
        }
        bool inQuote = false;
        unsigned char quote = 0;
        bool valueExpected = false;
        // Start tags and faulty tags open a quote only as a value behind "=". End tags, comments,
        // CDATA sections and processing instructions have no quotes at all, so a ">" there is
        // tested against the delimiter at once.
        const bool followsEquals = kind == NodeElement || kind == NodeFault;
        while (true) {
            c = static_cast<unsigned char>(t[i]);
            if (c == 0) {
                unterminated = true;
                break;
            }
            if (c == '<' && (kind == NodeText || kind == NodeFault)) {
                // A "<" ends a text or a faulty tag even inside a quote: only a ">" is quoted.
                end = i - 1;
                break;
            }
            if (inQuote) {
                if (c == quote) {
                    inQuote = false;
                }
            } else if (c == '>') {
                bool ends = false;
                // A text ends at a ">" too and keeps it as its last character: "a>b<c/>" gives the
                // texts "a>" and "b", then the element c.
                if (delimiter == DelimGreaterThan || delimiter == DelimLessThan) {
                    ends = true;
                } else {
                    const char* rest = DelimiterRest(delimiter);
                    int restLength = static_cast<int>(std::strlen(rest));
                    // The bound on i keeps the comparison from reading before the start of the
                    // text.
                    ends = i > restLength + 1 &&
                           std::memcmp(t + i - restLength, rest,
                                       static_cast<std::size_t>(restLength)) == 0;
                }
                if (ends) {
                    // Only the nested tag ends here. end stays -1, so the outer loop carries on in
                    // the DOCTYPE body behind the ">".
                    if (isDoctype && delimiter != DelimLessThan) {
                        ++i;
                        state = DoctypeBody;
                        break;
                    }
                    // The "/" must stand right behind the name, a space or a closing quote. "<a/>"
                    // and "<a x='1'/>" are empty elements, while in "<a x=1/>" the "/" follows the
                    // "1" and belongs to the unquoted value.
                    if (kind == NodeElement && prev1 == '/' &&
                        (prev1At == nameEnd || prev2 == ' ' || prev2 == '\t' || prev2 == '\n' ||
                         prev2 == '\r' || prev2 == '\'' || prev2 == '"')) {
                        node.isEmpty = true;
                    }
                    end = i;
                    break;
                }
            } else if (followsEquals) {
                if (valueExpected) {
                    if (c == '"' || c == '\'') {
                        inQuote = true;
                        quote = c;
                        valueExpected = false;
                    } else if (!IsByteOf(c, kSpace)) {
                        // An unquoted value has begun, so a quote further on in it is an ordinary
                        // character.
                        valueExpected = false;
                    }
                } else if (c == '=' && prev1 != '=') {
                    valueExpected = true;
                }
            } else if (kind == NodeDoctype && (c == '"' || c == '\'')) {
                // Declarations carry quoted literals without an "=", so a quote opens anywhere:
                // the first ">" in "<!ENTITY a '>'>" does not end it.
                inQuote = true;
                quote = c;
            }
            // The previous characters are tracked inside quotes as well, because the empty-element
            // test needs to see the closing quote before a "/".
            int length = CharLength(t, i);
            prev2 = prev1;
            prev1 = length == 2 ? -1 : c;
            prev1At = i;
            i += length;
        }
        if (end >= 0 || unterminated) {
            break;
        }
    }

    if (unterminated) {
        end = i - 1;
        if (kind == NodeText && state == Phase2 && !isDoctype) {
            // Text simply ends with the document.
        } else {
            // A tag already found faulty is reported just as "tag", and this message replaces the
            // earlier one. "<a x" at offset 0 gives "Element tag at offset 0 unterminated".
            int what = state == Phase2 && !isFaulty ? kind : NodeFault;
            node.text = OffsetMessage("", UnterminatedWhat(what, isDoctype), " unterminated", s);
            kind = NodeFault;
        }
    } else if (isDoctype) {
        // In any other state a "<" cut short a faulty nested tag. kind is then already NodeFault,
        // and the rest of the DOCTYPE is scanned as separate nodes.
        if (state == DoctypeBody) {
            kind = isFaulty ? NodeFault : NodeDoctype;
            if (!isFaulty) {
                node.text.clear();
            }
        }
    }
    node.kind = kind;
    // end is inclusive and at least s, so each node takes one byte or more and repeated calls
    // reach the end of the text.
    node.length = end - s + 1;
    scanner.next = end + 1;
    return kind;
}

bool SkipSpace(const char* text, int& offset) {
    while (IsByteOf(text[offset], kSpace)) {
        ++offset;
    }
    return text[offset] != 0;
}

bool NameMatches(const TagScanner& scanner, const char* name) {
    // Has to come before strlen, which must not be given a null pointer.
    if (name == nullptr) {
        return false;
    }
    return NameMatches(scanner, name, static_cast<int>(std::strlen(name)));
}

} // namespace varnotte
