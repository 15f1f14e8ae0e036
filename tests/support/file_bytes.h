// A file's bytes, read whole in large pieces: the tests compare images of up to 64 MiB, which a
// character-by-character read makes slow in an unoptimised, sanitized build. Empty when the file
// cannot be opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace cartdump::test {

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  std::ifstream in(path, std::ios::binary);
  constexpr size_t kPiece = 1 << 20;
  while (in) {
    const size_t had = bytes.size();
    bytes.resize(had + kPiece);
    in.read(reinterpret_cast<char*>(bytes.data() + had), kPiece);
    bytes.resize(had + static_cast<size_t>(in.gcount()));
  }
  return bytes;
}

}  // namespace cartdump::test
