// The report on an image as one JSON object.
#pragma once

#include <string>

#include "app/catalogue_source.h"
#include "app/report_fields.h"
#include "rom/report.h"

namespace cartdump {

struct DumpOutcome;  // app/dump.h: what a dump adds to the report on the image it wrote

// The report as one JSON object (pretty-printed, without a final line break); dats the DATs looked
// in (the key dats, empty when null); dump is what a dump adds (the keys output, output_taken,
// size_reason, size_evidence, canaries, verification, proven_by, verified, reread_chunks,
// asked_again and unstable), null for a report on a file.
std::string report_json(const RomReport& report, const CatalogueSource& catalogue, const DumpOutcome* dump,
                        const DatReport* dats = nullptr);

}  // namespace cartdump
