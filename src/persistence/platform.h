#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

// The few calls that differ between operating systems. POSIX systems get the full behaviour;
// elsewhere each falls back to what standard C++ offers, as noted.
namespace NES::platform {

// Creates `path` for writing, failing (nullptr, errno set) when any entry of that name exists,
// a symbolic link included, so that nothing planted at the name is ever written through.
// Elsewhere: C11's exclusive "x" mode.
std::FILE* createExclusive(const std::string& path);

// Opens `path` for reading when it is a regular file, without waiting on the way (opening a
// FIFO for reading blocks until a writer comes; a device may never answer). Otherwise nullptr,
// with `notRegular` set when the entry is neither a regular file nor a folder, and errno set
// when it could not be opened (EISDIR for a folder). Elsewhere: fopen after a status test.
std::FILE* openRegular(const std::string& path, bool& notRegular);

// Pushes a file's written bytes to the disk (after fflush). Elsewhere: nothing beyond fflush.
bool syncFile(std::FILE* file);

// Pushes a folder's entries to the disk, so that a rename in it survives a power cut.
// Elsewhere: nothing.
std::error_code syncFolder(const std::string& folder);

// This process, and whether a process that once had the given id has ended (false when
// unsure). Elsewhere: 0, and never known to have ended.
int64_t processId();
bool processEnded(int64_t id);

} // namespace NES::platform
