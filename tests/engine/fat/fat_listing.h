// The name under which the FAT search lists a file of the fixtures' manifests.
#pragma once

#include <string>

namespace testsupport {

// How a deleted file is listed. mtools writes long-name entries only for names that are not
// plain 8.3 names in one case; the others have a short entry alone, so the search shows them in
// upper case, with "~" for the first character the deletion overwrote.
inline std::u16string ListedName(const std::u16string& name) {
    const auto dot = name.find(u'.');
    const std::u16string base = name.substr(0, dot), ext = dot == std::u16string::npos ? u"" : name.substr(dot + 1);
    bool lower = false, upper = false, plain = !base.empty() && base.size() <= 8 && ext.size() <= 3 &&
                                              ext.find(u'.') == std::u16string::npos;
    for (char16_t c : name) {
        lower = lower || (c >= u'a' && c <= u'z');
        upper = upper || (c >= u'A' && c <= u'Z');
        plain = plain && c < 0x80 && c != u' ';
    }
    if (!plain || (lower && upper)) return name;
    std::u16string shortName;
    for (char16_t c : name) shortName += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    return u"~" + shortName.substr(1);
}

inline std::u16string ListedPath(const std::u16string& path) {
    const auto slash = path.rfind(u'\\');
    return u"X:" + path.substr(0, slash + 1) + ListedName(path.substr(slash + 1));
}

}  // namespace testsupport
