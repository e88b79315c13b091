// Fuzz target for CXmlDoc: indexing of any text, a walk over every element by navigation, and
// reading of texts, attributes and entity ranges. Beyond the sanitizers it checks that the index
// is one consistent tree (every record reachable exactly once, links agreeing both ways) and
// that it is, word for word and read for read, the plain reference index of tests/xml.
#include "../../tests/xml/xml_reference.h"
#include "xml/xml_doc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using varnotte::CXmlDoc;
using varnotte::ElementRecord;

// Says which check failed, so that a finding shows its kind before any debugging.
void CheckAt(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "xml_fuzz: check at line %d failed\n", line);
        std::abort();
    }
}
#define Check(condition) CheckAt((condition), __LINE__)

void CheckTree(const CXmlDoc& doc) {
    const int records = doc.RecordsInUse();
    Check(records >= 1);
    for (int n = 1; n < records; ++n) {
        const ElementRecord r = doc.GetRecord(n);
        Check(r.parent >= 0 && r.parent < records && r.parent != n);
        Check(r.start + static_cast<std::uint64_t>(r.length) <= doc.GetText().size());
        Check(r.StartTagLength() > 0 && static_cast<std::uint32_t>(r.StartTagLength()) <= r.length);
        Check(r.EndTagLength() >= 0);
        Check(static_cast<std::uint64_t>(r.StartTagLength()) + r.EndTagLength() <= r.length);
        if (r.nextSibling != 0) {
            Check(doc.GetRecord(r.nextSibling).parent == r.parent);
            Check(doc.GetRecord(r.nextSibling).prevSibling == n);
            Check(doc.GetRecord(r.nextSibling).start > r.start);
        }
        if (r.firstChild != 0) {
            Check(doc.GetRecord(r.firstChild).parent == n);
        }
    }
}

// The index reads common tags by fast paths of its own; every record must still be exactly an
// element node of ScanNode, and every end tag it took one of ScanNode's end-tag nodes.
void CheckAgainstTokenizer(const CXmlDoc& doc) {
    const std::string& text = doc.GetText();
    varnotte::TagScanner scanner(text.c_str(), static_cast<int>(text.size()));
    varnotte::ScannedNode node;
    std::vector<int> elementLength(text.size() + 1, 0);
    std::vector<int> endTagLength(text.size() + 1, 0);
    std::vector<char> isEmpty(text.size() + 1, 0);
    int elements = 0;
    while (true) {
        const int kind = varnotte::ScanNode(scanner, node);
        if (kind == varnotte::NodeEndOfText) {
            break;
        }
        if (kind == varnotte::NodeElement) {
            elementLength[static_cast<std::size_t>(node.start)] = node.length;
            isEmpty[static_cast<std::size_t>(node.start)] = node.isEmpty ? 1 : 0;
            ++elements;
        } else if (kind == varnotte::NodeEndTag) {
            endTagLength[static_cast<std::size_t>(node.start)] = node.length;
        }
    }
    Check(elements == doc.RecordsInUse() - 1);
    for (int n = 1; n < doc.RecordsInUse(); ++n) {
        const ElementRecord r = doc.GetRecord(n);
        Check(elementLength[r.start] == r.StartTagLength());
        const int endTag = r.EndTagLength();
        if (endTag > 0) {
            Check(isEmpty[r.start] == 0);
            Check(endTagLength[r.start + r.length - static_cast<std::uint32_t>(endTag)] == endTag);
        } else if (isEmpty[r.start] != 0) {
            Check(r.length == static_cast<std::uint32_t>(r.StartTagLength()));
            Check((r.flags & ElementRecord::kNotEnded) == 0);
        }
    }
}

// A prepared name finds exactly what the same name as a plain string finds, step for step:
// names of the fixed list and names cut from the text after each "<", at every length the
// word compare treats differently.
void CheckPreparedNames(const std::string& text) {
    CXmlDoc plain;
    CXmlDoc prepared;
    plain.SetText(text.c_str());
    prepared.SetText(text.c_str());
    std::vector<std::string> names = {
        "a",  "ab",  "group", "business",    "abcdefgh",         "abcdefghi",        "a[",
        "a]", "a\\", "a b",   "xssjts_xmxx", "abcdefghijklmnop", "abcdefghijklmnopq"};
    for (std::size_t i = 0; i < text.size() && names.size() < 64; ++i) {
        if (text[i] == '<') {
            for (std::size_t length : {1, 2, 7, 8, 9, 15, 16, 17}) {
                names.push_back(text.substr(i + 1, length));
            }
        }
    }
    for (const std::string& name : names) {
        const varnotte::CElementName prepare(name.c_str());
        plain.Rewind();
        prepared.Rewind();
        for (int step = 0; step < 6; ++step) {
            const bool found = plain.FindElement(name.c_str());
            Check(prepared.FindElement(prepare) == found);
            Check(prepared.CurrentPosition() == plain.CurrentPosition());
            Check(prepared.ParentPosition() == plain.ParentPosition());
            if (found && step % 2 == 0) {
                plain.EnterElement();
                prepared.EnterElement();
            }
        }
    }
}

// The names asked for: a fixed list, and every name and attribute-like run that stands in the
// text, cut at the lengths where name comparison changes its mind.
std::vector<std::string> AskedNames(const std::string& text) {
    std::vector<std::string> names = {"a",    "b",        "x",      "a ",    "a/b",
                                      "a[1]", "business", "yylxdm", "\x81\\"};
    for (std::size_t i = 0; i < text.size() && names.size() < 48; ++i) {
        const char c = text[i];
        if (c == '<' || c == ' ' || c == '/') {
            std::size_t n = 0;
            while (i + 1 + n < text.size() && n < 12 && text[i + 1 + n] != '>' &&
                   text[i + 1 + n] != '=' && text[i + 1 + n] != ' ') {
                ++n;
            }
            for (std::size_t length : {n, n + 1, n > 1 ? n - 1 : 1}) {
                const std::string name = text.substr(i + 1, length);
                if (!name.empty()) {
                    names.push_back(name);
                }
            }
        }
    }
    return names;
}

void CheckSamePosition(const CXmlDoc& doc, const varnotte::reference::CReferenceDoc& ref) {
    Check(doc.ParentPosition() == ref.ParentPosition());
    Check(doc.CurrentPosition() == ref.CurrentPosition());
    Check(doc.ChildPosition() == ref.ChildPosition());
}

// The index against the reference: every word of every record, the error text, and every
// navigation step and value read of a walk that searches by the names in the text.
void CheckAgainstReference(const CXmlDoc& doc, const std::vector<std::string>& names) {
    const std::string& text = doc.GetText();
    varnotte::reference::CReferenceDoc ref(text.c_str());
    Check(doc.GetErrorText() == ref.ErrorText());
    Check(doc.CheckDocument() == ref.CheckDocument());
    const std::vector<ElementRecord>& records = ref.Records();
    Check(doc.RecordsInUse() == static_cast<int>(records.size()));
    for (int n = 0; n < doc.RecordsInUse(); ++n) {
        const ElementRecord a = doc.GetRecord(n);
        const ElementRecord& b = records[static_cast<std::size_t>(n)];
        Check(a.start == b.start && a.length == b.length && a.tagLengths == b.tagLengths &&
              a.flags == b.flags && a.parent == b.parent && a.firstChild == b.firstChild &&
              a.nextSibling == b.nextSibling && a.prevSibling == b.prevSibling);
        if (n < 96) {
            Check(doc.GetElementTextAt(n) == ref.GetElementTextAt(n));
            for (std::size_t k = 0; k < names.size() && k < 16; ++k) {
                Check(doc.GetAttributeAt(n, names[k].c_str()) ==
                      ref.GetAttributeAt(n, names[k].c_str()));
            }
        }
    }
    Check(doc.GetElementTextAt(doc.RecordsInUse()) == ref.GetElementTextAt(doc.RecordsInUse()));

    // Walks: for each name, search it, enter what is found, search again, leave now and then.
    CXmlDoc walker;
    for (std::size_t k = 0; k < names.size(); ++k) {
        varnotte::reference::CReferenceDoc walk = ref;
        walker.SetText(text.c_str());
        const char* name = names[k].c_str();
        for (int step = 0; step < 12; ++step) {
            const int move = (step + static_cast<int>(k)) % 4;
            const char* asked = move == 3 ? nullptr : name;
            if (move == 2) {
                Check(walker.LeaveElement() == walk.LeaveElement());
            } else {
                Check(walker.FindElement(asked) == walk.FindElement(asked));
            }
            CheckSamePosition(walker, walk);
            Check(walker.EnterElement() == walk.EnterElement());
            CheckSamePosition(walker, walk);
            Check(walker.GetElementText() == walk.GetElementText());
            Check(walker.GetAttribute(name) == walk.GetAttribute(name));
        }
    }
    const int size = static_cast<int>(text.size());
    for (int start = 0; start < size && start < 64; start += 5) {
        for (int length : {1, 3, 9, size}) {
            Check(doc.DecodeEntities(start, length) == ref.DecodeEntities(start, length));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXmlDoc doc;
    const bool wellFormed = doc.SetText(text.c_str());
    Check(wellFormed == doc.CheckDocument());
    Check(wellFormed == doc.GetErrorText().empty());
    CheckTree(doc);
    CheckAgainstTokenizer(doc);
    CheckAgainstReference(doc, AskedNames(doc.GetText()));

    // Visit every element once, in document order, by navigation alone.
    std::vector<char> seen(static_cast<std::size_t>(doc.RecordsInUse()), 0);
    int visited = 0;
    int lastStart = -1;
    std::size_t readBytes = 0;
    while (true) {
        if (doc.FindElement(nullptr)) {
            const int n = doc.CurrentPosition();
            Check(n > 0 && n < doc.RecordsInUse() && seen[static_cast<std::size_t>(n)] == 0);
            seen[static_cast<std::size_t>(n)] = 1;
            ++visited;
            // Records are numbered in text order, and the walk meets them in that order.
            Check(n == visited);
            const ElementRecord r = doc.GetRecord(n);
            Check(static_cast<int>(r.start) > lastStart);
            lastStart = static_cast<int>(r.start);
            readBytes += doc.GetElementText().size();
            readBytes += doc.GetAttribute("a").size() + doc.GetAttribute("x/").size();
            // A plain name is read by a shortcut for the first attribute; the same name with a
            // space after it matches the same tokens and is read by the general scan.
            Check(doc.GetAttribute("a") == doc.GetAttribute("a "));
            Check(doc.GetAttribute("count") == doc.GetAttribute("count "));
            Check(doc.EnterElement());
            continue;
        }
        if (!doc.LeaveElement()) {
            break;
        }
    }
    Check(visited == doc.RecordsInUse() - 1);

    // Named searches from the top, and value readers on arbitrary ranges and records.
    CXmlDoc second;
    second.LoadText(text.c_str());
    const char* names[] = {"a", "b", "business", "body", "input", "group", "a\x81\\"};
    for (const char* name : names) {
        if (second.FindElement(name)) {
            second.EnterElement();
            second.FindElement(name);
            readBytes += second.GetElementText().size();
            second.LeaveElement();
        }
    }
    const int sizeInt = static_cast<int>(text.size());
    for (int start = 0; start < sizeInt && start < 64; start += 7) {
        std::string decoded = doc.DecodeEntities(start, sizeInt);
        Check(decoded.size() <= text.size());
    }
    readBytes += doc.GetElementTextAt(doc.RecordsInUse()).size();
    readBytes += doc.GetAttributeAt(1, "").size();
    Check(readBytes < (std::size_t{1} << 40));
    CheckPreparedNames(text);
    return 0;
}
