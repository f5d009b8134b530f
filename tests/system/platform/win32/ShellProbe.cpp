// Stands in for a browser in the shell tests: appends the command line it was started with, as
// UTF-8 and one line per start, to the file that MT_SHELL_PROBE_LOG names, then ends. Without
// that variable it does nothing, so a start from anywhere else is harmless.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    wchar_t logPath[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"MT_SHELL_PROBE_LOG", logPath, MAX_PATH) == 0) {
        return 0;
    }
    const wchar_t* line = ::GetCommandLineW();
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(bytes) - 1);

    FILE* log = ::_wfopen(logPath, L"ab");
    if (log == nullptr) {
        return 1;
    }
    std::fprintf(log, "%s\n", utf8.c_str());
    std::fclose(log);
    return 0;
}
