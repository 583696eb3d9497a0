// A growable UTF-16 string with an owned buffer, replaced whole on every change; the engines
// assemble names and paths with it.
#pragma once

#include "platform/win/wintypes.h"

class VString {
public:
    VString() = default;
    explicit VString(LPCWSTR text) { Assign(text); }
    VString(const VString& other) { Assign(other.Text()); }
    VString& operator=(const VString& other) {
        if (this != &other) Assign(other.Text());
        return *this;
    }
    virtual ~VString();

    // Each returns false only when memory runs out; the old text then stays.
    bool Assign(LPCWSTR text);
    bool Append(LPCWSTR text);
    bool Append(const VString& other) { return Append(other.Text()); }

    int Length() const;
    LPCWSTR Text() const { return text_; }  // nullptr when empty

private:
    bool Set(LPCWSTR text, bool append);
    WCHAR* text_ = nullptr;
};
