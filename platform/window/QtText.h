// The one place where the layer's UTF-8 strings become Qt strings and back.
#pragma once

#include <QString>
#include <string>

namespace platform {

// Bytes that are not UTF-8 show as replacement characters: fine for display, so
// paths are never round-tripped through here.
inline QString ToQString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace platform
