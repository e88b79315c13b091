/*
 * Converts text between GBK, UTF-8 and whatever encoding the terminal uses, with one
 * implementation for Windows and one built on iconv. The Windows half goes through UTF-16, with
 * ToWide rejecting malformed input and FromWide producing the target bytes; the other half sends
 * its conversions through Convert. Functions that return a string are meant for display and put up
 * with damaged input, while those that return bool refuse text they cannot carry over exactly.
 * Each half supplies its own OneToGbk with the same contract, which lets the shared Utf8ToGbk at
 * the end work on both.
 */
#include "terminal_text.h"

#include "utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#endif

namespace varnotte {

#ifdef _WIN32

namespace {

const unsigned kGbkCodePage = 936;

// Sets *ok to false when the bytes are malformed in codePage. Empty input is handled first because
// MultiByteToWideChar fails on a length of zero, which would look like bad text.
std::wstring ToWide(const std::string& text, unsigned codePage, bool* ok) {
    *ok = true;
    if (text.empty()) {
        return std::wstring();
    }
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(),
                                static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        *ok = false;
        return std::wstring();
    }
    // The length is passed explicitly, so n counts no terminator and is the exact size of the
    // result.
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        &wide[0], n);
    return wide;
}

// With flags 0, a character missing from codePage is replaced rather than reported, so the result
// may be lossy. A failed call gives an empty string.
std::string FromWide(const std::wstring& wide, unsigned codePage) {
    if (wide.empty()) {
        return std::string();
    }
    int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n,
                            nullptr, nullptr);
    }
    return text;
}

} // namespace

std::string GbkToTerminal(const std::string& gbk) {
    // A console shows the console's code page; a redirected stream gets the bytes as they are,
    // as every other Windows program with GBK messages writes them.
    unsigned consoleCodePage = GetConsoleOutputCP();
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so its return value is the test and mode
    // itself goes unused. The handle checked is stderr, not stdout.
    bool isConsole = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    if (!isConsole || consoleCodePage == 0 || consoleCodePage == kGbkCodePage) {
        return gbk;
    }
    bool ok = false;
    std::wstring wide = ToWide(gbk, kGbkCodePage, &ok);
    return ok ? FromWide(wide, consoleCodePage) : gbk;
}

std::string GbkToUtf8(const std::string& gbk) {
    bool ok = false;
    std::wstring wide = ToWide(gbk, kGbkCodePage, &ok);
    if (ok) {
        return FromWide(wide, CP_UTF8);
    }
    // Byte by byte, so that one bad pair does not spoil the rest.
    std::string out;
    for (std::size_t i = 0; i < gbk.size();) {
        unsigned char c = static_cast<unsigned char>(gbk[i]);
        // 0x81 to 0xFE can lead a two-byte character; a lead byte at the very end of the text has
        // no partner and is tried alone.
        std::size_t length = (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) ? 2 : 1;
        std::wstring piece = ToWide(gbk.substr(i, length), kGbkCodePage, &ok);
        // A rejected pair is retried as its first byte only, so the second byte gets its own turn.
        // If 0x81 0x20 is refused, 0x81 becomes U+FFFD and the space survives.
        if (!ok && length == 2) {
            length = 1;
            piece = ToWide(gbk.substr(i, 1), kGbkCodePage, &ok);
        }
        out += ok ? FromWide(piece, CP_UTF8) : std::string("\xEF\xBF\xBD");
        i += length;
    }
    return out;
}

std::string Utf8ToTerminal(const std::string& utf8) {
    DWORD mode = 0;
    bool isConsole = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    // Redirected output has no console code page to follow, so it gets the system ANSI code page.
    unsigned codePage = isConsole && GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : CP_ACP;
    bool ok = false;
    std::wstring wide = ToWide(utf8, CP_UTF8, &ok);
    return ok ? FromWide(wide, codePage) : utf8;
}

// The text is expected to be UTF-8 already, so the conversion serves only as validation and its
// result is dropped. On failure *utf8 is left untouched.
bool TerminalToUtf8(const std::string& text, std::string* utf8) {
    bool ok = false;
    ToWide(text, CP_UTF8, &ok);
    if (!ok && !text.empty()) {
        return false;
    }
    *utf8 = text;
    return true;
}

bool ArgumentToModuleText(const std::string& argument, std::string* text) {
    bool ok = false;
    std::wstring wide = ToWide(argument, CP_UTF8, &ok);
    if (!ok && !argument.empty()) {
        return false;
    }
    text->clear();
    if (wide.empty()) {
        return true;
    }
    BOOL usedDefault = FALSE;
    // WC_NO_BEST_FIT_CHARS stops Windows from quietly substituting a similar character, so a
    // character with no exact form shows up in usedDefault and the argument is refused.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) {
        return false;
    }
    text->assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        &(*text)[0], n, nullptr, &usedDefault);
    return !usedDefault;
}

namespace {

// Strict: malformed UTF-8 or a character without an exact GBK form returns false, and Utf8ToGbk
// relies on that to find the culprit.
bool OneToGbk(const std::string& utf8, std::string* gbk) {
    bool ok = false;
    std::wstring wide = ToWide(utf8, CP_UTF8, &ok);
    if (!ok) {
        return false;
    }
    gbk->clear();
    if (wide.empty()) {
        return true;
    }
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                                static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) {
        return false;
    }
    gbk->assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                        static_cast<int>(wide.size()), &(*gbk)[0], n, nullptr, &usedDefault);
    return !usedDefault;
}

} // namespace

#else

namespace {

// The terminal's charset from the locale; UTF-8 when the locale names none beyond ASCII.
std::string TerminalCharset() {
    // Initialised once, on the first call. setlocale has to come before nl_langinfo, which would
    // otherwise describe the startup "C" locale; it also changes LC_CTYPE for the whole process.
    static const std::string charset = [] {
        std::setlocale(LC_CTYPE, "");
        std::string name = nl_langinfo(CODESET);
        if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") {
            return std::string("UTF-8");
        }
        return name;
    }();
    return charset;
}

// Converts with iconv; an invalid sequence becomes the replacement for one byte when lenient,
// else fails.
bool Convert(const char* to, const char* from, const std::string& in, bool lenient,
             std::string* out, const char* replacement = "?") {
    // If iconv does not know the pair of charsets, this returns false even when lenient, and *out
    // keeps its old content.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    out->clear();
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buffer[1024];
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Appended before the error check, so whatever was converted ahead of a bad byte is kept.
        // After a strict failure *out therefore holds a partial result.
        out->append(buffer, sizeof buffer - dstLeft);
        // E2BIG only means the buffer is full; iconv has already advanced src, so the next pass
        // carries on from there.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            if (!lenient) {
                ok = false;
                break;
            }
            out->append(replacement);
            // Stepping over one byte guarantees progress and lets iconv try again from the very
            // next byte.
            ++src;
            --srcLeft;
        }
    }
    iconv_close(cd);
    return ok;
}

} // namespace

namespace {

bool OneToGbk(const std::string& utf8, std::string* gbk) {
    return Convert("GBK", "UTF-8", utf8, false, gbk);
}

} // namespace

std::string GbkToTerminal(const std::string& gbk) {
    std::string out;
    // Lenient conversion fails only when iconv_open does, and then the raw GBK bytes are better
    // than no message.
    if (!Convert(TerminalCharset().c_str(), "GBK", gbk, true, &out)) {
        return gbk;
    }
    return out;
}

std::string GbkToUtf8(const std::string& gbk) {
    std::string out;
    if (!Convert("UTF-8", "GBK", gbk, true, &out, "\xEF\xBF\xBD")) {
        return std::string();
    }
    return out;
}

std::string Utf8ToTerminal(const std::string& utf8) {
    if (TerminalCharset() == "UTF-8") {
        return utf8;
    }
    std::string out;
    if (!Convert(TerminalCharset().c_str(), "UTF-8", utf8, true, &out)) {
        return utf8;
    }
    return out;
}

bool TerminalToUtf8(const std::string& text, std::string* utf8) {
    return Convert("UTF-8", TerminalCharset().c_str(), text, false, utf8);
}

// Arguments pass through byte for byte here, so this version cannot fail.
bool ArgumentToModuleText(const std::string& argument, std::string* text) {
    *text = argument;
    return true;
}

#endif

// Tries the whole text at once and looks for the offender only after a failure. *badOffset is a
// byte offset and is written only when false is returned: for "ab" followed by an emoji it is 2.
bool Utf8ToGbk(const std::string& utf8, std::string* gbk, std::size_t* badOffset) {
    if (OneToGbk(utf8, gbk)) {
        return true;
    }
    // Character by character, to name the first that has no GBK form.
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = Utf8SequenceLength(utf8, i);
        std::string piece;
        // A length of 0 counts as a bad character, which also keeps the loop from standing still.
        if (length == 0 || !OneToGbk(utf8.substr(i, length), &piece)) {
            *badOffset = i;
            return false;
        }
        i += length;
    }
    *badOffset = 0;
    // Reached when no single character was at fault, as with empty text when iconv_open fails;
    // offset 0 then points at nothing in particular.
    return false;
}

} // namespace varnotte
