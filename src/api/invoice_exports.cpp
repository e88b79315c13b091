// SignEX and VerifySignEX: the invoice entry with the operation log beside the host executable.
#include "api/invoice_entry.h"
#include "log/sign_log.h"
#include "varnotte.h"

extern "C" {

VARNOTTE_API int VARNOTTE_CALL SignEX(const char* pin, const char* invoiceXml, char* signature,
                                      char* errorMsg) {
    return varnotte::SignInvoice(pin, invoiceXml, signature, errorMsg, &varnotte::WriteSignLog);
}

VARNOTTE_API int VARNOTTE_CALL VerifySignEX(const char* invoiceXml, char* errorMsg) {
    return varnotte::VerifyInvoice(invoiceXml, errorMsg, &varnotte::WriteSignLog);
}

} // extern "C"
