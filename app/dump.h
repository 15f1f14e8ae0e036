// The N64 dump: finds the device, checks the cartridge's header, reads the cartridge ROM in chunks
// with progress and streams it to a file ("Dump16M.n64" in the working directory when n64dump runs
// without arguments).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/dump_rules.h"
#include "app/catalogue_source.h"
#include "app/image_scanner.h"
#include "app/units.h"
#include "rom/byte_order.h"

namespace cartdump {

inline constexpr uint32_t kRomImageSize = 0x1000000;  // 16 MiB, the run without arguments
inline constexpr uint32_t kHeaderLength = 1024;
inline constexpr const char* kOutputFile = "Dump16M.n64";
// Asks for a request whose reply came back short, each time with a fresh command.
inline constexpr int kReadAttempts = 4;
// Reads of one chunk at most while making two reads of it agree, the first two included.
inline constexpr int kVerifyReads = 8;
// Image chunks read between two canaries (4 MiB); a pass also ends with one.
inline constexpr uint32_t kCanaryEvery = 4 * kMiB / kChunkLength;
// Bits in which a canary may differ from the first chunk as first read, the flips of a dirty
// contact; a device that answers another address, late or not at all differs in thousands.
inline constexpr uint32_t kCanarySlackBits = 16;

// True when byte 0 marks one of the four byte orders of an N64 ROM header
// (80 37 12 40 big-endian, 37 80 40 12 byte-swapped, 40 12 37 80 little-endian, 12 40 80 37 word-swapped).
bool is_n64_header(const uint8_t* image);

// "Dump<N>M.n64" for an image of N MiB, or "Dump<N>M.z64" when it is written in big order.
std::string default_dump_name(uint32_t size, bool big_order);

// How a dump ended.
enum class DumpResult : uint8_t {
  success,      // the image was written in full
  failed,       // the reason has been printed in red
  interrupted,  // stopped between two requests because the run was interrupted (app/interrupt.h)
};

// Whether the image is read a second time.
enum class Verification : uint8_t {
  none,           // each chunk once (the run without arguments, --no-verify)
  unless_proven,  // a second pass, unless a proof source knows the image (an extended run's default)
  always,         // a second pass whatever proves the image (--verify)
};

// What stands behind the image's bytes.
enum class Verified : uint8_t {
  not_verified,  // each chunk read once
  read_twice,    // every chunk read twice and compared
  proven,        // a proof source lists the image (DumpOutcome::proof)
};

// What a dump is asked to do.
struct DumpRequest {
  std::string output;      // where the image goes; empty for default_dump_name of its size
  // With scan: the folder where the image goes, under the name it is known by (image_name.h), never
  // in the place of another file; empty for output.
  std::string folder;
  bool big_order = false;  // write the image in big order, whatever order the cartridge delivers
  uint32_t size = kRomImageSize;  // bytes, a multiple of 1 MiB; with auto_size the window looked in
  bool auto_size = false;  // look for the cartridge's end (dump_rules.h) at each candidate size
  Verification verification = Verification::none;
  // An extended run: its progress line, canaries, and verification on the cached fallback. The run
  // without arguments keeps its exact command sequence.
  bool extended = false;
  bool scan = false;   // gather the image report's material as the image passes
  ProofSources proof;  // what may prove the image (with scan), so that the second pass is saved, and name it
  bool hash_as_written = false;  // with scan: the hashes of the image as written too, whatever its order
};

// What a finished dump wrote, and what it rests on: the one record the report is made of.
struct DumpOutcome {
  std::string output;  // the path written
  std::string output_taken;  // in a folder, the name the image was to take, where a file stood there
  uint32_t asked_again = 0;  // requests asked again after a short reply or a command not sent
  uint32_t size = 0;   // bytes written
  RomByteOrder written_order = RomByteOrder::unknown;
  std::unique_ptr<ImageScanner> scanner;  // with DumpRequest::scan: the image as written
  SizeEvidence size_evidence;             // how the size was decided, and on what
  uint32_t canaries = 0;                  // the first chunk read again and found as it was
  Verified verified = Verified::not_verified;
  ImageProof proof;                 // with Verified::proven: what proves it
  uint32_t reread_chunks = 0;      // chunks whose two reads differed, read again
  std::vector<uint32_t> unstable;  // device addresses of the chunks that never read the same twice in a row
};

// The dump sequence with its transcript: the device's name, the header bytes, progress, and the
// image streamed to the output as the chunks arrive (into a partial file beside it, renamed into
// place once complete).
//   - The device must answer the addresses asked: the first two chunks are checked against the
//     header and each other (answer_problem), asked for once more with fresh commands when they
//     fail, and then the dump stops. In an extended run the first chunk is read again as a canary
//     after every kCanaryEvery chunks and at the end of each pass: a device that dies, answers late
//     or answers another program stops the dump.
//   - With auto_size, at each candidate size where the next chunk repeats the image's start or is
//     open bus it reads the probe's samples past it (probe_samples) and stops there when they all
//     agree. Having read past candidates, it decides again at the end on every chunk it read, and
//     cuts the image at the smallest candidate past which they all agree with a mirror or open bus
//     (a few that do not are read again until two reads agree first).
//   - With verification (or, in an extended run, when the drive refuses unbuffered reads), the
//     header is read until two reads in a row agree; after the first pass, unless the request
//     allows a proof and a proof source lists the image, a second pass reads every chunk again,
//     in swapped pairs so that no chunk follows the same request as in the first pass; a chunk
//     whose two reads differ is read until two reads in a row agree, at most kVerifyReads reads in
//     all, and the agreed bytes are kept. A chunk that never settles keeps its last read and is
//     listed in unstable. The size is decided again on the second pass's reads.
// It leaves no partial file unless it succeeds, and an earlier output as it was. It asks for no key.
DumpResult dump_cartridge(const DumpRequest& request, DumpOutcome& outcome);

// The run without arguments; returns the process's exit status: 0 after a complete image was
// written to "Dump16M.n64", 1 after any failure (which first asks for a key), that of an
// interrupted run after an interruption.
int dump_n64_rom();

}  // namespace cartdump
