// Calls a function of a loaded DLL the way a 32-bit host does: the arguments pushed right to
// left, the callee expected to remove them. Reports how many argument bytes the callee left on
// the stack, so that a cdecl export, or one that pops the wrong size, shows up as a failure
// instead of being hidden by the caller's frame pointer.
#ifndef VARNOTTE_TESTS_STDCALL_CALL_H
#define VARNOTTE_TESTS_STDCALL_CALL_H

#include <cstdint>
#include <type_traits>
#include <vector>
#include <windows.h>

namespace varnotte::test {

struct StdcallResult {
    int value;
    int leftoverBytes; // 0 when the callee removed exactly its arguments
};

inline StdcallResult CallStdcall(FARPROC function, const std::vector<uintptr_t>& arguments) {
    const uintptr_t* data = arguments.data();
    const uintptr_t count = arguments.size();
    int value = 0;
    int leftover = 0;
    // edi keeps the stack pointer across the call; ebx and esi hold the inputs (all three are
    // preserved by a stdcall callee).
    __asm__ volatile("movl %%esp, %%edi\n\t"
                     "movl %[count], %%ecx\n\t"
                     "1:\n\t"
                     "testl %%ecx, %%ecx\n\t"
                     "jz 2f\n\t"
                     "pushl -4(%[data],%%ecx,4)\n\t"
                     "decl %%ecx\n\t"
                     "jmp 1b\n\t"
                     "2:\n\t"
                     "call *%[function]\n\t"
                     "movl %%edi, %%ecx\n\t"
                     "subl %%esp, %%ecx\n\t"
                     "movl %%edi, %%esp\n\t"
                     : "=a"(value), "=&c"(leftover)
                     : [function] "b"(function), [data] "S"(data), [count] "r"(count)
                     : "edi", "edx", "memory", "cc");
    return {value, leftover};
}

template <typename T> uintptr_t Arg(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(value);
    } else {
        return static_cast<uintptr_t>(value);
    }
}

} // namespace varnotte::test

#endif // VARNOTTE_TESTS_STDCALL_CALL_H
