// TCheckBox: a check box with a caption.
#pragma once

#include <string>

#include <QCheckBox>

// A QCheckBox that uses std::string captions. SetBounds sets position and size, in the parent's
// coordinates, in one call.
class TCheckBox : public QCheckBox {
 public:
  explicit TCheckBox(QWidget* Parent) : QCheckBox(Parent) {}

  void SetBounds(int Left, int Top, int Width, int Height) { setGeometry(Left, Top, Width, Height); }
  void SetCaption(const std::string& Caption);
  std::string Caption() const;
  bool Checked() const { return isChecked(); }
  void SetChecked(bool Checked) { setChecked(Checked); }
};
