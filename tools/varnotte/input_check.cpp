/*
 * Tests the raw bytes of an invoice for signs that they are not GBK and pairs each sign with a
 * command or edit that repairs the file. CheckInvoiceEncoding is the entry point and runs its
 * tests in a fixed order. A UTF-16 or UTF-32 mark ends the check at once, while a UTF-8 mark is
 * cut off and the rest examined further. The declared encoding comes next, then the test for UTF-8
 * text, and the search for bad GBK bytes runs last, on text that is not UTF-8. Nothing is kept
 * between calls, and reported places refer to the bytes as given, mark included.
 */
#include "input_check.h"

#include "utf8.h"

#include <cstdio>

namespace varnotte {

namespace {

// Changes A-Z alone, so the result does not depend on the locale and bytes from 0x80 stay as they
// are.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The length is passed in because the UTF-32 marks hold zero bytes, at which a C string would end.
// A text shorter than the prefix compares unequal.
bool StartsWith(const std::string& text, const char* prefix, std::size_t length) {
    return text.compare(0, length, prefix, length) == 0;
}

// "line L, column C" of a byte offset (both from 1, columns in bytes).
std::string Place(const std::string& bytes, std::size_t offset) {
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset && i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

std::size_t FirstNonAscii(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Where char is signed, bytes from 0x80 are negative, so without the cast this comparison
        // would not find them.
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
            return i;
        }
    }
    return std::string::npos;
}

// An empty name counts as standard input too, so the suggested commands then take their filter
// form.
bool IsStandardInput(const std::string& shownName) { return shownName.empty() || shownName == "-"; }

// Where a converted copy of the file could go: "a-gbk.xml" beside "a.xml".
std::string GbkTarget(const std::string& shownName) {
    if (IsStandardInput(shownName)) {
        return "OUT";
    }
    std::string target = shownName;
    std::size_t slash = target.find_last_of("/\\");
    std::size_t dot = target.rfind('.');
    // A dot before the last slash belongs to a folder: "v1.2/a" becomes "v1.2/a-gbk", not
    // "v1-gbk.2/a".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return target + "-gbk";
    }
    return target.insert(dot, "-gbk");
}

// The command that converts the file: "iconv -f FROM -t GBK a.xml > a-gbk.xml", or as a filter
// for standard input.
std::string IconvLine(const std::string& from, const std::string& shownName) {
    if (IsStandardInput(shownName)) {
        return "iconv -f " + from + " -t GBK";
    }
    return "iconv -f " + from + " -t GBK " + shownName + " > " + GbkTarget(shownName);
}

// Judges the name alone. A file that declares GB18030 passes here, yet its four-byte characters
// are still reported by FirstNonGbkByte, since their second byte lies below 0x40.
bool IsGbkName(const std::string& encoding) {
    std::string name = Lower(encoding);
    return name == "gbk" || name == "gb2312" || name == "cp936" || name == "gb18030";
}

} // namespace

std::string DeclaredEncoding(const std::string& bytes) {
    std::size_t start = bytes.find_first_not_of(" \t\r\n");
    // White space must follow "<?xml", which keeps "<?xml-stylesheet" from passing as a
    // declaration.
    if (start == std::string::npos || bytes.compare(start, 5, "<?xml") != 0 ||
        start + 5 >= bytes.size() || bytes.find_first_of(" \t\r\n", start + 5) != start + 5) {
        return std::string();
    }
    std::size_t end = bytes.find("?>", start);
    // If "?>" is missing, the search stops after 200 bytes, so that the word "encoding" far down
    // in the text is not taken for the declaration's.
    std::string declaration = bytes.substr(start, end == std::string::npos ? 200 : end - start);
    std::size_t at = declaration.find("encoding");
    if (at == std::string::npos) {
        return std::string();
    }
    // 8 is the length of "encoding". White space may stand on both sides of the equals sign.
    std::size_t i = declaration.find_first_not_of(" \t\r\n", at + 8);
    if (i == std::string::npos || declaration[i] != '=') {
        return std::string();
    }
    i = declaration.find_first_not_of(" \t\r\n", i + 1);
    if (i == std::string::npos || (declaration[i] != '"' && declaration[i] != '\'')) {
        return std::string();
    }
    // The closing quote must be the same character as the opening one. An empty value between
    // quotes gives "", just as a missing declaration does.
    std::size_t close = declaration.find(declaration[i], i + 1);
    if (close == std::string::npos) {
        return std::string();
    }
    return declaration.substr(i + 1, close - i - 1);
}

std::size_t FirstNonGbkByte(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            continue;
        }
        if (c == 0x80 || c == 0xFF || i + 1 >= bytes.size()) {
            return i;
        }
        unsigned char trail = static_cast<unsigned char>(bytes[i + 1]);
        // The lead byte's offset is returned even when the trail byte is the wrong one: 41 D6 20
        // gives 1. Ranges alone are tested, not whether a character is assigned to the pair.
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF) {
            return i;
        }
        // Steps over the trail byte; otherwise it would be read as a lead byte and the pairs would
        // shift.
        ++i;
    }
    return std::string::npos;
}

bool IsNonAsciiUtf8(const std::string& bytes) {
    bool hasNonAscii = false;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = Utf8SequenceLength(bytes, i);
        // A length of 0 means that no valid sequence starts here. Empty or pure ASCII text runs
        // through the loop and still gives false.
        if (length == 0) {
            return false;
        }
        hasNonAscii = hasNonAscii || length > 1;
        i += length;
    }
    return hasNonAscii;
}

std::vector<InputFinding> CheckInvoiceEncoding(const std::string& bytes,
                                               const std::string& shownName) {
    std::vector<InputFinding> findings;
    struct WideMark {
        const char* mark;
        std::size_t length;
        const char* name;
    };
    // UTF-32 LE's mark begins with UTF-16 LE's, so it is tried first.
    const WideMark wideMarks[] = {{"\xFF\xFE\x00\x00", 4, "UTF-32LE"},
                                  {"\x00\x00\xFE\xFF", 4, "UTF-32BE"},
                                  {"\xFF\xFE", 2, "UTF-16LE"},
                                  {"\xFE\xFF", 2, "UTF-16BE"}};
    for (const WideMark& wide : wideMarks) {
        if (StartsWith(bytes, wide.mark, wide.length)) {
            // Under the plain family name iconv takes the byte order from the mark; under the LE
            // or BE name it would treat the mark as a character of the text.
            std::string family = std::string(wide.name).substr(0, 6); // UTF-16 or UTF-32
            findings.push_back({"bom",
                                std::string("the file starts with a ") + wide.name +
                                    " byte order mark: it is " + family +
                                    " text, and the module reads GBK",
                                "convert it: " + IconvLine(family, shownName)});
            return findings;
        }
    }

    std::string body = bytes;
    bool hasUtf8Mark = StartsWith(bytes, "\xEF\xBB\xBF", 3);
    if (hasUtf8Mark) {
        body = bytes.substr(3);
        // "tail -c +4" starts at the fourth byte and so drops the three bytes of the mark.
        std::string strip =
            IsStandardInput(shownName) ? std::string("tail -c +4") : "tail -c +4 " + shownName;
        findings.push_back(
            {"bom",
             "the file starts with a UTF-8 byte order mark (EF BB BF): it is UTF-8 text, and "
             "the module reads GBK",
             IsNonAsciiUtf8(body) ? "convert it without the mark: " + strip +
                                        " | iconv -f UTF-8 -t GBK > " + GbkTarget(shownName)
                                  : "remove the mark (the rest is ASCII or GBK): " + strip + " > " +
                                        GbkTarget(shownName)});
    }

    std::string encoding = DeclaredEncoding(body);
    if (!encoding.empty() && !IsGbkName(encoding)) {
        std::string fix;
        // ASCII bytes are the same in GBK, so correcting the declaration is enough and no
        // conversion is suggested.
        if (FirstNonAscii(body) == std::string::npos) {
            fix = "write encoding=\"GBK\" in the declaration (the text is ASCII, so nothing "
                  "else changes)";
        } else {
            fix = "convert the text (" + IconvLine(encoding, shownName) +
                  ") and write encoding=\"GBK\" in its declaration";
        }
        findings.push_back({"declaration",
                            "the XML declaration names encoding=\"" + encoding +
                                "\"; the module reads GBK (also GB2312, CP936 or GB18030)",
                            fix});
    }

    // Must come before the GBK test, because UTF-8 can also split into valid GBK pairs: E4 B8 AD
    // E6 96 87 reads as E4 B8, AD E6, 96 87 and would pass it.
    if (IsNonAsciiUtf8(body)) {
        if (!hasUtf8Mark) {
            findings.push_back(
                {"utf8",
                 "the text is UTF-8 (first non-ASCII character at " +
                     Place(bytes, FirstNonAscii(bytes)) +
                     "); the module reads GBK and would sign a text that no peer rebuilds",
                 "convert it: " + IconvLine("UTF-8", shownName) +
                     (encoding.empty() ? "" : ", and write encoding=\"GBK\" in its declaration") +
                     "; if it is GBK after all, go on with --force"});
        }
        return findings;
    }

    std::size_t bad = FirstNonGbkByte(body);
    if (bad != std::string::npos) {
        char hex[8];
        // The cast keeps a negative char from being widened, which would print 0x80 as 0xFFFFFF80.
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(body[bad]));
        // Adds back the mark that was cut from body: a bad byte at 10 in body stands at 13 in the
        // file.
        std::size_t offset = bad + (hasUtf8Mark ? 3 : 0);
        findings.push_back({"not-gbk",
                            std::string("byte ") + hex + " at " + Place(bytes, offset) +
                                " (offset " + std::to_string(offset) + ") makes no GBK character",
                            "the file is in another encoding or damaged: convert it to GBK (" +
                                IconvLine("ENCODING", shownName) + ") or correct that byte"});
    }
    return findings;
}

} // namespace varnotte
