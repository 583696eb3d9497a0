/*
 * Builds the end-of-search warning and the not-set-up refusal from message texts and posts each to
 * the controller as a message box. Each message's %s is filled with a list of counted areas or
 * with the partial-image note.
 */
#include "engine/common/Unreadable.h"

#include "engine/common/FueComm.h"
#include "engine/common/MessageTexts.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace Unreadable {
namespace {

std::u16string Formatted(DWORD message, const std::u16string& argument) {
    std::u16string text = MessageTexts::Text(message);
    // Only the first %s is replaced; a text without one comes back unchanged and the argument is
    // dropped.
    const auto at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, argument);
    return text;
}

// "3 folders, 1 page of the allocation table": the areas that have a count.
std::u16string Listed(std::initializer_list<Area> areas) {
    std::u16string list;
    for (const Area& a : areas) {
        // Areas with a zero count are left out, so a list of only zeros is empty and its message
        // line is not written.
        if (a.count == 0) continue;
        if (!list.empty()) list += u", ";
        // The singular name is used only for a count of exactly 1: {3, "folder", "folders"} gives
        // "3 folders".
        list += Utf8ToUtf16(std::to_string(a.count)) + u" " + (a.count == 1 ? a.one : a.many);
    }
    return list;
}

void AddLine(std::u16string& text, const std::u16string& line) {
    // Empty lines are skipped, and a newline goes only between lines, never before the first.
    if (!line.empty()) text += (text.empty() ? u"" : u"\n") + line;
}

}  // namespace

std::u16string SearchText(std::initializer_list<Area> areas, LPCWSTR volumeRoot, std::initializer_list<Area> damaged) {
    const std::u16string list = Listed(areas), damagedList = Listed(damaged);
    // A null volume root gives no partial-image note.
    const std::u16string note = volumeRoot != nullptr ? platform::PartialImageNote(volumeRoot) : std::u16string();
    std::u16string text;
    if (!list.empty()) AddLine(text, Formatted(MSG_SEARCH_INCOMPLETE, list));
    if (!damagedList.empty()) AddLine(text, Formatted(MSG_SEARCH_FOLDERS_DAMAGED, damagedList));
    if (!note.empty()) AddLine(text, Formatted(MSG_PARTIAL_IMAGE, note));
    return text;
}

void ReportSearch(std::initializer_list<Area> areas, LPCWSTR volumeRoot, std::initializer_list<Area> damaged) {
    const std::u16string text = SearchText(areas, volumeRoot, damaged);
    // With nothing to say, no box is posted at all.
    if (text.empty()) return;
    FueComm::MessageBoxToController(text.c_str(), MessageTexts::Text(MessageTexts::kProgramTitle), MB_ICONWARNING, -1);
}

void ReportNotSetUp(LPCWSTR volumeRoot) {
    std::u16string text = MessageTexts::Text(MSG_VOLUME_NOT_SET_UP);
    // The note is added in parentheses only when PartialImageNote returns some text.
    if (const std::u16string note = platform::PartialImageNote(volumeRoot); !note.empty()) text += u" (" + note + u")";
    FueComm::MessageBoxToController(text.c_str(), MessageTexts::Text(MessageTexts::kProgramTitle), MB_ICONSTOP, -1);
}

}  // namespace Unreadable
