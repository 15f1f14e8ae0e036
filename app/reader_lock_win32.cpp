// The reader's lock on Windows: a named mutex in the Global\ namespace, seen by every session, owned
// by this run. It is named after the volume's GUID path (GetVolumeNameForVolumeMountPointA,
// "\\?\Volume{...}\"), so that two drive letters or folders for one volume are one reader; a
// reader that is no volume's root (the HID link's device path) is named after its path. Its handle
// stays open until the process ends; the system then lets go of the mutex, also after a crash (the
// next run finds it abandoned and takes it).
#include <windows.h>

#include "app/output_file.h"
#include "app/reader_lock.h"

namespace cartdump {

namespace {

// The volume's GUID path for a drive root (E:\ or a folder it is mounted at); the reader as it
// is where it names no volume.
std::string volume_key(const std::string& reader) {
  char volume[MAX_PATH + 1] = {};
  if (::GetVolumeNameForVolumeMountPointA(reader.c_str(), volume, sizeof volume) != FALSE && volume[0] != '\0') {
    return volume;
  }
  return reader;
}

}  // namespace

ReaderLock reader_lock_os::take(const std::string& reader, std::string& error) {
  const std::string name = "Global\\" + reader_lock_name(volume_key(reader));
  const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    error = "cannot create the mutex " + name + ": " + output_os::error_text(static_cast<int>(::GetLastError()));
    return ReaderLock::failed;
  }
  switch (::WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return ReaderLock::taken;  // the handle stays open until the process ends
    case WAIT_TIMEOUT:
      ::CloseHandle(mutex);
      return ReaderLock::busy;
    default:
      error = "cannot take the mutex " + name + ": " + output_os::error_text(static_cast<int>(::GetLastError()));
      ::CloseHandle(mutex);
      return ReaderLock::failed;
  }
}

}  // namespace cartdump
