// UTF-8 validity, as the JSON output and the input checks judge it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
#ifndef VARNOTTE_TOOLS_UTF8_H
#define VARNOTTE_TOOLS_UTF8_H

#include <cstddef>
#include <string_view>

namespace varnotte {

// Length of the valid UTF-8 sequence at text[i] (i < text.size()), or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

} // namespace varnotte

#endif // VARNOTTE_TOOLS_UTF8_H
