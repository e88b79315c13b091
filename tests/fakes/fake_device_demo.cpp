// Walks through the device exports against the recording fake device and prints what each
// export returned and which library calls it made. Nothing here touches a real device.
#include "fake_device.h"
#include "varnotte.h"

#include <cstdio>
#include <string>

namespace {

namespace fake = varnotte::fake;

// Prints one export with the library calls it caused, then resets the fake, so the next trace
// starts empty and handles start at 101 again.
void Show(const char* call, int result, const std::string& output, const char* errorMsg) {
    std::printf("%s -> %d", call, result);
    if (!output.empty()) {
        std::printf("  output \"%s\"", output.c_str());
    }
    // The calls share one message buffer, so its content is shown just for a nonzero result.
    if (result != 0) {
        // Messages of the module are GBK: shown as bytes.
        std::printf("  errorMsg %s", fake::Quoted(errorMsg).c_str());
    }
    std::printf("\n");
    for (const std::string& line : fake::Trace()) {
        std::printf("    %s\n", line.c_str());
    }
    fake::Reset();
}

} // namespace

int main() {
    std::printf("Varnotte device exports against the FAKE device library (a recording test "
                "double; no real or software device is used).\n\n");
    char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY] = "";
    static char signature[VARNOTTE_SIGNATURE_CAPACITY];
    static char certInfo[VARNOTTE_CERT_INFO_CAPACITY];

    Show("OpenDeviceEX(\"MIRVO CSP V1.0\")", OpenDeviceEX("MIRVO CSP V1.0", errorMsg), "",
         errorMsg);
    Show("VerifyPasswordEX(\"1234\")", VerifyPasswordEX("1234", errorMsg), "", errorMsg);
    // Scripted right before its call, since the Show above has reset the fake; the Show below
    // drops it again.
    fake::SetResult("Crypt_Login", 0x0A000011);
    fake::SetMessage(0x0A000011, "wrong PIN (scripted in the fake)");
    Show("VerifyPasswordEX(\"0000\") with the login scripted to fail",
         VerifyPasswordEX("0000", errorMsg), "", errorMsg);
    Show("ChangePasswordEX(\"1234\", \"5678\")", ChangePasswordEX("1234", "5678", errorMsg), "",
         errorMsg);
    // The export runs in a statement of its own so that the signature is there before it is copied
    // into the output argument; the order of evaluating arguments is not fixed.
    const int signResult = SignDataEX("1234", "hello", signature, errorMsg);
    Show("SignDataEX(\"1234\", \"hello\")", signResult, signature, errorMsg);
    Show("VerifySignDataEX(<that signature>, \"hello\")",
         VerifySignDataEX(signature, "hello", errorMsg), "", errorMsg);
    // The fake compares bytes exactly, so one letter in another case makes a different text.
    Show("VerifySignDataEX(<that signature>, \"hellO\")",
         VerifySignDataEX(signature, "hellO", errorMsg), "", errorMsg);
    Show("GetCertInfoEx(21)", GetCertInfoEx(21, certInfo, errorMsg), certInfo, errorMsg);
    certInfo[0] = '\0';
    Show("GetCertInfoEx(20)", GetCertInfoEx(20, certInfo, errorMsg), "", errorMsg);
    std::printf("\nMyMessageBox(\"demo done\"), shown on standard error here:\n");
    // Standard output may be buffered while standard error is not; without the flush the box text
    // could appear before its heading.
    std::fflush(stdout);
    const int boxResult = MyMessageBox("demo done");
    std::printf("  -> %d\n", boxResult);
    return 0;
}
