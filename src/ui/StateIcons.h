// The small pictures of the results list's state column: a disc filled as far as the file's data
// is still free (a whole disc for a whole file, a slice for a partial one, a crossed disc for an
// overwritten one, a ring for one with no data, a dashed ring for one not measured), and the
// sentence a tip gives for each state. Drawn once per state and share, then kept.
#pragma once

#include <QPixmap>
#include <QString>

#include "engine/common/Reports.h"

namespace StateIcons {

inline constexpr int kSize = 16;

QPixmap For(FoundState state);
QString Meaning(FoundState state);

}  // namespace StateIcons
