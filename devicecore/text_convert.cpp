/*
 * Converts whole strings between UTF-8 and GBK strictly: a malformed sequence or a character
 * without an exact counterpart fails the call instead of being replaced. The two public functions
 * only choose the direction and pass it to Convert, which is defined once per platform. On Windows
 * it goes through UTF-16, ToWide then FromWide; elsewhere it drives iconv through a fixed chunk.
 */
#include "devicecore/text_convert.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace varnotte::devicecore {
namespace {

#ifdef _WIN32
constexpr UINT kCodePageGbk = 936;

// The first call only measures, the second fills. Empty input returns early because
// MultiByteToWideChar fails on a zero length.
bool ToWide(UINT codePage, const std::string& in, std::wstring* wide) {
    wide->clear();
    if (in.empty()) {
        return true;
    }
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(),
                                static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0) {
        return false;
    }
    wide->resize(static_cast<size_t>(n));
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(),
                               static_cast<int>(in.size()), &(*wide)[0], n) == n;
}

bool FromWide(UINT codePage, const std::wstring& wide, std::string* out) {
    out->clear();
    if (wide.empty()) {
        return true;
    }
    // Becomes TRUE when a character has no GBK form; the API substitutes its default character and
    // still reports success.
    BOOL usedDefault = FALSE;
    // CP_UTF8 refuses the default-character arguments.
    BOOL* usedDefaultArg = codePage == CP_UTF8 ? nullptr : &usedDefault;
    // Without this flag Windows may choose a similar-looking character, which usedDefault does not
    // report.
    DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()),
                                nullptr, 0, nullptr, usedDefaultArg);
    if (n <= 0 || usedDefault) {
        return false;
    }
    out->resize(static_cast<size_t>(n));
    n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), &(*out)[0],
                            n, nullptr, usedDefaultArg);
    return n > 0 && !usedDefault;
}

bool Convert(UINT from, UINT to, const std::string& in, std::string* out) {
    std::wstring wide;
    return ToWide(from, in, &wide) && FromWide(to, wide, out);
}
#else
// Text gathers in result and reaches *out only on success. *out is cleared before in is read, so
// they must be different strings.
bool Convert(const char* from, const char* to, const std::string& in, std::string* out) {
    out->clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::string result;
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char chunk[256];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = chunk;
        size_t outLeft = sizeof chunk;
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        result.append(chunk, sizeof chunk - outLeft);
        // E2BIG only means the chunk is full; inPtr and inLeft have advanced, so the next round
        // continues there. 300 ASCII bytes take two rounds, 256 then 44.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false; // invalid or incomplete sequence, or no form in the target
            break;
        }
        if (r != static_cast<size_t>(-1) && r > 0) {
            ok = false; // iconv counted an irreversible (approximated) conversion
            break;
        }
    }
    iconv_close(cd);
    if (ok) {
        out->swap(result);
    }
    return ok;
}
#endif

} // namespace

bool Utf8ToGbk(const std::string& utf8, std::string* gbk) {
#ifdef _WIN32
    return Convert(CP_UTF8, kCodePageGbk, utf8, gbk);
#else
    return Convert("UTF-8", "GBK", utf8, gbk);
#endif
}

bool GbkToUtf8(const std::string& gbk, std::string* utf8) {
#ifdef _WIN32
    return Convert(kCodePageGbk, CP_UTF8, gbk, utf8);
#else
    return Convert("GBK", "UTF-8", gbk, utf8);
#endif
}

} // namespace varnotte::devicecore
