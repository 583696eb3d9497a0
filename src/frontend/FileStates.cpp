/*
 * Maps a found file's measured state to its displayed word or table cell, and a typed filter name
 * to a Filter that Keeps applies to each state.
 */
#include "frontend/FileStates.h"

namespace FileStates {

std::string_view Word(FoundState state) {
    switch (state.state) {
        case FILE_STATE_WHOLE:
            return "whole";
        case FILE_STATE_PARTIAL:
            return "partial";
        case FILE_STATE_OVERWRITTEN:
            return "overwritten";
        case FILE_STATE_NO_DATA:
            return "empty";
        default:
            return "unknown";
    }
}

std::string Cell(FoundState state) {
    // Only a partial file shows a number, its freePercent: 73 gives "73%".
    if (state.state == FILE_STATE_PARTIAL) return std::to_string(state.freePercent) + "%";
    return std::string(Word(state));
}

std::optional<Filter> ParseFilter(std::string_view text) {
    if (text == "any") return Filter::Any;
    if (text == "partial") return Filter::Partial;
    if (text == "whole") return Filter::Whole;
    return std::nullopt;
}

bool Keeps(Filter filter, FoundState state) {
    switch (filter) {
        case Filter::Whole:
            return state.state == FILE_STATE_WHOLE;
        case Filter::Partial:
            return state.state == FILE_STATE_WHOLE || state.state == FILE_STATE_PARTIAL || state.state == FILE_STATE_UNKNOWN;
        case Filter::Any:
            break;
    }
    // Any keeps every file, and so does a Filter value outside the three.
    return true;
}

}  // namespace FileStates
