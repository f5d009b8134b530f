#include "settings/FileRegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "settings/RegFile.h"

namespace mt {
namespace {

constexpr std::string_view kFolderName = "MidiTronkel";
constexpr std::string_view kDamagedSuffix = ".damaged";
constexpr std::string_view kLockSuffix = ".lock";
constexpr int kMaxDamagedCopies = 1000;
// As many links as the system itself follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;
// Another program holds the lock for one rewrite of a small file; one that holds it far longer
// is stuck, and waiting on it would stall the window.
constexpr auto kLockWait = std::chrono::seconds(3);
constexpr auto kLockRetry = std::chrono::milliseconds(2);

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

std::string Quoted(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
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

// Moves file to the first free "<file>.damaged[-n]" and gives that name; empty on failure, with
// errno telling why.
std::filesystem::path MoveAside(const std::filesystem::path& file) {
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        std::string aside = file.string() + std::string(kDamagedSuffix);
        if (n > 1) {
            aside += "-" + std::to_string(n);
        }
        if (RenameNoReplace(file, aside)) {
            return aside;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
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

// Reads at most limit + 1 bytes, so that a file grown past limit shows as longer than limit.
bool ReadUpTo(int fd, std::size_t limit, std::string& text) {
    char buffer[65536];
    while (text.size() <= limit) {
        ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - text.size()));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Where a write to path lands: the final target of its links, which need not exist yet.
struct WriteTarget {
    std::filesystem::path Path;
    bool Exists = false;
    struct stat Info {};
};

std::int32_t ResolveLinks(std::filesystem::path path, WriteTarget& target) {
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                return StatusOfErrno(errno);
            }
            target = WriteTarget{path, false, {}};
            return kRegistryOk;
        }
        if (!S_ISLNK(info.st_mode)) {
            target = WriteTarget{path, true, info};
            return kRegistryOk;
        }
        std::error_code error;
        std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error) {
            return StatusOfErrno(error.value());
        }
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return StatusOfErrno(ELOOP);
}

// Read-only by its mode bits: no one may write it. Root is held to the bits too, so that a file
// the user has protected stays as it is whoever runs the program.
bool IsReadOnly(const WriteTarget& target) {
    if ((target.Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    return ::geteuid() != 0 && ::faccessat(AT_FDCWD, target.Path.c_str(), W_OK, AT_EACCESS) != 0;
}

// Holds an exclusive flock on a lock file until it goes out of scope.
class WriterLock {
  public:
    explicit WriterLock(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)) {
        if (fd_.get() < 0) {
            status_ = StatusOfErrno(errno);
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= deadline) {
                status_ = kRegistryLockViolation;
                return;
            }
            std::this_thread::sleep_for(kLockRetry);
        }
        status_ = kRegistryOk;
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // kRegistryOk while the lock is held.
    std::int32_t Status() const { return status_; }

  private:
    Fd fd_;
    std::int32_t status_ = kRegistryWriteFault;
};

}  // namespace

bool FileRegistryStore::FileIdentity::operator==(const FileIdentity& other) const {
    return Device == other.Device && Inode == other.Inode && Size == other.Size &&
           Modified.tv_sec == other.Modified.tv_sec && Modified.tv_nsec == other.Modified.tv_nsec;
}

FileRegistryStore::FileIdentity FileRegistryStore::IdentityOf(const struct stat& info) {
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

FileRegistryStore::FileRegistryStore(std::filesystem::path folder, Notice notice)
    : folder_(std::move(folder)),
      notice_(std::move(notice)),
      empty_(std::make_shared<const RegistryTree>()) {}

std::filesystem::path FileRegistryStore::FileOf(RegistryRoot root) const {
    return folder_ / (std::string(RegistryRootName(root)) + ".reg");
}

std::filesystem::path FileRegistryStore::LockFileOf(RegistryRoot root) const {
    return FileOf(root).string() + std::string(kLockSuffix);
}

void FileRegistryStore::Say(RegistryRoot root, const std::string& text) {
    std::string& last = lastNotice_[static_cast<std::size_t>(root)];
    if (text == last) {
        return;
    }
    last = text;
    if (notice_) {
        notice_(text);
    }
}

std::int32_t FileRegistryStore::Refuse(RegistryRoot root, const FileIdentity& identity,
                                       std::int32_t status, const std::string& notice) {
    known_[static_cast<std::size_t>(root)] = Known{true, identity, status, nullptr};
    Say(root, notice);
    return status;
}

std::int32_t FileRegistryStore::KeepAside(RegistryRoot root, const FileIdentity& identity,
                                          const std::string& reason, SharedTree& tree) {
    const std::filesystem::path file = FileOf(root);
    const std::filesystem::path aside = MoveAside(file);
    if (aside.empty()) {
        return Refuse(root, identity, kRegistryBadDatabase,
                      "the settings file " + Quoted(file) + " was not read (" + reason +
                          ") and cannot be moved aside (" + std::strerror(errno) +
                          "); no setting is written to it while it stays");
    }
    known_[static_cast<std::size_t>(root)] = Known{};
    Say(root, "the settings file " + Quoted(file) + " was not read (" + reason +
                  "); it is kept as " + Quoted(aside) + " and the settings start afresh");
    tree = empty_;
    return kRegistryOk;
}

std::int32_t FileRegistryStore::ReadTree(RegistryRoot root, SharedTree& tree) {
    tree = empty_;
    if (folder_.empty()) {
        return kRegistryOk;
    }
    Known& known = known_[static_cast<std::size_t>(root)];
    const std::filesystem::path file = FileOf(root);
    // stat() never opens, so nothing here can wait on a FIFO or wake a device.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            known = Known{};
            return kRegistryOk;
        }
        // What cannot be read cannot be merged with a change: refuse rather than replace it.
        return Refuse(root, {}, kRegistryAccessDenied,
                      "the settings file " + Quoted(file) + " cannot be read (" +
                          std::strerror(errno) + "); it is neither read nor replaced");
    }
    FileIdentity identity = IdentityOf(info);
    if (known.Valid && known.Identity == identity) {
        tree = known.Status == kRegistryOk ? known.Tree : empty_;
        return known.Status;
    }
    if (!S_ISREG(info.st_mode)) {
        return Refuse(root, identity, kRegistryAccessDenied,
                      "the settings file " + Quoted(file) +
                          " is not a regular file; it is neither read nor replaced");
    }
    const std::string tooLarge =
        "it is larger than " + std::to_string(kMaxFileSize >> 20) + " MiB, far more than settings";
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileSize) {
        return KeepAside(root, identity, tooLarge, tree);
    }
    // Should the file have been swapped for a FIFO since the stat, O_NONBLOCK keeps the open
    // from waiting and the fstat below refuses it.
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        if (errno == ENOENT) {
            known = Known{};
            return kRegistryOk;
        }
        return Refuse(root, identity, kRegistryAccessDenied,
                      "the settings file " + Quoted(file) + " cannot be read (" +
                          std::strerror(errno) + "); it is neither read nor replaced");
    }
    identity = IdentityOf(info);
    if (!S_ISREG(info.st_mode)) {
        return Refuse(root, identity, kRegistryAccessDenied,
                      "the settings file " + Quoted(file) +
                          " is not a regular file; it is neither read nor replaced");
    }
    std::string text;
    if (!ReadUpTo(fd.get(), kMaxFileSize, text)) {
        return Refuse(root, identity, kRegistryAccessDenied,
                      "the settings file " + Quoted(file) + " cannot be read (" +
                          std::strerror(errno) + "); it is neither read nor replaced");
    }
    fd.Close();
    if (text.size() > kMaxFileSize) {
        return KeepAside(root, identity, tooLarge, tree);
    }
    ++parseCount_;
    std::string why;
    std::optional<RegistryTree> parsed = ParseRegFile(text, root, &why);
    if (!parsed) {
        return KeepAside(root, identity, why, tree);
    }
    known = Known{true, identity, kRegistryOk,
                  std::make_shared<const RegistryTree>(std::move(*parsed))};
    tree = known.Tree;
    return kRegistryOk;
}

std::int32_t FileRegistryStore::ChangeTree(RegistryRoot root, const TreeChange& change) {
    if (folder_.empty()) {
        return kRegistryPathNotFound;
    }
    if (std::int32_t status = MakeFolder(folder_); status != kRegistryOk) {
        return status;
    }
    WriterLock lock(LockFileOf(root));
    if (lock.Status() != kRegistryOk) {
        return lock.Status();
    }
    // Read under the lock: what another program wrote up to now is part of this change.
    SharedTree current;
    if (std::int32_t status = ReadTree(root, current); status != kRegistryOk) {
        return status;
    }
    RegistryTree changed = *current;
    bool anyChange = false;
    if (std::int32_t status = change(changed, anyChange); status != kRegistryOk || !anyChange) {
        return status;
    }
    return Save(root, std::move(changed));
}

std::int32_t FileRegistryStore::Save(RegistryRoot root, RegistryTree tree) {
    WriteTarget target;
    if (std::int32_t status = ResolveLinks(FileOf(root), target); status != kRegistryOk) {
        return status;
    }
    if (target.Exists && (!S_ISREG(target.Info.st_mode) || IsReadOnly(target))) {
        return kRegistryAccessDenied;
    }
    const std::filesystem::path folder = target.Path.parent_path();
    std::string temporary = (folder / ("." + target.Path.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return StatusOfErrno(errno);
    }
    std::int32_t status = WriteAll(fd.get(), FormatRegFile(tree, root));
    if (status == kRegistryOk && target.Exists) {
        // Owner first: a change of owner may clear mode bits that the mode then restores. An
        // owner that cannot be given (only root may give files away) stays this user's.
        if (target.Info.st_uid != ::geteuid() || target.Info.st_gid != ::getegid()) {
            [[maybe_unused]] int ignored =
                ::fchown(fd.get(), target.Info.st_uid, target.Info.st_gid);
        }
        if (::fchmod(fd.get(), target.Info.st_mode & 07777) != 0) {
            status = StatusOfErrno(errno);
        }
    }
    if (status == kRegistryOk && ::fsync(fd.get()) != 0) {
        status = StatusOfErrno(errno);
    }
    struct stat written {};
    if (status == kRegistryOk && ::fstat(fd.get(), &written) != 0) {
        status = StatusOfErrno(errno);
    }
    if (status == kRegistryOk && fd.Close() != 0) {
        status = StatusOfErrno(errno);
    }
    if (status == kRegistryOk && ::rename(temporary.c_str(), target.Path.c_str()) != 0) {
        status = StatusOfErrno(errno);
    }
    if (status != kRegistryOk) {
        ::unlink(temporary.c_str());
        return status;
    }
    known_[static_cast<std::size_t>(root)] =
        Known{true, IdentityOf(written), kRegistryOk,
              std::make_shared<const RegistryTree>(std::move(tree))};
    // The rename itself is durable only once the folder is flushed; the new file is complete
    // either way, so a failure here changes nothing for the caller.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
