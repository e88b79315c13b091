/*
 * Varnotte: invoice signing and verification through a signing device.
 *
 * Every text is a zero-terminated string of 8-bit characters in the host's ANSI code page
 * (invoices are GBK); nothing is converted. Output buffers belong to the caller, who supplies
 * at least these capacities (no capacity is passed):
 *
 *   errorMsg   257 bytes   written only when the call fails
 *   signature  8192 bytes  written only when the call succeeds (SignEX, SignDataEX)
 *   certInfo   8192 bytes  written only when the call succeeds (GetCertInfoEx)
 *
 * Every function but MyMessageBox returns 0 on success, one of the codes below, or the device
 * library's code unchanged, with that library's message in errorMsg.
 */
#ifndef VARNOTTE_H
#define VARNOTTE_H

#ifdef _WIN32
#define VARNOTTE_CALL __stdcall
#ifdef VARNOTTE_BUILDING
#define VARNOTTE_API __declspec(dllexport)
#else
#define VARNOTTE_API __declspec(dllimport)
#endif
#else
#define VARNOTTE_CALL
#define VARNOTTE_API __attribute__((visibility("default")))
#endif

#define VARNOTTE_ERR_INVOICE_TYPE (-1000)    /* invoice type code not handled */
#define VARNOTTE_ERR_EMPTY_XML (-1001)       /* invoice XML text is empty */
#define VARNOTTE_ERR_LIST_COUNT (-1002)      /* invoice list count out of range */
#define VARNOTTE_ERR_EMPTY_SIGNATURE (-1003) /* signature text is empty */
#define VARNOTTE_ERR_CERT_ITEM (-1004)       /* certificate item selector not accepted */
#define VARNOTTE_ERR_NULL_BUFFER (-1005)     /* an output buffer is null */

/*
 * Certificate items of GetCertInfoEx. Only these seven numbers are accepted (-1004 for any other);
 * what each one yields is the device library's to decide, and a vendor's library may give them
 * meanings of its own. The comments say what the software device returns.
 */
#define VARNOTTE_CERT_SERIAL 21      /* serial number, upper-case hex */
#define VARNOTTE_CERT_ISSUER 22      /* issuer's name, RFC 4514 text */
#define VARNOTTE_CERT_SUBJECT 25     /* subject's name, RFC 4514 text */
#define VARNOTTE_CERT_COMMON_NAME 27 /* the subject's common name (CN) */
#define VARNOTTE_CERT_BASE64 71      /* the whole certificate: DER in Base64 */
#define VARNOTTE_CERT_NOT_BEFORE 83  /* start of validity, YYYYMMDDHHMMSS in UTC */
#define VARNOTTE_CERT_NOT_AFTER 84   /* end of validity, YYYYMMDDHHMMSS in UTC */

#define VARNOTTE_ERROR_MSG_CAPACITY 257
#define VARNOTTE_SIGNATURE_CAPACITY 8192
#define VARNOTTE_CERT_INFO_CAPACITY 8192

#ifdef __cplusplus
extern "C" {
#endif

VARNOTTE_API int VARNOTTE_CALL ChangePasswordEX(const char* oldPin, const char* newPin,
                                                char* errorMsg);
VARNOTTE_API int VARNOTTE_CALL GetCertInfoEx(int infoIndex, char* certInfo, char* errorMsg);
VARNOTTE_API int VARNOTTE_CALL MyMessageBox(const char* text);
VARNOTTE_API int VARNOTTE_CALL OpenDeviceEX(const char* providerName, char* errorMsg);
VARNOTTE_API int VARNOTTE_CALL SignDataEX(const char* pin, const char* data, char* signature,
                                          char* errorMsg);
VARNOTTE_API int VARNOTTE_CALL SignEX(const char* pin, const char* invoiceXml, char* signature,
                                      char* errorMsg);
VARNOTTE_API int VARNOTTE_CALL VerifyPasswordEX(const char* pin, char* errorMsg);
VARNOTTE_API int VARNOTTE_CALL VerifySignDataEX(const char* signature, const char* data,
                                                char* errorMsg);
VARNOTTE_API int VARNOTTE_CALL VerifySignEX(const char* invoiceXml, char* errorMsg);

/*
 * The same functions as pointer types, for hosts that load the module at run time:
 *   VarnotteSignEXFn signEX = (VarnotteSignEXFn)GetProcAddress(module, "SignEX");
 * The exports are undecorated names of __stdcall functions; a pointer declared without the
 * convention corrupts the caller's stack on the first call.
 */
typedef int(VARNOTTE_CALL* VarnotteChangePasswordEXFn)(const char* oldPin, const char* newPin,
                                                       char* errorMsg);
typedef int(VARNOTTE_CALL* VarnotteGetCertInfoExFn)(int infoIndex, char* certInfo, char* errorMsg);
typedef int(VARNOTTE_CALL* VarnotteMyMessageBoxFn)(const char* text);
typedef int(VARNOTTE_CALL* VarnotteOpenDeviceEXFn)(const char* providerName, char* errorMsg);
typedef int(VARNOTTE_CALL* VarnotteSignDataEXFn)(const char* pin, const char* data, char* signature,
                                                 char* errorMsg);
typedef int(VARNOTTE_CALL* VarnotteSignEXFn)(const char* pin, const char* invoiceXml,
                                             char* signature, char* errorMsg);
typedef int(VARNOTTE_CALL* VarnotteVerifyPasswordEXFn)(const char* pin, char* errorMsg);
typedef int(VARNOTTE_CALL* VarnotteVerifySignDataEXFn)(const char* signature, const char* data,
                                                       char* errorMsg);
typedef int(VARNOTTE_CALL* VarnotteVerifySignEXFn)(const char* invoiceXml, char* errorMsg);

#ifdef __cplusplus
}
#endif

#endif /* VARNOTTE_H */
