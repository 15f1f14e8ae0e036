// The pieces that the text report and the JSON report both write: hexadecimal words and digests,
// the catalogue's entry that matched, and what the DATs say.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/catalogue_source.h"
#include "app/dat_source.h"
#include "rom/report.h"

namespace cartdump {

inline std::string hex_word(uint32_t word) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(word));
  return text;
}

template <size_t N>
std::string hex_bytes(const std::array<uint8_t, N>& bytes) {
  char text[2 * N + 1];
  rom_hex(bytes.data(), static_cast<uint32_t>(N), text);
  return text;
}

// The DATs a report looked the image up in, and what they say of it.
struct DatReport {
  const DatSources* sources = nullptr;
  DatFindings findings;
};

inline const RomCatalogueEntry* matched_entry(const RomReport& report, const CatalogueSource& catalogue) {
  if (!catalogue.loaded || report.catalogue.entry < 0) return nullptr;
  return &catalogue.catalogue.entries[static_cast<size_t>(report.catalogue.entry)];
}

}  // namespace cartdump
