/*
 * Every change allocates a fresh buffer of exactly the kept plus added length and a terminator,
 * copies into it and only then frees the old one. A failed allocation therefore leaves the old
 * text in place.
 */
#include "engine/common/VString.h"

#include <new>

#include "platform/win/wstring.h"

VString::~VString() { delete[] text_; }

int VString::Length() const { return lstrlenW(text_); }

bool VString::Assign(LPCWSTR text) { return Set(text, false); }

bool VString::Append(LPCWSTR text) { return Set(text, true); }

bool VString::Set(LPCWSTR text, bool append) {
    // Null or empty text clears the string on Assign and leaves it as it is on Append; both count
    // as success.
    if (text == nullptr || *text == 0) {
        if (!append) {
            delete[] text_;
            text_ = nullptr;
        }
        return true;
    }
    const int kept = append ? Length() : 0;
    const int added = lstrlenW(text);
    auto* buffer = new (std::nothrow) WCHAR[static_cast<std::size_t>(kept + added + 1)];
    if (buffer == nullptr) return false;
    for (int i = 0; i < kept; ++i) buffer[i] = text_[i];
    for (int i = 0; i < added; ++i) buffer[kept + i] = text[i];
    buffer[kept + added] = 0;
    delete[] text_;
    text_ = buffer;
    return true;
}
