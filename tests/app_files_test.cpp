// The tool's own files on the host's file system: the output image's partial file and the reader's
// lock, on every platform (app_tests runs under Wine too).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/output_file.h"
#include "app/reader_lock.h"
#include "tests/support/scratch_test.h"

namespace cartdump {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public test::ScratchTest {
 protected:
  OutputFileTest() : ScratchTest("app_files_scratch") {}
  void SetUp() override {
    ScratchTest::SetUp();
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override {
    output_discard(file_);
    ScratchTest::TearDown();
  }

  std::string text_of(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write_text(const fs::path& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  bool write(const std::string& text) {
    return output_write(file_, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  }
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  OutputFile file_;
};

// -o DIR/FILE: the partial file is new, beside FILE, named after it; the commit renames it over FILE.
TEST_F(OutputFileTest, ThePartialFileIsNewAndBesideTheOutput) {
  const fs::path output = dir_ / "out" / "Dump16M.n64";
  write_text(output, "earlier");
  ASSERT_TRUE(output_create(file_, output.string())) << file_.error;
  const fs::path partial = file_.partial;
  EXPECT_EQ(partial.parent_path(), output.parent_path());
  const std::string name = partial.filename().string();
  ASSERT_EQ(name.size(), std::string("Dump16M.n64.XXXXXX.part").size()) << name;
  EXPECT_TRUE(name.starts_with("Dump16M.n64.") && name.ends_with(".part")) << name;
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(text_of(output), "earlier") << "the output is touched only at the commit";

  ASSERT_TRUE(write("new image"));
  ASSERT_TRUE(output_commit(file_)) << file_.error;
  EXPECT_EQ(text_of(output), "new image");
  EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"Dump16M.n64"});
}

// Each partial file has a name of its own; a leftover at any name is never opened nor removed.
TEST_F(OutputFileTest, ALeftoverIsLeftAlone) {
  const fs::path output = dir_ / "out" / "Dump16M.n64";
  write_text(dir_ / "out" / "Dump16M.n64.part", "leftover");
  OutputFile other;
  ASSERT_TRUE(output_create(file_, output.string())) << file_.error;
  ASSERT_TRUE(output_create(other, output.string())) << other.error;
  EXPECT_NE(file_.partial, other.partial);
  output_discard(other);
  ASSERT_TRUE(write("image"));
  ASSERT_TRUE(output_commit(file_)) << file_.error;
  EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"Dump16M.n64", "Dump16M.n64.part"}));
  EXPECT_EQ(text_of(dir_ / "out" / "Dump16M.n64.part"), "leftover");
}

// The output's name may be decided late, in the same directory: the commit renames to it.
TEST_F(OutputFileTest, TheCommitRenamesToThePathSetLast) {
  ASSERT_TRUE(output_create(file_, (dir_ / "out" / "Dump64M.n64").string())) << file_.error;
  ASSERT_TRUE(write("image"));
  file_.path = (dir_ / "out" / "Dump16M.n64").string();
  ASSERT_TRUE(output_commit(file_)) << file_.error;
  EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"Dump16M.n64"});
}

TEST_F(OutputFileTest, DiscardRemovesThePartialFileAndKeepsTheEarlierOutput) {
  const fs::path output = dir_ / "out" / "Dump16M.n64";
  write_text(output, "earlier");
  ASSERT_TRUE(output_create(file_, output.string())) << file_.error;
  ASSERT_TRUE(write("half an image"));
  output_discard(file_);
  EXPECT_EQ(file_.partial, "");
  EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"Dump16M.n64"});
  EXPECT_EQ(text_of(output), "earlier");
}

uint64_t size_on_disk(const std::string& partial) { return fs::file_size(partial); }

// The image reaches the partial file in writes of kOutputBufferSize bytes, however small the pieces
// it arrives in: after each piece the file holds the whole buffers taken so far and no more.
TEST_F(OutputFileTest, PiecesAreWrittenAWholeBufferAtATime) {
  ASSERT_TRUE(output_create(file_, (dir_ / "out" / "Dump16M.n64").string())) << file_.error;
  std::vector<uint8_t> chunk(8192);
  std::string image;
  for (uint32_t k = 0; k < 2 * kOutputBufferSize / chunk.size() + 3; ++k) {
    std::fill(chunk.begin(), chunk.end(), static_cast<uint8_t>(k));
    ASSERT_TRUE(output_write(file_, chunk.data(), static_cast<uint32_t>(chunk.size()))) << file_.error;
    image.append(chunk.begin(), chunk.end());
    EXPECT_EQ(file_.written, image.size());
    EXPECT_EQ(size_on_disk(file_.partial), image.size() / kOutputBufferSize * kOutputBufferSize) << "piece " << k;
  }
  ASSERT_TRUE(output_commit(file_)) << file_.error;
  EXPECT_TRUE(text_of(dir_ / "out" / "Dump16M.n64") == image);
}

// Every call that works on the file's bytes writes the buffer first: a replacement of bytes still
// buffered (or half on the disk, half buffered), the start of the write-back, a cut of the image,
// the commit. Pieces
// longer than the buffer are written as they are, after what the buffer held.
TEST_F(OutputFileTest, EveryCallSeesTheBufferedBytes) {
  enum class Op : uint8_t { write, write_at, start_flush, truncate };
  struct Step {
    Op op;
    uint32_t length = 0;
    uint64_t offset = 0;  // write_at; truncate: the length kept
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const uint32_t full = kOutputBufferSize;
  const Case cases[] = {
      {"a replacement within the buffer", {{Op::write, 100}, {Op::write_at, 5, 10}, {Op::write, 7}}},
      {"a replacement across the buffer's edge",
       {{Op::write, full - 8}, {Op::write, 8}, {Op::write, 40}, {Op::write_at, 16, full - 8}}},
      {"a piece longer than the buffer after buffered bytes",
       {{Op::write, 3 * 8192}, {Op::write, 2 * full + 5}, {Op::write, 1}, {Op::write_at, 2, 3 * 8192 + 2 * full + 4}}},
      {"the write-back started with bytes buffered", {{Op::write, 8192}, {Op::start_flush}, {Op::write, 8192}}},
      {"the commit with bytes buffered", {{Op::write, full + 1}, {Op::write, 1}}},
      {"a cut within the buffered bytes, then more",
       {{Op::write, full}, {Op::write, 3 * 8192}, {Op::truncate, 0, full + 8192}, {Op::write, 8192}}},
      {"a cut below what reached the disk", {{Op::write, full}, {Op::write, 100}, {Op::truncate, 0, full - 8192}, {Op::write, 5}}},
  };
  uint8_t fill = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(output_create(file_, (dir_ / "out" / "Dump16M.n64").string())) << file_.error;
    std::string image;
    for (const Step& step : c.steps) {
      const std::string bytes(step.length, static_cast<char>(++fill));
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
      switch (step.op) {
        case Op::write:
          ASSERT_TRUE(output_write(file_, data, step.length)) << file_.error;
          image += bytes;
          break;
        case Op::write_at:
          ASSERT_TRUE(output_write_at(file_, step.offset, data, step.length)) << file_.error;
          image.replace(step.offset, step.length, bytes);
          EXPECT_EQ(size_on_disk(file_.partial), image.size()) << "the buffer was not written first";
          break;
        case Op::start_flush:
          output_start_flush(file_, 0, file_.written);
          EXPECT_EQ(size_on_disk(file_.partial), image.size()) << "the buffer was not written first";
          break;
        case Op::truncate:
          ASSERT_TRUE(output_truncate(file_, step.offset)) << file_.error;
          image.resize(step.offset);
          EXPECT_EQ(size_on_disk(file_.partial), image.size()) << "the cut missed the buffered bytes";
          break;
      }
      EXPECT_EQ(file_.written, image.size());
    }
    ASSERT_TRUE(output_commit(file_)) << file_.error;
    EXPECT_TRUE(text_of(dir_ / "out" / "Dump16M.n64") == image) << "the image differs";
  }
}

// An output that is no regular file is refused before anything is created.
TEST_F(OutputFileTest, ADirectoryAtTheOutputsNameIsRefused) {
  fs::create_directory(dir_ / "out" / "Dump16M.n64");
  EXPECT_FALSE(output_create(file_, (dir_ / "out" / "Dump16M.n64").string()));
  EXPECT_EQ(file_.error, "it is a directory, not a regular file");
  EXPECT_EQ(names_in(dir_ / "out"), std::vector<std::string>{"Dump16M.n64"});
}

TEST_F(OutputFileTest, APartialFileThatCannotBeMadeSaysWhy) {
  EXPECT_FALSE(output_create(file_, (dir_ / "missing" / "Dump16M.n64").string()));
  EXPECT_TRUE(file_.error.starts_with("cannot create ")) << file_.error;
  EXPECT_NE(file_.error.find(".part: "), std::string::npos) << file_.error;
}

TEST(ReaderLockName, IsNamedAfterTheReader) {
  const std::string e = reader_lock_name("E:\\");
  EXPECT_EQ(e, reader_lock_name("E:\\"));
  EXPECT_NE(e, reader_lock_name("F:\\"));
  EXPECT_NE(reader_lock_name("/media/a/"), reader_lock_name("/media/b/"));
  ASSERT_EQ(e.size(), std::string("n64dump-reader-").size() + 16);
  EXPECT_TRUE(e.starts_with("n64dump-reader-"));
  EXPECT_EQ(e.find_first_not_of("0123456789abcdef", 15), std::string::npos) << e;
}

// The lock is held for the rest of the process, which has it again when it asks again, from any
// of its threads (a Windows mutex is the owning thread's own, a flock the descriptor's). Another
// reader has a lock of its own. Another process finds the reader busy: PlantedFiles on POSIX hosts,
// the end-to-end tests under Wine.
// Readers of this run's own, so that runs of the test at the same time never meet.
TEST(ReaderLock, BelongsToTheProcess) {
  const std::string reader = "app_tests reader " + std::to_string(std::random_device{}());
  std::string error;
  ASSERT_EQ(reader_lock_take(reader + " A", error), ReaderLock::taken) << error;
  ReaderLock again = ReaderLock::busy;
  std::thread([&] { again = reader_lock_take(reader + " A", error); }).join();
  EXPECT_EQ(again, ReaderLock::taken) << error;
  EXPECT_EQ(reader_lock_take(reader + " A", error), ReaderLock::taken) << error;
  std::thread([&] { again = reader_lock_take(reader + " B", error); }).join();
  EXPECT_EQ(again, ReaderLock::taken) << error;
}

}  // namespace
}  // namespace cartdump
