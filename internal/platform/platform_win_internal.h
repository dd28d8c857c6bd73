// Helpers shared by the Win32 files of the platform layer and their tests.
// Not part of the platform interface; only the *_win.cc files include it.
#ifndef QUV_INTERNAL_PLATFORM_PLATFORM_WIN_INTERNAL_H_
#define QUV_INTERNAL_PLATFORM_PLATFORM_WIN_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quv::platform::win {

// UTF-8 to UTF-16. nullopt when `text` is not valid UTF-8 or holds a NUL
// (which would end the text early at the system).
std::optional<std::wstring> Widen(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view wide);

// The system's text for a GetLastError code, in UTF-8, without the line
// end that FormatMessageW puts behind it ("system error N" when it has
// none).
std::string SystemErrorText(unsigned long code);
// An error "op path: reason" with an OSError payload carrying `code`.
std::unexpected<Error> OSFailure(std::string op, std::string path,
                                 unsigned long code);

// Appends `arg` to a command line, after a blank unless the line is empty,
// so that CommandLineToArgvW and the C runtime read it back unchanged.
void AppendQuotedArgument(std::wstring& line, std::wstring_view arg);

// The console control handler behind WatchInterrupt: for Ctrl-C and
// Ctrl-Break it notes the interrupt, wakes the waiters and returns nonzero
// (handled); for other events it returns 0, leaving them to the system.
int ConsoleControl(unsigned long type);

}  // namespace quv::platform::win

#endif  // QUV_INTERNAL_PLATFORM_PLATFORM_WIN_INTERNAL_H_
