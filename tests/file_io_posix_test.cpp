// What a POSIX host can plant where the system opens files: FIFOs, device nodes, directories and
// links. The file primitives and the output image take regular files alone and never block on an
// open; the reader's lock holds against another process and dies with it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/output_file.h"
#include "app/reader_lock.h"
#include "link/file_io.h"
#include "link/named_file.h"
#include "tests/support/scratch_test.h"

namespace cartdump {
namespace {

namespace fs = std::filesystem;

class PlantedFiles : public test::ScratchTest {
 protected:
  PlantedFiles() : ScratchTest("file_io_scratch") {}
};

// Each kind of thing at a name the primitives open; a FIFO would block an ordinary open for ever.
// (A test that hangs here is stopped by CTest's time-out.)
void plant(const std::string& kind, const std::string& at) {
  if (kind == "a FIFO") {
    ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
  } else if (kind == "a device node") {
    fs::create_symlink("/dev/zero", at);
  } else {
    fs::create_directory(at);
  }
}

TEST_F(PlantedFiles, ThePrimitivesTakeRegularFilesAlone) {
  struct Case {
    std::string kind;
    std::string write_refusal;  // why the command file cannot be created over it
  };
  const Case cases[] = {
      // With a reader on the FIFO, so that the open itself succeeds and the type is what refuses.
      {"a FIFO", "not a regular file"},
      {"a device node", "Too many levels of symbolic links"},  // a link, which is not followed
      {"a directory", "Is a directory"},
  };
  const std::vector<uint8_t> sector(512, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string reply = path("T-DRIVER.DMP");
    const std::string command = path("CMD.CMD");
    ASSERT_NO_FATAL_FAILURE(plant(c.kind, reply));
    ASSERT_NO_FATAL_FAILURE(plant(c.kind, command));
    std::vector<uint8_t> block(1024, 0xCC);
    EXPECT_EQ(read_file_unbuffered(reply.c_str(), block.data(), 1024, 8192), 0);
    EXPECT_EQ(std::string(file_error_text()), "cannot open " + reply + ": not a regular file");
    const int reader = c.kind == "a FIFO" ? ::open(command.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    EXPECT_EQ(write_whole_file(command.c_str(), sector.data(), 512), 0);
    EXPECT_EQ(std::string(file_error_text()), "cannot create " + command + ": " + c.write_refusal);
    if (reader >= 0) ::close(reader);
  }
}

// The opens of each request ask no type: what stands at the names shows only when a transfer
// fails. A FIFO that holds data still gives no reply (its read fails, it is not read from), and a
// device node made at the names, which the opens do not refuse, takes the command and gives the
// reply only to have them refused.
TEST_F(PlantedFiles, AFifoHoldingDataIsNoReply) {
  const std::string reply = path("T-DRIVER.DMP");
  ASSERT_EQ(::mkfifo(reply.c_str(), 0644), 0);
  const int fifo = ::open(reply.c_str(), O_RDWR | O_NONBLOCK);  // a writer that never blocks
  ASSERT_GE(fifo, 0);
  const std::vector<uint8_t> data(9216, 0x41);
  ASSERT_EQ(::write(fifo, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  struct Case {
    uint32_t length;
    uint32_t offset;
  };
  for (const Case c : {Case{1024, 8192}, Case{8192, 0}, Case{100, 3}}) {
    SCOPED_TRACE(c.length);
    alignas(4096) uint8_t block[8192];
    std::fill(std::begin(block), std::end(block), 0xCC);
    EXPECT_EQ(read_file_unbuffered(reply.c_str(), block, c.length, c.offset), 0);
    EXPECT_EQ(std::string(file_error_text()), "cannot open " + reply + ": not a regular file");
    EXPECT_TRUE(std::all_of(std::begin(block), std::end(block), [](uint8_t b) { return b == 0xCC; }));
  }
  std::vector<uint8_t> left(data.size() + 1);
  EXPECT_EQ(::read(fifo, left.data(), left.size()), static_cast<ssize_t>(data.size())) << "the FIFO was read from";
  ::close(fifo);
}

TEST_F(PlantedFiles, ADeviceNodeAtTheNamesPassesForNoTransfer) {
  const std::string reply = path("T-DRIVER.DMP");
  const std::string command = path("CMD.CMD");
  for (const std::string& at : {reply, command}) {
    // The zero device: every read fills, every write takes all.
    if (::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
      GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const int probe = ::open(at.c_str(), O_RDONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here: " << std::strerror(errno);
    ::close(probe);
  }
  const int fallback_before = file_cached_fallback();
  alignas(4096) uint8_t block[8192];
  for (const uint32_t length : {1024u, 8192u}) {
    SCOPED_TRACE(length);
    std::fill(std::begin(block), std::end(block), 0xCC);
    EXPECT_EQ(read_file_unbuffered(reply.c_str(), block, length, 0), 0);
    EXPECT_EQ(std::string(file_error_text()), "cannot open " + reply + ": not a regular file");
  }
  const std::vector<uint8_t> sector(512, 0x5A);
  EXPECT_EQ(write_whole_file(command.c_str(), sector.data(), 512), 0);
  EXPECT_EQ(std::string(file_error_text()), "cannot create " + command + ": not a regular file");
  EXPECT_EQ(file_cached_fallback(), fallback_before) << "a device's refusal of unbuffered reads is no drive's";
}

// Discovery asks the reply file's type once, when it takes a volume for the reader's.
TEST_F(PlantedFiles, TheTypeOfAReplyFileIsAskedByName) {
  std::ofstream(path("file")) << "a regular file";
  fs::create_symlink(path("file"), path("link to a file"));
  fs::create_symlink("/dev/zero", path("link to a device"));
  fs::create_symlink(path("missing"), path("dangling link"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  fs::create_directory(path("directory"));
  const std::pair<const char*, int> cases[] = {
      {"file", 1},  {"link to a file", 1}, {"missing", 0},   {"link to a device", 0},
      {"fifo", 0}, {"directory", 0},      {"dangling link", 0},
  };
  for (const auto& [name, regular] : cases) {
    EXPECT_EQ(file_is_regular(path(name).c_str()), regular) << name;
  }
}

// A link at the command file's name (in the working directory on the HID link) is not written
// through.
TEST_F(PlantedFiles, TheCommandFileIsNotWrittenThroughALink) {
  const std::string target = path("target");
  std::ofstream(target) << "untouched";
  fs::create_symlink(target, path("CMD.CMD"));
  const std::vector<uint8_t> sector(512, 0x5A);
  EXPECT_EQ(write_whole_file(path("CMD.CMD").c_str(), sector.data(), 512), 0);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "untouched");
}

TEST_F(PlantedFiles, AFifoAtTheOutputsNameIsRefused) {
  const std::string output = path("Dump16M.n64");
  ASSERT_EQ(::mkfifo(output.c_str(), 0644), 0);
  OutputFile file;
  EXPECT_FALSE(output_create(file, output));
  EXPECT_EQ(file.error, "it is a FIFO, not a regular file");
  EXPECT_TRUE(fs::is_fifo(output));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The new image takes the permission bits of the earlier one; without one, 0644 less the umask.
TEST_F(PlantedFiles, TheNewImageTakesTheEarlierOnesPermissions) {
  const std::string output = path("Dump16M.n64");
  const auto image_mode = [&] {
    OutputFile file;
    const uint8_t byte = 1;
    EXPECT_TRUE(output_create(file, output) && output_write(file, &byte, 1) && output_commit(file)) << file.error;
    return fs::status(output).permissions();
  };
  const mode_t mask = ::umask(022);
  EXPECT_EQ(image_mode(), fs::perms(0644));
  fs::permissions(output, fs::perms(0600));
  EXPECT_EQ(image_mode(), fs::perms(0600));
  fs::permissions(output, fs::perms(0444));
  EXPECT_EQ(image_mode(), fs::perms(0444));
  fs::remove(output);
  ::umask(077);
  EXPECT_EQ(image_mode(), fs::perms(0600));
  ::umask(mask);
}

// A write of the image's buffer that fails is never lost, even where the call that made it returns
// nothing (the start of the write-back): the next write and the commit fail with its reason, and
// the commit removes the partial file. The file size limit plays a full disk.
TEST_F(PlantedFiles, AFailedWriteOfTheBufferFailsTheImage) {
  const std::string output = path("Dump16M.n64");
  OutputFile file;
  ASSERT_TRUE(output_create(file, output)) << file.error;
  const std::vector<uint8_t> chunk(8192, 0x33);
  ASSERT_TRUE(output_write(file, chunk.data(), 8192)) << file.error;  // buffered
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
  struct rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  output_start_flush(file, 0, file.written);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ::signal(SIGXFSZ, previous);

  const std::string reason = "cannot write " + file.partial + ": " + std::strerror(EFBIG);
  EXPECT_EQ(file.error, reason);
  EXPECT_FALSE(output_write(file, chunk.data(), 8192));
  EXPECT_EQ(file.error, reason);
  const std::string partial = file.partial;
  EXPECT_FALSE(output_commit(file));
  EXPECT_EQ(file.error, reason);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(output));
}

// A second process finds the reader busy while the first lives, and takes it once the first has
// been killed. The lock files go into XDG_RUNTIME_DIR, here the test's own directory.
// A file the user or the environment names: a FIFO (with data waiting, and without a writer, where
// a plain open blocks for ever), a link to an endless device, and a system file whose size says 0
// while it holds more than the bound, each within the one call.
TEST_F(PlantedFiles, ANamedFileIsARegularFileReadUpToItsBound) {
  const std::string fifo = path("catalogue.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string with_writer = path("writer.fifo");
  ASSERT_EQ(::mkfifo(with_writer.c_str(), 0644), 0);
  const int reader = ::open(with_writer.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = ::open(with_writer.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "[0123]\n", 7), 7);
  fs::create_symlink("/dev/urandom", path("random.ini"));
  struct Case {
    std::string name;
    uint64_t bound;
    std::string problem;
  };
  const Case cases[] = {
      {fifo, 1024, "it is a FIFO, not a regular file"},
      {with_writer, 1024, "it is a FIFO, not a regular file"},
      {path("random.ini"), 1024, "it is a device, not a regular file"},
      {"/proc/self/mountinfo", 16, "it is larger than 16 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::string problem;
    EXPECT_FALSE(named_file_read_all(c.name, c.bound, text, problem));
    EXPECT_EQ(problem, c.problem);
  }
  ::close(writer);
  ::close(reader);
  // The same system file, whose size says 0, is read whole under a bound that fits it.
  std::string text;
  std::string problem;
  EXPECT_TRUE(named_file_read_all("/proc/self/mountinfo", 16 * 1024 * 1024, text, problem)) << problem;
  EXPECT_NE(text.find(" / "), std::string::npos) << text.substr(0, 200);
}

TEST_F(PlantedFiles, TheReadersLockHoldsAgainstAnotherProcessAndDiesWithIt) {
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1), 0);
  const std::string reader = "/media/test/READER/";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    std::string error;
    const char taken = reader_lock_take(reader, error) == ReaderLock::taken ? 'y' : 'n';
    if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(holder, 0);
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  EXPECT_EQ(taken, 'y');
  std::string error;
  EXPECT_EQ(reader_lock_take(reader, error), ReaderLock::busy) << error;
  EXPECT_TRUE(fs::exists(dir_ / (reader_lock_name(reader) + ".lock")));

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(reader_lock_take(reader, error), ReaderLock::taken) << error;
  ::close(ready[0]);
  ::close(ready[1]);
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace cartdump
