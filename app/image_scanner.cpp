#include "app/image_scanner.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace cartdump {
namespace {

constexpr size_t kScratchSize = 64 * 1024;

}  // namespace

ImageScanner::Mark::Mark(Mark&& other) noexcept { *this = std::move(other); }

ImageScanner::Mark& ImageScanner::Mark::operator=(Mark&& other) noexcept {
  if (this != &other) {
    release();
    hashes_ = other.hashes_;
    held_ = std::exchange(other.held_, false);
    size_ = other.size_;
    pending_ = other.pending_;
    pending_length_ = other.pending_length_;
  }
  return *this;
}

ImageScanner::Mark::~Mark() { release(); }

void ImageScanner::Mark::release() {
  if (held_) {
    RomHashes ignored{};
    rom_hash_end(&hashes_, &ignored);
    held_ = false;
  }
}

ImageScanner::Mark ImageScanner::mark() const {
  Mark mark;
  rom_hash_copy(&hashes_, &mark.hashes_);
  mark.held_ = true;
  mark.size_ = size_;
  mark.pending_ = pending_;
  mark.pending_length_ = pending_length_;
  return mark;
}

void ImageScanner::cut_to(Mark&& mark) {
  RomHashes ignored{};
  if (hashing_) rom_hash_end(&hashes_, &ignored);
  hashes_ = mark.hashes_;
  hashing_ = std::exchange(mark.held_, false);
  size_ = mark.size_;
  pending_ = mark.pending_;
  pending_length_ = mark.pending_length_;
  // The start holds the first bytes in big order; those past the mark go with the rest.
  const uint64_t whole = size_ - pending_length_;
  if (start_.size() > whole) start_.resize(whole);
}

RomHashes ImageScanner::hashes() const {
  RomHashState copy{};
  rom_hash_copy(&hashes_, &copy);
  // A last piece of a word is taken as it is, as finish does.
  rom_hash_update(&copy, pending_.data(), pending_length_);
  RomHashes hashes{};
  rom_hash_end(&copy, &hashes);
  return hashes;
}

ImageScanner::ImageScanner(RomByteOrder order) : order_(order), scratch_(kScratchSize) {
  rom_hash_begin(&hashes_);
  hashing_ = true;
}

ImageScanner::~ImageScanner() {
  if (hashing_) {
    RomHashes ignored{};
    rom_hash_end(&hashes_, &ignored);
  }
}

void ImageScanner::add(const uint8_t* data, size_t length) {
  size_ += length;
  while (length > 0) {
    if (pending_length_ > 0 || length < 4) {
      const size_t n = std::min<size_t>(4 - pending_length_, length);
      std::memcpy(pending_.data() + pending_length_, data, n);
      pending_length_ += static_cast<uint32_t>(n);
      data += n;
      length -= n;
      if (pending_length_ == 4) {
        rom_convert_order(pending_.data(), 4, order_);
        take_big(pending_.data(), 4);
        pending_length_ = 0;
      }
      continue;
    }
    const size_t whole = std::min(length & ~size_t{3}, scratch_.size());
    std::memcpy(scratch_.data(), data, whole);
    rom_convert_order(scratch_.data(), static_cast<uint32_t>(whole), order_);
    take_big(scratch_.data(), static_cast<uint32_t>(whole));
    data += whole;
    length -= whole;
  }
}

void ImageScanner::take_big(const uint8_t* data, uint32_t length) {
  rom_hash_update(&hashes_, data, length);
  if (start_.size() < kRomStartLength) {
    start_.insert(start_.end(), data, data + std::min<size_t>(length, kRomStartLength - start_.size()));
  }
}

void ImageScanner::finish(const RomCatalogue* catalogue, RomReport& report) {
  // A last piece of a word is taken as it is.
  take_big(pending_.data(), pending_length_);
  pending_length_ = 0;
  RomHashes hashes{};
  rom_hash_end(&hashes_, &hashes);
  hashing_ = false;
  rom_report_build(size_, order_, &hashes, start_.data(), static_cast<uint32_t>(start_.size()), catalogue, &report);
}

}  // namespace cartdump
