#include "persistence/platform.h"

#if defined(__unix__) || defined(__APPLE__)
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace NES::platform {

std::FILE* createExclusive(const std::string& path) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(descriptor);
        unlink(path.c_str());
        errno = error;
    }
    return file;
}

bool syncFile(std::FILE* file) {
    return fsync(fileno(file)) == 0;
}

std::error_code syncFolder(const std::string& folder) {
    const int descriptor = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return {errno, std::generic_category()};
    // Some file systems cannot sync a folder (EINVAL): their renames are as durable as they get.
    const int error = fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
    close(descriptor);
    return {error, std::generic_category()};
}

int64_t processId() {
    return getpid();
}

bool processEnded(int64_t id) {
    return id > 0 && static_cast<pid_t>(id) == id && kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

} // namespace NES::platform

#else

namespace NES::platform {

std::FILE* createExclusive(const std::string& path) {
    return std::fopen(path.c_str(), "wbx");
}

bool syncFile(std::FILE*) {
    return true;
}

std::error_code syncFolder(const std::string&) {
    return {};
}

int64_t processId() {
    return 0;
}

bool processEnded(int64_t) {
    return false;
}

} // namespace NES::platform

#endif
