// Cost benchmark of the settings file: reading and writing files of growing size in the shapes
// that cost most (keys nested as deep as allowed with the longest names, many keys, many values,
// blank lines), and the program's own start-up and shutdown on a small file. Prints the time per
// operation and per MiB, the size a rewrite gives, and how often a file was parsed. Not a test:
// timing on a shared machine varies, so nothing is asserted; a cost that grows faster than the
// file shows as a growing time per MiB.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"
#include "settings/RegFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// Repeats block until the text would pass size bytes.
std::string Fill(std::size_t size, const std::function<std::string(int)>& block) {
    std::string text = kHeader;
    for (int n = 0;; ++n) {
        std::string next = block(n);
        if (text.size() + next.size() > size) {
            return text;
        }
        text += next;
    }
}

std::string DeepChains(std::size_t size) {
    return Fill(size, [](int n) {
        std::string section = "[HKEY_LOCAL_MACHINE";
        for (std::size_t level = 0; level < mt::kMaxKeyDepth; ++level) {
            section += "\\" + std::to_string(n) + std::string(250, 'k');
        }
        return section + "]\r\n\"V\"=dword:00000001\r\n\r\n";
    });
}

std::string ManyKeys(std::size_t size) {
    return Fill(size, [](int n) {
        return "[HKEY_LOCAL_MACHINE\\Software\\K" + std::to_string(n) + "]\r\n";
    });
}

std::string ManyValues(std::size_t size) {
    std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software]\r\n";
    for (int n = 0; text.size() < size - 40; ++n) {
        text += "\"V" + std::to_string(n) + "\"=dword:" + std::to_string(n % 10) + "\r\n";
    }
    return text;
}

std::string BlankLines(std::size_t size) {
    return kHeader + std::string(size - std::string(kHeader).size(), '\n');
}

template <typename Action>
double Milliseconds(int repeats, Action action) {
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i) {
        action();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / repeats;
}

void ReadAndWrite(const char* shape, std::string (*make)(std::size_t)) {
    for (std::size_t size : {std::size_t{128} << 10, std::size_t{256} << 10, std::size_t{512} << 10,
                             mt::FileRegistryStore::kMaxFileSize}) {
        const std::string text = make(size);
        std::optional<mt::RegistryTree> tree;
        const double parse =
            Milliseconds(5, [&] { tree = mt::ParseRegFile(text, mt::RegistryRoot::LocalMachine); });
        if (!tree) {
            std::printf("%-12s %5zu KiB: refused\n", shape, text.size() >> 10);
            continue;
        }
        std::string written;
        const double format = Milliseconds(
            5, [&] { written = mt::FormatRegFile(*tree, mt::RegistryRoot::LocalMachine); });
        const double mib = static_cast<double>(text.size()) / (1 << 20);
        std::printf(
            "%-12s %5zu KiB: parse %7.2f ms (%6.1f ms/MiB), write %7.2f ms, "
            "rewrite %5zu KiB, %zu keys\n",
            shape, text.size() >> 10, parse, parse / mib, format, written.size() >> 10,
            tree->KeyCount());
    }
}

// The program's own use: two reads at start-up, three writes at shutdown.
void StartAndClose() {
    std::string pattern = (fs::temp_directory_path() / "mt-settings-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    const fs::path folder = pattern;
    constexpr int kRuns = 50;
    std::size_t parses = 0;
    const double run = Milliseconds(kRuns, [&] {
        auto store = std::make_shared<mt::FileRegistryStore>(folder);
        mt::TEasyRegistry registry(store);
        mt::ApplyEasyRegistry1Design(registry);
        const int top = registry.ReadSetting("Settings", "FormTop", 100);
        const int left = registry.ReadSetting("Settings", "FormLeft", 100);
        registry.WriteSetting("Settings", "FormTop", top + 1);
        registry.WriteSetting("Settings", "FormLeft", left + 1);
        registry.WriteSetting("Settings", "Device", 0);
        parses += store->ParseCount();
    });
    std::printf("start-up and shutdown: %.2f ms a run, %.2f parses a run\n", run,
                static_cast<double>(parses) / kRuns);
    fs::remove_all(folder);
}

}  // namespace

int main() {
    ReadAndWrite("deep chains", DeepChains);
    ReadAndWrite("many keys", ManyKeys);
    ReadAndWrite("many values", ManyValues);
    ReadAndWrite("blank lines", BlankLines);
    StartAndClose();
    return 0;
}
