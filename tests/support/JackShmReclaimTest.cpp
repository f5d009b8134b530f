// The test JACK server frees what killed servers left in /dev/shm before it starts one, and
// nothing that a running server or any live process still uses. Here on a registry of jackd's
// layout in a folder of the test's own, so no real server's registry is touched; only the
// segment the test makes itself goes through the system's shared memory.

#include "tests/support/JackShmReclaim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/settings/TempFolder.h"

namespace mt {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeader = 24 + 8 * 264;
constexpr std::size_t kEntry = 268;
constexpr std::size_t kSize = kHeader + 256 * kEntry;

// The process id of a process that has ended.
pid_t DeadPid() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return pid;
}

class Registry {
  public:
    Registry() : bytes_(kSize, 0) {
        Put(0, std::uint32_t{0x4a41434b});
        Put(12, static_cast<std::uint32_t>(kSize));
        Put(16, static_cast<std::uint32_t>(kHeader));
        Put(20, static_cast<std::uint32_t>(kEntry));
    }
    void Server(std::size_t place, pid_t pid, const std::string& name) {
        Put(24 + place * 264, pid);
        std::memcpy(bytes_.data() + 24 + place * 264 + 4, name.data(), name.size());
    }
    void Segment(std::size_t index, pid_t allocator, const std::string& id) {
        Put(kHeader + index * kEntry + 4, allocator);
        Put(kHeader + index * kEntry + 8, std::int32_t{4096});
        std::memcpy(bytes_.data() + kHeader + index * kEntry + 12, id.data(), id.size());
    }
    void Magic(std::uint32_t magic) { Put(0, magic); }
    void Write(const fs::path& file) const {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes_.data()),
                   static_cast<std::streamsize>(bytes_.size()));
    }
    static std::vector<unsigned char> Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::int32_t At(const std::vector<unsigned char>& bytes, std::size_t offset) {
        std::int32_t value = 0;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }

  private:
    template <typename T>
    void Put(std::size_t offset, T value) {
        std::memcpy(bytes_.data() + offset, &value, sizeof value);
    }
    std::vector<unsigned char> bytes_;
};

void Touch(const fs::path& file) {
    std::ofstream(file) << "futex";
}

// A socket file as a server leaves it when it is killed: bound once, no longer listened on.
void Unbound(const fs::path& file) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

TEST(JackShmReclaim, FreesWhatDeadServersLeftAndKeepsWhatIsInUse) {
    test::TempFolder folder;
    const fs::path shm = folder.path();
    const std::string uid = std::to_string(geteuid());
    const pid_t dead = DeadPid();
    const std::string segment = "/mt-reclaim-test-" + std::to_string(getpid());
    const int segmentFd = shm_open(segment.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(segmentFd, 0);
    close(segmentFd);

    // A running server: a process of that name. This one is none: a killed server's number that
    // went to another process.
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        prctl(PR_SET_NAME, "jackd");
        for (;;) {
            pause();
        }
    }
    for (int i = 0; i < 500; ++i) {
        std::ifstream comm("/proc/" + std::to_string(server) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "jackd") {
            break;
        }
        usleep(10000);
    }

    Registry registry;
    registry.Server(0, server, "jack-" + uid + ":alive:");
    registry.Server(3, dead, "jack-" + uid + ":dead:");
    registry.Server(5, getpid(), "jack-" + uid + ":reused:");
    registry.Segment(0, getpid(), "/jack-" + uid + "-0");
    registry.Segment(5, dead, segment);
    registry.Write(shm / "jack-shm-registry");
    for (const char* file : {"jack_sem.UID_dead_system", "jack_sem.UID_alive_system",
                             "jack_alive_UID_0", "jack_sem.UID_dead_mapped", "mt-other-file"}) {
        std::string name = file;
        if (const std::size_t at = name.find("UID"); at != std::string::npos) {
            name.replace(at, 3, uid);
        }
        Touch(shm / name);
    }
    Unbound(shm / ("jack_dead_" + uid + "_0"));
    // A file of a dead server that a live process (this one) still maps stays.
    const int mappedFd = open((shm / ("jack_sem." + uid + "_dead_mapped")).c_str(), O_RDONLY);
    ASSERT_GE(mappedFd, 0);
    void* mapped = mmap(nullptr, 4, PROT_READ, MAP_SHARED, mappedFd, 0);
    close(mappedFd);
    ASSERT_NE(mapped, MAP_FAILED);

    const std::string freed = test::ReclaimDeadJackServers(shm.string());
    munmap(mapped, 4);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);

    const std::vector<unsigned char> after = Registry::Read(shm / "jack-shm-registry");
    EXPECT_EQ(Registry::At(after, 24), server) << "the running server's place";
    EXPECT_EQ(Registry::At(after, 24 + 3 * 264), 0) << "the dead server's place";
    EXPECT_EQ(Registry::At(after, 24 + 5 * 264), 0) << "the place whose number went elsewhere";
    EXPECT_EQ(after[24 + 3 * 264 + 4], 0) << "its name";
    EXPECT_EQ(Registry::At(after, kHeader + 4), getpid()) << "the running server's segment";
    EXPECT_EQ(Registry::At(after, kHeader + 5 * kEntry + 4), 0) << "the dead one's segment";
    const int segmentAfter = shm_open(segment.c_str(), O_RDONLY, 0);
    EXPECT_LT(segmentAfter, 0) << "the dead server's segment was not unlinked";
    if (segmentAfter >= 0) {
        close(segmentAfter);
        shm_unlink(segment.c_str());
    }

    EXPECT_TRUE(fs::exists(shm / ("jack_sem." + uid + "_alive_system")));
    EXPECT_TRUE(fs::exists(shm / ("jack_alive_" + uid + "_0")));
    EXPECT_TRUE(fs::exists(shm / ("jack_sem." + uid + "_dead_mapped"))) << "still mapped";
    EXPECT_TRUE(fs::exists(shm / "mt-other-file"));
    // A socket of a dead server goes (no binding in /proc/net/unix); its futexes only where
    // every process could be looked at, which a user cannot, nor root in some containers.
    EXPECT_FALSE(fs::exists(shm / ("jack_dead_" + uid + "_0")));
    const bool futexesKept = freed.find(test::kFutexesKept) != std::string::npos;
    EXPECT_EQ(fs::exists(shm / ("jack_sem." + uid + "_dead_system")), futexesKept) << freed;
}

TEST(JackShmReclaim, LeavesARegistryOfAnotherLayoutAlone) {
    test::TempFolder folder;
    Registry registry;
    registry.Magic(0x12345678);
    registry.Server(0, DeadPid(), "jack-0:dead:");
    registry.Write(folder.path() / "jack-shm-registry");
    Touch(folder.path() / "jack_sem.0_dead_system");

    const std::string said = test::ReclaimDeadJackServers(folder.path().string());

    EXPECT_NE(Registry::At(Registry::Read(folder.path() / "jack-shm-registry"), 24), 0);
    EXPECT_TRUE(fs::exists(folder.path() / "jack_sem.0_dead_system"));
    EXPECT_NE(said.find("layout"), std::string::npos) << said;
}

}  // namespace
}  // namespace mt
