// A separate process for the tests: reads or writes settings of the "Settings" section through
// the program's own component, design values and default store, as a run of the program would.
// Usage: settings_probe [--sandbox KEY] ACTION NAME VALUE [ACTION NAME VALUE]...
//   write NAME VALUE     stores VALUE under NAME
//   read NAME KEEP       prints what NAME holds, or KEEP when nothing is read
//   write-many PREFIX N  stores 0 to N-1 under PREFIX0 to PREFIX<N-1>, one write each
// Every action of one call runs in the same process, on the same component. On Windows
// --sandbox joins the registry sandbox of the test that started it.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "settings/DefaultRegistryStore.h"
#include "settings/DesignedSettings.h"
#ifdef _WIN32
#include "tests/support/Win32RegistrySandbox.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    if (argc > 3 && std::string_view(argv[1]) == "--sandbox") {
        mt::test::Win32RegistrySandbox::Join(argv[2]);
        argc -= 2;
        argv += 2;
    }
#endif
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::cerr << "usage: settings_probe [--sandbox KEY] write|read|write-many NAME VALUE ...\n";
        return 2;
    }
    mt::TEasyRegistry registry(mt::CreateDefaultRegistryStore());
    mt::ApplyEasyRegistry1Design(registry);
    registry.OnException = [](const std::string& message, mt::TPBRegistry*) {
        std::cerr << message << "\n";
    };
    for (int at = 1; at + 2 < argc; at += 3) {
        const std::string action = argv[at];
        const std::string name = argv[at + 1];
        const int value = std::atoi(argv[at + 2]);
        if (action == "write") {
            registry.WriteSetting("Settings", name, value);
        } else if (action == "read") {
            std::cout << registry.ReadSetting("Settings", name, value) << "\n";
        } else if (action == "write-many") {
            for (int n = 0; n < value; ++n) {
                registry.WriteSetting("Settings", name + std::to_string(n), n);
            }
        } else {
            return 2;
        }
    }
    return 0;
}
