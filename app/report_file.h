// The report beside an image (--report): "<image>.txt", a plain text to keep with the image or
// attach to a submission, in sections: the file, the run, the cartridge, the size decision and the
// verification (after a dump), and every catalogue and DAT match. Written as the image is: into a
// new partial file, renamed into place once complete (app/output_file.h).
#pragma once

#include <cstdint>
#include <string>

#include "app/catalogue_source.h"
#include "app/report_fields.h"
#include "rom/report.h"

namespace cartdump {

struct DumpOutcome;  // app/dump.h

// What the report says of the run.
struct RunFacts {
  std::string program;  // "n64dump" and its version
  std::string system;   // the host system (system_info.h)
  std::string date;     // when the run began, ISO 8601 with the UTC offset
  // After a dump:
  std::string reader;  // the reader's name, made safe to show
  std::string link;    // how the reader was found: "drive /media/...", "HID device ..."
  double seconds = 0;  // from the run's start to the image written
};

// The path of the report on the image at image_path: "<image_path>.txt".
std::string report_file_path(const std::string& image_path);

// The report's text. The file's hashes are those of its bytes as they are: image holds them in the
// order the image is written (DatImage::written), or it is in big order; where it is not, the hashes
// in big order, which the catalogue and the checksum go by, follow in a section of their own. dump is
// null for a report on an image file (--info), whose run section has no reader, time taken or
// re-reads, and which has no size or verification section.
std::string report_file_text(const std::string& image_path, const RomReport& report, const DatImage& image,
                             const CatalogueSource& catalogue, const DatReport& dats, const DumpOutcome* dump,
                             const RunFacts& run);

// Writes text to path, new then renamed into place. Returns false with error set ("cannot ...").
bool write_report_file(const std::string& path, const std::string& text, std::string& error);

}  // namespace cartdump
