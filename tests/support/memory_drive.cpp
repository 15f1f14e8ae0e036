/*
 * Provides the two file primitives and the error hooks over one shared MemoryDrive. A path equal
 * to a device root joined with one of the three device file names is served by the attached model
 * device or by the scripted bytes; any other path goes to the map of plain files. Both primitives
 * clear the error text first, a failing call sets it, and each call past the buffer check is
 * recorded with its result.
 */
#include "tests/support/memory_drive.h"

#include <algorithm>
#include <string_view>

#include "link/device_link.h"
#include "link/device_state.h"
#include "link/file_io.h"
#include "tests/support/fake_breach.h"

namespace cartdump {
namespace {

// The one drive that the primitives and the test helpers share; memory_drive_reset replaces it
// whole.
test::MemoryDrive drive;

enum class DeviceFile : uint8_t { none, command, reply, dump };

struct DeviceFileName {
  const char* name;
  DeviceFile file;
};

constexpr DeviceFileName kDeviceFiles[] = {
    {kCommandFile, DeviceFile::command}, {kResponseFile, DeviceFile::reply}, {kDumpFile, DeviceFile::dump}};

// The path must equal a root joined directly with a name, with no separator added and no case
// folded.
DeviceFile device_file_at(const char* path) {
  for (const std::string& root : drive.device_roots) {
    for (const DeviceFileName& f : kDeviceFiles) {
      if (root + f.name == path) {
        return f.file;
      }
    }
  }
  return DeviceFile::none;
}

// While unplugged, any path that begins with a device root counts as gone, plain files under it
// included.
bool is_on_gone_drive(const char* path) {
  return drive.unplugged && std::any_of(drive.device_roots.begin(), drive.device_roots.end(),
                                        [&](const std::string& root) { return std::string_view(path).starts_with(root); });
}

// Always returns 0, so a failed call records and returns 0.
int fail(const char* what, const char* path) {
  drive.error = std::string(what) + " " + path + ": No such file or directory";
  return 0;
}

// Returns the recorded result, so that each primitive gives back exactly what the record shows.
int record(test::FileCall call) {
  drive.calls.push_back(std::move(call));
  return drive.calls.back().result;
}

// An offset at or past the end copies nothing, and begin() is then used so that the iterator stays
// inside the file.
uint32_t copy_out(const std::vector<uint8_t>& file, uint32_t offset, uint8_t* destination, uint32_t length) {
  const uint32_t n = test::memory_drive_available(file.size(), offset, length);
  std::copy_n(file.begin() + (n > 0 ? offset : 0), n, destination);
  return n;
}

// The cut-downs apply in order: first a read limit, then the halving for a short reply, then the
// frozen reply. For example, a limit of 8 on a 64-byte read of a short reply delivers 4 bytes. A
// reply copied while still empty leaves frozen_reply empty, so freeze_when is asked again on the
// next read.
uint32_t read_device_file(DeviceFile file, uint32_t offset, uint8_t* destination, uint32_t length) {
  if (!drive.read_limits.empty()) {
    length = std::min(length, drive.read_limits.front());
    drive.read_limits.pop_front();
  }
  sim::Device* device = drive.device;
  if (file == DeviceFile::reply && device != nullptr && drive.short_replies > 0 && !device->log.empty() &&
      device->log.back().address == drive.short_address) {
    --drive.short_replies;
    length /= 2;
  }
  if (file == DeviceFile::reply && device != nullptr && drive.freeze_when &&
      (!drive.frozen_reply.empty() || drive.freeze_when(*device))) {
    if (drive.frozen_reply.empty()) drive.frozen_reply = device->reply_file;
    return copy_out(drive.frozen_reply, offset, destination, length);
  }
  switch (file) {
    case DeviceFile::reply:
      return device != nullptr ? static_cast<uint32_t>(device->read_reply_file(offset, destination, length))
                               : copy_out(drive.reply_file, offset, destination, length);
    case DeviceFile::dump:
      return device != nullptr ? static_cast<uint32_t>(device->read_dump_file(offset, destination, length))
                               : copy_out(drive.dump_file, offset, destination, length);
    default:
      return copy_out(device != nullptr ? device->command_file : drive.command_file, offset, destination, length);
  }
}

// Truncating first means a shorter command leaves no tail of an earlier, longer one.
void write_command_file(const uint8_t* buffer, uint32_t length) {
  if (drive.device != nullptr) {
    drive.device->truncate_command_file();
    drive.device->write_command_file(0, buffer, length);
    if (drive.after_command) drive.after_command(drive.device->log.size());
  } else {
    drive.command_file.assign(buffer, buffer + length);
  }
}

}  // namespace

const char* file_error_text() { return drive.error.c_str(); }

int file_cached_fallback() { return drive.cached_fallback ? 1 : 0; }

// Every file the drive holds is a regular one.
int file_is_regular(const char* path) {
  // On a gone drive even the device's files are not regular; an unknown path gives 0.
  return !is_on_gone_drive(path) && (device_file_at(path) != DeviceFile::none || drive.files.count(path) != 0) ? 1 : 0;
}

// A buffer shorter than length is reported as a breach and returns 0 without a record. Otherwise
// the result is the number of bytes taken, or 0 on failure.
int write_whole_file(const char* path, const uint8_t* buffer, uint32_t length) {
  drive.error.clear();
  if (!test::fake_addressable(buffer, length, "write_whole_file source")) {
    return 0;
  }
  test::FileCall call{.write = true, .path = path, .length = length, .bytes{buffer, buffer + length}};
  const DeviceFile file = device_file_at(path);
  if (is_on_gone_drive(path) || drive.writes_fail) {
    call.result = fail("cannot create", path);
  } else if (file == DeviceFile::command) {
    // For example, a limit of 512 on a 2048-byte write gives the device 512 bytes and returns 512
    // with an error text; the recorded bytes still hold all 2048.
    uint32_t taken = length;
    if (!drive.write_limits.empty()) {
      taken = std::min(taken, drive.write_limits.front());
      drive.write_limits.pop_front();
    }
    write_command_file(buffer, taken);
    call.result = static_cast<int>(taken);
    if (taken < length) {
      drive.error = std::string("cannot write ") + path + ": Read-only file system";
    }
  } else if (file != DeviceFile::none) {
    call.result = fail("cannot create", path);  // the device's own files are read-only
  } else {
    drive.files[path].assign(buffer, buffer + length);
    call.result = static_cast<int>(length);
  }
  return record(std::move(call));
}

// A null destination returns 0 with nothing recorded; otherwise the result is the byte count
// delivered, or 0 for a gone drive or an unknown path.
int read_file_unbuffered(const char* path, uint8_t* destination, uint32_t length, uint32_t offset) {
  drive.error.clear();
  if (destination == nullptr) {
    return 0;
  }
  test::fake_addressable(destination, length, "read_file_unbuffered destination");
  test::FileCall call{.path = path, .offset = offset, .length = length};
  const DeviceFile file = device_file_at(path);
  if (is_on_gone_drive(path)) {
    call.result = fail("cannot open", path);
  } else if (file != DeviceFile::none) {
    call.result = static_cast<int>(read_device_file(file, offset, destination, length));
  } else if (const auto it = drive.files.find(path); it != drive.files.end()) {
    call.result = static_cast<int>(copy_out(it->second, offset, destination, length));
  } else {
    call.result = fail("cannot open", path);
  }
  return record(std::move(call));
}

namespace test {

MemoryDrive& memory_drive() { return drive; }

// The root set is cleared first, so only the new root serves the device's files; with nullptr no
// root is left.
void memory_drive_attach(sim::Device* device, const std::string& root) {
  drive.device = device;
  drive.device_roots.clear();
  if (device != nullptr) {
    drive.device_roots.insert(root);
  }
}

void memory_drive_unplug(bool unplugged) { drive.unplugged = unplugged; }

void memory_drive_reset() { drive = MemoryDrive{}; }

std::map<std::string, std::vector<uint8_t>>& memory_files() { return drive.files; }

std::vector<FileCall>& memory_drive_calls() { return drive.calls; }

// The pointers point into the call record and are valid only until that record changes.
std::vector<const FileCall*> memory_drive_writes() {
  std::vector<const FileCall*> writes;
  for (const FileCall& call : drive.calls) {
    if (call.write) {
      writes.push_back(&call);
    }
  }
  return writes;
}

// For example, a 100-byte file read at offset 90 for 20 bytes gives 10, and at offset 100 gives 0;
// computing in 64 bits keeps file_size - offset from overflowing.
uint32_t memory_drive_available(uint64_t file_size, uint32_t offset, uint32_t length) {
  return offset < file_size ? static_cast<uint32_t>(std::min<uint64_t>(length, file_size - offset)) : 0;
}

// At most size - 1 bytes are copied, so a longer root is cut short and the last byte always stays
// zero.
void set_drive_root(const std::string& root) {
  device_state.drive_root.fill(0);
  root.copy(device_state.drive_root.data(), device_state.drive_root.size() - 1);
}

}  // namespace test
}  // namespace cartdump
