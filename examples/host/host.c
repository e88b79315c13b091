/* host.c: signs an invoice with SignEX, fills the signature into its empty qmz element,
 * verifies the signed copy with VerifySignEX and prints the certificate's subject.
 * Windows, in the package's folder (bin/host.exe beside the DLLs, else it cannot start):
 *   i686-w64-mingw32-gcc -Iinclude examples/host/host.c lib/Varnotte.lib -o bin/host.exe
 *   cl /Iinclude examples\host\host.c lib\Varnotte.lib /Fe:bin\host.exe   (MSVC, x86 tools)
 * Linux, with the Debian package:
 *   gcc host.c $(pkg-config --cflags --libs varnotte) -o host */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "varnotte.h"

static char* read_file(const char* path) {
    FILE* f = fopen(path, "rb");
    char* text = NULL;
    long size;
    if (f != NULL && fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 &&
        fseek(f, 0, SEEK_SET) == 0 && (text = malloc((size_t)size + 1)) != NULL) {
        text[fread(text, 1, (size_t)size, f)] = '\0'; /* GBK bytes, passed unconverted */
    }
    if (f != NULL) fclose(f);
    return text;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "examples/invoice-004.xml";
    static char signature[VARNOTTE_SIGNATURE_CAPACITY], info[VARNOTTE_CERT_INFO_CAPACITY];
    char errorMsg[VARNOTTE_ERROR_MSG_CAPACITY];
    const char* empty = "<qmz></qmz>";
    char *xml = read_file(path), *signed_xml, *at;
    int r;
    if (xml == NULL) {
        fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    r = SignEX("246810", xml, signature, errorMsg);
    if (r != 0) {
        fprintf(stderr, "SignEX: %d: %s\n", r, errorMsg); /* the message is GBK */
        return 1;
    }
    /* The signed copy: the signature in the empty qmz element, every other byte unchanged. */
    at = strstr(xml, empty);
    if (at == NULL || (signed_xml = malloc(strlen(xml) + strlen(signature) + 1)) == NULL) {
        fprintf(stderr, "%s has no empty qmz element\n", path);
        return 2;
    }
    sprintf(signed_xml, "%.*s<qmz>%s</qmz>%s", (int)(at - xml), xml, signature,
            at + strlen(empty));
    r = VerifySignEX(signed_xml, errorMsg);
    if (r != 0) {
        fprintf(stderr, "VerifySignEX: %d: %s\n", r, errorMsg);
        return 1;
    }
    r = GetCertInfoEx(VARNOTTE_CERT_SUBJECT, info, errorMsg);
    if (r != 0) {
        fprintf(stderr, "GetCertInfoEx: %d: %s\n", r, errorMsg);
        return 1;
    }
    printf("signed and verified; signature %.16s...; subject %s\n", signature, info);
    free(signed_xml);
    free(xml);
    return 0;
}
