#include "log_records.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

namespace varnotte {

namespace {

const std::string kSeparator = "\r\n\r\n";
constexpr std::size_t kResyncElementBytes = 1 << 18;
const std::size_t kNone = std::string::npos;

bool IsBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

// The end (behind its end tag) of the one element that starts at p after an optional prolog,
// or kNone; the element must end before limit. Delimiters are ASCII and no GBK trail byte is
// one of them, so bytes are stepped one by one.
std::size_t ElementEnd(const std::string& b, std::size_t p, std::size_t limit) {
    const std::size_t n = std::min(b.size(), limit);
    std::size_t depth = 0;
    std::size_t i = p;
    while (i < n) {
        if (b[i] != '<') {
            if (depth == 0 && !IsBlank(b[i])) {
                return kNone; // text before the element
            }
            i = b.find('<', i);
            if (i == kNone) {
                return kNone;
            }
            continue;
        }
        std::size_t close = kNone;
        const unsigned char after = i + 1 < n ? static_cast<unsigned char>(b[i + 1]) : 0;
        if (after != '/' && after != '!' && after != '?' && !IsNameStart(after)) {
            if (depth == 0) {
                return kNone; // "<9" begins no element
            }
            ++i; // a stray "<" in the text, read leniently
            continue;
        }
        if (depth > 0 && b.compare(i, 5, "<?xml") == 0) {
            return kNone; // the next record's declaration: this element never closed
        }
        if (b.compare(i, 4, "<!--") == 0) {
            close = b.find("-->", i + 4);
            close = close == kNone ? kNone : close + 3;
        } else if (b.compare(i, 9, "<![CDATA[") == 0) {
            close = b.find("]]>", i + 9);
            close = close == kNone ? kNone : close + 3;
        } else if (b.compare(i, 2, "<?") == 0) {
            close = b.find("?>", i + 2);
            close = close == kNone ? kNone : close + 2;
        } else if (b.compare(i, 2, "<!") == 0) {
            close = b.find('>', i + 2);
            close = close == kNone ? kNone : close + 1;
        }
        if (close == kNone && b.compare(i, 2, "<!") != 0 && b.compare(i, 2, "<?") != 0) {
            // A tag: its ">" is the first outside quotes.
            const bool isEndTag = b.compare(i, 2, "</") == 0;
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < n; ++j) {
                const char d = b[j];
                if (quote != 0) {
                    quote = d == quote ? 0 : quote;
                } else if (d == '"' || d == '\'') {
                    quote = d;
                } else if (d == '>') {
                    break;
                } else if (d == '<') {
                    return kNone;
                }
            }
            if (j >= n || j == i + 1 || IsBlank(b[i + 1])) {
                return kNone;
            }
            if (isEndTag) {
                if (depth == 0) {
                    return kNone;
                }
                if (--depth == 0) {
                    return j + 1;
                }
            } else if (b[j - 1] == '/') {
                if (depth == 0) {
                    return j + 1;
                }
            } else {
                ++depth;
            }
            i = j + 1;
            continue;
        }
        if (close == kNone) {
            return kNone;
        }
        i = close;
    }
    return kNone;
}

std::string ToLogText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

struct CEdge {
    std::size_t from; // node indices
    std::size_t to;
    std::uint64_t cost;
    bool isRecord;
    std::size_t sep1; // file offsets of a record's two separators
    std::size_t sep2;
    bool isBuilt;
};

} // namespace

std::string FromLogText(const std::string& logBytes) {
    std::string out;
    out.reserve(logBytes.size());
    for (std::size_t i = 0; i < logBytes.size(); ++i) {
        if (logBytes[i] == '\r' && i + 1 < logBytes.size() && logBytes[i + 1] == '\n') {
            continue;
        }
        out += logBytes[i];
    }
    return out;
}

std::string MaskElementText(const std::string& text, const std::string& name) {
    const std::string open = "<" + name;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(open); at != kNone;
         at = text.find(open, std::max(at + 1, from))) {
        const std::size_t afterName = at + open.size();
        if (afterName < text.size() && !IsBlank(text[afterName]) && text[afterName] != '>' &&
            text[afterName] != '/') {
            continue; // a longer name
        }
        const std::size_t tagEnd = text.find('>', afterName);
        if (tagEnd == kNone) {
            break;
        }
        if (text[tagEnd - 1] == '/') {
            continue; // <skpkl/>
        }
        // The value runs to the next markup (its end tag, normally), CDATA sections included.
        const std::size_t valueStart = tagEnd + 1;
        std::size_t valueEnd = valueStart;
        while ((valueEnd = text.find('<', valueEnd)) != kNone &&
               text.compare(valueEnd, 9, "<![CDATA[") == 0) {
            const std::size_t cdataEnd = text.find("]]>", valueEnd);
            valueEnd = cdataEnd == kNone ? kNone : cdataEnd + 3;
            if (valueEnd == kNone) {
                break;
            }
        }
        if (valueEnd == kNone) {
            valueEnd = text.size();
        }
        if (valueEnd > valueStart) {
            out.append(text, from, valueStart - from);
            out += "********";
            from = valueEnd;
        }
    }
    out.append(text, from, kNone);
    return out;
}

std::vector<LogPiece> SplitLogRecords(const std::string& b, const SignTextBuilder& build) {
    const std::size_t n = b.size();
    std::vector<LogPiece> pieces;
    if (n == 0) {
        return pieces;
    }
    std::vector<std::size_t> seps;
    for (std::size_t q = b.find(kSeparator); q != kNone; q = b.find(kSeparator, q + 1)) {
        seps.push_back(q);
    }
    // A separator that can close a sign text: the Base64 run after it ends where a record
    // begins, or at the end.
    std::map<std::size_t, std::size_t> recordEndAfter;
    for (std::size_t q : seps) {
        std::size_t k = q + kSeparator.size();
        while (k < n && IsBase64Char(static_cast<unsigned char>(b[k]))) {
            ++k;
        }
        if (k == n || b[k] == '<') {
            recordEndAfter[q] = k;
        }
    }
    // Where a record may begin: the start, behind such a signature, and (to read on after bytes
    // that fit no record) behind any Base64 character and at every XML declaration.
    std::set<std::size_t> nodeSet{0, n};
    for (const auto& sepEnd : recordEndAfter) {
        nodeSet.insert(sepEnd.second);
    }
    for (std::size_t q = b.find("<?xml"); q != kNone; q = b.find("<?xml", q + 1)) {
        nodeSet.insert(q);
    }
    const std::set<std::size_t> surelyStarts = nodeSet;
    for (std::size_t q = b.find('<', 1); q != kNone; q = b.find('<', q + 1)) {
        if (IsBase64Char(static_cast<unsigned char>(b[q - 1])) && q + 1 < n &&
            IsNameStart(static_cast<unsigned char>(b[q + 1]))) {
            nodeSet.insert(q);
        }
    }
    const std::vector<std::size_t> nodes(nodeSet.begin(), nodeSet.end());
    auto nodeIndex = [&](std::size_t offset) {
        return static_cast<std::size_t>(std::lower_bound(nodes.begin(), nodes.end(), offset) -
                                        nodes.begin());
    };
    // Costs: a byte left unread outweighs every record whose sign text is not built.
    const std::uint64_t kRawByte = static_cast<std::uint64_t>(n) + 1;
    std::vector<CEdge> edges;
    for (std::size_t a = 0; a + 1 < nodes.size(); ++a) {
        const std::size_t p = nodes[a];
        edges.push_back({a, a + 1, kRawByte * (nodes[a + 1] - p), false, 0, 0, false});
        if (b[p] != '<') {
            continue;
        }
        // A "<" found only behind Base64 may be one inside a text: its element is looked for
        // in a bounded stretch, so that many of them cannot make the reading quadratic.
        const std::size_t end =
            ElementEnd(b, p, surelyStarts.count(p) != 0 ? n : p + kResyncElementBytes);
        if (end == kNone) {
            continue;
        }
        std::size_t blanksEnd = end;
        while (blanksEnd < n && IsBlank(b[blanksEnd])) {
            ++blanksEnd;
        }
        auto s = std::lower_bound(seps.begin(), seps.end(), end);
        for (; s != seps.end() && *s + kSeparator.size() <= blanksEnd; ++s) {
            const std::size_t textStart = *s + kSeparator.size();
            std::string built;
            std::size_t builtSep = kNone;
            if (build(FromLogText(b.substr(p, *s - p)), &built)) {
                const std::string onDisk = ToLogText(built);
                const std::size_t j = textStart + onDisk.size();
                if (b.compare(textStart, onDisk.size(), onDisk) == 0 && recordEndAfter.count(j)) {
                    edges.push_back({a, nodeIndex(recordEndAfter[j]), 0, true, *s, j, true});
                    builtSep = j;
                }
            }
            if (textStart >= n || IsBlank(b[textStart])) {
                continue;
            }
            // A sign text not built from the XML holds no separator: it ends at the first one
            // (or one that overlaps it, when the text ends in a line feed).
            auto first = std::lower_bound(seps.begin(), seps.end(), textStart);
            for (auto j = first; j != seps.end() && *j <= *first + 3; ++j) {
                auto sepEnd = recordEndAfter.find(*j);
                if (sepEnd != recordEndAfter.end() && *j != builtSep) {
                    edges.push_back({a, nodeIndex(sepEnd->second), 1, true, *s, *j, false});
                }
            }
        }
    }
    const std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max() / 4;
    std::vector<std::uint64_t> fromStart(nodes.size(), kFar);
    std::vector<std::uint64_t> toEnd(nodes.size(), kFar);
    fromStart[0] = 0;
    toEnd[nodes.size() - 1] = 0;
    for (const CEdge& e : edges) { // in order of their start
        fromStart[e.to] = std::min(fromStart[e.to], fromStart[e.from] + e.cost);
    }
    for (auto e = edges.rbegin(); e != edges.rend(); ++e) {
        toEnd[e->from] = std::min(toEnd[e->from], e->cost + toEnd[e->to]);
    }
    const std::uint64_t best = fromStart[nodes.size() - 1];
    std::vector<const CEdge*> useful;
    std::vector<long> cover(nodes.size() + 1, 0);
    for (const CEdge& e : edges) {
        if (fromStart[e.from] + e.cost + toEnd[e.to] == best) {
            useful.push_back(&e);
            cover[e.from + 1]++;
            cover[e.to]--;
        }
    }
    // Cuts: nodes on a best reading that no edge of one steps over.
    std::vector<std::size_t> cuts;
    long covered = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        covered += cover[i];
        if (covered == 0 && fromStart[i] + toEnd[i] == best) {
            cuts.push_back(i);
        }
    }
    std::size_t next = 0; // into useful, ordered by start
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const std::size_t from = cuts[c];
        const std::size_t to = cuts[c + 1];
        std::vector<const CEdge*> inside;
        while (next < useful.size() && useful[next]->from < to) {
            inside.push_back(useful[next++]);
        }
        LogPiece piece;
        piece.offset = nodes[from];
        piece.length = nodes[to] - nodes[from];
        if (inside.size() == 1 && inside[0]->to == to) {
            const CEdge& e = *inside[0];
            if (e.isRecord) {
                const std::size_t textStart = e.sep1 + kSeparator.size();
                const std::size_t signatureStart = e.sep2 + kSeparator.size();
                piece.isRecord = true;
                piece.xml = FromLogText(b.substr(nodes[from], e.sep1 - nodes[from]));
                piece.signText = FromLogText(b.substr(textStart, e.sep2 - textStart));
                piece.signature = b.substr(signatureStart, nodes[to] - signatureStart);
                piece.isSignTextBuilt = e.isBuilt;
            }
        } else {
            // The number of best readings of the stretch, counted along its edges.
            std::map<std::size_t, unsigned long long> ways{{from, 1}};
            for (const CEdge* e : inside) {
                unsigned long long w = ways[e->from];
                unsigned long long& at = ways[e->to];
                at = std::min(kManyReadings, at + w);
            }
            piece.isAmbiguous = true;
            piece.readings = ways[to];
        }
        if (!piece.isRecord && !piece.isAmbiguous && !pieces.empty() && !pieces.back().isRecord &&
            !pieces.back().isAmbiguous) {
            pieces.back().length += piece.length; // one stretch of unread bytes
        } else {
            pieces.push_back(piece);
        }
    }
    return pieces;
}

} // namespace varnotte
