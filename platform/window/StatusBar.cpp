// TStatusBar: panels painted as sunken fields.
#include "platform/window/StatusBar.h"

#include <QEvent>
#include <QFontMetrics>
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
  // Every alignment centres vertically; left is also the fallback for any value the switch does
  // not name.
  return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

void TStatusPanel::SetText(const std::string& Text) { SetText(Text, "", ""); }

void TStatusPanel::SetText(const std::string& Before, const std::string& Name, const std::string& After) {
  // The name's byte offset and length are kept so FittedText can shorten only the name; a plain
  // SetText gives a length of zero.
  FText = Before + Name + After;
  FNameStart = Before.size();
  FNameLength = Name.size();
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
  // The height is fixed before docking, since DockAtBottom places the bar by its height.
  setFixedHeight(Height);
  // Watching the parent's resizes keeps the bar docked as the form changes size.
  if (Parent != nullptr) Parent->installEventFilter(this);
  DockAtBottom();
}

TStatusBar::~TStatusBar() = default;

TStatusPanel* TStatusBar::AddPanel() {
  FPanels.push_back(std::make_unique<TStatusPanel>(*this));
  PanelChanged();
  return FPanels.back().get();
}

void TStatusBar::PanelChanged() {
  // The whole text stays at hand where the panel shows only part of it.
  QString tip;
  // The tooltip ends up with the whole text of the last panel whose painted text is shortened, and
  // stays empty when every panel fits.
  for (int i = 0; i < PanelCount(); ++i) {
    if (PaintedText(i) != Panels(i)->Text()) tip = platform::ToQString(Panels(i)->Text());
  }
  setToolTip(tip);
  // repaint rather than update, so the change is painted before this returns.
  repaint();
}

std::vector<QRect> TStatusBar::PanelFrames() const {
  std::vector<QRect> frames;
  int left = 0;
  for (size_t i = 0; i < FPanels.size(); ++i) {
    const bool last = i + 1 == FPanels.size();
    // Example: a bar 300 wide with panels 100 and 50 wide and a last one gives frames at 0 (100
    // wide), 102 (50 wide) and 154, the last 146 wide.
    const int width = last ? this->width() - left : FPanels[i]->Width();
    frames.emplace_back(left, kPanelGap, width, height() - kPanelGap);
    left += width + kPanelGap;
  }
  return frames;
}

QString TStatusBar::FittedText(const TStatusPanel& Panel, int Width) const {
  const QFontMetrics metrics(font());
  const QString whole = platform::ToQString(Panel.Text());
  if (metrics.horizontalAdvance(whole) <= Width) return whole;
  if (Panel.FNameLength > 0) {
    const QString before = platform::ToQString(Panel.FText.substr(0, Panel.FNameStart));
    const QString name = platform::ToQString(Panel.FText.substr(Panel.FNameStart, Panel.FNameLength));
    const QString after = platform::ToQString(Panel.FText.substr(Panel.FNameStart + Panel.FNameLength));
    // The room left for the name once the text around it is measured; it may be zero or below when
    // Before and After alone fill the panel.
    const int room = Width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
    const QString shortName = metrics.elidedText(name, Qt::ElideMiddle, room);
    // Too little room for even a shortened name: the whole text gives way instead.
    if (!shortName.isEmpty() && shortName.size() > 1) return before + shortName + after;
  }
  // A plain text, or one whose name cannot fit, is shortened in its middle as a whole.
  return metrics.elidedText(whole, Qt::ElideMiddle, Width);
}

std::string TStatusBar::PaintedText(int Index) const {
  // Frames are computed afresh from the current widths, so this matches what paintEvent draws with
  // the same font.
  const QRect frame = PanelFrames().at(static_cast<size_t>(Index));
  const QRect textArea = frame.adjusted(kTextMargin, 0, -kTextMargin, 0);
  return platform::FromQString(FittedText(*Panels(Index), textArea.width()));
}

void TStatusBar::DockAtBottom() {
  if (parentWidget() == nullptr) return;
  setGeometry(0, parentWidget()->height() - height(), parentWidget()->width(), height());
}

bool TStatusBar::eventFilter(QObject* Watched, QEvent* Event) {
  // The event is passed on, not consumed, so the parent still handles its own resize.
  if (Watched == parentWidget() && Event->type() == QEvent::Resize) DockAtBottom();
  return QWidget::eventFilter(Watched, Event);
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().button());
  const std::vector<QRect> frames = PanelFrames();
  for (size_t i = 0; i < FPanels.size(); ++i) {
    const TStatusPanel& panel = *FPanels[i];
    qDrawShadePanel(&painter, frames[i], palette(), true, 1);
    const QRect textArea = frames[i].adjusted(kTextMargin, 0, -kTextMargin, 0);
    // Clipping keeps a too-wide run inside the panel's margins; it is turned off again before the
    // next panel's frame is drawn.
    painter.setClipRect(textArea);
    painter.drawText(textArea, static_cast<int>(QtAlignmentOf(panel.Alignment())),
                     FittedText(panel, textArea.width()));
    painter.setClipping(false);
  }
}
