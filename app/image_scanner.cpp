/*
 * Gathers a streamed image's size, hashes and start. add collects bytes into whole 32-bit words,
 * rearranges them from the image's order into big order and hands them to take_big. take_big feeds
 * the big-order hash, rehashes the words in each extra order set in orders_, and keeps the first
 * kRomStartLength bytes. mark copies the running hash states and the unfinished word so that
 * cut_to can return to that length later. finish takes the leftover bytes unrearranged, ends the
 * states and builds the report, while hashing_ tells cut_to and the destructor whether the live
 * states still need ending.
 */
#include "app/image_scanner.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace cartdump {
namespace {

constexpr size_t kScratchSize = 64 * 1024;
constexpr uint32_t kOrders = 4;

// True when the bit that dat_order_bit gives for order is set in orders.
bool has(uint8_t orders, uint32_t order) { return (orders & dat_order_bit(static_cast<RomByteOrder>(order))) != 0; }

// Ends a hash state only to release it; its result is thrown away.
void end_quietly(RomHashState& state) {
  RomHashes ignored{};
  rom_hash_end(&state, &ignored);
}

}  // namespace

// Starts from a default Mark, whose held_ is false, so the assignment releases nothing before
// taking the copies of other.
ImageScanner::Mark::Mark(Mark&& other) noexcept { *this = std::move(other); }

// The copies are ended by whichever Mark has held_ set; exchanging it leaves the source with
// false, so the same copies are never ended twice.
ImageScanner::Mark& ImageScanner::Mark::operator=(Mark&& other) noexcept {
  if (this != &other) {
    release();
    hashes_ = other.hashes_;
    others_ = other.others_;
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
    end_quietly(hashes_);
    // A state never begun ends as a no-op.
    for (RomHashState& other : others_) end_quietly(other);
    held_ = false;
  }
}

// Only the orders set in orders_ are copied; the other slots of others_ stay default-constructed.
ImageScanner::Mark ImageScanner::mark() const {
  Mark mark;
  rom_hash_copy(&hashes_, &mark.hashes_);
  for (uint32_t o = 0; o < kOrders; ++o) {
    if (has(orders_, o)) rom_hash_copy(&others_[o], &mark.others_[o]);
  }
  mark.held_ = true;
  mark.size_ = size_;
  mark.pending_ = pending_;
  mark.pending_length_ = pending_length_;
  return mark;
}

// The live states are ended before they are replaced, and the mark's held_ is taken over, so the
// mark's destructor leaves alone the states the scanner now owns.
void ImageScanner::cut_to(Mark&& mark) {
  if (hashing_) {
    end_quietly(hashes_);
    for (RomHashState& other : others_) end_quietly(other);
  }
  hashes_ = mark.hashes_;
  others_ = mark.others_;
  hashing_ = std::exchange(mark.held_, false);
  size_ = mark.size_;
  pending_ = mark.pending_;
  pending_length_ = mark.pending_length_;
  // The start holds the first bytes in big order; those past the mark go with the rest.
  const uint64_t whole = size_ - pending_length_;
  if (start_.size() > whole) start_.resize(whole);
}

// The hashes of a running state, which goes on as it was; a last piece of a word is taken as it is,
// as finish does.
static RomHashes hashes_of(const RomHashState& state, const uint8_t* pending, uint32_t pending_length) {
  // Works on a copy so that the running state is not ended; the pending bytes go in as they are,
  // not rearranged.
  RomHashState copy{};
  rom_hash_copy(&state, &copy);
  rom_hash_update(&copy, pending, pending_length);
  RomHashes hashes{};
  rom_hash_end(&copy, &hashes);
  return hashes;
}

RomHashes ImageScanner::hashes() const { return hashes_of(hashes_, pending_.data(), pending_length_); }

// The big bit is always set in orders, since the big-order hash is always taken, though orders_
// never holds that bit.
DatImage ImageScanner::image_hashes() const {
  DatImage image;
  image.size = size_;
  image.written = order_;
  image.orders = static_cast<uint8_t>(orders_ | dat_order_bit(RomByteOrder::big));
  image.hashes[static_cast<size_t>(RomByteOrder::big)] = hashes();
  for (uint32_t o = 0; o < kOrders; ++o) {
    if (has(orders_, o)) image.hashes[o] = hashes_of(others_[o], pending_.data(), pending_length_);
  }
  return image;
}

// orders loses the big bit and every bit above the low four, so big order is hashed only once,
// through hashes_; other_ is allocated only when some extra order needs rearranging.
ImageScanner::ImageScanner(RomByteOrder order, uint8_t orders)
    : order_(order),
      orders_(static_cast<uint8_t>(orders & ~dat_order_bit(RomByteOrder::big) & 0x0F)),
      scratch_(kScratchSize) {
  rom_hash_begin(&hashes_);
  for (uint32_t o = 0; o < kOrders; ++o) {
    if (has(orders_, o)) rom_hash_begin(&others_[o]);
  }
  // One scratch_ load is the most that take_big is ever given at a time, so other_ needs no more
  // room.
  if (orders_ != 0) other_.resize(kScratchSize);
  hashing_ = true;
}

ImageScanner::~ImageScanner() {
  if (hashing_) {
    end_quietly(hashes_);
    for (RomHashState& other : others_) end_quietly(other);
  }
}

void ImageScanner::add(const uint8_t* data, size_t length) {
  // size_ counts every byte handed over, including those still waiting in pending_.
  size_ += length;
  while (length > 0) {
    // While a word is unfinished, or fewer than 4 bytes remain, bytes go through pending_. With 3
    // bytes pending and 6 added, one byte completes the word, the next 4 go through scratch_, and
    // the last one waits in pending_.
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
    // Whole words only, at most one scratch_ load at a time; they are copied because
    // rom_convert_order rearranges in place and data is const.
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
  for (uint32_t o = 0; o < kOrders; ++o) {
    if (!has(orders_, o)) continue;
    // Each rearrangement undoes itself: big order rearranged into o is the image in order o.
    std::memcpy(other_.data(), data, length);
    rom_convert_order(other_.data(), length, static_cast<RomByteOrder>(o));
    rom_hash_update(&others_[o], other_.data(), length);
  }
  // Bytes are appended until kRomStartLength of them are kept; later calls add nothing.
  if (start_.size() < kRomStartLength) {
    start_.insert(start_.end(), data, data + std::min<size_t>(length, kRomStartLength - start_.size()));
  }
}

void ImageScanner::finish(const RomCatalogue* catalogue, RomReport& report, DatImage* image) {
  // A last piece of a word is taken as it is.
  take_big(pending_.data(), pending_length_);
  pending_length_ = 0;
  RomHashes hashes{};
  // The big state is ended only after take_big has given it the leftover bytes, so they count in
  // every hash and in the start.
  rom_hash_end(&hashes_, &hashes);
  if (image != nullptr) {
    *image = DatImage{};
    image->size = size_;
    image->written = order_;
    image->orders = static_cast<uint8_t>(orders_ | dat_order_bit(RomByteOrder::big));
    image->hashes[static_cast<size_t>(RomByteOrder::big)] = hashes;
  }
  for (uint32_t o = 0; o < kOrders; ++o) {
    if (!has(orders_, o)) continue;
    RomHashes other{};
    rom_hash_end(&others_[o], &other);
    if (image != nullptr) image->hashes[o] = other;
  }
  // Cleared so that neither the destructor nor cut_to ends the states a second time.
  hashing_ = false;
  // The report gets the raw size_, the order the image came in, the big-order hashes and the kept
  // start.
  rom_report_build(size_, order_, &hashes, start_.data(), static_cast<uint32_t>(start_.size()), catalogue, &report);
}

}  // namespace cartdump
