#include "app/dump.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/image_name.h"
#include "app/interrupt.h"
#include "app/output_file.h"
#include "app/progress.h"
#include "app/reader_lock.h"
#include "app/text.h"
#include "app/user_file.h"
#include "carts/group_10.h"
#include "link/device_state.h"
#include "link/discovery.h"
#include "link/file_io.h"
#include "link/sector.h"

namespace cartdump {
namespace {

// Bytes written between two starts of the write-back, which overlaps the flush with the reading.
constexpr uint64_t kFlushStep = 4 * kMiB;

constexpr DumpResult kSuccess = DumpResult::success;

// Text of the host's or the user's (a path, a mount point, a system's reason naming a file) as the
// console shows it.
std::string host_text(std::string_view text) { return shown_text(text, TextPolicy::utf8_printable); }

// The share of the chunks read past a candidate that, disagreeing with its rule, make them real data
// without reading any again: a dirty contact flips fewer (a mirror's chunk or the one it repeats).
constexpr struct {
  uint64_t num, den;
} kRealData{7, 8};

// One chunk's room, aligned so that a reply is read straight into it.
struct alignas(4096) Chunk {
  uint8_t bytes[kChunkLength];
};

// Asks for length bytes from address, again with a fresh command while a reply comes back short or
// its command could not be sent (a flaky cable, a device unplugged, a drive that takes no more
// writes), kReadAttempts times in all; an interruption is looked for before each ask, and each ask
// again is counted in asked_again. A failure is named in red with the address and the reason.
DumpResult read_whole_reply(uint32_t address, uint8_t* destination, uint32_t length, uint32_t& asked_again) {
  uint32_t delivered = 0;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (interrupt_requested()) return DumpResult::interrupted;
    if (attempt > 0) ++asked_again;
    delivered = n64_read(address, destination, length);
    if (delivered == length) return kSuccess;
  }
  const char* reason = file_error_text();
  if (reason[0] != '\0') {
    print_error("Can not read the cartridge at device address 0x%08X: %s.\n", address, host_text(reason).c_str());
  } else {
    print_error("Can not read the cartridge at device address 0x%08X: the device answered %u of %u bytes.\n",
                address, delivered, length);
  }
  return DumpResult::failed;
}

// The slot's preparation, sent again while its command file cannot be written, kReadAttempts
// times in all: no reply is ever read for a command that did not reach the device.
DumpResult prepare_slot() {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (interrupt_requested()) return DumpResult::interrupted;
    if (n64_init() == static_cast<int>(kSectorSize)) return kSuccess;
  }
  print_error("Can not read the cartridge at device address 0x%08X: the slot's preparation was not sent: %s.\n",
              kN64RomBase, host_text(file_error_text()).c_str());
  return DumpResult::failed;
}

// With verification the header too is read until two reads in a row agree, at most kVerifyReads
// reads in all: the answer checks compare the first chunk with it.
DumpResult read_header_until_agreed(std::array<uint8_t, kHeaderLength>& header, uint32_t& asked_again) {
  std::array<uint8_t, kHeaderLength> again{};
  for (int reads = 1; reads < kVerifyReads; ++reads) {
    if (const DumpResult result = read_whole_reply(kN64RomBase, again.data(), kHeaderLength, asked_again);
        result != kSuccess) {
      return result;
    }
    if (again == header) return kSuccess;
    header = again;
  }
  print_error("Can not read the cartridge at device address 0x%08X: its header never read the same twice in a row.\n",
              kN64RomBase);
  return DumpResult::failed;
}

// Names the output and the reason in red, and leaves no partial file behind.
void write_failed(OutputFile& file) {
  print_error("Can not write %s: %s.\n", host_text(file.path).c_str(), host_text(file.error).c_str());
  output_discard(file);
}

bool is_candidate_size(uint32_t offset) {
  const std::span<const uint32_t> candidates = size_candidates();
  return std::find(candidates.begin(), candidates.end(), offset) != candidates.end();
}

// The image of one dump, read chunk by chunk into the output, with what the dump knows of every
// chunk of the window it read (seen_), on which it decides where the image ends.
class ImageDump {
 public:
  ImageDump(const DumpRequest& request, Verification verification, RomByteOrder delivered, const uint8_t* header,
            OutputFile& file)
      : request_(request),
        verification_(verification),
        delivered_(delivered),
        written_order_(request.big_order ? RomByteOrder::big : delivered),
        header_(header),
        file_(file),
        progress_(request.extended && console_is_terminal()),
        window_(request.size),
        weighs_chunks_(request.extended || request.auto_size || verification != Verification::none),
        seen_(request.size / kChunkLength) {
    written_.reserve(request.size / kChunkLength);
    evidence_.rule = request.auto_size ? SizeRule::limit : SizeRule::asked;
    // A second pass that runs whatever proves the image scans the final bytes itself; the first
    // scans them too where they may be proven, or are final.
    const bool provable = verification == Verification::unless_proven && request.proof.any();
    if (request.scan && (verification == Verification::none || provable)) {
      scanner_ = std::make_unique<ImageScanner>(written_order_, scanned_orders());
    }
  }

  uint32_t size() const { return size_; }
  // The image as scanned so far; null without DumpRequest::scan.
  const ImageScanner* scanner() const { return scanner_.get(); }

  // Reads the image front to back into the output: the first two chunks with the answer checks,
  // then on to the size asked, or with auto_size to where the cartridge's end shows, and decides
  // the end again on all it read.
  DumpResult read_first_pass();
  // Whether a second pass is to be read: verification asked for, and (unless it is always) no proof
  // source lists the image.
  bool second_pass_needed();
  // Reads every chunk again, keeps the bytes two reads in a row agree on, and decides the end again.
  DumpResult read_second_pass();
  // Ends the progress line of a dump that stops half-way, so that what follows has a line of its own.
  void end_line();
  void tell(DumpOutcome& outcome);

 private:
  DumpResult read_chunk(uint32_t index, Chunk& chunk, ChunkSeen& seen);
  DumpResult read_until_agreed(uint32_t index, const ChunkDigest& earlier, Chunk& chunk, ChunkSeen& seen,
                               bool& agreed, int& reads);
  DumpResult append_to_image(uint32_t index, const Chunk& raw, const ChunkSeen& seen);
  DumpResult read_first_chunks();
  DumpResult look_for_end_at(uint32_t index, bool& ended);
  DumpResult probe(SizeRule rule, uint32_t candidate, bool& decided);
  DumpResult decide_end_again();
  DumpResult hold_against(SizeRule rule, uint32_t candidate, bool& holds, uint32_t& reread);
  DumpResult cut_image_at(uint32_t size);
  DumpResult verify_chunk(uint32_t index, Chunk& chunk, bool& replaced);
  DumpResult store_verified(uint32_t index, const Chunk& raw, bool replaced);
  DumpResult read_canary();
  bool is_candidate(uint32_t index) const;
  uint32_t appended() const { return static_cast<uint32_t>(written_.size()); }
  const uint8_t* in_written_order(const Chunk& raw);
  // The orders the scanner hashes the image in besides big order: the proof sources', and the
  // written order's where asked.
  uint8_t scanned_orders() const {
    return static_cast<uint8_t>(request_.proof.orders(written_order_) |
                                (request_.hash_as_written ? dat_order_bit(written_order_) : 0));
  }
  void show_progress(uint64_t done);

  const DumpRequest& request_;
  Verification verification_;
  RomByteOrder delivered_;
  RomByteOrder written_order_;
  const uint8_t* header_;
  OutputFile& file_;
  ProgressLine progress_;
  uint32_t window_;                   // bytes from the ROM window's start the dump may read
  // Whether what a chunk shows (its digest, open bus) is taken: the size's decisions, verification
  // and the canaries weigh it; the run without arguments reads each chunk once and weighs none.
  bool weighs_chunks_;
  uint32_t size_ = 0;                 // of the image: where the first pass stopped, then where it ends
  SizeEvidence evidence_;
  std::vector<ChunkSeen> seen_;       // every chunk of the window read, by index
  std::vector<ChunkDigest> written_;  // each chunk of the image as it stands in the output, as delivered
  std::unique_ptr<ImageScanner> scanner_;
  std::vector<std::pair<uint32_t, ImageScanner::Mark>> marks_;  // the scanner at each candidate passed, by index
  uint64_t flushed_ = 0;  // bytes whose write-back has been started
  Chunk first_{};         // the first chunk as read: the canaries' reference
  ChunkDigest first_digest_{};
  Chunk chunk_{};
  Chunk held_{};                // the chunk at a candidate size, held until the probe has spoken
  Chunk sample_{};              // a probe's sample, a chunk read again, a canary
  std::array<Chunk, 2> pair_{};  // the first two chunks; the pair of chunks being verified
  Chunk converted_{};           // a chunk in the written order
  uint32_t last_address_ = 0;   // of the last chunk read
  ChunkDigest last_digest_{};   // of the last chunk read
  uint32_t since_canary_ = 0;   // image chunks read since the last canary
  bool read_since_canary_ = false;
  uint32_t canaries_ = 0;
  uint32_t reread_ = 0;
  uint32_t asked_again_ = 0;  // requests asked again after a short reply
  std::vector<uint32_t> unstable_;
  ImageProof proof_;
};

// The one place where a chunk is read (an interruption is looked for before each request), and what
// it shows is taken.
DumpResult ImageDump::read_chunk(uint32_t index, Chunk& chunk, ChunkSeen& seen) {
  const uint32_t address = kN64RomBase + index * kChunkLength;
  if (const DumpResult result = read_whole_reply(address, chunk.bytes, kChunkLength, asked_again_);
      result != kSuccess) {
    return result;
  }
  seen = weighs_chunks_ ? chunk_seen(chunk.bytes, address) : ChunkSeen{.read = true};
  last_address_ = address;
  last_digest_ = seen.digest;
  read_since_canary_ = true;
  return kSuccess;
}

// Reads chunk index again until two reads in a row agree, the read whose digest is earlier counting
// as the first, at most kVerifyReads reads in all. chunk and seen end with the last read; reads
// counts the reads made.
DumpResult ImageDump::read_until_agreed(uint32_t index, const ChunkDigest& earlier, Chunk& chunk, ChunkSeen& seen,
                                        bool& agreed, int& reads) {
  ChunkDigest previous = earlier;
  agreed = false;
  for (reads = 1; reads < kVerifyReads; ++reads) {
    if (const DumpResult result = read_chunk(index, chunk, seen); result != kSuccess) return result;
    if (seen.digest == previous) {
      agreed = true;
      return kSuccess;
    }
    previous = seen.digest;
  }
  --reads;
  return kSuccess;
}

const uint8_t* ImageDump::in_written_order(const Chunk& raw) {
  if (!request_.big_order) return raw.bytes;
  converted_ = raw;
  rom_convert_order(converted_.bytes, kChunkLength, delivered_);
  return converted_.bytes;
}

void ImageDump::show_progress(uint64_t done) {
  if (request_.extended) {
    progress_.advance(done);
  } else {
    print_plain("%d/%d\r", static_cast<int>(done), static_cast<int>(request_.size));
  }
}

bool ImageDump::is_candidate(uint32_t index) const {
  const uint32_t offset = index * kChunkLength;
  return request_.auto_size && offset < window_ && is_candidate_size(offset);
}

// The next chunk of the image: written, scanned, and shown as progress; at the start its bytes are
// kept as the canaries' reference.
DumpResult ImageDump::append_to_image(uint32_t index, const Chunk& raw, const ChunkSeen& seen) {
  if (index == 0) {
    first_ = raw;
    first_digest_ = seen.digest;
  }
  seen_[index] = seen;
  written_.push_back(seen.digest);
  const uint8_t* bytes = in_written_order(raw);
  if (!output_write(file_, bytes, kChunkLength)) {
    write_failed(file_);
    return DumpResult::failed;
  }
  if (scanner_) scanner_->add(bytes, kChunkLength);
  if (file_.written - flushed_ >= kFlushStep) {
    output_start_flush(file_, flushed_, file_.written - flushed_);
    flushed_ = file_.written;
  }
  ++since_canary_;
  show_progress(uint64_t{appended()} * kChunkLength);
  return kSuccess;
}

DumpResult ImageDump::read_first_chunks() {
  std::string seen_wrong;
  std::array<ChunkSeen, 2> seen{};
  // A device that fails the checks is asked once more, with fresh commands.
  for (int ask = 0; ask < 2; ++ask) {
    for (uint32_t k = 0; k < 2; ++k) {
      if (const DumpResult result = read_chunk(k, pair_[k], seen[k]); result != kSuccess) return result;
    }
    seen_wrong = answer_problem(header_, kHeaderLength, pair_[0].bytes, pair_[1].bytes, kChunkLength, kN64RomBase);
    if (seen_wrong.empty()) {
      const DumpResult result = append_to_image(0, pair_[0], seen[0]);
      return result != kSuccess ? result : append_to_image(1, pair_[1], seen[1]);
    }
  }
  print_error(
      "The device does not answer the addresses asked: %s.\n"
      "Run n64dump --devices to see which drive was taken for the reader, and remove copies of the reader's "
      "files from other drives.\n",
      seen_wrong.c_str());
  return DumpResult::failed;
}

// Reads the probe's samples past a candidate for rule, those not read before, and stops at the
// first that does not agree; decided when every chunk read past the candidate agrees.
DumpResult ImageDump::probe(SizeRule rule, uint32_t candidate, bool& decided) {
  decided = false;
  for (const uint32_t index : probe_samples(rule, candidate, window_, seen_)) {
    if (seen_[index].read) continue;
    ChunkSeen seen;
    if (const DumpResult result = read_chunk(index, sample_, seen); result != kSuccess) return result;
    seen_[index] = seen;
    ++evidence_.extra_reads;
    if (!agrees_with(rule, candidate, seen_, index)) return kSuccess;
  }
  const RuleCheck check = check_rule(rule, candidate, seen_);
  decided = check.disagreeing.empty();
  if (decided) {
    evidence_.rule = rule;
    evidence_.compared = check.compared;
    evidence_.sampled = true;
    evidence_.reread = 0;
  }
  return kSuccess;
}

// At a candidate size: the chunk there is held; where it repeats the image's start or is open bus,
// the probe reads on past it, and the candidate is the end when every sample agrees. Otherwise the
// held chunk is the image's next.
DumpResult ImageDump::look_for_end_at(uint32_t index, bool& ended) {
  ended = false;
  const uint32_t candidate = index * kChunkLength;
  if (scanner_) marks_.emplace_back(index, scanner_->mark());
  ChunkSeen seen;
  if (const DumpResult result = read_chunk(index, held_, seen); result != kSuccess) return result;
  seen_[index] = seen;
  for (const SizeRule rule : {SizeRule::mirror, SizeRule::open_bus}) {
    if (!agrees_with(rule, candidate, seen_, index)) continue;
    if (const DumpResult result = probe(rule, candidate, ended); result != kSuccess) return result;
    if (ended) {
      ++evidence_.extra_reads;  // the held chunk is not the image's
      return kSuccess;
    }
  }
  return append_to_image(index, held_, seen);
}

DumpResult ImageDump::read_first_pass() {
  if (request_.extended) progress_.begin("", window_, request_.auto_size);
  if (const DumpResult result = read_first_chunks(); result != kSuccess) return result;
  const uint32_t end = window_ / kChunkLength;
  bool ended = false;
  while (!ended && appended() < end) {
    const uint32_t index = appended();
    if (is_candidate(index)) {
      if (const DumpResult result = look_for_end_at(index, ended); result != kSuccess) return result;
    } else {
      ChunkSeen seen;
      if (const DumpResult result = read_chunk(index, chunk_, seen); result != kSuccess) return result;
      if (const DumpResult result = append_to_image(index, chunk_, seen); result != kSuccess) return result;
    }
    // At a candidate the canary waits for the probe, and a pass's last one is read at its end.
    const uint32_t next = appended();
    if (request_.extended && !ended && since_canary_ >= kCanaryEvery && next < end && !is_candidate(next)) {
      if (const DumpResult result = read_canary(); result != kSuccess) return result;
    }
  }
  size_ = appended() * kChunkLength;
  if (request_.auto_size) {
    if (const DumpResult result = decide_end_again(); result != kSuccess) return result;
  }
  if (request_.extended && read_since_canary_) {
    if (const DumpResult result = read_canary(); result != kSuccess) return result;
  }
  if (request_.extended) {
    progress_.set_total(size_, false);
    progress_.end();
  } else {
    print_plain("\n");
  }
  return kSuccess;
}

// Whether every chunk read at or past a candidate agrees with rule. Those that do not are read again
// in turn until two reads in a row agree (for a mirror also the chunk it should repeat), so that a
// transient fault, or a dirty contact, cannot keep the image long; the first that still disagrees
// decides, which for real data is the first one read again. Where nearly all disagree (more than
// kRealData of them) the data is taken for real without a read.
DumpResult ImageDump::hold_against(SizeRule rule, uint32_t candidate, bool& holds, uint32_t& reread) {
  holds = false;
  reread = 0;
  const RuleCheck check = check_rule(rule, candidate, seen_);
  if (check.compared == 0 || check.disagreeing.size() * kRealData.den > check.compared * kRealData.num) {
    return kSuccess;
  }
  for (const uint32_t index : check.disagreeing) {
    std::array<uint32_t, 2> rereads = {index, index % (candidate / kChunkLength)};
    const size_t count = rule == SizeRule::mirror ? 2 : 1;
    for (size_t k = 0; k < count && !agrees_with(rule, candidate, seen_, index); ++k) {
      bool agreed = false;
      int reads = 0;
      ChunkSeen seen;
      const DumpResult result = read_until_agreed(rereads[k], seen_[rereads[k]].digest, sample_, seen, agreed, reads);
      if (result != kSuccess) return result;
      evidence_.extra_reads += static_cast<uint32_t>(reads);
      seen_[rereads[k]] = seen;
    }
    if (!agrees_with(rule, candidate, seen_, index)) return kSuccess;
    ++reread;
  }
  holds = true;
  return kSuccess;
}

// Having read past candidates, decides the end again on every chunk read: the image ends at the
// smallest candidate past which they all agree with a mirror or open bus. The end where the dump
// stopped must still hold (after a second pass, on its reads).
DumpResult ImageDump::decide_end_again() {
  for (const uint32_t candidate : size_candidates()) {
    if (candidate >= size_) break;
    for (const SizeRule rule : {SizeRule::mirror, SizeRule::open_bus}) {
      bool holds = false;
      uint32_t reread = 0;
      if (const DumpResult result = hold_against(rule, candidate, holds, reread); result != kSuccess) return result;
      if (!holds) continue;
      evidence_.rule = rule;
      evidence_.compared = check_rule(rule, candidate, seen_).compared;
      evidence_.sampled = false;
      evidence_.reread = reread;
      return cut_image_at(candidate);
    }
  }
  if (evidence_.rule == SizeRule::mirror || evidence_.rule == SizeRule::open_bus) {
    bool holds = false;
    uint32_t reread = 0;
    if (const DumpResult result = hold_against(evidence_.rule, size_, holds, reread); result != kSuccess) return result;
    if (!holds) {
      print_error("Can not decide the cartridge's size: what follows %u MiB, read again, no longer shows its end.\n",
                  static_cast<unsigned>(size_ / kMiB));
      return DumpResult::failed;
    }
    evidence_.reread += reread;
  }
  return kSuccess;
}

// The image ends at size: the partial file is cut there, and the scanner goes back to its mark.
DumpResult ImageDump::cut_image_at(uint32_t size) {
  if (!output_truncate(file_, size)) {
    write_failed(file_);
    return DumpResult::failed;
  }
  flushed_ = std::min<uint64_t>(flushed_, size);
  written_.resize(size / kChunkLength);
  size_ = size;
  if (scanner_) {
    // A mark is taken at every candidate the dump passes, and the image is only ever cut at one.
    const auto mark = std::find_if(marks_.begin(), marks_.end(),
                                   [&](const auto& entry) { return entry.first == size / kChunkLength; });
    if (mark == marks_.end()) {
      print_error("Can not cut the image at %u MiB: its hashes were not kept there.\n", static_cast<unsigned>(size / kMiB));
      return DumpResult::failed;
    }
    scanner_->cut_to(std::move(mark->second));
    marks_.erase(mark, marks_.end());
  }
  return kSuccess;
}

// Reads a chunk of the image again until it agrees with the read before (the first pass's counting
// as the first read), at most kVerifyReads reads in all; replaced tells whether its bytes differ
// from those in the output.
DumpResult ImageDump::verify_chunk(uint32_t index, Chunk& chunk, bool& replaced) {
  bool agreed = false;
  int reads = 0;
  ChunkSeen seen;
  if (const DumpResult result = read_until_agreed(index, written_[index], chunk, seen, agreed, reads);
      result != kSuccess) {
    return result;
  }
  if (reads > 1) ++reread_;
  if (!agreed) unstable_.push_back(kN64RomBase + index * kChunkLength);
  replaced = seen.digest != written_[index];
  seen_[index] = seen;
  return kSuccess;
}

// A verified chunk in its place: written again where its bytes changed, and scanned in order.
DumpResult ImageDump::store_verified(uint32_t index, const Chunk& raw, bool replaced) {
  const uint8_t* bytes = in_written_order(raw);
  if (replaced) {
    if (!output_write_at(file_, uint64_t{index} * kChunkLength, bytes, kChunkLength)) {
      write_failed(file_);
      return DumpResult::failed;
    }
    written_[index] = seen_[index].digest;
    if (index == 0) {
      first_ = raw;
      first_digest_ = seen_[index].digest;
    }
  }
  if (scanner_) scanner_->add(bytes, kChunkLength);
  return kSuccess;
}

bool ImageDump::second_pass_needed() {
  if (verification_ == Verification::none) return false;
  if (verification_ == Verification::unless_proven && request_.proof.any() && scanner_) {
    proof_ = prove_image(request_.proof, scanner_->image_hashes(), size_);
  }
  return !proof_.proven();
}

DumpResult ImageDump::read_second_pass() {
  const uint32_t chunks = size_ / kChunkLength;
  if (request_.scan) scanner_ = std::make_unique<ImageScanner>(written_order_, scanned_orders());
  marks_.clear();
  progress_.begin("verifying", size_, false);
  // Pair by pair, the second chunk first: then no chunk follows the request it followed in the first
  // pass, and a reply that a stale cache kept from the request before cannot repeat that pass's.
  for (uint32_t first = 0; first < chunks; first += 2) {
    const uint32_t count = std::min<uint32_t>(2, chunks - first);
    if (scanner_ && is_candidate(first)) marks_.emplace_back(first, scanner_->mark());
    std::array<bool, 2> replaced{};
    for (uint32_t k = count; k-- > 0;) {
      if (const DumpResult result = verify_chunk(first + k, pair_[k], replaced[k]); result != kSuccess) return result;
    }
    for (uint32_t k = 0; k < count; ++k) {
      if (const DumpResult result = store_verified(first + k, pair_[k], replaced[k]); result != kSuccess) {
        return result;
      }
    }
    since_canary_ += count;
    if (request_.extended && since_canary_ >= kCanaryEvery && first + count < chunks) {
      if (const DumpResult result = read_canary(); result != kSuccess) return result;
    }
    progress_.advance(uint64_t{first + count} * kChunkLength);
  }
  if (request_.auto_size) {
    if (const DumpResult result = decide_end_again(); result != kSuccess) return result;
  }
  if (request_.extended && read_since_canary_) {
    if (const DumpResult result = read_canary(); result != kSuccess) return result;
  }
  progress_.set_total(size_, false);
  progress_.end();
  return kSuccess;
}

// Reads the first chunk again: a device that still answers the addresses asked gives it as first
// read, but for the few bits a dirty contact flips. It is read after a request whose reply differs
// from it (the second chunk, which differs by the answer checks, where the last read repeated the
// first), so that a device one request late cannot pass.
//
// Where the host's cache may answer for the device, a reply may be an earlier one: the canary is
// then asked again, after the second chunk each time and a wait that doubles from 4 ms, at most
// kVerifyReads times. A device one request late gives the second chunk every time, so it still
// cannot pass; a cache that keeps one reply gives it to both requests, and is named. On every ask
// the request before the first chunk's must have been answered with other bytes than the first
// chunk (the answer checks made sure the first two chunks differ): a cache that keeps the first
// chunk's own reply would otherwise pass.
DumpResult ImageDump::read_canary() {
  const uint32_t after = last_address_;
  const bool cached = file_cached_fallback() != 0;
  const int asks = cached ? kVerifyReads : 1;
  ChunkSeen seen;
  bool same_reply_twice = false;
  bool as_first = false;  // the first chunk's last read came back as first read
  for (int ask = 0; ask < asks; ++ask) {
    same_reply_twice = false;
    if (ask > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2 << ask));
    if (ask > 0 || last_digest_ == first_digest_) {
      if (const DumpResult result = read_chunk(1, sample_, seen); result != kSuccess) return result;
    }
    const ChunkDigest second = last_digest_;
    if (const DumpResult result = read_chunk(0, sample_, seen); result != kSuccess) return result;
    // The chunk asked before must have come back as other bytes than the first: a cache that holds
    // a reply of the first chunk gives it to both requests, and proves nothing.
    const bool second_answered = second != first_digest_;
    as_first = bits_differing(sample_.bytes, first_.bytes, kChunkLength) <= kCanarySlackBits;
    if (second_answered && as_first) {
      ++canaries_;
      since_canary_ = 0;
      read_since_canary_ = false;
      return kSuccess;
    }
    same_reply_twice = ask > 0 && seen.digest == second;
  }
  // What went wrong: a dead device answers zeros; one that answers late gives the chunk itself when
  // asked for it again at once (its header, that is: what such a device gave as the first chunk
  // was another reply but for the header, by the answer checks); a cache that holds one reply gives
  // it to two requests in a row; anything else is another program's reply or a device gone astray.
  const bool zeros = std::all_of(sample_.bytes, sample_.bytes + kChunkLength, [](uint8_t b) { return b == 0; });
  const char* how = "as zeros";
  if (!zeros && cached && same_reply_twice) {
    how = as_first ? "as itself, and so did the second chunk asked just before it, every time it was asked: the "
                     "host's cache answers for the device (is another program reading the drive?)"
                   : "as other bytes, the reply to the request before it, every time it was asked: the host's "
                     "cache answers for the device (is another program reading the drive?)";
  } else if (!zeros) {
    if (const DumpResult result = read_chunk(0, sample_, seen); result != kSuccess) return result;
    how = bits_differing(sample_.bytes, header_, kHeaderLength) <= kCanarySlackBits
              ? "as other bytes, and as its own when asked again at once: the device answers late"
              : "as other bytes: the device has stopped, or another program is using the reader";
  }
  print_error("The device stopped answering the addresses asked: the chunk at 0x%08X, read again after the one "
              "at 0x%08X, came back %s.\n",
              kN64RomBase, after, how);
  return DumpResult::failed;
}

void ImageDump::end_line() {
  if (request_.extended) {
    progress_.end();
  } else if (!written_.empty()) {
    print_plain("\n");  // the progress text stays as it was
  }
}

void ImageDump::tell(DumpOutcome& outcome) {
  outcome.size = size_;
  outcome.written_order = written_order_;
  outcome.scanner = std::move(scanner_);
  outcome.size_evidence = evidence_;
  outcome.canaries = canaries_;
  outcome.proof = proof_;
  outcome.verified = proof_.proven()                          ? Verified::proven
                     : verification_ == Verification::none ? Verified::not_verified
                                                            : Verified::read_twice;
  outcome.reread_chunks = reread_;
  outcome.asked_again += asked_again_;
  outcome.unstable = std::move(unstable_);
}

// Finds the reader, takes its lock before anything is sent to it, then asks it who it is.
DumpResult open_reader() {
  if (!locate_device()) {
    print_error("Open device error.\n");
    return DumpResult::failed;
  }
  const std::string reader = located_device_path();
  std::string error;
  switch (reader_lock_take(reader, error)) {
    case ReaderLock::taken:
      break;
    case ReaderLock::busy:
      print_error("The reader at %s is in use by another n64dump run.\n", host_text(reader).c_str());
      return DumpResult::failed;
    case ReaderLock::failed:
      print_error("Can not lock the reader at %s: %s.\n", host_text(reader).c_str(), host_text(error).c_str());
      return DumpResult::failed;
  }
  identify_device();
  return kSuccess;
}

// The image read into the partial file and, when complete, renamed to its name.
DumpResult read_image(const DumpRequest& request, Verification verification, RomByteOrder delivered,
                      const uint8_t* header, DumpOutcome& outcome) {
  OutputFile file;
  // With auto_size the default name, which tells the size, is known only at the end: the partial
  // file is named after the window, and only the final name is checked, before the rename. In a
  // folder the image takes the name it is known by, which is known at the end too.
  const bool in_folder = !request.folder.empty();
  const std::string default_name = default_dump_name(request.size, request.big_order);
  const bool name_known = !in_folder && (!request.output.empty() || !request.auto_size);
  if (!output_create(file, in_folder                ? path_in_folder(request.folder, default_name)
                           : request.output.empty() ? default_name
                                                    : request.output,
                     name_known)) {
    write_failed(file);
    return DumpResult::failed;
  }
  ImageDump dump(request, verification, delivered, header, file);
  DumpResult result = dump.read_first_pass();
  if (result == kSuccess && dump.second_pass_needed()) result = dump.read_second_pass();
  if (result != kSuccess) {
    if (result == DumpResult::interrupted) dump.end_line();
    output_discard(file);
    return result;
  }
  file.path = request.output.empty() ? default_dump_name(dump.size(), request.big_order) : request.output;
  // In a folder the image takes the name it is known by, and never the place of another file.
  std::string wanted;
  if (in_folder) {
    const RomByteOrder written = request.big_order ? RomByteOrder::big : delivered;
    const ImageNames names = dump.scanner() != nullptr ? image_names(request.proof, *dump.scanner()) : ImageNames{};
    wanted = path_in_folder(request.folder, image_file_name(names, dump.size(), written));
    file.path = wanted;
  }
  if (!output_finish(file)) {
    write_failed(file);
    return DumpResult::failed;
  }
  // A signal that came during the final flush: the image is not put in place.
  if (interrupt_requested()) {
    output_discard(file);
    return DumpResult::interrupted;
  }
  if (!(in_folder ? output_place_new(file) : output_place(file))) {
    if (!file.kept_as.empty()) {
      // What stands at the name is never replaced, and the image is not lost.
      print_error("Can not write %s: %s; the image is kept as %s.\n", host_text(file.path).c_str(),
                  host_text(file.error).c_str(), host_text(file.kept_as).c_str());
      return DumpResult::failed;
    }
    write_failed(file);
    return DumpResult::failed;
  }
  if (in_folder && file.path != wanted) outcome.output_taken = wanted;
  print_notice("Write rom to file %s(%dbytes).", host_text(file.path).c_str(), static_cast<int>(dump.size()));
  outcome.output = file.path;
  dump.tell(outcome);
  return kSuccess;
}

}  // namespace

bool is_n64_header(const uint8_t* image) { return rom_byte_order_of(image, 1) != RomByteOrder::unknown; }

std::string default_dump_name(uint32_t size, bool big_order) {
  return "Dump" + std::to_string(size / kMiB) + (big_order ? "M.z64" : "M.n64");
}

DumpResult dump_cartridge(const DumpRequest& request, DumpOutcome& outcome) {
  // From here an interruption is recorded, and the dump stops at the next look. Until the partial
  // file exists there is nothing to clean up: a look before each step.
  interrupt_install();
  if (const DumpResult result = open_reader(); result != kSuccess) return result;
  if (interrupt_requested()) return DumpResult::interrupted;
  print_notice("Device: %s\n", shown_text(field_text(device_state.device_name), TextPolicy::ascii_only).c_str());

  // A drive that refuses unbuffered reads (discovery has read from it) may let the host's cache
  // answer for the device: an extended run then verifies, whatever it was asked.
  const bool cached = file_cached_fallback() != 0;
  Verification verification = request.verification;
  if (cached && request.extended && verification == Verification::none) verification = Verification::unless_proven;
  if (const DumpResult result = prepare_slot(); result != kSuccess) return result;
  std::array<uint8_t, kHeaderLength> header{};
  uint32_t asked_again = 0;
  if (const DumpResult result = read_whole_reply(kN64RomBase, header.data(), kHeaderLength, asked_again);
      result != kSuccess) {
    return result;
  }
  if (verification != Verification::none) {
    if (const DumpResult result = read_header_until_agreed(header, asked_again); result != kSuccess) return result;
  }
  print_plain("%.2X%.2X%.2X%.2X\n", header[0], header[1], header[2], header[3]);
  if (!is_n64_header(header.data())) {
    print_error("Can not find n64 data header.\n");
    return DumpResult::failed;
  }
  if (cached) {
    print_notice(request.extended ? "The drive refuses unbuffered reads: replies may come from the host's cache, "
                                    "so the image is verified, also with --no-verify.\n"
                                  : "The drive refuses unbuffered reads: replies may come from the host's cache. "
                                    "n64dump --verify reads every chunk twice and compares them.\n");
  }
  if (interrupt_requested()) return DumpResult::interrupted;

  print_notice("Start dump....\n");
  outcome.asked_again = asked_again;
  return read_image(request, verification, rom_byte_order_of(header.data(), kHeaderLength), header.data(), outcome);
}

int dump_n64_rom() {
  DumpOutcome outcome;
  switch (dump_cartridge(DumpRequest{.output = kOutputFile}, outcome)) {
    case DumpResult::success:
      return 0;
    case DumpResult::interrupted:
      return interrupt_finish();
    case DumpResult::failed:
      break;
  }
  return wait_key_after_failure();
}

}  // namespace cartdump
