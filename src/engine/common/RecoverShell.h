// The recovery shell every engine shares. It reads the request and makes its destination ready,
// keeps the engine's state word, and takes the files one after another through the engine's
// own step, reporting each file's start, status and result; a stop ends the list, the files
// written are made durable in batches, and the run's end is reported once everything written
// is on stable storage. An engine supplies only the recovery of one file (and how its reports
// name it); its copy writes through OutputFile, which makes the file, reports progress and
// keeps the time stamp the same way for every engine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "engine/common/Destination.h"
#include "engine/common/Reports.h"
#include "engine/common/Requests.h"
#include "platform/win/handles.h"
#include "platform/win/wintypes.h"

namespace RecoverShell {

// Posts the unusable-destination message box (with `why`, the system's reason, when there is
// one) and ENG_RECOVER_DONE.
void ReportUnusableDestination(const std::u16string& why = {});

// Posts the unusable-destination message box alone: files were written, but the destination
// could not make them durable.
void ReportUnflushedDestination();

// The result a file's step status reports: what was written, refused for lack of room, or
// skipped as already there, as it stands; anything else is a failure.
DWORD ResultOf(DWORD status);

class FileSteps;

// Where the bytes of a file read for a look before recovery go instead of a file: each copy step
// hands its bytes over as they would have been written ("*" where clusters are taken now).
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // False: the sink wants no more (it has all it keeps, or cannot pass them on); the copy ends
    // there, and what was read so far stands.
    virtual bool Take(const BYTE* data, std::size_t length) = 0;
};

// The destination of one run as an engine's step sees it: where files go, whether there is
// room for the next one, whether the user asked to stop, and the path of the file in hand.
class Target {
public:
    Target(const std::u16string& destination, bool recreateFolders, EngineState& state, bool skipExisting = false);
    // A run that makes no file: the copy goes to `sink`, nothing is reported but the engine's own
    // reading, and there is always room.
    Target(ByteSink& sink, EngineState& state);
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    const std::u16string& destination() const { return destination_; }
    bool recreateFolders() const { return recreate_; }
    bool skipExisting() const { return skip_; }
    bool Stopping() const { return state_ == ENGINE_STOP; }
    // False: the file would not fit, and is refused (RESULT_DEST_FULL) before anything is made.
    // Asked once per file, before its output file is made.
    bool HasRoomFor(ULONGLONG bytes) {
        if (sink_ != nullptr || space_.HasRoomFor(bytes)) return true;
        error_ = ERROR_DISK_FULL;  // refused before anything is made: the same reason as a write's
        return false;
    }
    // True: the run skips files already written, and `name` of `volumeFolder` is there under its
    // plain name with this size and modification time (RESULT_SKIPPED, nothing is made).
    bool AlreadyThere(const std::u16string& volumeFolder, const std::u16string& name, ULONGLONG size,
                      const FILETIME& modified) const {
        return skip_ && sink_ == nullptr &&
               Destination::StagedFile::AlreadyThere(destination_, name, recreate_, volumeFolder, size, modified);
    }
    // The final path of the file in hand once it is written and named (empty until then).
    const std::u16string& newPath() const { return newPath_; }

private:
    friend class OutputFile;
    friend BOOL RunFiles(EngineState&, const std::u16string&, DWORD, FileSteps&);
    // The file in hand's result once its step has run: a written file gets its final name
    // (newPath_), anything else is removed; lack of space met anywhere is RESULT_DEST_FULL.
    DWORD Settle(DWORD result);

    const std::u16string& destination_;
    bool recreate_;
    bool skip_;
    EngineState& state_;
    Destination::SpaceCheck space_;
    Destination::StagedFile staged_;  // the file in hand, not yet named
    bool full_ = false;               // the file in hand met a full destination
    DWORD error_ = 0;                 // the destination's last error for the file in hand (0: none)
    std::u16string newPath_;
    ByteSink* sink_ = nullptr;  // where the bytes go in a run that makes no file
    bool sinkFull_ = false;     // the sink wants no more: the copy ends as if done
};

// One recovered file being written. Made for the copy of `name`: its progress reads 0 at once
// and 100 when this ends, however the copy ends. The file has no name (or a temporary one) until
// the shell gives it its final one, once its step says it is written.
class OutputFile {
public:
    OutputFile(Target& target, const std::u16string& name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the file in the destination (or in `volumeFolder`'s recreated folder when the run
    // recreates folders). ENG_STATUS_COMPLETED, or ENG_STATUS_DEST_NOT_CREATED.
    DWORD Create(const std::u16string& volumeFolder);
    HANDLE handle() const { return file_; }
    // The whole of `data`; false when the file took less.
    bool Write(const BYTE* data, std::size_t length);
    // The deleted file's modification time onto the new one (best effort, but a full
    // destination counts against the file).
    void KeepTime(const FILETIME& modifiedUtc);

    // Copies `size` bytes in steps of `step`: `chunk(offset, length)` reads the step and writes
    // it, false when either failed (ENG_STATUS_FAILED). Progress is reported whenever it has
    // grown by 10 % since the last report. A stop ends the copy before the next step
    // (ENG_STATUS_STOPPED); with `finishStep` the step in hand is written first.
    template <typename Chunk>
    DWORD CopySteps(ULONGLONG size, std::size_t step, bool finishStep, Chunk&& chunk) {
        DWORD lastPercent = 0;
        for (ULONGLONG offset = 0; offset < size && !target_.sinkFull_; offset += step) {
            const bool stop = target_.Stopping();
            if (stop && !finishStep) return ENG_STATUS_STOPPED;
            const auto length = static_cast<std::size_t>(std::min<ULONGLONG>(step, size - offset));
            if (!chunk(offset, length)) return ENG_STATUS_FAILED;
            const auto percent = static_cast<DWORD>(offset * 100 / size);
            if (percent >= lastPercent + 10) {
                Progress(percent);
                lastPercent = percent;
            }
            if (stop) return ENG_STATUS_STOPPED;
        }
        return ENG_STATUS_COMPLETED;
    }

private:
    void Progress(DWORD percent) const;
    void NoteFailure();  // the last error: kept for the file's result, and whether the destination is full
    Target& target_;
    const std::u16string& name_;
    HANDLE file_ = INVALID_HANDLE_VALUE;  // the staged file's, closed by it
};

// What an engine does for the files of one request, by their place in it.
class FileSteps {
public:
    // `routine` names the shell in the status trace.
    explicit FileSteps(const char* routine) : routine_(routine) {}
    virtual ~FileSteps() = default;

    virtual std::size_t Count() const = 0;
    // Before each file: false ends the run as failed (no further file, no ENG_RECOVER_SUCCEEDED).
    virtual bool Ready() { return true; }
    // The number the file's ENG_RECOVER_STARTED and result carry, and the text of the former.
    virtual DWORD Number(std::size_t index) const = 0;
    virtual LPCWSTR StartedText(std::size_t index) const = 0;
    // Recovers the file into `target`: its status, a result code or a step code of the engine.
    // Its output file is made through OutputFile once `target.HasRoomFor` its size.
    virtual DWORD Recover(std::size_t index, Target& target) = 0;
    // The name the file's result gives it, once Recover has run.
    virtual LPCWSTR OldName(std::size_t index) const = 0;

    const char* routine() const { return routine_; }

private:
    const char* routine_;
};

// The files of a request, with the destination `destination` already made ready: each started,
// recovered, its status and result reported, until a stop; then durability and the run's end.
// Only a file its step wrote whole is given its final name; one that fails, meets a full
// destination or is cut by the stop is removed.
// Sets `state` to ENGINE_IDLE when done. FALSE when `steps.Ready` ended the run.
BOOL RunFiles(EngineState& state, const std::u16string& destination, DWORD recoverOptions, FileSteps& steps);

// One file of a request read into `sink` instead of being written (a look before recovery): the
// engine's own step, with no file made and no file report posted. Its status is what the
// recovery's would be: RESULT_WRITTEN, RESULT_WRITTEN_FILLED ("*" where clusters are taken now),
// or why the file could not be read; ENG_STATUS_FAILED for a request without a file or an engine
// that is not idle (the caller makes sure it is). Runs on the caller's thread.
template <typename Request, typename MakeSteps>
DWORD ReadToSink(EngineState& state, RequestBuffer* request, std::optional<Request> (*parse)(const BYTE*, std::size_t),
                 MakeSteps&& makeSteps, ByteSink& sink) {
    if (state != ENGINE_IDLE) return ENG_STATUS_FAILED;
    state = ENGINE_BUSY;
    const BYTE* payload = nullptr;
    std::size_t length = 0;
    std::optional<Request> parsed;
    if (request != nullptr && ReadRequestPayload(*request, &payload, &length)) parsed = parse(payload, length);
    DWORD status = ENG_STATUS_FAILED;
    if (parsed) {
        auto steps = makeSteps(*parsed);
        Target target(sink, state);
        if (steps.Count() > 0 && steps.Ready()) status = steps.Recover(0, target);
    }
    state = ENGINE_IDLE;
    return status;
}

// The whole shell: `state` busy, the request read by `parse` and its destination made ready
// (or the unusable-destination box and ENG_RECOVER_DONE, FALSE), then `makeSteps(request)` (the
// engine's set-up for the request) gives the steps RunFiles takes the files through.
template <typename Request, typename MakeSteps>
BOOL Serve(EngineState& state, RequestBuffer* request, std::optional<Request> (*parse)(const BYTE*, std::size_t),
           MakeSteps&& makeSteps) {
    state = ENGINE_BUSY;
    const BYTE* payload = nullptr;
    std::size_t length = 0;
    std::optional<Request> parsed;
    if (request != nullptr && ReadRequestPayload(*request, &payload, &length)) parsed = parse(payload, length);
    std::u16string destination, why;
    if (!parsed || !Destination::PrepareDestination(parsed->DestinationFolder, destination, &why)) {
        ReportUnusableDestination(why);
        state = ENGINE_IDLE;
        return FALSE;
    }
    auto steps = makeSteps(*parsed);
    return RunFiles(state, destination, parsed->RecoverOptions, steps);
}

}  // namespace RecoverShell
