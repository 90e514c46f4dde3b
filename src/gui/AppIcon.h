#pragma once
#include <QIcon>

namespace vantorell::gui {

// The program's icon: the installed "vantorell" of the icon theme, else the
// same picture drawn here (a card with a green arrow on blue).
QIcon ApplicationIcon();

}  // namespace vantorell::gui
