/*
 * Turns the bytes of an invoice into a GBK document, or refuses with a reason and a hint for the
 * user. ConvertInvoiceToGbk first rules out UTF-16 and UTF-32 by their byte order marks, drops a
 * UTF-8 mark, and then tells UTF-8 from GBK by the remaining bytes. UTF-8 and ASCII text is
 * converted first and its XML declaration adjusted afterwards, while text that already steps as
 * GBK passes through. Places in messages count from the start of the original file, so the three
 * bytes of a dropped mark are added back.
 */
#include "encoding_convert.h"

#include "input_check.h"
#include "terminal_text.h"
#include "utf8.h"

#include <cstdio>

namespace varnotte {

namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";

// Raises a-z by hand, so the match does not depend on the locale: "gb2312" and "GB2312" both
// count.
bool IsGbkName(const std::string& encoding) {
    std::string name;
    for (char c : encoding) {
        name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return name == "GBK" || name == "GB2312" || name == "CP936" || name == "GB18030";
}

bool IsAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string Place(const std::string& text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// U+XXXX of the UTF-8 sequence at text[i].
std::string CodePoint(const std::string& text, std::size_t i) {
    std::size_t length = Utf8SequenceLength(text, i);
    unsigned value = static_cast<unsigned char>(text[i]);
    if (length > 1) {
        // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. Each
        // later byte adds six bits, so E4 BD A0 goes through 0x4 and 0x13D to 0x4F60, shown as
        // U+4F60.
        value &= 0x7Fu >> length;
        for (std::size_t k = 1; k < length; ++k) {
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", value);
    return buffer;
}

// The declaration names GBK: its encoding replaced, or added behind its version. A text
// without a declaration keeps having none (the module needs none). Returns whether it changed.
bool DeclareGbk(std::string* text) {
    std::size_t valueStart = 0;
    std::size_t valueLength = 0;
    if (FindDeclaredEncoding(*text, &valueStart, &valueLength)) {
        // The comparison is exact: "gbk" or "GB2312" is rewritten too and counts as a change.
        if (text->compare(valueStart, valueLength, "GBK") == 0) {
            return false;
        }
        text->replace(valueStart, valueLength, "GBK");
        return true;
    }
    std::size_t start = text->find_first_not_of(" \t\r\n");
    if (start == std::string::npos || text->compare(start, 6, "<?xml ") != 0) {
        return false;
    }
    std::size_t end = text->find("?>", start);
    std::size_t version = text->find("version", start);
    // A "version" behind "?>" belongs to the document's content; the insertion has to stay inside
    // the declaration.
    if (end == std::string::npos || version == std::string::npos || version > end) {
        return false;
    }
    std::size_t open = text->find_first_of("\"'", version);
    // Looks for the same quote that opened the value, so version="1.0" becomes version="1.0"
    // encoding="GBK" with either quote style.
    std::size_t close = open == std::string::npos ? open : text->find((*text)[open], open + 1);
    if (close == std::string::npos || close > end) {
        return false;
    }
    text->insert(close + 1, " encoding=\"GBK\"");
    return true;
}

// Leaves outcome at its default, kRefused, and gbk empty.
GbkConversion Refused(const std::string& what, const std::string& fix) {
    GbkConversion result;
    result.what = what;
    result.fix = fix;
    return result;
}

} // namespace

GbkConversion ConvertInvoiceToGbk(const std::string& bytes, const std::string& shownName) {
    const std::string in = shownName == "-" ? std::string("-") : ShellWord(shownName);
    if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0 ||
        bytes.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0) {
        // The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the four-byte
        // comparisons decide the family. The explicit length 4 keeps the zero bytes, at which a
        // plain C string would end.
        const char* family = bytes.compare(0, 4, std::string("\xFF\xFE\0\0", 4)) == 0 ||
                                     bytes.compare(0, 4, std::string("\0\0\xFE\xFF", 4)) == 0
                                 ? "UTF-32"
                                 : "UTF-16";
        return Refused(std::string("the file is ") + family +
                           " text (it starts with its byte "
                           "order mark), not UTF-8",
                       std::string("make it UTF-8 first: iconv -f ") + family + " -t UTF-8 " +
                           (in == "-" ? "" : in + " ") + "| varnotte convert - -o OUT");
    }
    const bool hasMark = bytes.compare(0, 3, kUtf8Mark) == 0;
    std::string body = hasMark ? bytes.substr(3) : bytes;
    const std::string declared = DeclaredEncoding(body);
    const bool isUtf8 = IsAscii(body) || IsNonAsciiUtf8(body);

    GbkConversion result;
    if (!isUtf8) {
        // GBK already, as sign takes it: passed through, never converted a second time.
        if (FirstNonGbkByte(body) == std::string::npos &&
            (declared.empty() || IsGbkName(declared))) {
            result.outcome =
                hasMark ? GbkConversion::Outcome::kConverted : GbkConversion::Outcome::kUnchanged;
            result.gbk = body;
            result.what = hasMark ? "the byte order mark removed; the text was GBK already"
                                  : "the text is GBK already";
            return result;
        }
        std::size_t bad = FirstNonGbkByte(body);
        // bad is npos when the bytes step as GBK but the declaration names another encoding; no
        // single byte is to blame then, and the message gives no place.
        std::string where = bad == std::string::npos
                                ? std::string()
                                : " (" + Place(bytes, bad + (hasMark ? 3 : 0)) + ")";
        return Refused("the text is neither UTF-8 nor GBK" + where,
                       "convert it from its encoding: iconv -f " +
                           (declared.empty() ? std::string("ENCODING") : ShellWord(declared)) +
                           " -t UTF-8 " + (in == "-" ? "" : in + " ") +
                           "| varnotte convert - -o OUT");
    }
    std::size_t badOffset = 0;
    // Writes straight into result.gbk; a failure returns a fresh Refused result, so a partly
    // converted text does not reach the caller.
    if (!Utf8ToGbk(body, &result.gbk, &badOffset)) {
        return Refused("the character " + CodePoint(body, badOffset) + " at " +
                           Place(bytes, badOffset + (hasMark ? 3 : 0)) + " has no GBK form",
                       "replace it in the text (GBK holds the characters of invoices; a peer "
                       "reads only GBK)");
    }
    // The converted bytes must pass the same pair stepping as GBK input; a second byte below 0x40,
    // for example, is refused here.
    if (FirstNonGbkByte(result.gbk) != std::string::npos) {
        return Refused("a character of the text has no GBK form the module steps by",
                       "replace it in the text");
    }
    const bool isDeclarationChanged = DeclareGbk(&result.gbk);
    const bool isTextChanged = !IsAscii(body);
    // Each of the three changes alone makes the outcome kConverted, even if only the mark went.
    if (!hasMark && !isDeclarationChanged && !isTextChanged) {
        result.outcome = GbkConversion::Outcome::kUnchanged;
        result.what = "the text is ASCII and declares no other encoding: nothing to convert";
        return result;
    }
    result.outcome = GbkConversion::Outcome::kConverted;
    std::string what = isTextChanged ? "UTF-8 converted to GBK" : "ASCII text kept";
    if (hasMark) {
        what += ", the byte order mark removed";
    }
    if (isDeclarationChanged) {
        what += ", the declaration names GBK";
    }
    result.what = what;
    return result;
}

} // namespace varnotte
