// Bounded copies into caller buffers and the reply line-end rule shared by the transports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tunedeck::vqapi {

// Copies at most `len` characters of `text` and a NUL into `dst`, which holds len + 1
// bytes. A null `dst` is left alone.
void CopyReply(char* dst, uint32_t len, std::string_view text);

// True when `text` begins with `prefix`, compared without regard to ASCII case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

} // namespace tunedeck::vqapi
