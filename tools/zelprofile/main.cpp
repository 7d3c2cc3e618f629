// zelprofile PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM with a user profile of its own: the folder named by the
// environment variable ZEL_PROFILE_DIR (a Unix path under Wine, or a Windows path)
// becomes its APPDATA, LOCALAPPDATA, TEMP, TMP, USERPROFILE and program-files
// folders. Wine sets those variables from its prefix when a process starts, so
// they cannot be passed in from outside; this launcher sets them and starts the
// program, which inherits them (and passes them on to its own children).
// Standard handles are passed through; the exit code is the program's.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// "/a/b" (a Unix path as Wine sees it) -> "Z:\a\b"; a Windows path unchanged.
std::wstring windowsFolder(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    if (!path.empty() && path[0] == L'\\' && (path.size() < 2 || path[1] != L'\\')) path = L"Z:" + path;
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

// The command line after the launcher's own name, exactly as it was given.
const wchar_t* commandTail(const wchar_t* line) {
    bool quoted = false;
    for (; *line != 0; ++line) {
        if (*line == L'"') quoted = !quoted;
        else if (!quoted && (*line == L' ' || *line == L'\t')) break;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

bool setFolder(const wchar_t* name, const std::wstring& folder) {
    CreateDirectoryW(folder.c_str(), nullptr);  // the parents exist already or are made first
    return SetEnvironmentVariableW(name, folder.c_str()) != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zelprofile PROGRAM [ARGUMENTS...] (profile folder in ZEL_PROFILE_DIR)\n");
        return 2;
    }
    wchar_t profileVar[4096];
    const DWORD n = GetEnvironmentVariableW(L"ZEL_PROFILE_DIR", profileVar, 4096);
    if (n == 0 || n >= 4096) {
        std::fprintf(stderr, "zelprofile: ZEL_PROFILE_DIR is not set\n");
        return 2;
    }
    const std::wstring root = windowsFolder(profileVar);
    const std::wstring appData = root + L"\\AppData";
    const std::wstring programFiles = root + L"\\Program Files";
    const std::wstring programFilesX86 = root + L"\\Program Files (x86)";
    bool ok = setFolder(L"USERPROFILE", root);
    CreateDirectoryW(appData.c_str(), nullptr);
    ok = ok && setFolder(L"APPDATA", appData + L"\\Roaming") && setFolder(L"LOCALAPPDATA", appData + L"\\Local") &&
         setFolder(L"TEMP", root + L"\\Temp") && setFolder(L"TMP", root + L"\\Temp") &&
         setFolder(L"ProgramFiles", programFiles) && setFolder(L"ProgramW6432", programFiles) &&
         setFolder(L"ProgramFiles(x86)", programFilesX86) &&
         setFolder(L"CommonProgramFiles", programFiles + L"\\Common Files") &&
         setFolder(L"CommonProgramW6432", programFiles + L"\\Common Files") &&
         setFolder(L"CommonProgramFiles(x86)", programFilesX86 + L"\\Common Files");
    if (!ok) {
        std::fprintf(stderr, "zelprofile: cannot use the profile folder (error %lu)\n", GetLastError());
        return 2;
    }

    // The program: a Unix path becomes a Windows one; the arguments pass as given.
    std::wstring program = argv[1];
    if (!program.empty() && program[0] == L'/') program = windowsFolder(program);
    const wchar_t* tail = commandTail(commandTail(GetCommandLineW()));
    std::wstring line = L"\"" + program + L"\"";
    if (*tail != 0) line += L" " + std::wstring(tail);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "zelprofile: cannot start %ls (error %lu)\n", program.c_str(), GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
