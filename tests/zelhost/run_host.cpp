/*
 * Starts the executable named by ZELHOST_EXE as a child process with the given arguments, sends
 * its standard output and error into two files on disk, then reads those files back and deletes
 * them. quote escapes each argument so the child's command-line parser gets it back unchanged.
 * widen converts UTF-8 text for the wide Windows calls, and slurp reads each captured file whole.
 * Each call names its files from the process id and a per-process counter, so the files never
 * collide.
 */
#include "tests/zelhost/run_host.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testhost {

namespace {

// Quotes one argument for CommandLineToArgvW-style parsing.
std::wstring quote(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote are doubled, plus one to escape the quote; elsewhere they
        // stay literal.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled so the closing quote is not escaped.
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    // The first call, with no buffer, returns the length needed; if it fails it returns 0 and the
    // result is empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs zelhost with `args`, its output and error streams caught in files.
RunResult runHost(const std::vector<std::string>& args) {
    static int serial = 0;
    // The counter keeps calls within one process apart, and the process id keeps concurrent test
    // processes apart.
    const std::string stem = "zelhost_run_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++serial);
    const std::string outPath = stem + ".out", errPath = stem + ".err";
    // The handles must be inheritable, and CreateProcessW is passed TRUE below, for the child to
    // write to them.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileW(widen(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(widen(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    // The program path is quoted as the first token, because no application name is passed and the
    // parser takes it from the line.
    std::wstring line = quote(widen(env("ZELHOST_EXE")));
    for (const auto& a : args) line += L" " + quote(widen(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    RunResult result;
    // CreateProcessW may modify the command-line buffer, so it gets line.data() rather than a
    // constant string.
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        // If the 120000 ms wait times out, the code read next is STILL_ACTIVE (259).
        WaitForSingleObject(pi.hProcess, 120000);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result.exitCode = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        result.err = "CreateProcess failed with error " + std::to_string(GetLastError());
    }
    // The files are closed before they are read back and deleted.
    CloseHandle(out);
    CloseHandle(err);
    result.out = slurp(outPath);
    // This is appended, so a CreateProcess failure message comes before whatever the child wrote.
    result.err += slurp(errPath);
    DeleteFileW(widen(outPath).c_str());
    DeleteFileW(widen(errPath).c_str());
    return result;
}

}  // namespace testhost
