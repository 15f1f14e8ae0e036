// The two checks of the system, table-driven and written once: the CRC-16 that closes every
// command sector, and the CRC-32 with which bulk writes recognise blank chunks and the image
// report names an image. The lowest layer: the device link, the command groups and the pure
// image functions (rom/) all stand on it, and it stands on nothing of theirs.
#pragma once

#include <cstdint>

namespace cartdump {

// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection) of the first
// block_length - 2 bytes of block; the last two bytes are the checksum's own place.
uint16_t crc16_xmodem(const uint8_t* block, uint32_t block_length);

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, as in zlib), continued from crc.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t length);
uint32_t crc32_ieee(const uint8_t* data, uint32_t length);

}  // namespace cartdump
