// The reader of files that the user or the environment names, on real files: regular files alone,
// whatever stands at the name, read up to a bound. The POSIX hosts' FIFOs and size-less system
// files are in file_io_posix_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "link/named_file.h"
#include "tests/support/scratch_test.h"

namespace cartdump {
namespace {

namespace fs = std::filesystem;

class NamedFiles : public test::ScratchTest {
 protected:
  NamedFiles() : ScratchTest("file_io_scratch") {}
};

#ifdef _WIN32
constexpr const char* kDevice = "NUL";
#else
constexpr const char* kDevice = "/dev/zero";
#endif

// Each name read whole under a bound: the text, or the reason it is refused.
TEST_F(NamedFiles, RegularFilesAloneAndNoFurtherThanTheBound) {
  std::ofstream(path("cat.ini"), std::ios::binary) << "[0123]\nGoodName=x\n";
  std::ofstream(path("empty.ini"), std::ios::binary);
  fs::create_directory(path("dir.ini"));
  // A sparse file one byte past the bound: refused by its size, before any read.
  std::ofstream(path("large.ini"), std::ios::binary);
  fs::resize_file(path("large.ini"), 64 * 1024 * 1024 + 1);
  struct Case {
    std::string name;
    uint64_t bound;
    bool read;
    std::string text_or_problem;
  };
  const Case cases[] = {
      {path("cat.ini"), 64, true, "[0123]\nGoodName=x\n"},
      {path("cat.ini"), 18, true, "[0123]\nGoodName=x\n"},  // exactly the bound
      {path("cat.ini"), 17, false, "it is larger than 17 bytes"},
      {path("empty.ini"), 64, true, ""},
      {path("dir.ini"), 64, false, "it is a directory, not a regular file"},
      {kDevice, 64, false, "it is a device, not a regular file"},
      {path("large.ini"), 64 * 1024 * 1024, false, "it is larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " under " + std::to_string(c.bound));
    std::string text = "left over";
    std::string problem;
    EXPECT_EQ(named_file_read_all(c.name, c.bound, text, problem), c.read);
    EXPECT_EQ(c.read ? text : problem, c.text_or_problem);
    if (!c.read) {
      EXPECT_EQ(text, "");
    }
  }
  std::string text;
  std::string problem;
  EXPECT_FALSE(named_file_read_all(path("missing.ini"), 64, text, problem));
  EXPECT_FALSE(problem.empty());
}

// Read in pieces, a file counts what it gave; the read that passes the bound fails.
TEST_F(NamedFiles, PiecesAreCountedAgainstTheBound) {
  std::ofstream(path("image.z64"), std::ios::binary) << std::string(10, 'x');
  NamedFile file;
  ASSERT_TRUE(named_file_open(file, path("image.z64"), 10)) << file.problem;
  EXPECT_EQ(file.size, 10u);
  uint8_t piece[4];
  EXPECT_EQ(named_file_read(file, piece, sizeof piece), 4);
  EXPECT_EQ(named_file_read(file, piece, sizeof piece), 4);
  EXPECT_EQ(named_file_read(file, piece, sizeof piece), 2);
  EXPECT_EQ(named_file_read(file, piece, sizeof piece), 0);
  EXPECT_EQ(file.taken, 10u);
  named_file_close(file);
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(named_file_read(file, piece, sizeof piece), -1) << "a closed file gives nothing";
}

}  // namespace
}  // namespace cartdump
