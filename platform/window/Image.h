// TImage: a control that shows a picture at its top-left corner.
#pragma once

#include <string>

#include <QLabel>

class TImage : public QLabel {
 public:
  explicit TImage(QWidget* Parent);

  void SetBounds(int Left, int Top, int Width, int Height) { setGeometry(Left, Top, Width, Height); }
  // With AutoSize on, the control takes the size of its picture.
  void SetAutoSize(bool AutoSize);
  // Loads the picture from a Qt resource (":/..."), alpha kept.  False when it
  // cannot be read; the control is then left empty.
  bool LoadPicture(const std::string& ResourceName);
  bool HasPicture() const;

 private:
  void FitToPicture();
  bool FAutoSize = false;
};
