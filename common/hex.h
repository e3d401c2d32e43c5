// Bytes as lowercase hexadecimal, two digits a byte: how digests are shown
// and compared with what md5sum and sha1sum print.
#ifndef OVP_COMMON_HEX_H_
#define OVP_COMMON_HEX_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovp {

std::string lowercase_hex(const std::uint8_t* bytes, std::size_t size);

}  // namespace ovp

#endif  // OVP_COMMON_HEX_H_
