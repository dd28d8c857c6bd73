// Programs and their pipes on Win32.
#include "platform/process.h"
#include "platform/win_internal.h"
// windows.h must come first.
#include <algorithm>
#include <climits>
#include <exception>
#include <thread>

#include "platform/environment.h"
#include "platform/internal.h"
#include "platform/path.h"
#include "support/ascii.h"

namespace quv::platform {

using win::Handle;
using win::IsLetter;
using win::IsSeparator;
using win::LastError;
using win::ReadAll;
using win::VolumeLength;
using win::Widen;
using win::WidePath;
using win::WriteAll;

// Windows raises no signal for a write to a closed pipe; the write fails
// with an error, which every write of this layer reports. Nothing to do.
void IgnoreBrokenPipe() {}

namespace {

// Whether `p` names a place on its own: "C:\..." or a UNC path, not
// relative to a current folder or drive.
bool isAbsolute(std::string_view p) {
  if (p.size() >= 3 && IsLetter(p[0]) && p[1] == ':' && IsSeparator(p[2])) {
    return true;
  }
  return VolumeLength(p) > 2;
}

// The lower-case extension of the last element of `p` (".exe"), or "".
std::string extensionOf(std::string_view p) {
  std::size_t start = p.size();
  while (start > 0 && !IsSeparator(p[start - 1]) && p[start - 1] != ':')
    --start;
  const std::string_view name = p.substr(start);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return support::ascii_lower(name.substr(dot));
}

bool isBatch(std::string_view p) {
  const std::string ext = extensionOf(p);
  return ext == ".bat" || ext == ".cmd";
}

// The extensions of PATHEXT that CreateProcessW can start, lower case.
std::vector<std::string> programExtensions() {
  std::vector<std::string> exts;
  const std::string value = Getenv("PATHEXT");
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    const std::string ext = support::ascii_lower(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view()
                                          : rest.substr(semi + 1);
    if (ext.size() < 2 || ext.front() != '.' || isBatch(ext)) continue;
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) {
      exts.push_back(ext);
    }
  }
  if (exts.empty()) exts = {".com", ".exe"};
  return exts;
}

// 0 when `path` names a regular file (not a folder), else the reason.
DWORD checkFile(const std::string& path) {
  const std::optional<std::wstring> wide = Widen(path);
  if (!wide) return ERROR_INVALID_NAME;
  const DWORD attrs = ::GetFileAttributesW(wide->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
  return 0;
}

}  // namespace

Result<std::string> FindProgram(std::string_view name) {
  if (name.empty()) return Fail("exec: no command");
  const std::string program(name);
  const std::vector<std::string> exts = programExtensions();
  const bool known_ext =
      std::find(exts.begin(), exts.end(), extensionOf(program)) != exts.end();
  if (program.find_first_of("\\/:") != std::string::npos) {
    const DWORD reason = checkFile(program);
    if (reason == 0) {
      if (isBatch(program)) {
        return Fail("exec: " + program +
                    ": batch files are not run (only cmd.exe could, and it "
                    "would reparse the arguments)");
      }
      return program;
    }
    for (const std::string& ext : exts) {
      if (checkFile(program + ext) == 0) return program + ext;
    }
    return OSFailure("exec", program, reason);
  }
  const std::string path_value = Getenv("PATH");
  std::string_view dirs = path_value;
  while (true) {
    const std::size_t semi = dirs.find(';');
    std::string_view dir = dirs.substr(0, semi);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    // Only absolute entries: a relative one (".", "bin", "C:tools") would
    // find programs in or near the current folder.
    if (isAbsolute(dir)) {
      if (known_ext) {
        const std::string candidate = JoinPath({dir, program});
        if (checkFile(candidate) == 0) return candidate;
      }
      for (const std::string& ext : exts) {
        const std::string candidate = JoinPath({dir, program + ext});
        if (checkFile(candidate) == 0) return candidate;
      }
    }
    if (semi == std::string_view::npos) break;
    dirs.remove_prefix(semi + 1);
  }
  return Fail("exec: " + program + ": executable file not found in %PATH%");
}

void win::AppendQuotedArgument(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) line.push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line.append(arg);
    return;
  }
  // Backslashes are literal unless they come before a quote; there they
  // are doubled, and the quote gets one of its own.
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line.push_back(c);
    backslashes = 0;
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

namespace {

// This process's environment block without the variables named in
// `remove` (names ignore case on Windows, so the comparison does too), for
// CreateProcessW with CREATE_UNICODE_ENVIRONMENT.
std::wstring environmentWithout(const std::vector<std::string>& remove) {
  std::vector<std::wstring> names;
  for (const std::string& name : remove) {
    if (std::optional<std::wstring> wide = Widen(name)) names.push_back(*wide);
  }
  wchar_t* block = ::GetEnvironmentStringsW();
  std::wstring out;
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';) {
    const std::wstring_view text(entry);
    entry += text.size() + 1;
    // Entries such as "=C:=C:\dir" (a drive's current folder) start with
    // "=": their name runs to the second one.
    const std::size_t eq = text.find(L'=', 1);
    const std::wstring_view name = text.substr(0, eq);
    const bool removed =
        std::any_of(names.begin(), names.end(), [&](const std::wstring& n) {
          return ::CompareStringOrdinal(
                     n.data(), static_cast<int>(n.size()), name.data(),
                     static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
        });
    if (removed) continue;
    out.append(text);
    out.push_back(L'\0');
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  if (out.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

}  // namespace

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                 std::string_view input,
                                 const std::vector<std::string>& remove_env) {
  if (argv.empty()) return Fail("exec: no command");
  QUV_ASSIGN_OR_RETURN(const std::string program, FindProgram(argv[0]));
  QUV_ASSIGN_OR_RETURN(const std::wstring wide_program,
                       WidePath(program, "exec"));
  // argv[0] is the program's path, quoted whole: the runtime reads the
  // first argument up to the next quote, and a path holds none.
  std::wstring line = L"\"" + wide_program + L"\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::optional<std::wstring> arg = Widen(argv[i]);
    if (!arg) {
      return Fail("exec: " + program + ": argument " + std::to_string(i) +
                  " is not UTF-8 text without NUL");
    }
    win::AppendQuotedArgument(line, *arg);
  }

  // Pipes are made uninheritable; only the child's three ends are handed
  // over, by name, through the attribute list.
  HANDLE raw[2];
  if (!::CreatePipe(&raw[0], &raw[1], nullptr, 0)) return LastError("pipe", "");
  Handle in_r(raw[0]), in_w(raw[1]);
  if (!::CreatePipe(&raw[0], &raw[1], nullptr, 0)) return LastError("pipe", "");
  Handle out_r(raw[0]), out_w(raw[1]);
  if (!::CreatePipe(&raw[0], &raw[1], nullptr, 0)) return LastError("pipe", "");
  Handle err_r(raw[0]), err_w(raw[1]);
  HANDLE inherited[3] = {in_r.get(), out_w.get(), err_w.get()};
  for (HANDLE h : inherited) {
    if (!::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return LastError("pipe", "");
    }
  }

  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_memory(list_size);
  auto* list =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    return LastError("exec", program);
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } list_guard{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited, sizeof inherited, nullptr,
                                   nullptr)) {
    return LastError("exec", program);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_r.get();
  startup.StartupInfo.hStdOutput = out_w.get();
  startup.StartupInfo.hStdError = err_w.get();
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  std::wstring environment;
  if (!remove_env.empty()) environment = environmentWithout(remove_env);
  // No console window of its own: the child talks through the pipes only.
  if (!::CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr,
                        TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT |
                            CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : environment.data(),
                        nullptr, &startup.StartupInfo, &info)) {
    return LastError("exec", program);
  }
  Handle process(info.hProcess);
  ::CloseHandle(info.hThread);
  in_r.reset();
  out_w.reset();
  err_w.reset();

  // Feed standard input and drain standard error on threads of their own
  // while this one drains standard output, so that neither side can block
  // the other. What the child does not read is dropped when it exits.
  ProcessResult result;
  DWORD err_code = 0;
  std::thread feeder, err_reader;
  bool threads_ok = true;
  try {
    feeder = std::thread([&in_w, input] {
      (void)WriteAll(in_w.get(), input);
      in_w.reset();
    });
    err_reader = std::thread([&err_r, &result, &err_code] {
      err_code = ReadAll(err_r.get(), result.Stderr);
      err_r.reset();
    });
  } catch (const std::exception&) {
    threads_ok = false;
    ::TerminateProcess(process.get(), 1);
  }
  if (!feeder.joinable()) in_w.reset();
  const DWORD out_code = ReadAll(out_r.get(), result.Stdout);
  out_r.reset();
  if (err_reader.joinable()) err_reader.join();
  if (feeder.joinable()) feeder.join();
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return LastError("wait", program);
  }
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.get(), &exit_code)) {
    return LastError("wait", program);
  }
  if (!threads_ok) return Fail("exec: " + program + ": cannot start a thread");
  if (out_code != 0) return OSFailure("read", program, out_code);
  if (err_code != 0) return OSFailure("read", program, err_code);
  result.ExitCode = exit_code > INT_MAX ? -1 : static_cast<int>(exit_code);
  return result;
}

}  // namespace quv::platform
