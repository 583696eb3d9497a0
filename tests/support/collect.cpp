/*
 * Drives engine shells as the front ends do and gathers what they report. RunShell makes a message
 * window and sets it as the controller's main window for the length of one shell call. Each
 * message that reaches the window has its block taken, its command recorded and, for known
 * commands, its contents decoded into the matching list of Collected, after which the watcher sees
 * the running totals. SearchAndRecoverAll runs a full search and then feeds every file found into
 * a recover request for the same engine.
 */
#include "collect.h"

#include "engine/common/Controller.h"
#include "engine/common/OrvAlloc.h"
#include "engine/exfat/ExfDel.h"
#include "engine/exfat/ExfKestrun.h"
#include "engine/fat/FueDel.h"
#include "engine/fat/FueKestrun.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueKestrun.h"
#include "platform/win/messages.h"
#include "platform/win/wstring.h"

namespace testsupport {

Collected RunShell(Shell shell, const std::vector<BYTE>& payload, const ReportWatcher& onReport) {
    Collected collected;
    // The handler writes into collected by reference. The window is destroyed before collected is
    // returned, so the handler cannot outlive it.
    HWND window = platform::CreateMessageWindow([&](const MSG& m) {
        const auto command = static_cast<UINT>(m.wParam);
        // The block is taken for every command, known or not, so each posted block is freed once
        // it goes out of scope.
        const auto block = OrvAlloc::TakeBlock(static_cast<OrvAlloc::HeapHandle>(m.lParam));
        collected.commands.push_back(command);
        if (command == ENG_FILE_FOUND) {
            // A report that fails to decode is dropped from its list, but its command stays in
            // commands.
            if (auto f = DecodeFileFound(block.data(), block.size())) collected.files.push_back(std::move(*f));
        } else if (command == ENG_SEARCH_PROGRESS) {
            if (auto p = DecodeProgress(block.data(), block.size())) collected.progress.push_back(std::move(*p));
        } else if (command == ENG_FILE_RESULT) {
            if (auto r = DecodeFileResult(block.data(), block.size())) collected.results.push_back(std::move(*r));
        } else if (command == ENG_RECOVER_PROGRESS) {
            if (auto p = DecodeRecoverProgress(block.data(), block.size())) collected.recoverProgress.push_back(std::move(*p));
        } else if (command == ENG_MESSAGE_BOX) {
            if (auto b = DecodeMessageBox(block.data(), block.size())) collected.boxes.emplace_back(b->Text);
        }
        if (onReport) onReport(command, collected);
    });
    // The main window is set before the shell runs and cleared before the window is destroyed, so
    // no report is aimed at a destroyed window.
    Controller::SetMainWindow(window);
    OwnedRequest packed = PackRequest(payload);
    RequestBuffer buffer = packed.Buffer();
    collected.returned = shell(&buffer);
    Controller::SetMainWindow(nullptr);
    platform::DestroyMessageWindow(window);
    return collected;
}

SearchAndRecovery SearchAndRecoverAll(bool ntfs, const std::string& destination) {
    // false selects FAT; exFAT is reachable only through the Engine overload.
    return SearchAndRecoverAll(ntfs ? Controller::Engine::Ntfs : Controller::Engine::Fat, destination);
}

SearchAndRecovery SearchAndRecoverAll(Controller::Engine engine, const std::string& destination) {
    SearchAndRecovery run;
    const bool ntfs = engine == Controller::Engine::Ntfs;
    // Any engine other than Ntfs and ExFat uses the FAT shells.
    const Shell search = ntfs ? NueDel::GetDeletedFileHeadersShell
                         : engine == Controller::Engine::ExFat ? ExfDel::GetDeletedFileHeadersShell
                                                               : FueDel::GetDeletedFileHeadersShell;
    const Shell recover = ntfs ? NueKestrun::KestrunFileShell
                          : engine == Controller::Engine::ExFat ? ExfKestrun::KestrunFileShell
                                                                : FueKestrun::KestrunFileShell;
    run.search = RunShell(search, BuildSearchPayload(Search()));
    std::vector<BYTE> payload;
    if (ntfs) {
        NtfsRecoverRequest request{Utf8ToUtf16(destination), RECOVER_OPTION_RECREATE_FOLDERS, {}};
        // NTFS entries name a file by RecordId1 alone.
        for (const auto& f : run.search.files) request.Entries.push_back({f.header.RecordId1, 0});
        payload = BuildRecoverPayload(request);
    } else {
        FatRecoverRequest request{Utf8ToUtf16(destination), RECOVER_OPTION_RECREATE_FOLDERS, {}};
        // FAT and exFAT entries carry both record ids and the full name found by the search.
        for (const auto& f : run.search.files) request.Entries.push_back({f.header.RecordId1, f.header.RecordId2, f.fullName});
        payload = BuildRecoverPayload(request);
    }
    run.recovery = RunShell(recover, payload);
    return run;
}

SearchRequest Search(std::u16string root, std::u16string pattern, std::u16string path, DWORD subfolders, WORD options) {
    SearchRequest s;
    s.VolumeRoot = std::move(root);
    s.FilePattern = std::move(pattern);
    s.SearchPath = std::move(path);
    s.bIncludeSubDirectories = subfolders;
    s.SearchOptions = options;
    return s;
}

}  // namespace testsupport
