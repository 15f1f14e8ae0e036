// What the two DAT readers share: the values of a rom read from their text, one rule for both
// formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rom/dat.h"

namespace cartdump {

// Bytes of a UTF-8 byte order mark at the start of data: 3 or 0.
size_t dat_bom_length(const uint8_t* data, size_t length);

// Sets one field of a rom from its key and text: "name", "size" (decimal), "crc" (1 to 8
// hexadecimal digits), "md5", "sha1", "sha256" (exactly 32, 40, 64 hexadecimal digits, either
// case), "status" or "flags" (the status). A value that cannot be read leaves the field not given;
// other keys are passed over.
void dat_set_rom_field(DatRom& rom, std::string_view key, std::string_view value);

}  // namespace cartdump
