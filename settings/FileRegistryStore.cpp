#include "settings/FileRegistryStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "settings/RegFile.h"

namespace mt {
namespace {

constexpr std::string_view kFolderName = "MidiTronkel";
constexpr std::string_view kDamagedSuffix = ".damaged";
constexpr int kMaxDamagedCopies = 1000;

std::int32_t StatusOfErrno(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return kRegistryDiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
            return kRegistryAccessDenied;
        case ENOENT:
        case ENOTDIR:
            return kRegistryPathNotFound;
        default:
            return kRegistryWriteFault;
    }
}

// Owns a file descriptor so that every early return closes it.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close itself failed (a late write error shows there).
    int Close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const std::filesystem::path& file, std::string& text) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Failed;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ReadResult::Failed;
    }
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ReadResult::Failed;
        }
        if (got == 0) {
            return ReadResult::Ok;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Renames without ever replacing an existing file, so an earlier damaged copy is kept too.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without no-replace renames: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    return ::unlink(from.c_str()) == 0;
}

bool KeepAside(const std::filesystem::path& file) {
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        std::string aside = file.string() + std::string(kDamagedSuffix);
        if (n > 1) {
            aside += "-" + std::to_string(n);
        }
        if (RenameNoReplace(file, aside)) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

// Makes every missing level of folder; the levels made here are for the user alone.
std::int32_t MakeFolder(const std::filesystem::path& folder) {
    std::filesystem::path level;
    for (const auto& part : folder) {
        level /= part;
        if (::mkdir(level.c_str(), 0700) == 0) {
            continue;
        }
        int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(level.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        return StatusOfErrno(error == EEXIST ? ENOTDIR : error);
    }
    return kRegistryOk;
}

std::int32_t WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return StatusOfErrno(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return kRegistryOk;
}

}  // namespace

FileRegistryStore::FileRegistryStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileRegistryStore::FileOf(RegistryRoot root) const {
    return folder_ / (std::string(RegistryRootName(root)) + ".reg");
}

std::int32_t FileRegistryStore::LoadTree(RegistryRoot root, RegistryTree& tree) {
    tree = RegistryTree();
    if (folder_.empty()) {
        return kRegistryOk;
    }
    std::filesystem::path file = FileOf(root);
    std::string text;
    switch (ReadWholeFile(file, text)) {
        case ReadResult::Missing:
            return kRegistryOk;
        case ReadResult::Failed:
            // What cannot be read cannot be merged with a change: refuse rather than replace it.
            return kRegistryAccessDenied;
        case ReadResult::Ok:
            break;
    }
    if (auto parsed = ParseRegFile(text, root)) {
        tree = std::move(*parsed);
        return kRegistryOk;
    }
    return KeepAside(file) ? kRegistryOk : kRegistryBadDatabase;
}

std::int32_t FileRegistryStore::SaveTree(RegistryRoot root, const RegistryTree& tree) {
    if (folder_.empty()) {
        return kRegistryPathNotFound;
    }
    if (std::int32_t status = MakeFolder(folder_); status != kRegistryOk) {
        return status;
    }
    std::filesystem::path file = FileOf(root);
    std::string temporary = (folder_ / ("." + file.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return StatusOfErrno(errno);
    }
    std::int32_t status = WriteAll(fd.get(), FormatRegFile(tree, root));
    if (status == kRegistryOk && ::fsync(fd.get()) != 0) {
        status = StatusOfErrno(errno);
    }
    if (status == kRegistryOk && fd.Close() != 0) {
        status = StatusOfErrno(errno);
    }
    if (status == kRegistryOk && ::rename(temporary.c_str(), file.c_str()) != 0) {
        status = StatusOfErrno(errno);
    }
    if (status != kRegistryOk) {
        ::unlink(temporary.c_str());
        return status;
    }
    // The rename itself is durable only once the folder is flushed; the new file is complete
    // either way, so a failure here changes nothing for the caller.
    Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    return kRegistryOk;
}

std::filesystem::path RegistryFolderFor(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        return std::filesystem::path(xdgConfigHome) / kFolderName;
    }
    if (home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".config" / kFolderName;
    }
    return {};
}

}  // namespace mt
