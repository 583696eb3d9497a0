/*
 * Gives the program's Win32-style process calls a POSIX backing. Program names are looked up as
 * files in the program's own folder, its helper folder and PATH, with a trailing ".exe" dropped
 * when needed. Command lines are split and joined with backslash-and-quote rules, so a line
 * survives a round trip through an argument list. Programs start through posix_spawn, and each
 * child is reaped by a detached thread created before the spawn. For CreateProcessW that thread
 * hands the exit code to the process object behind the returned handle, where GetExitCodeProcess
 * reads it.
 */
#include "platform/host/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "platform/win/handles.h"
#include "platform/win/lasterror.h"
#include "platform/win/modules.h"
#include "platform/win/sync.h"
#include "platform/win/wstring.h"

// Passed to posix_spawn so a child inherits this process's environment as it stands at the call.
extern char** environ;

namespace {

class ProcessObject : public platform::WaitableObject {};
class MainThreadObject : public platform::KernelObject {};

// A path counts only when stat succeeds, it is a regular file once links are followed, and this
// process may execute it; folders with the execute bit are skipped.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindInFolders(const std::string& name) {
    // The program's own folder, then where an installed program keeps its helpers
    // (PREFIX/lib/kestrex beside PREFIX/bin), then PATH.
    const std::string own = platform::ProgramFolder();
    // The own folder is kept even when empty and skipped in the loop below, so only a known folder
    // gets a helper folder.
    std::vector<std::string> folders{own};
    if (!own.empty()) folders.push_back(own + "/../lib/kestrex");
    const char* path = std::getenv("PATH");
    // Without PATH a fixed default list is searched; SplitList keeps empty entries, and these
    // stand for the current folder.
    for (std::string& folder : platform::SplitList(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        folders.push_back(folder.empty() ? "." : std::move(folder));  // an empty entry is the current folder
    }
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// A name with a "/" as it is, else looked for in the folders.
std::optional<std::string> Locate(const std::string& name) {
    // A name with a slash is used as a path, relative ones resolving against the current folder;
    // it is never searched for.
    if (name.find('/') == std::string::npos) return FindInFolders(name);
    if (IsExecutableFile(name)) return name;
    return std::nullopt;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Any errno not listed becomes ERROR_INVALID_PARAMETER, so callers only tell apart missing, denied
// and out-of-memory.
DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOMEM:
        case EAGAIN:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

// Starts `program` with `arguments` (its own name first); waits for nothing. The process is
// reaped by a thread of its own, which finishes `finisher` with its exit code when given. The
// thread is started first: a program started without one could never be waited for.
int Spawn(const std::string& program, const std::vector<std::u16string>& arguments, const char* folder,
          bool ownSession, pid_t& pid, const platform::WaitableObject::Finisher& finisher) {
    std::vector<std::string> utf8;
    utf8.reserve(arguments.size());
    for (const auto& argument : arguments) utf8.push_back(Utf16ToUtf8(argument));
    std::vector<char*> argv;
    for (auto& argument : utf8) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (folder != nullptr) posix_spawn_file_actions_addchdir_np(&actions, folder);
    // POSIX_SPAWN_SETSID starts the child in a new session, apart from this process's terminal and
    // process group.
    if (ownSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::promise<pid_t> started;
    std::thread reaper;
    try {
        // The thread blocks on the future until the spawn result arrives; making it before
        // posix_spawn means a failure to create a thread is reported before any child exists that
        // nobody would reap.
        reaper = std::thread([child = started.get_future(), finisher]() mutable {
            const pid_t id = child.get();
            // -1 is sent when posix_spawn failed, since pid then names no child to wait for.
            if (id <= 0) return;  // nothing was started
            int status = 0;
            // waitpid is retried only when a signal interrupted it; on any other failure status
            // stays 0, which reads as exit code 0.
            while (waitpid(id, &status, 0) < 0 && errno == EINTR) {
            }
            // A normal exit gives its status, a death by signal gives 128 plus the signal, so
            // signal 9 becomes 137, and anything else gives 1.
            const DWORD code = WIFEXITED(status)    ? static_cast<DWORD>(WEXITSTATUS(status))
                               : WIFSIGNALED(status) ? 128u + static_cast<DWORD>(WTERMSIG(status))
                                                     : 1u;
            if (finisher != nullptr) platform::WaitableObject::Finish(finisher, code);
        });
    } catch (const std::system_error& e) {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // A system_error without a code still reports failure, as EAGAIN, because 0 would mean
        // success to the callers.
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The promise must be fulfilled on every path once the thread exists, or the detached thread
    // would wait forever.
    started.set_value(error == 0 ? pid : -1);
    reaper.detach();
    return error;
}

}  // namespace

namespace platform {

// Splits on spaces and tabs outside quotes. Backslashes are literal unless a quote follows; then
// each pair gives one backslash, and an odd one left over escapes the quote, so a\\\"b becomes
// a\"b. Inside quotes, "" gives one literal quote, and an empty pair of quotes still makes an
// empty argument because inArgument is set.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> args;
    std::u16string current;
    bool inArgument = false, quoted = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char16_t c = line[i];
        if (c == u'\\') {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == u'\\') ++slashes, ++i;
            inArgument = true;
            if (i < line.size() && line[i] == u'"') {
                current.append(slashes / 2, u'\\');
                if (slashes % 2 == 1) {
                    current += u'"';
                    ++i;
                }
            } else {
                current.append(slashes, u'\\');
            }
            continue;
        }
        if (c == u'"') {
            inArgument = true;
            if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                current += u'"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        if ((c == u' ' || c == u'\t') && !quoted) {
            if (inArgument) args.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        current += c;
        inArgument = true;
        ++i;
    }
    if (inArgument) args.push_back(current);
    return args;
}

std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    for (const std::u16string& argument : arguments) {
        if (!line.empty()) line += u' ';
        if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string::npos) {
            line += argument;
            continue;
        }
        line += u'"';
        std::size_t slashes = 0;
        for (char16_t c : argument) {
            if (c == u'\\') {
                ++slashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
            slashes = 0;
            line += c;
        }
        line.append(slashes * 2, u'\\');  // before the closing quote
        line += u'"';
    }
    return line;
}

// Skips the first argument the way a program name is written: a leading quote runs to the next
// quote with no escapes, otherwise it runs to the first space or tab, then the blanks after it. An
// unclosed quote leaves nothing.
std::u16string_view CommandLineTail(std::u16string_view line) {
    std::size_t at = 0;
    if (!line.empty() && line[0] == u'"') {
        const std::size_t close = line.find(u'"', 1);
        at = close == std::u16string_view::npos ? line.size() : close + 1;
    } else {
        while (at < line.size() && line[at] != u' ' && line[at] != u'\t') ++at;
    }
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t')) ++at;
    return line.substr(at);
}

// Every separator splits, so empty parts are kept: "a::b" gives a, "" and b, a trailing separator
// adds an empty last part, and an empty list gives one empty part.
std::vector<std::string> SplitList(std::string_view list, char separator) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(separator, start), list.size());
        parts.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::optional<std::string> FindProgram(std::u16string_view name) {
    if (name.empty()) return std::nullopt;
    const std::string utf8 = Utf16ToUtf8(name);
    if (auto found = Locate(utf8)) return found;
    // Only a name longer than ".exe" that ends in it, in any case, is retried without the suffix.
    if (utf8.size() <= 4 || Lower(utf8.substr(utf8.size() - 4)) != ".exe") return std::nullopt;
    const std::string stem = utf8.substr(0, utf8.size() - 4);
    // rfind gives npos when there is no slash, and npos + 1 wraps to 0.
    const std::size_t nameStart = stem.rfind('/') + 1;  // 0 when there is no folder
    // The stem as written, then with only its file name lowered: tools/Helper.EXE tries
    // tools/Helper, then tools/helper.
    for (const std::string& candidate : {stem, stem.substr(0, nameStart) + Lower(stem.substr(nameStart))}) {
        if (auto found = Locate(candidate)) return found;
    }
    return std::nullopt;
}

}  // namespace platform

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int) {
    const auto answer = [](int code) { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code)); };
    // Only a null operation or "open" is carried out; any other verb is answered with
    // SE_ERR_NOASSOC.
    if (operation != nullptr && std::u16string_view(operation) != u"open") return answer(SE_ERR_NOASSOC);
    if (file == nullptr) return answer(SE_ERR_FNF);
    const auto program = platform::FindProgram(file);
    if (!program) return answer(SE_ERR_FNF);
    // argv[0] is the name as the caller gave it, not the path that was found.
    std::vector<std::u16string> arguments{std::u16string(file)};
    if (parameters != nullptr) {
        for (auto& argument : platform::SplitCommandLine(parameters)) arguments.push_back(std::move(argument));
    }
    const std::string folder = directory != nullptr ? Utf16ToUtf8(directory) : std::string();
    pid_t pid = 0;
    // Started in a session of its own and with no finisher, so the reaper only collects the exit
    // status and nothing can wait for the program.
    const int error = Spawn(*program, arguments, folder.empty() ? nullptr : folder.c_str(), true, pid, nullptr);
    // Any value above 32 means success to ShellExecute callers.
    if (error == 0) return answer(33);
    const DWORD code = ErrorFromErrno(error);
    return answer(code == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : code == ERROR_NOT_ENOUGH_MEMORY ? SE_ERR_OOM : SE_ERR_FNF);
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void*, void*, BOOL, DWORD, void*,
                    LPCWSTR currentDirectory, STARTUPINFOW*, PROCESS_INFORMATION* information) {
    if (information == nullptr || (applicationName == nullptr && commandLine == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::u16string> arguments;
    // With a command line, all of argv comes from it, argv[0] included, even when applicationName
    // names the program to run.
    if (commandLine != nullptr) arguments = platform::SplitCommandLine(commandLine);
    const std::u16string name = applicationName != nullptr ? std::u16string(applicationName)
                                : arguments.empty()        ? std::u16string()
                                                           : arguments.front();
    // A missing or blank command line still gives the child its name as argv[0].
    if (arguments.empty()) arguments.push_back(name);
    const auto program = platform::FindProgram(name);
    if (!program) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::string folder = currentDirectory != nullptr ? Utf16ToUtf8(currentDirectory) : std::string();
    auto process = std::make_shared<ProcessObject>();
    pid_t pid = 0;
    // The process object's finisher goes to the reaper, so the exit code reaches the handle when
    // the child ends; the child stays in this process's session.
    if (const int error = Spawn(*program, arguments, folder.empty() ? nullptr : folder.c_str(), false, pid, process->Share());
        error != 0) {
        SetLastError(ErrorFromErrno(error));
        return FALSE;
    }
    information->hProcess = platform::InsertHandle(process);
    // No thread of the child is tracked: the thread handle is a plain object, and its id repeats
    // the process id.
    information->hThread = platform::InsertHandle(std::make_shared<MainThreadObject>());
    information->dwProcessId = static_cast<DWORD>(pid);
    information->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
    return platform::WaitableObject::GetExitCode(platform::LookupHandleAs<ProcessObject>(handle).get(), exitCode);
}

LPWSTR GetCommandLineW() {
    // Built once on first call, so the returned buffer stays valid for the life of the process.
    // Each NUL-ended entry becomes one argument, with the final NUL adding none, and joining with
    // JoinCommandLine lets SplitCommandLine give back the same arguments.
    static std::u16string line = [] {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::u16string> arguments;
        for (std::size_t start = 0; start < raw.size();) {
            const std::size_t end = std::min(raw.find('\0', start), raw.size());
            arguments.push_back(Utf8ToUtf16(raw.substr(start, end - start)));
            start = end + 1;
        }
        return platform::JoinCommandLine(arguments);
    }();
    return line.data();
}
