/*
 * Frames each whole sector of the batch in place: the marker goes in before the CRC is computed,
 * so the CRC covers it; a trailing partial sector is left untouched.
 */
#include "link/sector.h"

namespace cartdump {

void frame_sectors(uint8_t* batch, uint32_t length) {
  for (uint32_t k = 0; k + kSectorSize <= length; k += kSectorSize) {
    uint8_t* sector = batch + k;
    sector[0] = kSectorMarker;
    const uint16_t crc = crc16_xmodem(sector, kSectorSize);
    sector[kSectorCrcOffset] = static_cast<uint8_t>(crc >> 8);
    sector[kSectorCrcOffset + 1] = static_cast<uint8_t>(crc & 0xFF);
  }
}

}  // namespace cartdump
