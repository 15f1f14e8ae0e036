// The report on an image as a short aligned block of text for the console.
#pragma once

#include <string>
#include <vector>

#include "app/catalogue_source.h"
#include "app/console.h"
#include "app/report_fields.h"
#include "rom/report.h"

namespace cartdump {

struct DumpOutcome;  // app/dump.h: what a dump adds to the report on the image it wrote

struct ReportLine {
  std::string label;
  std::string text;
  ConsoleColor color;  // error for a failed check, notice for a verified match
};

// The human report: title, game id and region, version, boot code, checksum, size and byte order,
// the four hashes, the catalogue line, the DAT lines (dats null: none were read); after a dump (dump
// not null) the name it took in place of one taken, how its size was decided and on what, the
// canaries read, and what its verification found or what proved the image.
std::vector<ReportLine> report_lines(const RomReport& report, const CatalogueSource& catalogue,
                                     const DumpOutcome* dump = nullptr, const DatReport* dats = nullptr);

// The pieces of it, section by section, for the report beside the image too.
// The cartridge: title, game id and region, version (or that there is no header), boot code, checksum.
std::vector<ReportLine> cartridge_lines(const RomReport& report);
// The image: size and byte order, the four hashes.
std::vector<ReportLine> image_lines(const RomReport& report);
// The four hashes alone: "CRC-32", "MD5", "SHA-1", "SHA-256".
std::vector<ReportLine> hash_lines(const RomHashes& hashes);
// What knows the image: the catalogue's line, then one line per DAT match, per DAT not read, or
// that the DATs read do not list the image ("none" when there were none).
std::vector<ReportLine> match_lines(const RomReport& report, const CatalogueSource& catalogue, const DatReport* dats);
// After a dump: the name it took where a file stood at its own ("Output"), and "Sized by",
// "Canaries", "Verified".
std::vector<ReportLine> dump_lines(const DumpOutcome& dump);
// Prints the lines on the console, the labels aligned.
void print_report(const std::vector<ReportLine>& lines);

}  // namespace cartdump
