/*
 * Maps PKCS#11 return values to this library's result codes, and those codes to GBK message texts.
 * A failed module call goes in as a CKR number through CodeForCkr, and P11ErrorMessage can turn
 * the code that comes out into text. Two constant tables hold the data: one for conditions with a
 * code of their own, one with a row for each CKR value that is told apart. The listing functions
 * read the same tables, so a new row reaches look-ups and lists alike. Nothing is modified at run
 * time, so no lock and no order of calls is needed.
 */
#include "softdevice/p11_codes.h"

#include <p11-kit/pkcs11.h>

namespace varnotte::softdevice {
namespace {

// A condition that the module's return value alone does not express, such as a missing setting,
// several matching tokens or a PIN with few tries left. Hence there is no ckr field, and CkrTable
// leaves these rows out.
struct COwnRow {
    // P11ErrorMessage searches by this and stops at the first match: a second row with the same
    // code would have its text ignored, while AllP11ResultCodes would list the code twice.
    int32_t code;
    // Points to a string literal, which lives as long as the program, so a row owns nothing. The
    // text must be free of zero bytes, as the copy made from it ends at the first one; GBK's
    // two-byte characters contain none.
    const char* message; // GBK
};

// A hex escape takes in every hex digit that follows, so a literal must be closed and reopened
// before plain text that starts with 0-9, A-F or a-f. In the kP11ConfigUnreadable row \xA1 comes
// before CRYP_API: in a single literal the C would count as a digit and give \xA1C, which does not
// fit in a char. Text such as PKCS or module can follow directly, since P and m are not hex
// digits. Adjacent literals are joined during compilation, so the breaks do not show in the
// message.
const COwnRow kOwnMessages[] = {
    {kP11ModuleNotConfigured,
     "\xCE\xB4\xC5\xE4\xD6\xC3PKCS#11\xC4\xA3\xBF\xE9\xA3\xBA\xC7\xEB\xD4\xDA"
     "CRYP_API.conf\xD6\xD0\xC9\xE8\xD6\xC3module="
     "\xC4\xA3\xBF\xE9\xC2\xB7\xBE\xB6\xA3\xAC\xBB\xF2\xC9\xE8\xD6\xC3\xBB\xB7\xBE\xB3\xB1\xE4\xC1"
     "\xBFVARNOTTE_PKCS11_MODULE"}, // 未配置PKCS#11模块：请在CRYP_API.conf中设置module=模块路径，或设置环境变量VARNOTTE_PKCS11_MODULE
    {kP11ModuleMissing,
     "\xCE\xDE\xB7\xA8\xBC\xD3\xD4\xD8PKCS#"
     "11\xC4\xA3\xBF\xE9\xA3\xBA\xC7\xEB\xBC\xEC\xB2\xE9module=\xBB\xF2VARNOTTE_PKCS11_"
     "MODULE\xCB\xF9\xD6\xB8\xB5\xC4\xCE\xC4\xBC\xFE"}, // 无法加载PKCS#11模块：请检查module=或VARNOTTE_PKCS11_MODULE所指的文件
    {kP11ModuleNotPkcs11,
     "\xCB\xF9\xC5\xE4\xD6\xC3\xB5\xC4\xC4\xA3\xBF\xE9\xB2\xBB\xCA\xC7PKCS#"
     "11\xC4\xA3\xBF\xE9\xA3\xBA\xC7\xEB\xBD\xABmodule=\xBB\xF2VARNOTTE_PKCS11_"
     "MODULE\xC9\xE8\xCE\xAAPKCS#11\xC4\xA3\xBF\xE9"}, // 所配置的模块不是PKCS#11模块：请将module=或VARNOTTE_PKCS11_MODULE设为PKCS#11模块
    {kP11ConfigInvalid,
     "CRYP_API.conf\xD3\xD0\xCE\xF3\xA3\xBA\xC3\xBF\xD0\xD0\xD0\xEB\xCE\xAAmodule=\xA1\xA2token="
     "\xA1\xA2key=\xBB\xF2provider=\xD6\xAE\xD2\xBB"}, // CRYP_API.conf有误：每行须为module=、token=、key=或provider=之一
    {kP11NoToken, "\xC3\xBB\xD3\xD0\xB2\xE5\xC8\xEB\xC1\xEE\xC5\xC6"}, // 没有插入令牌
    {kP11TokenNotFound, "\xCE\xB4\xD5\xD2\xB5\xBD\xCB\xF9\xC5\xE4\xD6\xC3\xB1\xEA\xC7\xA9\xB5\xC4"
                        "\xC1\xEE\xC5\xC6\xA3\xBA\xC7\xEB\xBC\xEC\xB2\xE9token=\xBB\xF2VARNOTTE_"
                        "PKCS11_TOKEN"}, // 未找到所配置标签的令牌：请检查token=或VARNOTTE_PKCS11_TOKEN
    {kP11SeveralTokens,
     "\xD3\xD0\xB6\xE0\xB8\xF6\xC1\xEE\xC5\xC6\xA3\xAC\xC7\xEB\xD3\xC3token=\xBB\xF2VARNOTTE_"
     "PKCS11_TOKEN\xD1\xA1\xD4\xF1\xC6\xE4\xD2\xBB"}, // 有多个令牌，请用token=或VARNOTTE_PKCS11_TOKEN选择其一
    {kP11KeyNotFound,
     "\xC1\xEE\xC5\xC6\xD6\xD0\xCE\xB4\xD5\xD2\xB5\xBD\xC7\xA9\xC3\xFB\xC3\xDC\xD4\xBF\xA3\xBA\xC7"
     "\xEB\xBC\xEC\xB2\xE9key=\xBB\xF2VARNOTTE_PKCS11_KEY"}, // 令牌中未找到签名密钥：请检查key=或VARNOTTE_PKCS11_KEY
    {kP11SeveralKeys, "\xC1\xEE\xC5\xC6\xD6\xD0\xD3\xD0\xB6\xE0\xB8\xF6\xC3\xDC\xD4\xBF\xA3\xAC\xC7"
                      "\xEB\xD3\xC3key=\xBB\xF2VARNOTTE_PKCS11_"
                      "KEY\xD1\xA1\xD4\xF1\xC6\xE4\xD2\xBB"}, // 令牌中有多个密钥，请用key=或VARNOTTE_PKCS11_KEY选择其一
    {kP11CertNotFound, "\xC1\xEE\xC5\xC6\xD6\xD0\xC3\xBB\xD3\xD0\xB8\xC3\xC3\xDC\xD4\xBF\xB5\xC4"
                       "\xD6\xA4\xCA\xE9"}, // 令牌中没有该密钥的证书
    {kP11ProviderMismatch,
     "\xCC\xE1\xB9\xA9\xD5\xDF\xC3\xFB\xB3\xC6\xD3\xEB\xC5\xE4\xD6\xC3\xB5\xC4\xB2\xBB\xB7\xFB\xA3"
     "\xBA\xC7\xEB\xBC\xEC\xB2\xE9provider="}, // 提供者名称与配置的不符：请检查provider=
    {kP11KeyTypeUnsupported,
     "\xC1\xEE\xC5\xC6\xC3\xDC\xD4\xBF\xC0\xE0\xD0\xCD\xB2\xBB\xCA\xDC\xD6\xA7\xB3\xD6\xA3\xA8\xBD"
     "\xF6\xD6\xA7\xB3\xD6P-256\xD3\xEBRSA\xA3\xA9"}, // 令牌密钥类型不受支持（仅支持P-256与RSA）
    {kP11LoginBusy,
     "\xC1\xEE\xC5\xC6\xD5\xFD\xB1\xBB\xC1\xED\xD2\xBB\xC1\xAC\xBD\xD3\xB5\xC7\xC2\xBC\xCA\xB9\xD3"
     "\xC3\xA3\xAC\xC7\xEB\xC9\xD4\xBA\xF3\xD6\xD8\xCA\xD4"}, // 令牌正被另一连接登录使用，请稍后重试
    {kP11PinIncorrectCountLow,
     "PIN\xC2\xEB\xB4\xED\xCE\xF3\xA3\xAC\xCA\xA3\xD3\xE0\xD6\xD8\xCA\xD4\xB4\xCE\xCA\xFD\xD2\xD1"
     "\xB2\xBB\xB6\xE0"}, // PIN码错误，剩余重试次数已不多
    {kP11PinIncorrectFinalTry,
     "PIN\xC2\xEB\xB4\xED\xCE\xF3\xA3\xAC\xBD\xF6\xCA\xA3\xD7\xEE\xBA\xF3\xD2\xBB\xB4\xCE\xD6\xD8"
     "\xCA\xD4\xBB\xFA\xBB\xE1"}, // PIN码错误，仅剩最后一次重试机会
    {kP11CertKeyMismatch, "\xD6\xA4\xCA\xE9\xB9\xAB\xD4\xBF\xD3\xEB\xC1\xEE\xC5\xC6\xC3\xDC\xD4\xBF"
                          "\xB2\xBB\xB7\xFB"}, // 证书公钥与令牌密钥不符
    {kP11KeyExists, "\xC1\xEE\xC5\xC6\xD6\xD0\xD2\xD1\xD3\xD0\xB8\xC3\xB1\xEA\xC7\xA9\xB5\xC4\xC3"
                    "\xDC\xD4\xBF"}, // 令牌中已有该标签的密钥
    {kP11SignatureMalformed, "\xC1\xEE\xC5\xC6\xB7\xB5\xBB\xD8\xB5\xC4\xC7\xA9\xC3\xFB\xB8\xF1\xCA"
                             "\xBD\xB4\xED\xCE\xF3"}, // 令牌返回的签名格式错误
    {kP11ConfigUnreadable, "\xCE\xDE\xB7\xA8\xB6\xC1\xC8\xA1"
                           "CRYP_API."
                           "conf\xA3\xBA\xC7\xEB\xBC\xEC\xB2\xE9\xB8\xC3\xCE\xC4\xBC\xFE\xB5\xC4"
                           "\xC8\xA8\xCF\xDE"}, // 无法读取CRYP_API.conf：请检查该文件的权限
    {kP11AlreadyLoggedIn, "\xC1\xEE\xC5\xC6\xD2\xD1\xD3\xC9\xB1\xBE\xBD\xF8\xB3\xCC\xD6\xAE\xCD\xE2"
                          "\xB5\xC4\xD3\xC3\xBB\xA7\xB5\xC7\xC2\xBC\xA3\xAC\xCE\xDE\xB7\xA8\xBA\xCB"
                          "\xB6\xD4PIN\xC2\xEB"}, // 令牌已由本进程之外的用户登录，无法核对PIN码
    {kP11OtherCkr, "PKCS#"
                   "11\xC4\xA3\xBF\xE9\xB7\xB5\xBB\xD8\xC1\xCB\xB2\xBB\xD4\xDA\xB1\xED\xD6\xD0\xB5"
                   "\xC4\xBD\xE1\xB9\xFB\xC2\xEB"}, // PKCS#11模块返回了不在表中的结果码
};

// One CKR value with all that is reported for it. CodeForCkr searches these rows by ckr and
// P11ErrorMessage by code, so both fields have to be unique within the table.
struct CCkrMessageRow {
    // PKCS#11 defines its return type CK_RV as an unsigned long, so a module's result compares
    // with this without conversion. The rows fill it from the pkcs11.h macros, not from literal
    // numbers.
    unsigned long ckr;
    // The macro's spelling as text, since a macro leaves no name behind in the compiled program.
    // Nothing ties it to the macro beside it, so the two have to be kept the same. Only CkrTable
    // gives it out.
    const char* name;
    // Written out in each row, not computed from the row's position. CKR values have gaps,
    // CKR_HOST_MEMORY being 0x2 and CKR_PIN_INCORRECT 0xA0, whereas these codes run without a gap
    // from 2721 to 2790, which makes 2790 - 2721 + 1 = 70 rows. The next number in the run is
    // 2791. A row put in the middle would force the later ones to be renumbered, and a code
    // already reported to someone would then stand for another error.
    int32_t code;
    const char* message; // GBK
};

// The codes run from kP11FirstCkrCode on in this order; a new row goes at the end.
const CCkrMessageRow
    kCkrMessages
        [] =
            {
                {CKR_CANCEL, "CKR_CANCEL", 2721,
                 "\xB2\xD9\xD7\xF7\xD2\xD1\xB1\xBB\xC8\xA1\xCF\xFB"}, // 操作已被取消
                {CKR_HOST_MEMORY, "CKR_HOST_MEMORY", 2722,
                 "\xD6\xF7\xBB\xFA\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3"}, // 主机内存不足
                {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID", 2723,
                 "\xC1\xEE\xC5\xC6\xB2\xDB\xB1\xEA\xCA\xB6\xCE\xDE\xD0\xA7"}, // 令牌槽标识无效
                {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR", 2724,
                 "PKCS#11\xC4\xA3\xBF\xE9\xB7\xA2\xC9\xFA\xD2\xBB\xB0\xE3\xB4\xED\xCE\xF3"}, // PKCS#11模块发生一般错误
                {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED", 2725,
                 "\xC1\xEE\xC5\xC6\xB9\xA6\xC4\xDC\xD6\xB4\xD0\xD0\xCA\xA7\xB0\xDC"}, // 令牌功能执行失败
                {
                    CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD", 2726,
                    "\xB4\xAB\xB8\xF8PKCS#"
                    "11\xC4\xA3\xBF\xE9\xB5\xC4\xB2\xCE\xCA\xFD\xCE\xDE\xD0\xA7"}, // 传给PKCS#11模块的参数无效
                {CKR_NEED_TO_CREATE_THREADS, "CKR_NEED_TO_CREATE_THREADS", 2727,
                 "PKCS#"
                 "11\xC4\xA3\xBF\xE9\xD0\xE8\xD2\xAA\xD7\xD4\xD0\xD0\xB4\xB4\xBD\xA8\xCF\xDF\xB3"
                 "\xCC"}, // PKCS#11模块需要自行创建线程
                {CKR_CANT_LOCK, "CKR_CANT_LOCK", 2728,
                 "PKCS#"
                 "11\xC4\xA3\xBF\xE9\xCE\xDE\xB7\xA8\xCC\xE1\xB9\xA9\xCB\xF9\xD0\xE8\xB5\xC4\xBC"
                 "\xD3\xCB\xF8"}, // PKCS#11模块无法提供所需的加锁
                {CKR_ATTRIBUTE_READ_ONLY, "CKR_ATTRIBUTE_READ_ONLY", 2729,
                 "\xC1\xEE\xC5\xC6\xB6\xD4\xCF\xF3\xCA\xF4\xD0\xD4\xCE\xAA\xD6\xBB\xB6\xC1"}, // 令牌对象属性为只读
                {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE", 2730,
                 "\xC1\xEE\xC5\xC6\xB6\xD4\xCF\xF3\xCA\xF4\xD0\xD4\xCE\xAA\xC3\xF4\xB8\xD0\xD0\xC5"
                 "\xCF\xA2\xA3\xAC\xB2\xBB\xBF\xC9\xB6\xC1\xC8\xA1"}, // 令牌对象属性为敏感信息，不可读取
                {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID", 2731,
                 "\xC1\xEE\xC5\xC6\xB6\xD4\xCF\xF3\xCA\xF4\xD0\xD4\xC0\xE0\xD0\xCD\xCE\xDE\xD0"
                 "\xA7"}, // 令牌对象属性类型无效
                {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID", 2732,
                 "\xC1\xEE\xC5\xC6\xB6\xD4\xCF\xF3\xCA\xF4\xD0\xD4\xD6\xB5\xCE\xDE\xD0\xA7"}, // 令牌对象属性值无效
                {CKR_ACTION_PROHIBITED, "CKR_ACTION_PROHIBITED", 2733,
                 "\xC1\xEE\xC5\xC6\xBD\xFB\xD6\xB9\xB4\xCB\xB2\xD9\xD7\xF7"}, // 令牌禁止此操作
                {CKR_DATA_INVALID, "CKR_DATA_INVALID", 2734,
                 "\xB4\xFD\xC7\xA9\xC3\xFB\xCA\xFD\xBE\xDD\xCE\xDE\xD0\xA7"}, // 待签名数据无效
                {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE", 2735,
                 "\xB4\xFD\xC7\xA9\xC3\xFB\xCA\xFD\xBE\xDD\xB3\xA4\xB6\xC8\xB3\xAC\xB3\xF6\xB7\xB6"
                 "\xCE\xA7"}, // 待签名数据长度超出范围
                {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR", 2736,
                 "\xC1\xEE\xC5\xC6\xC9\xE8\xB1\xB8\xB4\xED\xCE\xF3"}, // 令牌设备错误
                {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY", 2737,
                 "\xC1\xEE\xC5\xC6\xB4\xE6\xB4\xA2\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3"}, // 令牌存储空间不足
                {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED", 2738,
                 "\xC1\xEE\xC5\xC6\xD2\xD1\xB1\xBB\xB0\xCE\xB3\xF6"}, // 令牌已被拔出
                {CKR_FUNCTION_CANCELED, "CKR_FUNCTION_CANCELED", 2739,
                 "\xC1\xEE\xC5\xC6\xB9\xA6\xC4\xDC\xD2\xD1\xB1\xBB\xC8\xA1\xCF\xFB"}, // 令牌功能已被取消
                {CKR_FUNCTION_NOT_PARALLEL, "CKR_FUNCTION_NOT_PARALLEL", 2740,
                 "\xC1\xEE\xC5\xC6\xB9\xA6\xC4\xDC\xB2\xBB\xC4\xDC\xB2\xA2\xD0\xD0\xD6\xB4\xD0"
                 "\xD0"}, // 令牌功能不能并行执行
                {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED", 2741,
                 "PKCS#11\xC4\xA3\xBF\xE9\xB2\xBB\xD6\xA7\xB3\xD6\xB4\xCB\xB9\xA6\xC4\xDC"}, // PKCS#11模块不支持此功能
                {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID", 2742,
                 "\xC1\xEE\xC5\xC6\xC3\xDC\xD4\xBF\xBE\xE4\xB1\xFA\xCE\xDE\xD0\xA7"}, // 令牌密钥句柄无效
                {CKR_KEY_SIZE_RANGE, "CKR_KEY_SIZE_RANGE", 2743,
                 "\xC1\xEE\xC5\xC6\xC3\xDC\xD4\xBF\xB3\xA4\xB6\xC8\xB3\xAC\xB3\xF6\xB7\xB6\xCE"
                 "\xA7"}, // 令牌密钥长度超出范围
                {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT", 2744,
                 "\xC1\xEE\xC5\xC6\xC3\xDC\xD4\xBF\xC0\xE0\xD0\xCD\xD3\xEB\xC7\xA9\xC3\xFB\xBB\xFA"
                 "\xD6\xC6\xB2\xBB\xB7\xFB"}, // 令牌密钥类型与签名机制不符
                {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED", 2745,
                 "\xC1\xEE\xC5\xC6\xC3\xDC\xD4\xBF\xB2\xBB\xD4\xCA\xD0\xED\xD3\xC3\xD3\xDA\xC7\xA9"
                 "\xC3\xFB"}, // 令牌密钥不允许用于签名
                {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID", 2746,
                 "\xC1\xEE\xC5\xC6\xB2\xBB\xD6\xA7\xB3\xD6\xB4\xCB\xC7\xA9\xC3\xFB\xBB\xFA\xD6"
                 "\xC6"}, // 令牌不支持此签名机制
                {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID", 2747,
                 "\xC7\xA9\xC3\xFB\xBB\xFA\xD6\xC6\xB2\xCE\xCA\xFD\xCE\xDE\xD0\xA7"}, // 签名机制参数无效
                {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID", 2748,
                 "\xC1\xEE\xC5\xC6\xB6\xD4\xCF\xF3\xBE\xE4\xB1\xFA\xCE\xDE\xD0\xA7"}, // 令牌对象句柄无效
                {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE", 2749,
                 "\xC1\xEE\xC5\xC6\xC9\xCF\xD2\xD1\xD3\xD0\xBD\xF8\xD0\xD0\xD6\xD0\xB5\xC4\xB2\xD9"
                 "\xD7\xF7"}, // 令牌上已有进行中的操作
                {CKR_OPERATION_NOT_INITIALIZED, "CKR_OPERATION_NOT_INITIALIZED", 2750,
                 "\xC1\xEE\xC5\xC6\xB2\xD9\xD7\xF7\xCE\xB4\xB3\xF5\xCA\xBC\xBB\xAF"}, // 令牌操作未初始化
                {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT", 2751,
                 "PIN\xC2\xEB\xB4\xED\xCE\xF3"}, // PIN码错误
                {CKR_PIN_INVALID, "CKR_PIN_INVALID", 2752,
                 "PIN\xC2\xEB\xBA\xAC\xD3\xD0\xCE\xDE\xD0\xA7\xD7\xD6\xB7\xFB"}, // PIN码含有无效字符
                {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE", 2753,
                 "PIN\xC2\xEB\xB3\xA4\xB6\xC8\xB2\xBB\xB7\xFB\xBA\xCF\xC1\xEE\xC5\xC6\xD2\xAA\xC7"
                 "\xF3"}, // PIN码长度不符合令牌要求
                {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED", 2754,
                 "PIN\xC2\xEB\xD2\xD1\xB9\xFD\xC6\xDA\xA3\xAC\xC7\xEB\xCF\xC8\xD0\xDE\xB8\xC4PIN"
                 "\xC2\xEB"}, // PIN码已过期，请先修改PIN码
                {CKR_PIN_LOCKED, "CKR_PIN_LOCKED", 2755,
                 "\xC1\xEE\xC5\xC6PIN\xC2\xEB\xD2\xD1\xCB\xF8\xB6\xA8"}, // 令牌PIN码已锁定
                {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED", 2756,
                 "\xC1\xEE\xC5\xC6\xBB\xE1\xBB\xB0\xD2\xD1\xB9\xD8\xB1\xD5"}, // 令牌会话已关闭
                {CKR_SESSION_COUNT, "CKR_SESSION_COUNT", 2757,
                 "\xC1\xEE\xC5\xC6\xBB\xE1\xBB\xB0\xCA\xFD\xD2\xD1\xB4\xEF\xC9\xCF\xCF\xDE"}, // 令牌会话数已达上限
                {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID", 2758,
                 "\xC1\xEE\xC5\xC6\xBB\xE1\xBB\xB0\xBE\xE4\xB1\xFA\xCE\xDE\xD0\xA7"}, // 令牌会话句柄无效
                {CKR_SESSION_PARALLEL_NOT_SUPPORTED, "CKR_SESSION_PARALLEL_NOT_SUPPORTED", 2759,
                 "\xC1\xEE\xC5\xC6\xB2\xBB\xD6\xA7\xB3\xD6\xB2\xA2\xD0\xD0\xBB\xE1\xBB\xB0"}, // 令牌不支持并行会话
                {CKR_SESSION_READ_ONLY, "CKR_SESSION_READ_ONLY", 2760,
                 "\xC1\xEE\xC5\xC6\xBB\xE1\xBB\xB0\xCE\xAA\xD6\xBB\xB6\xC1"}, // 令牌会话为只读
                {CKR_SESSION_EXISTS, "CKR_SESSION_EXISTS", 2761,
                 "\xC1\xEE\xC5\xC6\xC9\xCF\xD2\xD1\xD3\xD0\xB4\xF2\xBF\xAA\xB5\xC4\xBB\xE1\xBB"
                 "\xB0"}, // 令牌上已有打开的会话
                {CKR_SESSION_READ_ONLY_EXISTS, "CKR_SESSION_READ_ONLY_EXISTS", 2762,
                 "\xC1\xEE\xC5\xC6\xC9\xCF\xD2\xD1\xD3\xD0\xD6\xBB\xB6\xC1\xBB\xE1\xBB\xB0"}, // 令牌上已有只读会话
                {CKR_SESSION_READ_WRITE_SO_EXISTS, "CKR_SESSION_READ_WRITE_SO_EXISTS", 2763,
                 "\xC1\xEE\xC5\xC6\xC9\xCF\xD2\xD1\xD3\xD0\xB0\xB2\xC8\xAB\xB9\xDC\xC0\xED\xD4\xB1"
                 "\xB5\xC4\xB6\xC1\xD0\xB4\xBB\xE1\xBB\xB0"}, // 令牌上已有安全管理员的读写会话
                {CKR_SIGNATURE_INVALID, "CKR_SIGNATURE_INVALID", 2764,
                 "\xC1\xEE\xC5\xC6\xC5\xD0\xB6\xA8\xC7\xA9\xC3\xFB\xCE\xDE\xD0\xA7"}, // 令牌判定签名无效
                {CKR_SIGNATURE_LEN_RANGE, "CKR_SIGNATURE_LEN_RANGE", 2765,
                 "\xC1\xEE\xC5\xC6\xC5\xD0\xB6\xA8\xC7\xA9\xC3\xFB\xB3\xA4\xB6\xC8\xCE\xDE\xD0"
                 "\xA7"}, // 令牌判定签名长度无效
                {CKR_TEMPLATE_INCOMPLETE, "CKR_TEMPLATE_INCOMPLETE", 2766,
                 "\xC1\xEE\xC5\xC6\xB6\xD4\xCF\xF3\xC4\xA3\xB0\xE5\xB2\xBB\xCD\xEA\xD5\xFB"}, // 令牌对象模板不完整
                {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT", 2767,
                 "\xC1\xEE\xC5\xC6\xB6\xD4\xCF\xF3\xC4\xA3\xB0\xE5\xC7\xB0\xBA\xF3\xC3\xAC\xB6"
                 "\xDC"}, // 令牌对象模板前后矛盾
                {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT", 2768,
                 "\xC1\xEE\xC5\xC6\xB2\xDB\xD6\xD0\xC3\xBB\xD3\xD0\xC1\xEE\xC5\xC6"}, // 令牌槽中没有令牌
                {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED", 2769,
                 "\xCE\xDE\xB7\xA8\xCA\xB6\xB1\xF0\xC1\xEE\xC5\xC6"}, // 无法识别令牌
                {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED", 2770,
                 "\xC1\xEE\xC5\xC6\xD2\xD1\xD0\xB4\xB1\xA3\xBB\xA4"}, // 令牌已写保护
                {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN", 2771,
                 "\xD3\xC3\xBB\xA7\xD2\xD1\xB5\xC7\xC2\xBC\xC1\xEE\xC5\xC6"}, // 用户已登录令牌
                {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN", 2772,
                 "\xD3\xC3\xBB\xA7\xCE\xB4\xB5\xC7\xC2\xBC\xC1\xEE\xC5\xC6"}, // 用户未登录令牌
                {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED", 2773,
                 "\xC1\xEE\xC5\xC6\xD3\xC3\xBB\xA7PIN\xC2\xEB\xCE\xB4\xB3\xF5\xCA\xBC\xBB\xAF"}, // 令牌用户PIN码未初始化
                {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID", 2774,
                 "\xC1\xEE\xC5\xC6\xD3\xC3\xBB\xA7\xC0\xE0\xD0\xCD\xCE\xDE\xD0\xA7"}, // 令牌用户类型无效
                {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN", 2775,
                 "\xC1\xED\xD2\xBB\xD3\xC3\xBB\xA7\xD2\xD1\xB5\xC7\xC2\xBC\xC1\xEE\xC5\xC6"}, // 另一用户已登录令牌
                {CKR_USER_TOO_MANY_TYPES, "CKR_USER_TOO_MANY_TYPES", 2776,
                 "\xB5\xC7\xC2\xBC\xC1\xEE\xC5\xC6\xB5\xC4\xD3\xC3\xBB\xA7\xC0\xE0\xD0\xCD\xB9\xFD"
                 "\xB6\xE0"}, // 登录令牌的用户类型过多
                {CKR_RANDOM_NO_RNG, "CKR_RANDOM_NO_RNG", 2777,
                 "\xC1\xEE\xC5\xC6\xC3\xBB\xD3\xD0\xCB\xE6\xBB\xFA\xCA\xFD\xB7\xA2\xC9\xFA\xC6"
                 "\xF7"}, // 令牌没有随机数发生器
                {CKR_DOMAIN_PARAMS_INVALID, "CKR_DOMAIN_PARAMS_INVALID", 2778,
                 "\xC3\xDC\xD4\xBF\xD3\xF2\xB2\xCE\xCA\xFD\xCE\xDE\xD0\xA7"}, // 密钥域参数无效
                {CKR_CURVE_NOT_SUPPORTED, "CKR_CURVE_NOT_SUPPORTED", 2779,
                 "\xC1\xEE\xC5\xC6\xB2\xBB\xD6\xA7\xB3\xD6\xB4\xCB\xCD\xD6\xD4\xB2\xC7\xFA\xCF"
                 "\xDF"}, // 令牌不支持此椭圆曲线
                {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL", 2780,
                 "\xC1\xEE\xC5\xC6\xB7\xB5\xBB\xD8\xB5\xC4\xCA\xFD\xBE\xDD\xB3\xAC\xB3\xF6\xBB\xBA"
                 "\xB3\xE5\xC7\xF8"}, // 令牌返回的数据超出缓冲区
                {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED", 2781,
                 "PKCS#11\xC4\xA3\xBF\xE9\xCE\xB4\xB3\xF5\xCA\xBC\xBB\xAF"}, // PKCS#11模块未初始化
                {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED", 2782,
                 "PKCS#11\xC4\xA3\xBF\xE9\xD2\xD1\xB3\xF5\xCA\xBC\xBB\xAF"}, // PKCS#11模块已初始化
                {CKR_MUTEX_BAD, "CKR_MUTEX_BAD", 2783,
                 "PKCS#11\xC4\xA3\xBF\xE9\xBB\xA5\xB3\xE2\xCB\xF8\xCE\xDE\xD0\xA7"}, // PKCS#11模块互斥锁无效
                {CKR_MUTEX_NOT_LOCKED, "CKR_MUTEX_NOT_LOCKED", 2784,
                 "PKCS#11\xC4\xA3\xBF\xE9\xBB\xA5\xB3\xE2\xCB\xF8\xCE\xB4\xBC\xD3\xCB\xF8"}, // PKCS#11模块互斥锁未加锁
                {CKR_EXCEEDED_MAX_ITERATIONS, "CKR_EXCEEDED_MAX_ITERATIONS", 2785,
                 "\xC1\xEE\xC5\xC6\xD4\xCB\xCB\xE3\xB3\xAC\xB9\xFD\xD7\xEE\xB4\xF3\xB5\xFC\xB4\xFA"
                 "\xB4\xCE\xCA\xFD"}, // 令牌运算超过最大迭代次数
                {CKR_FIPS_SELF_TEST_FAILED, "CKR_FIPS_SELF_TEST_FAILED", 2786,
                 "\xC1\xEE\xC5\xC6"
                 "FIPS\xD7\xD4\xBC\xEC\xCA\xA7\xB0\xDC"}, // 令牌FIPS自检失败
                {CKR_LIBRARY_LOAD_FAILED, "CKR_LIBRARY_LOAD_FAILED", 2787,
                 "PKCS#"
                 "11\xC4\xA3\xBF\xE9\xCE\xDE\xB7\xA8\xBC\xD3\xD4\xD8\xC6\xE4\xCB\xF9\xD0\xE8\xB5"
                 "\xC4\xBF\xE2"}, // PKCS#11模块无法加载其所需的库
                {CKR_PIN_TOO_WEAK, "CKR_PIN_TOO_WEAK", 2788,
                 "\xD0\xC2PIN\xC2\xEB\xC7\xBF\xB6\xC8\xB2\xBB\xB9\xBB"}, // 新PIN码强度不够
                {CKR_PUBLIC_KEY_INVALID, "CKR_PUBLIC_KEY_INVALID", 2789,
                 "\xC1\xEE\xC5\xC6\xB9\xAB\xD4\xBF\xCE\xDE\xD0\xA7"}, // 令牌公钥无效
                {CKR_FUNCTION_REJECTED, "CKR_FUNCTION_REJECTED", 2790,
                 "\xC1\xEE\xC5\xC6\xBE\xDC\xBE\xF8\xC1\xCB\xB4\xCB\xB2\xD9\xD7\xF7"}, // 令牌拒绝了此操作
};

} // namespace

// Turns a module's return value into the code to report; CKR_PIN_INCORRECT, for example, gives
// 2751. That holds however many tries are left: kP11PinIncorrectCountLow and
// kP11PinIncorrectFinalTry do not follow from the CKR value, so a caller that knows more about the
// token has to choose them itself.
int32_t CodeForCkr(unsigned long ckr) {
    // CKR_OK has no row in the table, so without this test success would fall through to
    // kP11OtherCkr.
    if (ckr == CKR_OK) {
        return 0;
    }
    // A linear scan of at most 70 comparisons, which a successful call never reaches. The rows
    // need not be sorted by ckr, and since no CKR value appears twice, the first match is the only
    // one.
    for (const CCkrMessageRow& row : kCkrMessages) {
        if (row.ckr == ckr) {
            return row.code;
        }
    }
    // Reached by standard values without a row, such as CKR_SAVED_STATE_INVALID, and by
    // vendor-defined ones, which start at CKR_VENDOR_DEFINED (0x80000000). They all share this one
    // code, so the number itself is lost here, and a caller that wants it in a log has to keep
    // ckr. The text for this code is in kOwnMessages, not in the CKR table.
    return kP11OtherCkr;
}

// Expects a result code, not a raw CKR value: 2751 gives the text for CKR_PIN_INCORRECT, whereas
// the macro's own value 0xA0 has to go through CodeForCkr first. The string holds GBK bytes, so it
// must be converted before it is used as UTF-8, and its size() counts bytes, two for each Chinese
// character.
std::string P11ErrorMessage(int32_t code) {
    // This table is searched first, so a code present in both would get its text from here. Codes
    // of this table therefore have to stay outside 2721 to 2790, or a CKR row's message could no
    // longer be reached.
    for (const COwnRow& row : kOwnMessages) {
        if (row.code == code) {
            // The literal is copied into the returned string, so the caller owns the text and may
            // change it without touching the table.
            return row.message;
        }
    }
    // The reverse of the search in CodeForCkr: the same rows, matched on code instead of ckr. A
    // code that CodeForCkr took from this table thus finds the message of the very same row.
    for (const CCkrMessageRow& row : kCkrMessages) {
        if (row.code == code) {
            return row.message;
        }
    }
    // An empty string means that neither table has the code. No row has an empty message, so a
    // caller can test empty() to tell an unknown code from a known one and look for a text
    // elsewhere.
    return std::string();
}

// Collects the codes in table order. Each one comes from a row that also has a message, so
// P11ErrorMessage gives a text for every entry of the list. That makes it suitable for checks that
// walk through all codes.
std::vector<int32_t> AllP11ResultCodes() {
    std::vector<int32_t> codes;
    // kP11OtherCkr enters the list through this loop. Together with the CKR rows below, the list
    // therefore covers every code CodeForCkr can return for a failure.
    for (const COwnRow& row : kOwnMessages) {
        codes.push_back(row.code);
    }
    // Adds 2721 to 2790 in ascending order. The list as a whole is neither sorted nor cleared of
    // duplicates, so a caller that depends on either has to see to it.
    for (const CCkrMessageRow& row : kCkrMessages) {
        codes.push_back(row.code);
    }
    return codes;
}

// Gives the mapping behind CodeForCkr as data, without the message texts. The vector is built anew
// on each call, so a caller may sort or change its copy. A CKR value that is missing from it is
// one that CodeForCkr turns into kP11OtherCkr, with CKR_OK as the exception.
std::vector<CCkrRow> CkrTable() {
    std::vector<CCkrRow> rows;
    for (const CCkrMessageRow& row : kCkrMessages) {
        // The braces fill CCkrRow by position as ckr, code, name, while CCkrMessageRow has name
        // before code. A change to the field order of CCkrRow has to be matched here. The first
        // entry comes out as CKR_CANCEL, 2721, "CKR_CANCEL".
        rows.push_back({row.ckr, row.code, row.name});
    }
    return rows;
}

} // namespace varnotte::softdevice
