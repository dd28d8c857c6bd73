/*
 * A host program of quv_mls.dll that loads it at run time by name, as
 * another program would, and checks that the library changes nothing of
 * its host:
 *
 *   - the C runtime's standard streams keep the mode the host gave them
 *     (text mode here: "\n" goes out as CR LF), through the load and calls;
 *   - every console control handler that the library installs during a
 *     call is removed before the call returns. The library's calls of
 *     SetConsoleCtrlHandler are seen through its import table, which the
 *     host points at a counting stand-in once the library is loaded.
 *
 *   dll_host_win DIR     DIR: a folder to create a device in (must not exist)
 *
 * Prints "x\n" after the load and "y\n" after the calls, through printf;
 * exits 0 when every check holds, else 1 with the reason on stderr.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
/* windows.h must come first. */
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>

typedef int (*ensure_device_fn)(const char *, const char *, unsigned char **,
                                unsigned long long *);
typedef int (*create_group_fn)(const char *, const char *);
typedef void (*free_fn)(void *, unsigned long long);
typedef BOOL(WINAPI *set_handler_fn)(PHANDLER_ROUTINE, BOOL);

static set_handler_fn real_set_handler;
static LONG installed; /* handlers the library added and has not removed */
static LONG calls;     /* its calls of SetConsoleCtrlHandler */

static BOOL WINAPI counting_set_handler(PHANDLER_ROUTINE routine, BOOL add) {
  const BOOL ok = real_set_handler(routine, add);
  InterlockedIncrement(&calls);
  if (ok && routine != NULL) {
    if (add) {
      InterlockedIncrement(&installed);
    } else {
      InterlockedDecrement(&installed);
    }
  }
  return ok;
}

/* Points the module's import of kernel32's SetConsoleCtrlHandler (under any
 * of the names the system's import libraries give it) at the stand-in.
 * Returns 0 when the module imports no such function. */
static int redirect_import(HMODULE module) {
  BYTE *base = (BYTE *)module;
  IMAGE_NT_HEADERS *nt =
      (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
  IMAGE_DATA_DIRECTORY dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  IMAGE_IMPORT_DESCRIPTOR *imp =
      (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress);
  int found = 0;
  for (; dir.Size != 0 && imp->Name != 0; ++imp) {
    IMAGE_THUNK_DATA *names =
        (IMAGE_THUNK_DATA *)(base + imp->OriginalFirstThunk);
    IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + imp->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      IMAGE_IMPORT_BY_NAME *name =
          (IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
      if (strcmp((const char *)name->Name, "SetConsoleCtrlHandler") != 0) {
        continue;
      }
      DWORD old = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function,
                          PAGE_READWRITE, &old)) {
        return 0;
      }
      real_set_handler = (set_handler_fn)(ULONG_PTR)slots->u1.Function;
      slots->u1.Function = (ULONG_PTR)counting_set_handler;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      found = 1;
    }
  }
  return found;
}

/* The mode of each standard stream, read without changing it. */
static void stream_modes(int modes[3]) {
  for (int fd = 0; fd < 3; ++fd) {
    modes[fd] = _setmode(fd, _O_TEXT);
    _setmode(fd, modes[fd]);
  }
}

static int failed(const char *what) {
  fprintf(stderr, "dll_host_win: %s\n", what);
  return 1;
}

/* The first argument in UTF-8, from the wide command line (the ANSI argv
 * cannot carry every letter). */
static int folder_argument(char *out, int size) {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == NULL) return 0;
  const int n = argc == 2 ? WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, out,
                                                size, NULL, NULL)
                          : 0;
  LocalFree(argv);
  return n > 0;
}

int main(void) {
  char dir[4096];
  if (!folder_argument(dir, sizeof dir))
    return failed("usage: dll_host_win DIR");
  int before[3], after[3];
  for (int fd = 0; fd < 3; ++fd) _setmode(fd, _O_TEXT);
  stream_modes(before);

  HMODULE dll = LoadLibraryW(L"quv_mls.dll");
  if (dll == NULL) return failed("cannot load quv_mls.dll");
  stream_modes(after);
  if (memcmp(before, after, sizeof before) != 0) {
    return failed("loading the library changed a standard stream's mode");
  }
  printf("x\n");
  fflush(stdout);

  ensure_device_fn ensure_device =
      (ensure_device_fn)(void (*)(void))GetProcAddress(dll,
                                                       "quv_mls_ensure_device");
  create_group_fn create_group =
      (create_group_fn)(void (*)(void))GetProcAddress(dll,
                                                      "quv_mls_create_group");
  free_fn release =
      (free_fn)(void (*)(void))GetProcAddress(dll, "quv_mls_free");
  if (!ensure_device || !create_group || !release) {
    return failed("the library lacks a function");
  }
  if (!redirect_import(dll)) {
    return failed("the library imports no SetConsoleCtrlHandler");
  }

  unsigned char *key = NULL;
  unsigned long long key_len = 0;
  if (ensure_device(dir, "host", &key, &key_len) != 0) {
    return failed("quv_mls_ensure_device failed");
  }
  release(key, key_len);
  if (installed != 0) {
    return failed("a console control handler stayed after ensure_device");
  }
  if (create_group(dir, "t_host") != 0) {
    return failed("quv_mls_create_group failed");
  }
  if (installed != 0) {
    return failed("a console control handler stayed after create_group");
  }
  if (calls == 0) {
    return failed(
        "the library never called SetConsoleCtrlHandler: the "
        "check saw nothing");
  }

  stream_modes(after);
  if (memcmp(before, after, sizeof before) != 0) {
    return failed("a call changed a standard stream's mode");
  }
  printf("y\n");
  fflush(stdout);
  FreeLibrary(dll);
  return 0;
}
