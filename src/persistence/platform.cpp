#include "persistence/platform.h"

#if defined(__unix__) || defined(__APPLE__)
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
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

std::FILE* openRegular(const std::string& path, bool& notRegular) {
    notRegular = false;
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status{};
    std::FILE* file = nullptr;
    if (fstat(descriptor, &status) == 0) {
        if (S_ISDIR(status.st_mode))
            errno = EISDIR;
        else if (!S_ISREG(status.st_mode))
            notRegular = true;
        else if (fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0)
            file = fdopen(descriptor, "rb"); // the flag goes for the stdio reads' sake
    }
    if (file == nullptr) {
        const int error = errno;
        close(descriptor);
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
#include <cerrno>
#include <filesystem>

namespace NES::platform {

std::FILE* createExclusive(const std::string& path) {
    return std::fopen(path.c_str(), "wbx");
}

std::FILE* openRegular(const std::string& path, bool& notRegular) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    notRegular =
        !error && !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status);
    if (std::filesystem::is_directory(status)) errno = EISDIR;
    return std::filesystem::is_regular_file(status) ? std::fopen(path.c_str(), "rb") : nullptr;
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
