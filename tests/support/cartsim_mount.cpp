/*
 * Runs the cartsim FUSE program, or another given program, as a child on a fresh temporary
 * directory and waits until it has mounted, for end-to-end tests. start and start_program first
 * make the directory, then launch spawns the child with the mount point and a ready-file path, and
 * polls until both show. stop signals the child and wait reaps it, undoes a leftover mount and
 * gathers problems as text, where an empty string means success. CartsimTest builds a gtest
 * fixture on this that skips without /dev/fuse.
 */
#include "tests/support/cartsim_mount.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "link/device_state.h"
#include "sim/test_rom.h"
#include "tests/support/process_state.h"

// Handed to each spawned child, so that it runs with the test's own environment.
extern char** environ;

namespace cartdump::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both waits below allow kPatience, polling every kPoll; the "10 s" in their messages must be
// changed along with it.
constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(5);

// Gives an empty string when the file cannot be opened, so a missing stderr file adds nothing to a
// report.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pointers point into args, so the result is valid only while args lives unchanged; the
// trailing nullptr ends the list as posix_spawn requires.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// For example, a normal exit with code 3 gives "exit status 3", and a SIGKILL on Linux gives
// "killed by signal 9".
std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A directory name made of the current test's name.
std::string test_label() {
  // Outside a running test there is no test info and the label is "cartsim"; every character other
  // than a letter, a digit or a dot becomes '_', so "Suite.Case/1" gives "Suite.Case_1".
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string label = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "cartsim";
  for (char& c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
  }
  return label;
}

// Undoes the escapes of /proc/self/mountinfo (\040 for a space, and so on).
std::string unescape_mount_path(const std::string& field) {
  std::string path;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash with three characters after it is read as an octal byte: "a\040b" becomes "a b".
    if (field[i] == '\\' && i + 3 < field.size()) {
      path += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

}  // namespace

const char* cartsim_program() { return CARTDUMP_CARTSIM_PROGRAM; }
const char* testrom_program() { return CARTDUMP_TESTROM_PROGRAM; }

// Returns the child's exit code, or -1 when spawning fails or the child does not exit normally;
// its stdout and stderr are merged into *output, which is set even on failure.
int run_program(const std::vector<std::string>& args, std::string* output) {
  int pipe_fds[2];
  // With O_CLOEXEC the child does not inherit the pipe ends themselves; the descriptors made by
  // dup2 carry no close-on-exec flag, so stdout and stderr stay open in the child.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<char*> argv = argv_of(args);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  // Reads until end of file, and retries a read that a signal interrupted.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (output != nullptr) *output = text;
  if (spawned != 0) return -1;
  int status = 0;
  // Restarts the wait after EINTR so that the child is always reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool fuse_available(std::string& why) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why = std::string("/dev/fuse is not usable here (") + std::strerror(errno) +
          "): the cartsim end-to-end tests need FUSE and are skipped";
    return false;
  }
  return true;
}

// The fifth field of each mountinfo line is the mount point, unescaped here before the exact
// comparison.
bool is_mounted(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    if (unescape_mount_path(field) == path) return true;
  }
  return false;
}

CartsimMount::~CartsimMount() {
  // Stopping comes first, because remove_directory leaves the directory alone while it is still
  // mounted.
  if (running()) stop();
  remove_directory();
}

void CartsimMount::remove_directory() {
  // Never walk into a live mount: the directory goes only once its mount is gone.
  if (!dir_.empty() && !is_mounted(mount_path_)) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    dir_.clear();
  }
}

// Writes the ROM into the directory and passes it to cartsim with --rom and the log path; launch
// puts the mount point and --ready-file before these arguments.
std::string CartsimMount::start(const std::vector<uint8_t>& rom, const std::vector<std::string>& options) {
  if (std::string problem = make_directory(); !problem.empty()) return problem;
  const std::string rom_path = dir_ + "/cartridge.n64";
  std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()),
                                                  static_cast<std::streamsize>(rom.size()));
  std::vector<std::string> args{"--rom", rom_path, "--log", log_path_};
  args.insert(args.end(), options.begin(), options.end());
  return launch(cartsim_program(), args);
}

std::string CartsimMount::start_program(const std::string& program, const std::vector<std::string>& options) {
  if (std::string problem = make_directory(); !problem.empty()) return problem;
  return launch(program, options);
}

// Makes cwd/cartsim_e2e/<label>-XXXXXX with mkdtemp, which replaces the six X's to give a unique
// name, and sets every path that launch, wait and the log readers use. It refuses while a child
// runs, and removes the previous directory first.
std::string CartsimMount::make_directory() {
  if (running()) return "cartsim is already running";
  remove_directory();
  std::error_code error;
  const fs::path base = fs::current_path() / "cartsim_e2e";
  fs::create_directories(base, error);
  // The canonical path makes the mount point absolute, whatever directory the child works in.
  std::string pattern = (fs::canonical(base, error) / (test_label() + "-XXXXXX")).string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    return "cannot make a temporary directory below " + base.string();
  }
  dir_ = pattern;
  mount_path_ = dir_ + "/mnt";
  log_path_ = dir_ + "/cartsim.log";
  ready_path_ = dir_ + "/ready";
  stderr_path_ = dir_ + "/cartsim.stderr";
  fs::create_directory(mount_path_, error);
  return "";
}

std::string CartsimMount::launch(const std::string& program, const std::vector<std::string>& options) {
  std::vector<std::string> args{program, mount_path_, "--ready-file", ready_path_};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv = argv_of(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout is appended to the stderr file and stderr is duplicated from it, so both streams land
  // in the one file that stderr_text reads.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Cleared here so that only a SIGKILL sent later through stop excuses a bad exit status in wait.
  killed_ = false;
  if (spawned != 0) {
    pid_ = -1;
    return "cannot start " + program + ": " + std::strerror(spawned);
  }

  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    // Both conditions are required: the ready file alone does not show that the kernel already
    // lists the mount.
    if (fs::exists(ready_path_) && is_mounted(mount_path_)) return "";
    int status = 0;
    // A child that has already ended is reaped here, and pid_ is cleared so that running() turns
    // false.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return program + " ended before its mount answered (" + status_text(status) + "):\n" + stderr_text();
    }
    std::this_thread::sleep_for(kPoll);
  }
  // On a timeout the child is killed through stop, whose wait also undoes any mount it made.
  const std::string problem = stop(SIGKILL);
  return program + " made no ready file within 10 s\n" + problem;
}

std::string CartsimMount::stop(int signal) {
  if (!running()) return "cartsim is not running";
  ::kill(pid_, signal);
  // A kill with SIGKILL is expected to end badly, so wait does not report its status.
  killed_ = signal == SIGKILL;
  return wait();
}

std::string CartsimMount::wait() {
  if (!running()) return "cartsim is not running";
  std::string problems;
  int status = 0;
  bool ended = false;
  // Polls without blocking for up to kPatience; after that it kills and blocks, so the child is
  // always reaped.
  for (const auto deadline = Clock::now() + kPatience; !ended && Clock::now() < deadline;) {
    ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) std::this_thread::sleep_for(kPoll);
  }
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    problems += "cartsim did not end within 10 s\n";
  }
  pid_ = -1;
  if (!killed_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    problems += "cartsim ended with " + status_text(status) + "\n";
  }
  if (is_mounted(mount_path_)) {
    ::umount2(mount_path_.c_str(), MNT_DETACH);
    problems += "cartsim left its mount behind at " + mount_path_ + " (undone here)\n";
  }
  // Any problem gets the child's stderr appended; a clean run returns an empty string.
  if (!problems.empty()) problems += "cartsim's stderr:\n" + stderr_text();
  return problems;
}

// Gives no lines when the log file is missing.
std::vector<std::string> CartsimMount::log_lines() const {
  std::vector<std::string> lines;
  std::ifstream in(log_path_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string CartsimMount::stderr_text() const { return read_text(stderr_path_); }

void CartsimTest::SetUp() {
  std::string why;
  if (!fuse_available(why)) {
    // GTEST_SKIP returns from SetUp, so a skipped case makes no ROM and leaves the process state
    // untouched.
    GTEST_SKIP() << why;
  }
  fresh_process_state();
  rom = sim::make_test_rom(1, 1 << 20);
}

void CartsimTest::TearDown() {
  if (cartsim.running()) {
    // A case that does not unmount itself must leave cartsim able to end cleanly on stop's default
    // signal.
    EXPECT_EQ(cartsim.stop(), "");
  }
  fresh_process_state();
}

void CartsimTest::mount(const std::vector<std::string>& options) {
  ASSERT_EQ(cartsim.start(rom, options), "");
  const std::string root = cartsim.drive_root();
  // The root must be strictly shorter than the array: after fill(0), the byte left over keeps it
  // NUL-terminated. ASSERT returns from mount on failure.
  ASSERT_LT(root.size(), device_state.drive_root.size());
  device_state.drive_root.fill(0);
  root.copy(device_state.drive_root.data(), root.size());
}

std::string CartsimTest::unmount(int signal) { return cartsim.stop(signal); }

}  // namespace cartdump::test
