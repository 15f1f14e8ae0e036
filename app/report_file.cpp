/*
 * Builds the plain-text report as titled sections of label and text lines, then pads every label
 * to the widest label across all the sections, so the values line up in one column. The File
 * section holds the name, an optional note that the name was taken, the size and the file's
 * hashes. Big-order hashes follow when the file's bytes are rearranged, then Run, Cartridge, Size
 * and Verification after a dump, and Matches. write_report_file passes the text through the output
 * file's create, write and commit steps.
 */
#include "app/report_file.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/dump.h"
#include "app/output_file.h"
#include "app/report_text.h"
#include "app/text.h"

namespace cartdump {
namespace {

// title points to a string literal; lines come from the report_text helpers.
struct Section {
  const char* title;
  std::vector<ReportLine> lines;
};

std::string base_name(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string run_time_text(uint64_t size, double seconds) {
  char text[64];
  const double rate = seconds > 0 ? static_cast<double>(size) / (1024.0 * 1024.0) / seconds : 0;
  std::snprintf(text, sizeof text, "%.1f s, %.2f MiB/s", seconds, rate);
  return text;
}

// count(1, "chunk", "chunks") gives "1 chunk", and count(0, ...) gives "0 chunks".
std::string count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string report_file_path(const std::string& image_path) { return image_path + ".txt"; }

std::string report_file_text(const std::string& image_path, const RomReport& report, const DatImage& image,
                             const CatalogueSource& catalogue, const DatReport& dats, const DumpOutcome* dump,
                             const RunFacts& run) {
  std::vector<Section> sections;
  Section file{"File", {{"Name", shown_text(base_name(image_path), TextPolicy::utf8_printable), ConsoleColor::current}}};
  if (dump != nullptr && !dump->output_taken.empty()) {
    file.lines.push_back({"Named", "so since " + shown_text(base_name(dump->output_taken), TextPolicy::utf8_printable) + " was there already",
                          ConsoleColor::current});
  }
  std::vector<ReportLine> lines = image_lines(report);
  // The file's own bytes, where they are not in big order.
  const auto written = static_cast<size_t>(image.written);
  // The bytes are rearranged when the written order is neither big nor unknown.
  const bool rearranged = image.written != RomByteOrder::big && image.written != RomByteOrder::unknown;
  if (rearranged && (image.orders & dat_order_bit(image.written))) {
    // When hashes exist for the written order, only the Size line that image_lines puts first is
    // kept, and the file's own hashes replace the big-order ones.
    lines.resize(1);
    for (ReportLine& line : hash_lines(image.hashes[written])) lines.push_back(std::move(line));
  }
  for (ReportLine& line : lines) file.lines.push_back(std::move(line));
  sections.push_back(std::move(file));
  // The big-order hashes, which the catalogue and the checksum go by, get a section of their own
  // whenever the bytes are rearranged.
  if (rearranged) sections.push_back({"In big-endian order", hash_lines(report.hashes)});

  Section facts{"Run", {{"Program", run.program, ConsoleColor::current}, {"System", run.system, ConsoleColor::current}}};
  if (dump != nullptr) {
    facts.lines.push_back({"Reader", run.reader + ", " + shown_text(run.link, TextPolicy::utf8_printable), ConsoleColor::current});
  }
  facts.lines.push_back({"Date", run.date, ConsoleColor::current});
  if (dump != nullptr) {
    facts.lines.push_back({"Elapsed", run_time_text(dump->size, run.seconds), ConsoleColor::current});
    facts.lines.push_back({"Re-reads",
                           count(dump->reread_chunks, "chunk", "chunks") + " read again after two reads differed, " +
                               count(dump->size_evidence.reread, "chunk", "chunks") +
                               " past the end read again before they agreed, " +
                               count(dump->asked_again, "request", "requests") +
                               " asked again after a short reply",
                           ConsoleColor::current});
  }
  sections.push_back(std::move(facts));
  sections.push_back({"Cartridge", cartridge_lines(report)});
  if (dump != nullptr) {
    const std::vector<ReportLine> lines = dump_lines(*dump);
    Section size{"Size", {}};
    Section verification{"Verification", {}};
    for (const ReportLine& line : lines) {
      // Lines are picked from dump_lines by label, so its Output line is left out; the File
      // section's Named line already says it.
      if (line.label == "Sized by" || line.label == "Canaries") size.lines.push_back(line);
      if (line.label == "Verified") verification.lines.push_back(line);
    }
    sections.push_back(std::move(size));
    sections.push_back(std::move(verification));
  }
  sections.push_back({"Matches", match_lines(report, catalogue, &dats)});

  // The width is taken over all sections, so one value column runs through the whole file.
  size_t width = 0;
  for (const Section& section : sections) {
    for (const ReportLine& line : section.lines) width = std::max(width, line.label.size());
  }
  std::string text = "n64dump report on " + shown_text(base_name(image_path), TextPolicy::utf8_printable) + "\n";
  for (const Section& section : sections) {
    text += std::string("\n") + section.title + "\n";
    for (const ReportLine& line : section.lines) {
      text += "  " + line.label + std::string(width - line.label.size(), ' ') + "  " + line.text + "\n";
    }
  }
  return text;
}

bool write_report_file(const std::string& path, const std::string& text, std::string& error) {
  OutputFile file;
  // The first step that fails stops the chain; its error is copied out before output_discard is
  // called on the unfinished file.
  if (!output_create(file, path) ||
      !output_write(file, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())) ||
      !output_commit(file)) {
    error = file.error;
    output_discard(file);
    return false;
  }
  return true;
}

}  // namespace cartdump
