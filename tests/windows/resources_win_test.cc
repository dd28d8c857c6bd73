// What Windows shows of the shipped programs and the DLL in their file
// properties (the version resource), and the manifest each program starts
// with, read back from the built files.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h must come first.
#include <gtest/gtest.h>
#include <winver.h>

#include <string>
#include <vector>

#include "platform/win_internal.h"

namespace {

// UTF-16 for the wide calls; empty when `text` is not valid UTF-8.
std::wstring wide(const std::string& text) {
  return quv::platform::win::Widen(text).value_or(std::wstring());
}

// `program` marks an executable, which must carry a manifest and the application file type, as
// against a DLL.
struct Shipped {
  const char* path;
  bool program;
};

// The version checks cover all three files; the manifest checks skip the DLL.
const Shipped kShipped[] = {
    {QUV_MCP_EXE, true},
    {QUV_MLS_TOOL_EXE, true},
    {QUV_MLS_DLL, false},
};

// A value of the version resource's U.S. English string table.
std::wstring versionString(const std::vector<char>& info, const wchar_t* name) {
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT len = 0;
  // A missing value, or one of length 0, gives an empty string.
  if (!::VerQueryValueW(info.data(), key.c_str(), &value, &len) || len == 0) {
    return L"";
  }
  // len counts characters including the terminating null, so "quv-mcp" comes back with len 8 and
  // keeps 7 characters.
  return std::wstring(static_cast<const wchar_t*>(value), len - 1);
}

TEST(WindowsResources, EachFileCarriesItsVersion) {
  for (const Shipped& file : kShipped) {
    SCOPED_TRACE(file.path);
    const std::wstring path = wide(file.path);
    DWORD ignored = 0;
    // A size of 0 means the file has no version resource or cannot be read.
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // The root query "\\" gives the fixed-size block that holds the numeric versions.
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\",
                                 reinterpret_cast<void**>(&fixed), &len));
    ASSERT_GE(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each 32-bit half holds two 16-bit parts, high word first: version 1.2.3 gives
    // dwFileVersionMS 0x00010002 and dwFileVersionLS 0x00030000, the last part being 0.
    EXPECT_EQ(fixed->dwFileVersionMS,
              MAKELONG(QUV_VERSION_MINOR, QUV_VERSION_MAJOR));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, QUV_VERSION_PATCH));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType,
              static_cast<DWORD>(file.program ? VFT_APP : VFT_DLL));

    EXPECT_EQ(versionString(info, L"ProductName"), L"quv-mcp");
    EXPECT_EQ(versionString(info, L"FileVersion"), wide(QUV_VERSION));
    EXPECT_EQ(versionString(info, L"ProductVersion"), wide(QUV_VERSION));
    EXPECT_FALSE(versionString(info, L"FileDescription").empty());
    // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken as the name.
    const std::wstring name = path.substr(path.find_last_of(L"/\\") + 1);
    EXPECT_EQ(versionString(info, L"OriginalFilename"), name);
  }
}

TEST(WindowsResources, EachProgramCarriesItsManifest) {
  for (const Shipped& file : kShipped) {
    if (!file.program) continue;
    SCOPED_TRACE(file.path);
    // The file is loaded as data only: none of its code runs, but its resources can be looked up
    // through the handle.
    HMODULE image = ::LoadLibraryExW(
        wide(file.path).c_str(), nullptr,
        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    // Resource ID 1 is the manifest the loader reads when an executable starts.
    HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1),
                                  MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no manifest";
    HGLOBAL loaded = ::LoadResource(image, found);
    // The bytes are copied into a string before FreeLibrary unmaps the image they live in.
    const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                               ::SizeofResource(image, found));
    ::FreeLibrary(image);
    // Each fragment is looked for as plain text, so a change of quoting or spacing in the manifest
    // fails the test.
    for (const char* part : {
             R"(level="asInvoker")",
             // Windows 10 and 11
             R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
             ">UTF-8</activeCodePage>",
         }) {
      EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
  }
}

// Each manifest is one the system's loader accepts: a malformed one would
// keep the program from starting at all.
TEST(WindowsResources, EachManifestMakesAnActivationContext) {
  for (const Shipped& file : kShipped) {
    if (!file.program) continue;
    SCOPED_TRACE(file.path);
    ACTCTXW context{};
    context.cbSize = sizeof context;
    // With this flag, the resource ID 1 below picks the manifest inside the file named by
    // lpSource. `path` must outlive the call, since lpSource only points at it.
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    const std::wstring path = wide(file.path);
    context.lpSource = path.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE handle = ::CreateActCtxW(&context);
    // Creating the context parses the manifest as the loader would, and GetLastError says why it
    // was refused.
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
    ::ReleaseActCtx(handle);
  }
}

}  // namespace
