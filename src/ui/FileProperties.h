// Properties of a found file (File > Properties, Alt+Enter, the list's context menu, a double
// click on a row): every field its record holds, as the search reported it: the name and folder,
// the exact size in bytes, the time stamp to the second, how much of the data is left, the file
// system and the ID that kestrex-cli's recover --id takes.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "engine/common/Controller.h"
#include "frontend/FoundFiles.h"

namespace FileProperties {

struct Field {
    QString label, value;
};
// The fields shown, in the order shown, for a file listed by the search of `engine` (which names
// the file system: a FAT and an exFAT record look alike). Names and folders are escaped as the
// list shows them.
std::vector<Field> Fields(const FoundFiles& files, std::size_t file, Controller::Engine engine);
// The dialog over those fields, deleted when closed; not shown yet.
QDialog* Create(const FoundFiles& files, std::size_t file, Controller::Engine engine, QWidget* parent);

}  // namespace FileProperties
