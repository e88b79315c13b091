/*
 * Turns result codes into GBK messages and lists the codes that have one. ErrorMessage tries three
 * sources in turn: the wrong-PIN range, whose text is built around a number, then the fixed table,
 * then the PKCS#11 bridge's messages. AllResultCodes gathers codes from the same three sources, so
 * a new source has to be added to both functions.
 */
#include "softdevice/result_codes.h"

#include "softdevice/p11_codes.h"

#include <algorithm>

namespace varnotte::softdevice {
namespace {

// One fixed message; the text is a literal, so rows own no memory.
struct CCodeMessage {
    int32_t code;
    const char* message; // GBK
};

// The bytes are written as hex escapes, so they do not depend on the source file's encoding. A hex
// escape takes in every hex digit after it, so a literal must be split where the text goes on with
// 0-9 or A-F: the PIN policy row breaks before "6" and "16", and the DER and Base64 rows before
// "D" and "B". "GBK" and "PIN" can follow directly, since G and P are not hex digits. The lookup
// is linear, so row order does not matter to it.
const CCodeMessage kMessages[] = {
    {kOk, "\xB3\xC9\xB9\xA6"},                                            // 成功
    {kInvalidArgument, "\xB2\xCE\xCA\xFD\xCE\xDE\xD0\xA7"},               // 参数无效
    {kBufferTooSmall, "\xBB\xBA\xB3\xE5\xC7\xF8\xCC\xAB\xD0\xA1"},        // 缓冲区太小
    {kInvalidHandle, "\xC9\xE8\xB1\xB8\xBE\xE4\xB1\xFA\xCE\xDE\xD0\xA7"}, // 设备句柄无效
    {kTooManyHandles, "\xB4\xF2\xBF\xAA\xB5\xC4\xC9\xE8\xB1\xB8\xC1\xAC\xBD\xD3\xB9\xFD\xB6"
                      "\xE0"}, // 打开的设备连接过多
    {kOutOfSecureMemory, "\xB0\xB2\xC8\xAB\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3"}, // 安全内存不足
    {kInternalError, "\xC9\xE8\xB1\xB8\xC4\xDA\xB2\xBF\xB4\xED\xCE\xF3"},     // 设备内部错误
    {kDeviceNotFound,
     "\xCE\xB4\xD5\xD2\xB5\xBD\xD6\xB8\xB6\xA8\xB5\xC4\xC9\xE8\xB1\xB8"}, // 未找到指定的设备
    {kTokenMissing, "\xC9\xE8\xB1\xB8\xCE\xB4\xB3\xF5\xCA\xBC\xBB\xAF"},  // 设备未初始化
    {kTokenIncomplete,
     "\xC9\xE8\xB1\xB8\xCE\xC4\xBC\xFE\xB2\xBB\xCD\xEA\xD5\xFB"}, // 设备文件不完整
    {kTokenDamaged, "\xC9\xE8\xB1\xB8\xCE\xC4\xBC\xFE\xD2\xD1\xCB\xF0\xBB\xB5"}, // 设备文件已损坏
    {kTokenVersionUnsupported, "\xC9\xE8\xB1\xB8\xCE\xC4\xBC\xFE\xB0\xE6\xB1\xBE\xB2\xBB\xCA\xDC"
                               "\xD6\xA7\xB3\xD6"}, // 设备文件版本不受支持
    {kTokenWriteFailed,
     "\xC9\xE8\xB1\xB8\xCE\xC4\xBC\xFE\xD0\xB4\xC8\xEB\xCA\xA7\xB0\xDC"}, // 设备文件写入失败
    {kTokenLockFailed, "\xCE\xDE\xB7\xA8\xCB\xF8\xB6\xA8\xC9\xE8\xB1\xB8"}, // 无法锁定设备
    {kNotLoggedIn, "\xCE\xB4\xB5\xC7\xC2\xBC\xC9\xE8\xB1\xB8"},             // 未登录设备
    {kPinLocked, "PIN\xC2\xEB\xD2\xD1\xCB\xF8\xB6\xA8\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xB3\xF5\xCA"
                 "\xBC\xBB\xAF\xC9\xE8\xB1\xB8"}, // PIN码已锁定，请重新初始化设备
    {kPinPolicy, "\xD0\xC2PIN\xC2\xEB\xB3\xA4\xB6\xC8\xD0\xEB\xCE\xAA"
                 "6\xB5\xBD"
                 "16\xB8\xF6\xD7\xD6\xB7\xFB"}, // 新PIN码长度须为6到16个字符
    {kAlgorithmUnsupported,
     "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xC7\xA9\xC3\xFB\xCB\xE3\xB7\xA8"}, // 不支持的签名算法
    {kSignFailed, "\xC7\xA9\xC3\xFB\xCA\xA7\xB0\xDC"},                    // 签名失败
    {kSignatureMismatch,
     "\xC7\xA9\xC3\xFB\xD3\xEB\xCA\xFD\xBE\xDD\xB2\xBB\xB7\xFB"}, // 签名与数据不符
    {kSignatureMalformed, "\xC7\xA9\xC3\xFB\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3"}, // 签名格式错误
    {kVerifyFailed, "\xCE\xDE\xB7\xA8\xD1\xE9\xD6\xA4\xC7\xA9\xC3\xFB"},       // 无法验证签名
    {kCertNotDer, "\xD6\xA4\xCA\xE9\xB2\xBB\xCA\xC7\xD3\xD0\xD0\xA7\xB5\xC4"
                  "DER\xB1\xE0\xC2\xEB"}, // 证书不是有效的DER编码
    {kCertKeyUnsupported, "\xD6\xA4\xCA\xE9\xB9\xAB\xD4\xBF\xC0\xE0\xD0\xCD\xB2\xBB\xCA\xDC\xD6\xA7"
                          "\xB3\xD6"}, // 证书公钥类型不受支持
    {kCertKindUnsupported,
     "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xD6\xA4\xCA\xE9\xC0\xE0\xD0\xCD"}, // 不支持的证书类型
    {kBase64Invalid, "Base64\xCE\xC4\xB1\xBE\xCE\xDE\xD0\xA7"},           // Base64文本无效
    {kBase64FlagsUnsupported, "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4"
                              "Base64\xB8\xF1\xCA\xBD\xD1\xA1\xCF\xEE"}, // 不支持的Base64格式选项
    {kCertItemUnknown,
     "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xD6\xA4\xCA\xE9\xCF\xEE"}, // 不支持的证书项
    {kCertItemMissing,
     "\xD6\xA4\xCA\xE9\xD6\xD0\xC3\xBB\xD3\xD0\xB8\xC3\xCF\xEE"}, // 证书中没有该项
    {kCertTextUnconvertible, "\xD6\xA4\xCA\xE9\xCE\xC4\xB1\xBE\xCE\xDE\xB7\xA8\xD7\xAA\xBB\xBB\xCE"
                             "\xAAGBK"}, // 证书文本无法转换为GBK
};

// "PIN码错误，还可以重试" N "次": the wrong-PIN range says how many tries remain.
const char kWrongPinPrefix[] =
    "PIN\xC2\xEB\xB4\xED\xCE\xF3\xA3\xAC\xBB\xB9\xBF\xC9\xD2\xD4\xD6\xD8\xCA\xD4";
// Follows the number directly; neither part contains a space.
const char kWrongPinSuffix[] = "\xB4\xCE";

} // namespace

std::string ErrorMessage(int32_t code) {
    // Covers 2301 to 2399. The base itself is left out, since it carries no count of tries. The
    // cast keeps the comparison signed.
    if (code > kWrongPinBase && code <= kWrongPinBase + static_cast<int32_t>(kMaxRetriesLimit)) {
        // Code 2303 puts "3" between the two parts.
        return kWrongPinPrefix + std::to_string(code - kWrongPinBase) + kWrongPinSuffix;
    }
    for (const CCodeMessage& row : kMessages) {
        if (row.code == code) {
            return row.message;
        }
    }
    // The bridge's codes start at 2701, above those handled here, so asking it last cannot hide a
    // message. Its empty string for an unknown code becomes this function's result too.
    return P11ErrorMessage(code);
}

std::vector<int32_t> AllResultCodes() {
    std::vector<int32_t> codes;
    for (const CCodeMessage& row : kMessages) {
        codes.push_back(row.code);
    }
    // Starts at 1, giving 2301 first and 2399 last, the same range ErrorMessage accepts.
    for (uint32_t tries = 1; tries <= kMaxRetriesLimit; ++tries) {
        codes.push_back(WrongPinCode(tries));
    }
    for (int32_t code : AllP11ResultCodes()) {
        codes.push_back(code);
    }
    // Needed for the ascending order: the wrong-PIN codes were appended after the table's 24xx to
    // 26xx codes. Sorting removes no duplicates, so a code entered twice would show up twice.
    std::sort(codes.begin(), codes.end());
    return codes;
}

} // namespace varnotte::softdevice
