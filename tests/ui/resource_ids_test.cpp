// The named resource numbers against the resource files themselves: a name whose number is not
// (or no longer) in the tables would make the program load nothing, or the wrong thing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = KESTREX_SOURCE_DIR;
const fs::path kModule = kSource / "resources" / "FendrelRes";
const fs::path kProgram = kSource / "ui" / "resources";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using Numbers = std::set<unsigned>;

// The number written at `at` (digits only, at least one), if any.
bool DigitsAt(const std::string& text, std::size_t at, unsigned& number) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at || end - at > 9) return false;
    number = static_cast<unsigned>(std::stoul(text.substr(at, end - at)));
    return true;
}

// Every number written right after `marker` in `text`.
Numbers After(const std::string& text, const std::string& marker) {
    Numbers numbers;
    unsigned number = 0;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        if (DigitsAt(text, at + marker.size(), number)) numbers.insert(number);
    }
    return numbers;
}

// The files of a folder with that extension, read and joined.
std::string Files(const fs::path& folder, const std::string& extension) {
    std::string all;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == extension) all += ReadAll(entry.path()) + "\n";
    }
    return all;
}

// The files of a folder named by number ("304.menu" gives 304).
Numbers FileNumbers(const fs::path& folder, const std::string& extension) {
    Numbers numbers;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string stem = entry.path().stem().string();
        unsigned number = 0;
        if (entry.path().extension() == extension && DigitsAt(stem, 0, number) && std::to_string(number) == stem) numbers.insert(number);
    }
    return numbers;
}

// A line of strings.txt: the number, a tab, the text.
Numbers StringNumbers(const fs::path& file) {
    std::istringstream lines(ReadAll(file));
    Numbers numbers;
    unsigned number = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && DigitsAt(line, 0, number) && std::to_string(number).size() == tab) numbers.insert(number);
    }
    return numbers;
}

struct Kind {
    std::string prefix;  // of the constant's name
    std::function<Numbers()> numbers;
};

// Longer prefixes first: "kProgramStr" before "kProgram".
std::vector<Kind> Kinds() {
    return {
        {"kProgramStr", [] { return StringNumbers(kProgram / "strings.txt"); }},
        {"kProgramIcon", [] { return FileNumbers(kProgram / "icons", ".svg"); }},
        {"kStr", [] { return StringNumbers(kModule / "strings.txt"); }},
        {"kCmd", [] {
             // "MENUITEM "text", 40009" in the menus, "Ctrl+R<tab>40009" in the accelerators.
             Numbers all = After(Files(kModule / "menus", ".menu"), "\", ");
             all.merge(After(Files(kModule / "accelerators", ".acc"), "\t"));
             return all;
         }},
        {"kMenu", [] { return FileNumbers(kModule / "menus", ".menu"); }},
        {"kAccel", [] { return FileNumbers(kModule / "accelerators", ".acc"); }},
        {"kDlg", [] { return FileNumbers(kModule / "dialogs", ".ui"); }},
        {"kCtl", [] { return After(Files(kModule / "dialogs", ".ui"), "name=\"c"); }},
        {"kIcon", [] { return FileNumbers(kModule / "icons", ".svg"); }},
        {"kBitmap", [] { return FileNumbers(kModule / "bitmaps", ".svg"); }},
        {"kCursor", [] { return FileNumbers(kModule / "cursors", ".svg"); }},
    };
}

TEST(ResourceIds, EveryNameIsInTheResourceFilesWithItsNumber) {
    const std::string header = ReadAll(kModule / "ResourceIds.h");
    const std::vector<Kind> kinds = Kinds();
    std::vector<Numbers> tables;
    for (const Kind& kind : kinds) tables.push_back(kind.numbers());
    int checked = 0;
    // "inline constexpr TYPE kName = NUMBER;"
    const std::string opening = "inline constexpr ";
    for (std::size_t at = header.find(opening); at != std::string::npos; at = header.find(opening, at + 1)) {
        const std::size_t nameAt = header.find(" k", at);
        const std::size_t equals = header.find(" = ", nameAt);
        unsigned number = 0;
        ASSERT_TRUE(nameAt != std::string::npos && equals != std::string::npos && DigitsAt(header, equals + 3, number))
            << header.substr(at, 80);
        const std::string name = header.substr(nameAt + 1, equals - nameAt - 1);
        std::size_t k = 0;
        while (k < kinds.size() && name.rfind(kinds[k].prefix, 0) != 0) ++k;
        if (k == kinds.size()) {
            ADD_FAILURE() << name << ": a name that says no kind of resource";
            continue;
        }
        EXPECT_TRUE(tables[k].contains(number)) << name << " = " << number << " is not in the resource files";
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no named numbers read from the header";
}

}  // namespace
