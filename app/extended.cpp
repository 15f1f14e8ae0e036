#include "app/extended.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/console.h"
#include "app/devices.h"
#include "app/dump.h"
#include "app/dump_rules.h"
#include "app/catalogue_source.h"
#include "app/dat_source.h"
#include "app/image_scanner.h"
#include "app/report_file.h"
#include "app/report_json.h"
#include "app/report_text.h"
#include "app/system_info.h"
#include "app/text.h"
#include "app/units.h"
#include "app/interrupt.h"
#include "app/options.h"
#include "app/paths.h"
#include "app/user_file.h"
#include "link/discovery.h"
#include "link/hid_link.h"
#include "link/named_file.h"
#include "link/device_state.h"

namespace cartdump {
namespace {

constexpr size_t kReadPiece = kMiB;
// The largest image file --info reads: the 64 MiB window and room for headers or padding.
constexpr uint64_t kImageFileBound = 256 * kMiB;

// A path the user named, as the console shows it.
std::string user_text(std::string_view path) { return shown_text(path, TextPolicy::utf8_printable); }

// The catalogue that --catalogue names, or the default one when it is there. Only a catalogue that
// was named and cannot be read stops the run.
bool find_catalogue(const Options& options, CatalogueSource& catalogue) {
  if (options.catalogue_given) {
    if (!load_catalogue(options.catalogue, catalogue)) {
      print_error("Can not read %s: %s.\n", user_text(options.catalogue).c_str(), catalogue.problem.c_str());
      return false;
    }
    return true;
  }
  const std::string path = default_catalogue_path();
  if (path.empty()) {
    catalogue.problem = "no place for the default catalogue";
    return true;
  }
  load_catalogue(path, catalogue);
  return true;
}

// What a run looks an image up in, and when it began.
struct RunSources {
  CatalogueSource catalogue;
  DatSources dats;
  std::time_t started = std::time(nullptr);
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
};

// The DATs --dat names, then those of the default folders. Only a named DAT that cannot be read
// stops the run.
bool find_dats(const Options& options, DatSources& dats) {
  if (!load_dats(options.dats, default_dat_folders(), dats)) {
    const DatFile& failed = dats.files.back();
    print_error("Can not read %s: %s.\n", user_text(failed.path).c_str(), user_text(failed.problem).c_str());
    return false;
  }
  return true;
}

// What the report beside the image says of the run.
RunFacts run_facts(const RunSources& sources, const DumpOutcome* dump) {
  RunFacts run{.program = version_text(), .system = host_system_text(), .date = local_time_text(sources.started)};
  if (dump != nullptr) {
    run.reader = shown_text(field_text(device_state.device_name), TextPolicy::ascii_only);
    run.link = std::string(device_state.link_kind == kLinkHid ? "HID device " : "drive ") + located_device_path();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sources.clock).count();
  }
  return run;
}

// Gives the report: the JSON object on standard output, or the human report on the console, and
// with --report the report beside the image. The image is suspect when the report says so, when
// the DATs list it as a bad dump alone, or when a chunk of a dump never settled.
int give_report(const Options& options, ImageScanner& scanner, const RunSources& sources, const DumpOutcome* dump,
                const std::string& image_path) {
  const CatalogueSource& catalogue = sources.catalogue;
  RomReport report{};
  DatImage image;
  scanner.finish(catalogue.loaded ? &catalogue.catalogue : nullptr, report, &image);
  console_output_watch();
  const DatReport dats{&sources.dats, find_in_dats(sources.dats, image)};
  const bool unsettled = dump != nullptr && !dump->unstable.empty();
  int status = report.suspect || dats.findings.suspect() || unsettled ? kExitSuspect : kExitSuccess;
  std::string written;
  if (options.report) {
    const std::string path = report_file_path(image_path);
    std::string error;
    const std::string text =
        report_file_text(image_path, report, image, catalogue, dats, dump, run_facts(sources, dump));
    if (write_report_file(path, text, error)) {
      written = path;
    } else {
      print_error("Can not write %s: %s.\n", user_text(path).c_str(), user_text(error).c_str());
      status = kExitFailure;
    }
  }
  if (options.json) {
    const std::string text = report_json(report, catalogue, dump, &dats) + "\n";
    console_write_data(text.data(), static_cast<uint32_t>(text.size()));
  } else {
    print_report(report_lines(report, catalogue, dump, &dats));
  }
  if (!written.empty()) print_notice("The report is written to %s.\n", user_text(written).c_str());
  // The report is the run's product: one lost fails the run. A dump whose report's reader has gone
  // (EPIPE) has its product, the image, and keeps its status.
  if (const int error = console_output_finish(); error != 0 && !(error == EPIPE && dump != nullptr)) {
    console_stream = ConsoleStream::error;
    print_error("The report could not be written to standard output: %s.\n", std::strerror(error));
    return kExitFailure;
  }
  return status;
}

// Reads an image file in pieces and reports on it. The file must be a regular file (opened so that
// the open cannot block) of at least one byte and at most kImageFileBound.
int run_info(const Options& options, const RunSources& sources) {
  const std::string shown = user_text(options.info_file);
  NamedFile file;
  if (!named_file_open(file, options.info_file, kImageFileBound)) {
    print_error("Can not read %s: %s.\n", shown.c_str(), file.problem.c_str());
    return kExitFailure;
  }
  std::vector<uint8_t> piece(kReadPiece);
  std::unique_ptr<ImageScanner> scanner;
  for (;;) {
    const int64_t n = named_file_read(file, piece.data(), piece.size());
    if (n < 0) {
      print_error("Can not read %s: %s.\n", shown.c_str(), file.problem.c_str());
      return kExitFailure;
    }
    if (n == 0) break;
    // The first byte tells the order of the whole image.
    if (!scanner) {
      const RomByteOrder order = rom_byte_order_of(piece.data(), static_cast<uint32_t>(n));
      // The report beside the image gives the file's own hashes too.
      const uint8_t file_order = options.report ? dat_order_bit(order) : 0;
      scanner = std::make_unique<ImageScanner>(order, sources.dats.orders(order) | file_order);
    }
    scanner->add(piece.data(), static_cast<size_t>(n));
  }
  if (!scanner) {
    print_error("Can not read %s: it is empty, so it holds no image.\n", shown.c_str());
    return kExitFailure;
  }
  return give_report(options, *scanner, sources, nullptr, options.info_file);
}

// Dumps the cartridge as the run without arguments does, to the file asked for (or into the folder
// asked for, under the name the image is known by), in the order and the size asked for (by default
// as much as the cartridge holds), then reports on the image as written.
int run_dump(const Options& options, const RunSources& sources) {
  const bool folder = ends_in_separator(options.output) || is_folder(options.output);
  const DumpRequest request{.output = folder ? "" : options.output,
                            .folder = folder ? options.output : "",
                            .big_order = options.z64,
                            .size = options.size_mib == 0 ? kRomWindow : options.size_mib * kMiB,
                            .auto_size = options.size_mib == 0,
                            .verification = options.no_verify ? Verification::none
                                            : options.verify  ? Verification::always
                                                              : Verification::unless_proven,
                            .extended = true,
                            .scan = true,
                            .proof = {.catalogue = &sources.catalogue, .dats = &sources.dats},
                            .hash_as_written = options.report};
  DumpOutcome outcome;
  switch (dump_cartridge(request, outcome)) {
    case DumpResult::success:
      break;
    case DumpResult::interrupted:
      return interrupt_finish();
    case DumpResult::failed:
      return kExitFailure;
  }
  // The notice of the write ends without a line break.
  print_plain("\n");
  return give_report(options, *outcome.scanner, sources, &outcome, outcome.output);
}

// With --json, a run that ends without its object (a failure, a usage error, an interruption)
// gives one on stdout all the same: {"error": {"code": status, "message": the last error message}},
// with the device's name where a reader was found.
void give_error_object(int status, const std::string& message) {
  nlohmann::json error = {{"code", status}, {"message", message}};
  nlohmann::json object = {{"error", error}};
  if (device_state.device_name[0] != 0) {
    object["device"] = shown_text(field_text(device_state.device_name), TextPolicy::ascii_only);
  }
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  console_write_data(text.data(), static_cast<uint32_t>(text.size()));
}

// --help or --version with --json: {"help": the help's text} or {"version": the version's}.
void give_answer_object(const std::string& key, const std::string& text) {
  const nlohmann::json object = {{key, text}};
  const std::string json = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  console_write_data(json.data(), static_cast<uint32_t>(json.size()));
}

int run_with(const Options& options) {
  try {
    if (options.devices) return run_devices(options.json);
    RunSources sources;
    if (!find_catalogue(options, sources.catalogue) || !find_dats(options, sources.dats)) return kExitFailure;
    return options.info ? run_info(options, sources) : run_dump(options, sources);
  } catch (const std::exception& error) {
    print_error("n64dump: %s\n", error.what());
    return kExitFailure;
  }
}

}  // namespace

int run_extended(int argc, const char* const* argv) {
  Options options;
  if (const int status = parse_options(argc, argv, options); status != kOptionsRun) {
    if (status != 0 && options.json) give_error_object(status, options.usage_error);
    if (status == 0 && options.json) give_answer_object(options.answer_key, options.answer_text);
    return status;
  }
  // With --json, standard output carries the JSON object alone.
  if (options.json) {
    console_stream = ConsoleStream::error;
    hid_set_error_stream(1);
  }
  const int status = run_with(options);
  if (options.json && status != kExitSuccess && !console_data_given()) give_error_object(status, console_last_error());
  return status;
}

}  // namespace cartdump
