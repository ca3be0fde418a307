// A system library opened when a feature first needs it rather than at every start: the features whose
// libraries pull in many more (HTTP, mail, the system voices, the picture scaler, the tray icon,
// notifications, the sound server) load them on first use, so a start neither maps nor links them.
#pragma once

#include <mutex>
#include <string>

#include "common/result.h"

namespace orvo {

class SharedLibrary {
public:
    // `soname` is the library's run-time name ("libcurl.so.4"); nothing is opened until a symbol is asked for.
    explicit SharedLibrary(char const* soname) : soname_(soname) {}
    SharedLibrary(SharedLibrary const&) = delete;
    SharedLibrary& operator=(SharedLibrary const&) = delete;

    // The address of `name`, opening the library on the first call (once, from any thread). The library
    // stays open for the rest of the run.
    Result<void*> symbol(char const* name);

    // `name` as a pointer to the function type `F`, whose declaration comes from the library's own header.
    template <class F>
    Result<F*> function(char const* name) {
        auto found = TRY(symbol(name));
        return reinterpret_cast<F*>(found);
    }

    // Points `slot` at `name`, of the slot's own function type. On failure the slot is left alone and `why`
    // keeps the first failure's text, so that a table of functions binds with one && chain.
    template <class F>
    bool bind(F*& slot, char const* name, std::string& why) {
        auto found = symbol(name);
        if (!found) {
            if (why.empty())
                why = found.error().text();
            return false;
        }
        slot = reinterpret_cast<F*>(*found);
        return true;
    }

private:
    char const* soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
    std::string open_error_;
};

}  // namespace orvo

// A table of one library's functions, each a field named as the function, from a list that names them once:
//   #define CURL_FUNCTIONS(X) X(curl_easy_init) X(curl_easy_cleanup)
//   struct Curl { CURL_FUNCTIONS(ORVO_LIBRARY_FIELD) std::string error; };
// and, with a SharedLibrary `library` and a table `table` in scope, `(true CURL_FUNCTIONS(ORVO_LIBRARY_BIND))`
// binds them in order, stops at the first missing one and leaves its message in `table.error`.
#define ORVO_LIBRARY_FIELD(name) decltype(&::name) name = nullptr;
#define ORVO_LIBRARY_BIND(name) &&library.bind(table.name, #name, table.error)
