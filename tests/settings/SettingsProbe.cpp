// A separate process for the tests: reads or writes one setting of the "Settings" section through
// the program's own component, design values and default store, as a new start of the program
// would. Usage: settings_probe write NAME VALUE | settings_probe read NAME VALUE_TO_KEEP
#include <cstdlib>
#include <iostream>
#include <string>

#include "settings/DefaultRegistryStore.h"
#include "settings/DesignedSettings.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: settings_probe write|read NAME VALUE\n";
        return 2;
    }
    const std::string action = argv[1];
    mt::TEasyRegistry registry(mt::CreateDefaultRegistryStore());
    mt::ApplyEasyRegistry1Design(registry);
    registry.OnException = [](const std::string& message, mt::TPBRegistry*) {
        std::cerr << message << "\n";
    };
    const int value = std::atoi(argv[3]);
    if (action == "write") {
        registry.WriteSetting("Settings", argv[2], value);
    } else if (action == "read") {
        std::cout << registry.ReadSetting("Settings", argv[2], value) << "\n";
    } else {
        return 2;
    }
    return 0;
}
