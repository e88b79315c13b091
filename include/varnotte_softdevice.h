/*
 * Result codes of the software signing device (CRYP_API and decodecert as built with Varnotte).
 * Varnotte passes a device library's codes through unchanged, with that library's message in
 * errorMsg; these are the software device's. A vendor's device library has codes of its own.
 *
 * Ranges by layer: 2001-2099 calls, 2101-2199 token files, 2201-2299 PIN, 2301-2399 wrong PIN
 * (2300 + the tries left), 2401-2499 signing and verification, 2501-2599 Base64, 2601-2699
 * certificate items (2701-2799 belong to the device library over PKCS#11). The messages (GBK in
 * errorMsg) are given beside each code.
 */
#ifndef VARNOTTE_SOFTDEVICE_H
#define VARNOTTE_SOFTDEVICE_H

#define VARNOTTE_SOFTDEVICE_OK 0 /* 成功 */

#define VARNOTTE_SOFTDEVICE_INVALID_ARGUMENT 2001     /* 参数无效 */
#define VARNOTTE_SOFTDEVICE_BUFFER_TOO_SMALL 2002     /* 缓冲区太小 */
#define VARNOTTE_SOFTDEVICE_INVALID_HANDLE 2003       /* 设备句柄无效 */
#define VARNOTTE_SOFTDEVICE_TOO_MANY_HANDLES 2004     /* 打开的设备连接过多 */
#define VARNOTTE_SOFTDEVICE_OUT_OF_SECURE_MEMORY 2005 /* 安全内存不足 */
#define VARNOTTE_SOFTDEVICE_INTERNAL_ERROR 2006       /* 设备内部错误 */

#define VARNOTTE_SOFTDEVICE_DEVICE_NOT_FOUND 2101   /* 未找到指定的设备 */
#define VARNOTTE_SOFTDEVICE_TOKEN_MISSING 2102      /* 设备未初始化 */
#define VARNOTTE_SOFTDEVICE_TOKEN_INCOMPLETE 2103   /* 设备文件不完整 */
#define VARNOTTE_SOFTDEVICE_TOKEN_DAMAGED 2104      /* 设备文件已损坏 */
#define VARNOTTE_SOFTDEVICE_TOKEN_VERSION 2105      /* 设备文件版本不受支持 */
#define VARNOTTE_SOFTDEVICE_TOKEN_WRITE_FAILED 2106 /* 设备文件写入失败 */
#define VARNOTTE_SOFTDEVICE_TOKEN_LOCK_FAILED 2107  /* 无法锁定设备 */
#define VARNOTTE_SOFTDEVICE_TOKEN_MODE 2108 /* 设备文件夹或文件可被他人写入，请执行chmod 700 */
#define VARNOTTE_SOFTDEVICE_TOKEN_EXISTS 2109 /* 设备已初始化 */

#define VARNOTTE_SOFTDEVICE_NOT_LOGGED_IN 2201     /* 未登录设备 */
#define VARNOTTE_SOFTDEVICE_PIN_LOCKED 2202        /* PIN码已锁定，请重新初始化设备 */
#define VARNOTTE_SOFTDEVICE_PIN_POLICY 2203        /* PIN码长度须为6到16个字符 */
#define VARNOTTE_SOFTDEVICE_VERIFY_ONLY_TOKEN 2204 /* 该设备只有证书，仅能验证签名 */

/* A wrong PIN: 2300 + the tries left (1 to 99), "PIN码错误，还可以重试n次". */
#define VARNOTTE_SOFTDEVICE_WRONG_PIN_BASE 2300
#define VARNOTTE_SOFTDEVICE_WRONG_PIN_LAST 2399
#define VARNOTTE_SOFTDEVICE_IS_WRONG_PIN(code)                                                     \
    ((code) > VARNOTTE_SOFTDEVICE_WRONG_PIN_BASE && (code) <= VARNOTTE_SOFTDEVICE_WRONG_PIN_LAST)

#define VARNOTTE_SOFTDEVICE_ALGORITHM_UNSUPPORTED 2401 /* 不支持的签名算法 */
#define VARNOTTE_SOFTDEVICE_SIGN_FAILED 2402           /* 签名失败 */
#define VARNOTTE_SOFTDEVICE_SIGNATURE_MISMATCH 2403    /* 签名与数据不符 */
#define VARNOTTE_SOFTDEVICE_SIGNATURE_MALFORMED 2404   /* 签名格式错误 */
#define VARNOTTE_SOFTDEVICE_VERIFY_FAILED 2405         /* 无法验证签名 */
#define VARNOTTE_SOFTDEVICE_CERT_NOT_DER 2406          /* 证书不是有效的DER编码 */
#define VARNOTTE_SOFTDEVICE_CERT_KEY_UNSUPPORTED 2407  /* 证书公钥类型不受支持 */
#define VARNOTTE_SOFTDEVICE_CERT_KIND_UNSUPPORTED 2408 /* 不支持的证书类型 */
#define VARNOTTE_SOFTDEVICE_CERT_KEY_MISMATCH 2409     /* 证书与设备密钥不符 */
#define VARNOTTE_SOFTDEVICE_CERT_EXPIRED 2410          /* 证书已过期 */
#define VARNOTTE_SOFTDEVICE_CERT_NOT_FOR_SIGNING 2411  /* 证书的密钥用途不允许签名 */

#define VARNOTTE_SOFTDEVICE_BASE64_INVALID 2501 /* Base64文本无效 */
#define VARNOTTE_SOFTDEVICE_BASE64_FLAGS 2502   /* 不支持的Base64格式选项 */

#define VARNOTTE_SOFTDEVICE_CERT_ITEM_UNKNOWN 2601       /* 不支持的证书项 */
#define VARNOTTE_SOFTDEVICE_CERT_ITEM_MISSING 2602       /* 证书中没有该项 */
#define VARNOTTE_SOFTDEVICE_CERT_TEXT_UNCONVERTIBLE 2603 /* 证书文本无法转换为GBK */

#endif /* VARNOTTE_SOFTDEVICE_H */
