// The request buffer and the search and recover payload parsers on any bytes. What a parser
// accepts must survive being built again and parsed once more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/common/Requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is wrapped as a whole request buffer, both DWORD values set to its size; the const
    // is cast away only so the struct can hold the pointer.
    RequestBuffer buffer{const_cast<BYTE*>(data), static_cast<DWORD>(size), static_cast<DWORD>(size)};
    const BYTE* payload = data;
    std::size_t length = size;
    if (ReadRequestPayload(buffer, &payload, &length)) {
        // An accepted payload must lie wholly inside the input; abort() makes the fuzzer report
        // the input that broke this.
        if (payload < data || payload + length > data + size) std::abort();
    } else {
        // When no request frame is read, the raw bytes are tried as a payload themselves, so the
        // three parsers see every input either way.
        payload = data;
        length = size;
    }
    if (const auto search = ParseSearchPayload(payload, length)) {
        const auto again = BuildSearchPayload(*search);
        const auto reparsed = ParseSearchPayload(again.data(), again.size());
        // The rebuilt payload must parse again to the same pattern, path and root; no other field
        // is compared.
        if (!reparsed || reparsed->FilePattern != search->FilePattern || reparsed->SearchPath != search->SearchPath ||
            reparsed->VolumeRoot != search->VolumeRoot) {
            std::abort();
        }
    }
    if (const auto ntfs = ParseNtfsRecoverPayload(payload, length)) {
        const auto again = BuildRecoverPayload(*ntfs);
        const auto reparsed = ParseNtfsRecoverPayload(again.data(), again.size());
        // For both kinds of recover payload only the entry count must survive the rebuild.
        if (!reparsed || reparsed->Entries.size() != ntfs->Entries.size()) std::abort();
    }
    if (const auto fat = ParseFatRecoverPayload(payload, length)) {
        const auto again = BuildRecoverPayload(*fat);
        const auto reparsed = ParseFatRecoverPayload(again.data(), again.size());
        if (!reparsed || reparsed->Entries.size() != fat->Entries.size()) std::abort();
    }
    return 0;
}
