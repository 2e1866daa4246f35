// TCheckBox over QCheckBox.
#include "platform/window/CheckBox.h"

#include "platform/window/QtText.h"

// The caption crosses between std::string and QString through the QtText helpers in both
// directions.
void TCheckBox::SetCaption(const std::string& Caption) { setText(platform::ToQString(Caption)); }

std::string TCheckBox::Caption() const { return platform::FromQString(text()); }
