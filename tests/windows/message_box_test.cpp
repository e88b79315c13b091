// MyMessageBox on a (virtual) display: the box is found on the calling thread, inspected, and
// confirmed with its OK button.
#include "stdcall_call.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using varnotte::test::Arg;
using varnotte::test::CallStdcall;

// Carries the input to the box's thread and the result back. It lives on the stack of
// ShowAndConfirm, which therefore waits for the thread before reading the result.
struct BoxCall {
    FARPROC function;
    const char* text;
    varnotte::test::StdcallResult result;
};

DWORD WINAPI ShowBox(void* parameter) {
    auto* call = static_cast<BoxCall*>(parameter);
    call->result = CallStdcall(call->function, {Arg(call->text)});
    return 0;
}

struct Child {
    HWND window;
    std::string className;
    std::string text;
    LONG style;
    int id;
};

// Copies what the checks need while the box is open, because the window handles mean nothing after
// it closes. TRUE keeps the enumeration going.
BOOL CALLBACK CollectChild(HWND window, LPARAM parameter) {
    char className[64] = {};
    char text[512] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, text, sizeof text);
    reinterpret_cast<std::vector<Child>*>(parameter)->push_back(
        {window, className, text, GetWindowLongA(window, GWL_STYLE), GetDlgCtrlID(window)});
    return TRUE;
}

BOOL CALLBACK FindDialog(HWND window, LPARAM parameter) {
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    // The window class of system dialogs, which message boxes use. Returning FALSE ends the
    // enumeration at the first match.
    if (std::string(className) == "#32770") {
        *reinterpret_cast<HWND*>(parameter) = window;
        return FALSE;
    }
    return TRUE;
}

struct Seen {
    std::string caption;
    std::string text;
    std::vector<int> visibleButtons;
    std::string okText;
    bool hasExclamation = false;
};

// Shows the box on its own thread, reads it, presses OK and gives the export's result.
Seen ShowAndConfirm(const char* text, varnotte::test::StdcallResult& result) {
    HMODULE module = LoadLibraryA("Varnotte.dll");
    EXPECT_NE(module, nullptr);
    // The result starts at -1 for both fields, values that neither the IDOK check nor the leftover
    // check accepts.
    BoxCall call{GetProcAddress(module, "MyMessageBox"), text, {-1, -1}};
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, ShowBox, &call, 0, &threadId);
    HWND box = nullptr;
    // Up to 200 waits of 50 ms, about 10 seconds. The wait on the thread doubles as the pause
    // between two looks.
    for (int i = 0; i < 200 && box == nullptr; ++i) {
        if (WaitForSingleObject(thread, 50) == WAIT_OBJECT_0) {
            break; // returned without showing anything
        }
        // Looks only at windows of the thread that shows the box, so a dialog of another program
        // is not mistaken for it.
        EnumThreadWindows(threadId, FindDialog, reinterpret_cast<LPARAM>(&box));
    }
    Seen seen;
    if (box != nullptr) {
        char caption[256] = {};
        GetWindowTextA(box, caption, sizeof caption);
        seen.caption = caption;
        std::vector<Child> children;
        EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&children));
        // System icons are shared, so the handle loaded here can be compared directly with the one
        // the box displays.
        const HICON exclamation = LoadIconA(nullptr, IDI_EXCLAMATION);
        HWND ok = nullptr;
        for (const Child& child : children) {
            const bool isVisible = IsWindowVisible(child.window) != FALSE;
            // Window class names ignore case, hence _stricmp.
            if (_stricmp(child.className.c_str(), "Button") == 0 && isVisible) {
                seen.visibleButtons.push_back(child.id);
                if (child.id == IDOK) {
                    ok = child.window;
                    seen.okText = child.text;
                }
            } else if (_stricmp(child.className.c_str(), "Static") == 0) {
                if ((child.style & SS_TYPEMASK) == SS_ICON) {
                    const auto icon =
                        reinterpret_cast<HICON>(SendMessageA(child.window, STM_GETICON, 0, 0));
                    seen.hasExclamation = seen.hasExclamation || (isVisible && icon == exclamation);
                } else if (isVisible) {
                    // Appending rather than assigning makes an unexpected second visible text show
                    // up in the comparison.
                    seen.text += child.text;
                }
            }
        }
        if (ok != nullptr) {
            SendMessageA(ok, BM_CLICK, 0, 0);
        } else {
            // Without an OK button the box is asked to close, so that the thread can still end.
            PostMessageA(box, WM_CLOSE, 0, 0);
        }
    }
    // Also makes call.result readable, as the thread has written it by the time it ends. The
    // module must stay loaded until then, since the thread runs its code.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0) << "the box did not close";
    CloseHandle(thread);
    FreeLibrary(module);
    result = call.result;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_NE(box, nullptr) << "no message box appeared (is there a display?)";
    return seen;
}

struct BoxCase {
    const char* name;
    const char* text;
};

class MessageBoxShown : public testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxShown, CaptionTextSingleOkExclamation) {
    varnotte::test::StdcallResult result{};
    const Seen seen = ShowAndConfirm(GetParam().text, result);
    EXPECT_EQ(seen.caption, "Varnotte");
    EXPECT_EQ(seen.text, GetParam().text);
    // Comparing the whole list rules out a further visible button beside OK.
    EXPECT_EQ(seen.visibleButtons, std::vector<int>{IDOK});
    EXPECT_EQ(seen.okText, "OK");
    EXPECT_TRUE(seen.hasExclamation);
    EXPECT_EQ(result.leftoverBytes, 0);
    EXPECT_EQ(result.value, IDOK);
}

// The empty text must bring up a box as well, with the same caption, button and icon.
INSTANTIATE_TEST_SUITE_P(Texts, MessageBoxShown,
                         testing::Values(BoxCase{"Plain", "Device ready"}, BoxCase{"Empty", ""}),
                         [](const testing::TestParamInfo<BoxCase>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
