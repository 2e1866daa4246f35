// TImage over QLabel.
#include "platform/window/Image.h"

#include <QPixmap>

#include "platform/window/QtText.h"

TImage::TImage(QWidget* Parent) : QLabel(Parent) { setAlignment(Qt::AlignLeft | Qt::AlignTop); }

void TImage::SetAutoSize(bool AutoSize) {
  FAutoSize = AutoSize;
  FitToPicture();
}

bool TImage::LoadPicture(const std::string& ResourceName) {
  const QPixmap picture(platform::ToQString(ResourceName));
  setPixmap(picture);
  // A failed load leaves an empty pixmap, and FitToPicture then keeps the control's current size.
  FitToPicture();
  return !picture.isNull();
}

bool TImage::HasPicture() const { return !pixmap().isNull(); }

void TImage::FitToPicture() {
  // The size in device-independent pixels: a 200x100 pixmap with a device pixel ratio of 2 gives
  // 100x50.
  if (FAutoSize && HasPicture()) resize(pixmap().deviceIndependentSize().toSize());
}
