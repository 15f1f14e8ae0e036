// The report on an image as n64dump shows it: gathered as the image passes (ImageScanner), then
// given as a short aligned block of text or as one JSON object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "rom/report.h"

namespace cartdump {

// Gathers what the report needs from an image handed over in pieces of any length, in the byte
// order it comes in: its size, the hashes of it in big order, and its start in big order (up to
// kRomStartLength bytes). Only whole 32-bit words are rearranged; the size % 4 bytes after the
// last one are taken as they are.
class ImageScanner {
 public:
  explicit ImageScanner(RomByteOrder order);
  ImageScanner(const ImageScanner&) = delete;
  ImageScanner& operator=(const ImageScanner&) = delete;
  ~ImageScanner();

  // The scanner's state at one length of the image, to go back to when the image is cut there.
  class Mark {
   public:
    Mark() = default;
    Mark(Mark&& other) noexcept;
    Mark& operator=(Mark&& other) noexcept;
    ~Mark();

   private:
    friend class ImageScanner;
    void release();

    RomHashState hashes_{};
    bool held_ = false;  // hashes_ is a copy to end
    uint64_t size_ = 0;
    std::array<uint8_t, 4> pending_{};
    uint32_t pending_length_ = 0;
  };

  void add(const uint8_t* data, size_t length);
  uint64_t size() const { return size_; }
  Mark mark() const;
  // Back to the state of mark, taken earlier on this scanner: the image ends at its length.
  void cut_to(Mark&& mark);
  // The hashes of what was added so far (in big order), the scanner going on as it was.
  RomHashes hashes() const;
  // Ends the hashes and builds the report; catalogue may be null. Call once.
  void finish(const RomCatalogue* catalogue, RomReport& report);

 private:
  void take_big(const uint8_t* data, uint32_t length);

  RomByteOrder order_;
  RomHashState hashes_{};
  bool hashing_ = false;
  uint64_t size_ = 0;
  std::array<uint8_t, 4> pending_{};  // the start of a word not yet whole
  uint32_t pending_length_ = 0;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> start_;
};

// The catalogue of a run: where it was looked for, and what came of it.
struct CatalogueSource {
  std::string path;     // empty when no place was known
  bool loaded = false;  // catalogue holds it
  std::string problem;  // why it was not loaded
  RomCatalogue catalogue;
};

// Loads the catalogue at path. Returns false when it cannot be read (problem says why; a missing
// file and an unreadable one alike).
bool load_catalogue(const std::string& path, CatalogueSource& source);

// Text for the terminal: invalid UTF-8 as U+FFFD, and control characters (C0, DEL and C1) as '?'.
std::string terminal_text(std::string_view text);
// Text made valid UTF-8: every byte that begins no valid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text);

// What proves an image exact without reading the cartridge a second time: an independent record of
// the good dump. Today the catalogue: the image's MD5 listed under a name tagged "[!]", a verified
// good dump (an MD5 implies the size). Another source (DAT files, by SHA-1 or MD5 with the size)
// is one more field here and one more look in prove_image; the dump only asks prove_image.
struct ProofSources {
  const CatalogueSource* catalogue = nullptr;
  // Whether any source is there to prove an image.
  bool any() const { return catalogue != nullptr && catalogue->loaded; }
};

struct ImageProof {
  std::string source;  // "the catalogue"; empty when nothing proves the image
  std::string name;    // the name under which the source lists it
  bool proven() const { return !source.empty(); }
};

// Whether an image with these hashes (of its big-order bytes) and this size is proven by a source.
ImageProof prove_image(const ProofSources& sources, const RomHashes& hashes, uint64_t size);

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

// The report as one JSON object (pretty-printed, without a final line break); dump is what a dump
// adds (the keys output, size_reason, size_evidence, canaries, verification, proven_by, verified,
// reread_chunks and unstable), null for a report on a file.
std::string report_json(const RomReport& report, const CatalogueSource& catalogue, const DumpOutcome* dump);

}  // namespace cartdump
