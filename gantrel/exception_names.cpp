/*
 * Maps a status code to its name and its class through one fixed table of thirty rows, which both
 * public lookups search through find. A code missing from the table yields Other from
 * ClassifyException and "Unknown!" from GetExceptionName, so the two functions always agree on
 * which codes are listed. The table holds only constants and string literals, so the lookups share
 * no state that changes.
 */
#include "gantrel/exception_names.h"

namespace gantrel {
namespace {

// One table row: the code, its status name as a static string literal, and the class that decides
// what supervision does.
struct NamedCode {
    DWORD code;
    const char* name;
    ExceptionClass kind;
};

// In code order.
constexpr NamedCode kCodes[] = {
    {0x00000000, "STATUS_WAIT_0", ExceptionClass::Known},
    {0x00000080, "STATUS_ABANDONED_WAIT_0", ExceptionClass::Known},
    {0x000000C0, "STATUS_USER_APC", ExceptionClass::Known},
    {0x00000102, "STATUS_TIMEOUT", ExceptionClass::Known},
    {0x00000103, "STATUS_PENDING", ExceptionClass::Known},
    {0x40000005, "STATUS_SEGMENT_NOTIFICATION", ExceptionClass::Known},
    {0x80000001, "STATUS_GUARD_PAGE_VIOLATION", ExceptionClass::Known},
    {0x80000002, "STATUS_DATATYPE_MISALIGNMENT", ExceptionClass::Known},
    {0x80000003, "STATUS_BREAKPOINT", ExceptionClass::Known},
    {0x80000004, "STATUS_SINGLE_STEP", ExceptionClass::Known},
    {0xC0000005, "STATUS_ACCESS_VIOLATION", ExceptionClass::Fatal},
    {0xC0000006, "STATUS_IN_PAGE_ERROR", ExceptionClass::Fatal},
    {0xC0000008, "STATUS_INVALID_HANDLE", ExceptionClass::Known},
    {0xC0000017, "STATUS_NO_MEMORY", ExceptionClass::Fatal},
    {0xC000001D, "STATUS_ILLEGAL_INSTRUCTION", ExceptionClass::Fatal},
    {0xC0000025, "STATUS_NONCONTINUABLE_EXCEPTION", ExceptionClass::Known},
    {0xC0000026, "STATUS_INVALID_DISPOSITION", ExceptionClass::Known},
    {0xC000008C, "STATUS_ARRAY_BOUNDS_EXCEEDED", ExceptionClass::Fatal},
    {0xC000008D, "STATUS_FLOAT_DENORMAL_OPERAND", ExceptionClass::Known},
    {0xC000008E, "STATUS_FLOAT_DIVIDE_BY_ZERO", ExceptionClass::Fatal},
    {0xC000008F, "STATUS_FLOAT_INEXACT_RESULT", ExceptionClass::Known},
    {0xC0000090, "STATUS_FLOAT_INVALID_OPERATION", ExceptionClass::Known},
    {0xC0000091, "STATUS_FLOAT_OVERFLOW", ExceptionClass::Known},
    {0xC0000092, "STATUS_FLOAT_STACK_CHECK", ExceptionClass::Known},
    {0xC0000093, "STATUS_FLOAT_UNDERFLOW", ExceptionClass::Known},
    {0xC0000094, "STATUS_INTEGER_DIVIDE_BY_ZERO", ExceptionClass::Fatal},
    {0xC0000095, "STATUS_INTEGER_OVERFLOW", ExceptionClass::Known},
    {0xC0000096, "STATUS_PRIVILEGED_INSTRUCTION", ExceptionClass::Known},
    {0xC00000FD, "STATUS_STACK_OVERFLOW", ExceptionClass::Fatal},
    {0xC000013A, "STATUS_CONTROL_C_EXIT", ExceptionClass::Known},
};
// Guards the row count, so adding or removing an entry without also changing this count stops the
// build.
static_assert(sizeof kCodes / sizeof kCodes[0] == 30);

// Scans the rows in order and returns the first row whose code matches, so a code listed twice
// would hide its later row. The pointer refers into the static table and stays valid for the
// program's life; it is nullptr for an unlisted code.
const NamedCode* find(DWORD code) {
    for (const auto& entry : kCodes) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

}  // namespace

// For example, 0xC0000005 gives Fatal, 0xC0000008 gives Known, and an unlisted code such as
// 0x12345678 gives Other.
ExceptionClass ClassifyException(DWORD code) {
    const NamedCode* entry = find(code);
    return entry != nullptr ? entry->kind : ExceptionClass::Other;
}

const char* GetExceptionName(DWORD code) {
    const NamedCode* entry = find(code);
    return entry != nullptr ? entry->name : "Unknown!";
}

}  // namespace gantrel
