// Properties of a found file (File > Properties, Alt+Enter, the list's context menu, a double
// click on a row): every field its record holds, as the search reported it: the name and folder,
// the exact size in bytes, the time stamp to the second, how much of the data is left, the file
// system and the ID that kestrex-cli's recover --id takes.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "frontend/FoundFiles.h"

namespace FileProperties {

struct Field {
    QString label, value;
};
// The fields shown, in the order shown. Names and folders are escaped as the list shows them.
std::vector<Field> Fields(const FoundFiles& files, std::size_t file);
// The dialog over those fields, deleted when closed; not shown yet.
QDialog* Create(const FoundFiles& files, std::size_t file, QWidget* parent);

}  // namespace FileProperties
