/*
 * Lets a settings test run stores on a real folder and also edit the files behind their backs. An
 * outside edit loads a root's file into a tree, changes it and writes the file whole, so values it
 * doesn't touch pass through a parse and a format. File names come from FileRegistryStore itself,
 * so these edits reach the same files as stores from NewStore.
 */
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "settings/FileRegistryStore.h"
#include "settings/RegFile.h"
#include "tests/settings/TempFolder.h"

namespace mt::test {

// The per-user file store in a temporary folder of its own ("<temp>/MidiTronkel"), changed from
// outside through its files as a person or another program could.
class FileStoreSandbox {
  public:
    static constexpr const char* kName = "FileStore";

    std::shared_ptr<RegistryStore> NewStore() {
        return std::make_shared<FileRegistryStore>(folder_);
    }

    void PutValue(RegistryRoot root, const std::string& path, const RegistryValue& value) {
        RegistryTree tree = Load(root);
        const auto levels = SplitKeyPath(path);
        tree.CreateKey(*levels);
        tree.SetValue(*levels, value);
        Save(root, tree);
    }

    // Builds a new tree without the key and what lies below it. Whole levels are compared:
    // deleting A\B drops A\B\C but keeps A\BC.
    void DeleteKey(RegistryRoot root, const std::string& path) {
        const RegistryTree tree = Load(root);
        const auto gone = Folded(*SplitKeyPath(path));
        RegistryTree kept;
        tree.ForEachKey([&](RegistryTree::KeyId key) {
            const RegistryTree::KeyPath keyPath = tree.PathOf(key);
            const RegistryTree::KeyPath folded = Folded(keyPath);
            if (folded.size() >= gone.size() &&
                std::equal(gone.begin(), gone.end(), folded.begin())) {
                return;
            }
            // Created even when it has no values, so empty keys survive the rewrite.
            kept.CreateKey(keyPath);
            for (const auto& [name, value] : tree.Key(key).Values) {
                kept.SetValue(keyPath, value);
            }
        });
        Save(root, kept);
    }

    // The store's folder is taken by a plain file, which refuses writes even to root.
    void RefuseWrites() { WriteText(folder_, "not a folder"); }

    struct ProbeRun {
        int ExitCode = -1;
        std::string Output;
    };
    ProbeRun RunProbe(const std::string& probe, const std::string& arguments) {
        const std::string command =
            "XDG_CONFIG_HOME='" + temp_.path().string() + "' '" + probe + "' " + arguments;
        ProbeRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return run;
        }
        char buffer[256];
        // Reads to the end of the output before pclose, so a probe that prints much is not left
        // blocked on a full pipe.
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
            run.Output.append(buffer, got);
        }
        run.ExitCode = ::pclose(pipe);
        return run;
    }

  private:
    static RegistryTree::KeyPath Folded(RegistryTree::KeyPath path) {
        for (std::string& level : path) {
            level = FoldName(level);
        }
        return path;
    }
    std::filesystem::path FileOf(RegistryRoot root) const {
        return FileRegistryStore(folder_).FileOf(root);
    }
    RegistryTree Load(RegistryRoot root) const {
        // No file yet counts as an empty tree, so PutValue can come before any store has written.
        if (!std::filesystem::exists(FileOf(root))) {
            return {};
        }
        return ParseRegFile(ReadText(FileOf(root)), root).value();
    }
    void Save(RegistryRoot root, const RegistryTree& tree) {
        std::filesystem::create_directories(folder_);
        WriteText(FileOf(root), FormatRegFile(tree, root));
    }

    TempFolder temp_;
    // Built from temp_, so it must stay declared after it. RefuseWrites needs this name not yet
    // taken by a folder.
    std::filesystem::path folder_ = temp_.path() / "MidiTronkel";
};

}  // namespace mt::test
