#include "tests/support/JackShmReclaim.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace mt::test {
namespace {

namespace fs = std::filesystem;

// jackd2's registry as it lays it out (common/shm.h of jackd2 1.9, POSIX shared memory): a header
// of six 32-bit words but one 16-bit, then eight server places {pid_t pid; char name[257]},
// padded to 264 bytes, then 256 segment entries {int16 index; pid_t allocator; int32 size;
// char id[255]}, padded to 268 bytes. The header tells its own lengths; anything else is left
// alone.
constexpr std::uint32_t kRegistryMagic = 0x4a41434b;  // "JACK"
constexpr std::size_t kServerPlaces = 8;
constexpr std::size_t kServerPlaceOffset = 24;
constexpr std::size_t kServerPlaceBytes = 264;
constexpr std::size_t kServerNameOffset = 4;
constexpr std::size_t kHeaderBytes = kServerPlaceOffset + kServerPlaces * kServerPlaceBytes;
constexpr std::size_t kEntryBytes = 268;
constexpr std::size_t kEntryAllocatorOffset = 4;
constexpr std::size_t kEntrySizeOffset = 8;
constexpr std::size_t kEntryIdOffset = 12;
// The key of jackd's semaphore that guards the registry.
constexpr key_t kRegistryLockKey = 0x282929;
constexpr std::time_t kLockTimeoutSeconds = 10;

bool Gone(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether a server's place names a process that is no JACK server: its server was killed and the
// number went to another process (process numbers come round fast on a busy machine). jackd only
// asks whether the process lives, and would refuse to start under that name for as long as the
// other process runs.
bool NoLongerAServer(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name.rfind("jackd", 0) != 0;
}

// jackd's lock of the registry, taken the way jackd takes it (undone by the kernel should this
// process die holding it).
class RegistryLock {
  public:
    RegistryLock() {
        id_ = ::semget(kRegistryLockKey, 0, 0);
        if (id_ < 0 && errno == ENOENT) {
            id_ = ::semget(kRegistryLockKey, 1, IPC_CREAT | IPC_EXCL | 0666);
            if (id_ >= 0) {
                sembuf open{0, 1, 0};
                if (::semop(id_, &open, 1) != 0) {
                    id_ = -1;
                }
            } else if (errno == EEXIST) {
                id_ = ::semget(kRegistryLockKey, 0, 0);
            }
        }
        if (id_ < 0) {
            return;
        }
        sembuf take{0, -1, SEM_UNDO};
        timespec timeout{kLockTimeoutSeconds, 0};
        while (!held_) {
            if (::semtimedop(id_, &take, 1, &timeout) == 0) {
                held_ = true;
            } else if (errno != EINTR) {
                return;
            }
        }
    }
    ~RegistryLock() {
        if (held_) {
            sembuf give{0, 1, SEM_UNDO};
            ::semop(id_, &give, 1);
        }
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
    bool Held() const { return held_; }

  private:
    int id_ = -1;
    bool held_ = false;
};

// The registry file mapped for reading and writing, or nothing.
class MappedRegistry {
  public:
    explicit MappedRegistry(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) >= kHeaderBytes) {
            size_ = static_cast<std::size_t>(info.st_size);
            void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            base_ = at == MAP_FAILED ? nullptr : static_cast<unsigned char*>(at);
        }
        ::close(fd);
    }
    ~MappedRegistry() {
        if (base_ != nullptr) {
            ::munmap(base_, size_);
        }
    }
    MappedRegistry(const MappedRegistry&) = delete;
    MappedRegistry& operator=(const MappedRegistry&) = delete;

    // Whether it is a registry of the layout this file knows.
    bool Known() const {
        return base_ != nullptr && Word(0) == kRegistryMagic &&
               Word(12) == static_cast<std::uint32_t>(size_) && Word(16) == kHeaderBytes &&
               Word(20) == kEntryBytes && size_ >= kHeaderBytes;
    }
    std::size_t Entries() const { return (size_ - kHeaderBytes) / kEntryBytes; }
    unsigned char* Place(std::size_t i) const {
        return base_ + kServerPlaceOffset + i * kServerPlaceBytes;
    }
    unsigned char* Entry(std::size_t i) const { return base_ + kHeaderBytes + i * kEntryBytes; }

    static std::int32_t ReadInt(const unsigned char* at) {
        std::int32_t value = 0;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    // A NUL-ended text of at most size bytes.
    static std::string ReadText(const unsigned char* at, std::size_t size) {
        const auto* text = reinterpret_cast<const char*>(at);
        return std::string(text, ::strnlen(text, size));
    }

  private:
    std::uint32_t Word(std::size_t offset) const {
        std::uint32_t value = 0;
        std::memcpy(&value, base_ + offset, sizeof value);
        return value;
    }

    unsigned char* base_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

const char* const kFutexesKept = "files of dead servers kept: not every process could be looked at";

namespace {

// Every file some process maps or has open, as far as /proc lets us see; complete is false when
// some process could not be looked at.
struct FilesInUse {
    std::set<std::string> paths;
    bool complete = true;
};

FilesInUse FindFilesInUse() {
    FilesInUse use;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream maps(entry.path() / "maps");
        if (!maps) {
            use.complete = use.complete && !fs::exists(entry.path());  // gone meanwhile: fine
            continue;
        }
        for (std::string line; std::getline(maps, line);) {
            const std::size_t slash = line.find('/');
            if (slash != std::string::npos) {
                std::string path = line.substr(slash);
                const std::size_t deleted = path.rfind(" (deleted)");
                if (deleted != std::string::npos) {
                    path.erase(deleted);
                }
                use.paths.insert(path);
            }
        }
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fdError)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(fd.path(), linkError);
            if (!linkError) {
                use.paths.insert(target.string());
            }
        }
        if (fdError && fs::exists(entry.path())) {
            use.complete = false;
        }
    }
    if (error) {
        use.complete = false;
    }
    // Unix sockets bound to a path: a live server's socket is here even when no one has it open
    // by name.
    std::ifstream sockets("/proc/net/unix");
    for (std::string line; std::getline(sockets, line);) {
        const std::size_t slash = line.find(" /");
        if (slash != std::string::npos) {
            use.paths.insert(line.substr(slash + 1));
        }
    }
    return use;
}

// Whether the file is one a server of the given uid and name made: its futexes and its socket.
bool OfServer(const std::string& file, const std::string& uid, const std::string& server) {
    return file.rfind("jack_sem." + uid + "_" + server + "_", 0) == 0 ||
           file.rfind("jack_" + server + "_" + uid + "_", 0) == 0;
}

}  // namespace

std::string ReclaimDeadJackServers(const std::string& shmFolder) {
    std::ostringstream freed;
    const std::string registryPath = shmFolder + "/jack-shm-registry";
    if (!fs::exists(registryPath)) {
        return {};
    }
    RegistryLock lock;
    if (!lock.Held()) {
        return "the JACK registry's lock could not be taken: nothing reclaimed\n";
    }
    MappedRegistry registry(registryPath);
    if (!registry.Known()) {
        return "the JACK registry has a layout this test does not know: nothing reclaimed\n";
    }

    // Places of servers that are gone. The names of those still running: "jack-<uid>:<name>:".
    std::vector<std::pair<std::string, std::string>> running;
    for (std::size_t i = 0; i < kServerPlaces; ++i) {
        unsigned char* place = registry.Place(i);
        const pid_t pid = MappedRegistry::ReadInt(place);
        const std::string name = MappedRegistry::ReadText(place + kServerNameOffset,
                                                          kServerPlaceBytes - kServerNameOffset);
        if (pid == 0) {
            continue;
        }
        if (Gone(pid) || NoLongerAServer(pid)) {
            freed << "server place " << i << " of " << name << " (process " << pid << ", gone)\n";
            std::memset(place, 0, kServerPlaceBytes);
            continue;
        }
        const std::size_t colon = name.find(':');
        if (name.rfind("jack-", 0) == 0 && colon != std::string::npos && name.back() == ':') {
            running.emplace_back(name.substr(5, colon - 5),
                                 name.substr(colon + 1, name.size() - colon - 2));
        }
    }

    // Segments whose allocator is gone, as jackd frees them when it starts.
    for (std::size_t i = 0; i < registry.Entries(); ++i) {
        unsigned char* entry = registry.Entry(i);
        const pid_t allocator = MappedRegistry::ReadInt(entry + kEntryAllocatorOffset);
        if (allocator == 0 || !Gone(allocator)) {
            continue;
        }
        const std::string id =
            MappedRegistry::ReadText(entry + kEntryIdOffset, kEntryBytes - kEntryIdOffset);
        if (!id.empty() && id[0] == '/' && id.find('/', 1) == std::string::npos) {
            ::shm_unlink(id.c_str());
            freed << "segment " << id << " (process " << allocator << ", gone)\n";
        }
        std::memset(entry + kEntryAllocatorOffset, 0, kEntryBytes - kEntryAllocatorOffset);
    }

    // The files of servers that no longer run, which no process uses. A socket's binding shows
    // in /proc/net/unix whoever holds it; a futex is only seen in the maps of the processes that
    // may be looked at, so futexes stay when some process may not (as a user, root's; in a
    // container, its first process).
    const FilesInUse use = FindFilesInUse();
    bool futexesKept = false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(shmFolder, error)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("jack_", 0) != 0 || file.rfind("jack_db-", 0) == 0) {
            continue;
        }
        bool ofRunning = false;
        for (const auto& [uid, server] : running) {
            ofRunning = ofRunning || OfServer(file, uid, server);
        }
        if (ofRunning || use.paths.count(entry.path().string()) != 0) {
            continue;
        }
        if (!entry.is_socket() && !use.complete) {
            futexesKept = true;
            continue;
        }
        std::error_code removeError;
        if (fs::remove(entry.path(), removeError)) {
            freed << "file " << file << " (no server of that name runs, no process uses it)\n";
        }
    }
    if (futexesKept) {
        freed << kFutexesKept << "\n";
    }
    return freed.str();
}

}  // namespace mt::test
