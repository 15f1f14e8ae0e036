// The report on an image as a short aligned block of text for the console.
#pragma once

#include <string>
#include <vector>

#include "app/catalogue_source.h"
#include "app/console.h"
#include "rom/report.h"

namespace cartdump {

struct DumpOutcome;  // app/dump.h: what a dump adds to the report on the image it wrote

struct ReportLine {
  std::string label;
  std::string text;
  ConsoleColor color;  // error for a failed check, notice for a verified match
};

// The human report: title, game id and region, version, boot code, checksum, size and byte order,
// the four hashes, the catalogue line; after a dump (dump not null) how its size was decided and on
// what, the canaries read, and what its verification found or what proved the image.
std::vector<ReportLine> report_lines(const RomReport& report, const CatalogueSource& catalogue,
                                     const DumpOutcome* dump = nullptr);
// Prints the lines on the console, the labels aligned.
void print_report(const std::vector<ReportLine>& lines);

}  // namespace cartdump
