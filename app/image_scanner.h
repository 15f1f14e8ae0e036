// The image as it passes, for the report on it: its size, its hashes in big order and its start,
// gathered from pieces of any length without holding the whole image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rom/dat.h"
#include "rom/report.h"

namespace cartdump {

// Gathers what the report needs from an image handed over in pieces of any length, in the byte
// order it comes in: its size, the hashes of it in big order, and its start in big order (up to
// kRomStartLength bytes). Only whole 32-bit words are rearranged; the size % 4 bytes after the
// last one are taken as they are. Where DATs may list the image in other orders, the hashes of the
// image in those orders are taken too.
class ImageScanner {
 public:
  // orders: bits of DatImage::orders, the byte orders whose hashes are taken besides big order's.
  explicit ImageScanner(RomByteOrder order, uint8_t orders = 0);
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
    std::array<RomHashState, 4> others_{};  // by order, those of the scanner's orders_ but big
    bool held_ = false;  // hashes_ and others_ are copies to end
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
  // The same in every order taken, with the size and the order the image is in.
  DatImage image_hashes() const;
  // The start of the image in big order, as far as it was added (up to kRomStartLength bytes).
  const std::vector<uint8_t>& start() const { return start_; }
  // Ends the hashes and builds the report; catalogue may be null. image, when given, receives the
  // hashes in every order taken. Call once.
  void finish(const RomCatalogue* catalogue, RomReport& report, DatImage* image = nullptr);

 private:
  void take_big(const uint8_t* data, uint32_t length);

  RomByteOrder order_;
  uint8_t orders_;  // bits of the orders hashed besides big
  RomHashState hashes_{};
  std::array<RomHashState, 4> others_{};
  bool hashing_ = false;
  uint64_t size_ = 0;
  std::array<uint8_t, 4> pending_{};  // the start of a word not yet whole
  uint32_t pending_length_ = 0;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> other_;  // big-order bytes rearranged into another order
  std::vector<uint8_t> start_;
};

}  // namespace cartdump
