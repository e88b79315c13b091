/*
 * Finds out whether an invoice's bytes are the GBK text the module reads, and if not, reports one
 * finding with a command that helps. CheckInvoiceEncoding goes from the strongest evidence to the
 * weakest: byte order marks, the encoding named in the XML declaration, valid non-ASCII UTF-8, and
 * last the first byte that breaks GBK stepping. It returns at the first hit, so later tests rely
 * on the earlier ones having found nothing. The scanners for the declaration, GBK and UTF-8 keep
 * no state and also serve the conversion to GBK.
 */
#include "input_check.h"

#include "utf8.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace varnotte {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The length is passed along because some marks contain zero bytes. A text shorter than the prefix
// compares unequal.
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
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
            return i;
        }
    }
    return std::string::npos;
}

bool IsStandardInput(const std::string& shownName) { return shownName.empty() || shownName == "-"; }

// Where a converted copy of the file could go: "a-gbk.xml" beside "a.xml".
std::string GbkTarget(const std::string& shownName) {
    if (IsStandardInput(shownName)) {
        return "OUT.xml";
    }
    std::string target = shownName;
    std::size_t slash = target.find_last_of("/\\");
    std::size_t dot = target.rfind('.');
    // A dot in a folder name or at the start of the file name begins no extension: "v1.2/inv"
    // becomes "v1.2/inv-gbk" and "d/.xml" becomes "d/.xml-gbk".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return target + "-gbk";
    }
    return target.insert(dot, "-gbk");
}

// The command that makes the GBK copy, as the shell takes it: "varnotte convert a.xml -o
// a-gbk.xml"; from another encoding than UTF-8 through iconv first.
std::string ConvertLine(const std::string& shownName, const std::string& iconvFrom = "") {
    // The names go through ShellWord so that the line can be pasted into a shell even when they
    // hold spaces.
    const std::string in = IsStandardInput(shownName) ? "-" : ShellWord(shownName);
    const std::string out = ShellWord(GbkTarget(shownName));
    if (iconvFrom.empty()) {
        return "varnotte convert " + in + " -o " + out;
    }
    std::string iconv = "iconv -f " + ShellWord(iconvFrom) + " -t UTF-8";
    // iconv reads the file itself, or its standard input when there is no file name, and varnotte
    // takes the UTF-8 from the pipe as "-".
    return (IsStandardInput(shownName) ? iconv : iconv + " " + in) + " | varnotte convert - -o " +
           out;
}

bool IsGbkName(const std::string& encoding) {
    std::string name = Lower(encoding);
    return name == "gbk" || name == "gb2312" || name == "cp936" || name == "gb18030";
}

} // namespace

// Works with offsets into bytes, so that a caller can replace the value in place. With
// version="1.0" encoding="UTF-8" after the opening "?xml" and single spaces, the value starts at
// 30 and has length 5. The outputs are set only on success.
bool FindDeclaredEncoding(const std::string& bytes, std::size_t* valueStart,
                          std::size_t* valueLength) {
    std::size_t start = bytes.find_first_not_of(" \t\r\n");
    // White space must follow the five characters, so a processing instruction whose name merely
    // begins with "xml", such as xml-stylesheet, is not taken for the declaration.
    if (start == std::string::npos || bytes.compare(start, 5, "<?xml") != 0 ||
        start + 5 >= bytes.size() || bytes.find_first_of(" \t\r\n", start + 5) != start + 5) {
        return false;
    }
    std::size_t end = bytes.find("?>", start);
    // Without a closing "?>" the search is held to 200 bytes, so that an "encoding" far down in
    // the content is not picked up.
    std::string declaration = bytes.substr(start, end == std::string::npos ? 200 : end - start);
    std::size_t at = declaration.find("encoding");
    if (at == std::string::npos) {
        return false;
    }
    // XML allows white space around the equals sign, so it is skipped on both sides.
    std::size_t i = declaration.find_first_not_of(" \t\r\n", at + 8);
    if (i == std::string::npos || declaration[i] != '=') {
        return false;
    }
    i = declaration.find_first_not_of(" \t\r\n", i + 1);
    if (i == std::string::npos || (declaration[i] != '"' && declaration[i] != '\'')) {
        return false;
    }
    // The value ends at the same kind of quote that opened it; the other kind may stand inside.
    std::size_t close = declaration.find(declaration[i], i + 1);
    if (close == std::string::npos) {
        return false;
    }
    *valueStart = start + i + 1;
    *valueLength = close - i - 1;
    return true;
}

// Gives an empty string both for a missing declaration and for an empty value; the callers treat
// the two alike.
std::string DeclaredEncoding(const std::string& bytes) {
    std::size_t valueStart = 0;
    std::size_t valueLength = 0;
    if (!FindDeclaredEncoding(bytes, &valueStart, &valueLength)) {
        return std::string();
    }
    return bytes.substr(valueStart, valueLength);
}

// Steps through the text as GBK does: a byte below 0x80 stands alone, and a lead of 0x81 to 0xFE
// takes a trail of 0x40 to 0xFE other than 0x7F. Only these ranges are tested, not whether a
// character is assigned to the pair. The offset returned for a bad pair is that of its lead byte.
std::size_t FirstNonGbkByte(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            continue;
        }
        // A lead byte at the very end has no trail and is reported as well.
        if (c == 0x80 || c == 0xFF || i + 1 >= bytes.size()) {
            return i;
        }
        unsigned char trail = static_cast<unsigned char>(bytes[i + 1]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF) {
            return i;
        }
        // Skips the trail, which may itself be below 0x80 and must not be read as a character of
        // its own.
        ++i;
    }
    return std::string::npos;
}

// False for malformed text, but also for pure ASCII and empty text, so callers have to test for
// ASCII separately.
bool IsNonAsciiUtf8(const std::string& bytes) {
    bool hasNonAscii = false;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = Utf8SequenceLength(bytes, i);
        if (length == 0) {
            return false;
        }
        hasNonAscii = hasNonAscii || length > 1;
        i += length;
    }
    return hasNonAscii;
}

std::string ShellWord(const std::string& word) {
    // An empty word needs quotes, or the shell would drop the argument.
    bool isPlain = !word.empty();
    for (char c : word) {
        unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass as plain, so names in Chinese are shown without quotes.
        isPlain = isPlain && (u >= 0x80 || std::isalnum(u) || std::strchr("_./:@%+=,-", c));
    }
#ifdef _WIN32
    return isPlain ? word : "\"" + word + "\"";
#else
    if (isPlain) {
        return word;
    }
    std::string quoted = "'";
    for (char c : word) {
        // A single quote cannot stand inside single quotes: the string is closed, an escaped quote
        // added and the string opened again, so it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
#endif
}

// One finding per file, the encoding's: what follows from a wrong encoding (markup that GBK
// stepping swallows, a declaration that names it) is that same cause, fixed by the same command.
std::vector<InputFinding> CheckInvoiceEncoding(const std::string& bytes,
                                               const std::string& shownName) {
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
            // iconv gets the name without the byte order, since it then reads the order from the
            // mark and consumes it.
            std::string family = std::string(wide.name).substr(0, 6); // UTF-16 or UTF-32
            return {{"bom",
                     std::string("the file starts with a ") + wide.name +
                         " byte order mark: it is " + family + " text, and the module reads GBK",
                     "convert it: " + ConvertLine(shownName, family)}};
        }
    }

    const bool hasUtf8Mark = StartsWith(bytes, "\xEF\xBB\xBF", 3);
    const std::string body = hasUtf8Mark ? bytes.substr(3) : bytes;
    const bool isUtf8 = IsNonAsciiUtf8(body);
    const bool isAscii = FirstNonAscii(body) == std::string::npos;
    const std::string encoding = DeclaredEncoding(body);
    // A missing declaration is no contradiction; the bytes decide then.
    const bool isDeclaredOther = !encoding.empty() && !IsGbkName(encoding);

    if (hasUtf8Mark) {
        if (isUtf8 || isAscii) {
            return {{"bom",
                     "the file starts with a UTF-8 byte order mark (EF BB BF): it is UTF-8 text, "
                     "and the module reads GBK",
                     "the mark goes and the declaration names GBK when you convert it: " +
                         ConvertLine(shownName)}};
        }
        // tail counts from 1, so +4 skips exactly the three bytes of the mark. The output goes to
        // another name because the shell empties the target before tail reads.
        std::string strip = IsStandardInput(shownName) ? std::string("tail -c +4")
                                                       : "tail -c +4 " + ShellWord(shownName);
        return {{"bom",
                 "the file starts with a UTF-8 byte order mark (EF BB BF), but the rest is not "
                 "UTF-8",
                 "if the rest is GBK, remove the mark: " + strip + " > " +
                     ShellWord(GbkTarget(shownName))}};
    }

    if (isDeclaredOther) {
        std::string what = "the XML declaration names encoding=\"" + encoding +
                           "\"; the module reads GBK (also GB2312, CP936 or GB18030)";
        if (isUtf8 || isAscii) {
            return {{"declaration", what,
                     std::string(isAscii ? "the text is ASCII, so only the declaration changes; "
                                         : "") +
                         "convert it: " + ConvertLine(shownName)}};
        }
        // The bytes are neither ASCII nor UTF-8, so the declared name is believed and handed to
        // iconv as the source encoding.
        return {{"declaration", what, "convert it: " + ConvertLine(shownName, encoding)}};
    }

    // Has to come before the GBK test, since UTF-8 Chinese often steps as GBK too: E4 BD A0 E5 A5
    // BD splits into the valid pairs E4 BD, A0 E5 and A5 BD.
    if (isUtf8) {
        return {{"utf8",
                 "the text is UTF-8 (first non-ASCII character at " +
                     Place(bytes, FirstNonAscii(bytes)) +
                     "); the module reads GBK and would sign a text that no peer rebuilds",
                 "if it is GBK after all, go on with --force; else convert it: " +
                     ConvertLine(shownName)}};
    }

    // A file with a mark has returned by now, so body equals bytes and bad is an offset into both.
    std::size_t bad = FirstNonGbkByte(body);
    if (bad != std::string::npos) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(body[bad]));
        return {{"not-gbk",
                 std::string("byte ") + hex + " at " + Place(bytes, bad) + " (offset " +
                     std::to_string(bad) + ") makes no GBK character",
                 "the file is in another encoding or damaged: correct that byte, or convert it "
                 "from its encoding: " +
                     ConvertLine(shownName, "ENCODING")}};
    }
    // An empty list means no finding; ASCII text without a declaration ends here too.
    return {};
}

} // namespace varnotte
