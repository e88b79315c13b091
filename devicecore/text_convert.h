// UTF-8 <-> GBK conversion for certificate names (X.509 names are UTF-8, the contract's texts
// GBK). iconv on POSIX, code page 936 on Windows.
#ifndef VARNOTTE_DEVICECORE_TEXT_CONVERT_H
#define VARNOTTE_DEVICECORE_TEXT_CONVERT_H

#include <string>

namespace varnotte::devicecore {

// False when the input is not valid in its encoding or a character has no form in the other
// one; *out is then unspecified.
bool Utf8ToGbk(const std::string& utf8, std::string* gbk);
bool GbkToUtf8(const std::string& gbk, std::string* utf8);

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_TEXT_CONVERT_H
