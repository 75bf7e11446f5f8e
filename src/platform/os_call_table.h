// What every platform's call table has alike, made from its list of rows
// (VEX_OS_CALLS, defined by the platform's header before it includes this):
// the rows' indexes, the error bits the lists use, and the inline function
// code calls for each row. With the fault hook each call is counted and may
// fail or end the process as the plan says; without it a call is one
// indirect jump.
#ifndef VEX_OS_CALLS
#error "os_call_table.h is included by a platform's call table, after its list"
#endif

namespace platform {
namespace oscall {

// The errors a row can give (bits of fault_hook.h; plain numbers here so
// that the lists read the same with the hook compiled out).
constexpr unsigned Ns = 1, Io = 2, Ac = 4, Ex = 8, Nf = 16;
constexpr unsigned All = Ns | Io | Ac | Ex | Nf;

enum RowIndex : size_t {
#define VEX_OSCALL_INDEX(name, second, result, params, args, failure, errors, releases) k_##name,
    VEX_OS_CALLS(VEX_OSCALL_INDEX)
#undef VEX_OSCALL_INDEX
        kRowCount
};

#ifdef VEX_FAULT_HOOK

// Sets errno, or the last error, as the row fails with the error; answers
// the code, which a row's failure value may use.
unsigned long FailWith(size_t row, faults::FaultError error);

#define VEX_OSCALL_CALL(name, second, result, params, args, failure, errors, releases) \
    inline result name params {                                                        \
        faults::FaultError error = faults::FaultError::kIo;                            \
        const faults::Action action = faults::Enter(k_##name, &error);                 \
        if (action == faults::Action::kFail) {                                         \
            if (releases) gTable.name.current args;                                    \
            const unsigned long code = FailWith(k_##name, error);                      \
            (void)code;                                                                \
            return failure;                                                            \
        }                                                                              \
        result value = gTable.name.current args;                                       \
        if (action == faults::Action::kExitAfter) faults::ExitNow();                   \
        return value;                                                                  \
    }
#else
#define VEX_OSCALL_CALL(name, second, result, params, args, failure, errors, releases) \
    inline result name params { return gTable.name.current args; }
#endif

// A C stream made on the descriptor or handle: its writes reach the system
// past the table, so the recorder (faults.h) reads them from the file.
inline void StreamOpened(intptr_t handle) {
#ifdef VEX_FAULT_HOOK
    if (faults::Recording()) faults::NoteStream(handle);
#else
    (void)handle;
#endif
}
VEX_OS_CALLS(VEX_OSCALL_CALL)
#undef VEX_OSCALL_CALL

}  // namespace oscall
}  // namespace platform
