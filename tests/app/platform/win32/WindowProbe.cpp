// Looks at and acts on the program's windows from outside, as Windows itself would, for the
// Windows window test: finds a top-level window by its exact title, moves it, closes it, and
// asks it whether the session may end.
//
// Usage: window_probe wait TITLE        prints "left top right bottom" once it is visible
//        window_probe gone TITLE        returns once no window has that title
//        window_probe absent TITLE      succeeds at once when no visible window has that title
//        window_probe move TITLE X Y    moves it, as a user dragging it would
//        window_probe close TITLE       asks it to close (WM_CLOSE)
//        window_probe end-session TITLE logs off as far as the window sees it
// Waits at most a minute; exit code 0 on success.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HWND Find(const std::wstring& title) {
    HWND window = ::FindWindowW(nullptr, title.c_str());
    return window != nullptr && ::IsWindowVisible(window) ? window : nullptr;
}

HWND WaitFor(const std::wstring& title) {
    for (int i = 0; i < 3000; ++i) {
        if (HWND window = Find(title)) {
            return window;
        }
        ::Sleep(20);
    }
    std::fprintf(stderr, "window_probe: no visible window with that title\n");
    return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: window_probe wait|gone|absent|move|close|end-session TITLE ...\n");
        return 2;
    }
    const std::wstring command = argv[1];
    const std::wstring title = argv[2];
    if (command == L"absent") {
        if (Find(title) == nullptr) {
            return 0;
        }
        std::fprintf(stderr, "window_probe: a visible window has that title\n");
        return 1;
    }
    if (command == L"gone") {
        for (int i = 0; i < 3000; ++i) {
            if (::FindWindowW(nullptr, title.c_str()) == nullptr) {
                return 0;
            }
            ::Sleep(20);
        }
        std::fprintf(stderr, "window_probe: the window is still there\n");
        return 1;
    }
    HWND window = WaitFor(title);
    if (window == nullptr) {
        return 1;
    }
    if (command == L"wait") {
        RECT rect{};
        ::GetWindowRect(window, &rect);
        std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
        return 0;
    }
    if (command == L"move" && argc == 5) {
        const int x = std::wcstol(argv[3], nullptr, 10);
        const int y = std::wcstol(argv[4], nullptr, 10);
        return ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER) ? 0 : 1;
    }
    if (command == L"close") {
        return ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (command == L"end-session") {
        const LRESULT mayEnd = ::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        std::printf("may end: %s\n", mayEnd != 0 ? "yes" : "no");
        ::SendMessageW(window, WM_ENDSESSION, mayEnd != 0, ENDSESSION_LOGOFF);
        return mayEnd != 0 ? 0 : 1;
    }
    std::fprintf(stderr, "window_probe: unknown command\n");
    return 2;
}
