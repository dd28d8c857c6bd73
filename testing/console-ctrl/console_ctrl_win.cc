// A test helper for Windows builds: runs a program on a console of its own
// and presses Ctrl-C on that console when told to, the way a user at a
// terminal would. The program's standard handles are the helper's own, so
// a test drives it through pipes as if it had started it directly.
//
//   console-ctrl <trigger> <program> [args...]
//
// The program starts on a new pseudo console. Once the file <trigger>
// exists, the helper attaches to that console and sends CTRL_C_EVENT to
// every process on it (the program and its children). The helper exits with
// the program's exit code, or 125 with a message on stderr when it cannot
// do its part.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Pseudo consoles are declared for Windows 10 1809 and later.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006
#endif
#include <windows.h>
// windows.h must come first.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/win_internal.h"

namespace {

constexpr int kHelperFailed = 125;

int fail(const char* what) {
  const std::string reason =
      quv::platform::win::SystemErrorText(::GetLastError());
  std::fprintf(stderr, "console-ctrl: %s: %s\n", what, reason.c_str());
  return kHelperFailed;
}

bool exists(const wchar_t* path) {
  return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

int run(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console-ctrl <trigger> <program> [args...]\n");
    return kHelperFailed;
  }
  const wchar_t* trigger = argv[1];
  std::wstring line;
  for (int i = 2; i < argc; ++i) {
    quv::platform::win::AppendQuotedArgument(line, argv[i]);
  }

  // The console's own input and output. Nothing is typed into it; what it
  // draws is read and dropped so that it never blocks.
  HANDLE in_read = nullptr, in_write = nullptr;
  HANDLE out_read = nullptr, out_write = nullptr;
  if (!::CreatePipe(&in_read, &in_write, nullptr, 0) ||
      !::CreatePipe(&out_read, &out_write, nullptr, 0)) {
    return fail("create pipe");
  }
  HPCON console = nullptr;
  if (FAILED(::CreatePseudoConsole(COORD{80, 25}, in_read, out_write, 0,
                                   &console))) {
    return fail("create pseudo console");
  }
  std::thread([out_read] {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(out_read, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
  }).detach();

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto* attributes =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0,
                                   PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                   sizeof console, nullptr, nullptr)) {
    return fail("set up the console attribute");
  }
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  start.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  start.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  start.lpAttributeList = attributes;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &start.StartupInfo, &child)) {
    return fail("start the program");
  }
  ::CloseHandle(child.hThread);

  bool pressed = false;
  while (::WaitForSingleObject(child.hProcess, 20) == WAIT_TIMEOUT) {
    if (pressed || !exists(trigger)) continue;
    pressed = true;
    // Only a process on the console can signal it. The helper ignores the
    // event itself.
    ::FreeConsole();
    const char* failed = nullptr;
    if (!::AttachConsole(child.dwProcessId)) {
      failed = "attach console";
    } else {
      ::SetConsoleCtrlHandler(nullptr, TRUE);
      if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        failed = "generate Ctrl-C";
      }
    }
    if (failed != nullptr) {
      // The program must not outlive the helper: it holds the test's pipes.
      const int code = fail(failed);
      ::TerminateProcess(child.hProcess, kHelperFailed);
      return code;
    }
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(child.hProcess, &code)) {
    return fail("exit code");
  }
  ::ClosePseudoConsole(console);
  return static_cast<int>(code);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return fail("read the command line");
  const int code = run(argc, argv);
  ::LocalFree(argv);
  return code;
}
