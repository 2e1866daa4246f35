// TStatusBar: panels painted as sunken fields.
#include "platform/window/StatusBar.h"

#include <QEvent>
#include <QPainter>
#include <qdrawutil.h>

#include "platform/window/QtText.h"

namespace {

// Room between a panel's frame and its text, as the classic bar leaves it.
constexpr int kTextMargin = 2;
constexpr int kPanelGap = 2;

Qt::Alignment QtAlignmentOf(TAlignment Alignment) {
  switch (Alignment) {
    case TAlignment::taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    case TAlignment::taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case TAlignment::taLeftJustify: break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

void TStatusPanel::SetText(const std::string& Text) {
  FText = Text;
  FOwner.PanelChanged();
}

void TStatusPanel::SetWidth(int Width) {
  FWidth = Width;
  FOwner.PanelChanged();
}

void TStatusPanel::SetAlignment(TAlignment Alignment) {
  FAlignment = Alignment;
  FOwner.PanelChanged();
}

TStatusBar::TStatusBar(QWidget* Parent, int Height) : QWidget(Parent) {
  setFixedHeight(Height);
  if (Parent != nullptr) Parent->installEventFilter(this);
  DockAtBottom();
}

TStatusBar::~TStatusBar() = default;

TStatusPanel* TStatusBar::AddPanel() {
  FPanels.push_back(std::make_unique<TStatusPanel>(*this));
  PanelChanged();
  return FPanels.back().get();
}

void TStatusBar::PanelChanged() { repaint(); }

void TStatusBar::DockAtBottom() {
  if (parentWidget() == nullptr) return;
  setGeometry(0, parentWidget()->height() - height(), parentWidget()->width(), height());
}

bool TStatusBar::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == parentWidget() && Event->type() == QEvent::Resize) DockAtBottom();
  return QWidget::eventFilter(Watched, Event);
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().button());
  int left = 0;
  for (size_t i = 0; i < FPanels.size(); ++i) {
    const TStatusPanel& panel = *FPanels[i];
    const bool last = i + 1 == FPanels.size();
    const int width = last ? this->width() - left : panel.Width();
    const QRect frame(left, kPanelGap, width, height() - kPanelGap);
    qDrawShadePanel(&painter, frame, palette(), true, 1);
    const QRect textArea = frame.adjusted(kTextMargin, 0, -kTextMargin, 0);
    painter.setClipRect(textArea);
    painter.drawText(textArea, static_cast<int>(QtAlignmentOf(panel.Alignment())),
                     platform::ToQString(panel.Text()));
    painter.setClipping(false);
    left += width + kPanelGap;
  }
}
