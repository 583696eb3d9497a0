#include "frontend/RecoverSelection.h"

#include "engine/common/Requests.h"

namespace RecoverSelection {

DWORD ParseEngineValue(std::u16string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
    unsigned base = 10;
    if (at + 1 < text.size() && text[at] == u'0' && (text[at + 1] == u'x' || text[at + 1] == u'X')) {
        base = 16;
        at += 2;
    } else if (at < text.size() && text[at] == u'0') {
        base = 8;
    }
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at];
        unsigned digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            break;
        }
        if (digit >= base) break;
        value = value * base + digit;
        if (value > 0xFFFFFFFFull) return 0xFFFFFFFF;  // out of range reads as the largest value
    }
    const auto result = static_cast<DWORD>(value);
    return negative ? static_cast<DWORD>(0u - result) : result;
}

std::vector<BYTE> BuildPayload(const std::vector<const ResultRows::Row*>& rows, std::u16string_view destination,
                               bool recreateFolders, Controller::Engine engine) {
    return BuildPayload(rows.size(), [&](std::size_t i) { return *rows[i]; }, destination, recreateFolders, engine);
}

std::vector<BYTE> BuildPayload(std::size_t count, const RowSource& rowAt, std::u16string_view destination,
                               bool recreateFolders, Controller::Engine engine) {
    // The option goes with the first entry written. (Tying it to the first selected row, as the
    // list once did, dropped the user's choice whenever that row was left out.)
    const DWORD options = recreateFolders ? RECOVER_OPTION_RECREATE_FOLDERS : 0;
    if (engine == Controller::Engine::Ntfs) {
        NtfsRecoverRequest request;
        request.DestinationFolder = destination;
        for (std::size_t i = 0; i < count; ++i) {
            const DWORD record = ParseEngineValue(rowAt(i).firstValue);
            if (static_cast<LONG>(record) <= 0) continue;
            request.Entries.push_back(NtfsRecoverEntry{record, 0});
        }
        if (request.Entries.empty()) return {};
        request.RecoverOptions = options;
        return BuildRecoverPayload(request);
    }
    FatRecoverRequest request;
    request.DestinationFolder = destination;
    for (std::size_t i = 0; i < count; ++i) {
        const ResultRows::Row row = rowAt(i);
        request.Entries.push_back(
            FatRecoverEntry{ParseEngineValue(row.firstValue), ParseEngineValue(row.secondValue), row.folder + row.name});
    }
    if (request.Entries.empty()) return {};
    request.RecoverOptions = options;
    return BuildRecoverPayload(request);
}

}  // namespace RecoverSelection
